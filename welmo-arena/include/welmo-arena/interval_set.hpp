#pragma once
// A set of unsigned 64-bit integers kept as sorted, disjoint, non-touching
// closed ranges, so a contiguous run of any length costs one entry and a
// membership test is one binary search. The data table keeps its row
// selection in one.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace welmo_arena::interval_set {

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  friend bool operator==(const Range&, const Range&) = default;
};

class IntervalSet {
 public:
  // Index of the first range whose end is at least v (the length when none):
  // v is in the set exactly when that range exists and starts at or before v.
  [[nodiscard]] std::size_t partition_point(std::uint64_t v) const noexcept;
  [[nodiscard]] bool contains(std::uint64_t v) const noexcept;

  // Adds every value of [a, b], joining ranges that overlap or touch it.
  // Nothing happens when b < a.
  void insert(std::uint64_t a, std::uint64_t b);
  // Removes every value of [a, b], splitting a range around it when needed.
  // Nothing happens when b < a.
  void remove(std::uint64_t a, std::uint64_t b);
  // Removes i when present, else adds it.
  void toggle(std::uint64_t i);
  void clear() noexcept { ranges_.clear(); }

  [[nodiscard]] const std::vector<Range>& ranges() const noexcept { return ranges_; }
  [[nodiscard]] bool empty() const noexcept { return ranges_.empty(); }

  friend bool operator==(const IntervalSet&, const IntervalSet&) = default;

 private:
  std::vector<Range> ranges_;
};

}  // namespace welmo_arena::interval_set
