/*
 * Saves a table's column order, visibility, widths and pins as four comma-separated texts under
 * the table's persist key, and reads them back. Restoring is tried once per state, and each text
 * is applied on its own, only if it yields exactly one value per column, so one bad text does not
 * spoil the others. A separate check on the state makes sure the column order names each column
 * once, and resets it if not.
 */
#include <bitset>
#include <charconv>
#include <numeric>
#include <cmath>

#include <fmt/format.h>

#include "table_internal.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/ui_memory.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

// The position is the pin value itself, used both for writing and for parsing, so reordering the
// letters would change the meaning of saved layouts.
constexpr std::array<char, 3> kPinLetters = {'N', 'L', 'R'};

// Calls f(item) for every comma-separated item of text.
template <class F>
void for_each_item(std::string_view text, F&& f) {
  // An empty text still yields one empty item, and a trailing comma yields one more at the end; it
  // is left to f to refuse them.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    f(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// Accepts digits with at most one leading plus, and only if the whole item is used: "+3" gives 3,
// while "3x", " 3", "+-3" and a number too large for size_t are refused.
std::optional<std::size_t> parse_index(std::string_view item) noexcept {
  if (!item.empty() && item.front() == '+') item.remove_prefix(1);
  if (item.empty() || item.front() < '0' || item.front() > '9') return std::nullopt;
  std::size_t v = 0;
  const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
  if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
  return v;
}

template <class T, class Parse>
std::vector<T> parse_list(std::string_view text, Parse parse) {
  std::vector<T> out;
  for_each_item(text, [&](std::string_view item) {
    // A refused item is dropped, not replaced, so "1,x,0" yields two values and fails the caller's
    // count for three columns.
    if (const auto v = parse(item)) out.push_back(*v);
  });
  return out;
}

}  // namespace

std::optional<bool> parse_visible(std::string_view item) noexcept {
  item = detail::trim(item);
  if (item == "1" || item == "true") return true;
  if (item == "0" || item == "false") return false;
  return std::nullopt;
}

// Letters are matched in upper case only, and the result is the index into kPinLetters: "R" gives
// 2.
std::optional<std::uint8_t> parse_pin(std::string_view item) noexcept {
  item = detail::trim(item);
  if (item.size() != 1) return std::nullopt;
  for (std::uint8_t i = 0; i < kPinLetters.size(); ++i) {
    if (item.front() == kPinLetters[i]) return i;
  }
  return std::nullopt;
}

std::optional<float> parse_width(std::string_view item) noexcept {
  item = detail::trim(item);
  // from_chars refuses a leading "+"; take exactly one that no sign follows.
  if (item.size() > 1 && item.front() == '+' && item[1] != '+' && item[1] != '-') item.remove_prefix(1);
  if (item.empty()) return std::nullopt;
  float v = 0.0f;
  // from_chars also reads "inf" and "nan", so the result may not be finite; restore_columns
  // filters that out.
  const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
  if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
  return v;
}

void MegaTable::persist_columns(const MegaTableState& state, welmo_core::context::Context& ctx) {
  persist_columns(state, ctx.memory);
}

void MegaTable::persist_columns(const MegaTableState& state, welmo_core::ui_memory::MemoryStore& memory) {
  if (!state.persist_key) return;
  const std::string_view section = *state.persist_key;
  std::string text;
  // All four texts share one buffer, so the returned view holds only until the next join.
  auto join = [&](std::size_t count, auto&& item) {
    text.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text.push_back(',');
      item(i);
    }
    return std::string_view(text);
  };
  auto out = [&] { return std::back_inserter(text); };
  // This list is in display order, whereas the three below follow the column index; they must not
  // be matched up by position.
  memory.set(section, kOrderKey,
             join(state.column_order.size(), [&](std::size_t i) { fmt::format_to(out(), "{}", state.column_order[i]); }));
  memory.set(section, kVisibleKey,
             join(state.columns.size(), [&](std::size_t i) { text.push_back(state.columns[i].visible ? '1' : '0'); }));
  // Widths keep one decimal, so 120.26 comes back as 120.3.
  memory.set(section, kWidthsKey,
             join(state.columns.size(), [&](std::size_t i) { fmt::format_to(out(), "{:.1f}", state.columns[i].width); }));
  memory.set(section, kPinnedKey, join(state.columns.size(), [&](std::size_t i) {
               const std::uint8_t pin = state.columns[i].pin;
               // A pin value outside the table is saved as unpinned, which keeps the count right.
               text.push_back(pin < kPinLetters.size() ? kPinLetters[pin] : 'N');
             }));
}

void MegaTable::restore_columns(MegaTableState& state, const welmo_core::ui_memory::MemoryStore& memory) {
  // Without a key the flag stays unset, so a key assigned later can still restore. Once there is a
  // key, the attempt counts even if nothing was saved, and later calls leave the user's changes
  // alone.
  if (state.layout_restored || !state.persist_key) return;
  state.layout_restored = true;
  const auto section = memory.sections.find(*state.persist_key);
  if (section == memory.sections.end()) return;
  const auto& values = section->second;
  const std::size_t n = state.columns.size();
  auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return std::string_view(it->second);
  };

  if (const auto order_text = value(kOrderKey)) {
    std::vector<std::size_t> order;
    std::vector<bool> seen(n, false);
    for_each_item(*order_text, [&](std::string_view item) {
      const auto c = parse_index(item);
      // The range test must precede the lookup in seen. Bad and repeated indexes are skipped, so
      // reaching n entries proves a full permutation: for three columns "2,0,1" is taken, while
      // "2,0,0" leaves the order as it was.
      if (!c || *c >= n || seen[*c]) return;
      seen[*c] = true;
      order.push_back(*c);
    });
    if (order.size() == n) state.column_order = std::move(order);
  }
  if (const auto text = value(kVisibleKey)) {
    const auto visible = parse_list<bool>(*text, parse_visible);
    if (visible.size() == n) {
      for (std::size_t i = 0; i < n; ++i) state.columns[i].visible = visible[i];
    }
  }
  if (const auto text = value(kWidthsKey)) {
    const auto widths = parse_list<float>(*text, parse_width);
    if (widths.size() == n) {
      for (std::size_t i = 0; i < n; ++i) {
        // A width that is not finite leaves that column unchanged, and the others are raised to
        // the column's minimum.
        if (std::isfinite(widths[i])) state.columns[i].width = std::max(widths[i], state.columns[i].min_width);
      }
    }
  }
  if (const auto text = value(kPinnedKey)) {
    const auto pins = parse_list<std::uint8_t>(*text, parse_pin);
    if (pins.size() == n) {
      for (std::size_t i = 0; i < n; ++i) state.columns[i].pin = pins[i];
    }
  }
}

}  // namespace welmo_table::table

namespace welmo_table::table {

// Returns true only if the order had to be reset. An order of the right length with every index in
// range and none repeated is a permutation, so nothing else needs testing.
bool MegaTableState::check_column_order() {
  const std::size_t n = columns.size();
  // Tables rarely have more than 256 columns: their flags stay on the stack.
  constexpr std::size_t kStackColumns = 256;
  std::bitset<kStackColumns> stack_seen;
  std::vector<bool> heap_seen;
  if (n > kStackColumns) heap_seen.assign(n, false);
  bool ok = column_order.size() == n;
  for (std::size_t i = 0; ok && i < n; ++i) {
    const std::size_t c = column_order[i];
    if (c >= n) {
      ok = false;
    } else if (n > kStackColumns) {
      // The flag is read before it is set; for {0, 2, 2} the third entry finds 2 already seen and
      // ends the loop.
      ok = !heap_seen[c];
      heap_seen[c] = true;
    } else {
      ok = !stack_seen[c];
      stack_seen.set(c);
    }
  }
  if (ok) return false;
  // The fallback is the plain index order, and it also fits the list to a changed number of
  // columns.
  column_order.resize(n);
  std::iota(column_order.begin(), column_order.end(), std::size_t{0});
  return true;
}

}  // namespace welmo_table::table
