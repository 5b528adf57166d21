/*
 * Maps pointer positions to byte offsets in text fields, masked fields and multi-line editors, and
 * keeps the visual rows that those editors show. Positions are byte offsets into UTF-8 text, while
 * tab columns count code points and widths come from the TextSizer passed in. layout_rows has to
 * run after an edit and before hit_test_point or move_vertical, since both read the rows it leaves
 * in the state. It patches those rows where the buffer can report what changed and rebuilds them
 * otherwise.
 */
#include "welmo-widgets/text_input.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "oslayer/utf8.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_widgets::text_input {

namespace {

namespace unicode = welmo_text::unicode;

// Gives at least 1, because expand_tabs takes a column modulo this value and a setting of 0 would
// divide by zero.
std::uint32_t effective_tab_width(std::uint32_t tab_width) noexcept {
  return tab_width == 0 ? 1 : std::min(tab_width, kMaxTabWidth);
}

bool has_tab(std::string_view text) noexcept {
  // memchr is the fast byte search; tiny texts are not worth the call.
  if (text.size() >= 16) return std::memchr(text.data(), '\t', text.size()) != nullptr;
  return text.find('\t') != std::string_view::npos;
}

bool plain_ascii(std::string_view text) noexcept {
  for (const char c : text)
    if (c == '\t' || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

float text_width(std::string_view text, float size, std::uint16_t style, welmo_layout::text_sizer::TextSizer& measurer) {
  return measurer.measure(text, style, size, false, 0.0f).width;
}

std::uint64_t count_chars(std::string_view text) noexcept {
  std::uint64_t n = 0;
  for (std::size_t p = 0; p < text.size(); ++n) (void)oslayer::utf8::next(text, p);
  return n;
}

std::uint64_t byte_of_char(std::string_view text, std::uint64_t n) noexcept {
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < n && p < text.size(); ++i) (void)oslayer::utf8::next(text, p);
  return p;
}

// Finds the grapheme boundary nearest to x by a binary search over measured prefixes. The search
// relies on widths that do not shrink as the prefix grows.
std::uint64_t offset_for_x(std::string_view text, float x, float size, welmo_layout::text_sizer::TextSizer& measurer) {
  // The negated test also sends a NaN x to offset 0.
  if (text.empty() || !(x > 0.0f)) return 0;
  if (x >= text_width(text, size, 0, measurer)) return text.size();
  std::size_t lo = 0;
  std::size_t hi = text.size();
  float w_lo = 0.0f;
  // The prefix up to lo measures at most x, the one up to hi more than x. The loop ends when no
  // grapheme boundary is left between them.
  for (;;) {
    std::size_t mid = unicode::nearest_grapheme_boundary(text, lo + (hi - lo) / 2);
    if (mid <= lo) mid = unicode::next_grapheme_boundary(text, lo);
    if (mid >= hi) break;
    const float w = text_width(text.substr(0, mid), size, 0, measurer);
    if (x >= w) {
      lo = mid;
      w_lo = w;
    } else {
      hi = mid;
    }
  }
  const std::size_t next = unicode::next_grapheme_boundary(text, lo);
  if (next <= lo) return lo;
  const float w_next = text_width(text.substr(0, next), size, 0, measurer);
  // The middle of the cluster decides: with w_lo 20 and w_next 30, x = 24 gives lo and x = 25
  // gives next.
  return x < (w_lo + w_next) * 0.5f ? lo : next;
}

// Writes text to out with tabs turned into spaces and returns the column after it. Without a tab,
// out is left empty and the caller has to use text itself, which spares a copy.
std::uint64_t expand_tabs(std::string_view text, std::uint64_t start_col, std::uint32_t tab_width, std::string& out) {
  out.clear();
  if (!has_tab(text)) return start_col + count_chars(text);
  const std::uint32_t width = effective_tab_width(tab_width);
  std::uint64_t col = start_col;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t at = p;
    (void)oslayer::utf8::next(text, p);
    if (text[at] == '\t') {
      // A tab moves by at least one column. At width 4, a tab in column 1 adds 3 spaces and one in
      // column 4 adds 4.
      const std::uint64_t n = width - (col % width);
      out.append(n, ' ');
      col += n;
    } else {
      out.append(text.substr(at, p - at));
      ++col;
    }
  }
  return col;
}

TabMeasure measure_with_tabs(std::string_view text, std::uint64_t start_col, std::uint32_t tab_width,
                             std::string& scratch, float size, welmo_layout::text_sizer::TextSizer& measurer) {
  if (text.empty()) return {start_col, text_width(text, size, 1, measurer)};
  if (has_tab(text)) {
    const std::uint64_t col = expand_tabs(text, start_col, tab_width, scratch);
    return {col, text_width(scratch, size, 1, measurer)};
  }
  return {start_col + count_chars(text), text_width(text, size, 1, measurer)};
}

void bullet_mask(std::uint64_t chars, std::string& out) {
  out.clear();
  out.reserve(chars * kBullet.size());
  for (std::uint64_t i = 0; i < chars; ++i) out.append(kBullet);
}

// Masks without allocating, but stops after kShortMaskChars chars. The returned view points into
// buffer, so it holds only until the buffer is written again or goes away.
std::string_view bullet_mask_short(ShortMaskBuffer& buffer, std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t p = 0; p < text.size() && n < kShortMaskChars; ++n) (void)oslayer::utf8::next(text, p);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(buffer + i * kBullet.size(), kBullet.data(), kBullet.size());
  return {buffer, n * kBullet.size()};
}

std::uint64_t text_input_hit_test(bool masked, float size, float x, std::string_view text, std::string_view display,
                                  float scroll_x, welmo_layout::text_sizer::TextSizer& measurer) {
  const float xs = x + scroll_x;
  if (!masked) return offset_for_x(text, xs, size, measurer);
  // A bullet and the char it hides can differ in bytes, so the hit goes through a char count:
  // after 2 bullets over "éab" the result is byte 3. This needs display to hold one code point for
  // each code point of text.
  const std::uint64_t p = offset_for_x(display, xs, size, measurer);
  return byte_of_char(text, count_chars(display.substr(0, p)));
}

// The column is in bytes from the line start: for "ab\ncd" and pos 4, line_start is 3 and the
// column 1. A pos past the end counts as the end.
LineCol line_col_in_text(std::string_view text, std::uint64_t pos) noexcept {
  const std::size_t p = static_cast<std::size_t>(std::min<std::uint64_t>(pos, text.size()));
  LineCol out;
  for (std::size_t i = 0; i < p; ++i) {
    if (text[i] == '\n') {
      ++out.line;
      out.line_start = i + 1;
    }
  }
  out.column = p - out.line_start;
  return out;
}

// With a tab in the row, each prefix is expanded and measured again from column 0, since a tab's
// width depends on what comes before it. Other rows take the faster search of offset_for_x.
std::uint64_t hit_test_line(std::string_view row, std::uint32_t tab_width, std::string& tab_scratch, float x,
                            float size, welmo_layout::text_sizer::TextSizer& measurer) {
  if (!has_tab(row)) return offset_for_x(row, x, size, measurer);
  if (!(x > 0.0f)) return 0;
  const std::uint32_t width = effective_tab_width(tab_width);
  std::size_t prev = 0;
  float x_prev = 0.0f;
  std::size_t chosen = 0;
  for (std::size_t b = 0; b < row.size();) {
    (void)oslayer::utf8::next(row, b);
    if (x <= x_prev) return chosen;
    const float x_b = measure_with_tabs(row.substr(0, b), 0, width, tab_scratch, size, measurer).width;
    // With edges at 10 and 30, x = 18 stays at prev, while x = 20, the exact middle, goes to b.
    chosen = (x_b - x > x - x_prev) ? prev : b;
    prev = b;
    x_prev = x_b;
  }
  return x >= x_prev ? row.size() : chosen;
}

// The first line of a fold stays visible: a closed fold from 3 to 6 hides 4, 5 and 6.
bool TextLayoutState::line_hidden(std::uint64_t line) const noexcept {
  for (const FoldRange& f : folds)
    if (f.folded && f.start_line < line && line <= f.end_line) return true;
  return false;
}

namespace {

// Past this many lines to look at near the folds' edges, an edit that moves
// lines lays every row out again.
constexpr std::uint64_t kMaxFoldEdgeLines = 1u << 16;

// The rows of one line wrapped at `available_width`.
void wrapped_rows(std::uint64_t line, std::uint64_t s, std::uint64_t e, std::string_view text, float available_width,
                  float size, welmo_layout::text_sizer::TextSizer& measurer, std::vector<VisualRow>& rows) {
  // An empty line still needs a row, or the cursor would have no place on it.
  if (e <= s) {
    rows.push_back({line, s, e, true});
    return;
  }
  const std::string_view content = text.substr(s, e - s);
  std::uint64_t o = 0;
  bool first = true;
  while (o < content.size()) {
    const std::string_view rest = content.substr(o);
    if (available_width >= text_width(rest, size, 0, measurer)) {
      rows.push_back({line, s + o, e, first});
      break;
    }
    std::uint64_t k = offset_for_x(rest, available_width, size, measurer);
    // Less than half of the first cluster fits. Taking one char anyway makes o grow, without which
    // the loop would not end.
    if (k == 0) {
      std::size_t p = 0;
      (void)oslayer::utf8::next(rest, p);
      k = p;
    }
    if (k < rest.size()) {
      // Breaks after the last space, which stays at the end of this row: "hello world" cut at 8
      // finds the space at 5 and gives "hello " and then "world". Without such a space the word
      // itself is cut.
      const std::size_t i = rest.substr(0, k).rfind(' ');
      if (i != std::string_view::npos && i > 0) k = i + 1;
    }
    rows.push_back({line, s + o, s + o + k, first});
    first = false;
    o += k;
  }
}

}  // namespace

// Plain ASCII is not measured: each char is taken to be m wide. Other text is measured and may
// overwrite tab_scratch.
float TextLayoutState::unwrapped_width(std::string_view content, float m, float size,
                                       welmo_layout::text_sizer::TextSizer& measurer) {
  return plain_ascii(content) ? static_cast<float>(content.size()) * m
                              : measure_with_tabs(content, 0, tab_width, tab_scratch, size, measurer).width;
}

// Returns early when wrap width, size, revision and buffer identity are as before. Otherwise it
// patches the lines around an edit if it can, or lays out all lines again. Without wrapping it
// also keeps line_widths and max_line_width.
void TextLayoutState::layout_rows(float available_width, float size, welmo_layout::text_sizer::TextSizer& measurer) {
  std::int32_t wrap = -1;
  if (soft_wrap && available_width > kMinWrapWidth) {
    // Rounding keeps a fraction of a pixel from causing a new layout. The cap comes before the
    // cast because casting a float too large for int32 is undefined.
    const float r = std::round(available_width);
    wrap = r >= static_cast<float>(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                           : static_cast<std::int32_t>(r);
  }
  // Comparing bits lets a NaN size equal itself; with == it would never match, and each call would
  // lay out again.
  const bool same_shape = layout_wrap_width == wrap && std::bit_cast<std::uint32_t>(layout_size) == std::bit_cast<std::uint32_t>(size);
  if (same_shape && layout_key == buffer.revision() && layout_identity == buffer.identity()) return;
  const bool folded = std::any_of(folds.begin(), folds.end(), [](const FoldRange& f) { return f.folded; });
  // Rows follow an edit line by line when they are of the same shape and
  // were laid out under the same folds.
  const bool same_folds = folds == layout_folds;
  const std::optional<gap_buffer::TextChange> change =
      same_shape && same_folds && !rows.empty() ? buffer.changes_since(layout_identity, layout_key) : std::nullopt;
  // Rows end with the last line unless folds hide it: the line count the
  // rows were made for is the one of the last revision.
  const std::uint64_t old_lines = layout_lines;
  // The old key, identity and line count were needed above, so they must not be overwritten
  // sooner.
  layout_key = buffer.revision();
  if (!same_folds) layout_folds = folds;
  layout_identity = buffer.identity();
  layout_wrap_width = wrap;
  layout_size = size;
  const std::string_view text = buffer.slice(0, buffer.len());
  const std::uint64_t lines = buffer.line_count();
  // The advance of an ASCII char, for the unwrapped widths.
  const float m = wrap == -1 ? std::max(text_width("M", size, 0, measurer), 4.0f) : 0.0f;

  layout_lines = lines;
  const std::int64_t line_delta = static_cast<std::int64_t>(lines) - static_cast<std::int64_t>(old_lines);
  // A fold hides lines by number: where the lines after an edit moved, a
  // line near a fold's edges may now be hidden where it was shown, or the
  // other way round. Each edge is looked at within the move's distance.
  std::vector<std::uint64_t>& turned = turned_lines;
  turned.clear();
  // Without wrapping, the patch indexes line_widths by line number, so it needs one entry for each
  // old line.
  bool patch = change && (wrap != -1 || line_widths.size() == old_lines);
  if (patch && folded && line_delta != 0) {
    const std::uint64_t reach = static_cast<std::uint64_t>(line_delta < 0 ? -line_delta : line_delta);
    const std::uint64_t last = buffer.line_col_of(change->new_end).first;
    std::uint64_t looked = 0;
    for (const FoldRange& f : folds) {
      if (!f.folded) continue;
      for (const std::uint64_t edge : {f.start_line + 1, f.end_line + 1}) {
        // Each edge costs twice the move. A move of 10 lines costs 40 per closed fold, so up to
        // 1638 of them stay within the limit of 65536.
        looked += 2 * reach;
        if (looked > kMaxFoldEdgeLines) break;
        // Lines up to last are rebuilt by the patch anyway. The test against reach keeps the
        // subtraction from wrapping below zero.
        const std::uint64_t from = std::max(last + 1, edge > reach ? edge - reach : 0);
        const std::uint64_t to = std::min(lines, edge + reach);
        for (std::uint64_t line = from; line < to; ++line) {
          const auto was = static_cast<std::uint64_t>(static_cast<std::int64_t>(line) - line_delta);
          if (line_hidden(line) != line_hidden(was)) turned.push_back(line);
        }
      }
    }
    if (looked > kMaxFoldEdgeLines) {
      patch = false;
    } else {
      std::sort(turned.begin(), turned.end());
      turned.erase(std::unique(turned.begin(), turned.end()), turned.end());
    }
  }
  const auto row_of_line = [&](std::vector<VisualRow>& out, std::uint64_t line) {
    const std::uint64_t s = buffer.line_start(line);
    const std::uint64_t e = buffer.line_end(line);
    if (wrap != -1) {
      wrapped_rows(line, s, e, text, available_width, size, measurer, out);
    } else {
      out.push_back({line, s, e, true});
    }
  };

  if (patch) {
    const std::int64_t delta = static_cast<std::int64_t>(change->new_end) - static_cast<std::int64_t>(change->old_end);
    const std::uint64_t first = buffer.line_col_of(change->start).first;
    const std::uint64_t last = buffer.line_col_of(change->new_end).first;  // of the new text
    const auto old_last = static_cast<std::uint64_t>(static_cast<std::int64_t>(last) - line_delta);
    // The old rows of lines first..old_last give way to the new rows of
    // lines first..last; the rows after move with the text.
    const auto from = std::partition_point(rows.begin(), rows.end(), [&](const VisualRow& r) { return r.line < first; });
    const auto to = std::partition_point(from, rows.end(), [&](const VisualRow& r) { return r.line <= old_last; });
    for (auto it = to; it != rows.end(); ++it) {
      it->line = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->line) + line_delta);
      it->start = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->start) + delta);
      it->end = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->end) + delta);
    }
    std::vector<VisualRow>& fresh = row_scratch;
    fresh.clear();
    for (std::uint64_t line = first; line <= last; ++line) {
      if (folded && line_hidden(line)) continue;
      row_of_line(fresh, line);
    }
    const auto at = rows.erase(from, to);
    rows.insert(at, fresh.begin(), fresh.end());
    // The lines a fold's edge turned: a hidden one loses its rows, a shown
    // one gets them.
    for (const std::uint64_t line : turned) {
      const auto lo = std::partition_point(rows.begin(), rows.end(), [&](const VisualRow& r) { return r.line < line; });
      const auto hi = std::partition_point(lo, rows.end(), [&](const VisualRow& r) { return r.line <= line; });
      const auto place = rows.erase(lo, hi);
      if (!line_hidden(line)) {
        fresh.clear();
        row_of_line(fresh, line);
        rows.insert(place, fresh.begin(), fresh.end());
      }
    }
    if (wrap == -1) {
      // The widths of the new lines in place of the old ones (0 for a
      // hidden one), then the widest.
      const auto shown_width = [&](std::uint64_t line) {
        if (folded && line_hidden(line)) return 0.0f;
        const std::uint64_t s = buffer.line_start(line);
        return unwrapped_width(text.substr(s, buffer.line_end(line) - s), m, size, measurer);
      };
      const auto w_from = line_widths.begin() + static_cast<std::ptrdiff_t>(first);
      // The old entries leave and the new ones come in before the turned lines are set, because
      // only then does a new line number index its own width.
      line_widths.erase(w_from, line_widths.begin() + static_cast<std::ptrdiff_t>(old_last + 1));
      std::vector<float> widths;
      for (std::uint64_t line = first; line <= last; ++line) widths.push_back(shown_width(line));
      line_widths.insert(line_widths.begin() + static_cast<std::ptrdiff_t>(first), widths.begin(), widths.end());
      for (const std::uint64_t line : turned) line_widths[line] = shown_width(line);
      // The widest line may be one that was just removed or shortened, so the maximum is taken
      // anew.
      max_line_width = 0.0f;
      for (const float w : line_widths) max_line_width = std::max(max_line_width, w);
    }
    return;
  }

  rows.clear();
  line_widths.clear();
  max_line_width = 0.0f;
  if (wrap != -1) {
    for (std::uint64_t line = 0; line < lines; ++line) {
      if (line_hidden(line)) continue;
      wrapped_rows(line, buffer.line_start(line), buffer.line_end(line), text, available_width, size, measurer, rows);
    }
    return;
  }
  // Hidden lines keep an entry of 0, so that a line number stays an index into line_widths.
  line_widths.assign(lines, 0.0f);
  for (std::uint64_t line = 0; line < lines; ++line) {
    if (line_hidden(line)) continue;
    const std::uint64_t s = buffer.line_start(line);
    const std::uint64_t e = buffer.line_end(line);
    const float w = unwrapped_width(text.substr(s, e - s), m, size, measurer);
    line_widths[line] = w;
    max_line_width = std::max(max_line_width, w);
    rows.push_back({line, s, e, true});
  }
}

std::uint64_t TextLayoutState::hit_test_point(std::string_view text, float x, float y, float left, float top,
                                              float row_height, float size, welmo_layout::text_sizer::TextSizer& measurer) {
  if (rows.empty()) return 0;
  // A point above top counts as the first visible row, and a row height below 1 as 1. With top
  // 100, y 130, rows of 20 and scroll_row 10, the result is row 11.
  const float fy = std::floor(std::max(y - top, 0.0f) / std::max(row_height, 1.0f));
  const std::uint64_t below = std::isfinite(fy) ? static_cast<std::uint64_t>(fy) : 0;
  const std::uint64_t r = std::min<std::uint64_t>(rows.size() - 1, below + scroll_row);
  const VisualRow& row = rows[r];
  float xr = x - left;
  if (layout_wrap_width == -1) xr += scroll_x;
  const std::uint64_t s = std::min<std::uint64_t>(row.start, text.size());
  const std::uint64_t e = std::clamp<std::uint64_t>(row.end, s, text.size());
  return s + hit_test_line(text.substr(s, e - s), tab_width, tab_scratch, xr, size, measurer);
}

// Moves by visual rows, not by lines. With extend, the old cursor becomes the anchor before the
// move, unless there already is one.
std::uint64_t TextLayoutState::move_vertical(std::int64_t delta, bool extend, float size,
                                             welmo_layout::text_sizer::TextSizer& measurer) {
  const std::uint64_t cursor = buffer.cursor();
  if (buffer.len() == 0 || rows.empty()) return cursor;
  if (!extend) {
    buffer.set_anchor(std::nullopt);
  } else if (!buffer.anchor()) {
    buffer.set_anchor(cursor);
  }
  const std::string_view text = buffer.slice(0, buffer.len());
  // The last row stands in when no row holds the cursor, as when its line is inside a closed fold.
  std::size_t row = rows.size() - 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].start <= cursor && cursor <= rows[i].end) {
      row = i;
      break;
    }
  }
  // Measured only when empty, so a run of vertical moves keeps its first x even across shorter
  // rows. This method does not clear it.
  if (!sticky_x) {
    const std::uint64_t s = std::min<std::uint64_t>(rows[row].start, text.size());
    // Keeps c from falling before s, where c - s would wrap to a huge length.
    const std::uint64_t c = std::max<std::uint64_t>(oslayer::utf8::char_start(text, cursor), s);
    sticky_x = measure_with_tabs(text.substr(s, c - s), 0, tab_width, tab_scratch, size, measurer).width;
  }
  const std::int64_t last = static_cast<std::int64_t>(rows.size()) - 1;
  const std::int64_t target = std::clamp<std::int64_t>(static_cast<std::int64_t>(row) + delta, 0, last);
  const VisualRow& t = rows[static_cast<std::size_t>(target)];
  const std::uint64_t s = std::min<std::uint64_t>(t.start, text.size());
  const std::uint64_t e = std::clamp<std::uint64_t>(t.end, s, text.size());
  const std::uint64_t pos = s + hit_test_line(text.substr(s, e - s), tab_width, tab_scratch, *sticky_x, size, measurer);
  return buffer.set_cursor(pos, extend);
}

}  // namespace welmo_widgets::text_input
