#pragma once
// A small typed layer over LMDB: one database file per store (MDB_NOSUBDIR,
// with LMDB's "<file>-lock" beside it), named tables, read transactions that
// see the last commit while one write transaction runs, and commits that are
// on disk when they return.
//
// Behaviour the workspace databases rely on:
//   - A table exists only once a write transaction created it; reading an
//     absent table gives "no table", never an error, and never creates it.
//   - A database file is held exclusively by one open Database in the whole
//     machine: the process keeps a set of open files (device + inode) and the
//     data file carries a flock. A second open anywhere fails with
//     Database "Database already open. Cannot acquire lock.".
//   - A write transaction that is not committed leaves the file as it was;
//     every failing call on it poisons it, so commit() then refuses too.
//   - Keys may be empty and longer than LMDB's 511-byte limit (paths reach
//     4,096 bytes). Stored keys carry one leading 0x00 byte; a key of more
//     than max_inline_key bytes is stored as 0x00 + its first max_inline_key
//     bytes + 16 bytes of its BLAKE3, and the rest of the key travels in the
//     value. Cursors put such keys back in byte order, so iteration order is
//     the order of the full keys.
//   - Unsigned 64-bit keys are 8 bytes big-endian (numeric order); unsigned
//     64-bit values are 8 bytes little-endian.
//
// Every failure is CoreError::Database carrying LMDB's message (or the
// layer's own text). A Database is shared through std::shared_ptr; the file
// closes when the last holder drops it; a transaction holds its Database.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-core/error.hpp"

struct MDB_txn;
struct MDB_cursor;

namespace vesk_oplog::kv {

using vesk_core::CoreResult;
using Bytes = std::span<const std::uint8_t>;

// The store's file extension ("workspace.mdb", "oplog.mdb").
inline constexpr std::string_view kFileExtension = "mdb";
// Longest key stored inline; longer keys take the hashed form.
inline constexpr std::size_t kMaxInlineKey = 479;
// Longest key accepted at all.
inline constexpr std::size_t kMaxKey = 65'535;
// The text of an open refused because the file is held elsewhere.
inline constexpr std::string_view kAlreadyOpenMessage = "Database already open. Cannot acquire lock.";

inline constexpr std::uint64_t kDefaultMapSize = std::uint64_t{16} << 30;  // 16 GiB; the file grows on use

struct OpenOptions {
  bool create = false;  // create a missing file; else a missing file is an error
  std::uint64_t map_size = kDefaultMapSize;
};

inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An unsigned 64-bit key in its stored, numerically ordered form.
class U64Key {
 public:
  explicit U64Key(std::uint64_t value);
  Bytes bytes() const { return bytes_; }
  operator Bytes() const { return bytes_; }  // NOLINT: keys are passed as bytes

 private:
  std::array<std::uint8_t, 8> bytes_{};
};
// The number of an 8-byte key, else a Database error.
CoreResult<std::uint64_t> decode_u64_key(Bytes key);

std::array<std::uint8_t, 8> encode_u64_value(std::uint64_t value);
// The number of an 8-byte value, else a Database error.
CoreResult<std::uint64_t> decode_u64_value(Bytes value);

class Database;
class Txn;

// A table handle, valid in the transaction that returned it.
struct Table {
  unsigned dbi = 0;
  std::string name;
};

// One row as a cursor sees it. Both views stay valid until the cursor moves,
// the transaction writes, or it ends; in a read transaction the value's view,
// and the key's when it is at most kMaxInlineKey bytes, view the map itself
// and stay valid until the transaction ends.
struct Row {
  Bytes key;
  Bytes value;
};

// Walks one table in key order (both directions). Not for use while the same
// transaction writes; collect keys first, then change them. A cursor of a
// write transaction must be gone before that transaction ends.
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  CoreResult<std::optional<Row>> first();
  CoreResult<std::optional<Row>> last();
  CoreResult<std::optional<Row>> next();
  CoreResult<std::optional<Row>> prev();

 private:
  friend class Txn;
  struct Impl;
  explicit Cursor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Operations both kinds of transaction offer.
class Txn {
 public:
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  // The table, or nothing when it does not exist (in this transaction's view).
  CoreResult<std::optional<Table>> open_table(std::string_view name);

  CoreResult<std::optional<Bytes>> get(const Table& table, Bytes key);
  CoreResult<std::optional<std::uint64_t>> get_u64(const Table& table, Bytes key);
  CoreResult<std::optional<std::string>> get_text(const Table& table, Bytes key);
  CoreResult<std::uint64_t> count(const Table& table);
  CoreResult<Cursor> cursor(const Table& table);

  bool active() const { return txn_ != nullptr; }
  Database& database() const { return *db_; }

 protected:
  Txn(Database& db, MDB_txn* txn, std::uint64_t epoch, bool write);
  Txn(Txn&& other) noexcept;
  ~Txn();
  void abort();
  // Turns an LMDB code into the layer's error and poisons a write transaction.
  vesk_core::error::CoreError failure(int rc, std::string_view what);
  // Fails when the transaction ended or an earlier call on it failed.
  CoreResult<void> usable();

  std::shared_ptr<Database> db_;
  MDB_txn* txn_ = nullptr;
  std::uint64_t epoch_ = 0;  // the table-handle generation this transaction may use
  bool write_ = false;
  bool poisoned_ = false;
  std::vector<std::string> created_;  // tables opened or created by this write transaction
  std::vector<std::string> dropped_;
  std::map<std::string, unsigned, std::less<>> handles_;  // tables this transaction has opened
  std::vector<std::pair<std::string, unsigned>> pending_drops_;  // carried out at commit
};

class ReadTxn : public Txn {
 public:
  ReadTxn(ReadTxn&&) noexcept = default;
  ~ReadTxn() = default;

 private:
  friend class Database;
  using Txn::Txn;
};

class WriteTxn : public Txn {
 public:
  WriteTxn(WriteTxn&&) noexcept = default;
  // Aborts unless committed.
  ~WriteTxn() = default;

  // Opens the table, creating it when missing.
  CoreResult<Table> create_table(std::string_view name);
  // Inserts or replaces.
  CoreResult<void> put(const Table& table, Bytes key, Bytes value);
  CoreResult<void> put_u64(const Table& table, Bytes key, std::uint64_t value);
  // True when a row was removed, false when there was none.
  CoreResult<bool> remove(const Table& table, Bytes key);
  // Removes every row and keeps the table.
  CoreResult<void> clear(const Table& table);
  // Removes the table itself; absent tables are fine.
  CoreResult<void> drop_table(std::string_view name);

  // Makes everything durable (the commit is on disk when it returns). A
  // transaction on which an earlier call failed is aborted instead and the
  // call fails, so a half-done change is never stored.
  CoreResult<void> commit();
  // Drops every change.
  void rollback() { abort(); }

 private:
  friend class Database;
  using Txn::Txn;
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  static CoreResult<std::shared_ptr<Database>> open(const std::filesystem::path& path, OpenOptions options);

  const std::filesystem::path& path() const { return path_; }

  CoreResult<ReadTxn> begin_read();
  // Waits while another write transaction of this database runs. The store's
  // durability is "immediate": LMDB syncs at every commit.
  CoreResult<WriteTxn> begin_write();

  // Lets go of the pages of the file's map that reads have touched, so a
  // read of a whole large table (a workspace's state at open) does not keep
  // the file resident in this process: the page cache keeps the pages, and
  // the next read of one maps it again. Safe at any time, beside open
  // transactions too (their views read the same bytes again); a hint that
  // never fails.
  void release_read_pages() noexcept;

  struct Impl;

 private:
  friend class Txn;
  friend class WriteTxn;
  Database(std::filesystem::path path, std::unique_ptr<Impl> impl);
  void reopen_tables(const std::vector<std::string>& names);
  std::filesystem::path path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_oplog::kv
