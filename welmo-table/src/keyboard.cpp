/*
 * Turns key presses on a focused table into cursor moves, selection changes, scrolling, edits,
 * tree toggles and copying. The keyboard method takes at most one key from the event list per call
 * and hands it to helpers that update the cursor and set scroll targets. Toggles, tree expansion
 * and checkbox-like edits are not carried out here but left in pending fields. Helpers ask for a
 * redraw through repaint_wanted, which keyboard passes on to the Context at its end.
 */
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

using oslayer::numeric::sat_add;
using welmo_core::context::Context;
namespace keys = welmo_core::keys;

constexpr std::uint8_t kKeyActivate = 19;
// Scroll positions count 64 units to one logical unit, so a step is 4,096 units, or 64 logical
// units.
constexpr std::int64_t kColumnScrollUnits = 64 * 64;
constexpr std::uint8_t kFormFactorTv = 3;

// A key kind with the second set of direction keys folded onto the first.
std::uint8_t folded(std::uint8_t kind) noexcept {
  switch (kind) {
    case keys::kNavUp:
      return keys::kUp;
    case keys::kNavDown:
      return keys::kDown;
    case keys::kNavLeft:
      return keys::kLeft;
    case keys::kNavRight:
      return keys::kRight;
    default:
      return kind;
  }
}

}  // namespace

// Moves the cursor to display row t and updates the selection. A plain step, or any step in mode
// 0, selects t alone and makes it the anchor. A Shift step keeps the anchor and selects all rows
// between it and t: with the anchor at 5, stepping to 8 gives 5 to 8, and a later step to 3 gives
// 3 to 5. Mode 2 also tracks a cell range by row and visible column position.
void MegaTableState::row_step(std::uint64_t t, bool shift, std::optional<std::size_t> column) {
  const std::uint64_t last = view.display_count() == 0 ? 0 : view.display_count() - 1;
  const std::uint64_t r = cursor_row ? std::min(*cursor_row, last) : 0;
  const std::size_t k = column ? visible_position(*column).value_or(0) : 0;
  if (!shift || selection_mode == 0) {
    selection.clear();
    selection.insert(t, t);
    anchor_row = t;
    if (selection_mode == 2) {
      range_anchor = RowCol{t, k};
      range_cursor = range_anchor;
    }
  } else {
    // The view may have shrunk since the anchor was set, so it is held to the last row. Without an
    // anchor, the row the cursor is leaving takes its place.
    const std::uint64_t a = anchor_row ? std::min(*anchor_row, last) : r;
    anchor_row = a;
    selection.clear();
    selection.insert(std::min(a, t), std::max(a, t));
    if (selection_mode == 2) range_cursor = RowCol{t, k};
  }
  cursor_row = t;
  response.selection_changed = true;
  scroll_row_into_view(t);
}

// Moves the scroll target only as far as needed to show row t. A row above the view is aligned to
// the top, one below it to the bottom: with a body of 38,400 units and a row ending at 50,000, a
// target of 0 becomes 11,600.
void MegaTableState::scroll_row_into_view(std::uint64_t t) {
  if (t >= heights.row_count()) return;
  const std::int64_t body = static_cast<std::int64_t>(std::llround(static_cast<double>(bands.band(Band::Body)) * 64.0));
  const std::int64_t top = heights.row_top(t);
  const std::int64_t bottom = sat_add(top, heights.height_of(t));
  if (top < scroll_y_target) {
    scroll_y_target = top;
  } else if (bottom > sat_add(scroll_y_target, body)) {
    scroll_y_target = std::clamp<std::int64_t>(bottom - body, 0, std::max<std::int64_t>(bands.scroll_max_y, 0));
  }
  // Stops any running motion, so that leftover velocity does not carry the view away from the
  // target.
  scroll_velocity_y = 0.0;
  repaint_wanted = true;
}

// Makes c the current column and scrolls sideways if needed. Only a column with a header cell in
// the centre region can cause scrolling. If its right edge is at 830 and the centre ends at 800,
// the target grows by 30 * 64 = 1,920 units.
void MegaTableState::column_step(std::size_t c) {
  cursor_column = c;
  const auto& centre = bands.regions[kRegionCentre];
  for (const HeaderCell& cell : header_cells) {
    if (cell.column != c || cell.region != kRegionCentre) continue;
    const std::int64_t hmax = std::max<std::int64_t>(bands.scroll_max_x, 0);
    const float right = cell.x_logical + cell.width_logical;
    if (cell.x_logical < centre.start) {
      scroll_x_target = std::clamp<std::int64_t>(
          scroll_x_target - std::llround(static_cast<double>(centre.start - cell.x_logical) * 64.0), 0, hmax);
    } else if (right > centre.end) {
      scroll_x_target = std::clamp<std::int64_t>(
          scroll_x_target + std::llround(static_cast<double>(right - centre.end) * 64.0), 0, hmax);
    }
    break;
  }
  if (selection_mode == 2) {
    const std::uint64_t row = cursor_row.value_or(0);
    const std::size_t k = visible_position(c).value_or(0);
    // An existing anchor is kept, so column moves stretch the cell range from where it began.
    if (!range_anchor) range_anchor = RowCol{row, k};
    range_cursor = RowCol{row, k};
  }
}

// Starts an edit in the cursor's cell, and does nothing without a cursor row, a column, a matching
// model row or an editor from begin_edit.
void MegaTableState::edit_key(TableModel& model, FrameArena& arena, std::optional<std::size_t> column) {
  if (!cursor_row || !column) return;
  const auto m = view.model_row(*cursor_row);
  if (!m) return;
  const auto row = static_cast<std::size_t>(*m);
  EditStart start = begin_edit(model, row, *column, arena);
  if (!start.editor) return;
  // A toggle opens no editor: the opposite value is queued at once. The text "true" becomes
  // "false", and any other text becomes "true".
  if (std::holds_alternative<ToggleEditor>(*start.editor)) {
    pending_commit = PendingCommit{ModelCell{row, *column}, std::string(start.text == "true" ? "false" : "true")};
    return;
  }
  open_editor(row, *column, std::move(start.text), std::move(*start.editor));
  response.edit_started = ModelCell{row, *column};
}

void MegaTableState::keyboard(Context& ctx, TableModel& model) {
  auto& in = ctx.input;
  if (!focused || filter_edit_column || column_menu_open || context_menu_open || aggregate_menu_column || edit_cell) {
    return;
  }
  const keys::Modifiers ctrl_only{1, 0, 0, 0};
  const keys::Modifiers meta_only{0, 0, 0, 1};
  // Handled before the check for an empty view, so find can still be opened or closed when no rows
  // are shown. Both letter cases are tried.
  if (find_shortcut) {
    const keys::Key f{keys::kCharacter, 0, U'f'};
    const keys::Key big_f{keys::kCharacter, 0, U'F'};
    for (const keys::Modifiers& mods : {ctrl_only, meta_only}) {
      if (in.key_pressed(f, mods) || in.key_pressed(big_f, mods)) {
        if (find_open) {
          close_find(model, ctx.arenas.arena());
        } else {
          find_open = true;
        }
        return;
      }
    }
  }
  const std::uint64_t n = view.display_count();
  // While find is open the table ignores all other keys. The test for zero rows must also come
  // before n - 1, which would wrap.
  if (n == 0 || find_open) return;
  const std::uint64_t last = n - 1;

  // The first column is taken from the left region if it has a header cell, otherwise from the
  // centre. It stands in for a missing cursor column and decides where the tree keys apply.
  std::optional<std::size_t> first_column;
  for (const HeaderCell& c : header_cells) {
    if (c.region == kRegionLeft) {
      first_column = static_cast<std::size_t>(c.column);
      break;
    }
  }
  if (!first_column) {
    for (const HeaderCell& c : header_cells) {
      if (c.region == kRegionCentre) {
        first_column = static_cast<std::size_t>(c.column);
        break;
      }
    }
  }

  const bool tv = ctx.form_factor == kFormFactorTv;
  for (std::size_t e = 0; e < in.key_events.size(); ++e) {
    const keys::KeyEvent& ev = in.key_events[e];
    if (ev.pressed == 0 || in.is_consumed(e)) continue;
    // A cursor left beyond the end of a shorter view is treated as being on the last row.
    const std::uint64_t r = cursor_row ? std::min(*cursor_row, last) : 0;
    const std::optional<std::size_t> current = cursor_column ? cursor_column : first_column;
    const bool ctrl = ev.modifiers.ctrl != 0;
    const bool command = ctrl || ev.modifiers.win != 0;
    const bool shift = ev.modifiers.shift != 0;
    const bool alt = ev.modifiers.alt != 0;
    const keys::Key& k = ev.key;
    const bool star = (k.kind == keys::kCharacter && k.code == U'*') ||
                      (k.kind == keys::kKeyCode && k.code == keys::kNumpadMultiply);
    const bool letter_e = k.kind == keys::kCharacter && (k.code == U'e' || k.code == U'E');
    if ((star && !command) || (letter_e && command && shift)) {
      pending_tree_request = kExpandAll;
      break;
    }
    std::size_t pos = 0;
    if (current) pos = visible_position(*current).value_or(0);
    const bool have_columns = !visible_columns.empty();
    auto step_column = [&](std::size_t to) { column_step(visible_columns[to]); };
    if (command) {
      if (k.kind == keys::kHome) {
        // The column moves first because row_step is then given the new cursor_column.
        if (have_columns) column_step(visible_columns.front());
        row_step(0, shift, cursor_column);
        break;
      }
      if (k.kind == keys::kEnd) {
        if (have_columns) column_step(visible_columns.back());
        row_step(last, shift, cursor_column);
        break;
      }
      // Other command keys are passed over here, so select all and copy can be matched after the
      // loop.
      continue;
    }
    if (alt) continue;

    const std::uint8_t kind = folded(k.kind);
    // Left and Right open, close or climb the tree only from the first column, or when there are
    // no columns; elsewhere they move between columns.
    const bool tree_rule = (current && first_column && *current == *first_column) || !have_columns;
    bool acted = true;
    switch (kind) {
      case keys::kUp:
        // Without a cursor, the first Up or Down lands on row 0 instead of moving from it.
        if (!cursor_row) {
          row_step(0, shift, current);
        } else if (r > 0) {
          row_step(r - 1, shift, current);
        }
        break;
      case keys::kDown:
        if (!cursor_row) {
          row_step(0, shift, current);
        } else if (r < last) {
          row_step(r + 1, shift, current);
        }
        break;
      case keys::kPageUp: {
        const std::int64_t body = std::llround(static_cast<double>(bands.band(Band::Body)) * 64.0);
        std::uint64_t t = row_at_units(std::max<std::int64_t>(0, heights.row_top(r) - body));
        // Guarantees at least one row of movement. If row 5 is taller than the body, going up by
        // the body height could otherwise end on row 5 again. Page down has the matching rule
        // below.
        if (r > 0) t = std::min(t, r - 1);
        else t = 0;
        row_step(t, shift, current);
        break;
      }
      case keys::kPageDown: {
        const std::int64_t body = std::llround(static_cast<double>(bands.band(Band::Body)) * 64.0);
        std::uint64_t t = std::min(last, row_at_units(sat_add(heights.row_top(r), body)));
        if (t <= r && r < last) t = r + 1;
        row_step(t, shift, current);
        break;
      }
      case keys::kHome:
        // In modes 2 and 3 Home and End go to the first and last column; in the others they go to
        // the first and last row.
        if ((selection_mode == 2 || selection_mode == 3) && have_columns) {
          step_column(0);
        } else {
          row_step(0, shift, current);
        }
        break;
      case keys::kEnd:
        if ((selection_mode == 2 || selection_mode == 3) && have_columns) {
          step_column(visible_columns.size() - 1);
        } else {
          row_step(last, shift, current);
        }
        break;
      case keys::kLeft:
      case keys::kRight: {
        const bool right = kind == keys::kRight;
        const auto m = view.model_row(r);
        if (tree_rule && m) {
          const auto mr = static_cast<std::size_t>(*m);
          const bool kids = model.row_has_children(mr);
          const bool open = model.row_is_expanded(mr);
          if (right && kids && !open) {
            pending_toggle = PendingToggle{mr, false};
            break;
          }
          if (!right) {
            if (kids && open) {
              pending_toggle = PendingToggle{mr, false};
              break;
            }
            // Left on a closed row or a leaf looks for its parent: the nearest row above with a
            // smaller depth. With depths 0, 1, 2, 2, row 3 goes to row 1. If the view shows no
            // such row, the key falls through to column movement.
            const std::uint8_t depth = model.row_depth(mr);
            if (depth > 0) {
              bool found = false;
              // Compares before decreasing, so the scan runs from r - 1 down to 0 without the
              // unsigned index wrapping inside the body.
              for (std::uint64_t p = r; p-- > 0;) {
                const auto pm = view.model_row(p);
                if (pm && model.row_depth(static_cast<std::size_t>(*pm)) < depth) {
                  row_step(p, false, current);
                  found = true;
                  break;
                }
              }
              if (found) break;
            }
          }
        }
        const std::int64_t hmax = bands.scroll_max_x;
        if (!have_columns) {
          acted = false;
        } else if (right) {
          if (pos + 1 < visible_columns.size()) {
            step_column(pos + 1);
            if (tv && scroll_x_target < hmax) scroll_x_target = std::min(hmax, scroll_x_target + kColumnScrollUnits);
          } else if (hmax > 0 && scroll_x_target < hmax) {
            scroll_x_target = std::min(hmax, scroll_x_target + kColumnScrollUnits);
            repaint_wanted = true;
          } else {
            // With no column or scrolling left, the key is not taken: the scan goes on and the
            // Context's directional move stays pending.
            acted = false;
          }
        } else if (pos > 0 && current) {
          step_column(pos - 1);
        } else if (scroll_x_target >= 1 && hmax > 0) {
          scroll_x_target = std::max<std::int64_t>(0, scroll_x_target - kColumnScrollUnits);
          repaint_wanted = true;
        } else {
          acted = false;
        }
        break;
      }
      // Tab runs through the columns and wraps to the first column of the next row; with Shift it
      // goes back to the last column of the previous row. The row changes pass false for shift, so
      // Tab never extends the selection.
      case keys::kTab:
        if (!have_columns) {
          acted = false;
        } else if (!shift) {
          if (pos + 1 < visible_columns.size()) {
            step_column(pos + 1);
          } else if (r < last) {
            row_step(r + 1, false, visible_columns.front());
            step_column(0);
          }
        } else if (pos > 0) {
          step_column(pos - 1);
        } else if (r > 0) {
          row_step(r - 1, false, visible_columns.back());
          step_column(visible_columns.size() - 1);
        }
        break;
      case keys::kEnter:
        // On a TV Enter activates the row, whereas elsewhere it starts an edit. Numpad Enter,
        // handled in the default case, follows the same rule.
        if (tv) {
          activate_row(r, model);
        } else {
          edit_key(model, ctx.arenas.arena(), current);
        }
        break;
      case keys::kFunction:
        if (k.fkey == 2) {
          edit_key(model, ctx.arenas.arena(), current);
        } else {
          acted = false;
        }
        break;
      case kKeyActivate:
        activate_row(r, model);
        break;
      default:
        acted = (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
        if (acted) {
          if (tv) {
            activate_row(r, model);
          } else {
            edit_key(model, ctx.arenas.arena(), current);
          }
        }
        break;
    }
    // The first key the table takes ends the scan, whether it moved or not.
    // A direction or Tab the table took keeps the focus here: the Context's
    // pending directional move and its Tab move are dropped.
    if (acted) {
      if (kind == keys::kUp || kind == keys::kDown || kind == keys::kLeft || kind == keys::kRight ||
          kind == keys::kTab) {
        in.nav_direction = welmo_core::input::kNoDirection;
      }
      if (kind == keys::kTab) in.tab_steps = 0;
      break;
    }
  }

  // Select all and copy, with exact modifiers.
  const keys::Modifiers ctrl_shift{1, 1, 0, 0};
  const keys::Modifiers meta_shift{0, 1, 0, 1};
  const keys::Key a{keys::kLetterA, 0, 0};
  const keys::Key c{keys::kLetterC, 0, 0};
  if ((in.key_pressed(a, ctrl_only) || in.key_pressed(a, meta_only)) && selection_mode != 0) {
    selection.clear();
    selection.insert(0, last);
    response.selection_changed = true;
  }
  if (in.key_pressed(c, ctrl_shift) || in.key_pressed(c, meta_shift)) {
    copy_rows(ctx, model, true);
  } else if (in.key_pressed(c, ctrl_only) || in.key_pressed(c, meta_only)) {
    copy_rows(ctx, model, false);
  }
  // Clearing the flag after passing it on keeps one request from causing a redraw in every later
  // call.
  if (repaint_wanted) ctx.repaint_requested = 1;
  repaint_wanted = false;
}

// Selects row r alone, makes it both cursor and anchor, and scrolls to it. If the row has children
// a toggle is queued whether it is open or closed; the tree itself is not changed here.
void MegaTableState::activate_row(std::uint64_t r, TableModel& model) {
  selection.clear();
  selection.insert(r, r);
  anchor_row = r;
  cursor_row = r;
  response.selection_changed = true;
  if (const auto m = view.model_row(r)) {
    const auto mr = static_cast<std::size_t>(*m);
    if (model.row_has_children(mr)) pending_toggle = PendingToggle{mr, false};
  }
  scroll_row_into_view(r);
}

}  // namespace welmo_table::table
