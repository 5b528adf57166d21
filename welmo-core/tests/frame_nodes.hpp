#pragma once
// Builds a frame's nodes with chosen solved rectangles, for tests of the
// frame-end phases that read the layout's results: each node is created the
// way widget calls create it, then its rectangles are set as if the solve had
// placed it there.

#include <optional>

#include "welmo-core/context.hpp"

namespace welmo_core::testing {

using context::Box;
using context::Context;
using context::WidgetKind;

struct NodeOptions {
  context::WidgetKind kind = context::WidgetKind::Panel;
  welmo_layout::style::LayoutStyle style{};
  std::uint8_t interactive = 0;
  std::uint8_t focusable = 0;
  std::uint8_t disabled = 0;
  std::uint8_t layer_mode = context::kInheritLayer;
  std::uint8_t inert = 0;
  std::optional<Box> clip;
};

inline NodeOptions button() {
  NodeOptions o;
  o.kind = context::WidgetKind::Button;
  o.interactive = 1;
  o.focusable = 1;
  return o;
}

// parent kNone makes a root. `px` is the device-pixel rectangle; the logical
// one is px / scale.
inline std::uint32_t add_node(context::Context& ctx, std::uint32_t parent, id::WidgetId id, Box px, const NodeOptions& o = {}) {
  ctx.parent_stack.clear();
  if (parent != context::kNone) ctx.parent_stack.push_back(parent);
  if (o.clip) ctx.clip_stack.push_back(*o.clip);
  if (o.inert) ctx.inert_stack.push_back(1);
  const std::uint8_t mode = parent == context::kNone ? context::kInFlow : o.layer_mode;
  const std::uint32_t i = ctx.create_node(id, o.kind, {}, o.style, 0.0f, 0.0f, {}, o.interactive, o.disabled,
                                          o.focusable, mode);
  ctx.clip_stack.clear();
  ctx.inert_stack.clear();
  ctx.parent_stack.clear();
  ctx.layout.fill_derived_lists();
  ctx.layout.pixel_rect[i] = {px[0], px[1], px[2], px[3]};
  const float s = ctx.scale;
  ctx.layout.rect[i] = {px[0] / s, px[1] / s, px[2] / s, px[3] / s};
  return i;
}

}  // namespace welmo_core::testing
