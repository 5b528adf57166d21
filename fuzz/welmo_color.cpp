// Any OKLCH input, NaN and infinities included, converts to channels within
// 0..1 and an alpha within 0..1; any packed colour has a 7- or 9-character
// hex text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "welmo-math/color.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  float f[4];
  std::memcpy(f, data, sizeof f);
  const auto c = welmo_math::color::oklch_to_srgb({f[0], f[1], f[2], f[3]});
  for (float x : {c.r, c.g, c.b, c.alpha}) {
    if (!(x >= 0.0f && x <= 1.0f)) __builtin_trap();
  }
  std::uint32_t packed;
  std::memcpy(&packed, data, sizeof packed);
  const auto hex = welmo_math::color::color_to_hex(packed);
  if (hex.size() != (packed < 0xFF000000u ? 9u : 7u) || hex[0] != '#') __builtin_trap();
  return 0;
}
