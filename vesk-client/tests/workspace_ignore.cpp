/*
 * Covers how ignore text turns into globs, how the compiled matcher judges paths, and how
 * properties pass down the workspace tree. Ignore rules are tested in stages: expansion of lines,
 * matching, then loading from a .veskignore file. The property test builds one tracked tree and
 * asks the same questions of the plain state and of the compact table, so the two must agree.
 */
#include "vesk-client/workspace/ignore.hpp"

#include <gtest/gtest.h>

#include "workspace_status_support.hpp"

namespace workspace_ignore_test {

namespace ws = vesk_client::workspace;
using status_test::Workspace;
using Globs = std::vector<std::string>;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(IgnoreLines, ExpandToGlobs) {
  struct Case {
    const char* text;
    Globs expected;
  } cases[] = {
      {"build/", {"build/", "build", "build/**", "**/build", "**/build/**"}},
      {"/build/", {"build/", "build", "build/**"}},
      {"///build/", {"build/", "build", "build/**"}},
      {"*.tmp", {"*.tmp"}},
      {"/Thumbs.db", {"Thumbs.db"}},
      {"  # word", {}},
      {"#x\n\n   \n", {}},
      {"/", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\t\xE3\x80\x80" "x\xC2\xA0 ", {"x"}},  // ideographic and no-break spaces trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(ws::ignore_globs(c.text), c.expected) << c.text;
}

TEST(IgnoreMatcher, MatchesPathOrBareName) {
  // The bare name is tried as well as the path. That is why an unanchored Thumbs.db matches at
  // x/y/Thumbs.db, while the anchored form matches at the root only.
  struct Case {
    const char* text;
    const char* rel;
    bool expected;
  } cases[] = {
      {"*.tmp", "a/b/c.tmp", true},  // a star crosses "/"
      {"Thumbs.db", "x/y/Thumbs.db", true},
      {"/Thumbs.db", "Thumbs.db", true},
      {"/Thumbs.db", "x/y/Thumbs.db", false},  // a leading "/" anchors the line at the root
      {"build/", "a/build", true},
      {"build/", "a/build/obj/x.o", true},
      {"/build/", "build", true},
      {"/build/", "build/obj/x.o", true},
      {"/build/", "a/build", false},
      {"/build/", "a/build/obj/x.o", false},
      {"/build/", "a/build2", false},
      {"/local.cfg\nlocal.cfg", "sub/local.cfg", true},  // the unanchored line still applies below
      {"*.PSD", "hero.psd", false},  // case-sensitive
      {"art/{a,b}.png", "art/b.png", true},
      {"[!x]y", "zy", true},
      {"[\nkeep.txt", "keep.txt", true},  // the bad line is skipped, the rest applies
  };
  for (const auto& c : cases) {
    auto m = ws::compile_ignore_text(c.text);
    ASSERT_TRUE(m.has_value()) << c.text;
    const std::string rel = c.rel;
    // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole path is the name.
    // For "a/b/c.tmp" the name is "c.tmp".
    const std::string name = rel.substr(rel.rfind('/') + 1);
    EXPECT_EQ(m->matches(rel, name), c.expected) << c.text << " vs " << c.rel;
  }
}

TEST(BuildIgnoreMatcher, AbsentWithoutUsablePatterns) {
  // No content means that no file is written. A bad pattern costs only its own line, but invalid
  // UTF-8 discards the whole file, including the good *.tmp line before it.
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool expected;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"comments only", "# a\n\n", false},
      {"bad pattern only", "[", false},
      {"not utf-8", std::string("*.tmp\n\xFF\xFE\n"), false},
      {"usable", "*.tmp\n", true},
  };
  for (const auto& c : cases) {
    Workspace w;
    if (c.content) vesk_testing::write_file(w.path(".veskignore"), *c.content);
    EXPECT_EQ(ws::build_ignore_matcher(w.dir.path()).has_value(), c.expected) << c.name;
  }
}

TEST(InheritedProperties, NearerEntriesWinAndOnlyReservedNamesPass) {
  Workspace w;
  // Each returned reference is used up before the next entry is tracked.
  auto& root = w.track("", vesk_core::records::NodeKind::Directory{});
  root.properties = {{"vesk:ignore", bytes("*.log")}, {"vesk:retention", bytes("keep")}, {"owner", bytes("root")}};
  auto& art = w.track("art", vesk_core::records::NodeKind::Directory{});
  art.properties = {{"vesk:retention", bytes("30d")}, {"team", bytes("art")}};
  auto& hero = w.track("art/hero.psd", vesk_core::records::NodeKind::File{});
  hero.properties = {{"vesk:lock-policy", bytes("required")}, {"note", bytes("x")}};

  using Map = vesk_core::props::PropertyMap;
  // The value "30d" on art overrides "keep" on the root. The entry's own vesk: property is
  // included, while owner, team and note are dropped because they lack that prefix.
  EXPECT_EQ(ws::inherited_properties(w.state, "art/hero.psd"),
            (Map{{"vesk:ignore", bytes("*.log")}, {"vesk:lock-policy", bytes("required")},
                 {"vesk:retention", bytes("30d")}}));
  // The path need not be tracked, and extra slashes are ignored. "artwork" merely begins with
  // "art", so it is not below that folder and gets the root's "keep".
  EXPECT_EQ(ws::inherited_properties(w.state, "/artwork//x"),
            (Map{{"vesk:ignore", bytes("*.log")}, {"vesk:retention", bytes("keep")}}));
  EXPECT_TRUE(ws::inherited_properties(status_test::WorkspaceState{}, "a/b").empty());

  // The compact table answers the same, from its overlay and its rebuilt
  // form; own properties come on top of the inherited ones, or alone.
  const auto local = (w.dir.path() / "art" / "hero.psd").native();
  ws::TrackedTable table;
  for (const auto& [path, e] : w.state.entries) table.put_entry(path, e);
  // The first pass reads the table as put_entry left it; compact then runs in the loop step, so
  // the second pass reads the rebuilt form.
  for (int rebuilt = 0; rebuilt < 2; ++rebuilt, table.compact()) {
    SCOPED_TRACE(rebuilt ? "rebuilt" : "overlay");
    for (const char* rel : {"art/hero.psd", "/artwork//x", "art", ""})
      EXPECT_EQ(ws::inherited_properties(table, rel), ws::inherited_properties(w.state, rel)) << rel;
    auto all = ws::local_path_properties(w.dir.path(), table, local, true);
    ASSERT_TRUE(all.has_value()) << all.error().to_string();
    // Three inherited vesk: properties plus the file's own note make four.
    EXPECT_EQ(all->size(), 4u);
    EXPECT_EQ(all->at("note"), bytes("x"));
    auto own = ws::local_path_properties(w.dir.path(), table, local, false);
    EXPECT_EQ(own.value(), (Map{{"note", bytes("x")}, {"vesk:lock-policy", bytes("required")}}));
    // A path outside the workspace root is an error, not an empty map.
    EXPECT_FALSE(ws::local_path_properties(w.dir.path(), table, "/definitely/elsewhere", true).has_value());
  }
}

}  // namespace workspace_ignore_test
