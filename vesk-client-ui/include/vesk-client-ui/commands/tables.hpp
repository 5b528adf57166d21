#pragma once
// The column lists of the client's four data tables (changes, history,
// shelves, locks), each column built by table_column: the label and width
// given, at least 48 px wide, sortable and visible.

#include <string>
#include <vector>

#include "welmo-table/table.hpp"

namespace vesk_client_ui::commands {

using welmo_table::table::ColumnSpec;

[[nodiscard]] inline ColumnSpec table_column(std::string label, float width) {
  return ColumnSpec::make(std::move(label), width);
}

// "State" 110, "Path" 400, "Changelist" 130, "Lock" 140.
[[nodiscard]] std::vector<ColumnSpec> changes_table_columns();
// "Rev" 74, "Author" 110, "When" 96, "Files" 64, "Message" 380.
[[nodiscard]] std::vector<ColumnSpec> history_table_columns();
// "Shelf ID" 130, "Owner" 100, "Base" 70, "Files" 64, "Delta" 90, "CI" 96, "Description" 260.
[[nodiscard]] std::vector<ColumnSpec> shelves_table_columns();
// "Path" 340, "Owner" 120, "Workspace" 140, "Acquired" 110, "Comment" 220.
[[nodiscard]] std::vector<ColumnSpec> locks_table_columns();

}  // namespace vesk_client_ui::commands
