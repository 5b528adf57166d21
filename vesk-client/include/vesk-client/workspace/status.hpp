#pragma once
// The status scan: which tracked entries differ from the disk, which files
// are not tracked yet, and (for the reconcile of offline edits) the
// differences sorted into modified, untracked, missing and moved files.
//
// Tracked entries are examined on the data-parallel pool. A clean file is
// read only when its metadata does not match its stat-cache row, or its
// last-write time is less than 2 s old: a file written just before the scan
// may be written again within one tick of the file system's clock without
// any change to its size or time stamp, so such a file is neither trusted nor
// given a row. The stat cache itself lives in the workspace database; the
// scan reads and writes it through StatCacheIo, so it needs nothing of the
// database here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-client/workspace/stat_cache_rows.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

inline constexpr std::size_t kUntrackedRowLimit = 10'000;
// A cache row is trusted only once its file has been still this long.
inline constexpr __int128 kStatCacheSettleNs = 2'000'000'000;
// Up to this size a file is hashed from one buffer; above it, streamed.
inline constexpr std::uint64_t kWholeReadMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kHashBlockBytes = 65'536;
inline constexpr std::size_t kParallelHashMinBytes = 131'072;

inline constexpr std::string_view kStatusModified = "modified";
inline constexpr std::string_view kStatusMissing = "missing";
inline constexpr std::string_view kStatusUntracked = "untracked";
inline constexpr std::string_view kStateClean = "clean";

struct StatusEntry {
  std::string path;
  std::string status;  // "modified", "missing" or the entry's scheduled state
  std::string changelist_id;
  std::optional<std::string> lock_owner;
  std::optional<std::string> lock_token;
  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

struct StatusRow {
  std::string path;
  std::string status = std::string(kStatusUntracked);
  std::string changelist_id = kDefaultChangelistId;
  std::optional<std::string> lock_owner;
  friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

struct MovedFile {
  std::string from;  // the tracked path whose file is missing
  std::string to;    // the untracked path holding the same content
  std::uint64_t size = 0;
  friend bool operator==(const MovedFile&, const MovedFile&) = default;
};

struct StatusSummary {
  std::vector<std::string> modified;
  std::vector<std::string> untracked;
  std::vector<std::string> missing;
  std::vector<MovedFile> moved;

  std::size_t total_changes() const { return modified.size() + untracked.size() + missing.size() + moved.size(); }
};

// What the reconcile dialog asks the reconcile operation to apply.
struct ChangelistView {
  std::string target_changelist = kDefaultChangelistId;  // "" also means "default"
  std::optional<std::string> scope;
  std::optional<std::vector<std::string>> selected_paths;
  bool include_modified = true;
  bool include_untracked = true;
  bool include_missing = true;
  bool include_moved = true;
  bool auto_lock = false;

  static ChangelistView default_view() { return {}; }
  friend bool operator==(const ChangelistView&, const ChangelistView&) = default;
};

// Stat-cache rows by workspace-relative path.
using StatCache = StatCacheRows;
using StatCacheUpdates = std::vector<std::pair<std::string, StatCacheEntry>>;

// How the scan reaches the stat cache of the workspace database: `load`
// reads every row; `save` upserts the given rows (deleting none). An unset
// `load` reads as an empty cache, an unset `save` drops the updates.
struct StatCacheIo {
  std::function<CoreResult<StatCache>()> load;
  std::function<CoreResult<void>(const StatCacheUpdates&)> save;
};

// Whether a file last written at `mtime_ns` has been still long enough at
// `now_ns` (kStatCacheSettleNs; a time in the future never has) for a
// stat-cache row of it to be trusted or stored: within the file system's
// time-stamp tick an edit can leave size and times as they were.
bool stat_row_settled(__int128 mtime_ns, unsigned __int128 now_ns);

// The stat-cache row to store for a file whose stamp, with the hash its
// content was just verified to have, is `fresh`: none while the file has not
// settled at `now_ns`, nor when `cached` already says the same. The status
// scan and every operation that stores rows for files it hashed or wrote go
// through this, with `now_ns` read once before they look at any file.
std::optional<StatCacheEntry> settled_stat_row(const StatCacheEntry& fresh, unsigned __int128 now_ns,
                                               const StatCacheEntry* cached = nullptr);

// The result of the change test of one clean entry.
struct ContentChange {
  bool changed = false;
  std::optional<StatCacheEntry> cache_update;
};

// Compares a tracked entry with the item at `full` (links not followed).
// Never fails: an item that is missing, cannot be read or hashed, or is of
// another type than the entry (a folder or link where a file was, a file or
// folder where a link was, anything but a folder where a folder was) is
// changed, except that a missing item of an entry scheduled "deleted" is not.
// `now_ns` is unix_now_nanos() read once per scan.
ContentChange entry_content_changed(const std::filesystem::path& full, const WorkspaceEntrySnapshot& entry,
                                    const FileManifest* manifest, const StatCacheEntry* cache_row,
                                    unsigned __int128 now_ns);

// The result of examining the tracked entries, before any cache write.
struct TrackedScan {
  std::vector<StatusEntry> entries;  // sorted by path
  StatCacheUpdates cache_updates;    // in entry order
};

// Examines the entries of `state` (only those the dirty hint keeps: every
// entry not "clean", and the clean ones whose path, or the path with ASCII
// letters lowered, is in the hint). Never touches the database.
CoreResult<TrackedScan> scan_tracked_entries(const std::filesystem::path& root, const WorkspaceState& state,
                                             const StatCache& cache,
                                             const std::optional<std::set<std::string>>& dirty_hint,
                                             unsigned __int128 now_ns);
// The same over the compact table of a state's entries and manifests.
CoreResult<TrackedScan> scan_tracked_entries(const std::filesystem::path& root, const TrackedTable& tracked,
                                             const StatCache& cache,
                                             const std::optional<std::set<std::string>>& dirty_hint,
                                             unsigned __int128 now_ns);

// The tracked entries that differ from the disk, sorted by path. A failure
// of `io.load` is the scan's error; with `update_cache` on, the refreshed rows
// go to `io.save`, whose failure is ignored (the next scan hashes again).
CoreResult<std::vector<StatusEntry>> status_scan_with(const std::filesystem::path& root,
                                                      const WorkspaceState& state, bool update_cache,
                                                      const std::optional<std::set<std::string>>& dirty_hint,
                                                      const StatCacheIo& io);

CoreResult<std::vector<StatusEntry>> status_scan_with(const std::filesystem::path& root,
                                                      const TrackedTable& tracked, bool update_cache,
                                                      const std::optional<std::set<std::string>>& dirty_hint,
                                                      const StatCacheIo& io);

// status_scan_with without a dirty hint.
CoreResult<std::vector<StatusEntry>> status_scan(const std::filesystem::path& root, const WorkspaceState& state,
                                                 bool update_cache, const StatCacheIo& io);

// Files and links below `root` that are not tracked and not ignored, sorted
// by path (UTF-8 bytes), at most 10,000. A file or link where a tracked
// folder was is listed like any new file. Never fails: unreadable folders are
// skipped.
std::vector<StatusRow> list_untracked(const std::filesystem::path& root, const WorkspaceState& state);
std::vector<StatusRow> list_untracked(const std::filesystem::path& root, const TrackedTable& tracked);

// A status scan and the untracked listing together, as one refresh shows
// them: the tracked checks run on the pool while the untracked walk runs
// beside them (the stat cache is loaded before and saved after, on the
// calling thread). The same results as status_scan_with then list_untracked.
struct ScanWithUntracked {
  std::vector<StatusEntry> entries;  // as status_scan_with
  std::vector<StatusRow> untracked;  // as list_untracked
};
CoreResult<ScanWithUntracked> scan_with_untracked(const std::filesystem::path& root, const WorkspaceState& state,
                                                  bool update_cache,
                                                  const std::optional<std::set<std::string>>& dirty_hint,
                                                  const StatCacheIo& io);
// Each scan above also reads the compact table of a state's entries and
// manifests (TrackedTable), with the same answers; a table with changes not
// yet folded in is scanned through a rebuilt copy.
CoreResult<ScanWithUntracked> scan_with_untracked(const std::filesystem::path& root, const TrackedTable& tracked,
                                                  bool update_cache,
                                                  const std::optional<std::set<std::string>>& dirty_hint,
                                                  const StatCacheIo& io);

// The same with the stat cache kept by the table's ids (load_stat_cache for
// this table, unchanged since; for a table with changes not folded in the
// cache is not used) and `save` for the refreshed rows.
CoreResult<TrackedScan> scan_tracked_entries(const std::filesystem::path& root, const TrackedTable& tracked,
                                             const TrackedStatCache& cache,
                                             const std::optional<std::set<std::string>>& dirty_hint,
                                             unsigned __int128 now_ns);
CoreResult<ScanWithUntracked> scan_with_untracked(
    const std::filesystem::path& root, const TrackedTable& tracked, const TrackedStatCache& cache,
    bool update_cache, const std::optional<std::set<std::string>>& dirty_hint,
    const std::function<CoreResult<void>(const StatCacheUpdates&)>& save);

// Without a scope every path is in scope; else the scope (trimmed, "\" read
// as "/", slashes at both ends removed) names a path or a folder.
bool path_in_scope(std::string_view path, const std::optional<std::string>& scope);

// The differences of the workspace for the reconcile: modified clean files,
// untracked, missing, and moves (a missing file whose size and content hash
// an untracked file has).
CoreResult<StatusSummary> classify_entries(const std::filesystem::path& root, const WorkspaceState& state,
                                           const StatCacheIo& io, const std::optional<std::string>& scope);
// The same over the compact table, with its stat cache by id.
CoreResult<StatusSummary> classify_entries(const std::filesystem::path& root, const TrackedTable& tracked,
                                           const TrackedStatCache& cache, const std::optional<std::string>& scope);

// ---- on the workspace database of `root` ------------------------------------

// The scans above with the stat cache of the workspace database (loaded
// whole; updates upserted in one transaction).
CoreResult<std::vector<StatusEntry>> status_scan_with(const std::filesystem::path& root,
                                                      const WorkspaceState& state, bool update_cache,
                                                      const std::optional<std::set<std::string>>& dirty_hint);
CoreResult<std::vector<StatusEntry>> status_scan(const std::filesystem::path& root, const WorkspaceState& state,
                                                 bool update_cache);
// Opens the store of `root`, loads its state (tracked rows into the compact
// table, the stat cache by its ids) and classifies.
CoreResult<StatusSummary> classify_entries(const std::filesystem::path& root, const std::optional<std::string>& scope);

}  // namespace vesk_client::workspace
