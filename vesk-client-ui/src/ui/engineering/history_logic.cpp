/*
 * Pure rules behind the Revision Log page, kept free of drawing calls. Callers pass in the state
 * they hold and get back label text, font sizes and timeline entries, while clicks are written
 * through references to the selection and a diff request. The table and timeline rules take the
 * same list of row pointers, so an index means the same row in both.
 */
#include "vesk-client-ui/ui/engineering/history_logic.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk-client-ui/ui/table_models.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

std::string_view revision_first_line(std::string_view message) noexcept {
  if (message.empty()) return "(no message)";
  return table_models::message_first_line(message);
}

// A last line without a line feed still counts: "a\nb" has one feed and gives 2, while "a\n" gives
// 1.
std::size_t diff_line_count(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

// Gives no label when the changes fit the badge limit, so the subtraction can't wrap; three over
// the limit gives "+3 more".
std::optional<std::string> more_changes_label(std::size_t changes, bool portuguese) {
  if (changes <= kDiffChangeBadges) return std::nullopt;
  return fmt::format("+{} {}", changes - kDiffChangeBadges, portuguese ? "mais" : "more");
}

DiffPreviewSizes diff_preview_sizes(float text_scale) noexcept {
  using welmo_widgets::basic::font_size_from;
  // The title size already holds the text scale, so the first returned value has it applied twice
  // and the other two once.
  const float title = font_size_from(12.5f, text_scale);
  return {font_size_from(title, text_scale), title, font_size_from(11.0f, text_scale)};
}

void apply_history_table_clicks(std::span<const commands::HistoryRow* const> rows, const HistoryTableClicks& clicks,
                                bool diff_loaded, std::optional<std::uint64_t>& selected,
                                std::optional<std::uint64_t>& diff_request) {
  if (clicks.single && *clicks.single < rows.size()) {
    const std::uint64_t rev = rows[*clicks.single]->rev;
    // A click on the row already selected asks for nothing while its diff is loaded; without a
    // diff it asks again.
    if (selected != rev || !diff_loaded) {
      selected = rev;
      diff_request = rev;
    }
  }
  // Runs after the single click and skips the loaded check, so a double click reloads the diff and
  // wins if both arrive together.
  if (clicks.twice && *clicks.twice < rows.size()) {
    selected = rows[*clicks.twice]->rev;
    diff_request = selected;
  }
}

std::vector<HistoryTimelineEntry> history_timeline_entries(std::span<const commands::HistoryRow* const> rows,
                                                           std::optional<std::uint64_t> selected, std::int64_t now,
                                                           bool portuguese) {
  std::vector<HistoryTimelineEntry> entries;
  const std::size_t n = std::min(rows.size(), kHistoryTimelineItems);
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const commands::HistoryRow& row = *rows[i];
    // Selection outranks a revert: a selected row that reverts another gets 4, not 2.
    const std::uint8_t tone = selected == row.rev ? 4 : row.reverts_rev ? 2 : 0;
    entries.push_back({row.message,
                       fmt::format("{}", welmo::formats::RelativeTime{row.timestamp_utc, now, portuguese}),
                       fmt::format("r{} \u00B7 {}", row.rev, row.author), tone});
  }
  return entries;
}

}  // namespace vesk_client_ui::ui::engineering
