#pragma once
// The scroll bars of a scroll container: which bars a frame shows, their
// track and thumb lengths, where the pointer is over a bar, where a press on
// the track jumps and where a held thumb drags the offset, and the draw
// commands of the thumbs and of the glow that shows an overscroll stretch.
// Lengths in logical units unless a name says pixels.

#include <cstdint>
#include <span>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_widgets::basic::scroll_bars {

enum class ScrollBarMode : std::uint8_t { Auto, Always, OnHover, Never };

// Room one shown bar takes from the other bar's track.
inline constexpr float kBarReserve = 10.0f;
// Width of the zone along an edge where the pointer is over a bar.
inline constexpr float kHitZone = 14.0f;
// Auto bars stay this long after the last activity.
inline constexpr float kFadeDelay = 0.85f;

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

// What the bar layout reads of the frame.
struct BarFrame {
  Rect area;  // last frame's layout rectangle
  float content_w = 0, content_h = 0;
  bool scrolls_x = false, scrolls_y = true;
  ScrollBarMode mode = ScrollBarMode::Auto;
  bool hovered = false;
  bool dragging_x = false, dragging_y = false;  // a thumb is held
  bool rtl = false;                             // the vertical bar sits at the left
};

struct BarLayout {
  bool show_v = false, show_h = false;
  float reserve_v = 0, reserve_h = 0;  // 10 for each shown bar
  float track_v = 0, thumb_v = 0;      // lengths
  float track_h = 0, thumb_h = 0;
};

// Which bars show, and their track and thumb lengths.
[[nodiscard]] BarLayout layout_bars(const BarFrame& frame) noexcept;

[[nodiscard]] bool in_vertical_zone(const BarFrame& frame, const BarLayout& bars, float px, float py) noexcept;
[[nodiscard]] bool in_horizontal_zone(const BarFrame& frame, const BarLayout& bars, float px, float py) noexcept;

// One bar's axis for hit testing and dragging: where its track starts, how
// far the thumb travels and the maximum offset.
struct BarAxis {
  float track_start = 0;
  float thumb = 0;
  float travel = 1;
  float max_offset = 0;

  // Where the thumb starts for this offset.
  [[nodiscard]] float thumb_start(float offset) const noexcept;
  // The offset that puts the thumb's middle under the pointer (a track press).
  [[nodiscard]] float jump(float pointer) const noexcept;
  // The offset of a thumb held at `grab` from its start.
  [[nodiscard]] float drag(float pointer, float grab) const noexcept;
  // A press at `pointer`: the grab offset (kept on the thumb, its middle on
  // the track) and whether the press jumped the offset to `jumped`.
  struct Press {
    float grab = 0;
    bool jumped = false;
    float offset = 0;
  };
  [[nodiscard]] Press press(float pointer, float offset) const noexcept;
};

[[nodiscard]] BarAxis vertical_axis(const BarFrame& frame, const BarLayout& bars, float max_offset) noexcept;
[[nodiscard]] BarAxis horizontal_axis(const BarFrame& frame, const BarLayout& bars, float max_offset) noexcept;

// The opacity the bars head for.
[[nodiscard]] float target_opacity(ScrollBarMode mode, bool over_bar, bool active, bool hovered,
                                   bool dragging) noexcept;

// What the paint step reads: the visible rectangle in pixels, the scale,
// opacity, both offsets and stretches, and the thumb thicknesses (pixels,
// already rounded).
struct BarPaint {
  Rect visible;  // pixels
  float scale = 1;
  float opacity = 0;
  float offset_x = 0, offset_y = 0, max_x = 0, max_y = 0;
  float stretch_x = 0, stretch_y = 0;
  float thickness_v = 0, thickness_h = 0;
  bool hot_v = false, hot_h = false;
  std::uint32_t thumb = 0, thumb_hover = 0, accent = 0;
};

// Thickness a thumb's spring heads for: thin at rest, wider while hot or moving.
[[nodiscard]] inline float thumb_thickness_target(bool hot_or_moving) noexcept { return hot_or_moving ? 6.5f : 4.0f; }

// Builds the glows and thumbs in drawing order into `out` (room for 4);
// returns how many. Nothing for an unusable visible rectangle.
[[nodiscard]] std::size_t paint_bars(const BarFrame& frame, const BarLayout& bars, const BarPaint& paint,
                                     std::span<welmo_math::draw_cmd::DrawCmd, 4> out) noexcept;

}  // namespace welmo_widgets::basic::scroll_bars
