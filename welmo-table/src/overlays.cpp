/*
 * Paints what goes with or over the body cells: row actions, focus ring, drop markers, ghosts,
 * selection outlines, edge shadows, the autoscroll marker, pinned rows and the footer. The
 * painters append to the shared draw_list and take their geometry from bands and header_cells,
 * which must be laid out first. focus_ring_step draws nothing; it moves the springs that
 * paint_row_overlays reads, so it has to run before it. paint_footer also handles presses.
 * Painting is in device px, while the pointer, the autoscroll anchor and the footer rects are
 * logical.
 */
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "paint_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/spring.hpp"
#include "welmo-math/color.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"
#include "springs.hpp"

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

using detail::kWordGradient;
using detail::light;
using detail::nominal;
constexpr std::uint32_t kWordEllipse = 2048;
// The alpha bits are zero too, so used as it stands this is the clear end of a shadow gradient;
// with_alpha gives the other end its strength.
constexpr std::uint32_t kBlack = 0x00000000u;

// The body band in device px. The clip holds left, top, right and bottom edges, not a width and
// height.
struct Body {
  float x, y, w, h;
  Clip clip;
};

Body body_of(const MegaTableState& s) noexcept {
  const std::size_t b = static_cast<std::size_t>(Band::Body);
  const float x = s.bands.table_device_x;
  const float w = s.bands.table_device_width;
  const float y = s.bands.device_y[b];
  const float h = s.bands.device_height[b];
  return {x, y, w, h, {x, y, x + w, y + h}};
}

// A horizontal or vertical gradient (kind 65): angle 0 left to right.
void gradient(Painter& p, float x, float y, float w, float h, std::uint32_t from, std::uint32_t to, float angle,
              const Clip& clip) {
  p.band(kWordGradient, x, y, w, h, 0.0f, from, to, 0, 0, 0.0f, clip);
  // The angle goes into the item band() has just appended, so nothing may be pushed between these
  // two lines.
  p.list().back().extra[1] = angle;
}

float table_bottom_device(const MegaTableState& s) noexcept {
  const std::size_t last = kBandCount - 1;
  return s.bands.device_y[last] + s.bands.device_height[last];
}

// Whether a header cell meets its region's clip horizontally.
bool visible_in_region(const HeaderCell& c) noexcept {
  // The comparisons are strict, so a cell that ends exactly where the clip starts is hidden. A NaN
  // position fails them as well, and a zero-wide clip hides the cell.
  const HeaderRect& r = c.clip_rect;
  return std::isfinite(r.x) && std::isfinite(r.width) && r.width > 0.0f && c.x_device < r.x + r.width &&
         c.x_device + c.width_device > r.x;
}

}  // namespace

void MegaTableState::paint_row_actions(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine,
                                       std::uint64_t display_row, float y, float h, float hover) {
  // Written as a negated comparison so that a NaN hover also returns.
  if (row_actions.empty() || !(hover > 0.02f)) return;
  const bool is_hovered = hover_row && *hover_row == display_row;
  // The row the pointer has just left is drawn too, so its buttons can fade out while the new
  // row's fade in.
  const bool is_previous = prev_hover_row && *prev_hover_row == display_row;
  if (!is_hovered && !is_previous) return;
  const Body b = body_of(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  const std::uint32_t k = welmo_math::color::weight8(hover);
  const float n = static_cast<float>(row_actions.size());
  // Places the buttons from the right edge. With scale 1, a body from 0 to 800 and three actions,
  // a full hover gives 800 - 16 - 78 = 706. At hover 0.5 they sit 4 px further right, so they
  // slide in as they fade in.
  const float x0 = b.x + b.w - 16.0f * s - (n * 24.0f * s + 6.0f * s) + (1.0f - hover) * 8.0f * s;
  for (std::size_t i = 0; i < row_actions.size(); ++i) {
    // Only the hovered row shows the press; the row fading out keeps its full size even if the
    // same action index is pressed.
    const float press = is_hovered && pressed_row_action == i ? row_action_press : 1.0f;
    const float cell_x = x0 + static_cast<float>(i) * 24.0f * s;
    const float side = 20.0f * s * press;
    // A pressed button shrinks around its centre: at press 0.9 and scale 1 the side is 18, and the
    // left edge moves in by 1.
    const float bx = cell_x + (20.0f * s - side) * 0.5f;
    const float by = y + (h - side) * 0.5f;
    const bool hot = is_hovered && hovered_row_action == i;
    p.rim_rect(bx, by, side, side, 4.0f * s, alpha_times(theme.glass_floating.fill_top, k),
               alpha_times(hot ? theme.accent_glacial : theme.border_hairline, k), 1.0f, b.clip);
    const float inset = 3.0f * s * press;
    // At scale 1 and full size the icon is 20 - 6 = 14 px; the floor keeps it from vanishing.
    const float icon = std::max(side - 2.0f * inset, 4.0f);
    welmo_theme::icons::push_icon(static_cast<welmo_theme::icons::IconId>(row_actions[i].icon),
                                  {bx + inset, by + inset, icon, icon}, {b.x, b.y, b.w, b.h},
                                  alpha_times(theme.ink_primary, k), s, draw_list);
  }
}

void MegaTableState::focus_ring_step(Context& ctx, bool reduced_motion) {
  // Read before the reset, as an early return below must leave the ring hidden. The next time it
  // shows, it then starts in place instead of moving from an old cell.
  const bool was_shown = focus_ring_shown;
  focus_ring_shown = false;
  // The row must exist both in the view and in the heights, as the cursor may outlive a change in
  // the row count.
  if (!focused || !cursor_row || *cursor_row >= view.display_count() || *cursor_row >= heights.row_count()) return;
  const Body b = body_of(*this);
  const float s = ctx.scale;
  const std::uint64_t r = *cursor_row;
  // The subtraction is done in 1/64 px before the change to floating point, so far down a long
  // table a row keeps its exact place. A row top of 6400 with a scroll of 3200 gives 50 logical
  // px.
  const double rel = static_cast<double>(sat_add(heights.row_top(r), -scroll_y)) / 64.0 - overscroll_y;
  const float y = static_cast<float>(sat_round<std::int64_t>(b.y + rel * s));
  const float h = static_cast<float>(sat_round<std::int64_t>(static_cast<double>(heights.height_of(r)) / 64.0 * s));
  // The cell as its region shows it; a row cursor rings the row's band.
  std::array<float, 4> target{b.x + 4.0f * s, y + s, std::max(b.w - 8.0f * s, 0.0f), std::max(h - 2.0f * s, 2.0f)};
  bool centre = false;
  if (cursor_column) {
    const auto cell = std::find_if(header_cells.begin(), header_cells.end(),
                                   [&](const HeaderCell& c) { return c.column == *cursor_column; });
    // The cursor's column has no header cell, for example because it is not visible, so there is
    // nothing to ring.
    if (cell == header_cells.end()) return;
    // The ring is cut to the part of the cell its region shows. A cell scrolled wholly under a
    // pinned region leaves no width and so no ring.
    const float x0 = std::max(cell->x_device, cell->clip_rect.x);
    const float x1 = std::min(cell->x_device + cell->width_device, cell->clip_rect.x + cell->clip_rect.width);
    if (!(x1 > x0)) return;
    target = {x0, y, x1 - x0, h};
    centre = cell->region == kRegionCentre;
  }
  focus_ring_shown = true;
  // The content's shift by the scroll positions, device px.
  const std::array<float, 2> origin{-(static_cast<float>(scroll_x) / 64.0f + overscroll_x) * s,
                                    -static_cast<float>(static_cast<double>(scroll_y) / 64.0 + overscroll_y) * s};
  // The first four are the ring's x, y, width and height; the fifth is the row's top, without the
  // inset a row cursor's target has.
  const std::array<float, 5> goal{target[0], target[1], target[2], target[3], y};
  if (!was_shown) {
    // A ring that appears starts at its place rather than flying in.
    for (std::size_t i = 0; i < goal.size(); ++i) {
      focus_ring[i].value = goal[i];
      focus_ring[i].target = goal[i];
      focus_ring[i].velocity = 0.0f;
      focus_ring[i].settled = 1;
    }
  } else {
    // Scrolling carries the ring with the content; only cursor moves animate.
    const float dx = centre ? origin[0] - focus_ring_origin[0] : 0.0f;
    const float dy = origin[1] - focus_ring_origin[1];
    // Value and target move by the same amount, so the distance left to animate is unchanged.
    // Scrolling down 64 units at scale 2 gives dy = -2: a value of 100 with target 140 becomes 98
    // and 138, still 40 apart.
    focus_ring[0].value += dx;
    focus_ring[0].target += dx;
    // The two vertical positions; 2 and 3 are the size, which scrolling leaves alone.
    for (const std::size_t i : {std::size_t{1}, std::size_t{4}}) {
      focus_ring[i].value += dy;
      focus_ring[i].target += dy;
    }
  }
  // Stored after the shift above, which needs the previous frame's origin. It may go stale while
  // the ring is hidden, but a ring that reappears is snapped and does not use it.
  focus_ring_origin = origin;
  for (std::size_t i = 0; i < goal.size(); ++i) {
    detail::settle_spring(focus_ring[i], goal[i], frame_dt, reduced_motion, ctx);
  }
}

void MegaTableState::paint_row_overlays(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine) {
  const Body b = body_of(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  // 1. The focus ring of a cell cursor, hidden while the editor is open.
  if (focused && focus_ring_shown && cursor_column && !edit_cell) {
    // A row cursor has no column, so its ring is stepped but not painted here.
    const float x = focus_ring[0].value;
    const float y = focus_ring[1].value;
    const float w = focus_ring[2].value;
    const float h = focus_ring[3].value;
    // The springs' values are checked before they reach the draw list, and a ring wholly outside
    // the body is skipped.
    const bool ok = std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && h > 0.0f && w >= 0.0f;
    if (ok && x < b.x + b.w && x + w > b.x && y < b.y + b.h && y + h > b.y) {
      p.rim_rect(x, y, w, h, 4.0f * s, 0, theme.accent_glacial, std::max(1.25f * s, 1.0f), b.clip);
    }
  }
  // 2. Where dragged rows would land.
  if (row_drop_target) {
    const double rel = static_cast<double>(sat_add(heights.row_top(*row_drop_target), -scroll_y)) / 64.0 - overscroll_y;
    const float y = static_cast<float>(b.y + s * rel);
    // Both ends count, so a drop at the body's top or bottom edge still gets its marker.
    if (y >= b.y && y <= b.y + b.h) {
      p.line(b.x + 8.0f * s, y, b.x + b.w - 4.0f * s, y, std::max(2.0f * s, 0.5f), theme.accent_glacial, b.clip);
      p.rect(b.x + 4.0f * s, y - 4.0f * s, 8.0f * s, 8.0f * s, 4.0f * s, theme.accent_glacial, b.clip);
      // Changes the square just pushed, so it must directly follow the rect call.
      p.list().back().flags = kWordEllipse;
    }
  }
  // 3. The dragged rows' ghost under the pointer.
  if (row_dragging) {
    const float gh = 26.0f * s;
    // The pointer is logical and is scaled first; 13 is half the ghost's height, which centres it
    // on the pointer. The inner max keeps the upper bound from falling below the lower one when
    // the body is shorter than the ghost, as std::clamp requires.
    const float top = std::clamp(ctx.input.pointer_pos.y * s - 13.0f * s, b.y, std::max(b.y, b.y + b.h - gh));
    p.band(detail::kWordBand, b.x + 8.0f * s, top, std::max(b.w - 16.0f * s, 32.0f), gh, 6.0f * s,
           alpha_times(theme.glass_floating.fill_top, 192), alpha_times(theme.glass_floating.fill_bottom, 192),
           theme.accent_glacial, theme.glass_floating.rim_nadir, std::max(s, 1.0f), b.clip);
  }
  // 4. The selection highlight: one outline per run of selected rows in
  // view, over the cells.
  if (selection_highlight && !selection.empty() && first_visible_row < last_visible_row) {
    // last is one past the final row in view, also capped in case the table has fewer rows than
    // when the view was worked out.
    const std::uint64_t last = std::min<std::uint64_t>(last_visible_row, heights.row_count());
    for (const auto& range : selection.ranges()) {
      const std::uint64_t from = std::max(range.start, first_visible_row);
      // A range's end is its last row, not one past it. The test for a zero last must come before
      // last - 1 is used below, which would wrap.
      if (last == 0 || range.end < first_visible_row || from >= last) continue;
      // With rows 10 to 29 in view (last = 30), a selection of 5 to 50 is outlined from 10 to 29.
      // Cutting it here keeps the work to the visible rows.
      const std::uint64_t to = std::min(range.end, last - 1);
      const double top = static_cast<double>(sat_add(heights.row_top(from), -scroll_y)) / 64.0 - overscroll_y;
      const double bottom =
          static_cast<double>(sat_add(sat_add(heights.row_top(to), heights.height_of(to)), -scroll_y)) / 64.0 -
          overscroll_y;
      // The outline is drawn one scaled px inside the run at top and bottom, so two runs do not
      // touch, and it never gets thinner than 2 px.
      const float y = static_cast<float>(b.y + top * s) + s;
      const float h = std::max(static_cast<float>((bottom - top) * s) - 2.0f * s, 2.0f);
      p.rim_rect(b.x + 4.0f * s, y, std::max(b.w - 8.0f * s, 0.0f), h, 6.0f * s, with_alpha(theme.accent_glacial, 24),
                 theme.accent_glacial, std::max(1.5f * s, 1.0f), b.clip);
    }
  }
}

void MegaTableState::paint_edge_overlays(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine) {
  const Body b = body_of(*this);
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  const bool lt = light(theme);
  // The greatest shadow alphas; a light theme gets weaker shadows.
  const float edge_k = lt ? 36.0f : 84.0f;
  const float header_k1 = lt ? 42.0f : 96.0f;
  const float header_k2 = lt ? 36.0f : 64.0f;
  const float top = bands.device_y[static_cast<std::size_t>(Band::Header)];
  const float bottom = table_bottom_device(*this);
  const Clip table_clip{b.x, top, b.x + b.w, bottom};
  const RegionSpan& left = bands.regions[kRegionLeft];
  const RegionSpan& right = bands.regions[kRegionRight];
  // Rounded just as layout_bands rounds the gutter, so a left region with no pinned columns has
  // exactly this width and gets no edge.
  const float gutter_device = static_cast<float>(sat_round<std::int64_t>(static_cast<double>(bands.gutter) * s));
  const float body_right = b.x + b.w;
  // A shadow grows with the distance scrolled and is full at 1536 units, which is 24 px. With k =
  // 84, a scroll of 768 units gives 42.
  auto strength = [](std::int64_t units, float k) {
    return static_cast<std::uint32_t>(std::round(std::min(static_cast<double>(units) / 1536.0, 1.0) * k));
  };
  // 5. Left pinned edge and its shadow while the centre is scrolled.
  if (left.device_end - left.device_start > gutter_device && left.device_end < body_right) {
    const float x = std::round(left.device_end);
    p.rect(x, top, 1.0f, bottom - top, 0.0f, theme.border_hairline, table_clip);
    if (scroll_x >= 1) {
      // The shadow is 10 scaled px wide but stops at the table's right edge.
      const float w = std::min(std::round(10.0f * s), std::max(body_right - x, 0.0f));
      if (w > 0.5f) {
        gradient(p, x, top, w, bottom - top, with_alpha(kBlack, strength(scroll_x, edge_k)), kBlack, 0.0f,
                 table_clip);
      }
    }
  }
  // 6. Right pinned edge, shadowed until the centre is scrolled fully right.
  if (right.device_end - right.device_start > 0.0f && right.device_start > b.x) {
    const float x = std::round(right.device_start);
    p.rect(x, top, 1.0f, bottom - top, 0.0f, theme.border_hairline, table_clip);
    if (scroll_x < bands.scroll_max_x) {
      // Capped at the left region's end so the shadow does not spread over the left pinned
      // columns.
      const float w = std::min(std::round(10.0f * s), std::max(x - left.device_end, 0.0f));
      if (w > 0.5f) {
        // Measured by the distance still left to scroll, so it fades out towards the end: with 384
        // units left and k = 84 the alpha is 21.
        gradient(p, x - w, top, w, bottom - top, kBlack,
                 with_alpha(kBlack, strength(sat_add(bands.scroll_max_x, -scroll_x), edge_k)), 0.0f, table_clip);
      }
    }
  }
  // 7. The header's shadow over the scrolled body.
  if (scroll_y >= 1 && b.h > 4.0f) {
    const float h = std::min(std::round(10.0f * s), b.h);
    // A quarter turn makes the gradient run downwards, darkest right under the header.
    gradient(p, b.x, b.y, b.w, h, with_alpha(kBlack, std::min<std::uint32_t>(strength(scroll_y, header_k1), 255)),
             kBlack, detail::kHalfPi, b.clip);
    // A second, one px line on top of the gradient sharpens the header's edge.
    p.rect(b.x, b.y, b.w, 1.0f, 0.0f, with_alpha(kBlack, std::min<std::uint32_t>(strength(scroll_y, header_k2), 255)),
           b.clip);
  }
  // 8. The resize guide.
  if (column_resizing && resize_guide_x && *resize_guide_x >= b.x && *resize_guide_x <= body_right) {
    const float x = std::round(*resize_guide_x);
    // The wide glow goes in before the narrow line, which is then drawn over it.
    p.line(x, top, x, bottom, std::max(3.5f * s, 0.5f), theme.accent_glacial_glow, table_clip);
    p.line(x, top, x, bottom, std::max(1.5f * s, 1.0f), theme.accent_glacial, table_clip);
  }
  // 9. Where the dragged column would land, and its ghost under the pointer.
  if (!column_drag) return;
  const std::size_t c = *column_drag;
  const float px = ctx.input.pointer_pos.x;
  // drop_slot takes the logical pointer position, but the x it returns is used as device px
  // without scaling.
  if (const auto slot = drop_slot(c, px)) {
    const float x = std::clamp(std::round(slot->x), b.x, body_right);
    p.line(x, top, x, bottom, std::max(4.5f * s, 0.5f), theme.accent_glacial_glow, table_clip);
    p.line(x, top, x, bottom, std::max(2.0f * s, 1.0f), theme.accent_glacial, table_clip);
  }
  // Guards the reads of columns[c] below, in case the dragged column no longer exists.
  if (c >= columns.size()) return;
  const float most = std::max(0.6f * b.w, 1.0f);
  // The ghost is as wide as its column, within 48 scaled px and 60% of the table. The inner min
  // keeps the bounds in order in a narrow table: at width 60 and scale 1, most is 36 and so is the
  // lower bound.
  const float gw = std::clamp(columns[c].width * s, std::min(most, 48.0f * s), most);
  // The pointer's offset from the table's logical left is scaled and added to the rounded device
  // left. With a pointer at 250, a table at 50, scale 2, b.x 100 and a ghost 200 wide, it starts
  // at 100 + 400 - 100 = 400.
  const float gx = std::clamp(b.x + s * (px - table_rect[0]) - gw * 0.5f, b.x, std::max(b.x, body_right - gw));
  const float gy = top + s;
  const float gh = std::max(bands.device_height[static_cast<std::size_t>(Band::Header)] - 2.0f * s, 16.0f);
  // Reaches up to the first band, where table_clip starts at the header.
  const Clip whole{b.x, bands.device_y[0], body_right, bottom};
  p.band(detail::kWordRaisedBand, gx, gy, gw, gh, 6.0f * s, alpha_times(theme.glass_floating.fill_top, 225),
         alpha_times(theme.glass_floating.fill_bottom, 225), theme.accent_glacial, theme.glass_floating.rim_nadir,
         std::max(1.25f * s, 1.0f), whole);
  p.text(columns[c].label, gx + 10.0f * s, gy, std::max(gw - 20.0f * s, 0.0f), gh, whole, theme.ink_primary,
         nominal(11.5f, theme) * s, 2 | detail::kTextSingleLine, 0, 0.008f);
}

void MegaTableState::paint_autoscroll_marker(Context& ctx, const ThemeTokens& theme,
                                             welmo_layout::text_sizer::TextEngine& engine) {
  if (!autoscroll) return;
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  // The anchor is kept in logical px, like the pointer.
  const float cx = autoscroll_anchor[0] * s;
  const float cy = autoscroll_anchor[1] * s;
  const float r = 14.0f * s;
  const Clip clip{bands.table_device_x, bands.device_y[0], bands.table_device_x + bands.table_device_width,
                  table_bottom_device(*this)};
  p.band(detail::kWordBand, cx - r, cy - r, 2.0f * r, 2.0f * r, r, theme.glass_floating.fill_top,
         theme.glass_floating.fill_bottom, theme.accent_glacial, theme.glass_floating.rim_nadir, std::max(1.0f, s),
         clip);
  p.rect(cx - 2.0f * s, cy - 2.0f * s, 4.0f * s, 4.0f * s, 2.0f * s, theme.accent_glacial, clip);
  p.list().back().flags = kWordEllipse;
  using welmo_theme::icons::IconId;
  const float a = 8.0f * s;
  auto arrow = [&](IconId id, float x, float y) {
    // push_icon is given a position and a size for its clip, so the edges held by Clip are
    // converted.
    welmo_theme::icons::push_icon(id, {x, y, a, a}, {clip[0], clip[1], clip[2] - clip[0], clip[3] - clip[1]},
                                  theme.ink_primary, s, draw_list);
  };
  // Arrows appear just for the axes that can scroll. At scale 1 the circle has radius 14 and the
  // up arrow spans cy - 13 to cy - 5, clear of the dot in the middle.
  if (bands.scroll_max_y >= 1) {
    arrow(IconId::ArrowUp, cx - a * 0.5f, cy - r + s);
    arrow(IconId::ArrowDown, cx - a * 0.5f, cy + r - s - a);
  }
  if (bands.scroll_max_x >= 1) {
    arrow(IconId::ArrowLeft, cx - r + s, cy - a * 0.5f);
    arrow(IconId::ArrowRight, cx + r - s - a, cy - a * 0.5f);
  }
}

void MegaTableState::paint_pinned_band(Context& ctx, const ThemeTokens& theme, TableModel& model,
                                       welmo_layout::text_sizer::TextEngine& engine, bool top) {
  const Band band = top ? Band::TopPinned : Band::BottomPinned;
  const std::size_t bi = static_cast<std::size_t>(band);
  if (card_mode || !(bands.height[bi] > 0.0f)) return;
  const std::vector<std::size_t>& rows = top ? pinned_top : pinned_bottom;
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  // Rounded once for all rows, so neighbouring slots share an edge and have the same height.
  const float row_h = std::round(density_row_height() * s);
  const float x = bands.table_device_x;
  const float w = bands.table_device_width;
  // Keeps a larger density value inside the three sizes below.
  const std::uint8_t density_index = std::min<std::uint8_t>(density, 2);
  constexpr std::array<float, 3> kCellSizes = {11.5f, 12.5f, 13.5f};
  const float size = nominal(kCellSizes[density_index], theme);
  const std::uint64_t count = model.row_count();
  for (std::size_t k = 0; k < std::min(rows.size(), kMaxPinnedRowsShown); ++k) {
    // A row index of the model, not a display row, so sorting or filtering the view does not
    // change which row is pinned here.
    const std::size_t m = rows[k];
    if (m >= count) continue;  // its slot stays empty
    const float y = bands.device_y[bi] + static_cast<float>(k) * row_h;
    const Clip slot{x, y, x + w, y + row_h};
    p.rect(x, y, w, row_h, 0.0f, theme.glass_surface_1.fill_top, slot);
    // One hairline per row, on its lower edge at the top and its upper edge at the bottom, so
    // neighbours are parted by one line and not two.
    p.rect(x, top ? y + row_h - 1.0f : y, w, 1.0f, 0.0f, theme.border_hairline, slot);
    for (const HeaderCell& c : header_cells) {
      // Tested before model.cell, so no values are fetched for columns scrolled out of sight.
      if (!visible_in_region(c)) continue;
      const CellValue v = model.cell(m, static_cast<std::size_t>(c.column), ctx.arenas.arena());
      CellPaintInput in;
      in.content = {c.x_device, y, c.width_device, row_h};
      // Text is inset by 10 on the left and 6 on the right: a 100 px cell at scale 1 has an 84 px
      // box.
      in.text_box = {c.x_device + 10.0f * s, y, std::max(c.width_device - 16.0f * s, 0.0f), row_h};
      in.clip = {c.clip_rect.x, y, c.clip_rect.x + c.clip_rect.width, y + row_h};
      in.text_size = size;
      in.scale = s;
      paint_cell_value(v, in, theme, engine, draw_list);
    }
  }
}

void MegaTableState::paint_footer(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine) {
  // Cleared before the early return, so a hidden footer leaves no old rects behind.
  footer_rects.clear();
  const std::size_t fi = static_cast<std::size_t>(Band::Footer);
  if (card_mode || !footer_shown || !(bands.height[fi] > 0.0f)) return;
  const float s = ctx.scale;
  Painter p(draw_list, engine, s);
  const float x = bands.table_device_x;
  const float w = bands.table_device_width;
  const float y = bands.device_y[fi];
  const float h = bands.device_height[fi];
  const Clip band{x, y, x + w, y + h};
  p.rect(x, y, w, h, 0.0f, theme.glass_surface_1.fill_bottom, band);
  p.rect(x, y, w, 1.0f, 0.0f, theme.border_hairline, band);
  const float top_logical = y / s;
  const float height_logical = bands.height[fi];
  for (const HeaderCell& c : header_cells) {
    const auto column = static_cast<std::size_t>(c.column);
    // Pushed before the checks that may skip the text, so that footer_rects[i] always belongs to
    // header_cells[i]. The press loop below relies on that pairing.
    footer_rects.push_back({column, c.x_logical, top_logical, c.width_logical, height_logical});
    if (column >= footer_texts.size() || footer_texts[column].empty() || !visible_in_region(c)) continue;
    const Clip clip{c.clip_rect.x, y, c.clip_rect.x + c.clip_rect.width, y + h};
    p.text(footer_texts[column], c.x_device + 10.0f * s, y, std::max(c.width_device - 16.0f * s, 0.0f), h, clip,
           theme.ink_secondary, nominal(11.5f, theme) * s, 1 | detail::kTextSingleLine | detail::kTextMonospace);
  }
  // A press opens the aggregate menu of the footer cell it hits; only the
  // part of a cell its region shows counts, as only that part is drawn.
  const auto& in = ctx.input;
  if (!hovered || !in.button_pressed[0]) return;
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;
  // The lower edge is left out, so a press there belongs to what lies below the footer.
  if (py < top_logical || py >= top_logical + height_logical) return;
  for (std::size_t i = 0; i < footer_rects.size(); ++i) {
    const FooterRect& r = footer_rects[i];
    const HeaderCell& c = header_cells[i];
    if (!visible_in_region(c)) continue;
    // Cell edges are cut in device px and then divided by the scale to compare with the pointer. A
    // centre cell from 150 to 300 whose clip starts at 200 is hit from 100 to 150 at scale 2.
    const float lo = std::max(c.x_device, c.clip_rect.x) / s;
    const float hi = std::min(c.x_device + c.width_device, c.clip_rect.x + c.clip_rect.width) / s;
    // The right edge is excluded, so a press on the border of two cells picks just one.
    if (px >= lo && px < hi && py >= r.y && py < r.y + r.height) {
      // Only the column and the position are recorded; nothing is drawn for the menu here.
      aggregate_menu_column = r.column;
      aggregate_menu_pos = {px, py};
      return;
    }
  }
}

}  // namespace welmo_table::table
