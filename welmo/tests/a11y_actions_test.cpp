// Actions of assistive technology become the focus change and the input a
// user would have given; and the runner's answers to the platform's
// after-frame questions (cursor, IME, focus, requests, window commands).

#include <gtest/gtest.h>

#include <variant>

#include "runner_fakes.hpp"
#include "welmo/runner.hpp"

namespace a11y_actions_test {

using welmo::runner::Runner;
using welmo_core::input::InputEvent;
using welmo_core::context::WidgetKind;
using welmo_platform::window_handler::A11yAction;
using welmo_platform::CursorIcon;
namespace ev = welmo_core::input::event;
namespace act = welmo_platform::window_handler::a11y_action;
namespace keys = welmo_core::keys;

// No test gives kUnknown a widget record, so an action on it finds neither a rectangle nor a
// value.
constexpr std::uint64_t kField = 0xF1E1D;
constexpr std::uint64_t kSlider = 0x511DE;
constexpr std::uint64_t kUnknown = 0xDEAD;

// A runner around a fake application. The runner takes the FakeApp, but both share the log in
// `app`, so a test can still change the application's answers after the runner has been built.
struct Rig {
  std::shared_ptr<welmo_test::AppLog> app = std::make_shared<welmo_test::AppLog>();
  std::unique_ptr<Runner> runner;
  Rig() {
    welmo::run_options::WindowOptions o;
    o.software_rendering = true;
    runner = Runner::make(std::make_unique<welmo_test::FakeApp>(app), o);
  }
  // A reference into the runner's own context: what a test writes here is what the next runner
  // call reads, with no frame drawn in between.
  welmo_core::context::Context& ctx() { return runner->context(); }

  // A widget of the previous frame at a logical box (x, y, w, h), with its
  // value record in this frame.
  void widget(std::uint64_t id, WidgetKind kind, std::optional<welmo_core::context::Box> box,
              welmo_core::accessibility::AccessValues values = {}) {
    // Without a box the widget gets no entry in the previous frame's rectangles but still has its
    // node and values, which is how the "no rectangle" cases are built.
    auto& c = ctx();
    if (box) {
      welmo_core::context::NodeRect r;
      r.id = id;
      r.viewport_box = *box;
      // Doubling makes the two boxes disagree on purpose. For the box {20, 30, 40, 10} the centre
      // is (40, 35) in logical units but (80, 70) in device pixels, so a click computed from the
      // wrong one fails the test.
      r.rect = {(*box)[0] * 2, (*box)[1] * 2, (*box)[2] * 2, (*box)[3] * 2};  // device pixels differ
      r.interaction[1] = static_cast<std::uint8_t>(kind);
      // The index stores the position the rectangle is about to take, so the insert has to come
      // before the push_back.
      c.prev_index.insert(id, static_cast<std::uint32_t>(c.prev_rects.size()));
      c.prev_rects.push_back(r);
    }
    welmo_core::context::Node n;
    n.id = id;
    n.kind = kind;
    c.nodes.push_back(n);
    // The style is addressed by node position, and size() - 1 is the new node only because it has
    // just been appended.
    welmo_core::accessibility::encode_access_values(
        c.style_mut(static_cast<std::uint32_t>(c.nodes.size() - 1))->access_values, values);
  }
  // Performs one action and returns just the events it added, so one Rig can serve several actions
  // in a row. The three repaint marks are cleared first and checked afterwards: every action must
  // ask for a full redraw, even one that queues no input.
  std::vector<InputEvent> act_on(std::uint64_t id, A11yAction action) {
    auto& c = ctx();
    c.wants_another_frame = 0;
    c.repaint_requested = 0;
    c.damage.force_full = false;
    const std::size_t before = runner->queued_input().size();
    runner->perform_a11y_action(id, std::move(action));
    EXPECT_EQ(c.wants_another_frame, 1);
    EXPECT_EQ(c.repaint_requested, 1);
    EXPECT_TRUE(c.damage.force_full);
    auto queued = runner->queued_input();
    return {queued.begin() + static_cast<std::ptrdiff_t>(before), queued.end()};
  }
};

// Uses EXPECT because ASSERT cannot leave a function that returns a value. For another kind of
// event the test is marked failed and an empty key press comes back, so std::get does not throw.
ev::KeyPressed key_of(const InputEvent& e) {
  EXPECT_TRUE(std::holds_alternative<ev::KeyPressed>(e));
  return std::holds_alternative<ev::KeyPressed>(e) ? std::get<ev::KeyPressed>(e) : ev::KeyPressed{};
}

// A click is exactly one press and one release of button 0 at the same point. The ASSERTs guard
// the indexing and std::get below them, but they leave only this helper; the calling test goes on.
void expect_click(std::span<const InputEvent> events, float x, float y) {
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ev::PointerPressed>(events[0]));
  ASSERT_TRUE(std::holds_alternative<ev::PointerReleased>(events[1]));
  const auto& down = std::get<ev::PointerPressed>(events[0]);
  const auto& up = std::get<ev::PointerReleased>(events[1]);
  EXPECT_EQ(down.count, 1);
  EXPECT_EQ(down.button, 0);
  EXPECT_FLOAT_EQ(down.x, x);
  EXPECT_FLOAT_EQ(down.y, y);
  EXPECT_EQ(up.button, 0);
  EXPECT_FLOAT_EQ(up.x, x);
  EXPECT_FLOAT_EQ(up.y, y);
}

// The order carries the meaning: Ctrl+A selects the old text, so the commit that follows replaces
// it instead of adding to it. The field has a rectangle, yet no click is expected.
TEST(A11yActions, SetValueSelectsAllThenCommits) {
  Rig rig;
  rig.widget(kField, WidgetKind::TextInput, welmo_core::context::Box{10, 10, 100, 20});
  const auto events = rig.act_on(kField, act::SetValue{"new text"});
  ASSERT_EQ(events.size(), 2u);
  const auto k = key_of(events[0]);
  EXPECT_EQ(k.key.kind, keys::kLetterA);
  EXPECT_EQ(k.modifiers, (welmo_core::keys::Modifiers{.ctrl = 1}));
  ASSERT_TRUE(std::holds_alternative<ev::TextCommitted>(events[1]));
  EXPECT_EQ(std::get<ev::TextCommitted>(events[1]).text, "new text");
  EXPECT_EQ(rig.ctx().input.focused, kField);
}

TEST(A11yActions, SetRangeValueTable) {
  using Box = welmo_core::context::Box;
  // At most one of click_x and step_key is set in a case. With both empty, the action must queue
  // no input at all.
  struct Case {
    const char* name;
    std::optional<Box> box;
    welmo_core::accessibility::AccessValues values;
    double target;
    std::optional<float> click_x;          // a click on the track
    std::optional<std::uint8_t> step_key;  // else one arrow key
  };
  // The click lies at the target's share of the range along the box: 75 of 0..100 gives 10 + 0.75
  // * 200 = 160, and 500 is clamped to 100, giving 210. Without a usable box or range, one arrow
  // key points from the current value to the target: 50 to 75 is right, 90 to 75 is left. A target
  // within rounding of the value, or an unknown value, gives no key.
  const Case cases[] = {
      {"click on the track", Box{10, 40, 200, 20}, {50.0, 0.0, 100.0}, 75.0, 160.0f, {}},
      {"clamped to the end", Box{10, 40, 200, 20}, {50.0, 0.0, 100.0}, 500.0, 210.0f, {}},
      {"no rectangle, below", std::nullopt, {50.0, 0.0, 100.0}, 75.0, {}, keys::kRight},
      {"no rectangle, above", std::nullopt, {90.0, 0.0, 100.0}, 75.0, {}, keys::kLeft},
      {"empty rectangle", Box{10, 40, 0, 20}, {50.0, 0.0, 100.0}, 75.0, {}, keys::kRight},
      {"no range", Box{10, 40, 200, 20}, {50.0, {}, {}}, 75.0, {}, keys::kRight},
      {"inverted range", Box{10, 40, 200, 20}, {50.0, 100.0, 0.0}, 75.0, {}, keys::kRight},
      {"already there", std::nullopt, {75.0, 0.0, 100.0}, 75.0000001, {}, {}},
      {"no current value", std::nullopt, {{}, 0.0, 100.0}, 75.0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Rig for each case, because widget() appends and a second record with the same id would
    // mix the cases.
    Rig rig;
    rig.widget(kSlider, WidgetKind::Slider, c.box, c.values);
    const auto events = rig.act_on(kSlider, act::SetRangeValue{c.target});
    // The focus moves in every case, also where no input follows.
    EXPECT_EQ(rig.ctx().input.focused, kSlider);
    if (c.click_x) {
      // Both click cases use the same box, whose vertical centre is 40 + 20 / 2 = 50.
      expect_click(events, *c.click_x, 50.0f);
    } else if (c.step_key) {
      // One press only, however far the target is; the key gives a direction and not a distance.
      ASSERT_EQ(events.size(), 1u);
      const auto k = key_of(events[0]);
      EXPECT_EQ(k.key.kind, *c.step_key);
      EXPECT_EQ(k.modifiers, welmo_core::keys::Modifiers{});
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
  Rig rig;  // a widget without a value record: only the focus moves
  const auto events = rig.act_on(kUnknown, act::SetRangeValue{3.0});
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(rig.ctx().input.focused, kUnknown);
}

TEST(A11yActions, InvokeToggleSelectClickOrPressEnter) {
  const A11yAction actions[] = {act::Invoke{}, act::Toggle{}, act::Select{}};
  for (const A11yAction& a : actions) {
    SCOPED_TRACE(a.index());
    Rig rig;
    rig.widget(kField, WidgetKind::Button, welmo_core::context::Box{20, 30, 40, 10});
    // The centre of the box: 20 + 40 / 2 = 40 and 30 + 10 / 2 = 35.
    expect_click(rig.act_on(kField, a), 40.0f, 35.0f);
    // With no rectangle there is no point to click, so the widget is focused and Enter is pressed
    // instead.
    const auto events = rig.act_on(kUnknown, a);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(key_of(events[0]).key.kind, keys::kEnter);
    EXPECT_EQ(rig.ctx().input.focused, kUnknown);
  }
}

TEST(A11yActions, ScrollByScrollsAtTheCentreWithoutFocus) {
  Rig rig;
  rig.widget(kField, WidgetKind::ScrollArea, welmo_core::context::Box{0, 0, 300, 100});
  // A focus set beforehand on another id shows that scrolling leaves it alone; starting from 0
  // would not tell "unchanged" from "cleared".
  rig.ctx().input.focused = 7;
  auto events = rig.act_on(kField, act::ScrollBy{1.5f, -2.0f});
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ev::Scroll>(events[0]));
  const auto& s = std::get<ev::Scroll>(events[0]);
  EXPECT_FLOAT_EQ(s.x, 150.0f);
  EXPECT_FLOAT_EQ(s.y, 50.0f);
  // Each unit asked for becomes 64 in the event: 1.5 * 64 = 96 and -2 * 64 = -128.
  EXPECT_EQ(s.dx, 96);
  EXPECT_EQ(s.dy, -128);
  EXPECT_EQ(rig.ctx().input.focused, 7u);

  // Converting NaN or an out-of-range float to an integer is undefined in C++, so these values
  // need handling of their own: NaN becomes 0 and 1e30 stops at the largest int64.
  events = rig.act_on(kField, act::ScrollBy{std::numeric_limits<float>::quiet_NaN(), 1e30f});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::Scroll>(events[0]).dx, 0);
  EXPECT_EQ(std::get<ev::Scroll>(events[0]).dy, std::numeric_limits<std::int64_t>::max());
  // A scroll needs a centre to aim at. An id without a rectangle queues nothing, though act_on
  // still expects the redraw.
  EXPECT_TRUE(rig.act_on(kUnknown, act::ScrollBy{1.0f, 1.0f}).empty());
}

TEST(A11yActions, FocusOnlyMovesTheFocus) {
  Rig rig;
  EXPECT_TRUE(rig.act_on(kField, act::Focus{}).empty());
  EXPECT_EQ(rig.ctx().input.focused, kField);
  EXPECT_EQ(rig.runner->a11y_focus(), kField);
  // Id 0 stands for no focus and is reported as an empty optional, not as a widget with id 0.
  rig.ctx().input.focused = 0;
  EXPECT_EQ(rig.runner->a11y_focus(), std::nullopt);
}

// Each step adds a stronger source without removing the weaker ones, so the answers show the
// precedence: the application's own cursor, then a hidden pointer, then a drag, then the cursor
// the context asks for.
TEST(RunnerQueries, CursorIconOrder) {
  Rig rig;
  auto& c = rig.ctx();
  c.cursor = 2;
  EXPECT_EQ(rig.runner->cursor_icon(), CursorIcon::Text);
  c.drag_payload = welmo_core::frame_start::DragPayload{};
  EXPECT_EQ(rig.runner->cursor_icon(), CursorIcon::Grabbing);
  c.hide_pointer = 1;
  EXPECT_EQ(rig.runner->cursor_icon(), CursorIcon::Grabbing) << "no hide condition holds";
  // Hiding takes both the request and at least one condition that holds; the request alone left
  // the drag cursor in place above.
  c.hide_pointer_conditions[1] = 1;
  EXPECT_EQ(rig.runner->cursor_icon(), CursorIcon::Hidden);
  EXPECT_EQ(rig.runner->cursor_icon(42), CursorIcon::Hidden);
  rig.app->cursor = CursorIcon::Wait;
  EXPECT_EQ(rig.runner->cursor_icon(), CursorIcon::Wait);
}

TEST(RunnerQueries, ImeAreaAndPosition) {
  Rig rig;
  EXPECT_EQ(rig.runner->ime_area(), std::nullopt);
  EXPECT_EQ(rig.runner->ime_position(), std::nullopt);

  // The scale of 2 makes logical and physical values differ in the checks that follow.
  rig.runner->on_window_attached({}, 800, 600, 2.0f, 1, nullptr);
  auto& c = rig.ctx();
  c.ime_area = welmo_core::context::Box{10.25f, 20.0f, 2.0f, 18.0f};
  EXPECT_EQ(rig.runner->ime_area(), (std::array<float, 4>{10.25f, 20.0f, 2.0f, 18.0f}));
  EXPECT_EQ(rig.runner->ime_area_viewport(3), rig.runner->ime_area());
  // The position is in physical pixels, rounded and not cut off: 10.25 * 2 = 20.5 becomes 21, and
  // 20 * 2 is 40.
  EXPECT_EQ(rig.runner->ime_position(), (std::array<std::int32_t, 2>{21, 40}));

  c.ime_area.reset();
  rig.app->ime_point = std::array<std::int32_t, 2>{100, 50};
  EXPECT_EQ(rig.runner->ime_position(), rig.app->ime_point);
  // An application that gives only a point, in physical pixels, still yields an area: the point is
  // divided by the scale, (100, 50) to (50, 25), and gets a size of 1 by 18.
  EXPECT_EQ(rig.runner->ime_area(), (std::array<float, 4>{50.0f, 25.0f, 1.0f, 18.0f}));
  // An area from the application wins over its point, which is still set here.
  rig.app->ime_area = std::array<float, 4>{1, 2, 3, 4};
  EXPECT_EQ(rig.runner->ime_area(), rig.app->ime_area);
}

TEST(RunnerQueries, RequestsAndWindowCommandsAreHandedOverOnce) {
  Rig rig;
  auto& c = rig.ctx();
  c.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(welmo_core::frame_start::kRequestMaximize));
  c.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(welmo_core::frame_start::kRequestClose));
  welmo_core::frame_start::WindowCommand cmd;
  cmd.viewport = 9;
  cmd.title = "Inspector";
  c.window_commands.push_back(cmd);

  std::vector<welmo_core::frame_start::PlatformRequest> requests(1);  // appended after what the caller holds
  rig.runner->after_frame(requests);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].kind, welmo_core::frame_start::kRequestMaximize);
  EXPECT_EQ(requests[2].kind, welmo_core::frame_start::kRequestClose);
  EXPECT_TRUE(c.platform_requests.empty());
  // The first call emptied the context's queue, so a second one adds nothing and no request is
  // carried out twice.
  rig.runner->after_frame(requests);
  EXPECT_EQ(requests.size(), 3u);

  std::vector<welmo_core::frame_start::WindowCommand> commands;
  rig.runner->take_window_commands(commands);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].title, "Inspector");
  EXPECT_TRUE(c.window_commands.empty());
}

}  // namespace a11y_actions_test
