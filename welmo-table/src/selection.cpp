/*
 * Turns presses, releases and drags on the table into selection, row moves, edits and context
 * requests. The selection holds display rows, while responses and pending changes name model rows,
 * so view.model_row translates between them and a row it can't resolve is skipped. body_clicks is
 * the centre: it ends cancelled gestures, continues running ones, then handles the primary,
 * secondary and middle buttons. It reads the hovered row, cell, border and row action, so these,
 * including the result of row_action_hit, must be up to date before it runs. Moves, toggles and
 * commits are left in the pending members to be applied later.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "springs.hpp"
#include "table_internal.hpp"

namespace welmo_table::table {

namespace {

using welmo_core::context::Context;

using detail::kCursorHand;
// Stands in the column's place in flash_cell when the whole row is to flash.
constexpr std::size_t kWholeRow = std::numeric_limits<std::size_t>::max();

// Takes the two ends in either order and includes both, so callers can pass the clicked row and
// the anchor as they come.
void select_only(IntervalSet& set, std::uint64_t a, std::uint64_t b) {
  set.clear();
  set.insert(std::min(a, b), std::max(a, b));
}

// Ranges include both ends, so 3 to 5 counts as 3 rows. The sum stops at the largest value instead
// of wrapping.
std::uint64_t saturating_count(const IntervalSet& set) noexcept {
  std::uint64_t n = 0;
  for (const auto& r : set.ranges()) {
    const std::uint64_t len = r.end - r.start;
    // A range over all values has the largest possible length, and adding 1 would turn it into 0.
    const std::uint64_t add = len == std::numeric_limits<std::uint64_t>::max() ? len : len + 1;
    n = add > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : n + add;
  }
  return n;
}

}  // namespace

bool MegaTableState::gesture_cancelled(const Context& ctx) const noexcept {
  // A source of 0 means no drag was cancelled, so it must not match a node.
  if (ctx.cancelled_drag_source != 0 && ctx.cancelled_drag_source == node_id) return true;
  // Escape counts as a cancel only while one of these gestures runs. Nothing is cleared here; each
  // caller resets its own gesture.
  const bool busy = column_resize || column_drag || header_press || row_resize || row_drag || drag_select || vscroll_drag;
  return busy && ctx.input.key_pressed(welmo_core::keys::kEscape, welmo_core::keys::Modifiers{});
}

// Turns a column index into its place among the visible columns, which is what the cell ranges
// store. With columns 4, 0, 2 visible, column 2 gives 2 and column 1 gives nothing.
std::optional<std::size_t> MegaTableState::visible_position(std::size_t column) const noexcept {
  const auto it = std::find(visible_columns.begin(), visible_columns.end(), column);
  if (it == visible_columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - visible_columns.begin());
}

void MegaTableState::select_all_press() {
  const std::uint64_t n = view.display_count();
  // An empty table stops here, because n - 1 below would wrap around.
  if (n == 0) return;
  // A full selection is cleared and anything less becomes full: with 10 rows, 9 selected gives
  // rows 0 to 9, and the next press gives none.
  if (saturating_count(selection) == n) {
    selection.clear();
  } else {
    select_only(selection, 0, n - 1);
  }
  response.selection_changed = true;
}

// Flips one row and keeps the others, whatever the selection mode. The row also becomes the
// anchor, so a later Shift click in row mode extends from it.
void MegaTableState::gutter_toggle(std::uint64_t d) {
  selection.toggle(d);
  cursor_row = d;
  anchor_row = d;
  response.selection_changed = true;
}

// Mode 1 selects rows, mode 2 a range of cells, and any other value a single row. The cursor row
// follows the click in all of them.
void MegaTableState::click_select(std::uint64_t d, std::optional<std::size_t> column, bool shift, bool ctrl) {
  const std::optional<std::size_t> k = column ? visible_position(*column) : std::nullopt;
  switch (selection_mode) {
    case 1:
      // The anchor stays put while the other end moves: with the anchor at 4, a Shift click on 7
      // selects 4 to 7, and one on 2 then selects 2 to 4. Without an anchor the cursor row takes
      // its part, and without either the click counts as one without Shift.
      if (shift && (anchor_row || cursor_row)) {
        const std::uint64_t a = anchor_row ? *anchor_row : *cursor_row;
        select_only(selection, d, a);
        anchor_row = a;
      } else if (ctrl) {
        selection.toggle(d);
        anchor_row = d;
      } else {
        select_only(selection, d, d);
        anchor_row = d;
      }
      break;
    case 2: {
      // A click without a visible column counts as one on the first.
      const RowCol here{d, k.value_or(0)};
      if (shift) {
        // Shift keeps the old corner and moves the other one. The row selection is kept in step,
        // covering all rows the cell range touches.
        const RowCol a = range_anchor.value_or(here);
        range_anchor = a;
        range_cursor = here;
        select_only(selection, d, a.row);
      } else {
        range_anchor = here;
        range_cursor = here;
        select_only(selection, d, d);
        anchor_row = d;
        // Hands over to body_clicks, which calls drag_select_to for each hovered row until the
        // button is up.
        drag_select = true;
      }
      break;
    }
    default:  // single
      select_only(selection, d, d);
      anchor_row = d;
      if (k) {
        range_anchor = RowCol{d, *k};
        range_cursor = range_anchor;
      }
      break;
  }
  cursor_row = d;
  response.selection_changed = true;
}

void MegaTableState::drag_select_to(std::uint64_t d, std::optional<std::size_t> column) {
  const std::size_t k = column ? visible_position(*column).value_or(0) : 0;
  // Moves the far corner alone; the corner set by the press stays, so the range can shrink and
  // flip over as the pointer returns.
  range_cursor = RowCol{d, k};
  if (range_anchor) select_only(selection, d, range_anchor->row);
}

void MegaTableState::context_select(std::uint64_t d) {
  // A row that is already selected keeps the whole selection, so a context menu can apply to
  // several rows. Another row replaces it.
  if (!selection.contains(d)) {
    select_only(selection, d, d);
    anchor_row = d;
  }
  cursor_row = d;
}

void MegaTableState::row_action_hit(Context& ctx, bool reduced_motion) {
  hovered_row_action.reset();
  const std::size_t n = row_actions.size();
  if (hovered_display_row && n > 0 && !card_mode) {
    // The buttons sit in one block at the right edge. Testing x is enough, since the hovered row
    // already settles y.
    const float block = static_cast<float>(n) * kRowActionWidth + kRowActionPadding;
    const float left = table_rect[0] + table_rect[2] - kRowActionInset - block;
    const float x = ctx.input.pointer_pos.x;
    if (x >= left && x <= left + block) {
      const auto i = static_cast<std::size_t>(std::floor((x - left) / kRowActionWidth));
      // In the padding after the last button the index reaches n, which is no button.
      if (i < n) {
        hovered_row_action = i;
        set_cursor(ctx, kCursorHand);
      }
    }
  }
  // Sliding off a held button releases it, and sliding onto another presses that one.
  pressed_row_action = ctx.input.button_down[0] ? hovered_row_action : std::nullopt;
  detail::settle_spring(row_action_spring, pressed_row_action ? kRowActionPressed : 1.0f, frame_dt, reduced_motion, ctx);
  row_action_press = row_action_spring.value;
}

void MegaTableState::drop_row() {
  // Both members are emptied first, so every early return below still ends the drag.
  const auto dragged = std::exchange(row_drag, std::nullopt);
  const auto target = std::exchange(row_drop_target, std::nullopt);
  row_dragging = false;
  if (!dragged || !target || *dragged == *target) return;
  const auto from = view.model_row(*dragged);
  const auto to = view.model_row(*target);
  if (!from || !to) return;
  const auto m = static_cast<std::size_t>(*from);
  const auto t = static_cast<std::size_t>(*to);
  // Stored for the table and reported to the caller, both in model rows.
  pending_move = PendingMove{{m}, t};
  response.rows_moved = MegaTableResponse::RowsMoved{m, t};
}

void MegaTableState::body_clicks(Context& ctx, TableModel& model) {
  auto& in = ctx.input;
  const bool cancelled = gesture_cancelled(ctx);
  // Runs before the drag code below, so a cancelled row drag is gone before its release could drop
  // it.
  if (cancelled) {
    row_drag.reset();
    row_dragging = false;
    row_drop_target.reset();
    drag_select = false;
  }
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;
  const bool shift = in.modifiers.shift != 0;
  // The Windows key works like Ctrl.
  const bool ctrl = in.modifiers.ctrl != 0 || in.modifiers.win != 0;

  // The select-all box in the header's gutter corner.
  if (hovered && gutter_shown && !card_mode && bands.gutter > 0.0f) {
    const float header_top = table_rect[1];
    const float header_bottom = header_top + bands.band(Band::Header);
    if (px >= table_rect[0] && px < table_rect[0] + bands.gutter && py >= header_top && py < header_bottom) {
      set_cursor(ctx, kCursorHand);
      if (in.button_pressed[0] && !cancelled) select_all_press();
    }
  }

  // A row drag follows the hovered row and drops on the release.
  if (row_drag) {
    row_dragging = true;
    // The last hovered row stays the target when the pointer leaves the rows, so a release outside
    // still drops there.
    if (hovered_display_row) row_drop_target = hovered_display_row;
    // Checks the held state too, so the drag also ends when the release event itself was not seen.
    if (in.button_released[0] || !in.button_down[0]) drop_row();
  }

  // Drag-select in cell mode.
  if (drag_select) {
    if (!in.button_down[0]) {
      drag_select = false;
    } else if (hovered_display_row) {
      drag_select_to(*hovered_display_row,
                      hovered_cell ? std::optional<std::size_t>(hovered_cell->column) : std::nullopt);
    }
  }

  // Phones and tablets act on the release, desktop and TV on the press.
  const bool touch_like = ctx.form_factor == 1 || ctx.form_factor == 2;
  const bool primary = touch_like ? in.button_released[0] : in.button_pressed[0];
  // A press on a row border belongs to resizing, so it must not select the row or open an editor.
  const bool over_row = hovered_display_row.has_value() && !cancelled && !row_resizing && !hovered_row_border;

  // A press outside the rows commits an open editor when it is outside it.
  // A press on the editor's own picker is the picker's.
  const auto* picker = cell_editor_popup_node != 0 ? ctx.prev_rect_of(cell_editor_popup_node) : nullptr;
  // The picker's rectangle is in device pixels, so the pointer is scaled up to match.
  const bool on_picker = picker != nullptr && px * ctx.scale >= picker->rect[0] &&
                         py * ctx.scale >= picker->rect[1] && px * ctx.scale < picker->rect[0] + picker->rect[2] &&
                         py * ctx.scale < picker->rect[1] + picker->rect[3];
  if (in.button_pressed[0] && !over_row && edit_cell && !on_picker) {
    const float s = ctx.scale;
    const auto [ex, ey, ew, eh] = edit_cell_rect;
    const float dx = px * s;
    const float dy = py * s;
    if (!(dx >= ex && dy >= ey && dx < ex + ew && dy < ey + eh)) close_editor();
  }

  if (primary && over_row) {
    const std::uint64_t d = *hovered_display_row;
    const auto mrow = view.model_row(d);
    if (mrow) {
      const auto m = static_cast<std::size_t>(*mrow);
      // Cards have no columns, so a press there is treated as one on the row.
      const std::optional<std::size_t> column =
          card_mode || !hovered_cell ? std::nullopt : std::optional<std::size_t>(hovered_cell->column);
      const HeaderCell* cell = nullptr;
      if (column) {
        for (const HeaderCell& c : header_cells) {
          if (c.column == *column) cell = &c;
        }
      }
      const float left = table_rect[0];
      bool handled = false;
      // The gutter comes first, then the row actions, then the drag handle; the first match marks
      // the press as handled. A handled press doesn't reach the click and selection code further
      // down.
      if (!card_mode && gutter_shown && px >= left && px < left + kGutterWidth) {
        gutter_toggle(d);
        flash_cell = ModelCell{m, kWholeRow};
        row_flash = 1.0f;
        handled = true;
      } else if (!card_mode && hovered_row_action) {
        response.row_action_clicked = MegaTableResponse::RowAction{m, row_actions[*hovered_row_action].id};
        handled = true;
      } else if (row_drag_handles && px <= left + kDragHandleZone) {
        row_drag = d;
        row_dragging = true;
        handled = true;
      }
      // A press anywhere on a group's header row toggles the group and selects nothing.
      if (!handled && model.group_header(m)) {
        pending_toggle = PendingToggle{m, false};
        handled = true;
      }
      if (!handled && cell != nullptr && tree_column && *tree_column == *column && model.row_has_children(m)) {
        // The expander is an 18 px wide zone that moves 16 px per level: in a cell at x 100, depth
        // 2 reacts from 138 to 156. A press beside it goes on as a normal click.
        const float cell_x = cell->x_device / ctx.scale;
        const float ex = cell_x + 6.0f + 16.0f * static_cast<float>(model.row_depth(m));
        if (px >= ex && px <= ex + 18.0f) {
          pending_toggle = PendingToggle{m, shift};
          handled = true;
        }
      }
      // Applies to handled presses too, so using the gutter or an expander in another row closes
      // the editor. It must run before a new editor is opened below.
      if (edit_cell && (!column || edit_cell->row != m || edit_cell->column != *column)) close_editor();

      if (!handled) {
        response.row_clicked = m;
        const double now = ctx.elapsed;
        // Compares display rows, and ignores the column, so two quick presses in different cells
        // of one row still double-click the row.
        const bool recent = last_cell_press && last_cell_press->row == d && now - last_cell_press->time <= kDoubleClickSeconds;
        const bool row_double = in.click_count >= 2 || recent;
        if (!column) {
          if (row_double) {
            response.row_double_clicked = m;
            // Forgotten so that a third quick press starts a new pair by time.
            last_cell_press.reset();
          } else {
            last_cell_press = CellPress{d, std::nullopt, now};
          }
        } else {
          const std::size_t c = *column;
          response.cell_clicked = ModelCell{m, c};
          cursor_column = c;
          if (row_double) response.row_double_clicked = m;
          const float cell_x = cell != nullptr ? cell->x_device / ctx.scale : px;
          const CellValue v = model.cell(m, c, ctx.arenas.arena());
          // Turned off for presses that already have a meaning of their own, so they don't open an
          // editor as well.
          bool entry = true;
          switch (v.cell_kind()) {
            case CellKind::Check:
              // Right of the box the press counts as an ordinary one and can still lead to
              // editing.
              if (px <= cell_x + kCheckBoxZone) {
                // Commits the opposite of the present value, as text.
                pending_commit = PendingCommit{ModelCell{m, c}, std::string(v.param0 != 0 ? "false" : "true")};
                flash_cell = ModelCell{m, c};
                row_flash = 1.0f;
                entry = false;
              }
              break;
            case CellKind::ChipLink:
              response.link_clicked = ModelCell{m, c};
              entry = false;
              break;
            case CellKind::Link:
              response.button_clicked = ModelCell{m, c};
              entry = false;
              break;
            case CellKind::Rating: {
              // Stars are 14 px wide and start 8 px into the cell: a press 40 px in gives 32,
              // which is the third star. Anything left of the first star counts as the first.
              const float into = std::max(0.0f, px - (cell_x + 8.0f));
              auto star = static_cast<std::uint8_t>(std::min(255.0f, std::floor(into / 14.0f)) + 1.0f);
              // A maximum of 0 is read as one star, and more than ten as ten.
              const std::uint8_t max = v.param1 == 0 ? 1 : std::min<std::uint8_t>(v.param1, 10);
              star = std::min(star, max);
              if (star == 0) star = 1;
              response.rating_changed = MegaTableResponse::RatingChange{ModelCell{m, c}, star};
              pending_commit = PendingCommit{ModelCell{m, c}, fmt::format("{}", star)};
              entry = false;
              break;
            }
            default:
              break;
          }
          if (entry) {
            // Stricter than the row's test: by time, both presses must hit the same column.
            const bool cell_double =
                in.click_count >= 2 || (last_cell_press && last_cell_press->row == d && last_cell_press->column == c &&
                                        now - last_cell_press->time <= kDoubleClickSeconds);
            if (cell_double) {
              last_cell_press.reset();
              EditStart start = begin_edit(model, m, c, ctx.arenas.arena());
              // begin_edit may return no editor for a cell; then nothing opens and no edit is
              // reported.
              if (start.editor) {
                if (edit_cell && *edit_cell != ModelCell{m, c}) close_editor();
                open_editor(m, c, std::move(start.text), std::move(*start.editor));
                response.edit_started = ModelCell{m, c};
              }
            } else {
              last_cell_press = CellPress{d, c, now};
            }
          }
        }
        // Selection comes after the cell's own events, so links, ratings and check boxes select
        // their row as well.
        click_select(d, column, shift, ctrl);
      }
    }
  }

  // The secondary click (or a long press): selection, context request and
  // the built-in menu.
  const bool secondary = in.button_released[1] || (in.long_press_fired && touch_like && in.button_down[0]);
  const bool gesture = in.pan_dragging;
  // The right button also pans, so a release that ends a pan must not open the menu.
  if (secondary && over_row && !gesture) {
    const std::uint64_t d = *hovered_display_row;
    if (const auto mrow = view.model_row(d)) {
      const auto m = static_cast<std::size_t>(*mrow);
      context_select(d);
      // Column 0 stands in when no cell is hovered or the table shows cards.
      const std::size_t c = hovered_cell && !card_mode ? hovered_cell->column : 0;
      cursor_column = c;
      response.row_context_clicked = MegaTableResponse::RowPoint{m, px, py};
      const ContextRequest req{ContextRequest::Target::Body, c, m, d, px, py};
      // The request is reported even when the built-in menu is off, so the caller can show its
      // own.
      response.context_request = req;
      if (context_menu_enabled) {
        context_menu_open = true;
        context_menu_pos = {px, py};
        context_target = req;
      }
    }
  }

  // The middle click; with Shift it belongs to autoscroll.
  if (in.button_released[2] && over_row && !shift) {
    if (const auto mrow = view.model_row(*hovered_display_row)) {
      response.row_middle_clicked = static_cast<std::size_t>(*mrow);
    }
  }
}

}  // namespace welmo_table::table
