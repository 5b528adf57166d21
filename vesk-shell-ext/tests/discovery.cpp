/*
 * Turns registry text into workspace roots and tells whether a path lies inside one of them. Roots
 * and paths are both reduced by shell_path_key before key_in_roots compares them. The reader is
 * tested from the inside out: single strings, skipped values, then the whole registry text. The
 * later tests run WorkspaceDiscovery on a file in a temporary folder, with time taken from a
 * counter that moves when a test advances it, so their answers depend on the order of writing the
 * file, setting its last-write time and moving the clock.
 */
#include "vesk-shell-ext/discovery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace discovery_test {

namespace d = vesk_shell_ext::discovery;

TEST(ShellPathKey, NormalisesPrefixesSlashesTrailingSeparatorsAndCase) {
  struct Case {
    std::string path, key;
  };
  const std::vector<Case> cases{
      {"C:\\Work\\Game", "c:\\work\\game"},
      {"c:/work/game/", "c:\\work\\game"},
      {"\\\\?\\C:\\Work\\Game\\Art\\a.png", "c:\\work\\game\\art\\a.png"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\unc\\server\\share", "unc\\server\\share"},  // prefixes are case-sensitive
      {"D:", "d:\\"},
      {"D:\\", "d:\\"},
      {"D:\\\\\\", "d:\\"},  // trailing separators go, then the bare drive gets its root back
      {"\\\\", "\\\\"},      // three bytes or fewer keep their separators
      {"/ws/", "\\ws"},
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only ASCII letters change case
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(d::shell_path_key(c.path), c.key) << c.path;
  // Unlike the key, the normalised path loses nothing but the long-path prefix: case, forward
  // slashes and a trailing separator survive, as the C:/x/ line shows.
  EXPECT_EQ(d::normalize_shell_path("\\\\?\\UNC\\s\\x"), "\\\\s\\x");
  EXPECT_EQ(d::normalize_shell_path("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(d::normalize_shell_path("C:/x/"), "C:/x/");
}

TEST(ShellPathKey, PathsInsideAndOutsideRoots) {
  struct Case {
    std::string root;
    std::string path;
    bool inside;
  };
  const std::vector<Case> cases{
      {"C:\\Work\\Game", "C:\\Work\\Game", true},
      {"C:\\Work\\Game", "c:/work/game/", true},
      {"C:\\Work\\Game", "\\\\?\\C:\\Work\\Game\\Art\\a.png", true},
      {"C:\\Work\\Game", "C:\\Work\\GameX", false},
      {"C:\\Work\\Game", "C:\\Work", false},
      {"D:\\", "D:\\anything\\at\\all.png", true},
      {"D:\\", "d:", true},
      {"D:\\", "E:\\x", false},
      {"D:", "D:\\anything\\at\\all.png", true},
      {"D:", "D:\\", true},
      {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\x", true},
      {"\\\\server\\share", "\\\\server\\sharex", false},
      {"/ws", "/ws/a.png", true},
      {"/ws", "/ws", true},
      {"/ws", "/wsb/a.png", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> roots{d::shell_path_key(c.root)};
    EXPECT_EQ(d::key_in_roots(d::shell_path_key(c.path), roots), c.inside) << c.root << " / " << c.path;
  }
  EXPECT_FALSE(d::key_in_roots("c:\\x", {}));
}

// Reading starts at the opening quote and stops just after the closing one. "plain" with its
// quotes is 7 bytes, so the position ends at 7 and the tail stays unread.
TEST(RegistryReader, Strings) {
  struct Case {
    std::string json;
    std::optional<std::string> value;
    std::size_t end;  // position after the string when it was read
  };
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8, while
  // an unpaired half turns into U+FFFD, the bytes EF BF BD. That expected text is split before the
  // A because a C++ hex escape would otherwise take the A as another digit.
  const std::vector<Case> cases{
      {R"("plain" tail)", "plain", 7},
      {R"("a\"b\\c\/d")", "a\"b\\c/d", 12},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t", 12},
      {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89", 14},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", 14},       // a surrogate pair is one character
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A", 14},       // lone high surrogate, then A
      {R"("\ud83dx")", "\xEF\xBF\xBD" "x", 9},
      {R"("\ude00")", "\xEF\xBF\xBD", 8},                 // lone low surrogate
      {R"("\q")", "q", 4},                                 // any other escaped character stands for itself
      {"\"raw\ttab\x01\"", "raw\ttab\x01", 10},
      {R"("\u12")", std::nullopt, 0},
      {R"("\u12G4")", std::nullopt, 0},
      {R"("open)", std::nullopt, 0},
      {"\"ends in \\", std::nullopt, 0},
      {R"(x"not at a quote")", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    const auto got = d::read_json_string(c.json, pos);
    EXPECT_EQ(got, c.value) << c.json;
    // The position is compared for successful reads alone, so the 0 in the failing rows says
    // nothing about where a failed read leaves it.
    if (c.value) {
      EXPECT_EQ(pos, c.end) << c.json;
    }
  }
}

// nested_arrays(3) is [[[]]]. The level count must not be negative, as it is converted to an
// unsigned length.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RegistryReader, SkipsValuesUpToSixtyFourLevels) {
  struct Case {
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases{
      {"  123 ,", true},
      {"tru", true},  // scalars are not checked
      {R"("s")", true},
      {"[]", true},
      {"{}", true},
      {R"([1, "a", {"k": [true, null]},])", true},  // a comma before the bracket is accepted
      {R"({"a": 1, "b": {"c": []},})", true},
      {"[1 2]", false},
      {R"({"a" 1})", false},
      {R"({1: 2})", false},
      {"[1,", false},
      {"", false},
      {"   ", false},
      {nested_arrays(65), true},   // depth 0 .. 64
      {nested_arrays(66), false},  // one level more
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(d::skip_json_value(c.json, pos, 0), c.ok) << c.json;
  }
  std::size_t pos = 0;
  // The value ends at the bracket at offset 8, so the position becomes 9: the leading blank is
  // consumed, the blank before the comma is not.
  ASSERT_TRUE(d::skip_json_value(" [1, [2]] ,x", pos, 0));
  EXPECT_EQ(pos, 9u);
  pos = 0;
  // The limit applies to the depth passed in, so even a plain scalar is refused at 65.
  EXPECT_FALSE(d::skip_json_value("1", pos, 65));
}

// Roots come back as keys, in file order, so /ws in the text is \ws in the result. Reading is
// lenient: a fault ends it but keeps the roots collected so far, which may be none.
TEST(RegistryReader, RootsOfARegistryText) {
  using Roots = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string text;
    Roots roots;
  };
  // An array element behaves as if it started at depth 1: 64 nested arrays fill depths 1 to 64 and
  // are passed over, while the 65th goes past the limit. In the raw strings a double backslash is
  // JSON's escape for a single one.
  const std::vector<Case> cases{
      {"the client's own layout",
       "{\n  \"schema_version\": 1,\n  \"workspaces\": [\n    \"C:\\\\Work\\\\Game\",\n    \"/ws\"\n  ]\n}",
       {"c:\\work\\game", "\\ws"}},
      {"objects and blank strings skipped", R"({"workspaces": [{"root": "X:\\"}, "A:\\one", " \t ", "B:"]})",
       {"a:\\one", "b:\\"}},
      {"byte-order mark", "\xEF\xBB\xBF{\"workspaces\": [\"A:\\\\x\"]}", {}},
      {"not an object", R"(["A:\\x"])", {}},
      {"no workspaces member", R"({"schema_version": 1})", {}},
      {"members after workspaces are not read", R"({"workspaces": ["A:\\x"], "workspaces": ["B:\\y"]})",
       {"a:\\x"}},
      {"workspaces not an array", R"({"workspaces": "A:\\x", "other": 1})", {}},
      {"cut off inside the array keeps what came before", R"({"workspaces": ["A:\\x", "B:\\y)", {"a:\\x"}},
      {"a bad element stops the reading", R"({"workspaces": ["A:\\x" "B:\\y"]})", {"a:\\x"}},
      {"64 levels below an element are skipped",
       R"({"workspaces": ["A:\\x", )" + nested_arrays(64) + R"(, "B:\\y"]})", {"a:\\x", "b:\\y"}},
      {"65 levels below an element stop the reading",
       R"({"workspaces": ["A:\\x", )" + nested_arrays(65) + R"(, "B:\\y"]})", {"a:\\x"}},
      {"a malformed member before stops everything", R"({"other": [1 2], "workspaces": ["A:\\x"]})", {}},
      {"escapes in roots", R"({"workspaces": ["C:\\Caf\u00e9"]})", {"c:\\caf\xC3\xA9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(d::parse_registry_roots(c.text), c.roots) << c.name;
}

}  // namespace discovery_test

#include <atomic>
#include <chrono>
#include <filesystem>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace discovery_test {

using namespace std::chrono_literals;

// Roots are pasted in without JSON escaping, so a caller has to pass text free of quotes and
// backslashes, or escape it first. The comma precedes every element but the first.
std::string registry_text(const std::vector<std::string>& roots) {
  std::string out = "{\n  \"schema_version\": 1,\n  \"workspaces\": [";
  for (std::size_t i = 0; i < roots.size(); ++i) out += (i ? ",\n    \"" : "\n    \"") + roots[i] + "\"";
  return out + "\n  ]\n}";
}

// A registry folder named by VESK_CONFIG_DIR and a clock the test moves.
struct DiscoveryTest : ::testing::Test {
  vesk_testing::TempDir dir;
  std::filesystem::path config = dir / "config";
  std::filesystem::path file = config / "mounted-workspaces.json";
  // Takes its value from config, so it has to be declared after it.
  oslayer::env::ScopedVariables env{{{"VESK_CONFIG_DIR", config.string()}}};
  // Nanoseconds, starting at one second.
  std::atomic<std::int64_t> ticks{1'000'000'000};
  oslayer::clock::MonotonicTime now() const {
    return oslayer::clock::MonotonicTime(std::chrono::nanoseconds(ticks.load()));
  }
  void advance(std::chrono::nanoseconds by) { ticks += by.count(); }
  // The clock callback reads ticks through this, so ticks is declared earlier and outlives the
  // discovery object.
  d::WorkspaceDiscovery discovery{[this] { return now(); }};

  // The folder is created here and not with the fixture, so a test that has not called this yet
  // runs without a registry file.
  void write_roots(const std::vector<std::string>& roots) {
    std::filesystem::create_directories(config);
    vesk_testing::write_file(file, registry_text(roots));
  }
  // An explicit time keeps the tests independent of how finely the file system records writes.
  void set_mtime(std::filesystem::file_time_type t) { std::filesystem::last_write_time(file, t); }
};

TEST_F(DiscoveryTest, RootsAreLookedAtAgainEveryThreeSecondsAndOnlyReadWhenTheFileTimeMoved) {
  // This first call also counts as a look at the file; the three seconds below run from here.
  EXPECT_FALSE(discovery.contains("/ws/a.png")) << "no file: no workspace";

  write_roots({"/ws"});
  EXPECT_FALSE(discovery.contains("/ws/a.png")) << "checked less than 3 s ago";
  advance(2999ms);
  EXPECT_FALSE(discovery.contains("/ws/a.png"));
  // 2999 ms + 1 ms = 3000 ms: the interval is over at exactly three seconds.
  advance(1ms);
  EXPECT_TRUE(discovery.contains("/ws/a.png")) << "seen 3 s after the last check";
  EXPECT_TRUE(discovery.contains("/ws"));
  EXPECT_FALSE(discovery.contains("/other/a.png"));
  EXPECT_FALSE(discovery.contains(" \t")) << "a blank path is never inside";

  // Rewritten with the same last-write time: not read again.
  const auto stamp = std::filesystem::last_write_time(file);
  write_roots({"/other"});
  // Writing moved the last-write time; putting the old one back hides the new content.
  set_mtime(stamp);
  advance(3s);
  EXPECT_TRUE(discovery.contains("/ws/a.png"));
  EXPECT_FALSE(discovery.contains("/other/a.png"));
  set_mtime(stamp + 1s);
  advance(3s);
  EXPECT_TRUE(discovery.contains("/other/a.png"));
  EXPECT_FALSE(discovery.contains("/ws/a.png"));

  // A file that cannot be opened, or is not UTF-8, keeps the last roots.
  {
    write_roots({"/third"});
    set_mtime(stamp + 2s);
    // Armed after the file is written and stamped, so the failure meets the discovery's open and
    // not the preparation.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Open,
               oslayer::fault::Script().on_path("mounted-workspaces.json").fail(oslayer::win_error::kSharingViolation));
    advance(3s);
    EXPECT_TRUE(discovery.contains("/other/a.png"));
    EXPECT_FALSE(discovery.contains("/third/a.png"));
  }
  // The byte FF cannot occur in UTF-8. The new time below makes the file due for reading, so it is
  // the content that gets refused.
  vesk_testing::write_file(file, "{\"workspaces\": [\"/bad\xFF\"]}");
  set_mtime(stamp + 3s);
  advance(3s);
  EXPECT_TRUE(discovery.contains("/other/a.png"));

  // Deleted: no workspace at the next look.
  std::filesystem::remove(file);
  advance(3s);
  EXPECT_FALSE(discovery.contains("/other/a.png"));
}

// The clock stands still throughout, so the new folder is picked up although the three seconds
// have not passed.
TEST_F(DiscoveryTest, ALocationChangeIsFollowedAtOnce) {
  write_roots({"/ws"});
  EXPECT_TRUE(discovery.contains("/ws/a.png"));
  const auto other = dir / "other";
  std::filesystem::create_directories(other);
  vesk_testing::write_file(other / "mounted-workspaces.json", registry_text({"/elsewhere"}));
  // Destroyed before the fixture's own env, so the two scopes end in reverse order.
  oslayer::env::ScopedVariables moved{{{"VESK_CONFIG_DIR", other.string()}}};
  EXPECT_TRUE(discovery.contains("/elsewhere/x"));
  EXPECT_FALSE(discovery.contains("/ws/a.png"));
}

// A variable that is blank or not valid UTF-8 counts as absent and the lookup falls through to
// LOCALAPPDATA. Blankness is only a test: a value with other characters keeps its leading space.
TEST(RegistryLocation, ConfigFolderVariableElseLocalAppData) {
  struct Case {
    oslayer::env::VariableMap vars;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases{
      {{{"VESK_CONFIG_DIR", "/cfg"}, {"LOCALAPPDATA", "/local"}}, "/cfg/mounted-workspaces.json"},
      {{{"VESK_CONFIG_DIR", " /cfg"}, {"LOCALAPPDATA", "/local"}}, " /cfg/mounted-workspaces.json"},  // untrimmed
      {{{"VESK_CONFIG_DIR", " \t "}, {"LOCALAPPDATA", "/local"}}, "/local/Vesk/mounted-workspaces.json"},
      {{{"VESK_CONFIG_DIR", "/cfg\xFF"}, {"LOCALAPPDATA", "/local"}}, "/local/Vesk/mounted-workspaces.json"},
      {{{"LOCALAPPDATA", "/local"}}, "/local/Vesk/mounted-workspaces.json"},
  };
  for (const Case& c : cases) {
    // Scoped to one round, so a row's variables end with it.
    oslayer::env::ScopedVariables env{c.vars};
    EXPECT_EQ(d::registry_file_location(), c.expected);
  }
}

}  // namespace discovery_test
