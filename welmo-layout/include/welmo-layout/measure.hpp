#pragma once
// The one rule by which every layout operation turns a SizeSpec into a size,
// the clamps to a node's min/max bounds, and aspect-ratio adjustment. The
// recursive measures themselves are LayoutTree members (tree.hpp).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-layout/units.hpp"

namespace welmo_layout::measure {

enum class Axis : std::uint8_t { Width = 0, Height = 1 };

inline constexpr Axis other_axis(Axis a) { return a == Axis::Width ? Axis::Height : Axis::Width; }

struct Viewport {
  float width = 0.0f;
  float height = 0.0f;
};

// What the measures pass through unchanged: the viewport (for Vw and Vh) and
// the text sizer (null: the built-in estimate).
struct MeasureEnv {
  Viewport viewport;
  text_sizer::TextSizer* sizer = nullptr;
};

// Resolves spec against the available size, the preferred size and the
// min-content size; stretch is set when the node's alignment on this axis is
// Stretch. Not yet clamped. An unknown kind resolves like Auto.
// Inline, as the rules below: the solve and the measures call them for
// every item on every axis.
inline float resolve_size(style::SizeSpec spec, float available, float preferred, float min_content,
                          Viewport viewport, bool stretch) {
  switch (spec.kind) {
    case style::SizeKind::Px:
      return units::sanitize(spec.value);
    case style::SizeKind::Percent:
      return units::sanitize(spec.value) * 0.01f * available;
    case style::SizeKind::Fill:
      return available;
    case style::SizeKind::MinContent:
      return min_content;
    case style::SizeKind::MaxContent:
      return preferred;
    case style::SizeKind::FitContent:
      return std::min(preferred, std::max(min_content, std::min(available, units::sanitize(spec.value))));
    case style::SizeKind::Vw:
      return units::sanitize(spec.value) * 0.01f * viewport.width;
    case style::SizeKind::Vh:
      return units::sanitize(spec.value) * 0.01f * viewport.height;
    case style::SizeKind::Auto:
    default:
      return stretch ? available : preferred;
  }
}

namespace bounds_detail {
inline float lower_bound_of(float min) { return std::isfinite(min) ? min : 0.0f; }
inline float upper_bound_of(float max, float lo) { return std::isnan(max) ? lo : std::max(max, lo); }
}  // namespace bounds_detail

// Clamps to [lo, max(hi, lo)] with lo = min (non-finite -> 0) and a NaN max
// counting as lo. A NaN size is returned unchanged.
inline float clamp_size(float size, float min, float max) {
  if (std::isnan(size)) return size;
  const float lo = bounds_detail::lower_bound_of(min);
  const float hi = bounds_detail::upper_bound_of(max, lo);
  return std::clamp(size, lo, hi);
}
// The same clamp, but a NaN size becomes lo.
inline float clamp_size_nan_to_min(float size, float min, float max) {
  const float lo = bounds_detail::lower_bound_of(min);
  if (std::isnan(size)) return lo;
  return std::clamp(size, lo, bounds_detail::upper_bound_of(max, lo));
}

// The min, non-finite -> 0.
inline float min_bound(const style::LayoutStyle& s, Axis axis) {
  return bounds_detail::lower_bound_of(axis == Axis::Width ? s.min_width : s.min_height);
}
// max(max, lo), NaN -> lo.
inline float max_bound(const style::LayoutStyle& s, Axis axis) {
  return bounds_detail::upper_bound_of(axis == Axis::Width ? s.max_width : s.max_height, min_bound(s, axis));
}
// clamp_size on that axis.
inline float clamp_to_style(float size, const style::LayoutStyle& s, Axis axis) {
  return axis == Axis::Width ? clamp_size(size, s.min_width, s.max_width)
                             : clamp_size(size, s.min_height, s.max_height);
}

inline const style::SizeSpec& spec_on(const style::LayoutStyle& s, Axis axis) {
  return axis == Axis::Width ? s.width : s.height;
}
// Both sides, sanitized.
inline float padding_on(const style::LayoutStyle& s, Axis axis) {
  return axis == Axis::Width ? units::sanitize(s.padding.left) + units::sanitize(s.padding.right)
                             : units::sanitize(s.padding.top) + units::sanitize(s.padding.bottom);
}
inline float margin_on(const style::LayoutStyle& s, Axis axis) {
  return axis == Axis::Width ? units::sanitize(s.margin.left) + units::sanitize(s.margin.right)
                             : units::sanitize(s.margin.top) + units::sanitize(s.margin.bottom);
}
// row_gap or gap, and column_gap or gap, sanitized.
inline float row_gap_of(const style::LayoutStyle& s) { return units::sanitize(s.row_gap ? *s.row_gap : s.gap); }
inline float column_gap_of(const style::LayoutStyle& s) {
  return units::sanitize(s.column_gap ? *s.column_gap : s.gap);
}

// An item's own alignment with Auto replaced by its parent's align_items.
inline style::Align resolved_alignment(const style::LayoutStyle& item, const style::LayoutStyle& parent) {
  return item.align_self == style::Align::Auto ? parent.align_items : item.align_self;
}

// Overlays and Absolute nodes are out of flow.
inline bool is_in_flow(const style::LayoutStyle& s) { return !s.overlay && s.position != style::Position::Absolute; }

// Adjusts (w, h) to the style's aspect ratio when it is set, positive and
// finite; otherwise returns the pair unchanged.
units::Size apply_aspect_ratio(units::Size size, const style::LayoutStyle& s);

}  // namespace welmo_layout::measure
