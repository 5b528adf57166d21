// The inspector's floating window and what it draws over the inspected
// window afterwards: the gliding highlight frame, its box-model pair and the
// size badge.

#include <cmath>
#include <utility>

#include "devtools/devtools_internal.hpp"
#include "oslayer/numeric.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/devtools/inspector.hpp"
#include "welmo-widgets/window.hpp"

namespace welmo_widgets::devtools {
namespace inspector_window_parts {

using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::cmd_buf::ClipRect;
using welmo_math::draw_cmd::DrawCmd;

// Below this many physical pixels of inset the box-model pair would be
// mush: it is left out.
constexpr float kMinBoxModelInset = 1.5f;

bool all_finite(const ClipRect& r) {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]);
}

// A rounded rectangle of zero radii and a 1-px border; a non-finite
// rectangle becomes an empty one.
DrawCmd frame_cmd(ClipRect bounds, ClipRect clip, std::uint32_t fill, std::uint32_t border) {
  if (!all_finite(bounds) || !all_finite(clip)) bounds = clip = {0, 0, 0, 0};
  return welmo_math::cmd_buf::rounded_rect_cmd(bounds, clip, {0, 0, 0, 0}, fill, fill, border, 1.0f);
}

// The outer (margin) and inner (content) frames around a highlight of
// physical x, y, w, h; none when the inset would be under 1.5 px.
std::size_t box_model_cmds(const ThemeTokens& theme, float s, float x, float y, float w, float h,
                           std::array<DrawCmd, 2>& out) {
  const float d = std::fmin(4 * s, std::fmin(w / 4, h / 4));
  if (!(d >= kMinBoxModelInset)) return 0;
  const float m = 2 * s;
  const float c = 4 * s;
  out[0] = frame_cmd({x - m, y - m, x + w + m, y + h + m}, {x - c, y - c, x + w + c, y + h + c},
                     detail::alpha_k(theme.amber.dot, 15), detail::alpha_k(theme.amber.dot, 141));
  const float x1 = std::fmax(x + w - d, x + d);
  const float y1 = std::fmax(y + h - d, y + d);
  out[1] = frame_cmd({x + d, y + d, x1, y1}, {x, y, x + w, y + h}, detail::alpha_k(theme.emerald.dot, 20),
                     detail::alpha_k(theme.emerald.dot, 179));
  return 2;
}

void dimension_badge(Context& ctx, const ThemeTokens& theme, WidgetId id, float ax, float ay, float aw, float ah,
                     welmo_layout::text_sizer::TextSizer& m) {
  basic::WidgetIdBuffer hex;
  basic::IntBuffer wb;
  basic::IntBuffer hb;
  detail::CutText<48> text;
  text.add(basic::format_widget_id(hex, id))
      .add("  ")
      .add(basic::format_int(wb, oslayer::numeric::sat_round<std::int64_t>(aw)))
      .add("x")
      .add(basic::format_int(hb, oslayer::numeric::sat_round<std::int64_t>(ah)));
  welmo_core::context::LeafOptions o;
  o.style.overlay = 1;
  o.style.padding = {6, 2, 6, 2};
  o.font_size = 10.5f;
  o.kind = WidgetKind::Tooltip;
  const auto r = ctx.add_leaf(std::string_view("insp_dim_badge"), text.view(), o, m);
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_text_style(r.node, 1, 10.5f, 0.0f, 1, m);
  detail::dress(ctx, r.node,
                {.text = theme.ink_primary,
                 .fill = detail::alpha_k(theme.bg_canvas, 236),
                 .border = theme.accent_glacial,
                 .border_width = 1.0f,
                 .radius = 4.0f});
  ctx.set_node_position(r.node, std::fmax(ax, 4.0f), ay > 24 ? ay - 22 : ay + ah + 4);
}

}  // namespace inspector_window_parts

void inspector_highlight(Context& ctx, const ThemeTokens& theme, const Box& target, std::optional<WidgetId> badge,
                         welmo_layout::text_sizer::TextSizer& m) {
  using welmo_core::context::WidgetKind;
  using welmo_layout::style::LayoutStyle;
  using welmo_layout::style::SizeSpec;
  using welmo_math::draw_cmd::DrawCmd;
  namespace parts = inspector_window_parts;
  const auto [x, y, w, h] = target;
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return;
  const auto sp = basic::spring_params(theme, basic::SpringKind::Snappy);
  auto& springs = ctx.springs;
  const float ax = springs.animate(kInspectorStateKey, kHighlightChannelX, x, sp.omega0, sp.zeta);
  const float ay = springs.animate(kInspectorStateKey, kHighlightChannelX + 1, y, sp.omega0, sp.zeta);
  const float aw = std::fmax(springs.animate(kInspectorStateKey, kHighlightChannelX + 2, w, sp.omega0, sp.zeta), 2.0f);
  const float ah = std::fmax(springs.animate(kInspectorStateKey, kHighlightChannelX + 3, h, sp.omega0, sp.zeta), 2.0f);
  for (std::uint32_t ch = kHighlightChannelX; ch < kHighlightChannelX + 4; ++ch) {
    if (!springs.is_settled(kInspectorStateKey, ch).settled) ctx.repaint_requested = 1;
  }

  LayoutStyle s;
  s.overlay = 1;
  s.width = SizeSpec::px(aw);
  s.height = SizeSpec::px(ah);
  // On the tools' own layer: the inspector never inspects its highlight,
  // and it takes no input.
  basic::Container frame(ctx, "inspector_highlight", WidgetKind::Custom, s, welmo_core::context::kToolOverlay);
  ctx.set_node_position(frame.node, ax, ay);
  {
    welmo_core::context::Node& n = ctx.nodes[frame.node];
    n.interactive = 0;
    // The frames are painted where they belong this frame.
    n.flags &= static_cast<std::uint16_t>(~welmo_core::context::kFlagFollowLayout);
  }
  detail::dress(ctx, frame.node,
                {.text = 0,
                 .fill = detail::alpha_k(theme.accent_glacial, 26),
                 .border = theme.accent_glacial,
                 .border_width = 1.5f,
                 .radius = 2.0f});
  const float sc = ctx.scale;
  std::array<DrawCmd, 2> cmds;
  if (const std::size_t n = parts::box_model_cmds(theme, sc, ax * sc, ay * sc, aw * sc, ah * sc, cmds); n != 0) {
    ctx.paint(frame.node, std::span<const DrawCmd>(cmds.data(), n));
  }
  // The badge rides on the same layer, placed absolutely like the frame.
  if (badge) parts::dimension_badge(ctx, theme, *badge, ax, ay, aw, ah, m);
}

void inspector_window(Context& ctx, const ThemeTokens& theme, bool& open, welmo_layout::text_sizer::TextSizer& m) {
  // 1. The state, out of the map for the call.
  // What stays behind meanwhile is an emptied state; building a fresh
  // default every frame would allocate for nothing.
  auto& map = ctx.state_map;
  if (map.get<InspectorState>(kInspectorStateKey, 0) == nullptr) {
    (void)map.insert(kInspectorStateKey, 0, InspectorState::make());
  }
  InspectorState st = std::move(map.get_or_default<InspectorState>(kInspectorStateKey, 0));
  InspectorRequests requests;

  window::FloatingWindow w = window::FloatingWindow::make(kInspectorWindowId, kInspectorWindowTitle);
  w.position = {760, 48};
  w.size = {360, 440};
  w.min_size = {280, 240};
  w.open = &open;
  (void)w.show(ctx, theme, m, [&](Context& c) {
    // The tree outgrows the window: the body scrolls.
    basic::scroll_area::scroll_area(
        c, "insp_scroll", theme, detail::scroller_style(6), false, basic::scroll_bars::ScrollBarMode::Auto, nullptr,
        [&](Context& inner) { inspector_panel_body(inner, {.state = st, .theme = theme, .requests = requests}, m); });
  });

  // 2
  if (requests.copy_reference) ctx.clipboard_out = node_reference(ctx.prev_rects, *requests.copy_reference);
  // 3. Back into the map (the body may have grown it, so look it up again).
  ctx.state_map.get_or_default<InspectorState>(kInspectorStateKey, 0) = std::move(st);
  // 4-5
  if (requests.highlight) {
    inspector_highlight(ctx, theme, *requests.highlight, requests.dimension_badge, m);
  }
}

}  // namespace welmo_widgets::devtools
