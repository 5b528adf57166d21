#include "welmo-core/stack_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "oslayer/utf8.hpp"

namespace welmo_core::stack_text {

bool StackText::write_str(std::string_view s) noexcept {
  if (s.size() > kCapacity - len_) return false;
  if (!s.empty()) std::memcpy(buf_.data() + len_, s.data(), s.size());
  len_ += static_cast<std::uint8_t>(s.size());
  return true;
}

bool StackText::write_char(char32_t c) noexcept {
  char bytes[4];
  const std::size_t n = oslayer::utf8::encode(c, bytes);
  if (n == 0) return false;
  return write_str({bytes, n});
}

StackText format_f32(float v) noexcept {
  StackText out;
  if (std::isnan(v)) {
    (void)out.write_str("nan");
    return out;
  }
  if (std::isinf(v)) {
    (void)out.write_str(v < 0 ? "-inf" : "inf");
    return out;
  }
  // Shortest round-trip digits come from the scientific form; libstdc++'s
  // fixed form would print every digit of large values instead.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  const std::size_t e = text.find('e');
  std::string_view mant = text.substr(0, e);
  int exp = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (mant.front() == '-') {
    (void)out.write_str("-");
    mant.remove_prefix(1);
  }
  char digits[16];
  std::size_t count = 0;
  for (const char c : mant)
    if (c != '.') digits[count++] = c;
  // value = 0.d1d2d3... x 10^(exp + 1); a float spans 10^-45 .. 10^39, so the
  // longest text (the smallest subnormal) is 48 bytes and always fits.
  const int point = exp + 1;
  auto put = [&](char c, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) (void)out.write_str({&c, 1});
  };
  auto put_digits = [&](std::size_t from, std::size_t to) { (void)out.write_str({digits + from, to - from}); };
  if (point <= 0) {
    (void)out.write_str("0.");
    put('0', static_cast<std::size_t>(-point));
    put_digits(0, count);
  } else if (static_cast<std::size_t>(point) >= count) {
    put_digits(0, count);
    put('0', static_cast<std::size_t>(point) - count);
  } else {
    put_digits(0, static_cast<std::size_t>(point));
    (void)out.write_str(".");
    put_digits(static_cast<std::size_t>(point), count);
  }
  return out;
}

bool key_needs_escape(std::string_view key) noexcept {
  return std::ranges::any_of(key, [](char c) {
    return c == '\n' || c == '\r' || c == '#' || c == ';' || c == '=' || c == '[' || c == '\\' || c == ']';
  });
}

bool value_needs_escape(std::string_view value) noexcept {
  return std::ranges::any_of(value, [](char c) { return c == '\n' || c == '\r' || c == '\\'; });
}

}  // namespace welmo_core::stack_text
