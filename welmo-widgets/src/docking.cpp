/*
 * Turns the stored ratio or pixel size of a split into sizes for its two panes, and changes it by
 * steps, drags or a reset. Each size method takes the current extent and an open share v, from 1
 * for open to 0 for collapsed. Steps and drags go through the same limits as the sizes, so the
 * divider cannot be pushed beyond what the panes will show.
 */
#include "welmo-widgets/docking.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-math/scalar.hpp"

namespace welmo_widgets::docking {
namespace {

using welmo_math::scalar::clampf;

}  // namespace

DockLayout DockLayout::split(std::uint8_t axis, float ratio) noexcept {
  DockLayout d;
  d.mode = DockMode::Proportional;
  // NaN is replaced first, because it would pass through comparisons unpredictably.
  d.ratio = std::isnan(ratio) ? 0.5f : clampf(ratio, 0.1f, 0.9f);
  d.size = d.ratio;
  d.axis = axis;
  return d;
}

DockLayout DockLayout::sidebar(std::uint8_t axis, float size) noexcept {
  DockLayout d;
  d.mode = DockMode::FixedLeading;
  // Only negative values and NaN are corrected here. A size of 50 is stored as it is and shown as
  // 160, since the minimum is applied when the pane is measured.
  d.size = std::isnan(size) ? 0.0f : std::fmax(size, 0.0f);
  d.ratio = 0.28f;
  d.min_leading = 160.0f;
  d.min_trailing = 160.0f;
  d.default_ratio = 0.28f;
  d.default_size = d.size;
  d.axis = axis;
  return d;
}

RatioBounds DockLayout::ratio_bounds(float extent) const noexcept {
  // With an extent of 1000 and minimums of 160 the range is 0.16 to 0.84. At 200 the minimums no
  // longer fit, and the caps leave 0.48 to 0.52 instead of a reversed range.
  const float lo = clampf(min_leading / extent, 0.04f, 0.48f);
  const float hi = clampf(1.0f - min_trailing / extent, 0.52f, 0.96f);
  if (!(hi >= lo)) return {};
  return {lo, hi};
}

float DockLayout::max_leading(float extent) const noexcept {
  // If the area is too small for both panes, the leading minimum wins, so the upper limit never
  // falls below the lower one.
  return std::fmax(extent - kDividerAllowance - min_trailing, min_leading);
}

float DockLayout::max_trailing(float extent) const noexcept {
  return std::fmax(extent - kDividerAllowance - min_leading, min_trailing);
}

PaneSize DockLayout::leading_size(float extent, float v) const noexcept {
  switch (mode) {
    case DockMode::Proportional:
      if (collapsed && v <= 0.02f) return {false, 1.0f};
      // As v falls, the share grows from ratio to 1. With ratio 0.3 and v 0.5 it is 0.65, and the
      // trailing pane gets the other 0.35.
      return {false, clampf((1.0f - v) * (1.0f - ratio) + ratio, 0.02f, 1.0f)};
    case DockMode::FixedTrailing: return {false, 1.0f};
    case DockMode::FixedLeading:
      return {true, extent > kMinExtent ? clampf(size, min_leading, max_leading(extent)) : std::fmax(size, min_leading)};
  }
  return {false, 1.0f};
}

PaneSize DockLayout::trailing_size(float extent, float v) const noexcept {
  // Close to the end the pane drops to exactly 0 pixels. Until then the fill weights below keep a
  // floor of 0.001.
  if (collapsed && v <= 0.02f) return {true, 0.0f};
  switch (mode) {
    case DockMode::Proportional: return {false, std::fmax(0.001f, v * (1.0f - ratio))};
    case DockMode::FixedTrailing: {
      const float s =
          extent > kMinExtent ? clampf(size, min_trailing, max_trailing(extent)) : std::fmax(size, min_trailing);
      return {true, std::fmax(0.0f, v * s)};
    }
    case DockMode::FixedLeading: return {false, std::fmax(0.001f, v)};
  }
  return {false, 1.0f};
}

void DockLayout::step_by(float step, float extent) noexcept {
  if (!(extent > kMinExtent) || step == 0.0f) return;
  switch (mode) {
    case DockMode::Proportional: {
      const RatioBounds b = ratio_bounds(extent);
      ratio = size = clampf(ratio + step / extent, b.lo, b.hi);
      break;
    }
    // A positive step moves the divider forward along the axis, which makes a trailing pane
    // smaller, hence the minus sign.
    case DockMode::FixedTrailing: size = clampf(size - step, min_trailing, max_trailing(extent)); break;
    case DockMode::FixedLeading: size = clampf(size + step, min_leading, max_leading(extent)); break;
  }
}

bool DockLayout::drag_to(float start_value, float delta, float extent, bool snap) noexcept {
  if (!(extent > kMinExtent)) return false;
  switch (mode) {
    case DockMode::FixedLeading: size = clampf(start_value + delta, min_leading, max_leading(extent)); return false;
    case DockMode::FixedTrailing: size = clampf(start_value - delta, min_trailing, max_trailing(extent)); return false;
    case DockMode::Proportional: break;
  }
  const RatioBounds b = ratio_bounds(extent);
  // With an extent of 1000, a start of 0.3 and a delta of 50, the ratio becomes 0.35. Snapping is
  // applied afterwards and only to targets within the bounds.
  float r = clampf(start_value + delta / extent, b.lo, b.hi);
  bool snapped = false;
  if (snap) {
    for (const float s : kSnapRatios) {
      if (s >= b.lo && s <= b.hi && std::fabs(s - r) <= kSnapDistance) {
        r = s;
        snapped = true;
        break;
      }
    }
  }
  ratio = size = r;
  return snapped;
}

void DockLayout::restore_defaults() noexcept {
  if (mode == DockMode::Proportional)
    ratio = size = default_ratio;
  else
    size = default_size;
  dragging = false;
}

}  // namespace welmo_widgets::docking
