// Steady widget frames run through the test kit allocate nothing once the
// Context's lists, tables and arenas have grown to the frame's working set.
#include <gtest/gtest.h>

#include "vesk-testing/counting_allocator.hpp"
#include "welmo-testkit/demo_button.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/progress.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/chrome.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/docking.hpp"
#include "welmo-widgets/modal_frame.hpp"
#include "welmo-widgets/toasts.hpp"
#include "welmo-widgets/window.hpp"

namespace steady_frame_alloc_test {

using welmo_core::context::Context;
using welmo_testkit::WidgetHarness;

// The tests in this suite share one shape: warm-up frames let buffers reach their final capacity,
// the allocation count is read, more frames run with the same body, and the difference must be
// exactly zero. Any growth, temporary string or rebuilt container in a counted frame fails the
// test.
TEST(SteadyWidgetFrame, DemoFramesAllocateNothingAfterWarmUp) {
  WidgetHarness h;
  // Drives the changing text: frame % 7 runs from 0 to 6, so the value passed on goes from 0 to 2
  // and differs from one frame to the next. Warm-up covers the full cycle several times.
  int frame = 0;
  // Stored once as a Body. Passing a bare lambda to frame would build a std::function on each
  // call, and that construction could itself allocate inside the counted loop.
  const WidgetHarness::Body body = [&](Context& c) {
    ++frame;
    welmo_widgets::basic::DecimalBuffer buf;
    const auto text = welmo_widgets::basic::format_decimal(buf, static_cast<float>(frame % 7) / 3.0f, " %");
    for (int i = 0; i < 20; ++i) {
      // All twenty buttons carry the same label, so the index is what tells their ids apart. Each
      // push needs its pop_id at the end of the iteration.
      c.push_index_id(static_cast<std::uint64_t>(i));
      const auto r = welmo_testkit::demo_button(c, text, h.engine());
      welmo_widgets::basic::set_node_fill(c, r.node, h.theme().glass_surface_1, {4, 4, 4, 4}, r.has_focus);
      welmo_widgets::basic::focus_emphasis(c, h.theme(), r.id, r.node, r.rect, 4.0f, i == 3);
      welmo_widgets::basic::press_highlight(c, h.theme(), r.id, r.node, r.rect, r.rect, {4, 4, 4, 4},
                                            0xFF3366CCu, r.pressed, false, r, 0);
      c.pop_id();
    }
  };
  for (int i = 0; i < 60; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  // A counter stuck at zero would also give a difference of zero, and the check below would pass
  // without measuring anything.
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int i = 0; i < 300; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  // Guards against a pass by idleness: the last frame must really have produced draw commands.
  EXPECT_FALSE(h.ctx().display_list.empty());
}

// Moving widgets too: a live badge, a shimmering bar with its value text,
// a turning spinner and a loading button keep drawing every frame.
TEST(SteadyWidgetFrame, AnimatedBasicWidgetsAllocateNothingAfterWarmUp) {
  WidgetHarness h;
  // These live outside the body so that their values carry over from frame to frame, as an
  // application's state would.
  bool checked = false, on = true;
  const WidgetHarness::Body body = [&](Context& c) {
    namespace basic = welmo_widgets::basic;
    welmo_core::context::Response r;
    basic::ButtonOptions bo;
    basic::button(r, c, h.theme(), "Save", bo, h.engine());
    bo.loading = true;
    basic::button(r, c, h.theme(), "Uploading", bo, h.engine());
    basic::checkbox(r, c, h.theme(), "Remember", checked, basic::CheckboxOptions{}, h.engine());
    basic::SwitchOptions so;
    so.track_icons = true;
    basic::toggle_switch(r, c, h.theme(), "Sync", on, so, h.engine());
    basic::badge(c, h.theme(), "live", basic::Tone::Success, 0, false, true, h.engine());
    basic::ProgressOptions po;
    po.show_value = true;
    // The drawer writes to the harness's engine, so the bar's value text is recorded in
    // engine().drawn along with the labels.
    const basic::TextDrawer drawer = h.text_drawer();
    basic::progress_bar(c, h.theme(), "bar", 0.5f, po, h.engine(), &drawer);
    basic::spinner(c, h.theme(), "busy", 24, h.engine());
  };
  // At the default step of 1/120 s this is half a second of simulated time; the counted loop below
  // adds 2.5 s, in which the animations keep moving.
  for (int i = 0; i < 60; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  for (int i = 0; i < 300; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
}

// The window's own frame: title bar, a dock area, a toast and an open
// confirmation over them. (Texts stay short: the test kit's recording engine
// copies every drawn text, and a long one would be its allocation.)
TEST(SteadyWidgetFrame, ChromeDockToastsAndModalAllocateNothingAfterWarmUp) {
  namespace chrome = welmo_widgets::chrome;
  namespace docking = welmo_widgets::docking;
  namespace overlays = welmo_widgets::overlays;
  WidgetHarness h;
  docking::DockLayout split = docking::DockLayout::split(0, 0.5f);
  welmo_widgets::toasts::ToastQueue queue;
  // Both pushes happen before the first frame, so whatever the queue allocates for them stays
  // outside the count.
  queue.push("Pushed 3 files", 1.0e6f, welmo_widgets::toasts::ToastSeverity::Success);
  queue.push("Pushed 3 files", 1.0e6f, welmo_widgets::toasts::ToastSeverity::Success);
  bool open = true;
  const WidgetHarness::Body body = [&](Context& c) {
    (void)chrome::begin_bar(c, "client_studio_titlebar", 36.0f, h.theme(), false, {8, 0, 0, 0}, 6.0f);
    (void)chrome::window_drag_area(c, "client_tb_drag_l", false, h.engine());
    chrome::TitleBarOptions t;
    t.id = "client_cmd_center";
    t.display_text = "Search";
    t.shortcut_hint = "Ctrl+K";
    (void)chrome::title_bar(c, h.theme(), t, h.engine());
    (void)chrome::window_drag_area(c, "client_tb_drag_r", false, h.engine());
    (void)chrome::caption_button_group(c, h.theme(), 36.0f, false, {}, h.engine());
    // Closes the bar before the dock area starts; otherwise the dock area would be laid out inside
    // the title bar.
    c.end_container();
    const docking::DockAreaFrame f = docking::dock_area(split, c, "hist_split");
    (void)split.splitter(c, h.theme(), h.engine(), f);
    docking::dock_area_end(split, c);
    // The same step as the harness's default dt, so toasts and Context advance together: 360
    // frames add up to 3 seconds.
    welmo_widgets::toasts::toasts(queue, c, h.theme(), 1.0f / 120.0f, h.engine());
    (void)overlays::confirm_modal(c, h.theme(), "confirm_delete_shelf", open,
                                  {"Delete Shelf?", "It goes away.", "Delete", "Cancel"}, true, h.engine());
  };
  for (int i = 0; i < 60; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  for (int i = 0; i < 300; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  // The modal was given this flag on every frame. Had it been cleared, the later frames would have
  // run without the open confirmation.
  EXPECT_TRUE(open);
}

// Two floating windows, one of them focused and one pinned, with a button
// each: their state, springs, placement and surface cost nothing once warm.
TEST(SteadyWidgetFrame, FloatingWindowsAllocateNothingAfterWarmUp) {
  namespace window = welmo_widgets::window;
  WidgetHarness h;
  bool open = true;
  window::FloatingWindow a = window::FloatingWindow::make("devtools_metrics", "Metrics");
  // The window keeps a pointer to the local flag, so the flag has to outlive every frame that
  // shows the window.
  a.open = &open;
  window::FloatingWindow b = window::FloatingWindow::make("__welmo_runtime_telemetry", "Runtime");
  b.position = {300, 200};
  const WidgetHarness::Body body = [&](Context& c) {
    for (const window::FloatingWindow* w : {&a, &b}) {
      (void)w->show(c, h.theme(), h.engine(), [&](Context& in) {
        welmo_core::context::Response r;
        (void)welmo_widgets::basic::button(r, in, h.theme(), "Reset", welmo_widgets::basic::ButtonOptions{},
                                           h.engine());
      });
    }
  };
  for (int i = 0; i < 60; ++i) h.frame(body);
  // The lookup needs the frames above, since it reads nodes and rectangles left by the last one.
  const auto pin = h.centre_of("Pin on Top");
  ASSERT_TRUE(pin);
  h.click(body, (*pin)[0], (*pin)[1]);
  // Moves the pointer off the button, to a point inside the default 800 x 600 surface, so the
  // counted frames do not depend on it resting there. The move is only queued and takes effect in
  // the next frame.
  h.hover(700, 500);
  // A second warm-up, because pinning changes what is drawn and may grow buffers the first one
  // never touched.
  for (int i = 0; i < 60; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  for (int i = 0; i < 300; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  // The changed label proves that the click landed and that the counted frames ran with a pinned
  // window.
  EXPECT_NE(h.find_node("Unpin Window"), nullptr);
}

// An unchanged 10,000-line document, focused with its caret blinking: no
// row is laid out again and nothing is allocated once warm.
TEST(SteadyWidgetFrame, CodeEditorOnALargeDocumentAllocatesNothingAfterWarmUp) {
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap);
    welmo_testkit::HarnessOptions o;
    // Fixed advances per byte make row widths, and so the wrapping, the same on every machine.
    o.fake_measurer = true;
    WidgetHarness h(o);
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "fn item_" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
    namespace ce = welmo_widgets::code_editor;
    ce::CodeEditorState st = ce::CodeEditorState::with_text(text);
    st.language = welmo_widgets::syntax::SyntaxLanguage::Rust;
    st.soft_wrap = wrap;
    welmo_core::context::Response r;
    const WidgetHarness::Body body = [&](Context& c) { r = ce::code_editor(c, st, h.theme(), "ed", h.engine(), h.text_drawer()); };
    // The editor's id is known only from the response of a frame that has run, and its rectangle
    // is looked up by that id.
    h.frame(body);
    h.frame(body);
    const welmo_core::context::NodeRect* rect = h.ctx().prev_rect_of(r.id);
    ASSERT_NE(rect, nullptr);
    // The harness runs at scale 1, so rectangle and pointer coordinates agree here. Both values
    // are read before click runs its frames, and rect is not used afterwards.
    h.click(body, rect->rect[0] + 80.0f, rect->rect[1] + 30.0f);
    ASSERT_TRUE(r.has_focus);
    for (int i = 0; i < 60; ++i) h.frame(body);
    const std::uint64_t key = st.layout_key;
    const std::int32_t wrap_width = st.layout_wrap_width;
    // A rebuild would recompute the widest line and lose this mark.
    st.max_line_width += 0.5f;
    // Reading the stored value back allows an exact float comparison later, with no rounding of a
    // repeated sum.
    const float marked = st.max_line_width;
    const long before = vesk_testing::allocations::count();
    for (int i = 0; i < 120; ++i) h.frame(body);
    EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
    // The key and wrap width show that the layout inputs stayed the same; the mark also catches a
    // rebuild that ends with an equal key.
    EXPECT_EQ(st.layout_key, key);
    EXPECT_EQ(st.layout_wrap_width, wrap_width);
    EXPECT_EQ(st.max_line_width, marked);
    // A lower bound, since soft wrapping can split a line into several rows.
    EXPECT_GE(st.rows.size(), 10000u);
    EXPECT_TRUE(r.has_focus);
  }
}

}  // namespace steady_frame_alloc_test
