#pragma once
// The full Unicode case folding, generated at build time from the Unicode
// character database (tools/gen_case_fold_table.py). Sorted by `from`; code
// points absent from it fold to themselves.

#include <cstddef>
#include <cstdint>

namespace vesk_core::case_fold_table {

struct Fold {
  std::uint32_t from;
  std::uint8_t count;
  std::uint32_t to[3];
};

extern const Fold fold[];
extern const std::size_t fold_count;

}  // namespace vesk_core::case_fold_table
