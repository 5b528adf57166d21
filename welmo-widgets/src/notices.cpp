/*
 * Builds two kinds of inline notice: a centred banner card with an illustration or icon, and an
 * alert strip coloured by tone that fades with a spring. Both are rebuilt each frame and report a
 * click in that same frame as action, dismiss or none; removing the notice is left to the caller.
 * The shorter functions forward to notice_banner_with and alert_with with some options fixed.
 * Icons and the strip's accent bar are painted into last frame's rectangles, so they first show a
 * frame after their node.
 */
#include "welmo-widgets/notices.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/image_view.hpp"

namespace welmo_widgets::notices {
namespace {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::LeafOptions;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::color::scale_alpha;
using welmo_math::scalar::clampf;
using welmo_theme::tokens::ThemeTokens;

// Icons are handled as plain numbers here and cast to IconId in icon_into, so a change in that
// enum's order changes what is drawn.
constexpr std::uint8_t kDismissIcon = 2;

using welmo_core::display_list::usable;

// A theme icon into the visible rectangle the node had last frame.
void icon_into(Context& ctx, const Response& r, std::uint8_t icon, std::uint32_t colour) {
  const auto* prev = ctx.prev_rect_of(r.id);
  if (prev == nullptr || !usable(prev->visible_rect)) return;
  const auto& v = prev->visible_rect;
  basic::paint_node_icon(ctx, r.node, {v[0], v[1], v[2], v[3]}, static_cast<welmo_theme::icons::IconId>(icon),
                         colour);
}

// A text leaf with its style: size, spacing, weight, wrap and colour.
Response text_leaf(Context& ctx, std::string_view text, float size, float spacing, std::uint16_t weight,
                   welmo_layout::style::TextWrap wrap, bool centred, std::uint32_t colour,
                   welmo_layout::text_sizer::TextSizer& measurer, SizeSpec width = SizeSpec::automatic()) {
  LeafOptions lo;
  lo.style.text_wrap = wrap;
  lo.style.width = width;
  // Lets filling text shrink below its natural width, so it wraps or truncates instead of pushing
  // its neighbours out.
  if (width.kind == welmo_layout::style::SizeKind::Fill) lo.style.min_width = 0;
  if (centred) lo.style.justify_content = welmo_layout::style::Distribution::Center;
  lo.font_size = size;
  lo.kind = WidgetKind::Label;
  const Response r = ctx.add_leaf(std::nullopt, text, lo, measurer);
  if (r.node < ctx.nodes.size()) {
    ctx.set_node_text_style(r.node, weight, size, spacing, 0, measurer);
    ctx.nodes[r.node].text_colour = colour;
  }
  return r;
}

}  // namespace

// Returns what was clicked this frame and keeps no state of its own. The action wins if both
// buttons report a click.
std::uint8_t notice_banner_with(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                                std::string_view body, const NoticeBannerOptions& o,
                                welmo_layout::text_sizer::TextSizer& measurer) {
  basic::IdScope scope(ctx, id);
  LayoutStyle cs;
  cs.width = SizeSpec::percent(100.0f);
  cs.height = SizeSpec::automatic();
  cs.mode = welmo_layout::style::LayoutMode::Column;
  cs.align_items = welmo_layout::style::Align::Center;
  cs.justify_content = welmo_layout::style::Distribution::Center;
  cs.padding = {18, 18, 18, 18};
  cs.gap = 8;
  std::uint8_t result = kNoticeNone;
  {
    basic::Container card(ctx, id, WidgetKind::Card, cs);
    const float r3 = theme.squircle_radii[3];
    basic::apply_glass(ctx, card.node, theme.glass_surface_0, {r3, r3, r3, r3}, theme.border_hairline);

    // An illustration takes the place of the round icon, and o.icon is then not used.
    if (o.illustration) {
      image_view::ImageViewOptions io;
      io.corner_radius = theme.squircle_radii[2];
      io.fit = image_view::ImageFit::Contain;
      (void)image_view::image_view_with(ctx, theme, "illus", *o.illustration, {false, 72}, {false, 72}, 16, 16, io,
                                        measurer);
    } else {
      LeafOptions orb;
      orb.style.width = SizeSpec::px(42);
      orb.style.height = SizeSpec::px(42);
      orb.font_size = 12;
      orb.kind = WidgetKind::Badge;
      const Response orb_r = ctx.add_leaf("orb", "", orb, measurer);
      // A radius of 21 is half of the 42 wide box, which makes it a circle.
      basic::apply_glass(ctx, orb_r.node, theme.glass_surface_2, {21, 21, 21, 21});
      icon_into(ctx, orb_r, o.icon, theme.accent_glacial);
    }

    // Both break into lines at the banner's width, centred there.
    (void)text_leaf(ctx, title, 13.5f, -0.005f, 2, welmo_layout::style::TextWrap::Wrap, true, theme.ink_primary,
                    measurer, SizeSpec::fill(1));
    if (!body.empty()) {
      (void)text_leaf(ctx, body, 12.0f, 0.0f, 0, welmo_layout::style::TextWrap::Wrap, true, theme.ink_secondary,
                      measurer, SizeSpec::fill(1));
    }
    if (o.action_label || o.dismiss_label) {
      LayoutStyle rs;
      rs.align_items = welmo_layout::style::Align::Center;
      rs.gap = 8;
      basic::Container row(ctx, "", WidgetKind::Row, rs);
      basic::ButtonOptions bo;
      bo.size = 1;
      Response r;
      if (o.action_label) {
        bo.variant = basic::ButtonVariant::Accent;
        if (basic::button(r, ctx, theme, *o.action_label, bo, measurer).clicked) result = kNoticeAction;
      }
      if (o.dismiss_label) {
        bo.variant = basic::ButtonVariant::Ghost;
        // Dismiss counts only when the action has not already set the result.
        if (basic::button(r, ctx, theme, *o.dismiss_label, bo, measurer).clicked && result == kNoticeNone)
          result = kNoticeDismiss;
      }
    }
  }
  return result;
}

// Sets no dismiss label of its own and reduces the answer to whether the action was clicked.
bool notice_banner(Context& ctx, const ThemeTokens& theme, std::string_view id, std::uint8_t icon,
                   std::string_view title, std::string_view body, std::optional<std::string_view> action_label,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  NoticeBannerOptions o;
  o.action_label = action_label;
  o.icon = icon;
  return notice_banner_with(ctx, theme, id, title, body, o, measurer) == kNoticeAction;
}

// Warning and Error share icon 21 and differ in colour alone. Neutral leaves the switch and takes
// its colours from tone_colours, with the same icon as Info.
AlertLook alert_look(const ThemeTokens& theme, basic::Tone tone) noexcept {
  const auto from = [](const welmo_theme::tokens::StatusTone& t, std::uint8_t icon) {
    return AlertLook{t.glass_tint, t.rim_tint, t.dot, icon};
  };
  switch (tone) {
    case basic::Tone::Success: return from(theme.emerald, 23);
    case basic::Tone::Warning: return from(theme.amber, 21);
    case basic::Tone::Error: return from(theme.crimson, 21);
    case basic::Tone::Info: return from(theme.glacial_info, 22);
    case basic::Tone::Neutral: break;
  }
  const basic::ToneColours n = basic::tone_colours(theme, basic::Tone::Neutral);
  return {n.fill, n.rim, n.dot, 22};
}

// Draws a row of icon, text, optional action and optional dismiss button, all faded by one value
// o. The strip container stays open until the function returns, so each later leaf becomes its
// child, in order from the icon to the dismiss button.
std::uint8_t alert_with(Context& ctx, const ThemeTokens& theme, std::string_view id, basic::Tone tone,
                        std::string_view title, std::string_view body, std::optional<std::string_view> action_label,
                        bool dismissible, float opacity, welmo_layout::text_sizer::TextSizer& measurer,
                        AlertDismiss dismiss) {
  // Cleared first, so a caller never keeps an old node index when the alert is not dismissible.
  if (dismiss.node != nullptr) *dismiss.node = welmo_core::context::kNone;
  basic::IdScope scope(ctx, id);
  const AlertLook look = alert_look(theme, tone);
  // A non-finite opacity hides the alert rather than reaching the spring.
  const float want = std::isfinite(opacity) ? clampf(opacity, 0.0f, 1.0f) : 0.0f;
  // Taken under the same scope and label as the strip container, because prev_rect_of(aid) below
  // looks up the strip's own box. It also keys the fade spring.
  const welmo_core::id::WidgetId aid = ctx.id_stack.labelled_id(id);
  const basic::SpringParams sp = basic::spring_params(theme, basic::SpringKind::Snappy);
  // A spring can overshoot, so its value is clamped before it scales colours. Multiplying by want
  // makes an opacity of 0 hide the alert at once, without waiting for the spring.
  float o = clampf(ctx.springs.animate(aid, 0, want, sp.omega0, sp.zeta), 0.0f, 1.0f) * want;
  if (!std::isfinite(o)) o = 0;
  // Keeps frames coming until the fade comes to rest.
  if (!ctx.springs.is_settled(aid, 0).settled) ctx.repaint_requested = 1;

  LayoutStyle ss;
  ss.width = SizeSpec::percent(100.0f);
  ss.height = SizeSpec::automatic();
  ss.align_items = welmo_layout::style::Align::Center;
  // Two of the paddings follow the fade: 9 at full opacity, 4.5 at o = 0.5 and none at 0, so the
  // strip takes less room as it disappears.
  ss.padding = {14, 9 * o, 10, 9 * o};
  ss.gap = 10;
  std::uint8_t result = kNoticeNone;
  basic::Container strip(ctx, id, WidgetKind::Alert, ss);
  const float r2 = theme.squircle_radii[2];
  if (strip.node < ctx.nodes.size()) {
    auto& n = ctx.nodes[strip.node];
    // The glass fill is moved 35% towards the tone's tint, then its alpha is scaled by o. The
    // lower gradient colour gets 25%, so the tint is weaker there.
    n.fill_colour = scale_alpha(welmo_math::color::lerp_color_oklch(theme.glass_surface_1.fill_top, look.tint, 0.35f), o);
    n.border_colour = scale_alpha(look.rim, o);
    n.border_width = 1;
    n.paint_flags |= basic::kNodeFill;
    if (auto* st = ctx.style_mut(strip.node)) {
      st->gradient_enabled = 1;
      st->gradient_colour =
          scale_alpha(welmo_math::color::lerp_color_oklch(theme.glass_surface_1.fill_bottom, look.tint, 0.25f), o);
      st->gradient_angle = 1.5707964f;
      // Keeps the rim's colour but replaces its alpha with 20 out of 255 before the fade is
      // applied.
      st->third_colour = scale_alpha((look.rim & 0x00FFFFFFu) | (20u << 24), o);
      st->corner_radii = {r2, r2, r2, r2};
    }
  }
  // Needs the box from the previous frame, so the glow and the bar are absent in the strip's first
  // frame. The box is in scaled pixels, which is why each offset is multiplied by s.
  if (const auto* prev = ctx.prev_rect_of(aid); prev != nullptr && usable(prev->visible_rect)) {
    const auto& v = prev->visible_rect;
    const float s = ctx.scale;
    // Turns x, y, width, height into left, top, right, bottom, the form the commands take.
    const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
    const float gr = r2 * s;
    // At scale 1 a 50 high strip gets a glow 46 high, 2 from the top, and a bar 36 high, 7 from
    // the top. The floor of 8 avoids negative heights while the strip is low: at 12 high the bar
    // would end at 15, and the clip cuts it at 12.
    const float gh = std::fmax(v[3] - 4 * s, 8.0f);
    const std::uint32_t glow = scale_alpha(look.accent, 0.18f * o);
    const float bw = std::fmax(2.5f * s, 2.0f);
    const float bh = std::fmax(v[3] - 14 * s, 8.0f);
    const std::uint32_t bar = scale_alpha(look.accent, o);
    const float br = 1.5f * s;
    const welmo_math::cmd_buf::ClipRect glow_box{v[0], v[1] + 2 * s, v[0] + 14 * s, v[1] + 2 * s + gh};
    const welmo_math::cmd_buf::ClipRect bar_box{v[0] + 5 * s, v[1] + 7 * s, v[0] + 5 * s + bw, v[1] + 7 * s + bh};
    // The glow comes first so that the bar is painted over it.
    const std::array<welmo_math::draw_cmd::DrawCmd, 2> cmds{
        welmo_math::cmd_buf::rounded_rect_cmd(glow_box, clip, {gr, gr, gr, gr}, glow, glow, 0, 0.0f),
        welmo_math::cmd_buf::rounded_rect_cmd(bar_box, clip, {br, br, br, br}, bar, bar, 0, 0.0f)};
    ctx.paint(strip.node, cmds);
  }

  LeafOptions io;
  io.style.width = SizeSpec::px(18);
  io.style.height = SizeSpec::px(18);
  io.style.min_width = 18;
  io.style.min_height = 18;
  io.font_size = 12;
  io.kind = WidgetKind::IconButton;
  const Response ic = ctx.add_leaf("ic", "", io, measurer);
  icon_into(ctx, ic, look.icon, scale_alpha(look.accent, o));

  {
    LayoutStyle col;
    // The text takes the room the icon and the controls leave.
    col.width = SizeSpec::fill(1);
    // Without this, a long title could hold the column at its natural width and squeeze the
    // buttons instead of being truncated.
    col.min_width = 0;
    col.height = SizeSpec::automatic();
    col.mode = welmo_layout::style::LayoutMode::Column;
    col.gap = 2;
    basic::Container copy(ctx, "copy", WidgetKind::Column, col);
    (void)text_leaf(ctx, title, 12.5f, -0.005f, 2, welmo_layout::style::TextWrap::Truncate, false,
                    scale_alpha(theme.ink_primary, o), measurer);
    if (!body.empty()) {
      // The body takes the column's width and breaks into lines there,
      // beside the action and dismiss buttons rather than under them.
      (void)text_leaf(ctx, body, 11.5f, 0.0f, 0, welmo_layout::style::TextWrap::Wrap, false,
                      scale_alpha(theme.ink_secondary, o), measurer, SizeSpec::fill(1));
    }
  }
  if (action_label) {
    basic::ButtonOptions bo;
    bo.size = 0;
    bo.variant = basic::ButtonVariant::Glass;
    Response r;
    if (basic::button(r, ctx, theme, *action_label, bo, measurer).clicked) result = kNoticeAction;
  }
  if (dismissible) {
    LeafOptions dl;
    dl.style.width = SizeSpec::px(24);
    dl.style.height = SizeSpec::px(24);
    dl.style.min_width = 22;
    dl.style.min_height = 22;
    dl.font_size = 12;
    dl.interactive = 1;
    dl.focusable = 1;
    dl.kind = WidgetKind::IconButton;
    const Response d = ctx.add_leaf("dismiss", "", dl, measurer);
    if (d.node < ctx.nodes.size()) {
      // The leaf has an empty text, so its accessible name has to come from the caller.
      ctx.set_accessible_name(d.node, dismiss.name);
      if (dismiss.node != nullptr) *dismiss.node = d.node;
      auto& n = ctx.nodes[d.node];
      n.cursor = 1;
      // Hover sets or clears the glow bit explicitly, leaving the node's other paint bits as they
      // were.
      n.paint_flags = d.hovered ? (n.paint_flags | basic::kNodeHoverGlow) : (n.paint_flags & ~basic::kNodeHoverGlow);
      if (d.has_focus) n.paint_flags |= basic::kNodeFocusRing;
    }
    icon_into(ctx, d, kDismissIcon, scale_alpha(d.hovered ? theme.ink_primary : theme.ink_secondary, o));
    // Checked last and without a condition, so here dismiss wins over an action clicked in the
    // same frame, unlike in the banner.
    if (d.clicked) result = kNoticeDismiss;
  }
  return result;
}

// True only in the frame the dismiss button is clicked, hence always false when dismissible is
// false. There is no action button, and the target opacity is 1.
bool alert(Context& ctx, const ThemeTokens& theme, std::string_view id, basic::Tone tone, std::string_view title,
           std::string_view body, bool dismissible, welmo_layout::text_sizer::TextSizer& measurer) {
  return alert_with(ctx, theme, id, tone, title, body, std::nullopt, dismissible, 1.0f, measurer) == kNoticeDismiss;
}

// Keeps the full result, so the caller can tell the action from a dismissal.
std::uint8_t alert_with_action(Context& ctx, const ThemeTokens& theme, std::string_view id, basic::Tone tone,
                               std::string_view title, std::string_view body,
                               std::optional<std::string_view> action_label, bool dismissible,
                               welmo_layout::text_sizer::TextSizer& measurer) {
  return alert_with(ctx, theme, id, tone, title, body, action_label, dismissible, 1.0f, measurer);
}

}  // namespace welmo_widgets::notices
