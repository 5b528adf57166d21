/*
 * Checks the diff code in two ways: its printed output against the GNU diff and patch programs,
 * and its raw edit script against the rules of a shortest script. The parameterised cases compare
 * hunks with those of diff and then patch the old text back into the new one, while random texts
 * go through patch alone. The script tests replay the steps with one counter per side and compare
 * the number of changes with the shortest possible. The system needs diff and patch on its command
 * path.
 */
#include "vesk-dag/diff.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace diff_test {

using vesk_dag::diff::EditKind;
using vesk_dag::diff::myers_diff;
using vesk_dag::diff::unified_text_diff;
using vesk_dag::diff::kUnifiedDiffMaxBytes;
namespace fs = std::filesystem;

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Skips past the first two newlines; a text with fewer gives an empty string, so an empty diff
// stays empty.
std::string without_header(const std::string& diff) {
  std::size_t pos = 0;
  for (int i = 0; i < 2 && pos != std::string::npos; ++i) {
    pos = diff.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? std::string() : diff.substr(pos);
}

// GNU diff -u on the two texts, without its two header lines.
std::string gnu_diff_body(const vesk_testing::TempDir& dir, const std::string& a, const std::string& b) {
  vesk_testing::write_file(dir / "a", a);
  vesk_testing::write_file(dir / "b", b);
  const std::string cmd = "diff -u '" + (dir / "a").string() + "' '" + (dir / "b").string() + "' > '" +
                          (dir / "gnu.out").string() + "'";
  // diff exits with a non-zero status when the files differ, so that is expected here; -1 means no
  // child process could be run.
  const int rc = std::system(cmd.c_str());
  EXPECT_NE(rc, -1);
  return without_header(vesk_testing::read_file(dir / "gnu.out"));
}

// Applies the diff to a copy of `a` with GNU patch and gives the result.
std::string patched(const vesk_testing::TempDir& dir, const std::string& a, const std::string& diff) {
  vesk_testing::write_file(dir / "p", a);
  vesk_testing::write_file(dir / "d.patch", diff);
  // Patches the file in place. The file names differ from those used for the diff run, so both
  // helpers can share one directory.
  const std::string cmd = "patch -s --no-backup-if-mismatch '" + (dir / "p").string() + "' -i '" +
                          (dir / "d.patch").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << diff;
  return vesk_testing::read_file(dir / "p");
}

// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
struct DiffCase {
  const char* name;
  std::string old_text, new_text;
};

class UnifiedAgainstGnu : public testing::TestWithParam<DiffCase> {};

// The header lines are checked separately because GNU diff puts the temporary paths and file times
// into its own. Patching back then shows that the hunks can be applied, not just that they look
// alike.
TEST_P(UnifiedAgainstGnu, BodyEqualsDiffAndPatchRoundTrips) {
  const auto& c = GetParam();
  vesk_testing::TempDir dir;
  const std::string ours = unified_text_diff(c.old_text, c.new_text, "a/old.txt", "b/new.txt");
  ASSERT_TRUE(ours.starts_with("--- a/old.txt\n+++ b/new.txt\n@@ ")) << ours;
  EXPECT_EQ(without_header(ours), gnu_diff_body(dir, c.old_text, c.new_text));
  EXPECT_EQ(patched(dir, c.old_text, ours), c.new_text);
}

std::string replace_line(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnifiedAgainstGnu,
    testing::Values(
        DiffCase{"OneChangeMidFile", numbered(1, 20), replace_line(numbered(1, 20), "line 10\n", "changed\n")},
        DiffCase{"ChangeAtStart", numbered(1, 10), replace_line(numbered(1, 10), "line 1\n", "first\n")},
        DiffCase{"ChangeAtEnd", numbered(1, 10), replace_line(numbered(1, 10), "line 10\n", "last\n")},
        DiffCase{"SingleLineFiles", "a\n", "b\n"},
        DiffCase{"FromEmpty", "", "x\ny\n"},
        DiffCase{"ToEmpty", "x\ny\n", ""},
        DiffCase{"InsertOnly", numbered(1, 8), replace_line(numbered(1, 8), "line 4\n", "line 4\nnew\n")},
        DiffCase{"DeleteOnly", numbered(1, 8), replace_line(numbered(1, 8), "line 4\n", "")},
        // Six unchanged lines between two changes: their contexts meet, one hunk.
        DiffCase{"GapOfSixMerges", numbered(1, 20),
                 replace_line(replace_line(numbered(1, 20), "line 5\n", "five\n"), "line 12\n", "twelve\n")},
        DiffCase{"GapOfSevenSplits", numbered(1, 20),
                 replace_line(replace_line(numbered(1, 20), "line 5\n", "five\n"), "line 13\n", "thirteen\n")},
        DiffCase{"NewlineAddedAtEnd", "a\nb\nc", "a\nb\nc\n"},
        DiffCase{"NewlineRemovedAtEnd", "a\nb\nc\n", "a\nb\nc"},
        DiffCase{"UnterminatedContext", "a\nb\nc\nd", "a\nB\nc\nd"},
        DiffCase{"CrlfLines", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
        DiffCase{"Utf8Text", "gr\xc3\xbc\xc3\x9f\nzwei\n", "gr\xc3\xbc\xc3\x9f\ndrei\n"}),
    [](const testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

// A range of one line is printed without its count, and an empty old side is printed as 0,0.
TEST(UnifiedDiff, HeaderAndHunkForms) {
  EXPECT_EQ(unified_text_diff("a\n", "b\n", "old", "new"), "--- old\n+++ new\n@@ -1 +1 @@\n-a\n+b\n");
  EXPECT_EQ(unified_text_diff("", "x\n", "old", "new"), "--- old\n+++ new\n@@ -0,0 +1 @@\n+x\n");
}

TEST(UnifiedDiff, GivesNothingForUncomparableOrEqualTexts) {
  const std::string big(kUnifiedDiffMaxBytes + 1, 'a');
  // The explicit length is needed; without it the string would end at the NUL.
  const std::string nul("a\0b\n", 4);
  const struct {
    const char* name;
    std::string a, b;
  } cases[] = {
      {"equal", "same\n", "same\n"},
      {"nul in old", nul, "a\n"},
      {"nul in new", "a\n", nul},
      {"invalid utf-8", "a\xff\n", "a\n"},
      {"old above limit", big, "a\n"},
      {"new above limit", "a\n", big},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_text_diff(c.a, c.b, "o", "n"), "") << c.name;
}

// The first line takes the limit minus 2 bytes, and the newline and "b" fill it exactly. Both
// texts end in the same unterminated "b", so the long line is deleted and "b" remains as context,
// giving -1,2 +1.
TEST(UnifiedDiff, SideOfExactlyTheLimitIsCompared) {
  std::string old_text(kUnifiedDiffMaxBytes - 2, 'a');
  old_text += "\nb";
  EXPECT_EQ(old_text.size(), kUnifiedDiffMaxBytes);
  const std::string diff = unified_text_diff(old_text, "b", "o", "n");
  // Prints just the start on failure, since the diff holds the whole long line.
  EXPECT_TRUE(diff.starts_with("--- o\n+++ n\n@@ -1,2 +1 @@\n-")) << diff.substr(0, 40);
}

// Edit scripts of random texts over a tiny alphabet (many equal lines, many
// ties) must still be valid and shortest-looking enough for patch.
TEST(UnifiedDiff, RandomTextsPatchBack) {
  // A fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  vesk_testing::TempDir dir;
  for (int round = 0; round < 40; ++round) {
    auto random_text = [&] {
      std::string s;
      const int n = static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) s += std::string(1, static_cast<char>('a' + rng() % 3)) + "\n";
      // About a quarter of the texts end without a newline, which exercises the marker for it.
      if (rng() % 4 == 0) s += "tail";
      return s;
    };
    const std::string a = random_text();
    const std::string b = random_text();
    const std::string d = unified_text_diff(a, b, "a", "b");
    // An empty diff has no hunks to apply, so equal pairs stop here.
    if (a == b) {
      EXPECT_EQ(d, "");
      continue;
    }
    EXPECT_EQ(patched(dir, a, d), b) << "round " << round;
  }
}

// Replays the script: a deletion must use the next old line, an insertion the next new line, and
// an equal step both. The longest common subsequence has 4 lines, so 7 + 6 - 2 * 4 = 5 changes.
TEST(MyersDiff, ScriptIsShortestAndWellFormed) {
  const std::vector<std::string_view> a{"a", "b", "c", "a", "b", "b", "a"};
  const std::vector<std::string_view> b{"c", "b", "a", "b", "a", "c"};
  const auto edits = myers_diff(a, b);
  std::size_t changes = 0;
  std::size_t ai = 0;
  std::size_t bi = 0;
  for (const auto& e : edits) {
    switch (e.kind) {
      case EditKind::Equal:
        EXPECT_EQ(e.old_index, ai);
        EXPECT_EQ(e.new_index, bi);
        EXPECT_EQ(a[ai], b[bi]);
        ++ai;
        ++bi;
        break;
      case EditKind::Delete:
        EXPECT_EQ(e.old_index, ai++);
        ++changes;
        break;
      case EditKind::Insert:
        EXPECT_EQ(e.new_index, bi++);
        ++changes;
        break;
    }
  }
  // Both counters at the end show that no line was left out.
  EXPECT_EQ(ai, a.size());
  EXPECT_EQ(bi, b.size());
  EXPECT_EQ(changes, 5u);  // the classic example: D = 5
}

// The script is valid and as short as n + m - 2 * LCS, checked against a
// dynamic-programming LCS on random sequences over a small alphabet.
TEST(MyersDiff, ShortestOnRandomSequences) {
  std::mt19937 rng(11);
  const std::vector<std::string_view> alphabet{"a", "b", "c", "d"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string_view> a(rng() % 40), b(rng() % 40);
    // The alphabet grows from one to four letters with the round. With one letter all lines are
    // equal, so the script differs from a plain copy just by the length difference.
    for (auto& x : a) x = alphabet[rng() % (1 + round % 4)];
    for (auto& x : b) x = alphabet[rng() % (1 + round % 4)];
    // lcs[i][j] is the longest common subsequence of the suffixes from i and j. The extra row and
    // column of zeros stand for empty suffixes, so the table is filled from the end.
    std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
      for (std::size_t j = b.size(); j-- > 0;)
        lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    const auto edits = myers_diff(a, b);
    std::size_t ai = 0, bi = 0, changes = 0;
    for (const auto& e : edits) {
      if (e.kind == EditKind::Equal) {
        ASSERT_EQ(e.old_index, ai);
        ASSERT_EQ(e.new_index, bi);
        // Advancing inside the assertion works because GoogleTest evaluates its arguments once.
        ASSERT_EQ(a[ai++], b[bi++]);
      } else if (e.kind == EditKind::Delete) {
        ASSERT_EQ(e.old_index, ai++);
        ++changes;
      } else {
        ASSERT_EQ(e.new_index, bi++);
        ++changes;
      }
    }
    ASSERT_EQ(ai, a.size());
    ASSERT_EQ(bi, b.size());
    // A common line saves one deletion and one insertion, hence the factor 2.
    ASSERT_EQ(changes, a.size() + b.size() - 2 * lcs[0][0]) << "round " << round;
  }
}

}  // namespace diff_test
