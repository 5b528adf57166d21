#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "table_internal.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

std::optional<std::uint8_t> hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

template <class T>
std::optional<T> parse_decimal(std::string_view s, bool allow_minus) noexcept {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  // Parse the magnitude wide, so "-2147483648" still fits.
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1) return std::nullopt;
    return static_cast<T>(-static_cast<std::int64_t>(v));
  }
  if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

std::optional<std::uint8_t> parse_hex_pair(char high, char low) noexcept {
  const auto h = hex_digit(high);
  const auto l = hex_digit(low);
  if (!h || !l) return std::nullopt;
  return static_cast<std::uint8_t>(*h << 4 | *l);
}

std::optional<Rgba> parse_color_text(std::string_view text) noexcept {
  text = detail::trim(text);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  text = detail::trim(text);
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> bytes = {0, 0, 0, 255};
  switch (text.size()) {
    case 3:
    case 4:
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto d = hex_digit(text[i]);
        if (!d) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*d * 17);
      }
      break;
    case 6:
    case 8:
      for (std::size_t i = 0; i < text.size() / 2; ++i) {
        const auto b = parse_hex_pair(text[2 * i], text[2 * i + 1]);
        if (!b) return std::nullopt;
        bytes[i] = *b;
      }
      break;
    default:
      return std::nullopt;
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::optional<DateParts> parse_date_text(std::string_view text) noexcept {
  text = detail::trim(text);
  // The year may carry its own "-", so the first separator is searched after it.
  const std::size_t first = text.find('-', !text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos) return std::nullopt;
  const auto year = parse_decimal<std::int32_t>(text.substr(0, first), true);
  const auto month = parse_decimal<std::uint8_t>(text.substr(first + 1, second - first - 1), false);
  const auto day = parse_decimal<std::uint8_t>(text.substr(second + 1), false);
  if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return DateParts{*year, *month, *day};
}

EditStart MegaTableState::begin_edit(TableModel& model, std::size_t row, std::size_t column, FrameArena& arena) const {
  std::optional<CellEditor> found = model.cell_editor(row, column);
  if (!found && column < columns.size()) found = columns[column].editor;
  const CellValue value = model.cell(row, column, arena);
  const std::string label(value.label.view());
  switch (value.cell_kind()) {
    case CellKind::Text:
      if (!model.is_editable() && !found) return {};
      return {label, found ? *found : CellEditor{TextEditor{}}};
    case CellKind::EditableText:
      return {label, found ? *found : CellEditor{TextEditor{}}};
    case CellKind::Number:
      if (!model.is_editable() && !found) return {};
      return {label, found ? *found : CellEditor{NumberEditor{}}};
    case CellKind::Status:
    case CellKind::Badge:
      if (!found) return {};
      return {label, found};
    case CellKind::Check:
      return {value.param0 != 0 ? "true" : "false", CellEditor{ToggleEditor{}}};
    case CellKind::Color:
      if (!found) return {};
      if (!label.empty()) return {label, CellEditor{ColorEditor{}}};
      return {fmt::format("#{:02X}{:02X}{:02X}", value.color & 0xFF, value.color >> 8 & 0xFF, value.color >> 16 & 0xFF),
              CellEditor{ColorEditor{}}};
    default:
      return {};
  }
}

void MegaTableState::open_editor(std::size_t row, std::size_t column, std::string text, CellEditor editor) {
  edit_cell = ModelCell{row, column};
  edit_cell_bounds = {};
  edit_buffer = std::move(text);
  edit_caret = edit_buffer.size();
  edit_anchor.reset();
  edit_error.reset();
  edit_undo.clear();
  edit_redo.clear();
  editor_choice = 0;
  if (const auto* choice = std::get_if<ChoiceEditor>(&editor)) {
    const auto it = std::find(choice->options.begin(), choice->options.end(), edit_buffer);
    if (it != choice->options.end()) editor_choice = static_cast<std::size_t>(it - choice->options.begin());
  } else if (std::holds_alternative<ColorEditor>(editor)) {
    if (const auto c = parse_color_text(edit_buffer)) color_pick = {c->r, c->g, c->b, c->a};
  } else if (std::holds_alternative<DateEditor>(editor)) {
    if (const auto d = parse_date_text(edit_buffer)) {
      date_view_year = d->year;
      date_view_month = d->month;
    }
  }
  open_cell_editor = std::move(editor);
  response.edit_started = ModelCell{row, column};
}

void MegaTableState::close_editor() {
  if (!edit_cell) return;
  pending_commit = PendingCommit{*edit_cell, std::move(edit_buffer)};
  edit_cell.reset();
  edit_buffer.clear();
  edit_caret = 0;
  edit_anchor.reset();
}

void MegaTableState::push_undo() {
  if (edit_undo.size() >= kEditUndoLimit) edit_undo.erase(edit_undo.begin());
  edit_undo.push_back({edit_buffer, edit_caret});
  edit_redo.clear();
}

}  // namespace welmo_table::table
