#include "welmo-widgets/overlays.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "welmo-core/keys.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::overlays {
namespace {

using welmo_math::scalar::clampf;

bool light_mode(const ThemeTokens& theme) { return (static_cast<std::uint8_t>(theme.variant) & 1) != 0; }

bool is_dismiss_key(const welmo_core::keys::KeyEvent& e) {
  // Shift+Escape and the like belong to other bindings; only a bare press
  // dismisses.
  return e.pressed != 0 && e.modifiers == welmo_core::keys::Modifiers{} &&
         (e.key.kind == welmo_core::keys::kEscape || e.key.kind == welmo_core::keys::kBrowserBack);
}

// An overlay lies over the page's own texts, so its surface hides what is
// under it well enough that its own text reads cleanly: the glass keeps a
// trace of the page behind it, frosted; without liquid glass (the "Off"
// preset) or with reduced transparency it is opaque.
constexpr std::uint32_t kGlassSurfaceAlpha = 236;

std::uint32_t hiding_fill(std::uint32_t rgba, const ThemeTokens& theme) noexcept {
  const std::uint32_t least = theme.enable_liquid_glass && !theme.reduced_transparency ? kGlassSurfaceAlpha : 255;
  return (rgba & 0x00FFFFFFu) | (std::max(rgba >> 24, least) << 24);
}

// Whether the fill is composed over a blurred copy of what lies behind the
// node (basic::kNodeFrostedBackdrop). Without it the fill lies over the
// sharp page, and the page's texts read through its last few percent.
bool frosted(const ThemeTokens& theme) noexcept {
  return theme.enable_frosted_backdrop && !theme.reduced_transparency && theme.enable_liquid_glass;
}

}  // namespace

std::uint32_t fade_alpha(std::uint32_t rgba, float s) noexcept {
  const std::uint32_t k = std::isfinite(s) ? static_cast<std::uint32_t>(std::floor(256.0f * clampf(s, 0, 1) + 0.5f)) : 0;
  const std::uint32_t a = std::min<std::uint32_t>(((rgba >> 24) * k + 128) / 256, 255);
  return (rgba & 0x00FFFFFFu) | (a << 24);
}

std::pair<WidgetId, std::uint8_t> ModalStack::get(Context& ctx) {
  ModalStack& st = ctx.state_map.get_or_default<ModalStack>(kModalStackKey, 0);
  if (st.computed == 0 || st.frame != ctx.frame_counter) {
    const auto [id, kind] = welmo_core::focus::topmost_overlay(ctx.prev_rects);
    st = {ctx.frame_counter, id, kind, 1};
  }
  return {st.id, st.kind};
}

void modal_scrim(Context& ctx, const ThemeTokens& theme, std::string_view label, bool interactive, float opacity) {
  const float s = std::isfinite(opacity) ? clampf(opacity, 0.0f, 1.0f) : 0.0f;
  const float full = light_mode(theme) ? 58.0f : 108.0f;
  const auto alpha = static_cast<std::uint32_t>(clampf(std::round(s * full), 0.0f, 255.0f));
  welmo_layout::style::LayoutStyle style;
  style.width = welmo_layout::style::SizeSpec::px(ctx.viewport[0]);
  style.height = welmo_layout::style::SizeSpec::px(ctx.viewport[1]);
  style.position = welmo_layout::style::Position::Absolute;
  style.inset_left = 0.0f;
  style.inset_top = 0.0f;
  const std::uint32_t node =
      ctx.begin_container(label, welmo_core::context::WidgetKind::Panel, style, welmo_core::context::kPopupLayer);
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = alpha << 24;
  n.border_width = 0.0f;
  n.interactive = interactive ? 1 : 0;
  n.paint_flags |= basic::kNodeFill;
  ctx.end_container();
}

void paint_surface(Context& ctx, std::uint32_t node, const ThemeTokens& theme, float radius, float opacity) {
  if (node >= ctx.nodes.size()) return;
  const float s = std::isfinite(opacity) ? clampf(opacity, 0.0f, 1.0f) : 0.0f;
  float r = radius;
  if (s < 0.99f && !theme.reduced_motion) {
    // Rounder while appearing, settling to the given radius.
    const float t = clampf((s - 0.35f) * 2.0f, 0.0f, 1.0f);
    const float smooth = t * t * (3.0f - 2.0f * t);
    r = radius * (1.42f - 0.42f * smooth);
  }
  welmo_theme::tokens::GlassSurface g = theme.glass_floating;
  g.fill_top = fade_alpha(hiding_fill(g.fill_top, theme), s);
  g.fill_bottom = fade_alpha(hiding_fill(g.fill_bottom, theme), s);
  g.rim_zenith = fade_alpha(g.rim_zenith, s);
  g.rim_nadir = fade_alpha(g.rim_nadir, s);
  g.shadow_alpha = static_cast<std::uint8_t>(clampf(std::round(s * theme.glass_floating.shadow_alpha), 0, 255));
  basic::apply_glass(ctx, node, g, {r, r, r, r});
  welmo_core::context::NodeStyle* st = ctx.style_mut(node);
  if (st != nullptr) st->liquid_glass = frosted(theme) ? 1 : 0;
  if (frosted(theme)) ctx.nodes[node].paint_flags |= basic::kNodeFrostedBackdrop;
  ctx.nodes[node].text_colour = theme.ink_primary;
}

void set_popover_style(Context& ctx, std::uint32_t node, const ThemeTokens& theme) {
  if (node >= ctx.nodes.size()) return;
  constexpr std::uint32_t kStyledBackdrop = 0x100000;
  const welmo_core::context::NodeStyle* before = ctx.style_mut(node);
  const bool had_flags = before != nullptr && before->paint_flag_bytes[0] != 0;
  const float r = theme.radius_popover;
  welmo_theme::tokens::GlassSurface g = theme.glass_floating;
  g.fill_top = hiding_fill(g.fill_top, theme);
  g.fill_bottom = hiding_fill(g.fill_bottom, theme);
  basic::apply_glass(ctx, node, g, {r, r, r, r});
  if (theme.enable_frosted_backdrop && !theme.reduced_transparency) {
    ctx.nodes[node].paint_flags |= basic::kNodeFrostedBackdrop | (had_flags ? kStyledBackdrop : 0u);
  }
}

void trap_focus(Context& ctx) {
  if (ModalStack::get(ctx).second == welmo_core::context::kNoKind) return;
  // Kept per thread, like the Context's own scratch, so a steady frame with
  // an open overlay allocates nothing.
  thread_local std::vector<welmo_core::context::FocusOrderEntry> order;
  ctx.focus_order(welmo_core::context::FocusScope::TopOverlay, order);
  if (order.empty()) return;
  const WidgetId focused = ctx.input.focused;
  if (std::any_of(order.begin(), order.end(), [&](const auto& e) { return e.id == focused; })) return;
  ctx.input.focused = order.front().id;
}

bool consume_escape(Context& ctx, WidgetId id) {
  auto& events = ctx.input.key_events;
  // A press another handler already took is gone for everyone else.
  const auto waiting = [&](std::size_t k) { return is_dismiss_key(events[k]) && !ctx.input.is_consumed(k); };
  bool pressed = false;
  for (std::size_t k = 0; k < events.size() && !pressed; ++k) pressed = waiting(k);
  if (!pressed) return false;
  const auto [top, kind] = ModalStack::get(ctx);
  if (kind != welmo_core::context::kNoKind && id != top) {
    const welmo_core::context::NodeRect* r = ctx.prev_rect_of(id);
    // Another open overlay lies above this one.
    if (r != nullptr && r->interactive != 0 && r->layer_mode() > 2) return false;
  }
  for (std::size_t k = 0; k < events.size(); ++k)
    if (waiting(k)) ctx.input.consume_key(k);
  return true;
}

}  // namespace welmo_widgets::overlays
