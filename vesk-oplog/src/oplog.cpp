/*
 * Keeps a log of workspace operations in a key-value database, so that a change can be undone and
 * redone. Recording encodes the snapshots before and after a command, stores them under the hash
 * of their stored bytes, and in one write transaction adds the operation row, trims old rows,
 * moves the id counters and updates the redo stack. Undo and redo only look up a target and the
 * snapshot to restore; the stack changes when the caller records the resulting operation. The log
 * must first be set up by init_oplog_db, which creates the tables and counters the other calls
 * read.
 */
#include "vesk-oplog/oplog.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "oslayer/bytes.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-core/envelope.hpp"
#include "vesk-core/schema_guard.hpp"
#include "vesk-oplog/schema.hpp"

namespace vesk_oplog::oplog {

using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

constexpr std::size_t kCompressMin = 128;
constexpr std::size_t kCompressMax = 16'777'216;
// Tag at offset 0, then the plain length as u32 LE at offset 4; the compressed frame starts at
// offset 8.
constexpr std::size_t kCompressedHeader = 8;

CoreResult<WorkspaceOperation> decode_operation(kv::Bytes bytes) {
  return vesk_core::envelope::decode_record<WorkspaceOperation>(bytes, vesk_core::oplog_records::kOplogSchemaVersion,
                                                      schema::kOplogDbName);
}

// For lookups where a missing table means the same as a missing row; require() turns it into an
// error instead.
CoreResult<std::optional<kv::Table>> open(kv::Txn& txn, std::string_view name) { return txn.open_table(name); }

// The table, or the database error a log without it is.
CoreResult<kv::Table> require(kv::Txn& txn, std::string_view name) {
  auto table = VESK_TRY(txn.open_table(name));
  if (!table) return fail(CoreError::database(fmt::format("Table '{}' does not exist", name)));
  return std::move(*table);
}

// The fallback stands in only for a missing row; a value that is not 8 bytes long is still an
// error.
CoreResult<std::uint64_t> meta_or(kv::Txn& txn, const kv::Table& meta, std::string_view key, std::uint64_t fallback) {
  const auto value = VESK_TRY(txn.get_u64(meta, kv::as_bytes(key)));
  return value.value_or(fallback);
}

// Drops the oldest records beyond the limit, then every snapshot that no
// remaining readable record names. Rows that cannot be read or decoded, and
// removals that fail, are passed over: an old damaged row must never block
// new records.
CoreResult<void> prune(kv::WriteTxn& txn, const kv::Table& ops, const kv::Table& snapshots) {
  const std::uint64_t n = VESK_TRY(txn.count(ops));
  // The new operation is already counted here, so a full log that gains one record loses exactly
  // one.
  if (n <= kMaxOperations) return {};
  std::vector<std::vector<std::uint8_t>> oldest;
  {
    kv::Cursor cur = VESK_TRY(txn.cursor(ops));
    auto row = cur.first();
    // Operation keys are big-endian ids, so the walk from the first row meets the lowest ids
    // first. Keys are copied because a row's bytes lie in LMDB's pages, which a later write in
    // this transaction may change.
    for (std::uint64_t i = 0; i < n - kMaxOperations && row && *row; ++i, row = cur.next())
      oldest.emplace_back((*row)->key.begin(), (*row)->key.end());
  }
  // The removals below go through the same transaction, so a failed one
  // would poison it: remove only rows the walk saw.
  for (const auto& key : oldest) VESK_TRY(txn.remove(ops, key));

  // Snapshots are shared by content: one operation's post state may be the next one's pre state. A
  // snapshot therefore can't go just because one record naming it was removed.
  std::set<Blake3Hash> referenced;
  {
    kv::Cursor cur = VESK_TRY(txn.cursor(ops));
    for (auto row = cur.first(); row && *row; row = cur.next()) {
      auto op = decode_operation((*row)->value);
      if (!op) continue;
      referenced.insert(op->pre_tree_snapshot);
      referenced.insert(op->post_tree_snapshot);
    }
  }
  std::vector<std::vector<std::uint8_t>> orphans;
  {
    kv::Cursor cur = VESK_TRY(txn.cursor(snapshots));
    for (auto row = cur.first(); row && *row; row = cur.next()) {
      auto key = vesk_core::hash::Blake3Hash::from_slice((*row)->key);
      // A key that does not parse as a hash can't be named by any record, so it goes too.
      if (!key || !referenced.contains(*key)) orphans.emplace_back((*row)->key.begin(), (*row)->key.end());
    }
  }
  for (const auto& key : orphans) VESK_TRY(txn.remove(snapshots, key));
  return {};
}

// Runs for the operation just recorded as `op_id`. A redo takes an entry off the stack, an undo
// pushes itself, and any other operation empties the stack. Entries hold ids of undo operations,
// not of what they undid: if operation 2 undoes 1, the stack holds 2 and the target is 2; a redo
// recorded as 3 with `reverses` 2 removes it and the target returns to 0.
CoreResult<void> update_redo_stack(kv::WriteTxn& txn, const kv::Table& meta, std::uint64_t op_id,
                                   std::optional<std::uint64_t> reverses, bool is_redo) {
  const kv::Table stack = VESK_TRY(txn.create_table(kRedoStackTable));
  struct Entry {
    std::vector<std::uint8_t> key;
    std::optional<std::uint64_t> value;  // none: the row does not decode
  };
  std::vector<Entry> entries;  // highest sequence first
  {
    kv::Cursor cur = VESK_TRY(txn.cursor(stack));
    for (auto row = cur.last(); row && *row; row = cur.prev()) {
      auto v = kv::decode_u64_value((*row)->value);
      // A row that does not decode is kept with its key, so that emptying the stack removes it as
      // well.
      entries.push_back({{(*row)->key.begin(), (*row)->key.end()}, v ? std::optional(*v) : std::nullopt});
    }
  }
  if (is_redo) {
    auto hit = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      // Without an id the top entry is taken; with one, the highest entry holding it. No match
      // leaves the stack as it was.
      return !reverses.has_value() || e.value == reverses;
    });
    if (hit != entries.end()) {
      VESK_TRY(txn.remove(stack, hit->key));
      entries.erase(hit);
    }
    // The target becomes the highest remaining entry that decodes. With sequence 2 holding 5 and
    // sequence 1 holding 4, redoing 5 leaves 4 as the target; an empty stack gives 0, which
    // redo_target() reads as nothing to redo.
    std::uint64_t target = 0;
    for (const Entry& e : entries)
      if (e.value) {
        target = *e.value;
        break;
      }
    return txn.put_u64(meta, kv::as_bytes(kKeyRedoTargetId), target);
  }
  if (reverses.has_value()) {
    const auto last = VESK_TRY(txn.get_u64(meta, kv::as_bytes(kKeyRedoStackSeq)));
    std::uint64_t seq = 1;
    // The sequence is kept in the meta table and goes on rising after the stack is emptied. At its
    // maximum it stays there, since wrapping to 0 would sort the newest entry below the older
    // ones.
    if (last) seq = *last == std::numeric_limits<std::uint64_t>::max() ? *last : *last + 1;
    VESK_TRY(txn.put_u64(stack, kv::U64Key(seq), op_id));
    VESK_TRY(txn.put_u64(meta, kv::as_bytes(kKeyRedoStackSeq), seq));
    return txn.put_u64(meta, kv::as_bytes(kKeyRedoTargetId), op_id);
  }
  // New work follows a different course from what was undone, so nothing earlier can be redone.
  // The sequence counter is left alone.
  for (const Entry& e : entries) VESK_TRY(txn.remove(stack, e.key));
  return txn.put_u64(meta, kv::as_bytes(kKeyRedoTargetId), 0);
}

}  // namespace

// ---- snapshot values ----------------------------------------------------------------

CoreResult<std::vector<std::uint8_t>> encode_oplog_value(const WorkspaceSnapshot& snapshot) {
  return pack_oplog_value(
      VESK_TRY(vesk_core::envelope::encode_record(snapshot, vesk_core::oplog_records::kOplogSchemaVersion)));
}

CoreResult<std::vector<std::uint8_t>> pack_oplog_value(std::vector<std::uint8_t> plain) {
  const std::size_t n = plain.size();
  // Such values are stored as they are, with no header. The upper bound also keeps the length
  // within the header's u32.
  if (n > kCompressMax || n < kCompressMin || vesk_cdc::compress::looks_incompressible(plain)) return plain;
  auto frame = vesk_cdc::compress::compress_with_thread_ctx(plain);
  // Compression only saves space, so its failure is not an error and the plain bytes are stored.
  if (!frame) return plain;
  const std::size_t c = frame->size();
  // The frame must save more than about 6 percent: for 1000 plain bytes, one of 939 is kept and
  // stored as 947, while one of 940 is dropped.
  if (!(c < n * 94 / 100 && c + kCompressedHeader < n)) return plain;
  std::vector<std::uint8_t> out;
  out.reserve(kCompressedHeader + c);
  out.insert(out.end(), kCompressedTag.begin(), kCompressedTag.end());
  const auto len = static_cast<std::uint32_t>(n);
  out.resize(out.size() + 4);
  oslayer::bytes::store_le32(out.data() + out.size() - 4, len);
  out.insert(out.end(), frame->begin(), frame->end());
  return out;
}

// The result points either into `stored` or into `scratch`, so the caller must keep both alive and
// unchanged while using it.
CoreResult<std::span<const std::uint8_t>> unpack_oplog_value(std::span<const std::uint8_t> stored,
                                                            std::vector<std::uint8_t>& scratch) {
  // The size test comes first, so the comparison and the length read below stay inside the value.
  const bool tagged = stored.size() >= kCompressedHeader &&
                      std::equal(kCompressedTag.begin(), kCompressedTag.end(), stored.begin());
  if (!tagged) return stored;
  const std::uint32_t len = oslayer::bytes::load_le32(stored.data() + 4);
  scratch = VESK_TRY(vesk_cdc::compress::decode_chunk_payload(true, stored.subspan(kCompressedHeader), len));
  return std::span<const std::uint8_t>(scratch);
}

CoreResult<WorkspaceSnapshot> decode_oplog_value(std::span<const std::uint8_t> stored) {
  std::vector<std::uint8_t> scratch;
  const std::span<const std::uint8_t> plain = VESK_TRY(unpack_oplog_value(stored, scratch));
  return vesk_core::envelope::decode_record<WorkspaceSnapshot>(plain, vesk_core::oplog_records::kOplogSchemaVersion,
                                                     schema::kOplogDbName);
}

// ---- opening ------------------------------------------------------------------------

CoreResult<std::shared_ptr<OpLog>> init_oplog_db(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = oslayer::dirs::create_dir_all(path.parent_path()); !made)
      return fail(CoreError::from_io(std::move(made).error()));
  }
  // Asked before the open, which may create the file itself.
  const bool had_file = schema::is_nonempty_file(path);
  const kv::OpenOptions options{.create = true, .map_size = std::uint64_t{64} << 30};
  std::shared_ptr<kv::Database> db = VESK_TRY(kv::Database::open(path, options));

  bool has_log = false;
  bool current = false;
  schema::RecordedFormat recorded;
  {
    // This scope must close before db.reset() below: a transaction shares ownership of the
    // database and would keep it open.
    kv::ReadTxn txn = VESK_TRY(db->begin_read());
    if (auto meta = txn.open_table(kMetaTable); meta && *meta) {
      auto next = txn.get(**meta, kv::as_bytes(kKeyNextOpId));
      has_log = next && next->has_value();
    }
    recorded = schema::read_recorded_format(txn);
    // A log this build already wrote opens without a write: a file that
    // changes means an operation (the client window's watcher reads it so).
    current = has_log && schema::schema_rows_current(txn) && txn.open_table(kOpsTable).value_or(std::nullopt) &&
              txn.open_table(kSnapshotsTable).value_or(std::nullopt) &&
              txn.open_table(kRedoStackTable).value_or(std::nullopt);
  }
  if (current && had_file) return std::make_shared<OpLog>(std::move(db));
  // A file without a next-id row is presented as having no log. A refused format returns here,
  // before anything is written.
  const vesk_core::envelope::FormatCheck decision =
      VESK_TRY(vesk_core::envelope::check_format_version(schema::guard_spec(schema::kOplogDbName), had_file && has_log,
                                               recorded.format_version, recorded.min_reader_version));
  if (decision.kind == vesk_core::envelope::FormatCheck::Kind::NeedsUpgrade) {
    // Dropping the last reference closes the database and releases its lock, so the backup copies
    // a file nobody here holds and the second open is not turned away as already open.
    db.reset();
    VESK_TRY(vesk_core::schema_guard::backup_before_upgrade(path, decision.version));
    db = VESK_TRY(kv::Database::open(path, options));
  }

  // Schema rows, tables and counters go into one transaction, so a failure part way leaves none of
  // them behind.
  kv::WriteTxn txn = VESK_TRY(db->begin_write());
  VESK_TRY(schema::write_schema_rows(txn));
  const kv::Table meta = VESK_TRY(txn.create_table(kMetaTable));
  if (!VESK_TRY(txn.get(meta, kv::as_bytes(kKeyNextOpId)))) {
    // Seeded only when the next id is missing, so a reopened log keeps its numbering. Ids start at
    // 1, which leaves 0 free to mean no parent and no redo target.
    VESK_TRY(txn.put_u64(meta, kv::as_bytes(kKeyNextOpId), 1));
    VESK_TRY(txn.put_u64(meta, kv::as_bytes(kKeyCurrentOpId), 0));
    VESK_TRY(txn.put_u64(meta, kv::as_bytes(kKeyRedoTargetId), 0));
  }
  VESK_TRY(txn.create_table(kOpsTable));
  VESK_TRY(txn.create_table(kSnapshotsTable));
  VESK_TRY(txn.create_table(kRedoStackTable));
  VESK_TRY(txn.commit());
  return std::make_shared<OpLog>(std::move(db));
}

// ---- command texts ----------------------------------------------------------------------

std::string quote_command_text(std::string_view text) {
  // The backslash is escaped too, so an escape added here differs from a backslash in the text.
  // Other control characters, such as tab, pass unchanged.
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string command_argument(std::string_view text) {
  // Text that could not be told apart as one word is quoted: main.cpp stays bare, while an empty
  // text becomes a pair of quotes.
  const bool plain = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\\' || c == '\'';
  });
  return plain ? std::string(text) : quote_command_text(text);
}

// ---- records --------------------------------------------------------------------------

std::vector<Blake3Hash> preserved_backups(const vesk_core::oplog_records::DirtyBlobMap& dirty_blobs) {
  std::vector<Blake3Hash> preserved;
  preserved.reserve(dirty_blobs.size());
  for (const auto& [path, backup] : dirty_blobs) preserved.push_back(backup.whole_blake3);
  return preserved;
}

CoreResult<WorkspaceOperation> OpLog::record(std::string_view command_invoked, const WorkspaceSnapshot& pre,
                                             const WorkspaceSnapshot& post,
                                             std::optional<std::uint64_t> reverses_op_id, bool is_redo) {
  // Both snapshots are encoded before the write transaction begins, so LMDB's single writer lock
  // is not held while compressing.
  const std::vector<std::uint8_t> pre_bytes = VESK_TRY(encode_oplog_value(pre));
  const std::vector<std::uint8_t> post_bytes = VESK_TRY(encode_oplog_value(post));
  return record_values(command_invoked, pre_bytes, post_bytes, preserved_backups(pre.dirty_blobs), reverses_op_id,
                       is_redo);
}

CoreResult<WorkspaceOperation> OpLog::record_values(std::string_view command_invoked,
                                                    std::span<const std::uint8_t> pre_bytes,
                                                    std::span<const std::uint8_t> post_bytes,
                                                    std::vector<Blake3Hash> preserved,
                                                    std::optional<std::uint64_t> reverses_op_id, bool is_redo) {
  // The keys hash the stored form, compressed or not, so equal stored bytes share one row.
  const Blake3Hash pre_key = vesk_core::hash::blake3_digest(pre_bytes);
  const Blake3Hash post_key = vesk_core::hash::blake3_digest(post_bytes);

  kv::WriteTxn txn = VESK_TRY(db_->begin_write());
  const kv::Table meta = VESK_TRY(txn.create_table(kMetaTable));
  const kv::Table ops = VESK_TRY(txn.create_table(kOpsTable));
  const kv::Table snapshots = VESK_TRY(txn.create_table(kSnapshotsTable));
  // Read inside the write transaction; as LMDB allows one writer at a time, two records can't take
  // the same id.
  const std::uint64_t op_id = VESK_TRY(meta_or(txn, meta, kKeyNextOpId, 1));
  const std::uint64_t parent = VESK_TRY(meta_or(txn, meta, kKeyCurrentOpId, 0));

  WorkspaceOperation op;
  op.op_id = op_id;
  op.parent_op_id = parent;
  op.timestamp_utc = oslayer::clock::unix_now_secs();
  op.command_invoked = std::string(command_invoked);
  op.pre_tree_snapshot = pre_key;
  op.post_tree_snapshot = post_key;
  op.dirty_blobs_preserved = std::move(preserved);
  op.reverses_op_id = reverses_op_id;
  op.is_redo = is_redo;

  VESK_TRY(txn.put(snapshots, pre_key.bytes, pre_bytes));
  VESK_TRY(txn.put(snapshots, post_key.bytes, post_bytes));
  const std::vector<std::uint8_t> row =
      VESK_TRY(vesk_core::envelope::encode_record(op, vesk_core::oplog_records::kOplogSchemaVersion));
  // The row must be in place before prune(), which would otherwise see this operation's new
  // snapshots as unreferenced and remove them.
  VESK_TRY(txn.put(ops, kv::U64Key(op_id), row));
  VESK_TRY(prune(txn, ops, snapshots));
  VESK_TRY(txn.put_u64(meta, kv::as_bytes(kKeyNextOpId), op_id + 1));
  VESK_TRY(txn.put_u64(meta, kv::as_bytes(kKeyCurrentOpId), op_id));
  VESK_TRY(update_redo_stack(txn, meta, op_id, reverses_op_id, is_redo));
  // Any earlier return drops the transaction, which aborts it: no row is stored and the id is not
  // used up.
  VESK_TRY(txn.commit());
  return op;
}

CoreResult<WorkspaceOperation> OpLog::get_operation(std::uint64_t op_id) {
  kv::ReadTxn txn = VESK_TRY(db_->begin_read());
  const auto ops = VESK_TRY(open(txn, kOpsTable));
  std::optional<kv::Bytes> row;
  if (ops) row = VESK_TRY(txn.get(*ops, kv::U64Key(op_id)));
  if (!row) return fail(CoreError::not_found(fmt::format("Workspace Op #{}", op_id)));
  // The row's bytes are valid only while `txn` is open, so decoding happens before it ends.
  return decode_operation(*row);
}

CoreResult<std::vector<WorkspaceOperation>> OpLog::list_operations(std::size_t limit) {
  std::vector<WorkspaceOperation> out;
  if (limit == 0) return out;
  kv::ReadTxn txn = VESK_TRY(db_->begin_read());
  const kv::Table ops = VESK_TRY(require(txn, kOpsTable));
  kv::Cursor cur = VESK_TRY(txn.cursor(ops));
  // Newest first. Unlike prune(), a row that can't be read or decoded fails the whole list.
  for (auto row = VESK_TRY(cur.last()); row && out.size() < limit; row = VESK_TRY(cur.prev()))
    out.push_back(VESK_TRY(decode_operation(row->value)));
  return out;
}

CoreResult<WorkspaceSnapshot> OpLog::load_snapshot(const Blake3Hash& key) {
  kv::ReadTxn txn = VESK_TRY(db_->begin_read());
  const auto snapshots = VESK_TRY(open(txn, kSnapshotsTable));
  std::optional<kv::Bytes> row;
  if (snapshots) row = VESK_TRY(txn.get(*snapshots, key.bytes));
  if (!row) return fail(CoreError::not_found(fmt::format("Snapshot {}", key.to_hex())));
  return decode_oplog_value(*row);
}

CoreResult<std::vector<std::uint8_t>> OpLog::load_snapshot_value(const Blake3Hash& key) {
  kv::ReadTxn txn = VESK_TRY(db_->begin_read());
  const auto snapshots = VESK_TRY(open(txn, kSnapshotsTable));
  std::optional<kv::Bytes> row;
  if (snapshots) row = VESK_TRY(txn.get(*snapshots, key.bytes));
  if (!row) return fail(CoreError::not_found(fmt::format("Snapshot {}", key.to_hex())));
  // Returns the stored form, possibly still compressed, as record_values() takes it; copied
  // because the row does not outlive the transaction.
  return std::vector<std::uint8_t>(row->begin(), row->end());
}

// ---- undo and redo --------------------------------------------------------------------

CoreResult<WorkspaceOperation> OpLog::undo_target(std::optional<std::uint64_t> op_id) {
  // An id given by the caller is looked up as it is; the search for undone operations below does
  // not apply to it.
  if (op_id) return get_operation(*op_id);
  const std::vector<WorkspaceOperation> ops = VESK_TRY(list_operations(kUndoSearchLimit));
  std::set<std::uint64_t> undone;
  for (const WorkspaceOperation& op : ops) {
    // An undo has a higher id than what it reverses, so walking newest first meets it in time.
    // With 3 undoing 2, the walk notes 2, skips it and returns 1. A redo also carries a reversed
    // id but counts as work that can itself be undone.
    if (op.reverses_op_id && !op.is_redo) {
      undone.insert(*op.reverses_op_id);
      continue;
    }
    if (undone.contains(op.op_id)) continue;
    return op;
  }
  return fail(CoreError::not_found("No workspace operation to undo"));
}

CoreResult<std::pair<WorkspaceOperation, WorkspaceSnapshot>> OpLog::begin_undo(std::optional<std::uint64_t> op_id) {
  WorkspaceOperation target = VESK_TRY(undo_target(op_id));
  WorkspaceSnapshot snapshot = VESK_TRY(load_snapshot(target.pre_tree_snapshot));
  return std::pair{std::move(target), std::move(snapshot)};
}

CoreResult<std::pair<WorkspaceOperation, WorkspaceOperation>> OpLog::redo_target() {
  std::uint64_t target_id = 0;
  {
    kv::ReadTxn txn = VESK_TRY(db_->begin_read());
    if (const auto meta = VESK_TRY(open(txn, kMetaTable)))
      target_id = VESK_TRY(meta_or(txn, *meta, kKeyRedoTargetId, 0));
  }
  if (target_id == 0) return fail(CoreError::not_found("No undone operation available to redo"));
  WorkspaceOperation undo = VESK_TRY(get_operation(target_id));
  // The target is an undo operation, and the one it reversed is what gets redone; both must still
  // be in the log.
  if (!undo.reverses_op_id) return fail(CoreError::not_found("Undo target missing"));
  WorkspaceOperation undone = VESK_TRY(get_operation(*undo.reverses_op_id));
  return std::pair{std::move(undo), std::move(undone)};
}

CoreResult<std::pair<WorkspaceOperation, WorkspaceSnapshot>> OpLog::begin_redo() {
  auto [undo, undone] = VESK_TRY(redo_target());
  // Redoing restores the state after the undone operation. The undo is returned with it, since its
  // id is what the redo's record must carry to match the stack entry.
  WorkspaceSnapshot snapshot = VESK_TRY(load_snapshot(undone.post_tree_snapshot));
  return std::pair{std::move(undo), std::move(snapshot)};
}

}  // namespace vesk_oplog::oplog
