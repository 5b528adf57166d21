// The depot browser's folder tree: node merging, folder rows without an
// entry, forced expansion under a query or a type word, decorations, the
// folder order of siblings, asset kinds and the folder-id hash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/depot_tree.hpp"

namespace vesk_client_ui::ui::depot_tree {
namespace ui_depot_tree_test {

DepotEntryView file(std::string_view path, std::uint64_t size = 0,
                    std::optional<std::string_view> owner = std::nullopt) {
  return DepotEntryView{path, "file", owner, size};
}
DepotEntryView dir(std::string_view path) { return DepotEntryView{path, "dir", std::nullopt, 0}; }

// "name@depth" per row, with "+" for an expanded folder and ">" for a
// collapsed one that has children.
std::vector<std::string> outline(const DepotTreeRows& tree) {
  std::vector<std::string> out;
  for (const ListRow& row : tree.rows) {
    std::string mark = row.has_children ? (row.expanded ? "+" : ">") : "";
    out.push_back(mark + row.label + "@" + std::to_string(row.depth));
  }
  return out;
}

TEST(DepotTree, FolderIdsAreFnv1a64) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(DepotTree, AssetKindsFollowTheLastExtension) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"Sounds/Hit.WAV", "audio"},   {"pack.tar.gz", "binary"},     {"Makefile", "binary"},
      {"Shaders/lit.hlsl", "text"},  {"Art/hero.PNG", "image"},     {"Meshes/rock.obj", "3d"},
      {"a.b/readme", "binary"},      {"notes.md", "text"},          {"bad.\xff", "binary"},
      {"Maps/level.umap", "binary"}, {"trailing.", "binary"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(asset_kind(path), kind) << path;
}

TEST(DepotTree, KindWordsOfTheTypeFilter) {
  EXPECT_EQ(kind_word(0), std::nullopt);
  EXPECT_EQ(kind_word(1), "image");
  EXPECT_EQ(kind_word(4), "text");
  EXPECT_EQ(kind_word(5), std::nullopt);
}

TEST(DepotTree, EntriesWithTheSameStrippedPathMakeOneNodeAndTheLaterWins) {
  const std::vector<DepotEntryView> entries = {file("/Art/hero.png", 10), file("Art/hero.png/", 0, "ana")};
  const std::unordered_set<std::uint64_t> expanded = {fnv1a64("Art")};
  const DepotTreeRows tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Art@0", "hero.png@1"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Art", "Art/hero.png/"}));
  const ListRowDetails& hero = tree.details.at(fnv1a64("Art/hero.png"));
  EXPECT_EQ(hero.icon, kLockedFileIcon);
  EXPECT_EQ(hero.note, "locked:ana");
}

TEST(DepotTree, FoldersWithoutEntriesOpenOneLevelAtATime) {
  const std::vector<DepotEntryView> entries = {file("Content/Maps/level.umap", 2048)};
  std::unordered_set<std::uint64_t> expanded;

  DepotTreeRows tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{">Content@0"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Content"}));
  EXPECT_EQ(tree.rows[0].key, fnv1a64("Content"));

  expanded.insert(fnv1a64("Content"));
  tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Content@0", ">Maps@1"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Content", "/Content/Maps"}));

  expanded.insert(fnv1a64("Content/Maps"));
  tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Content@0", "+Maps@1", "level.umap@2"}));
  EXPECT_EQ(tree.paths.back(), "Content/Maps/level.umap");
  const ListRowDetails& level = tree.details.at(fnv1a64("Content/Maps/level.umap"));
  EXPECT_EQ(level.icon, kFileIcon);
  EXPECT_EQ(level.note, "2.0 KiB");
  EXPECT_EQ(tree.details.at(fnv1a64("Content")).icon, kFolderIcon);
  EXPECT_EQ(tree.details.at(fnv1a64("Content")).note, std::nullopt);
}

TEST(DepotTree, AQueryKeepsMatchesAndShowsEveryFolderAboveThemExpanded) {
  const std::vector<DepotEntryView> entries = {file("Art/Chars/Hero.PNG"), file("Art/Chars/villain.png"),
                                               file("Audio/hero_theme.wav"), file("Docs/readme.md")};
  const DepotTreeRows tree = filter_depot_entries(entries, {}, "HERO", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Art@0", "+Chars@1", "Hero.PNG@2", "+Audio@0",
                                                     "hero_theme.wav@1"}));
  // The query is not trimmed: a blank makes it another text.
  EXPECT_TRUE(filter_depot_entries(entries, {}, " hero", std::nullopt).rows.empty());
}

TEST(DepotTree, AKindWordDropsOtherFilesButNeverFolders) {
  const std::vector<DepotEntryView> entries = {file("Docs/readme.md"), dir("Docs/Images"), file("Docs/logo.png"),
                                               dir("/Tools/")};
  const DepotTreeRows tree = filter_depot_entries(entries, {}, "", "image");
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Docs@0", "Images@1", "logo.png@1", "Tools@0"}));
  EXPECT_EQ(tree.paths[3], "/Tools/");
  EXPECT_EQ(tree.details.at(fnv1a64("Tools")).icon, kFolderIcon);
}

TEST(DepotTree, DecorationsByKindLockAndSize) {
  const std::vector<DepotEntryView> entries = {
      file("a.png", 1536), file("b.obj", 1), file("c.wav", 1), file("d.txt", 0), file("e.psd", 5, "bo"),
  };
  const DepotTreeRows tree = filter_depot_entries(entries, {}, "", std::nullopt);
  ASSERT_EQ(tree.rows.size(), 5u);
  const auto details = [&](std::string_view path) { return tree.details.at(fnv1a64(path)); };
  EXPECT_EQ(details("a.png").icon, kImageIcon);
  EXPECT_EQ(details("a.png").note, "1.5 KiB");
  EXPECT_EQ(details("b.obj").icon, kMeshIcon);
  EXPECT_EQ(details("c.wav").icon, kAudioIcon);
  EXPECT_EQ(details("d.txt").icon, kFileIcon);
  EXPECT_EQ(details("d.txt").note, std::nullopt);
  EXPECT_EQ(details("e.psd").icon, kLockedFileIcon);
  EXPECT_EQ(details("e.psd").note, "locked:bo");
}

TEST(DepotTree, SiblingsSortByNameAndChildrenFollowTheirFolder) {
  // A flat sort of the paths would put "a-c" between "a" and "a/b".
  std::vector<DepotEntryView> entries = {file("a-c"), file("a/b"), file("B"), file("a/A")};
  for (int i = 0; i < 40; ++i) entries.push_back(file("a/z"));  // a group large enough to be hashed
  const std::unordered_set<std::uint64_t> expanded = {fnv1a64("a")};
  const DepotTreeRows tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"B@0", "+a@0", "A@1", "b@1", "z@1", "a-c@0"}));
}

TEST(DepotTree, TheListingsRowsAsTheTreeReadsThem) {
  std::vector<commands::DepotRow> rows(2);
  rows[0].path = "/Art/hero.png";
  rows[0].kind = "file";
  rows[0].logical_size = 2048;
  rows[0].lock_owner = "ana";
  rows[1].path = "/Art";
  rows[1].kind = "dir";
  const std::vector<DepotEntryView> views = depot_entry_views(rows);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].path.data(), rows[0].path.data());
  EXPECT_EQ(views[0].lock_owner, "ana");
  EXPECT_EQ(views[0].size, 2048u);
  EXPECT_EQ(views[1].lock_owner, std::nullopt);
  const DepotTreeRows tree = filter_depot_entries(views, {fnv1a64("Art")}, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Art@0", "hero.png@1"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Art", "/Art/hero.png"}));
}

TEST(DepotTree, EmptyAndBlankListingsYieldNoRows) {
  EXPECT_TRUE(filter_depot_entries({}, {}, "", std::nullopt).rows.empty());
  const std::vector<DepotEntryView> slashes = {file("/"), file("//")};
  const DepotTreeRows tree = filter_depot_entries(slashes, {}, "", std::nullopt);
  EXPECT_TRUE(tree.rows.empty());
  EXPECT_TRUE(tree.details.empty());
}

}  // namespace ui_depot_tree_test
}  // namespace vesk_client_ui::ui::depot_tree
