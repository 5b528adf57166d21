#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-testing/splitmix.hpp"
#include "welmo-table/height_tree.hpp"

namespace height_tree_test {

using welmo_table::height_tree::HeightTree;

// The naive model: one height per row and a prefix array rebuilt on demand.
struct Naive {
  std::int64_t def;
  std::vector<std::int64_t> h;

  void set(std::uint64_t r, std::int64_t v) {
    if (r < h.size()) h[r] = std::max<std::int64_t>(v, 64);
  }
  void resize(std::uint64_t n) { h.resize(n, def); }
  std::vector<std::int64_t> prefix() const {
    std::vector<std::int64_t> p(h.size() + 1, 0);
    for (std::size_t i = 0; i < h.size(); ++i) p[i + 1] = p[i] + h[i];
    return p;
  }
};

void expect_same(const HeightTree& t, const Naive& n, std::uint64_t& seed, const char* when) {
  const auto p = n.prefix();
  const std::uint64_t rows = n.h.size();
  ASSERT_EQ(t.row_count(), rows) << when;
  ASSERT_EQ(t.total_height(), p.back()) << when;
  std::vector<std::uint64_t> probes = {0, 1, 1023, 1024, 65535, 65536, 65537, 131071, 131072, rows - 1, rows};
  for (int i = 0; i < 400; ++i) probes.push_back(vesk_testing::splitmix64(seed) % (rows + 2));
  for (const std::uint64_t r : probes) {
    if (r > rows) continue;
    ASSERT_EQ(t.row_top(r), p[r]) << when << " row_top " << r;
    ASSERT_EQ(t.height_of(r), r < rows ? n.h[r] : 0) << when << " height_of " << r;
    if (r < rows) {
      // Every position inside the row, at both of its edges, finds it.
      ASSERT_EQ(t.row_at(std::max<std::int64_t>(p[r], 1)), r == 0 ? 0 : r) << when << " row_at top " << r;
      ASSERT_EQ(t.row_at(p[r + 1] - 1), p[r + 1] - 1 < 1 ? 0 : r) << when << " row_at bottom " << r;
    }
  }
  for (int i = 0; i < 200; ++i) {
    const std::int64_t y = static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % (p.back() + 10));
    const std::uint64_t want =
        y < 1 ? 0
              : std::min<std::uint64_t>(rows - 1, std::upper_bound(p.begin(), p.end(), y) - p.begin() - 1);
    ASSERT_EQ(t.row_at(y), want) << when << " row_at " << y;
  }
}

TEST(HeightTree, MatchesANaivePrefixModelAcrossPagesAndBlocks) {
  constexpr std::int64_t kDef = 1792;
  constexpr std::uint64_t kRows = 300000;
  for (const std::uint64_t base_seed : {1ull, 2ull, 3ull}) {
    std::uint64_t seed = base_seed;
    HeightTree t(kRows, kDef);
    Naive n{kDef, std::vector<std::int64_t>(kRows, kDef)};
    // Rows near the page and block edges, where the levels meet.
    const std::uint64_t hot[] = {0, 1023, 1024, 8191, 8192, 65535, 65536, 65537, 131071, 131072, 299999};
    for (int step = 0; step < 60; ++step) {
      const std::uint64_t op = vesk_testing::splitmix64(seed) % 10;
      auto pick_row = [&] {
        const std::uint64_t r = vesk_testing::splitmix64(seed);
        return (r & 1) ? hot[(r >> 1) % std::size(hot)] : (r >> 1) % (n.h.size() + 5);
      };
      auto pick_height = [&] {
        const std::uint64_t r = vesk_testing::splitmix64(seed) % 4;
        if (r == 0) return kDef;  // back to the default
        if (r == 1) return std::int64_t{10};  // below 1 px
        return static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % 20000);
      };
      if (op < 6) {
        const std::uint64_t r = pick_row();
        const std::int64_t h = pick_height();
        t.set_height(r, h);
        n.set(r, h);
      } else if (op < 9) {
        std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
        const std::uint64_t count = 1 + vesk_testing::splitmix64(seed) % 40;
        for (std::uint64_t i = 0; i < count; ++i) pairs.emplace_back(pick_row(), pick_height());
        t.set_heights(pairs);
        for (const auto& [r, h] : pairs) n.set(r, h);
      } else {
        const std::uint64_t rows = 60000 + vesk_testing::splitmix64(seed) % 250000;
        t.set_row_count(rows);
        n.resize(rows);
      }
      expect_same(t, n, seed, "after a step");
      if (HasFatalFailure()) return;
    }
  }
}

TEST(HeightTree, ManyPairsRebuildOnceAndAgreeWithPerPairUpdates) {
  constexpr std::uint64_t kRows = 10 * 65536;
  std::uint64_t seed = 7;
  std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
  for (int i = 0; i < 3000; ++i) {
    pairs.emplace_back(vesk_testing::splitmix64(seed) % kRows,
                       64 + static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % 5000));
  }
  HeightTree batched(kRows, 1792);
  batched.set_heights(pairs);  // far above the threshold: one rebuild
  HeightTree single(kRows, 1792);
  for (const auto& [r, h] : pairs) single.set_height(r, h);
  HeightTree small(kRows, 1792);
  for (const auto& pr : pairs) small.set_heights(std::span(&pr, 1));  // under the threshold
  EXPECT_EQ(batched.total_height(), single.total_height());
  EXPECT_EQ(batched.delta_total(), single.delta_total());
  for (std::uint64_t r = 0; r <= kRows; r += 997) {
    ASSERT_EQ(batched.row_top(r), single.row_top(r)) << r;
    ASSERT_EQ(small.row_top(r), single.row_top(r)) << r;
  }
  for (std::int64_t y = 0; y < single.total_height(); y += 1234567) {
    ASSERT_EQ(batched.row_at(y), single.row_at(y)) << y;
  }
}

TEST(HeightTree, ResettingEveryRowReturnsToUniformMode) {
  HeightTree t(200000, 1792);
  std::vector<std::pair<std::uint64_t, std::int64_t>> back;
  for (std::uint64_t r = 0; r < 200000; r += 4999) {
    t.set_height(r, 3000);
    back.emplace_back(r, 1792);
  }
  EXPECT_FALSE(t.uniform());
  EXPECT_GT(t.block_count(), 0u);
  t.set_heights(back);
  EXPECT_TRUE(t.uniform());
  EXPECT_EQ(t.block_count(), 0u);
  EXPECT_EQ(t.live_pages(), 0u);
  EXPECT_EQ(t.total_height(), 200000 * 1792);

  t.set_height(70000, 100);
  t.set_height(70000, 1792);
  EXPECT_TRUE(t.uniform());
  EXPECT_EQ(t.memory_bytes(), 0u);
}

TEST(HeightTree, EdgeVectors) {
  HeightTree three(3, 1792);
  EXPECT_EQ(three.row_top(2), 3584);
  EXPECT_EQ(three.row_at(3583), 1u);
  EXPECT_EQ(three.row_at(0), 0u);
  EXPECT_EQ(three.row_at(5376), 2u);
  EXPECT_EQ(three.height_of(3), 0);

  // A default at the tree's own default does nothing in uniform mode.
  three.set_height(1, 1792);
  EXPECT_TRUE(three.uniform());

  // Below 1 px is stored as 1 px, and so is a default below it.
  three.set_height(1, 5);
  EXPECT_EQ(three.height_of(1), 64);
  EXPECT_EQ(HeightTree(4, 3).default_height(), 64);

  // Shrinking below a changed row forgets it; growing back gives the default.
  HeightTree t(70000, 1792);
  t.set_height(69000, 4000);
  t.set_height(100, 4000);
  t.set_row_count(68000);
  t.set_row_count(70000);
  EXPECT_EQ(t.height_of(69000), 1792);
  EXPECT_EQ(t.height_of(100), 4000);
  t.set_row_count(50);
  EXPECT_EQ(t.height_of(100), 0);
  t.set_row_count(70000);
  EXPECT_EQ(t.height_of(100), 1792);
  EXPECT_TRUE(t.uniform());

  // Rows 65,535 and 65,536 lie in different pages.
  HeightTree pages(131072, 1792);
  pages.set_height(65535, 5000);
  EXPECT_EQ(pages.row_top(65536), 65535 * 1792 + 5000);
  EXPECT_EQ(pages.row_at(65535 * 1792 + 4999), 65535u);
  EXPECT_EQ(pages.row_at(65535 * 1792 + 5000), 65536u);
}

TEST(HeightTree, SumsSaturateInsteadOfWrapping) {
  const std::uint64_t rows = std::uint64_t{1} << 30;
  HeightTree t(rows, std::int64_t{1} << 40);
  EXPECT_EQ(t.total_height(), INT64_MAX);
  EXPECT_EQ(t.row_at(INT64_MAX), rows - 1);
  t.set_height(5, INT64_MAX);  // the difference is clamped to 32 bits
  EXPECT_EQ(t.height_of(5), (std::int64_t{1} << 40) + INT32_MAX);
  EXPECT_EQ(t.row_top(rows), INT64_MAX);
  EXPECT_EQ(t.row_top(6), 6 * (std::int64_t{1} << 40) + INT32_MAX);
}

}  // namespace height_tree_test
