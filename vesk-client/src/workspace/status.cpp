#include "vesk-client/workspace/status.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <string_view>

#include "oslayer/attributes.hpp"
#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "walk.hpp"

namespace vesk_client::workspace {

namespace fs = std::filesystem;
namespace attrs = oslayer::attributes;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreError;

namespace {

constexpr std::string_view state_deleted = "deleted";

// Reused read buffer of each worker thread. A worker that waits inside a
// parallel hash can pick up another entry's job on the same thread, so a job
// takes the buffer out of its slot for as long as it uses it.
thread_local std::vector<std::uint8_t> tl_read_buffer;

struct BufferLease {
  std::vector<std::uint8_t> buf = std::move(tl_read_buffer);
  ~BufferLease() {
    // Keep the larger of two buffers when a nested job left one behind.
    if (buf.capacity() >= tl_read_buffer.capacity()) tl_read_buffer = std::move(buf);
  }
};

// The file's digest, or none when it cannot be opened or read.
std::optional<Blake3Hash> hash_for_status(const fs::path& full, std::uint64_t size) {
  auto file = oslayer::file::File::open(full, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  vesk_core::hash::Blake3Hasher hasher;
  if (size > kWholeReadMaxBytes) {
    std::vector<std::uint8_t> block(kHashBlockBytes);
    for (;;) {
      auto n = file->read(block);  // retries interrupted reads
      if (!n) return std::nullopt;
      if (*n == 0) break;
      hasher.update(std::span<const std::uint8_t>(block.data(), *n));
    }
    return hasher.finalize();
  }
  BufferLease lease;
  auto& buf = lease.buf;
  buf.clear();
  buf.reserve(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == buf.size()) buf.resize(std::max<std::size_t>(buf.capacity(), filled + kHashBlockBytes));
    auto n = file->read(std::span<std::uint8_t>(buf.data() + filled, buf.size() - filled));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    filled += *n;
  }
  const std::span<const std::uint8_t> content(buf.data(), filled);
  if (filled >= kParallelHashMinBytes)
    hasher.update_parallel(content);
  else
    hasher.update(content);
  return hasher.finalize();
}

__int128 saturating_diff(unsigned __int128 now, __int128 then) {
  constexpr auto max = std::numeric_limits<__int128>::max();
  const __int128 n = now > static_cast<unsigned __int128>(max) ? max : static_cast<__int128>(now);
  // then is a 64-bit time stamp in practice; guard the general case anyway.
  if (then < 0 && n > max + then) return max;
  return n - then;
}

bool is_folder_entry(const WorkspaceEntrySnapshot& e) {
  return std::holds_alternative<vesk_core::records::NodeKind::Directory>(e.kind.value);
}

using Kind = TrackedTable::Kind;

// What the scans read of one tracked entry, from either form of the state.
// The views hold while the entry's source is not changed or stepped on.
struct Tracked {
  std::string_view path;
  Kind kind = Kind::File;
  bool is_dehydrated = false;
  std::uint64_t logical_size = 0;
  std::string_view symlink_target;
  std::string_view scheduled_state;
  std::string_view changelist_id;
  const std::optional<std::string>* lock_owner = nullptr;
  const std::optional<std::string>* lock_token = nullptr;
  bool has_manifest = false;
  Blake3Hash manifest_whole_hash{};
};

Tracked tracked_of(std::string_view path, const WorkspaceEntrySnapshot& e, const FileManifest* manifest) {
  Tracked t;
  t.path = path;
  t.kind = static_cast<Kind>(e.kind.value.index());
  t.is_dehydrated = e.is_dehydrated;
  if (const auto* file = std::get_if<vesk_core::records::NodeKind::File>(&e.kind.value))
    t.logical_size = file->logical_size;
  if (const auto* link = std::get_if<vesk_core::records::NodeKind::Symlink>(&e.kind.value))
    t.symlink_target = link->target_utf8;
  t.scheduled_state = e.scheduled_state;
  t.changelist_id = e.changelist_id;
  t.lock_owner = &e.lock_owner;
  t.lock_token = &e.lock_token;
  if (manifest != nullptr) {
    t.has_manifest = true;
    t.manifest_whole_hash = manifest->whole_file_blake3();
  }
  return t;
}

Tracked tracked_of(const TrackedTable::View& v) {
  Tracked t;
  t.path = v.path();
  t.kind = v.kind();
  t.is_dehydrated = v.is_dehydrated();
  t.logical_size = v.logical_size();
  if (t.kind == Kind::Symlink) t.symlink_target = v.symlink_target();
  t.scheduled_state = v.scheduled_state();
  t.changelist_id = v.changelist_id();
  t.lock_owner = &v.lock_owner();
  t.lock_token = &v.lock_token();
  if (v.has_manifest()) {
    t.has_manifest = true;
    t.manifest_whole_hash = v.manifest_whole_hash();
  }
  return t;
}

// Finds the tracked entry of each item the untracked walk meets. The walk
// visits a folder's items in name order, which is the entries' order, so each
// open folder keeps a position in the entries from which its next item is a
// step or two away: no tree search per item. `Entries` says how a position
// is held and stepped: MapEntries over the state's map, TableEntries over the
// compact table.
template <class Entries>
class TrackedLookup {
 public:
  explicit TrackedLookup(const typename Entries::Source& source) : source_(source) {}

  // nullopt: not tracked; else whether the entry is a folder.
  std::optional<bool> tracked_folder(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    const std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
    while (!open_.empty() && open_.back().folder != parent && !is_within(open_.back().folder, parent)) open_.pop_back();
    if (open_.empty() || open_.back().folder != parent)
      open_.push_back(Level{std::string(parent), Entries::lower_bound(source_, rel)});
    auto& at = open_.back().at;
    for (int step = 0; step < 4 && at.valid() && at.path() < rel; ++step) at.step();
    if (at.valid() && at.path() < rel) at = Entries::lower_bound(source_, rel);
    if (!at.valid() || at.path() != rel) return std::nullopt;
    return at.is_folder();
  }
  bool is_tracked_folder(const std::string& rel) { return tracked_folder(rel).value_or(false); }
  // A file or link where a tracked folder was is new content: the folder's
  // entry shows as changed and the item as untracked, so an add takes it.
  bool is_tracked_as_non_folder(const std::string& rel) {
    const auto folder = tracked_folder(rel);
    return folder && !*folder;
  }

 private:
  struct Level {
    std::string folder;
    typename Entries::Position at;
  };

  static bool is_within(std::string_view folder, std::string_view path) {
    return folder.empty() || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
  }

  const typename Entries::Source& source_;
  std::vector<Level> open_;
};

struct MapEntries {
  using Source = std::map<std::string, WorkspaceEntrySnapshot>;
  struct Position {
    const Source* map = nullptr;
    Source::const_iterator it;
    bool valid() const { return it != map->end(); }
    std::string_view path() const { return it->first; }
    void step() { ++it; }
    bool is_folder() const { return is_folder_entry(it->second); }
  };
  static Position lower_bound(const Source& map, std::string_view rel) { return {&map, map.lower_bound(std::string(rel))}; }
};

// Over a compacted table: a position is an id read through its own reader.
// Ids of manifest-only paths are passed like any other and answer as
// untracked.
struct TableEntries {
  using Source = TrackedTable;
  struct Position {
    const TrackedTable* table = nullptr;
    std::uint32_t id = 0;
    std::optional<TrackedTable::Reader> reader;
    std::optional<TrackedTable::View> view;
    bool valid() const { return view.has_value(); }
    std::string_view path() const { return view->path(); }
    void step() { seek(id + 1); }
    bool is_folder() const { return view->has_entry() && view->is_folder(); }
    void seek(std::uint32_t to) {
      id = to;
      if (id >= table->size())
        view.reset();
      else
        view = reader->at(id);
    }
    Position() = default;
    Position(const Position& o) : table(o.table), reader(o.reader) { seek_copy(o); }
    Position& operator=(const Position& o) {
      table = o.table;
      reader = o.reader;
      seek_copy(o);
      return *this;
    }
    // A copied reader holds its own path text: the view is read again.
    void seek_copy(const Position& o) {
      id = o.id;
      if (o.view) seek(o.id); else view.reset();
    }
  };
  static Position lower_bound(const TrackedTable& table, std::string_view rel) {
    Position p;
    p.table = &table;
    p.reader.emplace(table);
    p.seek(table.lower_bound(rel));
    return p;
  }
};

bool has_ancestor_in(std::string_view path, const std::set<std::string, std::less<>>& folders) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (folders.contains(path.substr(0, slash))) return true;
  return false;
}

bool is_folder(const attrs::FileAttributes& meta) { return meta.directory && !meta.symlink; }

// `full_path()` gives the item's path as text, for the few checks that open
// the item: most entries are judged by their stat alone.
template <class FullPath>
ContentChange change_test(const FullPath& full_path, const Tracked& entry, const StatCacheEntry* cache_row,
                          unsigned __int128 now_ns, const attrs::FileAttributes& meta) {
  constexpr ContentChange changed{true, std::nullopt};
  // An item of another type than the entry's is a change whatever its size.
  if (entry.kind == Kind::Directory) return is_folder(meta) ? ContentChange{} : changed;
  if (entry.kind == Kind::Symlink) {
    // A plain file here may be the "vesk-symlink:" placeholder that stands in
    // for a link where none can be made; read_symlink_target reads both.
    if (is_folder(meta)) return changed;
    const auto target = read_symlink_target(fs::path(full_path()));
    return ContentChange{!target || *target != entry.symlink_target, std::nullopt};
  }
  if (meta.directory || meta.symlink) return changed;
  if (entry.is_dehydrated) {
    const FileMeta fm = FileMeta::from_attributes(meta);
    if (fm.is_placeholder_or_readonly()) return {};
  }
  if (meta.size != entry.logical_size) return changed;
  if (!entry.has_manifest || meta.size == 0) return {};

  const StatCacheEntry fresh{.size = meta.size,
                             .mtime_ns = meta.mtime_ns,
                             .ctime_ns = static_cast<__int128>(meta.creation_filetime),
                             .manifest_whole_hash = entry.manifest_whole_hash};
  const bool settled = stat_row_settled(fresh.mtime_ns, now_ns);
  if (cache_row != nullptr && *cache_row == fresh && settled) return {};

  // Content that cannot be read cannot be shown to be the committed one.
  const auto digest = hash_for_status(fs::path(full_path()), meta.size);
  if (!digest || *digest != fresh.manifest_whole_hash) return changed;
  // Equal content. A file still inside its time-stamp tick may be written
  // again without its stat changing, so it gets no row and is hashed again
  // next time; else a row only when there is none or it says something else.
  return ContentChange{false, settled_stat_row(fresh, now_ns, cache_row)};
}

// Looks keys up in a map in increasing key order: a step or two on from the
// last key found, else a fresh search. Keys must come in increasing order.
template <class Map>
class OrderedFinder {
 public:
  explicit OrderedFinder(const Map& map) : map_(&map), it_(map.begin()) {}

  const typename Map::mapped_type* find(std::string_view key) {
    for (int step = 0; step < 4 && it_ != map_->end() && it_->first < key; ++step) ++it_;
    if (it_ != map_->end() && it_->first < key) it_ = map_->lower_bound(typename Map::key_type(key));
    if (it_ == map_->end() || it_->first != key) return nullptr;
    return &it_->second;
  }

 private:
  const Map* map_;
  typename Map::const_iterator it_;
};

struct Examined {
  std::optional<StatusEntry> status;
  std::optional<StatCacheEntry> cache_update;
};

StatusEntry status_of(const Tracked& entry, std::string_view status) {
  return {.path = std::string(entry.path),
          .status = std::string(status),
          .changelist_id = std::string(entry.changelist_id),
          .lock_owner = *entry.lock_owner,
          .lock_token = *entry.lock_token};
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_always_excluded(std::string_view name) { return name == ".git" || name == kMetadataDirName; }

std::string_view trim_blanks(std::string_view s) {
  // The scope comes from a text field; ASCII white space is what it carries.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool stat_row_settled(__int128 mtime_ns, unsigned __int128 now_ns) {
  return saturating_diff(now_ns, mtime_ns) >= kStatCacheSettleNs;
}

std::optional<StatCacheEntry> settled_stat_row(const StatCacheEntry& fresh, unsigned __int128 now_ns,
                                               const StatCacheEntry* cached) {
  if (!stat_row_settled(fresh.mtime_ns, now_ns)) return std::nullopt;
  if (cached != nullptr && *cached == fresh) return std::nullopt;
  return fresh;
}

ContentChange entry_content_changed(const fs::path& full, const WorkspaceEntrySnapshot& entry,
                                    const FileManifest* manifest, const StatCacheEntry* cache_row,
                                    unsigned __int128 now_ns) {
  auto meta = attrs::get_attributes(full, false);
  if (!meta) return ContentChange{entry.scheduled_state != state_deleted, std::nullopt};
  return change_test([&]() -> const std::string& { return full.native(); }, tracked_of(entry.rel_path, entry, manifest),
                     cache_row, now_ns, *meta);
}

namespace {

// The state's maps as the scan reads them: the entries by index, each with
// its manifest. A cursor reads indexes in increasing order.
class MapScanSource {
 public:
  explicit MapScanSource(const WorkspaceState& state) : state_(state) {
    items_.reserve(state.entries.size());
    for (const auto& item : state.entries) items_.push_back(&item);
  }
  std::size_t count() const { return items_.size(); }

  class Cursor {
   public:
    explicit Cursor(const MapScanSource& source) : source_(source), manifests_(source.state_.manifests) {}
    std::optional<Tracked> at(std::size_t i) {
      const auto& [path, entry] = *source_.items_[i];
      return tracked_of(path, entry, manifests_.find(path));
    }

   private:
    const MapScanSource& source_;
    OrderedFinder<std::map<std::string, FileManifest>> manifests_;
  };

 private:
  const WorkspaceState& state_;
  std::vector<const std::pair<const std::string, WorkspaceEntrySnapshot>*> items_;
};

// The table as the scans read it: itself when compacted, else a rebuilt copy.
class CompactedTable {
 public:
  explicit CompactedTable(const TrackedTable& table) : table_(&table) {
    if (!table.compacted()) {
      owned_.emplace(table);
      owned_->compact();
      table_ = &*owned_;
    }
  }
  const TrackedTable& get() const { return *table_; }

 private:
  const TrackedTable* table_;
  std::optional<TrackedTable> owned_;
};

// The compact table as the scan reads it: by id, which needs a table
// without changes; a changed one is scanned through a rebuilt copy.
class TableScanSource {
 public:
  explicit TableScanSource(const TrackedTable& table) : table_(table) {}
  std::size_t count() const { return table_.get().size(); }
  bool has_entry_at(std::size_t i) const { return table_.get().has_entry_at(static_cast<std::uint32_t>(i)); }

  class Cursor {
   public:
    explicit Cursor(const TableScanSource& source) : reader_(source.table_.get()) {}
    // Nothing for a path with only a manifest.
    std::optional<Tracked> at(std::size_t i) {
      const TrackedTable::View v = reader_.at(static_cast<std::uint32_t>(i));
      if (!v.has_entry()) return std::nullopt;
      return tracked_of(v);
    }

   private:
    TrackedTable::Reader reader_;
  };

 private:
  CompactedTable table_;
};

// The stat-cache row of an entry: by path from rows read in path order, or
// by the entry's id from a cache kept by id.
struct RowsByPath {
  OrderedFinder<StatCache> finder;
  bool empty = false;
  explicit RowsByPath(const StatCache& cache) : finder(cache), empty(cache.empty()) {}
  const StatCacheEntry* find(std::uint32_t, std::string_view path) { return empty ? nullptr : finder.find(path); }
};
struct RowsById {
  const TrackedStatCache* cache;
  StatCacheEntry row;
  explicit RowsById(const TrackedStatCache& c) : cache(&c) {}
  const StatCacheEntry* find(std::uint32_t id, std::string_view) {
    const auto found = cache->at(id);
    if (!found) return nullptr;
    row = *found;
    return &row;
  }
};
inline RowsByPath rows_lookup(const StatCache& cache) { return RowsByPath(cache); }
inline RowsById rows_lookup(const TrackedStatCache& cache) { return RowsById(cache); }

template <class Source, class Cache>
CoreResult<TrackedScan> scan_tracked(const fs::path& root, const Source& source, const Cache& cache,
                                     const std::optional<std::set<std::string>>& dirty_hint,
                                     unsigned __int128 now_ns) {
  std::vector<std::uint32_t> kept;
  kept.reserve(source.count());
  bool listed = false;
  if constexpr (requires { source.has_entry_at(std::size_t{0}); }) {
    // Without a hint every entry is kept: the table says which ids have one
    // without making each path and record (a tenth of the scan, in one thread).
    if (!dirty_hint) {
      for (std::size_t i = 0; i < source.count(); ++i)
        if (source.has_entry_at(i)) kept.push_back(static_cast<std::uint32_t>(i));
      listed = true;
    }
  }
  if (!listed) {
    typename Source::Cursor cursor(source);
    for (std::size_t i = 0; i < source.count(); ++i) {
      const std::optional<Tracked> entry = cursor.at(i);
      if (!entry) continue;
      if (dirty_hint && entry->scheduled_state == kStateClean && !dirty_hint->contains(std::string(entry->path)) &&
          !dirty_hint->contains(ascii_lower(entry->path)))
        continue;
      kept.push_back(static_cast<std::uint32_t>(i));
    }
  }

  // Every entry's path is the root's text joined with its relative path, as
  // workspace_abs_path joins them (separators included), without a path
  // object per entry.
  const std::string probe = workspace_abs_path(root, "a/b").native();
  const bool backslashes = probe.ends_with("a\\b");
  const std::string prefix = probe.substr(0, probe.size() - 3);
  const auto full_text = [&](std::string_view rel) {
    if (rel.empty()) return root.native();
    std::string out;
    out.reserve(prefix.size() + rel.size());
    out.append(prefix).append(rel);
    if (backslashes) std::replace(out.begin() + static_cast<std::ptrdiff_t>(prefix.size()), out.end(), '/', '\\');
    return out;
  };
  // Entries come in path order, so a batch finds most of a folder's entries
  // one after the other: the folder is opened once and they are stat'ed by
  // name relative to it, so a clean entry costs no path text at all. Anything
  // that fails that way takes the full path, so the result never depends on
  // the route.
  struct OpenFolder {
    std::string rel;  // the folder's relative path ("" for the root)
    bool opened = false;
    std::optional<attrs::Folder> folder;
  };
  const auto stat_of = [&](const Tracked& entry, std::string_view rel,
                           OpenFolder& cached) -> oslayer::IoResult<attrs::FileAttributes> {
    // Only a dehydrated entry's check looks at the placeholder attribute;
    // every other entry is judged by its stat (and content) alone.
    if (entry.is_dehydrated) return attrs::get_attributes(fs::path(full_text(rel)), false);
    const std::size_t slash = rel.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    if (!rel.empty() && name_at < rel.size() && (slash == std::string::npos || slash > 0)) {
      const std::string_view folder(rel.data(), slash == std::string::npos ? 0 : slash);
      if (!cached.opened || cached.rel != folder) {
        cached.rel = std::string(folder);
        cached.opened = true;
        auto opened = attrs::Folder::open(fs::path(full_text(folder)));
        if (opened)
          cached.folder.emplace(std::move(*opened));
        else
          cached.folder.reset();
      }
      // The name is the tail of `rel`, which views a whole string (a map key
      // or a reader's path), so it ends where that string's text does.
      if (cached.folder)
        if (auto meta = cached.folder->stat_entry(rel.data() + name_at)) return meta;
    }
    return attrs::get_stat_attributes(fs::path(full_text(rel)), false);
  };
  struct Lookups {
    typename Source::Cursor entries;
    decltype(rows_lookup(std::declval<const Cache&>())) rows;
    OpenFolder folder;
  };
  const auto examine = [&](std::size_t i, Lookups& at) -> Examined {
    const Tracked entry = *at.entries.at(kept[i]);
    const std::string_view path = entry.path;
    if (entry.scheduled_state != kStateClean) return Examined{status_of(entry, entry.scheduled_state), std::nullopt};
    auto meta = stat_of(entry, path, at.folder);
    if (!meta) return Examined{status_of(entry, kStatusMissing), std::nullopt};
    const StatCacheEntry* row = at.rows.find(kept[i], path);
    ContentChange change = change_test([&] { return full_text(path); }, entry, row, now_ns, *meta);
    if (change.changed) return Examined{status_of(entry, kStatusModified), std::nullopt};
    return Examined{std::nullopt, std::move(change.cache_update)};
  };
  // Large enough batches to amortise the scheduling and the folder opens.
  // Only entries with something to say are kept: in a clean tree that is
  // none, so the results take no memory per entry.
  struct Found {
    std::size_t index = 0;
    Examined examined;
  };
  constexpr std::size_t batch = 256;
  auto examined = oslayer::parallel::map_index((kept.size() + batch - 1) / batch, [&](std::size_t b) {
    std::vector<Found> out;
    const std::size_t end = std::min(kept.size(), (b + 1) * batch);
    Lookups at{typename Source::Cursor(source), rows_lookup(cache), OpenFolder{}};
    for (std::size_t i = b * batch; i < end; ++i) {
      Examined e = examine(i, at);
      if (e.status || e.cache_update) out.push_back(Found{i, std::move(e)});
    }
    return out;
  });
  if (!examined) return vesk_core::fail(CoreError::from_io(std::move(examined.error())));
  std::size_t found_count = 0;
  for (const auto& part : *examined) found_count += part.size();
  std::vector<Found> found;  // in entry order
  found.reserve(found_count);
  for (auto& part : *examined)
    for (auto& f : part) found.push_back(std::move(f));
  examined->clear();

  // A tracked folder that is now a link or a file holds none of the entries
  // below it, even where the path resolves through the link to something.
  std::set<std::string, std::less<>> replaced_folders;
  {
    typename Source::Cursor cursor(source);
    for (const Found& f : found) {
      const Tracked entry = *cursor.at(kept[f.index]);
      if (entry.kind == Kind::Directory && entry.scheduled_state == kStateClean && f.examined.status &&
          f.examined.status->status == kStatusModified)
        replaced_folders.insert(std::string(entry.path));
    }
  }
  if (!replaced_folders.empty()) {
    std::vector<Found> merged;
    std::size_t next = 0;
    typename Source::Cursor cursor(source);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const bool had = next < found.size() && found[next].index == i;
      const Tracked entry = *cursor.at(kept[i]);
      if (entry.scheduled_state == kStateClean && has_ancestor_in(entry.path, replaced_folders)) {
        merged.push_back(Found{i, Examined{status_of(entry, kStatusMissing), std::nullopt}});
      } else if (had) {
        merged.push_back(std::move(found[next]));
      }
      if (had) ++next;
    }
    found = std::move(merged);
  }

  TrackedScan out;
  typename Source::Cursor cursor(source);
  for (Found& f : found) {
    Examined& e = f.examined;
    if (e.status) out.entries.push_back(std::move(*e.status));
    if (e.cache_update) out.cache_updates.emplace_back(std::string(cursor.at(kept[f.index])->path), *e.cache_update);
  }
  std::sort(out.entries.begin(), out.entries.end(),
            [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace

CoreResult<TrackedScan> scan_tracked_entries(const fs::path& root, const WorkspaceState& state,
                                             const StatCache& cache,
                                             const std::optional<std::set<std::string>>& dirty_hint,
                                             unsigned __int128 now_ns) {
  return scan_tracked(root, MapScanSource(state), cache, dirty_hint, now_ns);
}

CoreResult<TrackedScan> scan_tracked_entries(const fs::path& root, const TrackedTable& tracked,
                                             const StatCache& cache,
                                             const std::optional<std::set<std::string>>& dirty_hint,
                                             unsigned __int128 now_ns) {
  return scan_tracked(root, TableScanSource(tracked), cache, dirty_hint, now_ns);
}

namespace {

template <class Owner>
CoreResult<std::vector<StatusEntry>> status_scan_in(const fs::path& root, const Owner& state, bool update_cache,
                                                    const std::optional<std::set<std::string>>& dirty_hint,
                                                    const StatCacheIo& io) {
  StatCache cache;
  if (io.load) cache = VESK_TRY(io.load());
  const unsigned __int128 now = unix_now_nanos();
  TrackedScan scan = VESK_TRY(scan_tracked_entries(root, state, cache, dirty_hint, now));
  if (update_cache && !scan.cache_updates.empty() && io.save) (void)io.save(scan.cache_updates);
  return std::move(scan.entries);
}

}  // namespace

CoreResult<TrackedScan> scan_tracked_entries(const fs::path& root, const TrackedTable& tracked,
                                             const TrackedStatCache& cache,
                                             const std::optional<std::set<std::string>>& dirty_hint,
                                             unsigned __int128 now_ns) {
  // Ids of a table with changes not folded in stand for nothing yet.
  if (!tracked.compacted()) return scan_tracked_entries(root, tracked, StatCache{}, dirty_hint, now_ns);
  return scan_tracked(root, TableScanSource(tracked), cache, dirty_hint, now_ns);
}

CoreResult<std::vector<StatusEntry>> status_scan_with(const fs::path& root, const WorkspaceState& state,
                                                      bool update_cache,
                                                      const std::optional<std::set<std::string>>& dirty_hint,
                                                      const StatCacheIo& io) {
  return status_scan_in(root, state, update_cache, dirty_hint, io);
}

CoreResult<std::vector<StatusEntry>> status_scan(const fs::path& root, const WorkspaceState& state,
                                                 bool update_cache, const StatCacheIo& io) {
  return status_scan_with(root, state, update_cache, std::nullopt, io);
}

CoreResult<std::vector<StatusEntry>> status_scan_with(const fs::path& root, const TrackedTable& tracked,
                                                      bool update_cache,
                                                      const std::optional<std::set<std::string>>& dirty_hint,
                                                      const StatCacheIo& io) {
  return status_scan_in(root, tracked, update_cache, dirty_hint, io);
}

namespace {

// What the untracked listing makes of one item below the root.
enum class Untracked { Drop, Enter, Row };

// How the listing reaches the tracked entries of either form of the state.
template <class Owner>
struct Walked;
template <>
struct Walked<WorkspaceState> {
  using Entries = MapEntries;
  static const MapEntries::Source& source(const WorkspaceState& state) { return state.entries; }
};
template <>
struct Walked<TrackedTable> {
  using Entries = TableEntries;  // over a compacted table
  static const TrackedTable& source(const TrackedTable& table) { return table; }
};

template <class Owner>
class UntrackedFilter {
 public:
  UntrackedFilter(const Owner& state, const std::optional<IgnoreMatcher>& matcher)
      : state_(state), matcher_(matcher), tracked_(Walked<Owner>::source(state)) {}

  Untracked decide(const detail::WalkItem& item) {
    // A dropped folder is not entered.
    if (item.name_is_utf8) {
      if (is_always_excluded(item.name)) return Untracked::Drop;
      if (matcher_ && matcher_->matches(item.rel, item.name)) return Untracked::Drop;
      if (item.is_dir && !tracked_.is_tracked_folder(item.rel) &&
          vesk_core::props::is_ignored_by_property(inherited_properties(state_, item.rel), item.name, item.rel))
        return Untracked::Drop;
    }
    if (item.is_dir) return Untracked::Enter;
    if (tracked_.is_tracked_as_non_folder(item.rel)) return Untracked::Drop;
    const std::string_view name = item.name_is_utf8 ? std::string_view(item.name) : std::string_view();
    if (vesk_core::props::is_ignored_by_property(inherited_properties(state_, item.rel), name, item.rel))
      return Untracked::Drop;
    return Untracked::Row;
  }

 private:
  const Owner& state_;
  const std::optional<IgnoreMatcher>& matcher_;
  TrackedLookup<typename Walked<Owner>::Entries> tracked_;
};

// Walks below `folder` (already let through) in walk order, appending the
// untracked paths to `rows`, until `full()` says enough were found. Never
// fails: unreadable folders are skipped.
template <class Filter, class Full>
void walk_untracked(detail::WalkItem folder, Filter& filter, std::vector<std::string>& rows, Full&& full) {
  bool at_start = true;
  detail::walk_tree(
      std::move(folder),
      [&](const detail::WalkItem& item) {
        if (at_start) {
          at_start = false;
          return detail::WalkAction::Enter;
        }
        switch (filter.decide(item)) {
          case Untracked::Drop:
            return detail::WalkAction::Skip;
          case Untracked::Enter:
            return full(0) ? detail::WalkAction::Stop : detail::WalkAction::Enter;
          case Untracked::Row:
            rows.push_back(item.rel);
            return full(1) ? detail::WalkAction::Stop : detail::WalkAction::Enter;
        }
        return detail::WalkAction::Skip;
      },
      [](const fs::path&, const oslayer::IoError&) { return true; }, /*file_paths=*/false);
}

// The untracked paths of the whole tree in walk order, the first
// kUntrackedRowLimit of them: one walk, stopped at the limit.
template <class Owner>
std::vector<std::string> untracked_in_one_walk(const detail::WalkItem& root, const Owner& state,
                                               const std::optional<IgnoreMatcher>& matcher) {
  UntrackedFilter<Owner> filter(state, matcher);
  std::vector<std::string> rows;
  walk_untracked(root, filter, rows, [&](std::size_t) { return rows.size() >= kUntrackedRowLimit; });
  return rows;
}

template <class Owner>
std::vector<StatusRow> list_untracked_in(const fs::path& root, const Owner& state) {
  const std::optional<IgnoreMatcher> matcher = build_ignore_matcher(root);
  detail::WalkItem start;
  start.full = root.native();
  start.is_dir = true;

  // A large tree is walked on the data-parallel pool: the top folders are
  // opened here, breadth first, until there are enough folders below them to
  // share out; each is then walked on its own, and their rows are put back in
  // walk order. The walks stop once the rows found anywhere reach the limit;
  // as that may leave out rows one walk would have listed, the tree is then
  // walked again in one walk, which stops exactly where the limit is.
  struct Part {
    std::optional<detail::WalkItem> folder;  // still to walk; else `rows` holds the part
    std::vector<std::string> rows;
  };
  const std::size_t wanted = 4 * oslayer::parallel::default_concurrency();
  constexpr int kOpenLevels = 3;
  std::vector<Part> parts;
  parts.push_back(Part{start, {}});
  std::size_t found = 0;
  {
    UntrackedFilter<Owner> filter(state, matcher);
    for (int level = 0; level < kOpenLevels && found < kUntrackedRowLimit; ++level) {
      const std::size_t open = static_cast<std::size_t>(
          std::count_if(parts.begin(), parts.end(), [](const Part& p) { return p.folder.has_value(); }));
      if (open == 0 || open >= wanted) break;
      std::vector<Part> next;
      for (Part& part : parts) {
        if (!part.folder) {
          next.push_back(std::move(part));
          continue;
        }
        auto children = detail::list_children(*part.folder, /*file_paths=*/false);
        if (!children) continue;  // unreadable: skipped, as the walk skips it
        Part files;
        for (detail::WalkItem& child : *children) {
          const Untracked what = filter.decide(child);
          if (what == Untracked::Row) {
            files.rows.push_back(child.rel);
            ++found;
          } else if (what == Untracked::Enter) {
            if (!files.rows.empty()) next.push_back(std::move(files));
            files = Part{};
            next.push_back(Part{std::move(child), {}});
          }
        }
        if (!files.rows.empty()) next.push_back(std::move(files));
      }
      parts = std::move(next);
    }
  }

  std::vector<std::string> paths;
  if (found < kUntrackedRowLimit) {
    std::atomic<std::size_t> total{found};
    auto walked = oslayer::parallel::for_each(parts, [&](Part& part) {
      if (!part.folder) return;
      UntrackedFilter<Owner> filter(state, matcher);
      walk_untracked(std::move(*part.folder), filter, part.rows, [&](std::size_t more) {
        const std::size_t now = more == 0 ? total.load(std::memory_order_relaxed)
                                          : total.fetch_add(more, std::memory_order_relaxed) + more;
        return now >= kUntrackedRowLimit;
      });
    });
    if (walked && total.load() < kUntrackedRowLimit) {
      for (Part& part : parts) std::move(part.rows.begin(), part.rows.end(), std::back_inserter(paths));
    } else {
      paths = untracked_in_one_walk(start, state, matcher);
    }
  } else {
    paths = untracked_in_one_walk(start, state, matcher);
  }

  std::sort(paths.begin(), paths.end());
  std::vector<StatusRow> rows(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) rows[i].path = std::move(paths[i]);
  return rows;
}

// The tracked scan `scan_tracked_at(now)` on the pool beside the untracked
// listing of `state`, then the refreshed rows to `save`.
template <class Owner, class ScanTracked>
CoreResult<ScanWithUntracked> scan_beside_listing(
    const fs::path& root, const Owner& state, ScanTracked&& scan_tracked_at, bool update_cache,
    const std::function<CoreResult<void>(const StatCacheUpdates&)>& save) {
  const unsigned __int128 now = unix_now_nanos();
  std::optional<CoreResult<TrackedScan>> scan;
  ScanWithUntracked out;
  auto ran = oslayer::parallel::invoke([&] { scan.emplace(scan_tracked_at(now)); },
                                       [&] { out.untracked = list_untracked_in(root, state); });
  if (!ran) return vesk_core::fail(CoreError::from_io(std::move(ran).error()));
  if (!*scan) return vesk_core::fail(std::move(*scan).error());
  TrackedScan& tracked = **scan;
  if (update_cache && !tracked.cache_updates.empty() && save) (void)save(tracked.cache_updates);
  out.entries = std::move(tracked.entries);
  return out;
}

template <class Owner>
CoreResult<ScanWithUntracked> scan_with_untracked_in(const fs::path& root, const Owner& state, bool update_cache,
                                                     const std::optional<std::set<std::string>>& dirty_hint,
                                                     const StatCacheIo& io) {
  StatCache cache;
  if (io.load) cache = VESK_TRY(io.load());
  return scan_beside_listing(
      root, state, [&](unsigned __int128 now) { return scan_tracked_entries(root, state, cache, dirty_hint, now); },
      update_cache, io.save);
}

}  // namespace

std::vector<StatusRow> list_untracked(const fs::path& root, const WorkspaceState& state) {
  return list_untracked_in(root, state);
}

std::vector<StatusRow> list_untracked(const fs::path& root, const TrackedTable& tracked) {
  const CompactedTable table(tracked);
  return list_untracked_in(root, table.get());
}

CoreResult<ScanWithUntracked> scan_with_untracked(const fs::path& root, const WorkspaceState& state,
                                                  bool update_cache,
                                                  const std::optional<std::set<std::string>>& dirty_hint,
                                                  const StatCacheIo& io) {
  return scan_with_untracked_in(root, state, update_cache, dirty_hint, io);
}

CoreResult<ScanWithUntracked> scan_with_untracked(const fs::path& root, const TrackedTable& tracked,
                                                  bool update_cache,
                                                  const std::optional<std::set<std::string>>& dirty_hint,
                                                  const StatCacheIo& io) {
  const CompactedTable table(tracked);
  return scan_with_untracked_in(root, table.get(), update_cache, dirty_hint, io);
}

CoreResult<ScanWithUntracked> scan_with_untracked(
    const fs::path& root, const TrackedTable& tracked, const TrackedStatCache& cache, bool update_cache,
    const std::optional<std::set<std::string>>& dirty_hint,
    const std::function<CoreResult<void>(const StatCacheUpdates&)>& save) {
  const CompactedTable table(tracked);
  return scan_beside_listing(
      root, table.get(),
      [&](unsigned __int128 now) { return scan_tracked_entries(root, tracked, cache, dirty_hint, now); },
      update_cache, save);
}

bool path_in_scope(std::string_view path, const std::optional<std::string>& scope) {
  if (!scope) return true;
  std::string s(trim_blanks(*scope));
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string_view v = s;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v.empty()) return true;
  return path == v || (path.size() > v.size() && path.starts_with(v) && path[v.size()] == '/');
}

namespace {

// A tracked path's committed size and whole-file hash, for the moves.
struct Filed {
  std::uint64_t size = 0;
  Blake3Hash hash;
};

// The reconcile's differences from one scan: `clean(path)` says whether an
// entry is scheduled "clean", `filed(path)` gives its manifest's size and
// hash when it has a manifest.
template <class Clean, class FiledOf>
StatusSummary classify_scan(const fs::path& root, const ScanWithUntracked& both, Clean&& clean, FiledOf&& filed_of,
                            const std::optional<std::string>& scope) {
  const std::vector<StatusEntry>& scanned = both.entries;
  const std::vector<StatusRow>& rows = both.untracked;

  StatusSummary out;
  for (const StatusEntry& e : scanned) {
    if (!path_in_scope(e.path, scope)) continue;
    if (e.status == kStatusModified) {
      if (clean(e.path)) out.modified.push_back(e.path);
    } else if (e.status == kStatusMissing) {
      out.missing.push_back(e.path);
    }
  }
  for (const StatusRow& r : rows)
    if (path_in_scope(r.path, scope)) out.untracked.push_back(r.path);

  // Missing files that can be recognised again, by size, in filing order.
  struct Candidate {
    std::string path;
    Blake3Hash hash;
    bool used = false;
  };
  std::map<std::uint64_t, std::vector<Candidate>> by_size;
  for (const std::string& path : out.missing) {
    const std::optional<Filed> m = filed_of(path);
    if (!m || m->size == 0) continue;
    if (m->hash == Blake3Hash{}) continue;
    by_size[m->size].push_back(Candidate{.path = path, .hash = m->hash, .used = false});
  }
  std::set<std::string> used_missing;
  std::set<std::string> used_untracked;
  if (!by_size.empty()) {
    for (const std::string& candidate : out.untracked) {
      const fs::path full = workspace_abs_path(root, candidate);
      auto meta = attrs::get_attributes(full, false);
      if (!meta || meta->directory || meta->symlink) continue;
      const auto filed = by_size.find(meta->size);
      if (filed == by_size.end()) continue;
      auto hash = hash_file_blake3(full);
      if (!hash) continue;
      for (Candidate& f : filed->second) {
        if (f.used || f.hash != *hash) continue;
        f.used = true;
        out.moved.push_back(MovedFile{.from = f.path, .to = candidate, .size = meta->size});
        used_missing.insert(f.path);
        used_untracked.insert(candidate);
        break;
      }
    }
  }
  std::erase_if(out.missing, [&](const std::string& p) { return used_missing.contains(p); });
  std::erase_if(out.untracked, [&](const std::string& p) { return used_untracked.contains(p); });

  std::sort(out.modified.begin(), out.modified.end());
  std::sort(out.untracked.begin(), out.untracked.end());
  std::sort(out.missing.begin(), out.missing.end());
  std::sort(out.moved.begin(), out.moved.end(), [](const MovedFile& a, const MovedFile& b) { return a.from < b.from; });
  return out;
}

}  // namespace

CoreResult<StatusSummary> classify_entries(const fs::path& root, const WorkspaceState& state,
                                           const StatCacheIo& io, const std::optional<std::string>& scope) {
  const ScanWithUntracked both = VESK_TRY(scan_with_untracked(root, state, false, std::nullopt, io));
  return classify_scan(
      root, both,
      [&](const std::string& path) {
        const auto it = state.entries.find(path);
        return it != state.entries.end() && it->second.scheduled_state == kStateClean;
      },
      [&](const std::string& path) -> std::optional<Filed> {
        const auto m = state.manifests.find(path);
        if (m == state.manifests.end()) return std::nullopt;
        return Filed{m->second.total_size(), m->second.whole_file_blake3()};
      },
      scope);
}

CoreResult<StatusSummary> classify_entries(const fs::path& root, const TrackedTable& tracked,
                                           const TrackedStatCache& cache, const std::optional<std::string>& scope) {
  const ScanWithUntracked both = VESK_TRY(scan_with_untracked(root, tracked, cache, false, std::nullopt, {}));
  return classify_scan(
      root, both,
      [&](const std::string& path) {
        const auto v = tracked.find(path);
        return v && v->has_entry() && v->scheduled_state() == kStateClean;
      },
      [&](const std::string& path) -> std::optional<Filed> {
        const auto v = tracked.find(path);
        if (!v || !v->has_manifest()) return std::nullopt;
        return Filed{v->manifest_total_size(), v->manifest_whole_hash()};
      },
      scope);
}

}  // namespace vesk_client::workspace
