/*
 * Writes numbers, colours and ids as text into buffers the caller supplies, without allocating;
 * each returned view points into its buffer, has no terminating zero and lasts until the buffer is
 * reused.
 */
#include "welmo-widgets/basic/format.hpp"

#include <cmath>
#include <limits>

#include "oslayer/numeric.hpp"

namespace welmo_widgets::basic {
namespace {

// Writes the digits of v ending just before `end`; returns the first digit.
char* digits_backwards(char* end, std::uint64_t v) noexcept {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

}  // namespace

// Gives at most two decimals and drops trailing zeros: 12.5 gives "12.5" and 3 gives "3"; NaN and
// infinity count as 0.
std::string_view format_decimal(DecimalBuffer& buf, float x, std::string_view suffix) noexcept {
  if (!std::isfinite(x)) x = 0.0f;
  // The scaling and the rounding stay in single precision, as the values
  // were computed: 123456.785f * 100 is exactly 12345678.
  const float scaled = std::fabs(x) * 100.0f;
  // A large x can exceed 64 bits here, where a plain cast would be undefined.
  const auto c = oslayer::numeric::sat_cast<std::uint64_t>(std::round(scaled));
  std::array<char, 32> num{};
  char* const end = num.data() + num.size();
  char* p = end;
  const std::uint64_t frac = c % 100;
  if (frac != 0) {
    if (frac % 10 == 0) {
      *--p = static_cast<char>('0' + frac / 10);
    } else {
      *--p = static_cast<char>('0' + frac % 10);
      *--p = static_cast<char>('0' + frac / 10);
    }
    *--p = '.';
  }
  p = digits_backwards(p, c / 100);
  // Tests the rounded value too, so -0.001 prints "0" and not "-0".
  if (x < 0 && c != 0) *--p = '-';

  std::size_t n = 0;
  for (const char* q = p; q != end; ++q) buf[n++] = *q;
  const std::size_t room = buf.size() - n;
  const std::size_t take = suffix.size() < room ? suffix.size() : room;
  // A cut inside a multi-byte character would leave broken UTF-8, so the whole result becomes "0".
  if (take < suffix.size() && (static_cast<unsigned char>(suffix[take]) & 0xC0) == 0x80) {
    buf[0] = '0';
    return {buf.data(), 1};
  }
  for (std::size_t i = 0; i < take; ++i) buf[n++] = suffix[i];
  return {buf.data(), n};
}

// The lowest byte comes first: 0x80FF8000 gives "#0080FF", or "#0080FF80" with alpha.
std::string_view format_hex_color(HexColorBuffer& buf, std::uint32_t colour, bool with_alpha) noexcept {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  buf[0] = '#';
  const int bytes = with_alpha ? 4 : 3;
  for (int i = 0; i < bytes; ++i) {
    const std::uint32_t b = (colour >> (8 * i)) & 0xFFu;
    buf[static_cast<std::size_t>(1 + 2 * i)] = kDigits[b >> 4];
    buf[static_cast<std::size_t>(2 + 2 * i)] = kDigits[b & 0xF];
  }
  return {buf.data(), static_cast<std::size_t>(1 + 2 * bytes)};
}

std::string_view format_int(IntBuffer& buf, std::int64_t n) noexcept {
  // Negating as unsigned also handles the smallest int64_t, whose magnitude has no signed form.
  const std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  char* const end = buf.data() + buf.size();
  char* p = digits_backwards(end, mag);
  if (n < 0) *--p = '-';
  return {p, static_cast<std::size_t>(end - p)};
}

// Values above the signed range are capped; converted as they are, they would print as negative.
std::string_view format_count(IntBuffer& buf, std::uint64_t n) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return format_int(buf, static_cast<std::int64_t>(n > kMax ? kMax : n));
}

std::string_view format_widget_id(WidgetIdBuffer& buf, std::uint64_t id) noexcept {
  constexpr char kDigits[] = "0123456789ABCDEF";
  buf[0] = '0';
  buf[1] = 'x';
  // Leading zeros are kept, so 0x2A gives "0x000000000000002A".
  for (std::size_t i = 0; i < 16; ++i) buf[2 + i] = kDigits[(id >> (60 - 4 * i)) & 0xF];
  return {buf.data(), buf.size()};
}

}  // namespace welmo_widgets::basic
