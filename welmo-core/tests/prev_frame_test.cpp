// The previous-frame node table: what each record holds, the first-id-wins
// index, scroll flags at their thresholds, and when an idle frame keeps the
// table untouched.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "frame_nodes.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace prev_frame_test {

using namespace welmo_core;
using welmo_core::testing::add_node;
using welmo_core::testing::Box;
using welmo_core::testing::button;
using welmo_core::testing::NodeOptions;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Root, a scroll area and a button in it, at scale 2.
welmo_core::context::Context small_frame() {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(100, 50, 2.0f);
  ctx.viewport_id = 7;
  add_node(ctx, context::kNone, 1, {0, 0, 200, 100});
  NodeOptions area;
  area.kind = welmo_core::context::WidgetKind::ScrollArea;
  area.style.scroll_y = 1;
  add_node(ctx, 0, 2, {0, 0, 100, 100}, area);
  add_node(ctx, 1, 3, {10, 20, 40, 20}, button());
  ctx.compute_clips(200, 100);
  return ctx;
}

// A leaf's options for a focusable button.
welmo_core::context::LeafOptions focusable_button() {
  welmo_core::context::LeafOptions opts;
  opts.kind = welmo_core::context::WidgetKind::Button;
  opts.interactive = 1;
  opts.focusable = 1;
  return opts;
}

// The box of the dialogs the modal tests open.
welmo_layout::style::LayoutStyle dialog_box() {
  welmo_layout::style::LayoutStyle box;
  box.width = welmo_layout::style::SizeSpec::px(80);
  box.height = welmo_layout::style::SizeSpec::px(40);
  return box;
}

// A frame whose damage says nothing changed.
void quiet(welmo_core::context::Context& ctx) {
  ctx.damage.full_frame = false;
  ctx.damage.bounds = {};
}

TEST(PrevFrameTable, RecordsCopyGeometryAndInteractionBytes) {
  welmo_core::context::Context ctx = small_frame();
  ctx.layout.content_size[1] = {50, 120};
  ctx.layout.scroll_offset[1] = {0, 4};
  ctx.nodes[2].cursor = 1;
  ctx.rebuild_prev_frame();

  ASSERT_EQ(ctx.prev_rects.size(), 3u);
  const welmo_core::context::NodeRect& area = ctx.prev_rects[1];
  EXPECT_EQ(area.viewport_box, (Box{0, 0, 50, 50}));  // logical
  EXPECT_EQ(area.rect, (Box{0, 0, 100, 100}));  // device
  EXPECT_EQ(area.content_height, 120);
  EXPECT_EQ(area.scroll_y, 4);
  EXPECT_EQ(area.parent, 0u);
  EXPECT_EQ(area.viewport_id, 7u);
  // Scrolls vertically (70 px of range, 4 px in); at both ends horizontally.
  EXPECT_EQ(area.scroll_flags, 0x01 | 0x02 | 0x20);

  const welmo_core::context::NodeRect& b = ctx.prev_rects[2];
  EXPECT_EQ(b.id, 3u);
  EXPECT_EQ(b.interaction, (std::array<std::uint8_t, 4>{1, static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Button),
                                                        context::kInFlow, 1}));
  EXPECT_EQ(b.interactive, 1);
  EXPECT_EQ(b.disabled, 0);
  EXPECT_EQ(b.focus_on_press, 1);
  EXPECT_EQ(b.inert, 0);
  EXPECT_EQ(b.visible_rect, (Box{10, 20, 40, 20}));
  EXPECT_EQ(*ctx.prev_index.get(3), 2u);
  EXPECT_EQ(ctx.prev_rect_of(2), &ctx.prev_rects[1]);
}

TEST(PrevFrameTable, VisibleRectIsTheClippedPartOrZero) {
  struct Case {
    const char* name;
    Box rect;
    std::optional<Box> clip;  // none: fewer clip entries than nodes
    Box visible;
  };
  const Case cases[] = {
      {"inside", {10, 10, 20, 20}, Box{0, 0, 100, 100}, {10, 10, 20, 20}},
      {"cut", {10, 10, 20, 20}, Box{15, 0, 100, 25}, {15, 10, 15, 15}},
      {"empty_clip_keeps_rect", {10, 10, 20, 20}, Box{0, 0, 0, 0}, {0, 0, 0, 0}},
      {"disjoint", {10, 10, 20, 20}, Box{50, 50, 10, 10}, {50, 50, 0, 0}},
      {"nan_rect", {kNaN, 10, 20, 20}, Box{0, 0, 100, 100}, {0, 0, 0, 0}},
      {"nan_clip_height", {10, 10, 20, 20}, Box{0, 0, 100, kNaN}, {0, 0, 0, 0}},
      {"infinite_clip_width", {10, 10, 20, 20}, Box{0, 0, kInf, 100}, {0, 0, 0, 0}},
      {"infinite_clip_edge", {10, 10, 20, 20}, Box{-kInf, 0, 100, 100}, {0, 0, 0, 0}},
      {"negative_width", {10, 10, -20, 20}, Box{0, 0, 100, 100}, {0, 0, 0, 0}},
      {"far_edges_overflow", {3e38f, 0, 3e38f, 10}, Box{3e38f, 0, 3e38f, 100}, {0, 0, 0, 0}},
      {"one_far_edge_overflows", {3e38f, 0, 3e38f, 10}, Box{0, 0, 3.2e38f, 100}, {3e38f, 0, 3.2e38f - 3e38f, 10}},
      // The rectangle's own edge wins a tie, its sign included.
      {"negative_zero_edge", {-0.0f, 10, 20, 20}, Box{0, 0, 100, 100}, {-0.0f, 10, 20, 20}},
      {"negative_zero_clip_edge", {0, 10, 20, 20}, Box{-0.0f, 0, 100, 100}, {0, 10, 20, 20}},
      {"no_clip_entry", {10, 10, 20, 20}, std::nullopt, {10, 10, 20, 20}},
  };
  // Bit for bit: -0 and 0 are different records.
  const auto bits = [](const Box& b) {
    return std::array<std::uint32_t, 4>{std::bit_cast<std::uint32_t>(b[0]), std::bit_cast<std::uint32_t>(b[1]),
                                        std::bit_cast<std::uint32_t>(b[2]), std::bit_cast<std::uint32_t>(b[3])};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = welmo_core::context::Context::make(100, 100, 1.0f);
    add_node(ctx, context::kNone, 1, c.rect);
    if (c.clip) ctx.clip_rects = {*c.clip};
    ctx.rebuild_prev_frame();
    ASSERT_EQ(ctx.prev_rects.size(), 1u);
    EXPECT_EQ(bits(ctx.prev_rects[0].visible_rect), bits(c.visible));
    if (!std::isnan(c.rect[0])) {
      EXPECT_EQ(ctx.prev_rects[0].rect, c.rect);
    }
  }
}

TEST(PrevFrameTable, ScrollFlagsAtTheirThresholds) {
  // Viewport box 100 x 100 (logical, scale 1), scrolling on both axes.
  struct Case {
    const char* name;
    float content_w, content_h, sx, sy;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"fits", 100, 100, 0, 0, 0x0F},
      {"half_pixel_more_does_not_scroll", 100.5f, 100.5f, 0, 0, 0x0F},
      {"scrolls_both", 200, 300, 0, 0, 0x01 | 0x04 | 0x10 | 0x20},
      {"exactly_half_before_the_end_is_at_end", 200, 100, 99.5f, 0, 0x02 | 0x04 | 0x08 | 0x10},
      {"just_before_that_is_not", 200, 100, 99.25f, 0, 0x04 | 0x08 | 0x10},
      {"start_within_half_pixel", 200, 100, 0.5f, 0, 0x01 | 0x04 | 0x08 | 0x10},
      {"nan_content_clears_its_bits", kNaN, 100, 0, 0, 0x01 | 0x04 | 0x08},
      {"nan_offset_clears_its_bits", 200, 100, kNaN, 0, 0x04 | 0x08 | 0x10},
      {"smaller_content_has_no_range", 50, 40, 0, 0, 0x0F},
      {"infinite_content_never_reaches_the_end", kInf, 100, 0, 0, 0x01 | 0x04 | 0x08 | 0x10},
      {"offset_before_the_start", 200, 300, -3, -0.0f, 0x01 | 0x04 | 0x10 | 0x20},
      {"nan_everywhere", kNaN, kNaN, kNaN, kNaN, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = welmo_core::context::Context::make(100, 100, 1.0f);
    NodeOptions o;
    o.style.scroll_x = 1;
    o.style.scroll_y = 1;
    add_node(ctx, context::kNone, 1, {0, 0, 100, 100}, o);
    ctx.layout.content_size[0] = {c.content_w, c.content_h};
    ctx.layout.scroll_offset[0] = {c.sx, c.sy};
    ctx.rebuild_prev_frame();
    EXPECT_EQ(ctx.prev_rects[0].scroll_flags, c.flags);
  }
}

TEST(PrevFrameTable, ScrollBitsNeedTheNodeToScrollOnThatAxis) {
  using welmo_layout::style::Overflow;
  struct Case {
    const char* name;
    std::uint8_t scroll_x, scroll_y;
    Overflow overflow_x, overflow_y;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {"neither", 0, 0, Overflow::Visible, Overflow::Visible, 0x00},
      {"scroll_x_flag", 1, 0, Overflow::Visible, Overflow::Visible, 0x10},
      {"scroll_y_flag", 0, 1, Overflow::Visible, Overflow::Visible, 0x20},
      {"overflow_x_scroll", 0, 0, Overflow::Scroll, Overflow::Visible, 0x10},
      {"overflow_y_scroll", 0, 0, Overflow::Visible, Overflow::Scroll, 0x20},
      {"both_ways", 1, 0, Overflow::Visible, Overflow::Scroll, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = welmo_core::context::Context::make(100, 100, 1.0f);
    NodeOptions o;
    o.style.scroll_x = c.scroll_x;
    o.style.scroll_y = c.scroll_y;
    o.style.overflow_x = c.overflow_x;
    o.style.overflow_y = c.overflow_y;
    add_node(ctx, context::kNone, 1, {0, 0, 100, 100}, o);
    ctx.layout.content_size[0] = {300, 300};
    ctx.rebuild_prev_frame();
    EXPECT_EQ(ctx.prev_rects[0].scroll_flags & 0x30, c.bits);
  }
}

TEST(PrevFrameTable, FirstNodeWithAnIdKeepsTheIndexEntry) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(100, 100, 1.0f);
  add_node(ctx, context::kNone, 1, {0, 0, 100, 100});
  add_node(ctx, 0, 5, {0, 0, 10, 10});
  add_node(ctx, 0, 0, {0, 0, 10, 10});  // no id: a record, no entry
  add_node(ctx, 0, 5, {20, 0, 10, 10});
  ctx.rebuild_prev_frame();
  ASSERT_EQ(ctx.prev_rects.size(), 4u);
  EXPECT_EQ(ctx.prev_rects[3].id, 5u);
  EXPECT_EQ(*ctx.prev_index.get(5), 1u);
  EXPECT_FALSE(ctx.prev_index.get(0).has_value());
  EXPECT_EQ(ctx.prev_index.count, 2u);
  // The records the index maps to say so; the repeat and the id-less one do not.
  const std::array<std::uint8_t, 4> firsts{1, 1, 0, 0};
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(ctx.prev_rects[i].first_of_id, firsts[i]) << i;
}

// A widget's answer takes last frame's record of its id: the first one,
// whichever slot the widget sits in, in a table the rebuild wrote or one
// that something else has written to since.
TEST(PrevFrameTable, ARepeatedIdAnswersWithItsFirstRecordInEverySlot) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  welmo_core::context::LeafOptions opts;
  opts.kind = welmo_core::context::WidgetKind::Button;
  opts.interactive = 1;
  const auto frame = [&] {
    ctx.begin_frame({}, 1.0f / 60.0f);
    std::array<welmo_core::context::Response, 3> r{};
    r[0] = ctx.add_leaf("a", "a wide first label", opts, sizer);
    r[1] = ctx.add_leaf("b", "fixed", opts, sizer);
    r[2] = ctx.add_leaf("a", "again", opts, sizer);
    ctx.end_frame(nullptr);
    return r;
  };
  frame();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ctx.prev_rects.size(), 4u);
    const Box first_a = ctx.prev_rects[1].rect;
    const Box b = ctx.prev_rects[2].rect;
    ASSERT_NE(first_a, ctx.prev_rects[3].rect);
    if (round == 1) ctx.prev_rects.push_back({});  // grown by hand: the rebuild's flags stay where they were
    if (round == 2) ctx.prev_rects[1].first_of_id = 0;  // the slot's record no longer vouches for itself
    const auto r = frame();
    EXPECT_EQ(r[0].rect, first_a);
    EXPECT_EQ(r[1].rect, b);
    EXPECT_EQ(r[2].rect, first_a);
  }
}

TEST(PrevFrameTable, FrameWithoutNodesEmptiesTableAndIndex) {
  welmo_core::context::Context ctx = small_frame();
  ctx.rebuild_prev_frame();
  ASSERT_EQ(ctx.prev_rects.size(), 3u);
  const std::uint32_t stamp = ctx.prev_index.stamp;
  quiet(ctx);
  ctx.nodes.clear();
  ctx.rebuild_prev_frame();
  EXPECT_TRUE(ctx.prev_rects.empty());
  EXPECT_FALSE(ctx.prev_index.get(3).has_value());
  EXPECT_NE(ctx.prev_index.stamp, stamp);
}

TEST(PrevFrameTable, IdleFrameKeepsTableAndIndexStamp) {
  welmo_core::context::Context ctx = small_frame();
  ctx.rebuild_prev_frame();
  quiet(ctx);
  const std::uint32_t stamp = ctx.prev_index.stamp;
  // Fields no input decision reads do not count.
  ctx.nodes[2].cursor = 4;
  ctx.layout.content_size[1].height = 500;
  ctx.rebuild_prev_frame();
  EXPECT_EQ(ctx.prev_index.stamp, stamp);
  EXPECT_EQ(ctx.prev_rects[2].interaction[0], 0);
  EXPECT_EQ(ctx.prev_rects[1].content_height, 0);
}

TEST(PrevFrameTable, RebuiltWhenAnythingDecidingInputChanged) {
  struct Case {
    const char* name;
    void (*change)(welmo_core::context::Context&);
  };
  const Case cases[] = {
      // A node moving while clipped away entirely damages nothing.
      {"moved_without_damage", [](welmo_core::context::Context& c) { c.layout.pixel_rect[2].x += 5; }},
      {"disabled", [](welmo_core::context::Context& c) { c.nodes[2].disabled = 1; }},
      {"interactive", [](welmo_core::context::Context& c) { c.nodes[2].interactive = 0; }},
      {"focusable", [](welmo_core::context::Context& c) { c.nodes[2].focusable = 0; }},
      {"layer_mode", [](welmo_core::context::Context& c) { c.nodes[2].layer_mode = context::kPopupLayer; }},
      {"id", [](welmo_core::context::Context& c) { c.nodes[2].id = 99; }},
      {"node_count", [](welmo_core::context::Context& c) { add_node(c, 0, 4, {0, 0, 1, 1}); }},
      {"scroll_offset", [](welmo_core::context::Context& c) { c.layout.scroll_offset[1].y = 3; }},
      {"nan_scroll_offset", [](welmo_core::context::Context& c) { c.layout.scroll_offset[1].y = kNaN; }},
      {"viewport_box", [](welmo_core::context::Context& c) { c.layout.rect[1].height = 49; }},
      {"viewport", [](welmo_core::context::Context& c) { c.viewport_id = 8; }},
      {"damage_bounds", [](welmo_core::context::Context& c) { c.damage.bounds = {0, 0, 4, 4}; }},
      {"full_repaint", [](welmo_core::context::Context& c) { c.damage.full_frame = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = small_frame();
    ctx.rebuild_prev_frame();
    quiet(ctx);
    const std::uint32_t stamp = ctx.prev_index.stamp;
    c.change(ctx);
    ctx.rebuild_prev_frame();
    EXPECT_NE(ctx.prev_index.stamp, stamp);
    EXPECT_EQ(ctx.prev_rects.size(), ctx.nodes.size());
  }
}

TEST(PrevFrameTable, NanScrollOffsetOnBothSidesStillRebuilds) {
  welmo_core::context::Context ctx = small_frame();
  ctx.layout.scroll_offset[1].x = kNaN;
  ctx.rebuild_prev_frame();
  quiet(ctx);
  const std::uint32_t stamp = ctx.prev_index.stamp;
  ctx.rebuild_prev_frame();
  EXPECT_NE(ctx.prev_index.stamp, stamp);
}

// The same check as whole frames make it: a change that decides input but
// paints nothing (so the frame has no damage) still rebuilds the table, and
// a frame that changes nothing keeps it.
TEST(PrevFrameTable, WholeFramesRebuildOnlyWhenInputDecisionsChange) {
  struct Case {
    const char* name;
    void (*change)(welmo_core::context::LeafOptions&);
    void (*check)(const welmo_core::context::NodeRect&);
  };
  const Case cases[] = {
      {"not focusable", [](welmo_core::context::LeafOptions& o) { o.focusable = 0; },
       [](const welmo_core::context::NodeRect& r) { EXPECT_EQ(r.focusable(), 0); }},
      {"not interactive", [](welmo_core::context::LeafOptions& o) { o.interactive = 0; },
       [](const welmo_core::context::NodeRect& r) { EXPECT_EQ(r.interactive, 0); }},
      {"disabled", [](welmo_core::context::LeafOptions& o) { o.disabled = 1; },
       [](const welmo_core::context::NodeRect& r) { EXPECT_EQ(r.disabled, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_layout::types::BuiltinTextSizer sizer;
    welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
    const welmo_core::context::LeafOptions plain = focusable_button();
    welmo_core::context::LeafOptions changed = plain;
    c.change(changed);
    const auto frame = [&](const welmo_core::context::LeafOptions& second) {
      ctx.begin_frame({}, 1.0f / 60.0f);
      ctx.add_leaf(std::nullopt, "first", plain, sizer);
      ctx.add_leaf(std::nullopt, "second", second, sizer);
      ctx.add_leaf(std::nullopt, "third", plain, sizer);
      ctx.end_frame(nullptr);
    };
    frame(plain);
    frame(plain);
    std::uint32_t stamp = ctx.prev_index.stamp;
    frame(plain);
    EXPECT_EQ(ctx.prev_index.stamp, stamp) << "a steady frame rebuilt the table";
    frame(changed);
    ASSERT_TRUE(ctx.damage.bounds.empty()) << "the change should paint nothing";
    EXPECT_NE(ctx.prev_index.stamp, stamp);
    ASSERT_EQ(ctx.prev_rects.size(), ctx.nodes.size());
    c.check(ctx.prev_rects[2]);
    stamp = ctx.prev_index.stamp;
    frame(changed);
    EXPECT_EQ(ctx.prev_index.stamp, stamp);
  }
}

// A frame that changes only what nodes show rebuilds the table with the id
// index kept: the stamp still moves on, the records follow the new layout,
// and every id still finds its first record. An index written to from
// outside between frames is built anew from the nodes.
TEST(PrevFrameTable, RelabelledFramesKeepTheIndexRightAndOutsideWritesRebuildIt) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const welmo_core::context::LeafOptions opts = focusable_button();
  const auto frame = [&](std::string_view first_text) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    ctx.add_leaf("a", first_text, opts, sizer);
    ctx.add_leaf("b", "fixed", opts, sizer);
    ctx.add_leaf("a", "again", opts, sizer);  // same id: the first record keeps the entry
    ctx.end_frame(nullptr);
  };
  const auto expect_index = [&] {
    ASSERT_EQ(ctx.prev_rects.size(), 4u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ctx.prev_index.get(ctx.nodes[i].id), i);
    EXPECT_EQ(ctx.prev_index.get(ctx.nodes[3].id), 1u);
    EXPECT_EQ(ctx.prev_index.count, 3u);
    EXPECT_EQ(ctx.prev_rects[3].first_of_id, 0u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ctx.prev_rects[i].first_of_id, 1u) << "record " << i;
    for (std::uint32_t i = 0; i < 4; ++i) {
      const auto& px = ctx.layout.pixel_rect[i];
      EXPECT_EQ(ctx.prev_rects[i].rect, (Box{px.x, px.y, px.width, px.height})) << "record " << i;
      EXPECT_EQ(ctx.prev_rects[i].id, ctx.nodes[i].id);
    }
  };
  frame("one");
  frame("one");
  const std::uint32_t stamp = ctx.prev_index.stamp;
  const float width = ctx.prev_rects[1].rect[2];
  frame("a much longer label");
  ASSERT_FALSE(ctx.damage.bounds.empty());
  EXPECT_EQ(ctx.prev_index.stamp, stamp + 2);
  EXPECT_GT(ctx.prev_rects[1].rect[2], width);
  expect_index();

  ctx.prev_index.insert(ctx.nodes[1].id, 2);
  frame("one");
  expect_index();
  ctx.prev_index.clear();
  frame("a much longer label");
  expect_index();
}

// Whole frames against the same frames laid out anew every time (their
// solve forgotten, so every record is written from the lists): a frame on
// the same solve writes only the node fields, and each record must still
// come out as the fresh one, field for field, bit for bit.
TEST(PrevFrameTable, RecordsOnAKeptSolveMatchAFreshSolveFrameByFrame) {
  struct Step {
    const char* name;
    bool changed_text;
    std::uint64_t viewport;
    std::uint8_t cursor;   // set on the third leaf after it is added
    std::uint16_t flags;   // likewise
    std::uint8_t disabled;
    std::size_t leaves;
  };
  const Step steps[] = {
      {"first", false, 1, 0, 0, 0, 6},        {"again", false, 1, 0, 0, 0, 6},
      {"new text", true, 1, 0, 0, 0, 6},      {"text back", false, 1, 0, 0, 0, 6},
      {"viewport", true, 2, 0, 0, 0, 6},      {"cursor", true, 2, 3, 0, 0, 6},
      {"inert", false, 2, 3, context::kFlagInert | context::kFlagFocusOnPress, 0, 6},
      {"disabled", true, 2, 0, 0, 1, 6},      {"fewer", true, 2, 0, 0, 0, 4},
      {"same", false, 2, 0, 0, 0, 4},         {"more", false, 2, 0, 0, 0, 6},
  };
  for (const bool scrolling : {true, false}) {
    SCOPED_TRACE(scrolling ? "in a scroll area" : "no clips");
    welmo_layout::types::BuiltinTextSizer sizer;
    welmo_core::context::Context kept = welmo_core::context::Context::make(400, 300, 1.0f);
    welmo_core::context::Context fresh = welmo_core::context::Context::make(400, 300, 1.0f);
    welmo_layout::style::LayoutStyle area;
    area.mode = welmo_layout::style::LayoutMode::Column;
    area.overflow_y = welmo_layout::style::Overflow::Scroll;
    area.height = welmo_layout::style::SizeSpec::px(60);
    const auto frame = [&](welmo_core::context::Context& ctx, const Step& step, bool forget) {
      ctx.viewport_id = step.viewport;
      ctx.begin_frame({}, 1.0f / 60.0f);
      if (scrolling) ctx.begin_container({}, welmo_core::context::WidgetKind::Panel, area, context::kInheritLayer);
      for (std::size_t i = 0; i < step.leaves; ++i) {
        welmo_core::context::LeafOptions opts;
        opts.kind = i % 2 == 0 ? welmo_core::context::WidgetKind::Button : welmo_core::context::WidgetKind::Label;
        opts.interactive = i % 2 == 0 ? 1 : 0;
        opts.focusable = opts.interactive;
        opts.disabled = i == 2 ? step.disabled : 0;
        const std::string id = "leaf " + std::to_string(i);
        ctx.add_leaf(id, step.changed_text && i % 2 == 1 ? "other" : "label", opts, sizer);
        if (i == 2) {
          ctx.nodes.back().cursor = step.cursor;
          ctx.nodes.back().flags |= step.flags;
        }
      }
      if (scrolling) ctx.end_container();
      if (forget) ctx.layout.forget_previous_solve();
      ctx.end_frame(nullptr);
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      frame(kept, step, false);
      frame(fresh, step, true);
      ASSERT_EQ(kept.prev_rects.size(), fresh.prev_rects.size());
      for (std::size_t i = 0; i < kept.prev_rects.size(); ++i) {
        SCOPED_TRACE(i);
        const welmo_core::context::NodeRect& a = kept.prev_rects[i];
        const welmo_core::context::NodeRect& b = fresh.prev_rects[i];
        const auto bits = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
        EXPECT_TRUE(bits(a.rect, b.rect));
        EXPECT_TRUE(bits(a.viewport_box, b.viewport_box));
        EXPECT_TRUE(bits(a.visible_rect, b.visible_rect));
        EXPECT_TRUE(bits(a.scroll_x, b.scroll_x) && bits(a.scroll_y, b.scroll_y));
        EXPECT_TRUE(bits(a.content_width, b.content_width) && bits(a.content_height, b.content_height));
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.parent, b.parent);
        EXPECT_EQ(a.layer, b.layer);
        EXPECT_EQ(a.viewport_id, b.viewport_id);
        EXPECT_EQ(a.interaction, b.interaction);
        EXPECT_EQ(std::tie(a.disabled, a.interactive, a.focus_on_press, a.inert, a.drag_capture, a.floating,
                           a.overlay_active, a.scroll_flags, a.first_of_id),
                  std::tie(b.disabled, b.interactive, b.focus_on_press, b.inert, b.drag_capture, b.floating,
                           b.overlay_active, b.scroll_flags, b.first_of_id));
      }
    }
  }
}

// The frame's start finds the topmost modal layer from the table the last
// frame left, however that frame wrote it: a modal that opens or closes in
// one container of an otherwise steady screen (its two nodes written over
// their records, the rest kept), one that opens with new nodes, and a
// record added from outside between frames.
TEST(PrevFrameTable, TheModalLayerFollowsEveryWayTheTableIsWritten) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const welmo_core::context::LeafOptions opts = focusable_button();
  const welmo_layout::style::LayoutStyle box = dialog_box();
  // A container (a modal card on the popup layer when open) holding a
  // button, 40 buttons after it and `extra` more. Gives the modal id the
  // frame's start found.
  const auto frame = [&](bool open, std::size_t extra) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    const welmo_core::id::WidgetId seen = ctx.modal_id;
    EXPECT_EQ(ctx.find_modal_layer().id, seen);
    const std::uint32_t dialog_node = ctx.begin_container("dialog", welmo_core::context::WidgetKind::Modal, box,
                                                          open ? context::kPopupLayer : context::kInFlow);
    // An open dialog paints its card.
    ctx.nodes[dialog_node].fill_colour = open ? 0xFF303030u : 0u;
    ctx.add_leaf("ok", "ok", opts, sizer);
    ctx.end_container();
    for (std::size_t i = 0; i < 40; ++i) ctx.add_leaf("b" + std::to_string(i), "button", opts, sizer);
    for (std::size_t i = 0; i < extra; ++i) ctx.add_leaf("x" + std::to_string(i), "extra", opts, sizer);
    ctx.end_frame(nullptr);
    return seen;
  };
  const auto dialog = [&] {
    for (const welmo_core::context::NodeRect& r : ctx.prev_rects) {
      if (r.kind() == static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Modal)) return r.id;
    }
    return welmo_core::id::WidgetId{0};
  };
  struct Step {
    const char* name;
    bool open;
    std::size_t extra;
    bool in_place;  // only the container's nodes differ from the last frame's
  };
  const Step steps[] = {{"closed", false, 0, false},         {"steady", false, 0, true},
                        {"opens in place", true, 0, true},    {"stays open", true, 0, true},
                        {"closes in place", false, 0, true},  {"steady closed", false, 0, true},
                        {"opens with new nodes", true, 2, false}, {"closes with them", false, 0, false},
                        {"opens in place again", true, 0, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    frame(step.open, step.extra);
    if (step.in_place) {
      ASSERT_LT(ctx.stats.relocated_nodes, ctx.nodes.size()) << "the frame should patch the kept one";
    }
    ASSERT_NE(dialog(), 0u);
    const welmo_core::id::WidgetId want = step.open ? dialog() : 0;
    EXPECT_EQ(frame(step.open, step.extra), want);
    EXPECT_EQ(frame(step.open, step.extra), want);
  }

  // A modal record added from outside to a flat table is found.
  frame(false, 0);
  ASSERT_EQ(frame(false, 0), 0u);
  welmo_core::context::NodeRect r;
  r.id = 99;
  r.interaction = {0, static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Modal), context::kPopupLayer, 0};
  r.rect = r.visible_rect = {0, 0, 50, 50};
  ctx.prev_index.insert(r.id, static_cast<std::uint32_t>(ctx.prev_rects.size()));
  ctx.prev_rects.push_back(r);
  ctx.begin_frame({}, 1.0f / 60.0f);
  EXPECT_EQ(ctx.modal_id, 99u);
  ctx.end_frame(nullptr);
}

// A modal that opens or closes in place while it lies below the surface:
// only its layer mode (and what follows from it) changes, it paints
// nothing there, and the frame has no damage. The table must still follow
// the node's layer mode, or the next frame's start keeps looking for the
// dialog that closed, or never finds the one that opened.
TEST(PrevFrameTable, ALayerModeChangeWithoutDamageReachesTheTable) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const welmo_core::context::LeafOptions opts = focusable_button();
  const welmo_layout::style::LayoutStyle box = dialog_box();
  std::uint32_t dialog_node = 0;
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  // A column of 40 buttons, then the dialog holding a button: gives the
  // modal id the frame's start found.
  const auto frame = [&](bool open) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    const welmo_core::id::WidgetId seen = ctx.find_modal_layer().id;
    ctx.begin_container("column", welmo_core::context::WidgetKind::Column, column, context::kInheritLayer);
    for (std::size_t i = 0; i < 40; ++i) ctx.add_leaf("b" + std::to_string(i), "button", opts, sizer);
    dialog_node = ctx.begin_container("dialog", welmo_core::context::WidgetKind::Modal, box,
                                      open ? context::kPopupLayer : context::kInFlow);
    ctx.add_leaf("ok", "ok", opts, sizer);
    ctx.end_container();
    ctx.end_container();
    ctx.end_frame(nullptr);
    return seen;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(false), 0u);
  const auto& at = ctx.layout.pixel_rect[dialog_node];
  ASSERT_GT(at.y, 300.0f) << "the dialog should lie below the surface";
  ASSERT_GT(at.width, 0.0f);
  const welmo_core::id::WidgetId dialog = ctx.nodes[dialog_node].id;
  struct Step {
    const char* name;
    bool open;
    int frames;
  };
  // The steady frames after a change take the kept relocation; the first
  // ones after it relocate every node.
  const Step steps[] = {{"opens", true, 4}, {"closes", false, 4}, {"opens again", true, 1}, {"closes again", false, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (int f = 0; f < step.frames; ++f) {
      frame(step.open);
      ASSERT_TRUE(ctx.damage.bounds.empty()) << "the change should paint nothing";
      ASSERT_EQ(ctx.prev_rects.size(), ctx.nodes.size());
      EXPECT_EQ(ctx.prev_rects[dialog_node].layer_mode(), ctx.nodes[dialog_node].layer_mode);
      EXPECT_EQ(frame(step.open), step.open ? dialog : 0u);
    }
  }
}

// Two windows below the surface, the one behind brought to the front: only
// the windows' layer numbers change, nothing new is painted, and the frame
// has no damage. The table must still follow the numbers, or the next
// frame's window order (the top window, which window a point hits) is last
// frame's.
TEST(PrevFrameTable, ALayerNumberChangeWithoutDamageReachesTheTable) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const welmo_core::context::LeafOptions opts = focusable_button();
  const welmo_layout::style::LayoutStyle box = dialog_box();
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  std::array<std::uint32_t, 2> windows{};
  // A column of 40 buttons, then two windows holding a button each: gives
  // the top window layer the frame's start found.
  const auto frame = [&] {
    ctx.begin_frame({}, 1.0f / 60.0f);
    const std::uint16_t seen = ctx.top_window_layer();
    ctx.begin_container("column", welmo_core::context::WidgetKind::Column, column, context::kInheritLayer);
    for (std::size_t i = 0; i < 40; ++i) ctx.add_leaf("b" + std::to_string(i), "button", opts, sizer);
    for (std::size_t w = 0; w < windows.size(); ++w) {
      windows[w] = ctx.begin_container("window" + std::to_string(w), welmo_core::context::WidgetKind::Panel, box,
                                       context::kWindowLayer);
      ctx.add_leaf("ok", "ok", opts, sizer);
      ctx.end_container();
    }
    ctx.end_container();
    ctx.end_frame(nullptr);
    return seen;
  };
  for (int i = 0; i < 3; ++i) frame();
  for (const std::uint32_t w : windows) {
    const auto& at = ctx.layout.pixel_rect[w];
    ASSERT_GT(at.y, 300.0f) << "the windows should lie below the surface";
    ASSERT_GT(at.width, 0.0f);
  }
  // The steady frames after a change take the kept relocation; the first
  // ones after it relocate every node.
  for (const int frames : {4, 4, 1, 1}) {
    const std::size_t behind = ctx.nodes[windows[0]].layer < ctx.nodes[windows[1]].layer ? 0 : 1;
    ctx.bring_to_front(ctx.nodes[windows[behind]].id);
    for (int f = 0; f < frames; ++f) {
      SCOPED_TRACE(::testing::Message() << "window " << behind << " to the front, frame " << f);
      frame();
      ASSERT_TRUE(ctx.damage.bounds.empty()) << "the change should paint nothing";
      ASSERT_EQ(ctx.prev_rects.size(), ctx.nodes.size());
      for (const std::uint32_t w : windows) EXPECT_EQ(ctx.prev_rects[w].layer, ctx.nodes[w].layer);
      EXPECT_EQ(frame(), ctx.nodes[windows[behind]].layer);
    }
  }
}

}  // namespace prev_frame_test
