// The built-in bitmap font: invisible and space characters, the 5 x 7 cells
// area-sampled over the cell box, and the hexadecimal box for the rest.

#include "welmo-text/builtin_font.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "builtin_font_table.hpp"
#include "oslayer/numeric.hpp"

namespace welmo_text::builtin_font {

namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_ceil;

// 3 x 5 digit patterns, rows top to bottom, bit 2 the left column.
constexpr std::array<std::array<std::uint8_t, 5>, 16> kHexDigits = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6},
    {7, 4, 4, 4, 7}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
}};

// The advance of a space character in ems, or a negative value.
float space_factor(std::uint32_t cp) {
  switch (cp) {
    case 0x20: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2007: case 0x2008: case 0x2028: case 0x2029:
      return 0.36f;
    case 0x3000: case 0x2003: return 1.0f;
    case 0x2002: return 0.5f;
    case 0x2004: return 1.0f / 3.0f;
    case 0x2005: return 0.25f;
    case 0x2006: return 1.0f / 6.0f;
    case 0x2009: case 0x202F: case 0x205F: return 0.22f;
    case 0x200A: return 0.12f;
    default: return -1.0f;
  }
}

// The overlap of [a0, a1) and [b0, b1).
float overlap(float a0, float a1, float b0, float b1) { return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0)); }

}  // namespace

std::span<const BuiltinGlyphEntry> glyph_table() { return kBuiltinGlyphs; }

std::optional<std::uint64_t> glyph_bits(std::uint32_t code_point) {
  const auto it = std::lower_bound(kBuiltinGlyphs.begin(), kBuiltinGlyphs.end(), code_point,
                                   [](const BuiltinGlyphEntry& e, std::uint32_t cp) { return e.code_point < cp; });
  if (it == kBuiltinGlyphs.end() || it->code_point != code_point) return std::nullopt;
  return it->bits;
}

BuiltinPlacement builtin_glyph(std::uint32_t code_point, float size, std::uint32_t subpixel,
                               std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (raster::is_invisible_char(code_point)) return {};
  // NaN and the infinities draw at the smallest size too: the cell box of an
  // infinite size has no place.
  const float c = std::max(oslayer::numeric::finite_or(size, 8.0f), 8.0f);
  if (const float factor = space_factor(code_point); factor >= 0) {
    BuiltinPlacement out;
    out.advance = c * factor;
    return out;
  }

  const std::int64_t f = std::max<std::int64_t>(sat_ceil<std::int64_t>(0.55f * c), 4);
  const std::int64_t g = std::max<std::int64_t>(sat_ceil<std::int64_t>(0.8f * c), 6);
  const std::int64_t W = sat_add<std::int64_t>(f, 3), H = sat_add<std::int64_t>(g, 2);
  const std::int64_t width = std::min<std::int64_t>(W, raster::kMaxGlyphSide);
  const std::int64_t height = std::min<std::int64_t>(H, raster::kMaxGlyphSide);
  BuiltinPlacement out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.top = static_cast<float>(H - 1);
  out.advance = 0.58f * c;
  buffer.assign(static_cast<std::size_t>(width * height), 0);
  const auto put = [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
    if (x >= 0 && y >= 0 && x < width && y < height) buffer[static_cast<std::size_t>(y * width + x)] = v;
  };

  if (const auto bits = glyph_bits(code_point)) {
    const float cell_w = static_cast<float>(f) / 5.0f, cell_h = static_cast<float>(g) / 7.0f;
    const float x0 = 1.0f + raster::subpixel_offset(subpixel), y0 = 1.0f;
    for (std::int64_t py = 0; py < height; ++py) {
      std::array<float, 7> oy{};
      for (int r = 0; r < 7; ++r)
        oy[r] = overlap(static_cast<float>(py), static_cast<float>(py + 1), y0 + r * cell_h, y0 + (r + 1) * cell_h);
      for (std::int64_t px = 0; px < width; ++px) {
        float area = 0;
        for (int col = 0; col < 5; ++col) {
          const float ox =
              overlap(static_cast<float>(px), static_cast<float>(px + 1), x0 + col * cell_w, x0 + (col + 1) * cell_w);
          if (ox <= 0) continue;
          for (int r = 0; r < 7; ++r)
            if ((*bits >> (8 * r + 4 - col)) & 1) area += ox * oy[r];
        }
        const float v = std::round(std::clamp(area, 0.0f, 1.0f) * 255.0f);
        buffer[static_cast<std::size_t>(py * width + px)] = static_cast<std::uint8_t>(v);
      }
    }
    return out;
  }

  // Unknown: a box outline and the low 16 bits in hexadecimal.
  for (std::int64_t x = 1; x <= W - 2; ++x) put(x, 1, 200), put(x, H - 2, 200);
  for (std::int64_t y = 1; y <= H - 2; ++y) put(1, y, 200), put(W - 2, y, 200);
  const std::uint32_t low = code_point & 0xFFFF;
  if (W >= 10 && H >= 12) {
    const std::int64_t u = (W - 4) / 2, v = (H - 4) / 2;
    for (int k = 0; k < 4; ++k) {
      const auto& digit = kHexDigits[(low >> (12 - 4 * k)) & 0xF];
      const std::int64_t x = k % 2 == 0 ? 2 : u + 2, y = k < 2 ? 2 : v + 2;
      for (int r = 0; r < 5; ++r)
        for (int col = 0; col < 3; ++col) {
          if (((digit[r] >> (2 - col)) & 1) == 0) continue;
          const std::int64_t dx = x + col * (u - 1) / 3, dy = y + r * (v - 1) / 5;
          if (dx < W - 2 && dy < H - 2) put(dx, dy, 240);
        }
    }
  } else {
    const int top_bits[4] = {12, 13, 8, 9}, bottom_bits[4] = {4, 5, 0, 1};
    for (int i = 0; i < 4; ++i) {
      const std::int64_t x = 2 + i;
      if (x >= W - 2) continue;
      if ((low >> top_bits[i]) & 1) put(x, 2, 230);
      if (H - 2 >= 5 && ((low >> bottom_bits[i]) & 1)) put(x, 4, 230);
    }
  }
  return out;
}

}  // namespace welmo_text::builtin_font
