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
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-oplog/backup.hpp"

namespace vesk_client::workspace {

namespace fs = std::filesystem;
using vesk_core::oplog_records::DirtyBlobMap;
using vesk_core::oplog_records::WorkspaceSnapshot;

namespace {

// What one undo or redo puts back.
struct Step {
  std::uint64_t reversed_id = 0;  // the undone record, or the undo record replayed
  WorkspaceSnapshot restore;      // the state to put back
  DirtyBlobMap files;             // the file contents to write back
};

CoreResult<Step> choose_undo(vesk_oplog::oplog::OpLog& log, std::optional<std::uint64_t> op_id) {
  auto [target, snapshot] = VESK_TRY(log.begin_undo(op_id));
  Step step{.reversed_id = target.op_id, .restore = std::move(snapshot), .files = {}};
  step.files = step.restore.dirty_blobs;
  return step;
}

CoreResult<Step> choose_redo(vesk_oplog::oplog::OpLog& log) {
  auto [undo, snapshot] = VESK_TRY(log.begin_redo());
  Step step{.reversed_id = undo.op_id, .restore = std::move(snapshot), .files = {}};
  step.files = step.restore.dirty_blobs;
  // The state after the undone operation is recorded without file contents.
  // The files that the undo overwrote were saved into the undo's own
  // before-snapshot just before it overwrote them: those contents are the
  // files as they stood after the operation, so the redo writes them back.
  const WorkspaceOperation undone = VESK_TRY(log.get_operation(*undo.reverses_op_id));
  const WorkspaceSnapshot undone_before = VESK_TRY(log.load_snapshot(undone.pre_tree_snapshot));
  WorkspaceSnapshot undo_before = VESK_TRY(log.load_snapshot(undo.pre_tree_snapshot));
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
                                        WorkspaceState state, Step step, bool redo) {
  // Everything the step may overwrite: files that differ from the state now,
  // and the files about to be written back.
  const std::vector<StatusEntry> changed = VESK_TRY(status_scan(root, state, /*update_cache=*/false));
  std::set<std::string> preserve;
  for (const StatusEntry& e : changed) preserve.insert(e.path);
  for (const auto& [path, backup] : step.files) {
    (void)backup;
    if (is_existing_regular_file(workspace_abs_path(root, path))) preserve.insert(path);
  }
  DirtyBlobMap saved;
  if (!preserve.empty()) {
    const std::vector<std::string> paths(preserve.begin(), preserve.end());
    saved = VESK_TRY(vesk_oplog::backup::backup_dirty_files(root, paths, chunks));
  }
  const WorkspaceSnapshot before = state.take_snapshot(std::move(saved));

  WorkspaceSnapshot to_write;
  to_write.dirty_blobs = std::move(step.files);
  VESK_TRY(vesk_oplog::backup::restore_dirty_files(root, to_write, chunks));

  state.restore_snapshot(std::move(step.restore));
  VESK_TRY(save_state(ws, state));
  const WorkspaceSnapshot after = state.take_snapshot();

  const std::string command =
      fmt::format("{}{}", redo ? kRedoCommandPrefix : kUndoCommandPrefix, step.reversed_id);
  return ws.oplog->record(command, before, after, step.reversed_id, redo);
}

}  // namespace

CoreResult<WorkspaceOperation> undo_operation(const fs::path& root, vesk_cas::store::CasStore& store,
                                              std::optional<std::uint64_t> op_id) {
  const WorkspaceStore ws = VESK_TRY(open_workspace_store(root));
  WorkspaceState state = VESK_TRY(load_state(ws));
  Step step = VESK_TRY(choose_undo(*ws.oplog, op_id));
  return run_step(root, store, ws, std::move(state), std::move(step), /*redo=*/false);
}

CoreResult<WorkspaceOperation> redo_operation(const fs::path& root, vesk_cas::store::CasStore& store) {
  const WorkspaceStore ws = VESK_TRY(open_workspace_store(root));
  WorkspaceState state = VESK_TRY(load_state(ws));
  Step step = VESK_TRY(choose_redo(*ws.oplog));
  return run_step(root, store, ws, std::move(state), std::move(step), /*redo=*/true);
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
