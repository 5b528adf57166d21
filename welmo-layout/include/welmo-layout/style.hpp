#pragma once
// The per-node layout style that widgets build and the tree copies when a node
// is appended, with its enumerations. Everything here is in logical pixels.
// Enumerations keep their stored width; values outside the named ones can
// arrive from callers and every reader treats them by a stated fallback.

#include <cstdint>
#include <limits>
#include <optional>

namespace welmo_layout::style {

enum class SizeKind : std::uint32_t {
  Px = 0,
  Percent = 1,
  Auto = 2,
  Fill = 3,
  MinContent = 4,
  MaxContent = 5,
  FitContent = 6,
  Vw = 7,
  Vh = 8,
};

struct SizeSpec {
  SizeKind kind = SizeKind::Auto;
  float value = 0.0f;

  static constexpr SizeSpec px(float v) { return {SizeKind::Px, v}; }
  static constexpr SizeSpec percent(float v) { return {SizeKind::Percent, v}; }
  static constexpr SizeSpec automatic() { return {SizeKind::Auto, 0.0f}; }
  static constexpr SizeSpec fill(float weight = 1.0f) { return {SizeKind::Fill, weight}; }
  static constexpr SizeSpec min_content() { return {SizeKind::MinContent, 0.0f}; }
  static constexpr SizeSpec max_content() { return {SizeKind::MaxContent, 0.0f}; }
  static constexpr SizeSpec fit_content(float limit) { return {SizeKind::FitContent, limit}; }
  static constexpr SizeSpec vw(float v) { return {SizeKind::Vw, v}; }
  static constexpr SizeSpec vh(float v) { return {SizeKind::Vh, v}; }
};

enum class LayoutMode : std::uint16_t {
  Row = 0,
  RowReverse = 1,
  Column = 2,
  ColumnReverse = 3,
  Stack = 4,
  Grid = 5,
};

enum class Align : std::uint8_t {
  Start = 0,
  Center = 1,
  End = 2,
  Stretch = 3,
  Baseline = 4,
  Auto = 5,
};

enum class Distribution : std::uint8_t {
  Start = 0,
  Center = 1,
  End = 2,
  SpaceBetween = 3,
  SpaceAround = 4,
  SpaceEvenly = 5,
};

enum class Position : std::uint8_t {
  Static = 0,
  Relative = 1,
  Absolute = 2,
  Sticky = 3,
};

// 2 and above all mean Scroll.
enum class Overflow : std::uint8_t {
  Visible = 0,
  Hidden = 1,
  Scroll = 2,
};

enum class TextWrap : std::uint8_t {
  None = 0,
  Truncate = 1,
  Wrap = 2,
};

enum class GridFlow : std::uint8_t {
  Row = 0,
  Column = 1,
  Dense = 2,
};

struct Edges {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// Overlay placement without an anchor:
// position = parent box position + (parent size - own size) * fraction + offset.
struct OverlayAlign {
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float fraction_x = 0.0f;
  float fraction_y = 0.0f;
};

// Columns and rows an item covers; 0 means 1.
struct GridSpan {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

struct LayoutStyle {
  std::optional<float> inset_top;
  std::optional<float> inset_right;
  std::optional<float> inset_bottom;
  std::optional<float> inset_left;
  std::optional<OverlayAlign> overlay_align;
  std::optional<float> row_gap;     // falls back to gap
  std::optional<float> column_gap;  // falls back to gap
  std::optional<float> aspect_ratio;  // width / height, used when positive and finite
  SizeSpec width;
  SizeSpec height;
  SizeSpec flex_basis;  // Auto: the main-axis width or height
  LayoutMode mode = LayoutMode::Row;
  std::uint16_t grid_columns = 0;
  Edges padding;
  Edges margin;
  float min_width = 0.0f;
  float min_height = 0.0f;
  float max_width = std::numeric_limits<float>::infinity();
  float max_height = std::numeric_limits<float>::infinity();
  float gap = 0.0f;
  float flex_grow = 0.0f;
  float flex_shrink = 0.0f;
  float grid_row_weight = 0.0f;
  float grid_auto_min = 0.0f;
  float overlay_margin = 8.0f;
  std::int32_t order = 0;
  GridSpan grid_span;
  std::uint16_t grid_min_columns = 0;
  std::int16_t grid_column_start = 0;  // 1-based line; 0 places automatically
  std::int16_t grid_row_start = 0;
  std::uint8_t wrap = 0;
  std::uint8_t rtl = 0;
  std::uint8_t subgrid = 0;
  std::uint8_t scroll_x = 0;
  std::uint8_t scroll_y = 0;
  std::uint8_t overlay = 0;
  std::uint8_t overlay_clamp = 0;
  std::uint8_t overlay_flip = 0;
  std::uint8_t grid_auto_repeat = 0;
  GridFlow grid_flow = GridFlow::Row;
  TextWrap text_wrap = TextWrap::None;
  Position position = Position::Static;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  Align align_items = Align::Start;
  Align align_self = Align::Auto;
  Align justify_self = Align::Auto;
  Distribution align_content = Distribution::Start;
  Distribution justify_content = Distribution::Start;
};

// A grid container's track: kind 0 fixed (size a), 1 flexible (weight a),
// 2 automatic (sized by its items), 3 bounded (between a and b).
struct GridTrack {
  std::uint32_t kind = 2;
  float a = 0.0f;
  float b = 0.0f;
};

inline constexpr bool is_row_kind(LayoutMode m) {
  return m == LayoutMode::Row || m == LayoutMode::RowReverse;
}
inline constexpr bool is_column_kind(LayoutMode m) {
  return m == LayoutMode::Column || m == LayoutMode::ColumnReverse;
}
// Visible is the only non-scrolling overflow that does not clip; Hidden clips
// without scrolling; every other value scrolls.
inline constexpr bool is_scroll(Overflow o) { return static_cast<std::uint8_t>(o) >= 2; }

}  // namespace welmo_layout::style
