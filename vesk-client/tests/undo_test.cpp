// Undo and redo on a real workspace: a run of recorded operations is walked
// back and forward, and at every step the stored state, the operation log
// and the files (locally modified ones included) are those of the recorded
// point. Also: an empty log, edits made between an undo and a redo, and the
// entry points that open the shared chunk cache themselves.

#include "vesk-client/workspace/undo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-oplog/backup.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace undo_test {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
using namespace std::chrono_literals;
using vesk_core::error::CoreErrorKind;
using vesk_core::oplog_records::WorkspaceOperation;
using vesk_core::oplog_records::WorkspaceSnapshot;
using vesk_testing::read_file;
using vesk_testing::write_file;

constexpr const char* kH0 = "hero: committed";
constexpr const char* kH1 = "hero: local edit before the shelve";
constexpr const char* kH2 = "hero: edited again after the undo";

// The part of the state that undo and redo put back.
WorkspaceSnapshot recorded(const ws::WorkspaceState& s) { return s.take_snapshot(); }

class Undo : public ::testing::Test {
 protected:
  vesk_testing::TempDir dir{"vesk-undo"};
  fs::path root = dir / "ws";
  std::shared_ptr<vesk_cas::store::CasStore> chunks;
  std::optional<ws::WorkspaceStore> store;

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
    vesk_cas::store::CasConfig config;
    config.sync_writes = false;
    auto opened = vesk_cas::store::CasStore::open(dir / "cas", config, 1s);
    ASSERT_TRUE(opened) << opened.error().to_string();
    chunks = *opened;
    auto created = ws::create_workspace_store(root);
    ASSERT_TRUE(created) << created.error().to_string();
    store = *created;
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Writes the file and tracks it as committed with that content.
  void track_file(ws::WorkspaceState& s, const std::string& rel, std::string_view content) {
    write_file(root / rel, content);
    vesk_core::records::FileManifest::Flat flat;
    flat.total_size = content.size();
    flat.whole_file_blake3 = vesk_core::hash::blake3_digest(content);
    s.manifests.insert_or_assign(rel, vesk_core::records::FileManifest(flat));
    vesk_core::oplog_records::WorkspaceEntrySnapshot e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    vesk_core::records::NodeKind::File f;
    f.logical_size = content.size();
    e.kind.value = f;
    s.entries.insert_or_assign(rel, std::move(e));
  }

  ws::WorkspaceState load() {
    auto s = ws::load_state(*store);
    EXPECT_TRUE(s) << s.error().to_string();
    return s.value_or(ws::WorkspaceState{});
  }
};

TEST_F(Undo, UndoAndRedoWalkARunOfOperationsBackAndForth) {
  // Point 0: two committed files.
  ws::WorkspaceState s0;
  s0.workspace_id = "ws-0000beef";
  s0.branch_path = "/main";
  s0.base_rev = 7;
  s0.changelists = {{"default", "Default Changelist"}};
  fs::create_directories(root / "art");
  track_file(s0, "art/hero.psd", kH0);
  track_file(s0, "keep.txt", "keep");
  ASSERT_TRUE(ws::save_state(*store, s0).has_value());

  // Operation 1 overwrites a locally modified file, saving it first (as a
  // shelve does): the file goes back to its committed content.
  write_file(root / "art/hero.psd", kH1);
  {
    const std::vector<std::string> paths = {"art/hero.psd"};
    auto saved = vesk_oplog::backup::backup_dirty_files(root, paths, *chunks);
    ASSERT_TRUE(saved) << saved.error().to_string();
    const WorkspaceSnapshot before = s0.take_snapshot(*saved);
    write_file(root / "art/hero.psd", kH0);
    ws::WorkspaceState s1 = s0;
    s1.changelists["shelf-1"] = "Shelved hero";
    ASSERT_TRUE(ws::save_state(*store, s1).has_value());
    auto op = store->oplog->record("vesk shelve art/hero.psd", before, s1.take_snapshot(), std::nullopt, false);
    ASSERT_TRUE(op) << op.error().to_string();
    ASSERT_EQ(op->op_id, 1u);
  }
  const ws::WorkspaceState s1 = load();

  // Operation 2: a new file is added.
  write_file(root / "new.txt", "new");
  const std::vector<fs::path> added = {root / "new.txt"};
  ASSERT_TRUE(ws::add_files(root, added, false).has_value());
  const ws::WorkspaceState s2 = load();
  ASSERT_TRUE(s2.entries.contains("new.txt"));

  // A local edit that no operation touches must survive every step.
  write_file(root / "keep.txt", "keep: edited locally");

  enum class Action { Undo, Redo };
  struct Step {
    Action action;
    const char* edit_hero_first;  // a user edit before the step, or nullptr
    std::uint64_t op_id;
    const char* command;
    std::uint64_t reverses;
    bool is_redo;
    const ws::WorkspaceState* state;
    const char* hero;
  };
  const Step steps[] = {
      {Action::Undo, nullptr, 3, "vesk undo #2", 2, false, &s1, kH0},
      {Action::Undo, nullptr, 4, "vesk undo #1", 1, false, &s0, kH1},
      {Action::Redo, kH2, 5, "vesk redo #4", 4, true, &s1, kH0},
      {Action::Redo, nullptr, 6, "vesk redo #3", 3, true, &s2, kH0},
      // Redo records are undone like operations.
      {Action::Undo, nullptr, 7, "vesk undo #6", 6, false, &s1, kH0},
      // The edit made after the undo comes back with the undo of the redo.
      {Action::Undo, nullptr, 8, "vesk undo #5", 5, false, &s0, kH2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    if (step.edit_hero_first) write_file(root / "art/hero.psd", step.edit_hero_first);
    const ws::WorkspaceState prior = load();
    auto r = step.action == Action::Undo ? ws::undo_operation(root, *chunks, std::nullopt)
                                         : ws::redo_operation(root, *chunks);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->op_id, step.op_id);
    EXPECT_EQ(r->command_invoked, step.command);
    EXPECT_EQ(r->reverses_op_id, step.reverses);
    EXPECT_EQ(r->is_redo, step.is_redo);
    EXPECT_EQ(recorded(load()), recorded(*step.state));
    EXPECT_EQ(read_file(root / "art/hero.psd"), step.hero);
    EXPECT_EQ(read_file(root / "keep.txt"), "keep: edited locally");
    EXPECT_EQ(read_file(root / "new.txt"), "new");  // untracked again, never deleted

    // The new record's before-snapshot holds every modified file it could overwrite.
    auto before = store->oplog->load_snapshot(r->pre_tree_snapshot);
    ASSERT_TRUE(before) << before.error().to_string();
    EXPECT_TRUE(before->dirty_blobs.contains("keep.txt"));
    EXPECT_EQ(r->dirty_blobs_preserved.size(), before->dirty_blobs.size());
    // The record holds the whole state before and after; the manifests stay.
    auto after = store->oplog->load_snapshot(r->post_tree_snapshot);
    ASSERT_TRUE(after) << after.error().to_string();
    const ws::WorkspaceState now = load();
    before->dirty_blobs.clear();
    EXPECT_EQ(*before, recorded(prior));
    EXPECT_EQ(*after, recorded(now));
    EXPECT_EQ(now.manifests, prior.manifests);
  }
  // The last two undos are on the redo stack; the newest is replayed first
  // and brings back the state and files after the redo it undid.
  auto again = ws::redo_operation(root, *chunks);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->command_invoked, "vesk redo #8");
  EXPECT_EQ(recorded(load()), recorded(s1));
  EXPECT_EQ(read_file(root / "art/hero.psd"), kH0);
}

TEST_F(Undo, AnEmptyLogHasNothingToUndoOrRedoAndChangesNothing) {
  ws::WorkspaceState s;
  s.changelists = {{"default", "Default Changelist"}};
  track_file(s, "a.txt", "a");
  ASSERT_TRUE(ws::save_state(*store, s).has_value());
  write_file(root / "a.txt", "a: modified");

  auto undo = ws::undo_operation(root, *chunks, std::nullopt);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().to_string(), "Not found: No workspace operation to undo");
  auto redo = ws::redo_operation(root, *chunks);
  ASSERT_FALSE(redo);
  EXPECT_EQ(redo.error().to_string(), "Not found: No undone operation available to redo");
  auto missing = ws::undo_operation(root, *chunks, 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Not found: Workspace Op #42");

  EXPECT_EQ(recorded(load()), recorded(s));
  EXPECT_EQ(read_file(root / "a.txt"), "a: modified");
  EXPECT_TRUE(store->oplog->list_operations(10).value().empty());
}

TEST_F(Undo, AnOrdinaryOperationAfterAnUndoLeavesNothingToRedo) {
  ws::WorkspaceState s;
  s.changelists = {{"default", "Default Changelist"}};
  ASSERT_TRUE(ws::save_state(*store, s).has_value());
  write_file(root / "one.txt", "1");
  const std::vector<fs::path> one = {root / "one.txt"};
  ASSERT_TRUE(ws::add_files(root, one, false).has_value());
  ASSERT_TRUE(ws::undo_operation(root, *chunks, std::nullopt).has_value());
  EXPECT_FALSE(load().entries.contains("one.txt"));

  const std::vector<fs::path> again = {root / "one.txt"};
  ASSERT_TRUE(ws::add_files(root, again, false).has_value());
  auto redo = ws::redo_operation(root, *chunks);
  ASSERT_FALSE(redo);
  EXPECT_EQ(redo.error().message(), "No undone operation available to redo");

  // An explicit id undoes a record again, even one already undone.
  auto explicit_undo = ws::undo_operation(root, *chunks, 1);
  ASSERT_TRUE(explicit_undo) << explicit_undo.error().to_string();
  EXPECT_EQ(explicit_undo->command_invoked, "vesk undo #1");
  EXPECT_FALSE(load().entries.contains("one.txt"));
}

// The entry points without a store open the shared chunk cache, here in a
// temporary VESK_CACHE_DIR.
TEST_F(Undo, EntryPointsUseTheSharedChunkCache) {
  const fs::path cache = dir / "cache";
  ::setenv("VESK_CACHE_DIR", cache.c_str(), 1);
  ws::WorkspaceState s;
  s.changelists = {{"default", "Default Changelist"}};
  track_file(s, "f.bin", "committed");
  ASSERT_TRUE(ws::save_state(*store, s).has_value());

  std::shared_ptr<vesk_cas::store::CasStore> shared = vesk_cas::chunk_cache::open_chunk_cache().value();
  write_file(root / "f.bin", "local edit");
  const std::vector<std::string> paths = {"f.bin"};
  auto saved = vesk_oplog::backup::backup_dirty_files(root, paths, *shared);
  ASSERT_TRUE(saved) << saved.error().to_string();
  const WorkspaceSnapshot before = s.take_snapshot(*saved);
  write_file(root / "f.bin", "committed");
  ASSERT_TRUE(store->oplog->record("vesk revert f.bin", before, s.take_snapshot(), std::nullopt, false));
  shared.reset();

  auto undo = ws::undo_operation(root, std::nullopt);
  ASSERT_TRUE(undo) << undo.error().to_string();
  EXPECT_EQ(read_file(root / "f.bin"), "local edit");
  auto redo = ws::redo_operation(root);
  ASSERT_TRUE(redo) << redo.error().to_string();
  EXPECT_EQ(read_file(root / "f.bin"), "committed");
  EXPECT_TRUE(fs::exists(cache));
  ::unsetenv("VESK_CACHE_DIR");
}

}  // namespace undo_test
