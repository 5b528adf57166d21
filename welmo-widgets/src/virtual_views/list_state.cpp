/*
 * Builds the state a list keeps between frames and maintains three caches derived from it: a set
 * copy of the selected keys, the match positions for the highlight query and the deepest row
 * level. Each cache stores a small fingerprint of its source, and the refresh functions rebuild or
 * empty it when that fingerprint changes.
 */
#include "welmo-widgets/virtual_views/list_state.hpp"

#include <algorithm>
#include <bit>

namespace welmo_widgets::virtual_views::list_state {

ListViewState ListViewState::make() {
  ListViewState s;
  s.rename_editor = text_input_state::TextInputState::with_placeholder(kRenamePlaceholder);
  s.draw_list.reserve(512);
  return s;
}

// Rotating after each key makes the result depend on order, so the same keys in another order
// count as a change and merely cause a rebuild.
std::uint64_t selection_hash(std::span<const std::uint64_t> keys) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const std::uint64_t k : keys) h = std::rotl(h ^ (k * 0xBF58476D1CE4E5B9ull), 13);
  return h;
}

std::uint64_t query_hash(std::string_view text) noexcept {
  std::uint64_t h = 0x517CC1B727220A95ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x1000000001B3ull;
  return h;
}

namespace {

bool set_is_current(const ListViewState& state) noexcept {
  return state.selected_set_count == state.selected_keys.size() &&
         state.selected_set_hash == selection_hash(state.selected_keys);
}

}  // namespace

// The focused row counts as selected even when its key is not in selected_keys. After an edit of
// selected_keys the set is out of date until refresh_selected_set runs, so the lookup falls back
// to the linear scan.
bool is_row_selected(const ListViewState& state, std::uint64_t index, std::uint64_t key) {
  if (state.focus == index) return true;
  if (state.selected_keys.size() > kLinearSelectionLimit && set_is_current(state)) {
    return state.selected_set.contains(key);
  }
  return std::find(state.selected_keys.begin(), state.selected_keys.end(), key) != state.selected_keys.end();
}

void refresh_selected_set(ListViewState& state) {
  const std::uint64_t h = selection_hash(state.selected_keys);
  if (state.selected_set_count == state.selected_keys.size() && state.selected_set_hash == h) return;
  state.selected_set.clear();
  state.selected_set.insert(state.selected_keys.begin(), state.selected_keys.end());
  state.selected_set_count = state.selected_keys.size();
  state.selected_set_hash = h;
}

void refresh_query_cache(ListViewState& state) {
  const std::uint64_t h = query_hash(state.highlight_query);
  if (h == state.query_hash) return;
  state.query_hash = h;
  state.match_cache.clear();
}

void refresh_depth_cache(ListViewState& state, std::span<const ListRow> rows) {
  const std::uint64_t len = rows.size();
  const std::uint64_t first = rows.empty() ? 0 : rows.front().key;
  const std::uint64_t last = rows.empty() ? 0 : rows.back().key;
  if (len == state.depth_cache_len && first == state.depth_cache_first_key && last == state.depth_cache_last_key) {
    return;
  }
  std::uint16_t deepest = 0;
  // Scanning at most kDepthScanRows rows bounds the cost on long lists; levels beyond that point
  // do not raise max_depth.
  const std::size_t n = std::min(rows.size(), kDepthScanRows);
  for (std::size_t i = 0; i < n; ++i) deepest = std::max(deepest, rows[i].depth);
  state.max_depth = deepest;
  state.depth_cache_len = len;
  state.depth_cache_first_key = first;
  state.depth_cache_last_key = last;
}

}  // namespace welmo_widgets::virtual_views::list_state
