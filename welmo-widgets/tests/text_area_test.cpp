/*
 * Drives one multi-line text area through the widget harness and checks the text, the caret and
 * the rows it draws. Area owns the harness and the input state; its body draws the widget and
 * copies out the label texts of that frame, while key and type queue input and run the one frame
 * that takes it in. Positions come from the rectangles of the last frame, so a test calls focus or
 * frame before it points at anything.
 */
#include "welmo-widgets/text_area.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/text_field.hpp"

namespace text_area_test {

using welmo_core::context::Context;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::text_input_state::TextInputState;
namespace ta = welmo_widgets::text_area;
namespace keys = welmo_core::keys;

constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kShift{0, 1, 0, 0};

// One area 300 wide in the harness's column, with the fake 7-px-per-byte
// metrics; it shows 3 to 5 rows.
struct Area {
  Area() : h(fake()) {}
  static HarnessOptions fake() {
    HarnessOptions o;
    o.fake_measurer = true;
    return o;
  }

  WidgetHarness h;
  TextInputState st = TextInputState::with_placeholder("Commit message...");
  welmo_core::context::Response last;

  // The texts of the rows drawn in the last frame, top to bottom, read
  // while the frame's texts live.
  std::vector<std::string> drawn;

  WidgetHarness::Body body() {
    return [this](Context& c) {
      // Nodes from this index on belong to the area, so labels drawn earlier in the frame are not
      // taken for rows.
      const std::size_t from = c.nodes.size();
      last = ta::text_area(st, c, h.theme(), "msg", 0, 300.0f, {3, 5}, h.engine());
      drawn.clear();
      for (std::size_t i = from; i < c.nodes.size(); ++i)
        if (c.nodes[i].kind == welmo_core::context::WidgetKind::Label)
          drawn.emplace_back(c.arenas.arena().resolve(c.nodes[i].text));
    };
  }
  void frame() { h.frame(body()); }
  std::array<float, 4> rect() const {
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(st.last_id);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return {};
    // Rectangles are stored scaled, while the pointer helpers take logical units.
    const float s = h.ctx().scale;
    return {r->rect[0] / s, r->rect[1] / s, r->rect[2] / s, r->rect[3] / s};
  }
  // The first frames give the area the rectangle that rect() needs. The click also moves the
  // caret, so a test that needs a certain caret position sets it afterwards.
  void focus() {
    frame();
    frame();
    h.click(body(), rect()[0] + 20.0f, rect()[1] + 10.0f);
  }
  void key(std::uint8_t kind, keys::Modifiers m = {}) {
    h.key(kind, m);
    frame();
  }
  void type(std::string_view text) {
    h.type(text);
    frame();
  }
  std::string text() const { return st.buffer.text(); }
  std::vector<std::string> rows() const { return drawn; }
  float height() const { return rect()[3]; }
};

TEST(TextArea, EnterBreaksTheLineAndCtrlEnterIsLeftToTheCaller) {
  Area a;
  a.focus();
  a.type("first line");
  a.key(keys::kEnter);
  a.type("second line");
  EXPECT_EQ(a.text(), "first line\nsecond line");
  EXPECT_TRUE(a.last.activated) << "a frame that changed the text";
  EXPECT_EQ(a.rows(), (std::vector<std::string>{"first line", "second line"}));

  // Ctrl+Enter and Alt+Enter add nothing and stay for the caller.
  a.h.key(keys::kEnter, kCtrl);
  // Run by hand to get at the frame's result: a key the area did not take is still counted there.
  const auto f = a.h.frame(a.body());
  EXPECT_EQ(a.text(), "first line\nsecond line");
  EXPECT_EQ(f.remaining_keys(), 1u);
  // The numpad's Enter breaks the line too, and replaces a selection.
  a.key(keys::kLetterA, kCtrl);
  a.h.key(keys::kKeyCode, {}, keys::kNumpadEnter);
  a.frame();
  EXPECT_EQ(a.text(), "\n");
}

TEST(TextArea, UpDownHomeAndEndFollowTheRows) {
  Area a;
  a.st.buffer = welmo_widgets::gap_buffer::GapBuffer::from_str("alpha\nbe\ngamma");
  a.focus();
  // alpha ends at offset 5, be spans 6 to 8 and gamma 9 to 14. From 14, column 5, the first Up is
  // held to 8 by the short row and the second goes back to column 5; Shift+Down from 0 then
  // selects the six bytes before offset 6.
  a.key(keys::kEnd, kCtrl);
  EXPECT_EQ(a.st.buffer.cursor(), 14u);
  a.key(keys::kUp);
  EXPECT_EQ(a.st.buffer.cursor(), 8u) << "the end of the short middle line";
  a.key(keys::kUp);
  EXPECT_EQ(a.st.buffer.cursor(), 5u) << "back to the column it started at";
  a.key(keys::kHome);
  EXPECT_EQ(a.st.buffer.cursor(), 0u);
  a.key(keys::kDown, kShift);
  EXPECT_EQ(a.st.buffer.cursor(), 6u);
  EXPECT_EQ(a.st.buffer.selected_text(), std::optional<std::string>("alpha\n"));
  a.key(keys::kEnd);
  EXPECT_EQ(a.st.buffer.cursor(), 8u);
  a.key(keys::kUp);
  a.key(keys::kUp);
  EXPECT_EQ(a.st.buffer.cursor(), 0u) << "Up on the first row goes to the start";
}

TEST(TextArea, GrowsWithItsRowsToTheMostThenScrollsToTheCaret) {
  Area a;
  a.focus();
  const float three = a.height();
  a.type("1");
  for (const char* line : {"2", "3", "4"}) {
    a.key(keys::kEnter);
    a.type(line);
  }
  a.frame();
  EXPECT_GT(a.height(), three) << "four rows";
  for (const char* line : {"5", "6", "7"}) {
    a.key(keys::kEnter);
    a.type(line);
  }
  a.frame();
  const float most = a.height();
  a.key(keys::kEnter);
  a.type("8");
  a.frame();
  EXPECT_EQ(a.height(), most) << "five rows at most";
  // Only visible rows are drawn, so eight lines show as the last five.
  EXPECT_EQ(a.rows(), (std::vector<std::string>{"4", "5", "6", "7", "8"})) << "the caret's row in view";
  a.key(keys::kHome, kCtrl);
  EXPECT_EQ(a.rows().front(), "1");
  // The wheel scrolls the rows under the pointer.
  a.h.hover(a.rect()[0] + 20.0f, a.rect()[1] + 20.0f);
  a.frame();
  a.h.wheel(0, -1);
  const auto f = a.h.frame(a.body());
  // The area has used the wheel step up, leaving 0 for whatever lies around it.
  EXPECT_EQ(f.wheel_y(), 0);
  a.frame();
  EXPECT_NE(a.rows().front(), "1");
}

TEST(TextArea, ALongLineWrapsAtTheWidthAndTheCaretWalksItsRows) {
  Area a;
  // 7 px a byte at the field's size: the 280 px inside hold about 30 bytes.
  const std::string words = "one two three four five six seven eight nine ten eleven";
  a.st.buffer = welmo_widgets::gap_buffer::GapBuffer::from_str(words);
  a.focus();
  a.frame();
  const auto rows = a.rows();
  ASSERT_GE(rows.size(), 2u);
  std::string joined;
  // Wrapping only splits the drawing: the space at a break stays at the end of its row and no line
  // feed enters the text, so the rows joined together equal the line.
  for (const auto& r : rows) joined += r;
  EXPECT_EQ(joined, words) << "the rows hold the line, broken at spaces";
  EXPECT_TRUE(rows[0].ends_with(" "));
  a.key(keys::kHome, kCtrl);
  a.key(keys::kDown);
  EXPECT_GE(a.st.buffer.cursor(), rows[0].size()) << "Down goes to the second row of the same line";
  EXPECT_EQ(a.text(), words);
}

TEST(TextArea, PlaceholderWhileEmptyAndNoEditsWhenDisabled) {
  Area a;
  a.frame();
  a.frame();
  EXPECT_EQ(a.rows().front(), "Commit message...");
  a.st.disabled = true;
  // The click is made on the disabled area too, so the keys below have had their chance to reach
  // it.
  a.focus();
  a.type("x");
  a.key(keys::kEnter);
  EXPECT_EQ(a.text(), "");
}

}  // namespace text_area_test
