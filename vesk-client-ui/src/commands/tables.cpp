/*
 * Builds the column lists of four tables (changes, history, shelves and locks) from literal pairs
 * of label and width. Each public function hands its pairs to one shared helper, which turns them
 * into ColumnSpec values through table_column in the order written, so reordering a list reorders
 * the result. Nothing is kept between calls, and each call returns a fresh vector.
 */
#include "vesk-client-ui/commands/tables.hpp"

#include <initializer_list>
#include <utility>

namespace vesk_client_ui::commands {

namespace {

struct TableColumnText {
  const char* label;
  float width;
};

std::vector<ColumnSpec> table_columns_of(std::initializer_list<TableColumnText> list) {
  std::vector<ColumnSpec> out;
  out.reserve(list.size());
  for (const TableColumnText& c : list) out.push_back(table_column(c.label, c.width));
  return out;
}

}  // namespace

std::vector<ColumnSpec> changes_table_columns() {
  return table_columns_of({{"State", 110}, {"Path", 400}, {"Changelist", 130}, {"Lock", 140}});
}

std::vector<ColumnSpec> history_table_columns() {
  return table_columns_of({{"Rev", 74}, {"Author", 110}, {"When", 96}, {"Files", 64}, {"Message", 380}});
}

std::vector<ColumnSpec> shelves_table_columns() {
  return table_columns_of({{"Shelf ID", 130},
                     {"Owner", 100},
                     {"Base", 70},
                     {"Files", 64},
                     {"Delta", 90},
                     {"CI", 96},
                     {"Description", 260}});
}

std::vector<ColumnSpec> locks_table_columns() {
  return table_columns_of({{"Path", 340}, {"Owner", 120}, {"Workspace", 140}, {"Acquired", 110}, {"Comment", 220}});
}

}  // namespace vesk_client_ui::commands
