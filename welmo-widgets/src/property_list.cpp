/*
 * Draws key/value rows, singly or as a card of titled sections with an optional filter field.
 * property_list runs the filter field first and folds its text, then walks the sections and hands
 * each row that passes to property_row_with. A click on a copyable value puts it on the clipboard
 * and stores a deadline, which later frames read to show the badge. Filter text, collapse flags
 * and deadlines live in the context's state map under widget ids, so those ids must stay stable
 * between frames.
 */
#include "welmo-widgets/property_list.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "welmo-core/display_list.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/entry_fields.hpp"

namespace welmo_widgets::property_list {
namespace {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::LeafOptions;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;

constexpr std::uint8_t kCheckIcon = 3;
constexpr std::uint8_t kCopyIcon = 16;
// Bytes of filter text that take part in matching; fold_filter cuts longer input here instead of
// failing.
constexpr std::size_t kFilterRoom = 256;

using welmo_core::display_list::usable;
// Folds ASCII letters only and leaves other bytes as they are, so accented letters in UTF-8 text
// match only in the same case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void style_text(Context& ctx, const Response& r, float size, std::uint32_t colour,
                welmo_layout::text_sizer::TextSizer& measurer) {
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_text_style(r.node, 0, size, 0, 0, measurer);
  ctx.nodes[r.node].text_colour = colour;
}

}  // namespace

// Trims white space at both ends, then writes a lower-case copy into out, so "  Port " gives
// "port". The returned view points into out, not text, and stays valid only as long as that buffer
// is neither destroyed nor reused.
std::string_view fold_filter(std::string_view text, std::span<char> out) noexcept {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  const std::size_t n = std::min(text.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = lower(text[i]);
  return {out.data(), n};
}

// Plain substring search that folds only text as it goes, so folded must already be lower case:
// "Port" is found by "port" but not by a filter still spelt "Port". An empty filter matches
// everything.
bool matches_filter(std::string_view text, std::string_view folded) noexcept {
  if (folded.empty()) return true;
  if (folded.size() > text.size()) return false;
  for (std::size_t i = 0; i + folded.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < folded.size() && lower(text[i + j]) == folded[j]) ++j;
    if (j == folded.size()) return true;
  }
  return false;
}

bool property_row_with(Context& ctx, const ThemeTokens& theme, std::string_view key, std::string_view value,
                       bool copyable, bool copy_button, welmo_layout::text_sizer::TextSizer& measurer) {
  basic::IdScope scope(ctx, std::string_view{"property_row"});
  LayoutStyle rs;
  rs.width = SizeSpec::percent(100.0f);
  rs.height = SizeSpec::automatic();
  rs.align_items = welmo_layout::style::Align::Center;
  rs.justify_content = welmo_layout::style::Distribution::SpaceBetween;
  rs.padding = {4, 5, 4, 5};
  rs.gap = 8;
  basic::Container row(ctx, "", WidgetKind::Row, rs);
  // Falls back to 0 when the container has no valid node. The badge deadline is keyed on this id,
  // so it belongs to the row and not to either of its two buttons.
  const welmo_core::id::WidgetId row_id = row.node < ctx.nodes.size() ? ctx.nodes[row.node].id : 0;

  LeafOptions ko;
  ko.style.text_wrap = welmo_layout::style::TextWrap::Truncate;
  ko.font_size = 12;
  ko.kind = WidgetKind::Label;
  style_text(ctx, ctx.add_leaf(std::nullopt, key, ko, measurer), 12, theme.ink_secondary, measurer);

  // The stored value is the time at which the badge ends, on the same clock as ctx.elapsed. A row
  // that was never copied has no entry, so until is null.
  const float* until = ctx.state_map.get<float>(row_id, kCopiedKey);
  const bool copied = copyable && until != nullptr && static_cast<double>(*until) > ctx.elapsed;
  if (copied) ctx.repaint_requested = 1;  // the badge goes by itself

  bool clicked = false;
  {
    LayoutStyle gs;
    gs.align_items = welmo_layout::style::Align::Center;
    gs.gap = 6;
    basic::Container group(ctx, "rhs", WidgetKind::Row, gs);
    LeafOptions vo;
    vo.style.padding = {3, 0, 3, 0};
    vo.style.text_wrap = welmo_layout::style::TextWrap::Truncate;
    vo.font_size = 12;
    vo.kind = copyable ? WidgetKind::Button : WidgetKind::Label;
    vo.interactive = copyable ? 1 : 0;
    vo.focusable = copyable ? 1 : 0;
    const Response v = ctx.add_leaf(std::nullopt, value, vo, measurer);
    style_text(ctx, v, 12, theme.ink_primary, measurer);
    if (copyable && v.node < ctx.nodes.size()) {
      ctx.nodes[v.node].cursor = 1;
      if (v.has_focus) ctx.nodes[v.node].paint_flags |= basic::kNodeFocusRing;
    }
    clicked = copyable && v.clicked;
    if (copied) (void)basic::badge(ctx, theme, kCopiedText, basic::Tone::Success, 0, false, false, measurer);
    if (copyable && copy_button) {
      LeafOptions co;
      co.style.width = SizeSpec::px(20);
      co.style.height = SizeSpec::px(20);
      co.style.min_width = 20;
      co.style.min_height = 20;
      co.font_size = 10;
      co.interactive = 1;
      co.focusable = 1;
      co.kind = WidgetKind::Button;
      const Response c = ctx.add_leaf("cp", "", co, measurer);
      if (c.node < ctx.nodes.size()) {
        ctx.nodes[c.node].cursor = 1;
        if (c.has_focus) ctx.nodes[c.node].paint_flags |= basic::kNodeFocusRing;
      }
      // The icon is placed from last frame's rectangle, so a button on its first frame shows none.
      // At scale 1 a 20 by 20 button gets a side of 12 and an inset of (20 - 12) / 2 = 4; at scale
      // 0.5 the side would be 6 and is raised to 8.
      if (const auto* prev = ctx.prev_rect_of(c.id); prev != nullptr && usable(prev->visible_rect)) {
        const auto& b = prev->visible_rect;
        const float side = std::fmax(12 * ctx.scale, 8.0f);
        const welmo_theme::icons::IconRect ir{b[0] + (b[2] - side) / 2, b[1] + (b[3] - side) / 2, side, side};
        const std::uint8_t icon = copied ? kCheckIcon : kCopyIcon;
        const std::uint32_t colour = copied ? theme.emerald.text : c.hovered ? theme.ink_primary : theme.ink_muted;
        basic::paint_node_icon(ctx, c.node, ir, static_cast<welmo_theme::icons::IconId>(icon), colour);
      }
      clicked = clicked || c.clicked;
    }
  }
  // The copied flag was computed before this click, so the badge first shows on the next frame,
  // which the repaint request brings about. Another click while the badge is up moves the deadline
  // forward.
  if (clicked) {
    ctx.clipboard_out = std::string(value);
    ctx.state_map.get_or_default<float>(row_id, kCopiedKey) = static_cast<float>(ctx.elapsed + kCopiedSeconds);
    ctx.repaint_requested = 1;
  }
  return clicked;
}

// The read-only form: with both copy switches off no click can be reported, so the result is
// always false.
bool property_row(Context& ctx, const ThemeTokens& theme, std::string_view key, std::string_view value,
                  welmo_layout::text_sizer::TextSizer& measurer) {
  (void)property_row_with(ctx, theme, key, value, false, false, measurer);
  return false;
}

void property_list(Context& ctx, const ThemeTokens& theme, std::string_view id,
                   std::span<const PropertyListSection> sections, const PropertyListOptions& o,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  basic::IdScope scope(ctx, id);
  LayoutStyle cs;
  cs.width = SizeSpec::percent(100.0f);
  cs.height = SizeSpec::automatic();
  cs.mode = welmo_layout::style::LayoutMode::Column;
  cs.padding = {10, 4, 10, 4};
  cs.gap = 2;
  basic::Container card(ctx, id, WidgetKind::Card, cs);
  const welmo_core::id::WidgetId card_id = card.node < ctx.nodes.size() ? ctx.nodes[card.node].id : 0;
  const float r2 = theme.squircle_radii[2];
  basic::apply_glass(ctx, card.node, theme.glass_surface_1, {r2, r2, r2, r2});
  if (const auto* prev = ctx.prev_rect_of(card_id); prev != nullptr && card.node < ctx.nodes.size()) {
    const auto& b = prev->rect;
    const float px = ctx.input.pointer_pos.x * ctx.scale;
    const float py = ctx.input.pointer_pos.y * ctx.scale;
    const bool over = usable(b) && b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3];
    auto& n = ctx.nodes[card.node];
    n.paint_flags = over ? (n.paint_flags | basic::kNodeHoverGlow) : (n.paint_flags & ~basic::kNodeHoverGlow);
  }

  std::array<char, kFilterRoom> folded_room{};
  std::string_view filter;
  if (o.show_filter) {
    // Must be asked before get_or_default, which creates the entry; the placeholder is then set
    // once and later frames keep the user's text.
    const bool fresh = ctx.state_map.get<PropertyListState>(card_id, kListStateKey) == nullptr;
    PropertyListState& kept = ctx.state_map.get_or_default<PropertyListState>(card_id, kListStateKey);
    if (fresh) kept.filter = text_input_state::TextInputState::with_placeholder(kFilterPlaceholder);
    // Out of the map while drawn: the field creates state entries of its own.
    PropertyListState st = std::move(kept);
    (void)entry_fields::search_field(ctx, st.filter, "pl_filter", theme, 3, 1.0f, measurer);
    const std::uint64_t len = st.filter.buffer.len();
    filter = fold_filter(st.filter.buffer.slice(0, len), folded_room);
    // Looks the entry up again instead of writing through kept, a reference taken before the field
    // added entries to the map. The move doesn't disturb filter, which points into folded_room.
    ctx.state_map.get_or_default<PropertyListState>(card_id, kListStateKey) = std::move(st);
  }

  for (std::size_t i = 0; i < sections.size(); ++i) {
    const PropertyListSection& sec = sections[i];
    // Ids come from the section's position, so two sections with equal titles don't share state.
    basic::IdScope sec_scope(ctx, static_cast<std::uint64_t>(i));
    bool collapsed = false;
    if (!sec.title.empty()) {
      LeafOptions to;
      to.font_size = 11.5f;
      if (o.collapsible) {
        to.style.width = SizeSpec::percent(100.0f);
        to.style.padding = {4, 4, 4, 4};
        to.kind = WidgetKind::Button;
        to.interactive = 1;
        to.focusable = 1;
      } else {
        to.style.padding = {4, 3, 4, 3};
        to.kind = WidgetKind::Label;
      }
      const Response t = ctx.add_leaf(std::nullopt, sec.title, to, measurer);
      style_text(ctx, t, 11.5f, theme.ink_secondary, measurer);
      if (o.collapsible) {
        // The section's flag lives under its own scope's id, so it stays with
        // the section's index whatever the title says.
        bool& flag = ctx.state_map.get_or_default<bool>(ctx.id_stack.labelled_id("section"), kCollapsedKey);
        if (t.clicked) flag = !flag;
        collapsed = flag;
        if (t.node < ctx.nodes.size()) {
          ctx.nodes[t.node].cursor = 1;
          if (auto* ns = ctx.style_mut(t.node)) ns->mode_bytes[1] = collapsed ? 0 : 1;
        }
      }
    }
    if (collapsed) continue;
    // Tracks shown rows only, so hidden ones leave no stray divider: if the filter keeps rows 1
    // and 3, a single divider is drawn, ahead of row 3.
    bool first = true;
    for (std::size_t j = 0; j < sec.rows.size(); ++j) {
      const PropertyListRow& row = sec.rows[j];
      if (!filter.empty() && !matches_filter(row.key, filter) && !matches_filter(row.value, filter)) continue;
      if (!first) {
        LeafOptions d;
        // One device pixel on scaled displays: at scale 2 the height is 0.5 units. Below scale 1
        // it stays at 1 unit.
        const float hh = 1.0f / std::fmax(ctx.scale, 1.0f);
        d.style.width = SizeSpec::percent(100.0f);
        d.style.height = SizeSpec::px(hh);
        d.style.min_height = hh;
        d.kind = WidgetKind::Divider;
        const Response dr = ctx.add_leaf(std::nullopt, "", d, measurer);
        if (dr.node < ctx.nodes.size()) {
          auto& n = ctx.nodes[dr.node];
          n.fill_colour = theme.border_hairline;
          n.border_width = 0;
          n.border_colour = 0;
        }
      }
      first = false;
      // Uses the index in sec.rows, not the count of rows shown, so a row keeps its id and badge
      // deadline while the filter changes. property_row_with opens a scope with a fixed name, so
      // this one is what tells rows apart.
      basic::IdScope row_scope(ctx, static_cast<std::uint64_t>(j));
      (void)property_row_with(ctx, theme, row.key, row.value, o.copyable, o.copyable, measurer);
    }
  }
}

}  // namespace welmo_widgets::property_list
