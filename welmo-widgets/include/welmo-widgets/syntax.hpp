#pragma once
// The code editor's colouring: one lexical pass that finds comments, string
// literals, numbers and the keywords and built-in type names of six small
// word lists. It does not parse; every other byte keeps the text colour.

#include <cstdint>
#include <string_view>
#include <vector>

#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::syntax {

enum class SyntaxLanguage : std::uint8_t { Plain = 0, Rust = 1, JSON = 2, GLSL = 3, WGSL = 4, Python = 5, TypeScript = 6 };

struct SyntaxSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint32_t colour = 0;
  friend bool operator==(const SyntaxSpan&, const SyntaxSpan&) = default;
};

// Clears `out` and appends the spans of `text` in increasing order, never
// overlapping. Plain text and an empty text give none.
void highlight_syntax(std::string_view text, SyntaxLanguage language, const welmo_theme::tokens::ThemeTokens& theme,
                      std::vector<SyntaxSpan>& out);

// Whether `word` is one of the language's keywords or built-in types.
[[nodiscard]] bool is_keyword(SyntaxLanguage language, std::string_view word) noexcept;
[[nodiscard]] bool is_builtin_type(SyntaxLanguage language, std::string_view word) noexcept;

}  // namespace welmo_widgets::syntax
