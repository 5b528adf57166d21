#pragma once
// Colour conversion. Theme colours are designed in OKLCH, where lightness and
// hue changes look uniform, and drawn as packed 8-bit sRGB. Converting back
// clips out-of-gamut colours by giving up chroma while keeping lightness and
// hue. All arithmetic is in 32-bit floats.

#include <array>
#include <cstdint>
#include <string>

namespace welmo_math::color {

struct Oklch {
  float l = 0;      // lightness, 0..1
  float c = 0;      // chroma, >= 0
  float h = 0;      // hue, degrees
  float alpha = 1;  // 0..1
};

struct LinearRgba {
  float r = 0, g = 0, b = 0;  // linear sRGB, 0..1
  float alpha = 0;
};

// Gamut-clipped conversion; colour channels clamped to 0..1.
[[nodiscard]] LinearRgba oklch_to_srgb(const Oklch& c) noexcept;

// "#rrggbb", with "aa" appended when alpha is below 255. Packed form: red in
// bits 0-7, green 8-15, blue 16-23, alpha 24-31.
[[nodiscard]] std::string color_to_hex(std::uint32_t packed);

// 8-bit sRGB channel to linear light, from a 256-entry table.
[[nodiscard]] float srgb_to_linear(std::uint8_t channel) noexcept;
[[nodiscard]] const std::array<float, 256>& srgb_to_linear_table() noexcept;
// Linear light (clamped to 0..1, NaN as 0) to the sRGB-encoded value 0..1.
[[nodiscard]] float linear_to_srgb(float linear) noexcept;

}  // namespace welmo_math::color

namespace welmo_math {
using color::color_to_hex;
using color::linear_to_srgb;
using color::LinearRgba;
using color::Oklch;
using color::oklch_to_srgb;
using color::srgb_to_linear;
}  // namespace welmo_math
