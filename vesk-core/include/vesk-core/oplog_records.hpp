#pragma once
// The records of the operation log: one logged operation (WorkspaceOperation),
// the workspace state it keeps for undo and redo (WorkspaceSnapshot), one
// tracked entry (WorkspaceEntrySnapshot, also the row value of the workspace
// database's entry table) and the saved content of a modified file
// (DirtyBlobBackup).
//
// Stored forms:
//   operation-log rows   encode_record(record, oplog_schema_version): the
//                        envelope (71 9E 01 4A 01 00) and compact JSON;
//                        bare compact rows of older logs are still read
//   entry rows           the bare compact form (encode_compact), no envelope
//
// The JSON reader is the lenient family: a missing key, or a missing element
// at the end of the positional array form, takes the default below, so "{}"
// reads as the default record. Unknown keys are skipped; a key twice in one
// object fails with "duplicate field `k`". The compact form has no defaults.
//
// Equal records give equal bytes (field order, ascending map keys, no white
// space), so equal snapshots get equal keys in the log.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-core/codec/compact.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_core::oplog_records {

// The schema version the operation log writes its rows with, and reads up to.
inline constexpr std::uint16_t kOplogSchemaVersion = 1;

struct WorkspaceOperation {
  std::uint64_t op_id = 0;                       // from the log's counter, starting at 1
  std::uint64_t parent_op_id = 0;                // the operation current when this one was recorded; 0: none
  std::int64_t timestamp_utc = 0;                // whole seconds since 1970-01-01 UTC
  std::string command_invoked;                   // "vesk add", "vesk undo #12", ...
  hash::Blake3Hash pre_tree_snapshot{};                // key of the snapshot taken before
  hash::Blake3Hash post_tree_snapshot{};               // key of the snapshot taken after
  std::vector<hash::Blake3Hash> dirty_blobs_preserved; // whole_blake3 of each backup of the before-snapshot
  std::optional<std::uint64_t> reverses_op_id;   // undo and redo records: the operation undone / re-applied
  bool is_redo = false;

  static constexpr std::string_view expecting() { return "struct WorkspaceOperation"; }
  static constexpr auto describe() {
    using namespace codec;
    using R = WorkspaceOperation;
    return record<R>("WorkspaceOperation", Missing::Default, field("op_id", &R::op_id),
                     field("parent_op_id", &R::parent_op_id), field("timestamp_utc", &R::timestamp_utc),
                     field("command_invoked", &R::command_invoked),
                     field("pre_tree_snapshot", &R::pre_tree_snapshot),
                     field("post_tree_snapshot", &R::post_tree_snapshot),
                     field("dirty_blobs_preserved", &R::dirty_blobs_preserved),
                     field("reverses_op_id", &R::reverses_op_id), field("is_redo", &R::is_redo));
  }
  friend bool operator==(const WorkspaceOperation&, const WorkspaceOperation&) = default;
};

// One tracked entry of a workspace.
struct WorkspaceEntrySnapshot {
  std::string rel_path;                 // workspace-relative: '/' between segments, no leading '/'
  std::string repo_path;                // normalised repository path (leading '/')
  unsigned __int128 node_id = 0;        // the repository's id of the entry's node
  records::NodeKind kind;                        // default: a File with a zero manifest hash
  std::map<std::string, std::vector<std::uint8_t>> properties;  // name -> raw value bytes
  std::string changelist_id = "default";
  std::optional<std::string> lock_token;
  std::optional<std::string> lock_owner;
  bool is_dehydrated = false;           // a placeholder whose content is not on disk
  bool is_pinned = false;
  // Free text compared exactly; the workspace writes "clean", "added",
  // "deleted", "modified", "moved" and "conflicted" and keeps any other text.
  std::string scheduled_state = "clean";
  std::optional<std::string> moved_from;  // previous path of a scheduled move

  static constexpr std::string_view expecting() { return "struct WorkspaceEntrySnapshot"; }
  static constexpr auto describe() {
    using namespace codec;
    using R = WorkspaceEntrySnapshot;
    return record<R>("WorkspaceEntrySnapshot", Missing::Default, field("rel_path", &R::rel_path),
                     field("repo_path", &R::repo_path), field("node_id", &R::node_id), field("kind", &R::kind),
                     field("properties", &R::properties), field("changelist_id", &R::changelist_id),
                     field("lock_token", &R::lock_token), field("lock_owner", &R::lock_owner),
                     field("is_dehydrated", &R::is_dehydrated), field("is_pinned", &R::is_pinned),
                     field("scheduled_state", &R::scheduled_state), field("moved_from", &R::moved_from));
  }
  friend bool operator==(const WorkspaceEntrySnapshot&, const WorkspaceEntrySnapshot&) = default;
};

// A modified file saved into the local content store, so that undo can write
// it back without the server.
struct DirtyBlobBackup {
  std::string rel_path;
  records::FileManifest manifest;  // default: an empty Flat manifest
  // The leaves of a two-level manifest with their hashes; empty for a flat one.
  std::vector<std::pair<hash::Blake3Hash, records::ChunkTreeLeaf>> leaves;
  hash::Blake3Hash whole_blake3{};  // the manifest's whole_file_blake3
  std::uint64_t size = 0;     // the file's length when it was saved
  bool executable = false;    // always false on Windows

  static constexpr std::string_view expecting() { return "struct DirtyBlobBackup"; }
  static constexpr auto describe() {
    using namespace codec;
    using R = DirtyBlobBackup;
    return record<R>("DirtyBlobBackup", Missing::Default, field("rel_path", &R::rel_path),
                     field("manifest", &R::manifest), field("leaves", &R::leaves),
                     field("whole_blake3", &R::whole_blake3), field("size", &R::size),
                     field("executable", &R::executable));
  }
  friend bool operator==(const DirtyBlobBackup&, const DirtyBlobBackup&) = default;
};

// Backups keyed by their rel_path, as a snapshot holds them.
using DirtyBlobMap = std::map<std::string, DirtyBlobBackup>;

// The workspace state kept before and after an operation.
struct WorkspaceSnapshot {
  std::uint64_t base_rev = 0;
  std::string branch_path;
  std::map<std::string, WorkspaceEntrySnapshot> entries;  // keyed by rel_path
  std::map<std::string, std::string> changelists;         // id -> description
  DirtyBlobMap dirty_blobs;

  static constexpr std::string_view expecting() { return "struct WorkspaceSnapshot"; }
  static constexpr auto describe() {
    using namespace codec;
    using R = WorkspaceSnapshot;
    return record<R>("WorkspaceSnapshot", Missing::Default, field("base_rev", &R::base_rev),
                     field("branch_path", &R::branch_path), field("entries", &R::entries),
                     field("changelists", &R::changelists), field("dirty_blobs", &R::dirty_blobs));
  }
  friend bool operator==(const WorkspaceSnapshot&, const WorkspaceSnapshot&) = default;
};

}  // namespace vesk_core::oplog_records
