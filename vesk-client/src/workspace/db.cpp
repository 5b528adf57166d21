#include "vesk-client/workspace/db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/parallel.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/workspace/rows.hpp"
#include "vesk-core/envelope.hpp"

namespace vesk_client::workspace {

namespace kv = vesk_oplog::kv;
using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

// Bulk rows start with room for a typical entry; the buffer grows as needed.
constexpr std::size_t kRowBufferBytes = 512;

// The label decoders put into their messages: the database's file name.
constexpr std::string_view kDbLabel = kWorkspaceDbFile;

std::string key_text(kv::Bytes key) { return std::string(kv::as_text(key)); }

// An optional table: absent, or unopenable for any reason, reads as nothing.
std::optional<kv::Table> open_optional(kv::Txn& txn, std::string_view name) {
  auto table = txn.open_table(name);
  if (!table) return std::nullopt;
  return *table;
}

// Reads a whole table into `out` (empty), decoding on the data-parallel pool:
// a workspace of a million files is a million rows, too many for one thread
// at open. Rows go in blocks, so the keys and value views held at once stay
// few (the views point into the read transaction's map). Each batch of a
// block is decoded on a worker into a RowBatch (for a map, a map of its own,
// so its nodes are made there and later move into `out` without a copy);
// the batches go into `out` in key order. With `skip_bad` a row that does not
// decode is left out; else the first such row in key order fails the load
// with its error.
// How a loaded batch is held and handed on: a map's batch is a map whose
// nodes move into the result; the stat cache's a list of rows appended to it.
template <class T>
struct RowBatch {
  std::map<std::string, T> rows;
  void add(std::string key, T value) { rows.emplace_hint(rows.end(), std::move(key), std::move(value)); }
  void move_into(std::map<std::string, T>& out) {
    while (!rows.empty()) out.insert(out.end(), rows.extract(rows.begin()));
  }
};
template <>
struct RowBatch<StatCacheEntry> {
  std::vector<std::pair<std::string, StatCacheEntry>> rows;
  void add(std::string key, StatCacheEntry value) { rows.emplace_back(std::move(key), value); }
  void move_into(StatCacheRows& out) {
    for (const auto& [key, value] : rows) out[key] = value;
  }
};

// A batch handed row by row, in key order, to a sink `out(key, value)`.
template <class T>
struct ListBatch {
  std::vector<std::pair<std::string, T>> rows;
  void add(std::string key, T value) { rows.emplace_back(std::move(key), std::move(value)); }
  template <class Sink>
  void move_into(Sink& out) {
    for (auto& [key, value] : rows) out(key, value);
  }
};

template <class T, class Out, class Decode, class Rows = RowBatch<T>>
CoreResult<void> load_table(kv::Txn& txn, const kv::Table& table, Out& out, Decode&& decode, bool skip_bad) {
  // Small blocks: each one's pages of the map are let go once it is decoded,
  // so the file resident at once stays small (2,048 rows took the peak of a
  // 100,000-file open from 45 to 38 MiB against 16,384, at the same speed).
  constexpr std::size_t kBlockRows = 2048;
  constexpr std::size_t kBatchRows = 256;
  struct Batch {
    Rows rows;
    std::optional<CoreError> error;
  };
  std::vector<std::string> keys;
  std::vector<kv::Bytes> values;
  keys.reserve(kBlockRows);
  values.reserve(kBlockRows);
  const auto flush = [&]() -> CoreResult<void> {
    if (keys.empty()) return {};
    auto batches = oslayer::parallel::map_index((values.size() + kBatchRows - 1) / kBatchRows, [&](std::size_t b) {
      Batch out_batch;
      const std::size_t end = std::min(values.size(), (b + 1) * kBatchRows);
      for (std::size_t i = b * kBatchRows; i < end; ++i) {
        CoreResult<T> value = decode(values[i]);
        if (value) {
          out_batch.rows.add(std::move(keys[i]), std::move(*value));
        } else if (!skip_bad) {
          out_batch.error.emplace(std::move(value).error());
          break;
        }
      }
      return out_batch;
    });
    if (!batches) return fail(CoreError::from_io(std::move(batches).error()));
    for (Batch& batch : *batches) {
      if (batch.error) return fail(std::move(*batch.error));
      batch.rows.move_into(out);
    }
    keys.clear();
    values.clear();
    // The block's rows are decoded: their pages of the database's map need
    // not stay resident (a million rows are most of the file).
    txn.database().release_read_pages();
    return {};
  };
  kv::Cursor cursor = VESK_TRY(txn.cursor(table));
  for (auto row = VESK_TRY(cursor.first()); row; row = VESK_TRY(cursor.next())) {
    // A long key is rebuilt in the cursor's own buffer: copied now.
    keys.push_back(key_text(row->key));
    values.push_back(row->value);
    if (keys.size() == kBlockRows) VESK_TRY(flush());
  }
  return flush();
}

// Every row decoded; the first row in key order that does not decode fails
// the load with its error.
template <class T>
CoreResult<std::map<std::string, T>> load_rows(kv::Txn& txn, std::string_view name) {
  std::map<std::string, T> out;
  const auto table = open_optional(txn, name);
  if (!table) return out;
  VESK_TRY(load_table<T>(
      txn, *table, out,
      [](kv::Bytes value) {
        return vesk_core::envelope::decode_record<T>(value, kWorkspaceRowSchemaVersion, kDbLabel);
      },
      false));
  return out;
}

// Keys of the table that `keep` rejects; rows that fail to read are skipped.
template <class Keep>
CoreResult<std::vector<std::string>> stale_keys(kv::Txn& txn, const kv::Table& table, Keep keep) {
  std::vector<std::string> stale;
  kv::Cursor cursor = VESK_TRY(txn.cursor(table));
  auto row = cursor.first();
  while (true) {
    if (!row) {
      // An unreadable row: step past it.
      row = cursor.next();
      if (!row) break;
      continue;
    }
    if (!*row) break;
    std::string key = key_text((*row)->key);
    if (!keep(key)) stale.push_back(std::move(key));
    row = cursor.next();
  }
  return stale;
}

template <class Map>
CoreResult<void> prune_against(kv::WriteTxn& txn, const kv::Table& table, const Map& map) {
  std::vector<std::string> stale =
      VESK_TRY(stale_keys(txn, table, [&](const std::string& key) { return map.contains(key); }));
  for (const auto& key : stale) VESK_TRY(txn.remove(table, kv::as_bytes(key)));
  return {};
}

template <class T>
CoreResult<void> write_rows(kv::WriteTxn& txn, std::string_view name, const std::map<std::string, T>& rows) {
  const kv::Table table = VESK_TRY(txn.create_table(name));
  if (VESK_TRY(txn.count(table)) > 0) VESK_TRY(prune_against(txn, table, rows));
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kRowBufferBytes);
  for (const auto& [key, value] : rows) {
    buffer.clear();
    VESK_TRY(encode_record_bin(value, buffer));
    VESK_TRY(txn.put(table, kv::as_bytes(key), buffer));
  }
  return {};
}

template <class T>
CoreResult<std::vector<std::uint8_t>> encode_row(const T& value) {
  return vesk_core::envelope::encode_record(value, kWorkspaceRowSchemaVersion);
}

// The meta record as stored: fields 0..12 with the token protected. A token
// the protector cannot handle fails the save rather than storing it empty.
CoreResult<std::vector<std::uint8_t>> stored_meta_row(const WorkspaceState& state) {
  WorkspaceMetaV2 meta = state.meta();
  std::string stored = token_protection::protect_token(meta.auth_token);
  if (stored.empty() && !meta.auth_token.empty())
    return fail(CoreError::serialization("could not protect the access token for storage"));
  meta.auth_token = std::move(stored);
  return encode_meta_row(meta);
}

std::optional<Blake3Hash> hash_value(std::optional<kv::Bytes> bytes) {
  if (!bytes || bytes->size() != Blake3Hash::size) return std::nullopt;
  Blake3Hash hash;
  std::copy(bytes->begin(), bytes->end(), hash.bytes.begin());
  return hash;
}

std::optional<std::string> text_value(std::optional<kv::Bytes> bytes) {
  if (!bytes || bytes->empty() || !oslayer::utf8::is_valid(kv::as_text(*bytes))) return std::nullopt;
  return std::string(kv::as_text(*bytes));
}

std::uint8_t policy_byte(LockPolicy policy) { return static_cast<std::uint8_t>(policy); }

LockPolicy policy_from_bytes(kv::Bytes bytes) {
  if (bytes.empty() || bytes[0] > policy_byte(LockPolicy::Required)) return LockPolicy::None;
  return static_cast<LockPolicy>(bytes[0]);
}

CoreResult<void> write_changelists(kv::WriteTxn& txn, const WorkspaceState& state) {
  const kv::Table table = VESK_TRY(txn.create_table(kTableChangelists));
  VESK_TRY(prune_changelist_rows(txn, table, state));
  for (const auto& [id, description] : state.changelists)
    VESK_TRY(txn.put(table, kv::as_bytes(id), kv::as_bytes(description)));
  return {};
}

// Steps shared by the meta-only and the delta save: the write transaction
// with "meta" and the key rows written, or nothing when the database has no
// "meta" row yet (the caller then runs a full save).
CoreResult<std::optional<kv::WriteTxn>> begin_meta_write(const WorkspaceStore& store, const WorkspaceState& state,
                                                         std::span<const std::uint8_t> meta_row) {
  kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
  const kv::Table meta = VESK_TRY(txn.create_table(kTableMeta));
  if (!VESK_TRY(txn.get(meta, kv::as_bytes(kMetaKey)))) {
    VESK_TRY(txn.commit());
    return std::optional<kv::WriteTxn>{};
  }
  VESK_TRY(txn.put(meta, kv::as_bytes(kMetaKey), meta_row));
  VESK_TRY(write_meta_keys(txn, meta, state));
  return std::optional<kv::WriteTxn>{std::move(txn)};
}

// Each readable row of ws_lock_overrides, in key order; the rest skipped.
template <class F>
void for_each_lock_override(kv::Txn& txn, F&& f) {
  const auto table = open_optional(txn, kTableLockOverrides);
  if (!table) return;
  auto cursor = txn.cursor(*table);
  if (!cursor) return;
  auto row = cursor->first();
  while (true) {
    if (!row) {
      row = cursor->next();
      if (!row) return;
      continue;
    }
    if (!*row) return;
    auto decoded = decode_bin<LockOverride>((*row)->value);
    if (decoded) f(key_text((*row)->key), decoded->value);
    row = cursor->next();
  }
}

CoreResult<WorkspaceEntrySnapshot> decode_entry_row(kv::Bytes value) {
  return vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(value, kWorkspaceRowSchemaVersion, kDbLabel);
}
CoreResult<FileManifest> decode_manifest_row(kv::Bytes value) {
  return vesk_core::envelope::decode_record<FileManifest>(value, kWorkspaceRowSchemaVersion, kDbLabel);
}

CoreResult<WorkspaceState> load_legacy(kv::ReadTxn& txn) {
  const auto table = VESK_TRY(txn.open_table(kTableLegacyState));
  // No state in either form: a database nothing was saved into yet.
  if (!table) return fail(CoreError::database(std::string(kMissingStateMessage)));
  const auto row = VESK_TRY(txn.get(*table, kv::as_bytes(kLegacyStateKey)));
  if (!row) return fail(CoreError::database(std::string(kMissingStateMessage)));
  WorkspaceState state = VESK_TRY(decode_legacy_state_row(*row, kDbLabel));
  state.auth_token = token_protection::unprotect_token(state.auth_token);
  load_lock_overrides(txn, state);
  return state;
}

}  // namespace

// ---- row codec ---------------------------------------------------------------

CoreResult<EntryRows> load_entry_rows(kv::Txn& txn, std::string_view table) {
  return load_rows<WorkspaceEntrySnapshot>(txn, table);
}

CoreResult<ManifestRows> load_manifest_rows(kv::Txn& txn, std::string_view table) {
  return load_rows<FileManifest>(txn, table);
}

CoreResult<void> write_entry_rows(kv::WriteTxn& txn, std::string_view table, const EntryRows& rows) {
  return write_rows(txn, table, rows);
}

CoreResult<void> write_manifest_rows(kv::WriteTxn& txn, std::string_view table, const ManifestRows& rows) {
  return write_rows(txn, table, rows);
}

CoreResult<void> prune_changelist_rows(kv::WriteTxn& txn, const kv::Table& table, const WorkspaceState& state) {
  return prune_against(txn, table, state.changelists);
}

CoreResult<void> prune_stat_cache_rows(kv::WriteTxn& txn, const kv::Table& table, const WorkspaceState& state) {
  return prune_against(txn, table, state.entries);
}

CoreResult<void> prune_lock_policy_rows(kv::WriteTxn& txn, const kv::Table& table, const WorkspaceState& state) {
  return prune_against(txn, table, state.lock_policies);
}

CoreResult<WorkspaceMetaV2> decode_meta_row(std::span<const std::uint8_t> bytes) {
  return vesk_core::envelope::decode_record<WorkspaceMetaV2>(bytes, kWorkspaceRowSchemaVersion, kDbLabel);
}

CoreResult<std::vector<std::uint8_t>> encode_meta_row(const WorkspaceMetaV2& meta) { return encode_row(meta); }

namespace stat_row_reader {

// The stat cache is the one table read whole at every open whose rows are
// JSON, some 35 numbers each: a million of them took most of the load in the
// general reader. The rows this client writes have one exact form, read here
// in a single pass; anything else (keys in another order, unknown or missing
// keys, white space, other number forms) is left to the general reader, so
// the two cannot disagree on a row this one takes.
struct Cursor {
  const std::uint8_t* at;
  const std::uint8_t* end;

  // Of a length known here, so the compare is a few loads, not a call.
  template <std::size_t N>
  bool literal(const char (&text)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end - at) < n || std::memcmp(at, text, n) != 0) return false;
    at += n;
    return true;
  }
  // Digits as the writer puts them: no leading zero, at most 19 (below 2^64).
  bool magnitude(std::uint64_t& out) {
    if (at == end || *at < '0' || *at > '9') return false;
    if (*at == '0') {
      ++at;
      out = 0;
      return at == end || *at < '0' || *at > '9';
    }
    std::uint64_t v = 0;
    const std::uint8_t* const stop = end - at > 19 ? at + 19 : end;
    for (unsigned d; at != stop && (d = static_cast<unsigned>(*at) - '0') <= 9; ++at) v = v * 10 + d;
    if (at != end && static_cast<unsigned>(*at) - '0' <= 9) return false;  // a 20th digit
    out = v;
    return true;
  }
  // A hash byte, 0 to 255: 32 of them make most of a row.
  bool byte_value(std::uint8_t& out) {
    if (end - at < 4) {
      std::uint64_t m = 0;
      if (!magnitude(m) || m > 255) return false;
      out = static_cast<std::uint8_t>(m);
      return true;
    }
    const auto digit = [&](int i) { return static_cast<unsigned>(at[i]) - '0'; };
    const unsigned d0 = digit(0);
    const unsigned d1 = digit(1);
    if (d0 > 9) return false;
    if (d1 > 9) {
      out = static_cast<std::uint8_t>(d0);
      at += 1;
      return true;
    }
    if (d0 == 0) return false;  // a leading zero
    const unsigned d2 = digit(2);
    if (d2 > 9) {
      out = static_cast<std::uint8_t>(d0 * 10 + d1);
      at += 2;
      return true;
    }
    const unsigned v = d0 * 100 + d1 * 10 + d2;
    if (digit(3) <= 9 || v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    at += 3;
    return true;
  }
  // A signed number; "-0" is not a form the writer makes.
  bool integer(__int128& out) {
    const bool negative = at != end && *at == '-';
    if (negative) ++at;
    std::uint64_t m = 0;
    if (!magnitude(m) || (negative && m == 0)) return false;
    out = negative ? -static_cast<__int128>(m) : static_cast<__int128>(m);
    return true;
  }
};

std::optional<StatCacheEntry> read_written_form(std::span<const std::uint8_t> bytes) {
  namespace envelope = vesk_core::envelope;
  if (bytes.size() < envelope::kHeaderSize || bytes[0] != envelope::kMagicByte0 ||
      bytes[1] != envelope::kMagicByte1 || bytes[2] != envelope::kStoredEnvelopeVersion ||
      bytes[3] != envelope::kCodecJson)
    return std::nullopt;
  const unsigned schema = static_cast<unsigned>(bytes[4]) | static_cast<unsigned>(bytes[5]) << 8;
  if (schema == 0 || schema > kWorkspaceRowSchemaVersion) return std::nullopt;
  Cursor c{bytes.data() + envelope::kHeaderSize, bytes.data() + bytes.size()};
  StatCacheEntry e;
  if (!c.literal(R"({"size":)") || !c.magnitude(e.size) || !c.literal(R"(,"mtime_ns":)") || !c.integer(e.mtime_ns) ||
      !c.literal(R"(,"ctime_ns":)") || !c.integer(e.ctime_ns) || !c.literal(R"(,"manifest_whole_hash":[)"))
    return std::nullopt;
  for (std::size_t i = 0; i < Blake3Hash::size; ++i)
    if ((i > 0 && !c.literal(",")) || !c.byte_value(e.manifest_whole_hash.bytes[i])) return std::nullopt;
  if (!c.literal("]}") || c.at != c.end) return std::nullopt;
  return e;
}

}  // namespace stat_row_reader

namespace entry_row_reader {

// An entry row is read at every open for each tracked path, and the general
// reader makes a whole record of it (a dozen strings, optionals and a map)
// that the table then boils down to a fixed record. Here the row the client
// writes for an entry of the common case is read straight into that record:
// the bare compact form with every number in its shortest form, the texts
// ASCII, nothing after it. Any other row, and any row this reader is unsure
// of, goes to the general reader, so the two cannot disagree on a row this
// one takes.
struct Cursor {
  const std::uint8_t* at;
  const std::uint8_t* end;

  std::size_t left() const { return static_cast<std::size_t>(end - at); }
  // A length or number of at most `width` bytes, in the shortest form.
  bool varint(unsigned __int128& out, int width) {
    if (at == end) return false;
    const std::uint8_t b = *at;
    if (b <= 250) {
      out = b;
      ++at;
      return true;
    }
    const int payload = b == 0xFB ? 2 : b == 0xFC ? 4 : b == 0xFD ? 8 : b == 0xFE ? 16 : 0;
    if (payload == 0 || payload > width || left() - 1 < static_cast<std::size_t>(payload)) return false;
    unsigned __int128 v = 0;
    for (int i = payload; i > 0; --i) v = v << 8 | at[i];
    const unsigned __int128 shorter = payload == 2   ? 250
                                      : payload == 4 ? 0xFFFF
                                      : payload == 8 ? 0xFFFF'FFFFu
                                                     : ~std::uint64_t{0};
    if (v <= shorter) return false;
    at += 1 + payload;
    out = v;
    return true;
  }
  // A text of ASCII bytes, as a view.
  bool text(std::string_view& out) {
    unsigned __int128 n = 0;
    if (!varint(n, 8) || n > left()) return false;
    const auto* const start = at;
    const std::size_t size = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < size; ++i)
      if (start[i] >= 0x80) return false;
    at += size;
    out = std::string_view(reinterpret_cast<const char*>(start), size);
    return true;
  }
  bool flag(bool& out) {
    if (at == end || *at > 1) return false;
    out = *at++ == 1;
    return true;
  }
  // The byte of an empty map or an absent optional.
  bool none() {
    if (at == end || *at != 0) return false;
    ++at;
    return true;
  }
};

std::optional<TrackedTable::PlainEntry> read_written_form(std::string_view key, std::span<const std::uint8_t> row) {
  Cursor c{row.data(), row.data() + row.size()};
  TrackedTable::PlainEntry e;
  std::string_view rel_path;
  std::string_view repo_path;
  unsigned __int128 n = 0;
  if (!c.text(rel_path) || rel_path != key || !c.text(repo_path)) return std::nullopt;
  if (repo_path != key) {
    if (repo_path.size() != key.size() + 1 || repo_path[0] != '/' || repo_path.substr(1) != key) return std::nullopt;
    e.repo_rooted = true;
  }
  if (!c.varint(e.node_id, 16) || !c.varint(n, 4) || n > 1 || c.left() < Blake3Hash::size) return std::nullopt;
  e.kind = n == 0 ? TrackedTable::Kind::File : TrackedTable::Kind::Directory;
  std::memcpy(e.hash.bytes.data(), c.at, Blake3Hash::size);
  c.at += Blake3Hash::size;
  if (e.kind == TrackedTable::Kind::File) {
    if (!c.varint(n, 8) || !c.flag(e.executable) || !c.none()) return std::nullopt;
    e.logical_size = static_cast<std::uint64_t>(n);
  }
  std::string_view changelist;
  std::string_view state;
  if (!c.none() || !c.text(changelist) || changelist != kDefaultChangelistId || !c.none() || !c.none() ||
      !c.flag(e.dehydrated) || !c.flag(e.pinned) || !c.text(state) || !c.none() || c.at != c.end)
    return std::nullopt;
  const auto state_index = TrackedTable::plain_state(state);
  if (!state_index) return std::nullopt;
  e.state = *state_index;
  return e;
}

}  // namespace entry_row_reader

std::optional<TrackedTable::PlainEntry> read_plain_entry_row(std::string_view key, std::span<const std::uint8_t> row) {
  return entry_row_reader::read_written_form(key, row);
}

CoreResult<StatCacheEntry> decode_stat_cache_row(std::span<const std::uint8_t> bytes) {
  if (auto fast = stat_row_reader::read_written_form(bytes)) return *fast;
  return vesk_core::envelope::decode_record<StatCacheEntry>(bytes, kWorkspaceRowSchemaVersion, kDbLabel);
}

CoreResult<std::vector<std::uint8_t>> encode_stat_cache_row(const StatCacheEntry& entry) {
  return encode_row(entry);
}

CoreResult<std::vector<std::string>> decode_deleted_props_row(std::span<const std::uint8_t> bytes) {
  DeletedProps props =
      VESK_TRY(vesk_core::envelope::decode_record<DeletedProps>(bytes, kWorkspaceRowSchemaVersion, kDbLabel));
  return std::move(props.names);
}

CoreResult<std::vector<std::uint8_t>> encode_deleted_props_row(const std::vector<std::string>& names) {
  return encode_row(DeletedProps{names});
}

// ---- the workspace state -------------------------------------------------------

namespace {

// The tracked rows and, when asked for, the stat cache by the table's ids,
// read in one pass: the three tables share their keys and come in key order,
// so each path's entry, manifest and stat row are gathered side by side and
// decoded together on the pool, a block of paths at a time, and each path's
// place in the table (its id) is known as it is added. A row a cursor gives
// out of key order is added after the rest; the stat cache is then read
// again by the final table's ids. Errors are load_state's: the first entry
// row in key order that does not decode, else the first such manifest row; a
// stat row that does not decode only costs a re-hash of its file.
struct TrackedRows {
  TrackedTable tracked;
  std::optional<TrackedStatCache> stat_cache;  // with_stat_cache and ids that hold
  std::optional<CoreError> stat_cache_error;   // reported after the state's own
};

namespace tracked_rows_load {

// One path of a block: the value views of its rows (empty: no row). The key
// views the map too, unless it is longer than the map holds keys (then the
// cursor rebuilds it in a buffer of its own and it is copied here): a copy of
// every path cost an allocation for most of them.
struct Gathered {
  std::string_view key;
  std::string long_key;
  kv::Bytes entry;
  kv::Bytes manifest;
  kv::Bytes stat;
  bool has_entry = false;
  bool has_manifest = false;
  bool has_stat = false;
};

struct Decoded {
  std::optional<TrackedTable::PlainEntry> plain;  // an entry row read straight
  std::unique_ptr<WorkspaceEntrySnapshot> entry;  // any other (a few: made apart, so a block's room stays small)
  std::vector<std::uint8_t> manifest;  // the compact form the table holds
  std::optional<StatCacheEntry> stat;
};

// A block's decoded rows, one per gathered path, and the first row of each
// batch that does not decode, of each table. Kept from block to block, so
// the rows' room is made once, by the loading thread.
struct DecodedBlock {
  struct BatchErrors {
    std::optional<CoreError> entry;
    std::optional<CoreError> manifest;
  };
  std::vector<Decoded> rows;
  std::vector<BatchErrors> errors;
};

// Into the compact form the table holds, whatever form the row has. A row
// the client wrote is that form already: once read through (so it is a
// manifest) with every integer as the writer gives it and nothing after the
// record, its bytes are kept as they are; any other row is written anew.
CoreResult<void> manifest_compact(kv::Bytes value, std::vector<std::uint8_t>& out) {
  if (vesk_core::envelope::RecordEnvelope::peek(value) == std::nullopt) {
    vesk_core::codec::CompactReader reader(value);
    FileManifest read;
    if (vesk_core::codec::read_compact_into(reader, read) && reader.canonical() &&
        reader.position() == value.size()) {
      out.assign(value.begin(), value.end());
      return {};
    }
  }
  const FileManifest manifest = VESK_TRY(decode_manifest_row(value));
  out.clear();
  VESK_TRY(encode_record_bin(manifest, out));
  return {};
}

// A table's rows in key order, one row ahead.
struct Stream {
  std::optional<kv::Cursor> cursor;
  std::optional<kv::Row> row;

  CoreResult<void> open(kv::Txn& txn, std::string_view name) {
    const auto table = open_optional(txn, name);
    if (!table) return {};
    cursor.emplace(VESK_TRY(txn.cursor(*table)));
    row = VESK_TRY(cursor->first());
    return {};
  }
  std::string_view key() const { return kv::as_text(row->key); }
  CoreResult<void> advance() {
    row = VESK_TRY(cursor->next());
    return {};
  }
};

// A key as a view that lasts the load: the map's own bytes, unless it is
// longer than the map holds keys (the cursor then rebuilt it in its own
// buffer): copied into `store`, on the heap at that length, so it stays put.
std::string_view held_key(std::string_view key, std::string& store) {
  if (key.size() <= kv::kMaxInlineKey) return key;
  store.assign(key);
  return store;
}

}  // namespace tracked_rows_load

CoreResult<TrackedRows> load_tracked_rows(kv::Txn& txn, bool with_stat_cache) {
  using namespace tracked_rows_load;
  constexpr std::size_t kBatchRows = 256;

  Stream entries;
  Stream manifests;
  Stream stats;
  VESK_TRY(entries.open(txn, kTableEntries));
  VESK_TRY(manifests.open(txn, kTableManifests));
  TrackedRows out;
  if (with_stat_cache) {
    // The stat cache's own failures fail only the cache, after the state.
    if (auto opened = stats.open(txn, kTableStatCache); !opened) {
      out.stat_cache_error.emplace(std::move(opened).error());
      stats.row.reset();
    }
  }

  TrackedTable::Builder builder;
  std::size_t expected = 0;
  if (const auto table = open_optional(txn, kTableEntries))
    if (const auto rows = txn.count(*table)) expected = static_cast<std::size_t>(*rows);
  builder.reserve(expected, 0);
  // Room only: the rows are made as they come, beside the gathering, rather
  // than all at once before it (a million rows are 56 MB of fresh pages).
  TrackedStatCache cache;
  if (with_stat_cache) cache.reserve(expected);
  // Each block costs a hand-over between the stages and a release of the
  // read pages: large tables go in fewer, larger blocks (a 1,000,000-row
  // table in about 64), small ones in blocks of 2,048 rows (see load_table),
  // which keep their peak low (the pages of the blocks on their way stay).
  const std::size_t block_rows = std::clamp<std::size_t>(expected / 64, 2048, 16384);

  std::vector<std::pair<std::string, kv::Bytes>> late_entries;
  std::vector<std::pair<std::string, kv::Bytes>> late_manifests;
  std::optional<CoreError> manifest_error;
  std::uint32_t next_id = 0;
  std::size_t manifest_bytes = 0;  // added so far
  bool manifests_reserved = false;
  std::string last_key;  // of the blocks gathered before the current one
  bool entries_failed = false;  // the cursor that failed was the entries
  std::optional<CoreError> cursor_error;  // that failure; it ends the gathering
  bool any_key = false;

  // A stat row's cursor failing fails the cache only.
  const auto advance_stats = [&]() {
    if (auto moved = stats.advance(); !moved) {
      if (!out.stat_cache_error) out.stat_cache_error.emplace(std::move(moved).error());
      stats.row.reset();
    }
  };
  // The entry rows of a block, read ahead of the rest (the entries' cursor
  // is the busiest): a key of the long form, rebuilt in the cursor's buffer,
  // is copied (on the heap at that length, so the view stays put). `failed`:
  // the cursor failed on the step after the last row.
  struct EntryRow {
    std::string_view key;
    kv::Bytes value;
    std::string long_key;
  };
  struct EntryChunk {
    std::vector<EntryRow> rows;
    std::optional<CoreError> failed;
    bool ended = false;  // the table has no rows after these
  };
  const auto read_entries = [&](EntryChunk& chunk) {
    chunk.rows.clear();
    chunk.failed.reset();
    chunk.ended = false;
    while (entries.row && chunk.rows.size() < block_rows) {
      EntryRow& r = chunk.rows.emplace_back();
      r.key = held_key(entries.key(), r.long_key);
      r.value = entries.row->value;
      if (auto moved = entries.advance(); !moved) {
        chunk.failed.emplace(std::move(moved).error());
        entries.row.reset();
        return;
      }
    }
    chunk.ended = !entries.row;
  };
  // The next block of paths, each with its rows' views, from the entry rows
  // read ahead and the manifests' cursor: a path's rows come in that order in
  // every table, so each is past the one before it unless a cursor gave a
  // row out of key order, which waits for the end. The block ends where the
  // entry rows read ahead do (or, past the last entry, after `block_rows`
  // manifests); the paths and their order are those of one merge of the two
  // tables. False: the gathering ended (both tables read, or a cursor
  // failed, in `cursor_error`).
  const auto gather = [&](EntryChunk& chunk, std::vector<Gathered>& block) -> bool {
    block.clear();
    std::size_t at = 0;
    bool more = true;
    for (;;) {
      const EntryRow* entry = at < chunk.rows.size() ? &chunk.rows[at] : nullptr;
      if (entry == nullptr && !chunk.ended) break;  // the next entry row is in the next chunk
      if (entry == nullptr && !manifests.row) {
        more = false;
        break;
      }
      if (entry == nullptr && block.size() >= block_rows) break;
      const bool take_entry = entry != nullptr && (!manifests.row || entry->key <= manifests.key());
      const bool take_manifest = manifests.row && (entry == nullptr || manifests.key() <= entry->key);
      const std::string_view key = take_entry ? entry->key : manifests.key();
      const std::string_view last = block.empty() ? std::string_view(last_key) : std::string_view(block.back().key);
      if ((any_key || !block.empty()) && key <= last) {
        if (take_entry) late_entries.emplace_back(std::string(key), entry->value);
        if (take_manifest) late_manifests.emplace_back(std::string(key), manifests.row->value);
      } else {
        Gathered& g = block.emplace_back();
        g.key = held_key(key, g.long_key);
        if (take_entry) {
          g.entry = entry->value;
          g.has_entry = true;
        }
        if (take_manifest) {
          g.manifest = manifests.row->value;
          g.has_manifest = true;
        }
      }
      if (take_entry && ++at == chunk.rows.size() && chunk.failed) {
        cursor_error.emplace(std::move(*chunk.failed));
        entries_failed = true;
        more = false;
        break;
      }
      if (take_manifest)
        if (auto moved = manifests.advance(); !moved) {
          cursor_error.emplace(std::move(moved).error());
          more = false;
          break;
        }
    }
    if (!block.empty()) {
      last_key = block.back().key;
      any_key = true;
    }
    return more;
  };
  // Gives a gathered block's paths their stat rows.
  const auto match_stats = [&](std::vector<Gathered>& block) {
    for (Gathered& g : block) {
      while (stats.row && stats.key() < g.key) advance_stats();
      if (stats.row && stats.key() == g.key) {
        g.stat = stats.row->value;
        g.has_stat = true;
        advance_stats();
      }
    }
  };
  // Decodes a block on the pool into `out`, in place of an older block's
  // rows, already added (let go there too rather than one by one later).
  const auto decode = [&](const std::vector<Gathered>& block, DecodedBlock& out) -> CoreResult<void> {
    const std::size_t batches = (block.size() + kBatchRows - 1) / kBatchRows;
    out.rows.resize(block.size());
    out.errors.assign(batches, {});
    auto ran = oslayer::parallel::for_each_index(batches, [&](std::size_t b) {
      DecodedBlock::BatchErrors& errors = out.errors[b];
      const std::size_t end = std::min(block.size(), (b + 1) * kBatchRows);
      for (std::size_t i = b * kBatchRows; i < end; ++i) {
        const Gathered& g = block[i];
        Decoded& d = out.rows[i];
        d.plain.reset();
        d.entry.reset();
        d.manifest.clear();
        d.stat.reset();
        if (errors.entry) continue;  // the first bad entry fails the load
        if (g.has_entry) d.plain = read_plain_entry_row(g.key, g.entry);
        if (g.has_entry && !d.plain) {
          auto entry = decode_entry_row(g.entry);
          if (!entry) {
            errors.entry.emplace(std::move(entry).error());
            continue;
          }
          d.entry = std::make_unique<WorkspaceEntrySnapshot>(std::move(*entry));
        }
        // Past a bad manifest only entry errors matter.
        if (errors.manifest) continue;
        if (g.has_manifest)
          if (auto done = manifest_compact(g.manifest, d.manifest); !done) {
            errors.manifest.emplace(std::move(done).error());
            continue;
          }
        if (g.has_stat)
          if (auto stat = decode_stat_cache_row(g.stat)) d.stat = *stat;
      }
    });
    if (!ran) return fail(CoreError::from_io(std::move(ran).error()));
    return {};
  };
  // Adds a decoded block to the table, in path order.
  const auto add = [&](const std::vector<Gathered>& block, DecodedBlock& decoded) -> CoreResult<void> {
    for (std::size_t b = 0; b < decoded.errors.size(); ++b) {
      DecodedBlock::BatchErrors& errors = decoded.errors[b];
      if (errors.entry) return fail(std::move(*errors.entry));
      if (errors.manifest && !manifest_error) manifest_error.emplace(std::move(*errors.manifest));
      if (manifest_error) continue;  // the table is not kept: only entry errors are looked for
      const std::size_t end = std::min(block.size(), (b + 1) * kBatchRows);
      for (std::size_t i = b * kBatchRows; i < end; ++i) {
        const Decoded& d = decoded.rows[i];
        manifest_bytes += d.manifest.size();
        if (d.plain)
          builder.add(block[i].key, *d.plain, d.manifest);
        else
          builder.add(block[i].key, d.entry.get(), d.manifest);
        if (d.stat) {
          // The ids made a block ahead at a time, inside the room reserved.
          if (next_id >= cache.ids())
            cache.resize(std::max<std::size_t>(next_id + 1, std::min(expected, next_id + block_rows)));
          cache.set(next_id, *d.stat);
        }
        ++next_id;
      }
    }
    // The manifests' room, from the first block's: grown by doubling, the
    // buffer would be copied a few times and once more to fit.
    if (!manifests_reserved && next_id > 0 && expected > next_id) {
      builder.reserve(expected, 0, manifest_bytes * 33 / 32 * expected / next_id);
      manifests_reserved = true;
    }
    return {};
  };

  // A stream of blocks: while one is added to the table, the ones after it
  // are decoded, given their stat rows, gathered and their entry rows read,
  // each stage taking the next block as soon as it is done with one (no
  // stage waits for the slowest of the others). Block i is in slot i % kLive.
  constexpr std::size_t kLive = 4;
  std::array<EntryChunk, kLive> chunks;
  std::array<std::vector<Gathered>, kLive> blocks;
  std::array<DecodedBlock, kLive> decoded;
  std::array<std::optional<CoreError>, kLive> decode_failed;
  for (auto& c : chunks) c.rows.reserve(block_rows);
  for (auto& b : blocks) b.reserve(block_rows);
  for (auto& d : decoded) d.rows.reserve(block_rows);
  std::atomic<bool> gathering{true};  // ended by the gathering (stage two)
  bool entries_read = false;          // the entries' cursor is at its end or failed
  std::optional<CoreError> add_error;  // the first block's that failed, in block order
  std::atomic<bool> stopped{false};    // after add_error: the blocks still on their way are passed over
  const auto produce = [&](std::size_t i) {
    if (!gathering.load(std::memory_order_acquire) || stopped.load(std::memory_order_relaxed)) return false;
    // The block that had this slot is in the table: the rows added need
    // their pages of the database's map no more (a million rows are most of
    // the file), and the views of the blocks still on their way read theirs
    // again. Here, not in the adding, which is the slowest stage.
    if (i >= kLive) txn.database().release_read_pages();
    EntryChunk& chunk = chunks[i % kLive];
    if (entries_read) {
      // Past the last entry row: the manifests left, a block at a time.
      chunk.rows.clear();
      chunk.failed.reset();
      chunk.ended = true;
      return true;
    }
    read_entries(chunk);
    entries_read = chunk.ended || chunk.failed;
    return true;
  };
  auto ran = oslayer::parallel::stream(
      kLive, produce,
      oslayer::parallel::Step{true,
                              [&](std::size_t i) {
                                std::vector<Gathered>& block = blocks[i % kLive];
                                if (!gathering.load(std::memory_order_relaxed)) {
                                  block.clear();  // asked for before the gathering ended
                                  return;
                                }
                                if (!gather(chunks[i % kLive], block))
                                  gathering.store(false, std::memory_order_release);
                              }},
      oslayer::parallel::Step{true, [&](std::size_t i) { match_stats(blocks[i % kLive]); }},
      oslayer::parallel::Step{false,
                              [&](std::size_t i) {
                                if (stopped.load(std::memory_order_relaxed)) return;
                                decode_failed[i % kLive].reset();
                                if (auto done = decode(blocks[i % kLive], decoded[i % kLive]); !done)
                                  decode_failed[i % kLive].emplace(std::move(done).error());
                              }},
      oslayer::parallel::Step{true, [&](std::size_t i) {
                                if (stopped.load(std::memory_order_relaxed)) return;
                                auto done = decode_failed[i % kLive] ? CoreResult<void>(fail(std::move(*decode_failed[i % kLive])))
                                                                     : add(blocks[i % kLive], decoded[i % kLive]);
                                if (!done) {
                                  add_error.emplace(std::move(done).error());
                                  stopped.store(true, std::memory_order_relaxed);
                                }
                              }});
  if (!ran) return fail(CoreError::from_io(std::move(ran).error()));
  // Errors in key order: the first block's that failed.
  if (add_error) return fail(std::move(*add_error));
  txn.database().release_read_pages();
  // As load_state reads them, the entries table's failures come before the
  // manifests table's.
  if (cursor_error && entries_failed) return fail(std::move(*cursor_error));
  for (const auto& [key, value] : late_entries) (void)VESK_TRY(decode_entry_row(value));
  if (manifest_error) return fail(std::move(*manifest_error));
  if (cursor_error) return fail(std::move(*cursor_error));

  out.tracked = std::move(builder).finish();
  for (const auto& [key, value] : late_entries) out.tracked.put_entry(key, VESK_TRY(decode_entry_row(value)));
  for (const auto& [key, value] : late_manifests) out.tracked.put_manifest(key, VESK_TRY(decode_manifest_row(value)));
  if (with_stat_cache && out.tracked.compacted()) {
    cache.resize(out.tracked.size());
    out.stat_cache.emplace(std::move(cache));
  }
  return out;
}

// What load_state reads before the tracked rows: the meta row and the
// changelists.
CoreResult<void> load_meta_and_changelists(kv::Txn& txn, kv::Bytes meta_row, WorkspaceState& state) {
  state.assign_meta(VESK_TRY(decode_meta_row(meta_row)));
  if (const auto table = open_optional(txn, kTableChangelists)) {
    kv::Cursor cursor = VESK_TRY(txn.cursor(*table));
    for (auto row = VESK_TRY(cursor.first()); row; row = VESK_TRY(cursor.next()))
      state.changelists.emplace_hint(state.changelists.end(), key_text(row->key),
                                     std::string(kv::as_text(row->value)));
  }
  return {};
}

// And after them: the lock policies and the meta keys; the token unprotected.
CoreResult<void> load_policies_and_keys(kv::Txn& txn, const kv::Table& meta_table, WorkspaceState& state) {
  if (const auto table = open_optional(txn, kTableLockPolicies)) {
    kv::Cursor cursor = VESK_TRY(txn.cursor(*table));
    for (auto row = VESK_TRY(cursor.first()); row; row = VESK_TRY(cursor.next()))
      state.lock_policies.emplace_hint(state.lock_policies.end(), key_text(row->key), policy_from_bytes(row->value));
  }
  state.base_root_node_rev_id = hash_value(VESK_TRY(txn.get(meta_table, kv::as_bytes(kBaseRootHashKey))));
  state.pinned_cert_sha256 = text_value(VESK_TRY(txn.get(meta_table, kv::as_bytes(kPinnedCertKey))));
  state.repo_slug = text_value(VESK_TRY(txn.get(meta_table, kv::as_bytes(kRepoSlugKey))));
  state.authz_fingerprint = hash_value(VESK_TRY(txn.get(meta_table, kv::as_bytes(kAuthzFingerprintKey))));
  state.auth_token = token_protection::unprotect_token(state.auth_token);
  return {};
}

}  // namespace

CoreResult<WorkspaceState> load_state(const WorkspaceStore& store) {
  kv::ReadTxn txn = VESK_TRY(store.db->begin_read());
  const auto meta_table = open_optional(txn, kTableMeta);
  if (!meta_table) return load_legacy(txn);
  const auto meta_row = VESK_TRY(txn.get(*meta_table, kv::as_bytes(kMetaKey)));
  if (!meta_row) return load_legacy(txn);

  WorkspaceState state;
  VESK_TRY(load_meta_and_changelists(txn, *meta_row, state));
  state.entries = VESK_TRY(load_entry_rows(txn, kTableEntries));
  state.manifests = VESK_TRY(load_manifest_rows(txn, kTableManifests));
  VESK_TRY(load_policies_and_keys(txn, *meta_table, state));
  load_lock_overrides(txn, state);
  return state;
}

CoreResult<TrackedStatCache> load_stat_cache(const WorkspaceStore& store, const TrackedTable& tracked) {
  TrackedStatCache out(tracked.compacted() ? tracked.size() : 0);
  if (!tracked.compacted()) return out;  // ids would not hold: an empty cache, so files are read
  kv::ReadTxn txn = VESK_TRY(store.db->begin_read());
  const auto table = open_optional(txn, kTableStatCache);
  if (!table) return out;
  TrackedTable::PathIds ids(tracked);
  auto sink = [&](std::string& key, StatCacheEntry& entry) {
    if (const auto id = ids.find(key)) out.set(*id, entry);
  };
  // A row that does not decode only costs a re-hash of its file.
  VESK_TRY((load_table<StatCacheEntry, decltype(sink), decltype(&decode_stat_cache_row), ListBatch<StatCacheEntry>>(
      txn, *table, sink, &decode_stat_cache_row, true)));
  return out;
}

CoreResult<TrackedState> load_tracked_state(const WorkspaceStore& store, bool with_stat_cache) {
  kv::ReadTxn txn = VESK_TRY(store.db->begin_read());
  TrackedState out;
  const auto meta_table = open_optional(txn, kTableMeta);
  const auto meta_row =
      meta_table ? VESK_TRY(txn.get(*meta_table, kv::as_bytes(kMetaKey))) : std::optional<kv::Bytes>{};
  if (!meta_row) {
    out.state = VESK_TRY(load_legacy(txn));
    out.tracked = TrackedTable::from_maps(out.state.entries, out.state.manifests);
    out.state.entries.clear();
    out.state.manifests.clear();
    if (with_stat_cache) out.stat_cache = VESK_TRY(load_stat_cache(store, out.tracked));
    return out;
  }
  VESK_TRY(load_meta_and_changelists(txn, *meta_row, out.state));
  // The stat cache is read with the tracked rows, by the ids of the table
  // as its rows left it; a table changed after that reads it again.
  TrackedRows rows = VESK_TRY(load_tracked_rows(txn, with_stat_cache));
  out.tracked = std::move(rows.tracked);
  VESK_TRY(load_policies_and_keys(txn, *meta_table, out.state));
  for_each_lock_override(txn, [&](const std::string& path, LockOverride& lock) {
    auto entry = out.tracked.entry(path);
    if (!entry) return;
    entry->lock_token = std::move(lock.lock_token);
    entry->lock_owner = std::move(lock.lock_owner);
    out.tracked.put_entry(path, std::move(*entry));
  });
  const bool ids_held = out.tracked.compacted();
  out.tracked.compact();
  if (with_stat_cache) {
    if (rows.stat_cache_error) return fail(std::move(*rows.stat_cache_error));
    if (ids_held && rows.stat_cache)
      out.stat_cache = std::move(*rows.stat_cache);
    else
      out.stat_cache = VESK_TRY(load_stat_cache(store, out.tracked));
  }
  return out;
}

CoreResult<void> write_meta_keys(kv::WriteTxn& txn, const kv::Table& meta_table, const WorkspaceState& state) {
  const auto put_or_remove = [&](std::string_view key, bool present, kv::Bytes value) -> CoreResult<void> {
    if (present) return txn.put(meta_table, kv::as_bytes(key), value);
    // A missing row is fine; a failed removal poisons the transaction, and
    // the commit reports that.
    (void)txn.remove(meta_table, kv::as_bytes(key));
    return {};
  };
  const auto hash_bytes = [](const std::optional<Blake3Hash>& h) {
    return h ? kv::Bytes(h->bytes) : kv::Bytes{};
  };
  VESK_TRY(put_or_remove(kBaseRootHashKey, state.base_root_node_rev_id.has_value(),
                         hash_bytes(state.base_root_node_rev_id)));
  const bool pinned = state.pinned_cert_sha256 && !state.pinned_cert_sha256->empty();
  VESK_TRY(put_or_remove(kPinnedCertKey, pinned, pinned ? kv::as_bytes(*state.pinned_cert_sha256) : kv::Bytes{}));
  const bool slug = state.repo_slug && !oslayer::text::trim_unicode_space(*state.repo_slug).empty();
  VESK_TRY(put_or_remove(kRepoSlugKey, slug, slug ? kv::as_bytes(*state.repo_slug) : kv::Bytes{}));
  VESK_TRY(put_or_remove(kAuthzFingerprintKey, state.authz_fingerprint.has_value(),
                         hash_bytes(state.authz_fingerprint)));
  return {};
}

namespace {

// Where a save takes the tracked rows from: the state's own maps, or a
// compact table beside a state whose maps are empty.
struct MapRows {
  const WorkspaceState& state;

  std::size_t entry_count() const { return state.entries.size(); }
  std::size_t manifest_count() const { return state.manifests.size(); }
  bool has_entry(const std::string& path) const { return state.entries.contains(path); }
  CoreResult<void> write_all(kv::WriteTxn& txn) const {
    VESK_TRY(write_entry_rows(txn, kTableEntries, state.entries));
    return write_manifest_rows(txn, kTableManifests, state.manifests);
  }
  // Appends the path's row to `out` (emptied); false when it has none.
  CoreResult<bool> encode_entry(const std::string& path, std::vector<std::uint8_t>& out) const {
    const auto it = state.entries.find(path);
    if (it == state.entries.end()) return false;
    VESK_TRY(encode_record_bin(it->second, out));
    return true;
  }
  CoreResult<bool> encode_manifest(const std::string& path, std::vector<std::uint8_t>& out) const {
    const auto it = state.manifests.find(path);
    if (it == state.manifests.end()) return false;
    VESK_TRY(encode_record_bin(it->second, out));
    return true;
  }
};

struct TableRows {
  const TrackedTable& tracked;

  std::size_t entry_count() const { return tracked.entry_count(); }
  std::size_t manifest_count() const {
    std::size_t n = 0;
    tracked.for_each([&](const TrackedTable::View& v) { n += v.has_manifest() ? 1 : 0; });
    return n;
  }
  bool has_entry(const std::string& path) const { return tracked.contains_entry(path); }
  CoreResult<void> write_all(kv::WriteTxn& txn) const {
    const kv::Table entries = VESK_TRY(txn.create_table(kTableEntries));
    const kv::Table manifests = VESK_TRY(txn.create_table(kTableManifests));
    const auto has_manifest = [&](const std::string& key) {
      const auto v = tracked.find(key);
      return v && v->has_manifest();
    };
    for (const auto& key : VESK_TRY(stale_keys(txn, entries, [&](const std::string& k) { return has_entry(k); })))
      VESK_TRY(txn.remove(entries, kv::as_bytes(key)));
    for (const auto& key : VESK_TRY(stale_keys(txn, manifests, has_manifest)))
      VESK_TRY(txn.remove(manifests, kv::as_bytes(key)));
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kRowBufferBytes);
    std::optional<CoreError> failed;
    tracked.for_each([&](const TrackedTable::View& v) -> bool {
      const auto put = [&](const kv::Table& table, auto&& record) -> CoreResult<void> {
        buffer.clear();
        VESK_TRY(encode_record_bin(record, buffer));
        return txn.put(table, kv::as_bytes(v.path()), buffer);
      };
      CoreResult<void> done;
      if (v.has_entry()) done = put(entries, v.entry());
      if (done && v.has_manifest()) done = put(manifests, v.manifest());
      if (!done) failed.emplace(std::move(done).error());
      return !failed;
    });
    if (failed) return fail(std::move(*failed));
    return {};
  }
  CoreResult<bool> encode_entry(const std::string& path, std::vector<std::uint8_t>& out) const {
    auto entry = tracked.entry(path);
    if (!entry) return false;
    VESK_TRY(encode_record_bin(*entry, out));
    return true;
  }
  CoreResult<bool> encode_manifest(const std::string& path, std::vector<std::uint8_t>& out) const {
    auto manifest = tracked.manifest(path);
    if (!manifest) return false;
    VESK_TRY(encode_record_bin(*manifest, out));
    return true;
  }
};

template <class Rows>
CoreResult<void> save_state_from(const WorkspaceStore& store, const WorkspaceState& state, const Rows& rows) {
  const std::vector<std::uint8_t> meta_row = VESK_TRY(stored_meta_row(state));
  kv::WriteTxn txn = VESK_TRY(store.db->begin_write());

  const kv::Table meta = VESK_TRY(txn.create_table(kTableMeta));
  VESK_TRY(txn.put(meta, kv::as_bytes(kMetaKey), meta_row));
  VESK_TRY(write_meta_keys(txn, meta, state));
  VESK_TRY(write_changelists(txn, state));
  VESK_TRY(rows.write_all(txn));

  const kv::Table policies = VESK_TRY(txn.create_table(kTableLockPolicies));
  if (VESK_TRY(txn.count(policies)) > 0) VESK_TRY(prune_lock_policy_rows(txn, policies, state));
  for (const auto& [path, policy] : state.lock_policies) {
    const std::uint8_t byte = policy_byte(policy);
    VESK_TRY(txn.put(policies, kv::as_bytes(path), kv::Bytes(&byte, 1)));
  }

  // Only an existing stat cache is pruned; a full save adds no rows to it.
  if (const auto cache = open_optional(txn, kTableStatCache)) {
    if (VESK_TRY(txn.count(*cache)) > 0) {
      const auto stale = VESK_TRY(stale_keys(txn, *cache, [&](const std::string& k) { return rows.has_entry(k); }));
      for (const auto& key : stale) VESK_TRY(txn.remove(*cache, kv::as_bytes(key)));
    }
  }

  // Both tables are absent after their first drop; that is fine.
  (void)txn.drop_table(kTableLegacyState);
  (void)txn.drop_table(kTableLockOverrides);
  return txn.commit();
}

template <class Rows>
CoreResult<DeltaWriteCounts> save_state_delta_from(const WorkspaceStore& store, const WorkspaceState& state,
                                                   const Rows& rows, std::span<const std::string> changed_paths,
                                                   std::span<const std::string> removed_paths) {
  const std::vector<std::uint8_t> meta_row = VESK_TRY(stored_meta_row(state));
  auto txn = VESK_TRY(begin_meta_write(store, state, meta_row));
  if (!txn) {
    VESK_TRY(save_state_from(store, state, rows));
    return DeltaWriteCounts{rows.entry_count(), rows.manifest_count(), state.lock_policies.size(), true};
  }
  VESK_TRY(write_changelists(*txn, state));
  const kv::Table entries = VESK_TRY(txn->create_table(kTableEntries));
  const kv::Table manifests = VESK_TRY(txn->create_table(kTableManifests));
  const kv::Table policies = VESK_TRY(txn->create_table(kTableLockPolicies));

  // Removal outcomes are ignored: a path may have no row in some tables.
  for (const auto& path : removed_paths) {
    (void)txn->remove(entries, kv::as_bytes(path));
    (void)txn->remove(manifests, kv::as_bytes(path));
    (void)txn->remove(policies, kv::as_bytes(path));
  }

  DeltaWriteCounts counts;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kRowBufferBytes);
  for (const auto& path : changed_paths) {
    const auto key = kv::as_bytes(path);
    buffer.clear();
    if (VESK_TRY(rows.encode_entry(path, buffer))) {
      VESK_TRY(txn->put(entries, key, buffer));
      ++counts.entry_rows;
    } else {
      (void)txn->remove(entries, key);
    }
    buffer.clear();
    if (VESK_TRY(rows.encode_manifest(path, buffer))) {
      VESK_TRY(txn->put(manifests, key, buffer));
      ++counts.manifest_rows;
    } else {
      (void)txn->remove(manifests, key);
    }
    if (const auto it = state.lock_policies.find(path); it != state.lock_policies.end()) {
      const std::uint8_t byte = policy_byte(it->second);
      VESK_TRY(txn->put(policies, key, kv::Bytes(&byte, 1)));
      ++counts.lock_policy_rows;
    } else {
      (void)txn->remove(policies, key);
    }
  }
  VESK_TRY(txn->commit());
  return counts;
}

}  // namespace

CoreResult<void> save_state(const WorkspaceStore& store, const WorkspaceState& state) {
  return save_state_from(store, state, MapRows{state});
}

CoreResult<void> save_state(const WorkspaceStore& store, const WorkspaceState& state, const TrackedTable& tracked) {
  return save_state_from(store, state, TableRows{tracked});
}

CoreResult<void> save_meta(const WorkspaceStore& store, const WorkspaceState& state) {
  const std::vector<std::uint8_t> meta_row = VESK_TRY(stored_meta_row(state));
  auto txn = VESK_TRY(begin_meta_write(store, state, meta_row));
  if (txn) return txn->commit();
  {
    kv::ReadTxn read = VESK_TRY(store.db->begin_read());
    const auto legacy = open_optional(read, kTableLegacyState);
    // Nothing stored at all: the given state is the whole of it.
    if (!legacy || !VESK_TRY(read.get(*legacy, kv::as_bytes(kLegacyStateKey)))) return save_state(store, state);
  }
  // Only the legacy single row: it is converted by a full save, and that
  // save takes the entries and manifests from the stored row, the meta from
  // the caller. A state loaded compactly holds them in its table, not in
  // the maps given here: saving those maps would write no entry at all.
  TrackedState stored = VESK_TRY(load_tracked_state(store));
  stored.state.assign_meta(state.meta());
  stored.state.base_root_node_rev_id = state.base_root_node_rev_id;
  stored.state.pinned_cert_sha256 = state.pinned_cert_sha256;
  stored.state.repo_slug = state.repo_slug;
  stored.state.authz_fingerprint = state.authz_fingerprint;
  return save_state(store, stored.state, stored.tracked);
}

CoreResult<DeltaWriteCounts> save_state_delta(const WorkspaceStore& store, const WorkspaceState& state,
                                              std::span<const std::string> changed_paths,
                                              std::span<const std::string> removed_paths) {
  return save_state_delta_from(store, state, MapRows{state}, changed_paths, removed_paths);
}

CoreResult<DeltaWriteCounts> save_state_delta(const WorkspaceStore& store, const WorkspaceState& state,
                                              const TrackedTable& tracked,
                                              std::span<const std::string> changed_paths,
                                              std::span<const std::string> removed_paths) {
  return save_state_delta_from(store, state, TableRows{tracked}, changed_paths, removed_paths);
}

namespace {

// Changes fields of the stored meta row in one write transaction that reads
// it afresh. `patch` takes the meta record or, on a database holding only the
// legacy row, the whole state (its entries and manifests held compact),
// which is then saved whole (converting it).
template <class Patch>
CoreResult<void> patch_stored_meta(const WorkspaceStore& store, const Patch& patch) {
  {
    kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
    const kv::Table meta = VESK_TRY(txn.create_table(kTableMeta));
    const auto row = VESK_TRY(txn.get(meta, kv::as_bytes(kMetaKey)));
    if (row) {
      // The stored token stays in its protected form.
      WorkspaceMetaV2 record = VESK_TRY(decode_meta_row(*row));
      patch(record);
      const std::vector<std::uint8_t> bytes = VESK_TRY(encode_meta_row(record));
      VESK_TRY(txn.put(meta, kv::as_bytes(kMetaKey), bytes));
      return txn.commit();
    }
    VESK_TRY(txn.commit());
  }
  TrackedState loaded = VESK_TRY(load_tracked_state(store));
  patch(loaded.state);
  return save_state(store, loaded.state, loaded.tracked);
}

}  // namespace

CoreResult<void> update_meta(const WorkspaceStore& store, const std::optional<std::string>& pending_upload_session) {
  return patch_stored_meta(store, [&](auto& meta) { meta.pending_upload_session = pending_upload_session; });
}

CoreResult<void> save_role_and_org(const WorkspaceStore& store, const std::string& effective_role,
                                   const std::optional<std::string>& server_org) {
  return patch_stored_meta(store, [&](auto& meta) {
    meta.effective_role = effective_role;
    meta.server_org = server_org;
  });
}

CoreResult<void> save_entry_locks(const WorkspaceStore& store, std::span<const EntryLockChange> changes) {
  if (changes.empty()) return {};
  {
    kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
    const kv::Table meta = VESK_TRY(txn.create_table(kTableMeta));
    if (VESK_TRY(txn.get(meta, kv::as_bytes(kMetaKey)))) {
      const kv::Table entries = VESK_TRY(txn.create_table(kTableEntries));
      const kv::Table overrides = VESK_TRY(txn.create_table(kTableLockOverrides));
      std::vector<std::uint8_t> buffer;
      for (const auto& change : changes) {
        const auto key = kv::as_bytes(change.path);
        const auto row = VESK_TRY(txn.get(entries, key));
        if (!row) continue;
        WorkspaceEntrySnapshot entry = VESK_TRY(
            vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(*row, kWorkspaceRowSchemaVersion, kDbLabel));
        entry.lock_token = change.lock_token;
        entry.lock_owner = change.lock_owner;
        buffer.clear();
        VESK_TRY(encode_record_bin(entry, buffer));
        VESK_TRY(txn.put(entries, key, buffer));
        (void)txn.remove(overrides, key);
      }
      return txn.commit();
    }
    VESK_TRY(txn.commit());
  }
  // Only the legacy single-row form: rewrite it whole, patched.
  TrackedState loaded = VESK_TRY(load_tracked_state(store));
  for (const auto& change : changes) {
    auto entry = loaded.tracked.entry(change.path);
    if (!entry) continue;
    entry->lock_token = change.lock_token;
    entry->lock_owner = change.lock_owner;
    loaded.tracked.put_entry(change.path, std::move(*entry));
  }
  return save_state(store, loaded.state, loaded.tracked);
}

// ---- stat cache ------------------------------------------------------------------

CoreResult<StatCacheRows> load_stat_cache(const WorkspaceStore& store) {
  kv::ReadTxn txn = VESK_TRY(store.db->begin_read());
  StatCacheRows out;
  const auto table = open_optional(txn, kTableStatCache);
  if (!table) return out;
  if (const auto rows = txn.count(*table)) out.reserve(static_cast<std::size_t>(*rows), 0);
  // A row that does not decode only costs a re-hash of its file.
  VESK_TRY(load_table<StatCacheEntry>(txn, *table, out, [](kv::Bytes value) { return decode_stat_cache_row(value); },
                                      true));
  return out;
}

CoreResult<void> save_stat_cache(const WorkspaceStore& store,
                                 std::span<const std::pair<std::string, StatCacheEntry>> writes,
                                 std::span<const std::string> removals) {
  if (writes.empty() && removals.empty()) return {};
  kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
  const kv::Table table = VESK_TRY(txn.create_table(kTableStatCache));
  for (const auto& path : removals) VESK_TRY(txn.remove(table, kv::as_bytes(path)));
  for (const auto& [path, entry] : writes) {
    const std::vector<std::uint8_t> bytes = VESK_TRY(encode_stat_cache_row(entry));
    VESK_TRY(txn.put(table, kv::as_bytes(path), bytes));
  }
  return txn.commit();
}

StatCacheEntry stat_cache_entry_from_metadata(const oslayer::attributes::FileAttributes& attributes) {
  // The oslayer already gives the last write as signed unix nanoseconds (the
  // FILETIME distance from 1970 times 100 on Windows), and the creation time
  // as the raw FILETIME count, which is kept unconverted.
  StatCacheEntry entry;
  entry.size = attributes.size;
  entry.mtime_ns = attributes.mtime_ns;
  entry.ctime_ns = static_cast<__int128>(attributes.creation_filetime);
  return entry;
}

std::optional<StatCacheEntry> refresh_stat_cache_entry(const StatCacheEntry& current_stamp,
                                                       const Blake3Hash& verified_hash,
                                                       const StatCacheEntry* cached) {
  StatCacheEntry fresh = current_stamp;
  fresh.manifest_whole_hash = verified_hash;
  if (cached != nullptr && *cached == fresh) return std::nullopt;
  return fresh;
}

// ---- deleted properties ------------------------------------------------------------

CoreResult<void> put_deleted_props(const WorkspaceStore& store, std::string_view path, std::string_view name) {
  kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
  const kv::Table table = VESK_TRY(txn.create_table(kTableDeletedProps));
  std::vector<std::string> names;
  if (const auto row = VESK_TRY(txn.get(table, kv::as_bytes(path)))) names = VESK_TRY(decode_deleted_props_row(*row));
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.emplace_back(name);
    const std::vector<std::uint8_t> bytes = VESK_TRY(encode_deleted_props_row(names));
    VESK_TRY(txn.put(table, kv::as_bytes(path), bytes));
  }
  return txn.commit();
}

CoreResult<DeletedPropsRows> load_deleted_props(const WorkspaceStore& store) {
  kv::ReadTxn txn = VESK_TRY(store.db->begin_read());
  DeletedPropsRows out;
  const auto table = open_optional(txn, kTableDeletedProps);
  if (!table) return out;
  kv::Cursor cursor = VESK_TRY(txn.cursor(*table));
  for (auto row = VESK_TRY(cursor.first()); row; row = VESK_TRY(cursor.next())) {
    std::vector<std::string> names = VESK_TRY(decode_deleted_props_row(row->value));
    if (!names.empty()) out.emplace_hint(out.end(), key_text(row->key), std::move(names));
  }
  return out;
}

CoreResult<void> remove_deleted_props(const WorkspaceStore& store, std::string_view path, std::string_view name) {
  kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
  const kv::Table table = VESK_TRY(txn.create_table(kTableDeletedProps));
  const auto row = VESK_TRY(txn.get(table, kv::as_bytes(path)));
  if (!row) return txn.commit();
  std::vector<std::string> names = VESK_TRY(decode_deleted_props_row(*row));
  const auto removed = std::erase(names, name);
  if (removed == 0) return txn.commit();
  if (names.empty()) {
    (void)txn.remove(table, kv::as_bytes(path));
  } else {
    const std::vector<std::uint8_t> bytes = VESK_TRY(encode_deleted_props_row(names));
    VESK_TRY(txn.put(table, kv::as_bytes(path), bytes));
  }
  return txn.commit();
}

CoreResult<void> clear_deleted_props(const WorkspaceStore& store, std::span<const std::string> paths) {
  if (paths.empty()) return {};
  kv::WriteTxn txn = VESK_TRY(store.db->begin_write());
  const kv::Table table = VESK_TRY(txn.create_table(kTableDeletedProps));
  for (const auto& path : paths) (void)txn.remove(table, kv::as_bytes(path));
  return txn.commit();
}

// ---- lock overrides ----------------------------------------------------------------

void load_lock_overrides(kv::Txn& txn, WorkspaceState& state) {
  for_each_lock_override(txn, [&](const std::string& path, LockOverride& lock) {
    const auto it = state.entries.find(path);
    if (it != state.entries.end()) {
      it->second.lock_token = std::move(lock.lock_token);
      it->second.lock_owner = std::move(lock.lock_owner);
    }
  });
}

}  // namespace vesk_client::workspace
