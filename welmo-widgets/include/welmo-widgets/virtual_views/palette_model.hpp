#pragma once
// The command palette's model: the entries the application hands in, the
// palette's retained state, the fuzzy matcher and the ranking that filters
// and orders the entries (cached, so an open palette does not re-rank every
// frame).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::virtual_views::palette_model {

inline constexpr std::string_view kQueryPlaceholder = "Type a command...";
inline constexpr std::size_t kRangeLabelBytes = 32;

struct PaletteEntry {
  std::string id;
  std::string label;
  std::string shortcut;
};

struct FilteredEntry {
  std::uint64_t entry = 0;
  std::int32_t score = 0;
  bool recent = false;
  bool pinned = false;
};

enum class PaletteMode : std::uint8_t { All = 0, Commands = 1, Symbols = 2, Tags = 3 };

struct CommandPaletteState {
  text_input_state::TextInputState query;
  std::vector<std::string> recent_ids;
  std::vector<std::string> pinned_ids;
  std::vector<std::string> scope_path;
  std::vector<FilteredEntry> filtered;
  std::vector<std::uint64_t> match_positions;
  std::uint64_t selected = 0;
  std::uint64_t recent_limit = 8;
  std::uint64_t cache_filter_hash = 0;
  std::uint64_t cache_entry_count = ~std::uint64_t{0};
  std::uint64_t cache_recent_len = 0;
  std::uint64_t cache_pinned_len = 0;
  std::uint64_t cache_first_id_hash = 0;
  // What else the ranking depends on: the mode and the contents of the
  // recent and pinned lists and of the entries' ids and labels. Without it a
  // mode switch with the same filter, re-running a recent command or a
  // relabelled entry would leave a stale list.
  std::uint64_t cache_content_hash = 0;
  bool open = false;
  bool shortcut_enabled = true;
  bool scrollbar_drag = false;

  [[nodiscard]] static CommandPaletteState make();

  // Moves (or adds) the id to the front, removing every other copy, and keeps
  // at most max(recent_limit, 1) ids.
  void push_recent(std::string_view id);
};

// The query split into its mode and the filter text.
struct ParsedQuery {
  PaletteMode mode = PaletteMode::All;
  std::string_view filter;
};

// The mode from the first char (">", "@", "#"); in a prefixed mode the
// filter drops the prefix and leading white space.
[[nodiscard]] ParsedQuery parse_query(std::string_view query) noexcept;

// The chip text of a mode; empty for All.
[[nodiscard]] std::string_view mode_chip(PaletteMode mode) noexcept;

// Greedy fuzzy match of needle in haystack (UTF-8). Fills positions with the
// matched char indices (cleared first; empty on no match).
[[nodiscard]] std::optional<std::int32_t> fuzzy_match(std::string_view haystack, std::string_view needle,
                                                      std::vector<std::uint64_t>& positions);

// Refreshes state.filtered for the entries, mode and filter when any input
// of the ranking changed; returns whether it rebuilt.
bool rank_entries(CommandPaletteState& state, std::span<const PaletteEntry> entries, PaletteMode mode,
                  std::string_view filter);

// "first-last / total", cut at 32 bytes.
[[nodiscard]] std::string format_range_label(std::uint64_t first, std::uint64_t last, std::uint64_t total);

}  // namespace welmo_widgets::virtual_views::palette_model
