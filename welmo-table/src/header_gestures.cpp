/*
 * Turns pointer input on the table header into sorting, resizing, reordering, pinning and filter
 * editing, and moves neighbouring cells aside while a column is dragged. header_gestures is a
 * small state machine over column_resize, header_press and column_drag: a press sets one of the
 * first two, enough travel turns a header press into a drag, and the release commits what is set.
 * A drag ends in drop_column, which asks drop_slot for the target; drag_preview asks it too, so
 * both work from the same slot. Hit tests compare logical pointer positions with header_cells.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/tokens.hpp"
#include "springs.hpp"
#include "table_internal.hpp"

namespace welmo_table::table {

namespace {

using welmo_core::context::Context;

using detail::kCursorHand;
constexpr std::uint8_t kCursorColumnResize = 3;
constexpr std::uint8_t kCursorDrag = 9;
// Logical distance on either side of an edge that still grabs it, so an edge at 300 answers from
// 295 to 305.
constexpr float kEdgeSlop = 5.0f;
// Horizontal travel that turns a press into a drag: a press at 100 stays a click at 105 and
// becomes a drag at 106 or 94.
constexpr float kDragThreshold = 6.0f;

}  // namespace

// Picks the region under x first, then the nearest cell edge within it. The slot counts cells of
// that region only, and the third value is the device x of the chosen edge. Empty means that there
// is nowhere to move the column.
std::optional<DropSlot> MegaTableState::drop_slot(std::size_t column, float x) const {
  if (column >= columns.size()) return std::nullopt;
  const auto& left = bands.regions[kRegionLeft];
  const auto& right = bands.regions[kRegionRight];
  std::uint8_t region = kRegionCentre;
  // An empty pinned region has end equal to start and is passed over, so x then falls through to
  // the centre.
  if (x < left.end && left.end > left.start) {
    region = kRegionLeft;
  } else if (x >= right.start && right.end > right.start) {
    region = kRegionRight;
  }
  float best = std::numeric_limits<float>::max();
  std::size_t position = 0;
  std::optional<DropSlot> found;
  for (const HeaderCell& c : header_cells) {
    if (c.region != region) continue;
    const float dl = std::fabs(x - c.x_logical);
    const float dr = std::fabs(x - (c.x_logical + c.width_logical));
    // The nearer edge of a cell decides the side. With cells at 0 to 100 and 100 to 200, x = 60 is
    // 40 from the right edge of the first, giving slot 1, while x = 40 gives slot 0. An exact
    // midpoint goes to the left edge, because the right one must be strictly nearer.
    if (dr < best && dr < dl) {
      best = dr;
      found = DropSlot{position + 1, region, c.x_device + c.width_device};
    } else if (dl < best) {
      best = dl;
      found = DropSlot{position, region, c.x_device};
    }
    ++position;
  }
  const bool member = columns[column].pin == region;
  // A region without cells still accepts a column from elsewhere, at slot 0 and the region's own
  // start.
  if (position == 0) {
    if (member) return std::nullopt;
    return DropSlot{0, region, bands.regions[region].device_start};
  }
  // The only cell in the region is the dragged column's own, so there is no other place to put it.
  if (position == 1 && member) return std::nullopt;
  return found;
}

// Commits a reorder by editing column_order and, when the region changes, the pin. The slot is an
// index into one region's cells, so it is translated to a neighbouring column id before it is
// applied to column_order, which mixes all regions.
void MegaTableState::drop_column(std::size_t column, float x, Context& ctx) {
  const auto slot = drop_slot(column, x);
  if (!slot || column >= columns.size()) return;
  std::vector<std::size_t> list;
  for (const HeaderCell& c : header_cells) {
    if (c.region == slot->region) list.push_back(static_cast<std::size_t>(c.column));
  }
  if (columns[column].pin == slot->region) {
    const auto it = std::find(list.begin(), list.end(), column);
    if (it == list.end()) return;
    const auto at = static_cast<std::size_t>(it - list.begin());
    // Slots at and at + 1 are the two edges of the column itself, so a column at index 1 stays put
    // for slots 1 and 2. Returning here also ensures that the neighbour looked up below is not the
    // column about to be erased.
    if (slot->slot == at || slot->slot == at + 1) return;
  } else {
    columns[column].pin = slot->region;
  }
  const auto own = std::find(column_order.begin(), column_order.end(), column);
  // Erase before searching for the insertion point, since erasing invalidates vector iterators and
  // shifts later entries.
  if (own != column_order.end()) column_order.erase(own);
  auto insert_at = column_order.end();
  if (!list.empty()) {
    // Past the last cell there is no column to insert before, so the column goes right after the
    // region's last one. An empty region leaves insert_at at the end of the whole order.
    if (slot->slot >= list.size()) {
      const auto last = std::find(column_order.begin(), column_order.end(), list.back());
      insert_at = last == column_order.end() ? column_order.end() : last + 1;
    } else {
      insert_at = std::find(column_order.begin(), column_order.end(), list[slot->slot]);
    }
  }
  column_order.insert(insert_at, column);
  MegaTable::persist_columns(*this, ctx);
}

void MegaTableState::header_gestures(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                                     welmo_layout::text_sizer::TextSizer& sizer) {
  auto& in = ctx.input;
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;
  const bool shift = in.modifiers.shift != 0;
  const float header_top = table_rect[1];
  const float header_bottom = header_top + bands.band(Band::Header);
  const bool in_header = hovered && !card_mode && py >= header_top && py < header_bottom;
  hovered_header.reset();
  hovered_resize_edge.reset();
  // Cancellation clears every gesture before the release is handled, so a release in the same
  // frame neither sorts, drops nor saves a width.
  const bool cancelled = gesture_cancelled(ctx);
  if (cancelled) {
    column_resize.reset();
    column_drag.reset();
    header_press.reset();
    vscroll_drag = false;
    row_resize.reset();
    row_resizing = false;
    row_drag.reset();
    row_dragging = false;
    drag_select = false;
  }
  column_resizing = column_resize.has_value();
  column_dragging = column_drag.has_value();

  if (in.button_released[0]) {
    if (column_resize) MegaTable::persist_columns(*this, ctx);
    // Taking the drag out with exchange clears it and tells a drop from a click. The two exclude
    // each other, because starting a drag resets header_press.
    const auto dragged = std::exchange(column_drag, std::nullopt);
    if (!dragged && header_press) {
      header_click(header_press->column, shift, model, ctx.arenas.arena());
      if (header_press->column < header_springs.pulse.size()) {
        Spring& pop = header_springs.pulse[header_press->column];
        // Restarts the pulse at half size; the rank badge in the header then grows back to its
        // full size as the spring returns to 1.
        pop.value = 0.5f;
        pop.target = 1.0f;
        pop.velocity = 0.0f;
        pop.settled = 0;
      }
    } else if (dragged) {
      drop_column(*dragged, px, ctx);
    }
    column_resize.reset();
    vscroll_drag = false;
    row_resize.reset();
    row_resizing = false;
    drag_select = false;
    header_press.reset();
    column_dragging = false;
    column_resizing = false;
  }

  const bool in_corner = in_header && gutter_shown && px >= table_rect[0] && px < table_rect[0] + bands.gutter;
  if (in_corner) {
    // The select-all box (body clicks handle it).
  } else if (column_resize && column_resize->column < columns.size()) {
    const std::size_t c = column_resize->column;
    hovered_header = c;
    hovered_resize_edge = c;
    // The width is measured from the press, not from the previous frame, so rounding cannot build
    // up. A press at 200 on a 120 wide column gives 150 with the pointer at 230, and min_width is
    // the floor.
    columns[c].width = std::max(columns[c].min_width, px - column_resize->press_x + column_resize->press_width);
    set_cursor(ctx, kCursorColumnResize);
    // Bands and cells are laid out again at once, so that later readers in this frame see the new
    // width.
    layout_bands(theme.density_scale, ctx.scale);
    layout_header_cells(ctx.scale);
  } else if (column_drag) {
    hovered_header = *column_drag;
    set_cursor(ctx, kCursorDrag);
  } else if (header_press) {
    hovered_header = header_press->column;
    if (std::fabs(px - header_press->x) >= kDragThreshold) {
      column_drag = header_press->column;
      column_dragging = true;
      header_press.reset();
    }
  } else if (in_header && !cancelled) {
    // Centre cells can scroll beneath the pinned regions, so the pointer's region is settled first
    // and cells of other regions at the same x are ignored.
    const std::uint8_t region = px < bands.regions[kRegionLeft].end    ? kRegionLeft
                                : px >= bands.regions[kRegionRight].start ? kRegionRight
                                                                          : kRegionCentre;
    const HeaderCell* under = nullptr;
    for (const HeaderCell& c : header_cells) {
      if (c.region == region && c.x_logical <= px && px < c.x_logical + c.width_logical) under = &c;
    }
    // The menu opens anywhere in the header, but a context request needs a cell under the pointer.
    // The end of a pan does not open it.
    if (in.button_released[1] && !in.pan_dragging) {
      column_menu_open = true;
      column_menu_pos = {px, py};
      if (under != nullptr) {
        response.context_request = ContextRequest{ContextRequest::Target::Header, static_cast<std::size_t>(under->column),
                                                  0, 0, px, py};
      }
    }
    const HeaderCell* edge = nullptr;
    // Pinned edges are tried before centre edges and the first match wins. A centre edge counts
    // only between the pinned regions, where it is not covered.
    for (const std::uint8_t r : {kRegionLeft, kRegionRight}) {
      for (const HeaderCell& c : header_cells) {
        if (edge == nullptr && c.region == r && std::fabs(c.x_logical + c.width_logical - px) <= kEdgeSlop) edge = &c;
      }
    }
    if (edge == nullptr) {
      for (const HeaderCell& c : header_cells) {
        const float e = c.x_logical + c.width_logical;
        if (edge == nullptr && c.region == kRegionCentre && e >= bands.regions[kRegionLeft].end &&
            e <= bands.regions[kRegionRight].start && std::fabs(e - px) <= kEdgeSlop) {
          edge = &c;
        }
      }
    }
    // Edges take priority over the cell below, so a press close to an edge resizes instead of
    // sorting. The edge belongs to the column on its left, even when the pointer is already over
    // the next one.
    if (edge != nullptr) {
      const auto c = static_cast<std::size_t>(edge->column);
      hovered_header = c;
      hovered_resize_edge = c;
      set_cursor(ctx, kCursorColumnResize);
      if (in.button_pressed[0] && c < columns.size()) {
        const double now = ctx.elapsed;
        // A second press counts by this timer, which requires the same column, or by the input's
        // own click count. It fits the column instead of starting a resize, and clearing
        // last_edge_press stops the next press from pairing with it by time.
        if ((last_edge_press && last_edge_press->first == c && now - last_edge_press->second <= kDoubleClickSeconds) ||
            in.click_count >= 2) {
          last_edge_press.reset();
          column_resize.reset();
          auto_fit_column(c, bands.band(Band::Body), ctx.arenas.arena(), model, sizer);
          MegaTable::persist_columns(*this, ctx);
        } else {
          last_edge_press = std::pair{c, now};
          column_resize = ColumnResize{c, px, edge->width_logical};
          column_resizing = true;
          in.active = node_id;
        }
      }
    } else if (under != nullptr) {
      const auto c = static_cast<std::size_t>(under->column);
      hovered_header = c;
      set_cursor(ctx, kCursorHand);
      const float right = under->x_logical + under->width_logical;
      if (in.button_pressed[0] && c < columns.size()) {
        if (px >= under->x_logical + 4.0f && px <= under->x_logical + 20.0f && columns[c].pin != 0 &&
            in.click_count >= 2) {
          columns[c].pin = 0;
          // The pin and filter cases set no header_press, so the release that follows cannot sort
          // or drag the column.
          MegaTable::persist_columns(*this, ctx);
        } else if (columns[c].filterable && filter_row_shown && px >= right - 36.0f && px <= right - 18.0f) {
          // For a cell ending at 200 this strip runs from 164 to 182.
          begin_filter_edit(c);
        } else if (in.button_released[0]) {
          // Press and release arrived in one frame. The release block above has already run
          // without a header_press, so the click is delivered here; storing a press now would
          // leave it waiting for a release that has passed.
          header_click(c, shift, model, ctx.arenas.arena());
        } else {
          header_press = HeaderPress{c, px};
          in.active = node_id;
        }
      }
    }
  }

  // A double click on a pin divider below the header unpins its nearest
  // pinned column.
  if (!card_mode && hovered && in.button_pressed[0] && in.click_count >= 2 && py >= header_bottom) {
    auto unpin = [&](std::uint8_t pin, bool last) {
      std::optional<std::size_t> pick;
      for (const std::size_t c : column_order) {
        if (c >= columns.size() || !columns[c].visible || columns[c].pin != pin) continue;
        // With last set, later matches keep replacing the pick, which yields the rightmost
        // left-pinned column; otherwise the first match stays, the leftmost right-pinned one. Both
        // are the columns beside their divider.
        if (last || !pick) pick = c;
      }
      if (!pick) return false;
      columns[*pick].pin = 0;
      MegaTable::persist_columns(*this, ctx);
      return true;
    };
    const bool any_left = std::any_of(columns.begin(), columns.end(), [](const ColumnSpec& c) { return c.visible && c.pin == 1; });
    const bool any_right = std::any_of(columns.begin(), columns.end(), [](const ColumnSpec& c) { return c.visible && c.pin == 2; });
    if (any_left && std::fabs(px - bands.regions[kRegionLeft].end) <= kEdgeSlop) {
      (void)unpin(kRegionLeft, true);
    } else if (any_right && std::fabs(px - bands.regions[kRegionRight].start) <= kEdgeSlop) {
      (void)unpin(kRegionRight, false);
    }
  }
}

}  // namespace welmo_table::table

namespace welmo_table::table {

// Retargets one offset spring per column and then advances them all. Without a drag the targets
// return to 0, so displaced cells glide back.
void MegaTableState::drag_preview(Context& ctx, bool reduced_motion) {
  auto& offsets = header_springs.drag_offset;
  if (!column_drag) {
    for (Spring& sp : offsets) (void)welmo_core::spring::retarget(sp, 0.0f);
  } else if (const auto slot = drop_slot(*column_drag, ctx.input.pointer_pos.x)) {
    constexpr std::size_t kMaxPreviewColumns = 64;
    const std::size_t c = *column_drag;
    const float w = c < columns.size() ? columns[c].width : 0.0f;
    std::array<std::size_t, kMaxPreviewColumns> list{};
    std::size_t count = 0;
    std::optional<std::size_t> at;
    for (const std::size_t col : column_order) {
      // The list is a fixed array, so columns of the region beyond the first 64 receive no new
      // target.
      if (count >= kMaxPreviewColumns) break;
      if (col >= columns.size() || !columns[col].visible || columns[col].pin != slot->region) continue;
      if (col == c) at = count;
      list[count++] = col;
    }
    // The slot counts header_cells while list counts visible columns in column_order, so the two
    // must enumerate a region in the same order.
    const std::size_t s = slot->slot;
    for (std::size_t k = 0; k < count; ++k) {
      float target = 0.0f;
      if (list[k] == c) {
        target = 0.0f;
      } else if (!at) {
        // The dragged column comes from another region, so everything from the slot onwards moves
        // right by its width.
        target = k >= s ? w : 0.0f;
      } else if (s > *at) {
        // Only cells between the old and new places move, to close the gap. With A B C D, dragging
        // B (index 1) to slot 3 shifts C left by w and leaves D alone; slots 1 and 2 move nothing,
        // matching the early return in drop_column.
        target = k > *at && k < s ? -w : 0.0f;
      } else {
        target = k >= s && k < *at ? w : 0.0f;
      }
      if (list[k] < offsets.size()) (void)welmo_core::spring::retarget(offsets[list[k]], target);
    }
  }
  for (Spring& sp : offsets) {
    sp.omega = 42.0f;
    // A damping ratio of 1 is critical damping, so cells reach their place without swinging past
    // it.
    sp.zeta = 1.0f;
    detail::advance_spring(sp, frame_dt, reduced_motion, ctx);
  }
}

}  // namespace welmo_table::table
