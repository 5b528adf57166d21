#include "welmo-widgets/basic/visuals.hpp"

#include <cmath>
#include <numbers>

#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
#include "welmo-widgets/basic/node_style.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_math::scalar::clampf;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::color::scale_alpha;

constexpr float kMinFlash = 0.085f;
constexpr float kVisibleLevel = 0.008f;

bool usable_box(const Box& r) { return welmo_core::display_list::usable(r); }

welmo_math::cmd_buf::ClipRect corners(const Box& r) { return {r[0], r[1], r[0] + r[2], r[1] + r[3]}; }

float dpi(const Context& ctx) { return ctx.scale; }

// Pointer offset from the centre of the response's layout box, as a
// fraction of the half size; (0, 0) when the pointer is outside or the box
// is too small to tell.
std::array<float, 2> pointer_offset(const Context& ctx, const welmo_core::context::Response& r) {
  const Box& b = r.layout_box;
  if (!(b[2] > 1.0f) || !(b[3] > 1.0f)) return {0, 0};
  const auto p = ctx.input.pointer_pos;
  if (!welmo_core::display_list::contains(b, p.x, p.y)) return {0, 0};
  return {clampf((p.x - (b[0] + b[2] / 2)) / (b[2] / 2), -0.9f, 0.9f),
          clampf((p.y - (b[1] + b[3] / 2)) / (b[3] / 2), -0.9f, 0.9f)};
}

void draw_highlight(Context& ctx, const ThemeTokens& theme, std::uint32_t node, const Box& rect, const Box& clip,
                    const std::array<float, 4>& radii, std::uint32_t tint, const PressHighlightState& st,
                    float intensity, float level, std::uint8_t bit) {
  if (!usable_box(rect) || !(level > kVisibleLevel)) return;
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  const float f = light ? 0.5f : 0.46f;
  const float a0 = std::fmin(0.58f, (0.3f * intensity + 0.7f) * f * level);
  const float a1 = clampf(std::fmax(intensity - 0.35f, 0.0f) * 0.38f * a0, 0.0f, 0.22f);
  const std::uint32_t base = welmo_math::color::mix_rgba8(tint, 0xFFFFFFFFu, 200);
  DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(corners(rect), corners(clip), radii, scale_alpha(base, a0),
                                           scale_alpha(base, a1), 0, 0.0f);
  c.flags = ((bit & 1u) * 16u | 0x40u) + 2u;
  c.extra[0] = 0.0f;
  c.extra[1] = st.offset[0];
  c.extra[2] = st.offset[1];
  c.extra[3] = 1.0f;
  ctx.paint(node, {&c, 1});
}

}  // namespace

SpringParams spring_params(const ThemeTokens& theme, SpringKind kind) noexcept {
  if (theme.reduced_motion) return {120.0f, 1.0f};
  switch (kind) {
    case SpringKind::Micro: return theme.spring_micro;
    case SpringKind::Snappy: return theme.spring_snappy;
    case SpringKind::Spatial: return theme.spring_spatial;
  }
  return theme.spring_snappy;
}

OverlayFade overlay_fade(Context& ctx, const ThemeTokens& theme, WidgetId key, bool open, SpringKind kind,
                         float threshold) {
  const SpringParams sp = spring_params(theme, kind);
  const float v = clampf(ctx.springs.animate(key, kOverlayFadeChannel, open ? 1.0f : 0.0f, sp.omega0, sp.zeta),
                         0.0f, 1.0f);
  if (!ctx.springs.is_settled(key, kOverlayFadeChannel).settled) ctx.repaint_requested = 1;
  return {v, v > threshold};
}

void set_node_fill(Context& ctx, std::uint32_t node, const welmo_theme::tokens::GlassSurface& surface,
                   const std::array<float, 4>& radii, bool focused) {
  if (node >= ctx.nodes.size()) return;
  apply_glass(ctx, node, surface, radii);
  if (focused) ctx.nodes[node].paint_flags |= kNodeFocusRing;
}

float hover_fade(Context& ctx, WidgetId key, std::uint32_t channel, bool shown, const SpringParams& spring) {
  const float v = clampf(ctx.springs.animate(key, channel, shown ? 1.0f : 0.0f, spring.omega0, spring.zeta), 0.0f,
                         1.0f);
  if (const auto st = ctx.springs.is_settled(key, channel); st.exists && !st.settled) ctx.repaint_requested = 1;
  return v;
}

void focus_emphasis(Context& ctx, const ThemeTokens& theme, WidgetId id, std::uint32_t node, const Box& rect,
                    float radius, bool focused) {
  if (node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[node];
  if (focused) n.paint_flags |= kNodeFocusRing;
  if (ctx.form_factor != 3) return;

  const float focus_scale = theme.tv_focus_scale > 1.0f ? theme.tv_focus_scale : 1.05f;
  const float target = focused ? focus_scale : 1.0f;
  const SpringParams sp = spring_params(theme, SpringKind::Snappy);
  const float scale =
      clampf(ctx.springs.animate(id, kFocusScaleChannel, target, sp.omega0, sp.zeta), 1.0f, 1.15f);
  if (!ctx.springs.is_settled(id, kFocusScaleChannel).settled) ctx.repaint_requested = 1;

  if (focused) {
    n.paint_flags |= kNodeLifted;
    if ((n.fill_colour >> 24) != 0 || n.border_width > 0) {
      n.border_width = std::fmax(n.border_width, 2.0f);
      n.border_colour = theme.accent_glacial;
    }
  }

  const float d = scale - 1.0f;
  if (std::fabs(d) <= 0.002f || !usable_box(rect)) return;
  const float hx = d * rect[2] / 2;
  const float hy = d * rect[3] / 2;
  const float s = dpi(ctx);
  const float w = std::fmax(std::round(ctx.viewport[0] * s), 1.0f);
  const float h = std::fmax(std::round(ctx.viewport[1] * s), 1.0f);
  const float u = clampf(d / std::fmax(std::fmax(target, 1.05f) - 1.0f, 0.02f), 0.0f, 1.0f);
  const std::uint32_t soft = scale_alpha(theme.accent_glacial, 0.14f * u);
  DrawCmd c = welmo_math::cmd_buf::glow_cmd({rect[0] - hx, rect[1] - hy, rect[0] + rect[2] + hx, rect[1] + rect[3] + hy},
                                   {0.0f, 0.0f, w, h}, std::fmax(std::fmax(hx, hy) + radius * s, 2.0f * s), soft,
                                   soft, scale_alpha(theme.accent_glacial, 0.9f * u), std::fmax(2.0f * s, 1.5f),
                                   0x2800u);
  ctx.paint(node, {&c, 1});
}

void press_highlight(Context& ctx, const ThemeTokens& theme, WidgetId id, std::uint32_t node, const Box& rect,
                     const Box& clip, const std::array<float, 4>& radii, std::uint32_t tint, bool pressed,
                     bool released, const welmo_core::context::Response& response, std::uint8_t bit) {
  PressHighlightState& st = ctx.state_map.get_or_default<PressHighlightState>(id, kPressHighlightKey);
  auto& springs = ctx.springs;

  if (pressed) {
    st.offset = pointer_offset(ctx, response);
    if (theme.reduced_motion) {
      st.flash = kMinFlash;
      st.level = 1.0f;
      st.active = 1;
      draw_highlight(ctx, theme, node, rect, clip, radii, tint, st, 0.85f, 0.55f, bit);
      return;
    }
    const float level = springs.animate(id, kPressLevelChannel, 1.0f, 28.0f, 0.85f);
    const float intensity = springs.animate(id, kPressIntensityChannel, 1.0f, 18.0f, 0.88f);
    st.flash = kMinFlash;
    st.level = 1.0f;
    st.active = 1;
    ctx.repaint_requested = 1;
    draw_highlight(ctx, theme, node, rect, clip, radii, tint, st, clampf(intensity, 0.25f, 1.15f),
                   clampf(level, 0.0f, 1.15f), bit);
    return;
  }

  if (released) {
    if (st.active == 0) st.offset = pointer_offset(ctx, response);
    st.flash = std::fmax(st.flash, kMinFlash);
    st.level = std::fmax(st.level, 0.9f);
    st.sticky = 0;
  } else if (st.active == 0) {
    return;
  }

  if (theme.reduced_motion) {
    st.flash = 0;
    st.active = 0;
    return;
  }
  st.flash = std::fmax(st.flash - kinetic::clamp_dt(ctx.last_dt), 0.0f);
  float level = 0;
  float intensity = 0;
  if (st.flash > 0) {
    ctx.repaint_requested = 1;
    level = springs.animate(id, kPressLevelChannel, st.level, 28.0f, 0.85f);
    intensity = springs.animate(id, kPressIntensityChannel, 1.0f, 18.0f, 0.88f);
  } else {
    level = springs.animate(id, kPressLevelChannel, 0.0f, st.sticky ? 14.0f : 9.5f, 0.95f);
    intensity = springs.animate(id, kPressIntensityChannel, 0.35f, 18.0f, 0.88f);
  }
  // The intensity keeps a floor while the highlight shows; the level may
  // fall to 0, which is what ends the highlight.
  intensity = clampf(intensity, 0.25f, 1.15f);
  level = clampf(level, 0.0f, 1.15f);
  if (st.flash == 0 && level < kVisibleLevel) {
    st.active = 0;
    return;
  }
  st.active = 1;
  ctx.repaint_requested = 1;
  draw_highlight(ctx, theme, node, rect, clip, radii, tint, st, intensity, level, bit);
}

void hairline_divider(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer) {
  const float px = 1.0f / std::fmax(ctx.scale, 1.0f);
  welmo_core::context::LeafOptions d;
  d.style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  d.style.height = welmo_layout::style::SizeSpec::px(px);
  d.style.min_height = px;
  d.kind = welmo_core::context::WidgetKind::Divider;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, "", d, measurer);
  if (r.node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.fill_colour = theme.border_hairline;
  n.paint_flags |= kNodeFill;
}

}  // namespace welmo_widgets::basic
