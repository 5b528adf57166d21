// The layout tree's own operations: append, dirty walks, scroll offsets,
// content boxes, pixel snapping and the rect output of placed nodes.
#include "welmo-layout/tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tree_test {

using namespace welmo_layout;

// Exercises a node tree stored as parallel lists indexed by node number. Most tests build a small
// tree with append_node, call a setter or walk, then compare list entries with worked values. The
// child links, rects, offsets and several sizes are derived lists that may lag behind the nodes,
// so a test calls fill_derived_lists before it reads or writes their slots directly. Parent,
// intrinsic size and node_state are read straight after an append. Appends also leave nodes dirty,
// so the dirty tests reset the flags first.
constexpr float inf = std::numeric_limits<float>::infinity();
// Inside this namespace the bare name is this float, so the C library function has to be called as
// std::nan. NaN is unequal even to itself, which is why results are tested with std::isnan.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Starts with no nodes, so the first append gets index 0; several tests rely on that when they
// index a list with a literal 0.
welmo_layout::tree::LayoutTree small_tree() { return welmo_layout::tree::LayoutTree::with_capacity(16); }

// Clears every kLayoutDirty, as a finished solve leaves the tree.
void clear_dirty(welmo_layout::tree::LayoutTree& t) {
  // The complement is computed as an int, so it is cast back to the 16-bit flag width. Only the
  // dirty bit goes; other flags on the node stay.
  for (auto& s : t.node_state) s.flags &= static_cast<std::uint16_t>(~welmo_layout::tree::kLayoutDirty);
}

// Counts over the whole tree, so a test notices a node marked by mistake as well as one that was
// missed.
std::uint32_t dirty_count(const welmo_layout::tree::LayoutTree& t) {
  std::uint32_t n = 0;
  for (const auto& s : t.node_state) n += (s.flags & welmo_layout::tree::kLayoutDirty) != 0;
  return n;
}

TEST(LayoutTreeAppend, LinksChildrenInCreationOrder) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  const auto a = t.append_node(root, {}, 0, 0);
  const auto b = t.append_node(root, {}, 0, 0);
  const auto c = t.append_node(a, {}, 0, 0);
  // Must run before the child and sibling links below are read, as those lists are filled in
  // batches and not by the append itself.
  t.fill_derived_lists();
  EXPECT_EQ(t.node_count(), 4u);
  EXPECT_EQ(t.parent[root], welmo_layout::tree::kNone);
  EXPECT_EQ(t.first_child[root], a);
  EXPECT_EQ(t.last_child[root], b);
  EXPECT_EQ(t.next_sibling[a], b);
  EXPECT_EQ(t.next_sibling[b], welmo_layout::tree::kNone);
  EXPECT_EQ(t.child_count[root], 2u);
  EXPECT_EQ(t.parent[c], a);
  // Depth counts edges from the root: root 0, a 1, c 2.
  EXPECT_EQ(t.node_state[c].depth, 2);
  EXPECT_EQ(t.node_state[c].content_record, welmo_layout::tree::kNone);
  EXPECT_TRUE(t.node_state[c].flags & welmo_layout::tree::kLayoutDirty);
}

TEST(LayoutTreeAppend, UnknownParentAttachesToNodeZeroOrBecomesRoot) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto first = t.append_node(7, {}, 0, 0);  // empty tree: a root
  EXPECT_EQ(t.parent[first], welmo_layout::tree::kNone);
  // Index 99 is out of range but the tree now has a node, so the new one hangs under node 0.
  const auto second = t.append_node(99, {}, 0, 0);
  EXPECT_EQ(t.parent[second], 0u);
  t.fill_derived_lists();
  EXPECT_EQ(t.first_child[0], second);
  // An explicit kNone differs from an unknown index: it makes a further root even when node 0
  // exists.
  const auto third = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  EXPECT_EQ(t.parent[third], welmo_layout::tree::kNone);
}

TEST(LayoutTreeAppend, SanitizesIntrinsicSizeIntoAllFourArrays) {
  // Input size and the size expected in every list. NaN, infinite and negative components become 0
  // one by one, so {nan, 5} gives {0, 5}; the largest float and the smallest denormal pass through
  // unchanged.
  struct Case {
    float w, h, want_w, want_h;
  };
  const Case cases[] = {
      {nan, 5, 0, 5}, {inf, -inf, 0, 0}, {-3, 0, 0, 0}, {-0.0f, 12.5f, 0, 12.5f}, {40, 20, 40, 20},
      {12.5f, -0.0f, 12.5f, 0}, {-nan, std::numeric_limits<float>::max(), 0, std::numeric_limits<float>::max()},
      {std::numeric_limits<float>::denorm_min(), 1, std::numeric_limits<float>::denorm_min(), 1},
  };
  for (const Case& c : cases) {
    welmo_layout::tree::LayoutTree t = small_tree();
    const auto n = t.append_node(welmo_layout::tree::kNone, {}, c.w, c.h);
    t.fill_derived_lists();
    for (const welmo_layout::units::Size& s : {t.intrinsic_size[n], t.preferred_size[n], t.content_size[n],
                          t.min_content_size[n]}) {
      // Equality accepts -0 as 0, so this check alone would let a negative zero through; the sign
      // bit test below catches it.
      EXPECT_EQ(s.width, c.want_w) << c.w;
      EXPECT_EQ(s.height, c.want_h) << c.h;
      // Bit for bit: the retained solve compares sizes by their bits.
      EXPECT_FALSE(std::signbit(s.width) || std::signbit(s.height)) << c.w << " " << c.h;
    }
  }
}

// Every per-node list holds one fresh record per node once the derived ones
// are filled, whatever storage the tree holds: grown past the last solve's,
// swapped with the kept lists by a reused solve, copied from a smaller tree,
// or moved away and rebuilt.
void expect_lists_in_step(welmo_layout::tree::LayoutTree& t, const std::string& what) {
  const std::size_t n = t.node_count();
  // Before the fill a derived list may be shorter than the node count but never longer, or stale
  // records from a previous build would be taken for new nodes.
  EXPECT_LE(t.rect.size(), n) << what;
  t.fill_derived_lists();
  // Generic because the lists hold different element types; the name ends up in the failure
  // message.
  const auto in_step = [&](const auto& list, const char* name) {
    EXPECT_EQ(list.size(), n) << what << ": " << name;
    EXPECT_GE(list.slot_count(), list.size()) << what << ": " << name;
  };
  in_step(t.first_child, "first_child");
  in_step(t.last_child, "last_child");
  in_step(t.next_sibling, "next_sibling");
  in_step(t.child_count, "child_count");
  in_step(t.styles, "styles");
  in_step(t.preferred_size, "preferred_size");
  in_step(t.content_size, "content_size");
  in_step(t.scroll_offset, "scroll_offset");
  in_step(t.anchor, "anchor");
  in_step(t.rect, "rect");
  in_step(t.unscrolled_rect, "unscrolled_rect");
  in_step(t.pixel_rect, "pixel_rect");
  in_step(t.min_content_size, "min_content_size");
  in_step(t.intrinsic_size, "intrinsic_size");
  in_step(t.node_state, "node_state");
  in_step(t.scroll_offset_fixed, "scroll_offset_fixed");
  // Holds only for a single chain in which node i hangs under i - 1 and was appended with width i,
  // as build_chain makes it. Every caller that appends more nodes has to keep that pattern. The
  // loop starts at 1 since node 0 has no parent.
  for (std::uint32_t i = 1; i < n; ++i) {
    EXPECT_EQ(t.parent[i], i - 1) << what;
    EXPECT_EQ(t.child_count[i - 1], 1u) << what;
    EXPECT_EQ(t.next_sibling[i], welmo_layout::tree::kNone) << what;
    EXPECT_EQ(t.intrinsic_size[i].width, static_cast<float>(i)) << what;
    EXPECT_EQ(t.node_state[i].depth, i) << what;
  }
}

// The derived lists are filled late, in batches: whatever was appended,
// measured, scrolled or anchored in between, each node ends with the
// records an append that wrote them at once would have left.
TEST(LayoutTreeAppend, DerivedListsFilledLateHoldWhatTheAppendGave) {
  using welmo_layout::units::Size;
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 10, 20);
  const auto a = t.append_node(root, {}, 30, 40);
  // Remeasured before any fill: the preferred and minimum sizes keep the
  // appended one.
  t.set_measured_size(a, 50, 60);
  const auto b = t.append_node(root, {}, 70, 80);
  // An unchanged offset on a node past the filled lists writes nothing.
  t.set_scroll_offset(b, 0, 0);
  // Proves the lists really lag at this point; if the skipped write had filled them, the rest of
  // the test would no longer cover late filling.
  EXPECT_LT(t.scroll_offset.size(), t.node_count());
  const auto c = t.append_node(root, {}, 1, 2);
  // A real change on a node beyond the filled lists has to be stored now and must survive the fill
  // that follows.
  t.set_scroll_offset(c, 3, 4);
  const auto d = t.append_node(root, {}, 5, 6);
  t.set_anchor(d, 7, 8);
  const auto e = t.append_node(root, {}, 9, 11);
  t.fill_derived_lists();
  t.fill_derived_lists();  // a second fill adds nothing

  // The expected sizes of one node. The preferred value also serves for the minimum content size,
  // since both keep the appended size.
  struct Want {
    std::uint32_t node;
    Size intrinsic, content, preferred;
  };
  // Only a differs between columns: appended as 30x40 and remeasured as 50x60, it has the new size
  // as intrinsic and content size and the old one as preferred size.
  const Want wants[] = {{root, {10, 20}, {10, 20}, {10, 20}}, {a, {50, 60}, {50, 60}, {30, 40}},
                        {b, {70, 80}, {70, 80}, {70, 80}},    {c, {1, 2}, {1, 2}, {1, 2}},
                        {d, {5, 6}, {5, 6}, {5, 6}},          {e, {9, 11}, {9, 11}, {9, 11}}};
  for (const std::size_t size : {t.preferred_size.size(), t.content_size.size(), t.min_content_size.size(),
                                 t.scroll_offset.size(), t.scroll_offset_fixed.size(), t.anchor.size(),
                                 t.rect.size(), t.unscrolled_rect.size(), t.pixel_rect.size()}) {
    EXPECT_EQ(size, t.node_count());
  }
  for (const Want& w : wants) {
    EXPECT_EQ(t.intrinsic_size[w.node], w.intrinsic) << w.node;
    EXPECT_EQ(t.content_size[w.node], w.content) << w.node;
    EXPECT_EQ(t.preferred_size[w.node], w.preferred) << w.node;
    EXPECT_EQ(t.min_content_size[w.node], w.preferred) << w.node;
    EXPECT_EQ(t.rect[w.node], welmo_layout::units::Rect{}) << w.node;
    EXPECT_EQ(t.anchor[w.node].has_value(), w.node == d) << w.node;
    const bool scrolled = w.node == c;
    EXPECT_EQ(t.scroll_offset[w.node], (scrolled ? welmo_layout::units::Vec2{3, 4} : welmo_layout::units::Vec2{}))
        << w.node;
    // Offsets are also kept in 64ths: 3 * 64 = 192.
    EXPECT_EQ(t.scroll_offset_fixed[w.node].x, scrolled ? 192 : 0) << w.node;
  }
  EXPECT_EQ(*t.anchor[d], (welmo_layout::units::Vec2{7, 8}));
}

// Rebuilds the tree as one chain: p starts as kNone, so node 0 is the root, and each append
// becomes the next parent. The width equals the index, which lets expect_lists_in_step recognise a
// record that landed on the wrong node.
void build_chain(welmo_layout::tree::LayoutTree& t, std::uint32_t n) {
  t.clear();
  std::uint32_t p = welmo_layout::tree::kNone;
  for (std::uint32_t i = 0; i < n; ++i) p = t.append_node(p, {}, static_cast<float>(i), 1);
}

TEST(LayoutTreeAppend, ListsStayInStepAcrossReusedSolvesCopiesAndMoves) {
  welmo_layout::tree::LayoutTree t;
  // The order matters: equal sizes in a row reuse storage as it is, 3 to 40 grows it, 40 to 7
  // shrinks it, and 7 to 300 grows it past every earlier size.
  for (const std::uint32_t n : {3u, 3u, 40u, 40u, 40u, 7u, 300u}) {
    build_chain(t, n);
    expect_lists_in_step(t, "rebuilt with " + std::to_string(n));
    // The same checks run again after the solve, so solving must leave links, depths and intrinsic
    // widths untouched.
    t.compute_layout(800, 600, 1.0f);
    expect_lists_in_step(t, "solved with " + std::to_string(n));
  }
  // Appends after a solve, without a clear.
  for (std::uint32_t i = 300; i < 1100; ++i) t.append_node(i - 1, {}, static_cast<float>(i), 1);
  expect_lists_in_step(t, "appended after the solve");

  welmo_layout::tree::LayoutTree small;
  build_chain(small, 5);
  welmo_layout::tree::LayoutTree big = t;
  // Assigns 5 nodes over a copy of 1100, then the loop appends up to 2000, passing the old size.
  // Records left from the larger tree must not show up in between.
  big = small;
  for (std::uint32_t i = 5; i < 2000; ++i) big.append_node(i - 1, {}, static_cast<float>(i), 1);
  expect_lists_in_step(big, "copied from a smaller tree");

  welmo_layout::tree::LayoutTree moved = std::move(t);
  expect_lists_in_step(moved, "moved");
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from tree holds no node
  EXPECT_EQ(t.node_count(), 0u);
  EXPECT_TRUE(t.styles.empty() && t.rect.empty() && t.intrinsic_size.empty());
  welmo_layout::tree::LayoutTree assigned;
  assigned = std::move(moved);
  EXPECT_EQ(moved.node_count(), 0u);  // NOLINT(bugprone-use-after-move)
  // Moves the nodes back into a tree that was itself moved from, so both moved and t are then
  // rebuilt from a used state.
  moved = std::move(assigned);
  build_chain(t, 50);  // NOLINT(bugprone-use-after-move): a moved-from tree is rebuilt
  expect_lists_in_step(t, "rebuilt after the move");
  build_chain(moved, 1500);
  expect_lists_in_step(moved, "moved and rebuilt");
}

TEST(LayoutTreeAppend, DepthAndChildCountSaturate) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  // Set by hand so that one append is enough to reach the limit; the next test gets there with a
  // real chain.
  t.node_state[root].depth = 0xFFFF;
  t.fill_derived_lists();
  // The slot exists only after the fill above. The counter is put at its maximum so that one more
  // child would wrap it to 0 if it did not saturate.
  t.child_count[root] = 0xFFFFFFFFu;
  const auto child = t.append_node(root, {}, 0, 0);
  t.fill_derived_lists();
  EXPECT_EQ(t.node_state[child].depth, 0xFFFF);
  EXPECT_EQ(t.child_count[root], 0xFFFFFFFFu);
  // A saturated count must not stop the linking: the new child still becomes the last one.
  EXPECT_EQ(t.last_child[root], child);
}

TEST(LayoutTreeAppend, RealChainReachesMaximumDepth) {
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(70000);
  std::uint32_t n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  // Adds 65537 nodes below the root, so the last two would have depths 65536 and 65537. Stored in
  // 16 bits without saturation these would wrap to 0 and 1.
  for (int i = 0; i < 0x10001; ++i) n = t.append_node(n, {}, 0, 0);
  EXPECT_EQ(t.node_state[n].depth, 0xFFFF);
  EXPECT_EQ(t.node_state[t.parent[n]].depth, 0xFFFF);
}

TEST(LayoutTreeDirty, AppendWalkStopsAtFirstDirtyAncestor) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  const auto mid = t.append_node(root, {}, 0, 0);
  const auto leaf = t.append_node(mid, {}, 0, 0);
  // Needed because appended nodes start dirty; otherwise the walk would stop at once and root
  // would be dirty anyway.
  clear_dirty(t);
  t.node_state[mid].flags |= welmo_layout::tree::kLayoutDirty;
  t.append_node(leaf, {}, 0, 0);
  // leaf marked, mid already dirty: the walk ends there, root stays clean.
  EXPECT_TRUE(t.node_state[leaf].flags & welmo_layout::tree::kLayoutDirty);
  EXPECT_FALSE(t.node_state[root].flags & welmo_layout::tree::kLayoutDirty);
}

TEST(LayoutTreeDirty, WalksAreBoundedTo257Nodes) {
  // The chain has 300 nodes, more than a walk may mark, so the limit shows as clean nodes near the
  // root.
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(300);
  std::uint32_t n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  for (int i = 1; i < 300; ++i) n = t.append_node(n, {}, 0, 0);
  clear_dirty(t);
  t.mark_dirty(n);
  EXPECT_EQ(dirty_count(t), 257u);
  // With n = 299 the walk marks nodes 299 down to 43, which is 257 nodes; 42 is the first one left
  // clean.
  EXPECT_TRUE(t.node_state[n - 256].flags & welmo_layout::tree::kLayoutDirty);
  EXPECT_FALSE(t.node_state[n - 257].flags & welmo_layout::tree::kLayoutDirty);

  // mark_dirty does not stop at nodes that are already dirty.
  clear_dirty(t);
  // Were mark_dirty to stop here as the append walk does, the count below would be 2.
  t.node_state[n - 1].flags |= welmo_layout::tree::kLayoutDirty;
  t.mark_dirty(n);
  EXPECT_EQ(dirty_count(t), 257u);

  // The append walk marks the parent and 256 further ancestors.
  clear_dirty(t);
  t.append_node(n, {}, 0, 0);
  EXPECT_EQ(dirty_count(t), 258u);  // the new node plus 257 on the way up
}

TEST(LayoutTreeDirty, OutOfRangeIndicesAreIgnored) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 10, 10);
  clear_dirty(t);
  t.mark_dirty(5);
  t.set_anchor(5, 1, 1);
  t.set_measured_size(5, 1, 1);
  t.set_scroll_offset(5, 1, 1);
  // None of the four calls with index 5 may mark the only node, nor change its size.
  EXPECT_EQ(dirty_count(t), 0u);
  EXPECT_EQ(t.intrinsic_size[root].width, 10.0f);
  // An ancestor index out of range ends the walk.
  const auto child = t.append_node(root, {}, 0, 0);
  // Cuts the link to root with an index no node has, so only child itself gets marked and the
  // count is 1.
  t.parent[child] = 42;
  clear_dirty(t);
  t.mark_dirty(child);
  EXPECT_EQ(dirty_count(t), 1u);
}

TEST(LayoutTreeMeasuredSize, UpdatesSizesAndInvalidatesTextCache) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  const auto leaf = t.append_node(root, {}, 30, 10);
  // An ASSERT, because the lines below index content_records[0], which exists only if the text was
  // stored.
  ASSERT_TRUE(t.set_text(leaf, "label", 0, 12));
  t.content_records[0].wrap_width = 50;
  clear_dirty(t);
  t.set_measured_size(leaf, -5, nan);
  EXPECT_EQ(t.intrinsic_size[leaf], (welmo_layout::units::Size{0, 0}));
  t.set_measured_size(leaf, 44, 18);
  EXPECT_EQ(t.intrinsic_size[leaf], (welmo_layout::units::Size{44, 18}));
  EXPECT_EQ(t.content_size[leaf], (welmo_layout::units::Size{44, 18}));
  EXPECT_EQ(t.content_records[0].measured_size, (welmo_layout::units::Size{44, 18}));
  EXPECT_TRUE(std::isnan(t.content_records[0].wrap_width));
  // The flags were cleared after the tree was built, so the dirty bit on root shows that the
  // change on leaf travelled up to its parent.
  EXPECT_TRUE(t.node_state[root].flags & welmo_layout::tree::kLayoutDirty);
  t.set_anchor(leaf, 3, 4);
  ASSERT_TRUE(t.anchor[leaf].has_value());
  EXPECT_EQ(*t.anchor[leaf], (welmo_layout::units::Vec2{3, 4}));
}

TEST(LayoutTreeScroll, StoresSixtyFourthsAndSkipsEqualValues) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  t.set_scroll_offset(n, 10.3f, -2.0f);
  // 10.3 * 64 = 659.2, rounded to 659, and -2 * 64 = -128.
  EXPECT_EQ(t.scroll_offset_fixed[n], (welmo_layout::units::Fixed2{659, -128}));
  EXPECT_EQ(t.scroll_offset[n], (welmo_layout::units::Vec2{10.3f, -2.0f}));
  // 10.301 also rounds to 659/64: nothing changes, the float keeps 10.3.
  t.set_scroll_offset(n, 10.301f, -2.0f);
  EXPECT_EQ(t.scroll_offset[n].x, 10.3f);
  // Components that are not finite count as 0 rather than leaving the old offset in place.
  t.set_scroll_offset(n, nan, inf);
  EXPECT_EQ(t.scroll_offset_fixed[n], (welmo_layout::units::Fixed2{0, 0}));
  EXPECT_EQ(t.scroll_offset[n], (welmo_layout::units::Vec2{0, 0}));
  // Finite but far beyond the 64-bit range once scaled, so the values clamp to the limits, unlike
  // infinity, which becomes 0.
  t.set_scroll_offset(n, 3e38f, -3e38f);
  EXPECT_EQ(t.scroll_offset_fixed[n].x, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(t.scroll_offset_fixed[n].y, std::numeric_limits<std::int64_t>::min());
}

TEST(LayoutTreeFixed, ConversionTable) {
  // Halves round away from zero: 0.5 / 64 scales to 0.5 and gives 1, its negative gives -1. Finite
  // values out of range clamp, while NaN and both infinities give 0.
  struct Case {
    float in;
    std::int64_t want;
  };
  const Case cases[] = {
      {0.5f / 64, 1},  {-0.5f / 64, -1}, {1.0f, 64},        {10.3f, 659}, {nan, 0},
      {inf, 0},        {-inf, 0},        {1e30f, INT64_MAX}, {-1e30f, INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(welmo_layout::units::to_fixed64(c.in), c.want) << c.in;
  // The way back is exact here: 595 / 64 = 9.296875.
  EXPECT_EQ(welmo_layout::units::from_fixed64(595), 9.296875f);
  // The 64-bit form keeps positions a float would round, and sums saturate.
  EXPECT_EQ(welmo_layout::units::to_fixed64_f64(16777217.0), 16777217LL * 64);
  EXPECT_EQ(welmo_layout::units::to_fixed64_f64(-0.5 / 64), -1);
  EXPECT_EQ(welmo_layout::units::to_fixed64_f64(std::nan("")), 0);
  EXPECT_EQ(welmo_layout::units::from_fixed64_f64(16777217LL * 64), 16777217.0);
  EXPECT_EQ(welmo_layout::units::add_fixed64(INT64_MAX, 64), INT64_MAX);
  EXPECT_EQ(welmo_layout::units::add_fixed64(-64, 32), -32);
}

TEST(LayoutTreeContentRect, Cases) {
  // One node with its rect and padding. With second_node set, the checked node is a child of node
  // 0 instead of node 0 itself.
  struct Case {
    const char* what;
    bool second_node;
    bool scroll;
    welmo_layout::units::Rect r;
    welmo_layout::style::Edges padding;
    welmo_layout::units::Rect want;
  };
  // Edges are given as left, top, right, bottom. For {5, 6, 7, 8} on 100x50 the width is 100 - 5 -
  // 7 = 88 and the height 50 - 6 - 8 = 36. Oversized padding clamps the size to 0 but still moves
  // the origin, whereas a NaN in the rect empties the whole result.
  const Case cases[] = {
      {"first root keeps its padding", false, false, {0, 0, 100, 50}, {5, 5, 5, 5}, {0, 0, 100, 50}},
      {"scrolling first root subtracts it", false, true, {0, 0, 100, 50}, {5, 6, 7, 8},
       {5, 6, 88, 36}},
      {"other nodes subtract it", true, false, {10, 20, 100, 50}, {5, 6, 7, 8}, {15, 26, 88, 36}},
      {"padding larger than the box", true, false, {0, 0, 10, 10}, {8, 8, 8, 8}, {8, 8, 0, 0}},
      {"NaN rect component", true, false, {0, nan, 10, 10}, {}, {0, 0, 0, 0}},
      {"bad padding is sanitized", true, false, {0, 0, 10, 10}, {nan, -4, inf, 1}, {0, 0, 10, 9}},
  };
  for (const Case& c : cases) {
    welmo_layout::tree::LayoutTree t = small_tree();
    welmo_layout::style::LayoutStyle s;
    s.padding = c.padding;
    s.scroll_y = c.scroll;
    auto n = t.append_node(welmo_layout::tree::kNone, s, 0, 0);
    if (c.second_node) n = t.append_node(n, s, 0, 0);
    // Creates the rect slot that the next line writes, so no layout solve is needed.
    t.fill_derived_lists();
    t.rect[n] = c.r;
    EXPECT_EQ(t.content_rect(n), c.want) << c.what;
  }
  welmo_layout::tree::LayoutTree t = small_tree();
  // With no nodes at all, index 0 is out of range too and yields an empty rect.
  EXPECT_EQ(t.content_rect(0), welmo_layout::units::Rect{});
}

TEST(LayoutTreeSnap, Cases) {
  struct Case {
    welmo_layout::units::Rect r;
    float scale;
    welmo_layout::units::Rect want;
  };
  // Both edges are scaled and rounded, halves upward, and the size is their difference. For the
  // second row 10 * 0.25 = 2.5 gives 3 and 20 * 0.25 = 5, so the width is 2. In the fourth, -1.5
  // gives -1 and the far edge -0.5 gives 0. Unusable scales and rects that are not finite give an
  // empty rect.
  const Case cases[] = {
      {{0.3f, 0.3f, 10, 10}, 1.5f, {0, 0, 15, 15}},
      {{10, 10, 10, 10}, 0.1f, {3, 3, 2, 2}},  // scale below 0.25 snaps with 0.25
      {{1.5f, 2.5f, 3, 4}, 1.0f, {2, 3, 3, 4}},
      {{-1.5f, -0.4f, 1, 1}, 1.0f, {-1, 0, 1, 1}},
      {{5, 5, -10, 2}, 1.0f, {5, 5, 0, 2}},  // negative width gives 0
      {{0, 0, 10, 10}, 0.0f, {}},
      {{0, 0, 10, 10}, nan, {}},
      {{0, 0, 10, 10}, inf, {}},
      {{0, 0, 10, 10}, -1.0f, {}},
      {{0, 0, nan, 10}, 1.0f, {}},
      {{inf, 0, 10, 10}, 1.0f, {}},
      {{3e38f, 0, 3e38f, 10}, 2.0f, {}},  // the far edge overflows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(welmo_layout::units::snap_to_pixels(c.r, c.scale), c.want) << c.r.x << "," << c.r.width << " @" << c.scale;
  }
}

TEST(LayoutTreeSetRect, SubtractsParentScrollAndSnaps) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  // The parent scroll arrives in 64ths, so 64 means one unit: 659 - 64 = 595, which is 9.296875.
  // The unscrolled rect keeps 10.3 as passed, without a trip through fixed point.
  t.set_rect(n, {10.3f, 20, 50, 10}, 64, 0, 1.0f);
  EXPECT_EQ(t.unscrolled_rect[n], (welmo_layout::units::Rect{10.3f, 20, 50, 10}));
  EXPECT_EQ(t.rect[n], (welmo_layout::units::Rect{9.296875f, 20, 50, 10}));
  EXPECT_EQ(t.pixel_rect[n], (welmo_layout::units::Rect{9, 20, 50, 10}));

  // Saturating subtraction of an extreme offset.
  t.set_rect(n, {0, -1, 5, 5}, std::numeric_limits<std::int64_t>::min(),
             std::numeric_limits<std::int64_t>::max(), 1.0f);
  EXPECT_TRUE(std::isfinite(t.rect[n].x));
  // 0 minus the smallest 64-bit value does not fit and clamps to the largest; divided by 64 that
  // is about 1.44e17. The y axis clamps the same way at the other end.
  EXPECT_GT(t.rect[n].x, 1e17f);
  EXPECT_LT(t.rect[n].y, -1e17f);
}

TEST(LayoutTreeSetRect, SkipsSnappingWhenNothingChanged) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  // The skip depends on the scale too, so last_scale has to equal the scale passed to set_rect for
  // the second call to count as unchanged.
  t.last_scale = 1.0f;
  t.set_rect(n, {1, 2, 3, 4}, 0, 0, 1.0f);
  EXPECT_EQ(t.pixel_rect[n], (welmo_layout::units::Rect{1, 2, 3, 4}));
  t.pixel_rect[n] = {7, 7, 7, 7};  // a marker the second call must keep
  t.set_rect(n, {1, 2, 3, 4}, 0, 0, 1.0f);
  EXPECT_EQ(t.pixel_rect[n], (welmo_layout::units::Rect{7, 7, 7, 7}));
  t.set_rect(n, {1, 2, 3, 4}, 0, 0, 1.5f);  // scale changed: snapped again
  // The right edge is (1 + 3) * 1.5 = 6 and the left 1.5 rounds to 2, so the width is 4; rounding
  // the scaled width 4.5 by itself would give 5.
  EXPECT_EQ(t.pixel_rect[n], (welmo_layout::units::Rect{2, 3, 4, 6}));
}

TEST(LayoutTreeSetRect, NanWidthIsKeptButNotSnapped) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  t.last_scale = 1.0f;
  // Makes the pixel_rect slot available for the marker before any set_rect call.
  t.fill_derived_lists();
  t.pixel_rect[n] = {7, 7, 7, 7};
  for (int i = 0; i < 2; ++i) {  // a NaN never compares equal, so both calls store
    t.set_rect(n, {1, 2, nan, 4}, 0, 0, 1.0f);
    EXPECT_TRUE(std::isnan(t.rect[n].width));
    EXPECT_TRUE(std::isnan(t.unscrolled_rect[n].width));
    EXPECT_EQ(t.pixel_rect[n], welmo_layout::units::Rect{});
    // Puts the marker back so the second round proves that it wrote the empty rect again.
    t.pixel_rect[n] = {7, 7, 7, 7};
  }
}

TEST(LayoutTreeClear, EmptiesNodesAndKeepsMemoState) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  t.append_node(root, {}, 0, 0);
  // Gives the tree a content record and text bytes, so the checks that both are empty after clear
  // mean something.
  t.set_text(1, "x", 0, 10);
  t.begin_measure_pass();
  t.last_scale = 2.0f;
  t.clear();
  EXPECT_EQ(t.node_count(), 0u);
  EXPECT_TRUE(t.content_records.empty());
  EXPECT_TRUE(t.text_bytes.empty());
  // The memo outlives the nodes: one pass was begun, and its generation and two entries, one per
  // node, are still there, as is the last scale.
  EXPECT_EQ(t.measure_generation, 1u);
  EXPECT_EQ(t.measure_memo.size(), 2u);
  EXPECT_EQ(t.last_scale, 2.0f);
  // Numbering starts again at 0, so node indices held from before a clear now refer to other
  // nodes.
  EXPECT_EQ(t.append_node(welmo_layout::tree::kNone, {}, 0, 0), 0u);
}

TEST(LayoutTreeMemo, GenerationWrapResetsEntries) {
  welmo_layout::tree::LayoutTree t = small_tree();
  t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  // Two steps before the 32-bit counter wraps, so the first pass reaches the maximum and the
  // second has to wrap.
  t.measure_generation = 0xFFFFFFFEu;
  t.begin_measure_pass();
  EXPECT_EQ(t.measure_generation, 0xFFFFFFFFu);
  t.measure_memo[0] = {0xFFFFFFFFu, 1.0f, 2.0f, 0};
  t.begin_measure_pass();
  // The wrapped counter skips 0 and the entries are reset to 0, so an entry stamped before the
  // wrap cannot match a later pass that reaches the same number.
  EXPECT_EQ(t.measure_generation, 1u);
  EXPECT_EQ(t.measure_memo[0].generation, 0u);
}

TEST(LayoutTreeText, RejectsInvalidSlices) {
  welmo_layout::tree::LayoutTree t = small_tree();
  const auto n = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  EXPECT_FALSE(t.set_text(3, "x", 0, 10));
  // C3 A9 is one two-byte UTF-8 character. The hex escape ends before the l, which is not a hex
  // digit.
  ASSERT_TRUE(t.set_text(n, "h\xC3\xA9llo", 2, 10));
  EXPECT_EQ(t.node_text(n), "h\xC3\xA9llo");
  // set_text still accepts the broken bytes; the validity check shows when node_text reads them
  // and returns no value.
  ASSERT_TRUE(t.set_text(n, "bad \xC3", 2, 10));  // truncated sequence
  EXPECT_EQ(t.content_records.size(), 1u);      // the record is reused
  EXPECT_FALSE(t.node_text(n).has_value());
  ASSERT_TRUE(t.set_text(n, "", 2, 10));
  EXPECT_FALSE(t.node_text(n).has_value());
  // Valid text again, so that the changed length on the next line is the only reason for the last
  // lookup to fail.
  ASSERT_TRUE(t.set_text(n, "ok", 2, 10));
  t.content_records[0].text_length = 1000;  // slice beyond text_bytes
  EXPECT_FALSE(t.node_text(n).has_value());
}

}  // namespace tree_test
