/*
 * Tests the parts of cell editing that need no frame: parsing colour and date text, choosing an
 * editor for a cell, opening and closing that editor, and the text helpers below it. The editor
 * tests call begin_edit to get a starting text and an optional editor, or open_editor to put a
 * cell straight into editing. Closing does not write to the model; it leaves a pending commit in
 * the state.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"
#include "welmo-table/text_units.hpp"

namespace editing_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
namespace tu = welmo_table::text_units;

TEST(ParseColorText, Forms) {
  struct Case {
    std::string text;
    std::optional<Rgba> want;
  };
  // The "#" is optional and blanks around it are ignored. Three or four digits are doubled, so
  // "#0f8" gives 00, FF, 88, that is 0, 255, 136, and a missing alpha becomes 255. The last case
  // is four bytes long, the length of a valid short form, but its final two bytes are not hex
  // digits.
  const Case cases[] = {
      {"#0f8", Rgba{0, 255, 136, 255}},
      {"  #11223344 ", Rgba{0x11, 0x22, 0x33, 0x44}},
      {"# aBcDeF", Rgba{0xAB, 0xCD, 0xEF, 255}},
      {"f00c", Rgba{255, 0, 0, 0xCC}},
      {"#12345", std::nullopt},
      {"#12g", std::nullopt},
      {"#", std::nullopt},
      {"#ff\u00e9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color_text(c.text), c.want) << c.text;
  EXPECT_EQ(parse_hex_pair('F', 'a'), 0xFA);
  EXPECT_EQ(parse_hex_pair('x', '0'), std::nullopt);
}

TEST(ParseDateText, Forms) {
  struct Case {
    std::string text;
    std::optional<DateParts> want;
  };
  // Parts may carry a plus sign, and a leading minus makes the year negative. February 29 follows
  // the Gregorian rule: 2000 is a leap year, 1900 is not. A month of 256 must fail and not wrap to
  // 0 in a byte, and years must fit 32 bits: 2147483648 fails while -2147483648 passes. That
  // minimum is written as a subtraction because its digits alone do not fit an int.
  const Case cases[] = {
      {"2024-02-29", DateParts{2024, 2, 29}},
      {" +2024-+2-+3 ", DateParts{2024, 2, 3}},
      {"-44-03-15", DateParts{-44, 3, 15}},
      {"2000-02-29", DateParts{2000, 2, 29}},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-1-1-1", std::nullopt},
      {"-", std::nullopt},
      {"+-1-1", std::nullopt},
      {"2024-256-1", std::nullopt},
      {"2147483648-1-1", std::nullopt},
      {"-2147483648-1-1", DateParts{-2147483647 - 1, 1, 1}},
      {"2024-0-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_text(c.text), c.want) << c.text;
}

TEST(BeginEdit, EditorByKind) {
  struct KindModel : VecModel {
    using VecModel::VecModel;
    std::uint8_t flag = 0;
    CellValue cell(std::size_t row, std::size_t column, FrameArena& a) override {
      CellValue v = VecModel::cell(row, column, a);
      // Every cell gets the same flag and colour, so the check and colour cases can run on one
      // model whatever its text is.
      v.param0 = flag;
      v.color = 0x00C08010;  // R 0x10, G 0x80, B 0xC0
      return v;
    }
  };
  FrameArena arena = make_scratch_arena();
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 80.0f)}, 1, 28.0);
  KindModel m({{"12"}});
  auto start = [&](CellKind kind) {
    m.kinds = {static_cast<std::uint8_t>(kind)};
    return s.begin_edit(m, 0, 0, arena);
  };
  // The model is not marked editable yet. Number, text, badge and colour cells get no editor,
  // while check and editable text cells get one regardless.
  EXPECT_FALSE(start(CellKind::Number).editor);
  EXPECT_FALSE(start(CellKind::Text).editor);
  m.flag = 1;
  EditStart check = start(CellKind::Check);
  EXPECT_EQ(check.text, "true");
  EXPECT_TRUE(check.editor && std::holds_alternative<ToggleEditor>(*check.editor));
  EXPECT_TRUE(std::holds_alternative<TextEditor>(*start(CellKind::EditableText).editor));
  EXPECT_FALSE(start(CellKind::Badge).editor);
  EXPECT_FALSE(start(CellKind::Color).editor);

  // Marking the model editable gives number cells an editor with step 1 and no bounds; rating
  // cells still get none.
  m.editable = true;
  EditStart number = start(CellKind::Number);
  ASSERT_TRUE(number.editor);
  const auto* ne = std::get_if<NumberEditor>(&*number.editor);
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->step, 1.0);
  EXPECT_FALSE(ne->minimum || ne->maximum || ne->integer);
  EXPECT_EQ(number.text, "12");
  EXPECT_FALSE(start(CellKind::Rating).editor);

  // The column's own editor serves when the model has none.
  s.columns[0].editor = CellEditor{ColorEditor{}};
  // With no cell text, the starting text is built from the cell's colour: bytes 10, 80, C0 become
  // "#1080C0".
  m.rows[0][0] = "";
  EditStart colour = start(CellKind::Color);
  EXPECT_EQ(colour.text, "#1080C0");
  // The column still has its colour editor, so getting a choice editor shows that the model's
  // answer comes first.
  m.editors[{0, 0}] = CellEditor{ChoiceEditor{{"a", "b"}}};
  EXPECT_TRUE(std::holds_alternative<ChoiceEditor>(*start(CellKind::Status).editor));
}

TEST(Editor, OpenCloseAndUndo) {
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 80.0f)}, 1, 28.0);
  // Leftovers from an earlier edit; opening an editor has to drop both.
  s.edit_undo.push_back({"old", 1});
  s.edit_error = "bad";
  s.open_editor(3, 0, "b", CellEditor{ChoiceEditor{{"a", "b", "c"}}});
  EXPECT_EQ(s.editor_choice, 1u);
  EXPECT_EQ(s.edit_caret, 1u);
  EXPECT_TRUE(s.edit_undo.empty());
  EXPECT_FALSE(s.edit_error);
  EXPECT_EQ(s.response.edit_started, (ModelCell{3, 0}));

  s.open_editor(3, 0, "#0f8", CellEditor{ColorEditor{}});
  EXPECT_EQ(s.color_pick, (std::array<std::uint8_t, 4>{0, 255, 136, 255}));
  // Text that is not a date still opens the editor, with the calendar at its fallback year.
  s.open_editor(3, 0, "nonsense", CellEditor{DateEditor{}});
  EXPECT_EQ(s.date_view_year, 2026);
  s.open_editor(3, 0, "1999-07-04", CellEditor{DateEditor{}});
  EXPECT_EQ(s.date_view_year, 1999);
  EXPECT_EQ(s.date_view_month, 7);

  // Pushes "0" to "64", one more than the history holds, so the oldest entry "0" falls out and "1"
  // becomes the front.
  for (int i = 0; i < 65; ++i) {
    s.edit_buffer = std::to_string(i);
    s.push_undo();
  }
  ASSERT_EQ(s.edit_undo.size(), 64u);
  EXPECT_EQ(s.edit_undo.front().text, "1");
  s.edit_redo.push_back({"r", 0});
  s.push_undo();
  EXPECT_TRUE(s.edit_redo.empty());

  s.edit_buffer = "typed";
  s.close_editor();
  EXPECT_FALSE(s.edit_cell);
  // The text and its cell move into the pending commit, and the buffer is emptied for the next
  // edit.
  ASSERT_TRUE(s.pending_commit);
  EXPECT_EQ(s.pending_commit->cell, (ModelCell{3, 0}));
  EXPECT_EQ(s.pending_commit->text, "typed");
  EXPECT_TRUE(s.edit_buffer.empty());
  s.close_editor();  // nothing open: the pending commit stays
  EXPECT_EQ(s.pending_commit->text, "typed");
}

TEST(NextGraphemeEnd, SimplifiedClusters) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t want;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467x";  // 4+3+4+3+4 bytes, then x
  // Positions are byte offsets. "e" with its accent takes 3 bytes, so the cluster starting at 0
  // ends at 3, and a position past the end gives the length, 4. Emoji joined by zero-width joiners
  // count as one cluster of 18 bytes, and a skin tone belongs to the emoji before it.
  const Case cases[] = {
      {"e\u0301x", 0, 3},
      {"e\u0301x", 3, 4},
      {"e\u0301x", 9, 4},
      {"\U0001F44D\U0001F3FDz", 0, 8},
      {family, 0, 18},
      {"a\uFE0Fb", 0, 4},
      {"\u00e9a", 1, 2},  // inside a character: on to the next boundary
      {"\U0001F44D\U0001F3FD", 2, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(tu::next_grapheme_end(c.text, c.pos), c.want) << c.text << " @" << c.pos;
  // Byte 7 starts the second emoji (4 + 3), a character boundary but not a cluster boundary.
  EXPECT_FALSE(tu::is_cluster_boundary(family, 7));
  EXPECT_EQ(tu::cluster_start(family, 12), 0u);
}

TEST(FixedText, KeepsWholeCharacters) {
  tu::FixedText16 t;
  EXPECT_FALSE(t.append("abcdefghijklmnopqrstuvwx"));
  EXPECT_EQ(t.view(), "abcdefghijklmnop");
  tu::FixedText16 u;
  // Fifteen bytes are used and the accented letter needs two, so it is left out whole and not cut
  // in half. The one-byte "z" still fits afterwards and fills the 16.
  EXPECT_FALSE(u.append("abcdefghijklmno\u00e9"));
  EXPECT_EQ(u.view(), "abcdefghijklmno");
  EXPECT_FALSE(u.push(U'\u00e9'));
  EXPECT_TRUE(u.push(U'z'));
  EXPECT_EQ(u.size(), 16u);
  tu::FixedText4 day;
  EXPECT_TRUE(day.append("31"));
  // Two bytes used plus three for the euro sign exceed four, so the text stays "31".
  EXPECT_FALSE(day.append("\u20AC"));
  EXPECT_EQ(day.view(), "31");
  tu::FixedText256 name;
  // An invalid byte is stored as the replacement character and does not count as a failure.
  EXPECT_TRUE(name.append("a\xff"));
  EXPECT_EQ(name.view(), "a\uFFFD");
}

}  // namespace editing_test
