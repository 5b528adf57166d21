/*
 * Evaluates a short arithmetic text to a float by recursive descent. parse_sum calls parse_terms,
 * which calls parse_factor, which goes back to parse_sum for a parenthesis; the three share one
 * text, position and nesting depth. A failure travels up as a Parsed whose ok is false, and text
 * left unread after the outermost sum is a failure too. Angles come out in radians.
 */
#include "welmo-widgets/basic/numeric_expr.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include "oslayer/text.hpp"

namespace welmo_widgets::basic::numeric_expr {
namespace {

// Divisors of this magnitude or less fail the expression, for remainder as well as division.
constexpr double kMinDivisor = 1e-12;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only word is folded to lower case, so the second argument must already be lower case.
bool same_word(std::string_view word, std::string_view lower) noexcept {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (oslayer::text::ascii_lower(word[i]) != lower[i]) return false;
  }
  return true;
}

// The factor a word stands for, in the order units are tried.
std::optional<double> word_value(std::string_view word) noexcept {
  // The same table serves bare constants and units behind a number: "pi" alone is 3.14159, and
  // "90deg" is 90 * pi / 180, about 1.5708.
  if (same_word(word, "deg")) return std::numbers::pi / 180.0;
  if (same_word(word, "rad")) return 1.0;
  if (same_word(word, "pi")) return std::numbers::pi;
  if (same_word(word, "tau")) return 2.0 * std::numbers::pi;
  return std::nullopt;
}

std::string_view letters_at(std::string_view text, std::size_t pos) noexcept {
  std::size_t end = pos;
  while (end < text.size() && is_letter(text[end])) ++end;
  return text.substr(pos, end - pos);
}

}  // namespace

void ExprParser::skip_space() noexcept {
  while (pos < text.size() && is_space(text[pos])) ++pos;
}

// Works from left to right, so 10-4-3 is 3. Any other character ends the sum without an error and
// stays unread for the caller to judge, which is how a closing parenthesis gets back to
// parse_factor.
Parsed ExprParser::parse_sum() noexcept {
  Parsed acc = parse_terms();
  if (!acc.ok) return acc;
  for (;;) {
    skip_space();
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return acc;
    const bool minus = text[pos] == '-';
    ++pos;
    const Parsed rhs = parse_terms();
    if (!rhs.ok) return rhs;
    acc.value = minus ? acc.value - rhs.value : acc.value + rhs.value;
  }
}

Parsed ExprParser::parse_terms() noexcept {
  Parsed acc = parse_factor();
  if (!acc.ok) return acc;
  for (;;) {
    skip_space();
    if (pos >= text.size()) return acc;
    const char op = text[pos];
    if (op != '*' && op != '/' && op != '%') return acc;
    ++pos;
    const Parsed rhs = parse_factor();
    if (!rhs.ok) return rhs;
    // A NaN divisor passes and fails the final finiteness test.
    if (op != '*' && std::fabs(rhs.value) <= kMinDivisor) return {};
    if (op == '*') {
      acc.value *= rhs.value;
    } else if (op == '/') {
      acc.value /= rhs.value;
    } else {
      // fmod keeps the sign of the left side: -7 % 3 is -1.
      acc.value = std::fmod(acc.value, rhs.value);
    }
  }
}

Parsed ExprParser::parse_factor() noexcept {
  // Signs are counted rather than recursed into: a minus negates everything
  // that follows, unit word and percent included.
  bool negative = false;
  for (;;) {
    skip_space();
    if (pos < text.size() && text[pos] == '+') {
      ++pos;
    } else if (pos < text.size() && text[pos] == '-') {
      negative = !negative;
      ++pos;
    } else {
      break;
    }
  }
  if (pos >= text.size()) return {};

  double value = 0;
  const char c = text[pos];
  if (c == '(') {
    // Parentheses are the one recursive path, so this limit bounds the stack use. depth is lowered
    // again before the error check, so it balances on failure too.
    if (depth >= kMaxNesting) return {};
    ++pos;
    ++depth;
    const Parsed inner = parse_sum();
    --depth;
    if (!inner.ok) return inner;
    skip_space();
    if (pos >= text.size() || text[pos] != ')') return {};
    ++pos;
    value = inner.value;
  } else if (is_letter(c)) {
    const std::string_view word = letters_at(text, pos);
    const std::optional<double> v = word_value(word);
    if (!v) return {};
    pos += word.size();
    value = *v;
  } else if (is_digit(c) || c == '.') {
    std::size_t end = pos;
    while (end < text.size()) {
      const char d = text[end];
      if (is_digit(d) || d == '.') {
        ++end;
      } else if ((d == 'e' || d == 'E') && end > pos) {
        ++end;
        if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
      } else {
        break;
      }
    }
    const char* first = text.data() + pos;
    const char* last = text.data() + end;
    // The scan above is greedy and from_chars must use up all of it, so "1.2.3" and "5e" fail
    // rather than being read in part. "1e999" fails through the error code.
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec != std::errc{} || r.ptr != last) return {};
    pos = end;
  } else {
    return {};
  }

  // At most one unit word; any other word stays and fails the expression.
  skip_space();
  if (pos < text.size() && is_letter(text[pos])) {
    const std::string_view word = letters_at(text, pos);
    if (const std::optional<double> unit = word_value(word)) {
      value *= *unit;
      pos += word.size();
    }
  }

  // A percent sign is a postfix unless an operand follows, which makes it a
  // remainder.
  skip_space();
  if (pos < text.size() && text[pos] == '%') {
    std::size_t next = pos + 1;
    while (next < text.size() && is_space(text[next])) ++next;
    // Plus and minus do not count as operands: "50% + 10" is 10.5, while "50 % 8" leaves the
    // percent sign unread for parse_terms and gives 2.
    const bool operand =
        next < text.size() && (is_digit(text[next]) || is_letter(text[next]) || text[next] == '(' || text[next] == '.');
    if (!operand) {
      value *= 0.01;
      pos += 1;
    }
  }
  return {true, negative ? -value : value};
}

std::optional<float> eval_numeric_expr(std::string_view text) noexcept {
  const std::string_view trimmed = oslayer::text::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  ExprParser parser{trimmed};
  const Parsed result = parser.parse_sum();
  if (!result.ok) return std::nullopt;
  parser.skip_space();
  if (parser.pos != trimmed.size() || !std::isfinite(result.value)) return std::nullopt;
  // 1e39 is a finite double but too large for a float, so finiteness is tested again after
  // narrowing.
  const float narrowed = static_cast<float>(result.value);
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

}  // namespace welmo_widgets::basic::numeric_expr
