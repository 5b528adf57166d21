#pragma once
// The layout a dock area keeps from frame to frame: two panes split by a
// divider, either proportional or with one pane of fixed size (a sidebar),
// and the arithmetic the divider applies to it for keys and drags.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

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

// What dock_area hands the divider: last frame's area (logical units, zeros
// when it has none yet), the collapse value (1 open, 0 collapsed) and the
// leading pane's node.
struct DockAreaFrame {
  std::array<float, 4> rect{};
  float collapse = 1.0f;
  std::uint32_t leading = welmo_core::context::kNone;
};

// The divider's press and drag bookkeeping, under the divider's id.
struct DockState {
  float start = 0.0f;
  float start_value = 0.0f;
  std::uint8_t active = 0;
  std::uint8_t moved = 0;
  std::uint16_t reserved = 0;
};
inline constexpr std::uint64_t kDockStateKey = welmo_arena::hash::fnv1a64("DockState");

// Spring channels: of the area id the collapse value, of the divider id its
// highlight.
inline constexpr std::uint32_t kCollapseChannel = 40;
inline constexpr std::uint32_t kDividerHighlightChannel = 0;
// A press on the grip that moves no further than this collapses the area.
inline constexpr float kGripClickSlop = 2.5f;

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

  // Closes the leading pane, draws and handles the divider (drags, arrow
  // keys, Enter, a click on the grip collapsing, a double click restoring)
  // and opens the trailing pane, whose node it returns.
  std::uint32_t splitter(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         welmo_layout::text_sizer::TextSizer& measurer, const DockAreaFrame& frame);
};

// Opens the area (a scope named by the label) and its leading pane. Call
// order each frame: dock_area, the leading content, splitter, the trailing
// content, dock_area_end.
DockAreaFrame dock_area(DockLayout& layout, welmo_core::context::Context& ctx, std::string_view label);
// Closes the trailing pane, the area and its scope.
void dock_area_end(DockLayout& layout, welmo_core::context::Context& ctx);

}  // namespace welmo_widgets::docking
