/*
 * Turns a flat listing of slash-separated paths into the rows of a folder tree, with icons, notes
 * and paths. There are two ways to do it. filter_depot_entries makes all rows in one go through
 * Builder. DepotTree keeps nodes between calls: assign, merge, set_filter and set_listed mark
 * nodes dirty up to the top, and sync then walks the dirty parts and edits the last rows into the
 * new ones. Rows are keyed by a hash of their path, which two paths may share, so a node is looked
 * up by hash and then by path.
 */
#include "vesk-client-ui/ui/depot_tree.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-welmo-common/widgets/text.hpp"

namespace vesk_client_ui::ui::depot_tree {

namespace {

struct Kind {
  std::string_view word;
  std::initializer_list<std::string_view> extensions;
};

// The first kind that has the extension wins. An extension found in none of these lists makes
// asset_kind answer "binary".
const Kind kKinds[] = {
    {"image", {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tga", "dds", "exr", "psd"}},
    {"3d", {"obj"}},
    {"audio", {"wav"}},
    {"text", {"txt", "md",  "json", "toml", "rs",  "ts",  "tsx",  "ini",  "yaml", "yml", "lua",
              "py",  "cpp", "c",    "h",    "hpp", "cs",  "hlsl", "glsl", "wgsl", "xml", "csv"}},
};

// The component of `path` that starts at byte `start`.
std::string_view component(std::string_view path, std::size_t start) {
  // With "art/tree/a.png" and start 4 the result is "tree"; with start 9 there is no further slash
  // and the rest, "a.png", is returned.
  const std::size_t end = path.find('/', start);
  return path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The icon and detail of a row: a folder (or a path with no entry) gets
// the folder icon, a locked entry its owner, a file its kind's icon and,
// unlocked, its size.
ListRowDetails decoration(std::string_view tree_path, bool has_entry, bool folder,
                          std::optional<std::string_view> lock_owner, std::uint64_t size) {
  ListRowDetails details;
  if (!has_entry) {
    details.icon = kFolderIcon;
    return details;
  }
  // Set before the folder test, so a locked folder shows its owner as well, although it keeps the
  // folder icon.
  if (lock_owner) details.note = fmt::format("locked:{}", *lock_owner);
  if (folder) {
    details.icon = kFolderIcon;
  } else if (lock_owner) {
    details.icon = kLockedFileIcon;
  } else {
    const std::string_view kind = asset_kind(tree_path);
    // Kinds "text" and "binary" have no icon of their own and share the plain file icon.
    details.icon = kind == "image" ? kImageIcon : kind == "3d" ? kMeshIcon : kind == "audio" ? kAudioIcon : kFileIcon;
    // A size of 0 leaves the note empty instead of showing zero bytes.
    if (size != 0) details.note = vesk_welmo_common::widgets::format_byte_size(size);
  }
  return details;
}

// Decorations into an empty map in id order, each insert at its end: a map
// filled in display order would pay a search per row. Of two with one id
// (a hash collision) the later one's stays.
void fill_by_id(std::map<std::uint64_t, ListRowDetails>& map,
                std::vector<std::pair<std::uint64_t, ListRowDetails>> details) {
  // Sorting small pairs of id and position avoids moving the details around. The position breaks
  // ties, so of equal ids the later one stands last.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order(details.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {details[i].first, i};
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Skips every pair followed by one with the same id, which leaves the last of each run.
    if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
    // The ids come in ascending order and the map starts out empty, so the end is the right hint
    // each time and no insert has to search.
    map.emplace_hint(map.end(), order[i].first, std::move(details[order[i].second].second));
  }
}

// Marks a child that exists just as a part of longer paths, such as "art" when the listing holds
// nothing but "art/a.png".
constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();
// Below this many items a level finds its children by a linear search.
constexpr std::size_t kHashedGroup = 24;

// A filtered entry: its stripped path and its position in the listing.
struct Filtered {
  std::string_view path;
  std::uint32_t index = 0;
};

// One child of a node while its level is grouped.
struct Child {
  // Both views point into the path of the first item seen with this component, so grouping copies
  // no text.
  std::string_view name;
  std::string_view tree_path;
  std::uint32_t entry = kNoEntry;  // the latest entry whose path this is
  std::uint32_t deeper = 0;        // items below it
  bool folder = false;
  bool expanded = false;
};

// Builds the rows of one listing recursively, a level at a time, emitting children in name order
// right after their parent. It refers to the entries and both sets without copying them, so they
// must outlive it. It serves for one build: take empties it.
class Builder {
 public:
  Builder(std::span<const DepotEntryView> entries, const std::unordered_set<std::uint64_t>& expanded,
          const std::unordered_set<std::uint64_t>& unlisted, bool force)
      : entries_(entries), expanded_(expanded), unlisted_(unlisted), force_(force) {}

  // Emits the children of the node whose items (all below it) are `items`;
  // their component starts at byte `start` of each path.
  void emit_children(std::span<const Filtered> items, std::size_t start, std::uint16_t depth) {
    std::vector<Child> children;
    std::vector<std::uint32_t> child_of(items.size());
    std::unordered_map<std::string_view, std::uint32_t> by_name;
    // For a few items comparing names one by one is cheaper than filling a hash map; both ways
    // number the children in order of first appearance.
    const bool hashed = items.size() > kHashedGroup;
    if (hashed) by_name.reserve(items.size() / 4 + 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string_view path = items[i].path;
      const std::size_t end = path.find('/', start);
      const std::string_view name =
          path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      std::uint32_t c = 0;
      if (hashed) {
        auto [it, inserted] = by_name.try_emplace(name, static_cast<std::uint32_t>(children.size()));
        // The prefix up to the end of this component: for "art/tree/a.png" with start 4 it is
        // "art/tree", the same for each item of the child.
        if (inserted) children.push_back(Child{name, path.substr(0, start + name.size())});
        c = it->second;
      } else {
        c = static_cast<std::uint32_t>(children.size());
        for (std::uint32_t k = 0; k < children.size(); ++k)
          if (children[k].name == name) {
            c = k;
            break;
          }
        if (c == children.size()) children.push_back(Child{name, path.substr(0, start + name.size())});
      }
      child_of[i] = c;
      Child& child = children[c];
      // No further slash means that the path ends here, so this item is the child's own entry;
      // otherwise it lies below the child and makes it a folder.
      if (end == std::string_view::npos) {
        // Items keep listing order, so the last one seen is the latest.
        child.entry = items[i].index;
        // One "dir" entry among several for the same path is enough, even if a later one is a
        // file.
        if (entries_[items[i].index].kind == "dir") child.folder = true;
      } else {
        ++child.deeper;
        child.folder = true;
      }
    }

    // Children's items side by side, in their listing order, for the
    // children that will be opened.
    std::vector<std::uint32_t> order(children.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return children[a].name < children[b].name; });
    // First holds the item count of each open child, shifted by one, and then the running sums.
    // Counts of 2, 0 and 3 become 0, 2, 2, 5, so child k owns the range from offset[k] to offset[k
    // + 1].
    std::vector<std::size_t> offset(children.size() + 1, 0);
    bool any_open = false;
    for (std::uint32_t k = 0; k < children.size(); ++k) {
      Child& child = children[k];
      child.expanded = force_ || (child.folder && child.deeper > 0 && expanded_.contains(fnv1a64(child.tree_path)));
      // Closed children keep a count of 0, so nothing below them is copied or visited.
      if (child.folder && child.deeper > 0 && child.expanded) {
        offset[k + 1] = children[k].deeper;
        any_open = true;
      }
    }
    std::vector<Filtered> below;
    if (any_open) {
      for (std::size_t k = 0; k < children.size(); ++k) offset[k + 1] += offset[k];
      below.resize(offset.back());
      // The next free place in each child's range. Going through the items in listing order then
      // keeps that order within each child, on which "the last seen is the latest" depends one
      // level down.
      std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t c = child_of[i];
        if (offset[c + 1] == offset[c]) continue;
        // An item as long as the child's path is the child's own entry and has no component below
        // it.
        if (items[i].path.size() == children[c].tree_path.size()) continue;
        below[fill[c]++] = items[i];
      }
    }
    // Given back before the recursion, since otherwise each open level would hold its array until
    // the deepest one is done.
    child_of.clear();
    child_of.shrink_to_fit();

    for (const std::uint32_t k : order) {
      const Child& child = children[k];
      const std::uint64_t id = fnv1a64(child.tree_path);
      // A folder entry whose listing is awaited offers to open.
      const bool has_children = (child.folder && child.deeper > 0) ||
                                (child.entry != kNoEntry && entries_[child.entry].kind == "dir" &&
                                 !unlisted_.empty() && unlisted_.contains(id));
      // Taken from the id for files too, while `expanded` in Child was set for folders with items
      // below them.
      const bool expanded = force_ || expanded_.contains(id);
      emit_row(child, id, depth, has_children, expanded);
      if (has_children && expanded) {
        // The next component starts behind the slash that follows the child's path. For a folder
        // still awaiting its listing the range is empty, and the call emits nothing.
        emit_children(std::span<const Filtered>(below).subspan(offset[k], offset[k + 1] - offset[k]),
                      child.tree_path.size() + 1, static_cast<std::uint16_t>(depth + 1));
      }
    }
  }

  // Callable on an rvalue only, as it moves the result out. The details were collected in display
  // order and go into the map here, sorted by id.
  DepotTreeRows take() && {
    fill_by_id(out_.details, std::move(details_));
    return std::move(out_);
  }

 private:
  // Adds to rows and paths together, so that the same index addresses one row in both.
  void emit_row(const Child& child, std::uint64_t id, std::uint16_t depth, bool has_children, bool expanded) {
    out_.rows.push_back(ListRow{child.name, id, depth, has_children, expanded});
    // A folder known just from longer paths has no listed path, so one is made from the tree path
    // with a leading slash.
    if (child.entry == kNoEntry) {
      std::string& path = out_.paths.emplace_back();
      path.reserve(child.tree_path.size() + 1);
      path += '/';
      path += child.tree_path;
      details_.emplace_back(id, decoration(child.tree_path, false, true, std::nullopt, 0));
      return;
    }
    const DepotEntryView& entry = entries_[child.entry];
    // Uses the path as it was listed, which may have other slashes around it than the tree path.
    out_.paths.emplace_back(entry.path);
    ListRowDetails details = decoration(child.tree_path, true, child.folder, entry.lock_owner, entry.size);
    details_.emplace_back(id, std::move(details));
  }

  std::span<const DepotEntryView> entries_;
  const std::unordered_set<std::uint64_t>& expanded_;
  const std::unordered_set<std::uint64_t>& unlisted_;
  bool force_ = false;
  DepotTreeRows out_;
  std::vector<std::pair<std::uint64_t, ListRowDetails>> details_;
};

}  // namespace

std::string_view asset_kind(std::string_view path) noexcept {
  // Looks for the dot in the last component alone, so the dot in "v1.2/readme" does not count and
  // the answer is "binary".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "binary";
  // Everything behind the last dot, compared without regard to ASCII case: "a.PNG" is an image,
  // while "a.png.bak" is judged by "bak".
  const std::string_view extension = name.substr(dot + 1);
  if (!oslayer::utf8::is_valid(extension)) return "binary";
  for (const Kind& kind : kKinds)
    for (const std::string_view candidate : kind.extensions)
      if (oslayer::text::eq_ignore_ascii_case(extension, candidate)) return kind.word;
  return "binary";
}

// Strips slashes at both ends and leaves those inside: "//art/tree/" becomes "art/tree". A path of
// slashes alone gives an empty view, which stands for the top of the tree.
std::string_view tree_path_of(std::string_view path) noexcept {
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const std::size_t last = path.find_last_not_of('/');
  return path.substr(first, last - first + 1);
}

std::optional<std::string_view> kind_word(std::uint64_t filter) noexcept {
  // The filter counts from 1, so 1 selects the first word; 0 and numbers past the end mean no kind
  // filter.
  if (filter >= 1 && filter <= std::size(kKindWords)) return kKindWords[filter - 1];
  return std::nullopt;
}

// The result holds views into `rows`, which must stay alive and unchanged while the views are in
// use.
std::vector<DepotEntryView> depot_entry_views(std::span<const commands::DepotRow> rows) {
  std::vector<DepotEntryView> views;
  views.reserve(rows.size());
  for (const commands::DepotRow& row : rows) {
    DepotEntryView view{row.path, row.kind, std::nullopt, row.logical_size};
    if (row.lock_owner) view.lock_owner = *row.lock_owner;
    views.push_back(view);
  }
  return views;
}

// ---- nodes ----

// A listing entry with its tree path, while a listing is merged.
struct DepotTree::Item {
  std::string_view tree_path;
  const DepotEntryView* entry = nullptr;
};

// Stores a listed path in short form where the node can supply it: form 1 is the tree path itself,
// form 2 has one slash in front. "art/a" is form 1 and "/art/a" form 2, while "art/a/" and
// "//art/a" are kept as text.
DepotTree::Record DepotTree::record_of(const DepotEntryView& entry, std::string_view tree_path) const {
  Record record;
  if (entry.path == tree_path) {
    record.form = 1;
  } else if (entry.path.size() == tree_path.size() + 1 && entry.path.front() == '/' &&
             entry.path.substr(1) == tree_path) {
    record.form = 2;
  } else {
    record.text = std::string(entry.path);
  }
  if (entry.lock_owner) record.lock_owner = std::string(*entry.lock_owner);
  record.size = entry.size;
  record.dir = entry.kind == "dir";
  return record;
}

// The reverse of record_of: gives back the path exactly as listed. The record must belong to this
// node, since two of the forms take their text from it.
std::string DepotTree::path_of(const Node& node, const Record& record) const {
  if (record.form == 1) return node.tree_path;
  if (record.form == 2) {
    std::string path;
    path.reserve(node.tree_path.size() + 1);
    path += '/';
    path += node.tree_path;
    return path;
  }
  return record.text;
}

std::string DepotTree::shown_path(const Node& node) const {
  // With no record that passes the filter, the path is made up with a leading slash, as Builder
  // does for folders without an entry.
  if (const Record* record = shown_record(node)) return path_of(node, *record);
  std::string path;
  path.reserve(node.tree_path.size() + 1);
  path += '/';
  path += node.tree_path;
  return path;
}

DepotTree::DepotTree() { clear(); }

void DepotTree::clear() {
  // The rows handed out last were made from these nodes, so the nodes are parked in retired_ until
  // sync has replaced the rows.
  if (!row_nodes_.empty()) retired_.push_back(std::move(nodes_));
  nodes_.clear();
  free_.clear();
  pending_free_.clear();
  dead_ids_.clear();
  by_id_.clear();
  unlisted_.clear();
  shown_unlisted_.clear();
  row_nodes_.clear();
  expanded_.clear();
  hinted_.clear();
  expanded_reset_ = false;
  // Index 0 is the top, an empty path without a row of its own. find, make_node and the walks all
  // rely on it being there, so nodes_ must not be left empty.
  Node& top = nodes_.emplace_back();
  top.live = true;
  top.id = fnv1a64("");
  top.rows = 1;  // its own row stands before the first: none
}

// Makes the node and enters it in by_id_ but does not add it to the parent's children; the caller
// does that, as it knows the right place in name order.
std::uint32_t DepotTree::make_node(std::string_view tree_path, std::uint32_t parent) {
  std::uint32_t index = 0;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
    nodes_[index] = Node{};
  } else {
    index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& node = nodes_[index];
  node.tree_path = std::string(tree_path);
  const std::size_t slash = tree_path.rfind('/');
  node.name_start = slash == std::string_view::npos ? 0 : static_cast<std::uint32_t>(slash + 1);
  node.parent = parent;
  // Children of the top have depth 0 like the top itself, so "art" gets 0 and "art/tree" gets 1.
  node.depth = parent == 0 ? 0 : static_cast<std::uint16_t>(nodes_[parent].depth + 1);
  node.id = fnv1a64(tree_path);
  node.live = true;
  // by_id_ may hold several nodes under one id, since different paths can hash alike.
  by_id_.emplace(node.id, index);
  return index;
}

std::uint32_t DepotTree::find(std::string_view tree_path) const {
  if (tree_path.empty()) return 0;
  // The hash narrows the search and the full path decides, so a collision cannot return the wrong
  // node.
  for (auto [it, end] = by_id_.equal_range(fnv1a64(tree_path)); it != end; ++it)
    if (nodes_[it->second].tree_path == tree_path) return it->second;
  return kNone;
}

void DepotTree::release(std::uint32_t index) {
  Node& node = nodes_[index];
  // Removes the entry of this node alone; another node with the same id must stay findable.
  for (auto [it, end] = by_id_.equal_range(node.id); it != end; ++it)
    if (it->second == index) {
      by_id_.erase(it);
      break;
    }
  unlisted_.erase(index);
  // Remembered so that apply can drop the decoration, including that of a hidden node without a
  // row.
  dead_ids_.push_back(node.id);
  node.live = false;
  node.children.clear();
  node.record.reset();
  node.earlier.clear();
  // Freed after the next sync: its slot may still name one of the last rows.
  pending_free_.push_back(index);
}

// Removes a node with all below it and reports the listed paths that went with it. It does not
// unlink the node from its parent's children, so callers take that list out first.
void DepotTree::remove_subtree(std::uint32_t index, std::vector<std::string>& removed) {
  {
    const Node& node = nodes_[index];
    // Takes the whole subtree off the counts above in one step: a kept node with 3 kept below it
    // lowers every ancestor by 4. This has to happen before the nodes are released.
    add_kept_below(node.parent, -static_cast<std::int64_t>((node.self_kept ? 1 : 0) + node.kept_below));
    touch(node.parent);
  }
  std::vector<std::uint32_t> stack{index};
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    Node& node = nodes_[at];
    for (const Record& record : node.earlier) removed.push_back(path_of(node, record));
    if (node.record) removed.push_back(path_of(node, *node.record));
    // The children are put on the stack before release, which clears the list.
    stack.insert(stack.end(), node.children.begin(), node.children.end());
    release(at);
  }
}

// Adds to the count of `index` and all nodes above it. Callers pass the parent, because kept_below
// leaves out the node itself.
void DepotTree::add_kept_below(std::uint32_t index, std::int64_t delta) {
  for (std::uint32_t at = index; at != kNone; at = nodes_[at].parent) {
    Node& node = nodes_[at];
    const bool had = node.kept_below > 0;
    // Goes through a signed 64-bit sum, so that a negative delta can be added to the unsigned
    // count.
    node.kept_below = static_cast<std::uint32_t>(static_cast<std::int64_t>(node.kept_below) + delta);
    // A record with children below it decorates as a folder.
    if (had != (node.kept_below > 0)) node.look_stale = true;
  }
}

void DepotTree::refresh_kept(std::uint32_t index) {
  Node& node = nodes_[index];
  // Compares with the stored flag, so the counts above change just when the node enters or leaves
  // the filtered set.
  const bool kept = shown_record(node) != nullptr;
  if (kept == node.self_kept) return;
  node.self_kept = kept;
  add_kept_below(node.parent, kept ? 1 : -1);
}

// Marks the whole way to the top. walk_children skips a clean node with everything below it, so a
// dirty node under a clean one would go unseen.
void DepotTree::touch(std::uint32_t index) {
  for (std::uint32_t at = index; at != kNone; at = nodes_[at].parent) nodes_[at].dirty = true;
}

void DepotTree::set_listed(std::uint32_t index, bool listed) {
  Node& node = nodes_[index];
  // The top stays out of both sets, as it is not a folder that someone could open.
  if (index != 0) {
    if (listed) {
      unlisted_.erase(index);
      shown_unlisted_.erase(index);
    } else {
      // Not added to shown_unlisted_ here: the touch below has its row made again if it is
      // visible, and apply then enters it.
      unlisted_.insert(index);
    }
  }
  if (node.listed == listed) return;
  node.listed = listed;
  touch(index);
}

bool DepotTree::keeps(const Node& node, const Record& record) const {
  if (!oslayer::text::contains_folded_ascii(node.tree_path, needle_)) return false;
  // The kind filter lets folder records through, but they must still contain the needle.
  return !kind_ || record.dir || asset_kind(node.tree_path) == *kind_;
}

// Picks the record that stands for the path: the latest if the filter keeps it, else the newest
// earlier one that it does. They share a path, so a kind filter can tell them apart by their dir
// flag alone.
const DepotTree::Record* DepotTree::shown_record(const Node& node) const {
  if (node.record && keeps(node, *node.record)) return &*node.record;
  for (auto it = node.earlier.rbegin(); it != node.earlier.rend(); ++it)
    if (keeps(node, *it)) return &*it;
  return nullptr;
}

bool DepotTree::folder(const Node& node) const {
  if (node.kept_below > 0) return true;
  // Any kept record of the path that is a folder makes it one.
  if (node.record && node.record->dir && keeps(node, *node.record)) return true;
  return std::any_of(node.earlier.begin(), node.earlier.end(),
                     [&](const Record& record) { return record.dir && keeps(node, record); });
}

bool DepotTree::has_children(const Node& node) const {
  if (node.kept_below > 0) return true;
  // A folder whose children are not listed yet offers to open.
  if (node.listed) return false;
  const Record* record = shown_record(node);
  return record != nullptr && record->dir;
}

// Works out self_kept and kept_below for the whole tree after a new listing or filter, and marks
// every node dirty with a stale look, so the next sync makes all rows again.
void DepotTree::recount_all() {
  // Children before their parents: a node is counted once all below it are.
  std::vector<std::pair<std::uint32_t, bool>> stack{{0, false}};
  while (!stack.empty()) {
    auto [at, counted] = stack.back();
    stack.pop_back();
    Node& node = nodes_[at];
    if (!counted) {
      // A node goes back on the stack under its children and is taken the second time when all of
      // them are counted. An explicit stack avoids deep recursion.
      stack.emplace_back(at, true);
      for (const std::uint32_t child : node.children) stack.emplace_back(child, false);
      continue;
    }
    // The top has no row and must not count as kept.
    node.self_kept = at != 0 && shown_record(node) != nullptr;
    node.kept_below = 0;
    for (const std::uint32_t child : node.children)
      node.kept_below += (nodes_[child].self_kept ? 1 : 0) + nodes_[child].kept_below;
    node.dirty = true;
    node.look_stale = true;
  }
}

// ---- listings ----

void DepotTree::assign(std::span<const DepotEntryView> entries) {
  clear();
  // In the rows' order ("/" below every other byte, so that a folder's
  // subtree follows it before any sibling): the nodes are made in the order
  // their rows come, and each folder's children already by name.
  std::vector<Item> items;
  items.reserve(entries.size());
  for (const DepotEntryView& entry : entries) {
    const std::string_view path = tree_path_of(entry.path);
    if (!path.empty()) items.push_back(Item{path, &entry});
  }
  // In plain byte order "a-b" would fall between "a" and "a/c", because '-' is below '/'. Ranking
  // the slash lowest gives "a", "a/c", "a-b", which keeps the subtree together.
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  // Stable, so entries with the same path keep their listing order and the last of them becomes
  // the current record.
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    const std::size_t n = std::min(a.tree_path.size(), b.tree_path.size());
    for (std::size_t i = 0; i < n; ++i)
      if (a.tree_path[i] != b.tree_path[i]) return rank(a.tree_path[i]) < rank(b.tree_path[i]);
    return a.tree_path.size() < b.tree_path.size();
  });
  // The nodes along the last path, top first.
  std::vector<std::uint32_t> open;
  std::string_view last;
  for (const Item& item : items) {
    const std::string_view path = item.tree_path;
    if (open.empty() || path != last) {
      // Closes folders until the last open one lies above the new path. The test for a slash keeps
      // "art" from counting as a folder of "artwork".
      while (!open.empty()) {
        const std::string& above = nodes_[open.back()].tree_path;
        if (path.size() > above.size() && path.starts_with(above) && path[above.size()] == '/') break;
        open.pop_back();
      }
      std::size_t start = open.empty() ? 0 : nodes_[open.back()].tree_path.size() + 1;
      // Makes a node for each missing step: with "a" open, the path "a/b/c" adds "a/b" and
      // "a/b/c". Steps in between get no record unless an entry of their own exists.
      while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::uint32_t parent = open.empty() ? 0 : open.back();
        const std::uint32_t node = make_node(path.substr(0, end), parent);
        nodes_[parent].children.push_back(node);
        open.push_back(node);
        start = end + 1;
      }
      last = path;
    }
    Node& node = nodes_[open.back()];
    // A further entry for the same path pushes the current record to earlier, so `earlier` runs
    // from oldest to newest.
    if (node.record) node.earlier.push_back(std::move(*node.record));
    node.record = record_of(*item.entry, path);
  }
  recount_all();
}

void DepotTree::set_records(std::uint32_t index, std::optional<Record> latest, std::vector<Record> earlier,
                            std::vector<std::string>& removed) {
  Node& node = nodes_[index];
  // Equal records change nothing, so merging an identical listing leaves the rows alone.
  if (node.record == latest && node.earlier == earlier) return;
  // Tells if a path is still listed by one of the new records; just those that are not are
  // reported as removed.
  const auto stays = [&](const std::string& path) {
    if (latest && path_of(node, *latest) == path) return true;
    return std::any_of(earlier.begin(), earlier.end(), [&](const Record& r) { return path_of(node, r) == path; });
  };
  for (const Record& old : node.earlier)
    if (std::string path = path_of(node, old); !stays(path)) removed.push_back(std::move(path));
  if (node.record)
    if (std::string path = path_of(node, *node.record); !stays(path)) removed.push_back(std::move(path));
  node.record = std::move(latest);
  node.earlier = std::move(earlier);
  node.look_stale = true;
  refresh_kept(index);
  touch(index);
}

// Merges sorted items into the children of one node, both taken in name order. Old children a, b,
// d against items b, c remove a, keep b, make c and remove d. Keeping the node of b preserves what
// is below it and its place among the rows.
void DepotTree::merge_level(std::uint32_t index, std::span<Item> items, std::vector<std::string>& removed) {
  const std::size_t start = index == 0 ? 0 : nodes_[index].tree_path.size() + 1;
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return component(a.tree_path, start) < component(b.tree_path, start);
  });
  // Taken out of the node while the level is merged. The counts above still follow, because they
  // go by parent links and not by this list.
  std::vector<std::uint32_t> old_children = std::move(nodes_[index].children);
  nodes_[index].children.clear();
  std::vector<std::uint32_t> children;
  children.reserve(std::max(old_children.size(), items.size()));
  std::size_t c = 0;
  std::size_t i = 0;
  bool changed = false;
  while (c < old_children.size() || i < items.size()) {
    const std::string_view run_name = i < items.size() ? component(items[i].tree_path, start) : std::string_view{};
    // The old child sorts before the next item, or no items are left, so nothing in the listing
    // names it.
    if (i >= items.size() || (c < old_children.size() && nodes_[old_children[c]].name() < run_name)) {
      // Gone from the listing.
      remove_subtree(old_children[c++], removed);
      changed = true;
      continue;
    }
    std::size_t end = i;
    while (end < items.size() && component(items[end].tree_path, start) == run_name) ++end;
    std::uint32_t child = kNone;
    if (c < old_children.size() && nodes_[old_children[c]].name() == run_name) {
      child = old_children[c++];
    } else {
      child = make_node(items[i].tree_path.substr(0, start + run_name.size()), index);
      changed = true;
    }
    children.push_back(child);
    const std::size_t own_size = start + run_name.size();
    std::optional<Record> latest;
    std::vector<Record> earlier;
    std::vector<Item> deeper;
    // Splits the run into entries for the child itself and entries below it. Of several for the
    // child the last stays as the latest, the others become earlier.
    for (std::size_t k = i; k < end; ++k) {
      if (items[k].tree_path.size() != own_size) {
        deeper.push_back(items[k]);
        continue;
      }
      if (latest) earlier.push_back(std::move(*latest));
      latest = record_of(*items[k].entry, items[k].tree_path);
    }
    // Read before `latest` is moved into set_records.
    const bool dir = latest && latest->dir;
    set_records(child, std::move(latest), std::move(earlier), removed);
    if (!deeper.empty()) {
      merge_level(child, deeper, removed);
      set_listed(child, true);
    } else if (dir) {
      // Opened by a listing of its own: until then what it held stays.
      set_listed(child, false);
    } else {
      // A file, or a name without a record, with nothing deeper: what was below it goes. The list
      // is moved out first because remove_subtree does not unlink nodes.
      std::vector<std::uint32_t> below = std::move(nodes_[child].children);
      nodes_[child].children.clear();
      for (const std::uint32_t b : below) remove_subtree(b, removed);
      set_listed(child, true);
    }
    i = end;
  }
  nodes_[index].children = std::move(children);
  if (changed) touch(index);
}

// Replaces what is known below one folder with a new listing. `applied` stays false, with nothing
// changed, if the tree lacks the folder or its latest record is a file.
DepotMerge DepotTree::merge(std::string_view folder, std::span<const DepotEntryView> listing) {
  DepotMerge out;
  const std::string_view at_path = tree_path_of(folder);
  const std::uint32_t index = find(at_path);
  if (index == kNone) return out;
  if (const Node& node = nodes_[index]; index != 0 && node.record && !node.record->dir) return out;
  std::vector<Item> items;
  items.reserve(listing.size());
  for (const DepotEntryView& entry : listing) {
    const std::string_view path = tree_path_of(entry.path);
    if (path.empty()) continue;
    // Skips entries outside the folder and the folder's own entry, which would have no component
    // at this level.
    if (!at_path.empty() && !(path.size() > at_path.size() && path.starts_with(at_path) && path[at_path.size()] == '/'))
      continue;
    items.push_back(Item{path, &entry});
  }
  merge_level(index, items, out.removed);
  set_listed(index, true);
  out.applied = true;
  return out;
}

void DepotTree::set_filter(std::string_view query, std::optional<std::string_view> kind) {
  std::string needle(query);
  for (char& c : needle) c = oslayer::text::ascii_lower(c);
  std::optional<std::string> word;
  if (kind) word = std::string(*kind);
  // Setting the same filter again is free; the needle is compared after lower-casing, so "Art" and
  // "art" count as equal.
  if (needle == needle_ && word == kind_) return;
  needle_ = std::move(needle);
  kind_ = std::move(word);
  // With any filter on, all folders count as expanded, so that matches deep in the tree show.
  force_ = !needle_.empty() || kind_.has_value();
  recount_all();
}

void DepotTree::mark_listed(std::string_view tree_path, bool listed) {
  const std::string_view path = tree_path_of(tree_path);
  if (path.empty()) return;
  if (const std::uint32_t index = find(path); index != kNone) set_listed(index, listed);
}

// True for any path that has a node, a file's included, and for the empty path, which finds the
// top.
bool DepotTree::has_folder(std::string_view tree_path) const { return find(tree_path_of(tree_path)) != kNone; }

std::vector<std::string> DepotTree::unlisted_folders(bool visible_only) const {
  std::vector<std::string> out;
  for (const std::uint32_t index : visible_only ? shown_unlisted_ : unlisted_) {
    const Node& node = nodes_[index];
    // Implied folders have no record and are left out, as are nodes whose latest record is a file.
    if (node.live && node.record && node.record->dir) out.push_back(node.tree_path);
  }
  // Sorted by path, so the result does not depend on the order of the sets.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- rows ----

// One sync: the rows to make, and the edits of the last rows that place
// them, in the last rows' positions, ascending.
struct DepotTree::Sync {
  const std::unordered_set<std::uint64_t>& expanded;
  struct Edit {
    std::uint32_t at = 0;     // the first row of the last rows it replaces
    std::uint32_t drop = 0;   // how many of them
    std::uint32_t first = 0;  // the rows made in their place
    std::uint32_t count = 0;
  };
  std::vector<Edit> edits;
  std::vector<ListRow> rows;
  std::vector<std::uint32_t> nodes;
  std::vector<ListRowDetails> details;
  std::vector<std::uint32_t> decorated;  // the node of each of `details`

  // Calls must come in ascending order of `at`. An edit that continues the last one in both the
  // old and the made rows is joined to it: dropping row 3 for made row 0, then rows 4 and 5 for
  // nothing, becomes one edit that drops 3 and adds 1.
  void edit(std::uint32_t at, std::uint32_t drop, std::uint32_t first, std::uint32_t count) {
    if (drop == 0 && count == 0) return;
    if (!edits.empty()) {
      Edit& last = edits.back();
      if (last.at + last.drop == at && last.first + last.count == first) {
        last.drop += drop;
        last.count += count;
        return;
      }
    }
    edits.push_back(Edit{at, drop, first, count});
  }
};

void DepotTree::make_row(Sync& sync, std::uint32_t index, bool children, bool open) {
  const Node& node = nodes_[index];
  sync.rows.push_back(ListRow{node.name(), node.id, node.depth, children, open});
  sync.nodes.push_back(index);
  // A row shown before keeps its decoration in the map while hidden.
  if (!node.look_stale) return;
  const Record* record = shown_record(node);
  // Its look_stale flag is cleared in apply, once the decoration has been stored.
  sync.decorated.push_back(index);
  std::optional<std::string_view> owner;
  if (record != nullptr && record->lock_owner) owner = *record->lock_owner;
  sync.details.push_back(decoration(node.tree_path, record != nullptr, record != nullptr && folder(node), owner,
                                    record != nullptr ? record->size : 0));
}

// Makes the row of a node and, if it is open, all visible rows below it. `rows` then counts the
// node's own row plus those below, and `new_at` is the place the row will have.
void DepotTree::fresh_node(Sync& sync, std::uint32_t index, std::int64_t new_at) {
  const bool children = has_children(nodes_[index]);
  const bool open = force_ || sync.expanded.contains(nodes_[index].id);
  const std::size_t before = sync.rows.size();
  make_row(sync, index, children, open);
  if (children && open) fresh_children(sync, index, new_at);
  Node& node = nodes_[index];
  node.rows = static_cast<std::uint32_t>(sync.rows.size() - before);
  node.shown = true;
  node.dirty = false;
}

void DepotTree::fresh_children(Sync& sync, std::uint32_t index, std::int64_t new_at) {
  std::int64_t at = new_at + 1;
  for (const std::uint32_t child : nodes_[index].children) {
    Node& node = nodes_[child];
    if (!visible(node)) {
      node.dirty = false;
      continue;
    }
    // The distance from the parent's row, so moving the parent does not require updating the nodes
    // below. For a parent at 5 whose first child takes 3 rows, the children get 1 and 4.
    node.rel = static_cast<std::uint32_t>(at - new_at);
    fresh_node(sync, child, at);
    at += nodes_[child].rows;
  }
}

// The children of a node whose row stays (moved, or made again) from
// `old_at` of the last rows to `new_at` (the top: -1 both); the node's
// `rows` still counts its last rows. Rows of children that stay untouched
// are not looked at: they stay where they are.
void DepotTree::walk_children(Sync& sync, std::uint32_t index, std::int64_t old_at, std::int64_t new_at) {
  // One past the last old row of this subtree, since `rows` includes the node's own. For the top,
  // which stands at -1, this equals the number of old rows.
  const auto old_end = static_cast<std::uint32_t>(old_at + nodes_[index].rows);
  // The first old row not yet accounted for. All rows between it and the next child that stays
  // belong to nodes that left.
  auto cursor = static_cast<std::uint32_t>(old_at + 1);
  std::int64_t at = new_at + 1;
  const auto made = [&] { return static_cast<std::uint32_t>(sync.rows.size()); };
  for (const std::uint32_t child : nodes_[index].children) {
    Node& node = nodes_[child];
    if (!visible(node)) {
      // A last row of it leaves with the gap it falls in.
      node.dirty = false;
      continue;
    }
    if (!node.shown) {
      // New here: made whole where the cursor stands.
      node.rel = static_cast<std::uint32_t>(at - new_at);
      const std::uint32_t first = made();
      fresh_node(sync, child, at);
      sync.edit(cursor, 0, first, made() - first);
      at += node.rows;
      continue;
    }
    const auto last_at = static_cast<std::uint32_t>(old_at + node.rel);
    // Saved because walk_children and fresh_node overwrite `rows` with the new count.
    const std::uint32_t last_rows = node.rows;
    node.rel = static_cast<std::uint32_t>(at - new_at);
    sync.edit(cursor, last_at - cursor, made(), 0);  // the rows that left before it
    cursor = last_at + last_rows;
    // Nothing changed below this child, so its old rows are kept as a block and just their number
    // counts.
    if (!node.dirty) {
      at += last_rows;
      continue;
    }
    // Its own row made again; below it the children walked when it was
    // open with rows below and stays so, made whole when it opens now,
    // dropped when it closes.
    const bool children = has_children(node);
    const bool open = force_ || sync.expanded.contains(node.id);
    const std::uint32_t first = made();
    // More than one old row means that it was open with rows below, which can then be compared one
    // by one. With a single row there is nothing to compare.
    if (children && open && last_rows > 1) {
      make_row(sync, child, children, open);
      // The child's own row is replaced one for one before its children are walked, which keeps
      // the edits ascending.
      sync.edit(last_at, 1, first, 1);
      walk_children(sync, child, last_at, at);
    } else {
      fresh_node(sync, child, at);
      sync.edit(last_at, last_rows, first, made() - first);
    }
    node.shown = true;
    node.dirty = false;
    at += node.rows;
  }
  // Drops the old rows left behind the last child that stayed.
  sync.edit(cursor, old_end > cursor ? old_end - cursor : 0, made(), 0);
  nodes_[index].rows = static_cast<std::uint32_t>(at - new_at);
}

void DepotTree::touch_ids(const std::unordered_set<std::uint64_t>& expanded) {
  const auto touch_id = [&](std::uint64_t id) {
    for (auto [it, end] = by_id_.equal_range(id); it != end; ++it) touch(it->second);
  };
  // Hinted ids are compared one by one, which spares comparing the whole sets in the common case
  // of one folder being opened or closed.
  for (const std::uint64_t id : std::exchange(hinted_, {})) {
    const bool in = expanded.contains(id);
    if (in == expanded_.contains(id)) continue;
    if (in) expanded_.insert(id);
    else expanded_.erase(id);
    touch_id(id);
  }
  // Equal sizes after the hints are taken to mean equal sets. A change that leaves the size the
  // same, such as one id swapped for another, must therefore be hinted or flagged by
  // expanded_reset_.
  if (!std::exchange(expanded_reset_, false) && expanded.size() == expanded_.size()) return;
  for (const std::uint64_t id : expanded)
    if (!expanded_.contains(id)) touch_id(id);
  for (const std::uint64_t id : expanded_)
    if (!expanded.contains(id)) touch_id(id);
  expanded_ = expanded;
}

// Brings out.rows, row_nodes_ and the decorations to the new state. The loop over what leaves
// comes first, because it reads the old rows at their old positions.
void DepotTree::apply(Sync& sync, DepotRowsRef out) {
  // What leaves has no row any more; the decorations of nodes that left
  // the tree go with them (a hidden row's stays for when it shows again).
  for (const Sync::Edit& e : sync.edits)
    for (std::uint32_t i = e.at; i < e.at + e.drop; ++i) {
      Node& node = nodes_[row_nodes_[i]];
      node.shown = false;
      if (!node.listed) shown_unlisted_.erase(row_nodes_[i]);
      if (!node.live) out.details.erase(out.rows[i].key);
    }
  // The rows made are shown (a node whose row was made again left above).
  for (const std::uint32_t index : sync.nodes) {
    nodes_[index].shown = true;
    if (!nodes_[index].listed && index != 0) shown_unlisted_.insert(index);
  }
  std::size_t dropped = 0;
  std::size_t shifting = 0;
  for (const Sync::Edit& e : sync.edits) {
    dropped += e.drop;
    // Counts the edits that change the number of rows. Each of those moves the rows behind it when
    // done in place, while an even exchange moves none.
    shifting += e.drop != e.count;
  }
  const std::size_t size = out.rows.size() - dropped + sync.rows.size();
  if (shifting <= 4) {
    // In place, the last edit first: the rows in front of an edit stay put.
    for (auto it = sync.edits.rbegin(); it != sync.edits.rend(); ++it) {
      // Rows that have a counterpart are overwritten in place; just the surplus on either side is
      // erased or inserted.
      const std::uint32_t same = std::min(it->drop, it->count);
      for (std::uint32_t k = 0; k < same; ++k) {
        out.rows[it->at + k] = std::move(sync.rows[it->first + k]);
        row_nodes_[it->at + k] = sync.nodes[it->first + k];
      }
      const std::uint32_t at = it->at + same;
      if (it->drop > same) {
        out.rows.erase(out.rows.begin() + at, out.rows.begin() + it->at + it->drop);
        row_nodes_.erase(row_nodes_.begin() + at, row_nodes_.begin() + it->at + it->drop);
      } else if (it->count > same) {
        const auto from = static_cast<std::ptrdiff_t>(it->first + same);
        const auto to = static_cast<std::ptrdiff_t>(it->first + it->count);
        out.rows.insert(out.rows.begin() + at, std::make_move_iterator(sync.rows.begin() + from),
                        std::make_move_iterator(sync.rows.begin() + to));
        row_nodes_.insert(row_nodes_.begin() + at, sync.nodes.begin() + from, sync.nodes.begin() + to);
      }
    }
  } else {
    // Many edits: one pass that moves every row once.
    std::vector<ListRow> rows;
    std::vector<std::uint32_t> nodes;
    rows.reserve(size);
    nodes.reserve(size);
    std::uint32_t next = 0;
    // Moves the old rows up to, but not including, position `end`, with their node indices.
    const auto keep = [&](std::uint32_t end) {
      for (; next < end; ++next) {
        rows.push_back(std::move(out.rows[next]));
        nodes.push_back(row_nodes_[next]);
      }
    };
    for (const Sync::Edit& e : sync.edits) {
      keep(e.at);
      for (std::uint32_t k = e.first; k < e.first + e.count; ++k) {
        rows.push_back(std::move(sync.rows[k]));
        nodes.push_back(sync.nodes[k]);
      }
      // Continues behind the dropped rows, so they are not carried over.
      next = e.at + e.drop;
    }
    keep(static_cast<std::uint32_t>(out.rows.size()));
    out.rows = std::move(rows);
    row_nodes_ = std::move(nodes);
  }
  // The decorations of the rows made, in display order (of two rows with
  // one id the later one's stays); a whole list goes in by id, each insert
  // at its end, where a map filled in display order would pay a search.
  for (const std::uint64_t id : std::exchange(dead_ids_, {}))
    if (!by_id_.contains(id)) out.details.erase(id);
  // Cleared for nodes that got a decoration, so that their next row can reuse the one in the map.
  for (const std::uint32_t index : sync.decorated) nodes_[index].look_stale = false;
  // The sorted way requires an empty map and pays off for long lists; otherwise each decoration is
  // inserted or replaced by itself.
  if (out.details.empty() && sync.details.size() > 64) {
    std::vector<std::pair<std::uint64_t, ListRowDetails>> by_row;
    by_row.reserve(sync.details.size());
    for (std::size_t i = 0; i < sync.details.size(); ++i)
      by_row.emplace_back(nodes_[sync.decorated[i]].id, std::move(sync.details[i]));
    fill_by_id(out.details, std::move(by_row));
  } else {
    for (std::size_t i = 0; i < sync.details.size(); ++i)
      out.details.insert_or_assign(nodes_[sync.decorated[i]].id, std::move(sync.details[i]));
  }
}

// Brings `out` up to date with the tree and the expanded set, and returns false if nothing had to
// change. The caller should pass back the rows of the last call unchanged, as the edits refer to
// their positions.
bool DepotTree::sync(const std::unordered_set<std::uint64_t>& expanded, DepotRowsRef out) {
  // The top's count includes itself, hence the + 1. After clear row_nodes_ is empty, so rows from
  // an earlier listing fail this test and are dropped.
  if (out.rows.size() != row_nodes_.size() || nodes_[0].rows != row_nodes_.size() + 1) {
    // Rows this tree did not make: built anew.
    out.rows.clear();
    out.details.clear();
    row_nodes_.clear();
    for (Node& node : nodes_) {
      node.dirty = true;
      node.shown = false;
      node.look_stale = true;
    }
    nodes_[0].rows = 1;
    shown_unlisted_.clear();
  }
  touch_ids(expanded);
  // Every change marks the top through touch, so a clean top means that no row can differ.
  if (!nodes_[0].dirty) return false;
  Sync sync{expanded, {}, {}, {}, {}, {}};
  walk_children(sync, 0, -1, -1);
  nodes_[0].dirty = false;
  apply(sync, out);
  // After apply no row comes from the retired nodes or the released slots any more, so both can be
  // let go and reused.
  retired_.clear();
  free_.insert(free_.end(), pending_free_.begin(), pending_free_.end());
  pending_free_.clear();
  return true;
}

std::string DepotTree::row_path(std::size_t row) const {
  // A row past the end gives an empty string.
  return row < row_nodes_.size() ? shown_path(nodes_[row_nodes_[row]]) : std::string();
}

std::vector<std::string> DepotTree::row_paths() const {
  std::vector<std::string> out;
  out.reserve(row_nodes_.size());
  for (const std::uint32_t index : row_nodes_) out.push_back(shown_path(nodes_[index]));
  return out;
}

// Makes the rows for a listing from scratch, with the same matching rules as DepotTree: the needle
// ignores ASCII case, and "dir" entries pass any kind filter.
DepotTreeRows filter_depot_entries(std::span<const DepotEntryView> entries,
                                   const std::unordered_set<std::uint64_t>& expanded, std::string_view query,
                                   std::optional<std::string_view> kind,
                                   const std::unordered_set<std::uint64_t>& unlisted) {
  std::string needle(query);
  for (char& c : needle) c = oslayer::text::ascii_lower(c);

  std::vector<Filtered> items;
  // Reserves room for all entries when nothing is filtered; with a filter the number of matches is
  // unknown, so the vector grows as needed.
  items.reserve(needle.empty() && !kind ? entries.size() : 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = tree_path_of(entries[i].path);
    if (path.empty()) continue;
    if (!oslayer::text::contains_folded_ascii(path, needle)) continue;
    if (kind && entries[i].kind != "dir" && asset_kind(path) != *kind) continue;
    // Items are added in listing order, which Builder relies on to tell the latest of several
    // entries for a path.
    items.push_back(Filtered{path, static_cast<std::uint32_t>(i)});
  }

  Builder builder(entries, expanded, unlisted, !needle.empty() || kind.has_value());
  builder.emit_children(items, 0, 0);
  return std::move(builder).take();
}

}  // namespace vesk_client_ui::ui::depot_tree
