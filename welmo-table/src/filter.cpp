#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "table_internal.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-layout/units.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

// Content shorter than this never scrolls for a find jump.
constexpr std::int64_t kFindMinContent = 200 * 64;

using detail::find_contains;
using welmo_layout::text_util::IgnoreCaseNeedle;

// Rows a filter step asks the model for before testing them.
constexpr std::size_t kFilterStep = 32;
using StepMask = std::uint32_t;
static_assert(sizeof(StepMask) * 8 == kFilterStep);

// Per kind byte, the longest canonical text the step's lanes test as an
// inline label's tag: their width where the canonical text is the label,
// and none (-1) where the kind composes it.
constexpr auto kLaneLimit = [] {
  std::array<std::int8_t, 256> limit{};
  for (std::size_t k = 0; k < limit.size(); ++k) {
    limit[k] = CellValue::text_is_label(static_cast<std::uint8_t>(k))
                   ? static_cast<std::int8_t>(IgnoreCaseNeedle::kLanes)
                   : std::int8_t{-1};
  }
  return limit;
}();

// Whether a visible column of the model row holds the needle.
bool row_contains(const MegaTableState& s, TableModel& model, std::size_t row, std::string_view needle,
                  FrameArena& arena, std::string& scratch) {
  for (const std::size_t c : s.column_order) {
    if (c >= s.columns.size() || !s.columns[c].visible) continue;
    const CellValue cell = model.cell(row, c, arena);
    if (find_contains(cell.plain_text(scratch), needle, s.find_case_sensitive)) return true;
  }
  return false;
}

// A column's filter with a text needle trimmed and made ready once, not once
// a row.
struct PreparedFilter {
  const ColumnFilter* filter = nullptr;
  std::optional<IgnoreCaseNeedle> needle;  // text filters
};

PreparedFilter prepare(const ColumnFilter& filter) {
  PreparedFilter p{&filter, std::nullopt};
  if (const auto* t = std::get_if<TextFilter>(&filter)) p.needle.emplace(detail::trim(t->text));
  return p;
}

// The bytes readable from the start of a cell's canonical text: an inline
// label's whole buffer, so that the needle reads a short label at once.
std::size_t readable_from(const CellValue& cell, std::string_view text) {
  if (text.data() == cell.label.inline_data()) return CellText::kInlineCapacity;
  return text.size();
}

// Asks the model for column c of the rows of `rows` (bit i: row first + i),
// each cell made in place in cells[i]: a copy would read the fresh stores
// back at once. Apart from refilter so that the mask stays in a register
// across the calls.
[[gnu::noinline]] void fetch_step(TableModel& model, std::size_t c, std::uint64_t first, StepMask rows,
                                  CellValue* cells, FrameArena& arena) {
  if (rows == ~StepMask{0}) {
    // Every row of the step, as under the first filter: in order, no mask
    // to scan. Four calls a turn, each cell and row at a fixed offset from
    // the turn's: a call's arguments are set up again after each one, and
    // the loop's own counting and jump were a fifth of the rest.
    static_assert(kFilterStep % 4 == 0);
    const auto ask = [&](CellValue* cell, std::uint64_t row) {
      ::new (static_cast<void*>(cell)) CellValue(model.cell(static_cast<std::size_t>(row), c, arena));
    };
    for (CellValue* const end = cells + kFilterStep; cells != end; cells += 4, first += 4) {
      ask(cells, first);
      ask(cells + 1, first + 1);
      ask(cells + 2, first + 2);
      ask(cells + 3, first + 3);
    }
    return;
  }
  for (StepMask m = rows; m != 0; m &= m - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(m));
    ::new (static_cast<void*>(cells + i)) CellValue(model.cell(static_cast<std::size_t>(first + i), c, arena));
  }
}

// The rows of `rows` whose cell passes the filter.
[[gnu::noinline]] StepMask passing_step(const PreparedFilter& f, const CellValue* cells, StepMask rows,
                                        std::string& scratch) {
  StepMask pass = 0;
  if (f.needle && f.needle->reads_lanes()) {
    // The common filter: the step's short labels read at once from their
    // inline room and tested together, the rest one by one.
    const auto& needle = *f.needle;
    // 1 when cell i's canonical text is not its inline label or does not
    // fit the lanes: it is then tested on its own. The label's tag is its
    // inline length, and greater than the lanes for the arena form, so one
    // compare with the kind's limit answers both, and the text is not made.
    static_assert(IgnoreCaseNeedle::kLanes <= CellText::kInlineCapacity &&
                  CellText::kArenaForm > IgnoreCaseNeedle::kLanes);
    // The limit less the tag is negative just when the tag passes it.
    const auto over = [&](std::size_t i) { return kLaneLimit[cells[i].kind] - int{cells[i].label.tag()}; };
    const auto apart = [&](std::size_t i) { return static_cast<StepMask>(over(i)) >> 31; };
    StepMask one_by_one = 0;
    if (rows == ~StepMask{0}) {
      // Every row of the step still kept, as under the first filter: the
      // cells in order, without finding each one's bit and place. In most
      // steps every cell goes to the lanes, so the differences are or-ed
      // together first and each cell's bit is only placed when one is
      // negative. Unrolled whole: the loop's own counting was a third of
      // each cell's work.
      int any = 0;
#pragma GCC unroll 32
      for (std::size_t i = 0; i < kFilterStep; ++i) any |= over(i);
      if (any < 0) {
        for (std::size_t i = kFilterStep; i-- > 0;) one_by_one = one_by_one << 1 | apart(i);
      }
    } else {
      for (StepMask m = rows; m != 0; m &= m - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(m));
        one_by_one |= apart(i) << i;
      }
    }
    // Every cell's label lies at the same place in it: the step's labels
    // are texts a cell's size apart, each with its inline room readable
    // (the step's storage holds all of them, made this step or not). The
    // shared test reads no length; the few texts it leaves are answered
    // with theirs, the tag.
    const auto kept = static_cast<std::size_t>(std::countr_zero(rows));
    const char* const first = cells[kept].label.inline_data() - kept * sizeof(CellValue);
    const StepMask lanes = rows & ~one_by_one;
    for (StepMask m = needle.candidates_in_lanes(first, sizeof(CellValue), kFilterStep) & lanes; m != 0; m &= m - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(m));
      pass |= StepMask{needle.found_in_lanes(cells[i].label.inline_data(), cells[i].label.tag())} << i;
    }
    for (StepMask m = one_by_one & rows; m != 0; m &= m - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(m));
      pass |= StepMask{needle.found_in(cells[i].plain_text(scratch))} << i;
    }
    return pass;
  }
  for (StepMask m = rows; m != 0; m &= m - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(m));
    const std::string_view text = cells[i].plain_text(scratch);
    const bool hit =
        f.needle ? f.needle->found_in(text, readable_from(cells[i], text)) : matches_filter(*f.filter, text);
    pass |= StepMask{hit} << i;
  }
  return pass;
}

}  // namespace

std::optional<double> cell_number(std::string_view text) {
  const std::string_view t = detail::trim(text);
  char buf[64];
  std::size_t n = 0;
  for (const char c : t) {
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (n == sizeof buf) return std::nullopt;
      buf[n++] = c;
    }
  }
  std::string_view s(buf, n);
  if (s.empty() || s == "+" || s == "-" || s == ".") return std::nullopt;
  // The parser does not take a leading "+"; one that a sign follows stays
  // and fails.
  if (s[0] == '+' && !(s.size() > 1 && (s[1] == '+' || s[1] == '-'))) s.remove_prefix(1);
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool matches_filter(const ColumnFilter& filter, std::string_view canonical) {
  if (const auto* t = std::get_if<TextFilter>(&filter)) {
    const std::string_view needle = detail::trim(t->text);
    return needle.empty() || welmo_layout::text_util::contains_ignore_case(canonical, needle);
  }
  if (const auto* r = std::get_if<RangeFilter>(&filter)) {
    const auto v = cell_number(canonical);
    if (!v) return false;
    if (r->minimum && *v < *r->minimum) return false;
    if (r->maximum && *v > *r->maximum) return false;
    return true;
  }
  const auto& values = std::get<ValuesFilter>(filter).values;
  if (values.empty()) return true;
  for (const std::string& v : values) {
    if (oslayer::text::eq_ignore_ascii_case(canonical, v)) return true;
  }
  return false;
}

bool MegaTableState::filters_active() const noexcept {
  const std::size_t n = std::min(filters.size(), columns.size());
  for (std::size_t c = 0; c < n; ++c) {
    if (filters[c]) return true;
  }
  return find_filters_rows && !detail::trim(find_query).empty();
}

void MegaTableState::set_column_filter(std::size_t column, std::optional<ColumnFilter> filter) {
  filters.resize(columns.size());
  if (column >= columns.size()) return;
  filters[column] = std::move(filter);
  refilter_requested = true;
}

void MegaTableState::clear_filters() {
  for (auto& f : filters) f.reset();
  filter_edit_column.reset();
  filter_edit_text.clear();
  refilter_requested = true;
}

void MegaTableState::refilter(TableModel& model, FrameArena& arena) {
  refilter_requested = false;
  const std::uint64_t n = model.row_count();
  if (!filters_active()) {
    if (auto_resort && !sort_keys.empty()) {
      apply_sort(model, arena);
    } else if (!view.is_identity()) {
      install_view(IndexView::identity(n), n);
    }
    return;
  }
  const std::string_view query = detail::trim(find_query);
  const bool find_filter = find_filters_rows && !query.empty();
  const std::size_t filter_count = std::min(filters.size(), columns.size());
  const std::uint64_t limit = std::min<std::uint64_t>(n, UINT32_MAX);
  std::vector<std::pair<std::size_t, PreparedFilter>> active;
  for (std::size_t c = 0; c < filter_count; ++c) {
    if (filters[c]) active.emplace_back(c, prepare(*filters[c]));
  }
  std::vector<std::uint32_t> rows;
  std::string scratch;
  scratch.reserve(64);
  // A step's cells are all asked for before any is tested: a text tested
  // right after the model wrote it would be read back through stores still
  // in flight, which the needle's wide load cannot take forwarded and waits
  // out, row after row.
  static_assert(kBatchResetRows % kFilterStep == 0);
  static_assert(std::is_trivially_destructible_v<CellValue>);
  alignas(64) std::byte storage[kFilterStep * sizeof(CellValue)];
  CellValue* const cells = reinterpret_cast<CellValue*>(storage);
  for (std::uint64_t first = 0; first < limit; first += kFilterStep) {
    if (first % kBatchResetRows == 0) arena.reset();
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kFilterStep, limit - first));
    // Bit i: row first + i is still kept.
    StepMask keep = count == kFilterStep ? ~StepMask{0} : (StepMask{1} << count) - 1;
    for (std::size_t a = 0; a < active.size() && keep != 0; ++a) {
      const auto& [c, f] = active[a];
      fetch_step(model, c, first, keep, cells, arena);
      keep = passing_step(f, cells, keep, scratch);
    }
    for (StepMask m = keep; m != 0; m &= m - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(m));
      const std::uint64_t r = first + i;
      if (find_filter && !row_contains(*this, model, static_cast<std::size_t>(r), query, arena, scratch)) continue;
      rows.push_back(static_cast<std::uint32_t>(r));
    }
  }
  install_view(IndexView::from_indices(std::move(rows), n), n);
  if (auto_resort && !sort_keys.empty() && view.display_count() > 1) {
    std::vector<std::uint32_t> sorted = view.indices();
    sort_rows(*this, sorted, false, model, arena);
    install_view(IndexView::from_indices(std::move(sorted), n), n);
  }
}

void MegaTableState::find_rows(TableModel& model, FrameArena& arena) {
  find_matches.clear();
  find_current = 0;
  research_requested = false;
  find_truncated = false;
  ++find_generation;
  const std::string_view query = detail::trim(find_query);
  if (!query.empty()) {
    const bool identity = view.is_identity();
    const std::uint64_t n = identity ? model.row_count() : view.display_count();
    if (n > kFindRowLimit) find_truncated = true;
    const std::uint64_t scan = std::min(n, kFindRowLimit);
    std::string scratch;
    scratch.reserve(64);
    for (std::uint64_t d = 0; d < scan; ++d) {
      if (d % kBatchResetRows == 0) arena.reset();
      const std::optional<std::uint64_t> m = identity ? std::optional<std::uint64_t>(d) : view.model_row(d);
      if (!m) continue;
      if (row_contains(*this, model, static_cast<std::size_t>(*m), query, arena, scratch)) find_matches.push_back(d);
    }
    if (!find_matches.empty()) {
      // The jump puts the first match at the top of the body, clamped to
      // the body's own scroll range so that a match near the end is still
      // inside it (the other bands do not scroll).
      const std::int64_t content = heights.total_height();
      std::int64_t top = 0;
      if (content >= kFindMinContent) {
        const std::int64_t body =
            welmo_layout::units::to_fixed64(std::max(oslayer::numeric::finite_or(last_body_height, 0.0f), kMinBodyHeight));
        const std::int64_t max_scroll = std::max<std::int64_t>(0, oslayer::numeric::sat_sub(content, body));
        top = std::clamp<std::int64_t>(heights.row_top(find_matches.front()), 0, max_scroll);
      }
      scroll_y = top;
      scroll_y_target = top;
      scroll_velocity_y = 0.0f;
    }
  }
  if (find_filters_rows) refilter_requested = true;
}

}  // namespace welmo_table::table
