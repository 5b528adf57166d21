// The optional system functions bound at run time, and what is left when
// each is missing. The per-call rows of drag and drop, file dialogs, the
// touch keyboard, pen input and system parameters are exercised by their
// own suites; this program holds the rest. The run-once cells are per
// process and no test here touches them in the parent, so each case forks
// a child with a fresh cell.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "oslayer/modules.hpp"
#include "oslayer/registry.hpp"
#include "oslayer/win32.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-platform/win32/display.hpp"
#include "welmo-platform/win32/event_loop.hpp"
#include "welmo-platform/win32/haptics.hpp"

namespace win32_runtime_functions_test {

namespace ow = oslayer::win32;
namespace reg = oslayer::registry;
namespace display = welmo_platform::win32::display;
namespace haptics = welmo_platform::win32::haptics;
using vesk_testing::ChildLink;
using vesk_testing::ChildProcess;

ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

TEST(RuntimeFunctions, RawInputIsLookedUpAtEachCall) {
  auto fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope(fake);
  ow::WNDCLASSEXW wc;
  wc.lpfnWndProc = &plain_proc;
  wc.lpszClassName = u"RuntimeTest";
  (void)ow::RegisterClassExW(&wc);
  const ow::HWND w =
      ow::CreateWindowExW(0, u"RuntimeTest", u"t", ow::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  {
    oslayer::modules::Override o;
    o.set_missing("user32.dll", "RegisterRawInputDevices", true);
    EXPECT_FALSE(welmo_platform::win32::event_loop::set_raw_mouse_input(w, true));
    EXPECT_TRUE(fake->calls("RegisterRawInputDevices").empty());
  }
  // Back again: nothing was cached.
  EXPECT_TRUE(welmo_platform::win32::event_loop::set_raw_mouse_input(w, true));
  EXPECT_EQ(fake->calls("RegisterRawInputDevices").size(), 1U);
}

// Runs the body in a forked child, with the function removed or not.
int in_child(const char* library, const char* function, bool remove, std::function<int()> body) {
  auto child = ChildProcess::fork([=](ChildLink&) {
    oslayer::modules::Override o;
    if (remove) o.set_missing(library, function, true);
    return body();
  });
  return child.wait();
}

// Each body reports 0 for the found function's behaviour, 1 for the
// fallback. Once the cell has its answer, bringing the function back
// changes nothing in that process.
TEST(RuntimeFunctions, RunOnceCellsFallBackForTheWholeProcess) {
  vesk_testing::TempDir dir{"welmo-runtime"};
  struct Row {
    const char* library;
    const char* function;
    std::function<int()> probe;
  };
  const std::vector<Row> rows{
      {"advapi32.dll", "RegGetValueW",
       [&] {
         reg::set_root(dir.path() / std::to_string(::getpid()));
         reg::Key key;
         if (reg::create_key(reg::Key::current_user(), "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                             key) != reg::status::kSuccess)
           return 9;
         const std::array<std::uint8_t, 4> dark{0, 0, 0, 0};
         if (reg::set_value(key, "AppsUseLightTheme", reg::kRegDword, dark) != reg::status::kSuccess) return 9;
         (void)reg::close_key(key);
         return display::system_prefers_dark() == display::kDark ? 0 : 1;
       }},
      {"xinput1_4.dll", "XInputSetState",
       [] {
         auto fake = std::make_shared<ow::FakeDisplay>();
         ow::BackendScope scope(fake);
         ow::input::set_controller(0, ow::XINPUT_STATE{});
         const bool vibrated = haptics::set_gamepad_vibration(0, 0.5f, 0.5f, 0);
         ow::input::clear_controllers();
         return vibrated ? 0 : 1;
       }},
      {"kernel32.dll", "QueryMemoryResourceNotification",
       [] {
         auto fake = std::make_shared<ow::FakeDisplay>();
         ow::BackendScope scope(fake);
         const ow::HANDLE n = display::create_low_memory_notification();
         ow::input::set_low_memory(true);
         const bool low = display::low_memory_signalled(n);
         ow::input::set_low_memory(false);
         ow::CloseHandle(n);
         return low ? 0 : 1;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.function);
    EXPECT_EQ(in_child(row.library, row.function, false, row.probe), 0);
    EXPECT_EQ(in_child(row.library, row.function, true, row.probe), 1);
    // The first answer stays: removed, then back, still the fallback.
    EXPECT_EQ(in_child(row.library, row.function, false, [&] {
                int first = 0;
                {
                  oslayer::modules::Override o;
                  o.set_missing(row.library, row.function, true);
                  first = row.probe();
                }
                return first == 1 && row.probe() == 1 ? 1 : 0;
              }),
              1);
  }
}

}  // namespace win32_runtime_functions_test
