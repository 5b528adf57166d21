/*
 * Checks how a path sent by a server becomes a path on disk. The text is trimmed, its names are
 * checked, the metadata folder is refused in its various spellings, and the result is joined to
 * the workspace root unless a link stands in the way. The tests take these steps one at a time,
 * from plain text functions to the one that looks at a real folder tree. Refusals are expected to
 * carry InvalidPath.
 */
#include "vesk-client/workspace/server_paths.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::workspace {
namespace workspace_server_paths_test {

namespace fs = std::filesystem;
using vesk_core::error::CoreErrorKind;

TEST(ServerPaths, TrimsWhiteSpaceAndSlashesAtBothEnds) {
  struct Case {
    const char* sent;
    const char* trimmed;
  };
  // U+3000 and U+00A0 are white space outside ASCII, so a trim that knew only ASCII would leave
  // them in the path.
  const Case cases[] = {
      {"/art/hero.psd", "art/hero.psd"}, {"  /art/ ", "art"},       {"///", ""},
      {"/", ""},                         {"\u3000a/b\u00a0", "a/b"}, {"a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(trim_repo_path(c.sent), c.trimmed);
  }
}

TEST(ServerPaths, AcceptsOnlyPlainRelativePathsOutsideTheMetadataFolder) {
  struct Case {
    // This is a std::string because one case has a zero byte in the middle; as a C string it would
    // end after the a and pass as a plain name.
    std::string sent;
    const char* rel;  // nullptr: refused with InvalidPath
  };
  // The root / is accepted and gives an empty relative path. The metadata folder is refused at any
  // depth, and a colon, a backslash or a Windows device name such as con is refused whatever
  // system the test runs on.
  const Case cases[] = {
      {"/art/hero.psd", "art/hero.psd"},
      {"/", ""},
      {" /docs/readme.txt/ ", "docs/readme.txt"},
      {"/.vesk-notes/a", ".vesk-notes/a"},
      {"/art/vesk/a", "art/vesk/a"},
      {"/art/.vesk/workspace.mdb", nullptr},  // a workspace planted inside this one
      {"/art/.veſk/workspace.mdb", nullptr},
      {"a/b/VESK~1/x", nullptr},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a/./b", nullptr},
      {"a//b", nullptr},
      {"..\\x", nullptr},
      {"a\\b", nullptr},
      {"C:/x", nullptr},
      {"a:b", nullptr},
      {"con/x", nullptr},
      {"a/LPT1", nullptr},
      {std::string("a\0b", 3), nullptr},
      {".vesk/workspace.mdb", nullptr},
      {".VESK/oplog.mdb", nullptr},
      {"/.Vesk", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto r = server_rel_path(c.sent);
    if (c.rel == nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(*r, c.rel);
    }
  }
}

// Every spelling that opens the metadata folder where workspaces live: full
// Unicode case folding (U+017F folds to "s", the Kelvin sign U+212A to "k")
// and the short names Windows gives ".vesk".
TEST(ServerPaths, MetadataFolderInEverySpelling) {
  struct Case {
    const char* name;
    bool metadata;
  };
  // Short names are ve, then sk or four hex digits, then a tilde and digits: VE1A2B~1 matches,
  // while VE1A2G~1 fails on the G. Trailing dots and spaces do not hide the folder, since Windows
  // drops them. The last two names are a letter that folds to ss and bytes that are not valid
  // UTF-8.
  const Case cases[] = {
      {".vesk", true},           {".VESK", true},          {".Ve\u017Fk", true},     {".ves\u212A", true},
      {".VE\u017F\u212A", true}, {"VESK~1", true},       {"vesk~12", true},         {"VE1A2B~1", true},
      {"vesk~1.abc", true},      {"ve\u017Fk~3", true},    {".vesk-notes", false},    {"vesk", false},
      {".vesk. .", true},        {"VESK~", false},         {"VESK~1X", false},        {"VX1A2B~1", false},
      {"VE1A2G~1", false},       {"VESKABCD~1", false},    {".ves", false},           {"..vesk", false},
      {"\xC3\x9F", false},     {"\xFF.vesk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names_metadata_dir(c.name), c.metadata);
  }
}

// root/dir/file, root/inside -> root/dir, root/escape -> outside,
// root/meta -> root/.vesk, root/dangling -> root/nowhere
TEST(ServerPaths, TargetRefusesEveryLinkOnTheWay) {
  vesk_testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "ws";
  vesk_testing::write_file(root / "dir" / "file", "x");
  vesk_testing::write_file(root / ".vesk" / "workspace.mdb", "db");
  fs::create_directories(base / "outside");
  fs::create_directory_symlink(root / "dir", root / "inside");
  fs::create_directory_symlink(base / "outside", root / "escape");
  fs::create_directory_symlink(root / ".vesk", root / "meta");
  fs::create_symlink(root / "nowhere", root / "dangling");

  // Followed: the change acts on what the last name leads to; Replaced: it
  // puts something new in its place, so only the folders above matter.
  struct Case {
    const char* rel;
    bool refused_followed;
    bool refused_replaced;
  };
  // The link inside leads to a folder of the same workspace and is still refused when followed:
  // the rule is about links, not about where they lead. Names that do not exist yet, like
  // fresh/a/b, pass.
  const Case cases[] = {
      {"dir/file", false, false},         {"dir/new/deeper", false, false}, {"fresh/a/b", false, false},
      {"inside/file", true, true},        {"escape/x", true, true},         {"meta/workspace.mdb", true, true},
      {"dangling/x", true, true},         {"inside", true, false},          {"dangling", true, false},
      {"escape", true, false},
  };
  // These are refused by name alone: sub does not exist on disk, and even Replaced, the more
  // lenient mode, does not let them through.
  for (const char* planted : {"sub/.vesk/workspace.mdb", ".ves\u212A/x", "dir/VESK~1"}) {
    SCOPED_TRACE(planted);
    auto r = server_path_target(root, planted, LastName::Replaced);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
  }
  for (const Case& c : cases) {
    for (const LastName last : {LastName::Followed, LastName::Replaced}) {
      SCOPED_TRACE(std::string(c.rel) + (last == LastName::Followed ? " followed" : " replaced"));
      auto r = server_path_target(root, c.rel, last);
      if (last == LastName::Followed ? c.refused_followed : c.refused_replaced) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
      } else {
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(*r, root / c.rel);
      }
    }
  }
}

}  // namespace workspace_server_paths_test
}  // namespace vesk_client::workspace
