/*
 * Checks the rules for repository paths, single segments, joins, comparison keys, branch or tag
 * names and repository slugs. A table row feeds one function and compares either the normal form
 * or the error kind and its whole message, so a reworded message fails here too. Path failures
 * must carry InvalidPath, ref and slug failures InvalidArgument. Some rows break two rules at once
 * and so fix the order in which the rules are applied. One further test uses random texts to hold
 * properties that a table cannot list.
 */
#include "vesk-core/path.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vesk_core::path {
namespace path_test {

using namespace std::string_literals;

// `want` is the result on success, else the whole error message.
struct Case {
  // A std::string and not a C string, so that rows written with the s suffix can carry a NUL byte
  // inside the text.
  std::string input;
  bool ok;
  std::string want;
};

// The ASSERT macros return from this helper only, so after a failed row the caller's loop still
// goes on to the next one. They also stop the lines below them from reading a value or an error
// that is not there.
void expect_case(const CoreResult<std::string>& got, const Case& c, error::CoreErrorKind kind) {
  if (c.ok) {
    // The streamed text is evaluated only when the assertion fails, which is the one case where
    // got holds an error to read.
    ASSERT_TRUE(got.has_value()) << "input: " << c.input << " error: " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << "input: " << c.input;
  } else {
    ASSERT_FALSE(got.has_value()) << "input: " << c.input << " gave: " << *got;
    EXPECT_EQ(got.error().kind(), kind) << "input: " << c.input;
    EXPECT_EQ(got.error().message(), c.want) << "input: " << c.input;
  }
}

// Parentheses choose the constructor that takes a count and a character; braces would ask for a
// list of characters instead.
std::string seg(std::size_t n, char c = 'a') { return std::string(n, c); }

// A device name is matched without regard to case on the part before the dot, with spaces before
// that dot ignored: 'con.txt', 'Lpt9.log' and 'COM1 .txt' are refused. The match must be whole, so
// 'console', 'COM10' and '.con' pass.
TEST(RepoPath, NormalFormsAndRefusals) {
  const std::string seg255 = seg(255);
  const std::string seg256 = seg(256);
  // 16 segments of 255 bytes plus separators: 4096 bytes exactly.
  std::string p4096;
  // Each round adds a slash and 255 letters, and 16 * 256 = 4096. The segments run from 'a' to
  // 'p', so a lost or swapped one would show.
  for (int i = 0; i < 16; ++i) p4096 += "/" + seg(255, static_cast<char>('a' + i));
  // 4097 bytes: the last segment shortened by two bytes, then "/zz".
  const std::string over = p4096.substr(0, p4096.size() - 2) + "/zz";
  // Guards the fixtures themselves: 4096 - 2 + 3 = 4097. The shortened segment has 253 bytes and
  // the new one two, so only the limit on the whole path can refuse `over`.
  ASSERT_EQ(p4096.size(), 4096u);
  ASSERT_EQ(over.size(), 4097u);

  // Backslashes separate like slashes, while empty and '.' segments vanish. Most refusals quote
  // the input as typed, but the 4096 limit quotes the normal form: over.substr(1) is 4096 bytes
  // long, gains its leading slash, and is refused as 4097. The other way round, a text of 4098
  // bytes passes once its extra slashes are gone. Literals such as "\x85" "b" are split because a
  // hex escape would otherwise take the following b as one more digit.
  const Case cases[] = {
      {"", true, "/"},
      {"/", true, "/"},
      {"\\", true, "/"},
      {"/./", true, "/"},
      {"a", true, "/a"},
      {"/a/", true, "/a"},
      {"a\\", true, "/a"},
      {"./a", true, "/a"},
      {"//a//", true, "/a"},
      {"a\\b\\c", true, "/a/b/c"},
      {"/a/./b", true, "/a/b"},
      {"/art/hero final.psd", true, "/art/hero final.psd"},
      {"/dir/#1", true, "/dir/#1"},
      {"/dir/console", true, "/dir/console"},
      {"/dir/COM10", true, "/dir/COM10"},
      {"/dir/.con", true, "/dir/.con"},
      {"/dir/caf\xC3\xA9", true, "/dir/caf\xC3\xA9"},
      {"/a/../b", false, "Path traversal '..' is not allowed in repository path: /a/../b"},
      {"a\\..\\b", false, "Path traversal '..' is not allowed in repository path: a\\..\\b"},
      {"/a/b\0c"s, false, "Path contains NUL byte"},
      // NUL wins over every later rule.
      {"/../x\0"s, false, "Path contains NUL byte"},
      {"/dir/con.txt", false, "Segment 'con.txt' uses reserved Windows device name: /dir/con.txt"},
      {"/dir/CON", false, "Segment 'CON' uses reserved Windows device name: /dir/CON"},
      {"/dir/Lpt9.log", false, "Segment 'Lpt9.log' uses reserved Windows device name: /dir/Lpt9.log"},
      {"/dir/COM1 .txt", false, "Segment 'COM1 .txt' uses reserved Windows device name: /dir/COM1 .txt"},
      {"/dir/conin$", false, "Segment 'conin$' uses reserved Windows device name: /dir/conin$"},
      {"/dir/a.", false, "Segment 'a.' cannot start with space or end with '.' or space: /dir/a."},
      {"/dir/a ", false, "Segment 'a ' cannot start with space or end with '.' or space: /dir/a "},
      {"/dir/ a", false, "Segment ' a' cannot start with space or end with '.' or space: /dir/ a"},
      {"/dir/a?b", false, "Segment 'a?b' contains illegal or control character: /dir/a?b"},
      {"/dir/a|b", false, "Segment 'a|b' contains illegal or control character: /dir/a|b"},
      {"/dir/a\tb", false, "Segment 'a\tb' contains illegal or control character: /dir/a\tb"},
      {"/dir/a\xC2\x85" "b", false,
       "Segment 'a\xC2\x85" "b' contains illegal or control character: /dir/a\xC2\x85" "b"},
      {"/dir/a\x7F", false, "Segment 'a\x7F' contains illegal or control character: /dir/a\x7F"},
      {"/dir/\"q\"", false, "Segment '\"q\"' contains illegal or control character: /dir/\"q\""},
      {"/dir/a:b", false, "Segment 'a:b' contains illegal or control character: /dir/a:b"},
      // A byte that is not UTF-8 cannot name a file faithfully.
      {"/dir/a\xFF", false, "Segment 'a\xFF' contains illegal or control character: /dir/a\xFF"},
      // The first bad piece decides, left to right.
      {"/a?/..", false, "Segment 'a?' contains illegal or control character: /a?/.."},
      {"/" + seg255, true, "/" + seg255},
      {"x/" + seg256, false, "Segment '" + seg256 + "' exceeds 255 UTF-8 bytes: x/" + seg256},
      {p4096, true, p4096},
      {over, false, "Normalized path exceeds 4096 bytes: " + over},
      // Rewritten texts are measured after normalisation.
      {"//" + p4096.substr(1) + "/", true, p4096},
      {over.substr(1), false, "Normalized path exceeds 4096 bytes: " + over},
  };
  for (const Case& c : cases) expect_case(validate_repo_path(c.input), c, error::CoreErrorKind::InvalidPath);
}

TEST(RepoPath, SegmentOfMultiByteCharactersCountsBytes) {
  // 85 three-byte characters are 255 bytes; one more is 258.
  std::string ok;
  // A limit that counted characters would let 86 of these through, so this test tells the two ways
  // of counting apart.
  for (int i = 0; i < 85; ++i) ok += "\xE2\x82\xAC";
  EXPECT_TRUE(validate_path_segment(ok, ok).has_value());
  const std::string too_long = ok + "\xE2\x82\xAC";
  // The second argument is the text quoted at the end of the message; it differs from the segment
  // here to show which of the two is measured.
  const auto r = validate_path_segment(too_long, "/w");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Segment '" + too_long + "' exceeds 255 UTF-8 bytes: /w");
  // An empty segment passes this check, so a caller that needs a name must refuse the empty one
  // itself, as joining does for its child.
  EXPECT_TRUE(validate_path_segment("", "/").has_value());
}

TEST(RepoPath, JoinAppendsOneCheckedSegment) {
  // 4094 bytes: room for "/x" and not for "/xy".
  std::string parent;
  // 15 * 256 = 3840 bytes, and the last segment with its slash adds 254, which makes 4094.
  for (int i = 0; i < 15; ++i) parent += "/" + seg(255);
  parent += "/" + seg(253);
  ASSERT_EQ(parent.size(), 4094u);

  struct JoinCase {
    std::string parent;
    std::string child;
    bool ok;
    std::string want;
  };
  // The parent is normalised first, so 'a\b' joins as '/a/b/x'. A child that is empty, a dot name,
  // or holds a separator or NUL gets the 'Invalid child segment' message; other bad names get the
  // message of the segment rules, which quotes the child alone and not the joined path. At the
  // limit, 4094 + 2 = 4096 fits and 4094 + 3 = 4097 does not. The NUL row needs the s suffix on
  // the expected text as well, or the comparison would stop short.
  const JoinCase cases[] = {
      {"/", "x", true, "/x"},
      {"/a", "x", true, "/a/x"},
      {"a\\b", "x", true, "/a/b/x"},
      {"", "x", true, "/x"},
      {"/a", "", false, "Invalid child segment ''"},
      {"/a", ".", false, "Invalid child segment '.'"},
      {"/a", "..", false, "Invalid child segment '..'"},
      {"/a", "b/c", false, "Invalid child segment 'b/c'"},
      {"/a", "b\\c", false, "Invalid child segment 'b\\c'"},
      {"/a", "b\0c"s, false, "Invalid child segment 'b\0c'"s},
      {"/a", "nul", false, "Segment 'nul' uses reserved Windows device name: nul"},
      {"/a", "x.", false, "Segment 'x.' cannot start with space or end with '.' or space: x."},
      {"/a/../b", "x", false, "Path traversal '..' is not allowed in repository path: /a/../b"},
      {parent, "x", true, parent + "/x"},
      {parent, "xy", false, "Normalized path exceeds 4096 bytes: " + parent + "/xy"},
  };
  for (const auto& c : cases) {
    const auto got = join_repo_path(c.parent, c.child);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.child << ": " << got.error().to_string();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.child;
      EXPECT_EQ(got.error().kind(), error::CoreErrorKind::InvalidPath);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// Random texts over the characters that matter: whatever is accepted comes
// back in a form that is accepted unchanged, and joining agrees with checking
// the joined text.
TEST(RepoPath, NormalFormIsAFixedPoint) {
  // Few characters make the interesting cases frequent: both separators, dots, a space, a colon,
  // which no segment may hold, and the letters that can spell CON.
  constexpr std::string_view alphabet = "a/\\. :CONx";
  // The fixed seed and the plain remainder, instead of a library distribution, give the same texts
  // on every run and platform, so a failure can be repeated.
  std::mt19937 rng(42);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Lengths run from 0 to 11, so the empty text is tried too.
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    const auto once = validate_repo_path(text);
    if (!once) continue;
    ++accepted;
    const auto twice = validate_repo_path(*once);
    ASSERT_TRUE(twice.has_value()) << text;
    EXPECT_EQ(*twice, *once) << text;
    // The second character may be a separator, a dot, a space or a colon, so many children are
    // refused on purpose.
    const std::string child = "x" + std::string(1, alphabet[rng() % alphabet.size()]);
    const auto joined = join_repo_path(text, child);
    // When the parent is the root this text starts with two slashes, which normalisation folds
    // into one.
    const auto direct = validate_repo_path(*once + "/" + child);
    // Agreement is asked in one direction only. For the child 'x/' the join refuses the separator,
    // while the joined text is accepted with its trailing slash dropped.
    if (joined) {
      ASSERT_TRUE(direct.has_value()) << text << " + " << child;
      EXPECT_EQ(*joined, *direct) << text << " + " << child;
    }
  }
  // Without this floor the test would also pass if nearly every text were refused and the checks
  // above hardly ran.
  EXPECT_GT(accepted, 1000);
}

// Two spellings of one path share one key, whether the normal form accepts
// them or not; two different paths never do.
TEST(RepoPath, ComparisonKeyJoinsTheSpellingsOfOnePath) {
  // The key keeps letter case, and '..' stays in it as an ordinary segment: 'Art/../Hero.psd' must
  // not share a key with '/Hero.psd'.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Art/Hero.psd", "/Art/Hero.psd", true},
      {"//Art//Hero.psd/", "Art\\Hero.psd", true},
      {"./Art/./Hero.psd", "/Art/Hero.psd", true},
      {"", "/", true},
      {"Art/Hero.psd", "/art/hero.psd", false},
      {"Art/Hero.psd", "/Art/Hero.psd2", false},
      {"Art/../Hero.psd", "/Art/../Hero.psd", true},
      {"Art/../Hero.psd", "/Hero.psd", false},
      {"a/b?", "/a/b?", true},
  };
  for (const auto& c : cases) {
    // Names the pair in the output of a failure, since the loop runs all pairs through the same
    // line.
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(repo_path_key(c.a) == repo_path_key(c.b), c.same) << repo_path_key(c.a) << " / " << repo_path_key(c.b);
  }
  EXPECT_EQ(repo_path_key("Art/Hero.psd"), "/Art/Hero.psd") << "the key of an accepted path is its normal form";
}

TEST(RefName, ShortFormsAndRefusals) {
  const std::string n200 = seg(200);
  const std::string n201 = seg(201);
  // Spaces around the name and outer slashes are dropped, backslashes become slashes, and one refs
  // prefix is removed: 'refs/heads/refs/tags/x' keeps its second one. The prefix must match in
  // case, yet HEAD is reserved in any case. Messages quote the rewritten name, so 'a\\b' is
  // reported as 'a//b', and the 200 byte limit does not count the prefix.
  const Case cases[] = {
      {"  main\t", true, "main"},
      {"\xC2\xA0main\xE3\x80\x80", true, "main"},  // Unicode spaces around it
      {"refs/heads/feature/x", true, "feature/x"},
      {"feature/x", true, "feature/x"},
      {"/feature/x/", true, "feature/x"},
      {"feature\\x", true, "feature/x"},
      {"refs/tags/1.0", true, "1.0"},
      {"refs/heads/refs/tags/x", true, "refs/tags/x"},
      {"Refs/Heads/main", true, "Refs/Heads/main"},
      {"a@b", true, "a@b"},
      {"release/v2-rc_1", true, "release/v2-rc_1"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"refs/heads/", false, "Branch or tag name cannot be empty"},
      {"///", false, "Branch or tag name cannot be empty"},
      {"   ", false, "Branch or tag name cannot be empty"},
      {"HEAD", false, "Ref name 'HEAD' is reserved"},
      {"head", false, "Ref name 'head' is reserved"},
      {"refs/heads/HeAd", false, "Ref name 'HeAd' is reserved"},
      {"@", false, "Ref name '@' is reserved"},
      {"a@{1}", false, "Ref name 'a@{1}' contains illegal sequence"},
      {"a..b", false, "Ref name 'a..b' contains illegal sequence"},
      {"a//b", false, "Ref name 'a//b' contains illegal sequence"},
      {"a\\\\b", false, "Ref name 'a//b' contains illegal sequence"},
      {"feature/.hidden", false, "Invalid ref segment '.hidden' in 'feature/.hidden'"},
      {"feature/x.", false, "Invalid ref segment 'x.' in 'feature/x.'"},
      {"feature/x.lock", false, "Invalid ref segment 'x.lock' in 'feature/x.lock'"},
      {"feature/x y", false, "Invalid ref segment 'x y' in 'feature/x y'"},
      {"feat~1", false, "Invalid ref segment 'feat~1' in 'feat~1'"},
      {"a^b", false, "Invalid ref segment 'a^b' in 'a^b'"},
      {"a:b", false, "Invalid ref segment 'a:b' in 'a:b'"},
      {"a[1]", false, "Invalid ref segment 'a[1]' in 'a[1]'"},
      {"a*", false, "Invalid ref segment 'a*' in 'a*'"},
      {"a?", false, "Invalid ref segment 'a?' in 'a?'"},
      {"a\x7F", false, "Invalid ref segment 'a\x7F' in 'a\x7F'"},
      {"a\xC2\x9F", false, "Invalid ref segment 'a\xC2\x9F' in 'a\xC2\x9F'"},
      {"ok/a\x01", false, "Invalid ref segment 'a\x01' in 'ok/a\x01'"},
      {"x/.", false, "Invalid ref segment '.' in 'x/.'"},
      // The first failing segment decides.
      {"a.lock/.b", false, "Invalid ref segment 'a.lock' in 'a.lock/.b'"},
      {n200, true, n200},
      {"refs/heads/" + n200, true, n200},
      {n201, false, "Ref name '" + n201 + "' exceeds 200 bytes"},
  };
  for (const Case& c : cases) expect_case(normalize_ref_name(c.input), c, error::CoreErrorKind::InvalidArgument);
}

TEST(RepoSlug, NormalFormsAndRefusals) {
  const std::string s64 = seg(64);
  const std::string s65 = seg(65);
  // The slug is trimmed and lowercased before it is judged, so 'Admin' meets the reserved 'admin'
  // and the message shows the lowercase form. '-' and '_' are allowed, but not as the first
  // character.
  const Case cases[] = {
      {" /Art-Assets/ ", true, "art-assets"},
      {"game_2", true, "game_2"},
      {"9lives", true, "9lives"},
      {s64, true, s64},
      {"Admin", false, "Repository slug 'admin' is reserved"},
      {"api", false, "Repository slug 'api' is reserved"},
      {"/join/", false, "Repository slug 'join' is reserved"},
      {"repos", false, "Repository slug 'repos' is reserved"},
      {"HEALTH", false, "Repository slug 'health' is reserved"},
      {"_x", false, "Repository slug '_x' must start with an ASCII letter or digit"},
      {"-x", false, "Repository slug '-x' must start with an ASCII letter or digit"},
      {"a.b", false, "Repository slug 'a.b' contains invalid characters (allowed: a-z, 0-9, '-', '_')"},
      {"a/b", false, "Repository slug 'a/b' contains invalid characters (allowed: a-z, 0-9, '-', '_')"},
      {"caf\xC3\xA9", false,
       "Repository slug 'caf\xC3\xA9' contains invalid characters (allowed: a-z, 0-9, '-', '_')"},
      {"/", false, "Repository slug cannot be empty"},
      {"  ", false, "Repository slug cannot be empty"},
      {s65, false, "Repository slug '" + s65 + "' exceeds 64 characters"},
      // Length is tested before the characters.
      {s64 + ".", false, "Repository slug '" + s64 + ".' exceeds 64 characters"},
  };
  for (const Case& c : cases) expect_case(validate_repo_slug(c.input), c, error::CoreErrorKind::InvalidArgument);
}

}  // namespace path_test
}  // namespace vesk_core::path
