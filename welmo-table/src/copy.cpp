#include <algorithm>

#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

void MegaTableState::copy_rows(welmo_core::context::Context& ctx, TableModel& model, bool with_header) {
  const std::uint64_t display_rows = view.display_count();
  if (display_rows == 0 || columns.empty()) return;
  std::vector<std::size_t> shown;
  for (const std::size_t c : column_order) {
    if (c < columns.size() && columns[c].visible) shown.push_back(c);
  }
  if (shown.empty()) return;

  FrameArena& arena = ctx.arenas.arena();
  std::string text;
  text.reserve(64);
  std::string scratch;
  if (with_header) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) text.push_back('\t');
      text.append(columns[shown[i]].label);
    }
    text.push_back('\n');
  }
  bool first_row = true;
  auto append_row = [&](std::size_t model_row, std::size_t from, std::size_t to) {
    if (!first_row) text.push_back('\n');
    first_row = false;
    for (std::size_t i = from; i <= to; ++i) {
      if (i > from) text.push_back('\t');
      const CellValue cell = model.cell(model_row, shown[i], arena);
      text.append(cell.plain_text(scratch));
    }
  };
  auto hand_over = [&] {
    ctx.clipboard_out = std::move(text);
    copy_flash = kCopyFlash;
    copied_timer = kCopiedSeconds;
  };

  if (selection_mode == 2 && range_anchor) {
    const RowCol corner = range_cursor.value_or(*range_anchor);
    const std::uint64_t row_end = std::min(std::max(range_anchor->row, corner.row), display_rows - 1);
    const std::size_t col_from = std::min(range_anchor->column, corner.column);
    const std::size_t col_to = std::min(std::max(range_anchor->column, corner.column), shown.size() - 1);
    for (std::uint64_t r = std::min(range_anchor->row, corner.row); r <= row_end && col_from <= col_to; ++r) {
      if (const auto m = view.model_row(r)) append_row(static_cast<std::size_t>(*m), col_from, col_to);
    }
    hand_over();
    return;
  }

  std::size_t written = 0;
  for (const auto& range : selection.ranges()) {
    if (range.start >= display_rows) break;
    const std::uint64_t end = std::min(range.end, display_rows - 1);
    for (std::uint64_t r = range.start; r <= end; ++r) {
      if (written == kCopyRowLimit) {
        hand_over();
        return;
      }
      const auto m = view.model_row(r);
      if (!m) continue;
      append_row(static_cast<std::size_t>(*m), 0, shown.size() - 1);
      ++written;
    }
  }
  if (written > 0) hand_over();
}

}  // namespace welmo_table::table
