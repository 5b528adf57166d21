#pragma once
// The opening of a writing operation on a workspace whose tracked entries
// and manifests stay in the compact table: the state, the table and the
// stored snapshot from before, without the state's maps or a map copy of
// them in the snapshot.

#include <filesystem>
#include <memory>

#include <string>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

struct TrackedOperationContext {
  std::shared_ptr<workspace::WorkspaceStore> store;
  workspace::WorkspaceState state;  // every field but the entries and manifests, which are empty
  workspace::TrackedTable tracked;
  // The stored pre-tree snapshot with the saved contents given. Its failure
  // (text that is not UTF-8) is the record's, reported where the operation
  // records, as OpLog::record reports it.
  vesk_core::CoreResult<workspace::EncodedSnapshot> pre_snapshot;
};

// The shared store of the root (already resolved: no walking up), its
// state with the tracked rows in the table, and the pre-tree snapshot.
[[nodiscard]] vesk_core::CoreResult<TrackedOperationContext> open_tracked_operation_context(
    const std::filesystem::path& root, vesk_core::oplog_records::DirtyBlobMap dirty_blobs = {});

// Records the operation with the context's pre snapshot and the table's
// state now as the post snapshot.
[[nodiscard]] vesk_core::CoreResult<void> record_tracked_operation(const TrackedOperationContext& context,
                                                                   std::string_view command);

// The status scan of the table's entries against the disk, with the
// store's stat cache read by the table's ids, the cache left as it was:
// what status_scan(root, state, false) answers for the same state.
[[nodiscard]] vesk_core::CoreResult<std::vector<workspace::StatusEntry>> scan_tracked_status(
    const workspace::WorkspaceStore& store, const std::filesystem::path& root, const workspace::TrackedTable& tracked);

// The table's paths with an entry at `rel` or below it, in path order (all
// of them for the root): a search while the table is compacted, else a walk.
void tracked_keys_at_or_below(const workspace::TrackedTable& tracked, const std::string& rel,
                              std::vector<std::string>& out);

}  // namespace vesk_client::ops
