#include "welmo-layout/types.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "oslayer/numeric.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-layout/text_util.hpp"

namespace welmo_layout::types {

namespace {

// Column counts are 64-bit: a text cannot overflow them, and a huge wrap
// width saturates instead of wrapping around.
using Columns = std::uint64_t;

std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
  const std::uint32_t cp = oslayer::utf8::next(s, pos);
  return cp == oslayer::utf8::kInvalid ? 0xFFFDu : cp;  // a stray byte is one replacement character
}

Columns width_at(std::uint32_t cp, Columns column) {
  // Below U+0300 the width is settled here, without the range tables: most
  // labels are ASCII. Only a tab looks at the column, and only modulo 4.
  if (cp == '\t') return 4 - column % 4;
  if (cp < 32 || (cp >= 127 && cp <= 159)) return 0;
  if (cp < 0x300) return 1;
  return text_util::text_display_width(cp, static_cast<std::uint32_t>(column % 4));
}

bool is_blank(std::uint32_t cp) { return cp == ' ' || cp == '\t'; }

// Printable ASCII, most of a label: one column a byte, no decoding needed.
bool is_unit_byte(char c) { return static_cast<unsigned char>(c - 32) < 95; }

// The high bit of each byte of x outside [kLow, 0x7E]: with kLow 0x21 a
// word's letters, with 0x20 printable ASCII; 8 at a time.
template <unsigned char kLow>
std::uint64_t bytes_outside(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Without its high bit a byte plus (0x80 - kLow) has it set from kLow up,
  // plus 0x01 from 0x7F up; no byte carries into the next.
  const std::uint64_t low = x & ~kHigh;
  const std::uint64_t from_low = (low + kOnes * (0x80u - kLow)) & kHigh;
  const std::uint64_t from_7f = (low + kOnes) & kHigh;
  return (x & kHigh) | from_7f | (~from_low & kHigh);
}

// How many of the 8 bytes of x, from the first in memory, lie in [kLow, 0x7E].
template <unsigned char kLow>
std::size_t ascii_prefix_of_word(std::uint64_t x) {
  const std::uint64_t outside = bytes_outside<kLow>(x);
  if (outside == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(outside)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(outside)) / 8;
  }
}

template <unsigned char kLow>
std::size_t ascii_prefix_in_8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return ascii_prefix_of_word<kLow>(x);
}

// The 1 to 7 bytes at p as one word in memory order, zeros after them, from
// loads that stay inside the bytes: two overlapping 4-byte loads from 4
// bytes on, else the first, middle and last byte.
std::uint64_t short_tail_word(const char* p, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      return std::uint64_t{lo} | (std::uint64_t{hi} << (8 * (n - 4)));
    }
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return byte(0) | byte(n / 2) | byte(n - 1);
  } else {
    std::uint64_t x = 0;
    std::memcpy(&x, p, n);
    return x;
  }
}

struct Wrapper {
  Columns limit;
  Columns widest = 0;
  std::uint64_t lines = 0;

  // Lays out one paragraph (no line feeds) on one or more lines.
  void paragraph(std::string_view p) {
    ++lines;  // every paragraph starts a line
    Columns col = 0;
    std::size_t pos = 0;
    Columns trailing_blank = 0;
    while (pos < p.size()) {
      // The run of spaces and tabs, tabs counted from the column reached.
      Columns ws = 0;
      std::size_t word_start = pos;
      while (word_start < p.size()) {
        if (p[word_start] == ' ') {
          ++ws;
          ++word_start;
          continue;
        }
        std::size_t next = word_start;
        const std::uint32_t cp = next_code_point(p, next);
        if (!is_blank(cp)) break;
        ws += width_at(cp, col + ws);
        word_start = next;
      }
      if (word_start >= p.size()) {
        trailing_blank = ws;
        break;
      }
      // The word up to the next blank.
      Columns ww = 0;
      std::size_t word_end = word_start;
      bool all_unit = true;  // every character one column
      while (word_end < p.size()) {
        if (p.size() - word_end >= 8) {
          const std::size_t n = ascii_prefix_in_8<0x21>(p.data() + word_end);
          ww += n;
          word_end += n;
          if (n == 8) continue;
        }
        if (word_end >= p.size()) break;
        if (p[word_end] != ' ' && is_unit_byte(p[word_end])) {
          ++ww;
          ++word_end;
          continue;
        }
        std::size_t next = word_end;
        const std::uint32_t cp = next_code_point(p, next);
        if (is_blank(cp)) break;
        all_unit = false;
        ww += width_at(cp, 0);
        word_end = next;
      }
      if (col + ws + ww <= limit) {
        col += ws + ww;
      } else {
        // The word moves to a new line without the blanks before it.
        if (col > 0) end_line(col);
        if (ww <= limit) {
          col = ww;
        } else if (all_unit) {
          col = 0;
          unit_columns(col, ww);
        } else {
          col = 0;
          std::size_t q = word_start;
          while (q < word_end) {
            std::size_t run = q;
            while (run < word_end && is_unit_byte(p[run])) ++run;
            if (run > q) {
              unit_columns(col, run - q);
              q = run;
              continue;
            }
            const std::uint32_t cp = next_code_point(p, q);
            const Columns w = width_at(cp, col);
            if (col > 0 && col + w > limit) end_line(col);
            col += w;
          }
        }
      }
      pos = word_end;
    }
    // Trailing blanks widen only a line that holds no word, at most the limit.
    const Columns last = col > 0 ? col : std::min(limit, trailing_blank);
    widest = std::max(widest, last);
  }

  // Places k one-column characters of a word broken across lines from col
  // on, as k steps of "end the line when the next one does not fit" would.
  void unit_columns(Columns& col, Columns k) {
    if (col < limit) {
      const Columns fit = std::min(k, limit - col);
      col += fit;
      k -= fit;
    }
    if (k == 0) return;
    // The line is full (col >= limit >= 1): each further character starts
    // or fills lines of `limit` columns.
    end_line(col);
    const Columns more_lines = (k - 1) / limit;  // full lines ended after this one
    if (more_lines > 0) widest = std::max(widest, limit);
    lines += more_lines;
    col = k - more_lines * limit;
  }

  void end_line(Columns& col) {
    widest = std::max(widest, col);
    ++lines;
    col = 0;
  }
};

// The metrics of a text `widest` columns wide on `lines` lines at size s.
text_sizer::TextMetrics metrics_of(Columns widest, std::uint64_t lines, float s) {
  const float column = 0.56f * s;
  const float line_height = std::max(std::ceil(1.35f * s), 1.0f);
  text_sizer::TextMetrics m;
  m.width = static_cast<float>(widest) * column;
  m.height = static_cast<float>(lines) * line_height;
  m.ascent = 0.82f * s;
  m.descent = 0.22f * s;
  m.cap_height = 0.72f * s;
  m.line_count = oslayer::numeric::sat_cast<std::uint32_t>(lines);
  return m;
}

// Every text but a short printable one that does not wrap. Kept out of
// line: its registers would be saved on the short way too.
[[gnu::noinline]] text_sizer::TextMetrics general_metrics(std::string_view text, float s, float wrap_width,
                                                          bool wraps) {
  const float column = 0.56f * s;
  Columns widest = 0;
  std::uint64_t lines = 0;
  if (!wraps) {
    lines = 1;
    Columns col = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      // A run of printable ASCII is one column a byte.
      const std::size_t run_start = pos;
      bool run_ended = false;
      while (text.size() - pos >= 8) {
        const std::size_t n = ascii_prefix_in_8<0x20>(text.data() + pos);
        pos += n;
        if (n < 8) {
          run_ended = true;
          break;
        }
      }
      // Fewer than 8 bytes left: one zero-padded word, whose zeros end the
      // run at the text's end at the latest.
      if (!run_ended && pos < text.size()) {
        pos += ascii_prefix_of_word<0x20>(short_tail_word(text.data() + pos, text.size() - pos));
      }
      col += pos - run_start;
      if (pos >= text.size()) break;
      const std::uint32_t cp = next_code_point(text, pos);
      if (cp == '\n') {
        widest = std::max(widest, col);
        col = 0;
        ++lines;
        continue;
      }
      col += width_at(cp, col);
    }
    widest = std::max(widest, col);
  } else {
    const Columns limit =
        std::max<Columns>(oslayer::numeric::sat_floor<Columns>(wrap_width / column), 1);
    Wrapper w{limit};
    std::size_t start = 0;
    while (true) {
      const std::size_t lf = text.find('\n', start);
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
      w.paragraph(text.substr(start, end - start));
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    widest = w.widest;
    lines = w.lines;
  }
  return metrics_of(widest, lines, s);
}

// The size a text is measured at: one that is not positive and finite
// measures as 14.
float measured_size(float size) { return (size > 0.0f && std::isfinite(size)) ? size : 14.0f; }

// Whether a wrap width wraps: 0 (either sign) or positive and finite.
bool wrap_width_wraps(float wrap_width) {
  return wrap_width == 0.0f || (wrap_width > 0.0f && std::isfinite(wrap_width));
}

// A text of 1 to 7 bytes of printable ASCII (most labels): as wide as it
// is long, on one line; one word settles it.
bool short_printable(std::string_view text) {
  const std::size_t n = text.size();
  if (n - 1 >= 7) return false;  // empty, or 8 bytes and more
  // Eight bytes of the text, each byte at least once: the first and last
  // four (overlapping), or the first, middle and last byte repeated.
  const char* const p = text.data();
  std::uint32_t lo;
  std::uint32_t hi;
  if (n >= 4) {
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
  } else {
    const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(p[i])}; };
    lo = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16) | (byte(0) << 24);
    hi = lo;
  }
  return bytes_outside<0x20>(std::uint64_t{lo} | (std::uint64_t{hi} << 32)) == 0;
}

// A short printable text at size s. The default 14 px, which nearly every
// label has, takes the metrics' factors as constants folded at build time:
// the same products, rounded the same way.
text_sizer::TextMetrics short_metrics(std::size_t len, float s) {
  if (std::bit_cast<std::uint32_t>(s) == std::bit_cast<std::uint32_t>(14.0f)) return metrics_of(len, 1, 14.0f);
  return metrics_of(len, 1, s);
}

}  // namespace

text_sizer::TextMetrics estimate_text_metrics(std::string_view text, float size, float wrap_width) {
  const float s = measured_size(size);
  const bool wraps = wrap_width_wraps(wrap_width);
  if (!wraps && short_printable(text)) return short_metrics(text.size(), s);
  return general_metrics(text, s, wrap_width, wraps);
}

text_sizer::TextMetrics BuiltinTextSizer::measure(std::string_view text, text_sizer::FontId, float size, bool wrap,
                                      float max_width) {
  // A NaN width never qualifies for wrapping. The short way is taken here,
  // without the call: a sizer is asked once per changed label.
  const bool wraps = wrap && wrap_width_wraps(max_width);
  if (!wraps && std::bit_cast<std::uint32_t>(size) == std::bit_cast<std::uint32_t>(14.0f) && short_printable(text)) {
    return metrics_of(text.size(), 1, 14.0f);
  }
  const float s = measured_size(size);
  if (!wraps && short_printable(text)) return short_metrics(text.size(), s);
  return general_metrics(text, s, wrap ? max_width : std::nanf(""), wraps);
}

}  // namespace welmo_layout::types
