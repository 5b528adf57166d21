#pragma once
// Undo and redo of workspace operations, purely local: the workspace goes
// back to the state recorded before an operation (undo) or forward to the
// state recorded after it (redo), modified files included, and the step is
// itself recorded in the operation log so it can be reversed in turn.
//
// One step:
//   1. load the state; the operation log chooses what to undo or redo
//   2. save every file the step may overwrite (the status scan's paths and
//      the files about to be written back) into the chunk store: these
//      backups become the new record's before-snapshot
//   3. write the saved files back, put the snapshot into the state, save it
//   4. record "vesk undo #{id}" / "vesk redo #{id}" with the before-snapshot
//      and a snapshot of the new state
// Nothing in the workspace changes before step 3; a failure from there on
// leaves the files already written and records nothing.
//
// Files written back: an undo writes the modified files saved before the
// undone operation. A redo writes back the files that the undo it replays
// had overwritten, as they were just before that undo, so a redo also
// returns the files to the point after the operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vesk-cas/store.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/oplog_records.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreResult;
using vesk_core::oplog_records::WorkspaceOperation;

inline constexpr std::string_view kUndoCommandPrefix = "vesk undo #";
inline constexpr std::string_view kRedoCommandPrefix = "vesk redo #";

// Undoes the operation `op_id`, or without one the newest operation that is
// neither undone nor an undo record, using the shared chunk cache. Returns
// the new undo record. NotFound "No workspace operation to undo".
CoreResult<WorkspaceOperation> undo_operation(const std::filesystem::path& root,
                                              std::optional<std::uint64_t> op_id);
// Re-applies the undo on top of the redo stack, using the shared chunk
// cache. Returns the new redo record. NotFound "No undone operation available
// to redo" or "Undo target missing".
CoreResult<WorkspaceOperation> redo_operation(const std::filesystem::path& root);

// The same with the chunk store given.
CoreResult<WorkspaceOperation> undo_operation(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                              std::optional<std::uint64_t> op_id);
CoreResult<WorkspaceOperation> redo_operation(const std::filesystem::path& root, vesk_cas::store::CasStore& store);

}  // namespace vesk_client::workspace
