/*
 * Paints the table's body, its scrollbars and the copied badge into draw_list. hover_cells runs
 * first: it finds the hovered cell, advances the hover fades and lists the columns worth painting.
 * paint_body then walks the visible rows downwards and hands each to the group, card or grid
 * painter, or calls paint_empty when there are no rows. Grid painting also fills the records from
 * which accessibility_nodes builds its tree. Drawing is in device pixels, the pointer in logical
 * pixels, and scroll and row heights in 64ths of a logical pixel.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "oslayer/numeric.hpp"
#include "paint_internal.hpp"
#include "table_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-math/color.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/row_tints.hpp"

namespace welmo_table::table {

namespace {

using detail::alpha_times;
using detail::Clip;
using detail::Painter;
using detail::with_alpha;
using oslayer::numeric::sat_add;
using oslayer::numeric::sat_round;
using welmo_core::context::Context;
using welmo_theme::tokens::ThemeTokens;

// The fade uses this channel and the next one, 10 and 11, so 11 must stay free on the same node.
constexpr std::uint32_t kHoverFadeChannel = 10;
constexpr std::uint32_t kVerticalThumbChannel = 3;
constexpr std::uint32_t kHorizontalThumbChannel = 4;
using detail::kCursorHand;
using detail::kIconCheck;
using detail::kWordGradient;
using detail::light;
using detail::nominal;

// The body's colours, derived once a frame: the shared row tints plus the
// table's own.
struct BodyColours {
  welmo_widgets::basic::row_tints::RowTints tints;
  std::uint32_t cursor_rim;
  std::uint32_t stripe;
  std::uint32_t outline;
};

BodyColours body_colours(const ThemeTokens& t) noexcept {
  BodyColours c{};
  c.tints = welmo_widgets::basic::row_tints::row_tints(t);
  c.cursor_rim = with_alpha(t.accent_glacial, 132);
  c.stripe = light(t) ? 0x042A170Fu : 0x04FFFFFFu;
  c.outline = with_alpha(t.accent_glacial, 110);
  return c;
}

// The clip holds left, top, right and bottom edges, not a size: x 10 with width 300 gives a right
// edge of 310.
struct BodyGeometry {
  float x = 0.0f;  // device px
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  Clip clip{};
};

// Each painter derives this afresh from bands, which must therefore be laid out before any of them
// runs.
BodyGeometry body_geometry(const MegaTableState& s) noexcept {
  const std::size_t body = static_cast<std::size_t>(Band::Body);
  BodyGeometry g;
  g.x = s.bands.table_device_x;
  g.w = s.bands.table_device_width;
  g.y = s.bands.device_y[body];
  g.h = s.bands.device_height[body];
  g.clip = {g.x, g.y, g.x + g.w, g.y + g.h};
  return g;
}

// The selection test with a forward cursor over the sorted ranges.
class SelectionCursor {
 public:
  // Keeps pointers to the set and its ranges, so the set must outlive the cursor and stay
  // unchanged while rows are tested.
  explicit SelectionCursor(const IntervalSet& set) : set_(&set), ranges_(&set.ranges()) {}
  bool contains(std::uint64_t r) noexcept {
    const auto& v = *ranges_;
    if (v.empty()) return false;
    // The stored position is reused while rows come in rising order; a row before the current
    // range, or a position past the last one, triggers a fresh search.
    if (at_ >= v.size() || r < v[at_].start) at_ = set_->partition_point(r);
    while (at_ < v.size() && r > v[at_].end) ++at_;
    // Range ends are inclusive. With ranges 2 to 4 and 8 to 9, asking for 5 moves on to the second
    // range and answers false, and 8 then answers true.
    return at_ < v.size() && r >= v[at_].start;
  }

 private:
  const IntervalSet* set_;
  const std::vector<welmo_arena::interval_set::Range>* ranges_;
  std::size_t at_ = 0;
};

// Match and record texts of a cell value.
void match_text(const CellValue& v, std::string& out) {
  out.clear();
  switch (v.cell_kind()) {
    case CellKind::Check:
      // A check's state is part of its searchable text, so a search for true finds ticked cells,
      // with or without a label.
      if (v.label.view().empty()) {
        out = v.param0 != 0 ? "true" : "false";
      } else {
        fmt::format_to(std::back_inserter(out), "{} ({})", v.label.view(), v.param0 != 0 ? "true" : "false");
      }
      return;
    default:
      break;
  }
  const std::string_view t = v.plain_text(out);
  // plain_text may have built its result in out already; only text that lives elsewhere is copied.
  if (t.data() != out.data()) out.assign(t);
}

// The result can point into the value or into scratch, so it has to be used before either changes.
// A check gives only its label, because its state is recorded separately as the toggle, and a tag
// list gives only its first tag.
std::string_view record_text_of(const CellValue& v, std::string& scratch) {
  switch (v.cell_kind()) {
    case CellKind::Check:
      return v.label.view();
    case CellKind::Tags: {
      const std::span<const CellTag> tags = v.extras().tags;
      return tags.empty() ? std::string_view{} : tags.front().text.view();
    }
    case CellKind::ValueDelta:
      return v.label.view();
    default:
      return v.plain_text(scratch);
  }
}

}  // namespace

void MegaTableState::hover_cells(Context& ctx, TableModel& model, const ThemeTokens& theme) {
  // The tree column: first left-pinned, else first centre, else first cell.
  tree_column.reset();
  const HeaderCell* first_left = nullptr;
  const HeaderCell* first_centre = nullptr;
  for (const HeaderCell& c : header_cells) {
    if (c.region == kRegionLeft && first_left == nullptr) first_left = &c;
    if (c.region == kRegionCentre && first_centre == nullptr) first_centre = &c;
  }
  if (first_left != nullptr) {
    tree_column = static_cast<std::size_t>(first_left->column);
  } else if (first_centre != nullptr) {
    tree_column = static_cast<std::size_t>(first_centre->column);
  } else if (!header_cells.empty()) {
    tree_column = static_cast<std::size_t>(header_cells.front().column);
  }

  // Cursor hints and the rating hover of the cell under the pointer.
  hovered_cell.reset();
  rating_hover = false;
  // Nothing counts as hovered during a horizontal scroll drag, since the cell state was reset just
  // above.
  if (hovered_display_row && !hscroll_drag) {
    const float px = ctx.input.pointer_pos.x;
    // Centre cells can be scrolled beneath a pinned pane and share its x range. Choosing the
    // region first makes the pinned cell win: with the left pane ending at 120, a pointer at 50
    // ignores centre cells.
    const std::uint8_t region = px < bands.regions[kRegionLeft].end    ? kRegionLeft
                                : px >= bands.regions[kRegionRight].start ? kRegionRight
                                                                          : kRegionCentre;
    const float dx = px * ctx.scale;
    for (const HeaderCell& c : header_cells) {
      if (c.region != region || !(c.x_device <= dx && dx < c.x_device + c.width_device)) continue;
      // The row stored here is a display row, whereas edit_cell and flash_cell hold model rows.
      hovered_cell = RowCol{*hovered_display_row, static_cast<std::size_t>(c.column)};
      const auto m = view.model_row(*hovered_display_row);
      if (!m) break;
      const float cell_x = c.x_device / ctx.scale;
      const CellValue v = model.cell(static_cast<std::size_t>(*m), static_cast<std::size_t>(c.column),
                                     ctx.arenas.arena());
      switch (v.cell_kind()) {
        case CellKind::ChipLink:
        case CellKind::Link:
          set_cursor(ctx, kCursorHand);
          break;
        case CellKind::Check:
          // Only the first 28 pixels of a check cell show the hand, not its whole width.
          if (px <= cell_x + 28.0f) set_cursor(ctx, kCursorHand);
          break;
        case CellKind::Rating: {
          set_cursor(ctx, kCursorHand);
          // Stars start 8 pixels into the cell and are 14 wide: a pointer 40 pixels in is 32 past
          // the start, and floor(32 / 14) + 1 selects star 3.
          const float into = std::max(0.0f, px - (cell_x + 8.0f));
          auto star = static_cast<std::uint8_t>(std::min(255.0f, std::floor(into / 14.0f)) + 1.0f);
          // A rating with no maximum counts as having one star, and more than ten are limited to
          // ten.
          const std::uint8_t max = v.param1 == 0 ? 1 : std::min<std::uint8_t>(v.param1, 10);
          star = std::min(star, max);
          if (star == 0) star = 1;
          rating_hover = true;
          hovered_star = star;
          break;
        }
        default:
          break;
      }
      break;
    }
  }

  // The hover fade: the current row's channel rises, the previous row's
  // channel falls; the two swap roles whenever the row changes.
  const std::optional<std::uint64_t> now = hovered_display_row;
  float in_target = 0.0f;
  // The pointer stayed on its row, so that row keeps rising; with no row under the pointer both
  // before and now, the target stays 0.
  if (now && now == hover_row) {
    in_target = 1.0f;
  } else if (now != hover_row) {
    // Moving from row 3 to row 4 makes 3 the previous row and flips the channels, so the value
    // that row 3 had reached now falls from where it was. An older row that was still fading loses
    // its tint.
    prev_hover_row = hover_row;
    hover_row = now;
    hover_flip = !hover_flip;
    in_target = now ? 1.0f : 0.0f;
  }
  const std::uint32_t flip = hover_flip ? 1 : 0;
  const float omega = theme.spring_micro.omega0;
  const float zeta = theme.spring_micro.zeta;
  hover_in = ctx.springs.animate(node_id, kHoverFadeChannel + flip, in_target, omega, zeta);
  hover_out = ctx.springs.animate(node_id, kHoverFadeChannel + (1 - flip), 0.0f, omega, zeta);
  // Once the fade is practically over the row is forgotten, and paint_body stops tinting it.
  if (hover_out <= 0.01f) prev_hover_row.reset();

  // The cells the painter walks: those whose clip is usable and that meet it.
  body_columns.clear();
  for (std::size_t i = 0; i < header_cells.size(); ++i) {
    const HeaderCell& c = header_cells[i];
    const HeaderRect& clip = c.clip_rect;
    // Written as negated comparisons so that a clip size that is not a number is rejected along
    // with zero and negative ones.
    if (!std::isfinite(clip.x) || !std::isfinite(clip.width) || !(clip.width > 0.0f) || !(clip.height > 0.0f)) continue;
    if (!(c.x_device < clip.x + clip.width && c.x_device + c.width_device > clip.x)) continue;
    const auto it = std::find(visible_columns.begin(), visible_columns.end(), static_cast<std::size_t>(c.column));
    // The position in display order serves cell range selection later; a column missing from
    // visible_columns gets 0.
    const std::size_t pos = it == visible_columns.end() ? 0 : static_cast<std::size_t>(it - visible_columns.begin());
    // Stores an index into header_cells, so that list must not change before the body is painted.
    body_columns.push_back({i, pos});
  }
}

void MegaTableState::paint_body(Context& ctx, const ThemeTokens& theme, TableModel& model,
                                welmo_layout::text_sizer::TextEngine& engine) {
  // Cleared ahead of the early returns, so that the accessibility nodes never describe rows from
  // an earlier call.
  row_records.clear();
  cell_records.clear();
  record_text.clear();
  const BodyGeometry g = body_geometry(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  const std::uint64_t rows = view.display_count();
  if (rows == 0 || heights.row_count() == 0) {
    first_visible_row = 0;
    last_visible_row = 0;
    paint_empty(ctx, theme, model, engine);
    return;
  }
  if (first_visible_row >= last_visible_row) return;

  const BodyColours colours = body_colours(theme);
  SelectionCursor selected(selection);
  // accessibility_nodes does nothing under the same marker, so collecting records for it would be
  // wasted work.
  const bool marked = !ctx.marker_stack.empty() && ctx.marker_stack.back() != 0;
  const bool collect = a11y_enabled && !marked;
  // Limits the density to the three sizes in the table below.
  const std::uint8_t density_index = std::min<std::uint8_t>(density, 2);
  constexpr std::array<float, 3> kCellSizes = {11.5f, 12.5f, 13.5f};
  const float cell_size = nominal(kCellSizes[density_index], theme);
  const float body_top_logical = body_top();

  // The first row's top is looked up once; later tops come from adding up heights.
  std::int64_t pos = heights.row_top(first_visible_row);
  for (std::uint64_t r = first_visible_row; r < last_visible_row; ++r) {
    const std::int64_t h64 = heights.height_of(r);
    const std::int64_t next = sat_add(pos, h64);
    // With pos 6400, scroll_y 3200 and no overscroll this is 50 logical pixels. At scale 2 and a
    // body top of 80, the row is drawn at 180. Overscroll is already in pixels, so it is
    // subtracted after the division.
    const double rel = static_cast<double>(sat_add(pos, -scroll_y)) / 64.0 - overscroll_y;
    const float y = static_cast<float>(sat_round<std::int64_t>(g.y + rel * s));
    const float h = static_cast<float>(sat_round<std::int64_t>(static_cast<double>(h64) / 64.0 * s));
    const bool is_selected = selected.contains(r);
    const bool is_cursor = focused && cursor_row && *cursor_row == r;
    float hover = 0.0f;
    // Just two rows can carry a tint: the current one rising and the previous one falling.
    if (hover_row && *hover_row == r) {
      hover = hover_in;
    } else if (prev_hover_row && *prev_hover_row == r) {
      hover = hover_out;
    }
    // A spring can overshoot its target, so the value is brought back into the range the tints
    // expect.
    hover = std::clamp(hover, 0.0f, 1.0f);

    // The band sits 4 pixels in from either side and 1 from top and bottom: a body 400 wide at
    // scale 1 gets a band 392 wide. The minimum height keeps very low rows visible.
    const float band_x = g.x + 4.0f * s;
    const float band_w = std::max(g.w - 8.0f * s, 0.0f);
    const float band_y = y + s;
    const float band_h = std::max(h - 2.0f * s, 2.0f);
    if (is_selected) {
      const std::uint32_t rim = is_cursor ? colours.cursor_rim : colours.tints.selected_rim;
      p.band(detail::kWordBand, band_x, band_y, band_w, band_h, 6.0f * s, colours.tints.selected_fill,
             colours.tints.selected_fill, rim, colours.tints.selected_rim, s, g.clip);
      // The flash lies over the selection fill and weakens as copy_flash falls, so only selected
      // rows show that they were copied.
      if (copy_flash > 0.01f) {
        const auto fill = static_cast<std::uint32_t>(std::min(64.0f * copy_flash, 255.0f));
        const auto rim_a = static_cast<std::uint32_t>(std::min(220.0f * copy_flash, 255.0f));
        p.rim_rect(band_x, band_y, band_w, band_h, 6.0f * s, with_alpha(theme.accent_glacial, fill),
                   with_alpha(theme.accent_glacial, rim_a), std::max(1.5f * s, 1.0f), g.clip);
      }
      float bar_top = band_y + 3.0f * s;
      // While the focus ring is shown, the bar takes its top from the ring's own value instead of
      // the row's, so the two move together.
      if (is_cursor && focus_ring_shown) bar_top = focus_ring[4].value + 4.0f * s;
      p.rect(band_x, bar_top, std::max(2.0f * s, 2.0f), std::max(band_h - 6.0f * s, 2.0f), s,
             with_alpha(theme.accent_glacial, 255), g.clip);
    } else if ((r & 1) != 0 && zebra) {
      // Striping follows the display index, so rows still alternate after a sort. Selected rows
      // take no stripe.
      p.rect(g.x, y, g.w, h, 0.0f, colours.stripe, g.clip);
    }
    // Drawn after the selection, so a selected row under the pointer shows both. The cursor
    // outline below appears only when there is no hover tint and no single column holds the
    // cursor.
    if (hover > 0.01f) {
      namespace rt = welmo_widgets::basic::row_tints;
      const std::uint32_t fill = rt::hover_colour(colours.tints, colours.tints.hover_fill_alpha, hover);
      p.band(detail::kWordBand, band_x, band_y, band_w, band_h, 6.0f * s, fill, fill,
             rt::hover_colour(colours.tints, colours.tints.hover_rim_alpha, hover), 0, s, g.clip);
    } else if (is_cursor && !cursor_column) {
      p.rim_rect(band_x, band_y, band_w, band_h, 6.0f * s, 0, colours.outline, s, g.clip);
    }
    p.rect(g.x + 6.0f * s, y + h - 1.0f, std::max(g.w - 12.0f * s, 0.0f), 1.0f, 0.0f, theme.border_row_whisper,
           g.clip);
    if (gutter_shown && !card_mode && bands.gutter > 0.0f) {
      const float side = std::round(14.0f * s);
      // Centres the box in the gutter: a gutter of 40 with a box of 14 at scale 1 starts 13 pixels
      // in.
      const float gx = g.x + (bands.gutter * s - side) * 0.5f;
      const float gy = y + (h - side) * 0.5f;
      if (is_selected) {
        p.rim_rect(gx, gy, side, side, 3.5f * s, with_alpha(theme.accent_glacial, 52), theme.accent_glacial,
                   std::max(s, 1.0f), g.clip);
        // The icon call wants a clip with width and height, so the edges held in g.clip cannot be
        // passed as they are.
        welmo_theme::icons::push_icon(static_cast<welmo_theme::icons::IconId>(kIconCheck), {gx, gy, side, side},
                                      {g.clip[0], g.clip[1], g.w, g.h}, theme.accent_glacial, s, draw_list);
      } else {
        p.rim_rect(gx, gy, side, side, 3.5f * s, theme.bg_well_recessed, theme.border_hairline, std::max(s, 1.0f),
                   g.clip);
      }
    }

    const auto model_row = view.model_row(r);
    // A row without a model row keeps its background and separator but gets no content.
    if (model_row) {
      const auto m = static_cast<std::size_t>(*model_row);
      // Tested before card mode, so group headers look the same in both layouts.
      if (const auto group = model.group_header(m)) {
        paint_group_row(ctx, theme, engine, *group, m, y, h);
      } else if (card_mode) {
        paint_card_row(ctx, theme, model, engine, m, y, h);
      } else {
        // Rows past the limit are still painted, just not recorded. Group and card rows leave no
        // records here.
        const bool record = collect && row_records.size() < kMaxRowRecords;
        // The count is taken as a difference after painting, because clipped cells and the cell
        // being edited add no record.
        const std::size_t first_cell = cell_records.size();
        const std::uint8_t depth = model.row_depth(m);
        const bool children = model.row_has_children(m);
        const bool expanded = model.row_is_expanded(m);
        const bool dimmed = model.row_is_dimmed(m);
        paint_grid_cells(ctx, theme, model, engine, r, m, y, h, depth, children, expanded, dimmed, cell_size, record);
        if (record) {
          BodyRowRecord rec;
          rec.display_row = r;
          rec.model_row = m;
          rec.first_cell = first_cell;
          rec.cell_count = cell_records.size() - first_cell;
          // Kept in logical pixels from the table's top, the form in which accessibility_nodes
          // places the row.
          rec.y = body_top_logical - table_rect[1] + static_cast<float>(rel);
          rec.height = static_cast<float>(h64) / 64.0f;
          rec.selected = is_selected ? 1 : 0;
          rec.has_children = children ? 1 : 0;
          rec.expanded = expanded ? 1 : 0;
          row_records.push_back(rec);
        }
        // Painted after the cells so that the actions lie on top of them.
        paint_row_actions(ctx, theme, engine, r, y, h, hover);
      }
    }
    pos = next;
  }
}

void MegaTableState::paint_group_row(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine,
                                     const GroupHeader& group, std::size_t model_row, float y, float h) {
  const BodyGeometry g = body_geometry(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  p.rect(g.x, y, g.w, h, 0.0f, theme.glass_surface_1.fill_top, g.clip);
  // The label starts 30 pixels in and is 100 narrower than the row, which leaves 70 on the right
  // for the count.
  p.text(group.label.view(), g.x + 30.0f * s, y, std::max(g.w - 100.0f * s, 0.0f), h, g.clip, theme.ink_primary,
         nominal(12.5f, theme) * s, 2 | detail::kTextSingleLine);
  // Keyed by model row, as in the grid, so an animation stays with its row when sorting moves it.
  const ChevronAngle angle = chevron_angle(model_row, group.expanded, frame_dt, theme.reduced_motion);
  if (angle.moving) ctx.repaint_requested = 1;
  draw_chevron(g.x + 17.0f * s, y + h * 0.5f, 4.0f * s, angle.angle, g.clip, theme.accent_glacial,
               std::max(1.5f * s, 1.2f), draw_list);
  short_scratch.clear();
  fmt::format_to(std::back_inserter(short_scratch), "({})", group.count);
  // The count box begins 68 pixels from the right edge and is 56 wide, leaving a 12 pixel margin.
  // In a very narrow body it stops at the left edge.
  const float cx = std::max(g.x, g.x + g.w - 68.0f * s);
  p.text(short_scratch, cx, y, 56.0f * s, h, g.clip, theme.ink_muted, nominal(11.0f, theme) * s,
         1 | detail::kTextMonospace);
}

void MegaTableState::paint_card_row(Context& ctx, const ThemeTokens& theme, TableModel& model,
                                    welmo_layout::text_sizer::TextEngine& engine, std::size_t model_row, float y, float h) {
  const BodyGeometry g = body_geometry(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  const float cx = g.x + 4.0f * s;
  const float cw = std::max(g.w - 8.0f * s, 0.0f);
  const float cy = y + s;
  const float ch = std::max(h - 2.0f * s, 2.0f);
  p.band(detail::kWordBand, cx, cy, cw, ch, 6.0f * s, theme.glass_surface_1.fill_top, theme.glass_surface_1.fill_bottom,
         theme.border_hairline, 0, 1.0f, g.clip);
  // Lines are clipped to the part of the card inside the body, so a card partly scrolled out does
  // not write over the header.
  const Clip clip{std::max(cx, g.clip[0]), std::max(cy, g.clip[1]), std::min(cx + cw, g.clip[2]),
                  std::min(cy + ch, g.clip[3])};
  if (!(clip[2] > clip[0]) || !(clip[3] > clip[1])) return;
  const float line_h = std::max(15.0f * s, 12.0f);
  float line_y = y + 4.0f * s;
  std::size_t lines = 0;
  for (const std::size_t column : visible_columns) {
    // At most four lines, and no line that would cross the card's bottom. At scale 1 a card 60
    // high has lines at 4, 19 and 34; a fourth at 49 would end at 64, so it is left out.
    if (lines == 4 || line_y + line_h > y + h) break;
    if (column >= columns.size()) continue;
    ClippedLine line;
    (void)append_clipped(line, columns[column].label);
    (void)append_clipped(line, ": ");
    const CellText text = model.cell_text(model_row, column, ctx.arenas.arena());
    (void)append_clipped(line, text.view());
    p.text(line.view(), cx + 10.0f * s, line_y, std::max(cw - 20.0f * s, 0.0f), line_h, clip, theme.ink_primary,
           nominal(11.5f, theme) * s, detail::kTextSingleLine);
    line_y += line_h;
    ++lines;
  }
}

void MegaTableState::paint_grid_cells(Context& ctx, const ThemeTokens& theme, TableModel& model,
                                      welmo_layout::text_sizer::TextEngine& engine, std::uint64_t display_row,
                                      std::size_t model_row, float y, float h, std::uint8_t depth, bool children,
                                      bool expanded, bool dimmed, float cell_size, bool record) {
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  // Range rows are display rows, so the highlighted block is contiguous on screen whatever the
  // sort order.
  const bool in_range_rows = selection_mode == 2 && range_anchor && range_cursor &&
                             display_row >= std::min(range_anchor->row, range_cursor->row) &&
                             display_row <= std::max(range_anchor->row, range_cursor->row);
  std::size_t range_lo = 0;
  std::size_t range_hi = 0;
  if (in_range_rows) {
    auto position = [&](std::size_t column) {
      const auto it = std::find(visible_columns.begin(), visible_columns.end(), column);
      return it == visible_columns.end() ? std::size_t{0} : static_cast<std::size_t>(it - visible_columns.begin());
    };
    // The ends are compared by place in visible_columns, not by column index, so the block follows
    // the shown order. An anchor at position 4 and a cursor at 1 cover positions 1 to 4.
    const std::size_t a = position(range_anchor->column);
    const std::size_t b = position(range_cursor->column);
    range_lo = std::min(a, b);
    range_hi = std::max(a, b);
  }
  // An empty query, which is also what a closed find bar gives, turns match highlighting off.
  const std::string_view query = find_open ? detail::trim(find_query) : std::string_view{};
  const BodyGeometry g = body_geometry(*this);
  for (const BodyColumn& bc : body_columns) {
    const HeaderCell& c = header_cells[bc.cell];
    const std::size_t column = static_cast<std::size_t>(c.column);
    const HeaderRect& region = c.clip_rect;
    // The overlap of region, cell, row and body. The region part keeps scrolled centre cells from
    // painting over the pinned panes.
    const Clip cell_clip{std::max(region.x, c.x_device), std::max(y, g.clip[1]),
                         std::min(region.x + region.width, c.x_device + c.width_device), std::min(y + h, g.clip[3])};
    if (!std::isfinite(cell_clip[0]) || !std::isfinite(cell_clip[1]) || !std::isfinite(cell_clip[2]) ||
        !std::isfinite(cell_clip[3]) || !(cell_clip[2] > cell_clip[0]) || !(cell_clip[3] > cell_clip[1])) {
      continue;
    }
    // A cell that starts at its region's left edge gets no line.
    if (vertical_grid && c.x_device > region.x + 0.5f) {
      p.line(c.x_device, y, c.x_device, y + h, 1.0f, theme.border_row_whisper, cell_clip);
    }
    // The largest index stands for every column, so the whole row flashes. The comparison uses the
    // model row, so the flash follows its data through a sort.
    if (flash_cell && flash_cell->row == model_row && cell_flash > 0.0f &&
        (flash_cell->column == column || flash_cell->column == static_cast<std::size_t>(-1))) {
      const auto a = static_cast<std::uint32_t>(std::min(56.0f * cell_flash, 255.0f));
      p.rect(cell_clip[0], cell_clip[1], cell_clip[2] - cell_clip[0], cell_clip[3] - cell_clip[1], 0.0f,
             with_alpha(theme.emerald.dot, a), cell_clip);
    }
    if (in_range_rows && bc.position >= range_lo && bc.position <= range_hi) {
      p.rect(cell_clip[0], cell_clip[1], cell_clip[2] - cell_clip[0], cell_clip[3] - cell_clip[1], 0.0f,
             with_alpha(theme.accent_glacial, 36), cell_clip);
    }
    float indent = 0.0f;
    if (tree_column && *tree_column == column && (depth > 0 || children)) {
      for (std::uint8_t i = 0; i < depth; ++i) {
        // At depth 2 and scale 1 the guides fall at 15 and 31, the chevron is centred at 47 and
        // the content moves in by 50.
        const float gx = c.x_device + (16.0f * static_cast<float>(i) + 15.0f) * s;
        p.line(gx, y, gx, y + h, 1.0f, theme.border_hairline, cell_clip);
      }
      indent = (16.0f * static_cast<float>(depth) + 18.0f) * s;
      if (children) {
        // The hot zone is tested in logical pixels around the chevron: at depth 2 it runs from 38
        // to 56, centred on 47. A resize, column drag or vertical scroll drag suppresses it.
        const float local = ctx.input.pointer_pos.x - c.x_device / s;
        const bool hot = hovered_display_row && *hovered_display_row == display_row && !column_resizing &&
                         !column_dragging && !vscroll_drag && local >= 6.0f + 16.0f * depth &&
                         local <= 24.0f + 16.0f * depth;
        const ChevronAngle angle = chevron_angle(model_row, expanded, frame_dt, theme.reduced_motion);
        if (angle.moving) ctx.repaint_requested = 1;
        draw_chevron(c.x_device + (16.0f * static_cast<float>(depth) + 15.0f) * s, y + h * 0.5f, 3.8f * s,
                     angle.angle, cell_clip, hot ? theme.accent_glacial : theme.ink_secondary,
                     std::max(1.4f * s, 1.1f), draw_list);
      }
    }
    const float content_x = c.x_device + indent;
    const float content_w = std::max(c.width_device - indent, 0.0f);
    CellPaintInput in;
    in.content = {content_x, y, content_w, h};
    // Leaves 10 pixels before the text and 6 after it.
    in.text_box = {content_x + 10.0f * s, y, std::max(content_w - 16.0f * s, 0.0f), h};
    in.clip = cell_clip;
    // The editor replaces the value, so this cell gets no match highlight and no accessibility
    // record. The backgrounds drawn above remain beneath it.
    if (edit_cell && edit_cell->row == model_row && edit_cell->column == column) {
      paint_editor(ctx, theme, engine, content_x, content_w, y, h, cell_clip);
      continue;
    }
    const CellValue value = model.cell(model_row, column, ctx.arenas.arena());
    if (!query.empty()) {
      // The highlight goes down before the value so that the text stays on top of it.
      match_text(value, text_scratch);
      if (detail::find_contains(text_scratch, query, find_case_sensitive)) {
        p.rect(c.x_device + 2.0f * s, y + 2.0f * s, std::max(c.width_device - 4.0f * s, 2.0f),
               std::max(h - 4.0f * s, 2.0f), 3.0f * s, theme.amber.glass_tint, cell_clip);
      }
    }
    if (record) {
      const std::string_view text = record_text_of(value, short_scratch);
      BodyCellRecord rec;
      rec.column = column;
      // All texts share one string, so the offset is read before the append: with 120 bytes
      // present, Open is stored at 120 with length 4.
      rec.text_start = record_text.size();
      rec.text_length = text.size();
      record_text.append(text);
      rec.x = c.x_logical;
      rec.width = c.width_logical;
      const bool check = value.cell_kind() == CellKind::Check;
      // Stored as a byte that accessibility_nodes casts back to a WidgetKind.
      rec.role = static_cast<std::uint8_t>(check ? welmo_core::context::WidgetKind::Checkbox
                                                 : welmo_core::context::WidgetKind::Label);
      rec.toggle = check ? (value.param0 != 0 ? 1 : 0) : 2;
      cell_records.push_back(rec);
    }
    in.dimmed = dimmed;
    in.text_size = cell_size;
    in.scale = s;
    // Hover compares display rows, while the flash test below compares model rows, matching how
    // each was stored.
    const bool cell_hovered = hovered_cell && hovered_cell->row == display_row && hovered_cell->column == column;
    in.hovered = cell_hovered;
    in.star_hovered = cell_hovered && rating_hover;
    in.hovered_star = hovered_star;
    in.flashed = flash_cell && flash_cell->row == model_row && flash_cell->column == column;
    in.wrap = column < columns.size() && columns[column].wrap ? 1.0f : 0.0f;
    paint_cell_value(value, in, theme, engine, draw_list);
  }
}

void MegaTableState::paint_empty(Context& ctx, const ThemeTokens& theme, TableModel& model,
                                 welmo_layout::text_sizer::TextEngine& engine) {
  const BodyGeometry g = body_geometry(*this);
  const float s = ctx.scale;
  // A body this small has no room for the message or the loading bars.
  if (g.w < 48.0f || g.h < 36.0f) return;
  Painter p(draw_list, engine, s);
  if (loading) {
    const double pulse = std::sin(4.0 * ctx.elapsed);
    // The pulse swings the alpha between 18 and 36.
    const auto alpha = static_cast<std::uint32_t>(std::clamp(18.0 + 18.0 * (0.5 * pulse + 0.5), 0.0, 255.0));
    const float pitch = std::round(28.0f * s);
    // One bar per 28 pixels: a body 200 high at scale 1 gets 7, and a tall one stops at 12.
    const auto bars = std::min<std::size_t>(static_cast<std::size_t>(std::floor(g.h / pitch)), 12);
    for (std::size_t k = 0; k < bars; ++k) {
      p.rect(g.x + 12.0f * s, g.y + 6.0f * s + static_cast<float>(k) * pitch, std::max(g.w - 24.0f * s, 16.0f),
             std::max(pitch - 12.0f * s, 6.0f), 4.0f * s, with_alpha(theme.ink_muted, alpha), g.clip);
    }
    // Asks for the next frame, because the pulse depends on elapsed time and needs repeated
    // painting.
    ctx.repaint_requested = 1;
    return;
  }
  const float cx = g.x + g.w * 0.5f;
  const float cy = g.y + g.h * 0.5f;
  const float t1 = nominal(13.5f, theme);
  const float t2 = nominal(11.5f, theme);
  const float text_w = std::max(g.w - 16.0f * s, 0.0f);
  // measure is given the unscaled size, so its width is multiplied by the scale before centring. A
  // text wider than the body starts 8 pixels from the left edge instead of outside it.
  const float title_w = p.measure(empty_title, 2, t1);
  p.text(empty_title, std::max(cx - title_w * s * 0.5f, g.x + 8.0f * s), cy - 24.0f * s, text_w, 20.0f * s, g.clip,
         theme.ink_primary, t1 * s, 2 | detail::kTextSingleLine);
  const float hint_w = p.measure(empty_hint, 0, t2);
  p.text(empty_hint, std::max(cx - hint_w * s * 0.5f, g.x + 8.0f * s), cy, text_w, 18.0f * s, g.clip, theme.ink_muted,
         t2 * s, detail::kTextSingleLine);
  const bool any_filter = std::any_of(filters.begin(), filters.end(), [](const auto& f) { return f.has_value(); });
  // The button is offered only when a find query or a column filter could be what emptied the
  // table.
  if (find_query.empty() && !any_filter) return;
  const float bx = cx - 48.0f * s;
  const float by = cy + 24.0f * s;
  p.rim_rect(bx, by, 96.0f * s, 24.0f * s, 6.0f * s, with_alpha(theme.accent_glacial, 38), theme.accent_glacial,
             std::max(s, 1.0f), g.clip);
  p.text(kClearFilterLabel, bx + 12.0f * s, by, 72.0f * s, 24.0f * s, g.clip, theme.accent_glacial, t2 * s, 2);
  const auto& in = ctx.input;
  const float lx = cx / s;
  const float ly = cy / s;
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;
  // The same rectangle as the button drawn above, in logical pixels: 48 to either side of the
  // centre and from 24 to 48 below it. It has to change together with the drawing.
  if (in.button_pressed[0] && in.pointer_valid && px >= lx - 48.0f && px < lx + 48.0f && py >= ly + 24.0f &&
      py < ly + 48.0f) {
    response.filters_cleared = true;
    clear_filters();
    find_filters_rows = false;
    // Runs after the filters are cleared, so that the view is rebuilt without them. paint_body
    // returns straight after this method, so restored rows first appear on a later paint.
    refilter(model, ctx.arenas.arena());
  }
}

void MegaTableState::paint_scrollbars(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine) {
  const BodyGeometry g = body_geometry(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  const bool lt = light(theme);
  auto thumb_colour = [&](bool hot) {
    return hot ? (lt ? 0x5C2A170Fu : 0x61FFFFFFu) : (lt ? 0x302A170Fu : 0x33FFFFFFu);
  };
  const float omega = theme.spring_micro.omega0;
  const float zeta = theme.spring_micro.zeta;

  // The rubber band's glow.
  if (g.h > 8.0f && std::fabs(overscroll_y) > 0.5f) {
    const float a = std::min(std::fabs(overscroll_y) / 28.0f, 1.0f);
    const float gh = std::max(18.0f * s * a, 2.0f);
    const std::uint32_t colour = with_alpha(theme.accent_glacial, static_cast<std::uint32_t>(std::min(64.0f * a, 255.0f)));
    const std::uint32_t clear = with_alpha(theme.accent_glacial, 0);
    const bool top = overscroll_y < 0.0f;
    p.band(kWordGradient, g.x, top ? g.y : g.y + g.h - gh, g.w, gh, 0.0f, top ? colour : clear, top ? clear : colour,
           0, 0, 0.0f, g.clip);
  }

  // Vertical thumb and the row bubble.
  const float right = table_rect[0] + table_rect[2];
  const auto& in = ctx.input;
  // Dragging keeps the thumb hot even when the pointer leaves it. The hover strip is 16 pixels
  // wide, so the thin thumb widens before the pointer reaches it.
  const bool v_hot = vscroll_drag || (hovered && in.pointer_pos.x >= right - 16.0f && in.pointer_pos.x < right &&
                                      in.pointer_pos.y >= body_top() && in.pointer_pos.y <= body_bottom());
  // Animated even when there is nothing to scroll, so the width is already current when a thumb
  // appears.
  const float v_thick = std::round(ctx.springs.animate(node_id, kVerticalThumbChannel, v_hot ? 8.0f : 5.0f, omega, zeta) * s);
  if (bands.scroll_max_y >= 1) {
    const float track = std::max(g.h - 8.0f * s, 24.0f * s);
    const double content = static_cast<double>(bands.content_height) / 64.0 * s;
    const float ratio = content > 0.0 ? static_cast<float>(std::min(1.0, g.h / content)) : 1.0f;
    // A body of 400 over content of 4000 at scale 1 gives a thumb of 40. The minimum of 24 keeps
    // it easy to grab in long tables.
    const float len = std::min(track, std::max(24.0f * s, g.h * ratio));
    const float f = static_cast<float>(
        std::clamp(static_cast<double>(scroll_y) / static_cast<double>(bands.scroll_max_y), 0.0, 1.0));
    const float tx = g.x + g.w - v_thick - 4.0f * s;
    // The thumb travels over what its length and the two 4 pixel margins leave: halfway with a
    // body of 400 and a thumb of 40, it starts at 4 + 176 = 180.
    const float ty = g.y + 4.0f * s + f * (g.h - len - 8.0f * s);
    const std::uint32_t c = thumb_colour(v_hot);
    p.band(detail::kWordBar, tx, ty, v_thick, len, v_thick * 0.5f, c, c, theme.glass_surface_1.rim_zenith, 0, s,
           g.clip);
    const float e = std::clamp(scrollbar_emphasis.value, 0.0f, 1.15f);
    if (e > 0.02f) {
      // The spring may overshoot, but size and opacity stop at full. Both use this factor, so the
      // bubble grows as it fades in.
      const float k = std::min(e, 1.0f);
      const std::uint32_t w8 = welmo_math::color::weight8(k);
      short_scratch.clear();
      // Rows are counted from 0 internally and shown from 1.
      fmt::format_to(std::back_inserter(short_scratch), "Row #{}", first_visible_row + 1);
      const float size = nominal(11.5f, theme);
      const float bw = std::max(p.measure(short_scratch, 1, size) * s + 16.0f * s, 76.0f * s) * k;
      const float bh = std::round(22.0f * s) * k;
      const float bx = std::max(tx - bw - 8.0f * s, g.x + 8.0f * s);
      const float lo = g.y + 4.0f * s;
      // The bubble is centred on the thumb but kept inside the body. The upper bound is raised to
      // at least lo because std::clamp requires ordered bounds, which a very short body would
      // break.
      const float by = std::clamp(ty + len * 0.5f - bh * 0.5f, lo, std::max(lo, g.y + g.h - bh - 4.0f * s));
      p.band(detail::kWordBar, bx, by, bw, bh, bh * 0.5f, alpha_times(theme.glass_floating.fill_top, w8),
             alpha_times(theme.glass_floating.fill_bottom, w8), alpha_times(theme.accent_glacial, w8),
             alpha_times(theme.glass_floating.rim_nadir, w8), s, g.clip);
      p.text(short_scratch, bx + 8.0f * s, by, std::max(bw - 16.0f * s, 4.0f), bh, g.clip,
             alpha_times(theme.ink_primary, w8), size * s, 1 | detail::kTextMonospace);
    }
  }

  // Horizontal thumb.
  const float h_thick = std::round(
      ctx.springs.animate(node_id, kHorizontalThumbChannel, hscroll_hovered || hscroll_drag ? 8.0f : 5.0f, omega,
                          zeta) *
      s);
  const RegionSpan& centre = bands.regions[kRegionCentre];
  const float viewport = std::max(0.0f, centre.end - centre.start);
  if (bands.scroll_max_x >= 1 && g.h > 12.0f && viewport > 16.0f) {
    const float vl = viewport * s;
    const float track = std::max(vl - 4.0f * s, 24.0f * s);
    // A viewport of 300 over content of 900 at scale 1 gives a thumb of 100. The 1 in the maximum
    // prevents division by zero.
    const float len =
        std::min(track, std::max(24.0f * s, vl * viewport / std::max({bands.centre_content_width, viewport, 1.0f})));
    const float f = static_cast<float>(
        std::clamp(static_cast<double>(scroll_x) / static_cast<double>(bands.scroll_max_x), 0.0, 1.0));
    // The opacity has a floor of a quarter, so the thumb stays faintly visible while idle.
    const std::uint32_t o = welmo_math::color::weight8(std::clamp(hscroll_opacity.value, 0.25f, 1.0f));
    const std::uint32_t c = alpha_times(thumb_colour(hscroll_hovered || hscroll_drag), o);
    // Travel is measured from the centre region's start, since pinned columns do not scroll
    // sideways.
    p.band(detail::kWordBar, centre.device_start + f * (vl - len), g.y + g.h - h_thick - 4.0f * s, len, h_thick,
           h_thick * 0.5f, c, c, alpha_times(theme.glass_surface_1.rim_zenith, o), 0, s, g.clip);
  }
}

void MegaTableState::paint_copied_badge(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine) {
  const float s = ctx.scale;
  const float left = bands.table_device_x;
  const float width = bands.table_device_width;
  if (width < 120.0f || !(copied_timer > 0.0f)) return;
  Painter p(draw_list, engine, s);
  // Full strength until 0.35 remains on the timer, then a linear fade: 0.175 gives one half.
  const float a = std::min(copied_timer / 0.35f, 1.0f);
  // Weights run from 0 to 256, so a strength of one half becomes 128.
  const auto k = static_cast<std::uint32_t>(std::clamp(a * 256.0f + 0.5f, 0.0f, 256.0f));
  const float top = static_cast<float>(sat_round<std::int64_t>(static_cast<double>(table_rect[1]) * s));
  // Clipped to the whole table rather than the body, because the badge sits 8 pixels below the
  // table's top.
  const Clip clip{left, top, left + width, top + static_cast<float>(sat_round<std::int64_t>(table_rect[3] * s))};
  const float bw = 78.0f * s;
  const float bh = 22.0f * s;
  // Placed 14 pixels from the right edge, but never closer than 8 to the left one.
  const float bx = std::max(left + width - 14.0f * s - bw, left + 8.0f * s);
  const float by = top + 8.0f * s;
  p.band(detail::kWordBar, bx, by, bw, bh, 11.0f * s, alpha_times(theme.glass_floating.fill_top, k),
         alpha_times(theme.glass_floating.fill_bottom, k), alpha_times(theme.emerald.dot, k),
         alpha_times(theme.glass_floating.rim_nadir, k), s, clip);
  welmo_theme::icons::push_icon(static_cast<welmo_theme::icons::IconId>(kIconCheck),
                                {bx + 8.0f * s, by + 5.0f * s, 12.0f * s, 12.0f * s},
                                {clip[0], clip[1], clip[2] - clip[0], clip[3] - clip[1]},
                                alpha_times(theme.emerald.dot, k), s, draw_list);
  p.text(kCopiedLabel, bx + 22.0f * s, by, 50.0f * s, bh, clip, alpha_times(theme.ink_primary, k),
         std::max(9.0f, std::round(11.0f * theme.text_scale)) * s, 2);
}

}  // namespace welmo_table::table
