#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "oslayer/utf8.hpp"
#include "paint_internal.hpp"
#include "table_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-table/text_units.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/row_tints.hpp"

namespace welmo_table::table {

namespace {

using welmo_core::context::Context;
namespace keys = welmo_core::keys;

struct FindButton {
  std::string_view label;
  float width;
};
// Previous, next, case, filter, close: the order presses are tested in.
constexpr std::array<FindButton, 5> kFindButtons = {
    FindButton{"\u25B2", 22.0f}, FindButton{"\u25BC", 22.0f}, FindButton{"Aa", 26.0f}, FindButton{"Filter", 42.0f},
    FindButton{"\u00D7", 22.0f}};
using detail::kCursorHand;
using detail::nominal;


}  // namespace

void MegaTableState::go_to_match(bool next) {
  const std::size_t count = find_matches.size();
  if (count == 0) return;
  const std::size_t at = std::min(find_current, count - 1);
  find_current = next ? (at + 1) % count : (at == 0 ? count - 1 : at - 1);
  const std::uint64_t row = find_matches[find_current];
  selection.clear();
  selection.insert(row, row);
  anchor_row = row;
  cursor_row = row;
  response.selection_changed = true;
  if (row >= heights.row_count()) return;
  // The body's own scroll range, so a match near the end stays inside it.
  const std::int64_t top =
      std::clamp<std::int64_t>(heights.row_top(row), 0, std::max<std::int64_t>(bands.scroll_max_y, 0));
  scroll_y = top;
  scroll_y_target = top;
  scroll_velocity_y = 0.0f;
  repaint_wanted = true;
}

void MegaTableState::close_find(TableModel& model, FrameArena& arena) {
  find_open = false;
  find_query.clear();
  find_caret = 0;
  find_matches.clear();
  find_current = 0;
  find_truncated = false;
  if (find_filters_rows) {
    find_filters_rows = false;
    refilter(model, arena);
  }
}

void MegaTableState::find_bar_input(Context& ctx, TableModel& model) {
  if (!find_open) return;
  auto& in = ctx.input;
  FrameArena& arena = ctx.arenas.arena();
  if (hovered && in.button_pressed[0]) {
    const float px = in.pointer_pos.x;
    const float py = in.pointer_pos.y;
    for (std::size_t b = 0; b < find_buttons.size(); ++b) {
      const auto [x, y, w, h] = find_buttons[b];
      if (!(w > 0.0f && h > 0.0f) || px < x || py < y || px >= x + w || py >= y + h) continue;
      switch (b) {
        case 0:
          go_to_match(false);
          break;
        case 1:
          go_to_match(true);
          break;
        case 2:
          find_case_sensitive = !find_case_sensitive;
          find_rows(model, arena);
          break;
        case 3:
          find_filters_rows = !find_filters_rows;
          refilter(model, arena);
          break;
        default:
          close_find(model, arena);
          return;
      }
      break;
    }
  }
  if (filter_edit_column || !focused) return;

  find_caret = text_units::cluster_start(find_query, std::min(find_caret, find_query.size()));
  bool changed = false;
  auto insert = [&](std::string_view text) {
    find_query.insert(find_caret, text);
    find_caret += text.size();
    changed = true;
  };
  for (const std::uint32_t cp : in.chars) {
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    std::string bytes;
    if (oslayer::utf8::append(bytes, cp)) insert(bytes);
  }
  for (std::size_t e = 0; e < in.key_events.size(); ++e) {
    const keys::KeyEvent& ev = in.key_events[e];
    if (ev.pressed == 0 || in.is_consumed(e)) continue;
    const keys::Key& k = ev.key;
    const bool enter = k.kind == keys::kEnter || (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
    if (enter) {
      // Matches first, so that Enter right after typing goes to them.
      if (changed || research_requested) {
        find_rows(model, arena);
        changed = false;
      }
      go_to_match(ev.modifiers.shift == 0);
      continue;
    }
    if (k.kind == keys::kEscape) {
      close_find(model, arena);
      return;
    }
    switch (k.kind) {
      case keys::kBackspace:
        if (find_caret > 0) {
          const std::size_t at = text_units::cluster_start(find_query, find_caret - 1);
          find_query.erase(at, find_caret - at);
          find_caret = at;
          changed = true;
        }
        break;
      case keys::kDelete:
        if (find_caret < find_query.size()) {
          find_query.erase(find_caret, text_units::next_grapheme_end(find_query, find_caret) - find_caret);
          changed = true;
        }
        break;
      case keys::kLeft:
        if (find_caret > 0) find_caret = text_units::cluster_start(find_query, find_caret - 1);
        break;
      case keys::kRight:
        find_caret = text_units::next_grapheme_end(find_query, find_caret);
        break;
      case keys::kHome:
        find_caret = 0;
        break;
      case keys::kEnd:
        find_caret = find_query.size();
        break;
      default: {
        const bool v = k.kind == keys::kLetterV || (k.kind == keys::kCharacter && (k.code == U'v' || k.code == U'V'));
        if (v && (ev.modifiers.ctrl != 0 || ev.modifiers.win != 0) && ctx.clipboard_in) insert(*ctx.clipboard_in);
        break;
      }
    }
  }
  if (!changed) return;
  // Once per frame, after all of the frame's edits.
  if (find_filters_rows) refilter(model, arena);
  find_rows(model, arena);
  refilter_requested = false;
}

void MegaTableState::paint_find_bar(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                    welmo_layout::text_sizer::TextEngine& engine) {
  const auto band = static_cast<std::size_t>(Band::FindBar);
  if (!find_open || !(bands.height[band] > 0.0f) || table_rect[2] < 80.0f) {
    find_buttons = {};
    return;
  }
  const float s = ctx.scale;
  detail::Painter p(draw_list, engine, s);
  const float y = bands.device_y[band];
  const float h = bands.device_height[band];
  const float x = bands.table_device_x;
  const float w = bands.table_device_width;
  const detail::Clip bar{x, y, x + w, y + h};
  p.rect(x, y, w, h, 0.0f, theme.bg_well_recessed, bar);
  p.rect(x, y + h - 1.0f, w, 1.0f, 0.0f, theme.border_hairline, bar);

  namespace rt = welmo_widgets::basic::row_tints;
  const rt::RowTints tints = rt::row_tints(theme);
  // Buttons from right to left, stored in logical px for the next frame.
  const float top = y / s;
  float bx = table_rect[0] + table_rect[2] - 8.0f;
  const float px = ctx.input.pointer_pos.x;
  const float py = ctx.input.pointer_pos.y;
  for (std::size_t i = kFindButtons.size(); i-- > 0;) {
    const FindButton& b = kFindButtons[i];
    bx -= b.width + 4.0f;
    find_buttons[i] = {bx, top + 5.0f, b.width, 22.0f};
    const bool on = (i == 2 && find_case_sensitive) || (i == 3 && find_filters_rows);
    const bool hot = hovered && ctx.input.pointer_valid && px >= bx && py >= top + 5.0f && px < bx + b.width &&
                     py < top + 27.0f;
    if (hot) set_cursor(ctx, kCursorHand);
    const float dx = bx * s;
    const float dy = (top + 5.0f) * s;
    if (on || hot) {
      p.rect(dx, dy, b.width * s, 22.0f * s, 4.0f * s,
             on ? detail::with_alpha(theme.accent_glacial, 0x34) : rt::hover_colour(tints, tints.hover_fill_alpha, 1.0f),
             bar);
    }
    p.text(b.label, dx, dy, b.width * s, 22.0f * s, bar, on ? theme.accent_glacial : theme.ink_secondary,
           nominal(10.5f, theme) * s, 0, 1);
  }

  const float counter_w = find_truncated ? 116.0f : 64.0f;
  const float field_right = std::max(find_buttons[0][0] - counter_w - 6.0f, table_rect[0] + 60.0f);
  const float fx = x + 12.0f * s;
  const float fw = std::max(field_right * s - fx, 0.0f);
  const detail::Clip field{x, y, std::max(field_right * s, x), y + h};
  const float qsize = nominal(12.0f, theme) * s;
  if (find_query.empty()) {
    p.text("Find in table... (Enter/Shift+Enter, Esc to close)", fx, y, fw, h, field, theme.ink_muted, qsize,
           detail::kTextSingleLine);
  } else {
    p.text(find_query, fx, y, fw, h, field, theme.ink_primary, qsize, detail::kTextSingleLine);
  }
  if (!filter_edit_column && focused && std::fmod(ctx.elapsed, 1.0) < 0.65) {
    const std::size_t caret = std::min(find_caret, find_query.size());
    const float cx = fx + p.measure(std::string_view(find_query).substr(0, caret), 0, qsize);
    p.rect(cx, y + 7.0f * s, std::max(1.0f, 1.5f * s), std::max(h - 14.0f * s, 1.0f), 0.0f, theme.accent_glacial,
           field);
  }
  const std::size_t count = find_matches.size();
  const std::string counter = fmt::format("{}/{}{}", count == 0 ? 0 : find_current + 1, count,
                                          find_truncated ? "+ (200k cap)" : "");
  const float cx = field_right * s;
  p.text(counter, cx, y, counter_w * s, h, bar, find_truncated ? theme.amber.text : theme.ink_secondary,
         nominal(11.0f, theme) * s, detail::kTextSingleLine | detail::kTextMonospace, 1);
}

}  // namespace welmo_table::table
