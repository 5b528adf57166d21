#pragma once
// The operation log of a workspace: `.vesk/oplog.mdb`, one record per local
// operation with the workspace state before and after it, for undo and redo.
//
//   table               key                         value
//   _vesk_schema_meta   text                        text (see schema.hpp)
//   oplog_meta          text                        u64: next_op_id, current_op_id,
//                                                   redo_target_id, redo_stack_seq
//   oplog_ops           u64 op_id                   envelope + JSON WorkspaceOperation
//   oplog_snapshots     32-byte BLAKE3 of the value encode_oplog_value(snapshot)
//   oplog_redo_stack    u64 sequence                u64 op_id of an undo record
//
// Snapshot rows are content-addressed, so equal snapshots share one row. The
// log keeps the newest 200 records; the record that pushes the count above
// 200 removes the oldest ones and every snapshot no remaining record names,
// in its own transaction. Each record is one write transaction: a failure
// anywhere stores nothing of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-oplog/kv.hpp"

namespace vesk_oplog::oplog {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;
using vesk_core::oplog_records::WorkspaceOperation;
using vesk_core::oplog_records::WorkspaceSnapshot;

inline constexpr std::string_view kMetaTable = "oplog_meta";
inline constexpr std::string_view kOpsTable = "oplog_ops";
inline constexpr std::string_view kSnapshotsTable = "oplog_snapshots";
inline constexpr std::string_view kRedoStackTable = "oplog_redo_stack";

inline constexpr std::string_view kKeyNextOpId = "next_op_id";
inline constexpr std::string_view kKeyCurrentOpId = "current_op_id";
inline constexpr std::string_view kKeyRedoTargetId = "redo_target_id";
inline constexpr std::string_view kKeyRedoStackSeq = "redo_stack_seq";

inline constexpr std::size_t kMaxOperations = 200;
// How far back an undo without an id looks.
inline constexpr std::size_t kUndoSearchLimit = 10'000;

// ---- stored form of a snapshot ---------------------------------------------------
//
//   plain       the envelope (schema 1) around the snapshot's JSON
//   compressed  "VKZ1" | plain length u32 LE | one zstd frame of the plain form
//
// Compressed only when the plain form is 128 bytes .. 16 MiB, looks
// compressible, and the frame is below 94 % of it and saves more than the
// 8 header bytes.
inline constexpr std::string_view kCompressedTag = "VKZ1";
CoreResult<std::vector<std::uint8_t>> encode_oplog_value(const WorkspaceSnapshot& snapshot);
CoreResult<WorkspaceSnapshot> decode_oplog_value(std::span<const std::uint8_t> stored);
// The two steps around the plain form, for a snapshot written or read
// without the record: the stored value of a plain form, and the plain form
// of a stored value (`stored` itself, or the frame decompressed into
// `scratch`).
CoreResult<std::vector<std::uint8_t>> pack_oplog_value(std::vector<std::uint8_t> plain);
CoreResult<std::span<const std::uint8_t>> unpack_oplog_value(std::span<const std::uint8_t> stored,
                                                            std::vector<std::uint8_t>& scratch);

// The whole_blake3 of each backup, in path order: a record's dirty_blobs_preserved.
std::vector<Blake3Hash> preserved_backups(const vesk_core::oplog_records::DirtyBlobMap& dirty_blobs);

// ---- command texts ------------------------------------------------------------------
//
// A record's command is read as a command line ("vesk commit -m \"...\""), so
// user text in it is quoted: without that, a message holding a quote or a
// line break makes a command that says something else.

// The text in double quotes, with "\\" and "\"" escaped by a backslash and a
// line feed or carriage return written as "\n" or "\r".
std::string quote_command_text(std::string_view text);

// An argument of a command as it stands when it is a plain word (not empty,
// no white space, quote, backslash or control character), else
// quote_command_text of it: plain paths and names keep the text they had.
std::string command_argument(std::string_view text);

class OpLog {
 public:
  explicit OpLog(std::shared_ptr<kv::Database> db) : db_(std::move(db)) {}

  // Stores one record with both snapshots and returns it. `reverses_op_id`
  // and `is_redo` make it an undo record (id, false) or a redo record
  // (id, true); an ordinary record empties the redo stack.
  CoreResult<WorkspaceOperation> record(std::string_view command_invoked, const WorkspaceSnapshot& pre,
                                        const WorkspaceSnapshot& post, std::optional<std::uint64_t> reverses_op_id,
                                        bool is_redo);

  // The same with both snapshots in their stored form (encode_oplog_value's
  // bytes) and the pre snapshot's preserved_backups.
  CoreResult<WorkspaceOperation> record_values(std::string_view command_invoked,
                                               std::span<const std::uint8_t> pre_bytes,
                                               std::span<const std::uint8_t> post_bytes,
                                               std::vector<Blake3Hash> preserved,
                                               std::optional<std::uint64_t> reverses_op_id, bool is_redo);

  // NotFound "Workspace Op #{id}" without a row.
  CoreResult<WorkspaceOperation> get_operation(std::uint64_t op_id);
  // Newest first, at most `limit`; any row that does not decode fails the call.
  CoreResult<std::vector<WorkspaceOperation>> list_operations(std::size_t limit);
  // NotFound "Snapshot {hex}" without a row.
  CoreResult<WorkspaceSnapshot> load_snapshot(const Blake3Hash& key);
  // The snapshot's stored value, undecoded; the same errors.
  CoreResult<std::vector<std::uint8_t>> load_snapshot_value(const Blake3Hash& key);

  // What to undo (the record with `op_id`, else the newest record neither
  // undone nor an undo record) and the snapshot to restore (its pre
  // snapshot). Reads only.
  CoreResult<std::pair<WorkspaceOperation, WorkspaceSnapshot>> begin_undo(std::optional<std::uint64_t> op_id);
  // The undo record on top of the redo stack and the post snapshot of the
  // record it undid. Reads only.
  CoreResult<std::pair<WorkspaceOperation, WorkspaceSnapshot>> begin_redo();

  const std::shared_ptr<kv::Database>& database() const { return db_; }

 private:
  std::shared_ptr<kv::Database> db_;
};

// Opens or creates the log at `path` (creating its folder), runs the schema
// guard (refusing newer formats, copying older ones aside) and initialises
// the tables and counters of a new log. No retry: a file held elsewhere
// fails with "already open".
CoreResult<std::shared_ptr<OpLog>> init_oplog_db(const std::filesystem::path& path);

}  // namespace vesk_oplog::oplog
