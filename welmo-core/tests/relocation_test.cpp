#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "paint_nodes.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace relocation_test {

using namespace welmo_core;
using namespace welmo_core::paint_test;
using welmo_math::draw_cmd::DrawCmd;

constexpr std::uint32_t kW = 400, kH = 300;

void add_prev(welmo_core::context::Context& ctx, welmo_core::id::WidgetId id, Box rect) {
  welmo_core::context::NodeRect r;
  r.id = id;
  r.rect = rect;
  ctx.prev_index.insert(id, static_cast<std::uint32_t>(ctx.prev_rects.size()));
  ctx.prev_rects.push_back(r);
}

TEST(Relocation, CommandsFollowAMovedNode) {
  struct Case {
    const char* name;
    float dx;
    bool has_prev;
    Box prev;
    bool follow;
    bool moved;
  } cases[] = {
      {"moved by 1 px", 1.0f, true, {10, 10, 50, 20}, true, true},
      {"moved by 0.005 px", 0.005f, true, {10, 10, 50, 20}, true, false},
      {"moved back by 3 px", -3.0f, true, {10, 10, 50, 20}, true, true},
      {"first appearance", 1.0f, false, {}, true, false},
      {"previous rectangle without size", 1.0f, true, {10, 10, 0, 20}, true, false},
      {"node does not follow its layout", 1.0f, true, {10, 10, 50, 20}, false, false},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
    const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    const auto n = add_node(ctx, root, 2, {10 + k.dx, 10, 50, 20});
    if (!k.follow) ctx.nodes[n].flags &= static_cast<std::uint16_t>(~context::kFlagFollowLayout);
    if (k.has_prev) add_prev(ctx, 2, k.prev);
    const DrawCmd own[] = {rect_cmd(10, 10, 20, 20)};
    const DrawCmd other[] = {rect_cmd(0, 0, 5, 5)};
    DrawCmd line = rect_cmd(10, 10, 30, 12, 7);
    line.extra[0] = 10;
    line.extra[2] = 30;
    const DrawCmd extra[] = {line};
    ctx.paint(n, own);
    ctx.paint(root, other);
    ctx.paint(n, extra);
    ctx.relocate_commands(kW, kH);
    const float expect = k.moved ? k.dx : 0.0f;
    EXPECT_FLOAT_EQ(ctx.recorded_cmds[0].bounds[0], 10 + expect) << k.name;
    EXPECT_FLOAT_EQ(ctx.recorded_cmds[2].bounds[0], 10 + expect) << k.name;
    EXPECT_FLOAT_EQ(ctx.recorded_cmds[2].extra[2], 30 + expect) << k.name;
    EXPECT_FLOAT_EQ(ctx.recorded_cmds[1].bounds[0], 0.0f) << k.name;
  }
}

TEST(Relocation, MeshOnlyNodeMovesItsVertices) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
  const auto n = add_node(ctx, root, 2, {15, 12, 50, 20});
  ctx.nodes[n].flags |= display_list::kFlagMeshFollowLayout;
  add_prev(ctx, 2, {10, 10, 50, 20});
  add_prev(ctx, 1, {0, 0, 400, 300});
  const DrawCmd root_cmd[] = {rect_cmd(1, 1, 2, 2)};
  ctx.paint(root, root_cmd);
  auto& m = ctx.meshes;
  m.mesh_vertices = {{1, 1}, {2, 2}, {3, 3}};
  // Spans recorded out of node order: relocation sorts them first.
  m.mesh_spans = {{n, 1, 3}, {root, 0, 1}};
  ctx.relocate_commands(kW, kH);
  EXPECT_FLOAT_EQ(m.mesh_vertices[0].x, 1.0f);
  EXPECT_FLOAT_EQ(m.mesh_vertices[1].x, 7.0f);
  EXPECT_FLOAT_EQ(m.mesh_vertices[2].y, 5.0f);
  EXPECT_FLOAT_EQ(ctx.recorded_cmds[0].bounds[0], 1.0f);
}

struct Look {
  std::string label = "ok";
  std::uint32_t fill = 0;
  float opacity = 1.0f;
  std::uint8_t flag_byte = 0;
  float shadow_blur = 0.0f;
  std::uint32_t shadow_colour = 0;
  Box clip{0, 0, 400, 300};
  std::uint32_t paint_flags = 0;
};

std::uint64_t item_hash(const Look& s) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
  NodeSpec spec;
  spec.kind = welmo_core::context::WidgetKind::Label;
  spec.label = s.label;
  const auto n = add_node(ctx, context::kNone, 9, {10, 10, 50, 20}, spec, s.clip);
  ctx.nodes[n].fill_colour = s.fill;
  ctx.nodes[n].opacity = s.opacity;
  ctx.nodes[n].paint_flags = s.paint_flags;
  auto& st = style(ctx, n);
  st.paint_flag_bytes[0] = s.flag_byte;
  st.shadow_blur = s.shadow_blur;
  st.shadow_colour = s.shadow_colour;
  ctx.relocate_commands(kW, kH);
  return ctx.damage_items.at(n).content_hash;
}

TEST(DamageItems, HashCoversWhatIsDrawn) {
  struct Case {
    const char* name;
    Look a, b;
    bool same;
  };
  Look base;
  auto with = [&](const std::function<void(Look&)>& f) {
    Look s = base;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"same input", base, base, true},
      {"label text", with([](Look& s) { s.label = "no"; }), base, false},
      {"transparent fill colours", with([](Look& s) { s.fill = 0x00FF0000u; }),
       with([](Look& s) { s.fill = 0x0000FF00u; }), true},
      {"visible fill colours", with([](Look& s) { s.fill = 0xFF0000FFu; }),
       with([](Look& s) { s.fill = 0xFE0000FFu; }), false},
      {"opacity", with([](Look& s) { s.opacity = 0.5f; }), base, false},
      {"clip", with([](Look& s) { s.clip = {0, 0, 200, 300}; }), base, false},
      {"paint flags", with([](Look& s) { s.paint_flags = 0x800; }), base, false},
      {"style flag byte beyond bit 0", with([](Look& s) { s.flag_byte = 2; }),
       with([](Look& s) { s.flag_byte = 4; }), false},
      {"invisible shadow", with([](Look& s) { s.shadow_blur = 4; }), base, true},
      {"visible shadow", with([](Look& s) {
         s.shadow_blur = 4;
         s.shadow_colour = 0x80000000u;
       }),
       base, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(item_hash(k.a) == item_hash(k.b), k.same) << k.name;
  }
}

// Everything a plain node's damage item is computed from, as widgets and the
// frame's phases leave it on the node, its layout slot, box and clip.
struct ItemInput {
  std::string label = "ok";
  std::uint32_t fill = 0;
  std::uint32_t text_colour = 0xFFFFFFFFu;
  std::uint32_t border_colour = 0;
  float border_width = 0.0f;
  float opacity = 1.0f;
  std::uint32_t paint_flags = 0;
  std::uint16_t font_weight = 0;
  std::uint16_t layer = 0;
  welmo_core::context::WidgetKind kind = welmo_core::context::WidgetKind::Label;
  std::uint64_t content_hash = 0;
  float text_height = 0.0f;
  Box box{10, 10, 50, 20};
  Box clip{0, 0, 400, 300};
  welmo_layout::style::Edges padding{};
  welmo_layout::style::Align align = welmo_layout::style::Align::Start;
  welmo_layout::style::TextWrap wrap = welmo_layout::style::TextWrap::None;
  welmo_layout::style::Distribution justify = welmo_layout::style::Distribution::Start;
};

void put_input(welmo_core::context::Context& ctx, std::uint32_t n, const ItemInput& in) {
  auto& node = ctx.nodes[n];
  node.text = in.label.empty() ? welmo_arena::frame_arena::TextSpan{} : ctx.arenas.arena().alloc_text(in.label);
  node.fill_colour = in.fill;
  node.text_colour = in.text_colour;
  node.border_colour = in.border_colour;
  node.border_width = in.border_width;
  node.opacity = in.opacity;
  node.paint_flags = in.paint_flags;
  node.font_weight = in.font_weight;
  node.layer = in.layer;
  node.kind = in.kind;
  node.content_hash = in.content_hash;
  node.text_metrics.height = in.text_height;
  ctx.layout.fill_derived_lists();
  ctx.layout.pixel_rect[n] = {in.box[0], in.box[1], in.box[2], in.box[3]};
  ctx.clip_rects[n] = in.clip;
  ctx.layout.styles.edit(n).padding = in.padding;
  ctx.layout.styles.edit(n).align_items = in.align;
  ctx.layout.styles.edit(n).text_wrap = in.wrap;
  ctx.layout.styles.edit(n).justify_content = in.justify;
}

welmo_core::damage::DamageItem item_of(welmo_core::context::Context& ctx, std::uint32_t n) {
  ctx.relocate_commands(kW, kH);
  return ctx.damage_items.at(n);
}

TEST(DamageItems, KeptItemsAreTakenOnlyWhileTheirInputsStayTheSame) {
  // One context relocates a node again and again while one input changes at
  // a time, and back; each item must be what a context seeing that input for
  // the first time computes.
  ItemInput base;
  auto with = [&](const std::function<void(ItemInput&)>& f) {
    ItemInput s = base;
    f(s);
    return s;
  };
  const struct {
    const char* name;
    ItemInput input;
  } cases[] = {
      {"same input", base},
      {"label text", with([](ItemInput& s) { s.label = "no"; })},
      {"no label", with([](ItemInput& s) { s.label.clear(); })},
      {"fill colour", with([](ItemInput& s) { s.fill = 0xFF0000FFu; })},
      {"text colour", with([](ItemInput& s) { s.text_colour = 0xFF00FF00u; })},
      {"border", with([](ItemInput& s) {
         s.border_width = 1.0f;
         s.border_colour = 0xFF000000u;
       })},
      {"opacity", with([](ItemInput& s) { s.opacity = 0.5f; })},
      {"paint flags", with([](ItemInput& s) { s.paint_flags = 0x1; })},
      {"highlight", with([](ItemInput& s) { s.paint_flags = display_list::kPaintHighlight; })},
      {"font weight", with([](ItemInput& s) { s.font_weight = 700; })},
      {"layer", with([](ItemInput& s) { s.layer = 2; })},
      {"kind", with([](ItemInput& s) { s.kind = welmo_core::context::WidgetKind::Button; })},
      {"content hash", with([](ItemInput& s) { s.content_hash = 77; })},
      {"text height", with([](ItemInput& s) { s.text_height = 16.0f; })},
      {"box moved", with([](ItemInput& s) { s.box = {11, 10, 50, 20}; })},
      {"box resized", with([](ItemInput& s) { s.box = {10, 10, 50, 21}; })},
      {"box at 0", with([](ItemInput& s) { s.box = {0.0f, 10, 50, 20}; })},
      // Equal to the last as floats, not as bits: the hash takes the bits.
      {"box at -0", with([](ItemInput& s) { s.box = {-0.0f, 10, 50, 20}; })},
      {"clip", with([](ItemInput& s) { s.clip = {0, 0, 30, 300}; })},
      {"padding written after the append", with([](ItemInput& s) { s.padding = {0, 0, 4, 0}; })},
      {"alignment", with([](ItemInput& s) { s.align = welmo_layout::style::Align::Center; })},
      {"text wrap", with([](ItemInput& s) { s.wrap = welmo_layout::style::TextWrap::Wrap; })},
      {"justification", with([](ItemInput& s) { s.justify = welmo_layout::style::Distribution::Center; })},
  };
  auto fresh = [](const ItemInput& in) {
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
    const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    const auto n = add_node(ctx, root, 9, {0, 0, 1, 1});
    put_input(ctx, n, in);
    return item_of(ctx, n);
  };
  welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
  const auto n = add_node(ctx, root, 9, {0, 0, 1, 1});
  const welmo_core::damage::DamageItem first = fresh(base);
  for (const auto& k : cases) {
    for (const ItemInput* in : std::initializer_list<const ItemInput*>{&base, &k.input, &k.input, &base}) {
      put_input(ctx, n, *in);
      const welmo_core::damage::DamageItem got = item_of(ctx, n);
      const welmo_core::damage::DamageItem want = fresh(*in);
      EXPECT_EQ(got.content_hash, want.content_hash) << k.name;
      EXPECT_EQ((Box{got.x, got.y, got.width, got.height}), (Box{want.x, want.y, want.width, want.height})) << k.name;
    }
    if (&k != &cases[0]) {
      EXPECT_NE(fresh(k.input).content_hash, first.content_hash) << k.name;
    }
  }
  // And from each case straight to the next.
  for (const auto& k : cases) {
    put_input(ctx, n, k.input);
    EXPECT_EQ(item_of(ctx, n).content_hash, fresh(k.input).content_hash) << k.name;
  }
  // With the label's text changing at every step as well: a new label on
  // otherwise kept inputs folds only the label's part again, which must
  // give a fresh context's item, and must not be taken when one more input
  // changed with it.
  const auto relabelled = [](ItemInput in, const char* label) {
    if (!in.label.empty()) in.label = label;
    return in;
  };
  for (const auto& k : cases) {
    // Two new labels in a row on one key: the second takes the words the
    // first one's fold kept.
    const ItemInput steps[] = {relabelled(base, "a"),    relabelled(base, "b"),    relabelled(base, "bb"),
                               relabelled(k.input, "c"), relabelled(k.input, "d"), relabelled(k.input, "dd"),
                               relabelled(base, "e"),    relabelled(base, "ee")};
    for (const ItemInput& in : steps) {
      put_input(ctx, n, in);
      const welmo_core::damage::DamageItem got = item_of(ctx, n);
      const welmo_core::damage::DamageItem want = fresh(in);
      EXPECT_EQ(got.content_hash, want.content_hash) << k.name << ", label " << in.label;
      EXPECT_EQ((Box{got.x, got.y, got.width, got.height}), (Box{want.x, want.y, want.width, want.height}))
          << k.name << ", label " << in.label;
    }
  }
}

// A leaf of whole frames (its memo carries its label's seed, so relocation
// finds it steady in its own run) that gains something more to paint on an
// otherwise steady frame, and loses it again: each item must be what a
// context seeing that frame first computes, never the kept one.
TEST(DamageItems, SteadyLeafGainingMoreToPaintIsNotGivenItsKeptItem) {
  struct Case {
    const char* name;
    void (*change)(welmo_core::context::Context&, std::uint32_t);
  };
  const Case cases[] = {
      {"highlight", [](welmo_core::context::Context& c,
                       std::uint32_t n) { c.nodes[n].paint_flags |= display_list::kPaintHighlight; }},
      {"tv highlight", [](welmo_core::context::Context& c,
                          std::uint32_t n) { c.nodes[n].paint_flags |= display_list::kPaintTvHighlight; }},
      {"own style with a shadow",
       [](welmo_core::context::Context& c, std::uint32_t n) {
         c.style_mut(n)->shadow_blur = 2.0f;
         c.style_mut(n)->shadow_colour = 0xFF000000u;
       }},
      {"own command", [](welmo_core::context::Context& c,
                         std::uint32_t n) { c.paint(n, std::array{rect_cmd(0, 0, 300, 200)}); }},
      // Another node's command as this node's extra range: the node's own
      // fields but its flags stay as they were.
      {"extra range",
       [](welmo_core::context::Context& c, std::uint32_t n) {
         c.paint(0, std::array{rect_cmd(0, 0, 300, 200)});
         const auto last = static_cast<std::uint32_t>(c.recorded_cmds.size());
         c.nodes[n].flags |= context::kFlagExtraRanges;
         c.extra_ranges.push_back({n, last - 1, last});
       }},
  };
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::LeafOptions opts;
  opts.kind = welmo_core::context::WidgetKind::Button;
  const auto frame = [&](welmo_core::context::Context& ctx, const Case* change) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    ctx.add_leaf(std::nullopt, "first", opts, sizer);
    const std::uint32_t n = ctx.add_leaf(std::nullopt, "second", opts, sizer).node;
    ctx.add_leaf(std::nullopt, "third", opts, sizer);
    if (change != nullptr) change->change(ctx, n);
    ctx.end_frame(nullptr);
    return ctx.damage_items.at(n);
  };
  const auto fresh = [&](const Case* change) {
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
    return frame(ctx, change);
  };
  const welmo_core::damage::DamageItem plain = fresh(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
    for (int i = 0; i < 3; ++i) frame(ctx, nullptr);
    const welmo_core::damage::DamageItem want = fresh(&c);
    ASSERT_NE(want.content_hash, plain.content_hash);
    for (const Case* step : {&c, &c, static_cast<const Case*>(nullptr)}) {
      const welmo_core::damage::DamageItem got = frame(ctx, step);
      const welmo_core::damage::DamageItem& expect = step != nullptr ? want : plain;
      EXPECT_EQ(got.content_hash, expect.content_hash);
      EXPECT_EQ((Box{got.x, got.y, got.width, got.height}), (Box{expect.x, expect.y, expect.width, expect.height}));
    }
  }
}

TEST(DamageItems, PointerDependentCommandsFollowThePointer) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    float move;
    bool changed;
  } cases[] = {
      {"hover effect, pointer moved 1 px", 0x1000, 1.0f, true},
      {"hover effect, pointer moved 0.2 px", 0x1000, 0.2f, false},
      {"hover effect, pointer at rest", 0x1000, 0.0f, false},
      {"plain command, pointer moved", 0, 5.0f, false},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
    const auto n = add_node(ctx, context::kNone, 9, {10, 10, 50, 20});
    const DrawCmd cmds[] = {rect_cmd(10, 10, 60, 30, k.flags)};
    ctx.paint(n, cmds);
    ctx.input.pointer_pos = {20.0f, 20.0f};
    ctx.relocate_commands(kW, kH);
    const std::uint64_t before = ctx.damage_items[0].content_hash;
    ctx.input.pointer_pos.x += k.move;
    ctx.relocate_commands(kW, kH);
    EXPECT_EQ(ctx.damage_items[0].content_hash != before, k.changed) << k.name;
  }
}

TEST(DamageItems, AreaIsWhatTheNodePaintsWithinItsClip) {
  struct Case {
    const char* name;
    Box clip;
    float shadow_blur;
    std::uint32_t paint_flags;
    DrawCmd cmd;
    Box area;
  } cases[] = {
      {"node only", {0, 0, 400, 300}, 0, 0, rect_cmd(20, 20, 30, 30), {10, 10, 50, 20}},
      {"command beyond the node", {0, 0, 400, 300}, 0, 0, rect_cmd(50, 25, 80, 40), {10, 10, 70, 30}},
      {"command cut by the clip", {0, 0, 70, 300}, 0, 0, rect_cmd(50, 25, 80, 40), {10, 10, 60, 30}},
      // blur 2: e = ceil(5) = 5 on every side
      {"shadow", {0, 0, 400, 300}, 2, 0, rect_cmd(20, 20, 30, 30), {5, 5, 60, 30}},
      {"highlight margin", {0, 0, 400, 300}, 0, 0x2000, rect_cmd(20, 20, 30, 30), {4, 4, 62, 32}},
      {"empty clip", {0, 0, 0, 0}, 0, 0, rect_cmd(20, 20, 30, 30), {0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
    const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    const auto n = add_node(ctx, root, 9, {10, 10, 50, 20}, {}, k.clip);
    ctx.nodes[n].paint_flags = k.paint_flags;
    if (k.shadow_blur > 0) {
      style(ctx, n).shadow_blur = k.shadow_blur;
      style(ctx, n).shadow_colour = 0xFF000000u;
    }
    const DrawCmd cmds[] = {k.cmd};
    ctx.paint(n, cmds);
    ctx.relocate_commands(kW, kH);
    ASSERT_EQ(ctx.damage_items.size(), 2u) << k.name;
    const welmo_core::damage::DamageItem& it = ctx.damage_items[1];
    EXPECT_EQ(it.id, 9u) << k.name;
    EXPECT_EQ((Box{it.x, it.y, it.width, it.height}), k.area) << k.name;
  }
}

TEST(DamageItems, LayeredNodesMarkTheFrame) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
  add_node(ctx, root, 2, {0, 0, 10, 10});
  ctx.layers_used = 0;
  ctx.relocate_commands(kW, kH);
  EXPECT_EQ(ctx.layers_used, 0);
  ctx.nodes[1].layer = 3;
  ctx.relocate_commands(kW, kH);
  EXPECT_EQ(ctx.layers_used, 1);
  EXPECT_EQ(ctx.damage_items.size(), 2u);
}

// A frame that repeats the last one takes the items the last one worked
// out; one that differs in anything its items come from works them out
// again. Each case runs a steady screen long enough for the repeat to be
// taken, then one frame with a single difference, which must give exactly
// what a context that saw the steady screen once gives on that frame.
TEST(DamageItems, RepeatedFramesTakeTheLastItemsOnlyWhileNothingChanged) {
  enum class Change {
    kNone,
    kLabelOfTheSameLength,
    kFillAfterTheLeaf,
    kContentAfterTheLeaf,
    kStyleRecord,
    kCommandColour,
    kPointer
  };
  const Change cases[] = {Change::kNone,        Change::kLabelOfTheSameLength, Change::kFillAfterTheLeaf,
                          Change::kContentAfterTheLeaf, Change::kStyleRecord,  Change::kCommandColour,
                          Change::kPointer};
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::style::LayoutStyle panel;
  panel.mode = welmo_layout::style::LayoutMode::Column;
  const auto frame = [&](welmo_core::context::Context& ctx, Change change, bool changed) {
    std::vector<welmo_core::input::InputEvent> events;
    if (changed && change == Change::kPointer) events.emplace_back(welmo_core::input::event::PointerMoved{31.0f, 12.0f});
    ctx.begin_frame(events, 1.0f / 60.0f);
    ctx.begin_container("panel", WidgetKind::Panel, panel, context::kInheritLayer);
    for (int i = 0; i < 3; ++i) {
      const std::string label = changed && change == Change::kLabelOfTheSameLength && i == 1 ? "item 7" : "item " + std::to_string(i);
      welmo_core::context::LeafOptions options;
      const welmo_core::context::Response r = ctx.add_leaf("row " + std::to_string(i), label, options, sizer);
      if (i == 0) ctx.nodes[r.node].fill_colour = 0xFF336699u;
      if (changed && change == Change::kFillAfterTheLeaf && i == 2) ctx.nodes[r.node].fill_colour = 0xFF112233u;
      // A field next to the label's span in the node record.
      if (changed && change == Change::kContentAfterTheLeaf && i == 2) ctx.nodes[r.node].content_hash = 0x5eed;
      if (changed && change == Change::kStyleRecord && i == 0) ctx.style_mut(r.node)->corner_radii = {4, 4, 4, 4};
      if (i == 1) {
        DrawCmd cmd = rect_cmd(0, 0, 8, 8, change == Change::kPointer ? 0x1000 : 0);
        cmd.colour = changed && change == Change::kCommandColour ? 0xFF0000FFu : 0xFF00FF00u;
        ctx.paint(r.node, std::span<const DrawCmd>(&cmd, 1));
      }
    }
    ctx.end_container();
    ctx.end_frame(nullptr);
  };
  for (const Change change : cases) {
    SCOPED_TRACE(static_cast<int>(change));
    welmo_core::context::Context steady = welmo_core::context::Context::make(kW, kH, 1.0f);
    welmo_core::context::Context once = welmo_core::context::Context::make(kW, kH, 1.0f);
    for (int k = 0; k < 5; ++k) frame(steady, change, false);
    EXPECT_TRUE(steady.damage.rects.empty());
    frame(once, change, false);
    frame(steady, change, true);
    frame(once, change, true);
    ASSERT_EQ(steady.damage_items.size(), once.damage_items.size());
    for (std::size_t i = 0; i < once.damage_items.size(); ++i) {
      EXPECT_EQ(std::memcmp(&steady.damage_items[i], &once.damage_items[i], sizeof(damage::DamageItem)), 0) << i;
    }
    EXPECT_EQ(steady.damage.rects, once.damage.rects);
    EXPECT_EQ(steady.damage.rects.empty(), change == Change::kNone);
    // And the frame after it, steady again, damages nothing.
    frame(steady, change, true);
    EXPECT_TRUE(steady.damage.rects.empty());
  }
}

// The same frame's items, damage rectangles and bounds, from a context
// that relocated only some of its nodes and from one that relocated all.
void expect_same_items_and_damage(const welmo_core::context::Context& listed,
                                  const welmo_core::context::Context& whole) {
  ASSERT_EQ(listed.damage_items.size(), whole.damage_items.size());
  for (std::size_t i = 0; i < whole.damage_items.size(); ++i) {
    EXPECT_EQ(std::memcmp(&listed.damage_items[i], &whole.damage_items[i], sizeof(damage::DamageItem)), 0) << i;
  }
  EXPECT_EQ(listed.damage.rects, whole.damage.rects);
  EXPECT_EQ(listed.damage.bounds, whole.damage.bounds);
}

// Each step's frame in a context that keeps its frames and in one that
// relocates every frame in full, then `check` of the two.
template <class Step, class Frame, class Check>
void run_listed_and_whole(std::span<const Step> steps, Frame&& frame, Check&& check) {
  welmo_core::context::Context listed = welmo_core::context::Context::make(kW, kH, 1.0f);
  welmo_core::context::Context whole = welmo_core::context::Context::make(kW, kH, 1.0f);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    frame(listed, step, false);
    frame(whole, step, true);
    ASSERT_EQ(whole.stats.relocated_nodes, whole.nodes.size());
    check(step, listed, whole);
  }
}

// A screen whose frames change a few nodes at a time, against the same
// frames relocated in full (their solve forgotten, so no frame is ever
// taken from a kept one): every frame has the same items, damage and
// previous-frame table, whether it relocated only the nodes that differ
// from the kept frame or all of them.
TEST(DamageItems, FramesChangingAFewNodesGiveWhatAFullRelocationGives) {
  struct Step {
    const char* name;
    // Which labels read "tick" instead of "item", which leaf is longer,
    // disabled, filled or left out, and whether the screen paints a leaf
    // without an id.
    std::vector<int> ticks;
    int longer = -1;
    int disabled = -1;
    int filled = -1;
    int missing = -1;
    int floating = -1;
    // Whether only the listed nodes are relocated (the rest taken from the
    // kept frame), or every node.
    bool listed;
    // Which label its widget rewrites where add_leaf wrote it, its record
    // left as it was: a frame that differs from the last in those bytes
    // alone still relocates that node.
    int rewritten = -1;
  };
  const Step steps[] = {
      {"first", {}, -1, -1, -1, -1, -1, false},
      {"steady", {}, -1, -1, -1, -1, -1, false},
      {"two labels", {3, 17}, -1, -1, -1, -1, -1, true},
      {"two others", {4, 18}, -1, -1, -1, -1, -1, true},
      {"around the leaf without an id", {1, 12}, -1, -1, -1, -1, -1, true},
      {"a fill", {1, 12}, -1, -1, 9, -1, -1, true},
      {"a disabled button", {1, 12}, -1, 10, 9, -1, -1, true},
      {"steady again", {1, 12}, -1, 10, 9, -1, -1, false},
      {"a longer label moves its row", {1, 12}, 14, 10, 9, -1, -1, false},
      // Too many items changed to keep that frame: this one is relocated
      // in full, and kept.
      {"after it", {2, 12}, 14, 10, 9, -1, -1, false},
      {"settled", {3, 12}, 14, 10, 9, -1, -1, true},
      {"a leaf left out", {3, 12}, 14, 10, 9, 5, -1, false},
      {"and back", {3, 12}, 14, 10, 9, -1, -1, false},
      {"after that", {4, 12}, 14, 10, 9, -1, -1, false},
      {"labels once more", {4, 13}, 14, 10, 9, -1, -1, true},
      {"a floating leaf", {4, 13}, 14, 10, 9, -1, 6, true},
      {"labels beside it", {5, 13}, 14, 10, 9, -1, 6, true},
      {"a label rewritten in place", {5, 13}, 14, 10, 9, -1, 6, true, 7},
      {"another beside two changed ones", {3, 13}, 14, 10, 9, -1, 6, true, 4},
      {"as written", {5, 13}, 14, 10, 9, -1, 6, true},
  };
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  const auto frame = [&](welmo_core::context::Context& ctx, const Step& step, bool full) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    for (int panel = 0; panel < 3; ++panel) {
      ctx.begin_container("panel " + std::to_string(panel), WidgetKind::Panel, panel == 1 ? row : column,
                          context::kInheritLayer);
      for (int k = 0; k < 8; ++k) {
        const int i = panel * 8 + k;
        if (i == step.missing) continue;
        if (i == 11) {
          // A leaf without an id: the damage compare matches it by nothing.
          ctx.create_node(0, WidgetKind::Label, {}, welmo_layout::style::LayoutStyle{}, 20, 10,
                          welmo_layout::text_sizer::TextMetrics{}, 0, 0, 0, context::kInheritLayer);
          continue;
        }
        const bool tick = std::find(step.ticks.begin(), step.ticks.end(), i) != step.ticks.end();
        std::string label = (tick ? "tick " : "item ") + std::to_string(10 + i);
        if (i == step.longer) label += " and more";
        welmo_core::context::LeafOptions options;
        options.kind = i % 5 == 0 ? WidgetKind::Button : WidgetKind::Label;
        options.interactive = options.focusable = i % 5 == 0 ? 1 : 0;
        options.disabled = i == step.disabled ? 1 : 0;
        const welmo_core::context::Response r = ctx.add_leaf("row " + std::to_string(i), label, options, sizer);
        if (i == step.filled) ctx.nodes[r.node].fill_colour = 0xFF336699u;
        if (i == step.rewritten) {
          const welmo_arena::frame_arena::TextSpan& t = ctx.nodes[r.node].text;
          ASSERT_GE(t.len, 4u);
          std::memcpy(ctx.arenas.arena().chunks[t.chunk].data + t.offset, "ITEM", 4);
        }
        if (i == step.floating) ctx.nodes[r.node].floating = 1;
      }
      ctx.end_container();
    }
    if (full) ctx.layout.forget_previous_solve();
    ctx.end_frame(nullptr);
  };
  const auto check = [](const Step& step, const welmo_core::context::Context& listed,
                        const welmo_core::context::Context& whole) {
    if (step.listed) {
      EXPECT_GT(listed.stats.relocated_nodes, 0u);
      EXPECT_LT(listed.stats.relocated_nodes, listed.nodes.size() / 4);
    } else {
      EXPECT_TRUE(listed.stats.relocated_nodes == 0 || listed.stats.relocated_nodes == listed.nodes.size())
          << listed.stats.relocated_nodes;
    }
    expect_same_items_and_damage(listed, whole);
    EXPECT_EQ(listed.damage.reasons, whole.damage.reasons);
    EXPECT_EQ(listed.damage.changed_items, whole.damage.changed_items);
    EXPECT_EQ(listed.damage.full_frame, whole.damage.full_frame);
    EXPECT_EQ(listed.damage.damage_state, whole.damage.damage_state);
    ASSERT_EQ(listed.prev_rects.size(), whole.prev_rects.size());
    for (std::size_t i = 0; i < whole.prev_rects.size(); ++i) {
      SCOPED_TRACE(i);
      const context::NodeRect& a = listed.prev_rects[i];
      const context::NodeRect& b = whole.prev_rects[i];
      EXPECT_EQ(a.rect, b.rect);
      EXPECT_EQ(a.viewport_box, b.viewport_box);
      EXPECT_EQ(a.visible_rect, b.visible_rect);
      EXPECT_EQ(a.id, b.id);
      EXPECT_EQ(a.parent, b.parent);
      EXPECT_EQ(a.interaction, b.interaction);
      EXPECT_EQ(a.disabled, b.disabled);
      EXPECT_EQ(a.interactive, b.interactive);
      EXPECT_EQ(a.first_of_id, b.first_of_id);
      EXPECT_EQ(a.scroll_flags, b.scroll_flags);
      EXPECT_EQ(listed.prev_index.get(a.id), whole.prev_index.get(b.id));
    }
  };
  run_listed_and_whole(std::span<const Step>(steps), frame, check);
}

// A screen of labels of two lengths, a few far apart changing each frame:
// the search for the nodes whose bytes changed starts from where the
// labels' mean length puts it, and must still find every one. Each frame's
// items and damage are those of the same frame relocated in full.
TEST(DamageItems, LabelsChangingFarApartGiveWhatAFullRelocationGives) {
  constexpr int kLabels = 300;
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  const auto frame = [&](welmo_core::context::Context& ctx, std::span<const int> ticks, bool full) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    for (int i = 0; i < kLabels; ++i) {
      if (i % 50 == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container("panel " + std::to_string(i), WidgetKind::Panel, column, context::kInheritLayer);
      }
      const bool tick = std::find(ticks.begin(), ticks.end(), i) != ticks.end();
      // Short labels, then long ones: past the middle, the labels' mean
      // length puts the search well past a changed one.
      const std::string label =
          (tick ? "tick " : "item ") + std::string(i < kLabels / 2 ? 1 : 40, 'x') + std::to_string(i);
      ctx.add_leaf("row " + std::to_string(i), label, welmo_core::context::LeafOptions{}, sizer);
    }
    ctx.end_container();
    if (full) ctx.layout.forget_previous_solve();
    ctx.end_frame(nullptr);
  };
  welmo_core::context::Context listed = welmo_core::context::Context::make(kW, kH, 1.0f);
  welmo_core::context::Context whole = welmo_core::context::Context::make(kW, kH, 1.0f);
  for (int f = 0; f < 3; ++f) {
    frame(listed, {}, false);
    frame(whole, {}, true);
  }
  for (int f = 0; f < 12; ++f) {
    SCOPED_TRACE(f);
    const int at = f * 11 % 37;
    const std::vector<int> ticks = {at, at + 61, at + 113, at + 160, at + 230, kLabels - 1 - at};
    frame(listed, ticks, false);
    frame(whole, ticks, true);
    EXPECT_GT(listed.stats.relocated_nodes, 0u);
    EXPECT_LT(listed.stats.relocated_nodes, listed.nodes.size() / 4);
    expect_same_items_and_damage(listed, whole);
  }
}

// A widget that shows only the start of its label cuts its record's length
// where add_leaf wrote it: the last label of a screen shows fewer bytes,
// then all of them again, and in the frame after each its widget rewrites
// the last two bytes it shows, its record as kept. The search for the
// nodes whose bytes changed must find it by those bytes, from the length
// the record has now, not the one it had when the search's index was
// built. Each frame's items and damage are those of the same frame
// relocated in full.
TEST(DamageItems, ALabelShownShorterThenWholeIsFoundByItsLastBytes) {
  constexpr int kLabels = 200;
  constexpr std::string_view kLast = "item and more again";
  struct Step {
    const char* name;
    std::uint32_t shown;  // bytes of the last label its record keeps
    bool rewritten;       // the last two of them rewritten in place
  };
  const auto whole_label = static_cast<std::uint32_t>(kLast.size());
  const Step steps[] = {
      {"first", whole_label, false},
      {"steady", whole_label, false},
      {"steady and kept", whole_label, false},
      {"shown shorter", 13, false},
      {"shorter, rewritten", 13, true},
      {"shown whole again", whole_label, false},
      {"whole, rewritten past the shorter end", whole_label, true},
      {"as written", whole_label, false},
  };
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  const auto frame = [&](welmo_core::context::Context& ctx, const Step& step, bool full) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    for (int i = 0; i < kLabels; ++i) {
      if (i % 50 == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container("panel " + std::to_string(i), WidgetKind::Panel, column, context::kInheritLayer);
      }
      const bool last = i == kLabels - 1;
      const std::string label = last ? std::string(kLast) : "item " + std::to_string(i);
      const welmo_core::context::Response r =
          ctx.add_leaf("row " + std::to_string(i), label, welmo_core::context::LeafOptions{}, sizer);
      if (!last) continue;
      welmo_arena::frame_arena::TextSpan& t = ctx.nodes[r.node].text;
      t.len = step.shown;
      if (step.rewritten) std::memcpy(ctx.arenas.arena().chunks[t.chunk].data + t.offset + t.len - 2, "XY", 2);
    }
    ctx.end_container();
    if (full) ctx.layout.forget_previous_solve();
    ctx.end_frame(nullptr);
  };
  const auto check = [](const Step& step, const welmo_core::context::Context& listed,
                        const welmo_core::context::Context& whole) {
    if (std::string_view(step.name).starts_with("steady") || std::string_view(step.name) == "first") {
      EXPECT_TRUE(listed.stats.relocated_nodes == 0 || listed.stats.relocated_nodes == listed.nodes.size());
    } else {
      EXPECT_EQ(listed.stats.relocated_nodes, 1u);
    }
    expect_same_items_and_damage(listed, whole);
    EXPECT_EQ(listed.damage.changed_items, whole.damage.changed_items);
  };
  run_listed_and_whole(std::span<const Step>(steps), frame, check);
}

// The kept frame holds each record's paint fields, style, layer and flag
// bytes by the distinct values a screen has, as many as an index names,
// and the rest whole. A screen whose leaves all fill with colours of their
// own (more than that many) changes one leaf's fill at a time with its
// label steady, on either side of the limit, to a colour another leaf has
// or back: each frame, and the one after, gives what the same frame
// relocated in full gives, and the steady ones are taken whole.
TEST(DamageItems, PaintChangesOfSteadyLeavesGiveWhatAFullRelocationGives) {
  constexpr int kLeaves = 320;
  struct Step {
    const char* name;
    int leaf;           // -1: none
    std::uint32_t fill;  // its fill there
    bool taken_whole;    // the frame repeats the kept one
  };
  const std::uint32_t own = 0u;  // the leaf's own colour
  const Step steps[] = {
      {"first", -1, own, false},
      {"steady", -1, own, false},
      {"steady and kept", -1, own, true},
      {"a leaf among the first ones", 3, 0xFF102030u, false},
      {"and as it was", 3, own, false},
      {"a leaf past the limit", 300, 0xFF102030u, false},
      {"past the limit with another's colour", 300, 0xFF000000u | 5u * 2654435761u, false},
      {"a leaf with the colour of one past the limit", 7, 0xFF000000u | 310u * 2654435761u, false},
      {"as they were", -1, own, false},
      {"steady again", -1, own, true},
  };
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  const auto frame = [&](welmo_core::context::Context& ctx, const Step& step, bool full) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    for (int i = 0; i < kLeaves; ++i) {
      if (i % 40 == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container("panel " + std::to_string(i), WidgetKind::Panel, column, context::kInheritLayer);
      }
      const welmo_core::context::Response r = ctx.add_leaf("row " + std::to_string(i), "item " + std::to_string(i),
                                                           welmo_core::context::LeafOptions{}, sizer);
      ctx.nodes[r.node].fill_colour =
          i == step.leaf && step.fill != own ? step.fill : 0xFF000000u | static_cast<std::uint32_t>(i) * 2654435761u;
    }
    ctx.end_container();
    if (full) ctx.layout.forget_previous_solve();
    ctx.end_frame(nullptr);
  };
  const auto check = [](const Step& step, const welmo_core::context::Context& listed,
                        const welmo_core::context::Context& whole) {
    expect_same_items_and_damage(listed, whole);
    EXPECT_EQ(listed.damage.changed_items, whole.damage.changed_items);
    if (step.taken_whole) {
      EXPECT_EQ(listed.stats.relocated_nodes, 0u);
    }
  };
  run_listed_and_whole(std::span<const Step>(steps), frame, check);
}

}  // namespace relocation_test
