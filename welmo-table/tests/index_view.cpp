#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-testing/splitmix.hpp"
#include "welmo-table/index_view.hpp"

namespace index_view_test {

using namespace welmo_table::index_view;
using welmo_arena::interval_set::IntervalSet;

IntervalSet set_of(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  IntervalSet s;
  for (const auto& [a, b] : ranges) s.insert(a, b);
  return s;
}

// What model_rows_to_selection must give, by looking at every position.
IntervalSet brute_to_selection(const IndexView& v, const IntervalSet& model, std::uint64_t n) {
  IntervalSet out;
  for (std::uint64_t p = 0; p < v.display_count(); ++p) {
    const auto m = v.model_row(p);
    if (m && *m < n && model.contains(*m)) out.insert(p, p);
  }
  return out;
}

TEST(IndexView, ForwardAndReverseLookups) {
  const IndexView id = IndexView::identity(10);
  EXPECT_EQ(id.model_row(9), 9u);
  EXPECT_EQ(id.model_row(10), std::nullopt);
  EXPECT_EQ(id.display_row_of(9), 9u);
  EXPECT_EQ(id.display_row_of(10), std::nullopt);

  const IndexView v = IndexView::from_indices({4, 2, 7}, 8);
  EXPECT_EQ(v.display_count(), 3u);
  EXPECT_EQ(v.model_row(0), 4u);
  EXPECT_EQ(v.model_row(3), std::nullopt);
  EXPECT_EQ(v.display_row_of(7), 2u);
  EXPECT_EQ(v.display_row_of(3), std::nullopt);
  EXPECT_EQ(v.display_row_of(std::uint64_t{1} << 40), std::nullopt);
  EXPECT_EQ(v.cache_builds(), 0u);  // small views scan
}

TEST(IndexView, ReverseCacheIsBuiltOncePerView) {
  std::vector<std::uint32_t> rows(100);
  std::iota(rows.begin(), rows.end(), 0u);
  std::reverse(rows.begin(), rows.end());
  IndexView v = IndexView::from_indices(rows, 100);
  EXPECT_EQ(v.display_row_of(0), 99u);
  EXPECT_EQ(v.display_row_of(99), 0u);
  EXPECT_EQ(v.display_row_of(150), std::nullopt);
  EXPECT_EQ(v.cache_builds(), 1u);

  // A moved view keeps its cache.
  const IndexView moved = std::move(v);
  EXPECT_EQ(moved.display_row_of(50), 49u);
  EXPECT_EQ(moved.cache_builds(), 1u);
}

TEST(IndexView, SelectionRemapCases) {
  // All 1,000 selected stays all selected through a re-sort.
  std::vector<std::uint32_t> shuffled(1000);
  std::iota(shuffled.begin(), shuffled.end(), 0u);
  std::rotate(shuffled.begin(), shuffled.begin() + 321, shuffled.end());
  const IndexView id = IndexView::identity(1000);
  const IndexView sorted = IndexView::from_indices(shuffled, 1000);
  EXPECT_EQ(remap_selection(id, sorted, set_of({{0, 999}}), 1000), set_of({{0, 999}}));

  // Display rows 0 and 1 of [5, 3, 9] are model rows 5 and 3, shown at 2 and 0 of [3, 9, 5].
  const IndexView a = IndexView::from_indices({5, 3, 9}, 10);
  const IndexView b = IndexView::from_indices({3, 9, 5}, 10);
  EXPECT_EQ(remap_selection(a, b, set_of({{0, 1}}), 10), set_of({{0, 0}, {2, 2}}));

  // A filtered view keeps only the rows it still shows.
  const IndexView filtered = IndexView::from_indices({1, 3, 5}, 10);
  EXPECT_EQ(remap_selection(IndexView::identity(10), filtered, set_of({{0, 3}}), 10), set_of({{0, 1}}));

  // Identity ranges are clamped; ranges wholly beyond the rows vanish.
  EXPECT_EQ(selection_to_model_rows(IndexView::identity(5), set_of({{3, 9}, {20, 30}})), set_of({{3, 4}}));
  EXPECT_TRUE(remap_selection(id, sorted, set_of({{0, 3}}), 0).empty());
  EXPECT_TRUE(selection_to_model_rows(IndexView::from_indices({}, 4), set_of({{0, 3}})).empty());
}

TEST(IndexView, BitsetAndCursorPathsAgreeWithBruteForce) {
  std::uint64_t seed = 11;
  // Sizes on both sides of the bit-set cut-over, ascending-ish and shuffled.
  for (const std::size_t len : {std::size_t{40}, std::size_t{256}, std::size_t{257}, std::size_t{3000}}) {
    for (int shape = 0; shape < 2; ++shape) {
      const std::uint64_t n = len + 50;
      std::vector<std::uint32_t> rows(n);
      std::iota(rows.begin(), rows.end(), 0u);
      if (shape == 1) {
        for (std::size_t i = n - 1; i > 0; --i) std::swap(rows[i], rows[vesk_testing::splitmix64(seed) % (i + 1)]);
      }
      rows.resize(len);
      const IndexView v = IndexView::from_indices(rows, n);
      for (int trial = 0; trial < 20; ++trial) {
        IntervalSet model;
        const int ranges = 1 + static_cast<int>(vesk_testing::splitmix64(seed) % 6);
        for (int r = 0; r < ranges; ++r) {
          const std::uint64_t s = vesk_testing::splitmix64(seed) % (n + 10);
          model.insert(s, s + vesk_testing::splitmix64(seed) % 40);
        }
        ASSERT_EQ(model_rows_to_selection(v, model, n), brute_to_selection(v, model, n))
            << "len " << len << " shape " << shape << " trial " << trial;
      }
    }
  }
}

TEST(IndexView, FullModelRangeSelectsEveryDisplayRow) {
  const IndexView v = IndexView::from_indices({2, 0}, 3);
  EXPECT_EQ(model_rows_to_selection(v, set_of({{0, 100}}), 3), set_of({{0, 1}}));
  EXPECT_EQ(model_rows_to_selection(v, set_of({{1, 1}}), 3), IntervalSet());
}

}  // namespace index_view_test
