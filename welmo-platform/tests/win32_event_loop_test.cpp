/*
 * Drives the window event loop against a scripted FakeDisplay and checks the recorded system
 * calls, the runner callbacks on FakeHandler and the readings of a manual clock. Most tests queue
 * closures with script_idle before run_event_loop starts; the closures post or send messages to
 * the main window while the loop runs, and the records are compared after it returns. Hooks on the
 * handler run inside its callbacks, so they can note times, throw, or send messages in the middle
 * of a frame. Cases that depend on a process exit code or on a lookup done once per process run in
 * a child process and answer through its exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fake_handler.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/process.hpp"
#include "oslayer/win32.hpp"
#include "oslayer/registry.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-platform/a11y_actions.hpp"
#include "welmo-platform/win32/event_loop.hpp"

namespace win32_event_loop_test {

namespace ow = oslayer::win32;
namespace el = welmo_platform::win32::event_loop;
namespace ev = welmo_core::input::event;
namespace fs = welmo_core::frame_start;
using welmo_platform::window_handler::FrameOutcome;
using welmo_core::frame_start::PlatformRequest;
using welmo_platform::WindowAttributes;
using welmo_platform::testing::FakeHandler;

// Base window for the tests, which copy it and change single fields. The inner size of 320 by 200
// is what the handler is later expected to see.
WindowAttributes attributes() {
  WindowAttributes a;
  a.title = "Welmo";
  a.inner_width = 320;
  a.inner_height = 200;
  a.has_position = true;
  a.x = 100;
  a.y = 80;
  return a;
}

// Returns null when no window of the main class exists, which the tests also use as proof that the
// window was destroyed.
ow::HWND main_window(const ow::FakeDisplay& fake) {
  for (const ow::WindowSnapshot& s : fake.windows())
    if (s.class_name == el::kMainClass) return s.hwnd;
  return nullptr;
}

// Index of the first call to the function whose last arguments equal args_tail, or -1. Matching
// from the end lets a caller leave out the leading window handle: {DWMWA_CLOAK, 1} matches
// arguments of the form handle, attribute, value. An empty tail matches on the name alone.
std::ptrdiff_t position(const std::vector<ow::Call>& calls, std::string_view function,
                        std::vector<std::int64_t> args_tail = {}) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].function != function) continue;
    const auto& a = calls[i].args;
    // The size test has to come first: stepping back from the end by more arguments than the call
    // has would leave the vector.
    if (args_tail.size() <= a.size() && std::equal(args_tail.begin(), args_tail.end(), a.end() - static_cast<std::ptrdiff_t>(args_tail.size())))
      return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// Members are built in this order, so the display exists before the scope installs it, and the
// scope is taken down before the fixture lets go of the display.
struct LoopFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  FakeHandler handler;

  // Posts to the main window from the idle script.
  std::function<void()> post(ow::UINT message, ow::WPARAM wp = 0, ow::LPARAM lp = 0) {
    // The window is looked up when the closure runs. At the time the script is written the loop
    // has not started and there is no window to find.
    return [this, message, wp, lp] { ow::PostMessageW(main_window(*fake), message, wp, lp); };
  }
};

TEST_F(LoopFixture, StartsCloakedShowsAfterTheFirstFrameAndStopsWakesBeforeDestroying) {
  // Starts as true so that the check below also fails when DestroyWindow is not observed or the
  // handler was given no flag.
  bool alive_at_destroy = true;
  // The flag is read at the moment of the call. Reading it after the run would show only its final
  // state, not whether it was cleared before the window went.
  fake->observe_calls([&](const ow::Call& c) {
    if (c.function == "DestroyWindow" && handler.alive) alive_at_destroy = handler.alive->load();
  });
  fake->script_idle({post(ow::WM_CLOSE)});
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  // The observer holds references to locals of this test, while the display belongs to the fixture
  // and outlives them.
  fake->observe_calls(nullptr);
  EXPECT_EQ(fake->stalls(), 0u);

  const auto calls = fake->calls();
  const auto cloak_on = position(calls, "DwmSetWindowAttribute", {ow::DWMWA_CLOAK, 1});
  const auto first_blit = position(calls, "BitBlt");
  const auto show = position(calls, "ShowWindow");
  const auto cloak_off = position(calls, "DwmSetWindowAttribute", {ow::DWMWA_CLOAK, 0});
  // A call that was not made has position -1, which would satisfy the first comparison below, so
  // its presence is asserted before the order is checked.
  ASSERT_GE(cloak_on, 0);
  // The whole start-up order is cloak, first blit, show, uncloak: the window is shown while still
  // cloaked, and uncloaked when it already has a picture.
  EXPECT_LT(cloak_on, first_blit);
  EXPECT_LT(first_blit, show);
  EXPECT_LT(show, cloak_off);

  // The frame attributes come before the cloak, in their order.
  std::vector<std::int64_t> attrs;
  for (std::ptrdiff_t i = 0; i < cloak_on; ++i)
    if (calls[static_cast<std::size_t>(i)].function == "DwmSetWindowAttribute")
      attrs.push_back(calls[static_cast<std::size_t>(i)].args[1]);
  EXPECT_EQ(attrs, (std::vector<std::int64_t>{20, 33, 38, 34, 35, 36}));

  // Runner start-up order, the first frame after it.
  // The menu description is asked for before the window is made.
  const std::vector<std::string> start(handler.calls.begin(), handler.calls.begin() + 6);
  EXPECT_EQ(start, (std::vector<std::string>{"menu_bar", "on_window_attached", "on_theme_changed", "set_high_contrast",
                                             "save_window_placement", "set_display_info"}));
  // The six start-up callbacks hold indexes 0 to 5, so anything above 5 comes after all of them.
  EXPECT_GT(handler.index_of("redraw"), 5);
  EXPECT_EQ(handler.width, 320u);
  EXPECT_EQ(handler.height, 200u);

  // WindowAlive is cleared before the window goes, so late wakes post nothing.
  EXPECT_FALSE(alive_at_destroy);
  ASSERT_TRUE(handler.alive);
  EXPECT_FALSE(welmo_platform::wake_ui(0x10010, handler.alive));
  EXPECT_EQ(main_window(*fake), nullptr);
  EXPECT_EQ(ow::open_gdi_objects(), 0u);
  // The window's drop target is registered once it is shown and revoked
  // before it goes; the shell's file drops are the fallback only.
  EXPECT_GT(position(calls, "RegisterDragDrop"), cloak_off);
  EXPECT_LT(position(calls, "RevokeDragDrop"), position(calls, "DestroyWindow"));
  EXPECT_EQ(position(calls, "DragAcceptFiles"), -1);

  // System resources: taken after the window is shown, released before it goes.
  EXPECT_EQ(position(calls, "SetProcessDpiAwarenessContext"), 0);
  EXPECT_GT(position(calls, "CoInitializeEx"), cloak_off);
  // Both registrations must be paired with a release; a count of 2 and 2 shows none is left
  // behind.
  EXPECT_EQ(fake->calls("RegisterPowerSettingNotification").size(), 2u);
  EXPECT_EQ(fake->calls("UnregisterPowerSettingNotification").size(), 2u);
  EXPECT_LT(position(calls, "UnregisterPowerSettingNotification"), position(calls, "DestroyWindow"));
  EXPECT_LT(position(calls, "ClipCursor"), position(calls, "DestroyWindow"));
}

TEST_F(LoopFixture, WithoutOleRegistrationShellFileDropsReachTheRunner) {
  // Makes the OLE registration fail, so the loop has to fall back to DragAcceptFiles and
  // WM_DROPFILES.
  fake->fail_calls({"RegisterDragDrop"});
  fake->script_idle({[&] {
                       ow::PostMessageW(main_window(*fake), ow::WM_DROPFILES,
                                        reinterpret_cast<ow::WPARAM>(ow::ole::make_hdrop({u"/art/a.png"})), 0);
                     },
                     post(ow::WM_CLOSE)});
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  EXPECT_GE(position(fake->calls(), "DragAcceptFiles"), 0);
  // A registration that did not succeed must not be revoked.
  EXPECT_TRUE(fake->calls("RevokeDragDrop").empty());
  std::vector<std::vector<std::string>> dropped;
  for (const auto& e : handler.events) {
    if (const auto* d = std::get_if<ev::FilesDropped>(&e)) dropped.push_back(d->files);
    // WM_DROPFILES is sent only when the files are let go, so this path has no hover positions to
    // report.
    EXPECT_FALSE(std::holds_alternative<ev::FileHoverAt>(e));
  }
  EXPECT_EQ(dropped, (std::vector<std::vector<std::string>>{{"/art/a.png"}}));
}

TEST_F(LoopFixture, TheRunnersHotKeysLiveWhileTheWindowIsShown) {
  namespace keys = welmo_core::keys;
  // Two hot keys are wanted but only the first, Ctrl+K with id 7, is expected to be held; the
  // entry with id 8 is not registered.
  handler.wanted_hot_keys = {{1, 0, 0, 0, {keys::kLetterK, 0, 0}, 7}, {0, 0, 0, 0, {keys::kBrowserBack, 0, 0}, 8}};
  std::vector<ow::ole::HotKeyRecord> held;
  fake->script_idle({[&] {
                       // The list has to be copied while the loop runs, because the keys are
                       // released with the window and the list is empty after the run.
                       held = ow::ole::hot_keys();
                       // WM_HOTKEY carries the id in its wParam; that 7 is what must arrive in
                       // hot_key_presses.
                       ow::PostMessageW(main_window(*fake), ow::WM_HOTKEY, 7, 0);
                     },
                     post(ow::WM_CLOSE)});
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(held[0].id, 7);
  EXPECT_EQ(held[0].modifiers, ow::MOD_CONTROL);
  EXPECT_EQ(held[0].vk, 0x4BU);
  EXPECT_EQ(handler.hot_key_presses, (std::vector<std::uint32_t>{7}));
  EXPECT_TRUE(ow::ole::hot_keys().empty());
  const auto calls = fake->calls();
  EXPECT_LT(position(calls, "UnregisterHotKey"), position(calls, "DestroyWindow"));
}

TEST_F(LoopFixture, CloseRefusedOnlySchedulesAFrame) {
  std::size_t frames_before = 0;
  fake->script_idle({
      [&] {
        handler.close_allowed = false;
        // Counted before the close is posted. The next closure runs when the loop is idle again,
        // and by then the refused close must have led to exactly one more frame.
        frames_before = handler.count("redraw");
        ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0);
      },
      [&] {
        EXPECT_EQ(handler.count("redraw"), frames_before + 1);
        EXPECT_NE(main_window(*fake), nullptr);
        // Without lifting the refusal the loop would have no way to end, and the run would finish
        // with a stall.
        handler.close_allowed = true;
        ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0);
      },
  });
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  // One question for each WM_CLOSE: the refused one and the accepted one.
  EXPECT_EQ(handler.count("allow_close"), 2u);
  EXPECT_EQ(fake->stalls(), 0u);
}

TEST_F(LoopFixture, WakesRedrawAndTheFrameTimeIsClamped) {
  fake->script_idle({
      [&] {
        // The clock counts in ticks of 100 ns, so 30,000,000 of them are 3 s, far above the
        // longest frame time the runner may be told.
        fake->manual_clock().advance(30'000'000);  // 3 s
        ow::PostMessageW(main_window(*fake), welmo_platform::kWakeMessage, 0, 0);
      },
      [&] {
        ow::PostMessageW(main_window(*fake), welmo_platform::kWakeMessage, 0, 0);
      },
      post(ow::WM_CLOSE),
  });
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  // The first frame, the one for the focus events of showing the window,
  // then the two woken ones.
  ASSERT_EQ(handler.dts.size(), 4u);
  // Entries 0 and 1 belong to the opening frames. The 3 s step is cut to 0.1 s here; the next wake
  // follows with no clock movement, and its 0 s is raised to 0.0001 s so that the runner is not
  // handed a zero step.
  EXPECT_FLOAT_EQ(handler.dts[2], 0.1f);
  EXPECT_FLOAT_EQ(handler.dts[3], 0.0001f);  // same clock tick
}

TEST_F(LoopFixture, AnimationFramesKeepTheDisplayCadence) {
  std::vector<std::uint64_t> drawn_at;
  // With animation on, frames follow each other without any wake, so no idle script is needed; the
  // hook ends the run by posting the close on the fifth frame.
  handler.animate = true;
  handler.hook = [&](const std::string& slot) {
    if (slot != "redraw") return;
    drawn_at.push_back(fake->manual_clock().now());
    if (drawn_at.size() == 5) ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0);
  };
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  // The gaps are compared from frames 1 and 2 onwards; the one between the two opening frames is
  // left out. A second has 10,000,000 ticks, and 10,000,000 / 60 is 166,666.7, rounded to 166,667.
  ASSERT_EQ(drawn_at.size(), 5u);
  // The compositor reports 60 Hz: one frame every 166,667 ticks of 100 ns,
  // waited for with the high-resolution timer.
  for (std::size_t i = 2; i < drawn_at.size(); ++i) EXPECT_EQ(drawn_at[i] - drawn_at[i - 1], 166'667u) << i;
}

TEST_F(LoopFixture, AnIdleRunnerDeadlineWakesAFrame) {
  // Without the timer, 0.4 ms is waited as 1 ms; with it, as 4,000 units.
  for (const bool timer : {false, true}) {
    FakeHandler h;
    // The second number is in nanoseconds: 400,000 ns are 0.4 ms, or 4,000 ticks of 100 ns. A
    // plain wait in whole milliseconds has to round that up to 1 ms, which is 10,000 ticks.
    h.deadline = welmo_platform::window_handler::Deadline{0, 400'000};
    std::vector<std::uint64_t> drawn_at;
    h.hook = [&](const std::string& slot) {
      if (slot != "redraw") return;
      drawn_at.push_back(fake->manual_clock().now());
      if (drawn_at.size() == 3) ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0);
    };
    // Lives for one pass only, so the timer function is back for the second pass. That pass
    // expects the finer wait, which means the lookup must not be remembered from the run before.
    oslayer::modules::Override o;
    if (!timer) o.set_missing("kernel32.dll", "CreateWaitableTimerExW", true);
    ASSERT_TRUE(el::run_event_loop(attributes(), h).has_value());
    ASSERT_EQ(drawn_at.size(), 3u);
    EXPECT_EQ(drawn_at[2] - drawn_at[1], timer ? 4'000u : 10'000u) << timer;
  }
}

TEST_F(LoopFixture, AFrameStillQueuedOnTheGpuHoldsTheNextOne) {
  // Signalled: the GPU took the frame, nothing is held. Not signalled: the
  // wake waits up to 50 ms for it.
  for (const bool signalled : {true, false}) {
    FakeHandler h;
    // An auto-reset event that starts unsignalled: one SetEvent lets one wait through, after which
    // the event is unsignalled again.
    ow::HANDLE latency = ow::CreateEventW(nullptr, ow::FALSE, ow::FALSE, nullptr);
    FrameOutcome gpu;
    gpu.state = FrameOutcome::kPresentedByGpu;
    // The two opening frames report that the GPU presented them, so the woken frame finds a GPU
    // frame before it and has to ask the latency event.
    h.outcomes = {gpu, gpu};
    h.latency = latency;
    std::uint64_t woken_at = 0;
    std::vector<std::uint64_t> drawn_at;
    h.hook = [&](const std::string& slot) {
      if (slot != "redraw") return;
      drawn_at.push_back(fake->manual_clock().now());
      // Frames 0 and 1: the first and the focus events of showing the window.
      if (drawn_at.size() == 3) ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0);
    };
    fake->script_idle({[&] {
      // Taken in the idle script, after the opening frames, so time spent waiting in those does
      // not count towards the measured hold.
      woken_at = fake->manual_clock().now();
      if (signalled) ow::SetEvent(latency);
      ow::PostMessageW(main_window(*fake), welmo_platform::kWakeMessage, 0, 0);
    }});
    ASSERT_TRUE(el::run_event_loop(attributes(), h).has_value());
    // The loop only borrows the handle through the handler; the test made it and closes it, once
    // the run is over.
    ow::CloseHandle(latency);
    ASSERT_EQ(drawn_at.size(), 3u);
    // 500,000 ticks of 100 ns are the full 50 ms. After that the frame is drawn even though the
    // event was not signalled, so a stuck GPU delays the loop but does not stop it.
    EXPECT_EQ(drawn_at[2] - woken_at, signalled ? 0u : 500'000u) << signalled;
    EXPECT_EQ(fake->stalls(), 0u);
  }
}

TEST_F(LoopFixture, AZeroInnerWidthIsOneLogicalPixel) {
  WindowAttributes a = attributes();
  a.inner_width = 0;
  a.decorated = 0;
  fake->script_idle({post(ow::WM_CLOSE)});
  ASSERT_TRUE(el::run_event_loop(a, handler).has_value());
  EXPECT_EQ(handler.width, 1u);
  // Only the zero is raised; the height keeps the value that was asked for.
  EXPECT_EQ(handler.height, 200u);
}

TEST_F(LoopFixture, AnInfiniteWaitWithNothingScriptedFailsInsteadOfHanging) {
  fake->script_idle({});
  // The run still returns a value after a stall. A result alone therefore does not prove that a
  // window was closed properly, which is why several tests also expect stalls() to be 0.
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  EXPECT_EQ(fake->stalls(), 1u);
}

TEST_F(LoopFixture, LowMemoryIsPolledEveryTwoSecondsAndReportedOnEntry) {
  std::vector<std::uint64_t> idle_at;
  handler.hook = [&](const std::string& slot) {
    // The handler is asked for its next deadline as the loop prepares to wait, so this slot marks
    // each turn of the loop, including those that draw nothing.
    if (slot != "next_deadline") return;
    idle_at.push_back(fake->manual_clock().now());
    // Clearing the condition on the fourth turn ends the timed polling, so the loop becomes idle
    // and the second closure can post the close.
    if (idle_at.size() == 4) ow::input::set_low_memory(false);
  };
  fake->script_idle({[] { ow::input::set_low_memory(true); }, post(ow::WM_CLOSE)});
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  // The condition is shared state outside the fixture. It is cleared here too in case the hook did
  // not get to its fourth turn, so that later tests do not start with low memory.
  ow::input::set_low_memory(false);
  // Memory stays low over several polls but is reported once, when the state is entered and not at
  // each poll.
  EXPECT_EQ(handler.memory_pressure, 1u);
  ASSERT_GE(idle_at.size(), 4u);
  // 20,000,000 ticks of 100 ns are 2 s.
  EXPECT_EQ(idle_at[2] - idle_at[1], 20'000'000u);
  EXPECT_EQ(idle_at[3] - idle_at[2], 20'000'000u);
  EXPECT_EQ(fake->stalls(), 0u);
}

TEST_F(LoopFixture, AFailureInAWindowProcedureIsRecordedAndRaisedAfterTheWindowIsGone) {
  struct Case {
    std::function<void()> thrower;
    std::string message;
  };
  // The second case throws something that is not a std::exception and has no text, so the general
  // kMainFailure message has to stand in.
  const Case cases[] = {
      {[] { throw std::runtime_error("resize went wrong"); }, "resize went wrong"},
      {[] { throw 42; }, el::kMainFailure},
  };
  for (const Case& c : cases) {
    FakeHandler h;
    h.hook = [&](const std::string& slot) {
      // Resizes before the first frame are let through, so the failure comes from the SetWindowPos
      // in the idle script, inside a running window procedure.
      if (slot == "on_resize" && h.count("redraw") > 0) c.thrower();
    };
    fake->script_idle({[&] { ow::SetWindowPos(main_window(*fake), nullptr, 0, 0, 500, 400, ow::SWP_NOMOVE); }});
    // The checks in the catch block do not run when nothing is thrown; this flag makes that case
    // fail as well.
    bool raised = false;
    try {
      (void)el::run_event_loop(attributes(), h);
    } catch (...) {
      raised = true;
      EXPECT_EQ(main_window(*fake), nullptr);  // destroyed first
      EXPECT_EQ(el::failure_message(std::current_exception(), el::kMainFailure), c.message);
    }
    EXPECT_TRUE(raised);
    // The handler must be told the same message as the one raised, and only once.
    EXPECT_EQ(h.failures, std::vector<std::string>{c.message});
    EXPECT_FALSE(h.alive->load());
  }
}

TEST_F(LoopFixture, TheEntryWrapperTurnsARaisedFailureIntoExitCode101) {
  // Runs the program in a child, because run_program's result becomes an exit code. The child
  // builds its own display and handler instead of using the fixture's.
  const auto run = [](bool fail) {
    return vesk_testing::run_in_child([fail] {
      auto display = std::make_shared<ow::FakeDisplay>();
      ow::BackendScope s(display);
      FakeHandler h;
      h.hook = [&](const std::string& slot) {
        if (fail && slot == "on_resize" && h.count("redraw") > 0) throw std::logic_error("bad");
      };
      display->script_idle({[&] {
        ow::HWND w = main_window(*display);
        if (fail) ow::SetWindowPos(w, nullptr, 0, 0, 640, 480, ow::SWP_NOMOVE);
        // Posted in both cases. In the good run it is what ends the loop.
        ow::PostMessageW(w, ow::WM_CLOSE, 0, 0);
      }});
      // The 2 keeps an error returned by the loop apart from a raised failure, which must give
      // 101.
      return el::run_program([&] { return el::run_event_loop(attributes(), h).has_value() ? 0 : 2; });
    });
  };
  EXPECT_EQ(run(true), 101);
  EXPECT_EQ(run(false), 0);
}

// A failure that escapes the program is told before the process ends: its
// line on the error stream, and in the log when events go elsewhere.
TEST(EntryWrapper, AnEscapedFailureIsToldOnTheErrorStreamAndTheLog) {
  const vesk_testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<int()> body;
    bool with_line;
    const char* told;  // empty: nothing
    int code;
  };
  const Case cases[] = {
      {"an exception with a text", [] () -> int { throw std::runtime_error("disk on fire"); }, true,
       "Vesk Client UI error: disk on fire", 101},
      {"one without a text", [] () -> int { throw 7; }, true, "Vesk Client UI error: unknown failure", 101},
      {"no line of the program's own", [] () -> int { throw std::logic_error("bad state"); }, false, "bad state", 101},
      {"no failure", [] { return 3; }, true, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path err = dir / "stderr.txt";
    const int code = vesk_testing::run_in_child([&] {
      // Sends the child's error stream to a file, opened with "w" so each case starts empty. The
      // codes 90 and 91 are the test's own: 90 when the file cannot be opened, 91 when the log is
      // not as expected.
      std::FILE* f = std::freopen(err.c_str(), "w", stderr);
      if (f == nullptr) return 90;
      const vesk_testing::CapturedEvents events;
      const el::FailureLine line = [](std::string_view what) { return "Vesk Client UI error: " + std::string(what); };
      // With an empty FailureLine the text of the exception is told as it is: "bad state" without
      // a prefix.
      const int result = el::run_program(c.body, c.with_line ? line : el::FailureLine{});
      const auto logged = events.at_level(oslayer::events::Level::Error, "welmo_platform::win32::event_loop");
      // Reads as two cases. When nothing should be told, one logged error is already a failure;
      // otherwise there must be exactly one, with the same text. The size is tested before
      // logged[0] is read.
      if (*c.told == '\0' ? !logged.empty() : logged.size() != 1 || logged[0].message != c.told) return 91;
      return result;
    });
    EXPECT_EQ(code, c.code);
    // Compares the whole file, so a second line or other output on the error stream fails too.
    EXPECT_EQ(vesk_testing::read_file(err), *c.told == '\0' ? std::string() : std::string(c.told) + "\n");
  }
}

TEST_F(LoopFixture, ReentrantMessagesDuringAFrameNeverReachTheRunner) {
  std::size_t snapshots_in_frame = 0;
  handler.hook = [&](const std::string& slot) {
    // Frame 3 is the woken one (after the first and the focus frame).
    if (slot != "redraw" || handler.count("redraw") != 3) return;
    const std::size_t before = handler.count("accessibility_snapshot");
    ow::HWND w = main_window(*fake);
    // SendMessageW calls the window procedure directly and returns after it, so all three messages
    // arrive while redraw is still on the stack. The posted messages of other tests would wait
    // until the frame was over.
    ow::SendMessageW(w, ow::WM_GETOBJECT, 0, -25);
    ow::SendMessageW(w, ow::WM_CLOSE, 0, 0);
    ow::SendMessageW(w, ow::WM_SIZE, 0, 0);
    snapshots_in_frame = handler.count("accessibility_snapshot") - before;
  };
  // The same request sent outside a frame does take a snapshot. It shows that the zero during the
  // frame comes from the frame and not from a request that is ignored in general.
  fake->script_idle({[&] { ow::SendMessageW(main_window(*fake), ow::WM_GETOBJECT, 0, -25); },
                     post(welmo_platform::kWakeMessage)});
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  EXPECT_EQ(snapshots_in_frame, 0u);
  EXPECT_EQ(handler.count("accessibility_snapshot"), 1u);  // the one outside a frame
  // The close sent during the frame was deferred, not the window destroyed
  // under it: it reaches allow_close after the frame and ends the run.
  EXPECT_EQ(handler.count("allow_close"), 1u);
  // No close is posted by the script, so ending without a stall depends on the deferred one being
  // delivered.
  EXPECT_EQ(fake->stalls(), 0u);
}

TEST_F(LoopFixture, ACustomIconAndAMenuLiveAsLongAsTheWindow) {
  using welmo_platform::window_handler::MenuItem;
  MenuItem open;
  open.label = "Open";
  open.shortcut = "Ctrl+O";
  open.command = 3;
  MenuItem file;
  file.label = "File";
  file.children = {open};
  handler.menu = {file};
  // 16 bytes are 2 by 2 pixels of 4 bytes each.
  WindowAttributes a = attributes().with_icon(welmo_platform::IconPixels{std::vector<std::uint8_t>(16, 200), 2, 2});
  std::vector<ow::MenuEntry> shown;
  std::vector<ow::MenuEntry> popup;
  std::size_t icons_sent = 0;
  fake->script_idle({[&] {
    const ow::HWND w = main_window(*fake);
    shown = ow::menu_entries(ow::GetMenu(w));
    // For a popup entry the id field holds the handle of the submenu, not a command number.
    if (!shown.empty()) popup = ow::menu_entries(reinterpret_cast<ow::HMENU>(shown[0].id));
    // Counted while the window lives, since the icons are released with it. Argument 1 is the
    // message and argument 3 the lParam, which for WM_SETICON is the icon handle.
    for (const auto& c : fake->calls("wndproc"))
      if (c.args.at(1) == ow::WM_SETICON && ow::icon_record(reinterpret_cast<ow::HICON>(c.args.at(3)))) ++icons_sent;
    ow::PostMessageW(w, ow::WM_CLOSE, 0, 0);
  }});
  ASSERT_TRUE(el::run_event_loop(std::move(a), handler).has_value());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].flags, ow::MF_POPUP);
  // Label and shortcut are joined by a tab, which the menu uses to set the shortcut in its own
  // column; the command number 3 becomes the entry's id.
  EXPECT_EQ(popup, (std::vector<ow::MenuEntry>{{ow::MF_STRING, 3, u"Open\tCtrl+O"}}));
  EXPECT_EQ(icons_sent, 2u);  // big and small, made from the pixels
  std::vector<std::int64_t> sizes;
  for (const auto& c : fake->calls("CreateIconIndirect")) sizes.push_back(c.args.at(0));
  // The 2 by 2 source is made into a 32 and a 16 pixel icon, in that order.
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{32, 16}));
  // Both went with the window.
  EXPECT_EQ(ow::open_menus(), 0u);
  EXPECT_EQ(ow::open_gdi_objects(), 0u);

  // A custom frame has no menu bar, and the runner is not asked for one.
  FakeHandler framed;
  framed.menu = {file};
  // The earlier value was moved into the first run, so it is filled again before use.
  a = attributes();
  a.custom_frame = 1;
  // Starts as true, so the check fails if the closure does not run.
  bool had_menu = true;
  fake->script_idle({[&] {
    had_menu = ow::GetMenu(main_window(*fake)) != nullptr;
    ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0);
  }});
  ASSERT_TRUE(el::run_event_loop(std::move(a), framed).has_value());
  EXPECT_FALSE(had_menu);
  EXPECT_EQ(framed.count("menu_bar"), 0u);
}

TEST_F(LoopFixture, AltF4ReachesTheDefaultProcedureAndCloses) {
  // Alt held, then F4: the keyboard's own messages, with the key state.
  fake->script_idle({[&] {
    // Alt is not released before F4, so F4 arrives as a system key, and the default procedure
    // turns that into a close.
    fake->key_down(main_window(*fake), ow::VK_MENU);
    fake->key_down(main_window(*fake), ow::VK_F4);
  }});
  ASSERT_TRUE(el::run_event_loop(attributes(), handler).has_value());
  EXPECT_EQ(handler.count("allow_close"), 1u);
  EXPECT_EQ(main_window(*fake), nullptr);
  EXPECT_EQ(fake->stalls(), 0u);
  for (const auto& e : handler.events) {
    if (const auto* k = std::get_if<ev::KeyPressedEx>(&e)) {
      // The runner must not also get the F4 that closes the window as a function key press.
      EXPECT_NE(k->key.kind, welmo_core::keys::kFunction);
    }
  }
}

}  // namespace win32_event_loop_test

namespace win32_event_loop_test {

namespace reg = oslayer::registry;

constexpr std::string_view kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Writes the value as a little-endian DWORD of which only the lowest byte is filled, enough for
// the 0 (dark) and 1 (light) used here. A failed ASSERT leaves only this helper, not its caller.
void set_light_theme(std::uint32_t value) {
  reg::Key key;
  ASSERT_EQ(reg::create_key(reg::Key::current_user(), kPersonalize, key), reg::status::kSuccess);
  const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(value), 0, 0, 0};
  ASSERT_EQ(reg::set_value(key, "AppsUseLightTheme", reg::kRegDword, data), reg::status::kSuccess);
  (void)reg::close_key(key);
}

// The registry read is looked up once per process, so each case runs in a
// fresh process (a fork would inherit the parent's lookup); it reports
// through its exit code.
VESK_TEST_HELPER(system_theme) {
  (void)link;
  // The arguments are, in order: registry root, theme value or "none", "1" to remove the registry
  // function, "1" to prefer dark. Root and removal must be in place before the loop makes its one
  // lookup.
  reg::set_root(std::filesystem::path(args.at(0)));
  if (args.at(1) != "none") set_light_theme(static_cast<std::uint32_t>(std::stoul(args.at(1))));
  oslayer::modules::Override o;
  if (args.at(2) == "1") o.set_missing("advapi32.dll", "RegGetValueW", true);
  auto display = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope s(display);
  FakeHandler h;
  display->script_idle({[&] { ow::PostMessageW(main_window(*display), ow::WM_CLOSE, 0, 0); }});
  WindowAttributes a = attributes();
  a.prefer_dark = args.at(3) == "1" ? 1 : 0;
  if (!el::run_event_loop(a, h).has_value()) return 3;
  const int system = welmo_platform::win32::display::system_prefers_dark();
  // Packs two answers into one exit code: 10 or 20 for the mode the handler was told, plus what
  // the system query returned. The 3 above cannot be mistaken for either.
  return (h.dark ? 10 : 20) + system;
}

int theme_in_child(const std::filesystem::path& root, std::optional<std::uint32_t> light, bool remove_function,
                   bool prefer_dark) {
  // The order of these strings must match what the system_theme helper reads by index.
  auto child = vesk_testing::ChildProcess::spawn_self(
      "system_theme", {root.string(), light ? std::to_string(*light) : "none", remove_function ? "1" : "0",
                       prefer_dark ? "1" : "0"});
  return child.wait();
}

TEST(SystemTheme, AppsUseLightThemeDecidesDarkModeElseThePreference) {
  vesk_testing::TempDir dir{"welmo-theme"};
  namespace d = welmo_platform::win32::display;
  // Each case has a registry root of its own, so a value written by one is not seen by the next.
  EXPECT_EQ(theme_in_child(dir.path() / "a", 0, false, false), 10 + d::kDark);
  EXPECT_EQ(theme_in_child(dir.path() / "b", 1, false, true), 20 + d::kLight);
  EXPECT_EQ(theme_in_child(dir.path() / "c", std::nullopt, false, true), 10 + d::kUnknown);
  EXPECT_EQ(theme_in_child(dir.path() / "d", 1, true, true), 10 + d::kUnknown);
  // The registry says dark, but without the function it cannot be read: the system answer is
  // unknown and the preference for light decides, giving 20 plus kUnknown.
  EXPECT_EQ(theme_in_child(dir.path() / "e", 0, true, false), 20 + d::kUnknown);
}

}  // namespace win32_event_loop_test
