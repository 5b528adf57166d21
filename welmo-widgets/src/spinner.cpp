/*
 * Draws a turning arc over a faint full ring, optionally with a text label beside it. The short
 * form fills in default options and forwards to the full one, which adds the leaf, builds both
 * arcs in one command buffer and paints them. The arc's angles follow from the context's elapsed
 * time alone, so no animation state is kept between frames. With reduced motion the arc stands
 * still and no further frames are requested.
 */
#include "welmo-widgets/basic/spinner.hpp"

#include <cmath>
#include <numbers>

#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/arc.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::uint32_t kTrackSegments = 16;
constexpr std::uint32_t kArcSegments = 12;

}  // namespace

welmo_core::context::Response spinner(welmo_core::context::Context& ctx, const ThemeTokens& theme, std::string_view id, float size,
                             welmo_layout::text_sizer::TextSizer& measurer) {
  SpinnerOptions o;
  o.size = size;
  return spinner_with(ctx, theme, id, o, measurer);
}

welmo_core::context::Response spinner_with(welmo_core::context::Context& ctx, const ThemeTokens& theme, std::string_view id,
                                  const SpinnerOptions& o, welmo_layout::text_sizer::TextSizer& measurer) {
  const IdScope scope(ctx, id);
  // The row must stay open until the function returns, so that both the leaf and the label are
  // added inside it. Declared after the scope, it is closed before it.
  std::optional<Container> row;
  if (o.label) {
    welmo_layout::style::LayoutStyle rs;
    rs.mode = welmo_layout::style::LayoutMode::Row;
    rs.align_items = welmo_layout::style::Align::Center;
    rs.gap = 8.0f;
    row.emplace(ctx, id, welmo_core::context::WidgetKind::Row, rs);
  }

  // The finite test comes first because a NaN size would otherwise run through the layout; it
  // falls back to the smallest size.
  const float f = welmo_math::scalar::clampf(std::isfinite(o.size) ? o.size : kSpinnerMinSize, kSpinnerMinSize, kSpinnerMaxSize);
  welmo_core::context::LeafOptions lo;
  lo.style.width = welmo_layout::style::SizeSpec::px(f);
  lo.style.height = welmo_layout::style::SizeSpec::px(f);
  lo.style.min_width = f;
  lo.style.min_height = f;
  lo.font_size = 10.0f;
  lo.kind = welmo_core::context::WidgetKind::Spinner;
  // The row has already used id, so the leaf inside it needs another name.
  const welmo_core::context::Response r = ctx.add_leaf(o.label ? std::string_view("orb") : id, {}, lo, measurer);

  const auto& v = r.rect;
  const bool usable = welmo_core::display_list::usable(v);
  // Asks for the next frame in each pass, since this motion never settles, and marks just the
  // spinner's own box as needing repaint.
  if (!theme.reduced_motion) {
    ctx.repaint_requested = 1;
    if (usable) welmo_core::damage::add_repaint_rect(ctx.damage, v);
  }
  if (usable) {
    const float s = ctx.scale;
    const float t = static_cast<float>(ctx.elapsed);
    // A given stroke width is scaled and held at 1.2 or more. Otherwise it follows the size: 20
    // gives 2.2 before scaling.
    const float stroke = o.stroke_width > 0 ? std::fmax(s * o.stroke_width, 1.2f)
                                            : std::fmax(welmo_math::scalar::clampf(0.11f * f, 1.6f, 3.2f) * s, 1.5f);
    float head = 0.0f;
    float sweep = 1.35f * kPi;
    if (!theme.reduced_motion) {
      // The cosine varies the speed between about 2.8 and 6 radians per second, so the head never
      // runs backwards. The sweep breathes between 0.45 and 1.6 half turns, leaving a gap even at
      // its longest.
      head = 0.65f * std::cos(2.4f * t) + 4.4f * t;
      sweep = (0.45f + 1.15f * (0.5f + 0.5f * std::sin(2.4f * t))) * kPi;
    }
    ArcGeometry g;
    g.cx = v[0] + v[2] / 2;
    g.cy = v[1] + v[3] / 2;
    g.radius = std::fmax(0.36f * std::fmin(v[2], v[3]), 5 * s);
    g.stroke = stroke;
    g.clip = v;
    // Sized for the segments of both arcs together, so it follows when either constant changes.
    welmo_math::cmd_buf::CmdBuf<kTrackSegments + kArcSegments> cmds;
    g.start = 0;
    g.end = 2 * kPi;
    g.segments = kTrackSegments;
    arc_segments(g, ArcTint::Constant, spinner_track_colour(theme), cmds);
    g.start = head - sweep;
    g.end = head;
    g.segments = kArcSegments;
    const std::uint32_t colour = o.has_colour ? o.colour : theme.accent_glacial;
    // The still arc gets one fixed alpha in place of the fading tail, which suggests movement.
    if (theme.reduced_motion) {
      arc_segments(g, ArcTint::Constant, (colour & 0x00FFFFFFu) | 0xB4000000u, cmds);
    } else {
      arc_segments(g, ArcTint::FadeIn, colour, cmds);
    }
    ctx.paint(r.node, cmds.view());
  }

  if (o.label) {
    const float size = std::isfinite(theme.text_scale) ? std::fmax(std::round(theme.text_scale * 12.5f), 9.0f) : 9.0f;
    label_styled(ctx, theme, *o.label, 0, size, 0.0f, theme.ink_secondary, false, 0, 0, measurer);
  }
  // The response belongs to the arc's leaf, even when a row and label surround it.
  return r;
}

}  // namespace welmo_widgets::basic
