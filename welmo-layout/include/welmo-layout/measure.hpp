#pragma once
// The one rule by which every layout operation turns a SizeSpec into a size,
// the clamps to a node's min/max bounds, and aspect-ratio adjustment. The
// recursive measures themselves are LayoutTree members (tree.hpp).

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
float resolve_size(style::SizeSpec spec, float available, float preferred, float min_content,
                   Viewport viewport, bool stretch);

// Clamps to [lo, max(hi, lo)] with lo = min (non-finite -> 0) and a NaN max
// counting as lo. A NaN size is returned unchanged.
float clamp_size(float size, float min, float max);
// The same clamp, but a NaN size becomes lo.
float clamp_size_nan_to_min(float size, float min, float max);

float min_bound(const style::LayoutStyle& s, Axis axis);  // the min, non-finite -> 0
float max_bound(const style::LayoutStyle& s, Axis axis);  // max(max, lo), NaN -> lo
float clamp_to_style(float size, const style::LayoutStyle& s, Axis axis);  // clamp_size on that axis

// Inline: the solve asks for these for every item on every pass.
inline const style::SizeSpec& spec_on(const style::LayoutStyle& s, Axis axis) {
  return axis == Axis::Width ? s.width : s.height;
}
float padding_on(const style::LayoutStyle& s, Axis axis);  // both sides, sanitized
float margin_on(const style::LayoutStyle& s, Axis axis);   // both sides, sanitized
float row_gap_of(const style::LayoutStyle& s);             // row_gap or gap, sanitized
float column_gap_of(const style::LayoutStyle& s);          // column_gap or gap, sanitized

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
