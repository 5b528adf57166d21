#pragma once
// The tracked entries and manifests of a workspace in compact form: what the
// state's two maps hold, at a fraction of their memory. A workspace tracks up
// to millions of files, and a map spends a node, a key string and a record of
// a dozen strings and optionals on each.
//
//   paths    sorted, front-coded in one arena: each path keeps the bytes it
//            shares with the one before it (its folders, mostly) as a count,
//            and only the rest as text; every 16th path is whole, so a lookup
//            is a binary search over those and a few steps on. A path's
//            place in the sorted table is its id.
//   records  one fixed 64-byte record per id: node id, kind, the manifest or
//            folder hash, size and flags inline. An entry with anything past
//            the common case (properties, a changelist, locks, a move, a
//            link, an eviction, a repository path of another form) keeps its
//            whole record out of line.
//   manifests the bare compact bytes of each path's manifest, in one arena;
//            whole-file hash and size are read from them without decoding.
//
// Changes go to a small sorted overlay of whole records above the table (a
// removal is a record of neither part); reads look there first, walks merge
// the two, and the table is rebuilt once the overlay grows past a share of
// it. Ids therefore hold only until the next change.
//
// Paths are keys as the state's maps use them; an entry's rel_path is its key
// unless it is kept out of line with another one.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

// A path's whole value in a TrackedTable's overlay; neither part set is a removal.
struct TrackedOverlaySlot {
  std::optional<WorkspaceEntrySnapshot> entry;
  std::optional<FileManifest> manifest;
  friend bool operator==(const TrackedOverlaySlot&, const TrackedOverlaySlot&) = default;
};

class TrackedTable {
 public:
  // Where a path's text begins in the table's texts, which pass 4 GiB in a
  // large enough tree.
  using PathOffset = std::uint64_t;

  // The kind of an entry's node.
  enum class Kind : std::uint8_t { File = 0, Directory = 1, Symlink = 2 };

  // One path as a walk or a lookup sees it: cheap accessors for what the
  // scans read, and the whole records on demand. Valid until the table
  // changes.
  class View {
   public:
    std::string_view path() const { return path_; }
    bool has_entry() const;
    bool has_manifest() const;
    // Entry accessors; only with has_entry().
    Kind kind() const;
    bool is_folder() const { return kind() == Kind::Directory; }
    std::uint64_t logical_size() const;  // a file's; 0 for others
    bool is_dehydrated() const;
    std::string_view scheduled_state() const;
    std::string_view changelist_id() const;
    const std::optional<std::string>& lock_owner() const;
    const std::optional<std::string>& lock_token() const;
    bool has_properties() const;
    std::string_view symlink_target() const;  // a link's; empty for others
    WorkspaceEntrySnapshot entry() const;
    // Manifest accessors; only with has_manifest().
    std::uint64_t manifest_total_size() const;
    Blake3Hash manifest_whole_hash() const;
    FileManifest manifest() const;

   private:
    friend class TrackedTable;
    const TrackedTable* table_ = nullptr;
    std::string_view path_;
    std::uint32_t id_ = 0;                            // into the table, when `slot_` is null
    const TrackedOverlaySlot* slot_ = nullptr;        // the overlay's record, when set
  };

  TrackedTable() = default;
  TrackedTable(const TrackedTable&) = default;
  TrackedTable(TrackedTable&&) noexcept = default;
  TrackedTable& operator=(const TrackedTable&) = default;
  TrackedTable& operator=(TrackedTable&&) noexcept = default;

  // What the table keeps of an entry of the common case (rel_path the key,
  // repo_path the key or "/" + key, a file without eviction or a folder, no
  // properties, locks or move, the default changelist, a state of
  // plain_state()): a loader reading stored rows itself gives this in place
  // of the whole record.
  struct PlainEntry {
    Blake3Hash hash{};               // a file's manifest hash, a folder's entries root
    unsigned __int128 node_id = 0;
    std::uint64_t logical_size = 0;  // a file's
    Kind kind = Kind::File;          // File or Directory
    std::uint8_t state = 0;          // plain_state() of the scheduled state
    bool executable = false;
    bool dehydrated = false;
    bool pinned = false;
    bool repo_rooted = false;        // repo_path is "/" + the key
  };
  // A scheduled state's place among those a PlainEntry holds; nothing for
  // another text, which the table keeps in the whole record.
  static std::optional<std::uint8_t> plain_state(std::string_view name);

  // The state's two maps, as they are.
  static TrackedTable from_maps(const std::map<std::string, WorkspaceEntrySnapshot>& entries,
                                const std::map<std::string, FileManifest>& manifests);

  // Builds the table in path order: each path once, strictly increasing.
  class Builder;
  // Reads a table without changes by id (its place in path order), forward
  // in steps; for the scans, which share the ids out in batches.
  class Reader;
  // Finds the ids of paths given mostly in increasing order (rows of another
  // table read in key order), a step or two each; only while compacted().
  class PathIds;
  // Gives a built table's paths their manifests, in path order: a loader
  // reads the entries first and the manifests after.
  class ManifestFiller;

  std::size_t size() const;  // paths with an entry or a manifest
  std::size_t entry_count() const;
  bool empty() const { return size() == 0; }

  std::optional<View> find(std::string_view path) const;
  bool contains_entry(std::string_view path) const;
  std::optional<WorkspaceEntrySnapshot> entry(std::string_view path) const;
  std::optional<FileManifest> manifest(std::string_view path) const;

  // Sets or replaces one part of a path, keeping the other.
  void put_entry(std::string_view path, WorkspaceEntrySnapshot entry);
  void put_manifest(std::string_view path, FileManifest manifest);
  // Removes both parts; false when the path had neither.
  bool erase(std::string_view path);
  bool erase_manifest(std::string_view path);
  // Moves the path and every path below it ("from/...") to the same place
  // under `to`, entries' rel_path following their keys; a path already at a
  // new place is replaced. Returns the number of paths moved.
  std::size_t move(std::string_view from, std::string_view to);

  // Every path in path order, as a View. `f` returns nothing, or false to stop.
  template <class F>
  void for_each(F&& f) const;

  // Back to the state's maps.
  std::map<std::string, WorkspaceEntrySnapshot> entries() const;
  std::map<std::string, FileManifest> manifests() const;

  // Folds the overlay into the table now.
  void compact();
  // No change since the last rebuild: ids stand for paths, and Readers work.
  bool compacted() const { return overlay_.empty(); }
  // Whether the path of `id` (< size()) has an entry, without making its
  // path; only while compacted().
  bool has_entry_at(std::uint32_t id) const;
  // The id of the path, or of the first path after it (size() when none);
  // only while compacted().
  std::uint32_t lower_bound(std::string_view path) const { return locate(path).first; }

  friend bool operator==(const TrackedTable& a, const TrackedTable& b);

 private:
  static constexpr std::uint32_t kNone = 0xFFFF'FFFF;
  static constexpr std::size_t kRestartEvery = 16;

  // 64 bytes, every field of a common entry.
  struct Record {
    Blake3Hash hash{};                 // a file's manifest hash, a folder's entries root
    std::uint64_t node_id_lo = 0;
    std::uint64_t node_id_hi = 0;
    std::uint64_t logical_size = 0;
    std::uint32_t full = kNone;        // index into full_ when the entry is kept whole
    std::uint8_t kind = 0;
    std::uint8_t state = 0;            // index into the scheduled-state names
    std::uint8_t flags = 0;
    std::uint8_t repo_form = 0;        // repo_path: 0 the key, 1 "/" + key
  };
  static_assert(sizeof(Record) == 64);

  friend class View;
  friend class ManifestFiller;
  friend class Reader;
  friend class PathIds;

  std::size_t base_size() const { return shared_.size(); }
  // The text the path of `id` adds to the one before it.
  std::string_view suffix(std::uint32_t id) const {
    return std::string_view(text_).substr(offsets_[id] - text_origin_, offsets_[id + 1] - offsets_[id]);
  }
  std::string path_at(std::uint32_t id) const;
  // The id of the path, or where it would go, and whether it is there.
  std::pair<std::uint32_t, bool> locate(std::string_view path) const;
  void append(std::string_view path, const WorkspaceEntrySnapshot* entry,
              std::span<const std::uint8_t> manifest_compact, std::string_view previous);
  WorkspaceEntrySnapshot entry_at(std::uint32_t id, std::string_view path) const;
  std::span<const std::uint8_t> manifest_bytes(std::uint32_t id) const;
  TrackedOverlaySlot& slot_for(std::string_view path);
  void maybe_compact();

  // Paths: suffix texts back to back; offsets_ has one more item than ids.
  // 64-bit: the texts of a large tree pass 4 GiB.
  std::string text_;
  std::vector<PathOffset> offsets_{0};
  PathOffset text_origin_ = 0;  // the offset of text_'s first byte: 0 but in tests
  std::vector<std::uint16_t> shared_;
  std::vector<Record> records_;
  std::vector<WorkspaceEntrySnapshot> full_;
  // Manifests: compact bytes back to back; an empty span is no manifest.
  std::vector<std::uint8_t> manifest_bytes_;
  std::vector<std::uint64_t> manifest_offsets_{0};
  std::size_t base_entries_ = 0;

  std::map<std::string, TrackedOverlaySlot, std::less<>> overlay_;
  std::size_t live_ = 0;          // paths with either part, overlay included
  std::size_t live_entries_ = 0;
};

class TrackedTable::Builder {
 public:
  void reserve(std::size_t paths, std::size_t path_bytes, std::size_t manifest_bytes = 0);
  bool accepts(std::string_view path) const;  // after every path added so far
  void add(std::string_view path, const WorkspaceEntrySnapshot* entry,
           std::span<const std::uint8_t> manifest_compact);
  void add(std::string_view path, const PlainEntry& entry, std::span<const std::uint8_t> manifest_compact);
  TrackedTable finish() &&;
  // Makes the path offsets begin at `origin`, as if that much path text came
  // before the first path, so that a test reaches offsets a tree past 4 GiB
  // of path text has without making the text; before any path is added.
  // Changes and rebuilds keep it.
  void start_texts_at(PathOffset origin);

 private:
  friend class TrackedTable;
  TrackedTable* out();
  std::optional<TrackedTable> table_;
  std::string last_;
};


class TrackedTable::Reader {
 public:
  explicit Reader(const TrackedTable& table) : table_(&table) {}
  // The path at `id` (< size()); a step or two when `id` is at or a little
  // after the last one read, else decoded from its block's first path.
  View at(std::uint32_t id);

 private:
  const TrackedTable* table_;
  std::uint32_t id_ = kNone;  // the id `path_` holds
  std::string path_;
};

class TrackedTable::PathIds {
 public:
  explicit PathIds(const TrackedTable& table) : table_(&table), reader_(table) {}
  // The id of `path`, or nothing when the table lacks it.
  std::optional<std::uint32_t> find(std::string_view path);

 private:
  const TrackedTable* table_;
  Reader reader_;
  std::uint32_t next_ = 0;  // no path before this id is at or after the last one asked
};

class TrackedTable::ManifestFiller {
 public:
  // The table's manifests are replaced by the ones given here. For a table
  // built of entries only, before any change.
  explicit ManifestFiller(TrackedTable& table);
  // False, with nothing done, when the path has no place in the table or
  // does not come after the last one given: the caller adds it afterwards.
  bool add(std::string_view path, std::span<const std::uint8_t> manifest_compact);
  // Gives the remaining paths no manifest.
  void finish();

 private:
  void step(bool with_manifest);

  TrackedTable& table_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint64_t> offsets_{0};
  std::uint32_t next_ = 0;  // the id whose manifest comes next
  std::string current_;     // its path
  std::string last_;        // the last path given
  bool given_any_ = false;
};

template <class F>
void TrackedTable::for_each(F&& f) const {
  const auto call = [&](const View& v) -> bool {
    if constexpr (std::is_same_v<decltype(f(v)), bool>)
      return f(v);
    else {
      f(v);
      return true;
    }
  };
  auto over = overlay_.begin();
  std::string path;
  const std::uint32_t n = static_cast<std::uint32_t>(base_size());
  for (std::uint32_t id = 0; id <= n; ++id) {
    // The next base path, decoded from the previous one in place.
    if (id < n) {
      path.resize(shared_[id]);
      path.append(suffix(id));
    }
    bool replaced = false;  // the overlay holds this path's record
    for (; over != overlay_.end() && (id == n || over->first <= path); ++over) {
      replaced = id < n && over->first == path;
      if (over->second.entry || over->second.manifest) {
        View v;
        v.table_ = this;
        v.path_ = over->first;
        v.slot_ = &over->second;
        if (!call(v)) return;
      }
    }
    if (id < n && !replaced) {
      View v;
      v.table_ = this;
      v.path_ = path;
      v.id_ = id;
      if (!call(v)) return;
    }
  }
}

}  // namespace vesk_client::workspace
