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

constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();
// Below this many items a level finds its children by a linear search.
constexpr std::size_t kHashedGroup = 24;

struct Kind {
  std::string_view word;
  std::initializer_list<std::string_view> extensions;
};

const Kind kKinds[] = {
    {"image", {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tga", "dds", "exr", "psd"}},
    {"3d", {"obj"}},
    {"audio", {"wav"}},
    {"text", {"txt", "md",  "json", "toml", "rs",  "ts",  "tsx",  "ini",  "yaml", "yml", "lua",
              "py",  "cpp", "c",    "h",    "hpp", "cs",  "hlsl", "glsl", "wgsl", "xml", "csv"}},
};

std::string_view strip_slashes(std::string_view path) noexcept {
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const std::size_t last = path.find_last_not_of('/');
  return path.substr(first, last - first + 1);
}

// A filtered entry: its stripped path and its position in the listing.
struct Item {
  std::string_view path;
  std::uint32_t index = 0;
};

// One child of a node while its level is grouped.
struct Child {
  std::string_view name;
  std::string_view tree_path;
  std::uint32_t entry = kNoEntry;  // the latest entry whose path this is
  std::uint32_t deeper = 0;        // items below it
  bool folder = false;
  bool expanded = false;
};

class Builder {
 public:
  Builder(std::span<const DepotEntryView> entries, const std::unordered_set<std::uint64_t>& expanded, bool force)
      : entries_(entries), expanded_(expanded), force_(force) {}

  // Emits the children of the node whose items (all below it) are `items`;
  // their component starts at byte `start` of each path.
  void emit_children(std::span<const Item> items, std::size_t start, std::uint16_t depth) {
    std::vector<Child> children;
    std::vector<std::uint32_t> child_of(items.size());
    std::unordered_map<std::string_view, std::uint32_t> by_name;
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
      if (end == std::string_view::npos) {
        // Items keep listing order, so the last one seen is the latest.
        child.entry = items[i].index;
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
    std::vector<std::size_t> offset(children.size() + 1, 0);
    bool any_open = false;
    for (std::uint32_t k = 0; k < children.size(); ++k) {
      Child& child = children[k];
      child.expanded = force_ || (child.folder && child.deeper > 0 && expanded_.contains(fnv1a64(child.tree_path)));
      if (child.folder && child.deeper > 0 && child.expanded) {
        offset[k + 1] = children[k].deeper;
        any_open = true;
      }
    }
    std::vector<Item> below;
    if (any_open) {
      for (std::size_t k = 0; k < children.size(); ++k) offset[k + 1] += offset[k];
      below.resize(offset.back());
      std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t c = child_of[i];
        if (offset[c + 1] == offset[c]) continue;
        if (items[i].path.size() == children[c].tree_path.size()) continue;
        below[fill[c]++] = items[i];
      }
    }
    child_of.clear();
    child_of.shrink_to_fit();

    for (const std::uint32_t k : order) {
      const Child& child = children[k];
      const bool has_children = child.folder && child.deeper > 0;
      const std::uint64_t id = fnv1a64(child.tree_path);
      // A folder without children reads as expanded when it is in the set.
      const bool expanded = child.expanded || (!has_children && expanded_.contains(id));
      emit_row(child, id, depth, has_children, expanded);
      if (has_children && expanded) {
        emit_children(std::span<const Item>(below).subspan(offset[k], offset[k + 1] - offset[k]),
                      child.tree_path.size() + 1, static_cast<std::uint16_t>(depth + 1));
      }
    }
  }

  // The decorations go into the map in id order, each insert at its end:
  // a map filled in display order would pay a search per row.
  DepotTreeRows take() && {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(details_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {details_[i].first, i};
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Of two rows with one id (a hash collision) the later one's decoration stays.
      if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
      out_.details.emplace_hint(out_.details.end(), order[i].first, std::move(details_[order[i].second].second));
    }
    return std::move(out_);
  }

 private:
  void emit_row(const Child& child, std::uint64_t id, std::uint16_t depth, bool has_children, bool expanded) {
    out_.rows.push_back(ListRow{std::string(child.name), id, depth, has_children, expanded});
    ListRowDetails details;
    if (child.entry == kNoEntry) {
      std::string& path = out_.paths.emplace_back();
      path.reserve(child.tree_path.size() + 1);
      path += '/';
      path += child.tree_path;
      details.icon = kFolderIcon;
    } else {
      const DepotEntryView& entry = entries_[child.entry];
      out_.paths.emplace_back(entry.path);
      if (entry.lock_owner) details.note = fmt::format("locked:{}", *entry.lock_owner);
      if (child.folder) {
        details.icon = kFolderIcon;
      } else if (entry.lock_owner) {
        details.icon = kLockedFileIcon;
      } else {
        const std::string_view kind = asset_kind(child.tree_path);
        details.icon = kind == "image" ? kImageIcon : kind == "3d" ? kMeshIcon : kind == "audio" ? kAudioIcon : kFileIcon;
        if (entry.size != 0) details.note = vesk_welmo_common::widgets::format_byte_size(entry.size);
      }
    }
    details_.emplace_back(id, std::move(details));
  }

  std::span<const DepotEntryView> entries_;
  const std::unordered_set<std::uint64_t>& expanded_;
  bool force_ = false;
  DepotTreeRows out_;
  std::vector<std::pair<std::uint64_t, ListRowDetails>> details_;
};

}  // namespace

std::string_view asset_kind(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "binary";
  const std::string_view extension = name.substr(dot + 1);
  if (!oslayer::utf8::is_valid(extension)) return "binary";
  for (const Kind& kind : kKinds)
    for (const std::string_view candidate : kind.extensions)
      if (oslayer::text::eq_ignore_ascii_case(extension, candidate)) return kind.word;
  return "binary";
}

std::optional<std::string_view> kind_word(std::uint64_t filter) noexcept {
  if (filter >= 1 && filter <= std::size(kKindWords)) return kKindWords[filter - 1];
  return std::nullopt;
}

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

DepotTreeRows filter_depot_entries(std::span<const DepotEntryView> entries,
                                   const std::unordered_set<std::uint64_t>& expanded, std::string_view query,
                                   std::optional<std::string_view> kind) {
  std::string needle(query);
  for (char& c : needle) c = oslayer::text::ascii_lower(c);

  std::vector<Item> items;
  items.reserve(needle.empty() && !kind ? entries.size() : 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = strip_slashes(entries[i].path);
    if (path.empty()) continue;
    if (!oslayer::text::contains_folded_ascii(path, needle)) continue;
    if (kind && entries[i].kind != "dir" && asset_kind(path) != *kind) continue;
    items.push_back(Item{path, static_cast<std::uint32_t>(i)});
  }

  Builder builder(entries, expanded, !needle.empty() || kind.has_value());
  builder.emit_children(items, 0, 0);
  return std::move(builder).take();
}

}  // namespace vesk_client_ui::ui::depot_tree
