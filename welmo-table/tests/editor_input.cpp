/*
 * Sends keys, typed text, pasted text and pointer input to an open cell editor and checks the
 * buffer, caret, undo history and the calls that reach the model. Tests open an editor in the
 * state, queue input on the harness and run a frame, in which the table handles what was queued.
 * The table must have focus for this, and the fixture sets that up before each test. Commits show
 * up as "set row column text" entries in the model's call list.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace editor_input_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// The first slot is Ctrl, the second Shift and the last Meta.
constexpr keys::Modifiers kShift{0, 1, 0, 0};
constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kMeta{0, 0, 0, 1};
constexpr keys::Modifiers kCtrlShift{1, 1, 0, 0};

class EditorInput : public ::testing::Test {
 protected:
  void SetUp() override { start(2, {"a", "b"}); }
  void start(std::size_t rows, const std::vector<std::string>& names) {
    model.rows.clear();
    for (std::size_t i = 0; i < rows; ++i) {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < names.size(); ++c) row.push_back(names[c] + std::to_string(i));
      model.rows.push_back(row);
    }
    std::vector<ColumnSpec> specs;
    for (const auto& n : names) specs.push_back(ColumnSpec::make(n, 20.0f));
    state = MegaTableState::make(std::move(specs), rows, 28.0);
    frame();
    // The node id is known only after the first frame, and the table notices its focus only in the
    // one after. Hence a frame on each side of this line.
    h.ctx().input.focused = state.node_id;
    frame();
    ASSERT_TRUE(state.focused);
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // Text typed just before this call is handled in the same frame and ahead of the key, so typing
  // "y" and then pressing Enter commits with the "y" included.
  MegaTableResponse key(std::uint8_t kind, keys::Modifiers mods = {}, std::uint32_t code = 0) {
    h.key(kind, mods, code);
    return frame();
  }
  // Opens the editor without asking the model whether the cell may be edited, so tests can type
  // into a model not marked editable. The cursor moves along so that it matches the edited cell.
  void open(std::string text, CellEditor editor = TextEditor{}, std::size_t row = 0, std::size_t column = 0) {
    state.cursor_row = row;
    state.cursor_column = column;
    state.open_editor(row, column, std::move(text), std::move(editor));
  }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST_F(EditorInput, NumberSteppingClampsAndWritesItsForm) {
  struct Case {
    std::string text;
    NumberEditor editor;
    std::uint8_t key;
    std::string want;
  };
  // The editor fields are minimum, maximum, step and integer flag. 9 + 3 is limited to 10; "abc"
  // counts as 0, and 0 - 3 is limited to 0; 2.6 + 1 ends as 4 in an integer editor; "nan" also
  // counts as 0. Results are written with as many digits as the double needs, as 0.1 + 0.2 shows,
  // and without an exponent, as the 21-digit case shows.
  const Case cases[] = {
      {"9", {0.0, 10.0, 3.0, false}, keys::kUp, "10"},
      {"abc", {0.0, 10.0, 3.0, false}, keys::kDown, "0"},
      {"2.6", {std::nullopt, std::nullopt, 1.0, true}, keys::kUp, "4"},
      {"nan", {std::nullopt, std::nullopt, 1.0, true}, keys::kUp, "1"},
      {"0.5", {std::nullopt, std::nullopt, 1.0, false}, keys::kUp, "1.5"},
      {"0.1", {std::nullopt, std::nullopt, 0.2, false}, keys::kUp, "0.30000000000000004"},
      {"99999999999999999999", {std::nullopt, std::nullopt, 1.0, false}, keys::kUp, "100000000000000000000"},
      {"1", {std::nullopt, std::nullopt, 1.0, false}, keys::kDown, "0"},
  };
  for (const auto& c : cases) {
    open(c.text, c.editor);
    key(c.key);
    EXPECT_EQ(state.edit_buffer, c.want) << c.text;
    EXPECT_EQ(state.edit_caret, state.edit_buffer.size());
    // Opening clears the history on every turn, so the count is for this one step.
    EXPECT_EQ(state.edit_undo.size(), 1u) << "stepping records one undo step";
  }
}

TEST_F(EditorInput, TypingDeletingAndTheCaretKeepToCharacters) {
  open("");
  h.type("h\x01\u00e9\u0085x");  // controls and C1 controls are dropped
  frame();
  EXPECT_EQ(state.edit_buffer, "h\u00e9x");
  // Puts the caret between the accented letter and "x", at byte 3; deleting the two-byte letter
  // then leaves it at 1.
  key(keys::kLeft);
  key(keys::kBackspace);  // the two-byte character goes whole
  EXPECT_EQ(state.edit_buffer, "hx");
  EXPECT_EQ(state.edit_caret, 1u);
  key(keys::kDelete);
  key(keys::kDelete);  // past the end: nothing
  EXPECT_EQ(state.edit_buffer, "h");
  key(keys::kHome);
  key(keys::kBackspace);  // before the first character: nothing
  EXPECT_EQ(state.edit_buffer, "h");
  // A caret left inside a character is moved back onto its start.
  state.edit_buffer = "a\u00e9";
  // The letter takes bytes 1 and 2, so offset 2 is in its middle.
  state.edit_caret = 2;
  frame();
  EXPECT_EQ(state.edit_caret, 1u);
  // Shift+End selects, a typed character replaces the selection.
  key(keys::kEnd, kShift);
  EXPECT_EQ(state.edit_anchor, 1u);
  h.type("Z");
  frame();
  EXPECT_EQ(state.edit_buffer, "aZ");
  EXPECT_FALSE(state.edit_anchor);
}

TEST_F(EditorInput, UndoKeepsSixtyFourStepsAndRedoComesBack) {
  open("");
  // Each character is its own undo step even when all arrive in one frame. The 65th pushes out the
  // oldest, which held the empty buffer, so 64 undos get back to "q" and no further.
  const std::string typed(65, 'q');
  h.type(typed);
  frame();
  EXPECT_EQ(state.edit_undo.size(), 64u);
  for (int i = 0; i < 64; ++i) h.key(keys::kLetterZ, kCtrl);
  frame();
  EXPECT_EQ(state.edit_buffer, "q");
  key(keys::kLetterZ, kCtrl);  // nothing left to undo
  EXPECT_EQ(state.edit_buffer, "q");
  key(keys::kLetterZ, kCtrlShift);
  EXPECT_EQ(state.edit_buffer, "qq");
  key(keys::kLetterY, kMeta);  // Meta stands for Command when Ctrl is up
  EXPECT_EQ(state.edit_buffer, "qqq");
  h.type("r");
  frame();
  EXPECT_TRUE(state.edit_redo.empty()) << "an edit forgets what could be redone";
}

TEST_F(EditorInput, ClipboardKeys) {
  open("hello");
  key(keys::kLetterC, kCtrl);
  EXPECT_EQ(h.ctx().clipboard_out, "hello") << "no selection copies the buffer";
  // Reset so that the next check cannot pass on the text left by the copy.
  h.ctx().clipboard_out.reset();
  key(keys::kLetterX, kCtrl);
  EXPECT_EQ(h.ctx().clipboard_out, "hello");
  EXPECT_EQ(state.edit_buffer, "");
  h.paste("ab");
  frame();
  EXPECT_EQ(state.edit_buffer, "ab");
  h.ctx().clipboard_in.reset();
  key(keys::kLetterV, kCtrl);  // no clipboard text: nothing
  EXPECT_EQ(state.edit_buffer, "ab");
  key(keys::kLetterA, kCtrl);
  EXPECT_EQ(state.edit_anchor, 0u);
  EXPECT_EQ(state.edit_caret, 2u);
  // Moves the caret from 2 to 1 while the anchor stays at 0, so the selection shrinks to "a".
  key(keys::kLeft, kShift);
  h.ctx().clipboard_out.reset();
  key(keys::kLetterC, kCtrl);
  EXPECT_EQ(h.ctx().clipboard_out, "a");
}

TEST_F(EditorInput, EnterCommitsAndEscapeCancels) {
  open("x");
  h.type("y");
  key(keys::kEnter);
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"set 0 0 xy"}));

  model.calls.clear();
  open("x");
  h.type("z");
  const auto r = key(keys::kEscape);
  EXPECT_EQ(r.edit_cancelled, (ModelCell{0, 0}));
  EXPECT_FALSE(state.edit_cell);
  // Escape throws the text away: the model gets no call, and the undo and redo histories are
  // emptied too.
  EXPECT_TRUE(model.calls.empty());
  EXPECT_TRUE(state.edit_undo.empty());
  EXPECT_TRUE(state.edit_redo.empty());

  open("a", ChoiceEditor{{"a", "b", "c", "d"}});
  h.type("qq");  // a choice editor takes no typing
  key(keys::kDown);
  key(keys::kDown);
  EXPECT_EQ(state.edit_buffer, "c");
  key(keys::kUp);
  key(keys::kUp);
  key(keys::kUp);  // from the first option to the last
  EXPECT_EQ(state.edit_buffer, "d");
  // From "d", Down wraps to "a" and then goes on to "b" and "c", the value Enter commits.
  key(keys::kDown);
  key(keys::kDown);
  key(keys::kDown);
  key(keys::kEnter);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"set 0 0 c"}));
}

TEST_F(EditorInput, TabMovesToTheNextEditableCell) {
  model.editable = true;
  open("a0", TextEditor{}, 0, 0);
  key(keys::kTab);
  EXPECT_EQ(state.edit_cell, (ModelCell{0, 1}));
  EXPECT_EQ(state.cursor_column, 1u);
  EXPECT_EQ(state.edit_buffer, "b0");
  key(keys::kTab);  // after the last column: the next row's first
  EXPECT_EQ(state.edit_cell, (ModelCell{1, 0}));
  EXPECT_EQ(state.cursor_row, 1u);
  key(keys::kTab, kShift);
  EXPECT_EQ(state.edit_cell, (ModelCell{0, 1}));
  key(keys::kTab, kShift);
  EXPECT_EQ(state.edit_cell, (ModelCell{0, 0}));
  key(keys::kTab, kShift);  // before row 0: commits and stays closed
  EXPECT_FALSE(state.edit_cell);
  // Each of the five Tabs commits the cell it leaves, even though no text was changed, including
  // the last one, which finds no cell to move to.
  EXPECT_EQ(model.calls.size(), 5u);
  EXPECT_EQ(model.calls.back(), "set 0 0 a0");
}

// A model that counts the editing set-up's questions.
class CountingModel : public VecModel {
 public:
  // Counts each query and passes it on, so the model answers exactly as before.
  std::optional<CellEditor> cell_editor(std::size_t row, std::size_t column) override {
    ++asked;
    return VecModel::cell_editor(row, column);
  }
  std::size_t asked = 0;
};

TEST(EditorTab, TriesAtMostSixtyFourCells) {
  WidgetHarness h;
  CountingModel model;
  std::vector<ColumnSpec> specs;
  for (int c = 0; c < 40; ++c) specs.push_back(ColumnSpec::make("c" + std::to_string(c), 10.0f));
  model.rows.assign(5, std::vector<std::string>(40, "v"));
  // Only the starting cell can be edited, so Tab finds no target among the 200 cells and has to
  // give up at its limit: 39 cells left in row 0 and 25 in row 1.
  model.editors[{0, 0}] = TextEditor{};
  MegaTableState state = MegaTableState::make(std::move(specs), 5, 28.0);
  auto frame = [&] { h.frame([&](auto& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }); };
  frame();
  h.ctx().input.focused = state.node_id;
  frame();
  ASSERT_EQ(state.visible_columns.size(), 40u);
  state.cursor_row = 0;
  state.open_editor(0, 0, "v", TextEditor{});
  // Reset after the setup frames so that only queries caused by the Tab count.
  model.asked = 0;
  h.key(keys::kTab);
  frame();
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(model.asked, 64u);
}

TEST_F(EditorInput, RejectionShowsTheBubbleUntilTheNextEdit) {
  model.reject_edits_with = "not a name";
  open("x");
  key(keys::kEnter);
  ASSERT_TRUE(state.edit_cell) << "a rejected commit re-opens the editor";
  EXPECT_EQ(state.edit_error, "not a name");
  // The error outlives the frame that rejected the text, and one more frame draws it.
  frame();
  const auto& texts = h.engine().drawn;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.text == "not a name"; }));
  h.type("y");
  frame();
  EXPECT_FALSE(state.edit_error);
}

TEST_F(EditorInput, TheBoxStandsInItsCellAndThePointerPlacesTheCaret) {
  start(2, {"a", "b"});
  // Wide enough for the whole text with room to its right, so a pointer near the right edge is
  // past the last character.
  state.columns[0].width = 200.0f;
  frame();
  open("abcdef");
  frame();
  const auto [x, y, w, hgt] = state.edit_cell_rect;
  ASSERT_GT(w, 0.0f);
  EXPECT_GT(hgt, 0.0f);
  const auto& texts = h.engine().drawn;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.text == "abcdef"; }));
  // A press at the box's far left puts the caret at 0; dragging to its right
  // selects to the end.
  h.press(x + 1.0f, y + hgt / 2);
  frame();
  EXPECT_EQ(state.edit_caret, 0u);
  EXPECT_TRUE(state.edit_cell);
  // Moving while the button is down drags: the caret follows to byte 6 and the anchor stays where
  // the press put it.
  h.hover(x + w - 2.0f, y + hgt / 2);
  frame();
  EXPECT_EQ(state.edit_caret, 6u);
  h.release(x + w - 2.0f, y + hgt / 2);
  frame();
  // Releasing keeps the selection from 0 to 6 and leaves the editor open.
  EXPECT_EQ(state.edit_anchor, 0u);
  EXPECT_TRUE(state.edit_cell);
}

}  // namespace editor_input_test
