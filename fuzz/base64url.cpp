// The strict base64url decoder never misbehaves, and what it accepts is the
// one canonical encoding of its bytes: re-encoding gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk-core/base64url.hpp"

namespace {

std::string encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = vesk_core::base64url::decode(text);
  if (decoded) {
    if (decoded->size() != size * 6 / 8) std::abort();
    if (encode(decoded->data(), decoded->size()) != text) std::abort();
  } else if (decoded.error().empty()) {
    std::abort();
  }
  // Every byte string has exactly one accepted text.
  const std::string canonical = encode(data, size);
  const auto back = vesk_core::base64url::decode(canonical);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
