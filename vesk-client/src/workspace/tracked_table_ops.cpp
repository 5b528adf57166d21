// The snapshots operations record, for a state whose entries are kept in a
// compact table.

#include <utility>

#include "vesk-client/workspace/tracked_table.hpp"

namespace vesk_client::workspace {

// Builds a snapshot either by copying from a state the caller keeps, with the entries taken from
// the table, or by moving the fields out of a state passed by value.
vesk_core::oplog_records::WorkspaceSnapshot snapshot_with_table(const WorkspaceState& state,
                                                                const TrackedTable& tracked,
                                                                vesk_core::oplog_records::DirtyBlobMap dirty_blobs) {
  vesk_core::oplog_records::WorkspaceSnapshot snapshot;
  snapshot.base_rev = state.base_rev;
  snapshot.branch_path = state.branch_path;
  // state.entries is not read here, so anything left in it does not reach the snapshot.
  snapshot.entries = tracked.entries();
  snapshot.changelists = state.changelists;
  snapshot.dirty_blobs = std::move(dirty_blobs);
  return snapshot;
}

// Here the entries come from the state itself, so it must hold them; dirty_blobs keeps its
// default. Pass with std::move to avoid copying the state.
vesk_core::oplog_records::WorkspaceSnapshot snapshot_taking_state(WorkspaceState state) {
  vesk_core::oplog_records::WorkspaceSnapshot snapshot;
  snapshot.base_rev = state.base_rev;
  snapshot.branch_path = std::move(state.branch_path);
  snapshot.entries = std::move(state.entries);
  snapshot.changelists = std::move(state.changelists);
  return snapshot;
}

}  // namespace vesk_client::workspace
