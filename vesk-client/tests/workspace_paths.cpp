/*
 * Tests the path rules of a workspace: finding its root from a starting point, turning local paths
 * into workspace-relative ones, and building absolute paths back. Most disk-based tests share a
 * fixture tree with links and lookalike names, rebuilt for each test. Windows-form paths are
 * handled as plain text, so they can be checked without such a disk. Expected values are often
 * compared as exact text, which makes separators and letter case part of the contract.
 */
#include "vesk-client/workspace/paths.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::workspace {
namespace workspace_paths_test {

namespace fs = std::filesystem;

// Switches the current folder for one scope. The destructor restores it even when a failed ASSERT
// leaves the test early. The setting belongs to the whole process, so code running at the same
// time would see it too.
class CurrentDir {
 public:
  // The old folder is saved in the initializer list, before the body changes it.
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// base/ws                 the workspace (.vesk/workspace.mdb)
// base/ws/art/hero.psd
// base/ws/nested/.vesk/   a metadata folder without a database: not a root
// base/ws/escape -> base/outside, base/ws/alias -> base/ws/art
// base/ws-other/file.txt  a sibling whose name begins with the root's
class WorkspaceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Resolving it first lets resolved
    // results be compared as text.
    base_ = fs::canonical(dir_.path());
    ws_ = base_ / "ws";
    vesk_testing::write_file(ws_ / ".vesk" / "workspace.mdb", "db");
    vesk_testing::write_file(ws_ / "art" / "hero.psd", "psd");
    fs::create_directories(ws_ / "nested" / ".vesk");
    fs::create_directories(ws_ / "nested" / "deep");
    vesk_testing::write_file(base_ / "outside" / "file.txt", "x");
    vesk_testing::write_file(base_ / "ws-other" / "file.txt", "x");
    fs::create_directory_symlink(base_ / "outside", ws_ / "escape");
    fs::create_directory_symlink(ws_ / "art", ws_ / "alias");
  }

  vesk_testing::TempDir dir_;
  fs::path base_;
  fs::path ws_;
};

TEST_F(WorkspaceTree, FindsRootFromAnyPathInside) {
  // The start need not exist: from art/missing/later.txt the search climbs to the root. From
  // nested/deep it must pass the .vesk folder that has no database.
  const std::string starts[] = {
      ws_.string(),
      (ws_ / "art").string(),
      (ws_ / "art" / "hero.psd").string(),
      (ws_ / "art" / "missing" / "later.txt").string(),
      (ws_ / "nested" / "deep").string(),
      (ws_ / "art" / ".." / "nested").string(),
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start);
    auto root = find_workspace_root(start);
    ASSERT_TRUE(root) << root.error().to_string();
    // Compares the identity of the folders, so a differently spelled path to the same root passes.
    EXPECT_TRUE(fs::equivalent(*root, ws_)) << *root;
  }
}

TEST_F(WorkspaceTree, FindsRootFromRelativeStart) {
  CurrentDir cd(ws_ / "art");
  for (const char* start : {".", "hero.psd", "missing/x"}) {
    SCOPED_TRACE(start);
    auto root = find_workspace_root(start);
    ASSERT_TRUE(root) << root.error().to_string();
    // Resolved while the changed current folder is still in force, so a root returned as a
    // relative path would resolve correctly.
    EXPECT_EQ(fs::canonical(*root), ws_);
  }
}

TEST_F(WorkspaceTree, OutsideAnyWorkspaceIsNotFoundNamingTheStart) {
  // The search climbs through parent folders, so this needs a temporary folder that is not itself
  // inside a workspace. The message repeats the start exactly as it was given.
  for (const std::string& start : {(base_ / "ws-other").string(), std::string("C:\\Work\\ws\\art")}) {
    SCOPED_TRACE(start);
    auto root = find_workspace_root(start);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
    EXPECT_EQ(root.error().message(), "Not inside a Vesk workspace (from " + start + ")");
  }
}

// An empty rel means the root itself, while no rel means outside. The last field is read only in
// the outside case.
struct MapCase {
  std::string root;
  std::string local;
  std::optional<std::string> rel;  // none: outside
  std::string outside_text = {};
};

TEST_F(WorkspaceTree, MapsLocalPathsToWorkspaceRelative) {
  const std::string ws = ws_.string();
  // No folder of this spelling is created. It shows that the root is matched without regard to
  // letter case, while the remainder keeps the local path's own case, as in Art/x.txt.
  const std::string upper_ws = (base_ / "WS").string();
  // Dots and links are resolved before the comparison: alias/hero.psd becomes art/hero.psd, and
  // escape/file.txt lands outside. Whole segments are compared, so ws-other is not inside ws. In
  // C:\Work\ws\..\..\Windows the two dot pairs remove ws and Work, and the error names C:\Windows.
  const MapCase cases[] = {
      {ws, ws, ""},
      {ws, ws + "/", ""},
      {ws, ws + "/art/hero.psd", "art/hero.psd"},
      {ws, ws + "/art/new/not-yet.txt", "art/new/not-yet.txt"},
      {ws, ws + "/art/../art/./hero.psd", "art/hero.psd"},
      {ws, upper_ws + "/Art/x.txt", "Art/x.txt"},
      {upper_ws, ws + "/art/hero.psd", "art/hero.psd"},
      {ws, ws + "/alias/hero.psd", "art/hero.psd"},
      {ws, ws + "/escape/file.txt", std::nullopt,
       "Path '" + (base_ / "outside" / "file.txt").string() + "' is outside workspace '" + ws + "'"},
      {ws, (base_ / "ws-other" / "file.txt").string(), std::nullopt,
       "Path '" + (base_ / "ws-other" / "file.txt").string() + "' is outside workspace '" + ws + "'"},
      {ws, ws + "/../outside", std::nullopt,
       "Path '" + (base_ / "outside").string() + "' is outside workspace '" + ws + "'"},
      // Windows-form texts.
      {"\\\\?\\C:\\Work\\WS", "c:\\work\\ws\\Art\\hero.psd", "Art/hero.psd"},
      {"C:\\Work\\ws", "C:/Work/ws/art/x.txt", "art/x.txt"},
      {"C:\\Work\\ws", "\\\\?\\C:\\Work\\ws\\a\\..\\b\\.\\c", "b/c"},
      {"C:\\Work\\ws\\", "C:\\Work\\ws", ""},
      {"\\\\?\\UNC\\server\\share\\ws", "\\\\server\\share\\ws\\a\\b", "a/b"},
      {"C:\\Work\\ws", "D:\\Work\\ws\\a", std::nullopt,
       "Path 'D:\\Work\\ws\\a' is outside workspace 'C:\\Work\\ws'"},
      {"C:\\Work\\ws", "C:\\Work\\wsx\\a", std::nullopt,
       "Path 'C:\\Work\\wsx\\a' is outside workspace 'C:\\Work\\ws'"},
      {"C:\\Work\\ws", "C:\\Work\\ws\\..\\..\\Windows", std::nullopt,
       "Path 'C:\\Windows' is outside workspace 'C:\\Work\\ws'"},
      {"C:\\Work\\ws", ws + "/art", std::nullopt,
       "Path '" + ws + "/art' is outside workspace 'C:\\Work\\ws'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.local);
    auto rel = local_to_repo_path(c.root, c.local);
    if (c.rel) {
      ASSERT_TRUE(rel) << rel.error().to_string();
      EXPECT_EQ(*rel, *c.rel);
    } else {
      // The streamed value is evaluated only if the assertion fails, that is, when rel does hold a
      // path.
      ASSERT_FALSE(rel) << *rel;
      EXPECT_EQ(rel.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath);
      EXPECT_EQ(rel.error().message(), c.outside_text);
    }
  }
}

TEST_F(WorkspaceTree, MapsRelativeLocalPathsFromTheCurrentFolder) {
  CurrentDir cd(ws_ / "art");
  // The relative name is joined to the current folder, not to the root: "hero.psd" read from art
  // gives art/hero.psd.
  auto rel = local_to_repo_path(ws_, "hero.psd");
  ASSERT_TRUE(rel) << rel.error().to_string();
  EXPECT_EQ(*rel, "art/hero.psd");
  // The file new.txt does not exist; mapping needs only the path.
  auto up = local_to_repo_path(ws_, "../nested/deep/new.txt");
  ASSERT_TRUE(up) << up.error().to_string();
  EXPECT_EQ(*up, "nested/deep/new.txt");
}

TEST(WorkspacePaths, StripsVerbatimPrefixesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The UNC form needs its two leading backslashes back, while the drive form just loses its
  // prefix. Texts without a verbatim prefix come back unchanged, including an ordinary server path
  // and the empty one.
  const Case cases[] = {
      {"\\\\?\\UNC\\server\\share\\ws\\a", "\\\\server\\share\\ws\\a"},
      {"\\\\?\\C:\\Work\\ws", "C:\\Work\\ws"},
      {"C:\\Work\\ws", "C:\\Work\\ws"},
      {"\\\\server\\share\\ws", "\\\\server\\share\\ws"},
      {"/home/u/ws", "/home/u/ws"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.in).native(), c.out) << c.in;
}

TEST_F(WorkspaceTree, WeakCanonicalizeFoldsAndResolvesThroughExistingAncestor) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Links are resolved in the part that exists and the rest is appended, so alias/new/x becomes
  // art/new/x. Surplus ".." segments stop at "/", at the drive root or at the share:
  // \\srv\share\..\d stays below the share. A drive letter keeps its case.
  const Case cases[] = {
      {(ws_ / "art" / "hero.psd").string(), (ws_ / "art" / "hero.psd").string()},
      {ws_.string() + "/./art/../art/new/x", (ws_ / "art" / "new" / "x").string()},
      {ws_.string() + "/alias/new/x", (ws_ / "art" / "new" / "x").string()},
      {ws_.string() + "/escape", (base_ / "outside").string()},
      {"/../..", "/"},
      {"\\\\?\\C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..", "C:\\"},
      {"c:/x/y/../z", "c:\\x\\z"},
      {"\\\\?\\UNC\\srv\\share\\..\\d", "\\\\srv\\share\\d"},
  };
  // Comparing native text is stricter than comparing paths, which would accept a doubled slash.
  for (const auto& c : cases) EXPECT_EQ(weak_canonicalize(c.in).native(), c.out) << c.in;
}

TEST(WorkspacePaths, NormalizesRelativePathsSegmentBySegment) {
  struct Case {
    std::string rel;
    std::optional<std::string> repo;  // none: InvalidPath
  };
  // Empty segments are dropped, but "." and ".." are refused here instead of being folded as
  // weak_canonicalize does. The reserved Windows device name "con" is refused on every platform.
  // The embedded NUL needs the explicit length 5, since the literal would otherwise end at "a/b".
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"///", "/"},
      {"art/hero.psd", "/art/hero.psd"},
      {"art//hero.psd/", "/art/hero.psd"},
      {"/art/hero.psd", "/art/hero.psd"},
      {"art/../etc", std::nullopt},
      {"art/./x", std::nullopt},
      {"art\\x", std::nullopt},
      {std::string("a/b\0c", 5), std::nullopt},
      {"art/con", std::nullopt},
      {std::string(4096, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto repo = normalize_rel_path(c.rel);
    if (c.repo) {
      ASSERT_TRUE(repo) << repo.error().to_string();
      EXPECT_EQ(*repo, *c.repo);
    } else {
      ASSERT_FALSE(repo) << *repo;
      EXPECT_EQ(repo.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath);
    }
  }
}

TEST(WorkspacePaths, AbsPathAppendsBelowTheRoot) {
  EXPECT_EQ(workspace_abs_path("/w/ws", ""), fs::path("/w/ws"));
  EXPECT_EQ(workspace_abs_path("/w/ws", "a/b").native(), "/w/ws/a/b");
  // A root that already ends in a slash must not produce a doubled one.
  EXPECT_EQ(workspace_abs_path("/w/ws/", "a").native(), "/w/ws/a");
  // The root's form selects the separator, so a Windows root turns "a/b" into a\b on any platform.
  EXPECT_EQ(workspace_abs_path("C:\\ws", "a/b").native(), "C:\\ws\\a\\b");
  EXPECT_EQ(workspace_abs_path("C:\\ws", "").native(), "C:\\ws");
  // An absolute-looking relative text stays below the root.
  EXPECT_TRUE(workspace_abs_path("/w/ws", "/etc/passwd").native().starts_with("/w/ws/"));
}

}  // namespace workspace_paths_test
}  // namespace vesk_client::workspace
