#pragma once
// Small rules shared by the solve's source files (solve.cpp, grid.cpp,
// sticky.cpp). Internal to welmo-layout.

#include <cmath>
#include <cstdint>
#include <span>

#include "welmo-layout/measure.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/tree.hpp"

namespace welmo_layout::solve_detail {

inline float size_on(const units::Size& s, measure::Axis axis) { return axis == measure::Axis::Width ? s.width : s.height; }
inline void set_on(units::Size& s, measure::Axis axis, float v) { (axis == measure::Axis::Width ? s.width : s.height) = v; }

// Negative and NaN become 0; +infinity stays.
inline float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

inline bool usable_factor(float f) { return f > 0.0f && std::isfinite(f); }

inline bool valid_ratio(const style::LayoutStyle& s) {
  return s.aspect_ratio && *s.aspect_ratio > 0.0f && std::isfinite(*s.aspect_ratio);
}

inline bool has_flag(const tree::LayoutTree& t, std::uint32_t node, std::uint16_t flag) {
  return (t.node_state[node].flags & flag) != 0;
}

// The bounds and the solve's clamp, inline here because the solve calls them
// for every item on every axis: lo = the min (non-finite -> 0), hi = the
// larger of the max and lo (a NaN max counts as lo); a NaN size becomes lo.
inline float lower_bound(const style::LayoutStyle& s, measure::Axis axis) {
  const float m = axis == measure::Axis::Width ? s.min_width : s.min_height;
  return std::isfinite(m) ? m : 0.0f;
}
inline float upper_bound(const style::LayoutStyle& s, measure::Axis axis) {
  const float lo = lower_bound(s, axis);
  const float m = axis == measure::Axis::Width ? s.max_width : s.max_height;
  return m > lo ? m : lo;
}
inline float clamp_solve(float v, const style::LayoutStyle& s, measure::Axis axis) {
  const float lo = lower_bound(s, axis);
  if (!(v > lo)) return lo;  // also NaN
  const float hi = upper_bound(s, axis);
  return v < hi ? v : hi;
}

// Both sides of an edge pair on an axis, sanitized.
inline float edge_sum(const style::Edges& e, measure::Axis axis) {
  return axis == measure::Axis::Width ? units::sanitize(e.left) + units::sanitize(e.right)
                             : units::sanitize(e.top) + units::sanitize(e.bottom);
}
inline float margins(const style::LayoutStyle& s, measure::Axis axis) { return edge_sum(s.margin, axis); }
inline float paddings(const style::LayoutStyle& s, measure::Axis axis) { return edge_sum(s.padding, axis); }

inline bool scrolls_x(const style::LayoutStyle& s) { return s.scroll_x || style::is_scroll(s.overflow_x); }
inline bool scrolls_y(const style::LayoutStyle& s) { return s.scroll_y || style::is_scroll(s.overflow_y); }

// Offset of a box of `size` inside `available` by an alignment on one axis.
inline float align_offset(style::Align a, float available, float size) {
  if (a == style::Align::Center) return (available - size) * 0.5f;
  if (a == style::Align::End) return available - size;
  return 0.0f;
}

// A Relative node's shift: the start inset when set and finite, else minus the
// end inset when set and finite.
inline float relative_shift(const std::optional<float>& start, const std::optional<float>& end) {
  if (start && std::isfinite(*start)) return *start;
  if (end && std::isfinite(*end)) return -*end;
  return 0.0f;
}

// The track template of a Grid container: empty spans when it has none or the
// record's ranges lie outside grid_tracks.
struct GridTemplate {
  std::span<const style::GridTrack> columns;
  std::span<const style::GridTrack> rows;
};

inline GridTemplate grid_template_of(const tree::LayoutTree& t, std::uint32_t node) {
  GridTemplate out;
  const tree::ContentRecord* rec = t.content_record_of(node);
  if (rec == nullptr || rec->kind != tree::ContentKind::Grid) return out;
  const std::span<const style::GridTrack> all(t.grid_tracks);
  if (std::uint64_t{rec->first_column_track} + rec->column_track_count <= all.size()) {
    out.columns = all.subspan(rec->first_column_track, rec->column_track_count);
  }
  if (std::uint64_t{rec->first_row_track} + rec->row_track_count <= all.size()) {
    out.rows = all.subspan(rec->first_row_track, rec->row_track_count);
  }
  return out;
}

}  // namespace welmo_layout::solve_detail
