/*
 * Builds three text widgets on the same pattern: fill leaf options, add the leaf, then set text
 * style and colours on the node it returned. Labels stay bare, badges add a tinted pill with a
 * painted dot, and tooltips add an overlay panel placed beside another widget's response. A
 * tooltip keeps its hover timer and fade under an id derived from its target, so it must be called
 * on frames without hover too, or the timer would not reset and the panel could not fade out. Node
 * indices are checked against the node list before nodes are accessed directly.
 */
#include "welmo-widgets/basic/label.hpp"

#include <bit>
#include <cmath>

#include "welmo-core/display_list.hpp"
#include "welmo-layout/style_table.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;
using welmo_core::display_list::usable;
using welmo_math::color::scale_alpha;
using welmo_math::scalar::kHalfPi;

// Paint bits of an elevated glass panel: fill, lit rim, shadow, backdrop.
constexpr std::uint32_t kPaintShadow = 0x200;
constexpr std::uint32_t kPaintFrosted = 0x400;
constexpr std::uint32_t kPaintLiquidGlass = 0x100000;

// An empty string counts as blank. Only ASCII white space is recognised, so text holding just a
// non-breaking space is still treated as visible.
bool is_blank(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// A rounded rectangle whose four radii equal half its side is a circle; cx and cy are its centre
// and d its diameter.
welmo_math::draw_cmd::DrawCmd disc(float cx, float cy, float d, const welmo_math::cmd_buf::ClipRect& clip, std::uint32_t colour) {
  const float r = d / 2;
  return welmo_math::cmd_buf::rounded_rect_cmd({cx - r, cy - r, cx + r, cy + r}, clip, {r, r, r, r}, colour, colour, 0, 0.0f);
}

// Nearly every label asks for no minimum size: that style is interned
// once, and its handle spares the layout append the style compare. Other
// minimum sizes (some follow a measured text) go by value, so that the
// table, which never forgets, holds one style for all labels.
welmo_layout::style_table::StyleHandle label_style_handle(const welmo_layout::style::LayoutStyle& style) noexcept {
  // Comparing bits rather than values admits only positive zero. A minimum of -0.0 has its sign
  // bit set and goes by value, so the shared style holds one exact bit pattern.
  const bool plain = std::bit_cast<std::uint32_t>(style.min_width) == 0 && std::bit_cast<std::uint32_t>(style.min_height) == 0;
  if (!plain) return welmo_layout::style_table::kNoStyle;
  // Every other field is the caller's constant, so the first such style
  // is every later one.
  static const welmo_layout::style_table::StyleHandle kPlain = welmo_layout::style_table::intern(style);
  // The static is filled by the first plain call and ignores the style passed by later ones. If
  // label_styled ever lets another style field vary, this function must test that field as well.
  return kPlain;
}

}  // namespace

// Rounds to whole sizes and never goes below 9. Base 11 at scale 1.25 gives 13.75 and so 14; at
// scale 0.5 it gives 6, raised to 9. A NaN or infinite scale also yields 9.
float font_size_from(float base, float text_scale) noexcept {
  return std::isfinite(text_scale) ? std::fmax(9.0f, std::round(base * text_scale)) : 9.0f;
}

Response label_styled(Context& ctx, const ThemeTokens&, std::string_view text, std::uint16_t weight, float size,
                      float letter_spacing, std::uint32_t colour, bool monospace, float min_width, float min_height,
                      welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::automatic();
  o.style.height = SizeSpec::automatic();
  o.style.padding = {2, 2, 2, 2};
  o.style.min_width = min_width;
  o.style.min_height = min_height;
  // Must come after the style fields are filled, because the handle is chosen from the minimum
  // sizes and may intern the whole style.
  o.style_handle = label_style_handle(o.style);
  o.font_size = size;
  o.kind = WidgetKind::Label;
  const Response r = ctx.add_leaf(std::nullopt, text, o, measurer);
  if (r.node < ctx.nodes.size()) {
    welmo_core::context::Node& n = ctx.nodes[r.node];
    n.text_colour = colour;
    n.fill_colour = 0;
    n.border_colour = 0;
    n.border_width = 0;
    // Not every node has a style entry, so the index is checked before the corner radii are
    // cleared.
    if (n.style != welmo_core::context::kNone) ctx.node_styles[n.style].corner_radii = {};
  }
  ctx.set_node_text_style(r.node, weight, size, letter_spacing, monospace ? 1 : 0, measurer);
  return r;
}

Response badge(Context& ctx, const ThemeTokens& theme, std::string_view text, BadgeTone tone, float min_width,
               bool monospace, bool live, welmo_layout::text_sizer::TextSizer& measurer) {
  const ToneColours tc = tone_colours(theme, tone);
  const float f = font_size_from(11.0f, theme.text_scale);
  const float h = theme.control_heights[0];

  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::automatic();
  o.style.height = SizeSpec::px(h);
  o.style.min_width = min_width;
  o.style.min_height = h;
  o.style.padding = {18, 2, 9, 2};  // the left side leaves room for the dot
  o.style.align_items = welmo_layout::style::Align::Center;
  o.style.justify_content = welmo_layout::style::Distribution::Center;
  o.font_size = f;
  o.kind = WidgetKind::Badge;
  const Response r = ctx.add_leaf(std::nullopt, text, o, measurer);
  ctx.set_node_text_style(r.node, 2, f, 0.005f, monospace ? 1 : 0, measurer);
  if (r.node >= ctx.nodes.size()) return r;

  // Half the height makes the ends fully round. A zero, negative or non-finite control height
  // gives square corners instead.
  const float radius = std::isfinite(h) && h > 0 ? h / 2 : 0.0f;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
    st->gradient_enabled = 1;
    st->gradient_colour = tc.fill;
    st->gradient_angle = kHalfPi;
    // Keeps the rim's colour but replaces its alpha with 0x12, about 7 percent.
    st->third_colour = (tc.rim & 0x00FFFFFFu) | 0x12000000u;  // the rim fades towards the bottom
    st->corner_radii = {radius, radius, radius, radius};
    st->paint_flag_bytes[1] = 1;
  }
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.fill_colour = tc.fill;
  n.border_colour = tc.rim;
  n.border_width = 1.0f;
  n.paint_flags |= kNodeFill;
  n.text_colour = tc.text;

  const auto& v = r.rect;
  // Without a usable rectangle the badge keeps its node styling, but no dot is painted and no
  // repaint is requested.
  if (!usable(v)) return r;
  const float s = ctx.scale;
  // The dot's centre lies 10 units in. Its 10 unit halo covers 5 to 15, and the live ring grows
  // towards 2 to 18, which is where the left padding ends.
  const float cx = v[0] + 10 * s;
  const float cy = v[1] + v[3] / 2;
  const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
  // Three slots match the largest case: the live ring, the halo and the dot, pushed from back to
  // front.
  welmo_math::cmd_buf::CmdBuf<3> cmds;
  if (live && !theme.reduced_motion) {
    // The phase p runs from 0 to 1 and restarts, widening the ring from 6 towards 16 units as it
    // fades. At p = 0.5 the diameter is 11 units and the opacity 0.75 * 0.25 = 0.1875.
    const float p = std::fmod(0.85f * static_cast<float>(ctx.elapsed), 1.0f);
    const float d = (6 + 10 * p) * s;
    const float q = std::fmin(0.75f, 0.75f * (1 - p) * (1 - p));
    const std::uint32_t ring = scale_alpha(tc.dot, std::fmin(q, 1.0f));
    const float rd = d / 2;
    cmds.push(welmo_math::cmd_buf::glow_cmd({cx - rd, cy - rd, cx + rd, cy + rd}, clip, rd, 0, 0, ring,
                                   std::fmax(1.0f, 1.2f * s)));
    // The ring follows elapsed time, so every frame has to ask for the next or the pulse would
    // stop.
    ctx.repaint_requested = 1;
  }
  // The halo is the dot's colour at alpha 0x38, about 22 percent, with the solid dot drawn on top.
  cmds.push(disc(cx, cy, std::round(10 * s), clip, (tc.dot & 0x00FFFFFFu) | 0x38000000u));
  cmds.push(disc(cx, cy, std::round(6 * s), clip, tc.dot));
  ctx.paint(r.node, cmds.view());
  return r;
}

// Hover has to last for the delay before the panel shows, while visible keyboard focus shows it at
// once. The spring value g then drives opacity, position and shadow together.
void tooltip(Context& ctx, const ThemeTokens& theme, const Response& response, std::string_view text, bool centred,
             bool above, welmo_layout::text_sizer::TextSizer& measurer) {
  if (is_blank(text)) return;
  // Mixing the target's id with a key gives the tooltip its own timer and spring records, apart
  // from the target's.
  const welmo_core::id::WidgetId t = response.id ^ kTooltipKey;
  const auto& box = response.layout_box;
  const bool rect_ok = usable(box);
  const bool by_hover = response.hovered;
  const bool by_focus = response.has_focus && ctx.input.focus_visible;

  welmo_core::scroll_state::ScrollRecord& rec = ctx.scroll_state(t);
  float target = 0.0f;
  if ((by_hover || by_focus) && rect_ok) {
    if (by_hover) {
      const float now = static_cast<float>(ctx.elapsed);
      // state[0] marks a running timer and state[1] holds the start time as float bits. The start
      // is written only once per hover, since rewriting it each frame would keep the wait at zero.
      if (rec.state[0] == 0) {
        rec.state[0] = 1;
        rec.state[1] = std::bit_cast<std::uint32_t>(now);
      }
      const float waited = std::fmax(now - std::bit_cast<float>(static_cast<std::uint32_t>(rec.state[1])), 0.0f);
      if (waited < kTooltipDelay) {
        // Waiting produces no visible change, so a repaint is requested to make sure the delay is
        // checked again.
        ctx.repaint_requested = 1;
      } else {
        target = 1.0f;
      }
    } else {
      target = 1.0f;
    }
  } else {
    // Leaving the target clears the mark, so the next hover waits for the full delay again.
    rec.state[0] = 0;
  }

  const SpringParams sp = spring_params(theme, SpringKind::Spatial);
  // Runs before the early return so that the fade can also progress towards 0. The panel stays
  // until g falls to 0.02 or less.
  const float g = hover_fade(ctx, t, 0, target != 0.0f, sp);
  if (target == 0.0f && g <= 0.02f) return;
  if (!rect_ok) return;

  const float fs = font_size_from(12.0f, theme.text_scale);
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::automatic();
  o.style.height = SizeSpec::automatic();
  o.style.padding = {10, 6, 10, 6};
  o.style.max_width = kTooltipMaxWidth;
  o.style.text_wrap = welmo_layout::style::TextWrap::Wrap;
  o.style.overlay = 1;
  o.style.overlay_clamp = 1;  // kept 8 units inside the window
  o.font_size = fs;
  o.kind = WidgetKind::Tooltip;
  // Its own scope: the panel's id must not meet the target's when the hover
  // text equals the target's label.
  ctx.push_index_id(t);
  const Response r = ctx.add_leaf(std::nullopt, text, o, measurer);
  ctx.pop_id();
  if (r.node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.font_weight = 0;
  if (std::fabs(fs - 14.0f) > 0.0001f || n.style != welmo_core::context::kNone) {
    ctx.set_node_text_style(r.node, 0, fs, 0.0f, 0, measurer);
  }

  const welmo_core::context::Node& m = ctx.nodes[r.node];
  // Width is capped at the maximum the layout was given. If no text metrics are available, 80 by
  // 28 stands in for the size.
  const float tw = m.text_metrics.width > 0 ? std::fmin(m.text_metrics.width, kTooltipMaxWidth) : 80.0f;
  const float th = m.text_metrics.height > 0 ? m.text_metrics.height : 28.0f;
  const float k = 0.96f + 0.04f * g;
  const float slide = 4.0f * (1.0f - g);
  // For a target at x 100, 40 wide, and a tooltip 80 wide, the centred left edge moves from 81.6
  // at g = 0 to 80 at g = 1.
  const float left = centred ? box[0] + box[2] / 2 - k * tw / 2 : box[0] + (1 - k) * tw / 2;
  // The panel ends 6 units from the target and starts 4 units further away, so it slides towards
  // the target as it appears, from above or below.
  const float top = above ? box[1] - th - 6 - slide : box[1] + box[3] + 6 + slide;
  ctx.set_node_position(r.node, left, top);

  const welmo_theme::tokens::GlassSurface& gf = theme.glass_floating;
  const bool liquid = theme.enable_frosted_backdrop && !theme.reduced_transparency && theme.enable_liquid_glass;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
    const float rr = theme.squircle_radii[2];
    st->gradient_enabled = 1;
    st->gradient_colour = scale_alpha(gf.fill_bottom, g);
    st->gradient_angle = kHalfPi;
    st->third_colour = scale_alpha(gf.rim_nadir, g);
    st->corner_radii = {rr, rr, rr, rr};
    st->paint_flag_bytes[1] = 1;
    st->shadow_offset = {0.0f, 0.6f * gf.shadow_offset_y};
    st->shadow_blur = 0.6f * gf.shadow_sigma;
    // Rounded and limited to 0 to 255 before the shift, so the value fits the alpha byte; the
    // shadow's colour is black. A g of 0.5 with shadow alpha 101 gives 51.
    const float a = std::fmin(255.0f, std::fmax(0.0f, std::round(g * static_cast<float>(gf.shadow_alpha))));
    st->shadow_colour = static_cast<std::uint32_t>(a) << 24;
    st->liquid_glass = liquid ? 1 : 0;
  }
  welmo_core::context::Node& p = ctx.nodes[r.node];
  p.fill_colour = scale_alpha(gf.fill_top, g);
  p.border_colour = scale_alpha(gf.rim_zenith, g);
  p.border_width = 1.0f;
  p.paint_flags |= kNodeFill | kPaintShadow | kPaintFrosted;
  // The flag is set or cleared in step with the style's liquid_glass value, so that node and style
  // agree.
  if (liquid) {
    p.paint_flags |= kPaintLiquidGlass;
  } else {
    p.paint_flags &= ~kPaintLiquidGlass;
  }
  p.text_colour = scale_alpha(theme.ink_primary, g);
}

}  // namespace welmo_widgets::basic
