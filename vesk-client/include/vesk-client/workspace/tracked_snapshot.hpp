#pragma once
// The operation log's snapshot of a workspace whose entries are held in a
// TrackedTable: the snapshot encoder writes the stored value that
// `state.take_snapshot(dirty)` and the log's encoder (encode_oplog_value)
// would write, byte for byte, with the table's entries in place of the
// state's map; the decoder reads a stored value back with its entries into a
// table. Neither builds the map of entries, which at a million files is
// most of an operation's memory.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::workspace {

// A snapshot as the log stores it, with its entries in a table (entries
// only, no manifests).
struct TrackedSnapshot {
  std::uint64_t base_rev = 0;
  std::string branch_path;
  TrackedTable entries;
  std::map<std::string, std::string> changelists;
  DirtyBlobMap dirty_blobs;
};

// The plain form (envelope and JSON) of the snapshot of `state`'s base_rev,
// branch_path and changelists, `tracked`'s entries (its manifests left out)
// and the backups; the state's own maps are not read. Fails as the log's
// encoder does (text that is not UTF-8).
CoreResult<std::vector<std::uint8_t>> encode_tracked_snapshot_plain(const WorkspaceState& state,
                                                                    const TrackedTable& tracked,
                                                                    const DirtyBlobMap& dirty_blobs = {});
// The stored value: the plain form compressed as the log stores it.
CoreResult<std::vector<std::uint8_t>> encode_tracked_snapshot(const WorkspaceState& state,
                                                              const TrackedTable& tracked,
                                                              const DirtyBlobMap& dirty_blobs = {});

// A stored value read back: the same answers and errors as the log's
// decode_oplog_value, entries into a table. What the client writes is read
// in one pass; any other form the reader accepts (keys out of order, the
// positional array form, an older log's bare compact rows) goes through
// the map.
CoreResult<TrackedSnapshot> decode_tracked_snapshot(std::span<const std::uint8_t> stored);

// A stored snapshot and what an operation record needs of it.
struct EncodedSnapshot {
  std::vector<std::uint8_t> value;  // encode_tracked_snapshot's bytes
  std::vector<Blake3Hash> preserved; // the backups' whole_blake3, in path order
};
CoreResult<EncodedSnapshot> encode_tracked_snapshot_record(const WorkspaceState& state, const TrackedTable& tracked,
                                                           const DirtyBlobMap& dirty_blobs = {});

// Records an operation whose snapshots were encoded from tables: the same
// record OpLog::record writes for the snapshots they stand for.
CoreResult<vesk_core::oplog_records::WorkspaceOperation> record_tracked_operation(
    vesk_oplog::oplog::OpLog& log, std::string_view command, const EncodedSnapshot& pre, const EncodedSnapshot& post,
    std::optional<std::uint64_t> reverses_op_id = std::nullopt, bool is_redo = false);

// What WorkspaceState::restore_snapshot does, for a state whose entries are
// in `tracked`: base_rev, branch_path and changelists from the snapshot (the
// default changelist made sure of), the table's entries replaced by the
// snapshot's while its manifests stay. The backups are dropped.
void restore_tracked_snapshot(WorkspaceState& state, TrackedTable& tracked, TrackedSnapshot snapshot);

}  // namespace vesk_client::workspace
