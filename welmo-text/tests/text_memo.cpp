// The memo in front of the run cache: texts compared in full, results with
// their items, and two generations with copy-forward.
#include "welmo-text/text_memo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_memo_test {

using namespace welmo_text::text_memo;

struct Params {
  std::uint32_t width = 0;
  friend bool operator==(const Params&, const Params&) = default;
  [[nodiscard]] std::uint64_t hash() const { return width * 0x9E3779B97F4A7C15ull; }
};

using Memo = TextMemo<Params, int, int>;

std::vector<int> items_of(const Memo::Found& f) { return {f.items.begin(), f.items.end()}; }

TEST(TextMemo, HitsOnlyTheSameTextAndParameters) {
  Memo memo;
  const std::vector<int> lines{1, 2, 3};
  memo.insert("alpha", {10}, 7, lines);
  memo.insert("", {10}, 8, {});
  Memo::Found f;
  ASSERT_TRUE(memo.find("alpha", {10}, f));
  EXPECT_EQ(f.value, 7);
  EXPECT_EQ(items_of(f), lines);
  ASSERT_TRUE(memo.find("", {10}, f));
  EXPECT_EQ(f.value, 8);
  EXPECT_TRUE(f.items.empty());
  EXPECT_FALSE(memo.find("alpha", {11}, f));
  EXPECT_FALSE(memo.find("alphb", {10}, f));  // same length, other bytes
  EXPECT_FALSE(memo.find("alph", {10}, f));
  memo.erase_if([](const Params& p) { return p.width == 10; });
  EXPECT_FALSE(memo.find("alpha", {10}, f));
  EXPECT_EQ(memo.size(), 0u);
  // Too long to keep.
  memo.insert(std::string(kMaxMemoText + 1, 'x'), {1}, 1, {});
  EXPECT_EQ(memo.size(), 0u);
}

TEST(TextMemo, UsedEntriesSurviveGenerationSwitchesAndUnusedOnesEndAfterTwo) {
  Memo memo;
  const std::vector<int> lines{4, 5, 6};
  const auto fill = [&](const char* prefix, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) memo.insert(prefix + std::to_string(i), {1}, 0, lines);
  };
  memo.insert("keep", {1}, 42, lines);
  fill("a", kMemoEntries - 1);  // the current generation is full
  memo.insert("b", {1}, 0, {});  // switches: "keep" is now in the previous one
  fill("c", kMemoEntries - 1);  // full again
  Memo::Found f;
  // Copied forward by a store that itself switches generations, which drops
  // the generation the items are read from.
  ASSERT_TRUE(memo.find("keep", {1}, f));
  EXPECT_EQ(f.value, 42);
  EXPECT_EQ(items_of(f), lines);
  EXPECT_FALSE(memo.find("a0", {1}, f));  // two generations back
  ASSERT_TRUE(memo.find("c0", {1}, f));   // the previous generation
  EXPECT_EQ(items_of(f), lines);
  ASSERT_TRUE(memo.find("keep", {1}, f));
  EXPECT_EQ(items_of(f), lines);
}

}  // namespace text_memo_test
