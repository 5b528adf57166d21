/*
 * Checks the three-way merge from the outside and its building blocks on their own. A table of
 * base, ours and theirs gives the exact merged text and the conflict flag, so line endings and
 * final newlines are covered as well. The remaining tests fix how text is split into lines, how
 * hunks are cut from a diff and how one side of a region is rendered from them.
 */
#include "vesk-dag/merge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace merge_test {

using vesk_dag::merge::diff_hunks;
using vesk_dag::merge::merge_three_way;
using vesk_dag::merge::MergeHunk;
using vesk_dag::merge::render_side;
using vesk_dag::merge::split_lines;

struct MergeCase {
  const char* name;
  std::string base, ours, theirs;
  std::string expected;
  bool conflicts;
};

class ThreeWayMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(ThreeWayMerge, GivesTextAndConflictFlag) {
  const auto& c = GetParam();
  const auto r = merge_three_way(c.base, c.ours, c.theirs);
  EXPECT_EQ(r.text, c.expected);
  EXPECT_EQ(r.has_conflicts, c.conflicts);
}

// The markers are spelled out, so changing the merge's marker constants makes the conflict cases
// fail.
const std::string block_xy = "<<<<<<< OURS\nX\n=======\nY\n>>>>>>> THEIRS\n";

// DeleteNextToChange has hunks 1..2 and 2..3, which touch but do not overlap, so both apply.
// PureInsertionsDiffer has two insertions at 1..1, which conflict although they replace nothing.
// In OverlapChainGrowsRegion, 1..3 and 2..4 join into 1..4, so each side also shows the base line
// it left alone: 4 for ours, 2 for theirs. In DeleteAllAgainstDeleteOne ours renders to nothing,
// which leaves its part of the block empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeWayMerge,
    testing::Values(
        MergeCase{"DifferentLines", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n", "a\nB\nC\n", false},
        MergeCase{"SameLineDiffers", "a\nb\n", "a\nX\n", "a\nY\n", "a\n" + block_xy, true},
        MergeCase{"IdenticalChangeOnce", "a\nb\nc\nd\n", "a\nQ\nc\nD\n", "a\nQ\nc\nd\n", "a\nQ\nc\nD\n", false},
        MergeCase{"SameChangeBothSidesPlusOther", "a\nb\nc\nd\ne\n", "a\nB\nc\nd\nE\n", "a\nB\nc\nd\ne\nf\n",
                  "a\nB\nc\nd\nE\nf\n", false},
        MergeCase{"PureInsertionsDiffer", "a\nb\n", "a\nX\nb\n", "a\nY\nb\n", "a\n" + block_xy + "b\n", true},
        MergeCase{"PureInsertionsSame", "a\nb\n", "a\nX\nb\nc\n", "a\nX\nb\n", "a\nX\nb\nc\n", false},
        MergeCase{"DeleteNextToChange", "1\n2\n3\n4\n", "1\n3\n4\n", "1\n2\nC\n4\n", "1\nC\n4\n", false},
        MergeCase{"CrlfSideWins", "a\nb\nc\n", "a\r\nB\r\nc\r\n", "a\nb\nC\n", "a\r\nB\r\nC\r\n", false},
        MergeCase{"CrlfFromBase", "a\r\nb\r\nc\r\n", "a\nB\nc\n", "a\nb\nC\n", "a\r\nB\r\nC\r\n", false},
        MergeCase{"NoFinalNewline", "a\nb\nc\n", "a\nB\nc", "a\nb\nC", "a\nB\nC", false},
        MergeCase{"FinalNewlineFromTheirs", "a\nb\nc", "a\nB\nc", "a\nb\nC\n", "a\nB\nC\n", false},
        MergeCase{"OursEqualsBaseOtherEnds", "a\nb\n", "a\nb\n", "a\r\nb\r\nz", "a\r\nb\r\nz", false},
        MergeCase{"SidesEqual", "x\n", "y\r\n", "y\r\n", "y\r\n", false},
        MergeCase{"TheirsEqualsBase", "x\n", "y", "x\n", "y", false},
        MergeCase{"EmptyBase", "", "one\ntwo\n", "three\n", "<<<<<<< OURS\none\ntwo\n=======\nthree\n>>>>>>> THEIRS\n",
                  true},
        MergeCase{"OverlapChainGrowsRegion", "1\n2\n3\n4\n5\n", "1\nA\nB\n4\n5\n", "1\n2\nC\nD\n5\n",
                  "1\n<<<<<<< OURS\nA\nB\n4\n=======\n2\nC\nD\n>>>>>>> THEIRS\n5\n", true},
        MergeCase{"LoneCrStaysInLine", "a\rb\nc\n", "a\rb\nC\n", "A\rb\nc\n", "A\rb\nC\n", false},
        MergeCase{"DeleteAllAgainstDeleteOne", "a\nb\n", "", "a\n", "<<<<<<< OURS\n=======\na\n>>>>>>> THEIRS\n", true}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// A final newline does not add an empty line, but a second one does. Of two '\r' before a newline
// just the last is removed.
TEST(MergeLines, SplitRules) {
  EXPECT_EQ(split_lines(""), std::vector<std::string_view>{});
  EXPECT_EQ(split_lines("\n"), std::vector<std::string_view>{""});
  EXPECT_EQ(split_lines("a\r\nb"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\r\nb\n\n"), (std::vector<std::string_view>{"a\r", "b", ""}));
}

// The three hunks show a replacement, an insertion with an empty base range, and a deletion
// without lines.
TEST(MergeHunks, RunsOfChangesInBaseOrder) {
  const std::vector<std::string_view> base{"a", "b", "c", "d", "e"};
  const std::vector<std::string_view> side{"a", "B", "c", "x", "d"};
  const auto hunks = diff_hunks(base, side);
  ASSERT_EQ(hunks.size(), 3u);
  EXPECT_EQ(hunks[0], (MergeHunk{1, 2, {"B"}}));
  EXPECT_EQ(hunks[1], (MergeHunk{3, 3, {"x"}}));
  EXPECT_EQ(hunks[2], (MergeHunk{4, 5, {}}));

  // The region 1..5 leaves out "a", and the unchanged "c" and "d" between the hunks come from the
  // base.
  EXPECT_EQ(render_side(base, 1, 5, hunks), (std::vector<std::string>{"B", "c", "x", "d"}));
  // Just the first hunk is passed, because the others lie outside the region 0..2.
  EXPECT_EQ(render_side(base, 0, 2, std::span(hunks).first(1)), (std::vector<std::string>{"a", "B"}));
}

}  // namespace merge_test
