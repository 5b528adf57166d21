#pragma once
// The full Unicode lower-case mapping, generated at build time from the
// Unicode character database (tools/gen_lower_case_table.py). Both tables are
// sorted by `from`; code points absent from both map to themselves.

#include <cstddef>
#include <cstdint>

namespace welmo_layout::case_table {

struct SimpleLower {
  std::uint32_t from;
  std::uint32_t to;
};

struct FullLower {
  std::uint32_t from;
  std::uint8_t count;
  std::uint32_t to[3];
};

extern const SimpleLower simple_lower[];
extern const std::size_t simple_lower_count;
extern const FullLower full_lower[];
extern const std::size_t full_lower_count;

}  // namespace welmo_layout::case_table
