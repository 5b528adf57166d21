#pragma once
// The tables of the workspace database and the operations that read and
// write them.
//
//   ws_meta_v2           "meta": enveloped JSON of WorkspaceMetaV2 (token
//                        protected); "base_root_hash", "authz_fingerprint":
//                        32 raw bytes; "pinned_cert_sha256", "repo_slug":
//                        UTF-8 text. A key row exists only while its field
//                        has a value.
//   ws_changelists_v2    id -> description text
//   ws_entries_v2        path -> bare compact WorkspaceEntrySnapshot
//   ws_manifests_v2      path -> bare compact FileManifest
//   ws_lock_policies_v2  path -> one byte, the LockPolicy number (4+ reads None)
//   ws_stat_cache_v2     path -> enveloped JSON of StatCacheEntry
//   ws_deleted_props_v2  path -> enveloped JSON array of property names
//   ws_lock_overrides    path -> bare compact LockOverride (only read; applied
//                        on load, dropped by a full save)
//   ws_state             legacy whole-state row "state" (only read; dropped by
//                        a full save)
//
// Every reader accepts both the envelope and the bare compact form. Store
// failures are Database, encoding failures Serialization; a failed write
// transaction is abandoned, so the database keeps its committed content.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oslayer/attributes.hpp"
#include "vesk-client/workspace/stat_cache_rows.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"
#include "vesk-oplog/kv.hpp"

namespace vesk_client::workspace {

inline constexpr std::string_view kTableMeta = "ws_meta_v2";
inline constexpr std::string_view kTableChangelists = "ws_changelists_v2";
inline constexpr std::string_view kTableEntries = "ws_entries_v2";
inline constexpr std::string_view kTableManifests = "ws_manifests_v2";
inline constexpr std::string_view kTableLockPolicies = "ws_lock_policies_v2";
inline constexpr std::string_view kTableStatCache = "ws_stat_cache_v2";
inline constexpr std::string_view kTableDeletedProps = "ws_deleted_props_v2";
inline constexpr std::string_view kTableLockOverrides = "ws_lock_overrides";
inline constexpr std::string_view kTableLegacyState = "ws_state";

inline constexpr std::string_view kMetaKey = "meta";
inline constexpr std::string_view kBaseRootHashKey = "base_root_hash";
inline constexpr std::string_view kPinnedCertKey = "pinned_cert_sha256";
inline constexpr std::string_view kRepoSlugKey = "repo_slug";
inline constexpr std::string_view kAuthzFingerprintKey = "authz_fingerprint";
inline constexpr std::string_view kLegacyStateKey = "state";

inline constexpr std::string_view kMissingStateMessage = "Missing workspace state";

using EntryRows = std::map<std::string, WorkspaceEntrySnapshot>;
using ManifestRows = std::map<std::string, FileManifest>;
using DeletedPropsRows = std::map<std::string, std::vector<std::string>>;

// ---- row codec ---------------------------------------------------------------

// A table that cannot be opened loads as an empty map; an unreadable or
// undecodable row fails the whole load.
CoreResult<EntryRows> load_entry_rows(vesk_oplog::kv::Txn& txn, std::string_view table);
CoreResult<ManifestRows> load_manifest_rows(vesk_oplog::kv::Txn& txn, std::string_view table);

// Brings the table to exactly the map's rows: removes keys the map lacks,
// then writes every row in key order through one reused buffer.
CoreResult<void> write_entry_rows(vesk_oplog::kv::WriteTxn& txn, std::string_view table, const EntryRows& rows);
CoreResult<void> write_manifest_rows(vesk_oplog::kv::WriteTxn& txn, std::string_view table,
                                     const ManifestRows& rows);

// Remove the rows whose keys the state no longer has: changelist ids,
// tracked entry paths, lock-policy paths. Unreadable rows are skipped.
CoreResult<void> prune_changelist_rows(vesk_oplog::kv::WriteTxn& txn, const vesk_oplog::kv::Table& table,
                                       const WorkspaceState& state);
CoreResult<void> prune_stat_cache_rows(vesk_oplog::kv::WriteTxn& txn, const vesk_oplog::kv::Table& table,
                                       const WorkspaceState& state);
CoreResult<void> prune_lock_policy_rows(vesk_oplog::kv::WriteTxn& txn, const vesk_oplog::kv::Table& table,
                                        const WorkspaceState& state);

// Envelope (schema 1) around compact JSON; readers take schema 1 only, or the
// bare compact form.
CoreResult<WorkspaceMetaV2> decode_meta_row(std::span<const std::uint8_t> bytes);
CoreResult<std::vector<std::uint8_t>> encode_meta_row(const WorkspaceMetaV2& meta);
CoreResult<StatCacheEntry> decode_stat_cache_row(std::span<const std::uint8_t> bytes);
// The entry row of `key` as the tracked table keeps it, read straight from
// the form this client writes for an entry of the common case; nothing for
// any other row, which decode_record then reads (and fails, if it is bad).
std::optional<TrackedTable::PlainEntry> read_plain_entry_row(std::string_view key, std::span<const std::uint8_t> row);
CoreResult<std::vector<std::uint8_t>> encode_stat_cache_row(const StatCacheEntry& entry);
CoreResult<std::vector<std::string>> decode_deleted_props_row(std::span<const std::uint8_t> bytes);
CoreResult<std::vector<std::uint8_t>> encode_deleted_props_row(const std::vector<std::string>& names);

// ---- the workspace state -------------------------------------------------------

// The whole state in one read transaction, from the v2 tables or else the
// legacy ws_state row; the token in plain form and the lock overrides applied.
CoreResult<WorkspaceState> load_state(const WorkspaceStore& store);
// The state with its entries and manifests in compact form: `state` has
// every other field and empty maps. Reads the tracked rows once, straight
// into the table; the same answers and errors as load_state. With
// `with_stat_cache` also the stat cache by the table's ids (read in the same
// pass as the tracked rows), whose failure comes after any of the state's.
struct TrackedState {
  WorkspaceState state;
  TrackedTable tracked;
  TrackedStatCache stat_cache;  // empty unless asked for
};
CoreResult<TrackedState> load_tracked_state(const WorkspaceStore& store, bool with_stat_cache = false);
// The whole state in one write transaction; drops ws_state and
// ws_lock_overrides and the stat-cache rows of untracked paths.
CoreResult<void> save_state(const WorkspaceStore& store, const WorkspaceState& state);
// The same with the entries and manifests of `tracked` (the state's maps are
// not read): for a state loaded by load_tracked_state.
CoreResult<void> save_state(const WorkspaceStore& store, const WorkspaceState& state, const TrackedTable& tracked);
// Only the ws_meta_v2 rows. When the "meta" row is missing, a full save: of
// the stored legacy row's entries with this state's meta fields (the maps
// given here are not read then, so a state loaded compactly loses nothing),
// or of this state when nothing is stored yet.
CoreResult<void> save_meta(const WorkspaceStore& store, const WorkspaceState& state);

// What a delta save wrote, for callers and tests that check its reach.
struct DeltaWriteCounts {
  std::size_t entry_rows = 0;
  std::size_t manifest_rows = 0;
  std::size_t lock_policy_rows = 0;
  bool full_save = false;  // the "meta" row was missing, so everything was written
};
// The meta rows, every changelist, and only the given paths' rows of the
// entries, manifests and lock-policy tables. Removals run first; a changed
// path the state lacks is removed.
CoreResult<DeltaWriteCounts> save_state_delta(const WorkspaceStore& store, const WorkspaceState& state,
                                              std::span<const std::string> changed_paths,
                                              std::span<const std::string> removed_paths);
// The same with the entries and manifests of `tracked`; its full save, on a
// database without the "meta" row, writes the table's rows too, so a state
// loaded by load_tracked_state loses none.
CoreResult<DeltaWriteCounts> save_state_delta(const WorkspaceStore& store, const WorkspaceState& state,
                                              const TrackedTable& tracked,
                                              std::span<const std::string> changed_paths,
                                              std::span<const std::string> removed_paths);
// Sets only pending_upload_session of the stored state.
CoreResult<void> update_meta(const WorkspaceStore& store, const std::optional<std::string>& pending_upload_session);
// Sets only effective_role and server_org, in one write transaction that
// reads the meta row afresh, so a caller holding an older state never rolls
// back a base revision or branch another operation saved meanwhile.
CoreResult<void> save_role_and_org(const WorkspaceStore& store, const std::string& effective_role,
                                   const std::optional<std::string>& server_org);
// The lock fields one entry is to take.
struct EntryLockChange {
  std::string path;  // the entry's key
  std::optional<std::string> lock_token;
  std::optional<std::string> lock_owner;
};
// Writes only lock_token and lock_owner of each entry still stored, in one
// write transaction that reads each row afresh, so a caller holding an older
// state never rolls back what another operation saved meanwhile. An entry
// gone meanwhile is skipped; a lock override row of the path is dropped.
CoreResult<void> save_entry_locks(const WorkspaceStore& store, std::span<const EntryLockChange> changes);
// The four key rows of ws_meta_v2, inside the caller's write transaction.
CoreResult<void> write_meta_keys(vesk_oplog::kv::WriteTxn& txn, const vesk_oplog::kv::Table& meta_table,
                                 const WorkspaceState& state);

// ---- stat cache ------------------------------------------------------------------

// Rows that do not decode are left out.
CoreResult<StatCacheRows> load_stat_cache(const WorkspaceStore& store);
// The rows of the table's paths, by id; rows of other paths are left out. A
// table with changes not folded in gets an empty cache.
CoreResult<TrackedStatCache> load_stat_cache(const WorkspaceStore& store, const TrackedTable& tracked);
// One write transaction: removals first, then the writes. Empty input opens
// no transaction.
CoreResult<void> save_stat_cache(const WorkspaceStore& store,
                                 std::span<const std::pair<std::string, StatCacheEntry>> writes,
                                 std::span<const std::string> removals);

// The stamp of a file (size, last write in unix ns, creation FILETIME count);
// the hash is left zero for the caller to fill.
StatCacheEntry stat_cache_entry_from_metadata(const oslayer::attributes::FileAttributes& attributes);
// The entry to write for a file whose content was just verified, or nothing
// when the cached entry already says the same.
std::optional<StatCacheEntry> refresh_stat_cache_entry(const StatCacheEntry& current_stamp,
                                                       const Blake3Hash& verified_hash,
                                                       const StatCacheEntry* cached);

// ---- deleted properties ------------------------------------------------------------

CoreResult<void> put_deleted_props(const WorkspaceStore& store, std::string_view path, std::string_view name);
CoreResult<DeletedPropsRows> load_deleted_props(const WorkspaceStore& store);
CoreResult<void> remove_deleted_props(const WorkspaceStore& store, std::string_view path, std::string_view name);
CoreResult<void> clear_deleted_props(const WorkspaceStore& store, std::span<const std::string> paths);

// ---- lock overrides ----------------------------------------------------------------

// Applies ws_lock_overrides to the state's entries inside the caller's read
// transaction. Never fails: anything unreadable is skipped.
void load_lock_overrides(vesk_oplog::kv::Txn& txn, WorkspaceState& state);

}  // namespace vesk_client::workspace
