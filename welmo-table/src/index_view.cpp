/*
 * Translates between display rows and model rows, either one to one or through a list whose
 * position is the display row and whose value is the model row. Lookups from model to display scan
 * short lists and use an inverse table, built on demand under a lock, for longer ones. The
 * selection functions carry interval sets across the same mapping, and remap_selection chains them
 * to move a selection from one view to another by way of model rows.
 */
#include "welmo-table/index_view.hpp"

#include <algorithm>
#include <system_error>

namespace welmo_table::index_view {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Follows the FNV-1a order, XOR and then multiply, but takes a whole 64-bit value per step instead
// of a byte.
std::uint64_t mix(std::uint64_t h, std::uint64_t x) noexcept { return (h ^ x) * kFnvPrime; }

// Range ends are inclusive, so 10 rows are fully covered by the single range 0 to 9. The count is
// tested first because count - 1 would wrap at zero.
bool is_single_full_range(const IntervalSet& set, std::uint64_t count) {
  return count > 0 && set.ranges().size() == 1 && set.ranges()[0].start == 0 && set.ranges()[0].end == count - 1;
}

}  // namespace

IndexView IndexView::identity(std::uint64_t rows) {
  IndexView v;
  v.source_rows_ = rows;
  v.identity_ = true;
  return v;
}

IndexView IndexView::from_indices(std::vector<std::uint32_t> indices, std::uint64_t source_rows) {
  IndexView v;
  v.indices_ = std::move(indices);
  v.source_rows_ = source_rows;
  v.identity_ = false;
  return v;
}

// Written by hand because a mutex cannot be moved: each object keeps its own lock and only the
// data changes hands. No lock is taken here, so no other thread may use either object during a
// move.
IndexView::IndexView(IndexView&& other) noexcept
    : indices_(std::move(other.indices_)),
      source_rows_(other.source_rows_),
      inverse_(std::move(other.inverse_)),
      identity_(other.identity_) {}

IndexView& IndexView::operator=(IndexView&& other) noexcept {
  if (this != &other) {
    indices_ = std::move(other.indices_);
    source_rows_ = other.source_rows_;
    inverse_ = std::move(other.inverse_);
    identity_ = other.identity_;
  }
  return *this;
}

std::optional<std::uint64_t> IndexView::model_row(std::uint64_t display) const noexcept {
  if (identity_) {
    if (display < source_rows_) return display;
    return std::nullopt;
  }
  if (display < indices_.size()) return indices_[static_cast<std::size_t>(display)];
  return std::nullopt;
}

// Combines the length, the source row count and evenly spaced entries plus the last, so the cost
// stays bounded for long lists. With 1,000 entries the step is 62 and 17 entries are sampled
// before the last.
std::uint64_t IndexView::fingerprint() const noexcept {
  const std::size_t len = indices_.size();
  std::uint64_t h = kFnvOffset;
  h = mix(h, len);
  h = mix(h, source_rows_);
  const std::size_t step = std::max<std::size_t>(len / 16, 1);
  for (std::size_t i = 0; i < len; i += step) h = mix(h, indices_[i]);
  if (len > 0) h = mix(h, indices_[len - 1]);
  return h;
}

std::uint64_t IndexView::cache_builds() const noexcept {
  const std::lock_guard lock(inverse_lock_);
  return inverse_.builds;
}

std::optional<std::uint64_t> IndexView::scan_for(std::uint64_t model) const noexcept {
  // Entries are 32 bits wide, so a larger row cannot be in the list. Without this test the cast
  // would turn 4,294,967,296 into 0 and could find the wrong row.
  if (model > UINT32_MAX) return std::nullopt;
  const auto it = std::find(indices_.begin(), indices_.end(), static_cast<std::uint32_t>(model));
  if (it == indices_.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - indices_.begin());
}

// Returns nothing when the model row is not shown in this view. The table is rebuilt when the
// length or fingerprint no longer matches, or when it is too short for the source rows.
std::optional<std::uint64_t> IndexView::display_row_of(std::uint64_t model) const {
  if (identity_) {
    if (model < source_rows_) return model;
    return std::nullopt;
  }
  if (indices_.size() <= kScanLimit) return scan_for(model);
  const std::uint64_t fp = fingerprint();
  // The lock is deferred so that taking it happens inside the try block, where a failure can be
  // caught.
  std::unique_lock<std::mutex> lock(inverse_lock_, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    // The cache cannot be used without its lock; scanning still answers.
    return scan_for(model);
  }
  Inverse& inv = inverse_;
  if (!inv.built || inv.length != indices_.size() || inv.fingerprint != fp || inv.slots.size() < source_rows_) {
    // The table must reach the largest model row in the list, even one beyond source_rows_, or the
    // writes below would leave its bounds.
    std::uint64_t len = source_rows_;
    for (const std::uint32_t m : indices_) len = std::max<std::uint64_t>(len, static_cast<std::uint64_t>(m) + 1);
    inv.slots.assign(static_cast<std::size_t>(len), kNotShown);
    for (std::size_t p = 0; p < indices_.size(); ++p) inv.slots[indices_[p]] = static_cast<std::uint32_t>(p);
    inv.length = indices_.size();
    inv.fingerprint = fp;
    inv.built = true;
    ++inv.builds;
  }
  // Still under the lock, since another thread could be rebuilding the slots.
  if (model < inv.slots.size() && inv.slots[static_cast<std::size_t>(model)] != kNotShown) {
    return inv.slots[static_cast<std::size_t>(model)];
  }
  return std::nullopt;
}

// Maps display rows to model rows, ignoring any beyond the view. With the list 7, 2, 5 and display
// rows 0 to 1 selected, it collects 7 and 2 and returns the model rows 2 and 7.
IntervalSet selection_to_model_rows(const IndexView& view, const IntervalSet& selection) {
  IntervalSet out;
  if (selection.empty()) return out;
  if (view.is_identity()) {
    const std::uint64_t n = view.source_rows();
    if (n == 0) return out;
    for (const auto& r : selection.ranges()) {
      if (r.start >= n) break;
      out.insert(r.start, std::min(r.end, n - 1));
    }
    return out;
  }
  const auto& idx = view.indices();
  const std::uint64_t len = idx.size();
  if (len == 0) return out;
  // A list as long as the source is taken to show each row once, so selecting everything needs no
  // lookup.
  if (is_single_full_range(selection, len) && len == view.source_rows()) {
    out.insert(0, len - 1);
    return out;
  }
  // Sorted first, so that every insertion appends or joins the last range.
  std::vector<std::uint32_t> rows;
  for (const auto& r : selection.ranges()) {
    if (r.start >= len) break;
    const std::uint64_t end = std::min(r.end, len - 1);
    for (std::uint64_t d = r.start; d <= end; ++d) rows.push_back(idx[d]);
  }
  std::sort(rows.begin(), rows.end());
  for (const std::uint32_t m : rows) out.insert(m, m);
  return out;
}

// Goes the other way and returns the display positions whose model row is in the set, where n is
// the number of model rows. Three strategies give the same kind of answer: a direct comparison for
// one range, a bitset for several ranges over a limited row count, and a moving cursor otherwise.
IntervalSet model_rows_to_selection(const IndexView& view, const IntervalSet& model_rows, std::uint64_t n) {
  IntervalSet out;
  if (n == 0 || model_rows.empty()) return out;
  if (view.is_identity()) {
    for (const auto& r : model_rows.ranges()) {
      if (r.start >= n) break;
      out.insert(r.start, std::min(r.end, n - 1));
    }
    return out;
  }
  const auto& idx = view.indices();
  const std::size_t len = idx.size();
  if (len == 0) return out;
  const auto& ranges = model_rows.ranges();
  if (ranges.size() == 1) {
    const std::uint64_t s = ranges[0].start;
    const std::uint64_t e = std::min(ranges[0].end, n - 1);
    if (s == 0 && e == n - 1) {
      out.insert(0, len - 1);
      return out;
    }
    for (std::size_t p = 0; p < len; ++p) {
      if (idx[p] >= s && idx[p] <= e) out.insert(p, p);
    }
    return out;
  }
  if (n <= kBitsetRowLimit && len >= kBitsetMinEntries) {
    std::vector<std::uint64_t> bits(static_cast<std::size_t>((n + 63) / 64), 0);
    for (const auto& r : ranges) {
      if (r.start >= n) break;
      const std::uint64_t e = std::min(r.end, n - 1);
      // One bit per model row makes each later test constant time. Row 130 lands in word 2, bit 2.
      for (std::uint64_t m = r.start; m <= e; ++m) bits[m >> 6] |= std::uint64_t{1} << (m & 63);
    }
    for (std::size_t p = 0; p < len; ++p) {
      const std::uint64_t m = idx[p];
      if (m < n && (bits[m >> 6] >> (m & 63) & 1) != 0) out.insert(p, p);
    }
    return out;
  }
  // A cursor over the ranges: views are often mostly ascending, so it
  // usually only moves forward; a row before it is found by binary search.
  std::size_t cur = 0;
  for (std::size_t p = 0; p < len; ++p) {
    const std::uint64_t m = idx[p];
    // Before the cursor's range and not beyond the previous one's end: it
    // may lie in an earlier range.
    if (cur > 0 && (cur == ranges.size() || m < ranges[cur].start) && m <= ranges[cur - 1].end) {
      cur = model_rows.partition_point(m);
    }
    while (cur < ranges.size() && ranges[cur].end < m) ++cur;
    // The cursor now stands at the first range that ends at or after m, so m is selected exactly
    // when that range has also started.
    if (cur < ranges.size() && ranges[cur].start <= m) out.insert(p, p);
  }
  return out;
}

IntervalSet remap_selection(const IndexView& old_view, const IndexView& new_view, const IntervalSet& selection,
                            std::uint64_t n) {
  if (n == 0 || selection.empty()) return {};
  const std::uint64_t old_count = old_view.is_identity() ? n : old_view.indices().size();
  const bool new_shows_all = new_view.is_identity() || new_view.indices().size() == n;
  // Everything selected in a view of all n rows stays everything selected, which avoids mapping
  // each row twice.
  if (is_single_full_range(selection, old_count) && old_count == n && new_shows_all) {
    IntervalSet full;
    full.insert(0, n - 1);
    return full;
  }
  return model_rows_to_selection(new_view, selection_to_model_rows(old_view, selection), n);
}

}  // namespace welmo_table::index_view
