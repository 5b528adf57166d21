#pragma once
// The row models of the client's History, Changes and Locks tables, the
// badge tones of change-state words and the Changes screen's row filter.
//
// A model refers to rows the application keeps and copies nothing but the
// texts of the cells the table asks for: up to 23 bytes inline, longer ones
// into the frame arena it is handed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client/ops/status.hpp"
#include "vesk-client/workspace/status.hpp"
#include "welmo-table/table.hpp"

namespace vesk_client_ui::ui::table_models {

using welmo_table::table::CellText;
using welmo_table::table::CellValue;
using welmo_table::table::FrameArena;

// Badge tones: the theme's status colours.
inline constexpr std::uint8_t kToneNeutral = 0;
inline constexpr std::uint8_t kToneEmerald = 1;
inline constexpr std::uint8_t kToneAmber = 2;
inline constexpr std::uint8_t kToneCrimson = 3;
inline constexpr std::uint8_t kToneInfo = 4;

// The empty-changelist row's name in the table and in the changelist filter.
inline constexpr std::string_view kDefaultChangelist = "default";
// A lock without owner or comment.
inline constexpr std::string_view kNoValue = "—";

// The tone of a state word, ASCII letters without case, compared whole: a
// word with a blank around it is another word (tone 0). The Changes table's
// badges use this one.
[[nodiscard]] std::uint8_t state_word_tone(std::string_view word) noexcept;
// The same table for status words shown elsewhere, blanks trimmed first.
[[nodiscard]] std::uint8_t trimmed_state_word_tone(std::string_view word) noexcept;

// The rows whose changelist ("default" for an empty one) is exactly
// `changelist` when one is given, and whose path, state word or changelist
// contains the trimmed query (ASCII letters without case), in listing order.
[[nodiscard]] std::vector<const vesk_client::workspace::StatusRow*> filter_change_rows(
    std::span<const vesk_client::workspace::StatusRow> rows, std::string_view query,
    std::optional<std::string_view> changelist);

// ---- models ----

// The History columns: "r{}", author, relative time, file count, message
// with "[amended x{}]" when the revision was amended.
// A commit message's first line (up to its first line feed, a carriage
// return before it dropped) and what follows that line feed; a message of
// one line has an empty rest.
[[nodiscard]] std::string_view message_first_line(std::string_view message) noexcept;
[[nodiscard]] std::string_view message_rest(std::string_view message) noexcept;

// The Message column shows the message's first line: a message of several
// lines would otherwise run its lines together in one cell.
struct HistoryCell {
  std::uint64_t rev = 0;
  std::string_view author;
  std::int64_t timestamp_utc = 0;
  std::uint64_t changed_paths_count = 0;
  std::string_view message;
  std::uint32_t amend_count = 0;
};
[[nodiscard]] CellText history_cell_text(const HistoryCell& row, std::size_t column, std::int64_t now,
                                         bool portuguese, FrameArena& arena);
[[nodiscard]] std::uint8_t history_cell_kind(std::size_t column) noexcept;

// Over any history row record with the command layer's field names.
template <typename Row>
class HistoryTableModel final : public welmo_table::table::TableModel {
 public:
  HistoryTableModel(std::vector<const Row*> rows, std::int64_t now, bool portuguese)
      : rows_(std::move(rows)), now_(now), portuguese_(portuguese) {}

  std::size_t row_count() override { return rows_.size(); }
  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    if (row >= rows_.size()) return {};
    const Row& r = *rows_[row];
    return history_cell_text(
        HistoryCell{r.rev, r.author, r.timestamp_utc, r.changed_paths_count, r.message, r.amend_count}, column,
        now_, portuguese_, arena);
  }
  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    CellValue value = CellValue::text(cell_text(row, column, arena));
    value.kind = history_cell_kind(column);
    return value;
  }

 private:
  std::vector<const Row*> rows_;
  std::int64_t now_ = 0;
  bool portuguese_ = false;
};

using HistoryRowsModel = HistoryTableModel<commands::HistoryRow>;

class ChangesTableModel final : public welmo_table::table::TableModel {
 public:
  explicit ChangesTableModel(std::vector<const vesk_client::workspace::StatusRow*> rows) : rows_(std::move(rows)) {}

  std::size_t row_count() override { return rows_.size(); }
  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override;
  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override;

 private:
  std::vector<const vesk_client::workspace::StatusRow*> rows_;
};

class LocksTableModel final : public welmo_table::table::TableModel {
 public:
  LocksTableModel(std::span<const vesk_client::ops::LockRow> rows, std::int64_t now, bool portuguese)
      : rows_(rows), now_(now), portuguese_(portuguese) {}

  std::size_t row_count() override { return rows_.size(); }
  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override;
  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override;

 private:
  std::span<const vesk_client::ops::LockRow> rows_;
  std::int64_t now_ = 0;
  bool portuguese_ = false;
};

}  // namespace vesk_client_ui::ui::table_models
