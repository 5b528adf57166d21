#pragma once
// What the checkbox-like controls (checkbox, toggle switch) and the button
// derive the same way from the Context each call.

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic::control {

inline constexpr std::uint8_t kSelectKey = 19;
inline constexpr std::uint8_t kCursorDefault = 0;
inline constexpr std::uint8_t kCursorPointer = 1;
inline constexpr std::uint8_t kCursorText = 2;
inline constexpr std::uint8_t kCursorResizeWe = 3;  // east-west
inline constexpr std::uint8_t kCursorResizeNs = 4;  // north-south
inline constexpr std::uint8_t kCursorNotAllowed = 5;

// a mixed toward b by f in 0..1.
[[nodiscard]] inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, float f) noexcept {
  return welmo_math::color::mix_rgba8(a, b, welmo_math::color::weight8(f));
}
// A colour word carried in a float parameter slot of a draw command.
[[nodiscard]] inline float as_float(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

// The innermost enabled scope says disabled (an empty stack is enabled).
[[nodiscard]] inline bool scope_disabled(const welmo_core::context::Context& ctx) noexcept {
  return !ctx.enabled_stack.empty() && ctx.enabled_stack.back() == 0;
}
[[nodiscard]] inline bool scope_inert(const welmo_core::context::Context& ctx) noexcept {
  return !ctx.inert_stack.empty() && ctx.inert_stack.back() != 0;
}
[[nodiscard]] inline bool root_rtl(const welmo_core::context::Context& ctx) noexcept {
  return ctx.layout.node_count() > 0 && !ctx.layout.styles.empty() && ctx.layout.styles[0].rtl != 0;
}
[[nodiscard]] inline bool touch_form(const welmo_core::context::Context& ctx) noexcept {
  return ctx.form_factor == 1 || ctx.form_factor == 2;
}

// A press (auto-repeat included) of Space, Enter, keypad Enter or Select
// carrying the current modifier bytes: Shift+Space activates as well as
// Space, which the Context's own activation does not report.
[[nodiscard]] inline bool activation_key(const welmo_core::context::Context& ctx) noexcept {
  const auto& in = ctx.input;
  return in.key_pressed(welmo_core::keys::kSpace, in.modifiers) ||
         in.key_pressed(welmo_core::keys::kEnter, in.modifiers) || in.key_pressed(kSelectKey, in.modifiers);
}

// A spring of its own constants, or the still one reduced motion asks for.
[[nodiscard]] inline SpringParams fixed_spring(const ThemeTokens& t, float omega, float zeta) noexcept {
  return t.reduced_motion ? SpringParams{120.0f, 1.0f} : SpringParams{omega, zeta};
}

// The row leaf of a checkbox-like control: the box or track of width
// `leading` at the start (at the end when `at_end`), its label beside it.
struct ControlRow {
  float leading = 0;
  float row = 0;
  float font = 0;
};
[[nodiscard]] inline welmo_core::context::Response add_control_leaf(welmo_core::context::Context& ctx, std::string_view label,
                                                           const ControlRow& row, bool at_end, bool disabled,
                                                           welmo_core::context::WidgetKind kind,
                                                           welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions lo;
  lo.style.padding = at_end ? welmo_layout::style::Edges{8, 4, row.leading, 4} : welmo_layout::style::Edges{row.leading, 4, 8, 4};
  lo.style.min_height = touch_form(ctx) ? std::fmax(row.row, 48.0f) : row.row;
  lo.font_size = row.font;
  lo.interactive = disabled ? 0 : 1;
  lo.focusable = disabled ? 0 : 1;
  lo.kind = kind;
  return ctx.add_leaf(std::nullopt, label, lo, measurer);
}

// A control whose label is wider than the room its parent had last frame
// takes that room and breaks its label into lines, instead of running past
// the parent's edge; every other control keeps its one line.
inline void wrap_if_wider_than_parent(welmo_core::context::Context& ctx, std::uint32_t node) {
  const welmo_core::context::Node& n = ctx.nodes[node];
  if (n.parent >= ctx.nodes.size()) return;
  const welmo_core::context::NodeRect* parent = ctx.prev_rect_of(ctx.nodes[n.parent].id);
  if (parent == nullptr || !(parent->rect[2] > 0.0f) || !(ctx.scale > 0.0f)) return;
  const welmo_layout::style::LayoutStyle& ps = ctx.layout.styles[n.parent];
  const welmo_layout::style::LayoutStyle& own = ctx.layout.styles[node];
  const float room = parent->rect[2] / ctx.scale - ps.padding.left - ps.padding.right;
  const float wants = n.text_metrics.width + own.padding.left + own.padding.right;
  if (!(wants > room + 0.5f)) return;
  welmo_layout::style::LayoutStyle& style = ctx.layout.styles.edit(node);
  style.width = welmo_layout::style::SizeSpec::fill();
  style.min_width = 0.0f;
  style.text_wrap = welmo_layout::style::TextWrap::Wrap;
  ctx.layout.mark_dirty(node);
}

// The control's node: its state for assistive technology, the label's text
// style and colour, hover glow and cursor; the control paints everything else.
inline void style_control_node(welmo_core::context::Context& ctx, const welmo_core::context::Response& r, bool on, float font,
                               bool disabled, bool inert, std::uint32_t ink, welmo_layout::text_sizer::TextSizer& measurer) {
  if (r.node >= ctx.nodes.size()) return;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
    st->tri_state = on ? 1 : 0;
    st->corner_radii = {};
  }
  wrap_if_wider_than_parent(ctx, r.node);
  ctx.set_node_text_style(r.node, 0, font, -0.005f, 0, measurer);
  welmo_core::context::Node& n = ctx.nodes[r.node];
  if (r.hovered && !disabled) {
    n.paint_flags |= kNodeHoverGlow;
  } else {
    n.paint_flags &= ~kNodeHoverGlow;
  }
  n.cursor = disabled ? kCursorNotAllowed : inert ? kCursorDefault : kCursorPointer;
  n.fill_colour = 0;
  n.border_colour = 0;
  n.border_width = 0;
  n.text_colour = ink;
}

}  // namespace welmo_widgets::basic::control
