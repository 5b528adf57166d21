#pragma once
// The table's display order: which model row each display row shows, after
// sorting and filtering, or the identity when neither applies. The table
// never reorders the model; it only swaps views. Reverse lookups (where is
// model row m shown) go through a cache built once per view.
//
// Row selections are interval sets of display rows; when a view replaces
// another, the selection is carried over by model row.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "welmo-arena/interval_set.hpp"

namespace welmo_table::index_view {

using welmo_arena::interval_set::IntervalSet;

// Marks a model row the view does not show in the reverse cache.
inline constexpr std::uint32_t kNotShown = 0xFFFFFFFFu;
// Views of at most this many entries answer reverse lookups by scanning.
inline constexpr std::size_t kScanLimit = 64;
// Remapping uses a bit set over the model rows up to this many rows.
inline constexpr std::uint64_t kBitsetRowLimit = 16777216;
inline constexpr std::size_t kBitsetMinEntries = 257;

class IndexView {
 public:
  [[nodiscard]] static IndexView identity(std::uint64_t rows);
  [[nodiscard]] static IndexView from_indices(std::vector<std::uint32_t> indices, std::uint64_t source_rows);

  // The identity over no rows.
  IndexView() = default;
  IndexView(IndexView&& other) noexcept;
  IndexView& operator=(IndexView&& other) noexcept;
  IndexView(const IndexView&) = delete;
  IndexView& operator=(const IndexView&) = delete;

  // The model row shown at a display row; none at or beyond the display count.
  [[nodiscard]] std::optional<std::uint64_t> model_row(std::uint64_t display) const noexcept;
  // The display row that shows a model row, or none.
  [[nodiscard]] std::optional<std::uint64_t> display_row_of(std::uint64_t model) const;

  [[nodiscard]] std::uint64_t display_count() const noexcept {
    return identity_ ? source_rows_ : indices_.size();
  }
  [[nodiscard]] bool is_identity() const noexcept { return identity_; }
  [[nodiscard]] const std::vector<std::uint32_t>& indices() const noexcept { return indices_; }
  [[nodiscard]] std::uint64_t source_rows() const noexcept { return source_rows_; }
  // The identity follows the model's row count every frame.
  void set_source_rows(std::uint64_t rows) noexcept { source_rows_ = rows; }

  // Samples at most 16 entries plus the last: it tells a different view
  // apart from this one cheaply, it does not prove two lists equal.
  [[nodiscard]] std::uint64_t fingerprint() const noexcept;
  // How often the reverse cache was (re)built.
  [[nodiscard]] std::uint64_t cache_builds() const noexcept;

 private:
  [[nodiscard]] std::optional<std::uint64_t> scan_for(std::uint64_t model) const noexcept;

  struct Inverse {
    std::uint64_t length = 0;
    std::uint64_t fingerprint = 0;
    bool built = false;
    std::vector<std::uint32_t> slots;  // display position per model row
    std::uint64_t builds = 0;
  };

  std::vector<std::uint32_t> indices_;
  std::uint64_t source_rows_ = 0;
  mutable std::mutex inverse_lock_;
  mutable Inverse inverse_;
  bool identity_ = true;
};

// The model rows a display-row selection shows.
[[nodiscard]] IntervalSet selection_to_model_rows(const IndexView& view, const IntervalSet& selection);
// The display rows that show the rows of a model-row set (n = model rows).
[[nodiscard]] IntervalSet model_rows_to_selection(const IndexView& view, const IntervalSet& model_rows,
                                                  std::uint64_t n);
// A display-row selection under `old_view` carried over to `new_view`.
[[nodiscard]] IntervalSet remap_selection(const IndexView& old_view, const IndexView& new_view,
                                          const IntervalSet& selection, std::uint64_t n);

}  // namespace welmo_table::index_view
