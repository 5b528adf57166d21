#include <algorithm>
#include <cmath>
#include <optional>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/tokens.hpp"
#include "springs.hpp"

namespace welmo_table::table {

namespace detail {

void advance_spring(Spring& s, float dt, bool reduced_motion, welmo_core::context::Context& ctx) {
  if (reduced_motion) {
    if (!std::isfinite(s.target)) s.target = 0.0f;
    s.value = s.target;
    s.velocity = 0.0f;
    s.settled = 1;
    return;
  }
  if (s.step(dt)) ctx.repaint_requested = 1;
}

void settle_spring(Spring& s, float target, float dt, bool reduced_motion, welmo_core::context::Context& ctx) {
  (void)welmo_core::spring::retarget(s, target);
  advance_spring(s, dt, reduced_motion, ctx);
}

}  // namespace detail

namespace {

using welmo_core::context::Context;


// Fades a value toward 0 by rate x dt while it runs; true while running.
bool fade(float& value, float rate, float dt, float clear_below) {
  if (!(value > 0.0f)) {
    value = 0.0f;
    return false;
  }
  value = std::max(0.0f, value - rate * dt);
  if (value <= clear_below) value = 0.0f;
  return value > 0.0f;
}

void sync_columns(MegaTableState& s) {
  const std::size_t n = s.columns.size();
  s.filters.resize(n);
  if (s.footer_texts.size() != n) {
    s.footer_texts.resize(n);
    s.aggregates_stale = true;
  }
  if (s.header_springs.hover.size() != n) {
    s.header_springs.resize(n);
    s.measured_widths.resize(n, 0.0f);
  }
}

float frame_step(MegaTableState& s, double now) {
  float dt = kFallbackDt;
  if (s.last_frame_time != 0.0 && now > s.last_frame_time) {
    dt = std::clamp(static_cast<float>(now - s.last_frame_time), kMinFrameDt, kMaxFrameDt);
  }
  s.last_frame_time = now;
  return dt;
}

void refresh_from_model(MegaTableState& s, TableModel& model, FrameArena& arena) {
  const std::uint64_t rows = model.row_count();
  const bool count_changed = rows != s.last_row_count;
  s.intake(rows);
  if (s.refilter_requested) s.refilter(model, arena);
  if (s.auto_resort && (s.sort_pending || (!s.sort_keys.empty() && count_changed))) s.apply_sort(model, arena);
  s.last_row_count = rows;
  if (s.research_requested) s.find_rows(model, arena);
  if (s.footer_shown && s.aggregates_stale) s.compute_footer(model, arena);
}

void step_animations(MegaTableState& s, Context& ctx, bool reduced) {
  const float dt = s.frame_dt;
  bool running = false;
  if (fade(s.cell_flash, 2.2f, dt, 0.01f)) running = true;
  if (fade(s.row_flash, 3.0f, dt, 0.01f)) running = true;
  if (s.cell_flash == 0.0f && s.row_flash == 0.0f) s.flash_cell.reset();
  if (fade(s.copy_flash, 1.9f, dt, 0.0f)) running = true;
  if (fade(s.copied_timer, 1.0f, dt, 0.0f)) running = true;
  if (running) ctx.repaint_requested = 1;

  detail::advance_spring(s.editor_shake, dt, reduced, ctx);
  (void)welmo_core::spring::retarget(s.editor_error_anim, s.edit_error ? 1.0f : 0.0f);
  detail::advance_spring(s.editor_error_anim, dt, reduced, ctx);
  if (!reduced) return;
  // Reduced motion: everything the table animates rests at its target now.
  for (Spring* sp : {&s.resize_edge, &s.overscroll_spring_y, &s.overscroll_spring_x, &s.row_actions_reveal,
                     &s.scrollbar_emphasis, &s.hscroll_opacity, &s.column_menu_anim, &s.context_menu_anim,
                     &s.column_menu_highlight_anim, &s.context_menu_highlight_anim}) {
    detail::advance_spring(*sp, dt, true, ctx);
  }
  for (Spring& sp : s.focus_ring) detail::advance_spring(sp, dt, true, ctx);
  for (auto* list : {&s.header_springs.hover, &s.header_springs.press, &s.header_springs.drag_offset,
                     &s.header_springs.sort_angle, &s.header_springs.pulse}) {
    for (Spring& sp : *list) detail::advance_spring(sp, dt, true, ctx);
  }
  for (ChevronSpring& c : s.chevrons) detail::advance_spring(c.spring, dt, true, ctx);
}

// Where the Context's Tab move sent the focus away from the table.
struct TabHeld {
  welmo_core::id::WidgetId moved_to = 0;
  std::optional<std::uint32_t> moved_to_node;  // its node, when made before the table's
};

// Whether the pointer is over the table, whether it has the keys, and the
// row under files dragged onto the window. When a Tab moved the focus off
// the table, which had it before this frame, the table takes it back for
// its key step and returns where it went: the table gives it up only when
// that step leaves the Tab alone.
std::optional<TabHeld> pointer_step(MegaTableState& s, Context& ctx) {
  auto& in = ctx.input;
  const auto [x, y, w, h] = s.table_rect;
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;
  bool inside = in.pointer_valid && px >= x && py >= y && px < x + w && py < y + h;
  // The table's own open popups keep the pointer.
  const std::array<std::pair<bool, std::uint64_t>, 4> popups = {
      std::pair{s.column_menu_open, s.column_menu_node}, std::pair{s.context_menu_open, s.context_menu_node},
      std::pair{s.aggregate_menu_column.has_value(), s.aggregate_menu_node},
      std::pair{s.edit_cell.has_value(), s.cell_editor_popup_node}};
  for (const auto& [open, id] : popups) {
    if (!inside || !open || id == 0) continue;
    const auto* r = ctx.prev_rect_of(id);
    if (r == nullptr) continue;
    const float k = ctx.scale;
    const float rx = r->rect[0] / k;
    const float ry = r->rect[1] / k;
    const float rw = r->rect[2] / k;
    const float rh = r->rect[3] / k;
    if (!std::isfinite(rx) || !std::isfinite(ry) || !(rw > 0.0f) || !(rh > 0.0f) || !std::isfinite(rw) ||
        !std::isfinite(rh)) {
      continue;
    }
    if (px >= rx && py >= ry && px < rx + rw && py < ry + rh) inside = false;
  }
  s.hovered = inside && !covered_by(ctx, s.node_id, in.hovered) && !covered_by(ctx, s.node_id, in.active);
  if (s.hovered && (in.button_pressed[0] || in.button_pressed[1] || in.button_pressed[2])) in.focused = s.node_id;
  std::optional<TabHeld> tab_moved_to;
  if (in.tab_steps != 0 && s.node_id != 0 && in.prev_focused == s.node_id && in.focused != s.node_id) {
    tab_moved_to = TabHeld{in.focused, ctx.focused_node};
    in.focused = s.node_id;
    ctx.focused_node = s.table_node;
  }
  constexpr std::uint8_t kFormFactorTv = 3;
  s.focused = in.focused == s.node_id || (in.focused == 0 && ctx.form_factor == kFormFactorTv);

  if (!s.hovered || ctx.hovered_files.empty()) return tab_moved_to;
  const float below_top = py - s.body_top();
  std::uint64_t row = 0;
  if (below_top >= 0.0f && s.heights.row_count() > 0) {
    row = s.row_at_units(oslayer::numeric::sat_add(
        s.scroll_y, oslayer::numeric::sat_round<std::int64_t>(static_cast<double>(below_top) * 64.0)));
  }
  if (const auto m = s.view.model_row(row)) s.response.file_drop_row = static_cast<std::size_t>(*m);
  return tab_moved_to;
}

// The visible rows and the row under the pointer.
void body_hover(MegaTableState& s, Context& ctx) {
  const auto body_units =
      oslayer::numeric::sat_round<std::int64_t>(static_cast<double>(s.bands.band(Band::Body)) * 64.0);
  s.visible_window(body_units);
  s.hovered_display_row.reset();
  if (!s.hovered || s.heights.row_count() == 0 || s.hscroll_hovered || s.hscroll_drag || s.column_resizing ||
      s.column_dragging || s.vscroll_drag) {
    return;
  }
  constexpr float kScrollbarStrip = 14.0f;
  const float px = ctx.input.pointer_pos.x;
  const float py = ctx.input.pointer_pos.y;
  const float top = s.body_top();
  const float bottom = s.table_rect[1] + s.table_rect[3] - s.bands.band(Band::Footer) - s.bands.band(Band::BottomPinned);
  if (py < top || py > bottom || px >= s.table_rect[0] + s.table_rect[2] - kScrollbarStrip) return;
  const std::uint64_t row = s.row_at_units(oslayer::numeric::sat_add(
      s.scroll_y, oslayer::numeric::sat_round<std::int64_t>(static_cast<double>(py - top) * 64.0)));
  s.hovered_display_row = row;
  if (const auto m = s.view.model_row(row)) s.response.hovered_row = static_cast<std::size_t>(*m);
}

void open_table_node(MegaTableState& s, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme) {
  welmo_layout::style::LayoutStyle style;
  style.width = welmo_layout::style::SizeSpec::fill();
  style.height = welmo_layout::style::SizeSpec::fill();
  const std::uint32_t node = ctx.begin_container(s.table_id, welmo_core::context::WidgetKind::Table, style,
                                                  welmo_core::context::kInheritLayer);
  if (node < ctx.nodes.size()) {
    welmo_core::context::Node& n = ctx.nodes[node];
    n.fill_colour = theme.bg_canvas;
    n.text_colour = theme.ink_primary;
    // Hit-tested like any widget, so the Context's hover (and with it the
    // cursor the table asks for) can land on it; the table keeps its own
    // rules for focus.
    if (n.disabled == 0 && (n.flags & welmo_core::context::kFlagInert) == 0) n.interactive = 1;
    n.flags = static_cast<std::uint16_t>(n.flags & ~welmo_core::context::kFlagFocusOnPress);
    s.node_id = ctx.nodes[node].id;
    s.table_node = node;
    if (const auto* prev = ctx.prev_rect_of(ctx.nodes[node].id)) {
      // The record is in device px; the table lays itself out in logical px.
      const float k = ctx.scale;
      s.table_rect = {prev->rect[0] / k, prev->rect[1] / k, prev->rect[2] / k, prev->rect[3] / k};
    }
  }
  const float width = s.table_rect[2];
  s.card_mode = s.card_threshold && width > 0.0f && width < *s.card_threshold;
}

}  // namespace

void MegaTable::show(MegaTableState& state, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                     TableModel& model, welmo_layout::text_sizer::TextEngine& engine) {
  // 1. Per-column arrays, order check, the one-time layout restore.
  sync_columns(state);
  (void)state.check_column_order();
  MegaTable::restore_columns(state, ctx.memory);

  // 2. Response reset, model refresh, footer statistics.
  state.response = MegaTableResponse{};
  refresh_from_model(state, model, ctx.arenas.arena());

  // 3. Frame time, fades, springs, the table node, card mode.
  state.draw_list.clear();
  state.frame_dt = frame_step(state, ctx.elapsed);
  step_animations(state, ctx, theme.reduced_motion);
  open_table_node(state, ctx, theme);

  // 4. Bands, column regions, scroll ranges.
  state.layout_bands(theme.density_scale, ctx.scale);

  // 5. Pointer: hover, focus, the file-drop row.
  const std::optional<TabHeld> tab_moved_to = pointer_step(state, ctx);

  // 6. Filter row and find bar.
  state.filter_row_input(ctx, model);
  state.find_bar_input(ctx, model);

  // 7. Scrolling.
  state.scroll_input(ctx, theme.reduced_motion);

  // 8. Header cells (after the drag preview has moved its springs).
  state.drag_preview(ctx, theme.reduced_motion);
  state.layout_header_cells(ctx.scale);

  // 9. Keyboard: the open editor takes it, else navigation.
  if (state.edit_cell && !state.filter_edit_column) {
    state.editor_input(ctx, model, engine, theme.text_scale);
  } else {
    state.keyboard(ctx, model);
  }
  if (tab_moved_to && ctx.input.tab_steps != 0) {
    // Not taken here: the focus goes on as the Tab sent it.
    ctx.input.focused = tab_moved_to->moved_to;
    ctx.focused_node = tab_moved_to->moved_to_node;
    state.focused = false;
  }

  // 10. Header gestures; the vertical scrollbar; the header's springs and
  // painting.
  state.header_gestures(ctx, theme, model, engine);
  state.scroll_vertical(ctx, theme);
  state.header_animations(ctx, theme.reduced_motion);
  state.paint_header(ctx, theme, engine);
  state.paint_filter_row(ctx, theme, engine);
  state.paint_find_bar(ctx, theme, engine);

  // 11. Body: the visible rows, the row and cell under the pointer.
  body_hover(state, ctx);
  state.hover_cells(ctx, model, theme);
  state.row_action_hit(ctx, theme.reduced_motion);
  state.row_borders(ctx);
  state.body_clicks(ctx, model);
  state.auto_row_heights(model, theme, engine, ctx.arenas.arena());
  state.focus_ring_step(ctx, theme.reduced_motion);

  // 12. Body rows (or the empty state), scrollbars; the copy badge last.
  state.paint_pinned_band(ctx, theme, model, engine, true);
  state.paint_body(ctx, theme, model, engine);
  state.paint_row_overlays(ctx, theme, engine);
  state.paint_pinned_band(ctx, theme, model, engine, false);
  state.paint_footer(ctx, theme, engine);
  state.paint_scrollbars(ctx, theme, engine);
  state.paint_edge_overlays(ctx, theme, engine);
  state.paint_autoscroll_marker(ctx, theme, engine);
  state.paint_copied_badge(ctx, theme, engine);

  // 13. The frame's commands go to the node; the accessibility nodes.
  ctx.paint(state.table_node, state.draw_list);
  state.accessibility_nodes(ctx, engine);
  state.popups(ctx, theme, model, engine);

  ctx.end_container();
}

void MegaTable::post_frame(MegaTableState& state, TableModel& model) {
  bool changed = false;
  const std::uint8_t tree = std::exchange(state.pending_tree_request, kNoTreeRequest);
  if (tree == kCollapseAll) {
    model.collapse_all();
    changed = true;
  } else if (tree == kExpandAll) {
    model.expand_all();
    changed = true;
  }
  if (const auto toggle = std::exchange(state.pending_toggle, std::nullopt)) {
    model.toggle_row_expanded(toggle->row, toggle->shift);
    changed = true;
  }
  if (auto move = std::exchange(state.pending_move, std::nullopt)) {
    model.move_rows(move->rows, move->target);
    changed = true;
  }
  if (changed) {
    const std::uint64_t rows = model.row_count();
    if (state.auto_resort && !state.sort_keys.empty()) {
      FrameArena scratch = make_scratch_arena();
      state.intake(rows);
      state.apply_sort(model, scratch);
    } else {
      state.intake(rows);
      state.aggregates_stale = true;
    }
  }

  auto commit = std::exchange(state.pending_commit, std::nullopt);
  if (!commit || !commit->text) return;
  const ModelCell cell = commit->cell;
  if (auto error = model.set_cell_text(cell.row, cell.column, *commit->text)) {
    // Rejected: the user's text comes back with the reason, and the
    // editor shakes.
    state.edit_cell = cell;
    state.edit_buffer = std::move(*commit->text);
    state.edit_caret = state.edit_buffer.size();
    state.edit_anchor.reset();
    state.edit_error = std::move(*error);
    Spring& shake = state.editor_shake;
    shake.velocity = std::isfinite(shake.velocity) ? shake.velocity + kRejectShake : kRejectShake;
    if (!(std::fabs(shake.velocity) <= 0.001f && std::fabs(shake.value - shake.target) <= 1e-4f)) shake.settled = 0;
    return;
  }
  state.edit_error.reset();
  state.edit_undo.clear();
  state.edit_redo.clear();
  state.response.edit_committed = cell;
  state.flash_cell = cell;
  state.cell_flash = 1.0f;
  state.row_flash = 1.0f;
  state.aggregates_stale = true;
}

MegaTableResponse mega_table(MegaTableState& state, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             TableModel& model, welmo_layout::text_sizer::TextEngine& engine) {
  MegaTable::show(state, ctx, theme, model, engine);
  MegaTable::post_frame(state, model);
  return state.response;
}

}  // namespace welmo_table::table
