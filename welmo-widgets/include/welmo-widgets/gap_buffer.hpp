#pragma once
// Editable UTF-8 text with a movable gap, a caret and optional selection
// anchor, an in-place line index, a contiguous cache for readers, and its own
// undo and redo history. Every position is a byte offset into the logical
// text; positions are clamped to the length and moved down to a char
// boundary before use, so no operation fails on a position.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welmo-widgets/edit_history.hpp"

namespace welmo_widgets::gap_buffer {

// 0 whitespace, 1 word, 2 punctuation, 3 anything else.
[[nodiscard]] std::uint8_t word_char_class(char32_t ch);

// Where a text differs from an earlier revision of it: bytes [start, old_end)
// then are bytes [start, new_end) now, everything else is the same (what
// follows moved by new_end - old_end). Empty when nothing changed.
struct TextChange {
  std::uint64_t start = 0;
  std::uint64_t old_end = 0;
  std::uint64_t new_end = 0;
  [[nodiscard]] bool empty() const noexcept { return start == old_end && start == new_end; }
  friend bool operator==(const TextChange&, const TextChange&) = default;
};

// Edits kept for changes_since; an older revision asks for a fresh look.
inline constexpr std::size_t kEditLogLimit = 256;

class GapBuffer {
 public:
  GapBuffer();
  [[nodiscard]] static GapBuffer from_str(std::string_view text);

  // Whole text.
  [[nodiscard]] std::uint64_t len() const noexcept { return bytes_.size() - (gap_end_ - gap_start_); }
  [[nodiscard]] std::uint64_t revision() const noexcept { return revision_; }
  // Tells buffers apart: a new buffer, and every copy, gets its own, so a
  // revision is only ever compared with one of the same text.
  [[nodiscard]] std::uint64_t identity() const noexcept { return identity_.value; }
  // The change since `revision` of this buffer (identity `identity`), or
  // nullopt when that is not known: another buffer's, a revision from
  // before the last kEditLogLimit edits, or a later one.
  [[nodiscard]] std::optional<TextChange> changes_since(std::uint64_t identity, std::uint64_t revision) const;
  [[nodiscard]] std::string text() const;
  void materialize();
  [[nodiscard]] std::uint64_t char_count() const;
  [[nodiscard]] std::string_view slice(std::uint64_t a, std::uint64_t b);
  [[nodiscard]] std::string_view copy_window(std::uint64_t start, std::uint64_t limit, char (&out)[64]) const;

  // Lines.
  [[nodiscard]] std::uint64_t line_count() const noexcept { return line_starts_.size(); }
  [[nodiscard]] std::uint64_t line_start(std::uint64_t i) const noexcept;
  [[nodiscard]] std::uint64_t line_end(std::uint64_t i) const noexcept;
  [[nodiscard]] std::string_view line(std::uint64_t i);
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> line_col_of(std::uint64_t pos) const noexcept;
  [[nodiscard]] std::uint64_t pos_at_line_col(std::uint64_t line, std::uint64_t col) const noexcept;
  [[nodiscard]] const std::vector<std::uint64_t>& line_starts() const noexcept { return line_starts_; }

  // Cursor and selection.
  [[nodiscard]] std::uint64_t cursor() const noexcept { return cursor_; }
  [[nodiscard]] std::optional<std::uint64_t> anchor() const noexcept { return anchor_; }
  void set_anchor(std::optional<std::uint64_t> a) noexcept { anchor_ = a; }
  void select_all();
  [[nodiscard]] std::optional<std::string> selected_text() const;
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> word_range_at(std::uint64_t pos);
  void move_left(bool extend);
  void move_right(bool extend);
  std::uint64_t set_cursor(std::uint64_t pos, bool extend);
  void move_word_left(bool extend);
  void move_word_right(bool extend);

  // Editing (recorded in the history).
  void type_char(char32_t ch);
  void replace_selection(std::string_view text);
  void replace_range(std::uint64_t a, std::uint64_t b, std::string_view text);
  bool delete_selection();
  void delete_backward();
  void delete_forward();
  void clear();
  void note_frame_time(double now);

  // Raw operations: no record, no cursor or anchor change.
  void insert_at(std::uint64_t pos, std::string_view bytes);
  void remove_range(std::uint64_t a, std::uint64_t b);
  std::string take_range(std::uint64_t a, std::uint64_t b);

  // History.
  void push_record(edit_history::EditRecord record);
  void clear_redo() { redo_stack_.clear(); }
  bool undo();
  bool redo();
  std::uint64_t begin_group();
  std::uint64_t end_group();
  void amend_last_record();
  [[nodiscard]] const std::deque<edit_history::EditRecord>& undo_stack() const noexcept { return undo_stack_; }
  [[nodiscard]] const std::vector<edit_history::EditRecord>& redo_stack() const noexcept { return redo_stack_; }
  [[nodiscard]] bool typing_run() const noexcept { return typing_run_; }

  // Storage, for tests of the growth rules.
  [[nodiscard]] std::uint64_t physical_size() const noexcept { return bytes_.size(); }
  [[nodiscard]] std::uint64_t cache_capacity() const noexcept { return text_cache_.capacity(); }
  void reserve_cache_for_test(std::size_t n) { text_cache_.reserve(n); }

 private:
  [[nodiscard]] std::uint64_t snap(std::uint64_t pos) const noexcept;
  [[nodiscard]] unsigned char byte_at(std::uint64_t pos) const noexcept;
  void move_gap(std::uint64_t p);
  void apply_extend(bool extend);
  [[nodiscard]] std::uint64_t next_boundary(std::uint64_t p);
  [[nodiscard]] std::uint64_t prev_boundary(std::uint64_t p);
  [[nodiscard]] std::uint64_t nearest_boundary(std::uint64_t p);
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> selection_range() const noexcept;
  void apply_forward(const edit_history::EditRecord& r);
  void apply_inverse(const edit_history::EditRecord& r);

  // One raw edit: at `pos`, `removed` bytes taken out and `inserted` put in;
  // the buffer's revision after it.
  struct EditEntry {
    std::uint64_t revision = 0;
    std::uint64_t pos = 0;
    std::uint64_t removed = 0;
    std::uint64_t inserted = 0;
  };
  void log_edit(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);
  struct Identity {
    Identity() noexcept;
    Identity(const Identity&) noexcept : Identity() {}
    Identity& operator=(const Identity&) noexcept;
    Identity(Identity&&) noexcept = default;
    Identity& operator=(Identity&&) noexcept = default;
    std::uint64_t value = 0;
  };

  std::vector<char> bytes_;
  std::uint64_t gap_start_ = 0;
  std::uint64_t gap_end_ = 0;
  std::uint64_t cursor_ = 0;
  std::optional<std::uint64_t> anchor_;
  std::vector<std::uint64_t> line_starts_;
  std::string text_cache_;
  bool cache_dirty_ = false;
  std::uint64_t non_ascii_bytes_ = 0;
  std::uint64_t revision_ = 0;
  Identity identity_;
  // The edits after revision log_floor_, oldest first.
  std::vector<EditEntry> edit_log_;
  std::uint64_t log_floor_ = 0;

  std::deque<edit_history::EditRecord> undo_stack_;
  std::vector<edit_history::EditRecord> redo_stack_;
  std::vector<edit_history::EditRecord> group_records_;
  std::uint64_t group_depth_ = 0;
  std::uint64_t group_cursor_before_ = 0;
  std::optional<std::uint64_t> group_anchor_before_;
  std::uint64_t history_limit_ = edit_history::kHistoryLimit;

  bool typing_run_ = false;
  std::optional<double> now_;
  std::optional<double> last_edit_time_;
  float merge_window_ = edit_history::kMergeWindow;
};

}  // namespace welmo_widgets::gap_buffer
