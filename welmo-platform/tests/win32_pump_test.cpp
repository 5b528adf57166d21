/*
 * Drives the main and viewport window procedures and pump_frame against a faked display with a
 * manual clock. Messages reach the state through the window's user data; they change it, queue
 * input events or call the handler. A pump then passes the events to the handler, has it draw, and
 * carries out the requests and window commands it hands back. Tests therefore set handler.requests
 * or handler.commands, pump, and look at the state, the handler's log and the fake's recorded
 * system calls. The state is shared by the procedures and the pump, so the order of sends and
 * pumps is part of what is tested.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_handler.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/process.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/a11y_actions.hpp"
#include "welmo-platform/win32/event_loop.hpp"

namespace win32_pump_test {

namespace ow = oslayer::win32;
namespace el = welmo_platform::win32::event_loop;
namespace ev = welmo_core::input::event;
namespace fs = welmo_core::frame_start;
namespace act = welmo_platform::window_handler::a11y_action;
using welmo_platform::window_handler::FrameOutcome;
using welmo_core::frame_start::PlatformRequest;
using welmo_core::frame_start::WindowCommand;
using welmo_platform::testing::FakeHandler;

// A main window served by main_wndproc with a state built by hand, so the
// procedures and the pump run without the message loop.
struct PumpFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  // Stands in for the application: it records each call by name and returns the outcomes, requests
  // and commands a test puts into it.
  FakeHandler handler;
  el::Win32Window state;
  ow::HWND hwnd = nullptr;

  void SetUp() override {
    // Both classes are needed, since a pump may create viewport windows while running a test's
    // window commands.
    for (const auto& [name, proc] :
         {std::pair{el::kMainClass, &el::main_wndproc}, std::pair{el::kViewportClass, &el::viewport_wndproc}}) {
      ow::WNDCLASSEXW wc;
      wc.lpfnWndProc = proc;
      wc.lpszClassName = name;
      ASSERT_NE(ow::RegisterClassExW(&wc), 0);
    }
    hwnd = ow::CreateWindowExW(0, el::kMainClass, u"main", ow::WS_POPUP | ow::WS_VISIBLE, 100, 50, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    state.hwnd = hwnd;
    state.runner = &handler;
    // The sizes in the state and the handler match the real client area, so the first pump finds
    // no resize to report.
    state.width = 400;
    state.height = 300;
    handler.width = 400;
    handler.height = 300;
    // Frame times are measured from here, so the first frame lasts exactly as long as the test
    // advances the clock.
    state.previous_frame = fake->manual_clock().now();
    // From here on the procedure can find the state. It is attached last, so messages sent during
    // creation cannot reach a half-filled one.
    ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, reinterpret_cast<ow::LONG_PTR>(&state));
  }
  void TearDown() override {
    // Viewports and the surface go while the main window still exists. The user data is cleared
    // before DestroyWindow, so messages sent during destruction take the default path and do not
    // touch the state.
    el::destroy_viewports(state);
    state.surface.release();
    ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, 0);
    ow::DestroyWindow(hwnd);
  }

  std::uint8_t pump() {
    // A frame must not start inside another. Checking before each pump also shows that the guard
    // was released by whatever ran earlier.
    EXPECT_FALSE(el::in_frame());
    return el::pump_frame(state);
  }
  // Runs posted messages through the window procedures until the queue is empty. SendMessageW
  // needs no such step, as it calls the procedure directly.
  void dispatch_all() {
    ow::MSG msg;
    while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE) != ow::FALSE) ow::DispatchMessageW(&msg);
  }
  static ow::LPARAM screen(int x, int y) { return ow::MAKELPARAM(x, y); }
};

TEST_F(PumpFixture, CustomFrameHitTest) {
  state.custom_frame = true;
  state.scale = 1.0f;
  // Border max(round(6s), frame 4 + padding 4) = 8; caption max(32, 23 + 4 + 4);
  // caption buttons 40 wide: the maximize button is 320..359 of 400.
  struct Case {
    int x, y;
    bool resizable, maximized;
    ow::LRESULT expected;
  };
  // The pairs sit on the edges of the zones. With a border of 8, x = 7 is the left edge and x = 8
  // is not, while x = 392 = 400 - 8 already belongs to the right. Row 31 is the last of the
  // caption. Maximized or fixed-size windows have no resize edges, so their corner is caption.
  const Case plain[] = {
      {2, 2, true, false, ow::HTTOPLEFT},       {397, 2, true, false, ow::HTTOPRIGHT},
      {2, 297, true, false, ow::HTBOTTOMLEFT},  {397, 297, true, false, ow::HTBOTTOMRIGHT},
      {7, 150, true, false, ow::HTLEFT},        {8, 150, true, false, ow::HTCLIENT},
      {392, 150, true, false, ow::HTRIGHT},     {200, 7, true, false, ow::HTTOP},
      {200, 292, true, false, ow::HTBOTTOM},    {200, 20, true, false, ow::HTCAPTION},
      {330, 20, true, false, ow::HTMAXBUTTON},  {319, 20, true, false, ow::HTCAPTION},
      {360, 20, true, false, ow::HTCLIENT},     {330, 20, false, false, ow::HTCLIENT},
      {200, 31, true, false, ow::HTCAPTION},    {200, 32, true, false, ow::HTCLIENT},
      {2, 2, true, true, ow::HTCAPTION},        {2, 2, false, false, ow::HTCAPTION},
  };
  for (const Case& c : plain) {
    state.resizable = c.resizable;
    EXPECT_EQ(el::custom_frame_hit_test(state, c.x, c.y, 400, 300, c.maximized, 96), c.expected) << c.x << "," << c.y;
  }
  // At scale 2 the border is 16 and the caption 64 (metrics at 192 DPI).
  state.resizable = true;
  state.scale = 2.0f;
  EXPECT_EQ(el::custom_frame_hit_test(state, 15, 100, 800, 600, false, 192), ow::HTLEFT);
  EXPECT_EQ(el::custom_frame_hit_test(state, 16, 63, 800, 600, false, 192), ow::HTCAPTION);
  // The buttons are now 80 wide, so the maximize button covers 640 to 719 of 800 and 650 falls
  // inside it.
  EXPECT_EQ(el::custom_frame_hit_test(state, 650, 30, 800, 600, false, 192), ow::HTMAXBUTTON);
  // Custom caption buttons: only the application's maximize rectangle.
  state.custom_caption_buttons = true;
  EXPECT_EQ(el::custom_frame_hit_test(state, 650, 30, 800, 600, false, 192), ow::HTCLIENT);
  // The rectangle is in logical units. At scale 2 it covers x from 600 to 691 and y from 0 to 63,
  // so 692 and row 64 are just outside.
  handler.requests = {PlatformRequest::make(fs::kRequestMaximizeButtonRect)};
  // Marks the request as carrying a rectangle; the values are filled in separately.
  handler.requests[0].present = 1;
  handler.requests[0].values = {300.0f, 0.0f, 46.0f, 32.0f};
  pump();
  state.scale = 2.0f;  // the pump took the window's own scale
  EXPECT_EQ(el::custom_frame_hit_test(state, 600, 30, 800, 600, false, 192), ow::HTMAXBUTTON);
  EXPECT_EQ(el::custom_frame_hit_test(state, 692, 30, 800, 600, false, 192), ow::HTCLIENT);
  EXPECT_EQ(el::custom_frame_hit_test(state, 600, 64, 800, 600, false, 192), ow::HTCLIENT);
}

TEST_F(PumpFixture, MaximizeButtonPressesBecomePointerEvents) {
  state.custom_frame = state.custom_caption_buttons = true;
  // Reporting the button as non-client area makes Windows send non-client presses for it. They are
  // turned back into ordinary pointer events so that the application can draw and handle its own
  // button.
  ow::SendMessageW(hwnd, ow::WM_NCLBUTTONDOWN, static_cast<ow::WPARAM>(ow::HTMAXBUTTON), screen(130, 60));
  ow::SendMessageW(hwnd, ow::WM_NCLBUTTONUP, static_cast<ow::WPARAM>(ow::HTMAXBUTTON), screen(130, 60));
  ASSERT_EQ(state.queue.size(), 2u);
  const auto* down = std::get_if<ev::PointerPressed>(&state.queue[0]);
  const auto* up = std::get_if<ev::PointerReleased>(&state.queue[1]);
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(down->count, 1);
  EXPECT_EQ(down->button, 0);
  // Non-client messages carry screen positions: 130 - 100 = 30 and 60 - 50 = 10, at scale 1.
  EXPECT_FLOAT_EQ(down->x, 30.0f);  // client coordinates
  EXPECT_FLOAT_EQ(down->y, 10.0f);
  EXPECT_TRUE(state.redraw_wanted);
  // Anywhere else it is Windows' own handling.
  ow::SendMessageW(hwnd, ow::WM_NCLBUTTONUP, static_cast<ow::WPARAM>(ow::HTCAPTION), screen(130, 60));
  EXPECT_EQ(state.queue.size(), 2u);
}

TEST_F(PumpFixture, WindowProcedureRoutes) {
  // The wake only asks for a frame.
  ow::SendMessageW(hwnd, welmo_platform::kWakeMessage, 0, 0);
  EXPECT_TRUE(state.redraw_wanted);
  // The wake sets a flag and leaves the handler alone; the work itself waits for the next pump.
  EXPECT_TRUE(handler.calls.empty());
  // Alt alone does not open the system menu.
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_SYSCOMMAND, ow::SC_KEYMENU, 0), 0);
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_MENUCHAR, 0, 0), 0x10000);
  // Returning 1 agrees to the end of the session. The handler's memory is flushed during this
  // message, because the process may be ended soon afterwards.
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_EQ(handler.count("flush_memory"), 1u);
  ow::SendMessageW(hwnd, ow::WM_COMMAND, 7, 0);
  ow::SendMessageW(hwnd, ow::WM_HOTKEY, 3, 0);
  EXPECT_EQ(handler.count("on_menu_command"), 1u);
  EXPECT_EQ(handler.count("on_hot_key"), 1u);
  ow::POWERBROADCAST_SETTING setting;
  // The setting's id selects the handler call, and the first data byte carries its value.
  setting.PowerSetting = ow::GUID_POWER_SAVING_STATUS;
  setting.DataLength = 1;
  setting.Data[0] = 1;
  ow::SendMessageW(hwnd, ow::WM_POWERBROADCAST, ow::PBT_POWERSETTINGCHANGE, reinterpret_cast<ow::LPARAM>(&setting));
  EXPECT_EQ(handler.count("on_low_power"), 1u);

  // A wake after the user data is cleared goes to the default handling.
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, 0);
  handler.calls.clear();
  state.redraw_wanted = false;
  // With no state attached the procedure must fall back to the default handling, as it does for
  // messages that arrive before setup or during destruction.
  EXPECT_EQ(ow::SendMessageW(hwnd, welmo_platform::kWakeMessage, 0, 0), 0);
  ow::SendMessageW(hwnd, ow::WM_SIZE, 0, 0);
  EXPECT_FALSE(state.redraw_wanted);
  EXPECT_TRUE(handler.calls.empty());
  // Attached again, so the fixture is torn down from its usual condition.
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, reinterpret_cast<ow::LONG_PTR>(&state));
}

TEST_F(PumpFixture, FrameTimeAndPresentation) {
  // The clock counts in units of 100 nanoseconds, so 10'000'000 is one second.
  fake->manual_clock().advance(30'000'000);  // 3 s
  EXPECT_EQ(pump(), FrameOutcome::kCpuFrame);
  // The frame time is limited to between 0.0001 and 0.1 seconds. Three seconds become 0.1, no time
  // at all becomes 0.0001, and 160'000 ticks pass through as 0.016.
  EXPECT_FLOAT_EQ(handler.dts.back(), 0.1f);
  pump();
  EXPECT_FLOAT_EQ(handler.dts.back(), 0.0001f);
  fake->manual_clock().advance(160'000);
  pump();
  EXPECT_NEAR(handler.dts.back(), 0.016f, 1e-6);

  // A GPU frame, then CPU frames: the client area is invalidated once.
  FrameOutcome gpu;
  gpu.state = FrameOutcome::kPresentedByGpu;
  // One outcome is supplied; the pumps after it fall back to CPU frames.
  handler.outcomes = {gpu};
  fake->clear_calls();
  pump();
  EXPECT_TRUE(state.awaiting_frame_latency);
  pump();
  pump();
  EXPECT_FALSE(state.awaiting_frame_latency);
  // The first CPU frame after a GPU one has to repaint the whole client area. The second follows a
  // CPU frame, so it copies its pixels without invalidating again.
  EXPECT_EQ(fake->calls("InvalidateRect").size(), 1u);
  EXPECT_EQ(fake->calls("BitBlt").size(), 2u);
}

TEST_F(PumpFixture, ResizeBetweenFramesReachesTheRunnerAndTheQueue) {
  // With no state attached the procedure misses the size message, so the pump's own comparison of
  // sizes is what must notice the change.
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, 0);  // resize without the procedure
  ow::SetWindowPos(hwnd, nullptr, 0, 0, 500, 350, ow::SWP_NOMOVE | ow::SWP_NOZORDER);
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, reinterpret_cast<ow::LONG_PTR>(&state));
  pump();
  EXPECT_EQ(handler.width, 500u);
  EXPECT_EQ(handler.height, 350u);
  ASSERT_FALSE(handler.events.empty());
  const auto* r = std::get_if<ev::Resized>(&handler.events.back());
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->width, 500.0f);
  // A placement holds x, y, width, height and the maximized flag, so index 2 is the new width.
  EXPECT_EQ(handler.placements.back()[2], 500);
  // A minimized window skips the size check but still draws.
  ow::ShowWindow(hwnd, ow::SW_MINIMIZE);
  handler.calls.clear();
  pump();
  EXPECT_EQ(handler.count("on_resize"), 0u);
  // Minimizing must not be reported as a resize to a tiny or empty area, yet the handler is still
  // asked to draw.
  EXPECT_EQ(handler.count("redraw"), 1u);
}

TEST_F(PumpFixture, BackdropAndDarkModeRequests) {
  struct Case {
    std::uint8_t value;
    std::uint8_t backdrop;
  };
  // Values 2 and 3 are kept, while 7 and 9 fall back to 0. Windows receives the stored value plus
  // one, so backdrop 2 is sent as 3.
  for (const Case c : {Case{2, 2}, Case{7, 0}, Case{9, 0}, Case{3, 3}}) {
    handler.requests = {PlatformRequest::make(fs::kRequestBackdrop, c.value)};
    fake->clear_calls();
    pump();
    EXPECT_EQ(state.backdrop, c.backdrop) << int(c.value);
    const auto dwm = fake->calls("DwmSetWindowAttribute");
    // A change to one setting applies all six frame attributes again in a fixed order, which is
    // why the tests can pick a call by its index.
    ASSERT_EQ(dwm.size(), 6u);
    EXPECT_EQ(dwm[2].args[2], c.backdrop + 1);
  }
  handler.requests = {PlatformRequest::make(fs::kRequestDarkMode, 1)};
  fake->clear_calls();
  pump();
  EXPECT_TRUE(state.dark);
  EXPECT_EQ(fake->calls("DwmSetWindowAttribute").at(0).args[2], 1);
}

TEST_F(PumpFixture, PointerLockPinsTheCursorAndRawMotionsAreSummed) {
  ow::SetCursorPos(2000, -40);  // outside the client area at (100, 50)-(500, 350)
  handler.requests = {PlatformRequest::make(fs::kRequestPointerLock, 1)};
  fake->clear_calls();
  pump();
  ow::POINT p;
  ow::GetCursorPos(&p);
  // The cursor starts outside and is moved to the nearest allowed point: 2000 becomes 500 - 2 =
  // 498 and -40 becomes 50 + 1 = 51.
  EXPECT_EQ(p, (ow::POINT{498, 51}));  // [left + 1, right - 2] x [top + 1, bottom - 2]
  EXPECT_EQ(state.pinned, p);
  EXPECT_TRUE(state.lock_mode);
  const auto reg = fake->calls("RegisterRawInputDevices");
  ASSERT_EQ(reg.size(), 1u);
  // The registration names this window as the target, so raw input is delivered to its procedure.
  EXPECT_EQ(reg[0].args, (std::vector<std::int64_t>{1, 2, 0, reinterpret_cast<std::intptr_t>(hwnd)}));
  EXPECT_EQ(fake->calls("ClipCursor").at(0).args, (std::vector<std::int64_t>{100, 50, 500, 350}));

  fake->raw_mouse(hwnd, 3, -2);
  fake->raw_mouse(hwnd, 4, 5);
  // Moves the cursor away as a real mouse would. Handling the raw input has to put it back on the
  // pinned point and must not queue a move for it.
  ow::SetCursorPos(10, 10);
  dispatch_all();
  ASSERT_EQ(state.queue.size(), 1u);
  const auto* m = std::get_if<ev::RawMotion>(&state.queue[0]);
  ASSERT_NE(m, nullptr);
  // Raw motions waiting in the queue are added into one event: 3 + 4 = 7 and -2 + 5 = 3.
  EXPECT_FLOAT_EQ(m->dx, 7.0f);
  EXPECT_FLOAT_EQ(m->dy, 3.0f);
  ow::GetCursorPos(&p);
  EXPECT_EQ(p, state.pinned);  // put back

  handler.requests = {PlatformRequest::make(fs::kRequestPointerLock, 0)};
  fake->clear_calls();
  pump();
  EXPECT_FALSE(state.lock_mode);
  // Removing a raw input device requires a null target window, so the last argument is 0 here and
  // not the handle.
  EXPECT_EQ(fake->calls("RegisterRawInputDevices").at(0).args,
            (std::vector<std::int64_t>{1, 2, static_cast<std::int64_t>(ow::RIDEV_REMOVE), 0}));
  // A call without a rectangle frees the cursor from the client area.
  EXPECT_TRUE(fake->calls("ClipCursor").at(0).args.empty());
  // Unlocked, raw motion is not turned into events.
  fake->raw_mouse(hwnd, 3, 3);
  dispatch_all();
  EXPECT_TRUE(state.queue.empty());
}

TEST_F(PumpFixture, OpenUrlRequestsPassTheSharedCheck) {
  // Opening a URL succeeds through a harmless program, so the test starts no browser.
  oslayer::process::set_opener(std::filesystem::path("/bin/true"));
  struct Case {
    std::string url;
    bool opened;
  };
  // The scheme is compared without regard to case and needs something after it. Control
  // characters, leading blanks and other schemes are refused, as is the last URL with its 8 + 8185
  // = 8193 characters. The literal is split after \x01 because b is a hexadecimal digit and would
  // otherwise join the escape.
  const Case cases[] = {
      {"https://example.com/a", true}, {"HTTP://EXAMPLE.COM", true}, {"mailto:a@example.com", true},
      {"mailto:", false},              {"http:/x", false},          {"https://", false},
      {" https://example.com", false}, {"file:///etc/passwd", false}, {"https://a\x01" "b", false},
      {"https://" + std::string(8185, 'a'), false},
  };
  for (const Case& c : cases) {
    handler.requests = {PlatformRequest::make(fs::kRequestOpenUrl)};
    handler.requests[0].text = c.url;
    fake->clear_calls();
    pump();
    const auto opened = fake->calls("ShellExecuteW");
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url.substr(0, 40);
    if (c.opened && !opened.empty()) {
      // An accepted URL reaches the system exactly as written, so the upper-case one is not
      // rewritten.
      EXPECT_EQ(opened[0].text, c.url);
    }
  }
  // The opener is global to the process layer and must be reset, or later tests would keep using
  // this one.
  oslayer::process::set_opener(std::nullopt);
}

TEST_F(PumpFixture, WindowCommandsCreateUpdateAndCloseViewports) {
  WindowCommand c;
  c.viewport = 0;  // ignored
  c.title = "zero";
  c.width = 100;
  c.height = 80;
  handler.commands = {c};
  pump();
  // Id 0 never creates a viewport, even when the rest of the command is complete.
  EXPECT_TRUE(state.viewports.empty());

  c.viewport = 7;
  c.title = "tools";
  c.decorated = 1;
  handler.commands = {c};
  pump();
  ASSERT_EQ(state.viewports.size(), 1u);
  // The handle is copied because the viewport's entry is removed later, while the test still asks
  // whether the window exists.
  const ow::HWND v = state.viewports[0].hwnd;
  EXPECT_NE(ow::IsWindow(v), ow::FALSE);
  EXPECT_EQ(state.viewports[0].width, 100u);
  EXPECT_TRUE(state.viewports[0].no_activate);
  // A new viewport is drawn in the same pump that creates it.
  EXPECT_EQ(handler.count("redraw_viewport"), 1u);

  c.title = "tools 2";
  handler.commands = {c};  // the same id updates
  pump();
  // Commands are matched by id: a known id changes the existing window, so the handle v stays
  // valid and takes the new title.
  ASSERT_EQ(state.viewports.size(), 1u);
  std::array<char16_t, 16> title{};
  ow::GetWindowTextW(v, title.data(), 16);
  EXPECT_EQ(std::u16string(title.data()), u"tools 2");

  // WM_CLOSE on the viewport, allowed: closed at the next frame.
  ow::SendMessageW(v, ow::WM_CLOSE, 0, 0);
  // The procedure marks the viewport and returns. Destroying it waits for the pump, so the entry
  // and window are not removed while the window's own procedure is running.
  EXPECT_TRUE(state.viewports[0].close_requested);
  pump();
  EXPECT_TRUE(state.viewports.empty());
  EXPECT_EQ(ow::IsWindow(v), ow::FALSE);
  EXPECT_EQ(handler.count("close_viewport"), 1u);

  WindowCommand close;
  close.viewport = 9;
  close.close = 1;
  handler.commands = {close};  // unknown id: nothing
  pump();
  // Still the one close from before: closing an unknown id does not call the handler.
  EXPECT_EQ(handler.count("close_viewport"), 1u);
}

TEST_F(PumpFixture, SettingChangesReachTheRunnerAndTheFrame) {
  ow::DisplaySettings settings;
  settings.high_contrast = true;
  fake->set_settings(settings);
  fake->clear_calls();
  ow::SendMessageW(hwnd, ow::WM_SETTINGCHANGE, 0, 0);
  // The new settings are compared with those in the state, and the handler hears of a difference.
  // Repeating the message below therefore adds no call.
  EXPECT_EQ(handler.count("set_high_contrast"), 1u);
  EXPECT_TRUE(state.high_contrast);
  EXPECT_TRUE(state.redraw_wanted);
  const auto dwm = fake->calls("DwmSetWindowAttribute");
  ASSERT_EQ(dwm.size(), 6u);
  EXPECT_EQ(dwm[3].args[2], 0);  // light and high contrast: a black border
  ow::SendMessageW(hwnd, ow::WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(handler.count("set_high_contrast"), 1u);  // unchanged: no call
}

TEST_F(PumpFixture, AViewportDpiChangeKeepsTheMainScale) {
  WindowCommand c;
  c.viewport = 3;
  c.width = 100;
  c.height = 100;
  handler.commands = {c};
  pump();
  ASSERT_EQ(state.viewports.size(), 1u);
  const ow::HWND v = state.viewports[0].hwnd;
  ow::RECT suggested{0, 0, 200, 200};
  ow::SendMessageW(v, ow::WM_DPICHANGED, ow::MAKEWPARAM(192, 192), reinterpret_cast<ow::LPARAM>(&suggested));
  // The scale is the DPI over 96, so 192 gives 2. It is stored in the viewport's entry; writing it
  // to the main window's state would change the layout of the wrong window.
  EXPECT_FLOAT_EQ(state.viewports[0].scale, 2.0f);
  EXPECT_EQ(handler.count("on_scale_changed"), 0u);
  EXPECT_FLOAT_EQ(state.scale, 1.0f);
  EXPECT_TRUE(state.redraw_wanted);
}

TEST_F(PumpFixture, SizeLimitsAndDpiScaledSizes) {
  // No minimum: the default handling.
  ow::MINMAXINFO info;
  ow::SendMessageW(hwnd, ow::WM_GETMINMAXINFO, 0, reinterpret_cast<ow::LPARAM>(&info));
  // Without a minimum the structure is left as it was, with its zeros.
  EXPECT_EQ(info.ptMinTrackSize.x, 0);
  // A minimum of 200 x 0 logical at scale 1.5 on a popup (no frame).
  state.min_width = 200;
  state.scale = 1.5f;
  ow::SendMessageW(hwnd, ow::WM_GETMINMAXINFO, 0, reinterpret_cast<ow::LPARAM>(&info));
  // The logical minimum is multiplied by the scale, 200 * 1.5 = 300. A popup has no frame to add,
  // and a minimum of 0 stays 0.
  EXPECT_EQ(info.ptMinTrackSize.x, 300);
  EXPECT_EQ(info.ptMinTrackSize.y, 0);

  // The client size at the new DPI: 400 x 300 at scale 1.5 is 266.67 x 200
  // logical, 533 x 400 at 192 DPI.
  ow::SIZE size;
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_GETDPISCALEDSIZE, 192, reinterpret_cast<ow::LPARAM>(&size)), 1);
  EXPECT_EQ(size.cx, 533);
  EXPECT_EQ(size.cy, 400);
  // A DPI of 0 gives no usable scale, so the message is not answered with a size.
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_GETDPISCALEDSIZE, 0, reinterpret_cast<ow::LPARAM>(&size)), 0);
}

TEST_F(PumpFixture, AMaximizedCustomFrameStaysInsideTheWorkArea) {
  state.custom_frame = true;
  ow::ShowWindow(hwnd, ow::SW_MAXIMIZE);
  ow::NCCALCSIZE_PARAMS params;
  // A maximized window reaches past the screen by its frame, here 8 pixels on each side. Taking
  // that whole rectangle as client area would hide its edges, so it is cut to the work area.
  params.rgrc[0] = {-8, -8, 1928, 1088};
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_NCCALCSIZE, ow::TRUE, reinterpret_cast<ow::LPARAM>(&params)), 0);
  EXPECT_EQ(params.rgrc[0], (ow::RECT{0, 0, 1920, 1040}));
  ow::ShowWindow(hwnd, ow::SW_RESTORE);
  params.rgrc[0] = {-8, -8, 500, 500};
  // Returning 0 without shrinking the rectangle makes the full window client area, which removes
  // the system frame.
  EXPECT_EQ(ow::SendMessageW(hwnd, ow::WM_NCCALCSIZE, ow::TRUE, reinterpret_cast<ow::LPARAM>(&params)), 0);
  EXPECT_EQ(params.rgrc[0], (ow::RECT{-8, -8, 500, 500}));  // the whole window is client area
}

TEST_F(PumpFixture, AMaximizedWindowReportsItsLastNormalPlacement) {
  el::record_window_placement(state);
  const auto normal = handler.placements.back();
  EXPECT_EQ(normal, (std::array<std::int64_t, 5>{100, 50, 400, 300, 0}));
  ow::ShowWindow(hwnd, ow::SW_MAXIMIZE);
  el::record_window_placement(state);
  // The position and size stay those of the normal window and just the flag changes, so a window
  // reopened from this record can be restored to its old size.
  EXPECT_EQ(handler.placements.back(), (std::array<std::int64_t, 5>{100, 50, 400, 300, 1}));
}

TEST_F(PumpFixture, WindowRequestsBecomeWindowCalls) {
  const auto h = reinterpret_cast<std::intptr_t>(hwnd);
  const auto topmost = reinterpret_cast<std::intptr_t>(ow::HWND_TOPMOST);
  const auto no_topmost = reinterpret_cast<std::intptr_t>(ow::HWND_NOTOPMOST);
  const ow::UINT size_only = ow::SWP_NOMOVE | ow::SWP_NOZORDER | ow::SWP_NOACTIVATE;
  const ow::UINT move_only = ow::SWP_NOSIZE | ow::SWP_NOZORDER | ow::SWP_NOACTIVATE;
  // Each case pairs a request with the system call it must cause, the exact arguments, and whether
  // another frame is wanted.
  struct Case {
    PlatformRequest request;
    std::string function;
    std::vector<std::int64_t> args;
    bool redraw;
  };
  auto with = [](std::uint8_t kind, std::uint8_t arg, std::array<float, 4> values, std::string text = {}) {
    PlatformRequest r = PlatformRequest::make(kind, arg);
    r.values = values;
    r.text = std::move(text);
    return r;
  };
  state.scale = 1.5f;
  // Sizes and positions are logical and scaled by 1.5. A height of 0.2 gives 0.3 and is raised to
  // 1 pixel, and a position of -3 gives -4.5, which rounds to -5.
  const Case cases[] = {
      {with(fs::kRequestMaximize, 0, {}), "ShowWindow", {h, ow::SW_SHOWMAXIMIZED}, true},
      {with(fs::kRequestRestore, 0, {}), "ShowWindow", {h, ow::SW_RESTORE}, true},
      {with(fs::kRequestClose, 0, {}), "PostMessageW", {h, ow::WM_CLOSE, 0, 0}, false},
      {with(fs::kRequestQuit, 0, {}), "PostQuitMessage", {0}, false},
      {with(fs::kRequestSetTitle, 0, {}, "Über"), "SetWindowTextW", {h}, false},
      {with(fs::kRequestSetInnerSize, 0, {200.0f, 0.2f}), "SetWindowPos", {h, 0, 0, 0, 300, 1, size_only}, true},
      {with(fs::kRequestSetOuterPosition, 0, {10.0f, -3.0f}), "SetWindowPos", {h, 0, 15, -5, 0, 0, move_only}, false},
      {with(fs::kRequestAlwaysOnTop, 1, {}), "SetWindowPos",
       {h, topmost, 0, 0, 0, 0, ow::SWP_NOMOVE | ow::SWP_NOSIZE | ow::SWP_NOACTIVATE}, false},
      {with(fs::kRequestAlwaysOnTop, 0, {}), "SetWindowPos",
       {h, no_topmost, 0, 0, 0, 0, ow::SWP_NOMOVE | ow::SWP_NOSIZE | ow::SWP_NOACTIVATE}, false},
      {with(fs::kRequestMinimize, 0, {}), "ShowWindow", {h, ow::SW_MINIMIZE}, false},
      {with(fs::kRequestShowKeyboard, 0, {}), "ITipInvocation::Toggle",
       {reinterpret_cast<std::intptr_t>(ow::GetDesktopWindow())}, false},
      {with(fs::kRequestHideKeyboard, 0, {}), "IInputPane2::TryHide", {}, false},
  };
  for (const Case& c : cases) {
    // A minimize request leaves the window iconic, so it is restored before the next case. The
    // scale, flag and call list are reset afterwards because restoring may touch them.
    if (ow::IsIconic(hwnd) != ow::FALSE) ow::ShowWindow(hwnd, ow::SW_RESTORE);
    state.scale = 1.5f;
    state.redraw_wanted = false;
    fake->clear_calls();
    // Applied directly and not through a pump, so the recorded calls come from the request and not
    // from drawing a frame.
    el::apply_request(state, c.request);
    const auto calls = fake->calls(c.function);
    ASSERT_FALSE(calls.empty()) << c.function;
    EXPECT_EQ(calls[0].args, c.args) << c.function << " " << int(c.request.kind);
    EXPECT_EQ(state.redraw_wanted, c.redraw) << int(c.request.kind);
    if (c.request.kind == fs::kRequestSetTitle) {
      EXPECT_EQ(calls[0].text, "Über");
    }
  }
  // These messages must be gone before the drag, whose own posted message is examined next.
  dispatch_all();  // the posted close and quit

  // The caption drag: the capture goes, Windows gets the caption press at
  // the cursor, and the application sees its button released.
  ow::SetCursorPos(300, 120);
  // There has to be a held button for the drag to give up. Once Windows takes over the move, this
  // window will not see the real release.
  state.held_buttons = 1;
  state.queue.clear();  // the focus events of the earlier window commands
  fake->clear_calls();
  el::apply_request(state, PlatformRequest::make(fs::kRequestBeginDrag));
  EXPECT_EQ(fake->calls("PostMessageW").at(0).args,
            (std::vector<std::int64_t>{h, ow::WM_NCLBUTTONDOWN, ow::HTCAPTION, ow::MAKELPARAM(300, 120)}));
  EXPECT_EQ(fake->calls("ReleaseCapture").size(), 1u);
  EXPECT_EQ(state.held_buttons, 0);
  ASSERT_EQ(state.queue.size(), 1u);
  const auto* up = std::get_if<ev::PointerReleased>(&state.queue[0]);
  ASSERT_NE(up, nullptr);
  // The release is placed at -1, the same position used when the pointer leaves, so it does not
  // count as a click on what was under the cursor.
  EXPECT_FLOAT_EQ(up->x, -1.0f);
  state.queue.clear();
  ow::MSG msg;
  // Removes the caption press without dispatching it, as its default handling would start a window
  // move.
  while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE) != ow::FALSE) {
  }
}

TEST_F(PumpFixture, DisplayChangesReachTheRunnerOnlyWhenTheyDiffer) {
  // Starts from the display's real values, so the first message finds nothing new. It still asks
  // for a frame, but the handler is not told.
  state.display = welmo_platform::win32::display::query_display_info(hwnd);
  ow::SendMessageW(hwnd, ow::WM_DISPLAYCHANGE, 0, 0);
  EXPECT_EQ(handler.count("set_display_info"), 0u);
  EXPECT_TRUE(state.redraw_wanted);
  ow::DisplaySettings s;
  s.composition_numerator = 144;
  fake->set_settings(s);
  ow::SendMessageW(hwnd, ow::WM_DISPLAYCHANGE, 0, 0);
  EXPECT_EQ(handler.count("set_display_info"), 1u);
  // Tells the next frame that the display differs, in addition to the handler call made at once.
  EXPECT_TRUE(state.display_changed);
  EXPECT_FLOAT_EQ(state.display.refresh_hz, 144.0f);
}

TEST_F(PumpFixture, AFailureInAViewportProcedureIsRecordedWithItsOwnMessage) {
  WindowCommand c;
  c.viewport = 4;
  c.width = 50;
  c.height = 50;
  handler.commands = {c};
  pump();
  ASSERT_EQ(state.viewports.size(), 1u);
  handler.hook = [](const std::string& slot) {
    // Throws an int, not a std::exception, so the procedure has to catch everything. An exception
    // must not travel through the system's code that called the procedure.
    if (slot == "allow_close_viewport") throw 7;
  };
  EXPECT_EQ(ow::SendMessageW(state.viewports[0].hwnd, ow::WM_CLOSE, 0, 0), 0);
  handler.hook = nullptr;
  // The viewport procedure records its own text, which shows where a failure came from.
  EXPECT_EQ(handler.failures, std::vector<std::string>{el::kViewportFailure});
  EXPECT_TRUE(state.failure);
  EXPECT_FALSE(el::in_frame());  // the guard was released on the way out
  ow::MSG msg;
  // A failure also posts a quit message, which is how the message loop learns that it must stop.
  bool quit = false;
  while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE) != ow::FALSE) quit = quit || msg.message == ow::WM_QUIT;
  EXPECT_TRUE(quit);
  state.failure = nullptr;
}

TEST_F(PumpFixture, AccessibilityActionsAreQueuedUpTo64AndDrainedByTheFrame) {
  namespace qa = welmo_platform::a11y_actions;
  // The queue is reached without the state, so it is shared by all users of this function. It
  // takes 64 actions and refuses the next by returning false.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(qa::queue_a11y_action(static_cast<std::uint64_t>(i), act::Invoke{}));
  EXPECT_FALSE(qa::queue_a11y_action(64, act::SetValue{"dropped"}));
  pump();
  ASSERT_EQ(handler.actions.size(), 64u);
  // Actions are handed over in the order they were queued, and the refused one does not appear:
  // the last id is 63.
  EXPECT_EQ(handler.actions.front().first, 0u);
  EXPECT_EQ(handler.actions.back().first, 63u);
  EXPECT_EQ(handler.actions.back().second, 1u);  // Invoke
  // The pump emptied the queue, so there is room again.
  EXPECT_TRUE(qa::queue_a11y_action(5, act::Toggle{}));
  pump();
  EXPECT_EQ(handler.actions.size(), 65u);
  EXPECT_EQ(handler.actions.back().second, 2u);
}

}  // namespace win32_pump_test

namespace win32_pump_test {

// The attribute values of the DwmSetWindowAttribute calls on a window, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> frame_attributes(const ow::FakeDisplay& fake, ow::HWND hwnd) {
  // The recorded arguments are window, attribute and value. Filtering by window keeps attributes
  // set on viewports out of the result.
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& c : fake.calls("DwmSetWindowAttribute"))
    if (c.args.at(0) == static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(hwnd)))
      out.emplace_back(c.args.at(1), c.args.at(2));
  return out;
}

TEST_F(PumpFixture, HighContrastSwitchedOnInTheSystemReachesTheRunnerAndTheFrame) {
  state.dark = true;
  fake->clear_calls();
  ow::DisplaySettings settings;
  settings.high_contrast = true;
  // Unlike set_settings, this also announces the change to the windows, so the messages have to be
  // dispatched before anything is seen.
  fake->change_settings(settings);
  dispatch_all();
  // The pair is high contrast and reduced motion, in that order.
  EXPECT_EQ(handler.contrast_calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_TRUE(state.high_contrast);
  EXPECT_TRUE(state.redraw_wanted);
  // Re-applied in order, the border now the contrast white of a dark frame.
  using Attrs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(frame_attributes(*fake, hwnd),
            (Attrs{{20, 1}, {33, 2}, {38, 1}, {34, 0x00FFFFFF}, {35, 0x001E1917}, {36, 0x00F4F4F5}}));

  // A broadcast that changes neither setting reaches nobody.
  fake->clear_calls();
  fake->change_settings(settings);
  // The same settings are announced again. Unless they were compared, each system broadcast would
  // repeat the handler call and reset the frame.
  dispatch_all();
  EXPECT_EQ(handler.contrast_calls.size(), 1u);
  EXPECT_TRUE(frame_attributes(*fake, hwnd).empty());

  // Client-area animations switched off: reduced motion, with high contrast kept.
  settings.client_area_animation = false;
  fake->change_settings(settings);
  dispatch_all();
  // Both values are sent together, so a change to one must repeat the current value of the other.
  EXPECT_EQ(handler.contrast_calls.back(), (std::pair{true, true}));
}

TEST_F(PumpFixture, ADpiChangeRemakesTheWindowIcons) {
  // A single pixel is enough, since the test looks at the size of the icons made and not at their
  // picture.
  state.icon = welmo_platform::IconPixels{{0, 0, 255, 255}, 1, 1};
  ow::RECT suggested{100, 50, 700, 500};
  ow::SendMessageW(hwnd, ow::WM_DPICHANGED, ow::MAKEWPARAM(144, 144), reinterpret_cast<ow::LPARAM>(&suggested));
  ASSERT_NE(state.big_icon, nullptr);
  // The sizes are 32 and 16 at 96 DPI. At 144 they grow by 1.5 to 48 and 24, and going back to 96
  // gives 32 again.
  EXPECT_EQ(ow::icon_record(state.big_icon)->width, 48);
  EXPECT_EQ(ow::icon_record(state.small_icon)->width, 24);
  const ow::HICON earlier = state.big_icon;
  ow::SendMessageW(hwnd, ow::WM_DPICHANGED, ow::MAKEWPARAM(96, 96), reinterpret_cast<ow::LPARAM>(&suggested));
  EXPECT_EQ(ow::icon_record(state.big_icon)->width, 32);
  EXPECT_FALSE(ow::icon_record(earlier));  // destroyed when replaced
  // The test destroys these and clears the handles, so the next DPI change does not find icons
  // that no longer exist.
  ow::DestroyIcon(state.big_icon);
  ow::DestroyIcon(state.small_icon);
  state.big_icon = state.small_icon = nullptr;

  // Without a custom icon the resource icons come back at the new size.
  state.icon.reset();
  fake->clear_calls();
  ow::SendMessageW(hwnd, ow::WM_DPICHANGED, ow::MAKEWPARAM(144, 144), reinterpret_cast<ow::LPARAM>(&suggested));
  EXPECT_EQ(state.big_icon, nullptr);
  std::vector<std::int64_t> sent;
  // Looks through the messages the window received: argument 1 is the message and argument 3 its
  // LPARAM, which for WM_SETICON is the icon handle. The big icon is expected before the small
  // one.
  for (const auto& c : fake->calls("wndproc"))
    if (c.args.at(1) == ow::WM_SETICON) sent.push_back(c.args.at(3));
  // A shared icon gives the same handle each time it is loaded at one size, so it can be compared
  // with what was sent. Shared icons are not owned by the state, hence its null handle.
  const auto shared = [](int size) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(
        ow::LoadImageW(nullptr, ow::MAKEINTRESOURCEW(1), ow::IMAGE_ICON, size, size, ow::LR_SHARED)));
  };
  EXPECT_EQ(sent, (std::vector<std::int64_t>{shared(48), shared(24)}));
}

TEST_F(PumpFixture, ControllersArePolledOncePerFrameOnlyWithXInput) {
  ow::XINPUT_STATE held;
  held.dwPacketNumber = 1;
  held.Gamepad.wButtons = 0x1000;
  // The controller is connected before XInput is loaded, so the first part proves that the lack of
  // a module, and not of a controller, stops the polling.
  ow::input::set_controller(0, held);
  {
    // No XInput module: nothing is loaded, polled or reported.
    oslayer::modules::Override o;
    o.set_absent("xinput1_4.dll", true);
    o.set_absent("xinput9_1_0.dll", true);
    // Loaded while both names are hidden. The override ends with the block, so the later load can
    // find a module.
    state.gamepad.load();
  }
  pump();
  EXPECT_TRUE(fake->calls("XInputGetState").empty());
  for (const auto& e : handler.events) EXPECT_FALSE(std::holds_alternative<ev::GamepadButton>(e));

  // With it: the held button reaches the runner in the frame.
  state.gamepad.load();
  handler.events.clear();
  pump();
  ASSERT_FALSE(handler.events.empty());
  const auto* button = std::get_if<ev::GamepadButton>(&handler.events.front());
  ASSERT_NE(button, nullptr);
  // Button mask 0x1000 is reported as button 0. A button already held at the first poll counts as
  // a new press.
  EXPECT_EQ(button->button, 0);
  EXPECT_EQ(button->pressed, 1);
  // Controllers live in a table outside the fixture, so the test has to empty it.
  ow::input::clear_controllers();
}

TEST_F(PumpFixture, AFailedSlotWaitsForADeviceChangeAndHalfASecond) {
  state.gamepad.load();
  pump();  // no controllers: every slot drops out
  ow::XINPUT_STATE held;
  held.dwPacketNumber = 1;
  held.Gamepad.wButtons = 0x1000;
  // The controller appears in slot 2 after that slot was dropped. Nothing reads it until a device
  // change allows a new probe.
  ow::input::set_controller(2, held);
  const auto reads = [&] { return fake->calls("XInputGetState").size(); };
  const auto buttons = [&] {
    std::size_t n = 0;
    for (const auto& e : handler.events) n += std::holds_alternative<ev::GamepadButton>(e) ? 1 : 0;
    return n;
  };
  fake->clear_calls();
  pump();
  EXPECT_EQ(reads(), 0u);

  // A removal still pending is not a change of devices yet.
  constexpr ow::WPARAM kDeviceRemovePending = 0x8003;
  ow::SendMessageW(hwnd, ow::WM_DEVICECHANGE, kDeviceRemovePending, 0);
  fake->manual_clock().advance(10'000'000);
  pump();
  // Even a full second later there is no read, so waiting alone does not bring a slot back; a
  // suitable device message is needed as well.
  EXPECT_EQ(reads(), 0u);

  constexpr ow::WPARAM kDevNodesChanged = 0x0007;
  ow::SendMessageW(hwnd, ow::WM_DEVICECHANGE, kDevNodesChanged, 0);
  // The half second runs from the device message: 4'990'000 ticks are 0.499 s, and the further
  // 10'000 make 0.5 s, when the slots become due.
  fake->manual_clock().advance(4'990'000);  // 0.499 s
  pump();
  EXPECT_EQ(reads(), 0u);
  EXPECT_EQ(buttons(), 0u);
  fake->manual_clock().advance(10'000);
  pump();
  EXPECT_EQ(reads(), 4u);  // all four probed again; only slot 2 answers
  EXPECT_EQ(buttons(), 1u);
  pump();
  // One more read, not four: the three slots that failed have dropped out again and just slot 2 is
  // polled.
  EXPECT_EQ(reads(), 5u);
  ow::input::clear_controllers();
}

}  // namespace win32_pump_test
