#pragma once
// Measuring and masking single lines of text for the text inputs, and the
// row layout, hit testing and vertical caret motion of multi-line inputs.
// Every width comes from the caller's text sizer; every offset is a byte
// offset into UTF-8 text on a character boundary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welmo-layout/text_sizer.hpp"
#include "welmo-widgets/gap_buffer.hpp"

namespace welmo_widgets::text_input {

// The mask char, U+2022.
inline constexpr std::string_view kBullet = "\xE2\x80\xA2";
// Room of the caller-owned short mask buffer: 85 bullets.
inline constexpr std::size_t kShortMaskBytes = 255;
inline constexpr std::size_t kShortMaskChars = kShortMaskBytes / kBullet.size();
// Widest tab stop distance honoured.
inline constexpr std::uint32_t kMaxTabWidth = 8;
// Below this available width, soft wrapping is off.
inline constexpr float kMinWrapWidth = 24.0f;

using ShortMaskBuffer = char[kShortMaskBytes];

// Width of `text` at `size` with style word `style` (the measurer's font).
[[nodiscard]] float text_width(std::string_view text, float size, std::uint16_t style,
                               welmo_layout::text_sizer::TextSizer& measurer);
// Unicode scalar values in the text.
[[nodiscard]] std::uint64_t count_chars(std::string_view text) noexcept;
// Byte offset just after the n-th char (the length when there are fewer).
[[nodiscard]] std::uint64_t byte_of_char(std::string_view text, std::uint64_t n) noexcept;

// The caret stop (grapheme boundary) nearest to x when the text is drawn
// from x = 0; ties go to the later stop.
[[nodiscard]] std::uint64_t offset_for_x(std::string_view text, float x, float size, welmo_layout::text_sizer::TextSizer& measurer);

// Expands tabs into `out` from column `start_col`; returns the column after
// the text. A text without a tab leaves `out` empty (callers use the text).
std::uint64_t expand_tabs(std::string_view text, std::uint64_t start_col, std::uint32_t tab_width, std::string& out);

struct TabMeasure {
  std::uint64_t end_col = 0;
  float width = 0.0f;
};
[[nodiscard]] TabMeasure measure_with_tabs(std::string_view text, std::uint64_t start_col, std::uint32_t tab_width,
                                           std::string& scratch, float size, welmo_layout::text_sizer::TextSizer& measurer);

// One bullet per char.
void bullet_mask(std::uint64_t chars, std::string& out);
// The mask of `text` in the short buffer: at most 85 bullets.
[[nodiscard]] std::string_view bullet_mask_short(ShortMaskBuffer& buffer, std::string_view text) noexcept;

// Pointer x (relative to the text start) to a byte offset in `text`. A
// masked field searches the bullets and maps the char index found back to
// the same char of the real text.
[[nodiscard]] std::uint64_t text_input_hit_test(bool masked, float size, float x, std::string_view text,
                                                std::string_view display, float scroll_x,
                                                welmo_layout::text_sizer::TextSizer& measurer);

// (line, line start, column) of `pos` in `text`, counting line feeds.
struct LineCol {
  std::uint64_t line = 0;
  std::uint64_t line_start = 0;
  std::uint64_t column = 0;
};
[[nodiscard]] LineCol line_col_in_text(std::string_view text, std::uint64_t pos) noexcept;

struct VisualRow {
  std::uint64_t line = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool first_of_line = true;
  friend bool operator==(const VisualRow&, const VisualRow&) = default;
};

// Hides lines start_line + 1 ..= end_line while folded.
struct FoldRange {
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  bool folded = false;
  friend bool operator==(const FoldRange&, const FoldRange&) = default;
};

// The byte offset within one row's text nearest to x.
[[nodiscard]] std::uint64_t hit_test_line(std::string_view row, std::uint32_t tab_width, std::string& tab_scratch,
                                          float x, float size, welmo_layout::text_sizer::TextSizer& measurer);

// The fields of a multi-line editor that its row layout, hit tests and
// vertical motion read; the code editor's state carries exactly these.
struct TextLayoutState {
  gap_buffer::GapBuffer buffer;
  std::vector<VisualRow> rows;
  std::vector<FoldRange> folds;
  bool soft_wrap = false;
  std::uint32_t tab_width = 4;
  std::string tab_scratch;
  std::uint64_t scroll_row = 0;
  float scroll_x = 0.0f;
  std::optional<float> sticky_x;
  float max_line_width = 0.0f;
  std::uint64_t layout_key = ~std::uint64_t{0};
  std::int32_t layout_wrap_width = -1;
  std::uint64_t layout_identity = 0;
  float layout_size = 0.0f;
  // Unwrapped: each line's width (0 for a hidden line).
  std::vector<float> line_widths;
  std::vector<VisualRow> row_scratch;
  // The folds and the line count the rows were laid out for, and the lines
  // an edit showed or hid by moving them past a fold's edge.
  std::vector<FoldRange> layout_folds;
  std::uint64_t layout_lines = 0;
  std::vector<std::uint64_t> turned_lines;

  // Rebuilds rows and max_line_width unless the buffer, its revision, the
  // wrap width and the size match the last build; after an edit under the
  // same folds only the rows of the edited lines are made again, and of
  // the lines the edit moved into or out of a closed fold.
  void layout_rows(float available_width, float size, welmo_layout::text_sizer::TextSizer& measurer);
  [[nodiscard]] std::uint64_t hit_test_point(std::string_view text, float x, float y, float left, float top,
                                             float row_height, float size, welmo_layout::text_sizer::TextSizer& measurer);
  // Moves the caret by `delta` rows keeping its remembered x; returns the
  // new cursor.
  std::uint64_t move_vertical(std::int64_t delta, bool extend, float size, welmo_layout::text_sizer::TextSizer& measurer);

  [[nodiscard]] bool line_hidden(std::uint64_t line) const noexcept;

 private:
  float unwrapped_width(std::string_view content, float m, float size, welmo_layout::text_sizer::TextSizer& measurer);
};

}  // namespace welmo_widgets::text_input
