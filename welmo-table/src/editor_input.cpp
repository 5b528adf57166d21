#include <algorithm>
#include <charconv>
#include <cmath>

#include "oslayer/utf8.hpp"
#include "paint_internal.hpp"
#include "table_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-table/text_units.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_table::table {

namespace {

using welmo_core::context::Context;
namespace keys = welmo_core::keys;

using detail::kEditorTextInset;

float editor_text_size(float text_scale) {
  return std::isfinite(text_scale) ? std::max(std::round(12.5f * text_scale), 9.0f) : 9.0f;
}

bool letter(const keys::Key& k, std::uint8_t kind, char32_t lower) {
  if (k.kind == kind) return true;
  return k.kind == keys::kCharacter && (k.code == lower || k.code == lower - 32);
}

bool is_enter(const keys::Key& k) {
  return k.kind == keys::kEnter || (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
}

// A number as the editor writes it back: whole numbers rounded (not a number
// as 0), others in the shortest form that reads back the same, never with an
// exponent.
std::string number_text(double v, bool whole) {
  if (whole) v = std::isnan(v) ? 0.0 : std::round(v);
  if (v == 0.0) v = 0.0;  // no "-0"
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

double read_number(std::string_view text) {
  text = detail::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || std::isnan(v)) return 0.0;
  return v;
}

}  // namespace

void MegaTableState::cancel_editor() {
  if (!edit_cell) return;
  response.edit_cancelled = *edit_cell;
  edit_cell.reset();
  edit_buffer.clear();
  edit_caret = 0;
  edit_anchor.reset();
  edit_error.reset();
  edit_undo.clear();
  edit_redo.clear();
  edit_mouse_selecting = false;
}

void MegaTableState::editor_tab(TableModel& model, FrameArena& arena, bool backward) {
  if (!edit_cell) return;
  const ModelCell from = *edit_cell;
  close_editor();
  const std::size_t n = visible_columns.size();
  const std::uint64_t rows = view.display_count();
  if (n == 0 || rows == 0) return;
  std::uint64_t row = 0;
  if (const auto d = view.display_row_of(from.row)) {
    row = *d;
  } else if (cursor_row) {
    row = *cursor_row;
  }
  row = std::min(row, rows - 1);
  const auto it = std::find(visible_columns.begin(), visible_columns.end(), from.column);
  std::size_t pos = it == visible_columns.end() ? 0 : static_cast<std::size_t>(it - visible_columns.begin());
  const std::size_t tries = std::min<std::size_t>(2 * n, 64);
  for (std::size_t t = 0; t < tries; ++t) {
    if (!backward) {
      if (++pos == n) {
        pos = 0;
        if (++row >= rows) return;
      }
    } else if (pos-- == 0) {
      pos = n - 1;
      if (row-- == 0) return;
    }
    const auto m = view.model_row(row);
    if (!m) continue;
    const auto model_row = static_cast<std::size_t>(*m);
    const std::size_t column = visible_columns[pos];
    EditStart start = begin_edit(model, model_row, column, arena);
    if (!start.editor) continue;
    cursor_row = row;
    cursor_column = column;
    open_editor(model_row, column, std::move(start.text), std::move(*start.editor));
    scroll_row_into_view(row);
    return;
  }
}

void MegaTableState::editor_input(Context& ctx, TableModel& model, welmo_layout::text_sizer::TextSizer& sizer,
                                  float text_scale) {
  if (!edit_cell || filter_edit_column) return;
  auto& in = ctx.input;
  const std::string_view whole = edit_buffer;
  edit_caret = text_units::cluster_start(whole, std::min(edit_caret, edit_buffer.size()));
  if (edit_anchor) edit_anchor = text_units::cluster_start(whole, std::min(*edit_anchor, edit_buffer.size()));
  const float size = editor_text_size(text_scale) * ctx.scale;

  // Pointer: the rectangle is last frame's box.
  const auto [ex, ey, ew, eh] = edit_cell_rect;
  const bool rect_valid = std::isfinite(ex) && std::isfinite(ey) && std::isfinite(ew) && std::isfinite(eh) &&
                          ew > 0.0f && eh > 0.0f;
  if (rect_valid) {
    const float dx = in.pointer_pos.x * ctx.scale;
    const float dy = in.pointer_pos.y * ctx.scale;
    const bool inside = in.pointer_valid && dx >= ex && dy >= ey && dx < ex + ew && dy < ey + eh;
    if (in.button_pressed[0] && inside) {
      const std::size_t at = caret_from_x(dx, size, sizer);
      if (in.modifiers.shift != 0) {
        if (!edit_anchor) edit_anchor = edit_caret;
      } else {
        edit_anchor = at;
      }
      edit_caret = at;
      edit_mouse_selecting = true;
    } else if (edit_mouse_selecting && in.button_down[0]) {
      edit_caret = caret_from_x(dx, size, sizer);
    } else if (in.button_released[0]) {
      edit_mouse_selecting = false;
      if (edit_anchor && *edit_anchor == edit_caret) edit_anchor.reset();
    }
  }
  if (!focused) return;

  const bool text_kind = !open_cell_editor || !(std::holds_alternative<ToggleEditor>(*open_cell_editor) ||
                                                std::holds_alternative<ChoiceEditor>(*open_cell_editor));
  auto selection = [&]() -> std::pair<std::size_t, std::size_t> {
    if (!edit_anchor || *edit_anchor == edit_caret) return {edit_caret, edit_caret};
    return {std::min(*edit_anchor, edit_caret), std::max(*edit_anchor, edit_caret)};
  };
  // Takes out the selection (one undo step); false when it is empty.
  auto delete_selection = [&]() {
    const auto [a, b] = selection();
    if (a == b) return false;
    push_undo();
    edit_buffer.erase(a, b - a);
    edit_caret = a;
    edit_anchor.reset();
    return true;
  };
  auto insert = [&](std::string_view text) {
    if (!delete_selection()) push_undo();
    edit_buffer.insert(edit_caret, text);
    edit_caret += text.size();
    edit_anchor.reset();
    edit_error.reset();
  };

  if (text_kind) {
    for (const std::uint32_t cp : in.chars) {
      if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
      std::string bytes;
      if (!oslayer::utf8::append(bytes, cp)) continue;
      insert(bytes);
    }
  }

  std::optional<std::string> copied;
  auto move_caret = [&](std::size_t to, bool shift) {
    if (shift) {
      if (!edit_anchor) edit_anchor = edit_caret;
    } else {
      edit_anchor.reset();
    }
    edit_caret = to;
  };
  auto replace_all = [&](std::string text) {
    push_undo();
    edit_buffer = std::move(text);
    edit_caret = edit_buffer.size();
    edit_anchor.reset();
    edit_error.reset();
  };
  for (std::size_t e = 0; e < in.key_events.size() && edit_cell; ++e) {
    const keys::KeyEvent& ev = in.key_events[e];
    if (ev.pressed == 0 || in.is_consumed(e)) continue;
    const keys::Key& k = ev.key;
    const bool shift = ev.modifiers.shift != 0;
    const bool command = ev.modifiers.ctrl != 0 || ev.modifiers.win != 0;
    if (k.kind == keys::kTab) {
      // The editor took the key: focus stays in the table.
      in.nav_direction = welmo_core::input::kNoDirection;
      in.tab_steps = 0;
      editor_tab(model, ctx.arenas.arena(), shift);
      break;
    }
    if (is_enter(k)) {
      if (const auto* choice = open_cell_editor ? std::get_if<ChoiceEditor>(&*open_cell_editor) : nullptr;
          choice != nullptr && editor_choice < choice->options.size()) {
        edit_buffer = choice->options[editor_choice];
      }
      close_editor();
      break;
    }
    if (k.kind == keys::kEscape) {
      cancel_editor();
      break;
    }
    if (command) {
      if (letter(k, keys::kLetterA, U'a')) {
        edit_anchor = 0;
        edit_caret = edit_buffer.size();
      } else if (letter(k, keys::kLetterC, U'c') || letter(k, keys::kLetterX, U'x')) {
        auto [a, b] = selection();
        if (a == b) {
          a = 0;
          b = edit_buffer.size();
        }
        copied = edit_buffer.substr(a, b - a);
        if (letter(k, keys::kLetterX, U'x') && a != b) {
          push_undo();
          edit_buffer.erase(a, b - a);
          edit_caret = a;
          edit_anchor.reset();
          edit_error.reset();
        }
      } else if (letter(k, keys::kLetterV, U'v')) {
        if (text_kind && ctx.clipboard_in) insert(*ctx.clipboard_in);
      } else if ((letter(k, keys::kLetterZ, U'z') && shift) || letter(k, keys::kLetterY, U'y')) {
        if (!edit_redo.empty()) {
          edit_undo.push_back({edit_buffer, edit_caret});
          edit_buffer = std::move(edit_redo.back().text);
          edit_caret = std::min(edit_redo.back().caret, edit_buffer.size());
          edit_redo.pop_back();
          edit_anchor.reset();
        }
      } else if (letter(k, keys::kLetterZ, U'z')) {
        if (!edit_undo.empty()) {
          edit_redo.push_back({edit_buffer, edit_caret});
          edit_buffer = std::move(edit_undo.back().text);
          edit_caret = std::min(edit_undo.back().caret, edit_buffer.size());
          edit_undo.pop_back();
          edit_anchor.reset();
        }
      }
      continue;
    }
    switch (k.kind) {
      case keys::kBackspace:
        if (!text_kind || delete_selection()) break;
        if (edit_caret > 0) {
          const std::size_t at = text_units::cluster_start(edit_buffer, edit_caret - 1);
          push_undo();
          edit_buffer.erase(at, edit_caret - at);
          edit_caret = at;
          edit_error.reset();
        }
        break;
      case keys::kDelete:
        if (!text_kind || delete_selection()) break;
        if (edit_caret < edit_buffer.size()) {
          const std::size_t end = text_units::next_grapheme_end(edit_buffer, edit_caret);
          push_undo();
          edit_buffer.erase(edit_caret, end - edit_caret);
          edit_error.reset();
        }
        break;
      case keys::kLeft:
        move_caret(edit_caret == 0 ? 0 : text_units::cluster_start(edit_buffer, edit_caret - 1), shift);
        break;
      case keys::kRight:
        move_caret(text_units::next_grapheme_end(edit_buffer, edit_caret), shift);
        break;
      case keys::kHome:
        move_caret(0, shift);
        break;
      case keys::kEnd:
        move_caret(edit_buffer.size(), shift);
        break;
      case keys::kUp:
      case keys::kDown: {
        if (!open_cell_editor) break;
        const bool up = k.kind == keys::kUp;
        if (const auto* num = std::get_if<NumberEditor>(&*open_cell_editor)) {
          double v = read_number(edit_buffer) + (up ? num->step : -num->step);
          if (num->minimum && v < *num->minimum) v = *num->minimum;
          if (num->maximum && v > *num->maximum) v = *num->maximum;
          replace_all(number_text(v, num->integer));
        } else if (const auto* choice = std::get_if<ChoiceEditor>(&*open_cell_editor)) {
          const std::size_t count = choice->options.size();
          if (count == 0) break;
          const std::size_t at = std::min(editor_choice, count - 1);
          editor_choice = up ? (at == 0 ? count - 1 : at - 1) : (at + 1 == count ? 0 : at + 1);
          edit_buffer = choice->options[editor_choice];
          edit_caret = edit_buffer.size();
          edit_anchor.reset();
        }
        break;
      }
      default:
        break;
    }
  }
  if (copied) ctx.clipboard_out = std::move(*copied);
}

void MegaTableState::paint_editor(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                  welmo_layout::text_sizer::TextEngine& engine, float content_x, float content_w,
                                  float row_y, float row_h, const std::array<float, 4>& cell_clip) {
  const float s = ctx.scale;
  detail::Painter p(draw_list, engine, s);
  const float shake = std::isfinite(editor_shake.value) ? editor_shake.value : 0.0f;
  const float bx = content_x + (4.0f + shake) * s;
  const float by = row_y + 2.0f * s;
  const float bw = std::max(content_w - 8.0f * s, 16.0f * s);
  const float bh = std::max(row_h - 4.0f * s, 2.0f);
  const std::uint32_t rim = edit_error ? theme.crimson.dot : theme.accent_glacial;
  const float line = std::max(1.5f * s, 1.0f);
  p.rim_rect(bx, by, bw, bh, 4.0f * s, theme.bg_well_recessed, rim, line, cell_clip);
  edit_cell_rect = {bx, by, bw, bh};
  edit_cell_bounds = {content_x, row_y, content_w, row_h};

  const detail::Clip clip{std::max(bx, cell_clip[0]), std::max(by, cell_clip[1]), std::min(bx + bw, cell_clip[2]),
                          std::min(by + bh, cell_clip[3])};
  const float size = editor_text_size(theme.text_scale) * s;
  const float tx = bx + kEditorTextInset * s;
  const std::string_view text = edit_buffer;
  const std::size_t caret = std::min(edit_caret, text.size());
  if (edit_anchor && *edit_anchor != caret) {
    const std::size_t a = std::min(*edit_anchor, caret);
    const std::size_t b = std::min(std::max(*edit_anchor, caret), text.size());
    const float x0 = tx + p.measure(text.substr(0, a), 0, size);
    const float x1 = tx + p.measure(text.substr(0, b), 0, size);
    p.rect(x0, by + 3.0f * s, std::max(x1 - x0, 2.0f), std::max(bh - 6.0f * s, 2.0f), 2.0f * s,
           detail::with_alpha(theme.accent_glacial, 72), clip);
  }
  p.text(text, tx, by, std::max(bw - kEditorTextInset * s, 0.0f), bh, clip, theme.ink_primary, size, 0);
  if (std::fmod(ctx.elapsed, 1.0) < 0.65) {
    const float cx = std::min(tx + p.measure(text.substr(0, caret), 0, size), bx + bw - 3.0f * s);
    p.rect(cx, by + 4.0f * s, line, std::max(bh - 8.0f * s, 2.0f), 0.0f, rim, clip);
  }
  if (!edit_error) return;
  const float t = std::clamp(std::isfinite(editor_error_anim.value) ? editor_error_anim.value : 1.0f, 0.1f, 1.0f);
  const float w = std::max(bw, 140.0f * s);
  const float y = by + bh + 2.0f * s - (1.0f - t) * 4.0f * s;
  const auto alpha = static_cast<std::uint32_t>(std::lround(256.0f * t));
  const detail::Clip none{-1e9f, -1e9f, 1e9f, 1e9f};
  p.rim_rect(bx, y, w, 18.0f * s, 3.0f * s, detail::alpha_times(theme.crimson.glass_tint, alpha),
             detail::alpha_times(theme.crimson.dot, alpha), 1.0f, none);
  const float err = (std::isfinite(theme.text_scale) ? std::max(std::round(10.5f * theme.text_scale), 9.0f) : 9.0f) * s;
  p.text(*edit_error, bx + 6.0f * s, y, std::max(w - 12.0f * s, 0.0f), 18.0f * s, none, theme.crimson.text, err,
         detail::kTextSingleLine);
}

}  // namespace welmo_table::table
