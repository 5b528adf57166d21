/*
 * Checks the accessibility records that a context produces from its nodes, and the byte block that
 * carries three optional numbers. The A11yValues tests build a small tree with add_node, change
 * node or style fields directly, then call a11y_values and read the filled vector. A parent has to
 * be added before its children, since its returned position is what links them. Some tests pass
 * the same vector twice, because reusing it is part of the behaviour under test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "paint_nodes.hpp"
#include "welmo-core/context.hpp"

namespace accessibility_test {

using namespace welmo_core;
using namespace welmo_core::paint_test;

NodeSpec labelled(const char* label, welmo_core::context::WidgetKind kind = welmo_core::context::WidgetKind::Label) {
  NodeSpec s;
  s.kind = kind;
  s.label = label;
  return s;
}

// Four nodes go in and two records come out. The marked panel loses its own record but its child
// stays, while the inert label is dropped. The child's parent is still a position in ctx.nodes, so
// it cannot be used as an index into the output list.
TEST(A11yValues, MarkedAndInertNodesAreLeftOut) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300}, labelled("root", welmo_core::context::WidgetKind::Root));
  NodeSpec marked = labelled("decoration", welmo_core::context::WidgetKind::Panel);
  marked.marked = 1;
  const auto deco = add_node(ctx, root, 2, {0, 0, 100, 50}, marked);
  const auto child = add_node(ctx, deco, 3, {5, 6, 70, 20}, labelled("inside", welmo_core::context::WidgetKind::Button));
  NodeSpec inert = labelled("frozen");
  inert.inert = 1;
  add_node(ctx, root, 4, {0, 60, 50, 20}, inert);
  ctx.nodes[child].interactive = 1;
  ctx.nodes[child].disabled = 1;

  std::vector<welmo_core::accessibility::A11yNode> out;
  ctx.a11y_values(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 1u);
  EXPECT_FALSE(out[0].parent.has_value());
  EXPECT_EQ(out[0].label, "root");
  EXPECT_EQ(out[1].id, 3u);
  EXPECT_EQ(out[1].parent, std::optional<std::uint32_t>(deco));  // the marked node's position
  EXPECT_EQ(out[1].label, "inside");
  EXPECT_EQ(out[1].kind, static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Button));
  EXPECT_EQ(out[1].rect, (std::array<float, 4>{5, 6, 70, 20}));
  EXPECT_EQ(out[1].interactive, 1);
  EXPECT_EQ(out[1].disabled, 1);
}

// A second call must cut the list from five records to two and write into the strings that are
// already there, not build new ones.
TEST(A11yValues, ListShrinksAndKeepsRecordsInPlace) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300}, labelled("a rather long root label here"));
  for (welmo_core::id::WidgetId id = 2; id < 6; ++id) add_node(ctx, root, id, {0, 0, 10, 10}, labelled("item"));
  std::vector<welmo_core::accessibility::A11yNode> out;
  ctx.a11y_values(out);
  ASSERT_EQ(out.size(), 5u);
  // The 29-character label is longer than the usual small-string buffer, so this points at heap
  // storage. The later comparison holds only if "short" was assigned into that same string and its
  // capacity was kept.
  const char* kept_buffer = out[0].label.data();

  ctx.nodes.resize(2);
  ctx.nodes[0].text = ctx.arenas.arena().alloc_text("short");
  ctx.a11y_values(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "short");
  EXPECT_EQ(out[0].label.data(), kept_buffer);
  EXPECT_EQ(out[1].id, 2u);
}

// An accessible label takes the place of the visible one, the extra texts map in order to text2
// through text4, and an empty span gives an empty string.
TEST(A11yValues, StyleBlockAndAccessibleLabel) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300}, labelled("Volume", welmo_core::context::WidgetKind::Slider));
  const auto plain = add_node(ctx, root, 2, {0, 0, 10, 10}, labelled("Plain"));
  auto& st = style(ctx, root);
  auto& arena = ctx.arenas.arena();
  st.access_label = arena.alloc_text("Master volume");
  st.access_texts = {arena.alloc_text("help"), {}, arena.alloc_text("status")};
  const double value = 0.25, lo = 0.0, hi = 1.0;
  // The test compares raw bytes and decodes nothing, so the three doubles need not follow the
  // layout of encode_access_values. They only give the block recognisable content.
  std::memcpy(st.access_values.data(), &value, 8);
  std::memcpy(st.access_values.data() + 8, &lo, 8);
  std::memcpy(st.access_values.data() + 16, &hi, 8);
  // Lies far beyond the 24 bytes written above, so the comparison also catches a copy that stops
  // after the numbers.
  st.access_values[111] = 0x7F;
  st.access_word = 0xABCD;
  // Eight different values, followed by 9 in the extra field, would show a swapped or missing
  // flag.
  st.access_options = {1, 2, 3, 4, 5, 6, 7, 8};
  st.access_option_extra = 9;
  // A stale span resolves to nothing and leaves the visible label in place.
  style(ctx, plain).access_label = welmo_arena::frame_arena::TextSpan{ctx.nodes[plain].text.arena_id, 999, 0, 0, 3};

  std::vector<welmo_core::accessibility::A11yNode> out;
  ctx.a11y_values(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "Master volume");
  EXPECT_EQ(out[0].text2, "help");
  EXPECT_EQ(out[0].text3, "");
  EXPECT_EQ(out[0].text4, "status");
  EXPECT_EQ(out[0].value_block, st.access_values);
  EXPECT_EQ(out[0].style_word, 0xABCDu);
  EXPECT_EQ(out[0].style_flags, st.access_options);
  EXPECT_EQ(out[0].style_flag9, 9);
  EXPECT_EQ(out[1].label, "Plain");
}

// The root has id 0, which is also the value for no focus. The second pass sets focused to 0 and
// expects no record to be marked, and since the list is reused it also shows that the mark on 6 is
// cleared.
TEST(A11yValues, OnlyTheFocusedWidgetIsFocused) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  const auto root = add_node(ctx, context::kNone, 0, {0, 0, 400, 300});
  add_node(ctx, root, 5, {0, 0, 10, 10});
  add_node(ctx, root, 6, {0, 0, 10, 10});
  std::vector<welmo_core::accessibility::A11yNode> out;
  for (const welmo_core::id::WidgetId focused : {welmo_core::id::WidgetId{6}, welmo_core::id::WidgetId{0}}) {
    ctx.input.focused = focused;
    ctx.a11y_values(out);
    ASSERT_EQ(out.size(), 3u);
    for (const auto& r : out) EXPECT_EQ(r.focused, (r.id != 0 && r.id == focused) ? 1 : 0) << r.id;
  }
}

}  // namespace accessibility_test

namespace accessibility_test {

// Encodes into a block that already holds other bytes and expects both the values and those bytes
// back. The cases cover all absent, all present, only the middle one present, and zeros on both
// sides of an absent value.
TEST(AccessValues, DecodeWhatEncodeWroteAndKeepTheRest) {
  using welmo_core::accessibility::AccessValues;
  const AccessValues cases[] = {
      {}, {0.25, 0.0, 1.0}, {std::nullopt, -5.0, std::nullopt}, {0.0, std::nullopt, 0.0}};
  for (const AccessValues& v : cases) {
    std::array<std::uint8_t, 112> block{};
    block[48] = 0x5A;  // the widgets' further values stay as they are
    block[111] = 0x7F;
    welmo_core::accessibility::encode_access_values(block, v);
    EXPECT_EQ(welmo_core::accessibility::decode_access_values(block), v);
    EXPECT_EQ(block[48], 0x5A);
    EXPECT_EQ(block[111], 0x7F);
  }
  // A present value of 0 is not an absent one.
  std::array<std::uint8_t, 112> block{};
  EXPECT_EQ(welmo_core::accessibility::decode_access_values(block), AccessValues{});
  // With the rest of the block zero, this byte alone turns the first value from absent into a
  // present 0.0. Presence is therefore stored apart from the number.
  block[0] = 1;
  EXPECT_EQ(welmo_core::accessibility::decode_access_values(block).value, 0.0);
}

}  // namespace accessibility_test
