#pragma once
// Heights of a table's display rows, for virtual scrolling over millions of
// rows: where row r starts and which row lies at position y. Most rows keep
// the default height, so only differences from it are stored, sparsely, in
// pages of 65,536 rows, blocks of 1,024 and runs of 64, each level with its
// running sums and a Fenwick tree over the pages. A tree without changed rows
// ("uniform mode") holds nothing and answers with one multiplication or
// division.
//
// Heights and positions are 1/64 px (26.6 fixed point), the unit of the
// table's scroll positions. Every sum saturates at the signed 64-bit range and
// a stored difference is clamped to the signed 32-bit range.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace welmo_table::height_tree {

inline constexpr std::uint64_t kRowsPerPage = 65536;
inline constexpr std::uint64_t kRowsPerBlock = 1024;
inline constexpr std::uint64_t kRowsPerRun = 64;
inline constexpr std::size_t kBlocksPerPage = 64;
inline constexpr std::size_t kBlocksPerGroup = 8;
inline constexpr std::size_t kRunsPerBlock = 16;
// 1 px: no row is lower than this.
inline constexpr std::int64_t kMinRowHeight = 64;

struct HeightBlock {
  std::array<std::int32_t, kRowsPerBlock> deltas{};  // height - default per row
  std::array<std::int64_t, kRunsPerBlock> chunk_sums{};
  std::uint16_t nonzero = 0;
};

struct HeightPage {
  std::array<std::unique_ptr<HeightBlock>, kBlocksPerPage> blocks;
  std::array<std::int64_t, kBlocksPerPage> block_sums{};
  std::array<std::int64_t, kBlocksPerPage / kBlocksPerGroup> group_sums{};
  std::uint8_t live_blocks = 0;
};

class HeightTree {
 public:
  HeightTree() = default;
  // Uniform mode; a default below 1 px becomes 1 px.
  HeightTree(std::uint64_t row_count, std::int64_t default_height);

  // Default + the row's difference; 0 for a row at or beyond the row count.
  [[nodiscard]] std::int64_t height_of(std::uint64_t row) const noexcept;
  // Sum of the heights of rows 0 .. r-1; the total height for r >= row count.
  [[nodiscard]] std::int64_t row_top(std::uint64_t row) const noexcept;
  // The row whose [top, top + height) holds y: 0 for y < 1 or no rows, the
  // last row at or beyond the total height.
  [[nodiscard]] std::uint64_t row_at(std::int64_t y) const noexcept;
  [[nodiscard]] std::int64_t total_height() const noexcept;

  // Heights below 1 px are stored as 1 px; rows out of range are ignored.
  void set_height(std::uint64_t row, std::int64_t height);
  // The same for many rows in one pass: past a size that depends on the page
  // count, the Fenwick tree is rebuilt once instead of updated per pair.
  void set_heights(std::span<const std::pair<std::uint64_t, std::int64_t>> pairs);
  // Shrinking forgets the differences of the rows that go.
  void set_row_count(std::uint64_t row_count);

  [[nodiscard]] std::uint64_t row_count() const noexcept { return row_count_; }
  [[nodiscard]] std::int64_t default_height() const noexcept { return default_height_; }
  [[nodiscard]] bool uniform() const noexcept { return pages_.empty(); }
  [[nodiscard]] std::uint64_t block_count() const noexcept { return block_count_; }
  [[nodiscard]] std::int64_t delta_total() const noexcept { return delta_total_; }
  // Pages that hold at least one block.
  [[nodiscard]] std::size_t live_pages() const noexcept;
  // Bytes held by pages, blocks and the Fenwick array.
  [[nodiscard]] std::size_t memory_bytes() const noexcept;

 private:
  void enter_paged_mode();
  void return_to_uniform() noexcept;
  void rebuild_prefix();
  void fenwick_add(std::size_t page, std::int64_t diff) noexcept;
  [[nodiscard]] std::int64_t fenwick_prefix(std::size_t pages) const noexcept;
  [[nodiscard]] std::int32_t delta_of(std::uint64_t row) const noexcept;
  // set_height's steps after the mode check: stores d for the row, keeps the
  // level sums and counters, and returns the change of the row's difference.
  std::int64_t store_delta(std::uint64_t row, std::int32_t delta);
  void trim_page_tail(HeightPage& page, std::uint64_t first_row, std::uint64_t new_count) noexcept;

  std::vector<std::unique_ptr<HeightPage>> pages_;
  std::vector<std::int64_t> prefix_;
  std::uint64_t row_count_ = 0;
  std::int64_t default_height_ = kMinRowHeight;
  std::uint64_t block_count_ = 0;
  std::int64_t delta_total_ = 0;
};

}  // namespace welmo_table::height_tree
