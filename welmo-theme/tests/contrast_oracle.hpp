#pragma once
// Contrast measures written out again in double precision from the sRGB
// curve itself, so tests check the theme against something other than its
// own float code.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace theme_test {

inline double linear_channel(std::uint32_t color, int i) {
  const double v = ((color >> (8 * i)) & 0xFF) / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

inline double luminance(std::uint32_t c) {
  return 0.2126 * linear_channel(c, 0) + 0.7152 * linear_channel(c, 1) + 0.0722 * linear_channel(c, 2);
}

inline double wcag(std::uint32_t a, std::uint32_t b) {
  const double ya = luminance(a), yb = luminance(b);
  return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

inline double apca(std::uint32_t text, std::uint32_t bg) {
  const auto y = [](std::uint32_t c) {
    double v = 0.2126729 * linear_channel(c, 0) + 0.7151522 * linear_channel(c, 1) + 0.072175 * linear_channel(c, 2);
    return v < 0.022 ? v + std::pow(0.022 - v, 1.414) : v;
  };
  const double yt = y(text), yb = y(bg);
  if (std::fabs(yb - yt) < 0.0005) return 0;
  if (yt < yb) {
    const double s = (std::pow(yb, 0.56) - std::pow(yt, 0.57)) * 1.14;
    return s < 0.1 ? 0 : (s - 0.027) * 100;
  }
  const double s = (std::pow(yb, 0.65) - std::pow(yt, 0.62)) * 1.14;
  return s > -0.1 ? 0 : (s + 0.027) * 100;
}

// Straight-alpha source-over onto an opaque background, in double.
inline std::uint32_t over_opaque(std::uint32_t src, std::uint32_t bg) {
  const double a = (src >> 24) / 255.0;
  std::uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const double s = (src >> (8 * i)) & 0xFF, d = (bg >> (8 * i)) & 0xFF;
    out |= static_cast<std::uint32_t>(std::lround(s * a + d * (1 - a))) << (8 * i);
  }
  return out;
}

// Colours are written #rrggbbaa in tests; the record keeps red in the low byte.
constexpr std::uint32_t rgba(std::uint32_t rrggbbaa) {
  return (rrggbbaa >> 24) | ((rrggbbaa >> 8) & 0xFF00u) | ((rrggbbaa << 8) & 0xFF0000u) | (rrggbbaa << 24);
}

}  // namespace theme_test
