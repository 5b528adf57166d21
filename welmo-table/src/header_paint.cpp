/*
 * Moves the header's hover, press, sort and resize springs and paints the caption, column groups,
 * select-all box and header cells. header_animations derives spring targets from the gesture state
 * and sort keys, and paint_header reads the resulting values without advancing them. Painting
 * works in device units, with logical sizes multiplied by the context scale, and goes back to
 * front into draw_list, so the order of calls decides what covers what. Cells are clipped to their
 * pinned or centre region, which keeps scrolled columns from showing over their neighbours.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "paint_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/spring.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "springs.hpp"

namespace welmo_table::table {

namespace {

using detail::Clip;
using detail::Painter;
using detail::with_alpha;
using welmo_core::context::Context;
using welmo_theme::icons::IconId;
using welmo_theme::tokens::ThemeTokens;

using detail::kWordGradient;
using detail::nominal;
constexpr std::uint32_t kWordSortableBar = 4289;
constexpr float kPi = 3.1415927f;
constexpr std::uint32_t kBold = 2;
constexpr std::uint32_t kMedium = 1;
// Marks a column that has no display position. As the largest size_t it is never below a group's
// end, so the range test in the group loop drops such columns without a separate check.
constexpr std::size_t kUnplaced = std::numeric_limits<std::size_t>::max();

// A spring value that is NaN or infinite becomes 0 instead of reaching colours and coordinates;
// infinity therefore gives 0, not 1.
float clamp01(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// The first sort key of the column and its 0-based rank.
std::optional<std::pair<std::size_t, bool>> sort_key_of(const std::vector<SortKey>& keys, std::size_t column) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].column == column) return std::pair{i, keys[i].descending};
  }
  return std::nullopt;
}

// Tests for a real overlap, not mere contact: with a region from 100 to 300, a cell ending exactly
// at 100 is skipped. A clip that is empty or not finite fails as well.
bool meets_its_region(const HeaderCell& c) noexcept {
  const HeaderRect& r = c.clip_rect;
  return std::isfinite(r.x) && std::isfinite(r.width) && r.width > 0.0f && c.x_device < r.x + r.width &&
         c.x_device + c.width_device > r.x;
}

}  // namespace

// Each spring heads for a target worked out afresh from the current state, so an interrupted
// gesture needs no cleanup here: once hovered_header or header_press changes, the old column's
// spring runs back to 0.
void MegaTableState::header_animations(Context& ctx, bool reduced_motion) {
  const float dt = frame_dt;
  detail::settle_spring(resize_edge, hovered_resize_edge || column_resize ? 1.0f : 0.0f, dt, reduced_motion, ctx);
  auto& hs = header_springs;
  // The spring arrays may be shorter than columns, so the loop stops at the shortest of them.
  const std::size_t n = std::min({columns.size(), hs.hover.size(), hs.press.size(), hs.sort_angle.size(),
                                  hs.pulse.size()});
  for (std::size_t c = 0; c < n; ++c) {
    detail::settle_spring(hs.hover[c], hovered_header == c ? 1.0f : 0.0f, dt, reduced_motion, ctx);
    detail::settle_spring(hs.press[c], header_press && header_press->column == c ? 1.0f : 0.0f, dt, reduced_motion, ctx);
    const auto key = sort_key_of(sort_keys, c);
    // The angle is half a turn for descending and 0 for ascending or unsorted, so a change of
    // direction turns the arrow round instead of swapping it.
    detail::settle_spring(hs.sort_angle[c], key && key->second ? kPi : 0.0f, dt, reduced_motion, ctx);
    // The resting value is 1; header_gestures drops it to 0.5 on a click and this brings it back.
    detail::settle_spring(hs.pulse[c], 1.0f, dt, reduced_motion, ctx);
  }
}

void MegaTableState::paint_header(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine) {
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  // Cleared on every paint and set again only by the cell being resized, so no guide outlives its
  // gesture, even when the method returns early.
  resize_guide_x.reset();
  const float x = bands.table_device_x;
  const float w = bands.table_device_width;
  auto band_y = [&](Band b) { return bands.device_y[static_cast<std::size_t>(b)]; };
  auto band_h = [&](Band b) { return bands.device_height[static_cast<std::size_t>(b)]; };

  // Caption.
  if (caption && bands.band(Band::Caption) > 0.0f) {
    const float y = band_y(Band::Caption);
    const float h = band_h(Band::Caption);
    const Clip clip{x, y, x + w, y + h};
    p.rect(x, y, w, h, 0.0f, theme.crimson.glass_tint, clip);
    // This edits the newest draw entry, so it has to follow the rect call directly, with nothing
    // drawn in between.
    p.list().back().value3 = theme.crimson.rim_tint;
    p.text(*caption, x + 12.0f * s, y, std::max(0.0f, w - 24.0f * s), h, clip, theme.crimson.text,
           nominal(11.5f, theme) * s, detail::kTextSingleLine);
  }

  const float top = band_y(Band::Header);
  const float hh = band_h(Band::Header);
  const float bottom = top + hh;

  // Column groups, labelled once in every region their columns reach.
  if (!card_mode && bands.band(Band::ColumnGroups) > 0.0f) {
    // The group band reaches from its own top down to the header's top, so the two meet without a
    // gap.
    const float gy = band_y(Band::ColumnGroups);
    const Clip band_clip{x, gy, x + w, top};
    p.rect(x, gy, w, top - gy, 0.0f, with_alpha(theme.glass_surface_1.fill_top, 232), band_clip);
    p.rect(x, top - 1.0f, w, 1.0f, 0.0f, theme.border_hairline, {x, top - 1.0f, x + w, top});
    // Ranks the visible columns in display order. A column listed twice keeps its first rank, and
    // hidden ones stay unplaced.
    display_positions.assign(columns.size(), kUnplaced);
    std::size_t shown = 0;
    for (const std::size_t c : column_order) {
      if (c < columns.size() && columns[c].visible && display_positions[c] == kUnplaced) display_positions[c] = shown++;
    }
    std::size_t start = 0;
    for (const ColumnGroup& g : column_groups) {
      if (start >= shown) break;
      // Groups take consecutive ranks. With four visible columns, spans of 2 and 3 cover ranks 0
      // to 1 and 2 to 3, the second being cut short. A span of 0 counts as 1, so start moves on
      // with each group.
      const std::size_t end = std::min(shown, start + std::max<std::size_t>(g.span, 1));
      // Pinning can split a group, so its extent is gathered separately per region and each piece
      // gets its own label and closing line.
      for (const std::uint8_t region : {kRegionLeft, kRegionCentre, kRegionRight}) {
        float lo = 0.0f;
        float hi = 0.0f;
        bool any = false;
        HeaderRect clip{};
        for (const HeaderCell& c : header_cells) {
          if (c.region != region || c.column >= display_positions.size()) continue;
          const std::size_t at = display_positions[static_cast<std::size_t>(c.column)];
          if (at < start || at >= end) continue;
          lo = any ? std::min(lo, c.x_device) : c.x_device;
          hi = any ? std::max(hi, c.x_device + c.width_device) : c.x_device + c.width_device;
          clip = c.clip_rect;
          any = true;
        }
        // Written as a negated comparison so that a NaN extent is skipped along with an empty one.
        if (!any || !(hi > lo)) continue;
        const Clip region_clip{clip.x, gy, clip.x + clip.width, top};
        p.line(hi, gy + 3.0f * s, hi, top - 3.0f * s, 1.0f, theme.border_hairline, region_clip);
        p.text(g.label, lo + 8.0f * s, gy, std::max(0.0f, hi - lo - 16.0f * s), top - gy, region_clip,
               theme.ink_secondary, nominal(10.5f, theme) * s, kBold | detail::kTextSingleLine, 0, 0.02f);
      }
      start = end;
    }
  }

  // Card mode still shows the caption drawn above, but nothing below this point.
  if (card_mode || !(bands.band(Band::Header) > 0.0f)) return;

  // The header band and the select-all box.
  const Clip header_clip{x, top, x + w, bottom};
  p.band(kWordGradient, x, top, w, hh, 0.0f, with_alpha(theme.glass_surface_1.fill_top, 220),
         with_alpha(theme.glass_surface_1.fill_bottom, 220), 0, 0, 0.0f, header_clip);
  p.rect(x, bottom - 1.0f, w, 1.0f, 0.0f, theme.border_hairline, header_clip);
  if (gutter_shown && bands.gutter > 0.0f) {
    // Rounding keeps the box a whole number of device pixels: 14 at scale 1 and 18 at scale 1.25.
    const float side = std::round(14.0f * s);
    const float gutter_w = std::round(bands.gutter * s);
    const float bx = x + (gutter_w - side) * 0.5f;
    const float by = top + (hh - side) * 0.5f;
    std::uint64_t k = 0;
    // Ranges include both ends, so 3 to 7 adds 5 rows.
    for (const auto& range : selection.ranges()) k += range.end - range.start + 1;
    const std::uint64_t n = view.display_count();
    // Zero is tested before the comparison with n, so an empty table shows an empty box rather
    // than a check mark. Otherwise a check means that at least as many rows are selected as
    // displayed, and a minus means some.
    if (k == 0) {
      p.rim_rect(bx, by, side, side, 3.5f * s, theme.bg_well_recessed, theme.border_hairline, std::max(1.0f, s),
                 header_clip);
    } else {
      p.rim_rect(bx, by, side, side, 3.5f * s, with_alpha(theme.accent_glacial, 52), theme.accent_glacial,
                 std::max(1.0f, s), header_clip);
      welmo_theme::icons::push_icon(k >= n ? IconId::Check : IconId::Minus, {bx, by, side, side},
                                    {x, top, w, hh}, theme.accent_glacial, s, draw_list);
    }
  }

  // The cells.
  const welmo_widgets::basic::row_tints::RowTints tints = welmo_widgets::basic::row_tints::row_tints(theme);
  const std::size_t keys = sort_keys.size();
  const float centre_y = top + hh * 0.5f;
  bool first = true;
  for (const HeaderCell& c : header_cells) {
    // Taken before the skips below, so only the first entry of header_cells counts as first, even
    // when it is scrolled out of view.
    const bool is_first = std::exchange(first, false);
    if (!meets_its_region(c)) continue;
    const auto col = static_cast<std::size_t>(c.column);
    if (col >= columns.size()) continue;
    const ColumnSpec& spec = columns[col];
    const float cx = c.x_device;
    const float cw = c.width_device;
    const float r = cx + cw;
    // Two clips are needed. The region clip serves fills and lines that may straddle a cell's
    // edge, such as the resize glow; the narrower cell clip stops labels and marks from running
    // into the next column.
    const Clip region{c.clip_rect.x, top, c.clip_rect.x + c.clip_rect.width, bottom};
    const Clip cell{std::max(cx, region[0]), top, std::min(r, region[2]), bottom};
    const float press = col < header_springs.press.size() ? clamp01(header_springs.press[col].value) : 0.0f;
    // A full press pushes the label and marks down by 1.5 logical units, while the cell's
    // background stays in place.
    const float dy = press * 1.5f * s;
    const bool hot = hovered_header == col;
    const bool edge = hovered_resize_edge == col;
    const bool resizing = column_resize && column_resize->column == col;

    // The dragged cell gets this tint in place of the hover fill, not on top of it.
    if (column_drag == col) {
      p.rect(cx, top, cw, hh, 0.0f, with_alpha(theme.accent_glacial, 28), region);
      p.list().back().value3 = with_alpha(theme.accent_glacial, 120);
      p.list().back().extra[0] = std::max(1.0f, s);
    } else if (const float h = col < header_springs.hover.size() ? clamp01(header_springs.hover[col].value) : 0.0f;
               h > 0.01f) {
      namespace rt = welmo_widgets::basic::row_tints;
      const std::uint32_t fill = rt::hover_colour(tints, tints.hover_fill_alpha, h);
      const std::uint32_t rim = rt::hover_colour(tints, tints.hover_rim_alpha, h);
      p.band(spec.sortable || edge ? kWordSortableBar : detail::kWordBar, cx, top, cw, hh, 0.0f, fill, fill, rim, rim,
             0.0f, region);
    }
    // The separator sits on the left edge, so it is left out where the cell starts at or before
    // the region's own left border.
    if (!is_first && cx > region[0] + 0.5f) {
      p.line(cx, top + 6.0f * s, cx, bottom - 6.0f * s, 1.0f, hot ? theme.accent_glacial : theme.border_hairline,
             region);
    }
    if (resizing || edge) {
      // The glow starts at 40 percent of the theme's alpha and reaches all of it with the spring:
      // an alpha of 100 at half travel gives 70.
      const float k = 0.4f + 0.6f * clamp01(resize_edge.value);
      const auto glow_a = static_cast<std::uint32_t>(std::lround(static_cast<float>(theme.accent_glacial_glow >> 24) * k));
      p.line(r, top + 4.0f * s, r, bottom - 4.0f * s, std::max(1.5f, 2.5f * s),
             with_alpha(theme.accent_glacial_glow, glow_a), region);
      p.line(r, top + 6.0f * s, r, bottom - 6.0f * s, 1.0f, theme.accent_glacial, region);
    }
    if (resizing) resize_guide_x = r;

    const auto key = sort_key_of(sort_keys, col);
    // The space left for the label, measured from the cell's left edge and reduced by each mark
    // from right to left. At scale 1, a 160 wide cell with two sort keys, a filter and a pin goes
    // 150, 118, 103, 89, which leaves 79 for the text after its left inset of 10.
    float a = cw - 10.0f * s;
    if (key) a -= keys >= 2 ? 32.0f * s : 18.0f * s;
    const float mark = 11.0f * s;
    const float mark_y = top + (hh - mark) * 0.5f + dy;
    const bool filtered = col < filters.size() && filters[col].has_value();
    // Marks give way to the label in narrow cells. The filter mark needs more than 56 logical
    // units and the pin more than 42, so a 50 wide cell can show only the pin. An active filter is
    // marked even when the filter row is hidden.
    if (cw > 56.0f * s && (filtered || (filter_row_shown && spec.filterable))) {
      welmo_theme::icons::push_icon(IconId::Filter, {cx + a - 12.0f * s, mark_y, mark, mark},
                                    {cell[0], cell[1], cell[2] - cell[0], cell[3] - cell[1]},
                                    filtered ? theme.accent_glacial : theme.ink_muted, s, draw_list);
      a -= 15.0f * s;
    }
    if (spec.pin != 0 && cw > 42.0f * s) {
      welmo_theme::icons::push_icon(IconId::Pin, {cx + a - 11.0f * s, mark_y, mark, mark},
                                    {cell[0], cell[1], cell[2] - cell[0], cell[3] - cell[1]},
                                    with_alpha(theme.accent_glacial, 200), s, draw_list);
      a -= 14.0f * s;
    }
    p.text(spec.label, cx + 10.0f * s, top + dy, std::max(0.0f, a - 10.0f * s), hh, cell,
           hot ? theme.ink_primary : theme.ink_muted, nominal(11.5f, theme) * s, kBold | detail::kTextSingleLine, 0,
           0.008f);

    if (!key) continue;
    // With a single key the rank says nothing, so the badge appears only from two keys on.
    if (keys >= 2) {
      const float pop = col < header_springs.pulse.size() && std::isfinite(header_springs.pulse[col].value)
                            ? header_springs.pulse[col].value
                            : 1.0f;
      // The clamp keeps the diameter between 5.6 and 17.5 logical units. Half the diameter is
      // subtracted from a fixed centre below, so the badge grows evenly in all directions.
      const float d = std::clamp(pop, 0.4f, 1.25f) * 14.0f * s;
      const float bx = r - 27.0f * s - d * 0.5f;
      const float by = centre_y + dy - d * 0.5f;
      p.rect(bx, by, d, d, d * 0.5f, with_alpha(theme.accent_glacial, 44), cell);
      short_scratch.clear();
      // The rank is 0-based, so the primary key is shown as 1.
      fmt::format_to(std::back_inserter(short_scratch), "{}", key->first + 1);
      p.text(short_scratch, bx + 3.5f * s, by, d, d, cell, theme.accent_glacial, nominal(9.5f, theme) * s,
             kMedium | detail::kTextMonospace);
    }
    const float angle = col < header_springs.sort_angle.size() && std::isfinite(header_springs.sort_angle[col].value)
                            ? header_springs.sort_angle[col].value
                            : 0.0f;
    const float len = 3.5f * s * (1.0f + 0.18f * std::fabs(std::sin(angle / kPi)));
    const float ox = r - 11.5f * s;
    const float oy = centre_y + dy;
    // u is the direction the arrow points in and v is at right angles to it. Device y grows
    // downwards, so angle 0 gives u = (0, -1), pointing up, and half a turn points it down.
    const float ux = std::sin(angle);
    const float uy = -std::cos(angle);
    const float vx = std::cos(angle);
    const float vy = std::sin(angle);
    const float ax = ox + 0.65f * len * ux;
    const float ay = oy + 0.65f * len * uy;
    const float stroke = std::max(1.2f, 1.5f * s);
    // Two strokes meet at the tip. At angle 0 and scale 1, len is 3.5, so the tip lies about 2.3
    // above the centre and the arms end 3.5 to either side and 1.75 below it.
    p.line(ox - len * vx - 0.5f * len * ux, oy - len * vy - 0.5f * len * uy, ax, ay, stroke, theme.accent_glacial, cell);
    p.line(ax, ay, ox + len * vx - 0.5f * len * ux, oy + len * vy - 0.5f * len * uy, stroke, theme.accent_glacial, cell);
  }
}

}  // namespace welmo_table::table
