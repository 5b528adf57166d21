#pragma once
// Range tables of the unicode module: the compact built-in ones of
// unicode_props.cpp and the Alphabetic, Numeric and White_Space tables
// generated at build time from the Unicode character database
// (tools/gen_unicode_tables.py). Every table is sorted, its inclusive ranges
// disjoint.

#include <cstddef>
#include <cstdint>
#include <span>

namespace welmo_text::unicode::tables {

struct Range {
  char32_t lo;
  char32_t hi;
};

extern const Range alphabetic[];
extern const std::size_t alphabetic_count;
extern const Range numeric[];
extern const std::size_t numeric_count;
extern const Range white_space[];
extern const std::size_t white_space_count;
extern const Range uppercase[];
extern const std::size_t uppercase_count;
extern const Range lowercase[];
extern const std::size_t lowercase_count;

// Whether cp lies in one of the table's ranges (binary search).
constexpr bool contains(std::span<const Range> table, char32_t cp) noexcept {
  std::size_t lo = 0;
  std::size_t hi = table.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (cp < table[mid].lo) {
      hi = mid;
    } else if (cp > table[mid].hi) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

constexpr bool sorted_and_disjoint(std::span<const Range> table) noexcept {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].lo > table[i].hi) return false;
    if (i > 0 && table[i].lo <= table[i - 1].hi) return false;
  }
  return true;
}

}  // namespace welmo_text::unicode::tables
