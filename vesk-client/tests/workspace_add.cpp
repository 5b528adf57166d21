/*
 * Runs add_files on real temporary workspaces and checks which paths become tracked, what their
 * entries hold, and when the save and record hooks fire. Control goes from the given paths to new
 * entries in the state, then to one save, then to one record of the snapshots before and after. A
 * failure at any tested step leaves the entries as they were and records nothing. The last test
 * repeats such runs with the compact table and compares each outcome with that of the maps.
 */
#include "vesk-client/workspace/add.hpp"

#include <gtest/gtest.h>

#include "vesk-core/props.hpp"
#include "vesk-oplog/oplog.hpp"

#include "workspace_status_support.hpp"

namespace workspace_add_test {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
using status_test::Workspace;
using vesk_testing::write_file;
using Paths = std::vector<std::string>;

// Property values are stored as raw bytes, so the tests convert their text with this.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Counts the hook calls and keeps what they were given.
struct Hooks {
  int saves = 0;
  int records = 0;
  std::string command;
  // Empty until record_operation has run, so a test may dereference them only after a successful
  // add.
  std::optional<vesk_core::oplog_records::WorkspaceSnapshot> before, after;
  bool fail_save = false;

  // The lambdas capture this, so the Hooks object must outlive the returned set and stay at the
  // same address. Counts and snapshots then show up directly in the object the test holds.
  ws::AddFilesHooks get() {
    return {.save_state = [this](const ws::WorkspaceState&) -> vesk_core::CoreResult<void> {
              // Counted before the failure is returned, so saves is the number of attempts, not of
              // successes.
              ++saves;
              if (fail_save) return vesk_core::fail(vesk_core::error::CoreError::database("disk full"));
              return {};
            },
            .record_operation = [this](std::string_view cmd, const vesk_core::oplog_records::WorkspaceSnapshot& b,
                                       const vesk_core::oplog_records::WorkspaceSnapshot& a) -> vesk_core::CoreResult<void> {
              ++records;
              command = cmd;
              before = b;
              after = a;
              return {};
            }};
  }
};

// Passes w.state by reference: a successful add is visible in the workspace afterwards, and a
// failed one can be checked for having left no trace.
vesk_core::CoreResult<Paths> add(Workspace& w, std::vector<fs::path> paths, bool force, Hooks& hooks) {
  return ws::add_files(w.dir.path(), w.state, paths, force, hooks.get());
}

TEST(AddFiles, CreatesAncestorFoldersFirstAndRecordsTheOperation) {
  Workspace w;
  write_file(w.path("a/b/c.txt"), "hello");
  Hooks hooks;
  auto r = add(w, {w.path("a/b/c.txt")}, false, hooks);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // One named file gives three entries, because each untracked ancestor is added too, and parents
  // come before children.
  EXPECT_EQ(*r, (Paths{"a", "a/b", "a/b/c.txt"}));

  const auto& folder = w.state.entries.at("a/b");
  EXPECT_EQ(folder.repo_path, "/a/b");
  EXPECT_TRUE(std::holds_alternative<vesk_core::records::NodeKind::Directory>(folder.kind.value));
  const auto& file = w.state.entries.at("a/b/c.txt");
  EXPECT_EQ(file.scheduled_state, "added");
  EXPECT_EQ(file.changelist_id, "default");
  EXPECT_EQ(file.node_id, 0u);
  EXPECT_FALSE(file.lock_owner || file.lock_token || file.moved_from || file.is_dehydrated || file.is_pinned);
  const auto& kind = std::get<vesk_core::records::NodeKind::File>(file.kind.value);
  // The size is the five bytes of "hello". The content hash stays at its default and no manifest
  // is stored, so adding schedules the file without describing its content yet.
  EXPECT_EQ(kind.logical_size, 5u);
  EXPECT_EQ(kind.manifest_hash, vesk_core::hash::Blake3Hash{});
  EXPECT_FALSE(w.state.manifests.contains("a/b/c.txt"));

  EXPECT_EQ(hooks.saves, 1);
  EXPECT_EQ(hooks.records, 1);
  EXPECT_EQ(hooks.command, "vesk add");
  // The first snapshot is taken ahead of the changes and is empty; the second holds the two
  // folders and the file.
  EXPECT_TRUE(hooks.before->entries.empty());
  EXPECT_EQ(hooks.after->entries.size(), 3u);
}

// An add that finds nothing new succeeds with an empty list and still records an operation, whose
// two snapshots have equal entries.
TEST(AddFiles, AlreadyTrackedAddsNothingButStillRecords) {
  Workspace w;
  w.track_file("t.txt", "t");
  Hooks hooks;
  EXPECT_EQ(add(w, {w.path("t.txt")}, false, hooks).value(), Paths{});
  EXPECT_EQ(hooks.records, 1);
  EXPECT_EQ(hooks.before->entries, hooks.after->entries);
}

// The metadata folder .vesk is left out in both rounds. Force lifts the other two exclusions: the
// .git folder and names matched by .veskignore.
TEST(AddFiles, RootWalkSkipsMetadataGitAndIgnoredUnlessForced) {
  for (bool force : {false, true}) {
    Workspace w;
    write_file(w.path(".veskignore"), "*.tmp\n");
    write_file(w.path(".vesk/workspace.mdb"), "db");
    write_file(w.path("src/.git/HEAD"), "ref");
    write_file(w.path("src/main.cpp"), "int main");
    write_file(w.path("scratch.tmp"), "s");
    Hooks hooks;
    auto r = add(w, {w.dir.path()}, force, hooks);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The walk reports names in sorted order with a folder ahead of its content, so the lists can
    // be compared exactly.
    const Paths expected = force ? Paths{".veskignore", "scratch.tmp", "src", "src/.git", "src/.git/HEAD", "src/main.cpp"}
                                 : Paths{".veskignore", "src", "src/main.cpp"};
    EXPECT_EQ(*r, expected) << "force " << force;
    EXPECT_FALSE(w.state.entries.contains("")) << "the root gets no entry";
  }
}

// Naming a file directly does not override an ignore pattern. Its missing ancestors are added all
// the same, so logs and logs/deep appear without run.log.
TEST(AddFiles, IgnorePropertySkipsTheFileButKeepsItsNewFolders) {
  Workspace w;
  // The root normally has no entry; it is tracked here so that it can carry the properties that
  // apply to paths below it.
  auto& root = w.track("", vesk_core::records::NodeKind::Directory{});
  root.properties["vesk:ignore"] = bytes("*.log");
  root.properties["vesk:auto-props"] = bytes("*.png = vesk:lock-policy=required; kind=image");
  write_file(w.path("logs/deep/run.log"), "l");
  write_file(w.path("art/hero.png"), "p");
  Hooks hooks;
  auto r = add(w, {w.path("logs/deep/run.log"), w.path("art/hero.png")}, false, hooks);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, (Paths{"logs", "logs/deep", "art", "art/hero.png"}));
  // The semicolon splits the rule into two properties. They go to the matching file only, not to
  // the art folder created on the way.
  EXPECT_EQ(w.state.entries.at("art/hero.png").properties,
            (vesk_core::props::PropertyMap{{"kind", bytes("image")}, {"vesk:lock-policy", bytes("required")}}));
  EXPECT_TRUE(w.state.entries.at("art").properties.empty());
}

// Following alias would bring in file.txt, and following dangling would fail because its target
// need not exist. Both are instead stored as links with the target text exactly as written,
// relative or absolute.
TEST(AddFiles, LinksAreAddedWithTheirTargetAndNotFollowed) {
  Workspace w;
  write_file(w.path("real/file.txt"), "f");
  fs::create_directory_symlink("real", w.path("alias"));
  fs::create_symlink("/nowhere/outside", w.path("dangling"));
  Hooks hooks;
  auto r = add(w, {w.path("alias"), w.path("dangling")}, false, hooks);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, (Paths{"alias", "dangling"}));
  EXPECT_EQ(std::get<vesk_core::records::NodeKind::Symlink>(w.state.entries.at("alias").kind.value).target_utf8, "real");
  EXPECT_EQ(std::get<vesk_core::records::NodeKind::Symlink>(w.state.entries.at("dangling").kind.value).target_utf8,
            "/nowhere/outside");
}

TEST(AddFiles, RelativePathsPreferTheCurrentFolderInsideTheWorkspace) {
  Workspace w;
  write_file(w.path("sub/here.txt"), "in sub");
  write_file(w.path("top.txt"), "at root");
  const fs::path saved = fs::current_path();
  fs::current_path(w.path("sub"));
  Hooks hooks;
  // With sub as the current folder, here.txt is found there and becomes sub/here.txt. There is no
  // sub/top.txt, so the second name falls back to the workspace root.
  auto r = add(w, {"here.txt", "top.txt"}, false, hooks);
  // The current folder belongs to the whole process, so it is restored before the assertion below,
  // which would leave the function on failure and carry the change into later tests.
  fs::current_path(saved);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, (Paths{"sub", "sub/here.txt", "top.txt"}));
}

TEST(AddFiles, FailuresSaveNothing) {
  Workspace w;
  write_file(w.path("ok.txt"), "ok");
  {
    // The good path comes first, so entries may already have been prepared when the missing one is
    // met. None of them may remain, and neither hook may be called.
    Hooks hooks;
    auto r = add(w, {w.path("ok.txt"), w.path("missing.txt")}, false, hooks);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
    EXPECT_NE(r.error().to_string().find("missing.txt"), std::string::npos) << r.error().to_string();
    EXPECT_EQ(hooks.saves + hooks.records, 0);
    EXPECT_TRUE(w.state.entries.empty());
  }
  {
    Hooks hooks;
    // The save runs before the record, so a failing save must both undo the new entry and keep the
    // operation out of the log.
    hooks.fail_save = true;
    auto r = add(w, {w.path("ok.txt")}, false, hooks);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Database);
    EXPECT_EQ(hooks.records, 0) << "the log is not touched when the save fails";
    EXPECT_TRUE(w.state.entries.empty());
  }
  {
    // A file that exists but lies outside the workspace is an invalid path, not a missing one.
    vesk_testing::TempDir elsewhere;
    write_file(elsewhere / "x.txt", "x");
    Hooks hooks;
    auto r = add(w, {elsewhere / "x.txt"}, false, hooks);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath);
    EXPECT_EQ(hooks.saves, 0);
  }
}

// The compact form of the state gets the same adds, saves, snapshots and
// failures as the maps, and is put back as it was when the add fails.
TEST(AddFiles, TheTableFormAddsSavesAndRecordsWhatTheMapFormDoes) {
  // Each row prepares a workspace and names what to add; an empty path stands for the workspace
  // root.
  struct Row {
    const char* name;
    std::function<void(Workspace&)> setup;
    std::vector<std::string> paths;  // workspace paths
    bool force = false;
    bool fail_save = false;
  };
  const Row rows[] = {
      {"ancestors first", [](Workspace& w) { write_file(w.path("a/b/c.txt"), "hello"); }, {"a/b/c.txt"}},
      {"tracked and new",
       [](Workspace& w) {
         w.track_file("t.txt", "t");
         write_file(w.path("u.txt"), "u");
       },
       {"t.txt", "u.txt"}},
      {"a folder where a file was tracked",
       [](Workspace& w) {
         // The path x is tracked as a file but is a folder on disk by the time of the add. A
         // changelist other than the default makes a difference in how the two forms treat the old
         // entry visible.
         w.track_file("x", "was a file").changelist_id = "cl-2";
         w.state.changelists["cl-2"] = "Two";
         fs::remove(w.path("x"));
         write_file(w.path("x/y.txt"), "y");
       },
       {"x/y.txt"}},
      {"ignore and auto-props of the root",
       [](Workspace& w) {
         auto& root = w.track("", vesk_core::records::NodeKind::Directory{});
         root.properties["vesk:ignore"] = bytes("*.log");
         root.properties["vesk:auto-props"] = bytes("*.png = kind=image");
         write_file(w.path("logs/run.log"), "l");
         write_file(w.path("art/hero.png"), "p");
       },
       {"logs/run.log", "art/hero.png"}},
      {"a manifest without an entry",
       [](Workspace& w) {
         w.track_file("m.txt", "m");
         // Removing just the entry leaves the manifest behind, so the add meets a path that is
         // known to one collection and not to the other.
         w.state.entries.erase("m.txt");
       },
       {"m.txt"}},
      {"the whole root, forced",
       [](Workspace& w) {
         write_file(w.path("src/.git/HEAD"), "ref");
         write_file(w.path("src/main.cpp"), "int main");
       },
       {""},
       true},
      {"a missing path after a good one",
       [](Workspace& w) {
         // An entry that exists beforehand gives the rollback something to preserve; with an empty
         // start, clearing everything would look the same as restoring.
         w.track_file("t.txt", "t");
         write_file(w.path("ok/ok.txt"), "ok");
       },
       {"ok/ok.txt", "missing.txt"}},
      {"a failed save",
       [](Workspace& w) {
         w.track_file("t.txt", "t");
         write_file(w.path("new/n.txt"), "n");
       },
       {"new/n.txt", "t.txt"},
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace w;
    row.setup(w);
    std::vector<fs::path> given;
    for (const auto& p : row.paths) given.push_back(p.empty() ? w.dir.path() : w.path(p));

    // Both forms start from copies of the same state and read the same files, so a difference in
    // result can come only from the form.
    ws::WorkspaceState by_map = w.state;
    Hooks map_hooks;
    map_hooks.fail_save = row.fail_save;
    std::optional<ws::WorkspaceState> map_saved;
    auto map_hook_set = map_hooks.get();
    // Copied out before the member is replaced, so that the wrapper calls the counting hook and
    // not itself. The wrapper keeps the state it was offered even when the save then fails, which
    // lets failed saves be compared too.
    const auto map_save = map_hook_set.save_state;
    map_hook_set.save_state = [&](const ws::WorkspaceState& st) {
      map_saved = st;
      return map_save(st);
    };
    const auto want = ws::add_files(w.dir.path(), by_map, given, row.force, map_hook_set);

    ws::WorkspaceState by_table = w.state;
    // In this form the table carries entries and manifests, and the maps inside the state stay
    // empty; the save hook below checks the entries for that.
    by_table.entries.clear();
    by_table.manifests.clear();
    ws::TrackedTable table = ws::TrackedTable::from_maps(w.state.entries, w.state.manifests);
    int saves = 0;
    std::optional<ws::EncodedSnapshot> before, after;
    std::optional<std::map<std::string, ws::WorkspaceEntrySnapshot>> table_saved;
    const ws::TrackedAddHooks table_hooks{
        .save_state = [&](const ws::WorkspaceState& st, const ws::TrackedTable& t) -> vesk_core::CoreResult<void> {
          ++saves;
          EXPECT_TRUE(st.entries.empty());
          table_saved = t.entries();
          if (row.fail_save) return vesk_core::fail(vesk_core::error::CoreError::database("disk full"));
          return {};
        },
        .record_operation = [&](std::string_view cmd, const ws::EncodedSnapshot& b,
                                const ws::EncodedSnapshot& a) -> vesk_core::CoreResult<void> {
          EXPECT_EQ(cmd, "vesk add");
          before = b;
          after = a;
          return {};
        }};
    const auto got = ws::add_files(w.dir.path(), by_table, table, given, row.force, table_hooks);

    // Settled first, because the branches below read a value or an error from both results and
    // need them to agree on which one is there.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_EQ(got.error().to_string(), want.error().to_string());
    }
    EXPECT_EQ(saves, map_hooks.saves);
    if (map_saved) {
      ASSERT_TRUE(table_saved);
      EXPECT_EQ(*table_saved, map_saved->entries);
    }
    ASSERT_EQ(before.has_value(), map_hooks.before.has_value());
    if (before) {
      // The table hands over snapshots that are already encoded. Encoding the map snapshots with
      // the log's own encoder makes the two comparable and shows that the stored value is the
      // same.
      EXPECT_EQ(before->value, vesk_oplog::oplog::encode_oplog_value(*map_hooks.before).value());
      EXPECT_EQ(after->value, vesk_oplog::oplog::encode_oplog_value(*map_hooks.after).value());
    }
    // Changed only when saved, as the maps are.
    EXPECT_EQ(table.entries(), by_map.entries);
    EXPECT_EQ(table.manifests(), by_map.manifests);
  }
}

}  // namespace workspace_add_test
