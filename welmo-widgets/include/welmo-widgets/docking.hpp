#pragma once
// The layout a dock area keeps from frame to frame: two panes split by a
// divider, either proportional or with one pane of fixed size (a sidebar),
// and the arithmetic the divider applies to it for keys and drags.

#include <cstdint>
#include <optional>

namespace welmo_widgets::docking {

// Proportions a Shift-drag snaps to.
inline constexpr float kSnapRatios[] = {0.25f, 0.382f, 0.5f, 0.618f, 0.75f};
inline constexpr float kSnapDistance = 0.015f;
// Below this extent the area has not been laid out yet: keys and drags wait.
inline constexpr float kMinExtent = 20.0f;
// Room the divider takes from the fixed-size bounds.
inline constexpr float kDividerAllowance = 4.0f;

enum class DockMode : std::uint32_t { Proportional = 0, FixedTrailing = 1, FixedLeading = 2 };

struct RatioBounds {
  float lo = 0.5f;
  float hi = 0.5f;
};

// How a pane is sized along the axis: a fraction of the area, or a fixed size
// in layout units.
struct PaneSize {
  bool fixed = false;
  float value = 0.0f;
};

struct DockLayout {
  DockMode mode = DockMode::Proportional;
  float size = 0.5f;  // fixed pane's size; in the proportional mode a copy of ratio
  float ratio = 0.5f;
  float min_leading = 120.0f;
  float min_trailing = 160.0f;
  float default_ratio = 0.5f;
  float default_size = 312.0f;
  std::uint8_t axis = 0;  // 0: side by side, 1: stacked
  bool collapsed = false;
  bool dragging = false;

  // Proportional; the ratio is held within 0.1..0.9.
  [[nodiscard]] static DockLayout split(std::uint8_t axis, float ratio) noexcept;
  // The leading pane fixed at the size (at least 0; not a number gives 0).
  [[nodiscard]] static DockLayout sidebar(std::uint8_t axis, float size) noexcept;

  // Where a proportional divider may go in an area of extent e.
  [[nodiscard]] RatioBounds ratio_bounds(float extent) const noexcept;
  [[nodiscard]] float max_leading(float extent) const noexcept;
  [[nodiscard]] float max_trailing(float extent) const noexcept;

  // The panes' sizes along the axis for collapse value v (1 open, 0 closed).
  [[nodiscard]] PaneSize leading_size(float extent, float v) const noexcept;
  [[nodiscard]] PaneSize trailing_size(float extent, float v) const noexcept;

  // Moves the divider by step layout units (arrow keys); nothing until the
  // area has an extent.
  void step_by(float step, float extent) noexcept;
  // Sets the divider from a drag of delta units from the start value; with
  // snap, a ratio near a snap proportion lands on it. Returns whether it
  // snapped.
  bool drag_to(float start_value, float delta, float extent, bool snap) noexcept;
  // What a double click restores.
  void restore_defaults() noexcept;
};

}  // namespace welmo_widgets::docking
