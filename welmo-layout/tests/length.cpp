// Growing by weight, shrinking an overflowing line, and spreading a spanning
// size over tracks.
#include "welmo-layout/length.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace length_test {

using namespace welmo_layout;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The default target of -1 is expected by no row of the table, so an item that the solve skips by
// mistake shows up as a mismatch.
welmo_layout::length::FlexItem item(float weight, float base, float min, float max, float target = -1) {
  welmo_layout::length::FlexItem it;
  it.weight = weight;
  it.base = base;
  it.min = min;
  it.max = max;
  it.target = target;
  return it;
}

TEST(FlexibleLengths, ResolveTable) {
  struct Case {
    const char* what;
    std::vector<welmo_layout::length::FlexItem> items;
    float space;
    std::vector<float> want;
  };
  // The space is handed out on top of the bases: with bases 10 and 0, weights 1 and 3 and a space
  // of 100, the targets are 10 + 25 = 35 and 0 + 75 = 75. In the first row each item would get 50,
  // the second stops at its max of 20, and the first takes the other 80.
  const Case cases[] = {
      {"max freezes the second item and the rest goes to the first",
       {item(1, 0, 0, inf), item(1, 0, 0, 20)}, 100, {80, 20}},
      {"min freezes an item, the other gets the remainder",
       {item(1, 0, 70, inf), item(1, 0, 0, inf)}, 100, {70, 30}},
      {"weights summing to 0 leave targets untouched", {item(0, 5, 0, inf, 7), item(0, 5, 0, inf, 9)},
       100, {7, 9}},
      {"unequal weights with bases", {item(1, 10, 0, inf), item(3, 0, 0, inf)}, 100, {35, 75}},
      {"min above max acts as the min", {item(1, 0, 50, 20), item(1, 0, 0, inf)}, 60, {50, 10}},
      {"NaN max counts as min", {item(1, 0, 10, nan), item(1, 0, 0, inf)}, 100, {10, 90}},
      {"non-finite min counts as 0", {item(1, 0, nan, inf), item(1, 0, -inf, inf)}, 40, {20, 20}},
      {"NaN weight sum hands out nothing", {item(nan, 0, 0, inf, 3)}, 100, {3}},
  };
  for (const Case& c : cases) {
    // The solve writes targets into the items, so it works on a copy of the const table row.
    std::vector<welmo_layout::length::FlexItem> items = c.items;
    welmo_layout::length::resolve_flexible_lengths(items, c.space);
    ASSERT_EQ(items.size(), c.want.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_NEAR(items[i].target, c.want[i], 1e-3) << c.what << " item " << i;
    }
  }
}

TEST(FlexibleLengths, ResolveFreezesTheHeldItemOnly) {
  std::vector<welmo_layout::length::FlexItem> items{item(1, 0, 0, inf), item(1, 0, 0, 20)};
  welmo_layout::length::resolve_flexible_lengths(items, 100);
  // The equal share is 50. Item 1 is held at its max of 20 and stays frozen, while item 0 absorbs
  // the remainder without meeting a bound.
  EXPECT_FALSE(items[0].frozen);
  EXPECT_TRUE(items[1].frozen);
}

// The min_height of 5 differs from the min widths used below, so the vertical row shows which of
// the two serves as the floor.
welmo_layout::style::LayoutStyle shrinkable(float shrink, float min_width = 0, float max_width = inf) {
  welmo_layout::style::LayoutStyle s;
  s.flex_shrink = shrink;
  s.min_width = min_width;
  s.max_width = max_width;
  s.min_height = 5;
  return s;
}

TEST(FlexibleLengths, ShrinkTable) {
  struct Case {
    const char* what;
    std::vector<welmo_layout::style::LayoutStyle> styles;
    std::vector<float> sizes;
    float overflow;
    bool horizontal;
    std::vector<float> want;
  };
  // The loss is shared by shrink x size: an overflow of 30 over sizes 100 and 50 takes 20 and 10.
  // With a floor of 90, an equal loss of 30 would leave 70, so the first item gives up just 10 and
  // the second takes the remaining 50 of the 60.
  const Case cases[] = {
      {"proportional to shrink x size", {shrinkable(1), shrinkable(1)}, {100, 50}, 30, true, {80, 40}},
      {"zero, negative and NaN shrink never shrink",
       {shrinkable(0), shrinkable(-1), shrinkable(nan), shrinkable(inf), shrinkable(1, 40)},
       {100, 100, 100, 100, 50}, 200, true, {100, 100, 100, 100, 40}},
      {"the floor holds and the rest moves to the others", {shrinkable(1, 90), shrinkable(1)},
       {100, 100}, 60, true, {90, 50}},
      {"floor is at most the max", {shrinkable(1, 90, 30)}, {100}, 100, true, {30}},
      {"vertical uses min_height", {shrinkable(1, 90)}, {20}, 100, false, {5}},
      {"no overflow, no change", {shrinkable(1)}, {10}, 0, true, {10}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> nodes(c.styles.size());
    // The node list is the identity, so sizes[i] belongs to styles[i].
    for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
    std::vector<float> sizes = c.sizes;
    welmo_layout::length::shrink_to_fit(c.styles, nodes, sizes, 0, nodes.size(), c.overflow, c.horizontal);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_NEAR(sizes[i], c.want[i], 1e-3) << c.what << " item " << i;
    }
  }
}

TEST(FlexibleLengths, ShrinkTouchesOnlyTheLineRange) {
  const std::vector<welmo_layout::style::LayoutStyle> styles{shrinkable(1), shrinkable(1), shrinkable(1)};
  const std::vector<std::uint32_t> nodes{0, 1, 2};
  std::vector<float> sizes{100, 100, 100};
  // The range is half-open: 1 to 2 covers index 1 alone, which takes the whole 30, and its
  // neighbours must stay exactly 100.
  welmo_layout::length::shrink_to_fit(styles, nodes, sizes, 1, 2, 30, true);
  EXPECT_EQ(sizes[0], 100);
  EXPECT_NEAR(sizes[1], 70, 1e-3);
  EXPECT_EQ(sizes[2], 100);
  welmo_layout::length::shrink_to_fit(styles, nodes, sizes, 2, 99, 10, true);  // end beyond the lists is cut
  EXPECT_NEAR(sizes[2], 90, 1e-3);
}

TEST(FlexibleLengths, SpreadTable) {
  struct Case {
    const char* what;
    std::vector<float> sizes;
    std::vector<float> limits;
    float size, gap;
    std::vector<float> want;
  };
  // What is missing is the size less the tracks and the gaps between them. For 300 over 100 and 50
  // that is 150, or 75 each. With a limit of 120 the first track takes 20 and the second the other
  // 130, ending at 180. At size 160 with a gap of 10, 100 + 50 + 10 already covers it.
  const Case cases[] = {
      {"even split without limits", {100, 50}, {inf, inf}, 300, 0, {175, 125}},
      {"a limited track passes the rest on", {100, 50}, {120, inf}, 300, 0, {120, 180}},
      {"already covered", {100, 50}, {inf, inf}, 140, 0, {100, 50}},
      {"gaps count as covered", {100, 50}, {inf, inf}, 160, 10, {100, 50}},
      {"gaps reduce what is missing", {0, 0}, {inf, inf}, 110, 10, {50, 50}},
      {"every track at its limit", {10, 10}, {10, 10}, 100, 0, {10, 10}},
      {"missing limits count as unbounded", {0, 0}, {}, 10, 0, {5, 5}},
      {"no tracks", {}, {}, 10, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> sizes = c.sizes;
    welmo_layout::length::spread_over_tracks(sizes, c.limits, c.size, c.gap);
    // The count is asserted first because the loop indexes want by the track number.
    ASSERT_EQ(sizes.size(), c.want.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_NEAR(sizes[i], c.want[i], 1e-3) << c.what << " track " << i;
    }
  }
}

}  // namespace length_test
