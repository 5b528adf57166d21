/*
 * Approximates circular arcs by chains of straight line commands, for spinners and their tracks.
 * arc_segments does the geometry; the other drawing functions choose a tint and colour and supply
 * either a vector that grows or a fixed command buffer.
 */
#include "welmo-widgets/basic/arc.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-math/color.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_math::draw_cmd::DrawCmd;

// Replaces the alpha in the top byte instead of scaling it; only the low 8 bits of a count.
std::uint32_t with_alpha(std::uint32_t rgb, std::uint32_t a) noexcept { return (rgb & 0x00FFFFFFu) | (a << 24); }

// Samples the tint at the segment's middle. With 12 segments FadeIn runs from alpha 37 to 246
// whatever alpha the colour had, while TailFade scales the existing alpha from about 0.28 to 0.97.
std::uint32_t segment_colour(ArcTint tint, std::uint32_t colour, std::uint32_t i, std::uint32_t n) noexcept {
  const float f = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
  switch (tint) {
    case ArcTint::Constant: return colour;
    case ArcTint::FadeIn: {
      const float a = std::clamp(std::round(f * 227.0f + 28.0f), 0.0f, 255.0f);
      return with_alpha(colour, static_cast<std::uint32_t>(a));
    }
    case ArcTint::TailFade: return welmo_math::color::scale_alpha(colour, std::fmin(1.0f, f * 0.75f + 0.25f));
  }
  return colour;
}

// Buffer sizing and drawing both take their count from here, so the space reserved matches the
// segments drawn.
std::uint32_t arc_count(std::uint32_t requested) noexcept { return std::max(requested, kMinArcSegments); }

}  // namespace

// Appends at count and advances it, stopping early when the span is full; the result is the number
// added by this call.
std::uint32_t arc_segments(const ArcGeometry& g, ArcTint tint, std::uint32_t colour, std::span<DrawCmd> out,
                           std::uint32_t& count) noexcept {
  const std::uint32_t n = arc_count(g.segments);
  const float stroke = std::isfinite(g.stroke) ? std::fmax(g.stroke, 0.5f) : 0.5f;
  const welmo_math::cmd_buf::ClipRect clip{g.clip[0], g.clip[1], g.clip[0] + g.clip[2], g.clip[1] + g.clip[3]};
  const float step = (g.end - g.start) / static_cast<float>(n);
  std::uint32_t written = 0;
  welmo_math::cmd_buf::LinePoint a{g.cx + g.radius * std::cos(g.start), g.cy + g.radius * std::sin(g.start)};
  for (std::uint32_t i = 0; i < n && count < out.size(); ++i) {
    // Computed from the start angle each time, so rounding errors do not pile up along the arc.
    const float t = g.start + step * static_cast<float>(i + 1);
    const welmo_math::cmd_buf::LinePoint b{g.cx + g.radius * std::cos(t), g.cy + g.radius * std::sin(t)};
    out[count++] = welmo_math::cmd_buf::line_cmd(a, b, clip, stroke, segment_colour(tint, colour, i, n));
    ++written;
    // Each segment starts exactly where the last one ended, which leaves no gaps.
    a = b;
  }
  return written;
}

void draw_arc_spinner(const ArcGeometry& g, std::uint32_t colour, welmo_math::cmd_buf::CmdBuf<12>& out) noexcept {
  arc_segments(g, ArcTint::TailFade, colour, out);
}

// Gives the colour spinner_arc uses for segment i, when n is the same requested count.
std::uint32_t spinner_arc_colour(std::uint32_t rgb, std::uint32_t i, std::uint32_t n, bool reduced_motion) noexcept {
  if (reduced_motion) return with_alpha(rgb, 180);
  return segment_colour(ArcTint::FadeIn, rgb, i, arc_count(n));
}

std::uint32_t spinner_track_colour(const welmo_theme::tokens::ThemeTokens& theme) noexcept {
  return with_alpha(theme.border_hairline, 0x34);
}

void spinner_arc(const ArcGeometry& g, const welmo_theme::tokens::ThemeTokens& theme, std::uint32_t colour,
                 std::vector<DrawCmd>& list) {
  const std::size_t at = list.size();
  // Grows the list first and takes the span afterwards, since resizing may move the storage.
  // Commands already in the list stay, and the final resize trims unused slots.
  list.resize(at + arc_count(g.segments));
  std::uint32_t count = 0;
  const std::span<DrawCmd> out(list.data() + at, list.size() - at);
  if (theme.reduced_motion) {
    arc_segments(g, ArcTint::Constant, with_alpha(colour, 180), out, count);
  } else {
    arc_segments(g, ArcTint::FadeIn, colour, out, count);
  }
  list.resize(at + count);
}

void spinner_track(const ArcGeometry& g, const welmo_theme::tokens::ThemeTokens& theme, std::vector<DrawCmd>& list) {
  const std::size_t at = list.size();
  list.resize(at + arc_count(g.segments));
  std::uint32_t count = 0;
  arc_segments(g, ArcTint::Constant, spinner_track_colour(theme), std::span<DrawCmd>(list.data() + at, list.size() - at),
               count);
  list.resize(at + count);
}

void draw_arc_segments(const ArcGeometry& g, const welmo_theme::tokens::ThemeTokens& theme,
                       welmo_math::cmd_buf::CmdBuf<12>& list) noexcept {
  arc_segments(g, ArcTint::Constant, theme.accent_glacial, list);
}

}  // namespace welmo_widgets::basic
