#pragma once
// The full Unicode lower- and upper-case mappings, generated at build time from the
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

// The upper-case tables have the same shape.
using SimpleUpper = SimpleLower;
using FullUpper = FullLower;
extern const SimpleUpper simple_upper[];
extern const std::size_t simple_upper_count;
extern const FullUpper full_upper[];
extern const std::size_t full_upper_count;

}  // namespace welmo_layout::case_table
