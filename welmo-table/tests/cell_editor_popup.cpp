/*
 * Drives a two-row, two-column table through a widget harness and checks the popups its cell
 * editors open: choice list, colour swatches and calendar. The fixture keeps harness, model and
 * table state across frames; a test opens an editor on cell (0, 0), runs frames so the popup gets
 * a rectangle, then clicks at offsets from it. Results are read back from the model, the state and
 * the harness's nodes and drawn texts. The pixel offsets repeat the popup layout, so a layout
 * change must be carried over here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace cell_editor_popup_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;

class CellEditorPopup : public ::testing::Test {
 protected:
  // 90 px is narrower than the 150 px expected of the choice list, so the default fixture covers
  // the minimum width.
  void SetUp() override { start(90.0f); }
  void start(float width) {
    // Also called in mid-test with another width: model rows and state are replaced whole, while
    // the harness carries on.
    model.rows = {{"x0", "y0"}, {"x1", "y1"}};
    state = MegaTableState::make({ColumnSpec::make("a", width), ColumnSpec::make("b", 100.0f)}, 2, 28.0);
    frame();
    frame();
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // Opens the editor on (0, 0) and lets the popup get its rectangle.
  void open(std::string text, CellEditor editor) {
    state.cursor_row = 0;
    state.cursor_column = 0;
    state.open_editor(0, 0, std::move(text), std::move(editor));
    frame();
    frame();
    frame();
  }
  [[nodiscard]] std::array<float, 4> popup_rect() {
    const auto* r = h.ctx().prev_rect_of(state.cell_editor_popup_node);
    // With no rectangle the result is four zeros, so a size check fails on its number instead of
    // reading through null.
    if (r == nullptr) return {};
    return r->rect;
  }
  // A full click at (dx, dy) from the popup's top-left corner.
  MegaTableResponse click(float dx, float dy) {
    // Read once, before the first frame, so hover, press and release share one point. Each step
    // gets its own frame, and the caller receives the response of the release frame.
    const auto r = popup_rect();
    const float x = r[0] + dx;
    const float y = r[1] + dy;
    h.hover(x, y);
    frame();
    h.press(x, y);
    frame();
    h.release(x, y);
    return frame();
  }
  // The centre of day d's button in the month grid.
  MegaTableResponse click_day(int d) {
    // Day 1 sits in the first column whatever its weekday. Day 5 gives row 0, column 4 and a click
    // at (131, 42); day 8 starts row 1.
    const int row = (d - 1) / 7;
    const int col = (d - 1) % 7;
    return click(6.0f + 28.0f * static_cast<float>(col) + 13.0f, 31.0f + 25.0f * static_cast<float>(row) + 11.0f);
  }
  // Every text drawn in the last frame.
  std::vector<std::string> drawn() {
    std::vector<std::string> out;
    for (const auto& d : h.engine().drawn) out.push_back(d.text);
    return out;
  }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST(CellEditorDates, MonthLengthsAndTitles) {
  struct Case {
    std::int32_t year;
    std::uint8_t month;
    std::uint8_t days;
  };
  // Months 0 and 13 expect the fallback of 30 days. 2100 is not a leap year but 2000 is, and the
  // rule holds for the negative year -4.
  const Case cases[] = {{2024, 2, 29}, {2100, 2, 28}, {2000, 2, 29}, {2026, 1, 31}, {2026, 4, 30},
                        {2026, 12, 31}, {2026, 0, 30}, {2026, 13, 30}, {-4, 2, 29}};
  for (const Case& c : cases) EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << int{c.month};
  EXPECT_EQ(month_title(2026, 1), "2026-01");
  // The sign counts towards the four-character year, while a five-digit year is not cut.
  EXPECT_EQ(month_title(-1, 3), "-001-03");
  EXPECT_EQ(month_title(12345, 11), "12345-11");
}

TEST_F(CellEditorPopup, ChoiceListWidthFollowsTheCell) {
  open("b", ChoiceEditor{{"a", "b", "c"}});
  EXPECT_EQ(state.editor_choice, 1u);
  auto r = popup_rect();
  EXPECT_NEAR(r[2], 150.0f, 0.5f);
  // Below the cell's bottom-left corner, 4 px down.
  EXPECT_NEAR(r[0], state.edit_cell_bounds[0], 0.5f);
  EXPECT_NEAR(r[1], state.edit_cell_bounds[1] + state.edit_cell_bounds[3] + 4.0f, 0.5f);
  state.close_editor();
  frame();
  // Node 0 stands for no popup; it takes a frame after closing to get there.
  EXPECT_EQ(state.cell_editor_popup_node, 0u);

  start(300.0f);
  open("b", ChoiceEditor{{"a", "b", "c"}});
  EXPECT_NEAR(popup_rect()[2], 300.0f, 0.5f);
}

TEST_F(CellEditorPopup, ChoiceClickCommitsTheOption) {
  open("a", ChoiceEditor{{"a", "b", "c"}});
  // Options are 27 px apart, so y = 72 falls in the third one, index 2.
  click(40.0f, 6.0f + 27.0f * 2.0f + 12.0f);
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(state.editor_choice, 2u);
  EXPECT_EQ(model.rows[0][0], "c");
}

TEST_F(CellEditorPopup, TwentyChoicesStopAtTheHeightLimit) {
  std::vector<std::string> options;
  for (int i = 0; i < 20; ++i) options.push_back("option " + std::to_string(i));
  open("option 0", ChoiceEditor{options});
  // Twenty options at 27 px would need 540 px.
  EXPECT_NEAR(popup_rect()[3], 260.0f, 0.5f);
  // Opened over the previous editor without closing it, so the height must follow the new options.
  open("option 0", ChoiceEditor{{"a", "b"}});
  EXPECT_LT(popup_rect()[3], 100.0f);
}

TEST_F(CellEditorPopup, SwatchCommitsAndIsSelectedNextTime) {
  open("", ColorEditor{});
  EXPECT_NEAR(popup_rect()[2], 220.0f, 0.5f);
  click(6.0f + 26.0f * 3.0f + 11.0f, 6.0f + 11.0f);  // "#F85149"
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(model.rows[0][0], "#F85149");
  EXPECT_EQ(state.color_pick, (std::array<std::uint8_t, 4>{0xF8, 0x51, 0x49, 0xFF}));

  // Wiping the pick proves that the next open takes the colour from the cell's text.
  state.color_pick = {0, 0, 0, 0};
  open(model.rows[0][0], ColorEditor{});
  EXPECT_EQ(state.color_pick, (std::array<std::uint8_t, 4>{0xF8, 0x51, 0x49, 0xFF}));
  // The selected swatch carries a 2 px border in the primary ink.
  int selected = 0;
  for (const auto& n : h.ctx().nodes) {
    if (n.kind != welmo_core::context::WidgetKind::Button || n.border_width != 2.0f) continue;
    EXPECT_EQ(n.border_colour, h.theme().ink_primary);
    // Red is the low byte and alpha the high one: F8 51 49 FF packs to 0xFF4951F8.
    EXPECT_EQ(n.fill_colour, 0xFF4951F8u);
    ++selected;
  }
  EXPECT_EQ(selected, 1);
}

TEST_F(CellEditorPopup, ApplyColorCommitsTheTypedText) {
  open("#123456", ColorEditor{});
  click(100.0f, 31.0f + 12.0f);
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(model.rows[0][0], "#123456");
}

TEST_F(CellEditorPopup, CalendarMovesByMonthAndCommitsADay) {
  open("", DateEditor{});
  EXPECT_NEAR(popup_rect()[2], 224.0f, 0.5f);
  // Set directly, so the test does not depend on the month an empty text opens at.
  state.date_view_year = 2026;
  state.date_view_month = 1;
  frame();
  click(6.0f + 12.0f, 6.0f + 11.0f);  // "<"
  EXPECT_EQ(state.date_view_year, 2025);
  EXPECT_EQ(state.date_view_month, 12);
  EXPECT_TRUE(state.edit_cell);
  state.date_view_year = 2026;
  frame();
  // Only the year was put back, so the view is December 2026 and the step must carry into January
  // 2027.
  click(224.0f - 6.0f - 12.0f, 6.0f + 11.0f);  // ">"
  EXPECT_EQ(state.date_view_year, 2027);
  EXPECT_EQ(state.date_view_month, 1);

  state.date_view_year = 2026;
  state.date_view_month = 3;
  frame();
  click_day(5);
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(model.rows[0][0], "2026-03-05");
}

TEST_F(CellEditorPopup, CalendarGridAndSelectedDay) {
  const auto day_buttons = [&]() {
    std::vector<int> days;
    for (const auto& t : drawn()) {
      // Keeps one- and two-digit texts, which drops the month title and cell texts such as "x1",
      // and leaves std::stoi nothing it could reject.
      if (!t.empty() && t.size() <= 2 && t.find_first_not_of("0123456789") == std::string::npos) {
        days.push_back(std::stoi(t));
      }
    }
    return days;
  };
  // The surrounding spaces must not stop the date from being read.
  open("  2026-01-15 ", DateEditor{});
  EXPECT_EQ(state.date_view_month, 1);
  int highlighted = 0;
  for (const auto& n : h.ctx().nodes) {
    if (n.kind == welmo_core::context::WidgetKind::Button && n.text_colour == h.theme().accent_glacial &&
        n.fill_colour != 0) {
      ++highlighted;
    }
  }
  EXPECT_EQ(highlighted, 1);
  const auto jan = day_buttons();
  ASSERT_FALSE(jan.empty());
  EXPECT_EQ(jan.back(), 31);

  state.date_view_year = 2024;
  state.date_view_month = 2;
  frame();
  frame();
  auto feb = day_buttons();
  EXPECT_EQ(feb.size(), 29u);
  highlighted = 0;
  for (const auto& n : h.ctx().nodes) {
    if (n.kind == welmo_core::context::WidgetKind::Button && n.text_colour == h.theme().accent_glacial &&
        n.fill_colour != 0) {
      ++highlighted;
    }
  }
  // The selected day belongs to January 2026, so no day of another month may be highlighted.
  EXPECT_EQ(highlighted, 0);
  state.date_view_year = 2100;
  frame();
  frame();
  EXPECT_EQ(day_buttons().size(), 28u);
}

TEST_F(CellEditorPopup, OutsidePressCommitsAndCellPressKeepsOpen) {
  open("b", ChoiceEditor{{"a", "b"}});
  const auto cell = state.edit_cell_bounds;
  h.press(cell[0] + 5.0f, cell[1] + cell[3] / 2.0f);
  frame();
  h.release(cell[0] + 5.0f, cell[1] + cell[3] / 2.0f);
  frame();
  EXPECT_TRUE(state.edit_cell);
  // The press alone commits, before any release; "b" replaces the "x0" the model started with.
  h.press(700.0f, 500.0f);
  frame();
  EXPECT_FALSE(state.edit_cell);
  EXPECT_EQ(model.rows[0][0], "b");
  // A number editor has no popup.
  open("1", NumberEditor{});
  EXPECT_EQ(state.cell_editor_popup_node, 0u);
}

}  // namespace cell_editor_popup_test
