/*
 * Builds one button for the current frame and paints it. button() sizes a leaf from the theme and
 * options, adds it to the context, and drives springs keyed by the widget id from the response.
 * Their values, held in a Motion, go to one of the look functions, which returns colours as a Look
 * and leaves the context alone. The look is first written to the node's own style; if the box is
 * squashed, pulled or glass, a rounded-rect command takes over and the node's fill and border are
 * cleared. Springs and ButtonState carry motion between frames, so both depend on a stable id.
 */
#include "welmo-widgets/basic/button.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "control.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/arc.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::Box;
using welmo_math::scalar::clampf;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::color::lerp_rgba;
using welmo_math::color::mix_rgba8;
using welmo_math::color::scale_alpha;
using welmo_math::color::weight8;
using welmo_core::display_list::usable;
using welmo_math::scalar::kHalfPi;

constexpr std::array<float, 4> kFontSizes{11, 12, 13, 14};
constexpr std::array<float, 4> kPaddings{8, 10, 13, 16};
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// Replaces the alpha byte and keeps the colour bytes. Alpha is capped first, because a value above
// 255 would lose its high bits in the shift: 256 would come out as 0, fully transparent.
std::uint32_t rgb_a(std::uint32_t c, std::uint32_t a) { return (c & 0x00FFFFFFu) | (std::min(a, 255u) << 24); }
std::uint32_t alpha_of(std::uint32_t c) { return c >> 24; }
// Rounds to nearest before clamping, so 192 * 0.9 = 172.8 gives 173.
std::uint32_t round_alpha(float a) { return static_cast<std::uint32_t>(clampf(std::round(a), 0.0f, 255.0f)); }
// Red sits in the lowest byte, so (125, 211, 252) packs to 0xFCD37D below the alpha. Only alpha is
// capped; r, g and b must already be at most 255 or they spill into the next channel.
std::uint32_t pack_rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (std::min(a, 255u) << 24);
}

// What the variant paints into the node and its style record.
struct Look {
  std::uint32_t text = 0;
  std::uint32_t fill = 0;
  // Lower colour of the fill; read only when has_gradient is set, otherwise fill serves for both
  // ends.
  std::uint32_t gradient = 0;
  bool has_gradient = false;
  std::uint32_t border = 0;
  float border_width = 0;
  std::uint32_t bottom = 0;
  // Asks button() to set kNodeFill. It is separate from fill, so a look can set it while fill is
  // still fully transparent, as an idle ghost button does.
  bool fill_bits = false;
  bool shadow = false;
  float shadow_y = 0, shadow_blur = 0;
  std::uint32_t shadow_colour = 0;
};

// Spring values and state flags shared by the look functions. press is the raw spring value and
// may overshoot, while press01 is the same value held to 0..1 for colour mixing. focus is
// animated, whereas focused is the immediate state. op is the opacity factor, 1 for an enabled
// button.
struct Motion {
  float hover = 0, press = 0, press01 = 0, focus = 0;
  bool light = false;
  float op = 1;
  bool disabled = false;
  bool focused = false;
};

// Gives a text colour only; fill, border and shadow keep their zero defaults, so a link has no box
// of its own.
Look link_look(const ThemeTokens& t, const Motion& m) {
  Look l;
  l.text = scale_alpha(lerp_rgba(t.link_color, welmo_math::color::adjust_lightness_oklch(t.link_color, 0.2f), m.hover), m.op);
  return l;
}

// A selected button has a fixed tint of 0.16, which takes precedence over the hover tint.
// Otherwise the tint grows with hover from a threshold of 0.05, for example 0.1 * 0.5 = 0.05 at
// half hover, and the border changes colour a little later, past 0.1.
Look outlined_look(const ThemeTokens& t, const Motion& m, bool selected) {
  Look l;
  if (selected) {
    l.fill = scale_alpha(t.accent_glacial, 0.16f * m.op);
  } else if (m.hover > 0.05f) {
    l.fill = scale_alpha(t.accent_glacial, 0.1f * m.hover * m.op);
  }
  l.border_width = 1;
  l.border = scale_alpha(selected || m.focused || m.hover > 0.1f ? t.accent_glacial : t.border_hairline, m.op);
  l.text = scale_alpha(t.ink_primary, m.op);
  return l;
}

Look glass_look(const ThemeTokens& t, const Motion& m, bool selected) {
  const auto& s0 = t.glass_surface_0;
  const auto& s1 = t.glass_surface_1;
  const auto& s2 = t.glass_surface_2;
  // Selection acts as a hover of at least 0.85, so a selected button stays near its hovered
  // surface when the pointer leaves.
  const float h = std::fmax(m.hover, selected ? 0.85f : 0.0f);
  Look l;
  // The press mix is outermost, so at full press the surface 0 colour replaces whatever hover or
  // selection had chosen.
  l.fill = scale_alpha(lerp_rgba(lerp_rgba(s1.fill_top, s2.fill_top, h), s0.fill_top, m.press01), m.op);
  l.gradient = scale_alpha(lerp_rgba(lerp_rgba(s1.fill_bottom, s2.fill_bottom, h), s0.fill_bottom, m.press01), m.op);
  l.has_gradient = true;
  std::uint32_t rim = s1.rim_zenith;
  // Hover lifts a faint rim to an alpha of at least 66 without dimming a stronger one, and the
  // effect fades out as the button is pressed.
  rim = mix_rgba8(rim, rgb_a(rim, std::max(alpha_of(rim), 66u)), weight8((1 - m.press01) * m.hover));
  if (m.focus > 0.05f || selected) {
    // f sets the alpha of the accent rim and g its weight in the mix. Selection puts a floor under
    // both, so an unfocused selected button gets alpha 173 at weight 0.8.
    const float f = selected ? std::fmax(m.focus, 0.9f) : m.focus;
    const float g = selected ? std::fmax(m.focus, 0.8f) : m.focus;
    rim = mix_rgba8(rim, rgb_a(t.accent_glacial, round_alpha(192 * f)), weight8(g));
  }
  l.border = scale_alpha(rim, m.op);
  l.border_width = 1;
  l.bottom = scale_alpha(s1.rim_nadir, m.op);
  l.fill_bits = true;
  // Hover widens the shadow and press pulls it in. With a sigma of 4, full hover gives 5.6 and a
  // full press on top of it 0.45 * 5.6 = 2.52.
  const float blur = (1 - 0.55f * m.press01) * (1.6f * m.hover + s1.shadow_sigma);
  std::uint32_t a = s1.shadow_alpha;
  // The shadow is dimmed by its own factor here instead of by m.op: an alpha of 100 becomes 40
  // when disabled.
  if (m.disabled) a = round_alpha(0.4f * static_cast<float>(a));
  if (blur > 0 && a != 0) {
    l.shadow = true;
    l.shadow_y = (1 - 0.65f * m.press01) * (1.2f * m.hover + s1.shadow_offset_y);
    l.shadow_blur = blur;
    l.shadow_colour = rgb_a(kBlack, a);
  }
  l.text = scale_alpha(t.ink_primary, m.op);
  return l;
}

Look primary_look(const ThemeTokens& t, const Motion& m) {
  const std::uint32_t p = t.accent_ash_pearl;
  const std::uint32_t b = t.bg_canvas;
  Look l;
  // Hover moves the pearl colour 34% towards white and press moves it 16% towards the canvas.
  // Press is mixed last and so wins when both are at 1.
  const std::uint32_t fill = lerp_rgba(lerp_rgba(p, lerp_rgba(p, kWhite, 0.34f), m.hover), lerp_rgba(p, b, 0.16f), m.press01);
  l.fill = scale_alpha(fill, m.op);
  l.gradient = scale_alpha(lerp_rgba(l.fill, b, 0.06f), m.op);
  l.has_gradient = true;
  l.border = scale_alpha(mix_rgba8(rgb_a(kWhite, m.light ? 110 : 255), t.accent_glacial, weight8(m.focus)), m.op);
  l.border_width = 1;
  l.bottom = scale_alpha(rgb_a(kBlack, m.light ? 96 : 64), m.op);
  l.fill_bits = true;
  l.shadow = true;
  // At rest the shadow has blur 3.5 and offset 2. A full press without hover leaves 3.5 * 0.35 =
  // 1.225 and 2 * 0.28 = 0.56, which makes the button look closer to the surface.
  l.shadow_blur = 0.6f * m.hover + 3.5f * (1 - 0.65f * m.press01);
  l.shadow_y = 0.25f * m.hover + 2 * (1 - 0.72f * m.press01);
  l.shadow_colour = scale_alpha(rgb_a(kBlack, m.light ? 34 : 110), m.op);
  l.text = scale_alpha(t.ink_on_pearl, m.op);
  return l;
}

Look accent_look(const ThemeTokens& t, const Motion& m) {
  const std::uint32_t a = t.accent_glacial;
  const std::uint32_t r = a & 0xFF, g = (a >> 8) & 0xFF, b = (a >> 16) & 0xFF;
  const float c = 27 * m.hover + 61;
  // The fill alpha runs from 61 at rest to 88 at full hover, and press draws either towards 44.
  // Opacity is already multiplied in, so fill and gradient are not scaled again below. A
  // non-finite opacity counts as 0, which keeps NaN out of the integer conversion.
  const std::uint32_t fa = round_alpha(((44 - c) * m.press01 + c) * (std::isfinite(m.op) ? m.op : 0.0f));
  Look l;
  l.fill = rgb_a(a, fa);
  // The lower colour is a darker copy of the accent. The channels are unsigned, so each
  // subtraction needs its test; 10 - 18 would otherwise wrap to a huge value and spill over the
  // other channels.
  l.gradient = pack_rgb(r >= 18 ? r - 18 : 0, g >= 18 ? g - 18 : 0, b >= 10 ? b - 10 : 0, fa);
  l.has_gradient = true;
  l.border = scale_alpha(mix_rgba8(pack_rgb(125, 211, 252, round_alpha(115 + 50 * m.hover)), a, weight8(0.5f * m.focus)), m.op);
  l.border_width = 1;
  l.bottom = scale_alpha(rgb_a(a, 38), m.op);
  l.fill_bits = true;
  l.shadow = true;
  l.shadow_blur = m.hover + 4 * (1 - 0.6f * m.press01);
  l.shadow_y = 2 * (1 - 0.65f * m.press01);
  l.shadow_colour = scale_alpha(pack_rgb(0, 12, 32, m.light ? 28 : 110), m.op);
  l.text = scale_alpha(m.light ? 0xFF48220Fu : 0xFFFFF7F0u, m.op);
  return l;
}

// Text is mixed from the hover or press strength in every state. The box appears only when
// selected, or when an enabled button's hover or focus exceeds 0.05; the early return leaves fill
// and border at zero.
Look ghost_look(const ThemeTokens& t, const Motion& m, bool selected) {
  Look l;
  l.text = scale_alpha(mix_rgba8(t.ink_secondary, t.ink_primary, weight8(std::fmax(m.hover, m.press01))), m.op);
  l.fill_bits = true;
  const float hm = std::fmax(m.hover, m.focus);
  float c = hm, d = m.hover;
  // Selected is tested before disabled, so a selected ghost button keeps its box when it is
  // disabled.
  if (selected) {
    c = std::fmax(hm, 0.85f);
    d = std::fmax(m.hover, 0.6f);
  } else if (m.disabled || c <= 0.05f) {
    return l;
  }
  const std::uint32_t base = m.light ? 0x2A170Fu : 0xFFFFFFu;
  // With hover and press both at 1 the alpha is 36. The cap of 42 matters only when the hover
  // spring overshoots. A selected button at rest gets 24 * 0.6 = 14.4, rounded to 14.
  l.fill = rgb_a(base, round_alpha(clampf(12 * m.press01 + 24 * d, 0, 42)));
  l.gradient = l.fill;
  l.has_gradient = true;
  l.border = mix_rgba8(rgb_a(kWhite, round_alpha(m.light ? c * 180 : c * 26)), t.accent_glacial, weight8(m.focus));
  l.border_width = 1;
  l.bottom = rgb_a(kWhite, 6);
  return l;
}

Look danger_look(const ThemeTokens& t, const Motion& m) {
  const std::uint32_t d = t.crimson.dot;
  const std::uint32_t tint = t.crimson.glass_tint;
  const std::uint32_t b = t.bg_canvas;
  Look l;
  const std::uint32_t fill =
      lerp_rgba(lerp_rgba(tint, lerp_rgba(tint, d, 0.28f), m.hover), lerp_rgba(tint, b, 0.18f), m.press01);
  l.fill = scale_alpha(fill, m.op);
  const std::uint32_t dr = d & 0xFF;
  // The darker target takes over the alpha of the fill, so this mix shifts the hue and leaves the
  // transparency alone.
  l.gradient = scale_alpha(lerp_rgba(l.fill, pack_rgb(dr >= 36 ? dr - 36 : 0, 12, 24, alpha_of(l.fill)), 0.35f), m.op);
  l.has_gradient = true;
  l.border = scale_alpha(mix_rgba8(t.crimson.rim_tint, d, weight8(0.7f * std::fmax(m.hover, m.focus))), m.op);
  l.border_width = 1;
  l.bottom = scale_alpha(rgb_a(d, 42), m.op);
  l.fill_bits = true;
  l.shadow = true;
  l.shadow_blur = m.hover + 4 * (1 - 0.6f * m.press01);
  l.shadow_y = 2 * (1 - 0.65f * m.press01);
  l.shadow_colour = scale_alpha(pack_rgb(32, 0, 8, m.light ? 32 : 112), m.op);
  l.text = scale_alpha(m.light ? t.crimson.text : 0xFFF2F1FFu, m.op);
  return l;
}

// Returns the strength of the first glow recorded for this id, or 0 when there is none.
float emphasis_of(const Context& ctx, welmo_core::id::WidgetId id) {
  for (const auto& g : ctx.glass_glows) {
    if (g.id == id) return g.strength;
  }
  return 0.0f;
}

}  // namespace

// Adds the leaf, advances the springs, picks the look, then paints box, highlights and icons in
// that order, so later commands lie over earlier ones. The response goes both to out and to the
// caller.
Response button(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label,
                const ButtonOptions& o, welmo_layout::text_sizer::TextSizer& measurer) {
  const bool scope_off = control::scope_disabled(ctx);
  // Loading blocks input and dims the button just as disabled does; only the cursor chosen further
  // down tells the two apart.
  const bool disabled = o.disabled || o.loading || scope_off;
  const bool enabled = !disabled;
  // Larger size values fall back to the last entry, which keeps every table lookup by s inside its
  // four elements.
  const std::size_t s = std::min<std::size_t>(o.size, 3);

  // Sizing, in logical pixels.
  const float font = kFontSizes[s] * theme.text_scale;
  const float pad = kPaddings[s] * theme.text_scale * theme.density_scale;
  const float icon = clampf(1.15f * font, 11.0f, 16.0f);
  // The gap separates icon and label, so without a label it would only push the icon off centre.
  const float gap = label.empty() ? 0.0f : 6.0f;
  const bool has_lead = o.leading_icon < welmo_theme::icons::kNoIcon;
  const bool has_trail = o.trailing_icon < welmo_theme::icons::kNoIcon;
  const float height = std::fmax(std::fmax(o.min_size ? (*o.min_size)[1] : 0.0f,
                                           theme.control_heights[s] * theme.density_scale),
                                 control::touch_form(ctx) ? 48.0f : 0.0f);
  // A trailing icon alone does not count as icon_only, so such a button keeps its normal padding
  // and minimum width.
  const bool icon_only = label.empty() && (has_lead || o.loading);
  // An icon-only button is square: its icon is painted centred, so no
  // padding may widen it past its height.
  const float left = icon_only ? 0.0f : has_lead || o.loading ? pad + icon + gap : pad;
  const float right = icon_only && !has_trail ? 0.0f : has_trail ? pad + icon + gap : pad;
  // Takes the text line as 1.45 times the font size and splits the rest: height 36 with font 13
  // gives (36 - 18.85) / 2 = 8.575. The floor of 2 covers text that is taller than the button.
  const float vpad = std::fmax((height - 1.45f * font) / 2, 2.0f);
  const float min_w = std::fmax(o.min_size ? (*o.min_size)[0] : 0.0f, icon_only ? height : 44.0f);

  welmo_core::context::LeafOptions lo;
  lo.style.width = o.width;
  lo.style.height = welmo_layout::style::SizeSpec::px(height);
  lo.style.padding = {left, vpad, right, vpad};
  lo.style.min_width = min_w;
  lo.style.min_height = height;
  lo.style.mode = static_cast<welmo_layout::style::LayoutMode>(o.layout_mode);
  lo.style.justify_content = welmo_layout::style::Distribution::Center;  // the label centred, as icons assume
  lo.font_size = font;
  lo.interactive = enabled ? 1 : 0;
  lo.focusable = enabled ? 1 : 0;
  lo.disabled = disabled ? 1 : 0;
  lo.kind = welmo_core::context::WidgetKind::Button;
  const Response r = ctx.add_leaf(std::nullopt, label, lo, measurer);
  // out is filled before the bounds test, so the caller has the response even when there is no
  // valid node and nothing more is done.
  out = r;
  if (r.node >= ctx.nodes.size()) return r;
  const welmo_core::id::WidgetId id = r.id;
  const std::uint32_t node = r.node;
  ctx.set_node_text_style(node, 2, font, -0.005f, 0, measurer);

  float label_w = 0;
  // The label width is needed only to place icons beside it. The negated comparison also catches
  // NaN, so missing or broken metrics lead to a fresh measurement, and a result that is still not
  // finite counts as 0.
  if ((has_lead || o.loading || has_trail) && !label.empty()) {
    label_w = ctx.nodes[node].text_metrics.width;
    if (!(label_w > 0)) label_w = measurer.measure(label, 0, font, false, 0.0f).width;
    if (!std::isfinite(label_w)) label_w = 0;
  }

  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) st->tri_state = o.selected ? 1 : 2;
  ctx.nodes[node].cursor = o.disabled || scope_off ? control::kCursorNotAllowed
                           : o.loading              ? control::kCursorDefault
                                                    : control::kCursorPointer;

  // Springs.
  const bool snappy = o.spring_mode == SpringMode::Snappy;
  const float speed = snappy ? 1.55f : 1.0f;
  const SpringParams sp = spring_params(theme, SpringKind::Micro);
  auto& springs = ctx.springs;
  // A click kicks the press spring directly, so the button visibly dips even if r.pressed is
  // already false by now. Reduced motion uses a stiffer spring with damping 1, which returns
  // without swinging.
  if (r.clicked && enabled) {
    springs.add_velocity(id, kButtonPressChannel, 12.0f, theme.reduced_motion ? 120.0f : 48.0f,
                         theme.reduced_motion ? 1.0f : 0.88f);
  }
  Motion m;
  // Pressed also counts as hover, so the button stays lit when the pointer slides off it during a
  // press.
  m.hover = springs.animate(id, kButtonHoverChannel, enabled && (r.hovered || r.pressed) ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  m.press = springs.animate(id, kButtonPressChannel, enabled && r.pressed ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  m.focus = springs.animate(id, kButtonFocusChannel, enabled && r.has_focus ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  m.press01 = clampf(m.press, 0.0f, 1.0f);
  m.light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  m.op = enabled ? 1.0f : clampf(theme.disabled_opacity, 0.35f, 0.75f);
  // Set explicitly after the clamp, so a non-finite theme value reaches the looks as NaN;
  // accent_look tests for it and takes an opacity of 0 for its fill.
  if (!std::isfinite(theme.disabled_opacity) && !enabled) m.op = std::numeric_limits<float>::quiet_NaN();
  m.disabled = disabled;
  m.focused = enabled && r.has_focus;
  // Keeps frames coming until all three springs are at rest; without it the motion would freeze
  // when no other input causes a repaint.
  for (const std::uint32_t ch : {kButtonHoverChannel, kButtonPressChannel, kButtonFocusChannel}) {
    if (!springs.is_settled(id, ch).settled) ctx.repaint_requested = 1;
  }
  // Uses the raw press value so a small overshoot shows as extra travel, up to 1.25. A rebound
  // below zero is dropped, so the content does not rise above its rest position.
  const float sink = std::fmin(std::fmax(m.press, 0.0f), 1.25f);
  if (node < ctx.layout.styles.size() && sink != 0.0f) {
    auto& pads = ctx.layout.styles.edit(node).padding;
    // Moves padding from bottom to top, so the content sinks while the total stays the same: vpad
    // 8.575 and sink 1 give 9.575 and 7.575.
    pads.top = vpad + sink;
    pads.bottom = std::fmax(vpad - sink, 0.0f);
    // Changed after it was appended: the last frame's solve must not be
    // taken over as if the style were the one given.
    ctx.layout.mark_dirty(node);
  }

  // Paint bits.
  welmo_core::context::Node& n = ctx.nodes[node];
  // Filled variants are raised by hover and press as well; the others only by focus or selection.
  const bool lifts = o.variant == ButtonVariant::Primary || o.variant == ButtonVariant::Accent ||
                     o.variant == ButtonVariant::Danger;
  if (r.hovered && enabled) n.paint_flags |= kNodeHoverGlow; else n.paint_flags &= ~kNodeHoverGlow;
  const bool lifted = disabled ? false
                      : lifts  ? (r.hovered || r.pressed || r.has_focus || o.selected)
                               : (r.has_focus || o.selected);
  if (lifted) n.paint_flags |= kNodeLifted; else n.paint_flags &= ~kNodeLifted;
  // The ring follows focus at once when it arrives, and after focus is lost stays until the spring
  // has fallen to 0.15.
  const bool ring = enabled && (m.focus > 0.15f || r.has_focus);

  // Colours.
  const bool plain_variant = !o.link && !o.outlined;
  Look look;
  // Link takes precedence over outlined, and outlined over the variant.
  if (o.link) {
    look = link_look(theme, m);
  } else if (o.outlined) {
    look = outlined_look(theme, m, o.selected);
  } else {
    switch (o.variant) {
      case ButtonVariant::Primary: look = primary_look(theme, m); break;
      case ButtonVariant::Accent: look = accent_look(theme, m); break;
      case ButtonVariant::Ghost: look = ghost_look(theme, m, o.selected); break;
      case ButtonVariant::Danger: look = danger_look(theme, m); break;
      case ButtonVariant::Glass: look = glass_look(theme, m, o.selected); break;
    }
  }
  const float radius = theme.squircle_radii[s];
  if (o.link) {
    if (ring) n.paint_flags |= kNodeFocusRing;
    if (disabled) n.paint_flags &= ~kNodeFocusRing;
  } else if (plain_variant && o.variant == ButtonVariant::Glass) {
    if (ring) n.paint_flags |= kNodeFocusRing;  // only ever sets it
  } else if (ring) {
    n.paint_flags |= kNodeFocusRing;
  } else {
    n.paint_flags &= ~kNodeFocusRing;
  }
  // These fields draw the button as long as it is undeformed. The paint step below clears fill and
  // border when it draws the box itself.
  n.text_colour = look.text;
  n.fill_colour = look.fill;
  n.border_colour = look.border;
  n.border_width = look.border_width;
  if (look.fill_bits) n.paint_flags |= kNodeFill;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) {
    st->corner_radii = {radius, radius, radius, radius};
    st->gradient_enabled = look.has_gradient ? 1 : 0;
    if (look.has_gradient) {
      st->gradient_colour = look.gradient;
      st->gradient_angle = kHalfPi;
      st->paint_flag_bytes[1] = 1;
    }
    st->third_colour = look.bottom;
    // Shadow fields are left untouched when there is nothing to show.
    if (look.shadow && (look.shadow_blur > 0 || alpha_of(look.shadow_colour) != 0)) {
      st->shadow_offset = {0.0f, look.shadow_y};
      st->shadow_blur = look.shadow_blur;
      st->shadow_colour = look.shadow_colour;
    }
  }

  // Magnetic offset: the content follows the pointer while pressed.
  const float max_pull = o.strong_magnetic ? 8.5f : 3.5f;
  float mx = 0, my = 0;
  bool moving = false;
  const bool magnetic = o.magnetic && enabled && !o.link && !theme.reduced_motion;
  {
    ButtonState st{};
    // Works on a local copy that is written back at the end of the block, so every path stores a
    // consistent state.
    if (const ButtonState* kept = ctx.state_map.get<ButtonState>(id, kButtonStateKey)) st = *kept;
    // Also runs after release while the last frame was still moving, so the springs can carry the
    // content back to zero.
    if (magnetic && (r.pressed || st.moving != 0)) {
      const auto p = ctx.input.pointer_pos;
      // The first pressed frame stores the pointer position as the anchor, and later frames
      // measure the pull from there. Pressing near an edge therefore causes no jump.
      if (r.pressed && st.anchored == 0) st.offset = {p.x, p.y};
      const auto pull = [&](float d) {
        if (!std::isfinite(d) || d == 0.0f) return 0.0f;
        // Rubber-band curve that approaches max_pull without passing it. A drag of 10 with
        // max_pull 3.5 gives (1 - 1 / 2.571) * 3.5, about 2.14, and the sign of d is put back
        // afterwards.
        return std::copysign((1 - 1 / (std::fabs(d) * 0.55f / max_pull + 1)) * max_pull, d);
      };
      const float tx = r.pressed ? pull(p.x - st.offset[0]) : 0.0f;
      const float ty = r.pressed ? pull(p.y - st.offset[1]) : 0.0f;
      // While pressed the spring is stiff and follows closely. After release it is slower and less
      // damped, so the content swings slightly as it returns.
      const float om = r.pressed ? 32.0f * speed : (snappy ? 23.247787f : 14.074335f);
      const float ze = r.pressed ? 0.9f : 0.58f;
      mx = springs.animate(id, kButtonMagneticX, tx, om, ze);
      my = springs.animate(id, kButtonMagneticY, ty, om, ze);
      ctx.repaint_requested = 1;
    }
    // Cleared on release, so the next press takes a new anchor.
    st.anchored = magnetic && r.pressed ? 1 : 0;
    moving = magnetic && (std::fabs(mx) >= 0.015f || std::fabs(my) >= 0.015f || r.pressed);
    st.moving = moving ? 1 : 0;
    // Drops the last traces below 0.015, so the box returns exactly to its layout position.
    if (!moving) mx = my = 0;
    ctx.state_map.get_or_default<ButtonState>(id, kButtonStateKey) = st;
  }

  // Glass and squash.
  const bool plain_glass = plain_variant && o.variant == ButtonVariant::Glass;
  const bool glass_available = enabled && !o.link && theme.enable_liquid_glass && theme.enable_frosted_backdrop &&
                               !theme.reduced_transparency;
  const bool glass_requested = o.force_glass || o.glass_mode != GlassMode::Auto || o.strong_magnetic;
  // A plain glass button turns to liquid glass only while it is pressed or moving. The explicit
  // options keep it on permanently, as far as the theme and state allow it.
  const bool glass = glass_available && (glass_requested || (plain_glass && (m.press01 > 0.06f || moving)));
  float sx = 1, sy = 1;
  if (plain_glass && enabled && !theme.reduced_motion) {
    const float target = r.hovered || r.pressed ? 1.0f : 0.0f;
    // The two axes have different frequencies and damping, so width and height swing out of step
    // on the way to 1.024.
    sx = 1 + 0.024f * springs.animate(id, kButtonSquashX, target, 22 * speed, 0.56f);
    sy = 1 + 0.024f * springs.animate(id, kButtonSquashY, target, 18 * speed, 0.5f);
    if (!springs.is_settled(id, kButtonSquashX).settled || !springs.is_settled(id, kButtonSquashY).settled) {
      ctx.repaint_requested = 1;
    }
  }
  // A negative shrink enlarges. At full press a glass button 100 wide grows to 104.5 before other
  // stretching, and any other button shrinks to 97.
  const float shrink =
      plain_glass || glass_requested ? -0.045f * m.press01 : clampf(0.03f * m.press01, 0.0f, 0.045f);
  const float k = ctx.scale;
  const Box& rect = r.rect;
  Box deformed = rect;
  Box grown = rect;
  float dev_radius = std::fmax(radius * k, 1.0f);
  const bool deforms = std::fabs(sx - 1) > 0.002f || std::fabs(sy - 1) > 0.002f || shrink > 0.004f || moving || glass;
  const float emphasis = emphasis_of(ctx, id);
  if (deforms && usable(rect) && !o.link) {
    float tx = 1, ty = 1;
    if (moving) {
      // Stretches the box along the pull and narrows it across. A full horizontal pull gives tx =
      // 1.048, so the width grows by 4.8% and the height is divided by the square root of 1.048,
      // about 2.3% less.
      tx = std::fmin(1.0f, std::fabs(mx) / max_pull) * 0.048f + 1;
      ty = std::fmin(1.0f, std::fabs(my) / max_pull) * 0.048f + 1;
    }
    const float w = std::fmax(sx * (1 - shrink) * rect[2] * (tx / std::sqrt(ty)), 4.0f);
    const float h = std::fmax(sy * (1 - shrink) * rect[3] * (ty / std::sqrt(tx)), 4.0f);
    const float cx = rect[0] + rect[2] / 2 + mx * k;
    const float cy = rect[1] + rect[3] / 2 + my * k;
    deformed = {cx - w / 2, cy - h / 2, w, h};
    if (glass_requested || moving || plain_glass) {
      // The pulled box leaves its layout rect, so the clip is widened by the largest pull plus 6,
      // in device pixels.
      const float e = (max_pull + 6) * k;
      grown = {rect[0] - e, rect[1] - e, rect[2] + 2 * e, rect[3] + 2 * e};
    }
    dev_radius = std::fmax((1 - shrink) * radius * k, 1.0f);

    std::uint32_t a0 = alpha_of(look.fill);
    std::uint32_t a1 = alpha_of(look.has_gradient ? look.gradient : look.fill);
    std::uint32_t c3 = look.border;
    std::uint32_t kind = 0xD1;
    bool thin = false;
    if (glass) {
      switch (o.glass_mode) {
        case GlassMode::Auto:
          // Forced or firmly pressed glass caps both alphas, so what lies behind shows through,
          // and a brighter rim keeps the edge visible.
          if (o.force_glass || m.press01 > 0.12f) {
            const std::uint32_t cap = m.light ? 34 : 24;
            a0 = std::min(a0, cap);
            a1 = std::min(a1, cap);
            c3 = mix_rgba8(c3, rgb_a(kWhite, 225), 148);
            thin = true;
            kind = 0x10100410;
          } else {
            kind = 0x100410;
          }
          break;
        case GlassMode::Opaque:
          // Raises the alphas instead of capping them, so a faint fill of 61 becomes 116 in a dark
          // theme.
          a0 = std::max(a0, m.light ? 142u : 116u);
          a1 = std::max(a1, m.light ? 128u : 102u);
          c3 = mix_rgba8(c3, rgb_a(kWhite, 224), 115);
          kind = 0x100410;
          break;
        case GlassMode::Custom: {
          const float frost = o.frost.value_or(0.0f);
          // Frost sets the highest alpha allowed: 0.2 gives 24, and 1 gives 80, clamped to 56. A
          // missing frost counts as 0. The floors of 10 and 8 below keep a trace of colour.
          const auto q = round_alpha(clampf(70 * clampf(frost, 0, 1) + 10, 10, 56));
          a0 = std::max(std::min(a0, q), 10u);
          a1 = std::max(std::min(a1, q), 8u);
          c3 = mix_rgba8(c3, rgb_a(kWhite, 232), 159);
          if (frost < 0.35f) {
            kind = 0x14100410;
            thin = true;
          } else {
            kind = 0x100410;
          }
          break;
        }
      }
      kind |= m.press01 > 0.06f || emphasis > 0.015f ? 0x200000C1u : 0xC1u;
    }
    if (alpha_of(look.fill) != 0 || alpha_of(look.border) != 0) {
      DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(
          {deformed[0], deformed[1], deformed[0] + deformed[2], deformed[1] + deformed[3]},
          {grown[0], grown[1], grown[0] + grown[2], grown[1] + grown[3]},
          {dev_radius, dev_radius, dev_radius, dev_radius}, rgb_a(look.fill, a0),
          rgb_a(look.has_gradient ? look.gradient : look.fill, a1), c3, 0.0f);
      c.flags = kind;
      c.extra[0] = k;
      c.extra[1] = kHalfPi;
      // The slot is a float but carries a packed colour, so the bits are copied unchanged; a
      // numeric conversion would destroy them.
      c.extra[2] = std::bit_cast<float>(alpha_of(look.bottom) != 0 ? look.bottom : look.border);
      c.extra[3] = 1.0f;
      // The command now draws the box, so the node's own fill and border are cleared to avoid
      // painting it twice.
      n.fill_colour = 0;
      n.border_colour = 0;
      n.border_width = 0;
      ctx.paint(node, {&c, 1});

      // Beyond kMaxGlassRegions the button is still painted by the command above; only the glass
      // surface entry is left out.
      if (glass && (o.strong_magnetic || o.glass_mode != GlassMode::Auto) &&
          ctx.glass_surfaces.size() < kMaxGlassRegions) {
        welmo_core::display_list::GlassSurface g;
        g.rect = deformed;
        g.clip = grown;
        g.id = id;
        g.node = node;
        g.radius = dev_radius;
        g.colours = {c.colour, c.colour2, c.value3};
        // With all three colours fully transparent the surface would have no tint, so theme
        // colours at low alpha stand in.
        if (alpha_of(c.colour) == 0 && alpha_of(c.colour2) == 0 && alpha_of(c.value3) == 0) {
          const auto& s1 = theme.glass_surface_1;
          g.colours = {rgb_a(s1.fill_top, 26), rgb_a(s1.fill_bottom, 20), s1.rim_zenith};
        }
        g.intensity = std::fmax(m.press01, emphasis);
        g.group = ctx.nodes[node].layer_mode;
        g.options = {static_cast<std::uint8_t>(thin ? 1 : 0), 1};
        ctx.glass_surfaces.push_back(g);
      }
    }
  }

  // Press highlight and the emphasis glow.
  const std::array<float, 4> radii{dev_radius, dev_radius, dev_radius, dev_radius};
  if (enabled && !o.link && usable(rect)) {
    const std::uint32_t tint = o.variant == ButtonVariant::Danger   ? theme.crimson.dot
                               : o.variant == ButtonVariant::Accent ? theme.accent_glacial
                                                                    : kWhite;
    press_highlight(ctx, theme, id, node, deformed, grown, radii, tint, r.pressed, r.clicked, r, 1);
    if (emphasis > 0.015f && !r.pressed) {
      DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(
          {deformed[0], deformed[1], deformed[0] + deformed[2], deformed[1] + deformed[3]},
          {grown[0], grown[1], grown[0] + grown[2], grown[1] + grown[3]}, radii,
          rgb_a(kWhite, static_cast<std::uint32_t>(std::fmin(0.28f, 2.4f * emphasis) * 255)), 0, 0, 0.0f);
      c.flags = 0x52;
      ctx.paint(node, {&c, 1});
    }
  }

  // Content: the loading spinner or the leading icon, and the trailing icon.
  if (usable(rect)) {
    const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    const float ip = icon * k;
    const float iy = y + (h - ip) / 2 + sink * k / 2;
    const std::uint32_t tc = ctx.nodes[node].text_colour;
    // Half the width left beside padding and label, since the label is centred. With scale 1,
    // width 120, paddings 29.8 and 10 and a label of 40, room is 20.1: the label starts at 49.9
    // and a 13.8 icon at 30.1.
    const float room = std::fmax(w - (left + right) * k - label_w * k, 0.0f) / 2;
    const welmo_theme::icons::IconRect clip{x, y, w, h};
    if (o.loading) {
      if (!theme.reduced_motion) ctx.repaint_requested = 1;
      // Centres the spinner in the slot the leading icon would have; the lower bound keeps it
      // inside the padding when the label fills the button.
      const float cx = label.empty() ? x + w / 2 : std::fmax(x + left * k + room - (6 + icon / 2) * k, x + pad * k + ip / 2);
      // The angle comes from elapsed time, so it needs no stored state. Reduced motion holds it at
      // 0 and requests no repaint for it.
      const float a = theme.reduced_motion ? 0.0f : 5.0f * static_cast<float>(ctx.elapsed);
      ArcGeometry g;
      g.cx = cx;
      g.cy = y + h / 2 + sink * k / 2;
      g.radius = std::fmax(0.42f * ip, 3.5f * k);
      g.start = a - 3.926991f;
      g.end = a;
      g.segments = 8;
      g.stroke = std::fmax(1.6f * k, 1.2f);
      g.clip = rect;
      welmo_math::cmd_buf::CmdBuf<12> arc;
      draw_arc_spinner(g, tc, arc);
      ctx.paint(node, arc.view());
    } else if (has_lead) {
      const float ix = label.empty() ? x + (w - ip) / 2 : std::fmax(x + left * k + room - (icon + 6) * k, x + pad * k);
      const auto cmds = welmo_theme::icons::paint_icon(static_cast<welmo_theme::icons::IconId>(o.leading_icon),
                                                       {ix, iy, ip, ip}, clip, tc, k,
                                                       welmo_theme::icons::IconWeight::Regular);
      ctx.paint(node, cmds.view());
    }
    if (has_trail) {
      // The trailing icon is held to the right padding, and centred only when it is the sole
      // content.
      const float ix = has_lead || o.loading || !label.empty() ? x + w - pad * k - ip : x + (w - ip) / 2;
      const auto cmds = welmo_theme::icons::paint_icon(static_cast<welmo_theme::icons::IconId>(o.trailing_icon),
                                                       {ix, iy, ip, ip}, clip, tc, k,
                                                       welmo_theme::icons::IconWeight::Regular);
      ctx.paint(node, cmds.view());
    }
  }

  if (o.hover_text) tooltip(ctx, theme, r, *o.hover_text, false, false, measurer);
  focus_emphasis(ctx, theme, id, node, rect, radius, enabled && r.has_focus);
  return r;
}

}  // namespace welmo_widgets::basic
