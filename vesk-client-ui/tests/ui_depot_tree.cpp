// The depot browser's folder tree: node merging, folder rows without an
// entry, forced expansion under a query or a type word, decorations, the
// folder order of siblings, asset kinds and the folder-id hash; a kept
// tree's rows after merged folder listings, opened folders and filters,
// against the same tree built whole.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "vesk-client-ui/ui/depot_tree.hpp"

namespace vesk_client_ui::ui::depot_tree {
namespace ui_depot_tree_test {

// Checks how flat depot entries become the rows of a folder tree, in two ways. The first tests
// build the rows in one go with filter_depot_entries, covering merged nodes, order, filters and
// decorations. The later ones keep a DepotTree alive, change it by merging listings, toggling
// folders and setting filters, and call sync to bring the same rows up to date. The one-go result
// serves as the reference for the kept tree. Folders are identified throughout by the hash of
// their path without outer slashes, which is also the row key and the key of the details.
DepotEntryView file(std::string_view path, std::uint64_t size = 0,
                    std::optional<std::string_view> owner = std::nullopt) {
  return DepotEntryView{path, "file", owner, size};
}
// Like file(), this stores views and copies nothing, so the path must outlive the entry. The tests
// pass literals, which do.
DepotEntryView dir(std::string_view path) { return DepotEntryView{path, "dir", std::nullopt, 0}; }

// "name@depth" per row, with "+" for an expanded folder and ">" for a
// collapsed one that has children.
std::vector<std::string> outline(const DepotTreeRows& tree) {
  std::vector<std::string> out;
  for (const ListRow& row : tree.rows) {
    // Only rows with children get a mark: an open folder Art at the top gives "+Art@0", a closed
    // one ">Art@0", and a file or an empty folder just its name and depth.
    std::string mark = row.has_children ? (row.expanded ? "+" : ">") : "";
    mark += row.label;
    out.push_back(mark + "@" + std::to_string(row.depth));
  }
  return out;
}

TEST(DepotTree, FolderIdsAreFnv1a64) {
  // The values are pinned because expansion sets, row keys and the details map must all agree on
  // the same id for a path.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(DepotTree, AssetKindsFollowTheLastExtension) {
  // Only the text after the last dot of the last path part counts, in either case: "pack.tar.gz"
  // is judged by "gz", and the dot in "a.b/readme" belongs to a folder. A missing, empty, unknown
  // or badly encoded extension falls back to "binary".
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"Sounds/Hit.WAV", "audio"},   {"pack.tar.gz", "binary"},     {"Makefile", "binary"},
      {"Shaders/lit.hlsl", "text"},  {"Art/hero.PNG", "image"},     {"Meshes/rock.obj", "3d"},
      {"a.b/readme", "binary"},      {"notes.md", "text"},          {"bad.\xff", "binary"},
      {"Maps/level.umap", "binary"}, {"trailing.", "binary"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(asset_kind(path), kind) << path;
}

TEST(DepotTree, KindWordsOfTheTypeFilter) {
  // The choice is one-based: 0 stands for no filter, 1 to 4 pick a word, and an index past the end
  // gives none instead of reading beyond the list.
  EXPECT_EQ(kind_word(0), std::nullopt);
  EXPECT_EQ(kind_word(1), "image");
  EXPECT_EQ(kind_word(4), "text");
  EXPECT_EQ(kind_word(5), std::nullopt);
}

TEST(DepotTree, EntriesWithTheSameStrippedPathMakeOneNodeAndTheLaterWins) {
  // Both spellings strip to "Art/hero.png". The second entry replaces the first as a whole, so its
  // owner and its path spelling are the ones shown.
  const std::vector<DepotEntryView> entries = {file("/Art/hero.png", 10), file("Art/hero.png/", 0, "ana")};
  const std::unordered_set<std::uint64_t> expanded = {fnv1a64("Art")};
  const DepotTreeRows tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Art@0", "hero.png@1"}));
  // Art has no entry of its own, so its path is made up with a leading slash. A listed entry keeps
  // the spelling it came with, here with the trailing slash.
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Art", "Art/hero.png/"}));
  const ListRowDetails& hero = tree.details.at(fnv1a64("Art/hero.png"));
  // The lock wins over the image icon that the extension would give.
  EXPECT_EQ(hero.icon, kLockedFileIcon);
  EXPECT_EQ(hero.note, "locked:ana");
}

TEST(DepotTree, FoldersWithoutEntriesOpenOneLevelAtATime) {
  // One deep file is enough to create both folders above it; neither has an entry.
  const std::vector<DepotEntryView> entries = {file("Content/Maps/level.umap", 2048)};
  std::unordered_set<std::uint64_t> expanded;

  DepotTreeRows tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{">Content@0"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Content"}));
  EXPECT_EQ(tree.rows[0].key, fnv1a64("Content"));

  // The id is the hash of the tree path without a leading slash, although the row's path is shown
  // as "/Content".
  expanded.insert(fnv1a64("Content"));
  tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Content@0", ">Maps@1"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Content", "/Content/Maps"}));

  // Maps becomes visible through its parent but opens only when its own id is in the set.
  expanded.insert(fnv1a64("Content/Maps"));
  tree = filter_depot_entries(entries, expanded, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Content@0", "+Maps@1", "level.umap@2"}));
  EXPECT_EQ(tree.paths.back(), "Content/Maps/level.umap");
  const ListRowDetails& level = tree.details.at(fnv1a64("Content/Maps/level.umap"));
  EXPECT_EQ(level.icon, kFileIcon);
  // 2048 bytes divided by 1024 gives "2.0 KiB".
  EXPECT_EQ(level.note, "2.0 KiB");
  EXPECT_EQ(tree.details.at(fnv1a64("Content")).icon, kFolderIcon);
  EXPECT_EQ(tree.details.at(fnv1a64("Content")).note, std::nullopt);
}

TEST(DepotTree, AQueryKeepsMatchesAndShowsEveryFolderAboveThemExpanded) {
  const std::vector<DepotEntryView> entries = {file("Art/Chars/Hero.PNG"), file("Art/Chars/villain.png"),
                                               file("Audio/hero_theme.wav"), file("Docs/readme.md")};
  // The expansion set is empty, yet Art, Chars and Audio are open because the query forces it.
  // Matching ignores case, so "HERO" finds both "Hero.PNG" and "hero_theme.wav"; Docs holds no
  // match and disappears.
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
  // readme.md is dropped as text. Images stays although it is empty, and it has no mark because it
  // has no children.
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Docs@0", "Images@1", "logo.png@1", "Tools@0"}));
  EXPECT_EQ(tree.paths[3], "/Tools/");
  EXPECT_EQ(tree.details.at(fnv1a64("Tools")).icon, kFolderIcon);
}

TEST(DepotTree, DecorationsByKindLockAndSize) {
  // 1536 bytes give "1.5 KiB", and a size of 0 gives no note at all. e.psd has a size as well, but
  // the lock's note takes its place.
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
  // Names compare by bytes, so capitals come before small letters: B before a, and A before b. The
  // forty equal "a/z" entries make a single row.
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
  // Equal data pointers show that the views refer into the rows instead of copying them, so the
  // rows must stay alive and unchanged while the views are in use.
  EXPECT_EQ(views[0].path.data(), rows[0].path.data());
  EXPECT_EQ(views[0].lock_owner, "ana");
  EXPECT_EQ(views[0].size, 2048u);
  EXPECT_EQ(views[1].lock_owner, std::nullopt);
  // The file is listed before its folder, and the tree still comes out right: the order of the
  // entries does not matter for nesting.
  const DepotTreeRows tree = filter_depot_entries(views, {fnv1a64("Art")}, "", std::nullopt);
  EXPECT_EQ(outline(tree), (std::vector<std::string>{"+Art@0", "hero.png@1"}));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/Art", "/Art/hero.png"}));
}

TEST(DepotTree, EmptyAndBlankListingsYieldNoRows) {
  EXPECT_TRUE(filter_depot_entries({}, {}, "", std::nullopt).rows.empty());
  // Stripping the slashes leaves nothing, so such entries make no node, no row and no details.
  const std::vector<DepotEntryView> slashes = {file("/"), file("//")};
  const DepotTreeRows tree = filter_depot_entries(slashes, {}, "", std::nullopt);
  EXPECT_TRUE(tree.rows.empty());
  EXPECT_TRUE(tree.details.empty());
}


// ---- a kept tree ----

struct Listing {
  // Four parallel vectors that own the text, with one index per entry. views() points into them,
  // so a later add() can invalidate views already handed out; take them again after every change.
  std::vector<std::string> paths;
  std::vector<std::string> kinds;
  std::vector<std::optional<std::string>> owners;
  std::vector<std::uint64_t> sizes;
  std::vector<DepotEntryView> views() const {
    std::vector<DepotEntryView> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::optional<std::string_view> owner;
      // The view is taken from the stored string itself. Going through a copied optional would
      // leave it pointing at a temporary.
      if (owners[i]) owner = *owners[i];
      out.push_back(DepotEntryView{paths[i], kinds[i], owner, sizes[i]});
    }
    return out;
  }
  // Appends to all four vectors together, which keeps the index shared by one entry in step.
  void add(std::string path, std::string kind, std::optional<std::string> owner = std::nullopt, std::uint64_t size = 0) {
    paths.push_back(std::move(path));
    kinds.push_back(std::move(kind));
    owners.push_back(std::move(owner));
    sizes.push_back(size);
  }
};

struct Synced {
  DepotTree tree;
  DepotTreeRows rows;
  // Hands the tree the rows and details of the previous call to update in place, then copies the
  // paths, which the tree keeps itself. The result tells whether anything was changed.
  bool sync(const std::unordered_set<std::uint64_t>& expanded) {
    const bool changed = tree.sync(expanded, {rows.rows, rows.details});
    rows.paths = tree.row_paths();
    return changed;
  }
};

// The same rows, paths and decorations of the rows shown (the kept map may
// also hold those of rows it hid).
void expect_same(const DepotTreeRows& kept, const DepotTreeRows& whole) {
  // Stops at once when the outlines differ, since comparing details row by row would then only add
  // noise. A fatal failure leaves just this helper, so callers that must stop need
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(outline(kept), outline(whole));
  EXPECT_EQ(kept.paths, whole.paths);
  for (const ListRow& row : whole.rows) {
    const auto at = kept.details.find(row.key);
    ASSERT_NE(at, kept.details.end()) << row.label;
    EXPECT_EQ(at->second.icon, whole.details.at(row.key).icon) << row.label;
    EXPECT_EQ(at->second.note, whole.details.at(row.key).note) << row.label;
  }
}

TEST(DepotTreeKept, AFolderListingReplacesWhatWasBelowItAndReportsWhatLeft) {
  Listing top;
  top.add("/Art", "dir");
  top.add("/readme.txt", "file", std::nullopt, 5);
  Synced kept;
  std::unordered_set<std::uint64_t> expanded = {fnv1a64("Art")};
  // The empty folder name stands for the top of the tree.
  ASSERT_TRUE(kept.tree.merge("", top.views()).applied);
  kept.sync(expanded);
  // A folder entry not listed yet offers to open, and a row shows it.
  EXPECT_EQ(outline(kept.rows), (std::vector<std::string>{"+Art@0", "readme.txt@0"}));
  EXPECT_EQ(kept.tree.unlisted_folders(true), std::vector<std::string>{"Art"});

  Listing art;
  art.add("/Art/hero.png", "file", "ana", 10);
  art.add("/Art/Props", "dir");
  art.add("/elsewhere.txt", "file");  // outside the folder: skipped
  // Both children of Art are new, so nothing is reported as removed, and readme.txt beside Art is
  // left alone.
  const DepotMerge merged = kept.tree.merge("Art", art.views());
  EXPECT_TRUE(merged.applied);
  EXPECT_TRUE(merged.removed.empty());
  kept.sync(expanded);
  EXPECT_EQ(outline(kept.rows), (std::vector<std::string>{"+Art@0", ">Props@1", "hero.png@1", "readme.txt@0"}));
  EXPECT_EQ(kept.rows.details.at(fnv1a64("Art/hero.png")).note, "locked:ana");
  // Art has its listing now and leaves the list; its subfolder Props, known only by name so far,
  // takes its place.
  EXPECT_EQ(kept.tree.unlisted_folders(true), std::vector<std::string>{"Art/Props"});

  Listing props;
  props.add("/Art/Props/crate.obj", "file");
  kept.tree.merge("Art/Props", props.views());
  // The workspace's listing again: Art stays a folder, so what was listed
  // below it stays (as not listed); readme.txt became a folder.
  Listing again;
  again.add("/Art", "dir");
  again.add("/readme.txt", "dir");
  // Both top entries are still there, so nothing left the tree, even though readme.txt changed its
  // kind.
  EXPECT_TRUE(kept.tree.merge("", again.views()).removed.empty());
  // The new top listing marks Art as not listed again. Props keeps the listing it was given just
  // before and is therefore missing here.
  EXPECT_EQ(kept.tree.unlisted_folders(false), (std::vector<std::string>{"Art", "readme.txt"}));
  expanded.insert(fnv1a64("Art/Props"));
  kept.sync(expanded);
  EXPECT_EQ(outline(kept.rows),
            (std::vector<std::string>{"+Art@0", "+Props@1", "crate.obj@2", "hero.png@1", ">readme.txt@0"}));

  // Art's listing without Props and with hero.png a folder now: Props goes
  // with everything below it.
  Listing art2;
  art2.add("/Art/hero.png", "dir");
  const DepotMerge second = kept.tree.merge("Art", art2.views());
  // hero.png is still in the listing and only changed its kind, so it is not reported. The removed
  // paths name a folder before what was below it.
  EXPECT_EQ(second.removed, (std::vector<std::string>{"/Art/Props", "/Art/Props/crate.obj"}));
  kept.sync(expanded);
  EXPECT_EQ(outline(kept.rows), (std::vector<std::string>{"+Art@0", ">hero.png@1", ">readme.txt@0"}));
  // A file entry drops what was below it.
  Listing flat;
  flat.add("/Art", "file");
  // Art itself stays, now as a file. What goes is its last child, because a file has none, and
  // readme.txt, because the listing no longer names it.
  EXPECT_EQ(kept.tree.merge("", flat.views()).removed, (std::vector<std::string>{"/Art/hero.png", "/readme.txt"}));
  kept.sync(expanded);
  EXPECT_EQ(outline(kept.rows), (std::vector<std::string>{"Art@0"}));
  EXPECT_FALSE(kept.tree.merge("Art/Props", props.views()).applied) << "the folder has left the tree";
  EXPECT_FALSE(kept.tree.merge("Art", props.views()).applied) << "a file has no listing";
}

TEST(DepotTreeKept, RowsMadeElsewhereAreBuiltAnewAndAnUnchangedTreeSyncsNothing) {
  Listing listing;
  // The folder a/b has no entry and exists only through the file below it, while a/d has an entry
  // and nothing below.
  listing.add("a/b/c.png", "file");
  listing.add("a/d", "dir");
  Synced kept;
  kept.tree.assign(listing.views());
  const std::unordered_set<std::uint64_t> expanded = {fnv1a64("a"), fnv1a64("a/b")};
  EXPECT_TRUE(kept.sync(expanded));
  // The same tree with the same set has nothing to do, so the second sync reports no change.
  EXPECT_FALSE(kept.sync(expanded));
  // Empties the rows without telling the tree. The sync must notice that they are not the ones it
  // left and build them again, instead of trusting its own record and reporting no change.
  kept.rows.rows.clear();
  EXPECT_TRUE(kept.sync(expanded));
  expect_same(kept.rows, filter_depot_entries(listing.views(), expanded, "", std::nullopt));
  EXPECT_TRUE(kept.tree.unlisted_folders(false).empty()) << "an assigned tree holds every folder's listing";
}

// Random folder listings merged, folders opened and closed (told or not)
// and filters set on a kept tree: after each step its rows are those that
// the same entries give built once.
TEST(DepotTreeKept, EveryStepMatchesTheTreeBuiltOnce) {
  // The names are picked to collide and to strain the order: "Art" and "art" differ only by case,
  // "a-c" sorts close to a folder's path, and "hero.png" can turn up as a folder.
  const std::vector<std::string> names = {"Art", "art", "B", "hero.png", "a-c", "Maps", "x.wav", "Props"};
  struct Held {
    std::string kind;
    std::optional<std::string> owner;
    std::uint64_t size = 0;
  };
  // Fixed seeds make a failure repeatable, and the trace names the seed that caused it. Thirty
  // seeds of sixty steps give 1800 comparisons.
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Synced kept;
    // The entries the tree holds, by tree path.
    std::map<std::string, Held> held;
    std::unordered_set<std::uint64_t> expanded;
    // The filter is kept across steps, because the tree goes on using it after the step that set
    // it and the reference must be built with the same one.
    std::string query;
    std::optional<std::string> kind;
    for (int step = 0; step < 60; ++step) {
      // Half of the steps merge a listing, three in ten toggle a folder, and the rest change the
      // filter or close everything. A toggle drawn while no rows are shown falls through to
      // closing everything.
      const int what = static_cast<int>(rng() % 10);
      if (what < 5) {
        // A listing of a held folder (or the top): up to four children,
        // some of them folders opened by deeper entries.
        std::vector<std::string> folders = {""};
        for (const auto& [path, record] : held)
          if (record.kind == "dir") folders.push_back(path);
        const std::string folder = folders[rng() % folders.size()];
        Listing listing;
        std::set<std::string> chosen;
        const std::size_t n = rng() % 5;
        for (std::size_t i = 0; i < n; ++i) {
          const std::string name = names[rng() % names.size()];
          // A name drawn twice is skipped, so a listing holds each child once and the reference
          // has no duplicates to resolve.
          if (!chosen.insert(name).second) continue;
          const std::string path = (folder.empty() ? "" : folder + "/") + name;
          const bool dir = rng() % 2 == 0;
          std::optional<std::string> owner;
          if (rng() % 5 == 0) owner = "ana";
          // The leading slash comes and goes at random, which checks that both spellings reach the
          // same node. Sizes are 0, 1000 or 2000, so rows with and without a size note both occur.
          listing.add((rng() % 2 ? "/" : "") + path, dir ? "dir" : "file", owner, rng() % 3 * 1000);
          if (dir && rng() % 3 == 0) listing.add(path + "/" + names[rng() % names.size()], "file");
        }
        const DepotMerge merged = kept.tree.merge(folder, listing.views());
        // The folder is either the top or one held as "dir", so a refused merge would mean that
        // tree and reference have drifted apart.
        ASSERT_TRUE(merged.applied);
        // The removals are applied before the listing is written in. Entries in neither, such as
        // those below a folder that stayed, are kept, just as the tree keeps them.
        for (const std::string& gone : merged.removed) held.erase(std::string(tree_path_of(gone)));
        for (std::size_t i = 0; i < listing.paths.size(); ++i)
          held[std::string(tree_path_of(listing.paths[i]))] = {listing.kinds[i], listing.owners[i], listing.sizes[i]};
      } else if (what < 8 && !kept.rows.rows.empty()) {
        const ListRow& row = kept.rows.rows[rng() % kept.rows.rows.size()];
        // erase returns 0 when the id was not in the set, so this line flips the folder's state
        // either way. File rows can be drawn too.
        if (!expanded.erase(row.key)) expanded.insert(row.key);
        // Half of the toggles name the row that changed; the others only say that the set is
        // different. Both must lead to the same rows.
        if (rng() % 2) kept.tree.note_toggled(row.key);
        else kept.tree.note_expanded_reset();
      } else if (what == 8) {
        // The query is empty half of the time, otherwise the first two characters of a name, such
        // as "he" or "B". A kind word is set in about one of three cases.
        query = rng() % 2 ? "" : names[rng() % names.size()].substr(0, 2);
        kind = rng() % 3 ? std::nullopt : std::optional<std::string>(kKindWords[rng() % 4]);
        kept.tree.set_filter(query, kind);
      } else {
        expanded.clear();
        kept.tree.note_expanded_reset();
      }
      kept.sync(expanded);
      Listing whole;
      for (const auto& [path, record] : held) whole.add(path, record.kind, record.owner, record.size);
      // The entries alone cannot show which folders still wait for a listing. The kept tree
      // supplies those ids, so the reference can also offer such folders for opening when they
      // have no children yet.
      std::unordered_set<std::uint64_t> unlisted;
      for (const std::string& folder : kept.tree.unlisted_folders(false)) unlisted.insert(fnv1a64(folder));
      DepotTreeRows once = filter_depot_entries(whole.views(), expanded, query, kind, unlisted);
      // Paths as listed may carry a leading "/" the held ones do not.
      DepotTreeRows compared = kept.rows;
      for (DepotTreeRows* rows : {&compared, &once})
        for (std::string& path : rows->paths)
          if (!path.starts_with('/')) path.insert(0, "/");
      // Ends the test at the first step that differs; later steps build on the same state and
      // would only repeat the failure.
      ASSERT_NO_FATAL_FAILURE(expect_same(compared, once)) << "step " << step;
    }
  }
}

// A long open folder between two others: the rows after a folder above,
// inside and below it (and it) opens or closes are those built anew; and
// the rows' labels, which refer into the tree, stay readable after the tree
// grows or is assigned anew, until the next sync replaces them.
TEST(DepotTreeKept, RowsAroundALongOpenFolderAndTheirLabelsUntilTheNextSync) {
  Listing listing;
  listing.add("/A/a.png", "file");
  for (int sub = 0; sub < 20; ++sub)
    for (int file = 0; file < 20; ++file) listing.add(fmt::format("/Big/Sub{}/f{}.png", sub, file), "file");
  listing.add("/Z/z.png", "file");
  std::unordered_set<std::uint64_t> expanded = {fnv1a64("A"), fnv1a64("Big"), fnv1a64("Z")};
  for (int sub = 0; sub < 20; ++sub) expanded.insert(fnv1a64(fmt::format("Big/Sub{}", sub)));
  Synced kept;
  kept.tree.assign(listing.views());
  kept.sync(expanded);
  // The three folders A, Big and Z, the two files in A and Z, the 20 subfolders, and 20 times 20
  // files: 425 rows in all.
  ASSERT_EQ(kept.rows.rows.size(), 3u + 2u + 20u + 400u);
  // Each folder appears twice, so all are open again at the end. Closing Big hides 420 rows at
  // once; it reopens while Sub3 is still closed, so 400 of them come back, and Sub3's own 20 files
  // follow later.
  for (const char* folder : {"A", "Big/Sub3", "Z", "Big", "Big", "Big/Sub3", "A", "Z"}) {
    SCOPED_TRACE(folder);
    const std::uint64_t id = fnv1a64(folder);
    if (!expanded.erase(id)) expanded.insert(id);
    kept.tree.note_toggled(id);
    ASSERT_TRUE(kept.sync(expanded));
    expect_same(kept.rows, filter_depot_entries(listing.views(), expanded, "", std::nullopt));
  }

  std::vector<std::string> labels;
  // Copies the text, since row.label refers into the tree and comparing it with itself would prove
  // nothing.
  for (const ListRow& row : kept.rows.rows) labels.emplace_back(row.label);
  const auto labels_hold = [&] {
    ASSERT_EQ(kept.rows.rows.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) ASSERT_EQ(kept.rows.rows[i].label, labels[i]) << i;
  };
  Listing bigger;
  // The listing repeats the 400 files already there, because a merge drops whatever it does not
  // name. The 3000 new ones, 150 per subfolder, make the tree grow well beyond its first size.
  for (std::size_t i = 0; i < listing.paths.size(); ++i)
    if (listing.paths[i].starts_with("/Big/")) bigger.add(listing.paths[i], "file");
  for (int file = 0; file < 3000; ++file) bigger.add(fmt::format("/Big/Sub{}/g{}.png", file % 20, file), "file");
  ASSERT_TRUE(kept.tree.merge("Big", bigger.views()).applied);
  labels_hold();
  Listing other;
  other.add("/Other/o.png", "file");
  // None of the nodes the labels came from belongs to the new tree, yet the old rows must stay
  // readable until the sync below replaces them.
  kept.tree.assign(other.views());
  labels_hold();
  // The set still holds ids of folders that are gone. They match no node and change nothing, and
  // Other, which is not in the set, shows closed.
  kept.sync(expanded);
  expect_same(kept.rows, filter_depot_entries(other.views(), expanded, "", std::nullopt));
}

}  // namespace ui_depot_tree_test
}  // namespace vesk_client_ui::ui::depot_tree
