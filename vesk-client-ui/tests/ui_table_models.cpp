// The client's table models: state-word tones, the Changes filter, cell
// texts inline and in the arena, the History texts and the Locks badges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/table_models.hpp"

namespace vesk_client_ui::ui::table_models {
namespace ui_table_models_test {

using vesk_client::workspace::StatusRow;
using welmo_table::table::CellKind;

// The command layer's history row, by its field names.
struct Revision {
  std::uint64_t rev = 0;
  std::string author;
  std::int64_t timestamp_utc = 0;
  std::uint64_t changed_paths_count = 0;
  std::string message;
  std::uint32_t amend_count = 0;
};

StatusRow change(std::string path, std::string status, std::string changelist,
                 std::optional<std::string> owner = std::nullopt) {
  return StatusRow{std::move(path), std::move(status), std::move(changelist), std::move(owner)};
}

TEST(TableModels, StateWordTones) {
  const std::vector<std::pair<std::string_view, std::uint8_t>> cases = {
      {"Modified", 2},     {" Modified", 0}, {"LOCKED_BY_OTHER", 3}, {"locked_by_me", 1}, {"Locked", 4},
      {"renamed", 0},      {"untracked", 4}, {"up-to-date", 1},      {"conflicted", 3},   {"", 0},
      {"modified ", 0},
  };
  for (const auto& [word, tone] : cases) EXPECT_EQ(state_word_tone(word), tone) << "'" << word << "'";
  // The second entry point trims first.
  EXPECT_EQ(trimmed_state_word_tone(" Modified\t"), 2);
  EXPECT_EQ(trimmed_state_word_tone("  "), 0);
}

TEST(TableModels, ChangelistAndQueryFilter) {
  const std::vector<StatusRow> rows = {
      change("Art/Hero.PNG", "modified", ""),
      change("Docs/readme.md", "added", "cl-101"),
      change("Maps/level.umap", "PNG-export", "cl-101"),
      change("Audio/hit.wav", "deleted", "pngs"),
  };
  const auto paths = [](const std::vector<const StatusRow*>& kept) {
    std::vector<std::string> out;
    for (const StatusRow* row : kept) out.push_back(row->path);
    return out;
  };
  EXPECT_EQ(paths(filter_change_rows(rows, "", "default")), (std::vector<std::string>{"Art/Hero.PNG"}));
  EXPECT_TRUE(filter_change_rows(rows, "", "Default").empty());
  EXPECT_EQ(paths(filter_change_rows(rows, "  PNG \t", std::nullopt)),
            (std::vector<std::string>{"Art/Hero.PNG", "Maps/level.umap", "Audio/hit.wav"}));
  EXPECT_EQ(paths(filter_change_rows(rows, "png", "cl-101")), (std::vector<std::string>{"Maps/level.umap"}));
  EXPECT_EQ(paths(filter_change_rows(rows, "DEFAULT", std::nullopt)), (std::vector<std::string>{"Art/Hero.PNG"}));
  EXPECT_EQ(filter_change_rows(rows, "   ", std::nullopt).size(), rows.size());
}

TEST(TableModels, ChangesCells) {
  const std::vector<StatusRow> rows = {change("Art/Hero.png", "Modified", "", "ana"),
                                       change("Docs/readme.md", " Modified", "cl-7")};
  ChangesTableModel model(filter_change_rows(rows, "", std::nullopt));
  auto arena = welmo_table::table::make_scratch_arena();
  ASSERT_EQ(model.row_count(), 2u);

  CellValue state = model.cell(0, 0, arena);
  EXPECT_EQ(state.cell_kind(), CellKind::Badge);
  EXPECT_EQ(state.label.view(), "Modified");
  EXPECT_EQ(state.param0, kToneAmber);
  EXPECT_EQ(model.cell(1, 0, arena).param0, kToneNeutral);
  EXPECT_EQ(model.cell(1, 0, arena).label.view(), " Modified");

  EXPECT_EQ(model.cell_text(0, 2, arena).view(), "default");
  EXPECT_EQ(model.cell_text(1, 2, arena).view(), "cl-7");
  CellValue lock = model.cell(0, 3, arena);
  EXPECT_EQ(lock.cell_kind(), CellKind::Badge);
  EXPECT_EQ(lock.param0, kToneAmber);
  EXPECT_EQ(lock.label.view(), "ana");
  CellValue no_lock = model.cell(1, 3, arena);
  EXPECT_EQ(no_lock.cell_kind(), CellKind::Text);
  EXPECT_EQ(no_lock.label.view(), kNoValue);

  EXPECT_EQ(model.cell_text(0, 4, arena).view(), "");
  EXPECT_EQ(model.cell_text(2, 0, arena).view(), "");
  EXPECT_EQ(model.cell(2, 0, arena).cell_kind(), CellKind::Text);
}

TEST(TableModels, HistoryTextsAndTheArenaBoundary) {
  const std::int64_t now = 1'700'000'000;
  const std::vector<Revision> revisions = {
      {41, "ana", now - 300, 3, "Fix", 2},
      {40, "bo", now - 7200, 1, "Fix", 0},
      {39, "cy", now, 12, std::string(23, 'm'), 0},
      {38, "di", now, 12, std::string(24, 'm'), 0},
  };
  std::vector<const Revision*> refs;
  for (const Revision& r : revisions) refs.push_back(&r);
  HistoryTableModel<Revision> model(refs, now, false);
  auto arena = welmo_table::table::make_scratch_arena();

  EXPECT_EQ(model.cell_text(0, 0, arena).view(), "r41");
  EXPECT_EQ(model.cell_text(0, 1, arena).view(), "ana");
  EXPECT_EQ(model.cell_text(0, 2, arena).view(), "5m ago");
  EXPECT_EQ(model.cell_text(0, 3, arena).view(), "3");
  EXPECT_EQ(model.cell_text(0, 4, arena).view(), "Fix [amended x2]");
  EXPECT_EQ(model.cell_text(1, 4, arena).view(), "Fix");
  EXPECT_EQ(model.cell(0, 0, arena).cell_kind(), CellKind::Number);
  EXPECT_EQ(model.cell(0, 3, arena).cell_kind(), CellKind::Number);
  EXPECT_EQ(model.cell(0, 4, arena).cell_kind(), CellKind::Text);
  // Outside the rows: the column's kind with the empty text.
  EXPECT_EQ(model.cell(9, 0, arena).cell_kind(), CellKind::Number);
  EXPECT_EQ(model.cell(9, 0, arena).label.view(), "");

  const CellText inline_text = model.cell_text(2, 4, arena);
  EXPECT_TRUE(inline_text.is_inline());
  EXPECT_EQ(inline_text.view(), std::string(23, 'm'));
  const CellText spilled = model.cell_text(3, 4, arena);
  EXPECT_FALSE(spilled.is_inline());
  EXPECT_EQ(spilled.view(), std::string(24, 'm'));

  HistoryTableModel<Revision> portuguese(refs, now, true);
  EXPECT_EQ(portuguese.cell_text(1, 2, arena).view(), "há 2h");

  // The command layer's rows.
  commands::HistoryRow row;
  row.rev = 7;
  row.message = "Fix";
  row.amend_count = 1;
  HistoryRowsModel rows({&row}, now, false);
  EXPECT_EQ(rows.cell_text(0, 0, arena).view(), "r7");
  EXPECT_EQ(rows.cell_text(0, 4, arena).view(), "Fix [amended x1]");
  EXPECT_EQ(rows.cell_text(0, 2, arena).view(), "—");
}

// A message of several lines shows its first line in the Message cell;
// the rest is what the hover and the detail pane add.
TEST(TableModels, AMessageOfSeveralLinesShowsItsFirstLine) {
  const std::int64_t now = 1'700'000'000;
  const std::vector<Revision> revisions = {
      {3, "ana", now, 1, "Hero pass\n\nRetopology of the arms.\nBakes redone.", 0},
      {2, "bo", now, 1, "Windows line\r\nsecond", 1},
      {1, "cy", now, 1, "", 0},
  };
  std::vector<const Revision*> refs;
  for (const Revision& r : revisions) refs.push_back(&r);
  HistoryTableModel<Revision> model(refs, now, false);
  auto arena = welmo_table::table::make_scratch_arena();
  EXPECT_EQ(model.cell_text(0, 4, arena).view(), "Hero pass");
  EXPECT_EQ(model.cell_text(1, 4, arena).view(), "Windows line [amended x1]");
  EXPECT_EQ(model.cell_text(2, 4, arena).view(), "");
  EXPECT_EQ(message_rest(revisions[0].message), "\nRetopology of the arms.\nBakes redone.");
  EXPECT_EQ(message_rest("one line"), "");
}

TEST(TableModels, LocksCells) {
  const std::int64_t now = 1'700'000'000;
  const std::vector<vesk_client::ops::LockRow> locks = {
      {"/Art/Hero.psd", "ana", "ws-1", now - 60, ""},
      {"/Maps/level.umap", "bo", "ws-2", 0, "lighting pass"},
  };
  LocksTableModel model(locks, now, false);
  auto arena = welmo_table::table::make_scratch_arena();
  EXPECT_EQ(model.row_count(), 2u);
  EXPECT_EQ(model.cell_text(0, 0, arena).view(), "/Art/Hero.psd");
  EXPECT_EQ(model.cell_text(0, 2, arena).view(), "ws-1");
  EXPECT_EQ(model.cell_text(0, 3, arena).view(), "1m ago");
  EXPECT_EQ(model.cell_text(0, 4, arena).view(), kNoValue);
  EXPECT_EQ(model.cell_text(1, 4, arena).view(), "lighting pass");
  for (std::size_t row = 0; row < 2; ++row) {
    const CellValue owner = model.cell(row, 1, arena);
    EXPECT_EQ(owner.cell_kind(), CellKind::Badge);
    EXPECT_EQ(owner.param0, kToneAmber);
  }
  EXPECT_EQ(model.cell(0, 0, arena).cell_kind(), CellKind::Text);
  EXPECT_EQ(model.cell(5, 1, arena).cell_kind(), CellKind::Text);
}

}  // namespace ui_table_models_test
}  // namespace vesk_client_ui::ui::table_models
