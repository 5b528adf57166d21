// The syntax colouring on any bytes in every language: spans are non-empty,
// in order, never overlapping and inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/syntax.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sx = welmo_widgets::syntax;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const welmo_theme::tokens::ThemeTokens theme{};
  std::vector<sx::SyntaxSpan> spans;
  for (int language = 0; language <= 6; ++language) {
    sx::highlight_syntax(text, static_cast<sx::SyntaxLanguage>(language), theme, spans);
    std::uint64_t last_end = 0;
    for (const sx::SyntaxSpan& s : spans) {
      if (s.start >= s.end || s.start < last_end || s.end > size) std::abort();
      last_end = s.end;
    }
  }
  return 0;
}
