/*
 * Lets the user drag a row's border to a new height, and sizes rows to fit the wrapped text in
 * their cells. row_borders first serves a drag that is already running; without one it looks for a
 * border near the pointer and then starts a drag or restores the default height. auto_row_heights
 * measures the rows in view again after a wrapped column's width or the row window changed, and
 * passes the new heights on in one batch. Both write to the shared heights, which count in 64ths
 * of a pixel, while pointer and font sizes are in pixels.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/tokens.hpp"
#include "table_internal.hpp"

namespace welmo_table::table {

namespace {

using detail::units_of;
using oslayer::numeric::sat_add;
using welmo_core::context::Context;

constexpr std::uint8_t kCursorRowResize = 4;
constexpr float kBorderSlop = 3.0f;
constexpr float kMinDragHeight = 16.0f;
constexpr float kMaxDragHeight = 240.0f;
// 65 units are just over one pixel, so a measured height that differs by exactly 64 units or less
// leaves the row alone.
constexpr std::int64_t kHeightChangeUnits = 65;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The text a value wraps, by its kind.
std::string_view wrap_text(const CellValue& v, std::string& out) {
  out.clear();
  // For a check the returned view points into out, so it lasts until out is next changed. A
  // labelled check wraps as "Done (true)", a bare one as "true".
  if (v.cell_kind() == CellKind::Check) {
    const char* state = v.param0 != 0 ? "true" : "false";
    if (v.label.view().empty()) {
      out = state;
    } else {
      fmt::format_to(std::back_inserter(out), "{} ({})", v.label.view(), state);
    }
    return out;
  }
  return v.plain_text(out);
}

}  // namespace

// Greedy wrapping: a line takes words until the next one no longer fits. Each newline also starts
// a line, so "a\n" counts as 2, and empty text or a width of 4 px or less counts as 1.
std::uint32_t wrapped_line_count(std::string_view text, float width, float size, welmo_layout::text_sizer::TextSizer& sizer) {
  if (text.empty() || !(width > 4.0f)) return 1;
  std::uint32_t lines = 0;
  std::size_t piece_start = 0;
  while (piece_start <= text.size()) {
    const std::size_t nl = text.find('\n', piece_start);
    const std::size_t piece_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view piece = text.substr(piece_start, piece_end - piece_start);
    ++lines;
    std::size_t line_start = std::string_view::npos;
    std::size_t i = 0;
    while (i < piece.size()) {
      while (i < piece.size() && is_space(piece[i])) ++i;
      if (i >= piece.size()) break;
      const std::size_t word = i;
      while (i < piece.size() && !is_space(piece[i])) ++i;
      // The first word of a line is taken unmeasured, so a word wider than the column still fills
      // one line instead of looping or adding an empty one.
      if (line_start == std::string_view::npos) {
        line_start = word;
        continue;
      }
      // Measures from the line's first word to the end of the current one, with the spaces
      // between. If that is too wide, the current word opens the next line.
      const float w = sizer.measure(piece.substr(line_start, i - line_start), 0, size, false, 0.0f).width;
      if (w > width) {
        line_start = word;
        ++lines;
      }
    }
    if (nl == std::string_view::npos) break;
    piece_start = nl + 1;
  }
  return std::max<std::uint32_t>(lines, 1);
}

void MegaTableState::row_borders(Context& ctx) {
  auto& in = ctx.input;
  const bool cancelled = gesture_cancelled(ctx);
  // A running drag returns before the hover test below, so it stays with its row when the pointer
  // moves off that border.
  if (row_resize) {
    if (cancelled || !in.button_down[0]) {
      row_resize.reset();
      row_resizing = false;
      return;
    }
    // The height at the press plus the pointer's travel: pressed at y 200 on a 40 px row, a
    // pointer at y 230 gives 70 px.
    const double h =
        std::clamp(static_cast<double>(in.pointer_pos.y) - row_resize->press_y + row_resize->press_height,
                   static_cast<double>(kMinDragHeight), static_cast<double>(kMaxDragHeight));
    heights.set_height(row_resize->row, units_of(h));
    response.row_height_changed = MegaTableResponse::RowHeight{row_resize->row, static_cast<float>(h)};
    set_cursor(ctx, kCursorRowResize);
    return;
  }
  hovered_row_border.reset();
  if (!rows_resizable || !hovered_display_row) return;
  const std::uint64_t r = *hovered_display_row;
  // Subtracts the scroll position in whole units before dividing, so rows far down the table keep
  // their precision.
  const double top =
      static_cast<double>(body_top()) + static_cast<double>(sat_add(heights.row_top(r), -scroll_y)) / 64.0;
  const double bottom = top + static_cast<double>(heights.height_of(r)) / 64.0;
  const double y = in.pointer_pos.y;
  if (std::fabs(y - bottom) <= kBorderSlop) {
    hovered_row_border = r;
  } else if (r > 0 && std::fabs(y - top) <= kBorderSlop) {
    // A border belongs to the row above it, so the top edge of row 5 resizes row 4. Row 0 has no
    // row above and is left out.
    hovered_row_border = r - 1;
  }
  if (!hovered_row_border) return;
  const std::uint64_t b = *hovered_row_border;
  set_cursor(ctx, kCursorRowResize);
  if (!in.button_pressed[0] || cancelled) return;
  const double now = ctx.elapsed;
  // A double press is either two presses on the same border within the time limit or a click count
  // from the input.
  if ((last_border_press && last_border_press->row == b && now - last_border_press->time <= kDoubleClickSeconds) ||
      in.click_count >= 2) {
    // Forgotten here so that the time test can't pair a third press with the second.
    last_border_press.reset();
    heights.set_height(b, heights.default_height());
    response.row_height_changed =
        MegaTableResponse::RowHeight{b, static_cast<float>(static_cast<double>(heights.default_height()) / 64.0)};
    return;
  }
  // This press may be the first half of a double press as well as the start of a drag, so both are
  // recorded.
  last_border_press = CellPress{b, std::nullopt, now};
  row_resize = RowResize{b, y, static_cast<double>(heights.height_of(b)) / 64.0};
  row_resizing = true;
}

void MegaTableState::auto_row_heights(TableModel& model, const welmo_theme::tokens::ThemeTokens& theme,
                                      welmo_layout::text_sizer::TextSizer& sizer, FrameArena& arena) {
  if (card_mode) return;
  // New columns start at width 0, which makes a wrapped one count as changed on its first pass.
  measured_widths.resize(columns.size(), 0.0f);
  bool any_wrap = false;
  bool changed = false;
  for (const HeaderCell& c : header_cells) {
    const auto col = static_cast<std::size_t>(c.column);
    if (col >= columns.size() || !columns[col].wrap) continue;
    any_wrap = true;
    // The stored width is the last one that counted, so small shifts add up until they pass half a
    // pixel.
    if (std::fabs(measured_widths[col] - c.width_logical) > 0.5f) {
      measured_widths[col] = c.width_logical;
      changed = true;
    }
  }
  if (!any_wrap) return;
  const std::pair<std::uint64_t, std::uint64_t> window{first_visible_row, last_visible_row};
  // Edited cell text alone doesn't get past this test; a fresh pass needs a different
  // measured_window or a changed width.
  if (!changed && measured_window == window) return;
  measured_window = window;
  queued_heights.clear();

  const float row_h = density_row_height();
  const double line_h = std::max(16.0, 0.72 * static_cast<double>(row_h));
  constexpr std::array<float, 3> kSizes = {11.5f, 12.5f, 13.5f};
  const float base = kSizes[std::min<std::uint8_t>(density, 2)];
  // The scaled size is rounded to whole pixels: density 1 at a text scale of 1.2 gives 15. A scale
  // that isn't finite falls back to the 9 px minimum.
  const float size = std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(theme.text_scale * base)) : 9.0f;
  for (std::uint64_t d = window.first; d < window.second && d < heights.row_count(); ++d) {
    const auto m = view.model_row(d);
    if (!m) continue;
    std::uint32_t lines = 1;
    for (const HeaderCell& c : header_cells) {
      const auto col = static_cast<std::size_t>(c.column);
      if (col >= columns.size() || !columns[col].wrap) continue;
      // The floor of 24 px keeps a very narrow column above the width at which wrapped_line_count
      // gives up and answers 1.
      const float w = std::max(24.0f, c.width_logical - 18.0f);
      const CellValue v = model.cell(static_cast<std::size_t>(*m), col, arena);
      if (v.cell_kind() == CellKind::Sparkline && v.extras().series.empty()) continue;
      lines = std::max(lines, wrapped_line_count(wrap_text(v, text_scratch), w, size, sizer));
    }
    // The tallest cell decides. With a 30 px row, line_h is 21.6, so three lines need 72.8 px,
    // while one line keeps the plain row height.
    const double h = lines >= 2 ? 8.0 + static_cast<double>(lines) * line_h : static_cast<double>(row_h);
    const std::int64_t units = units_of(h);
    const std::int64_t diff = units - heights.height_of(d);
    if (diff >= kHeightChangeUnits || diff <= -kHeightChangeUnits) queued_heights.emplace_back(d, units);
  }
  if (!queued_heights.empty()) heights.set_heights(queued_heights);
}

}  // namespace welmo_table::table
