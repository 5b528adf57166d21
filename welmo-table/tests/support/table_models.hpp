#pragma once
// Table models for the tests and the table benchmarks.
//
//   VecModel        rows of texts in memory, with tree depth, children and
//                   expansion, editors, an injectable edit rejection, group
//                   headers, footers, a call log of the mutating operations
//                   and per-column counts of `cell` calls
//   GeneratedModel  values computed from the row index ("file{n}", numbers,
//                   a few categories): up to billions of rows, no storage
//   LinesModel      one column of stored texts (the lines of a text), copied
//                   out by `cell` as the client's models copy their rows'
//                   texts
//
// Header-only, so the benchmarks (built without the test libraries) use the
// same models.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "welmo-table/table.hpp"

namespace welmo_table::testing {

using table::CellEditor;
using table::CellText;
using table::CellValue;
using table::FrameArena;
using table::GroupHeader;
using table::make_cell_text;

class VecModel : public table::TableModel {
 public:
  VecModel() = default;
  explicit VecModel(std::vector<std::vector<std::string>> r) : rows(std::move(r)) {}

  // One row per text, in column 0.
  static VecModel column(std::vector<std::string> texts) {
    VecModel m;
    for (auto& t : texts) m.rows.push_back({std::move(t)});
    return m;
  }

  std::vector<std::vector<std::string>> rows;
  // Value kind per column (0 when not listed).
  std::vector<std::uint8_t> kinds;
  // Value parameters per cell (param0, param1), e.g. a check box's state or
  // a rating's maximum.
  std::map<std::pair<std::size_t, std::size_t>, std::pair<std::uint8_t, std::uint8_t>> params;
  std::vector<std::uint8_t> depth;
  std::vector<bool> children;
  std::vector<bool> expanded;
  bool editable = false;
  std::map<std::pair<std::size_t, std::size_t>, CellEditor> editors;
  std::optional<std::string> reject_edits_with;
  std::map<std::size_t, std::string> group_labels;
  std::map<std::size_t, std::string> footers;
  // Overrides row_count, to model a count that changes between calls.
  std::function<std::size_t()> count_hook;

  std::vector<std::string> calls;  // mutating operations, in order
  std::map<std::size_t, std::size_t> cell_calls;  // per column

  std::size_t row_count() override { return count_hook ? count_hook() : rows.size(); }

  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    return make_cell_text(arena, text_at(row, column));
  }

  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    ++cell_calls[column];
    if (row >= rows.size() || column >= rows[row].size()) return {};
    CellValue v = CellValue::text(make_cell_text(arena, rows[row][column]));
    if (column < kinds.size()) v.kind = kinds[column];
    if (const auto it = params.find({row, column}); it != params.end()) {
      v.param0 = it->second.first;
      v.param1 = it->second.second;
    }
    return v;
  }

  bool is_editable() override { return editable; }
  std::optional<CellEditor> cell_editor(std::size_t row, std::size_t column) override {
    const auto it = editors.find({row, column});
    if (it == editors.end()) return std::nullopt;
    return it->second;
  }
  std::uint8_t row_depth(std::size_t row) override { return row < depth.size() ? depth[row] : 0; }
  bool row_has_children(std::size_t row) override { return row < children.size() && children[row]; }
  bool row_is_expanded(std::size_t row) override { return row < expanded.size() && expanded[row]; }
  void toggle_row_expanded(std::size_t row, bool shift) override {
    calls.push_back(fmt::format("toggle {} {}", row, shift));
  }
  std::optional<std::string> set_cell_text(std::size_t row, std::size_t column, std::string_view text) override {
    calls.push_back(fmt::format("set {} {} {}", row, column, text));
    if (reject_edits_with) return reject_edits_with;
    if (row < rows.size() && column < rows[row].size()) rows[row][column] = std::string(text);
    return std::nullopt;
  }
  std::optional<CellText> column_footer(std::size_t column, FrameArena& arena) override {
    const auto it = footers.find(column);
    if (it == footers.end()) return std::nullopt;
    return make_cell_text(arena, it->second);
  }
  std::optional<GroupHeader> group_header(std::size_t row) override {
    const auto it = group_labels.find(row);
    if (it == group_labels.end()) return std::nullopt;
    return GroupHeader{table::inline_cell_text(it->second), 0, true};
  }
  void expand_all() override { calls.push_back("expand_all"); }
  void collapse_all() override { calls.push_back("collapse_all"); }
  void move_rows(std::span<const std::size_t> moved, std::size_t target) override {
    calls.push_back(fmt::format("move {} -> {}", fmt::join(moved, ","), target));
  }

  std::size_t total_cell_calls() const {
    std::size_t n = 0;
    for (const auto& [c, k] : cell_calls) n += k;
    return n;
  }

 private:
  std::string_view text_at(std::size_t row, std::size_t column) const {
    if (row >= rows.size() || column >= rows[row].size()) return {};
    return rows[row][column];
  }
};

// Columns: 0 "file{k}" (k a scrambled row number, so sorting has work to
// do), 1 a number with two decimals, 2 one of eight categories.
class GeneratedModel : public table::TableModel {
 public:
  explicit GeneratedModel(std::uint64_t rows) : rows_(rows) {}

  static constexpr std::size_t kColumns = 3;

  static std::uint64_t scramble(std::uint64_t r) { return (r * 2654435761u) % 1000003u; }

  // The longest generated text ("file" and seven digits) fits the inline
  // label form; writing one takes a byte more room than that (the digits
  // go as one word).
  static constexpr std::size_t kMaxText = 11;
  static constexpr std::size_t kWriteRoom = 12;

  // The text of a cell, as `cell` gives it; the benchmarks write the same
  // lines for the reference tools.
  static void format_cell(std::uint64_t row, std::size_t column, fmt::memory_buffer& out) {
    char buf[kWriteRoom];
    out.append(buf, buf + write_text(row, column, buf));
  }

  // Writes the cell's text to out (room for kWriteRoom bytes) and gives its
  // length. Digits go straight to their place: the filter and sort
  // benchmarks ask for a million of these.
  static std::size_t write_text(std::uint64_t row, std::size_t column, char* out) {
    switch (column) {
      case 0:
        std::memcpy(out, "file", 4);
        return 4 + write_decimal(scramble(row), out + 4);
      case 1: {
        const std::size_t n = write_decimal(scramble(row) % 100000, out);
        const auto cents = static_cast<unsigned>(row % 100);
        out[n] = '.';
        out[n + 1] = static_cast<char>('0' + cents / 10);
        out[n + 2] = static_cast<char>('0' + cents % 10);
        return n + 3;
      }
      case 2: {
        // Padded to eight bytes so that one fixed-size copy writes any of them.
        static constexpr char kCategories[8][8] = {"Texture", "mesh", "Audio", "script",
                                                   "Shader", "level", "Font", "video"};
        static constexpr std::uint8_t kLengths[8] = {7, 4, 5, 6, 6, 5, 4, 5};
        std::memcpy(out, kCategories[row % 8], 8);
        return kLengths[row % 8];
      }
      default:
        return 0;
    }
  }

  std::size_t row_count() override { return static_cast<std::size_t>(rows_); }

  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    CellText t = cell(row, column, arena).label;
    --cell_calls;
    return t;
  }

  std::uint64_t cell_calls = 0;  // calls of `cell`

  CellValue cell(std::size_t row, std::size_t column, FrameArena& /*arena*/) override {
    ++cell_calls;
    CellValue v;
    if (row >= rows_ || column >= kColumns) return v;
    // Every generated text fits the inline form: written in place.
    static_assert(kWriteRoom <= CellText::kInlineCapacity);
    v.label.set_inline_size(write_text(row, column, v.label.inline_room()));
    if (column == 1) v.kind = static_cast<std::uint8_t>(table::CellKind::Number);
    return v;
  }

 private:
  // The decimal digits of v (below 10^7), written to out (room for 8 bytes:
  // one word is stored); gives their count. All eight places are made two
  // digits at a time from a table and the leading zeros shifted out: a digit
  // at a time, with a divide each and a loop counting them, took most of a
  // filter's time per row.
  static std::size_t write_decimal(std::uint64_t v, char* out) {
    static_assert(std::endian::native == std::endian::little, "the word's first byte is the first digit");
    static constexpr auto kPairs = [] {
      std::array<std::uint16_t, 100> p{};
      for (unsigned i = 0; i < 100; ++i) p[i] = static_cast<std::uint16_t>(('0' + i / 10) | (('0' + i % 10) << 8));
      return p;
    }();
    const std::size_t n = 1 + std::size_t{v >= 10} + std::size_t{v >= 100} + std::size_t{v >= 1000} +
                          std::size_t{v >= 10000} + std::size_t{v >= 100000} + std::size_t{v >= 1000000};
    const auto hi = static_cast<std::uint32_t>(v / 10000);
    const auto lo = static_cast<std::uint32_t>(v % 10000);
    std::uint64_t word = std::uint64_t{kPairs[hi / 100]} | std::uint64_t{kPairs[hi % 100]} << 16 |
                         std::uint64_t{kPairs[lo / 100]} << 32 | std::uint64_t{kPairs[lo % 100]} << 48;
    word >>= 8 * (8 - n);
    std::memcpy(out, &word, 8);
    return n;
  }

  std::uint64_t rows_;
};

// One column whose rows are the lines of a text the caller keeps (each
// ended by a line feed; a last line without one counts too). The model
// keeps where each line starts, and `cell` answers the way the client's
// models over the rows they keep do: the stored text of the row, copied
// into the cell as make_cell_text copies it, nothing computed per call.
class LinesModel : public table::TableModel {
 public:
  explicit LinesModel(std::string_view text) : text_(text) {
    const char* const t = text_.data();
    const std::size_t n = text_.size();
    // Room for a line per byte, and eight starts past the last as a block
    // writes eight at a time: only the pages written are ever given memory.
    starts_ = StartList(n + 2 + 8);
    std::uint32_t* out = starts_.data();
    *out++ = 0;
    // Written without a test per line: where a line ends is a coin toss to
    // the branch predictor, and the benchmarks load a million lines.
    std::size_t i = 0;
#if defined(__x86_64__)
    if (wide_scan()) {
      out = index_blocks_wide(t, n, i, out);
    } else {
      out = index_blocks(t, n, i, out);
    }
#else
    out = index_blocks(t, n, i, out);
#endif
    for (; i < n; ++i) {
      if (t[i] == '\n') *out++ = static_cast<std::uint32_t>(i + 1);
    }
    // The last line without a line feed still ends where the text does.
    if (n > 0 && t[n - 1] != '\n') *out++ = static_cast<std::uint32_t>(n + 1);
    rows_ = static_cast<std::size_t>(out - starts_.data()) - 1;
  }

  std::size_t row_count() override { return rows_; }

  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    return make_cell_text(arena, line(row, column));
  }

  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    return CellValue::text(arena, line(row, column));
  }

 private:
  std::string_view line(std::size_t row, std::size_t column) const {
    if (column != 0 || row >= rows_) return {};
    const std::uint32_t start = starts_[row];
    return {text_.data() + start, starts_[row + 1] - 1 - start};
  }

  // Writes the starts of the lines after each line feed in the whole blocks
  // of 64 bytes from i on, eight at a time (a block rarely holds more), and
  // leaves i at the first byte past them.
  static std::uint32_t* index_blocks(const char* t, std::size_t n, std::size_t& i, std::uint32_t* out) {
    for (; i + 64 <= n; i += 64) {
      std::size_t count = 0;
      std::uint64_t m = feeds_in(t + i, count);
      std::uint32_t* const next = out + count;
      while (m != 0) {
        for (int k = 0; k < 8; ++k) {
          out[k] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(std::countr_zero(m)) + 1);
          m &= m - 1;
        }
        out += 8;
      }
      out = next;
    }
    return out;
  }

#if defined(__x86_64__)
  // The same with 32-byte compares and the bit instructions, on a processor
  // that has them: the baseline build takes a block in four compares and
  // counts its feeds in the vector lanes, and its bit loop takes two
  // instructions where these take one.
  static bool wide_scan() {
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("popcnt");
    return wide;
  }
  [[gnu::target("avx2,bmi,popcnt")]] static std::uint32_t* index_blocks_wide(const char* t, std::size_t n,
                                                                            std::size_t& i, std::uint32_t* out) {
    const __m256i feed = _mm256_set1_epi8('\n');
    for (; i + 64 <= n; i += 64) {
      const auto lo = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)), feed)));
      const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + 32)), feed)));
      std::uint64_t m = std::uint64_t{lo} | std::uint64_t{hi} << 32;
      std::uint32_t* const next = out + _mm_popcnt_u64(m);
      const auto base = static_cast<std::uint32_t>(i + 1);
      while (m != 0) {
        for (int k = 0; k < 8; ++k) {
          out[k] = base + static_cast<std::uint32_t>(_tzcnt_u64(m));
          m = _blsr_u64(m);
        }
        out += 8;
      }
      out = next;
    }
    return out;
  }
#endif

  // Bit k: byte k of the 64 at p is a line feed; `count` is set to how many
  // there are (counted in the vector lanes: the baseline has no popcount
  // instruction, and its library call cost more than the rest of a block).
  static std::uint64_t feeds_in(const char* p, std::size_t& count) {
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i one = _mm_set1_epi8(1);
    std::uint64_t m = 0;
    __m128i ones = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), feed);
      m |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(eq))} << (16 * k);
      ones = _mm_add_epi8(ones, _mm_and_si128(eq, one));
    }
    const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
    count = static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    return m;
#else
    std::uint64_t m = 0;
    count = 0;
    for (int k = 0; k < 64; ++k) {
      m |= std::uint64_t{p[k] == '\n'} << k;
      count += p[k] == '\n';
    }
    return m;
#endif
  }

  // Where each line starts, and one past the last line's end plus one: a
  // million of them take 4 MB, asked of the system in huge pages where it
  // gives them (a thousand small ones, each a fault on first write, took
  // longer than writing the starts).
  class StartList {
   public:
    StartList() = default;
    explicit StartList(std::size_t n) {
      const std::size_t bytes = (n * sizeof(std::uint32_t) + kHuge - 1) / kHuge * kHuge;
      data_.reset(static_cast<std::uint32_t*>(std::aligned_alloc(kHuge, bytes)));
      if (!data_) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      ::madvise(data_.get(), bytes, MADV_HUGEPAGE);
#endif
    }
    std::uint32_t* data() noexcept { return data_.get(); }
    const std::uint32_t& operator[](std::size_t i) const noexcept { return data_[i]; }

   private:
    static constexpr std::size_t kHuge = std::size_t{2} << 20;
    struct Free {
      void operator()(std::uint32_t* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> data_;
  };

  std::string_view text_;
  StartList starts_;
  std::size_t rows_ = 0;
};

// `n` visible columns "c0", "c1", … of width 100.
inline std::vector<table::ColumnSpec> columns(std::size_t n) {
  std::vector<table::ColumnSpec> c;
  for (std::size_t i = 0; i < n; ++i) c.push_back(table::ColumnSpec::make("c" + std::to_string(i), 100.0f));
  return c;
}

// The model rows in display order.
inline std::vector<std::uint64_t> display_order(const table::MegaTableState& s) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t d = 0; d < s.view.display_count(); ++d) out.push_back(*s.view.model_row(d));
  return out;
}

}  // namespace welmo_table::testing
