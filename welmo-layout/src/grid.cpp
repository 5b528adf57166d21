// Grid containers: placing items into cells with an occupancy bitmap, then
// sizing column and row tracks from fixed, flexible and content-sized
// definitions and writing every in-flow child's box.
#include <algorithm>
#include <cmath>
#include <limits>

#include "solve_common.hpp"
#include "welmo-layout/tree.hpp"

namespace welmo_layout::tree {

namespace {

using namespace solve_detail;
using measure::clamp_to_style;
using measure::column_gap_of;
using measure::margin_on;
using measure::max_bound;
using measure::min_bound;
using measure::resolve_size;
using measure::resolved_alignment;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The largest column count an automatic repetition may produce: the largest
// count a style can name explicitly. Without it a tiny minimum column width
// would ask for more columns than memory holds.
constexpr std::uint64_t kMaxAutoColumns = 0xFFFF;

// Cell occupancy: cell (row r, column c) is bit r * columns + c.
class Occupancy {
 public:
  // The words belong to a vector that the caller owns and that must outlive this object. Clearing
  // it drops the marks of the previous grid but keeps its memory for reuse.
  Occupancy(std::vector<std::uint64_t>& words, std::uint64_t columns)
      : words_(words), columns_(columns) {
    words_.clear();
  }

  // Rows have no upper bound: the bitmap grows before it is read, and rows below everything marked
  // are empty. A search that keeps moving down therefore ends, provided span_cols is no larger
  // than the column count.
  bool fits(std::uint64_t row, std::uint64_t col, std::uint64_t span_cols, std::uint64_t span_rows) {
    if (col + span_cols > columns_) return false;
    grow(row + span_rows);
    for (std::uint64_t r = row; r < row + span_rows; ++r) {
      for (std::uint64_t c = col; c < col + span_cols; ++c) {
        if (test(r * columns_ + c)) return false;
      }
    }
    return true;
  }

  // Marks without testing first, so two items that both name their row and column may share cells.
  void mark(std::uint64_t row, std::uint64_t col, std::uint64_t span_cols, std::uint64_t span_rows) {
    grow(row + span_rows);
    // Without this cap a span past the right edge would set bits of the next row: with 3 columns,
    // row 0 column 3 is bit 3, which is also row 1 column 0.
    const std::uint64_t end_col = std::min(col + span_cols, columns_);
    for (std::uint64_t r = row; r < row + span_rows; ++r) {
      for (std::uint64_t c = col; c < end_col; ++c) {
        const std::uint64_t bit = r * columns_ + c;
        words_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      }
    }
  }

 private:
  bool test(std::uint64_t bit) const { return (words_[bit >> 6] >> (bit & 63)) & 1u; }
  void grow(std::uint64_t rows) {
    // Rounds up to whole 64-bit words: 10 rows of 7 columns need 70 bits, so 2 words. New words
    // start at zero and earlier marks stay.
    const std::uint64_t need = (rows * columns_ + 63) / 64;
    if (words_.size() < need) words_.resize(need, 0);
  }

  std::vector<std::uint64_t>& words_;
  std::uint64_t columns_;
};

// Returns where the first track starts and writes to extra what is added after each track on top
// of the gap. With 60 free and 3 tracks, SpaceAround starts at 10 and adds 20, SpaceEvenly starts
// at 15 and adds 15, and SpaceBetween starts at 0 and adds 30.
float distribution_start(style::Distribution d, float free, std::size_t n, float* extra) {
  *extra = 0.0f;
  const float count = static_cast<float>(n);
  switch (d) {
    case style::Distribution::Center:
      return free / 2.0f;
    case style::Distribution::End:
      return free;
    case style::Distribution::SpaceAround:
      if (n == 0) return 0.0f;
      *extra = free / count;
      return *extra / 2.0f;
    case style::Distribution::SpaceEvenly:
      *extra = free / (count + 1.0f);
      return *extra;
    case style::Distribution::SpaceBetween:
      // A single track has nothing to be spaced from, and the test keeps the divisor above zero.
      if (n > 1) *extra = free / (count - 1.0f);
      return 0.0f;
    case style::Distribution::Start:
    default:
      return 0.0f;
  }
}

// The four working values of a set of tracks, in the tree's scratch arrays.
struct Tracks {
  // The size a track has so far. It is final only after resolve_flexible has run, and offsets must
  // not be computed before that.
  std::vector<float>& base;
  // The least size a flexible track may be given when the free space is shared out.
  std::vector<float>& min;
  // Above 0 the track is flexible, and resolve_flexible decides its base instead of its content.
  std::vector<float>& weight;
  // The cap on growth, both from content and from sharing; infinity means none.
  std::vector<float>& limit;

  void reset(std::size_t n) {
    base.assign(n, 0.0f);
    min.assign(n, 0.0f);
    weight.assign(n, 0.0f);
    limit.assign(n, kInf);
  }
  bool flexible(std::size_t i) const { return weight[i] > 0.0f; }
  // Kind 0 pins base, min and limit to one value, so neither content nor sharing can move the
  // track. Kind 1 sets only a weight, and kind 3 starts at a and may grow to b. Other kinds keep
  // the values from reset and grow with their content. Template entries beyond the number of
  // tracks are ignored.
  void from_template(std::span<const style::GridTrack> tpl) {
    for (std::size_t j = 0; j < tpl.size() && j < base.size(); ++j) {
      const style::GridTrack& tr = tpl[j];
      const float a = units::sanitize(tr.a);
      if (tr.kind == 0) {
        base[j] = min[j] = limit[j] = a;
      } else if (tr.kind == 1) {
        weight[j] = a;
      } else if (tr.kind == 3) {
        base[j] = min[j] = a;
        // Keeps the limit from falling below min; a NaN b fails the comparison and gives a as
        // well.
        limit[j] = tr.b > a ? tr.b : a;
      }
    }
  }
  // A one-track contribution, capped at the track's limit.
  void raise(std::size_t i, float contribution) {
    const float v = std::min(contribution, limit[i]);
    min[i] = std::max(min[i], v);
    // A flexible track records the contribution only as a minimum, because resolve_flexible
    // overwrites its base later.
    if (!flexible(i)) base[i] = std::max(base[i], v);
  }
  // A contribution spread over tracks [first, end).
  void spread(std::size_t first, std::size_t end, float contribution, float gap) {
    if (first >= end) return;
    const std::size_t len = end - first;
    const std::span<const float> limits(limit.data() + first, len);
    length::spread_over_tracks(std::span<float>(min.data() + first, len), limits, contribution, gap);
    // min is raised for the whole span, but base matters only where some track is not flexible.
    // What the second call adds to the base of flexible tracks is replaced in resolve_flexible.
    bool any_fixed_size = false;
    for (std::size_t i = first; i < end; ++i) {
      if (!flexible(i)) any_fixed_size = true;
    }
    if (any_fixed_size) {
      length::spread_over_tracks(std::span<float>(base.data() + first, len), limits, contribution, gap);
    }
  }
  // Flexible tracks share what the others leave of `available`.
  void resolve_flexible(std::vector<length::FlexItem>& items, float available, float gap) {
    // Worked example: 420 available, gap 10, one track of 100 and two flexible ones of weight 1
    // and 2. The gaps take 20, which leaves 300, so the flexible tracks become 100 and 200 unless
    // their min or limit holds them.
    const std::size_t n = base.size();
    bool any = false;
    float others = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      if (flexible(i)) {
        any = true;
      } else {
        others += base[i];
      }
    }
    if (!any) return;
    items.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (!flexible(i)) continue;
      // The item's own base is 0, so a track's size is its share of the space and its content
      // counts only through min.
      items.push_back(length::FlexItem{i, weight[i], 0.0f, min[i], limit[i], 0.0f, 0});
    }
    // n is unsigned, so n - 1 must not be formed for an empty set.
    const float gaps = n > 0 ? gap * static_cast<float>(n - 1) : 0.0f;
    length::resolve_flexible_lengths(items, non_negative(available - others - gaps));
    for (const length::FlexItem& it : items) base[it.item] = it.target;
  }
  // Track offsets from the start of the content box.
  void offsets(std::vector<float>& out, float available, float gap, style::Distribution d) const {
    // Tracks that overflow leave no free space, so they start at 0 whatever the distribution. With
    // tracks of 100 and 100, gap 20, 300 available and SpaceBetween, 80 is free and the offsets
    // are 0 and 200.
    const std::size_t n = base.size();
    float used = n > 0 ? gap * static_cast<float>(n - 1) : 0.0f;
    for (float b : base) used += b;
    float extra = 0.0f;
    float pos = distribution_start(d, non_negative(available - used), n, &extra);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = pos;
      pos += base[i] + gap + extra;
    }
  }
};

}  // namespace

// Fills scratch_grid_placements, index for index with scratch_children, which the caller must have
// filled, and returns the number of rows used. Items that name a line go first so that the
// automatic ones flow around them.
std::uint64_t LayoutTree::place_grid_items(std::uint64_t columns, std::uint64_t row_hint,
                                           std::uint8_t flow) noexcept {
  const auto& items = scratch_children;
  auto& out = scratch_grid_placements;
  const std::uint64_t C = std::max<std::uint64_t>(columns, 1);
  out.assign(items.size(), GridPlacement{0, 1, 0, 1});
  Occupancy occ(scratch_grid_occupancy, C);
  // An empty grid has 0 rows; with items the result is at least 1, which layout_grid relies on
  // when it forms rows - 1.
  if (items.empty()) return 0;

  std::uint64_t used_rows = 0;
  const auto spans = [&](std::uint32_t node) {
    const style::LayoutStyle& s = styles[node];
    // Capping the column span at C lets every item fit in some empty row; a wider one would keep
    // the searches below running forever. Row spans need no cap because rows grow.
    const std::uint64_t p = std::min<std::uint64_t>(s.grid_span.columns == 0 ? 1 : s.grid_span.columns, C);
    const std::uint64_t q = s.grid_span.rows == 0 ? 1 : s.grid_span.rows;
    return std::pair{p, q};
  };
  const auto place = [&](std::size_t i, std::uint64_t r, std::uint64_t c, std::uint64_t p,
                         std::uint64_t q) {
    occ.mark(r, c, p, q);
    out[i] = {c, p, r, q};
    used_rows = std::max(used_rows, r + q);
  };
  // A negative line means nothing here: the item is placed automatically on
  // that axis.
  const auto start_of = [](std::int16_t line) -> std::uint64_t {
    return line > 0 ? static_cast<std::uint64_t>(line) : 0;
  };

  // Explicit items first, in list order.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const style::LayoutStyle& s = styles[items[i]];
    const std::uint64_t col_line = start_of(s.grid_column_start);
    const std::uint64_t row_line = start_of(s.grid_row_start);
    if (col_line == 0 && row_line == 0) continue;
    const auto [p, q] = spans(items[i]);
    const std::uint64_t cs = col_line > 0 ? std::min(col_line - 1, C - p) : 0;
    // With both lines given the item goes exactly there, even onto occupied cells; the other two
    // branches look for free ones.
    if (col_line > 0 && row_line > 0) {
      place(i, row_line - 1, cs, p, q);
    } else if (row_line > 0) {
      // The named row is only where the search starts. When no gap in it is wide enough, the item
      // moves on to later rows.
      std::uint64_t r = row_line - 1;
      std::uint64_t c = 0;
      while (!occ.fits(r, c, p, q)) {
        if (++c + p > C) {
          c = 0;
          ++r;
        }
      }
      place(i, r, c, p, q);
    } else {
      std::uint64_t r = 0;
      while (!occ.fits(r, cs, p, q)) ++r;
      place(i, r, cs, p, q);
    }
  }

  // Must stay the exact opposite of the test that lets the first loop place an item, or an item
  // would be placed twice or not at all.
  const auto is_auto = [&](std::size_t i) {
    const style::LayoutStyle& s = styles[items[i]];
    return start_of(s.grid_column_start) == 0 && start_of(s.grid_row_start) == 0;
  };

  // The cursor only moves forward, so list order is kept and gaps stay open. With 3 columns and
  // spans 2, 2, 1, the second item wraps to row 1, the third follows it at column 2, and cell (0,
  // 2) stays empty.
  if (flow == 0) {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_auto(i)) continue;
      const auto [p, q] = spans(items[i]);
      if (col + p > C) {
        ++row;
        col = 0;
      }
      while (!occ.fits(row, col, p, q)) {
        if (++col + p > C) {
          ++row;
          col = 0;
        }
      }
      place(i, row, col, p, q);
      col += p;
    }
  } else if (flow == 1) {
    // Column by column, the cursor needs a height at which to turn. Without template rows it is
    // the largest of the rows already used, the items divided by the columns rounded up, and 1: 7
    // items in 3 columns give 3.
    std::uint64_t height = row_hint;
    if (height == 0) {
      const std::uint64_t n = items.size();
      height = std::max<std::uint64_t>({used_rows, (n + C - 1) / C, 1});
    }
    std::uint64_t col = 0;
    std::uint64_t row = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_auto(i)) continue;
      const auto [p, q] = spans(items[i]);
      const auto wrap_cursor = [&] {
        // The max lets an item taller than the column height stand at row 0; otherwise it would be
        // turned away from every column.
        if (row + q > std::max(height, q)) {
          ++col;
          row = 0;
        }
        // Past the last column the search restarts below all used rows. Those cells are empty, so
        // the next fits succeeds and the loop ends.
        if (col + p > C) {
          col = 0;
          row = used_rows;
        }
      };
      wrap_cursor();
      while (!occ.fits(row, col, p, q)) {
        ++row;
        wrap_cursor();
      }
      place(i, row, col, p, q);
      row += q;
    }
  } else {
    // Every item searches again from the first cell, so later small items fill earlier gaps. With
    // 3 columns and spans 2, 2, 1, the third item lands in cell (0, 2), ahead of the second.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_auto(i)) continue;
      const auto [p, q] = spans(items[i]);
      std::uint64_t row = 0;
      std::uint64_t col = 0;
      while (!occ.fits(row, col, p, q)) {
        if (++col + p > C) {
          col = 0;
          ++row;
        }
      }
      place(i, row, col, p, q);
    }
  }
  return std::max<std::uint64_t>(used_rows, 1);
}

// Expects the in-flow children in scratch_children. Columns are settled completely before rows,
// because the height of wrapped text depends on the width of its cell. A parent grid must run
// before its subgrid children, since step 8 leaves the column sizes they read.
void LayoutTree::layout_grid(std::uint32_t node, units::Rect content, std::int64_t scroll_x,
                             std::int64_t scroll_y, measure::Viewport viewport, float scale,
                             std::uint16_t grid_columns, text_sizer::TextSizer* sizer) noexcept {
  touch();
  if (!contains(node)) return;
  const style::LayoutStyle& s = styles[node];
  const measure::MeasureEnv env{viewport, sizer};
  const auto& items = scratch_children;

  // 1. Subgrid and gaps.
  const std::uint32_t par = parent[node];
  // The subgrid flag counts only when the parent is a grid too; otherwise the node uses its own
  // columns.
  const bool is_subgrid = s.subgrid && par != kNone && styles[par].mode == style::LayoutMode::Grid;
  const style::LayoutStyle& column_owner = is_subgrid ? styles[par] : s;
  const GridTemplate own_tpl = grid_template_of(*this, node);
  const std::span<const style::GridTrack> column_tpl =
      is_subgrid ? grid_template_of(*this, par).columns : own_tpl.columns;
  std::span<const float> inherited;
  if (is_subgrid) {
    if (const ContentRecord* rec = content_record_of(node)) {
      // The sum is taken in 64 bits because two 32-bit values could wrap and pass the test. When
      // the range does not fit, inherited stays empty and the parent's template is used.
      if (std::uint64_t{rec->shared_float_offset} + rec->shared_float_count <= shared_floats.size()) {
        inherited = std::span<const float>(shared_floats)
                        .subspan(rec->shared_float_offset, rec->shared_float_count);
      }
    }
  }
  // A subgrid takes its column gap from the parent, so that its columns line up with the parent's,
  // but keeps its own row gap.
  const float cg = column_gap_of(column_owner);
  const float rg = measure::row_gap_of(s);
  const std::uint16_t own_columns = is_subgrid ? column_owner.grid_columns : grid_columns;

  // 2. Column count.
  std::uint64_t columns;
  if (is_subgrid && !inherited.empty()) {
    columns = inherited.size();
  } else if (s.grid_auto_repeat != 0) {
    // Step 4 repeats this expression for the track sizes; the two must agree, or the columns
    // counted here would not match the width they get there.
    const float auto_min =
        (s.grid_auto_min > 0.0f && std::isfinite(s.grid_auto_min)) ? s.grid_auto_min : 100.0f;
    // Adding one gap to the width pays for the missing gap after the last column: 700 wide, gap 20
    // and minimum 200 give 720 / 220, so 3 columns. At least one column remains however narrow the
    // box is.
    const std::uint64_t fit = std::clamp<std::uint64_t>(
        oslayer::numeric::sat_floor<std::uint64_t>(
            static_cast<double>(content.width + cg) / static_cast<double>(auto_min + cg)),
        1, kMaxAutoColumns);
    const std::uint64_t m = std::max<std::uint64_t>(s.grid_min_columns, 1);
    // Mode 1 makes no more columns than there are items, even below grid_min_columns; other modes
    // keep the empty ones. With 2 items and room for 5, that is 2 columns against 5.
    columns = s.grid_auto_repeat == 1
                  ? std::min<std::uint64_t>(std::max<std::uint64_t>(items.size(), 1), std::max(fit, m))
                  : std::max(fit, m);
  } else {
    columns = std::max<std::uint64_t>({column_tpl.size(), own_columns, s.grid_min_columns});
    if (columns == 0) columns = 1;
  }

  // 3. Rows.
  const std::uint64_t rows =
      place_grid_items(columns, own_tpl.rows.size(), static_cast<std::uint8_t>(s.grid_flow));
  const auto& placements = scratch_grid_placements;

  // 4. Column tracks.
  Tracks col{scratch_grid_columns[0], scratch_grid_columns[1], scratch_grid_columns[2],
             scratch_grid_columns[3]};
  col.reset(columns);
  if (is_subgrid && !inherited.empty()) {
    // With base, min and limit equal, an inherited column keeps its size. Even if a Fill child
    // below gives it a weight, the sharing clamps it back to this value.
    for (std::size_t j = 0; j < columns; ++j) col.base[j] = col.min[j] = col.limit[j] = inherited[j];
  } else {
    col.from_template(column_tpl);
    if (s.grid_auto_repeat != 0) {
      const float auto_min =
          (s.grid_auto_min > 0.0f && std::isfinite(s.grid_auto_min)) ? s.grid_auto_min : 100.0f;
      for (std::size_t j = column_tpl.size(); j < columns; ++j) {
        // Repeated columns start from the minimum and share the rest equally: three of them in 700
        // with gap 20 divide 660 and become 220 each.
        col.base[j] = col.min[j] = auto_min;
        col.weight[j] = 1.0f;
      }
    }
  }
  const auto fixed_column = [&](std::uint64_t j) {
    return j < column_tpl.size() && column_tpl[j].kind == 0;
  };
  const auto column_end = [&](const GridPlacement& pl) {
    return std::min<std::uint64_t>(columns, pl.column + pl.column_span);
  };
  // Measured against the whole content width and without stretching, since the cell's own width is
  // what is being worked out here.
  const auto width_contribution = [&](std::uint32_t c) {
    const style::LayoutStyle& cs = styles[c];
    const float w = clamp_to_style(
        measure::resolve_size(cs.width, content.width, preferred_size[c].width, min_content_size[c].width,
                     viewport, false),
        cs, measure::Axis::Width);
    return margin_on(cs, measure::Axis::Width) + w;
  };

  // 5. Items spanning one column.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const GridPlacement& pl = placements[i];
    if (pl.column_span != 1 || pl.column >= columns || fixed_column(pl.column)) continue;
    const std::uint32_t c = items[i];
    const style::LayoutStyle& cs = styles[c];
    const std::size_t j = pl.column;
    if (cs.width.kind == style::SizeKind::Fill) {
      // A Fill item makes its column flexible with the largest weight asked for. It adds only its
      // minimum width and margins, not its content size, because its width will come from the
      // column.
      col.weight[j] = std::max(col.weight[j], units::sanitize(cs.width.value));
      const float contribution = margin_on(cs, measure::Axis::Width) +
                                 clamp_to_style(min_bound(cs, measure::Axis::Width), cs, measure::Axis::Width);
      col.min[j] = std::max(col.min[j], std::min(contribution, col.limit[j]));
      // A weight of 0 leaves the column inflexible, and then base has to follow min, as
      // resolve_flexible will not set it.
      if (!col.flexible(j)) col.base[j] = std::max(col.base[j], col.min[j]);
    } else {
      col.raise(j, width_contribution(c));
    }
  }
  // 6. Items spanning several columns.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const GridPlacement& pl = placements[i];
    // Spans come after single cells so that spread sees what those already provide and adds only
    // the missing part.
    if (pl.column_span <= 1) continue;
    const std::uint32_t c = items[i];
    const style::LayoutStyle& cs = styles[c];
    const std::uint64_t end = column_end(pl);
    if (cs.width.kind == style::SizeKind::Fill) {
      // The weight is divided over the full span, so a value of 2 across 4 columns gives 0.5 to
      // each. Columns that are already flexible keep their weight.
      const float share = units::sanitize(cs.width.value) / static_cast<float>(pl.column_span);
      for (std::uint64_t j = pl.column; j < end; ++j) {
        if (!col.flexible(j)) col.weight[j] = share;
      }
    } else {
      col.spread(pl.column, end, width_contribution(c), cg);
    }
  }
  // 7. Flexible columns.
  col.resolve_flexible(scratch_flex_items, content.width, cg);

  // 8. Hand the column sizes to subgrid children.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint32_t c = items[i];
    if (!styles[c].subgrid || styles[c].mode != style::LayoutMode::Grid) continue;
    const GridPlacement& pl = placements[i];
    const std::uint64_t end = column_end(pl);
    const std::size_t offset = shared_floats.size();
    if (offset > 0xFFFFFFFFu - (end - pl.column)) continue;
    // Appending may move the array, so the inherited span must not be read after this step. For
    // the same reason the child's record holds an offset and not a pointer.
    for (std::uint64_t j = pl.column; j < end; ++j) shared_floats.push_back(col.base[j]);
    std::uint32_t& index = node_state[c].content_record;
    if (index >= content_records.size()) {
      // An index equal to kNone would read as having no record, so the table must stay shorter
      // than that.
      if (content_records.size() >= kNone) continue;
      ContentRecord rec;
      rec.font_size = 14.0f;
      index = static_cast<std::uint32_t>(content_records.size());
      content_records.push_back(rec);
    }
    content_records[index].shared_float_offset = static_cast<std::uint32_t>(offset);
    content_records[index].shared_float_count = static_cast<std::uint32_t>(end - pl.column);
    // Set even if the child's own box turns out unchanged, because its column sizes may differ;
    // step 14 compares only the box.
    node_state[c].flags |= kRectChanged;
  }

  // 9. Row tracks.
  Tracks row{scratch_grid_rows[0], scratch_grid_rows[1], scratch_grid_rows[2],
             scratch_grid_rows[3]};
  // The track count comes from the placement, so template rows below the last used one get no
  // track.
  row.reset(rows);
  row.from_template(own_tpl.rows);
  const auto fixed_row = [&](std::uint64_t r) {
    return r < own_tpl.rows.size() && own_tpl.rows[r].kind == 0;
  };
  const auto cell_width = [&](const GridPlacement& pl) {
    const std::uint64_t end = column_end(pl);
    float w = 0.0f;
    for (std::uint64_t j = pl.column; j < end; ++j) w += col.base[j];
    // Only gaps inside the span count: 3 columns of 100 with gap 10 give 320. The test also keeps
    // the unsigned subtraction from wrapping.
    if (end > pl.column + 1) w += cg * static_cast<float>(end - pl.column - 1);
    return w;
  };
  const auto horizontal_align = [&](const style::LayoutStyle& cs) {
    const style::Align vertical = resolved_alignment(cs, s);
    return cs.justify_self == style::Align::Auto ? vertical : cs.justify_self;
  };

  // 10. Row contributions.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const GridPlacement& pl = placements[i];
    const std::uint32_t c = items[i];
    const style::LayoutStyle& cs = styles[c];
    if (pl.row_span == 1 && pl.row < rows) {
      // An explicit row weight goes before a Fill height. Only items of a single row can make that
      // row flexible.
      if (usable_factor(cs.grid_row_weight)) {
        row.weight[pl.row] = std::max(row.weight[pl.row], cs.grid_row_weight);
      } else if (cs.height.kind == style::SizeKind::Fill && usable_factor(cs.height.value)) {
        row.weight[pl.row] = std::max(row.weight[pl.row], cs.height.value);
      }
      // The template alone sizes a fixed row, so measuring the item would be wasted.
      if (fixed_row(pl.row)) continue;
    }
    const float avail_w = non_negative(cell_width(pl) - margin_on(cs, measure::Axis::Width));
    const style::Align halign = horizontal_align(cs);
    float w;
    if (cs.width.kind == style::SizeKind::Fill) {
      w = avail_w;
    } else {
      w = measure::resolve_size(cs.width, avail_w, preferred_size[c].width, min_content_size[c].width,
                       viewport, halign == style::Align::Stretch);
    }
    w = clamp_to_style(w, cs, measure::Axis::Width);
    float h;
    if (cs.height.kind == style::SizeKind::Fill) {
      // A Fill height will come from the row, so only its minimum may push the row open.
      h = clamp_to_style(min_bound(cs, measure::Axis::Height), cs, measure::Axis::Height);
    } else if (cs.height.kind == style::SizeKind::Auto) {
      h = preferred_size[c].height;
      // With a set width the ratio gives the height: 160 wide at ratio 1.6 is 100 high. Wrapped
      // text or a subtree measure, when there is one, replaces this value below.
      if (cs.width.kind != style::SizeKind::Auto && valid_ratio(cs)) h = w / *cs.aspect_ratio;
      h = clamp_to_style(h, cs, measure::Axis::Height);
      if (const auto th = text_height_for_width(c, w, sizer)) {
        h = *th;
      } else if (has_flag(*this, c, kWidthDependentHeight)) {
        h = clamp_to_style(measure_subtree(c, w, resolved_alignment(cs, s), measure::Axis::Height,
                                           node_state[c].depth, env),
                           cs, measure::Axis::Height);
      }
    } else {
      h = clamp_to_style(measure::resolve_size(cs.height, content.height, preferred_size[c].height,
                                      min_content_size[c].height, viewport, false),
                         cs, measure::Axis::Height);
    }
    const float contribution = margin_on(cs, measure::Axis::Height) + h;
    if (pl.row_span <= 1) {
      if (pl.row < rows) row.raise(pl.row, contribution);
    } else {
      row.spread(pl.row, std::min<std::uint64_t>(rows, pl.row + pl.row_span), contribution, rg);
    }
  }
  // 11. Flexible rows.
  row.resolve_flexible(scratch_flex_items, content.height, rg);

  // 12, 13. Offsets.
  auto& col_offsets = scratch_base_sizes;
  auto& row_offsets = scratch_cross_sizes;
  col.offsets(col_offsets, content.width, cg, s.justify_content);
  row.offsets(row_offsets, content.height, rg, s.align_content);

  // 14. Placement.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const GridPlacement& pl = placements[i];
    const std::uint32_t c = items[i];
    const style::LayoutStyle& cs = styles[c];
    // The clamps keep the indexes inside the tracks, and the max with 1 keeps an end of 0 from
    // wrapping. Column 2 with a span of 2 ends before 4, so its last column is 3.
    const std::uint64_t first_col = std::min<std::uint64_t>(pl.column, columns - 1);
    const std::uint64_t last_col =
        std::max<std::uint64_t>(std::min<std::uint64_t>(columns, pl.column + pl.column_span), 1) - 1;
    const std::uint64_t first_row = std::min<std::uint64_t>(pl.row, rows - 1);
    const std::uint64_t last_row =
        std::max<std::uint64_t>(std::min<std::uint64_t>(rows, pl.row + pl.row_span), 1) - 1;
    // Taken from the offsets, a span also covers the gaps and any extra space the distribution put
    // between its tracks.
    const float extent_x =
        pl.column_span > 1 && last_col > first_col
            ? col_offsets[last_col] + col.base[last_col] - col_offsets[first_col]
            : col.base[first_col];
    const float extent_y =
        pl.row_span > 1 && last_row > first_row
            ? row_offsets[last_row] + row.base[last_row] - row_offsets[first_row]
            : row.base[first_row];
    const float avail_w = non_negative(extent_x - margin_on(cs, measure::Axis::Width));
    const float avail_h = non_negative(extent_y - margin_on(cs, measure::Axis::Height));

    const style::Align valign = resolved_alignment(cs, s);
    const style::Align halign = cs.justify_self == style::Align::Auto ? valign : cs.justify_self;
    float w = cs.width.kind == style::SizeKind::Fill
                  ? avail_w
                  : measure::resolve_size(cs.width, avail_w, preferred_size[c].width,
                                 min_content_size[c].width, viewport, halign == style::Align::Stretch);
    w = clamp_to_style(w, cs, measure::Axis::Width);
    float h = cs.height.kind == style::SizeKind::Fill
                  ? avail_h
                  : measure::resolve_size(cs.height, avail_h, preferred_size[c].height,
                                 min_content_size[c].height, viewport, valign == style::Align::Stretch);
    h = clamp_to_style(h, cs, measure::Axis::Height);
    units::Size size = measure::apply_aspect_ratio({w, h}, cs);
    if (cs.height.kind == style::SizeKind::Auto) {
      // The ratio or a clamp may have changed the width, so wrapped text is measured again at the
      // final one. Its height then replaces a stretched height as well.
      if (const auto th = text_height_for_width(c, size.width, sizer)) size.height = *th;
    }
    const float offx = align_offset(halign, avail_w, size.width);
    const float offy = align_offset(valign, avail_h, size.height);
    // Right to left mirrors the columns from the right edge: in a box at 0 that is 300 wide, an
    // item of 80 with right margin 10 in the first column gets x = 210.
    float x = s.rtl ? content.x + content.width -
                          (col_offsets[first_col] + units::sanitize(cs.margin.right) + offx) - size.width
                    : content.x + col_offsets[first_col] + units::sanitize(cs.margin.left) + offx;
    float y = content.y + row_offsets[first_row] + units::sanitize(cs.margin.top) + offy;
    // The shift comes last, so it moves the box without affecting any track or neighbour.
    if (cs.position == style::Position::Relative) {
      x += relative_shift(cs.inset_left, cs.inset_right);
      y += relative_shift(cs.inset_top, cs.inset_bottom);
    }
    const units::Rect box{x, y, size.width, size.height};
    if (!(unscrolled_rect[c] == box)) node_state[c].flags |= kRectChanged;
    set_rect(c, box, scroll_x, scroll_y, scale);
  }
}

}  // namespace welmo_layout::tree
