/*
 * Checks that a column layout survives being written to a memory store as four comma-separated
 * texts and read back. persist_columns turns order, visibility, widths and pins into text under
 * the state's persist_key; restore_columns parses them into a fresh state, once per state. The
 * item parsers and check_column_order are also tested alone, since stored text may be damaged and
 * the order must stay a permutation of the column indices. Bad input leaves the defaults in place.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "welmo-core/ui_memory.hpp"
#include "welmo-table/table.hpp"

namespace persist_test {

using namespace welmo_table::table;
using welmo_core::ui_memory::MemoryStore;

// The defaults that a failed restore must leave alone: identity order, all shown, none pinned, and
// three distinct widths so that a swap would be noticed.
MegaTableState three_columns() {
  MegaTableState s = MegaTableState::make(
      {ColumnSpec::make("a", 120.0f), ColumnSpec::make("b", 80.5f), ColumnSpec::make("c", 400.0f)}, 0, 28.0);
  s.persist_key = "grid";
  return s;
}

TEST(PersistColumns, WritesTheFourKeys) {
  MegaTableState s = three_columns();
  s.columns[1].visible = false;
  s.column_order = {2, 0, 1};
  MemoryStore memory;
  MegaTable::persist_columns(s, memory);
  // The order lists column indices by display position. The other three keys go by column index
  // whatever the order: column 1 is hidden, so its 0 stands second although the column is
  // displayed last.
  EXPECT_EQ(memory.get("grid", "col_order"), "2,0,1");
  EXPECT_EQ(memory.get("grid", "col_visible"), "1,0,1");
  EXPECT_EQ(memory.get("grid", "col_widths"), "120.0,80.5,400.0");
  EXPECT_EQ(memory.get("grid", "col_pinned"), "N,N,N");
  EXPECT_TRUE(memory.dirty);

  // Once a save has cleared the flag, the same layout changes nothing.
  memory.dirty = false;
  const std::uint64_t revision = memory.revision;
  MegaTable::persist_columns(s, memory);
  EXPECT_FALSE(memory.dirty);
  EXPECT_EQ(memory.revision, revision);

  // One changed pin alters one of the four texts, and the revision rises by one, not four: storing
  // an equal value does not count as a change.
  s.columns[2].pin = 2;
  MegaTable::persist_columns(s, memory);
  EXPECT_EQ(memory.get("grid", "col_pinned"), "N,N,R");
  EXPECT_EQ(memory.revision, revision + 1);

  // Without a key nothing is written.
  MemoryStore untouched;
  s.persist_key.reset();
  MegaTable::persist_columns(s, untouched);
  EXPECT_TRUE(untouched.sections.empty());
}

TEST(RestoreColumns, ItemRules) {
  // One stored key and the whole layout expected after it, so a case also shows that the other
  // three properties keep their defaults.
  struct Case {
    std::string key;
    std::string value;
    std::vector<std::size_t> order;
    std::vector<bool> visible;
    std::vector<float> widths;
    std::vector<std::uint8_t> pins;
  };
  const std::vector<std::size_t> id = {0, 1, 2};
  const std::vector<bool> shown = {true, true, true};
  const std::vector<float> w0 = {120.0f, 80.5f, 400.0f};
  const std::vector<std::uint8_t> none = {0, 0, 0};
  // Unreadable items are dropped first, then the rest must fit the columns or the whole key is
  // ignored. "L,LL,R,N" loses LL and still has three pins, but "0,yes,1" is left with two flags
  // and hides nothing. An order must also be a permutation, so "0,0,1" fails. A width of nan does
  // count as an item: it keeps its column's 120 while 60 and 70 apply. Widths below 48 are raised
  // to 48.
  const Case cases[] = {
      {"col_order", "1,+0,2", {1, 0, 2}, shown, w0, none},
      {"col_order", "0,0,1", id, shown, w0, none},
      {"col_order", "2,1,0,3", {2, 1, 0}, shown, w0, none},
      {"col_order", "2,-1,1,0", {2, 1, 0}, shown, w0, none},
      {"col_order", "+,1,0,2", {1, 0, 2}, shown, w0, none},
      {"col_order", "1,0", id, shown, w0, none},
      {"col_order", "99999999999999999999999,1,0,2", {1, 0, 2}, shown, w0, none},
      {"col_visible", " 0 ,true,false", id, {false, true, false}, w0, none},
      {"col_visible", "0,yes,1", id, shown, w0, none},
      {"col_widths", "10, 200.5 ,1e2", id, shown, {48.0f, 200.5f, 100.0f}, none},
      {"col_widths", "nan,60,70", id, shown, {120.0f, 60.0f, 70.0f}, none},
      {"col_widths", "x,60,70", id, shown, w0, none},
      {"col_widths", "60,70", id, shown, w0, none},
      {"col_pinned", "L, R ,N", id, shown, w0, {1, 2, 0}},
      {"col_pinned", "L,x,R", id, shown, w0, none},
      {"col_pinned", "L,LL,R,N", id, shown, w0, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    MegaTableState s = three_columns();
    MemoryStore memory;
    memory.set("grid", c.key, c.value);
    MegaTable::restore_columns(s, memory);
    EXPECT_EQ(s.column_order, c.order) << c.key << "=" << c.value;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.columns[i].visible, c.visible[i]) << c.key << "=" << c.value << " column " << i;
      EXPECT_EQ(s.columns[i].width, c.widths[i]) << c.key << "=" << c.value << " column " << i;
      EXPECT_EQ(s.columns[i].pin, c.pins[i]) << c.key << "=" << c.value << " column " << i;
    }
  }
}

TEST(RestoreColumns, RoundTripAndOncePerState) {
  MegaTableState saved = three_columns();
  saved.column_order = {1, 2, 0};
  saved.columns[0].visible = false;
  saved.columns[1].width = 64.25f;
  saved.columns[2].pin = 1;
  MemoryStore memory;
  MegaTable::persist_columns(saved, memory);

  MegaTableState s = three_columns();
  s.persist_key.reset();
  MegaTable::restore_columns(s, memory);  // no key: nothing read, and not used up
  EXPECT_FALSE(s.layout_restored);
  s.persist_key = "grid";
  MegaTable::restore_columns(s, memory);
  EXPECT_TRUE(s.layout_restored);
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_FALSE(s.columns[0].visible);
  // Widths are stored with one decimal, so 64.25 comes back as about 64.2. The tolerance is just
  // wide enough to accept 64.25 itself as well.
  EXPECT_NEAR(s.columns[1].width, 64.2f, 0.051f);
  EXPECT_EQ(s.columns[2].pin, 1);

  // A later change of the stored layout is not read again.
  memory.set("grid", "col_order", "0,1,2");
  MegaTable::restore_columns(s, memory);
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{1, 2, 0}));
}

// Blanks around an item are allowed, but letter case counts. One leading plus is accepted; after
// it a minus is an error, so "+-12" does not become -12.
TEST(ParsePersisted, Items) {
  EXPECT_EQ(parse_visible(" true "), true);
  EXPECT_EQ(parse_visible("TRUE"), std::nullopt);
  EXPECT_EQ(parse_pin("R"), 2);
  EXPECT_EQ(parse_pin("r"), std::nullopt);
  EXPECT_EQ(parse_width("+12.5"), 12.5f);
  EXPECT_EQ(parse_width("+-12"), std::nullopt);
  EXPECT_EQ(parse_width("1-2"), std::nullopt);
  EXPECT_EQ(parse_width(""), std::nullopt);
  ASSERT_TRUE(parse_width("inf").has_value());
  EXPECT_TRUE(std::isinf(*parse_width("inf")));
}

TEST(CheckColumnOrder, ResetsAnythingButAPermutation) {
  struct Case {
    std::size_t columns;
    std::vector<std::size_t> order;
    bool reset;
  };
  std::vector<std::size_t> wide(300);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = wide.size() - 1 - i;
  std::vector<std::size_t> wide_dup = wide;
  // wide runs from 299 down to 0, so this overwrites the final 0 with a second 299. Length and
  // range still fit, and only a check for duplicates finds the fault.
  wide_dup[299] = wide_dup[0];
  const Case cases[] = {
      {3, {2, 0, 1}, false}, {3, {0, 0, 2}, true},   {3, {0, 1}, true}, {3, {0, 1, 3}, true},
      {0, {}, false},        {300, wide, false},      {300, wide_dup, true},
  };
  for (const auto& c : cases) {
    std::vector<ColumnSpec> cols(c.columns, ColumnSpec::make("c", 50.0f));
    MegaTableState s = MegaTableState::make(std::move(cols), 0, 28.0);
    s.column_order = c.order;
    // The return value tells whether the order was replaced by 0, 1, 2 and so on. A valid order,
    // the empty one of a table without columns included, must come through untouched.
    EXPECT_EQ(s.check_column_order(), c.reset) << c.columns;
    if (c.reset) {
      ASSERT_EQ(s.column_order.size(), c.columns);
      for (std::size_t i = 0; i < c.columns; ++i) EXPECT_EQ(s.column_order[i], i);
    } else {
      EXPECT_EQ(s.column_order, c.order);
    }
  }
}

}  // namespace persist_test
