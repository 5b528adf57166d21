#pragma once
// Drawing text into a box: the style record and the glyph command. The
// layout itself is TextSystem::draw_text.

#include <array>
#include <cstdint>
#include <vector>

#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-text/text_system.hpp"

namespace welmo_text::text_system {

struct TextRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct TextStyle {
  TextRect box;
  TextRect clip;  // glyphs are tested against it and carry it
  std::array<std::uint8_t, 4> colour{255, 255, 255, 255};  // red, green, blue, alpha
  float size = 14;  // pixels; below 6 drawn at 6
  float reserved = 0;
  float letter_spacing = 0;  // in units of the size, after every glyph but the last
  FontId font = 0;
  std::uint8_t single_line = 0;     // bit 0: never wrap, shorten with an ellipsis
  std::uint8_t tabular_digits = 0;  // 1: ASCII digits in cells of the digit width
};

// Bit 0 of TextStyle::single_line.
inline constexpr std::uint8_t kSingleLine = 1;
// A box lower than this many line heights holds one line.
inline constexpr float kWrapThreshold = 1.65f;
// Overflow up to this is clipped rather than shortened with an ellipsis.
inline constexpr float kEllipsisSlack = 0.5f;
// draw_text starts over after an atlas reset at most this many times.
inline constexpr int kMaxLayoutRestarts = 2;

// Red in the low byte.
[[nodiscard]] constexpr std::uint32_t pack_colour(const std::array<std::uint8_t, 4>& c) {
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}

// Appends one glyph command: kind 6 for a colour glyph (its RGB forced to
// white), 5 with the subpixel flag for a subpixel glyph, else 4; the UV
// rectangle in extra.
void push_glyph_command(float x, float y, float w, float h, const TextRect& clip, const GlyphEntry& glyph,
                        std::uint32_t colour, std::vector<welmo_math::draw_cmd::DrawCmd>& out);

// The text run of the paint pass as a style.
[[nodiscard]] TextStyle style_from_run(const welmo_layout::text_sizer::TextRun& run);

}  // namespace welmo_text::text_system
