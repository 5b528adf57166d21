#include "vesk-client-ui/ui/table_models.hpp"

#include <array>
#include <string>

#include "oslayer/text.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::table_models {

namespace {

using welmo_arena::frame_arena::format_short_label;
using welmo_table::table::CellKind;
using welmo_table::table::make_cell_text;

struct ToneWords {
  std::uint8_t tone;
  std::initializer_list<std::string_view> words;
};

// First list that holds the word wins.
const std::array<ToneWords, 4> kToneWords{{
    {kToneAmber, {"modified", "mod", "changed", "dirty", "pending", "warning", "warn"}},
    {kToneEmerald,
     {"added", "new", "clean", "synced", "ok", "online", "active", "healthy", "committed", "up-to-date", "uptodate",
      "locked-me", "locked_by_me"}},
    {kToneCrimson,
     {"deleted", "removed", "missing", "error", "failed", "fail", "offline", "dead", "corrupt", "locked-other",
      "locked_by_other", "conflict", "conflicted"}},
    {kToneInfo, {"locked", "lock", "info", "downloading", "syncing", "shelved", "branch", "untracked"}},
}};

std::string_view changelist_name(const vesk_client::workspace::StatusRow& row) {
  return row.changelist_id.empty() ? kDefaultChangelist : std::string_view(row.changelist_id);
}

CellValue badge(FrameArena& arena, std::string_view label, std::uint8_t tone) {
  CellValue value = CellValue::of_kind(CellKind::Badge, arena, label);
  value.param0 = tone;
  return value;
}

// The kept texts the Changes and Locks cells show; `cell` writes them into
// its value in place rather than copying a label made apart.
std::string_view change_text(const vesk_client::workspace::StatusRow& r, std::size_t column) {
  switch (column) {
    case 0: return r.status;
    case 1: return r.path;
    case 2: return changelist_name(r);
    case 3: return r.lock_owner ? std::string_view(*r.lock_owner) : kNoValue;
    default: return {};
  }
}

// Column 3, the relative time, is written, not kept.
std::string_view lock_text(const vesk_client::ops::LockRow& r, std::size_t column) {
  switch (column) {
    case 0: return r.repo_path;
    case 1: return r.owner;
    case 2: return r.workspace_id;
    case 4: return r.comment.empty() ? kNoValue : std::string_view(r.comment);
    default: return {};
  }
}

}  // namespace

std::uint8_t state_word_tone(std::string_view word) noexcept {
  for (const ToneWords& list : kToneWords)
    for (const std::string_view candidate : list.words)
      if (oslayer::text::eq_ignore_ascii_case(word, candidate)) return list.tone;
  return kToneNeutral;
}

std::uint8_t trimmed_state_word_tone(std::string_view word) noexcept {
  return state_word_tone(oslayer::text::trim_unicode_space(word));
}

std::vector<const vesk_client::workspace::StatusRow*> filter_change_rows(
    std::span<const vesk_client::workspace::StatusRow> rows, std::string_view query,
    std::optional<std::string_view> changelist) {
  std::string needle(oslayer::text::trim_unicode_space(query));
  for (char& c : needle) c = oslayer::text::ascii_lower(c);
  std::vector<const vesk_client::workspace::StatusRow*> kept;
  for (const vesk_client::workspace::StatusRow& row : rows) {
    if (changelist && changelist_name(row) != *changelist) continue;
    using oslayer::text::contains_folded_ascii;
    if (!contains_folded_ascii(row.path, needle) && !contains_folded_ascii(row.status, needle) &&
        !contains_folded_ascii(changelist_name(row), needle))
      continue;
    kept.push_back(&row);
  }
  return kept;
}

std::string_view message_first_line(std::string_view message) noexcept {
  std::string_view line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view message_rest(std::string_view message) noexcept {
  const std::size_t feed = message.find('\n');
  return feed == std::string_view::npos ? std::string_view() : message.substr(feed + 1);
}

CellText history_cell_text(const HistoryCell& row, std::size_t column, std::int64_t now, bool portuguese,
                           FrameArena& arena) {
  switch (column) {
    case 0: return format_short_label(arena, "r{}", row.rev);
    case 1: return make_cell_text(arena, row.author);
    case 2: return format_short_label(arena, "{}", welmo::formats::RelativeTime{row.timestamp_utc, now, portuguese});
    case 3: return format_short_label(arena, "{}", row.changed_paths_count);
    case 4: {
      const std::string_view first = message_first_line(row.message);
      if (row.amend_count == 0) return make_cell_text(arena, first);
      return format_short_label(arena, "{} [amended x{}]", first, row.amend_count);
    }
    default: return {};
  }
}

std::uint8_t history_cell_kind(std::size_t column) noexcept {
  return column == 0 || column == 3 ? static_cast<std::uint8_t>(CellKind::Number)
                                    : static_cast<std::uint8_t>(CellKind::Text);
}

CellText ChangesTableModel::cell_text(std::size_t row, std::size_t column, FrameArena& arena) {
  if (row >= rows_.size()) return {};
  return make_cell_text(arena, change_text(*rows_[row], column));
}

CellValue ChangesTableModel::cell(std::size_t row, std::size_t column, FrameArena& arena) {
  if (row >= rows_.size()) return CellValue::text({});
  const vesk_client::workspace::StatusRow& r = *rows_[row];
  if (column == 0) return badge(arena, r.status, state_word_tone(r.status));
  if (column == 3 && r.lock_owner) return badge(arena, *r.lock_owner, kToneAmber);
  return CellValue::text(arena, change_text(r, column));
}

CellText LocksTableModel::cell_text(std::size_t row, std::size_t column, FrameArena& arena) {
  if (row >= rows_.size()) return {};
  const vesk_client::ops::LockRow& r = rows_[row];
  if (column == 3)
    return format_short_label(arena, "{}", welmo::formats::RelativeTime{r.acquired_at_utc, now_, portuguese_});
  return make_cell_text(arena, lock_text(r, column));
}

CellValue LocksTableModel::cell(std::size_t row, std::size_t column, FrameArena& arena) {
  if (row >= rows_.size() || column == 3) return CellValue::text(cell_text(row, column, arena));
  if (column == 1) return badge(arena, rows_[row].owner, kToneAmber);
  return CellValue::text(arena, lock_text(rows_[row], column));
}

}  // namespace vesk_client_ui::ui::table_models
