// The command palette's model: fuzzy scores and positions, ranking with
// pinned and recent ids, query modes, the ranking cache and the range label.
#include "welmo-widgets/virtual_views/palette_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palette_model_test {

namespace pm = welmo_widgets::virtual_views::palette_model;
using pm::CommandPaletteState;
using pm::PaletteEntry;
using pm::PaletteMode;

// Gives a braced list a concrete vector type and wraps it in parentheses, without which the commas
// would split the arguments of EXPECT_EQ.
std::vector<std::uint64_t> P(std::initializer_list<std::uint64_t> v) { return v; }

TEST(FuzzyMatch, ScoresAndPositions) {
  struct Case {
    const char* hay;
    const char* needle;
    // No value means no match, which differs from the score 0 an empty needle gets.
    std::optional<std::int32_t> score;
    std::vector<std::uint64_t> positions;
  };
  // The one-letter rows show the parts of a score: 10 for a match or 28 at a word start, less the
  // position plus one. So "f" in "openFile" at position 4 gives 28 - 5 = 23. Positions count
  // characters, not bytes, which is why "a" after "é" is at 1.
  const std::vector<Case> cases{
      {"Refresh Workspace", "rw", 54, P({0, 8})},
      {"abc", "abc", 82, P({0, 1, 2})},
      {"abc", "ABC", 82, P({0, 1, 2})},
      {"openFile", "f", 28 - 5, P({4})},         // lower-to-upper hump
      {"open_file", "f", 28 - 6, P({5})},        // after a non-alphanumeric
      {"xaxb", "b", 10 - 4, P({3})},
      {"éa", "a", 10 - 2, P({1})},               // é counts as a letter
      {"Éa", "é", std::nullopt, P({})},          // only ASCII folds
      {"abc", "abcd", std::nullopt, P({})},
      {"abc", "ca", std::nullopt, P({})},
      {"abc", "", 0, P({})},
  };
  // Starts with a stray value and is shared by the cases, so fuzzy_match has to clear it on each
  // call, also when nothing matches.
  std::vector<std::uint64_t> pos{99};
  for (const Case& c : cases) {
    EXPECT_EQ(pm::fuzzy_match(c.hay, c.needle, pos), c.score) << c.hay << " / " << c.needle;
    EXPECT_EQ(pos, c.positions) << c.hay << " / " << c.needle;
  }
}

TEST(PaletteQuery, ModesAndFilters) {
  struct Case {
    const char* query;
    PaletteMode mode;
    const char* filter;
    const char* chip;
  };
  // Blanks after a mode sign are dropped, the no-break space included, but without a sign the text
  // is kept as typed, leading blank and all.
  for (const Case& c : {Case{">ref", PaletteMode::Commands, "ref", "Commands"},
                        Case{">  \u00A0ref", PaletteMode::Commands, "ref", "Commands"},
                        Case{"@", PaletteMode::Symbols, "", "Symbols"},
                        Case{"#x", PaletteMode::Tags, "x", "Tags"},
                        Case{" ref", PaletteMode::All, " ref", ""}}) {
    const auto q = pm::parse_query(c.query);
    EXPECT_EQ(q.mode, c.mode) << c.query;
    EXPECT_EQ(q.filter, c.filter) << c.query;
    EXPECT_EQ(pm::mode_chip(q.mode), c.chip) << c.query;
  }
}

// The tests name entries by their index here, so reordering them breaks the expectations. The last
// label has the one "@", which makes it the sole Symbols result, and no label has a "#", so Tags
// finds nothing.
std::vector<PaletteEntry> entries() {
  return {{"refresh", "Refresh Workspace", "F5"},
          {"commit", "Commit Changes", "Ctrl+Enter"},
          {"update", "Update", ""},
          {"mail", "Send to @team", ""}};
}

std::vector<std::uint64_t> order(const CommandPaletteState& s) {
  std::vector<std::uint64_t> v;
  for (const auto& f : s.filtered) v.push_back(f.entry);
  return v;
}

TEST(PaletteRank, UnfilteredKeepsArrayOrderAndPinnedOutranksRecent) {
  auto s = CommandPaletteState::make();
  const auto e = entries();
  pm::rank_entries(s, e, PaletteMode::All, "");
  EXPECT_EQ(order(s), P({0, 1, 2, 3}));
  s.recent_ids = {"update", "commit"};
  s.pinned_ids = {"mail"};
  pm::rank_entries(s, e, PaletteMode::All, "");
  // The pinned entry leads, the recent ones follow from newest to oldest, and the entry that is
  // neither comes last.
  EXPECT_EQ(order(s), P({3, 2, 1, 0}));
  EXPECT_EQ(s.filtered[0].score, 20000);
  EXPECT_EQ(s.filtered[1].score, 10000);
  // Each step back in the recent list costs 10, so "commit" in second place gets 10000 - 10.
  EXPECT_EQ(s.filtered[2].score, 9990);
  s.pinned_ids = {"commit"};
  pm::rank_entries(s, e, PaletteMode::All, "");
  EXPECT_EQ(s.filtered[0].entry, 1u);
  // Both bonuses add up: 20000 for the pin and 9990 for second place among the recent ids.
  EXPECT_EQ(s.filtered[0].score, 20000 + 9990);
  EXPECT_TRUE(s.filtered[0].recent && s.filtered[0].pinned);
}

TEST(PaletteRank, FilterAndModes) {
  auto s = CommandPaletteState::make();
  const auto e = entries();
  pm::rank_entries(s, e, PaletteMode::Symbols, "");
  EXPECT_EQ(order(s), P({3}));
  pm::rank_entries(s, e, PaletteMode::Commands, "ref");
  EXPECT_EQ(order(s), P({0}));
  pm::rank_entries(s, e, PaletteMode::Tags, "");
  EXPECT_TRUE(s.filtered.empty());
  s.pinned_ids = {"update"};
  pm::rank_entries(s, e, PaletteMode::All, "u");
  ASSERT_FALSE(s.filtered.empty());
  EXPECT_EQ(s.filtered[0].entry, 2u);  // pinned +50
}

TEST(PaletteRank, CacheRebuildsOnEveryInputItDependsOn) {
  auto s = CommandPaletteState::make();
  auto e = entries();
  // The return value tells whether the ranking was rebuilt; false means the cached list was kept.
  EXPECT_TRUE(pm::rank_entries(s, e, PaletteMode::Commands, "re"));
  EXPECT_FALSE(pm::rank_entries(s, e, PaletteMode::Commands, "re"));
  // Same filter, other mode.
  EXPECT_TRUE(pm::rank_entries(s, e, PaletteMode::Symbols, "re"));
  EXPECT_TRUE(s.filtered.empty());
  // "@" after "": same (empty) filter hash.
  EXPECT_TRUE(pm::rank_entries(s, e, PaletteMode::All, ""));
  EXPECT_TRUE(pm::rank_entries(s, e, PaletteMode::Symbols, ""));
  EXPECT_EQ(order(s), P({3}));
  // Re-running a recent command: same length, other order.
  s.recent_ids = {"update", "commit"};
  pm::rank_entries(s, e, PaletteMode::All, "");
  EXPECT_EQ(s.filtered[0].entry, 2u);
  // Moves "commit" ahead of "update" while the list stays at two ids, so a cache key built on its
  // length would miss the change.
  s.push_recent("commit");
  EXPECT_TRUE(pm::rank_entries(s, e, PaletteMode::All, ""));
  EXPECT_EQ(s.filtered[0].entry, 1u);
  // A relabelled middle entry.
  pm::rank_entries(s, e, PaletteMode::All, "zz");
  EXPECT_TRUE(s.filtered.empty());
  // The count and the first and last entries stay the same, so the cache has to take the labels in
  // between into account.
  e[2].label = "Zzz";
  EXPECT_TRUE(pm::rank_entries(s, e, PaletteMode::All, "zz"));
  EXPECT_EQ(order(s), P({2}));
}

TEST(PaletteRecent, MovesToFrontAndCaps) {
  auto s = CommandPaletteState::make();
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h"}) s.push_recent(id);
  EXPECT_EQ(s.recent_ids.size(), 8u);
  // The list was h g f e d c b a, so this overwrites c and leaves b in it twice.
  s.recent_ids[5] = "b";  // a stray copy elsewhere
  s.push_recent("e");
  EXPECT_EQ(s.recent_ids.front(), "e");
  EXPECT_EQ(std::count(s.recent_ids.begin(), s.recent_ids.end(), "e"), 1);
  // Both copies are removed and one goes to the front, which takes the list from 8 to 7: b e h g f
  // d a.
  s.push_recent("b");
  EXPECT_EQ(std::count(s.recent_ids.begin(), s.recent_ids.end(), "b"), 1);
  EXPECT_EQ(s.recent_ids.size(), 7u) << "both copies of b went";
  // Fills the free place, so the list is at its limit of 8 again and "a" is still last.
  s.push_recent("new");
  EXPECT_EQ(s.recent_ids.back(), "a");
  s.push_recent("newer");
  EXPECT_EQ(s.recent_ids.size(), 8u);
  EXPECT_EQ(s.recent_ids.front(), "newer");
  EXPECT_EQ(std::find(s.recent_ids.begin(), s.recent_ids.end(), "a"), s.recent_ids.end()) << "oldest dropped";
  // Even with a limit of 0 the id just pushed is kept, so the list holds one entry, not none.
  s.recent_limit = 0;
  s.push_recent("x");
  EXPECT_EQ(s.recent_ids, (std::vector<std::string>{"x"}));
}

TEST(PaletteRangeLabel, FormatsAndCuts) {
  EXPECT_EQ(pm::format_range_label(1, 8, 42), "1-8 / 42");
  EXPECT_EQ(pm::format_range_label(1, 8, 9), "1-8 / 9");
  const std::string big = pm::format_range_label(~0ull, ~0ull, ~0ull);
  // Uncut, the text would be 20 + 1 + 20 + 3 + 20 = 64 characters; the label stops at 32, in the
  // middle of the second number.
  EXPECT_EQ(big.size(), 32u);
  EXPECT_EQ(big.substr(0, 21), "18446744073709551615-");
}

TEST(PaletteState, Defaults) {
  const auto s = CommandPaletteState::make();
  EXPECT_EQ(s.query.placeholder, "Type a command...");
  EXPECT_EQ(s.recent_limit, 8u);
  // The largest count stands for "nothing ranked yet", as no real entry list can have that size.
  EXPECT_EQ(s.cache_entry_count, ~0ull);
  EXPECT_TRUE(s.shortcut_enabled);
  EXPECT_FALSE(s.open);
  // Room for 16 positions is reserved up front, so short matches need not allocate.
  EXPECT_GE(s.match_positions.capacity(), 16u);
}

}  // namespace palette_model_test
