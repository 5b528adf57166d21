#pragma once
// A frame's nodes as the paint-side phases see them after the layout solve
// and the clip phase: each node is created the way widget calls create it,
// then given a device-pixel rectangle and a clip as if those phases had run.
// A text measurer double records every label it is asked to draw.

#include <string>
#include <vector>

#include "welmo-core/context.hpp"

namespace welmo_core::paint_test {

using context::Box;
using context::Context;
using context::WidgetKind;

struct NodeSpec {
  context::WidgetKind kind = context::WidgetKind::Panel;
  std::string label;
  welmo_layout::style::LayoutStyle style{};
  std::uint8_t layer_mode = context::kInheritLayer;
  std::uint8_t marked = 0;
  std::uint8_t inert = 0;
};

// parent kNone makes a root. The clip is the window unless given.
inline std::uint32_t add_node(context::Context& ctx, std::uint32_t parent, id::WidgetId id, Box rect, const NodeSpec& spec = {},
                              std::optional<Box> clip = std::nullopt) {
  ctx.parent_stack.clear();
  if (parent != context::kNone) ctx.parent_stack.push_back(parent);
  if (spec.marked) ctx.marker_stack.push_back(1);
  if (spec.inert) ctx.inert_stack.push_back(1);
  const welmo_arena::frame_arena::TextSpan text =
      spec.label.empty() ? welmo_arena::frame_arena::TextSpan{} : ctx.arenas.arena().alloc_text(spec.label);
  const std::uint8_t mode = parent == context::kNone ? context::kInFlow : spec.layer_mode;
  const std::uint32_t i = ctx.create_node(id, spec.kind, text, spec.style, 0.0f, 0.0f, {}, 0, 0, 0, mode);
  ctx.marker_stack.clear();
  ctx.inert_stack.clear();
  ctx.parent_stack.clear();
  ctx.layout.fill_derived_lists();
  ctx.layout.pixel_rect[i] = {rect[0], rect[1], rect[2], rect[3]};
  if (ctx.clip_rects.size() <= i) ctx.clip_rects.resize(i + 1);
  ctx.clip_rects[i] = clip.value_or(Box{0.0f, 0.0f, ctx.viewport[0] * ctx.scale, ctx.viewport[1] * ctx.scale});
  return i;
}

// A style record of its own for the node, to set visual fields on.
inline context::NodeStyle& style(context::Context& ctx, std::uint32_t node) {
  if (ctx.nodes[node].style == context::kNone) {
    ctx.nodes[node].style = static_cast<std::uint32_t>(ctx.node_styles.size());
    ctx.node_styles.emplace_back();
  }
  return ctx.node_styles[ctx.nodes[node].style];
}

inline welmo_math::draw_cmd::DrawCmd rect_cmd(float x0, float y0, float x1, float y1, std::uint32_t flags = 0) {
  welmo_math::draw_cmd::DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  c.clip[0] = -1e6f;
  c.clip[1] = -1e6f;
  c.clip[2] = 1e6f;
  c.clip[3] = 1e6f;
  c.colour = 0xFF102030u;
  c.flags = flags;
  c.extra[3] = 1.0f;
  return c;
}

struct LabelCall {
  std::string text;
  welmo_layout::text_sizer::TextRun run;
  std::uint8_t align = 0;
};

// Draws each label as one command marked with kind 4 so tests can tell text
// from the rest of the list.
struct RecordingMeasurer final : welmo_layout::text_sizer::TextMeasurer {
  void layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t align,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out) override {
    calls.push_back({std::string(text), run, align});
    welmo_math::draw_cmd::DrawCmd c{};
    c.flags = 4;
    c.colour = run.colour;
    out.push_back(c);
  }
  std::vector<LabelCall> calls;
};

}  // namespace welmo_core::paint_test
