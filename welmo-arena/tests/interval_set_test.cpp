/*
 * Checks a set of unsigned 64-bit values stored as inclusive ranges, first with fixed
 * before-and-after tables, then with random operations mirrored in a std::set. The tables build
 * their starting set through a helper that also confirms the fixture is in normal form: ascending
 * ranges with at least one missing value between neighbours. The random run checks that form after
 * every step, then compares the contents value by value. Both ends of the value range are
 * exercised, since stepping past the largest value wraps to 0.
 */
#include "welmo-arena/interval_set.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace interval_set_test {

using welmo_arena::interval_set::IntervalSet;
using welmo_arena::interval_set::Range;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Ranges go in one by one, so a fixture not in normal form comes back changed: {1,2},{3,4} would
// merge into {1,4} and fail the check. The check is an EXPECT because ASSERT returns without a
// value and cannot be used in a function that returns one.
IntervalSet make(const std::vector<Range>& ranges) {
  IntervalSet s;
  for (const Range& r : ranges) s.insert(r.start, r.end);
  EXPECT_EQ(s.ranges(), ranges) << "fixture must already be in normal form";
  return s;
}

std::string show(const std::vector<Range>& ranges) {
  std::string out = "{";
  for (const Range& r : ranges) out += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + "]";
  return out + "}";
}

enum class Op { Insert, Remove, Toggle };

TEST(IntervalSet, InsertRemoveToggle) {
  struct Case {
    const char* name;
    std::vector<Range> before;
    Op op;
    std::uint64_t a, b;
    std::vector<Range> after;
  };
  // Bounds are inclusive, so neighbours join when they differ by one: inserting 4 to 8 between
  // {1,3} and {9,12} touches both and yields {1,12}, while 4 next to {1,2} leaves 3 missing and
  // stays apart.
  const Case cases[] = {
      {"into the gap", {{1, 3}, {9, 12}}, Op::Insert, 5, 7, {{1, 3}, {5, 7}, {9, 12}}},
      {"touching both sides joins all three", {{1, 3}, {5, 7}, {9, 12}}, Op::Insert, 4, 8, {{1, 12}}},
      {"touching the end", {{1, 2}}, Op::Insert, 3, 3, {{1, 3}}},
      {"touching the start", {{1, 2}}, Op::Insert, 0, 0, {{0, 2}}},
      {"one apart stays apart", {{1, 2}}, Op::Insert, 4, 4, {{1, 2}, {4, 4}}},
      {"inside an existing range", {{1, 10}}, Op::Insert, 3, 4, {{1, 10}}},
      {"covering several", {{2, 3}, {6, 7}, {20, 30}}, Op::Insert, 0, 8, {{0, 8}, {20, 30}}},
      {"before everything", {{10, 20}}, Op::Insert, 0, 5, {{0, 5}, {10, 20}}},
      {"after everything", {{10, 20}}, Op::Insert, 30, 40, {{10, 20}, {30, 40}}},
      {"reversed bounds are ignored", {{1, 3}}, Op::Insert, 9, 5, {{1, 3}}},
      {"the largest value joins without wrapping", {{0, kMax - 1}}, Op::Insert, kMax, kMax, {{0, kMax}}},
      {"the largest value alone does not touch 0", {{0, 0}}, Op::Insert, kMax, kMax, {{0, 0}, {kMax, kMax}}},
      {"everything", {{3, 4}, {100, 200}}, Op::Insert, 0, kMax, {{0, kMax}}},
      {"split around one value", {{1, 10}}, Op::Remove, 5, 5, {{1, 4}, {6, 10}}},
      {"the whole range", {{1, 10}}, Op::Remove, 1, 10, {}},
      {"a wider stretch than every range", {{1, 3}, {5, 7}}, Op::Remove, 0, 100, {}},
      {"across two ranges", {{1, 4}, {6, 9}}, Op::Remove, 3, 6, {{1, 2}, {7, 9}}},
      {"the left end", {{1, 10}}, Op::Remove, 0, 4, {{5, 10}}},
      {"the right end", {{1, 10}}, Op::Remove, 8, 20, {{1, 7}}},
      {"several with a piece left on the right", {{1, 2}, {4, 5}, {7, 9}}, Op::Remove, 0, 7, {{8, 9}}},
      {"in a gap changes nothing", {{1, 2}, {8, 9}}, Op::Remove, 4, 6, {{1, 2}, {8, 9}}},
      {"reversed bounds are ignored", {{1, 10}}, Op::Remove, 6, 4, {{1, 10}}},
      {"from an empty set", {}, Op::Remove, 0, kMax, {}},
      {"at both ends of the value range", {{0, kMax}}, Op::Remove, 0, 0, {{1, kMax}}},
      {"the largest value", {{0, kMax}}, Op::Remove, kMax, kMax, {{0, kMax - 1}}},
      {"everything from everything", {{0, kMax}}, Op::Remove, 0, kMax, {}},
      {"toggle adds a missing value", {{1, 3}}, Op::Toggle, 4, 4, {{1, 4}}},
      {"toggle removes a present value", {{1, 3}}, Op::Toggle, 2, 2, {{1, 1}, {3, 3}}},
      {"toggle into an empty set", {}, Op::Toggle, 7, 7, {{7, 7}}},
      {"toggle the last value away", {{7, 7}}, Op::Toggle, 7, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalSet s = make(c.before);
    switch (c.op) {
      case Op::Insert: s.insert(c.a, c.b); break;
      case Op::Remove: s.remove(c.a, c.b); break;
      // Toggle takes a single value, so b is not used here; the table repeats a in its place.
      case Op::Toggle: s.toggle(c.a); break;
    }
    EXPECT_EQ(show(s.ranges()), show(c.after));
  }
}

TEST(IntervalSet, PartitionPointAndMembership) {
  // The index is that of the first range whose end is not below v: 5 lies past {2,4} and gives 1,
  // as does 10, which is a member. Ending the last range at kMax - 1 leaves one value above every
  // range.
  const IntervalSet s = make({{2, 4}, {10, 10}, {20, kMax - 1}});
  struct Case {
    std::uint64_t v;
    std::size_t index;
    bool member;
  };
  const Case cases[] = {
      {0, 0, false},       {1, 0, false},  {2, 0, true},  {4, 0, true},           {5, 1, false},
      {9, 1, false},       {10, 1, true},  {11, 2, false}, {20, 2, true},         {kMax - 1, 2, true},
      {kMax, 3, false},  // above every range: the list length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.partition_point(c.v), c.index) << c.v;
    EXPECT_EQ(s.contains(c.v), c.member) << c.v;
  }
  EXPECT_EQ(IntervalSet{}.partition_point(0), 0u);
  EXPECT_EQ(IntervalSet{}.partition_point(kMax), 0u);
}

TEST(IntervalSet, AContiguousSelectionOfAnySizeIsOneRange) {
  IntervalSet s;
  for (std::uint64_t i = 0; i < 10'000; i += 2) s.insert(i, i);
  // Each odd value fills the gap between two even ones and merges them; the last, 9999, has only
  // 9998 beside it and extends the range.
  for (std::uint64_t i = 1; i < 10'000; i += 2) s.toggle(i);
  EXPECT_EQ(show(s.ranges()), "{[0,9999]}");
  s.clear();
  EXPECT_TRUE(s.empty());
}

// Random operations against a std::set of the same values. The values come
// from a window at one end of the u64 range so that both 0 and the largest
// value take part.
void check_against_reference(std::uint64_t base, std::uint32_t seed) {
  constexpr std::uint64_t kSpan = 96;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint64_t> pick(0, kSpan - 1);
  // Of ten equally likely draws, four insert, four remove and one toggles. The tenth clears only
  // on steps divisible by 500, so the set has time to grow; otherwise it leaves the set alone and
  // the checks still run.
  std::uniform_int_distribution<int> op(0, 9);
  IntervalSet s;
  std::set<std::uint64_t> ref;
  for (int step = 0; step < 4000; ++step) {
    std::uint64_t a = base + pick(rng);
    std::uint64_t b = base + pick(rng);
    const int kind = op(rng);
    if (kind < 4) {
      s.insert(a, b);
      // Reversed bounds skip the loop, matching a set that ignores them. The break at kMax is
      // needed because ++v would wrap to 0 and v <= b would stay true.
      for (std::uint64_t v = a; v <= b && b >= a; ++v) {
        ref.insert(v);
        if (v == kMax) break;
      }
    } else if (kind < 8) {
      s.remove(a, b);
      for (std::uint64_t v = a; v <= b && b >= a; ++v) {
        ref.erase(v);
        if (v == kMax) break;
      }
    } else if (kind == 8) {
      s.toggle(a);
      // erase returns how many values it removed, so 0 means a was absent and has to be added.
      if (!ref.erase(a)) ref.insert(a);
    } else if (step % 500 == 0) {
      s.clear();
      ref.clear();
    }

    const auto& rs = s.ranges();
    for (std::size_t i = 0; i < rs.size(); ++i) {
      ASSERT_LE(rs[i].start, rs[i].end) << step;
      // Comparing contents cannot catch this: {1,3},{4,6} expands to the same values as {1,6}.
      // Here 3 + 1 is not less than 4, so the split pair fails.
      if (i > 0) {
        ASSERT_LT(rs[i - 1].end + 1, rs[i].start) << "ranges touch or overlap at step " << step;
      }
    }
    std::set<std::uint64_t> expanded;
    for (const Range& r : rs) {
      // The end test follows the insert, so a range ending at kMax stops before v wraps.
      for (std::uint64_t v = r.start;; ++v) {
        expanded.insert(v);
        if (v == r.end) break;
      }
    }
    ASSERT_EQ(expanded, ref) << "step " << step << ": " << show(rs);
    const std::uint64_t probe = base + pick(rng);
    ASSERT_EQ(s.contains(probe), ref.count(probe) == 1) << step;
  }
}

TEST(IntervalSet, MatchesAReferenceSetNearZero) { check_against_reference(0, 1); }
// The highest pick, 95, lands exactly on kMax, so base + pick never wraps.
TEST(IntervalSet, MatchesAReferenceSetAtTheTopOfTheRange) { check_against_reference(kMax - 95, 2); }

}  // namespace interval_set_test
