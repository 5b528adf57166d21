// Any bytes as a mounted-workspace registry text through the shell
// extension's own reader: roots come back as keys of non-blank strings, and
// the value and string readers never move past the end of the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk-shell-ext/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace d = vesk_shell_ext::discovery;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& root : d::parse_registry_roots(text)) {
    for (char c : root) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();  // keys are lower-cased
      if (c == '/') __builtin_trap();
    }
  }
  for (std::size_t start = 0; start < size && start < 64; ++start) {
    std::size_t pos = start;
    if (d::skip_json_value(text, pos, 0) && pos > size) __builtin_trap();
    pos = start;
    if (d::read_json_string(text, pos) && (pos > size || pos <= start)) __builtin_trap();
  }
  return 0;
}
