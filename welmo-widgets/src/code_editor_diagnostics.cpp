// The code editor's diagnostic tooltip.

#include <algorithm>
#include <cmath>

#include "code_editor_frame.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::code_editor {

namespace {

using welmo_math::color::scale_alpha;

// Shows the message of the diagnostic under the pointer as a small overlay below its row. In each
// call the pointer is turned into a visual row, and that row's line picks the diagnostic and the
// tooltip's position. The hover time in the editor state delays and fades the label: it grows
// while some diagnostic is hit, even if the pointer moves from one to another, and drops to zero
// once none is.
constexpr std::uint32_t kTooltipChannel = 10;
constexpr float kTooltipDelay = 0.08f;

struct Hovered {
  const Diagnostic* diagnostic = nullptr;
  float x = 0.0f;  // logical top-left of the tooltip
  float y = 0.0f;
};

// The diagnostic whose gutter mark or underline lies under the pointer.
Hovered hovered_diagnostic(CodeEditorState& st, FrameEnv& env) {
  const EditorGeometry& g = env.geo;
  const auto p = env.ctx.input.pointer_pos;
  if (!env.body_hovered || st.diagnostics.empty() || st.rows.empty()) return {};
  // The negated test also turns away a NaN line height, which a plain <= 0 would let through to
  // the division.
  if (p.y < g.y || p.y >= g.y + g.viewport_height || !(g.line_height > 0.0f)) return {};
  const float f = std::floor((p.y - g.y) / g.line_height);
  if (!std::isfinite(f)) return {};
  // f counts rows from the top of the view: 50 below the top with a line height of 20 gives f = 2,
  // and a scroll_row of 10 makes it row 12.
  const std::uint64_t row_i = static_cast<std::uint64_t>(f) + st.scroll_row;
  if (row_i >= st.rows.size()) return {};
  const text_input::VisualRow& row = st.rows[row_i];
  const float row_bottom = g.y + (f + 1.0f) * g.line_height;
  const std::string_view text = st.buffer.slice(0, st.buffer.len());
  const std::uint64_t line_start = st.buffer.line_start(row.line);

  if (st.show_line_numbers && p.x >= g.x && p.x < g.x + g.gutter) {
    // A wrapped line has its mark on its first row only, so the gutter beside the later rows hits
    // nothing.
    if (!row.first_of_line) return {};
    for (const Diagnostic& d : st.diagnostics)
      if (d.line == row.line) return {&d, g.x + 4.0f, row_bottom};
    return {};
  }
  if (p.x < g.text_left) return {};
  const std::uint64_t pos =
      st.hit_test_point(text, p.x, p.y, g.text_left, g.y, g.line_height, env.font, env.measurer);
  for (const Diagnostic& d : st.diagnostics) {
    if (d.line != row.line) continue;
    const std::uint64_t a = line_start + d.column;
    // An empty range still covers one position: column 4 with end_column 4 is hit at line_start +
    // 4.
    const std::uint64_t b = line_start + std::max(d.end_column, d.column + 1);
    if (pos < a || pos >= b) continue;
    // The tooltip starts under the underline's start on this row.
    const std::uint64_t from = std::min<std::uint64_t>(row.start, text.size());
    // A diagnostic that began on an earlier wrapped row has a < from; the clamp then gives a zero
    // width and the tooltip starts at the row's left edge.
    const std::uint64_t to = std::clamp<std::uint64_t>(a, from, std::min<std::uint64_t>(row.end, text.size()));
    const float dx = text_input::measure_with_tabs(text.substr(from, to - from), 0, st.tab_width, st.tab_scratch,
                                                   env.font, env.measurer)
                         .width;
    return {&d, g.text_left + dx - (st.soft_wrap ? 0.0f : st.scroll_x), row_bottom};
  }
  return {};
}

}  // namespace

void diagnostic_tooltip(CodeEditorState& st, FrameEnv& env) {
  auto& ctx = env.ctx;
  const auto& theme = env.theme;
  const Hovered h = hovered_diagnostic(st, env);
  if (h.diagnostic == nullptr) {
    st.hover_time = 0.0f;
    return;
  }
  const float dt = std::isfinite(ctx.last_dt) ? ctx.last_dt : 0.0f;
  // The lower bound keeps the time growing when the last step was zero or not finite; the upper
  // one means a single slow frame cannot use up the whole delay.
  st.hover_time += std::clamp(dt, 1.0f / 240.0f, 0.05f);
  const bool due = st.hover_time >= kTooltipDelay;
  float alpha = 1.0f;
  if (theme.reduced_motion) {
    if (!due) {
      ctx.wants_another_frame = 1;
      return;
    }
  } else {
    const float v = basic::hover_fade(ctx, env.body_id, kTooltipChannel, due, theme.spring_micro);
    // Asked for ahead of the early return below, as the delay can only run out if further frames
    // come.
    if (v < 0.99f) ctx.wants_another_frame = 1;
    alpha = std::min(std::max(v, 0.1f), 1.0f);
    if (!due && v <= 0.0f) return;
  }

  welmo_core::context::LeafOptions lo;
  lo.kind = welmo_core::context::WidgetKind::Tooltip;
  lo.font_size = 11.0f;
  lo.style.padding = {8.0f, 4.0f, 8.0f, 4.0f};
  lo.style.min_width = 4.0f;
  lo.style.min_height = 4.0f;
  lo.style.overlay = 1;
  lo.style.overlay_clamp = 1;  // kept inside the window
  const welmo_core::context::Response r = ctx.add_leaf("diag_tip", h.diagnostic->message, lo, env.measurer);
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_position(r.node, h.x, h.y);
  const float radius = theme.squircle_radii[1];
  basic::apply_glass(ctx, r.node, theme.glass_floating, {radius, radius, radius, radius}, std::nullopt);
  welmo_core::context::Node& n = ctx.nodes[r.node];
  // The fade multiplies the colours the node holds by now, so it has to follow the glass.
  n.fill_colour = scale_alpha(n.fill_colour, alpha);
  n.border_colour = scale_alpha(n.border_colour, alpha);
  n.text_colour = scale_alpha(theme.ink_primary, alpha);
  if (welmo_core::context::NodeStyle* ns = ctx.style_mut(r.node)) {
    ns->gradient_colour = scale_alpha(ns->gradient_colour, alpha);
    ns->third_colour = scale_alpha(ns->third_colour, alpha);
  }
}

}  // namespace welmo_widgets::code_editor
