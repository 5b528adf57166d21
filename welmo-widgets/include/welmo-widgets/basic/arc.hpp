#pragma once
// Arcs of a circle drawn as short straight line commands: the spinners of
// buttons, notices, search fields and the stand-alone spinner, and their
// faint tracks. One routine cuts the arc; a colour policy says how each
// segment is tinted, and every writer stops at its list's capacity.

#include <cstdint>
#include <span>
#include <vector>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

// Angles in radians from the positive x axis towards positive y (down on
// screen); the clip rectangle is (x, y, w, h) in device pixels.
struct ArcGeometry {
  float cx = 0, cy = 0;
  float radius = 0;
  float start = 0, end = 0;
  std::uint32_t segments = 4;  // fewer than 4 counts as 4
  float stroke = 1;            // at least 0.5; not finite counts as 0.5
  std::array<float, 4> clip{};
};

enum class ArcTint : std::uint8_t {
  Constant,    // every segment in the colour as given
  FadeIn,      // the colour's RGB, alpha rising from 28 at the tail to 255 at the head
  TailFade,    // the colour's alpha times 0.25 at the tail rising to 1 at the head
};

inline constexpr std::uint32_t kMinArcSegments = 4;

// Writes the arc's segments into out[count..], raising count; segments past
// the end of `out` are dropped. Returns how many were written.
std::uint32_t arc_segments(const ArcGeometry& g, ArcTint tint, std::uint32_t colour, std::span<welmo_math::draw_cmd::DrawCmd> out,
                           std::uint32_t& count) noexcept;

template <std::size_t N>
std::uint32_t arc_segments(const ArcGeometry& g, ArcTint tint, std::uint32_t colour, welmo_math::cmd_buf::CmdBuf<N>& buf) noexcept {
  return arc_segments(g, tint, colour, std::span<welmo_math::draw_cmd::DrawCmd>(buf.cmds), buf.count);
}

// The button's loading spinner: the colour's alpha fading towards the tail,
// at most 12 commands.
void draw_arc_spinner(const ArcGeometry& g, std::uint32_t colour, welmo_math::cmd_buf::CmdBuf<12>& out) noexcept;

// The turning arc of a busy indicator in the given colour's RGB, fading in
// from its tail; a constant alpha of 180 under reduced motion. Appended.
void spinner_arc(const ArcGeometry& g, const welmo_theme::tokens::ThemeTokens& theme, std::uint32_t colour,
                 std::vector<welmo_math::draw_cmd::DrawCmd>& list);
// The faint track under it: the hairline colour at alpha 52. Appended.
void spinner_track(const ArcGeometry& g, const welmo_theme::tokens::ThemeTokens& theme,
                   std::vector<welmo_math::draw_cmd::DrawCmd>& list);
// The search field's inline arc in the accent colour, written into a fixed
// list of 12 at its count.
void draw_arc_segments(const ArcGeometry& g, const welmo_theme::tokens::ThemeTokens& theme,
                       welmo_math::cmd_buf::CmdBuf<12>& list) noexcept;

// The colour spinner_arc and the track give segment i of n.
[[nodiscard]] std::uint32_t spinner_arc_colour(std::uint32_t rgb, std::uint32_t i, std::uint32_t n,
                                               bool reduced_motion) noexcept;
[[nodiscard]] std::uint32_t spinner_track_colour(const welmo_theme::tokens::ThemeTokens& theme) noexcept;

}  // namespace welmo_widgets::basic
