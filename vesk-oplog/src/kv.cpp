#include "vesk-oplog/kv.hpp"

#include <lmdb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "oslayer/bytes.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/file.hpp"
#include "oslayer/lock.hpp"
#include "oslayer/mmap.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_oplog::kv {

using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

constexpr std::uint8_t kKeyTag = 0x00;
constexpr std::size_t kHashPart = 16;
// Stored size of a key in the hashed form; inline keys are at most 1 + max_inline_key.
constexpr std::size_t kLongStoredSize = 1 + kMaxInlineKey + kHashPart;
constexpr unsigned kMaxTables = 32;
constexpr unsigned kMaxReaders = 512;

CoreError db_error(std::string message) { return CoreError::database(std::move(message)); }

std::string lmdb_text(int rc) { return mdb_strerror(rc); }

// Files this process holds open, so a second open fails before LMDB (whose
// own locks are per process) could map the same file twice.
std::mutex open_files_mutex;
std::set<oslayer::file::FileId>& open_files() {
  static std::set<oslayer::file::FileId> files;
  return files;
}

MDB_val val_of(Bytes b) { return MDB_val{b.size(), const_cast<std::uint8_t*>(b.data())}; }
Bytes bytes_of(const MDB_val& v) { return {static_cast<const std::uint8_t*>(v.mv_data), v.mv_size}; }

// The key as LMDB stores it.
CoreResult<std::vector<std::uint8_t>> stored_key(Bytes key) {
  if (key.size() > kMaxKey) return fail(db_error(fmt::format("key of {} bytes is too long", key.size())));
  std::vector<std::uint8_t> out;
  out.reserve(1 + std::min(key.size(), kMaxInlineKey + kHashPart));
  out.push_back(kKeyTag);
  if (key.size() <= kMaxInlineKey) {
    out.insert(out.end(), key.begin(), key.end());
    return out;
  }
  out.insert(out.end(), key.begin(), key.begin() + kMaxInlineKey);
  const vesk_core::hash::Blake3Hash h = vesk_core::hash::blake3_digest(key);
  out.insert(out.end(), h.bytes.begin(), h.bytes.begin() + kHashPart);
  return out;
}

bool is_long_form(Bytes stored) { return stored.size() == kLongStoredSize; }

// A long key's value: u32 LE length of the key's rest, the rest, the value.
struct LongValue {
  Bytes rest;
  Bytes value;
};
std::optional<LongValue> split_long_value(Bytes stored_value) {
  if (stored_value.size() < 4) return std::nullopt;
  const std::uint32_t n = oslayer::bytes::load_le32(stored_value.data());
  if (stored_value.size() - 4 < n) return std::nullopt;
  return LongValue{stored_value.subspan(4, n), stored_value.subspan(4 + n)};
}

}  // namespace

// ---- numbers ------------------------------------------------------------------

U64Key::U64Key(std::uint64_t value) { oslayer::bytes::store_be64(bytes_.data(), value); }

CoreResult<std::uint64_t> decode_u64_key(Bytes key) {
  if (key.size() != 8) return fail(db_error(fmt::format("integer key of {} bytes where 8 were expected", key.size())));
  return oslayer::bytes::load_be64(key.data());
}

std::array<std::uint8_t, 8> encode_u64_value(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  oslayer::bytes::store_le64(out.data(), value);
  return out;
}

CoreResult<std::uint64_t> decode_u64_value(Bytes value) {
  if (value.size() != 8)
    return fail(db_error(fmt::format("integer value of {} bytes where 8 were expected", value.size())));
  return oslayer::bytes::load_le64(value.data());
}

// ---- the environment --------------------------------------------------------------

struct Database::Impl {
  MDB_env* env = nullptr;
  oslayer::lock::FileLock hold;  // flock on the data file, for other processes
  oslayer::file::FileId id{};
  bool registered = false;

  // Table handles. LMDB allows mdb_dbi_open in one transaction at a time, so
  // only write transactions (one at a time by LMDB's writer lock) and the
  // opening itself call it; read transactions use handles published here.
  // A handle published by a commit after a reader began is not for that
  // reader: the table did not exist in its snapshot.
  struct Handle {
    MDB_dbi dbi = 0;
    std::uint64_t epoch = 0;
  };
  std::mutex tables_mutex;
  std::map<std::string, Handle, std::less<>> tables;
  std::uint64_t epoch = 0;

  // The span of the map that read transactions have handed out, for
  // release_read_pages (LMDB tells where its map is only when it is fixed).
  // Only reads count: a write transaction's rows may be in its own buffers.
  std::atomic<std::uintptr_t> read_lo{std::numeric_limits<std::uintptr_t>::max()};
  std::atomic<std::uintptr_t> read_hi{0};
  std::uint64_t map_size = 0;

  void note_read(const MDB_val& v) {
    if (v.mv_size == 0) return;
    const auto lo = reinterpret_cast<std::uintptr_t>(v.mv_data);
    const std::uintptr_t hi = lo + v.mv_size;
    std::uintptr_t seen = read_lo.load(std::memory_order_relaxed);
    while (lo < seen && !read_lo.compare_exchange_weak(seen, lo, std::memory_order_relaxed)) {
    }
    seen = read_hi.load(std::memory_order_relaxed);
    while (hi > seen && !read_hi.compare_exchange_weak(seen, hi, std::memory_order_relaxed)) {
    }
  }

  ~Impl() {
    if (env != nullptr) mdb_env_close(env);
    if (registered) {
      std::lock_guard lock(open_files_mutex);
      open_files().erase(id);
    }
  }

  // With tables_mutex held.
  void publish_locked(const std::vector<std::string>& created, const std::vector<std::string>& dropped,
                      const std::map<std::string, MDB_dbi, std::less<>>& handles) {
    ++epoch;
    for (const std::string& name : dropped) tables.erase(name);
    for (const std::string& name : created) {
      auto it = handles.find(name);
      if (it != handles.end()) tables[name] = Handle{it->second, epoch};
    }
  }
};

Database::Database(std::filesystem::path path, std::unique_ptr<Impl> impl)
    : path_(std::move(path)), impl_(std::move(impl)) {}

Database::~Database() = default;

CoreResult<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path, OpenOptions options) {
  const std::string shown = path.string();
  // LMDB would create a missing file itself; an open of an existing
  // database must not.
  if (!options.create) {
    const auto st = oslayer::file::status(path);
    if (st && !st->exists()) return fail(db_error(fmt::format("No such database file '{}'", shown)));
    if (!st) return fail(db_error(fmt::format("open database '{}': {}", shown, st.error().text)));
  }

  auto impl = std::make_unique<Impl>();
  auto lock = oslayer::lock::FileLock::try_acquire(path, oslayer::lock::LockKind::Exclusive);
  if (!lock) {
    if (oslayer::lock::is_lock_contended(lock.error())) return fail(db_error(std::string(kAlreadyOpenMessage)));
    return fail(db_error(fmt::format("open database '{}': {}", shown, lock.error().text)));
  }
  auto id = lock->file().id();
  if (!id) return fail(db_error(id.error().text));
  {
    std::lock_guard guard(open_files_mutex);
    if (!open_files().insert(*id).second) return fail(db_error(std::string(kAlreadyOpenMessage)));
  }
  impl->id = *id;
  impl->registered = true;
  impl->hold = std::move(*lock);

  int rc = mdb_env_create(&impl->env);
  if (rc != 0) {
    impl->env = nullptr;
    return fail(db_error(lmdb_text(rc)));
  }
  mdb_env_set_maxdbs(impl->env, kMaxTables);
  mdb_env_set_maxreaders(impl->env, kMaxReaders);
  rc = mdb_env_set_mapsize(impl->env, options.map_size);
  if (rc != 0) return fail(db_error(lmdb_text(rc)));
  rc = mdb_env_open(impl->env, shown.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644);
  if (rc != 0) return fail(db_error(fmt::format("{}: {}", shown, lmdb_text(rc))));
  // The map is the larger of the size asked for and the file's.
  if (MDB_envinfo info{}; mdb_env_info(impl->env, &info) == 0) impl->map_size = info.me_mapsize;

  // Publish handles of every table that exists before any other
  // transaction can run. Named tables are the keys of LMDB's main table;
  // this layer never writes rows there.
  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(impl->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return fail(db_error(lmdb_text(rc)));
  MDB_dbi main = 0;
  std::vector<std::string> names;
  rc = mdb_dbi_open(txn, nullptr, 0, &main);
  if (rc == 0) {
    MDB_cursor* cur = nullptr;
    rc = mdb_cursor_open(txn, main, &cur);
    if (rc == 0) {
      MDB_val k, v;
      int r = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
      for (; r == 0; r = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
        names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
      if (r != MDB_NOTFOUND) rc = r;
      mdb_cursor_close(cur);
    }
  }
  if (rc != 0) {
    mdb_txn_abort(txn);
    return fail(db_error(lmdb_text(rc)));
  }
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) continue;
    MDB_dbi dbi = 0;
    if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) == 0) impl->tables[name] = Impl::Handle{dbi, 0};
  }
  rc = mdb_txn_commit(txn);
  if (rc != 0) return fail(db_error(lmdb_text(rc)));
  return std::shared_ptr<Database>(new Database(path, std::move(impl)));
}

CoreResult<ReadTxn> Database::begin_read() {
  std::lock_guard guard(impl_->tables_mutex);
  MDB_txn* txn = nullptr;
  const int rc = mdb_txn_begin(impl_->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return fail(db_error(lmdb_text(rc)));
  return ReadTxn(*this, txn, impl_->epoch, false);
}

CoreResult<WriteTxn> Database::begin_write() {
  MDB_txn* txn = nullptr;
  const int rc = mdb_txn_begin(impl_->env, nullptr, 0, &txn);
  if (rc != 0) return fail(db_error(lmdb_text(rc)));
  std::uint64_t epoch = 0;
  {
    std::lock_guard guard(impl_->tables_mutex);
    epoch = impl_->epoch;
  }
  // Durability: LMDB syncs data and meta pages at every commit unless told
  // otherwise, and this layer never tells it otherwise.
  return WriteTxn(*this, txn, epoch, true);
}

void Database::release_read_pages() noexcept {
  // The map is read-only (no MDB_WRITEMAP): writes go through the file, so
  // no page of it holds anything the file lacks. Both ends of the span are in
  // the map, which is one mapping of the whole map size, so all of it is.
  const std::uintptr_t lo = impl_->read_lo.load(std::memory_order_relaxed);
  const std::uintptr_t hi = impl_->read_hi.load(std::memory_order_relaxed);
  // A span wider than the map would not be the map's alone: nothing goes.
  if (hi <= lo || hi - lo > impl_->map_size) return;
  oslayer::mmap::release_read_pages(reinterpret_cast<const void*>(lo), hi - lo);
}

// ---- transactions ---------------------------------------------------------------

Txn::Txn(Database& db, MDB_txn* txn, std::uint64_t epoch, bool write)
    : db_(db.shared_from_this()), txn_(txn), epoch_(epoch), write_(write) {}

Txn::Txn(Txn&& other) noexcept
    : db_(std::move(other.db_)),
      txn_(std::exchange(other.txn_, nullptr)),
      epoch_(other.epoch_),
      write_(other.write_),
      poisoned_(other.poisoned_),
      created_(std::move(other.created_)),
      dropped_(std::move(other.dropped_)),
      handles_(std::move(other.handles_)) {}

Txn::~Txn() { abort(); }

void Txn::abort() {
  if (txn_ == nullptr) return;
  mdb_txn_abort(txn_);
  txn_ = nullptr;
}

CoreError Txn::failure(int rc, std::string_view what) {
  if (write_) poisoned_ = true;
  if (what.empty()) return db_error(lmdb_text(rc));
  return db_error(fmt::format("{}: {}", what, lmdb_text(rc)));
}

CoreResult<void> Txn::usable() {
  if (txn_ == nullptr) return fail(db_error("transaction has ended"));
  if (poisoned_) return fail(db_error("transaction failed earlier and can only be dropped"));
  return {};
}

CoreResult<std::optional<Table>> Txn::open_table(std::string_view name) {
  VESK_TRY(usable());
  if (auto it = handles_.find(name); it != handles_.end()) return Table{it->second, std::string(name)};
  if (std::find(dropped_.begin(), dropped_.end(), name) != dropped_.end()) return std::optional<Table>{};
  {
    std::lock_guard guard(db_->impl_->tables_mutex);
    auto it = db_->impl_->tables.find(name);
    if (it != db_->impl_->tables.end() && it->second.epoch <= epoch_) {
      handles_.emplace(std::string(name), it->second.dbi);
      return Table{it->second.dbi, std::string(name)};
    }
  }
  if (!write_) return std::optional<Table>{};
  // Only write transactions open handles (see Database::Impl).
  const std::string z(name);
  MDB_dbi dbi = 0;
  const int rc = mdb_dbi_open(txn_, z.c_str(), 0, &dbi);
  if (rc == MDB_NOTFOUND) return std::optional<Table>{};
  if (rc != 0) return fail(failure(rc, fmt::format("open table {}", name)));
  handles_.emplace(z, dbi);
  created_.push_back(z);
  return Table{dbi, z};
}

CoreResult<std::optional<Bytes>> Txn::get(const Table& table, Bytes key) {
  VESK_TRY(usable());
  const std::vector<std::uint8_t> sk = VESK_TRY(stored_key(key));
  MDB_val k = val_of(sk), v{};
  const int rc = mdb_get(txn_, table.dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<Bytes>{};
  if (rc != 0) return fail(failure(rc, fmt::format("read {}", table.name)));
  if (!write_) db_->impl_->note_read(v);
  if (!is_long_form(sk)) return std::optional<Bytes>{bytes_of(v)};
  const auto split = split_long_value(bytes_of(v));
  if (!split) return fail(failure(MDB_CORRUPTED, fmt::format("read {}", table.name)));
  const Bytes rest = key.subspan(kMaxInlineKey);
  if (!std::equal(rest.begin(), rest.end(), split->rest.begin(), split->rest.end())) return std::optional<Bytes>{};
  return std::optional<Bytes>{split->value};
}

CoreResult<std::optional<std::uint64_t>> Txn::get_u64(const Table& table, Bytes key) {
  const std::optional<Bytes> v = VESK_TRY(get(table, key));
  if (!v) return std::optional<std::uint64_t>{};
  auto n = decode_u64_value(*v);
  if (!n) return fail(std::move(n).error());
  return std::optional<std::uint64_t>{*n};
}

CoreResult<std::optional<std::string>> Txn::get_text(const Table& table, Bytes key) {
  const std::optional<Bytes> v = VESK_TRY(get(table, key));
  if (!v) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(as_text(*v))};
}

CoreResult<std::uint64_t> Txn::count(const Table& table) {
  VESK_TRY(usable());
  MDB_stat st{};
  const int rc = mdb_stat(txn_, table.dbi, &st);
  if (rc != 0) return fail(failure(rc, fmt::format("count {}", table.name)));
  return static_cast<std::uint64_t>(st.ms_entries);
}

// ---- write transactions -------------------------------------------------------------

CoreResult<Table> WriteTxn::create_table(std::string_view name) {
  if (auto pending = std::find_if(pending_drops_.begin(), pending_drops_.end(),
                                  [&](const auto& d) { return d.first == name; });
      pending != pending_drops_.end()) {
    // Dropped and created again in one transaction: an empty table.
    const Table table{pending->second, pending->first};
    pending_drops_.erase(pending);
    std::erase(dropped_, table.name);
    handles_.emplace(table.name, table.dbi);
    VESK_TRY(clear(table));
    return table;
  }
  if (auto existing = VESK_TRY(open_table(name))) return std::move(*existing);
  const std::string z(name);
  MDB_dbi dbi = 0;
  const int rc = mdb_dbi_open(txn_, z.c_str(), MDB_CREATE, &dbi);
  if (rc != 0) return fail(failure(rc, fmt::format("create table {}", name)));
  handles_.emplace(z, dbi);
  created_.push_back(z);
  std::erase(dropped_, z);
  return Table{dbi, z};
}

CoreResult<void> WriteTxn::put(const Table& table, Bytes key, Bytes value) {
  VESK_TRY(usable());
  if (auto injected = oslayer::fault::check(oslayer::fault::Op::Write, db_->path().string()); injected.error) {
    poisoned_ = true;
    return fail(db_error(fmt::format("write {}: {}", table.name, injected.error->text)));
  }
  const std::vector<std::uint8_t> sk = VESK_TRY(stored_key(key));
  MDB_val k = val_of(sk);
  int rc = 0;
  if (!is_long_form(sk)) {
    MDB_val v = val_of(value);
    rc = mdb_put(txn_, table.dbi, &k, &v, 0);
  } else {
    const Bytes rest = key.subspan(kMaxInlineKey);
    std::vector<std::uint8_t> packed;
    packed.reserve(4 + rest.size() + value.size());
    const auto n = static_cast<std::uint32_t>(rest.size());
    packed.resize(4);
    oslayer::bytes::store_le32(packed.data(), n);
    packed.insert(packed.end(), rest.begin(), rest.end());
    packed.insert(packed.end(), value.begin(), value.end());
    MDB_val v = val_of(packed);
    rc = mdb_put(txn_, table.dbi, &k, &v, 0);
  }
  if (rc != 0) return fail(failure(rc, fmt::format("write {}", table.name)));
  return {};
}

CoreResult<void> WriteTxn::put_u64(const Table& table, Bytes key, std::uint64_t value) {
  const auto v = encode_u64_value(value);
  return put(table, key, v);
}

CoreResult<bool> WriteTxn::remove(const Table& table, Bytes key) {
  VESK_TRY(usable());
  const std::vector<std::uint8_t> sk = VESK_TRY(stored_key(key));
  if (is_long_form(sk)) {
    // Only the key whose rest matches; another key with the same hashed
    // form is not this one.
    const auto present = VESK_TRY(get(table, key));
    if (!present) return false;
  }
  MDB_val k = val_of(sk);
  const int rc = mdb_del(txn_, table.dbi, &k, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return fail(failure(rc, fmt::format("remove from {}", table.name)));
  return true;
}

CoreResult<void> WriteTxn::clear(const Table& table) {
  VESK_TRY(usable());
  const int rc = mdb_drop(txn_, table.dbi, 0);
  if (rc != 0) return fail(failure(rc, fmt::format("clear {}", table.name)));
  return {};
}

CoreResult<void> WriteTxn::drop_table(std::string_view name) {
  const std::optional<Table> table = VESK_TRY(open_table(name));
  if (!table) return {};
  // mdb_drop closes the handle process-wide at once, so the drop itself
  // waits for commit(), where no reader can begin meanwhile.
  handles_.erase(table->name);
  dropped_.push_back(table->name);
  pending_drops_.emplace_back(table->name, table->dbi);
  return {};
}

CoreResult<void> WriteTxn::commit() {
  VESK_TRY(usable());
  if (auto injected = oslayer::fault::check(oslayer::fault::Op::Fsync, db_->path().string()); injected.error) {
    abort();
    return fail(db_error(fmt::format("commit: {}", injected.error->text)));
  }
  Database::Impl& impl = *db_->impl_;
  // When the set of tables changes, no read transaction may begin between
  // the commit and the publication of the handles: it would see the new
  // rows of this commit without its new tables.
  std::unique_lock<std::mutex> tables_lock;
  if (!created_.empty() || !pending_drops_.empty()) tables_lock = std::unique_lock(impl.tables_mutex);
  for (const auto& [name, dbi] : pending_drops_) {
    const int rc = mdb_drop(txn_, dbi, 1);
    if (rc != 0) {
      const CoreError e = failure(rc, fmt::format("drop table {}", name));
      tables_lock = {};
      abort();
      // The handle may be closed already: open it again.
      db_->reopen_tables({name});
      return fail(e);
    }
  }
  const int rc = mdb_txn_commit(txn_);
  txn_ = nullptr;
  if (rc != 0) {
    std::vector<std::string> names;
    for (const auto& d : pending_drops_) names.push_back(d.first);
    tables_lock = {};
    if (!names.empty()) db_->reopen_tables(names);
    return fail(db_error(fmt::format("commit: {}", lmdb_text(rc))));
  }
  if (tables_lock.owns_lock()) {
    std::map<std::string, MDB_dbi, std::less<>> opened(handles_.begin(), handles_.end());
    impl.publish_locked(created_, dropped_, opened);
  }
  return {};
}

void Database::reopen_tables(const std::vector<std::string>& names) {
  // A drop that was not stored whose handle LMDB closed: open the tables
  // again in a transaction of their own.
  {
    std::lock_guard guard(impl_->tables_mutex);
    for (const std::string& name : names) impl_->tables.erase(name);
  }
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(impl_->env, nullptr, 0, &txn) != 0) return;
  std::map<std::string, MDB_dbi, std::less<>> opened;
  std::vector<std::string> found;
  for (const std::string& name : names) {
    MDB_dbi dbi = 0;
    if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) == 0) {
      opened.emplace(name, dbi);
      found.push_back(name);
    }
  }
  std::lock_guard guard(impl_->tables_mutex);
  if (mdb_txn_commit(txn) == 0) impl_->publish_locked(found, {}, opened);
}

// ---- cursors -----------------------------------------------------------------------

struct Cursor::Impl {
  MDB_cursor* cur = nullptr;
  Database::Impl* reads = nullptr;  // a read transaction's database, whose map the rows are in
  std::string table;
  // Rows whose keys took the hashed form and share their first bytes, in
  // full-key order; `pos` is the row the cursor is on.
  struct RunRow {
    std::vector<std::uint8_t> key;
    Bytes value;
  };
  std::vector<RunRow> run;
  std::size_t pos = 0;
  std::vector<std::uint8_t> run_first;  // stored keys at the two ends of the run
  std::vector<std::uint8_t> run_last;
  Bytes inline_key;
  Bytes inline_value;
  // The whole 4 KiB pages of the map this cursor's values were in, as told
  // to `reads`: a row on a page already told is not told again, so cursors
  // on other threads do not contend for the span at every row.
  std::uintptr_t told_lo = std::numeric_limits<std::uintptr_t>::max();
  std::uintptr_t told_hi = 0;

  ~Impl() {
    if (cur != nullptr) mdb_cursor_close(cur);
  }

  void note_read(const MDB_val& v) {
    if (v.mv_size == 0) return;
    constexpr std::uintptr_t kPage = 4096;  // the map starts on such a page, at least
    const auto lo = reinterpret_cast<std::uintptr_t>(v.mv_data);
    const std::uintptr_t hi = lo + v.mv_size;
    if (lo >= told_lo && hi <= told_hi) return;
    told_lo = std::min(told_lo, lo - lo % kPage);
    told_hi = std::max(told_hi, (hi + kPage - 1) / kPage * kPage);
    reads->note_read(MDB_val{told_hi - told_lo, reinterpret_cast<void*>(told_lo)});
  }

  CoreError error(int rc) const { return db_error(fmt::format("iterate {}: {}", table, lmdb_text(rc))); }

  // LMDB step; nothing at either end.
  CoreResult<std::optional<std::pair<MDB_val, MDB_val>>> step(MDB_cursor_op op, MDB_val* seek = nullptr) {
    MDB_val k{}, v{};
    if (seek != nullptr) k = *seek;
    const int rc = mdb_cursor_get(cur, &k, &v, op);
    if (rc == MDB_NOTFOUND) return std::optional<std::pair<MDB_val, MDB_val>>{};
    if (rc != 0) return fail(error(rc));
    // Only the value: a key may still be the caller's own seek bytes.
    if (reads != nullptr) note_read(v);
    return std::optional<std::pair<MDB_val, MDB_val>>{std::pair{k, v}};
  }

  Row current() const {
    if (!run.empty()) return Row{run[pos].key, run[pos].value};
    return Row{inline_key, inline_value};
  }

  // Takes the stored row the LMDB cursor is on; a hashed-form row pulls in
  // its whole run, walking on in direction `forward`.
  CoreResult<std::optional<Row>> land(std::optional<std::pair<MDB_val, MDB_val>> at, bool forward) {
    run.clear();
    if (!at) return std::optional<Row>{};
    Bytes k = bytes_of(at->first);
    if (!is_long_form(k)) {
      inline_key = k.subspan(1);
      inline_value = bytes_of(at->second);
      return std::optional<Row>{current()};
    }
    const std::vector<std::uint8_t> prefix(k.begin(), k.begin() + 1 + kMaxInlineKey);
    std::vector<std::uint8_t> edge(k.begin(), k.end());
    std::vector<std::uint8_t> far = edge;
    for (;;) {
      const auto split = split_long_value(bytes_of(at->second));
      if (!split) return fail(error(MDB_CORRUPTED));
      RunRow row;
      row.key.assign(k.begin() + 1, k.begin() + 1 + kMaxInlineKey);
      row.key.insert(row.key.end(), split->rest.begin(), split->rest.end());
      row.value = split->value;
      run.push_back(std::move(row));
      far.assign(k.begin(), k.end());
      at = VESK_TRY(step(forward ? MDB_NEXT : MDB_PREV));
      if (!at) break;
      k = bytes_of(at->first);
      if (!is_long_form(k) || !std::equal(prefix.begin(), prefix.end(), k.begin())) break;
    }
    // Put the LMDB cursor back on the run's far end.
    MDB_val seek = val_of(far);
    VESK_TRY(step(MDB_SET, &seek));
    std::sort(run.begin(), run.end(), [](const RunRow& a, const RunRow& b) { return a.key < b.key; });
    run_first = forward ? edge : far;
    run_last = forward ? far : edge;
    pos = forward ? 0 : run.size() - 1;
    return std::optional<Row>{current()};
  }

  CoreResult<std::optional<Row>> move(bool forward) {
    if (!run.empty()) {
      if (forward && pos + 1 < run.size()) {
        ++pos;
        return std::optional<Row>{current()};
      }
      if (!forward && pos > 0) {
        --pos;
        return std::optional<Row>{current()};
      }
      MDB_val seek = val_of(forward ? run_last : run_first);
      VESK_TRY(step(MDB_SET, &seek));
    }
    auto at = VESK_TRY(step(forward ? MDB_NEXT : MDB_PREV));
    return land(std::move(at), forward);
  }
};

Cursor::Cursor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

CoreResult<std::optional<Row>> Cursor::first() { return impl_->land(VESK_TRY(impl_->step(MDB_FIRST)), true); }
CoreResult<std::optional<Row>> Cursor::last() { return impl_->land(VESK_TRY(impl_->step(MDB_LAST)), false); }
CoreResult<std::optional<Row>> Cursor::next() { return impl_->move(true); }
CoreResult<std::optional<Row>> Cursor::prev() { return impl_->move(false); }

CoreResult<Cursor> Txn::cursor(const Table& table) {
  VESK_TRY(usable());
  auto impl = std::make_unique<Cursor::Impl>();
  impl->table = table.name;
  if (!write_) impl->reads = db_->impl_.get();
  const int rc = mdb_cursor_open(txn_, table.dbi, &impl->cur);
  if (rc != 0) {
    impl->cur = nullptr;
    return fail(failure(rc, fmt::format("iterate {}", table.name)));
  }
  return Cursor(std::move(impl));
}

}  // namespace vesk_oplog::kv
