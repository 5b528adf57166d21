/*
 * Compares StatCacheRows with a std::map that is given the same operations. A random run mixes
 * inserts, overwrites and lookups, and after each round the two are walked side by side. A second
 * test covers building from lists, at() and comparison. The rows must answer as the sorted map
 * does, also for absent keys.
 */
#include "vesk-client/workspace/stat_cache_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace workspace_stat_cache_rows_test {

using vesk_client::workspace::StatCacheEntry;
using vesk_client::workspace::StatCacheRows;
using Model = std::map<std::string, StatCacheEntry>;

// The entry depends on n alone, so expected values can be rebuilt instead of stored. For n above 0
// mtime is negative and ctime lies beyond 64 bits; entry(33) sets hash byte 1 to 33.
StatCacheEntry entry(std::uint64_t n) {
  StatCacheEntry e{.size = n,
                   .mtime_ns = -static_cast<__int128>(n),
                   .ctime_ns = static_cast<__int128>(n) << 70,
                   .manifest_whole_hash = {}};
  e.manifest_whole_hash.bytes[n % 32] = static_cast<std::uint8_t>(n);
  return e;
}

void expect_same(const StatCacheRows& rows, const Model& model) {
  ASSERT_EQ(rows.size(), model.size());
  auto it = rows.begin();
  for (const auto& [path, e] : model) {
    // The end is checked before each dereference, so an iteration that stops short fails the test
    // instead of reading past the end.
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->first, path);
    EXPECT_EQ(it->second, e);
    ++it;
  }
  EXPECT_EQ(it, rows.end());
  EXPECT_EQ(static_cast<Model>(rows), model);
}

TEST(StatCacheRows, AnswersAsASortedMapOverRandomInsertsAndLookups) {
  // Paths that share folder prefixes and sort around '/' and '.'.
  const std::vector<std::string> names = {"a", "a.txt", "a/b", "a/b/c.bin", "a-b", "a0", "b", "", "Z", "a/b.c",
                                          "\xc3\xa9t\xc3\xa9", "a/b/c/d/e/f/g/h.dds"};
  std::mt19937 rng(164);
  for (int round = 0; round < 20; ++round) {
    StatCacheRows rows;
    Model model;
    for (int step = 0; step < 200; ++step) {
      // With a suffix the path sorts among its neighbours by the slash: a-b and a.txt come before
      // a/7, and a0 comes after it.
      const std::string path = names[rng() % names.size()] + (rng() % 3 == 0 ? fmt::format("/{}", rng() % 50) : "");
      switch (rng() % 4) {
        case 0:
        case 1: {
          const StatCacheEntry e = entry(rng() % 1000);
          rows[path] = e;
          model[path] = e;
          break;
        }
        case 2: {
          const auto found = rows.find(path);
          const auto expected = model.find(path);
          ASSERT_EQ(found == rows.end(), expected == model.end()) << path;
          if (expected != model.end()) {
            EXPECT_EQ(found->second, expected->second);
          }
          EXPECT_EQ(rows.contains(path), model.contains(path));
          EXPECT_EQ(rows.count(path), model.count(path));
          break;
        }
        default: {
          const auto at = rows.lower_bound(path);
          const auto expected = model.lower_bound(path);
          ASSERT_EQ(at == rows.end(), expected == model.end()) << path;
          if (expected != model.end()) {
            EXPECT_EQ(at->first, expected->first);
          }
          break;
        }
      }
    }
    expect_same(rows, model);
    // Rows built from a sorted range must equal rows grown in random order, so equality cannot
    // depend on the history of inserts.
    EXPECT_EQ(rows, StatCacheRows(model.begin(), model.end()));
  }
}

TEST(StatCacheRows, BuildsFromListsAndComparesRowByRow) {
  // For the repeated b the later entry wins, unlike a std::map built from a list, which keeps the
  // first of equal keys.
  const StatCacheRows rows{{"b", entry(2)}, {"a", entry(1)}, {"b", entry(3)}};
  expect_same(rows, Model{{"a", entry(1)}, {"b", entry(3)}});
  EXPECT_EQ(rows.at("b"), entry(3));
  EXPECT_THROW((void)rows.at("c"), std::out_of_range);
  EXPECT_NE(rows, (StatCacheRows{{"a", entry(1)}, {"b", entry(2)}}));
  EXPECT_NE(rows, (StatCacheRows{{"a", entry(1)}, {"c", entry(3)}}));
  EXPECT_NE(rows, (StatCacheRows{{"a", entry(1)}}));
  EXPECT_TRUE(StatCacheRows{}.empty());
  EXPECT_EQ(StatCacheRows{}.find("a"), StatCacheRows{}.end());
}

}  // namespace workspace_stat_cache_rows_test
