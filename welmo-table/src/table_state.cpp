/*
 * Builds the table's state and keeps its sort keys, row view, cursor and selection in step. A
 * header click changes the sort keys and marks the sort as pending; apply_sort then computes a row
 * order, or hands over to refilter when filters are active. Its own results go through
 * install_view, which translates selection and cursor from the old view to the new one. intake
 * adjusts the row heights and cursor to the current row count.
 */
#include <algorithm>
#include <numeric>

#include "welmo-layout/units.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

// Tree mode is decided from this many leading rows.
constexpr std::size_t kTreeProbeRows = 64;

// Value and target start equal, so the spring has no distance to cover until a target is set.
Spring resting(float omega, float zeta, float value = 0.0f) {
  Spring s;
  s.value = value;
  s.target = value;
  s.omega = omega;
  s.zeta = zeta;
  return s;
}

}  // namespace

ColumnSpec ColumnSpec::make(std::string label, float width) {
  ColumnSpec c;
  c.label = std::move(label);
  c.width = width;
  return c;
}

FrameArena make_scratch_arena() { return FrameArena::with_capacity(kScratchArenaBytes); }

MegaTableState MegaTableState::make(std::vector<ColumnSpec> columns, std::size_t row_count, double row_height) {
  // Read before `columns` is moved from; the per-column arrays below are sized by it.
  const std::size_t n = columns.size();
  MegaTableState s;
  s.columns = std::move(columns);
  s.heights = HeightTree(row_count, welmo_layout::units::to_fixed64_f64(row_height));
  s.view = IndexView::identity(row_count);
  s.column_order.resize(n);
  std::iota(s.column_order.begin(), s.column_order.end(), std::size_t{0});
  s.header_springs = welmo_widgets::data_table_defaults::HeaderSprings::make(n);
  s.filters.resize(n);
  s.footer_texts.resize(n);
  s.measured_widths.assign(n, 0.0f);
  s.last_row_count = row_count;

  // These calls reserve capacity only and the lists stay empty. The floor of 16 leaves narrow
  // tables some room to gain columns without reallocating.
  const std::size_t per_column = std::max<std::size_t>(n, 16);
  s.draw_list.reserve(2048);
  s.chevrons.reserve(kChevronSprings);
  s.header_cells.reserve(per_column);
  s.visible_columns.reserve(per_column);
  s.filter_rects.reserve(per_column);
  s.footer_rects.reserve(per_column);
  s.queued_heights.reserve(64);
  s.text_scratch.reserve(4096);
  s.short_scratch.reserve(128);
  s.body_columns.reserve(per_column);
  s.row_records.reserve(kMaxRowRecords);
  s.cell_records.reserve(256);
  s.record_text.reserve(4096);

  s.resize_edge = resting(56.0f, 1.0f);
  s.overscroll_spring_y = resting(38.0f, 0.65f);
  s.overscroll_spring_x = resting(38.0f, 0.65f);
  s.focus_ring.fill(resting(42.0f, 1.0f));
  s.row_actions_reveal = resting(56.0f, 1.0f, 1.0f);
  s.scrollbar_emphasis = resting(65.0f, 0.72f);
  s.hscroll_opacity = resting(56.0f, 1.0f, 1.0f);
  s.column_menu_anim = resting(30.0f, 0.94f);
  s.context_menu_anim = resting(30.0f, 0.94f);
  s.column_menu_highlight_anim = resting(42.0f, 1.0f);
  s.context_menu_highlight_anim = resting(42.0f, 1.0f);
  s.editor_shake = resting(18.0f, 0.4f);
  s.editor_error_anim = resting(56.0f, 1.0f);
  return s;
}

float MegaTableState::density_row_height() const noexcept {
  // A density past the end of the table uses the last height.
  return kDensityRowHeights[std::min<std::size_t>(density, kDensityRowHeights.size() - 1)];
}

// Repeated clicks take a column through descending, ascending and unsorted. A plain click on a
// column that is not the sole key replaces all keys: A ascending with B descending becomes A
// descending after a click on A. With shift, the other keys stay and the column keeps its place in
// the priority order.
void MegaTableState::toggle_sort(std::size_t column, bool shift) {
  if (!shift) {
    if (sort_keys.size() == 1 && sort_keys[0].column == column) {
      if (sort_keys[0].descending) {
        sort_keys[0].descending = false;
      } else {
        sort_keys.clear();
        response.sort_cleared = column;
      }
    } else {
      sort_keys.assign(1, SortKey{column, true});
    }
  } else {
    const auto it = std::find_if(sort_keys.begin(), sort_keys.end(), [&](const SortKey& k) { return k.column == column; });
    if (it == sort_keys.end()) {
      sort_keys.push_back({column, true});
    } else if (it->descending) {
      it->descending = false;
    } else {
      sort_keys.erase(it);
      response.sort_cleared = column;
    }
  }
  if (sort_keys.empty()) {
    primary_sort_direction = kSortNone;
  } else {
    primary_sort_column = sort_keys[0].column;
    primary_sort_direction = sort_keys[0].descending ? kSortDescending : kSortAscending;
  }
  sort_pending = true;
}

void MegaTableState::header_click(std::size_t column, bool shift, TableModel& model, FrameArena& arena) {
  response.header_clicked = column;
  if (column < columns.size() && columns[column].sortable) {
    toggle_sort(column, shift);
    if (auto_resort && sort_pending) apply_sort(model, arena);
  }
  // Looked up after the toggle, so the direction reported is the new one. A click that removed the
  // key finds nothing here and leaves only sort_cleared set.
  const auto it = std::find_if(sort_keys.begin(), sort_keys.end(), [&](const SortKey& k) { return k.column == column; });
  if (it != sort_keys.end()) response.sort_changed = MegaTableResponse::SortChange{column, it->descending};
}

void MegaTableState::apply_sort(TableModel& model, FrameArena& arena) {
  sort_pending = false;
  const std::uint64_t n = model.row_count();
  last_row_count = n;
  if (filters_active()) {
    refilter(model, arena);
  } else if (!sort_keys.empty()) {
    if (n >= 2) {
      const std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(n, kTreeProbeRows));
      bool tree = false;
      // One row with a depth or with children among those probed is enough to choose tree mode,
      // where sort_rows keeps children under their parents.
      for (std::size_t r = 0; r < probe && !tree; ++r) tree = model.row_depth(r) != 0 || model.row_has_children(r);
      std::vector<std::uint32_t> rows(static_cast<std::size_t>(std::min<std::uint64_t>(n, UINT32_MAX)));
      // Starts from model order each time, so an earlier sort has no influence on ties.
      std::iota(rows.begin(), rows.end(), 0u);
      sort_rows(*this, rows, tree, model, arena);
      install_view(IndexView::from_indices(std::move(rows), n), n);
    }
  } else if (!view.is_identity()) {
    // With no filters and no sort keys left, the rows return to model order.
    install_view(IndexView::identity(n), n);
  }
  aggregates_stale = true;
}

void MegaTableState::intake(std::uint64_t model_rows) {
  std::uint64_t count = 0;
  if (view.is_identity()) {
    view.set_source_rows(model_rows);
    // An identity view follows the model's row count; any other view keeps the count it was built
    // with until a new one is installed.
    count = model_rows;
  } else {
    count = view.display_count();
  }
  heights.set_row_count(count);
  if (count > 0) {
    // The enclosing test keeps count - 1 from wrapping at zero. With 50 rows left, a cursor on row
    // 99 moves to 49.
    if (cursor_row) cursor_row = std::min(*cursor_row, count - 1);
    if (anchor_row) anchor_row = std::min(*anchor_row, count - 1);
  } else {
    cursor_row.reset();
    anchor_row.reset();
    range_anchor.reset();
    range_cursor.reset();
  }
}

void MegaTableState::install_view(IndexView next, std::uint64_t model_rows) {
  if (next.is_identity()) next.set_source_rows(model_rows);
  // Selection and cursor are display positions in the old view, so both must be translated before
  // `view` is replaced below.
  if (!selection.empty()) selection = index_view::remap_selection(view, next, selection, model_rows);
  if (cursor_row) {
    const auto m = view.model_row(*cursor_row);
    // The cursor follows its model row: if display row 2 showed model row 7 and the new view shows
    // that row first, the cursor becomes 0. It is cleared when the old view gives no model row.
    cursor_row = m ? next.display_row_of(*m) : std::nullopt;
  }
  view = std::move(next);
  heights.set_row_count(view.display_count());
  aggregates_stale = true;
}

}  // namespace welmo_table::table
