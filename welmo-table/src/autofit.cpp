/*
 * Fits column widths to their content, and holds the table's helpers for chevron animation and for
 * placing the edit caret. A fit measures the header label and a sample of rows, adds tree
 * indentation where is_tree_column says so, and clamps the widest result into the column's width.
 * Caret placement shares the same text measuring function. Chevron springs persist between calls,
 * keyed by row, so that an expand or collapse animates over several frames.
 */
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-layout/caret_search.hpp"
#include "welmo-table/table.hpp"
#include "welmo-table/text_units.hpp"
#include "table_internal.hpp"

namespace welmo_table::table {

namespace {

// At most 16 rows from either end and 64 from the view are measured, so the cost of a fit does not
// grow with the table.
constexpr std::size_t kFitEdgeRows = 16;
constexpr std::size_t kFitViewRows = 64;
constexpr float kFitMinWidth = 24.0f;
constexpr float kFitMaxWidth = 640.0f;
using detail::kEditorTextInset;

float text_width(welmo_layout::text_sizer::TextSizer& sizer, std::string_view text, float size, welmo_layout::text_sizer::FontId weight) {
  if (text.empty()) return 0.0f;
  const float w = sizer.measure(text, weight, size, false, 0.0f).width;
  // A measurement that is not finite counts as 0, so it cannot spoil the running maximum.
  return std::isfinite(w) ? w : 0.0f;
}

// The width a cell's content needs, by its kind.
float content_width(const CellValue& v, welmo_layout::text_sizer::TextSizer& sizer) {
  const std::string_view label = v.label.view();
  // The label's width gets a fixed allowance for padding and decoration: a Number label measuring
  // 40 needs 66.
  switch (v.cell_kind()) {
    case CellKind::Number: return text_width(sizer, label, 12.0f, 1) + 26.0f;
    case CellKind::Status:
    case CellKind::Check: return text_width(sizer, label, 12.0f, 0) + 36.0f;
    case CellKind::Badge: return text_width(sizer, label, 11.0f, 2) + 44.0f;
    case CellKind::Progress: return text_width(sizer, label, 11.5f, 1) + 76.0f;
    case CellKind::StackedBar: return text_width(sizer, label, 11.5f, 1) + 82.0f;
    case CellKind::IconText: return text_width(sizer, label, 12.5f, 0) + 44.0f;
    case CellKind::Sparkline: return 96.0f;
    case CellKind::Tags: {
      // Two tags measuring 30 and 40 need 20 + 48 + 58 = 126.
      float w = 20.0f;
      for (const CellTag& t : v.extras().tags) w += text_width(sizer, t.text.view(), 10.5f, 2) + 18.0f;
      return w;
    }
    case CellKind::Color: return text_width(sizer, label, 12.0f, 0) + 38.0f;
    case CellKind::IconBadge: return text_width(sizer, label, 12.0f, 0) + 42.0f;
    case CellKind::ChipLink: return text_width(sizer, label, 11.5f, 2) + 36.0f;
    case CellKind::ValueDelta:
      return text_width(sizer, label, 12.0f, 1) + text_width(sizer, v.extras().second.view(), 11.0f, 1) + 36.0f;
    // Needs no text measuring: five stars at 14 each plus 24 give 94. The hover test in
    // hover_cells uses the same 14 pixel pitch.
    case CellKind::Rating: return static_cast<float>(v.param1) * 14.0f + 24.0f;
    default: return text_width(sizer, label, 12.5f, 0) + 26.0f;
  }
}

}  // namespace

bool MegaTableState::is_tree_column(std::size_t column) const noexcept {
  // The first visible column of the left-pinned region, else of the centre,
  // else of the right.
  for (const std::uint8_t pin : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{2}}) {
    for (const std::size_t c : column_order) {
      // The first match settles the answer either way, so at most one column is the tree column.
      if (c < columns.size() && columns[c].visible && columns[c].pin == pin) return c == column;
    }
  }
  return false;
}

void MegaTableState::auto_fit_column(std::size_t column, float body_height, FrameArena& arena, TableModel& model,
                                     welmo_layout::text_sizer::TextSizer& sizer) {
  if (column >= columns.size()) return;
  ColumnSpec& spec = columns[column];
  // The header label sets the starting width, so a column of short values still has room for its
  // title.
  float widest = text_width(sizer, spec.label, 11.5f, 2) + 40.0f;
  const bool tree = is_tree_column(column);
  const std::uint64_t n = view.display_count();
  if (n > 0) {
    // scroll_y counts 64ths of a pixel; anything below one pixel, negative values included, starts
    // at row 0.
    const std::uint64_t first = scroll_y < 64 ? 0 : heights.row_at(scroll_y);
    const auto span = oslayer::numeric::sat_round<std::int64_t>(std::max(body_height, 24.0f) * 64.0f);
    const std::uint64_t last = heights.row_at(oslayer::numeric::sat_add(scroll_y, span));
    auto measure_rows = [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t d = from; d < to; ++d) {
        const auto m = view.model_row(d);
        if (!m) continue;
        const auto row = static_cast<std::size_t>(*m);
        float indent = 0.0f;
        if (tree) {
          const std::uint8_t depth = model.row_depth(row);
          // A root without children gets no indent, a root with children 22, and a row at depth 2
          // gets 2 * 16 + 22 = 54.
          if (depth > 0 || model.row_has_children(row)) indent = static_cast<float>(depth) * 16.0f + 22.0f;
        }
        widest = std::max(widest, indent + content_width(model.cell(row, column, arena), sizer));
      }
    };
    // With 10 rows both edge ranges cover the whole table. Overlaps merely repeat measurements,
    // because only the maximum is kept.
    const std::uint64_t edge = std::min<std::uint64_t>(n, kFitEdgeRows);
    measure_rows(0, edge);
    measure_rows(first, std::min(first + kFitViewRows, last + 1));
    measure_rows(n - edge, n);
  }
  // The upper limit is never below the lower one, so a column with a minimum of 700 gets 700
  // despite the 640 cap. Otherwise a widest value of 131.2 becomes 132.
  const float lo = std::max(spec.min_width, kFitMinWidth);
  const float hi = std::max(lo, kFitMaxWidth);
  spec.width = std::min(hi, std::max(lo, std::ceil(widest)));
}

void MegaTableState::auto_fit_all_columns(float body_height, FrameArena& arena, TableModel& model,
                                          welmo_layout::text_sizer::TextSizer& sizer) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].visible) auto_fit_column(c, body_height, arena, model, sizer);
  }
}

// Returns the angle to draw and whether it is still moving; callers request another frame while it
// is.
ChevronAngle MegaTableState::chevron_angle(std::uint64_t key, bool expanded, float dt, bool reduced_motion) {
  const float a = expanded ? 1.5707964f : 0.0f;
  const auto it = std::find_if(chevrons.begin(), chevrons.end(), [&](const ChevronSpring& c) { return c.key == key; });
  if (reduced_motion) {
    if (it != chevrons.end()) {
      // The stored spring is snapped too, so it holds no half-finished turn if motion is enabled
      // again.
      it->spring.value = a;
      it->spring.target = a;
      it->spring.velocity = 0.0f;
      it->spring.settled = 1;
    }
    return {false, a};
  }
  if (it != chevrons.end()) {
    (void)welmo_core::spring::retarget(it->spring, a);
    const bool moving = it->spring.step(dt);
    return {moving, it->spring.value};
  }
  // A row seen for the first time starts at rest at its target, so opening the table does not set
  // chevrons turning.
  ChevronSpring fresh{key, Spring{a, a, 0.0f, 42.0f, 1.0f, 1}};
  if (chevrons.size() < kChevronSprings) {
    chevrons.push_back(fresh);
  } else {
    // When the list is full, the key picks the slot to overwrite. The displaced row starts at rest
    // the next time it is asked for.
    chevrons[key % kChevronSprings] = fresh;
  }
  return {false, a};
}

std::size_t MegaTableState::caret_from_x(float x, float font_size, welmo_layout::text_sizer::TextSizer& sizer) const {
  const std::string_view text = edit_buffer;
  if (text.empty()) return 0;
  // A position left of the text counts as distance 0.
  const float d = std::max(0.0f, x - (edit_cell_rect[0] + kEditorTextInset));
  // The search compares the distance with the widths of text prefixes, and the two boundary
  // callbacks let it work in whole grapheme clusters rather than bytes. font_size must match the
  // drawn text, or the caret drifts from the pointer.
  return welmo_layout::caret_search::offset_for_distance(
      text.size(), d, [&](std::size_t b) { return text_width(sizer, text.substr(0, b), font_size, 0); },
      [&](std::size_t p) { return text_units::cluster_start(text, p); },
      [&](std::size_t p) { return text_units::next_grapheme_end(text, p); });
}

}  // namespace welmo_table::table
