#pragma once
// The code editor's colouring: one lexical pass that finds comments, string
// literals, numbers and the keywords and built-in type names of six small
// word lists. It does not parse; every other byte keeps the text colour.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/gap_buffer.hpp"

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

// The colouring pass's state at a line start, so a pass can resume there.
using LineState = std::uint8_t;

// highlight_syntax that also records the state at each of the text's line
// starts (`line_starts`, the first one 0): states[i] for line i.
void highlight_syntax_lines(std::string_view text, std::span<const std::uint64_t> line_starts,
                            SyntaxLanguage language, const welmo_theme::tokens::ThemeTokens& theme,
                            std::vector<SyntaxSpan>& out, std::vector<LineState>& states);

// Brings the spans and line states of a text to the text after `change`
// (`text` and `line_starts` are the new ones), rescanning from the line
// before the change until the scan is back in step with the last one.
// The result is the one highlight_syntax_lines gives for the new text.
void update_syntax_lines(std::string_view text, std::span<const std::uint64_t> line_starts, SyntaxLanguage language,
                         const welmo_theme::tokens::ThemeTokens& theme, const gap_buffer::TextChange& change,
                         std::vector<SyntaxSpan>& spans, std::vector<LineState>& states);

// Whether `word` is one of the language's keywords or built-in types.
[[nodiscard]] bool is_keyword(SyntaxLanguage language, std::string_view word) noexcept;
[[nodiscard]] bool is_builtin_type(SyntaxLanguage language, std::string_view word) noexcept;

}  // namespace welmo_widgets::syntax
