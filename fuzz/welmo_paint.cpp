// Runs the paint side of a frame's end on frames built from the input:
// nodes with any geometry (NaN, infinities, huge values), clips, opacities,
// paint flags and styles, recorded commands of every kind in interleaved
// runs, glass surfaces, meshes with node spans, last frame's records for
// relocation, ripples, a pan and a long press; two frames per input so the
// remembered areas are exercised. Checks that every node gets one damage
// item with a sane area, that damage stays on the surface, that the list
// markers stay inside their lists, and that the accessibility list matches
// the exposed nodes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "welmo-core/context.hpp"
#include "fuzz_bytes.hpp"

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_math::draw_cmd::DrawCmd;
namespace ctxns = welmo_core::context;

// Supplies geometry that is mostly near the surface, with some wild values mixed in.
struct Reader : vesk_fuzz::FuzzBytes {
  // The first byte is both selector and fraction: 0xFF takes a raw float of any bit pattern,
  // anything else adds k/8 to a signed multiple of 4. For example k = 4 followed by 0xFE gives -8
  // + 0.5 = -7.5. Ordinary results lie between -512 and 539.75.
  float coord() {
    const std::uint8_t k = byte();
    if (k == 0xFF) return raw_f32();
    return static_cast<float>(static_cast<std::int8_t>(byte())) * 4.0f + static_cast<float>(k) / 8.0f;
  }
  // Reaches 1.275 at byte 255, so opacities and intensities above 1 are tried too.
  float unit() { return static_cast<float>(byte()) / 200.0f; }
};

// A text engine without fonts, whose results depend on its arguments alone, so an input replays
// the same way.
struct Engine final : welmo_layout::text_sizer::TextEngine {
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float size, bool, float) override {
    // Seven units per byte of text: "label" measures 35 wide.
    return {static_cast<float>(text.size()) * 7.0f, size, 0, 0, 0, 1};
  }
  // One command per call, whatever the text, is enough to make text add to the output list.
  void layout_aligned(std::string_view, const welmo_layout::text_sizer::TextRun& run, std::uint8_t,
                      std::vector<DrawCmd>& out) override {
    DrawCmd c{};
    c.flags = 4;
    c.colour = run.colour;
    out.push_back(c);
  }
};

// Aborts directly, so the checks still work in builds where NDEBUG removes assert.
void check(bool ok) {
  if (!ok) std::abort();
}

// Flags are a raw word and the floats come from coord(), so the command need not be one that a
// widget could record.
DrawCmd command(Reader& r) {
  DrawCmd c{};
  for (float& v : c.bounds) v = r.coord();
  for (float& v : c.clip) v = r.coord();
  for (float& v : c.shape) v = r.coord();
  for (float& v : c.extra) v = r.coord();
  c.colour = r.u32();
  c.value3 = r.u32();
  c.flags = r.u32();
  return c;
}

// Fills the context by hand, writing node, pan and input state directly instead of going through
// layout and event handling. This reaches combinations that those steps might not produce. It must
// run before relocate_commands and submit_damage, which work on what it leaves.
void build_frame(Context& ctx, Reader& r) {
  ctx.begin_frame({}, static_cast<float>(r.byte()) / 100.0f);
  // The node, style, layout and clip lists are emptied together because the loop below addresses
  // them by position from zero.
  ctx.nodes.clear();
  ctx.node_styles.clear();
  ctx.layout.clear();
  ctx.clip_rects.clear();
  const std::size_t count = 1 + r.byte() % 24;
  for (std::size_t i = 0; i < count; ++i) {
    ctx.parent_stack.clear();
    // A parent is always an earlier node: for i = 3 it is 0, 1 or 2. The first node gets none,
    // which also avoids a remainder by zero.
    if (i > 0) ctx.parent_stack.push_back(r.byte() % static_cast<std::uint32_t>(i));
    if (r.byte() % 8 == 0) ctx.marker_stack.push_back(1);
    const std::uint8_t modes[] = {1, 2, 3, 5, 6};
    const auto kind = static_cast<WidgetKind>(r.byte() % 50);
    const welmo_arena::frame_arena::TextSpan text =
        r.byte() % 2 ? ctx.arenas.arena().alloc_text("label") : welmo_arena::frame_arena::TextSpan{};
    welmo_layout::style::LayoutStyle style;
    style.padding = {r.coord(), r.coord(), r.coord(), r.coord()};
    style.align_items = static_cast<welmo_layout::style::Align>(r.byte() % 6);
    // Ids come from only 64 values, so nodes in a frame can share one, and the previous-frame
    // records, drawn from the same range, can match. The first node always has mode 1.
    const auto n = ctx.create_node(r.u32() % 64, kind, text, style, 0, 0, {}, r.byte() % 2, 0, 0,
                                   i == 0 ? 1 : modes[r.byte() % 5]);
    ctx.marker_stack.clear();
    ctx.layout.fill_derived_lists();
    // Replaces the node's rectangle with one from the input, which need not agree with its parent
    // or its layout style. The list must have a slot for n by this point.
    ctx.layout.pixel_rect[n] = {r.coord(), r.coord(), r.coord(), r.coord()};
    ctx.clip_rects.push_back({r.coord(), r.coord(), r.coord(), r.coord()});
    auto& node = ctx.nodes[n];
    node.opacity = r.unit();
    node.paint_flags = r.u32();
    node.fill_colour = r.u32();
    node.text_colour = r.u32();
    node.border_width = r.coord();
    node.flags |= static_cast<std::uint16_t>(r.byte() & 0xC0);
    node.text_metrics.height = r.coord();
    if (r.byte() % 2) {
      // The index is taken before the new style is appended, so it names that style: with three
      // styles present the node gets 3. Appending to node_styles does not disturb the node
      // reference, which points into another list.
      node.style = static_cast<std::uint32_t>(ctx.node_styles.size());
      ctx.node_styles.emplace_back();
      auto& st = ctx.node_styles.back();
      st.corner_radii = {r.coord(), r.coord(), r.coord(), r.coord()};
      st.shadow_blur = r.coord();
      st.shadow_offset = {r.coord(), r.coord()};
      st.shadow_colour = r.u32();
      st.gradient_enabled = r.byte() % 3;
      st.paint_flag_bytes = {r.byte(), r.byte()};
      st.font_size = r.coord();
      st.access_label = r.byte() % 2 ? ctx.arenas.arena().alloc_text("name") : welmo_arena::frame_arena::TextSpan{};
    }
  }
  const std::size_t runs = r.byte() % 12;
  for (std::size_t i = 0; i < runs; ++i) {
    const std::uint32_t node = r.byte() % static_cast<std::uint32_t>(count + 1);  // may be out of range
    // Both commands are always read, even when the span passes only the first, so the choice of
    // length does not shift the later bytes.
    DrawCmd cmds[2] = {command(r), command(r)};
    ctx.paint(node, std::span<const DrawCmd>(cmds, 1 + r.byte() % 2));
  }
  const std::size_t surfaces = r.byte() % 6;
  for (std::size_t i = 0; i < surfaces; ++i) {
    welmo_core::display_list::GlassSurface g;
    g.rect = {r.coord(), r.coord(), r.coord(), r.coord()};
    g.id = r.byte() % 8;
    // The remainder by count + 1 can yield count itself, an index one past the last node.
    g.node = r.byte() % static_cast<std::uint32_t>(count + 1);
    g.radius = r.coord();
    g.intensity = r.unit();
    g.group = r.byte() % 2;
    ctx.glass_surfaces.push_back(g);
  }
  if (r.byte() % 2) {
    auto& m = ctx.meshes;
    // Taken before the three vertices are added, since the list may already hold others. The item
    // and its span both start from it.
    const std::uint32_t first = static_cast<std::uint32_t>(m.mesh_vertices.size());
    for (int v = 0; v < 3; ++v) m.mesh_vertices.push_back({r.coord(), r.coord(), 0, 0, r.u32()});
    m.mesh_indices.insert(m.mesh_indices.end(), {0, 1, 2});
    welmo_math::mesh::MeshItem item;
    item.vertex_start = first;
    item.vertex_count = 3;
    item.index_count = 3;
    for (float& v : item.clip) v = r.coord();
    m.meshes.push_back(item);
    m.mesh_layered.push_back(r.byte() % 2);
    // The end of the span is first + 3, + 4 or + 5, so it can reach up to two vertices past those
    // just added.
    m.mesh_spans.push_back({r.byte() % static_cast<std::uint32_t>(count), first, first + 3 + r.byte() % 3});
  }
  if (r.byte() % 2) {
    const float radii[4] = {0, 0, 0, 0};
    ctx.ripples.spawn(r.coord(), r.coord(), {r.coord(), r.coord(), r.coord(), r.coord()}, radii, r.u32(), r.coord(),
                      r.unit());
  }
  // The pan fields are set independently, so an active pan with no axis, or a speed that is NaN,
  // can occur.
  ctx.pan_active = r.byte() % 2;
  ctx.pan_fast = r.byte() % 2;
  ctx.pan_direction = {r.coord(), r.coord()};
  ctx.pan_speed = {r.coord(), r.coord()};
  ctx.pan_axes = {static_cast<std::uint8_t>(r.byte() % 2), static_cast<std::uint8_t>(r.byte() % 2)};
  ctx.input.button_down[1] = r.byte() % 2;
  ctx.input.pointer_pos = {r.coord(), r.coord()};
  ctx.input.pointer_valid = r.byte() % 2;
  ctx.input.long_press_timer = r.unit();
  ctx.input.touch_start_pos = {r.coord(), r.coord()};
  ctx.layers_used = r.byte() % 2;
  ctx.springs_animating = r.byte() % 2;
  ctx.repaint_requested = r.byte() % 2;
}

}  // namespace

// One context serves both frames, so the second meets the damage history and other state that the
// first left behind. Each pass builds the nodes, supplies old geometry, relocates, submits damage
// and then reads the accessibility list; the checks stand between these steps because each looks
// at the output of the step before.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  // The third argument runs from 0.25 to 3.0 in quarter steps: a byte of 5 gives 1.5.
  Context ctx = Context::make(320.0f, 240.0f, 0.25f + static_cast<float>(r.byte() % 12) / 4.0f);
  Engine engine;
  std::vector<welmo_core::accessibility::A11yNode> a11y;
  for (int frame = 0; frame < 2; ++frame) {
    build_frame(ctx, r);
    // Last frame's geometry: records for some ids.
    ctx.prev_rects.clear();
    // Cleared along with prev_rects, because its values are positions in that list and would
    // otherwise point at the wrong records or past the end.
    ctx.prev_index.clear();
    const std::size_t prevs = r.byte() % 8;
    for (std::size_t i = 0; i < prevs; ++i) {
      welmo_core::context::NodeRect rec;
      rec.id = r.u32() % 64;
      rec.rect = {r.coord(), r.coord(), r.coord(), r.coord()};
      // Inserted before the record is appended, so the current size is the position that the
      // record is about to take.
      ctx.prev_index.insert(rec.id, static_cast<std::uint32_t>(ctx.prev_rects.size()));
      ctx.prev_rects.push_back(rec);
    }
    // Sizes run from 1 to 766, never zero, and are chosen anew each frame without regard to the
    // 320 by 240 given to the context.
    const std::uint32_t pw = 1 + r.byte() * 3u, ph = 1 + r.byte() * 3u;
    ctx.relocate_commands(pw, ph);
    check(ctx.damage_items.size() == ctx.nodes.size());
    for (const auto& it : ctx.damage_items) {
      // Four exact zeros stand for a node without an area. Anything else must have a finite origin
      // and positive extents; a NaN extent fails because its comparison with zero is false.
      const bool empty = it.x == 0 && it.y == 0 && it.width == 0 && it.height == 0;
      check(empty || (std::isfinite(it.x) && std::isfinite(it.y) && it.width > 0 && it.height > 0));
    }
    // One frame in four residues runs without a text engine, so a null pointer must be accepted
    // here.
    ctx.submit_damage(r.byte() % 4 ? &engine : nullptr, pw, ph);
    for (const auto& d : ctx.damage.rects) {
      // The surface size is widened to signed 64 bits, so that a negative edge is not converted to
      // a large unsigned number in the comparison.
      check(d.x0 >= 0 && d.y0 >= 0 && d.x1 <= static_cast<std::int64_t>(pw) && d.y1 <= static_cast<std::int64_t>(ph));
    }
    // A marker equal to the list size is allowed and means that nothing follows it.
    check(ctx.overlay_start <= ctx.display_list.size());
    check(ctx.base_mesh_count <= ctx.meshes.meshes.size());
    check(ctx.glass_bridges.size() <= welmo_core::display_list::kMaxGlassBridges);
    ctx.a11y_values(a11y);
    const auto exposed = static_cast<std::size_t>(std::count_if(ctx.nodes.begin(), ctx.nodes.end(), [](const auto& n) {
      return (n.flags & (ctxns::kFlagInert | ctxns::kFlagMarked)) == 0;
    }));
    // The vector is reused for both frames, so a11y_values has to replace its contents: with 5 and
    // then 3 exposed nodes, appending would give 8 and abort. A node with either of the two flags
    // is left out of the count.
    check(a11y.size() == exposed);
  }
  return 0;
}
