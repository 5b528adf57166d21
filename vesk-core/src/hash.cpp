#include "vesk-core/hash.hpp"

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

#include <fmt/format.h>

namespace vesk_core::hash {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

using oslayer::text::hex_value;

// A byte shown as a quoted character; a byte above 0x7F stands for the code
// point of the same value and is written as UTF-8 so the text stays valid.
// Control and other invisible characters are escaped.
std::string quoted_char(unsigned char c) {
  switch (c) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return fmt::format("'\\u{{{:x}}}'", c);
  std::string s = "'";
  oslayer::utf8::append(s, c);
  s += '\'';
  return s;
}

error::CoreError wrong_length(std::size_t n) {
  return error::CoreError::invalid_argument(fmt::format("Expected 32-byte BLAKE3 hash, got {} bytes", n));
}

std::string hex_of(const std::uint8_t* p, std::size_t n) {
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = hex_digits[p[i] >> 4];
    s[2 * i + 1] = hex_digits[p[i] & 0xF];
  }
  return s;
}

}  // namespace

CoreResult<Blake3Hash> Blake3Hash::from_slice(std::span<const std::uint8_t> in) {
  if (in.size() != size) return fail(wrong_length(in.size()));
  Blake3Hash h;
  std::memcpy(h.bytes.data(), in.data(), size);
  return h;
}

CoreResult<Blake3Hash> Blake3Hash::from_hex(std::string_view text) {
  if (text.size() % 2 != 0)
    return fail(error::CoreError::invalid_argument("Invalid BLAKE3 hex: Odd number of digits"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (hex_value(c) < 0)
      return fail(error::CoreError::invalid_argument(fmt::format(
          "Invalid BLAKE3 hex: Invalid character {} at position {}", quoted_char(c), i)));
  }
  const std::size_t n = text.size() / 2;
  if (n != size) return fail(wrong_length(n));
  Blake3Hash h;
  for (std::size_t i = 0; i < size; ++i) {
    h.bytes[i] = static_cast<std::uint8_t>(
        hex_value(static_cast<unsigned char>(text[2 * i])) << 4 |
        hex_value(static_cast<unsigned char>(text[2 * i + 1])));
  }
  return h;
}

std::string Blake3Hash::to_hex() const { return hex_of(bytes.data(), size); }

std::string Blake3Hash::short_hex() const { return hex_of(bytes.data(), 6); }

CoreResult<Compression> compression_from_byte(std::uint8_t byte) {
  switch (byte) {
    case 0: return Compression::Raw;
    case 1: return Compression::Zstd;
    default: return fail(error::CoreError::integrity_mismatch("0 or 1", fmt::format("{}", byte)));
  }
}

}  // namespace vesk_core::hash
