/*
 * Checks the rules loader and the access decision with small TOML documents, many of them in one
 * table of named cases. A case either loads and answers its queries or must be refused with a
 * given error, and a single parameterised test runs both kinds. Separate tests cover level
 * capabilities, refused query paths, the stored form of the rules, direct calls of the entry
 * evaluation, and loading from disk.
 */
#include "vesk-authz/authz.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace authz_test {

using vesk_authz::AccessLevel;
using vesk_authz::load_authz;
using vesk_core::error::CoreErrorKind;

// One question to the loaded rules. The user is passed on exactly as written, so " root " with its
// spaces is a different user from "root".
struct Query {
  const char* user;
  const char* path;
  const char* level;
};

// A non-null error selects the refusal branch, which never looks at the queries; refusal cases
// therefore pass {} for them.
struct Case {
  const char* name;
  // The whole text of an authz.toml, handed to load_authz without going through a file.
  std::string doc;
  std::vector<Query> queries;  // when the document loads
  // When it must not load: the error's message (a prefix when `prefix`).
  const char* error = nullptr;
  // Lets a case fix only the start of a message whose tail comes from elsewhere, such as the TOML
  // reader's description; some detail must still follow.
  bool prefix = false;
  // Only the case with ".." in a path key sets another kind, because the loader hands on the path
  // check's own error instead of wrapping it.
  CoreErrorKind kind = CoreErrorKind::InvalidArgument;
};

// Groups g00 .. g{n-1}, each listing the next, the last listing `user`.
// With `reversed` the names sort deepest first.
std::string group_chain(int n, bool reversed) {
  // For n = 33 the head of the chain is g00, or g32 when reversed. Two digits keep byte order
  // equal to number order, for up to 100 groups, and the loader expands groups in byte order.
  const auto name = [&](int i) { return fmt::format("g{:02}", reversed ? n - 1 - i : i); };
  std::string doc = "[groups]\n";
  for (int i = 0; i < n; ++i) {
    // In plain order expansion starts at g00 and recurses down the whole chain, so 33 groups reach
    // depth 32 and fail. Reversed, g00 is the deepest group and is expanded first; each later
    // group finds its member already expanded at depth 1, and the same 33 groups load.
    doc += fmt::format("{} = [\"{}\"]\n", name(i), i + 1 < n ? "@" + name(i + 1) : std::string("zed"));
  }
  // Only the head of the chain is named on the root, so zed gets "rwl" only if membership is
  // carried through every group.
  doc += fmt::format("[paths.\"/\"]\n\"@{}\" = \"rwl\"\n", name(0));
  return doc;
}

// Built once, on the first call, and kept in a static, so the returned reference stays valid. Some
// refusal cases hold two faults, such as a blank group name beside a level that is a number; the
// expected message then fixes which check comes first.
const std::vector<Case>& cases() {
  // An expected "-" may stand for a rule that denies or for no rule at all, as access_for reports
  // both alike. In DeeperEveryoneDenyShutsOutRootAdmin the root gives alice "rwla", then "*" = "-"
  // on /secret decides last for /secret/x. /secretive keeps "rwla", because ancestors are cut at
  // slashes and /secret is not one of them.
  static const std::vector<Case> all = {
      // --- loading and deciding ---
      {"EmptyDocumentDeniesEverything", "", {{"alice", "/", "-"}, {"alice", "/a/b", "-"}}},
      {"RootEveryoneRead", "[paths.\"/\"]\n\"*\" = \"r\"\n", {{"bob", "/", "r"}, {"alice", "/x/y", "r"}}},
      {"DeeperEveryoneDenyShutsOutRootAdmin",
       "[paths.\"/\"]\nalice = \"rwla\"\n[paths.\"/secret\"]\n\"*\" = \"-\"\n",
       {{"alice", "/secret/x", "-"}, {"alice", "/secret", "-"}, {"alice", "/other", "rwla"},
        {"alice", "/", "rwla"}, {"alice", "/secretive", "rwla"}}},
      {"DeeperRuleNamingTheUserKeepsAccess",
       "[groups]\nops = [\"alice\"]\n[paths.\"/\"]\nalice = \"rwla\"\n"
       "[paths.\"/secret\"]\n\"*\" = \"-\"\n\"@ops\" = \"r\"\n",
       {{"alice", "/secret/x", "r"}, {"bob", "/secret/x", "-"}}},
      {"OwnEntryBeatsHigherGroup",
       "[groups]\ndev = [\"alice\", \"carol\"]\n[paths.\"/\"]\nalice = \"r\"\n\"@dev\" = \"rwla\"\n",
       {{"alice", "/", "r"}, {"carol", "/x", "rwla"}, {"dave", "/x", "-"}}},
      {"OwnEntryBeatsLowerGroup",
       "[groups]\nbanned = [\"alice\"]\n[paths.\"/\"]\nalice = \"rwl\"\n\"@banned\" = \"-\"\n",
       {{"alice", "/x", "rwl"}}},
      {"HighestGroupWins",
       "[groups]\ng1 = [\"bob\"]\ng2 = [\"bob\"]\n[paths.\"/\"]\n\"@g1\" = \"rls\"\n\"@g2\" = \"rwl\"\n",
       {{"bob", "/a", "rwl"}}},
      {"GroupBeatsEveryone",
       "[groups]\nlow = [\"bob\"]\n[paths.\"/\"]\n\"*\" = \"rwla\"\n\"@low\" = \"r\"\n",
       {{"bob", "/a", "r"}, {"eve", "/a", "rwla"}}},
      {"LastOwnEntryAfterTrimmingWins",
       // " alice" sorts before "alice"; both name alice.
       "[paths.\"/\"]\n\" alice\" = \"rwla\"\nalice = \"r\"\n\" * \" = \"rwl\"\n\"*\" = \"rls\"\n",
       {{"alice", "/", "r"}, {"bob", "/", "rls"}}},
      {"OwnNameComparedBeforeGroupReference",
       "[groups]\ndev = [\"x\"]\n[paths.\"/\"]\n\"@dev\" = \"rwla\"\n",
       {{"@dev", "/", "rwla"}, {"x", "/", "rwla"}, {"dev", "/", "-"}}},
      {"NestedGroupsExpand",
       "[groups]\nall = [\"@art\", \" root \"]\nart = [\"@lead\", \"ann\"]\nlead = [\"lea\"]\n"
       "[paths.\"/\"]\n\"@all\" = \"rls\"\n",
       {{"lea", "/x", "rls"}, {"ann", "/x", "rls"}, {"root", "/x", "rls"}, {" root ", "/x", "-"}}},
      {"PatternKeySortingLastWins",
       "[groups]\nart = [\"ann\"]\n[patterns]\n\"**/*.psd\" = { \"@art\" = \"rwl\" }\n"
       "\"assets/**\" = { \"*\" = \"r\" }\n",
       {{"ann", "/assets/a.psd", "r"}, {"ann", "/b/a.psd", "rwl"}, {"bob", "/b/a.psd", "-"}}},
      {"PatternDenyWinsWhenSortingLast",
       "[groups]\nart = [\"ann\"]\n[patterns]\n\"**/*.psd\" = { \"@art\" = \"rwl\" }\n"
       "\"assets/**\" = { \"@art\" = \"-\" }\n",
       {{"ann", "/assets/a.psd", "-"}}},
      {"PatternDenyWinsWhenSortingFirst",
       "[groups]\nart = [\"ann\"]\n[patterns]\n\"**/*.psd\" = { \"@art\" = \"-\" }\n"
       "\"assets/**\" = { \"*\" = \"rwla\" }\n",
       {{"ann", "/assets/a.psd", "-"}, {"ann", "/assets/a.txt", "rwla"}}},
      {"PatternOverridesDeeperPathRule",
       "[paths.\"/a/b\"]\nalice = \"rwla\"\n[patterns]\n\"a/**\" = { alice = \"r\" }\n",
       {{"alice", "/a/b/c", "r"}}},
      {"PatternNotNamingUserLeavesPathResult",
       "[paths.\"/\"]\nalice = \"rwl\"\n[patterns]\n\"**\" = { bob = \"r\" }\n",
       {{"alice", "/x/y", "rwl"}, {"bob", "/x/y", "r"}}},
      {"EmptySectionsNeverDecide",
       "[paths.\"/\"]\n\"*\" = \"r\"\n[paths.\"/a\"]\n[patterns.\"**\"]\n",
       {{"bob", "/a/b", "r"}, {"bob", "/a", "r"}}},
      {"RootIsNeverTestedAgainstPatterns",
       "[patterns]\n\"**\" = { \"*\" = \"r\" }\n", {{"bob", "/", "-"}, {"bob", "/x", "r"}}},
      {"PatternsFoldAsciiCaseOnly",
       "[patterns]\n\"*.PSD\" = { \"*\" = \"rwl\" }\n\"\u00e9t\u00e9.txt\" = { \"*\" = \"r\" }\n",
       {{"u", "/Hero.psd", "rwl"}, {"u", "/hero.PsD", "rwl"}, {"u", "/art/hero.psd", "-"},
        {"u", "/\u00e9t\u00e9.TXT", "r"}, {"u", "/\u00c9t\u00e9.txt", "-"}}},
      {"PathRulesAreCaseSensitive",
       "[paths.\"/Art\"]\nalice = \"rwl\"\n", {{"alice", "/Art/x", "rwl"}, {"alice", "/art/x", "-"}}},
      {"PathKeysAndQueriesInAnyForm",
       "[paths.\"assets\\\\art/\"]\nalice = \"rwl\"\n",
       {{"alice", "assets/art/x.png", "rwl"}, {"alice", "\\assets\\art", "rwl"}, {"alice", "/assets", "-"}}},
      {"OtherTopLevelKeysAreIgnored",
       "title = \"rules\"\n[meta]\nowner = 1\n[paths.\"/\"]\n\"*\" = \"r\"\n", {{"bob", "/", "r"}}},
      {"SpacedLevelAndGroupReferenceAccepted",
       "[groups]\ndev = [\"bob\"]\n[paths.\"/\"]\n\" @dev \" = \" rwl \"\n", {{"bob", "/", "rwl"}}},
      {"NonAsciiInStringsAndCommentsAfterByteOrderMark",
       "\xEF\xBB\xBF# caf\u00e9 \u3300\n"
       "note = \"\"\"\u00e9\\\"\"\"\n\u00e9\"\"\"\"\"\nlit = \'\'\'\u00e9\'\'\'\'\n"
       "[paths.\"/caf\u00e9\"] # \u00e9\n\"jos\u00e9\" = \"r\"\n",
       {{"jos\u00e9", "/caf\u00e9/x", "r"}, {"jose", "/caf\u00e9/x", "-"}}},
      {"ChainOf32GroupsLoads", group_chain(32, false), {{"zed", "/x", "rwl"}}},
      {"ChainOf33GroupsLoadsWhenDeepestSortFirst", group_chain(33, true), {{"zed", "/x", "rwl"}}},

      // --- refusals, in the order the loader checks ---
      {"TomlSyntaxError", "[paths\n", {}, "Invalid authz.toml: ", true},
      // Malformed table headers that the TOML reader itself asserts on.
      {"ControlCharacterInTableHeader", "[[\x1f\x02groups]]\na = 1\n", {}, "Invalid authz.toml: ", true},
      {"EqualsSignAsTableHeader", "[=]\n", {}, "Invalid authz.toml: ", true},
      {"NonAsciiBareKey", "[paths.\"/\"]\ncaf\u00e9 = \"r\"\n", {}, "Invalid authz.toml: ", true},
      {"NonAsciiAfterTableKey", "[grop\uFEDF a\"[a\"]l\n", {}, "Invalid authz.toml: ", true},
      {"NonAsciiAfterUnterminatedString", "a = \"x\n\u00e9 = 1\n", {}, "Invalid authz.toml: ", true},
      {"DuplicateTomlKey", "[groups]\na = []\na = []\n", {}, "Invalid authz.toml: ", true},
      {"GroupGivenAsString", "[groups]\ndev = \"alice\"\n", {}, "Invalid authz.toml: ", true},
      {"GroupMemberNotString", "[groups]\ndev = [1]\n", {}, "Invalid authz.toml: ", true},
      {"LevelNotString", "[paths.\"/\"]\nalice = 3\n", {}, "Invalid authz.toml: ", true},
      {"SectionNotTable", "[paths]\n\"/\" = \"r\"\n", {}, "Invalid authz.toml: ", true},
      {"PathsNotTable", "paths = 1\n", {}, "Invalid authz.toml: ", true},
      {"TypeErrorsComeBeforeGroupChecks", "[groups]\n\" \" = []\n[paths.\"/\"]\na = 1\n", {},
       "Invalid authz.toml: ", true},
      {"EmptyGroupName", "[groups]\n\"  \" = []\n", {}, "authz.toml contains empty group name"},
      {"GroupNamesCollideAfterTrimming", "[groups]\ndev = []\n\" dev \" = []\n", {},
       "Duplicate group '@dev' after whitespace normalization"},
      {"GroupNamesCheckedBeforeExpansion", "[groups]\na = [\"@b\"]\nb = [\"@a\"]\n\"\u3000\" = []\n", {},
       "authz.toml contains empty group name"},
      {"TwoGroupCycle", "[groups]\na = [\"@b\"]\nb = [\"@a\"]\n", {},
       "Cyclic group membership detected involving '@a'"},
      {"SelfCycle", "[groups]\nloop = [\"x\", \"@loop\"]\n", {},
       "Cyclic group membership detected involving '@loop'"},
      {"ChainOf33GroupsFromHead", group_chain(33, false), {}, "Group nesting depth exceeds 32 at '@g32'"},
      {"UndefinedNestedGroup", "[groups]\nunused = [\"@missing\"]\n", {},
       "Undefined group '@missing' in authz.toml"},
      {"MemberLoneAt", "[groups]\ndev = [\" @ \"]\n", {}, "Invalid member entry ' @ ' in group '@dev'"},
      {"MemberEmpty", "[groups]\ndev = [\"ok\", \"\"]\n", {}, "Invalid member entry '' in group '@dev'"},
      {"DuplicatePathSection", "[paths.\"/assets/art/\"]\n[paths.\"assets/art\"]\n", {},
       "Duplicate path section '/assets/art' in authz.toml"},
      {"DuplicateRootSection", "[paths.\"\"]\n[paths.\"/\"]\n", {}, "Duplicate path section '/' in authz.toml"},
      {"PathWithDotDot", "[paths.\"/a/../b\"]\n", {}, "", true, CoreErrorKind::InvalidPath},
      {"PrincipalLoneAt", "[paths.\"/\"]\n\"@\" = \"r\"\n", {}, "Invalid principal '@' on path '/'"},
      {"PrincipalEmpty", "[paths.\"/a\"]\n\"\" = \"r\"\n", {}, "Invalid principal '' on path '/a'"},
      {"PrincipalUndefinedGroup", "[paths.\"/a\"]\n\"@zzz\" = \"r\"\n", {},
       "authz.toml references undefined group '@zzz' on path '/a'"},
      {"PrincipalAtSpaceGroup", "[groups]\ndev = []\n[paths.\"/\"]\n\"@ dev\" = \"r\"\n", {},
       "authz.toml references undefined group '@ dev' on path '/'"},
      {"GroupReferenceCheckedBeforeLevel", "[paths.\"/\"]\n\"@zzz\" = \"bogus\"\n", {},
       "authz.toml references undefined group '@zzz' on path '/'"},
      {"LevelUpperCase", "[paths.\"/\"]\nalice = \"RWL\"\n", {},
       "Invalid PBAC permission code 'RWL' (expected -, r, rls, rwl, or rwla)"},
      {"LevelUnknown", "[paths.\"/\"]\nalice = \" rw \"\n", {},
       "Invalid PBAC permission code 'rw' (expected -, r, rls, rwl, or rwla)"},
      {"PathSectionsBeforePatternSections",
       "[paths.\"/\"]\nalice = \"x\"\n[patterns.\"[\"]\n", {},
       "Invalid PBAC permission code 'x' (expected -, r, rls, rwl, or rwla)"},
      {"PatternLoneSlash", "[patterns.\"/\"]\n", {}, "Empty glob pattern in authz.toml [patterns]"},
      {"PatternOnlySpaces", "[patterns.\"   \"]\n", {}, "Empty glob pattern in authz.toml [patterns]"},
      {"PatternKeysCollideInCase", "[patterns.\"/Art/*.psd\"]\n[patterns.\"art/*.psd\"]\n", {},
       "Duplicate pattern section 'art/*.psd' in authz.toml"},
      {"PatternBackslashCountsAsSlash", "[patterns.\"Art/x\"]\n[patterns.\"art\\\\x\"]\n", {},
       "Duplicate pattern section 'art/x' in authz.toml"},
      {"PatternUnclosedClass", "[patterns.\"art/[ab.psd\"]\n", {},
       "Invalid glob pattern 'art/[ab.psd' in authz.toml: ", true},
      {"PatternUnclosedAlternative", "[patterns.\"{a,b\"]\n", {},
       "Invalid glob pattern '{a,b' in authz.toml: ", true},
      {"PatternPrincipalUndefinedGroup", "[patterns.\"/x/**\"]\n\"@nope\" = \"r\"\n", {},
       "authz.toml references undefined group '@nope' on pattern 'x/**'"},
      {"PatternPrincipalLoneAt", "[patterns.\"x\"]\n\" @\" = \"r\"\n", {}, "Invalid principal ' @' on pattern 'x'"},
  };
  return all;
}

// GoogleTest finds this overload through the argument's namespace and shows the case name in its
// output instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AuthzRulesTable : public testing::TestWithParam<Case> {};

TEST_P(AuthzRulesTable, LoadsAndDecides) {
  const Case& c = GetParam();
  const auto rules = load_authz(c.doc);
  if (c.error != nullptr) {
    // Must stop the test at once: if the load succeeded, there is no error for the lines below to
    // look at.
    ASSERT_FALSE(rules.has_value()) << "expected the load to fail";
    EXPECT_EQ(rules.error().kind(), c.kind) << rules.error().to_string();
    const std::string message(rules.error().message());
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.error)) << message;
      // A message that is nothing but the prefix fails. With the empty prefix of PathWithDotDot
      // this simply asks for a message that is not empty.
      EXPECT_GT(message.size(), std::string_view(c.error).size()) << "no detail after the prefix";
    } else {
      EXPECT_EQ(message, c.error);
    }
    return;
  }
  ASSERT_TRUE(rules.has_value()) << rules.error().to_string();
  for (const Query& q : c.queries) {
    const auto level = rules->access_for(q.user, q.path);
    // Query paths in the table must pass validation, whatever their spelling; a refused path is an
    // error here, not a "-".
    ASSERT_TRUE(level.has_value()) << q.path << ": " << level.error().to_string();
    EXPECT_EQ(level->as_str(), q.level) << "user '" << q.user << "' on " << q.path;
  }
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AuthzRulesTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Goes through the five levels from least to most access and checks that text, value and
// capabilities agree, parsing included.
TEST(AccessLevel, TextsAndCapabilities) {
  struct Row {
    const char* text;
    // Each level adds to the one before it: "r" reads, "rls" also locks and shelves, "rwl" also
    // writes, and "rwla" is also admin.
    bool read, lock, shelve, write, admin;
  };
  // The position of a row is the expected numeric value of its level, so the rows must stay in
  // rising order.
  const Row rows[] = {
      {"-", false, false, false, false, false}, {"r", true, false, false, false, false},
      {"rls", true, true, true, false, false},  {"rwl", true, true, true, true, false},
      {"rwla", true, true, true, true, true},
  };
  for (std::uint8_t v = 0; v < 5; ++v) {
    const Row& row = rows[v];
    const auto level = AccessLevel::parse(row.text);
    ASSERT_TRUE(level.has_value()) << row.text;
    EXPECT_EQ(level->value(), v);
    EXPECT_EQ(level->as_str(), row.text);
    EXPECT_EQ(level->can_read(), row.read) << row.text;
    EXPECT_EQ(level->can_lock(), row.lock) << row.text;
    EXPECT_EQ(level->can_shelve(), row.shelve) << row.text;
    EXPECT_EQ(level->can_write(), row.write) << row.text;
    EXPECT_EQ(level->is_admin(), row.admin) << row.text;
  }
  EXPECT_EQ(AccessLevel(5), AccessLevel::none());  // no value beyond admin grants anything
  EXPECT_EQ(AccessLevel(255).as_str(), "-");
  // "rwla " is the exception among the refused texts: white space around a code is trimmed, but a
  // space inside one, as in "rl s", is not.
  for (const char* bad : {"", "R", "rw", "rwla ", "w", "rl s"}) {
    const auto level = AccessLevel::parse(bad);
    if (std::string_view(bad) == "rwla ") {
      EXPECT_TRUE(level.has_value());  // trimmed
      continue;
    }
    EXPECT_FALSE(level.has_value()) << bad;
  }
}

TEST(AuthzRules, RefusedQueryPathFailsInsteadOfDeciding) {
  // Everyone holds "rwla" from the root down, so a path that slipped past validation would show up
  // as a granted level.
  const auto rules = load_authz("[paths.\"/\"]\n\"*\" = \"rwla\"\n");
  ASSERT_TRUE(rules.has_value());
  // Covers a ".." segment, a colon inside a name and a folder named con. None of them may fall
  // back to the root rule.
  for (const char* bad : {"/a/../b", "/a/b:c", "/con/x"}) {
    const auto level = rules->access_for("alice", bad);
    ASSERT_FALSE(level.has_value()) << bad;
    EXPECT_EQ(level.error().kind(), CoreErrorKind::InvalidPath) << bad;
  }
}

// Looks at the stored rules directly, because order, trimming and normal forms show only
// indirectly in the answers of access_for.
TEST(AuthzRules, CompiledRulesKeepKeyOrderAndNormalForms) {
  const auto rules = load_authz(
      "[groups]\nb = [\"u2\"]\na = [\"@b\", \"u1\"]\n"
      "[paths.\"x/\"]\nzed = \"r\"\n\" @a\" = \"rwl\"\n\"*\" = \"-\"\n"
      "[patterns]\n\"\\\\b/**\" = {}\n\" /a/*\" = { u1 = \"r\" }\n");
  ASSERT_TRUE(rules.has_value()) << rules.error().to_string();
  ASSERT_EQ(rules->expanded_groups.size(), 2u);
  // u2 arrives through the nested "@b"; the stored set is flat and holds users, not group
  // references.
  EXPECT_EQ(rules->expanded_groups.at("a"), (std::unordered_set<std::string>{"u1", "u2"}));
  // The section was written as "x/" but is stored, and must be looked up, under its normal form.
  ASSERT_EQ(rules->path_rules.count("/x"), 1u);
  // The raw keys sort as " @a", "*", "zed", since a space comes before "*" in byte order. The
  // first is stored trimmed but keeps its place.
  const std::vector<vesk_authz::AccessEntry> expected = {
      {"@a", AccessLevel::read_write_lock()}, {"*", AccessLevel::none()}, {"zed", AccessLevel::read()}};
  EXPECT_EQ(rules->path_rules.at("/x").entries, expected);
  // " /a/*" sorts before "\\b/**" by its raw key.
  ASSERT_EQ(rules->pattern_rules.size(), 2u);
  EXPECT_EQ(rules->pattern_rules[0].pattern, "a/*");
  // This section has no entries and can decide for nobody, yet it still takes position 1, so that
  // rules and matcher stay in step.
  EXPECT_EQ(rules->pattern_rules[1].pattern, "b/**");
  EXPECT_EQ(rules->pattern_matcher.matches("b/c/d"), std::vector<std::size_t>{1});
}

// Calls the evaluation with entries built by hand, so none of the loader's checks stand between
// the input and the result.
TEST(AuthzRules, EvaluateEntriesGivesNoDecisionForStrangers) {
  const vesk_authz::ExpandedGroups groups = {{"dev", {"bob"}}};
  const std::vector<vesk_authz::AccessEntry> entries = {{"@dev", AccessLevel::admin()},
                                                        {"alice", AccessLevel::read()}};
  // carol is not named, is not in dev and finds no "*" entry, so the result is empty rather than
  // "-". In access_for that difference lets a shallower rule stand.
  EXPECT_FALSE(vesk_authz::evaluate_entries(entries, groups, "carol").has_value());
  // bob is matched through dev alone; the entry for alice plays no part.
  EXPECT_EQ(vesk_authz::evaluate_entries(entries, groups, "bob"), AccessLevel::admin());
  // An empty list of entries gives no decision either, which is how an empty section leaves
  // earlier results untouched.
  EXPECT_FALSE(vesk_authz::evaluate_entries({}, groups, "bob").has_value());
  // A reference to a group that is not expanded (rules built by hand) is no match.
  EXPECT_FALSE(vesk_authz::evaluate_entries({{"@ghost", AccessLevel::admin()}}, groups, "bob").has_value());
}

// Takes the loader through a missing file, a folder, a broken document and a good one. The first
// three must give an error, not an empty set of rules.
TEST(AuthzFile, UnreadableFileGivesNoRules) {
  vesk_testing::TempDir dir;
  // Nothing has been written to the temporary folder yet, so the open fails, and the error text
  // must name the file.
  const auto missing = vesk_authz::load_authz_file(dir / "authz.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::Io);
  EXPECT_NE(missing.error().to_string().find("authz.toml"), std::string::npos) << missing.error().to_string();

  // Whether a folder fails at the open or at the read can differ between platforms, so only the
  // lack of rules is checked.
  const auto folder = vesk_authz::load_authz_file(dir.path());
  EXPECT_FALSE(folder.has_value());

  // The first section is complete and would grant everyone "rwla"; the unclosed array after it
  // must still refuse the whole document.
  vesk_testing::write_file(dir / "bad.toml", "[paths.\"/\"]\n\"*\" = \"rwla\"\nbroken = [\n");
  const auto bad = vesk_authz::load_authz_file(dir / "bad.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("Invalid authz.toml: "));

  // The same folder and helper with a complete document, which shows that the refusal above comes
  // from the content.
  vesk_testing::write_file(dir / "good.toml", "[paths.\"/\"]\n\"*\" = \"r\"\n");
  const auto good = vesk_authz::load_authz_file(dir / "good.toml");
  ASSERT_TRUE(good.has_value()) << good.error().to_string();
  // /a has no rule of its own, so "r" is inherited from the root section read from disk.
  EXPECT_EQ(good->access_for("x", "/a")->as_str(), "r");
}

}  // namespace authz_test
