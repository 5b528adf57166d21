#include <algorithm>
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

bool typed_control(std::uint32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

}  // namespace

void MegaTableState::begin_filter_edit(std::size_t column) {
  filter_edit_column = column;
  filter_edit_text.clear();
  if (column < filters.size() && filters[column]) {
    if (const auto* text = std::get_if<TextFilter>(&*filters[column])) filter_edit_text = text->text;
  }
  filter_edit_caret = filter_edit_text.size();
}

void MegaTableState::filter_row_input(Context& ctx, TableModel& model) {
  if (!filter_row_shown || card_mode) {
    filter_edit_column.reset();
    filter_box_hits.clear();
    return;
  }
  auto& in = ctx.input;
  if (hovered && in.button_pressed[0]) {
    const float px = in.pointer_pos.x;
    const float py = in.pointer_pos.y;
    const auto hit = std::find_if(filter_box_hits.begin(), filter_box_hits.end(), [&](const FilterBoxHit& b) {
      return px >= b.x && py >= b.y && px < b.x + b.width && py < b.y + b.height;
    });
    const auto band = static_cast<std::size_t>(Band::FilterRow);
    const float top = bands.device_y[band] / ctx.scale;
    const float bottom = top + bands.height[band];
    if (hit != filter_box_hits.end() && hit->column < columns.size() && columns[hit->column].filterable) {
      begin_filter_edit(hit->column);
    } else if (py < top || py >= bottom) {
      filter_edit_column.reset();
    }
  }
  if (!filter_edit_column || !focused) return;
  const std::size_t column = *filter_edit_column;
  if (column >= columns.size()) {
    filter_edit_column.reset();
    return;
  }
  filter_edit_caret = text_units::cluster_start(filter_edit_text, std::min(filter_edit_caret, filter_edit_text.size()));
  bool changed = false;
  for (const std::uint32_t cp : in.chars) {
    if (typed_control(cp)) continue;
    std::string bytes;
    if (!oslayer::utf8::append(bytes, cp)) continue;
    filter_edit_text.insert(filter_edit_caret, bytes);
    filter_edit_caret += bytes.size();
    changed = true;
  }
  for (std::size_t e = 0; e < in.key_events.size(); ++e) {
    const keys::KeyEvent& ev = in.key_events[e];
    if (ev.pressed == 0 || in.is_consumed(e)) continue;
    const keys::Key& k = ev.key;
    const bool enter = k.kind == keys::kEnter || (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
    if (enter || k.kind == keys::kEscape) {
      filter_edit_column.reset();
      break;
    }
    if (k.kind == keys::kBackspace) {
      if (filter_edit_caret > 0) {
        const std::size_t at = text_units::cluster_start(filter_edit_text, filter_edit_caret - 1);
        filter_edit_text.erase(at, filter_edit_caret - at);
        filter_edit_caret = at;
        changed = true;
      }
      continue;
    }
    const bool paste = k.kind == keys::kLetterV || (k.kind == keys::kCharacter && (k.code == U'v' || k.code == U'V'));
    if (paste && (ev.modifiers.ctrl != 0 || ev.modifiers.win != 0) && ctx.clipboard_in) {
      filter_edit_text.insert(filter_edit_caret, *ctx.clipboard_in);
      filter_edit_caret += ctx.clipboard_in->size();
      changed = true;
    }
  }
  if (!changed) return;
  if (detail::trim(filter_edit_text).empty()) {
    set_column_filter(column, std::nullopt);
  } else {
    set_column_filter(column, ColumnFilter{TextFilter{filter_edit_text}});
  }
  refilter(model, ctx.arenas.arena());
}

void MegaTableState::paint_filter_row(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                      welmo_layout::text_sizer::TextEngine& engine) {
  filter_box_hits.clear();
  const auto band = static_cast<std::size_t>(Band::FilterRow);
  if (!(bands.height[band] > 0.0f)) return;
  const float s = ctx.scale;
  detail::Painter p(draw_list, engine, s);
  const float y = bands.device_y[band];
  const float h = bands.device_height[band];
  const float x = bands.table_device_x;
  const float w = bands.table_device_width;
  p.rect(x, y, w, h, 0.0f, theme.bg_well_recessed, {x, y, x + w, y + h});
  p.rect(x, y + h - 1.0f, w, 1.0f, 0.0f, theme.border_hairline, {x, y, x + w, y + h});
  const float row_top = bands.device_y[band] / s;
  const float row_h = bands.height[band];
  const float size =
      (std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(theme.text_scale * 11.0f)) : 9.0f) * s;
  for (const HeaderCell& c : header_cells) {
    const auto column = static_cast<std::size_t>(c.column);
    if (column >= columns.size() || !columns[column].filterable) continue;
    const float lo = std::max(c.clip_rect.x, c.x_device);
    const float hi = std::min(c.clip_rect.x + c.clip_rect.width, c.x_device + c.width_device);
    if (!(hi > lo)) continue;
    filter_box_hits.push_back({column, c.x_logical + 4.0f, row_top + 3.0f, std::max(8.0f, c.width_logical - 8.0f),
                               std::max(8.0f, row_h - 6.0f)});
    const float bx = c.x_device + 4.0f * s;
    const float bw = std::max(8.0f * s, c.width_device - 8.0f * s);
    const float by = y + 3.0f * s;
    const float bh = std::max(8.0f * s, h - 6.0f * s);
    const detail::Clip cell_clip{lo, y, hi, y + h};
    const bool editing = filter_edit_column == column;
    const bool has_filter = column < filters.size() && filters[column].has_value();
    const bool active = editing || has_filter;
    p.rim_rect(bx, by, bw, bh, 3.5f * s, theme.bg_canvas, active ? theme.accent_glacial : theme.border_hairline,
               std::max(1.0f, s), cell_clip);
    std::string_view text = "Filter...";
    if (editing) {
      text = filter_edit_text;
    } else if (has_filter) {
      if (const auto* t = std::get_if<TextFilter>(&*filters[column])) text = t->text;
    }
    const detail::Clip clip{std::max(bx, lo), std::max(by, y), std::min(bx + bw, hi), std::min(by + bh, y + h)};
    p.text(text, bx + 6.0f * s, by, std::max(bw - 12.0f * s, 0.0f), bh, clip,
           active ? theme.ink_primary : theme.ink_muted, size, detail::kTextSingleLine);
  }
}

}  // namespace welmo_table::table
