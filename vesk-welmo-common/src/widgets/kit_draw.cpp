#include "widgets/kit_draw.hpp"

#include <cmath>
#include <numbers>
#include <span>

#include <fmt/format.h>

#include "vesk-welmo-common/widgets/buttons.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace vesk_welmo_common::widgets::kit_draw {

namespace {

constexpr float kPressScaleOmega = 2.0f * std::numbers::pi_v<float> / 0.14f;
constexpr float kPressScaleDamping = 0.85f;

}  // namespace

bool usable_box(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

welmo_core::context::Box last_layout_box(const welmo_core::context::Context& ctx,
                                         welmo_core::id::WidgetId id) noexcept {
  const welmo_core::context::NodeRect* p = ctx.prev_rect_of(id);
  return p != nullptr ? p->viewport_box : welmo_core::context::Box{};
}

void dress(welmo_core::context::Context& ctx, std::uint32_t node, const Surface& s) {
  if (node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = s.fill;
  n.border_colour = s.border;
  n.border_width = (s.border >> 24) != 0 && s.border_width > 0 ? s.border_width : 0.0f;
  n.paint_flags |= welmo_widgets::basic::kNodeFill;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) {
    st->corner_radii = {s.radius, s.radius, s.radius, s.radius};
    st->gradient_enabled = s.gradient_end ? 1 : 0;
    if (s.gradient_end) {
      st->gradient_colour = *s.gradient_end;
      st->gradient_angle = std::numbers::pi_v<float> / 2;
    }
    st->third_colour = s.rim.value_or(0u);
  }
}

float press_scale(welmo_core::context::Context& ctx, const welmo_core::context::Response& r) {
  const float target = r.pressed ? 0.965f : r.hovered ? 1.015f : 1.0f;
  const float s = ctx.springs.animate(r.id, kPressScaleChannel, target, kPressScaleOmega, kPressScaleDamping);
  if (!ctx.springs.is_settled(r.id, kPressScaleChannel).settled) ctx.repaint_requested = 1;
  return std::isfinite(s) ? s : 1.0f;
}

void paint_plate(welmo_core::context::Context& ctx, std::uint32_t node, const welmo_core::context::Box& rect,
                 const Plate& p, float scale) {
  if (std::fabs(scale - 1.0f) < 0.001f || !welmo_core::display_list::usable(rect) || node >= ctx.nodes.size()) return;
  const float k = ctx.scale;
  const float w = rect[2] * scale, h = rect[3] * scale;
  const float x = rect[0] + (rect[2] - w) / 2, y = rect[1] + (rect[3] - h) / 2;
  const float grow = 2.0f * k + std::fmax(w - rect[2], 0.0f);
  const welmo_math::cmd_buf::ClipRect clip{rect[0] - grow, rect[1] - grow, rect[0] + rect[2] + grow,
                                           rect[1] + rect[3] + grow};
  const float rr = p.radius * k * scale;
  const welmo_math::draw_cmd::DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(
      {x, y, x + w, y + h}, clip, {rr, rr, rr, rr}, p.top, p.bottom, p.border, p.border_width * k);
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = 0;
  n.border_colour = 0;
  n.border_width = 0;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) st->gradient_enabled = 0;
  ctx.paint(node, std::span<const welmo_math::draw_cmd::DrawCmd>(&c, 1));
}

welmo_layout::style::LayoutStyle flow(welmo_layout::style::LayoutMode mode, float gap, welmo_layout::style::Align align,
                                      bool full_width) {
  welmo_layout::style::LayoutStyle s;
  s.mode = mode;
  s.gap = gap;
  s.align_items = align;
  s.width = full_width ? welmo_layout::style::SizeSpec::fill(1.0f) : welmo_layout::style::SizeSpec::automatic();
  s.height = welmo_layout::style::SizeSpec::automatic();
  return s;
}

PartId::PartId(std::string_view id, std::string_view suffix) { set(id, suffix, {}); }

PartId::PartId(std::string_view id, std::string_view suffix, std::uint64_t number) {
  std::array<char, 24> digits{};
  const auto end = fmt::format_to_n(digits.data(), digits.size(), "{}", number);
  set(id, suffix, std::string_view(digits.data(), end.size));
}

void PartId::set(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t n = a.size() + b.size() + c.size();
  if (n <= buf_.size()) {
    char* out = buf_.data();
    for (const std::string_view part : {a, b, c}) {
      for (const char ch : part) *out++ = ch;
    }
    view_ = std::string_view(buf_.data(), n);
    return;
  }
  spilled_.reserve(n);
  spilled_.append(a).append(b).append(c);
  view_ = spilled_;
}

}  // namespace vesk_welmo_common::widgets::kit_draw
