#include <algorithm>
#include <compare>
#include <unordered_set>

#include <fmt/format.h>

#include "table_internal.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

std::uint64_t sat_count_add(std::uint64_t a, std::uint64_t b) noexcept { return UINT64_MAX - a < b ? UINT64_MAX : a + b; }

// The display rows the footer summarises: the selection when it covers at
// least two rows, else every row, each range clamped to the last row.
struct Considered {
  std::vector<welmo_arena::interval_set::Range> ranges;
  std::uint64_t count = 0;
};

Considered considered_rows(const IntervalSet& selection, std::uint64_t display_count) {
  Considered out;
  std::uint64_t selected = 0;
  for (const auto& r : selection.ranges()) {
    selected = sat_count_add(selected, r.end - r.start == UINT64_MAX ? UINT64_MAX : r.end - r.start + 1);
  }
  if (display_count == 0) return out;
  if (selected >= 2) {
    for (const auto& r : selection.ranges()) {
      if (r.start >= display_count) break;
      const std::uint64_t end = std::min(r.end, display_count - 1);
      out.ranges.push_back({r.start, end});
      out.count = sat_count_add(out.count, end - r.start + 1);
    }
  } else {
    out.ranges.push_back({0, display_count - 1});
    out.count = display_count;
  }
  return out;
}

std::string two_decimals_text(std::string_view prefix, std::string_view symbol, double v) {
  std::string out;
  fmt::format_to(std::back_inserter(out), "{}{} ", prefix, symbol);
  append_two_decimals(v, out);
  return out;
}

}  // namespace

void MegaTableState::compute_footer(TableModel& model, FrameArena& arena) {
  aggregates_stale = false;
  footer_texts.resize(columns.size());
  const Considered rows = considered_rows(selection, view.display_count());
  const std::string_view prefix = rows.count > kAggregateRowLimit ? "~" : "";
  const std::uint64_t limit = std::min(rows.count, kAggregateRowLimit);
  std::string scratch;
  scratch.reserve(64);
  std::vector<double> numbers;

  // Calls f(canonical text) for the first `limit` considered rows.
  auto walk = [&](std::size_t column, auto&& f) {
    std::uint64_t walked = 0;
    for (const auto& r : rows.ranges) {
      for (std::uint64_t d = r.start; d <= r.end && walked < limit; ++d, ++walked) {
        if (walked % kBatchResetRows == 0) arena.reset();
        const auto m = view.model_row(d);
        if (!m) continue;
        const CellValue cell = model.cell(static_cast<std::size_t>(*m), column, arena);
        f(cell.plain_text(scratch));
      }
      if (walked >= limit) break;
    }
  };

  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (const auto own = model.column_footer(c, arena)) {
      footer_texts[c] = std::string(own->view());
      continue;
    }
    std::string text;
    const Aggregate agg = columns[c].aggregate;
    switch (agg) {
      case Aggregate::None:
        break;
      case Aggregate::Count:
        text = fmt::format("n={}", rows.count);
        break;
      case Aggregate::CountNonEmpty: {
        std::uint64_t count = 0;
        walk(c, [&](std::string_view t) { count += detail::trim(t).empty() ? 0 : 1; });
        text = fmt::format("{}non-empty {}", prefix, count);
        break;
      }
      case Aggregate::Distinct: {
        std::unordered_set<std::string> seen;
        walk(c, [&](std::string_view t) { seen.emplace(t); });
        text = fmt::format("{}uniq {}", prefix, seen.size());
        break;
      }
      case Aggregate::Sum:
      case Aggregate::Average:
      case Aggregate::Median:
      case Aggregate::Min:
      case Aggregate::Max: {
        numbers.clear();
        if (agg == Aggregate::Median) numbers.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096)));
        double sum = 0.0;
        double lo = 0.0;
        double hi = 0.0;
        std::uint64_t count = 0;
        walk(c, [&](std::string_view t) {
          const auto v = cell_number(t);
          if (!v) return;
          sum += *v;
          lo = count == 0 ? *v : std::min(lo, *v);
          hi = count == 0 ? *v : std::max(hi, *v);
          ++count;
          if (agg == Aggregate::Median) numbers.push_back(*v);
        });
        if (count == 0) break;
        if (agg == Aggregate::Sum) {
          text = two_decimals_text(prefix, "\xCE\xA3", sum);
        } else if (agg == Aggregate::Average) {
          text = two_decimals_text(prefix, "\xCE\xBC", sum / static_cast<double>(count));
        } else if (agg == Aggregate::Min) {
          text = two_decimals_text(prefix, "min", lo);
        } else if (agg == Aggregate::Max) {
          text = two_decimals_text(prefix, "max", hi);
        } else {
          std::sort(numbers.begin(), numbers.end(),
                    [](double a, double b) { return std::strong_order(a, b) < 0; });
          const std::size_t k = numbers.size();
          const double median = k % 2 == 1 ? numbers[k / 2] : (numbers[k / 2 - 1] + numbers[k / 2]) / 2.0;
          text = two_decimals_text(prefix, "med", median);
        }
        break;
      }
    }
    footer_texts[c] = std::move(text);
  }
}

}  // namespace welmo_table::table
