/*
 * Answers which rows the body shows, where the body starts, and whether another widget lies over
 * the table. Row lookups go through the height tree, with positions clamped to the table first,
 * and visible_window builds its row range on them. Stacking is judged from the Context's previous
 * rectangles and their order.
 */
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_round;

struct Stacking {
  std::uint16_t layer = 0;
  std::size_t position = 0;
};

std::optional<Stacking> stacking_of(const welmo_core::context::Context& ctx, std::uint64_t id) {
  const auto* rec = ctx.prev_rect_of(id);
  if (rec == nullptr) return std::nullopt;
  const auto index = static_cast<std::uint64_t>(rec - ctx.prev_rects.data());
  // The cast turns a negative offset into a huge index, so this one test rejects both ends.
  if (index >= ctx.prev_rects.size()) return std::nullopt;
  const auto it = std::find(ctx.order.begin(), ctx.order.end(), index);
  return Stacking{rec->layer, static_cast<std::size_t>(it - ctx.order.begin())};
}

}  // namespace

bool covered_by(const welmo_core::context::Context& ctx, std::uint64_t table_id, std::uint64_t id) {
  if (id == 0 || id == table_id) return false;
  const auto other = stacking_of(ctx, id);
  if (!other) return false;
  const Stacking table = stacking_of(ctx, table_id).value_or(Stacking{});
  // The layer decides first; position only breaks a tie. On layer 1, position 7 covers position 4.
  return other->layer > table.layer || (other->layer == table.layer && other->position > table.position);
}

std::uint64_t MegaTableState::row_at_units(std::int64_t p) const noexcept {
  const std::uint64_t rows = heights.row_count();
  if (rows == 0 || p < 1) return 0;
  if (p >= heights.total_height()) return rows - 1;
  return std::min(rows - 1, heights.row_at(p));
}

void MegaTableState::visible_window(std::int64_t body_units) noexcept {
  const std::uint64_t rows = heights.row_count();
  if (rows == 0) {
    first_visible_row = 0;
    last_visible_row = 0;
    return;
  }
  first_visible_row = row_at_units(scroll_y);
  const std::int64_t bottom = sat_add(scroll_y, body_units);
  const std::uint64_t last = bottom < 1 ? 0 : row_at_units(bottom);
  // The end is exclusive: if row 9 is the last one touched, this stores 10.
  last_visible_row = std::min(rows, last + 1);
}

float MegaTableState::body_top() const noexcept {
  float y = table_rect[1];
  for (std::size_t i = 0; i < static_cast<std::size_t>(Band::Body); ++i) y += bands.height[i];
  return y;
}

}  // namespace welmo_table::table
