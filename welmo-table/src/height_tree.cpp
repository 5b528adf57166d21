/*
 * Maps row numbers to vertical positions and back when single rows may differ from a default
 * height. While no row differs, plain multiplication and division answer; the first difference
 * allocates a page table, and losing the last one drops it. Differences sit in pages and blocks
 * allocated on demand, with sums per group, block and run that let lookups skip whole stretches.
 * Writes go through store_delta, which updates the sums inside a page and leaves delta_total_ and
 * the Fenwick array prefix_ to its callers. Entries in prefix_ include default heights, while
 * delta_total_ and the sums inside pages hold differences only.
 */
#include "welmo-table/height_tree.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "oslayer/numeric.hpp"

namespace welmo_table::height_tree {

namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_cast;
using oslayer::numeric::sat_mul;
using oslayer::numeric::sat_sub;

// With 1,024 rows per block and 8 blocks per group this is 8,192 rows, so the 64 blocks of a page
// form 8 groups.
constexpr std::uint64_t kRowsPerGroup = kRowsPerBlock * kBlocksPerGroup;
constexpr std::size_t kGroupsPerPage = kBlocksPerPage / kBlocksPerGroup;

std::int64_t rows_times(std::uint64_t rows, std::int64_t height) noexcept {
  return sat_mul(sat_cast<std::int64_t>(rows), height);
}

// Rows of a span of `size` rows starting at `start` that lie below `limit`.
std::uint64_t rows_in(std::uint64_t start, std::uint64_t size, std::uint64_t limit) noexcept {
  // Tested first because the subtraction below is unsigned and would wrap for a span past the
  // limit. With 70,000 rows, the page starting at 65,536 gets 4,464 rows and the next one gets 0.
  if (start >= limit) return 0;
  return std::min(size, limit - start);
}

// Differences are stored in 32 bits, so a height too far from the default is held at the nearest
// value that fits.
std::int32_t clamp_delta(std::int64_t d) noexcept { return sat_cast<std::int32_t>(d); }

}  // namespace

// The lower bound on the default height matters beyond display: row_at divides by it.
HeightTree::HeightTree(std::uint64_t row_count, std::int64_t default_height)
    : row_count_(row_count), default_height_(std::max(default_height, kMinRowHeight)) {}

std::int64_t HeightTree::total_height() const noexcept {
  return sat_add(rows_times(row_count_, default_height_), delta_total_);
}

std::size_t HeightTree::live_pages() const noexcept {
  return static_cast<std::size_t>(std::count_if(pages_.begin(), pages_.end(), [](const auto& p) { return p != nullptr; }));
}

// Counts vector capacity rather than size, since reserved space is held too, and adds only the
// pages and blocks that are really allocated.
std::size_t HeightTree::memory_bytes() const noexcept {
  std::size_t bytes = pages_.capacity() * sizeof(pages_[0]) + prefix_.capacity() * sizeof(std::int64_t);
  for (const auto& page : pages_) {
    if (!page) continue;
    bytes += sizeof(HeightPage);
    for (const auto& block : page->blocks) {
      if (block) bytes += sizeof(HeightBlock);
    }
  }
  return bytes;
}

// A missing page or block means that its rows all have the default height, so 0 is the right
// answer at either level. Row 70,000 splits into page 1, block 4 and slot 368.
std::int32_t HeightTree::delta_of(std::uint64_t row) const noexcept {
  const std::uint64_t p = row >> 16;
  if (p >= pages_.size() || !pages_[p]) return 0;
  const HeightBlock* block = pages_[p]->blocks[(row >> 10) & 63].get();
  return block ? block->deltas[row & 1023] : 0;
}

std::int64_t HeightTree::height_of(std::uint64_t row) const noexcept {
  if (row >= row_count_) return 0;
  return sat_add(default_height_, static_cast<std::int64_t>(delta_of(row)));
}

// Sums the first `pages` pages by clearing the lowest set bit at each step. For 13 it adds entries
// 13, 12 and 8, which cover page 12, pages 8 to 11 and pages 0 to 7.
std::int64_t HeightTree::fenwick_prefix(std::size_t pages) const noexcept {
  std::int64_t sum = 0;
  for (std::size_t i = pages; i > 0; i &= i - 1) sum = sat_add(sum, prefix_[i]);
  return sum;
}

// Adds diff to each entry whose range contains the page. Entries count from 1, hence page + 1, and
// adding the lowest set bit leads to the next wider range: page 4 touches entries 5, 6, 8, 16 and
// so on up to n.
void HeightTree::fenwick_add(std::size_t page, std::int64_t diff) noexcept {
  const std::size_t n = pages_.size();
  for (std::size_t i = page + 1; i <= n; i += i & (~i + 1)) prefix_[i] = sat_add(prefix_[i], diff);
}

// Gives the distance from the top of the table to the top of the row; a row at or past the end
// yields the total height. It adds whole pages, then the default height of the rows before it in
// its own page, then the differences of the groups, blocks, runs and single rows before it. For
// row 70,000 that is page 0, 4,464 default heights, blocks 0 to 3, runs 0 to 4 and slots 320 to
// 367.
std::int64_t HeightTree::row_top(std::uint64_t row) const noexcept {
  const std::uint64_t n = std::min(row, row_count_);
  if (uniform()) return rows_times(n, default_height_);
  if (row >= row_count_) return total_height();
  const std::size_t page_index = static_cast<std::size_t>(n >> 16);
  std::int64_t sum = fenwick_prefix(std::min(page_index, pages_.size()));
  sum = sat_add(sum, rows_times(n & (kRowsPerPage - 1), default_height_));
  // Without a page there are no differences left to add, and the default heights are already in
  // the sum.
  if (page_index >= pages_.size() || !pages_[page_index]) return sum;
  const HeightPage& page = *pages_[page_index];
  const std::size_t b = static_cast<std::size_t>((n >> 10) & 63);
  const std::size_t g = b / kBlocksPerGroup;
  for (std::size_t i = 0; i < g; ++i) sum = sat_add(sum, page.group_sums[i]);
  for (std::size_t i = g * kBlocksPerGroup; i < b; ++i) sum = sat_add(sum, page.block_sums[i]);
  const HeightBlock* block = page.blocks[b].get();
  if (!block) return sum;
  const std::size_t run = static_cast<std::size_t>((n >> 6) & 15);
  for (std::size_t i = 0; i < run; ++i) sum = sat_add(sum, block->chunk_sums[i]);
  // At most 63 differences of 32 bits: this partial sum cannot overflow.
  std::int64_t tail = 0;
  for (std::size_t i = run * kRowsPerRun; i < (n & 1023); ++i) tail += block->deltas[i];
  return sat_add(sum, tail);
}

// Finds the row that contains y, the reverse of row_top. The search narrows from page to group,
// block, run and row, with b holding the height of everything already passed. Comparisons use y >=
// end to move on, so a y exactly on a border belongs to the lower row. Positions above the table
// give row 0 and positions below it give the last row.
std::uint64_t HeightTree::row_at(std::int64_t y) const noexcept {
  if (y < 1 || row_count_ == 0) return 0;
  if (y >= total_height()) return row_count_ - 1;
  const std::uint64_t last = row_count_ - 1;
  // With a default height of 1,280, y = 3,000 divides to 2, the row that spans 2,560 to 3,839.
  if (uniform()) return std::min(last, static_cast<std::uint64_t>(std::max<std::int64_t>(0, y / default_height_)));

  // Pages: a Fenwick search for the last page whose prefix does not pass y.
  const std::size_t page_count = pages_.size();
  // d counts the pages passed and b is their combined height. With 5 pages the step c runs 8, 4,
  // 2, 1, and steps that would go beyond entry 5 are skipped.
  std::size_t d = 0;
  std::int64_t b = 0;
  for (std::size_t c = std::bit_ceil(page_count); c > 0; c >>= 1) {
    if (d + c <= page_count) {
      const std::int64_t next = sat_add(b, prefix_[d + c]);
      if (y >= next) {
        b = next;
        d += c;
      }
    }
  }
  // The search can end with d equal to page_count, which is not a valid index, so it is held to
  // the last page.
  const std::size_t g = std::min(d, page_count - 1);
  const std::uint64_t first = static_cast<std::uint64_t>(g) * kRowsPerPage;
  // Captures b by reference, so it measures from whatever has been passed at the time of the call:
  // the page start when the page is missing, the block start when the block is.
  auto by_default = [&](std::uint64_t start) {
    const std::int64_t rows = std::max<std::int64_t>(0, sat_sub(y, b) / default_height_);
    return std::min(last, start + static_cast<std::uint64_t>(rows));
  };
  if (!pages_[g]) return by_default(first);
  const HeightPage& page = *pages_[g];

  // Groups of 8 blocks, then the blocks of the chosen group.
  std::size_t group = 0;
  for (; group < kGroupsPerPage; ++group) {
    const std::uint64_t start = first + group * kRowsPerGroup;
    const std::uint64_t rows = rows_in(start, kRowsPerGroup, row_count_);
    // The last group that holds rows is accepted without comparing y. This keeps the block index
    // below inside the page and stops the walk from entering groups beyond the table's end.
    const bool last_group = group + 1 == kGroupsPerPage || rows_in(start + kRowsPerGroup, 1, row_count_) == 0;
    // Group sums hold differences only, so the default heights of the rows that exist in the group
    // are added back. The block and run steps below do the same.
    const std::int64_t h = sat_add(page.group_sums[group], rows_times(rows, default_height_));
    if (last_group || y < sat_add(b, h)) break;
    b = sat_add(b, h);
  }
  std::size_t bi = group * kBlocksPerGroup;
  for (const std::size_t end = bi + kBlocksPerGroup; bi < end; ++bi) {
    const std::uint64_t start = first + bi * kRowsPerBlock;
    const std::uint64_t rows = rows_in(start, kRowsPerBlock, row_count_);
    const bool last_block = bi + 1 == end || rows_in(start + kRowsPerBlock, 1, row_count_) == 0;
    const std::int64_t h = sat_add(page.block_sums[bi], rows_times(rows, default_height_));
    if (last_block || y < sat_add(b, h)) break;
    b = sat_add(b, h);
  }
  const std::uint64_t block_start = first + bi * kRowsPerBlock;
  const HeightBlock* block = page.blocks[bi].get();
  if (!block) return by_default(block_start);

  // Runs of 64, runs of 8 inside the run, then single rows.
  const std::uint64_t block_rows = rows_in(block_start, kRowsPerBlock, row_count_);
  for (std::size_t run = 0; run < kRunsPerBlock; ++run) {
    const std::uint64_t run_start = run * kRowsPerRun;
    const std::uint64_t run_rows = rows_in(run_start, kRowsPerRun, block_rows);
    if (run_rows == 0) break;
    const std::int64_t h = sat_add(block->chunk_sums[run], rows_times(run_rows, default_height_));
    if (y >= sat_add(b, h)) {
      b = sat_add(b, h);
      continue;
    }
    // Each step of 8 rows is summed from the differences, as no sums are stored below the run. At
    // most 8 such steps and 8 single rows are looked at inside the chosen run.
    for (std::uint64_t eight = run_start; eight < run_start + run_rows; eight += 8) {
      const std::uint64_t n8 = rows_in(eight, 8, run_start + run_rows);
      std::int64_t h8 = rows_times(n8, default_height_);
      for (std::uint64_t i = eight; i < eight + n8; ++i) h8 = sat_add(h8, static_cast<std::int64_t>(block->deltas[i]));
      if (y >= sat_add(b, h8)) {
        b = sat_add(b, h8);
        continue;
      }
      for (std::uint64_t i = eight; i < eight + n8; ++i) {
        const std::int64_t h1 = sat_add(default_height_, static_cast<std::int64_t>(block->deltas[i]));
        if (y < sat_add(b, h1)) return std::min(last, block_start + i);
        b = sat_add(b, h1);
      }
    }
  }
  return last;
}

// Allocates one empty slot per page, rounding up: 70,000 rows need 2. The pages stay null until
// store_delta writes to them, and prefix_ starts with default heights alone.
void HeightTree::enter_paged_mode() {
  const std::uint64_t k = row_count_ / kRowsPerPage + (row_count_ % kRowsPerPage != 0 ? 1 : 0);
  pages_.clear();
  pages_.resize(static_cast<std::size_t>(k));
  rebuild_prefix();
}

// Frees the capacity as well as the contents, so a table without differences holds no page memory.
// The counters must go to zero with it, since total_height still adds delta_total_.
void HeightTree::return_to_uniform() noexcept {
  pages_.clear();
  pages_.shrink_to_fit();
  prefix_.clear();
  prefix_.shrink_to_fit();
  block_count_ = 0;
  delta_total_ = 0;
}

// Recomputes prefix_ and delta_total_ from the group sums, so both may be stale on entry but the
// sums inside the pages must be right. The last page counts only the rows that exist.
void HeightTree::rebuild_prefix() {
  const std::size_t n = pages_.size();
  prefix_.assign(n + 1, 0);
  delta_total_ = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint64_t rows = rows_in(static_cast<std::uint64_t>(p) * kRowsPerPage, kRowsPerPage, row_count_);
    const std::int64_t base = rows_times(rows, default_height_);
    if (pages_[p]) {
      std::int64_t sum = 0;
      for (const std::int64_t s : pages_[p]->group_sums) sum = sat_add(sum, s);
      delta_total_ = sat_add(delta_total_, sum);
      prefix_[p + 1] = sat_add(sum, base);
    } else {
      prefix_[p + 1] = base;
    }
  }
  // Turns the page heights into a Fenwick array in one pass: each entry is complete when reached
  // and is then added to its parent. Entry 6 passes its sum to 8, having already received that of
  // 5.
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t parent = k + (k & (~k + 1));
    if (parent <= n) prefix_[parent] = sat_add(prefix_[parent], prefix_[k]);
  }
}

// Writes one difference and returns the change against the old one, so going from 5 to 12 returns
// 7. Requires row < row_count_ and a page table. Blocks exist only while they hold a nonzero
// difference, and pages only while they hold a block; block_count_ tracks this for the whole tree.
std::int64_t HeightTree::store_delta(std::uint64_t row, std::int32_t d) {
  const std::size_t p = static_cast<std::size_t>(row >> 16);
  const std::size_t bi = static_cast<std::size_t>((row >> 10) & 63);
  const std::size_t g = bi / kBlocksPerGroup;
  const std::size_t run = static_cast<std::size_t>((row >> 6) & 15);
  const std::size_t slot = static_cast<std::size_t>(row & 1023);
  const std::int32_t old = delta_of(row);
  // Returning here also keeps a default height written to an untouched row from allocating a page
  // or block.
  if (d == old) return 0;
  const std::int64_t diff = static_cast<std::int64_t>(d) - static_cast<std::int64_t>(old);
  if (d != 0) {
    if (!pages_[p]) pages_[p] = std::make_unique<HeightPage>();
    HeightPage& page = *pages_[p];
    if (!page.blocks[bi]) {
      page.blocks[bi] = std::make_unique<HeightBlock>();
      if (page.live_blocks < 255) ++page.live_blocks;
      if (block_count_ < std::numeric_limits<std::uint64_t>::max()) ++block_count_;
    }
    HeightBlock& block = *page.blocks[bi];
    // Only a change from zero to nonzero counts; replacing one nonzero difference with another
    // leaves the count alone.
    if (old == 0 && block.nonzero < 65535) ++block.nonzero;
    block.deltas[slot] = d;
    block.chunk_sums[run] = sat_add(block.chunk_sums[run], diff);
    page.block_sums[bi] = sat_add(page.block_sums[bi], diff);
    page.group_sums[g] = sat_add(page.group_sums[g], diff);
    return diff;
  }
  // Back to the default: old != 0, so page and block exist.
  HeightPage& page = *pages_[p];
  if (auto& block = page.blocks[bi]) {
    block->deltas[slot] = 0;
    block->chunk_sums[run] = sat_add(block->chunk_sums[run], diff);
    if (block->nonzero > 0) --block->nonzero;
    if (block->nonzero == 0) {
      block.reset();
      if (page.live_blocks > 0) --page.live_blocks;
      if (block_count_ > 0) --block_count_;
    }
  }
  page.block_sums[bi] = sat_add(page.block_sums[bi], diff);
  page.group_sums[g] = sat_add(page.group_sums[g], diff);
  // Comes after the sums are updated, because resetting the pointer destroys the page that `page`
  // refers to.
  if (page.live_blocks == 0) pages_[p].reset();
  return diff;
}

// Rows past the end are ignored and small heights are raised to kMinRowHeight. A default height on
// a uniform tree returns early, so the page table is never built for nothing.
void HeightTree::set_height(std::uint64_t row, std::int64_t height) {
  if (row >= row_count_) return;
  height = std::max(height, kMinRowHeight);
  if (uniform() && height == default_height_) return;
  const std::int32_t d = clamp_delta(sat_sub(height, default_height_));
  if (uniform()) enter_paged_mode();
  const std::int64_t diff = store_delta(row, d);
  // When the last block has gone there is no need to repair prefix_, as the whole paged state is
  // thrown away.
  if (block_count_ != 0) {
    if (diff == 0) return;
    delta_total_ = sat_add(delta_total_, diff);
    fenwick_add(static_cast<std::size_t>(row >> 16), diff);
  } else {
    return_to_uniform();
  }
}

// Applies many heights at once. A row given twice ends with its later height, as each difference
// is taken against what is stored at that moment. Pairs past the end are skipped.
void HeightTree::set_heights(std::span<const std::pair<std::uint64_t, std::int64_t>> pairs) {
  if (pairs.empty() || row_count_ == 0) return;
  if (uniform()) {
    const bool any = std::any_of(pairs.begin(), pairs.end(), [&](const auto& pr) {
      return pr.first < row_count_ && std::max(pr.second, kMinRowHeight) != default_height_;
    });
    if (!any) return;
    enter_paged_mode();
  }
  const std::size_t page_count = std::max<std::size_t>(pages_.size(), 1);
  // A single update walks about log2(pages) entries, while a rebuild visits every page. With 100
  // pages the bit width is 7 and the threshold 14, so 15 pairs trigger one rebuild at the end.
  const std::size_t threshold = std::max<std::size_t>(1, page_count / (std::bit_width(page_count)));
  const bool rebuild = pairs.size() > threshold;
  for (const auto& [row, h] : pairs) {
    if (row >= row_count_) continue;
    const std::int32_t d = clamp_delta(sat_sub(std::max(h, kMinRowHeight), default_height_));
    const std::int64_t diff = store_delta(row, d);
    if (diff == 0) continue;
    delta_total_ = sat_add(delta_total_, diff);
    if (!rebuild) fenwick_add(static_cast<std::size_t>(row >> 16), diff);
  }
  if (block_count_ == 0) {
    return_to_uniform();
  } else if (rebuild) {
    rebuild_prefix();
  }
}

// Removes the differences of rows from new_count on, in the page where the table will end. For
// new_count 70,000 and first_row 65,536, local is 4,464: blocks 5 to 63 are dropped and slots 368
// to 1,023 of block 4 are cleared. Neither prefix_ nor delta_total_ is touched, so the caller must
// rebuild them.
void HeightTree::trim_page_tail(HeightPage& page, std::uint64_t first_row, std::uint64_t new_count) noexcept {
  const std::uint64_t local = new_count - first_row;  // 1 .. 65,535
  const std::size_t holding = static_cast<std::size_t>(local >> 10);
  const std::size_t first_free = holding + ((local & 1023) != 0 ? 1 : 0);
  for (std::size_t bi = first_free; bi < kBlocksPerPage; ++bi) {
    if (page.blocks[bi]) {
      page.blocks[bi].reset();
      if (page.live_blocks > 0) --page.live_blocks;
      if (block_count_ > 0) --block_count_;
    }
    // The group sum must lose the block's share before the block sum is set to zero on the next
    // line.
    page.group_sums[bi / kBlocksPerGroup] = sat_sub(page.group_sums[bi / kBlocksPerGroup], page.block_sums[bi]);
    page.block_sums[bi] = 0;
  }
  if ((local & 1023) != 0 && page.blocks[holding]) {
    HeightBlock& block = *page.blocks[holding];
    std::int64_t removed = 0;
    std::uint16_t count = 0;
    // Clearing these slots matters for later growth too: rows added again must start at the
    // default height, not at an old difference.
    for (std::size_t i = static_cast<std::size_t>(local & 1023); i < kRowsPerBlock; ++i) {
      if (block.deltas[i] == 0) continue;
      block.chunk_sums[i / kRowsPerRun] = sat_sub(block.chunk_sums[i / kRowsPerRun], static_cast<std::int64_t>(block.deltas[i]));
      removed = sat_add(removed, static_cast<std::int64_t>(block.deltas[i]));
      block.deltas[i] = 0;
      ++count;
    }
    page.block_sums[holding] = sat_sub(page.block_sums[holding], removed);
    page.group_sums[holding / kBlocksPerGroup] = sat_sub(page.group_sums[holding / kBlocksPerGroup], removed);
    block.nonzero = block.nonzero > count ? static_cast<std::uint16_t>(block.nonzero - count) : 0;
    if (block.nonzero == 0) {
      page.blocks[holding].reset();
      if (page.live_blocks > 0) --page.live_blocks;
      if (block_count_ > 0) --block_count_;
    }
  }
}

// Resizes the table and keeps the differences of the rows that remain. The block count is
// corrected while the dropped pages still exist, then the new last page is trimmed.
void HeightTree::set_row_count(std::uint64_t n) {
  if (n == row_count_) return;
  if (uniform()) {
    row_count_ = n;
    return;
  }
  const std::size_t k = static_cast<std::size_t>(n / kRowsPerPage + (n % kRowsPerPage != 0 ? 1 : 0));
  if (k < pages_.size()) {
    for (std::size_t p = k; p < pages_.size(); ++p) {
      if (!pages_[p]) continue;
      block_count_ = block_count_ > pages_[p]->live_blocks ? block_count_ - pages_[p]->live_blocks : 0;
    }
    pages_.resize(k);
  }
  if (n < row_count_ && n % kRowsPerPage != 0 && k > 0 && pages_[k - 1]) {
    trim_page_tail(*pages_[k - 1], static_cast<std::uint64_t>(k - 1) * kRowsPerPage, n);
    if (pages_[k - 1]->live_blocks == 0) pages_[k - 1].reset();
  }
  if (k > pages_.size()) pages_.resize(k);
  row_count_ = n;
  if (block_count_ != 0) {
    // Needed for growth inside the last page as well: its default height depends on how many of
    // its rows exist.
    rebuild_prefix();
  } else {
    return_to_uniform();
  }
}

}  // namespace welmo_table::height_tree
