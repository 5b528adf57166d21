#pragma once
// The small arithmetic language a user may type where a number is expected:
// + - * / and % (remainder, or a postfix percent), parentheses, the
// constants pi and tau and the angle units deg and rad, e.g. "2pi/3",
// "90 deg", "50% + 1". Evaluated in double precision; the result must fit
// a finite float.

#include <cstddef>
#include <optional>
#include <string_view>

namespace welmo_widgets::basic::numeric_expr {

struct Parsed {
  bool ok = false;
  double value = 0;
};

// A cursor over the expression text.
struct ExprParser {
  std::string_view text;
  std::size_t pos = 0;
  int depth = 0;  // open parentheses around the cursor

  // A sum: terms joined by + or -, left to right.
  [[nodiscard]] Parsed parse_sum() noexcept;
  // A product chain: factors joined by *, / or %.
  [[nodiscard]] Parsed parse_terms() noexcept;
  // One factor with its signs, optional unit word and percent sign.
  [[nodiscard]] Parsed parse_factor() noexcept;
  // Skips the white space allowed between tokens.
  void skip_space() noexcept;
};

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxNesting = 64;

// The value of the whole text, or none when it is not a valid expression or
// its result is not a finite float.
[[nodiscard]] std::optional<float> eval_numeric_expr(std::string_view text) noexcept;

}  // namespace welmo_widgets::basic::numeric_expr
