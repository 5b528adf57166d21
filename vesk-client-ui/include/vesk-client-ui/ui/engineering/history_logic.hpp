#pragma once
// What the Revision Log page's sections compute apart from drawing: the
// summary line of a revision, the line count of a copied diff, the change
// badges shown, the text sizes of the diff card, the table's click rules and
// the timeline's entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/repo.hpp"

namespace vesk_client_ui::ui::engineering {

// Changed files shown as badges above the diff; the rest are counted.
inline constexpr std::size_t kDiffChangeBadges = 5;
// Revisions the timeline beside the table shows, from the top of the list.
inline constexpr std::size_t kHistoryTimelineItems = 16;

// The message up to its first line feed, one carriage return before it
// dropped; "(no message)" for an empty message.
[[nodiscard]] std::string_view revision_first_line(std::string_view message) noexcept;

// Lines of a text cut at line feeds: a final line feed starts none, an
// empty text has 0.
[[nodiscard]] std::size_t diff_line_count(std::string_view text) noexcept;

// "+{} more" ("mais") for the changes beyond the badges; none when all show.
[[nodiscard]] std::optional<std::string> more_changes_label(std::size_t changes, bool portuguese);

// The diff card's text sizes at a text scale: the message line (scaled
// twice), the title and the author line.
struct DiffPreviewSizes {
  float message = 0;
  float title = 0;
  float author = 0;
  friend bool operator==(const DiffPreviewSizes&, const DiffPreviewSizes&) = default;
};
[[nodiscard]] DiffPreviewSizes diff_preview_sizes(float text_scale) noexcept;

// The revision table's clicks on the filtered rows: a single click selects
// and asks for the diff unless that row is selected with its diff loaded; a
// double click always does both. Indices beyond the rows are ignored.
struct HistoryTableClicks {
  std::optional<std::size_t> single;
  std::optional<std::size_t> twice;
};
void apply_history_table_clicks(std::span<const commands::HistoryRow* const> rows, const HistoryTableClicks& clicks,
                                bool diff_loaded, std::optional<std::uint64_t>& selected,
                                std::optional<std::uint64_t>& diff_request);

// One timeline entry: "r{} · {}" heading, relative time, the whole message
// (a view of the row's) and the tone (4 selected, 2 reverting, else 0).
struct HistoryTimelineEntry {
  std::string_view body;
  std::string time;
  std::string heading;
  std::uint8_t tone = 0;
};
[[nodiscard]] std::vector<HistoryTimelineEntry> history_timeline_entries(
    std::span<const commands::HistoryRow* const> rows, std::optional<std::uint64_t> selected, std::int64_t now,
    bool portuguese);

}  // namespace vesk_client_ui::ui::engineering
