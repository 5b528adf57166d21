#pragma once
// Half-precision (IEEE 754 binary16) colour tables. Uploading 8-bit pixels
// into a texture of 16-bit float channels is then a table lookup per channel:
// colour channels through kSrgb8ToLinearF16 (sRGB decoded to linear light),
// alpha through kUnorm8ToF16 (i / 255).
//
// Each table is built once, on first use from any thread, and read-only
// afterwards. Hot loops take `table()` once and index the array directly.

#include <array>
#include <cstdint>

namespace welmo_math::half_float {

using HalfTable = std::array<std::uint16_t, 256>;

// Single-precision value to binary16, rounding to the nearest representable
// value with halfway cases away from zero. Values beyond the binary16 range
// become infinities; NaN stays NaN (quiet, sign kept).
[[nodiscard]] std::uint16_t f32_to_f16(float value) noexcept;

// A once-built 256-entry table.
class LazyHalfTable {
 public:
  enum class Kind : std::uint8_t { SrgbToLinear, Unorm };

  constexpr explicit LazyHalfTable(Kind kind) noexcept : kind_(kind) {}

  // Builds the table on the first call; every later call only reads it.
  [[nodiscard]] const HalfTable& table() const noexcept;
  [[nodiscard]] std::uint16_t operator[](std::uint8_t i) const noexcept { return table()[i]; }

 private:
  Kind kind_;
};

// Entry i: the linear-light value of the sRGB-encoded channel value i.
inline constexpr LazyHalfTable kSrgb8ToLinearF16{LazyHalfTable::Kind::SrgbToLinear};
// Entry i: i / 255.
inline constexpr LazyHalfTable kUnorm8ToF16{LazyHalfTable::Kind::Unorm};

}  // namespace welmo_math::half_float
