// Restoring a table's persisted column layout from any stored texts never
// leaves the table unusable. Input: a column count (0 to 300), minimum
// widths, then the four stored values, each up to 4 KiB. Checked: after the
// restore and the per-frame order check the display order is a permutation
// of the columns and every width is finite and at least its minimum.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_bytes.hpp"
#include "welmo-core/ui_memory.hpp"
#include "welmo-table/table.hpp"

namespace {

using welmo_table::table::ColumnSpec;
using welmo_table::table::MegaTable;
using welmo_table::table::MegaTableState;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk_fuzz::FuzzBytes in{data, size};
  const std::size_t count = (static_cast<std::size_t>(in.byte()) << 8 | in.byte()) % 301;
  std::vector<ColumnSpec> cols;
  cols.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ColumnSpec c = ColumnSpec::make("c", 100.0f);
    c.min_width = static_cast<float>(in.byte());
    c.width += c.min_width;  // the application's own widths respect the minimum
    cols.push_back(std::move(c));
  }
  MegaTableState state = MegaTableState::make(std::move(cols), 0, 28.0);
  state.persist_key = "t";
  welmo_core::ui_memory::MemoryStore memory;
  for (const char* key : {"col_order", "col_visible", "col_widths", "col_pinned"}) {
    const std::size_t len = (static_cast<std::size_t>(in.byte()) << 4 | in.byte() >> 4) % 4097;
    memory.set("t", key, in.take(len));
  }
  MegaTable::restore_columns(state, memory);
  (void)state.check_column_order();

  require(state.column_order.size() == count);
  std::vector<bool> seen(count, false);
  for (const std::size_t c : state.column_order) {
    require(c < count && !seen[c]);
    seen[c] = true;
  }
  for (const ColumnSpec& c : state.columns) {
    require(std::isfinite(c.width) && c.width >= c.min_width);
    require(c.pin <= 2);
  }
  // Whatever was restored writes back as a layout that restores to itself.
  MegaTable::persist_columns(state, memory);
  MegaTableState again = MegaTableState::make(state.columns, 0, 28.0);
  again.persist_key = "t";
  MegaTable::restore_columns(again, memory);
  require(again.column_order == state.column_order);
  for (std::size_t i = 0; i < count; ++i) {
    require(again.columns[i].visible == state.columns[i].visible && again.columns[i].pin == state.columns[i].pin);
  }
  return 0;
}
