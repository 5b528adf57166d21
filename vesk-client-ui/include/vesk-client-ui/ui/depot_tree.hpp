#pragma once
// The depot browser's folder tree: the server's flat listing turned into
// the visible rows of the depot browser, the studio assets view and the
// repository-browser dialog, filtered by a search text and a type word and
// flattened in folder order down to the expanded folders.
//
// The rebuild runs on every change of listing, query, kind or expansion, on
// the UI thread: it works on views into the listing and groups one level at
// a time, so folders the user keeps collapsed cost no more than their row.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// row's icon and detail by row id.
struct DepotTreeRows {
  std::vector<ListRow> rows;
  std::vector<std::string> paths;
  std::map<std::uint64_t, ListRowDetails> details;
};

// "image", "3d", "audio", "text" or "binary", from the extension of the
// last path component (ASCII letters compared without case).
[[nodiscard]] std::string_view asset_kind(std::string_view path) noexcept;

// The folder id is the 64-bit FNV-1a hash of the tree path's bytes (the path
// without leading or trailing "/"); the browser hashes a toggled folder alike.
using welmo_arena::hash::fnv1a64;

// The kind word of a type-filter value (1 to 4), none for any other value.
[[nodiscard]] std::optional<std::string_view> kind_word(std::uint64_t filter) noexcept;

// The tree of `entries` filtered by `query` (a substring of the stripped
// path, ASCII letters without case; not trimmed, empty = none) and `kind`
// (files of other kinds drop; folders stay). A query or a kind shows every
// folder expanded; otherwise a folder is expanded when its id is in
// `expanded`. Entries with the same stripped path make one node: the later
// one's record wins.
[[nodiscard]] DepotTreeRows filter_depot_entries(std::span<const DepotEntryView> entries,
                                                 const std::unordered_set<std::uint64_t>& expanded,
                                                 std::string_view query, std::optional<std::string_view> kind);

// The listing's rows as the tree reads them; the views refer into `rows`.
[[nodiscard]] std::vector<DepotEntryView> depot_entry_views(std::span<const commands::DepotRow> rows);

}  // namespace vesk_client_ui::ui::depot_tree
