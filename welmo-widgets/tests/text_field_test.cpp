/*
 * Drives one text field through the widget harness, covering editing, scrolling, pointer
 * selection, the caret's look and what a masked field gives away. Field owns the harness and the
 * input state; its body draws the field and reads the accessibility records before the frame ends,
 * and the tests judge from those, from the state and from the nodes and commands left in the
 * context. Queued input takes effect at the next frame, and positions need a frame that has
 * already laid the field out.
 */
#include "welmo-widgets/text_field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/text_input.hpp"

namespace text_field_test {

using welmo_core::context::Context;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::text_input_state::TextInputState;
namespace tf = welmo_widgets::text_field;
namespace keys = welmo_core::keys;

constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kShift{0, 1, 0, 0};

// One field in a fixed-width column, with the fake 7-px-per-byte metrics.
struct Field {
  explicit Field(HarnessOptions o = fake()) : h(o) {}
  static HarnessOptions fake() {
    HarnessOptions o;
    o.fake_measurer = true;
    return o;
  }

  WidgetHarness h;
  TextInputState st = TextInputState::with_placeholder("Branch name");
  bool masked = false;
  float width = 200.0f;
  welmo_core::context::Response last;
  // The accessibility records of the last frame, read before it ended
  // (the labels live in that frame's arena).
  std::vector<welmo_core::accessibility::A11yNode> a11y;

  // masked, width and the state are read anew at each run, so a test may change them between two
  // frames.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      (void)tf::text_field_body(last, st, c, h.theme(), "fld", 0, width, 10.0f, false, masked, 0, masked ? 1 : 0,
                                h.engine());
      c.a11y_values(a11y);
    };
  }
  bool has_label(std::string_view label) const {
    return std::any_of(a11y.begin(), a11y.end(), [&](const auto& n) { return n.label == label; });
  }
  void frame() { h.frame(body()); }
  // Logical rectangle of the field.
  std::array<float, 4> rect() const {
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(st.last_id);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return {};
    const float s = h.ctx().scale;
    return {r->rect[0] / s, r->rect[1] / s, r->rect[2] / s, r->rect[3] / s};
  }
  // Pointer x at the byte offset of the display text (10 px padding).
  float x_at(std::size_t bytes) {
    // The fake metrics give 7 px a byte at size 12.5 and grow with the font size: at 12.5, byte 7
    // lies 10 + 49 = 59 px from the field's left edge. Scrolling is not counted in, so this holds
    // only while scroll_x is 0.
    return rect()[0] + 10.0f + static_cast<float>(bytes) * 7.0f * tf::field_font_size(h.theme()) / 12.5f;
  }
  float mid_y() const { return rect()[1] + rect()[3] / 2; }
  void focus() {
    frame();
    // 30 px from the right edge is past the end of a short text and just left of the clear area,
    // which begins 26 px from that edge.
    h.click(body(), rect()[0] + rect()[2] - 30.0f, mid_y());
  }
  std::string text() const { return st.buffer.text(); }
  void set(std::string_view t) { st.buffer = welmo_widgets::gap_buffer::GapBuffer::from_str(t); }
};

TEST(TextField, TypingRespectsTheCharLimit) {
  struct Case {
    std::string_view start;
    bool select_all;
    std::string_view typed;
    std::string_view want;
  };
  const Case cases[] = {
      {"abcde", true, "x", "x"},       // a full selection is replaced
      {"abcde", false, "x", "abcde"},  // nothing selected: refused
      {"abc", false, "xyz", "abcxy"},
      {"", false, "a\tb\x7f", "ab"},   // control chars never enter
  };
  for (const Case& c : cases) {
    Field f;
    // The room is the limit less what remains once the selection is gone: abc leaves 5 - 3 = 2, so
    // xyz is cut to xy, while a fully selected abcde leaves all 5.
    f.st.max_chars = 5;
    f.set(c.start);
    f.focus();
    // Done after focus, because its click moves the caret and would drop a selection made earlier.
    if (c.select_all) f.st.buffer.select_all();
    else (void)f.st.buffer.set_cursor(f.st.buffer.len(), false);
    f.h.type(c.typed);
    f.frame();
    EXPECT_EQ(f.text(), c.want) << c.start << " + " << c.typed;
  }
}

TEST(TextField, PasteIsCutToTheRoomLeft) {
  Field f;
  f.st.max_chars = 4;
  f.focus();
  f.h.paste("123456");
  f.frame();
  EXPECT_EQ(f.text(), "1234");
  EXPECT_TRUE(f.last.activated);
  // No room: nothing inserted, no change reported.
  f.h.paste("9");
  f.frame();
  EXPECT_EQ(f.text(), "1234");
  EXPECT_FALSE(f.last.activated);
  // Line feeds of a paste are kept when there is no limit.
  Field g;
  g.focus();
  g.h.paste("a\nb");
  g.frame();
  EXPECT_EQ(g.text(), "a\nb");
}

TEST(TextField, ClearButtonClearsFocusesAndUndoesInOneStep) {
  Field f;
  f.st.clearable = true;
  f.set("hello world");
  f.frame();
  f.frame();
  const auto r = f.rect();
  // The clear area: 16 wide, ending at the right padding.
  const float cx = r[0] + r[2] - 10.0f - 8.0f;
  f.h.press(cx, r[1] + r[3] / 2);
  f.frame();
  EXPECT_EQ(f.text(), "");
  EXPECT_TRUE(f.last.activated);
  EXPECT_TRUE(f.last.has_focus);
  EXPECT_EQ(f.h.ctx().input.focused, f.st.last_id);
  f.h.release(cx, r[1] + r[3] / 2);
  f.frame();
  // Works without another click, as the press on the clear area has given the field the focus. One
  // undo must bring the whole text back.
  f.h.key(keys::kLetterZ, kCtrl);
  f.frame();
  EXPECT_EQ(f.text(), "hello world");
}

TEST(TextField, ScrollKeepsTheCaretInsideAndReturnsOnceTheTextFits) {
  Field f;
  f.width = 120.0f;
  f.focus();
  f.h.type(std::string(40, 'w'));
  f.frame();
  const float visible = f.rect()[2] - 20.0f;
  const float caret = f.st.full_width;  // the caret is at the end
  EXPECT_GT(f.st.scroll_x, 0.0f);
  EXPECT_LE(caret - f.st.scroll_x, visible - 4.0f);
  // The caret is held 12 px short of the right edge: with a text of 280 px and 100 visible,
  // scroll_x is 280 - 100 + 12 = 192 and the caret shows at 88.
  EXPECT_NEAR(f.st.scroll_x, caret - visible + 12.0f, 0.01f);
  f.h.key(keys::kHome);
  f.frame();
  EXPECT_FLOAT_EQ(f.st.scroll_x, 0.0f);
  // End scrolls the long text again; without it scroll_x would already be 0 from Home and the last
  // check would prove nothing.
  f.h.key(keys::kEnd);
  f.frame();
  f.st.buffer.select_all();
  f.h.type("w");
  f.frame();
  EXPECT_EQ(f.text(), "w");
  EXPECT_FLOAT_EQ(f.st.scroll_x, 0.0f);
}

TEST(TextField, ClicksSelectWordsAllAndExtendWithShift) {
  Field f;
  f.set("alpha beta gamma");
  f.focus();
  f.h.double_click(f.body(), f.x_at(7), f.mid_y());
  EXPECT_EQ(f.st.buffer.selected_text(), std::optional<std::string>("beta"));
  // Follows the double click at once and in the same place, so it counts as the third press and
  // selects everything.
  f.h.press(f.x_at(7), f.mid_y());
  f.frame();
  EXPECT_EQ(f.st.buffer.selected_text(), std::optional<std::string>("alpha beta gamma"));
  f.h.release(f.x_at(7), f.mid_y());
  f.frame();

  Field g;
  g.set("alpha beta gamma");
  g.focus();
  g.h.advance(g.body(), 1.0f);  // past the double-click time
  g.h.click(g.body(), g.x_at(2), g.mid_y());
  EXPECT_FALSE(g.st.buffer.anchor().has_value()) << "a plain click leaves no selection";
  // The pause keeps the next press from being a double click. With the anchor left at 2, the Shift
  // press at 8 selects bytes 2 up to 8, "pha be".
  g.h.advance(g.body(), 1.0f);
  g.h.key_down(keys::kInsert, kShift);  // carries the Shift state into the frame
  g.h.press(g.x_at(8), g.mid_y());
  g.frame();
  g.h.release(g.x_at(8), g.mid_y());
  g.frame();
  EXPECT_EQ(g.st.buffer.selected_text(), std::optional<std::string>("pha be"));
}

TEST(TextField, InvalidTurnsCrimsonAndIsNamed) {
  Field f;
  f.frame();
  f.frame();
  EXPECT_FALSE(f.has_label("Invalid"));
  f.st.invalid = true;
  f.frame();
  EXPECT_TRUE(f.has_label("Invalid"));
  EXPECT_TRUE(f.st.was_invalid);
  for (const welmo_core::context::Node& n : f.h.ctx().nodes) {
    if (n.id == f.st.last_id) {
      EXPECT_EQ(n.border_colour, f.h.theme().crimson.dot);
    }
  }
  f.st.invalid = false;
  f.frame();
  EXPECT_FALSE(f.st.was_invalid);
  EXPECT_FALSE(f.has_label("Invalid"));
}

// Turning invalid shakes the caret sideways a few pixels, back and forth,
// and it comes to rest where it was; staying invalid does not shake again.
TEST(TextField, InvalidShakesTheCaretOnce) {
  Field f;
  f.set("main");
  f.focus();
  // The top byte is the alpha, which changes as the caret blinks, so only the other three are
  // compared.
  const std::uint32_t accent = f.h.theme().accent_glacial & 0xFFFFFFu;
  const auto caret_x = [&] {
    // The caret is found by its look: the first accent-coloured command narrower than 4 logical
    // px.
    for (const auto& c : f.h.ctx().display_list) {
      if ((c.colour & 0xFFFFFFu) == accent && c.bounds[2] - c.bounds[0] < 4.0f * f.h.ctx().scale) return c.bounds[0];
    }
    ADD_FAILURE() << "no caret drawn";
    return 0.0f;
  };
  f.frame();
  const float rest = caret_x();
  f.st.invalid = true;
  float right = 0.0f, left = 0.0f;
  // 240 frames are enough for the shake to die down; the largest swing to each side is kept on the
  // way. The rest position was read before the field turned invalid.
  for (int i = 0; i < 240; ++i) {
    f.frame();
    right = std::max(right, caret_x() - rest);
    left = std::min(left, caret_x() - rest);
  }
  const float s = f.h.ctx().scale;
  EXPECT_GT(right, 4.0f * s);
  EXPECT_LT(right, 8.0f * s);
  EXPECT_LT(left, -1.0f * s) << "a shake swings back";
  EXPECT_NEAR(caret_x(), rest, 0.5f);
  for (int i = 0; i < 30; ++i) {
    f.frame();
    EXPECT_NEAR(caret_x(), rest, 0.5f) << "shook again while still invalid";
  }
}

TEST(TextField, CompositionHidesThePlaceholder) {
  Field f;
  f.frame();
  EXPECT_TRUE(f.has_label("Branch name"));
  f.focus();
  // A running composition is not yet committed text, so an empty buffer alone must not be enough
  // to show the placeholder.
  f.h.ime("ni");
  f.frame();
  EXPECT_FALSE(f.has_label("Branch name"));
}

TEST(TextField, CountBadgeTurnsCrimsonAtTheLimit) {
  struct Case {
    std::string_view text;
    std::string_view label;
    bool at_limit;
  };
  for (const Case& c : {Case{"abcdefghijkl", "12/12", true}, Case{"abc", "3/12", false}}) {
    Field f;
    f.st.max_chars = 12;
    f.st.show_char_count = true;
    f.set(c.text);
    f.frame();
    f.frame();
    const Context& ctx = f.h.ctx();
    const auto& a11y = f.a11y;
    const auto it = std::find_if(a11y.begin(), a11y.end(), [&](const auto& n) { return n.label == c.label; });
    ASSERT_NE(it, a11y.end()) << c.label;
    const auto node = std::find_if(ctx.nodes.begin(), ctx.nodes.end(), [&](const auto& n) { return n.id == it->id; });
    ASSERT_NE(node, ctx.nodes.end());
    EXPECT_EQ(node->text_colour, c.at_limit ? f.h.theme().crimson.dot : f.h.theme().ink_muted);
  }
  // The count needs a limit.
  Field g;
  g.st.show_char_count = true;
  g.set("abc");
  g.frame();
  g.frame();
  for (const auto& n : g.a11y) EXPECT_EQ(n.label.find("3/"), std::string::npos);
}

// The caret is the last command the field paints while focused.
welmo_math::draw_cmd::DrawCmd caret_of(const Field& f) {
  const Context& ctx = f.h.ctx();
  for (std::uint32_t i = 0; i < ctx.nodes.size(); ++i) {
    if (ctx.nodes[i].id != f.st.last_id) continue;
    const auto& n = ctx.nodes[i];
    // A node's commands run from recorded_start up to but not including recorded_end, so the caret
    // is at recorded_end - 1. An empty range is recorded as a failure and is not indexed.
    EXPECT_LT(n.recorded_start, n.recorded_end);
    if (n.recorded_start < n.recorded_end) return ctx.recorded_cmds[n.recorded_end - 1];
  }
  return {};
}

TEST(TextField, ReducedMotionNeitherBlinksNorPulses) {
  HarnessOptions o = Field::fake();
  o.reduced_motion = true;
  Field f(o);
  f.focus();
  f.h.advance(f.body(), 0.3f);
  const welmo_math::draw_cmd::DrawCmd idle = caret_of(f);
  // The top byte is the alpha: the caret is fully opaque even after a pause, and typing below
  // leaves its width of 1.75 alone.
  EXPECT_EQ(idle.colour >> 24, 0xFFu);
  EXPECT_NEAR(idle.bounds[2] - idle.bounds[0], 1.75f, 1e-4f);
  f.h.type("a");
  f.frame();
  const welmo_math::draw_cmd::DrawCmd typed = caret_of(f);
  EXPECT_NEAR(typed.bounds[2] - typed.bounds[0], 1.75f, 1e-4f);

  Field m;  // full motion: the caret blinks and pulses
  m.focus();
  m.h.type("a");
  m.frame();
  m.frame();
  // Just after typing the caret is wider than its resting 1.75; half a second later its alpha has
  // dropped. Without this half, the checks above would also pass if the caret had no motion at
  // all.
  EXPECT_GT(caret_of(m).bounds[2] - caret_of(m).bounds[0], 1.76f);
  m.h.advance(m.body(), 0.5f);
  EXPECT_LT(caret_of(m).colour >> 24, 0xFFu);
}

// ---- secrets ----

TEST(TextFieldSecrets, MaskedCopyAndCutNeverPublish) {
  for (const bool masked : {false, true}) {
    Field f;
    f.masked = masked;
    f.set("hunter2");
    f.focus();
    f.st.buffer.select_all();
    f.h.key(keys::kLetterC, kCtrl);
    f.frame();
    EXPECT_EQ(f.h.ctx().clipboard_out.has_value(), !masked);
    // Emptied so that the copy's result cannot stand in for the cut's. A masked cut still deletes
    // the text; it only publishes nothing.
    f.h.ctx().clipboard_out.reset();
    f.h.key(keys::kLetterX, kCtrl);
    f.frame();
    EXPECT_EQ(f.text(), "");
    EXPECT_EQ(f.h.ctx().clipboard_out.has_value(), !masked);
  }
}

TEST(TextFieldSecrets, AccessibilityRecordsCarryOnlyBullets) {
  Field f;
  f.masked = true;
  f.focus();
  f.h.type("hunter2");
  f.frame();
  f.frame();
  const auto& a11y = f.a11y;
  std::string bullets;
  welmo_widgets::text_input::bullet_mask(7, bullets);
  bool saw_mask = false;
  for (const auto& n : a11y) {
    for (const std::string* s : {&n.label, &n.text2, &n.text3, &n.text4})
      EXPECT_EQ(s->find("hunter"), std::string::npos);
    // At least one record must carry the mask, or a field that left no records would pass the
    // search above.
    saw_mask = saw_mask || n.label == bullets;
  }
  EXPECT_TRUE(saw_mask);
  const welmo_platform::a11y::A11ySnapshot snap = welmo_platform::a11y::a11y_snapshot("root", f.h.ctx());
  bool snap_mask = false;
  for (const auto& n : snap.nodes) {
    snap_mask = snap_mask || n.name == bullets || (n.value_text && *n.value_text == bullets);
    EXPECT_EQ(n.name.find("hunter"), std::string::npos);
    if (n.value_text) {
      EXPECT_EQ(n.value_text->find("hunter"), std::string::npos);
    }
  }
  EXPECT_TRUE(snap_mask) << "the snapshot describes the field by its bullets";
  // The node asks for secure entry.
  for (const welmo_core::context::Node& n : f.h.ctx().nodes)
    if (n.id == f.st.last_id) {
      EXPECT_EQ(n.input_mode, 1u);
    }
}

TEST(TextFieldSecrets, LongMasksUseTheStateStringAndMeasureBullets) {
  Field f;
  f.masked = true;
  f.width = 700.0f;
  f.set(std::string(100, 'p'));
  f.frame();
  f.frame();
  std::string bullets;
  welmo_widgets::text_input::bullet_mask(100, bullets);
  EXPECT_TRUE(f.has_label(bullets));
  EXPECT_EQ(f.st.mask_text, bullets);
  const float per_byte = 7.0f * tf::field_font_size(f.h.theme()) / 12.5f;
  // A bullet is three bytes in UTF-8, so 100 characters are measured as 300 bytes of display text.
  EXPECT_NEAR(f.st.full_width, 300.0f * per_byte, 0.5f);
  // A click between bullets 20 and 21 puts the caret after char 20.
  f.h.click(f.body(), f.x_at(60), f.mid_y());
  // Display byte 60 divided by 3 gives character 20: the click goes through the mask and back to
  // an offset in the real text.
  EXPECT_EQ(f.st.buffer.cursor(), 20u);
}

std::vector<std::string> menu_rows(const Field& f) {
  std::vector<std::string> out;
  for (const auto& n : f.a11y)
    if (n.kind == static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Button)) out.push_back(n.label);
  return out;
}

TEST(TextFieldSecrets, ContextMenuRowsFollowMaskAndReadOnly) {
  using Rows = std::vector<std::string>;
  struct Case {
    bool masked;
    bool read_only;
    Rows rows;
  };
  const Case cases[] = {
      {false, false, {"Cut", "Copy", "Paste", "Select All"}},
      {true, false, {"Paste", "Select All"}},
      {true, true, {"Select All"}},
      {false, true, {"Copy", "Select All"}},
  };
  // Masking takes away Cut and Copy, read-only takes away Cut and Paste; with both, only Select
  // All is left. The rows do not wait for a selection, as none is made here.
  for (const Case& c : cases) {
    Field f;
    f.masked = c.masked;
    f.st.read_only = c.read_only;
    f.set("secret");
    f.frame();
    f.frame();
    f.h.press(f.x_at(2), f.mid_y(), 1);
    f.frame();
    f.h.release(f.x_at(2), f.mid_y(), 1);
    f.frame();
    EXPECT_TRUE(f.st.menu_open);
    EXPECT_EQ(menu_rows(f), c.rows) << c.masked << c.read_only;
  }
}

TEST(TextFieldSecrets, MenuActionsAndOutsidePress) {
  Field f;
  f.set("secret");
  f.frame();
  f.frame();
  f.h.press(f.x_at(2), f.mid_y(), 1);
  f.frame();
  f.h.release(f.x_at(2), f.mid_y(), 1);
  f.frame();
  // Lets the opening finish, so that the row's centre is where the click will land.
  f.h.settle(f.body());
  ASSERT_TRUE(f.st.menu_open);
  // The rows sit inside the field's scope; find "Select All" by its label.
  std::optional<std::array<float, 2>> at;
  for (const auto& n : f.a11y)
    if (n.label == "Select All") at = f.h.centre(n.id);
  ASSERT_TRUE(at.has_value());
  f.h.click(f.body(), (*at)[0], (*at)[1]);

  EXPECT_EQ(f.st.buffer.selected_text(), std::optional<std::string>("secret"));
  EXPECT_FALSE(f.st.menu_open);

  // A secondary press outside an open menu closes it on that frame.
  f.h.press(f.x_at(2), f.mid_y(), 1);
  f.frame();
  f.h.release(f.x_at(2), f.mid_y(), 1);
  f.h.advance(f.body(), 1.0f);
  ASSERT_TRUE(f.st.menu_open);
  f.h.press(700.0f, 500.0f, 1);
  f.frame();
  EXPECT_FALSE(f.st.menu_open);
  // menu_open goes false at once but the rows stay until the fade ends, so counting rows does not
  // tell whether the menu is open.
  EXPECT_EQ(menu_rows(f).size(), 4u) << "drawn while it fades out";

  // Escape closes the open menu and is taken from the key list.
  f.h.advance(f.body(), 1.0f);
  f.h.press(f.x_at(2), f.mid_y(), 1);
  f.frame();
  f.h.release(f.x_at(2), f.mid_y(), 1);
  f.h.advance(f.body(), 1.0f);
  ASSERT_TRUE(f.st.menu_open);
  f.h.key(keys::kEscape);
  const auto r = f.h.frame(f.body());
  EXPECT_FALSE(f.st.menu_open);
  EXPECT_EQ(r.remaining_keys(), 0u);
}

}  // namespace text_field_test
