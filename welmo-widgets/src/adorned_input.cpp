/*
 * Builds a text field that shares one recessed row with an optional leading icon and an optional
 * trailing icon button. The frame template opens an id scope and the row, runs a callable that
 * builds the field between the two adornments, then paints the row as a well whose border follows
 * the field's hover and focus. The two public entries differ in the field they build and in what
 * they do with a click on the button. Icons are drawn from the previous frame's rectangles,
 * because this frame's layout is not known yet, and the springs are keyed by the field's id.
 */
#include "welmo-widgets/adorned_input.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-core/display_list.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_field.hpp"
#include "control.hpp"

namespace welmo_widgets::adorned_input {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_theme::tokens::ThemeTokens;

constexpr std::uint32_t kWellFlags = 0x10u | 0x100u;

using welmo_core::display_list::usable;

welmo_theme::icons::IconRect icon_rect(const welmo_core::context::Box& b) noexcept { return {b[0], b[1], b[2], b[3]}; }

// Reduced motion swaps any spring for a stiff one with damping 1, which reaches its target without
// overshooting.
basic::SpringParams pick(const ThemeTokens& t, const basic::SpringParams& p) noexcept {
  return t.reduced_motion ? basic::SpringParams{120.0f, 1.0f} : p;
}

// The response handed back, through both out and the return value, is the inner field's and not
// the row's. The callable runs while the row is open, so the nodes it adds become the row's
// children. Neither report nor trail_clicked is written while the trail is hidden, so callers set
// both beforehand.
template <class Inner>
Response frame(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label, std::uint32_t width_mode,
               float width_value, std::uint8_t lead_icon, bool show_trail, std::uint8_t trail_icon,
               welmo_layout::text_sizer::TextSizer& measurer, Inner&& inner, TrailReport* report, bool locked,
               bool* trail_clicked) {
  ctx.push_id(label);
  const bool touch = basic::control::touch_form(ctx);
  // Touch only raises the height: a token of 32 gives 48 on touch and 32 otherwise, while a token
  // of 52 stays 52 in both.
  const float h = std::max(theme.control_heights[2], touch ? 48.0f : 0.0f);
  const bool lead = lead_icon != kNoLeadIcon;
  const float p = lead ? 8.0f : 4.0f;
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.width = welmo_layout::style::SizeSpec{static_cast<welmo_layout::style::SizeKind>(width_mode), width_value};
  row.height = welmo_layout::style::SizeSpec::px(h);
  row.padding = {p, 1, p, 1};
  row.min_width = 120.0f;
  row.min_height = h;
  row.gap = 4.0f;
  row.align_items = welmo_layout::style::Align::Center;
  // The index is kept because the well is painted after the children, when the field's response is
  // known. A Node reference taken here could go stale as leaves are added to ctx.nodes.
  const std::uint32_t row_node = ctx.begin_container(label, WidgetKind::Row, row, welmo_core::context::kInheritLayer);

  if (lead) {
    welmo_core::context::LeafOptions lo;
    lo.style.width = welmo_layout::style::SizeSpec::px(16.0f);
    lo.style.height = welmo_layout::style::SizeSpec::px(16.0f);
    lo.style.min_width = 16.0f;
    lo.style.min_height = 16.0f;
    lo.font_size = 12.0f;
    lo.kind = WidgetKind::IconButton;
    const Response lr = ctx.add_leaf("lead", "", lo, measurer);
    // Without a usable rectangle from the previous frame the leaf still takes its place in the
    // row, but no icon is painted.
    if (const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(lr.id); prev && usable(prev->visible_rect))
      basic::paint_node_icon(ctx, lr.node, icon_rect(prev->visible_rect),
                             static_cast<welmo_theme::icons::IconId>(lead_icon), theme.ink_secondary);
  }

  const Response r = inner();
  auto& springs = ctx.springs;
  const basic::SpringParams snappy = pick(theme, theme.spring_snappy);
  // Animated even while the trail is hidden, so the value falls back towards 0 and the next
  // appearance grows in again. Only the appearance is seen: the button leaves the row at once when
  // show_trail turns false.
  const float presence = springs.animate(r.id, kTrailChannel, show_trail ? 1.0f : 0.0f, snappy.omega0, snappy.zeta);

  if (show_trail) {
    const float b = touch ? kTouchTrailButton : kTrailButton;
    welmo_core::context::LeafOptions lo;
    lo.style.width = welmo_layout::style::SizeSpec::px(b);
    lo.style.height = welmo_layout::style::SizeSpec::px(b);
    lo.style.min_width = 22.0f;
    lo.style.min_height = 22.0f;
    lo.font_size = 12.0f;
    lo.interactive = 1;
    lo.focusable = 1;
    lo.kind = WidgetKind::IconButton;
    const Response tr = ctx.add_leaf("trail", "", lo, measurer);
    if (tr.node < ctx.nodes.size()) {
      welmo_core::context::Node& n = ctx.nodes[tr.node];
      n.cursor = basic::control::kCursorPointer;
      if (tr.has_focus) n.paint_flags |= basic::kNodeFocusRing;
      const TrailLook look = trail_look(presence, tr.pressed, tr.hovered);
      const std::uint32_t colour =
          welmo_math::color::scale_alpha(tr.hovered ? theme.ink_primary : theme.ink_secondary, look.alpha);
      welmo_core::context::Box rect{};
      if (const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(tr.id)) rect = prev->visible_rect;
      // Scales the icon about its centre and leaves the button's layout and hit area alone. A
      // rectangle of {100, 10, 24, 24} at scale 0.88 becomes {101.44, 11.44, 21.12, 21.12}.
      // Differences within 0.01 are not applied.
      if (usable(rect) && std::fabs(look.scale - 1.0f) > 0.01f) {
        const float cx = rect[0] + rect[2] / 2, cy = rect[1] + rect[3] / 2;
        rect = {cx - rect[2] * look.scale / 2, cy - rect[3] * look.scale / 2, rect[2] * look.scale,
                rect[3] * look.scale};
      }
      if (usable(rect))
        basic::paint_node_icon(ctx, tr.node, icon_rect(rect), static_cast<welmo_theme::icons::IconId>(trail_icon),
                               colour);
    }
    if (report != nullptr) *report = {true, tr.node};
    // A locked trail still draws, hovers and takes focus; only its click is dropped.
    if (trail_clicked != nullptr) *trail_clicked = tr.clicked && !locked;
  }

  const basic::SpringParams micro = pick(theme, theme.spring_micro);
  // These run on every call, with the field's id as key, so the border eases in and out instead of
  // switching.
  const float v = springs.animate(r.id, kHoverChannel, r.hovered ? 1.0f : 0.0f, micro.omega0, micro.zeta);
  const float g = springs.animate(r.id, kFocusChannel, r.has_focus ? 1.0f : 0.0f, micro.omega0, micro.zeta);
  std::uint32_t border = theme.border_hairline;
  // Hover is mixed in first and focus second, so at full focus the accent covers the hover tint. A
  // non-finite spring value skips its step and keeps the colour so far.
  if (std::isfinite(v)) border = welmo_math::color::mix_rgba8(border, basic::hover_tint(theme), welmo_math::color::weight8(v));
  if (std::isfinite(g))
    border = welmo_math::color::mix_rgba8(border, (theme.accent_glacial & 0x00FFFFFFu) | (210u << 24),
                                   welmo_math::color::weight8(g));
  paint_well(ctx, row_node, theme, theme.squircle_radii[2], border);
  // The second test keeps the ring on while the focus spring dies away after focus is lost, until
  // it drops to 0.15.
  if (r.has_focus || g > 0.15f) ctx.nodes[row_node].paint_flags |= basic::kNodeFocusRing;

  ctx.end_container();
  ctx.pop_id();
  out = r;
  return r;
}

}  // namespace

// A non-finite presence counts as fully present, and pressed wins over hovered. Presence 0 while
// hovered gives scale 0.65 * 1.08 = 0.702 and alpha 0.25. A springy presence may carry the scale
// up to 1.15 before the press or hover factor, but alpha stops at 1.
TrailLook trail_look(float presence, bool pressed, bool hovered) noexcept {
  const float a = std::isfinite(presence) ? presence : 1.0f;
  const float f = pressed ? 0.88f : (hovered ? 1.08f : 1.0f);
  return {std::min(std::max(a, 0.65f), 1.15f) * f, std::min(std::max(a, 0.25f), 1.0f)};
}

// An index past the node list is ignored. Flags are or-ed in, so those already set on the node
// survive. The corner radii and the third colour are set only if the node has a style to write to.
void paint_well(Context& ctx, std::uint32_t node, const ThemeTokens& theme, float radius, std::uint32_t border) {
  if (node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = theme.bg_well_recessed;
  n.text_colour = theme.ink_primary;
  n.border_width = 1.0f;
  n.border_colour = border;
  n.paint_flags |= kWellFlags;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) {
    st->corner_radii = {radius, radius, radius, radius};
    st->third_colour = theme.rim_well_inner_dark;
  }
}

Response adorned_input(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label,
                       std::uint32_t width_mode, float width_value, std::uint8_t lead_icon, bool show_trail,
                       std::uint8_t trail_icon, welmo_layout::text_sizer::TextSizer& measurer,
                       text_input_state::TextInputState& state, bool revealed, const TrailOptions& trail) {
  bool clicked = false;
  // Reset first, so a hidden trail leaves a default report and not the last frame's node index.
  if (trail.report != nullptr) *trail.report = {};
  const Response r = frame(
      out, ctx, theme, label, width_mode, width_value, lead_icon, show_trail, trail_icon, measurer,
      [&] {
        Response inner;
        // The password kind: secure entry, whatever is shown.
        return text_field::text_field_body(inner, state, ctx, theme, "inner", 3, 1.0f, 8.0f, true, !revealed, 0, 1,
                                           measurer);
      },
      trail.report, trail.locked, &clicked);
  // The request is only ever raised here, never lowered, and revealed itself does not change. The
  // caller applies the toggle and resets the flag.
  if (clicked && trail.toggle_request != nullptr) *trail.toggle_request = true;
  return r;
}

// The clear flag is rewritten on each call, so it is true only for the call that saw the click.
// The text in state is not emptied on that click; that is left to the caller.
Response adorned_input_search(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label,
                              std::uint32_t width_mode, float width_value, std::uint8_t lead_icon, bool show_trail,
                              std::uint8_t trail_icon, welmo_layout::text_sizer::TextSizer& measurer,
                              text_input_state::TextInputState& state, bool& clear) {
  clear = false;
  return frame(
      out, ctx, theme, label, width_mode, width_value, lead_icon, show_trail, trail_icon, measurer,
      [&] {
        Response inner;
        return text_field::text_field_sized(inner, state, ctx, theme, "inner", 3, 1.0f, 4.0f, true, false, measurer);
      },
      nullptr, false, &clear);
}

}  // namespace welmo_widgets::adorned_input
