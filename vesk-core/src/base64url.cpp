/*
 * Converts bytes to unpadded base64url text and back, both ways through a bit accumulator that
 * takes 8 or 6 bits at a time. The decoder accepts exactly one spelling per byte string, so
 * padding, foreign characters, impossible lengths and stray trailing bits come back as error
 * texts.
 */
#include "vesk-core/base64url.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

namespace vesk_core::base64url {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of the alphabet, built at compile time; -1 marks bytes outside it, and having all 256
// entries lets any unsigned char index it unchecked.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// Printable ASCII as itself, anything else as its byte value, so a message
// never carries a control character or a broken UTF-8 sequence.
std::string shown(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("byte 0x{:02x}", c);
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    // Old bits simply shift out of the top; at most 13 are pending, so the mask below picks the
    // right six.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  // Left-aligns the leftover bits with zeros: "A" (0x41) gives "Q", then its last bits 01 become
  // 010000, again "Q".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') return std::unexpected(fmt::format("padding '=' at offset {} is not allowed", i));
    const std::int8_t v = kTable[c];
    if (v < 0) return std::unexpected(fmt::format("invalid character {} at offset {}", shown(c), i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the pending bits, which the final check for non-zero leftovers relies on: "QQ"
      // leaves 0, "QR" leaves 1 and is refused.
      acc &= (1u << bits) - 1;
    }
  }
  if (text.size() % 4 == 1) {
    return std::unexpected(fmt::format("invalid length {}: one character left over", text.size()));
  }
  // Two or four bits carry no byte; a non-canonical text would alias another.
  if (bits > 0 && acc != 0) {
    return std::unexpected(fmt::format("non-zero unused bits in the last character at offset {}", text.size() - 1));
  }
  return out;
}

}  // namespace vesk_core::base64url
