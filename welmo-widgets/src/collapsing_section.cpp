#include "welmo-widgets/collapsing_section.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::collapsing_section {

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_theme::tokens::ThemeTokens;
namespace basic = welmo_widgets::basic;

bool usable(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

struct Point {
  float x, y;
};

void draw_chevron(Context& ctx, std::uint32_t node, const welmo_core::context::Box& r, float p, std::uint32_t colour) {
  const float s = ctx.scale;
  const float c = 4.2f * s;
  const float cx = r[0] + 12.0f * s, cy = r[1] + r[3] / 2;
  const float angle = std::numbers::pi_v<float> / 2 * p;
  const float cs = std::cos(angle), sn = std::sin(angle);
  const auto at = [&](float x, float y) { return Point{cx + x * cs - y * sn, cy + x * sn + y * cs}; };
  const Point a = at(-0.35f * c, -0.72f * c), tip = at(0.38f * c, 0.0f), b = at(-0.35f * c, 0.72f * c);
  float sw = std::max(1.3f, 1.65f * s);
  if (!(std::isfinite(sw) && sw > 0.5f)) sw = 0.5f;
  const welmo_math::cmd_buf::ClipRect clip{r[0], r[1], r[0] + r[2], r[1] + r[3]};
  const welmo_math::draw_cmd::DrawCmd cmds[2] = {
      welmo_math::cmd_buf::line_cmd({a.x, a.y}, {tip.x, tip.y}, clip, sw, colour),
      welmo_math::cmd_buf::line_cmd({tip.x, tip.y}, {b.x, b.y}, clip, sw, colour),
  };
  ctx.paint(node, cmds);
}

void draw_accent_bar(Context& ctx, std::uint32_t node, const welmo_core::context::Box& r, const ThemeTokens& theme,
                     float i) {
  const float s = ctx.scale;
  const float x = r[0] + 1.5f * s, y = r[1] + 2.0f * s;
  const float w = std::max(1.5f, 1.75f * s), h = std::max(4.0f, r[3] - 4.0f * s);
  const std::uint32_t colour = welmo_math::color::scale_alpha(theme.accent_glacial, 0.45f * i);
  welmo_math::draw_cmd::DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd({x, y, x + w, y + h}, {r[0], r[1], r[0] + r[2], r[1] + r[3]},
                                                                {s, s, s, s}, colour, colour, 0, 0.0f);
  ctx.paint(node, std::span<const welmo_math::draw_cmd::DrawCmd>(&c, 1));
}

}  // namespace

std::uint32_t chevron_colour(const ThemeTokens& theme, float openness) noexcept {
  const float i = std::isfinite(openness) ? std::clamp(openness, 0.0f, 1.0f) : 0.0f;
  if (i <= 0.0f) return theme.ink_secondary;
  if (i >= 1.0f) return theme.accent_glacial;
  return welmo_math::color::lerp_rgba(theme.ink_secondary, theme.accent_glacial, i);
}

SectionFrame begin_collapsing_section(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                      std::string_view title, bool& open, const SectionHeaderOptions& options,
                                      welmo_layout::text_sizer::TextSizer& measurer) {
  SectionFrame f;
  ctx.push_id(id);

  welmo_layout::style::LayoutStyle card;
  card.mode = welmo_layout::style::LayoutMode::Column;
  card.width = welmo_layout::style::SizeSpec::percent(100.0f);
  card.padding = {6, 4, 6, 4};
  card.gap = 4.0f;
  const std::uint32_t card_node = ctx.begin_container(id, WidgetKind::Accordion, card, welmo_core::context::kInheritLayer);
  const float rad = theme.squircle_radii[2];
  basic::apply_glass(ctx, card_node, theme.glass_surface_1, {rad, rad, rad, rad}, theme.glass_surface_1.rim_zenith);

  // Header row: a button over its whole width. A disabled one takes no
  // pointer or keyboard input at all, so neither can flip the flag.
  const bool enabled = !options.disabled;
  welmo_layout::style::LayoutStyle hdr;
  hdr.mode = welmo_layout::style::LayoutMode::Row;
  hdr.width = welmo_layout::style::SizeSpec::percent(100.0f);
  hdr.height = welmo_layout::style::SizeSpec::px(kHeaderHeight);
  hdr.min_height = kHeaderHeight;
  hdr.padding = {26, 4, 6, 4};
  hdr.gap = 6.0f;
  hdr.align_items = welmo_layout::style::Align::Center;
  hdr.justify_content = welmo_layout::style::Distribution::SpaceBetween;
  const std::uint32_t hdr_node = ctx.begin_container("hdr", WidgetKind::Button, hdr, welmo_core::context::kInheritLayer);
  welmo_core::context::Node& hn = ctx.nodes[hdr_node];
  if (enabled) {
    hn.interactive = 1;
    hn.focusable = 1;
    ctx.focusable_ids.insert(hn.id);
  } else {
    hn.disabled = 1;
  }
  const welmo_core::context::Response r = ctx.interact(hn.id, hdr_node, enabled, !enabled);
  ctx.set_accessible_name(hdr_node, title);
  if (r.hovered) ctx.nodes[hdr_node].paint_flags |= basic::kNodeHoverGlow;
  if (r.has_focus) ctx.nodes[hdr_node].paint_flags |= basic::kNodeFocusRing;
  if (r.has_focus && ctx.form_factor == 3)
    basic::focus_emphasis(ctx, theme, r.id, hdr_node, r.rect, theme.squircle_radii[2], true);

  if (options.theme_icon < welmo_theme::icons::kNoIcon) {
    welmo_core::context::LeafOptions io;
    io.style.width = welmo_layout::style::SizeSpec::px(kIconSize);
    io.style.height = welmo_layout::style::SizeSpec::px(kIconSize);
    io.style.min_width = kIconSize;
    io.style.min_height = kIconSize;
    io.style.flex_shrink = 0.0f;
    io.kind = WidgetKind::Custom;
    const welmo_core::context::Response ic = ctx.add_leaf("icon", "", io, measurer);
    if (const welmo_core::context::NodeRect* p = ctx.prev_rect_of(ic.id); p != nullptr && usable(p->visible_rect)) {
      const auto& v = p->visible_rect;
      basic::paint_node_icon(ctx, ic.node, {v[0], v[1], v[2], v[3]},
                             static_cast<welmo_theme::icons::IconId>(options.theme_icon),
                             enabled ? theme.ink_secondary : theme.ink_disabled);
    }
  }

  welmo_core::context::LeafOptions lo;
  lo.style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  lo.style.flex_shrink = 1.0f;
  lo.style.text_wrap = static_cast<welmo_layout::style::TextWrap>(1);
  lo.font_size = 12.5f;
  lo.kind = WidgetKind::Label;
  const welmo_core::context::Response t = ctx.add_leaf(std::nullopt, title, lo, measurer);
  if (t.node < ctx.nodes.size()) {
    ctx.set_node_text_style(t.node, 2, 12.5f, -0.005f, 0, measurer);
    ctx.nodes[t.node].text_colour = enabled ? theme.ink_primary : theme.ink_disabled;
  }

  if (!options.summary.empty()) {
    const float size = basic::font_size_from(kSummaryFontSize, theme.text_scale);
    const float h = std::max(18.0f, size + 6.0f);
    welmo_core::context::LeafOptions bo;
    bo.style.width = welmo_layout::style::SizeSpec::automatic();
    bo.style.height = welmo_layout::style::SizeSpec::px(h);
    bo.style.min_height = h;
    bo.style.flex_shrink = 0.0f;
    bo.style.padding = {8, 2, 8, 2};
    bo.style.align_items = welmo_layout::style::Align::Center;
    bo.style.justify_content = welmo_layout::style::Distribution::Center;
    bo.font_size = size;
    bo.kind = WidgetKind::Badge;
    const welmo_core::context::Response b = ctx.add_leaf("summary", options.summary, bo, measurer);
    if (b.node < ctx.nodes.size()) {
      ctx.set_node_text_style(b.node, 2, size, 0.005f, 0, measurer);
      const float radius = h / 2;
      if (welmo_core::context::NodeStyle* st = ctx.style_mut(b.node)) st->corner_radii = {radius, radius, radius, radius};
      welmo_core::context::Node& bn = ctx.nodes[b.node];
      bn.fill_colour = theme.accent_glacial_glow;
      bn.border_colour = theme.accent_glacial;
      bn.border_width = 1.0f;
      bn.paint_flags |= basic::kNodeFill;
      bn.text_colour = enabled ? theme.accent_glacial : theme.ink_disabled;
    }
  }
  ctx.end_container();
  if (r.clicked && enabled) open = !open;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(hdr_node)) st->mode_bytes[1] = open ? 1 : 0;

  const welmo_theme::tokens::SpringParams sp =
      theme.reduced_motion ? welmo_theme::tokens::SpringParams{120.0f, 1.0f} : theme.spring_snappy;
  const float v = ctx.springs.animate(r.id, kOpenChannel, open ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  const float p = std::max(0.0f, std::isfinite(v) ? v : 0.0f);
  const float i = std::clamp(p, 0.0f, 1.0f);
  const bool fully_open = std::fabs(v - 1.0f) <= 0.015f && open;

  if (const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(r.id); prev && usable(prev->visible_rect))
    draw_chevron(ctx, hdr_node, prev->visible_rect, p, chevron_colour(theme, i));

  f.header = r;
  if (open || p > 0.01f) {
    const welmo_core::id::WidgetId body_id = ctx.id_stack.labelled_id("body");
    float& stored = ctx.state_map.get_or_default<float>(r.id, kContentHeightKey);
    const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(body_id);
    float d = stored;
    if (prev != nullptr && usable(prev->rect)) {
      const float h = prev->rect[3] / ctx.scale;
      d = fully_open ? h : (stored > 1.0f ? stored : h);
    }
    stored = d;
    welmo_layout::style::LayoutStyle body;
    body.mode = welmo_layout::style::LayoutMode::Column;
    body.width = welmo_layout::style::SizeSpec::percent(100.0f);
    body.padding = {8, 2 * i, 4, 4 * i};
    body.gap = 6.0f;
    body.overflow_x = welmo_layout::style::Overflow::Hidden;
    body.overflow_y = fully_open ? welmo_layout::style::Overflow::Visible : welmo_layout::style::Overflow::Hidden;
    if (d > 1.0f && !fully_open) body.height = welmo_layout::style::SizeSpec::px(std::max(1.0f, p * d));
    const std::uint32_t body_node = ctx.begin_container("body", WidgetKind::Column, body, welmo_core::context::kInheritLayer);
    if (prev != nullptr && usable(prev->visible_rect)) draw_accent_bar(ctx, body_node, prev->visible_rect, theme, i);
    ctx.push_opacity(i);
    f.show = true;
  }
  return f;
}

void end_collapsing_section(Context& ctx, const SectionFrame& frame) {
  if (frame.show) {
    ctx.pop_opacity();
    ctx.end_container();
  }
  ctx.end_container();
  ctx.pop_id();
}

}  // namespace welmo_widgets::collapsing_section
