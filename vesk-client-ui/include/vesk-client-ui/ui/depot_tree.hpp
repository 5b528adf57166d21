#pragma once
// The depot browser's folder tree: the server's listing turned into the
// visible rows of the depot browser, the studio assets view and the
// repository-browser dialog, filtered by a search text and a type word and
// flattened in folder order down to the expanded folders.
//
// A view keeps its tree between frames (DepotTree): the entries live as
// nodes under their folders, and a change (a folder's listing merged, a
// folder opened or closed, the filter) marks the nodes it touches. sync then
// builds only the rows of those nodes and moves every other row as it was,
// so a change costs what it shows plus one pass that moves the rows, however
// large the open tree is. filter_depot_entries is a tree built once.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk-client-ui/commands/repo.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-widgets/virtual_views/list_state.hpp"

namespace vesk_client_ui::ui::depot_tree {

using welmo_widgets::virtual_views::list_state::ListRow;
using welmo_widgets::virtual_views::list_state::ListRowDetails;

// Row icons, theme icon indices.
inline constexpr std::uint8_t kFolderIcon = 10;
inline constexpr std::uint8_t kLockedFileIcon = 40;
inline constexpr std::uint8_t kImageIcon = 47;
inline constexpr std::uint8_t kMeshIcon = 37;
inline constexpr std::uint8_t kAudioIcon = 43;
inline constexpr std::uint8_t kFileIcon = 11;

// The type filter of the depot and assets views: 0 all, then these words.
inline constexpr std::string_view kKindWords[] = {"image", "3d", "audio", "text"};

// One listing entry as the tree reads it; the texts stay owned by the listing.
struct DepotEntryView {
  std::string_view path;  // "/"-separated; leading and trailing "/" allowed
  std::string_view kind;  // "dir" marks a folder
  std::optional<std::string_view> lock_owner;
  std::uint64_t size = 0;
};

// The visible rows in display order, the full path of each row and each
// row's icon and detail by row id. A row's label refers into the text of
// the entries or of the tree that made it.
struct DepotTreeRows {
  std::vector<ListRow> rows;
  std::vector<std::string> paths;
  std::map<std::uint64_t, ListRowDetails> details;
};

// Where a view keeps its rows: sync changes them in place. A row's path
// is asked of the tree (row_path): a vector of them would have to move
// with every row below a folder opened or closed.
struct DepotRowsRef {
  std::vector<ListRow>& rows;
  std::map<std::uint64_t, ListRowDetails>& details;
};

// "image", "3d", "audio", "text" or "binary", from the extension of the
// last path component (ASCII letters compared without case).
[[nodiscard]] std::string_view asset_kind(std::string_view path) noexcept;

// The folder id is the 64-bit FNV-1a hash of the tree path's bytes (the path
// without leading or trailing "/"); the browser hashes a toggled folder alike.
using welmo_arena::hash::fnv1a64;

// The path without its leading and trailing "/": the tree path.
[[nodiscard]] std::string_view tree_path_of(std::string_view path) noexcept;

// The kind word of a type-filter value (1 to 4), none for any other value.
[[nodiscard]] std::optional<std::string_view> kind_word(std::uint64_t filter) noexcept;

// What a merged listing changed in the entries: the paths (as listed) that
// left, and that the listing's entries are now the records of their paths.
struct DepotMerge {
  bool applied = false;  // false: the folder is not in the tree (the listing is stale)
  std::vector<std::string> removed;
};

class DepotTree {
 public:
  DepotTree();

  // Exactly these entries, every folder counted as listed. Entries with the
  // same tree path make one node: the later one's record wins.
  void assign(std::span<const DepotEntryView> entries);
  // The listing of one folder (a tree path, "" for the top): its entries
  // replace what the tree held below the folder, entry by entry. A folder
  // entry of the listing that the listing does not open keeps what the tree
  // held below it, as not listed (stale or unknown); a file drops what was
  // below it. Entries outside the folder are skipped.
  DepotMerge merge(std::string_view folder, std::span<const DepotEntryView> listing);
  void clear();

  // `query` (ASCII letters folded here, not trimmed, empty = none) keeps the
  // entries whose tree path contains it; `kind` drops files of other kinds
  // (folders stay). Either one shows every folder expanded.
  void set_filter(std::string_view query, std::optional<std::string_view> kind);

  // The open folders changed: one id the caller added to or took from the
  // set it passes to sync, or (reset) any number of them. A change of the
  // set's size that was not told is found too, by comparing every id.
  void note_toggled(std::uint64_t id) { hinted_.push_back(id); }
  void note_expanded_reset() { expanded_reset_ = true; }

  // Brings the rows to the tree: a folder is open when its id is in
  // `expanded` (or a filter is on). The rows of untouched nodes stay as they
  // are, moved only to make room. The rows must be those this tree produced
  // last (anything else, an emptied list above all, is built anew). True
  // when anything changed.
  bool sync(const std::unordered_set<std::uint64_t>& expanded, DepotRowsRef out);

  // The full path of a row of the last sync (empty beyond them): the path
  // as listed, or "/" and the tree path for a folder no entry names.
  [[nodiscard]] std::string row_path(std::size_t row) const;
  // Every row's, in display order.
  [[nodiscard]] std::vector<std::string> row_paths() const;

  // Folder entries whose children are not listed (tree paths, sorted); with
  // `visible_only`, only those a row of the last sync shows.
  [[nodiscard]] std::vector<std::string> unlisted_folders(bool visible_only) const;
  // The folder counts as listed with what the tree holds below it (or, not
  // `listed`, as waiting for its listing).
  void mark_listed(std::string_view tree_path, bool listed = true);
  // Whether the tree holds a node for this tree path ("" always).
  [[nodiscard]] bool has_folder(std::string_view tree_path) const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Item;
  struct Record {
    // The path as listed: `text` unless it is the tree path itself (form 1)
    // or the tree path after one "/" (form 2), the forms servers send.
    std::string text;
    std::optional<std::string> lock_owner;
    std::uint64_t size = 0;
    std::uint8_t form = 0;
    bool dir = false;
    friend bool operator==(const Record&, const Record&) = default;
  };
  struct Node {
    std::string tree_path;
    std::uint64_t id = 0;
    std::uint32_t parent = kNone;
    std::uint32_t name_start = 0;
    std::vector<std::uint32_t> children;  // by name
    // The entries of the path in listing order: the last kept one shows.
    std::optional<Record> record;  // the latest
    std::vector<Record> earlier;
    std::uint16_t depth = 0;
    bool listed = true;
    bool live = false;
    // The view: kept records below the node; and its rows as last synced:
    // whether it had one, how many its subtree had, and its row's distance
    // from its parent's.
    bool self_kept = false;
    bool shown = false;
    bool dirty = true;
    bool look_stale = true;  // its decoration was not made since what it shows changed
    std::uint32_t kept_below = 0;
    std::uint32_t rows = 0;
    std::uint32_t rel = 0;
    [[nodiscard]] std::string_view name() const { return std::string_view(tree_path).substr(name_start); }
  };

  Record record_of(const DepotEntryView& entry, std::string_view tree_path) const;
  [[nodiscard]] std::string path_of(const Node& node, const Record& record) const;
  [[nodiscard]] std::string shown_path(const Node& node) const;
  std::uint32_t make_node(std::string_view tree_path, std::uint32_t parent);
  [[nodiscard]] std::uint32_t find(std::string_view tree_path) const;
  void release(std::uint32_t node);
  void remove_subtree(std::uint32_t node, std::vector<std::string>& removed);
  void merge_level(std::uint32_t node, std::span<Item> items, std::vector<std::string>& removed);
  void set_records(std::uint32_t node, std::optional<Record> latest, std::vector<Record> earlier,
                   std::vector<std::string>& removed);
  void set_listed(std::uint32_t node, bool listed);
  void refresh_kept(std::uint32_t node);
  void add_kept_below(std::uint32_t node, std::int64_t delta);
  void touch(std::uint32_t node);
  void recount_all();
  [[nodiscard]] bool keeps(const Node& node, const Record& record) const;
  [[nodiscard]] const Record* shown_record(const Node& node) const;
  [[nodiscard]] bool visible(const Node& node) const { return node.self_kept || node.kept_below > 0; }
  [[nodiscard]] bool folder(const Node& node) const;
  [[nodiscard]] bool has_children(const Node& node) const;

  struct Sync;
  void touch_ids(const std::unordered_set<std::uint64_t>& expanded);
  void make_row(Sync& sync, std::uint32_t node, bool children, bool open);
  void walk_children(Sync& sync, std::uint32_t node, std::int64_t old_at, std::int64_t new_at);
  void fresh_node(Sync& sync, std::uint32_t node, std::int64_t new_at);
  void fresh_children(Sync& sync, std::uint32_t node, std::int64_t new_at);
  void apply(Sync& sync, DepotRowsRef out);

  // 0 is the top: tree path "". A deque, so that a node's tree path, which
  // the labels of the last rows refer into, stays put as nodes are added.
  std::deque<Node> nodes_;
  // The nodes of a tree cleared since the last sync, which the caller's
  // rows may still refer into.
  std::vector<std::deque<Node>> retired_;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> pending_free_;
  // Ids of nodes that left the tree: their decorations leave at the next sync.
  std::vector<std::uint64_t> dead_ids_;
  // Nodes by the hash of their tree path, which is also their row id.
  std::unordered_multimap<std::uint64_t, std::uint32_t> by_id_;
  std::unordered_set<std::uint32_t> unlisted_;
  std::unordered_set<std::uint32_t> shown_unlisted_;
  std::string needle_;
  std::optional<std::string> kind_;
  bool force_ = false;
  // The view's last rows: the node of each and the open folders they were
  // built with.
  std::vector<std::uint32_t> row_nodes_;
  std::unordered_set<std::uint64_t> expanded_;
  std::vector<std::uint64_t> hinted_;
  bool expanded_reset_ = false;
};

// The tree of `entries` filtered by `query` (a substring of the stripped
// path, ASCII letters without case; not trimmed, empty = none) and `kind`
// (files of other kinds drop; folders stay), built once. A query or a kind
// shows every folder expanded; otherwise a folder is expanded when its id is
// in `expanded`. Entries with the same stripped path make one node: the
// later one's record wins. A folder entry whose id is in `unlisted` (its
// listing awaited) offers to open without children. A DepotTree over the
// same entries and folders gives the same rows.
[[nodiscard]] DepotTreeRows filter_depot_entries(std::span<const DepotEntryView> entries,
                                                 const std::unordered_set<std::uint64_t>& expanded,
                                                 std::string_view query, std::optional<std::string_view> kind,
                                                 const std::unordered_set<std::uint64_t>& unlisted = {});

// The listing's rows as the tree reads them; the views refer into `rows`.
[[nodiscard]] std::vector<DepotEntryView> depot_entry_views(std::span<const commands::DepotRow> rows);

}  // namespace vesk_client_ui::ui::depot_tree
