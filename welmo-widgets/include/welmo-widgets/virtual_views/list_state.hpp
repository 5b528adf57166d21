#pragma once
// The caller-owned records of the virtual list/tree view: the rows it is
// given each frame, optional per-row decoration, and the state the view keeps
// between frames (selection, scroll, rename, drag and the caches that keep a
// frame proportional to the visible rows).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "welmo-math/draw_cmd.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::virtual_views::list_state {

// Indentation per depth level, in units.
inline constexpr float kIndent = 14.0f;
// Only this many leading rows are scanned for the deepest row.
inline constexpr std::size_t kDepthScanRows = 512;
// Above this many selected keys the hash set answers membership.
inline constexpr std::size_t kLinearSelectionLimit = 8;
// Drop kinds.
inline constexpr std::uint64_t kDropBefore = 0;
inline constexpr std::uint64_t kDropInto = 1;
inline constexpr std::uint64_t kDropAfter = 2;
inline constexpr std::uint64_t kDropNone = 3;
// Sub-keys of the view's records in the Context's state map.
inline constexpr std::uint64_t kScrollAnimationTag = 0x72EE5C20;
inline constexpr std::uint64_t kDropHoverTag = 0x72EEE89D;
inline constexpr std::string_view kRenamePlaceholder = "Rename...";

// A row's label is a view: its text stays with the caller and must outlive
// the rows it is given in. So a row is a plain record, and a list that
// opens or closes a folder shifts the rows below it as one memmove.
struct ListRow {
  std::string_view label;
  std::uint64_t key = 0;
  std::uint16_t depth = 0;
  bool has_children = false;
  bool expanded = false;
};

struct ListRowDetails {
  std::optional<std::string> note;
  bool loading = false;
  bool disabled = false;
  std::uint8_t icon = text_input_state::kNoIcon;
};

struct ListViewState {
  std::optional<std::uint64_t> focus;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending_move;
  std::optional<std::uint64_t> renaming;
  text_input_state::TextInputState rename_editor;
  std::optional<std::uint64_t> anchor;
  std::optional<std::uint64_t> drag_source;
  std::uint64_t drop_kind = kDropNone;
  std::uint64_t drop_target_key = 0;
  std::string highlight_query;
  std::vector<std::uint64_t> selected_keys;
  std::vector<welmo_math::draw_cmd::DrawCmd> draw_list;
  std::vector<std::uint64_t> expand_requests;
  std::vector<std::uint64_t> dragged_keys;
  std::uint64_t rename_commit_key = 0;
  std::optional<std::string> rename_commit_text;
  std::unordered_set<std::uint64_t> selected_set;
  std::int64_t scroll_offset = 0;
  std::map<std::uint64_t, std::uint8_t> check_states;
  std::map<std::uint64_t, ListRowDetails> row_details;
  std::uint64_t selected_set_count = 0;
  std::uint64_t selected_set_hash = 0;
  std::map<std::uint64_t, std::vector<std::string>> row_badges;
  std::uint64_t depth_cache_len = 0;
  std::uint64_t depth_cache_first_key = 0;
  std::uint64_t depth_cache_last_key = 0;
  std::uint16_t max_depth = 0;
  std::uint64_t query_hash = 0;
  std::map<std::uint64_t, std::pair<float, float>> match_cache;
  float h_scroll = 0.0f;
  float row_height = 26.0f;
  float drag_press_y = 0.0f;
  float h_velocity = 0.0f;
  float v_velocity = 0.0f;
  float h_fling = 0.0f;
  float v_fling = 0.0f;
  float bounce = 0.0f;
  bool show_checkboxes = false;
  bool show_guides = true;
  bool multi_select = true;
  bool drag_and_drop = false;
  bool expand_on_double_click = false;
  bool row_drag_moved = false;
  bool scrollbar_drag = false;
  bool drag_scrolling = false;
  bool v_flinging = false;
  bool h_flinging = false;

  // The defaults; the draw list has room for 512 commands.
  [[nodiscard]] static ListViewState make();
};

// Kept in the Context's state map under (view id, kScrollAnimationTag).
struct ListScrollAnimation {
  std::uint64_t running = 0;
  std::int64_t target = 0;
};

// Kept under (view id, kDropHoverTag) while a dragged row dwells on a folder.
struct ListDropHoverState {
  std::uint64_t folder_key = 0;
  float dwell = 0.0f;
  float last_time = 0.0f;
  bool opened = false;
};

// Order-dependent hash of a key sequence (the selection's fingerprint).
[[nodiscard]] std::uint64_t selection_hash(std::span<const std::uint64_t> keys) noexcept;

// Hash of a query text's bytes; shared by the list's highlight cache and the
// command palette's ranking cache.
[[nodiscard]] std::uint64_t query_hash(std::string_view text) noexcept;

// Whether row `index` with `key` counts as selected: the focus row always
// does; otherwise the set answers while it mirrors the keys, else the keys
// are compared one by one.
[[nodiscard]] bool is_row_selected(const ListViewState& state, std::uint64_t index, std::uint64_t key);

// Rebuilds selected_set when its count or hash no longer match selected_keys.
void refresh_selected_set(ListViewState& state);

// Empties match_cache when highlight_query's hash changed.
void refresh_query_cache(ListViewState& state);

// Recomputes max_depth over the first 512 rows when the row count, first key
// or last key changed.
void refresh_depth_cache(ListViewState& state, std::span<const ListRow> rows);

}  // namespace welmo_widgets::virtual_views::list_state
