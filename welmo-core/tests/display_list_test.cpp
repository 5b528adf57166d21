/*
 * Builds small widget trees by hand, runs the paint pass over them and checks the draw commands
 * that come out: backgrounds, shadows, recorded commands, labels, glass bridges, overlays and
 * ripples. Most tests add nodes to a fresh context, set paint fields on them directly, call
 * build_display_list with a RecordingMeasurer and then read display_list, while the measurer keeps
 * the label calls for inspection. Node fields, recorded commands and glass surfaces must be in
 * place before that call, since it turns them into output. The last test drives whole frames
 * through begin_frame and end_frame instead, to check allocations and damage. One test exercises
 * DrawCmd::translate with no context at all.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "paint_nodes.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace display_list_test {

using namespace welmo_core;
using namespace welmo_core::paint_test;
using welmo_core::display_list::GlassSurface;
using welmo_math::draw_cmd::DrawCmd;

constexpr display_list::Rect kSurface{0.0f, 0.0f, 400.0f, 300.0f};

// Dividing the logical size by the scale keeps the physical size at 400 x 300, so kSurface fits at
// any scale. At scale 2 the context is 200 x 150 logical units.
welmo_core::context::Context make_ctx(float scale = 1.0f) { return welmo_core::context::Context::make(400.0f / scale, 300.0f / scale, scale); }

// The command kind sits in the low four bits of flags; the higher bits are modifiers. For example
// 0x10000E has kind 14 with the 0x100000 bit set.
std::uint32_t kind_of(const DrawCmd& c) { return c.flags & 0xF; }

TEST(DisplayListBackground, VariantByPaintFlags) {
  constexpr std::uint32_t kFill = 0xFF336699u;
  constexpr std::uint32_t kBorder = 0x80112233u;
  constexpr std::uint32_t kThird = 0xFF445566u;
  constexpr std::uint32_t kGradientEnd = 0xFF0000FFu;
  // The fields up to flag_bytes are inputs written to the node and its style; those from drawn on
  // are what the single background command must hold. The two flags fields differ on purpose:
  // paint_flags is what the node asks for, flags is what reaches the command. A glass node asks
  // for 0x400 and gets 0x4C1, which is 0x400 | 0x80 | 0x40 | 0x1, while a plain gradient turns
  // 0x10 into 0x51.
  struct Case {
    const char* name;
    std::uint32_t paint_flags;
    std::uint32_t fill;
    float border_width;
    std::uint32_t third;
    std::uint8_t gradient;
    std::array<std::uint8_t, 2> flag_bytes;
    bool drawn;
    std::uint32_t flags;
    std::uint32_t colour2;
    float extra1;
    std::uint32_t extra2;
  };
  // The lit variants expect this fixed angle in extra[1], although the style's gradient_angle is
  // set to 0.75 in every case. Only the plain gradient case passes 0.75 through.
  const float half_pi = std::numbers::pi_v<float> / 2.0f;
  const Case cases[] = {
      {"plain fill", 0, kFill, 0, 0, 0, {0, 0}, true, 0, kFill, 0, 0},
      {"transparent fill draws nothing", 0, 0x00FFFFFFu, 0, 0, 0, {0, 0}, false, 0, 0, 0, 0},
      {"transparent fill with a border", 0, 0x00FFFFFFu, 1.0f, 0, 0, {0, 0}, true, 0, 0x00FFFFFFu, 0, 0},
      {"inset keeps flags, drops the kind", 0x100 | 0x7, kFill, 0, kThird, 0, {0, 0}, true, 0x100, kFill, 0, kThird},
      {"glass: lit gradient, border as third colour", 0x400, kFill, 0, 0, 0, {0, 0}, true, 0x4C1, kFill, half_pi,
       kBorder},
      {"glass with gradient end and third colour", 0x400, kFill, 0, kThird, 1, {0, 0}, true, 0x4C1, kGradientEnd,
       half_pi, kThird},
      {"glass keeps its bevel bit", 0x400 | 0x100000, kFill, 0, 0, 0, {0, 0}, true, 0x1004C1, kFill, half_pi,
       kBorder},
      {"lit border", 0x80, kFill, 0, 0, 0, {0, 0}, true, 0xC1, kFill, half_pi, kBorder},
      {"gradient", 0x10, kFill, 0, 0, 1, {0, 0}, true, 0x51, kGradientEnd, 0.75f, 0},
      {"bevel bit dropped without glass", 0x100000, kFill, 0, 0, 0, {0, 0}, true, 0, kFill, 0, 0},
      {"style bytes add bits 4-7 and 0x20", 0, kFill, 0, 0, 0, {0x3, 1}, true, 0x30, kFill, 0, 0},
      {"second style byte ignored under a lit border", 0x80, kFill, 0, 0, 0, {0, 1}, true, 0xC1, kFill, half_pi,
       kBorder},
      {"highlight draws even when transparent", 0x2000, 0, 0, 0, 0, {0, 0}, true, 0x2000, 0, 0, 0},
  };
  // A new context for each case means the display list can hold one node's output and nothing
  // else, so a size of 1 and index 0 are enough to identify the background.
  for (const Case& k : cases) {
    welmo_core::context::Context ctx = make_ctx();
    const auto n = add_node(ctx, context::kNone, 7, {10, 20, 100, 40});
    ctx.nodes[n].paint_flags = k.paint_flags;
    ctx.nodes[n].fill_colour = k.fill;
    ctx.nodes[n].border_colour = kBorder;
    ctx.nodes[n].border_width = k.border_width;
    auto& st = style(ctx, n);
    // A third colour of 0 counts as not set: the lit and glass cases then expect the border colour
    // in extra[2], while the inset and plain cases pass the value on as it is.
    st.third_colour = k.third;
    st.gradient_enabled = k.gradient;
    st.gradient_colour = kGradientEnd;
    st.gradient_angle = 0.75f;
    st.paint_flag_bytes = k.flag_bytes;
    st.corner_radii = {1, 2, 3, 4};
    RecordingMeasurer m;
    ctx.build_display_list(kSurface, m);
    if (!k.drawn) {
      EXPECT_TRUE(ctx.display_list.empty()) << k.name;
      // Skips the checks below, which would index an empty list.
      continue;
    }
    ASSERT_EQ(ctx.display_list.size(), 1u) << k.name;
    const DrawCmd& c = ctx.display_list[0];
    EXPECT_EQ(c.flags, k.flags) << k.name;
    // The node's fill stays in colour even when a gradient is on; the gradient end goes to
    // colour2, which otherwise repeats the fill.
    EXPECT_EQ(c.colour, k.fill) << k.name;
    EXPECT_EQ(c.colour2, k.colour2) << k.name;
    EXPECT_EQ(c.value3, kBorder) << k.name;
    EXPECT_FLOAT_EQ(c.extra[0], k.border_width) << k.name;
    EXPECT_FLOAT_EQ(c.extra[1], k.extra1) << k.name;
    // This slot of extra holds a packed colour rather than a number, so it is read back as raw
    // bits and compared exactly.
    EXPECT_EQ(c.extra_u(2), k.extra2) << k.name;
    EXPECT_FLOAT_EQ(c.extra[3], 1.0f) << k.name;
    EXPECT_EQ(c.shape[3], 4.0f) << k.name;
    const bool highlighted = (k.paint_flags & 0x2000) != 0;
    // The 0x2000 highlight pushes the box out by 6 on each side at scale 1. The node spans x from
    // 10 and y from 20 to 60, so the left edge becomes 10 - 6 = 4 and the bottom 60 + 6 = 66.
    EXPECT_FLOAT_EQ(c.bounds[0], highlighted ? 4.0f : 10.0f) << k.name;
    EXPECT_FLOAT_EQ(c.bounds[3], highlighted ? 66.0f : 60.0f) << k.name;
  }
}

// Node rectangles are already in physical pixels and are not scaled again, whereas style lengths
// are logical and get multiplied by the scale. With scale 2 the rectangle keeps its edges at 10
// and 110, but the 1.5 border becomes 3, the radius 4 becomes 8 and the blur 3 becomes 6.
TEST(DisplayListBackground, ScaledGeometryAndShadow) {
  welmo_core::context::Context ctx = make_ctx(2.0f);
  const auto n = add_node(ctx, context::kNone, 7, {10, 10, 100, 50});
  ctx.nodes[n].fill_colour = 0xFFFFFFFFu;
  ctx.nodes[n].border_width = 1.5f;
  ctx.nodes[n].paint_flags = 0x800;  // television focus highlight: grown by ceil(6 x 2)
  auto& st = style(ctx, n);
  st.corner_radii = {4, 4, 4, 4};
  st.shadow_blur = 3.0f;
  st.shadow_offset = {1.0f, 2.0f};
  st.shadow_colour = 0x40000000u;
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(ctx.display_list.size(), 2u);
  // The shadow has to come before the background in the list, because later commands paint over
  // earlier ones.
  const DrawCmd& sh = ctx.display_list[0];
  EXPECT_EQ(kind_of(sh), 3u);
  // blur 6 px, spread ceil(15) = 15, offset (2, 4)
  EXPECT_FLOAT_EQ(sh.bounds[0], 10 + 2 - 15);
  EXPECT_FLOAT_EQ(sh.bounds[1], 10 + 4 - 15);
  EXPECT_FLOAT_EQ(sh.bounds[2], 110 + 2 + 15);
  EXPECT_FLOAT_EQ(sh.bounds[3], 60 + 4 + 15);
  EXPECT_FLOAT_EQ(sh.extra[0], 50.0f);  // the shadow box's half size
  EXPECT_FLOAT_EQ(sh.extra[1], 25.0f);
  EXPECT_FLOAT_EQ(sh.extra[2], 6.0f);  // sigma
  EXPECT_EQ(sh.colour, 0x40000000u);
  EXPECT_FLOAT_EQ(sh.shape[0], 8.0f);
  const DrawCmd& bg = ctx.display_list[1];
  // Growth of 12 per side gives 10 - 12 = -2 on the left and 110 + 12 = 122 on the right. The left
  // edge may go below 0: bounds are not cut to the surface.
  EXPECT_FLOAT_EQ(bg.bounds[0], -2.0f);
  EXPECT_FLOAT_EQ(bg.bounds[2], 122.0f);
  EXPECT_FLOAT_EQ(bg.extra[0], 3.0f);
  EXPECT_FLOAT_EQ(bg.shape[0], 8.0f);
}

// Every case gives the node a fill, a label and a recorded command, so an empty result shows that
// all three sources are suppressed together. Each case spoils one input and leaves the other two
// valid, so a missing check can't hide behind another.
TEST(DisplayListVisibility, InvisibleNodesDrawNothing) {
  // NaN fails every ordered comparison, so a test such as "opacity <= 0" would let it through. The
  // visibility check has to be phrased so that NaN counts as invisible.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float opacity;
    Box rect;
    Box clip;
  } cases[] = {
      {"opacity 0", 0.0f, {0, 0, 50, 20}, {0, 0, 400, 300}},
      {"opacity NaN", nan, {0, 0, 50, 20}, {0, 0, 400, 300}},
      {"negative opacity", -1.0f, {0, 0, 50, 20}, {0, 0, 400, 300}},
      {"zero-width clip", 1.0f, {0, 0, 50, 20}, {10, 0, 0, 300}},
      {"NaN clip", 1.0f, {0, 0, 50, 20}, {nan, 0, 400, 300}},
      {"zero-height rectangle", 1.0f, {0, 0, 50, 0}, {0, 0, 400, 300}},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = make_ctx();
    NodeSpec spec;
    spec.kind = welmo_core::context::WidgetKind::Label;
    spec.label = "hidden";
    const auto n = add_node(ctx, context::kNone, 7, k.rect, spec, k.clip);
    ctx.nodes[n].fill_colour = 0xFFFFFFFFu;
    ctx.nodes[n].opacity = k.opacity;
    const DrawCmd cmds[] = {rect_cmd(0, 0, 5, 5)};
    ctx.paint(n, cmds);
    RecordingMeasurer m;
    ctx.build_display_list(kSurface, m);
    EXPECT_TRUE(ctx.display_list.empty()) << k.name;
    // An empty display list would not be enough here: the measurer records label calls separately,
    // so a label that was still laid out would show up only in its calls.
    EXPECT_TRUE(m.calls.empty()) << k.name;
  }
}

// Node opacity has no single home in a command; where it goes depends on the kind. Kind 0 takes it
// in extra[3], kind 5 in the alpha of its colour, kind 7 in shape[1] and kind 10 in value3.
// Applying it in the wrong slot would change geometry or leave the command opaque.
TEST(DisplayListRecorded, ClipAndOpacityByKind) {
  welmo_core::context::Context ctx = make_ctx();
  // The clip box is given as position and size, so it covers 10 to 60 on both axes, while the clip
  // in a draw command is stored as edges.
  const auto n = add_node(ctx, context::kNone, 7, {0, 0, 100, 100}, {}, Box{10, 10, 50, 50});
  ctx.nodes[n].opacity = 0.5f;
  DrawCmd generic = rect_cmd(0, 0, 20, 20);
  DrawCmd image = rect_cmd(0, 0, 20, 20, 5);
  image.colour = 0xC8FFFFFFu;  // alpha 200
  DrawCmd line = rect_cmd(0, 0, 20, 20, 7);
  line.shape[1] = 0.8f;
  DrawCmd cubic = rect_cmd(0, 0, 20, 20, 10);
  // value3 is an unsigned field, and kind 10 keeps a float's bit pattern in it. Assigning 0.6f
  // directly would convert it to the integer 0.
  cubic.value3 = std::bit_cast<std::uint32_t>(0.6f);
  DrawCmd cubic_inf = cubic;
  cubic_inf.value3 = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
  DrawCmd outside = rect_cmd(0, 0, 5, 5);
  outside.clip[0] = 70;  // beyond the node clip's right edge at 60
  outside.clip[2] = 90;
  const DrawCmd cmds[] = {generic, image, line, cubic, cubic_inf, outside};
  ctx.paint(n, cmds);
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  // The command that lies wholly outside the clip still counts: it is kept in the list with an
  // emptied clip rather than removed, so positions match the order of recording.
  ASSERT_EQ(ctx.display_list.size(), 6u);
  const auto& d = ctx.display_list;
  EXPECT_FLOAT_EQ(d[0].extra[3], 0.5f);
  // Alpha is the top byte: 200 x 0.5 = 100. The next check makes sure the opacity isn't applied a
  // second time through extra[3].
  EXPECT_EQ(d[1].colour >> 24, 100u);
  EXPECT_FLOAT_EQ(d[1].extra[3], 1.0f);
  EXPECT_FLOAT_EQ(d[2].shape[1], 0.4f);
  EXPECT_FLOAT_EQ(d[3].value3_f(), 0.3f);
  // Infinity times 0.5 is still infinity, so a plain multiplication would not give this result; a
  // value that isn't finite has to end up as 0.
  EXPECT_EQ(d[4].value3_f(), 0.0f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(d[static_cast<std::size_t>(i)].clip[0], 10.0f);
    EXPECT_FLOAT_EQ(d[static_cast<std::size_t>(i)].clip[2], 60.0f);
  }
  // The command's clip starts at x = 70 and the node's ends at 60, so the intersection would be
  // inverted. It is collapsed to zeros instead of being left with its left edge past its right
  // one.
  for (float v : d[5].clip) EXPECT_EQ(v, 0.0f);
}

// Commands are recorded in the order a, b, a, yet both of a's must be painted before its child
// b's. The left edges 1, 2 and 3 act as tags for the recording order, and the expected output is
// 1, 3, 2.
TEST(DisplayListRecorded, ExtraRangesFollowTheirNode) {
  welmo_core::context::Context ctx = make_ctx();
  const auto a = add_node(ctx, context::kNone, 1, {0, 0, 100, 100});
  const auto b = add_node(ctx, a, 2, {0, 0, 50, 50});
  const DrawCmd a1[] = {rect_cmd(1, 0, 2, 2)};
  const DrawCmd b1[] = {rect_cmd(2, 0, 3, 3)};
  const DrawCmd a2[] = {rect_cmd(3, 0, 4, 4)};
  ctx.paint(a, a1);
  ctx.paint(b, b1);
  ctx.paint(a, a2);
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(ctx.display_list.size(), 3u);
  EXPECT_EQ(ctx.display_list[0].bounds[0], 1.0f);
  EXPECT_EQ(ctx.display_list[1].bounds[0], 3.0f);
  EXPECT_EQ(ctx.display_list[2].bounds[0], 2.0f);
}

// Four nodes carry a label and one may be drawn. The row is a container, "parent leaf" has
// children of its own, and "faint" fades to an alpha of zero, which leaves "ok".
TEST(DisplayListLabel, OnlyVisibleLeavesDrawLabels) {
  welmo_core::context::Context ctx = make_ctx(2.0f);
  NodeSpec container;
  container.kind = welmo_core::context::WidgetKind::Row;
  container.label = "row";
  const auto row = add_node(ctx, context::kNone, 1, {0, 0, 400, 300}, container);
  ctx.nodes[row].flags |= context::kFlagContainer;
  NodeSpec leaf;
  leaf.kind = welmo_core::context::WidgetKind::Label;
  leaf.label = "parent leaf";
  const auto parent_leaf = add_node(ctx, row, 2, {0, 0, 200, 100}, leaf);
  NodeSpec child;
  child.kind = welmo_core::context::WidgetKind::Label;
  child.label = "ok";
  child.style.padding = {2, 3, 4, 5};
  child.style.justify_content = welmo_layout::style::Distribution::Center;
  child.style.text_wrap = welmo_layout::style::TextWrap::Truncate;
  const auto label = add_node(ctx, parent_leaf, 3, {10, 20, 100, 40}, child);
  ctx.nodes[label].text_colour = 0x80AABBCCu;
  ctx.nodes[label].opacity = 0.5f;
  ctx.nodes[label].font_weight = 2;
  style(ctx, label).font_size = 12.0f;
  NodeSpec faint = child;
  faint.label = "faint";
  const auto faint_label = add_node(ctx, parent_leaf, 4, {10, 80, 100, 20}, faint);
  ctx.nodes[faint_label].text_colour = 0x01FFFFFFu;
  ctx.nodes[faint_label].opacity = 0.4f;  // alpha 1 x 0.4 rounds to 0

  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(m.calls.size(), 1u);
  const LabelCall& c = m.calls[0];
  EXPECT_EQ(c.text, "ok");
  EXPECT_EQ(c.align, 1);
  // Padding is in the order left, top, right, bottom and is scaled by 2 before it is taken off the
  // physical rectangle. That gives x = 10 + 2 x 2 = 14, y = 20 + 3 x 2 = 26, width = 100 - (2 + 4)
  // x 2 = 88 and height = 40 - (3 + 5) x 2 = 24.
  EXPECT_FLOAT_EQ(c.run.position[0], 14.0f);
  EXPECT_FLOAT_EQ(c.run.position[1], 26.0f);
  EXPECT_FLOAT_EQ(c.run.size[0], 88.0f);
  EXPECT_FLOAT_EQ(c.run.size[1], 24.0f);
  EXPECT_FLOAT_EQ(c.run.font_size, 24.0f);
  // The node's opacity is folded into the text alpha, 0x80 x 0.5 = 0x40, and the colour channels
  // are left as they are.
  EXPECT_EQ(c.run.colour, 0x40AABBCCu);
  EXPECT_EQ(c.run.font, 2);
  EXPECT_EQ(c.run.single_line, 1);
  EXPECT_FLOAT_EQ(c.run.clip[2], 400.0f);  // the node clip, not the content box
}

TEST(DisplayListLabel, TheFaceFollowsTheWeightAndTheMonospaceFlag) {
  // Weights and faces are apart: a medium label (weight 1) is drawn in the
  // semibold face, never the monospaced one, which only the flag asks for.
  struct Case {
    std::uint16_t weight;
    bool monospace;
    welmo_layout::text_sizer::FontId face;
  };
  // Weight 3 falls back to face 0 while weight 4 keeps its own face, so the mapping is a lookup
  // and not a range test. The monospace flag wins over the weight in every row that sets it.
  const Case cases[] = {{0, false, 0}, {1, false, 2}, {2, false, 2}, {3, false, 0},
                        {4, false, 4}, {0, true, 1},  {1, true, 1},  {2, true, 1}};
  for (const Case& k : cases) {
    welmo_core::context::Context ctx = make_ctx();
    NodeSpec spec;
    spec.kind = welmo_core::context::WidgetKind::Label;
    spec.label = "Submit";
    const auto n = add_node(ctx, context::kNone, 1, {0, 0, 100, 20}, spec);
    ctx.nodes[n].font_weight = k.weight;
    style(ctx, n).monospace = k.monospace ? 1 : 0;
    RecordingMeasurer m;
    ctx.build_display_list(kSurface, m);
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0].run.font, k.face) << k.weight << " " << k.monospace;
    EXPECT_EQ(m.calls[0].run.monospace, k.monospace ? 1 : 0);
  }
}

TEST(DisplayListLabel, BottomAlignedTextAndTextInputClip) {
  welmo_core::context::Context ctx = make_ctx();
  NodeSpec spec;
  spec.kind = welmo_core::context::WidgetKind::TextInput;
  spec.label = "typed";
  spec.style.padding = {4, 4, 4, 4};
  spec.style.align_items = welmo_layout::style::Align::End;
  const auto n = add_node(ctx, context::kNone, 1, {0, 0, 100, 40}, spec);
  // The text height is set by hand because no layout pass has run here, and bottom alignment needs
  // it to find where the text starts.
  ctx.nodes[n].text_metrics.height = 14.0f;
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(m.calls.size(), 1u);
  const auto& run = m.calls[0].run;
  EXPECT_FLOAT_EQ(run.position[1], 22.0f);  // content box 4..36, text 14 high at its bottom
  EXPECT_FLOAT_EQ(run.size[1], 14.0f);
  // A text input narrows the clip to its content box, unlike the plain label above, whose clip
  // stays that of the node. The values are edges: 100 - 4 = 96 and 40 - 4 = 36.
  const std::array<float, 4> content_clip{4, 4, 96, 36};
  EXPECT_EQ(run.clip, content_clip);
}

// The first button ends at x = 10 + 60 = 70, so gap is the exact space between the two. The second
// starts as a copy of the first, which leaves radius and group equal; callers must replace the
// node numbers with those of their own tree.
std::array<GlassSurface, 2> two_buttons(float gap) {
  GlassSurface a;
  a.rect = {10, 10, 60, 16};
  a.id = 100;
  a.node = 1;
  a.radius = 8;
  a.colours = {0xFF000000u, 0xFF0000FFu, 0x000000FFu};
  a.intensity = 1.0f;
  GlassSurface b = a;
  b.rect = {70 + gap, 10, 60, 16};
  b.id = 200;
  b.node = 2;
  b.colours = {0xFF0000FFu, 0xFF0000FFu, 0x000000FFu};
  b.intensity = 0.0f;
  return {a, b};
}

// A bridge needs three things at once: a gap below the limit, the same group, and neither button
// an ancestor of the other in the tree. The two cases with a gap of 5 that fail differ from the
// passing one in just one of these.
TEST(DisplayListGlass, NearButtonsMergeFarOnesDoNot) {
  struct Case {
    float gap;
    std::uint8_t group_b;
    bool nested;
    bool bridged;
  } cases[] = {
      {5.0f, 0, false, true},
      {7.0f, 0, false, false},
      {0.0f, 0, false, true},
      {5.0f, 1, false, false},  // other group
      {5.0f, 0, true, false},   // one inside the other in the tree
  };
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = make_ctx();
    const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    const auto a = add_node(ctx, root, 2, {10, 10, 60, 16});
    const auto b = add_node(ctx, k.nested ? a : root, 3, {70 + k.gap, 10, 60, 16});
    // These are plain fills without the glass flag, so the bridge is added to the two backgrounds
    // and doesn't replace them. That is why the merged case expects three commands and the others
    // two.
    ctx.nodes[a].fill_colour = ctx.nodes[b].fill_colour = 0xFF808080u;
    auto surfaces = two_buttons(k.gap);
    surfaces[0].node = a;
    surfaces[1].node = b;
    surfaces[1].group = k.group_b;
    ctx.glass_surfaces.assign(surfaces.begin(), surfaces.end());
    RecordingMeasurer m;
    ctx.build_display_list(kSurface, m);
    ASSERT_EQ(ctx.glass_bridges.size(), k.bridged ? 1u : 0u) << k.gap;
    if (!k.bridged) {
      EXPECT_TRUE(ctx.glass_glows.empty());
      EXPECT_EQ(ctx.display_list.size(), 2u);
      continue;
    }
    // limit = min(max(6, 0.34 x 16), 12) = 6; strength = 1 - gap / 6
    const float strength = 1.0f - k.gap / 6.0f;
    const auto& br = ctx.glass_bridges[0];
    EXPECT_EQ(br.paint_pos, a);
    EXPECT_EQ(br.cmd.flags & 0xF, 14u);
    EXPECT_FLOAT_EQ(br.cmd.bounds[0], 10.0f);
    EXPECT_FLOAT_EQ(br.cmd.bounds[2], 130.0f + k.gap);
    // Just the first colours differ, 0xFF000000 and 0xFF0000FF. Their blue channels average to
    // 127.5, which rounds up to 0x80.
    EXPECT_EQ(br.cmd.colour, 0xFF000080u);  // averaged, rounded
    // With a gap of 5 the strength is 1/6, so the radius is 0.367 x (12 + 3.84), about 5.8. With a
    // gap of 0 the strength is 1 and the formula gives 3.84, which the lower bound lifts to 4.
    const float radius = std::clamp(std::min(1.0f, 2.2f * strength) * (2.4f * k.gap + 0.24f * 16.0f), 4.0f, 28.0f);
    EXPECT_FLOAT_EQ(br.cmd.extra[1], radius);
    // Only the first surface has intensity: it lights its partner.
    ASSERT_EQ(ctx.glass_glows.size(), 1u);
    EXPECT_EQ(ctx.glass_glows[0].id, 200u);
    // The strength is at most 1, so the glow stays at or below 0.07 here and the 0.25 cap isn't
    // reached.
    EXPECT_FLOAT_EQ(ctx.glass_glows[0].strength, std::min(0.25f, 0.07f * strength));
    // Painted right before the first button's own background.
    ASSERT_EQ(ctx.display_list.size(), 3u);
    EXPECT_EQ(ctx.display_list[0].flags & 0xF, 14u);
  }
}

// The two buttons are glass in different ways: a through its paint flag, b through commands
// recorded on it. Both must be recognised, otherwise a body would be painted on top of the bridge
// that stands in for it.
TEST(DisplayListGlass, BridgeReplacesGlassBodies) {
  welmo_core::context::Context ctx = make_ctx();
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
  const auto a = add_node(ctx, root, 2, {10, 10, 60, 16});
  const auto b = add_node(ctx, root, 3, {72, 10, 60, 16});
  ctx.nodes[a].fill_colour = 0xFF808080u;
  ctx.nodes[a].paint_flags = 0x400;
  ctx.nodes[b].fill_colour = 0xFF808080u;
  // The three commands share bounds and differ in flags, so the flags alone decide which survive.
  // The first, kind 0 with the 0x100000 bit, is the one dropped; the same bit with kind 14 is
  // kept.
  const DrawCmd glass_b[] = {rect_cmd(72, 10, 132, 26, 0x100000), rect_cmd(72, 10, 132, 26, 0x100000 | 14),
                             rect_cmd(72, 10, 132, 26)};
  ctx.paint(b, glass_b);
  auto surfaces = two_buttons(2.0f);
  surfaces[0].node = a;
  surfaces[1].node = b;
  ctx.glass_surfaces.assign(surfaces.begin(), surfaces.end());
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(ctx.glass_bridges.size(), 1u);
  EXPECT_EQ(ctx.glass_bridges[0].replaces_a, 1);
  EXPECT_EQ(ctx.glass_bridges[0].replaces_b, 1);
  // The bridge, then b's kind-14 glass and its plain command; no
  // backgrounds and no bevel body.
  ASSERT_EQ(ctx.display_list.size(), 3u);
  EXPECT_EQ(ctx.display_list[0].flags & 0xF, 14u);
  EXPECT_EQ(ctx.display_list[1].flags, 0x100000u | 14u);
  EXPECT_EQ(ctx.display_list[2].flags, 0u);
}

TEST(DisplayListOrder, OverlayStartMeshesAndLayers) {
  welmo_core::context::Context ctx = make_ctx();
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
  NodeSpec popup;
  popup.layer_mode = context::kPopupLayer;
  const auto pop = add_node(ctx, root, 2, {10, 10, 50, 50}, popup);
  const auto late = add_node(ctx, root, 3, {100, 10, 50, 50});
  // The node number goes into the low bits of the fill, so the colour of a background tells which
  // node painted it.
  for (auto n : {root, pop, late}) ctx.nodes[n].fill_colour = 0xFF000000u | n;
  // Set by hand because this tree is built without the frame calls.
  ctx.layers_used = 1;
  auto& ml = ctx.meshes;
  for (std::uint32_t tag = 0; tag < 4; ++tag) {
    welmo_math::mesh::MeshItem item;
    item.tag = tag;
    ml.meshes.push_back(item);
    // Tags 0 and 2 are marked as layered, so layered and base meshes alternate and the pass has to
    // reorder them.
    ml.mesh_layered.push_back(tag % 2 == 0 ? 1 : 0);
  }
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(ctx.display_list.size(), 3u);
  // The popup paints last; the overlay starts where it begins.
  EXPECT_EQ(ctx.display_list[0].colour, 0xFF000000u | root);
  EXPECT_EQ(ctx.display_list[1].colour, 0xFF000000u | late);
  EXPECT_EQ(ctx.display_list[2].colour, 0xFF000000u | pop);
  EXPECT_EQ(ctx.overlay_start, 2u);
  EXPECT_EQ(ctx.base_mesh_count, 2u);
  // Base meshes move to the front and layered ones follow, each group keeping its recorded order:
  // 0, 1, 2, 3 becomes 1, 3, 0, 2. The first base_mesh_count entries are therefore the base ones.
  const std::uint32_t tags[] = {1, 3, 0, 2};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ml.meshes[i].tag, tags[i]);
  // The marks themselves are not reordered. After the pass, mesh_layered[i] describes the i-th
  // recorded mesh, not the mesh now at index i, so use base_mesh_count to tell the groups apart.
  const std::vector<std::uint8_t> layered{1, 0, 1, 0};
  EXPECT_EQ(ml.mesh_layered, layered);
}

TEST(DisplayListOrder, WithoutFloatingNodesOverlayStartIsTheEndBeforeRipples) {
  welmo_core::context::Context ctx = make_ctx();
  const auto n = add_node(ctx, context::kNone, 1, {0, 0, 100, 100});
  ctx.nodes[n].fill_colour = 0xFFFFFFFFu;
  const float radii[4] = {0, 0, 0, 0};
  ctx.ripples.spawn(20, 20, {0, 0, 100, 100}, radii, 0xFFFFFFFFu, 30, 1.0f);
  ctx.ripples.update(0.5f);
  RecordingMeasurer m;
  ctx.build_display_list(kSurface, m);
  ASSERT_EQ(ctx.display_list.size(), 2u);
  // The ripple is appended after the nodes and lies past this index, so overlay_start is 1 even
  // though the list holds 2 commands.
  EXPECT_EQ(ctx.overlay_start, 1u);
  EXPECT_EQ(ctx.display_list[1].flags, ripple::kRippleFlags);
  EXPECT_EQ(ctx.base_mesh_count, 0u);
}

// Bounds and clip move for every kind tested; shape and extra mean different things per kind.
// Kinds 0 and 3 keep radii and sizes there, so nothing moves. Kind 7 has two points in extra, kind
// 9 has two in shape and one in the first half of extra, and kind 10 has four across both.
TEST(DrawCmdTranslate, MovesEveryCoordinateOfItsKind) {
  // Moved by (10, 20): points are (x, y) pairs, other values stay.
  struct Case {
    std::uint32_t kind;
    std::array<float, 4> shape_in, extra_in, shape_out, extra_out;
  } cases[] = {
      {0, {4, 4, 4, 4}, {1, 0, 0, 1}, {4, 4, 4, 4}, {1, 0, 0, 1}},
      {3, {4, 4, 4, 4}, {5, 6, 2, 1}, {4, 4, 4, 4}, {5, 6, 2, 1}},
      {7, {2, 1, 0, 0}, {1, 2, 3, 4}, {2, 1, 0, 0}, {11, 22, 13, 24}},
      {9, {1, 2, 3, 4}, {5, 6, 2, 1}, {11, 22, 13, 24}, {15, 26, 2, 1}},
      {10, {1, 2, 3, 4}, {5, 6, 7, 8}, {11, 22, 13, 24}, {15, 26, 17, 28}},
  };
  for (const auto& k : cases) {
    DrawCmd c = rect_cmd(0, 0, 10, 10, k.kind);
    c.clip[0] = c.clip[1] = 0;
    c.clip[2] = c.clip[3] = 50;
    for (int i = 0; i < 4; ++i) {
      c.shape[i] = k.shape_in[static_cast<std::size_t>(i)];
      c.extra[i] = k.extra_in[static_cast<std::size_t>(i)];
    }
    c.translate(10, 20);
    const std::array<float, 4> bounds{c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]};
    const std::array<float, 4> clip{c.clip[0], c.clip[1], c.clip[2], c.clip[3]};
    const std::array<float, 4> shape{c.shape[0], c.shape[1], c.shape[2], c.shape[3]};
    const std::array<float, 4> extra{c.extra[0], c.extra[1], c.extra[2], c.extra[3]};
    // Exact comparison is fine because these small whole numbers and their sums have exact float
    // values.
    EXPECT_EQ(bounds, (std::array<float, 4>{10, 20, 20, 30})) << k.kind;
    EXPECT_EQ(clip, (std::array<float, 4>{10, 20, 60, 70})) << k.kind;
    EXPECT_EQ(shape, k.shape_out) << k.kind;
    EXPECT_EQ(extra, k.extra_out) << k.kind;
  }
}

// Measures with the layout's estimate and draws each label as one command.
struct EstimateEngine final : welmo_layout::text_sizer::TextEngine {
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size, bool wrap,
                                    float max_width) override {
    return sizer.measure(text, font, size, wrap, max_width);
  }
  void layout_aligned(std::string_view, const welmo_layout::text_sizer::TextRun& run, std::uint8_t,
                      std::vector<DrawCmd>& out) override {
    DrawCmd c{};
    c.flags = 4;
    c.colour = run.colour;
    out.push_back(c);
  }
  welmo_layout::types::BuiltinTextSizer sizer;
};

// Two glass buttons, a shadowed card with interleaved recorded commands and
// a popup: every part of the paint pass runs.
void paint_screen(welmo_core::context::Context& ctx, EstimateEngine& engine) {
  // Declares one whole frame. The containers must be closed in order before end_frame, which
  // receives the engine and after which the results are read.
  ctx.begin_frame({}, 1.0f / 60.0f);
  welmo_layout::style::LayoutStyle row;
  // The gap is kept small so that the two buttons are near enough to merge into one bridge.
  row.gap = 4;
  ctx.begin_container("bar", welmo_core::context::WidgetKind::Row, row, context::kInheritLayer);
  welmo_core::context::LeafOptions button;
  button.kind = welmo_core::context::WidgetKind::Button;
  button.interactive = 1;
  button.style.padding = {8, 4, 8, 4};
  for (const char* label : {"Save", "Load"}) {
    const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, label, button, engine);
    ctx.nodes[r.node].fill_colour = 0xFF404040u;
    GlassSurface g;
    g.id = r.id;
    g.node = r.node;
    g.intensity = 0.5f;
    ctx.glass_surfaces.push_back(g);
  }
  ctx.end_container();
  const std::uint32_t card = ctx.begin_container("card", welmo_core::context::WidgetKind::Card, {}, context::kInheritLayer);
  const welmo_core::context::Response text = ctx.add_leaf(std::nullopt, "Body", welmo_core::context::LeafOptions{}, engine);
  const DrawCmd a[] = {rect_cmd(0, 0, 10, 10)};
  const DrawCmd b[] = {rect_cmd(5, 5, 8, 8, 7)};
  // Recording on the card, then its child, then the card again splits the card's commands into two
  // ranges, so the pass has to gather them.
  ctx.paint(card, a);
  ctx.paint(text.node, b);
  ctx.paint(card, a);
  ctx.end_container();
  ctx.nodes[card].opacity = 0.5f;
  // The index is taken before the entry is added, so it names the element that emplace_back
  // creates next. With the two lines swapped it would point one past the end.
  ctx.nodes[card].style = static_cast<std::uint32_t>(ctx.node_styles.size());
  ctx.node_styles.emplace_back();
  ctx.node_styles.back().shadow_blur = 4;
  ctx.node_styles.back().shadow_colour = 0x80000000u;
  ctx.begin_container("menu", welmo_core::context::WidgetKind::Popover, {}, context::kPopupLayer);
  ctx.add_leaf(std::nullopt, "Item", welmo_core::context::LeafOptions{}, engine);
  ctx.end_container();
  ctx.end_frame(&engine);
}

TEST(DisplayListFrame, SteadyFramesWithThePaintPassAllocateNothing) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(640, 480, 1.0f);
  EstimateEngine engine;
  // The first frames let the buffers grow to their working size; their allocations are left out of
  // the count.
  for (int i = 0; i < 8; ++i) paint_screen(ctx, engine);
  // These checks prove that the frame really has a bridge and content on both sides of
  // overlay_start. Without them a screen that painted nothing would also pass the allocation
  // check.
  ASSERT_EQ(ctx.glass_bridges.size(), 1u);
  ASSERT_GT(ctx.overlay_start, 0u);
  ASSERT_LT(ctx.overlay_start, ctx.display_list.size());
  // Read after the checks above and right before the measured frames, so that nothing but those
  // frames falls inside the count.
  const long before = vesk_testing::allocations::count();
  for (int i = 0; i < 3; ++i) paint_screen(ctx, engine);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  EXPECT_EQ(ctx.glass_bridges.size(), 1u);
  // Nothing changed: the only damage is the bridge, which repaints itself.
  const auto& g = ctx.glass_bounds;
  // glass_bounds holds position and size, while the damage rectangle holds whole-pixel edges.
  // Rounding the near edges down and the far edges up covers pixels that are only partly touched.
  const damage::DamageRect bridge{static_cast<std::int32_t>(std::floor(g[0])),
                                  static_cast<std::int32_t>(std::floor(g[1])),
                                  static_cast<std::int32_t>(std::ceil(g[0] + g[2])),
                                  static_cast<std::int32_t>(std::ceil(g[1] + g[3]))};
  EXPECT_EQ(ctx.damage.bounds, bridge);
}

}  // namespace display_list_test
