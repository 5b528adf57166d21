#include "vesk-client/workspace/undo.hpp"

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"
#include "vesk-oplog/backup.hpp"

namespace vesk_client::workspace {

namespace fs = std::filesystem;
using vesk_core::oplog_records::DirtyBlobMap;
using vesk_core::oplog_records::WorkspaceSnapshot;

namespace {

// What one undo or redo puts back.
struct Step {
  std::uint64_t reversed_id = 0;  // the undone record, or the undo record replayed
  TrackedSnapshot restore;        // the state to put back
  DirtyBlobMap files;             // the file contents to write back
};

// A stored snapshot read with its entries into a table.
CoreResult<TrackedSnapshot> load_tracked_snapshot(vesk_oplog::oplog::OpLog& log, const Blake3Hash& key) {
  const std::vector<std::uint8_t> stored = VESK_TRY(log.load_snapshot_value(key));
  return decode_tracked_snapshot(stored);
}

CoreResult<Step> choose_undo(vesk_oplog::oplog::OpLog& log, std::optional<std::uint64_t> op_id) {
  const WorkspaceOperation target = VESK_TRY(log.undo_target(op_id));
  Step step{.reversed_id = target.op_id, .restore = VESK_TRY(load_tracked_snapshot(log, target.pre_tree_snapshot)),
            .files = {}};
  step.files = step.restore.dirty_blobs;
  return step;
}

CoreResult<Step> choose_redo(vesk_oplog::oplog::OpLog& log) {
  const auto [undo, undone] = VESK_TRY(log.redo_target());
  Step step{.reversed_id = undo.op_id, .restore = VESK_TRY(load_tracked_snapshot(log, undone.post_tree_snapshot)),
            .files = {}};
  step.files = step.restore.dirty_blobs;
  // The state after the undone operation is recorded without file contents.
  // The files that the undo overwrote were saved into the undo's own
  // before-snapshot just before it overwrote them: those contents are the
  // files as they stood after the operation, so the redo writes them back.
  const TrackedSnapshot undone_before = VESK_TRY(load_tracked_snapshot(log, undone.pre_tree_snapshot));
  TrackedSnapshot undo_before = VESK_TRY(load_tracked_snapshot(log, undo.pre_tree_snapshot));
  for (const auto& [path, backup] : undone_before.dirty_blobs) {
    (void)backup;
    auto saved = undo_before.dirty_blobs.find(path);
    if (saved != undo_before.dirty_blobs.end()) step.files.try_emplace(path, std::move(saved->second));
  }
  return step;
}

bool is_existing_regular_file(const fs::path& path) {
  const auto st = oslayer::file::status(path);
  return st && st->is_regular();
}

CoreResult<WorkspaceOperation> run_step(const fs::path& root, vesk_cas::store::CasStore& chunks, const WorkspaceStore& ws,
                                        TrackedState loaded, Step step, bool redo) {
  WorkspaceState& state = loaded.state;
  TrackedTable& tracked = loaded.tracked;
  // Everything the step may overwrite: files that differ from the state now,
  // and the files about to be written back.
  std::set<std::string> preserve;
  {
    const TrackedScan changed =
        VESK_TRY(scan_tracked_entries(root, tracked, loaded.stat_cache, std::nullopt, unix_now_nanos()));
    loaded.stat_cache = {};
    for (const StatusEntry& e : changed.entries) preserve.insert(e.path);
  }
  for (const auto& [path, backup] : step.files) {
    (void)backup;
    if (is_existing_regular_file(workspace_abs_path(root, path))) preserve.insert(path);
  }
  DirtyBlobMap saved;
  if (!preserve.empty()) {
    const std::vector<std::string> paths(preserve.begin(), preserve.end());
    saved = VESK_TRY(vesk_oplog::backup::backup_dirty_files(root, paths, chunks));
  }
  // Encoded now, from the table; a failure is the record's, at the end.
  const CoreResult<EncodedSnapshot> before = encode_tracked_snapshot_record(state, tracked, saved);
  saved = {};

  WorkspaceSnapshot to_write;
  to_write.dirty_blobs = std::move(step.files);
  VESK_TRY(vesk_oplog::backup::restore_dirty_files(root, to_write, chunks));

  restore_tracked_snapshot(state, tracked, std::move(step.restore));
  VESK_TRY(save_state(ws, state, tracked));

  const std::string command =
      fmt::format("{}{}", redo ? kRedoCommandPrefix : kUndoCommandPrefix, step.reversed_id);
  return record_after(*ws.oplog, command, before, state, tracked, step.reversed_id, redo);
}

}  // namespace

CoreResult<WorkspaceOperation> undo_operation(const fs::path& root, vesk_cas::store::CasStore& store,
                                              std::optional<std::uint64_t> op_id) {
  const WorkspaceStore ws = VESK_TRY(open_workspace_store(root));
  TrackedState loaded = VESK_TRY(load_tracked_state(ws, /*with_stat_cache=*/true));
  Step step = VESK_TRY(choose_undo(*ws.oplog, op_id));
  return run_step(root, store, ws, std::move(loaded), std::move(step), /*redo=*/false);
}

CoreResult<WorkspaceOperation> redo_operation(const fs::path& root, vesk_cas::store::CasStore& store) {
  const WorkspaceStore ws = VESK_TRY(open_workspace_store(root));
  TrackedState loaded = VESK_TRY(load_tracked_state(ws, /*with_stat_cache=*/true));
  Step step = VESK_TRY(choose_redo(*ws.oplog));
  return run_step(root, store, ws, std::move(loaded), std::move(step), /*redo=*/true);
}

CoreResult<WorkspaceOperation> undo_operation(const fs::path& root, std::optional<std::uint64_t> op_id) {
  const std::shared_ptr<vesk_cas::store::CasStore> store = VESK_TRY(vesk_cas::chunk_cache::open_chunk_cache());
  return undo_operation(root, *store, op_id);
}

CoreResult<WorkspaceOperation> redo_operation(const fs::path& root) {
  const std::shared_ptr<vesk_cas::store::CasStore> store = VESK_TRY(vesk_cas::chunk_cache::open_chunk_cache());
  return redo_operation(root, *store);
}

}  // namespace vesk_client::workspace
