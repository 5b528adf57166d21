// The optional system functions bound at run time, and what is left when
// each is missing. The per-call rows of drag and drop, file dialogs, the
// touch keyboard, pen input and system parameters are exercised by their
// own suites; this program holds the rest. The run-once cells are per
// process, and other tests of this program may have filled them before
// these run (a fork would inherit that), so each case runs in a fresh
// process image of the program.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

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

// Each probe reports 0 for the found function's behaviour, 1 for the
// fallback. Constant tables only: the helper below runs during static
// initialisation.
struct Row {
  const char* library;
  const char* function;
  int (*probe)(const std::filesystem::path& root);
};
constexpr std::array<Row, 3> kRows{{
    {"advapi32.dll", "RegGetValueW",
     [](const std::filesystem::path& root) {
       reg::set_root(root / std::to_string(::getpid()));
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
     [](const std::filesystem::path&) {
       auto fake = std::make_shared<ow::FakeDisplay>();
       ow::BackendScope scope(fake);
       ow::input::set_controller(0, ow::XINPUT_STATE{});
       const bool vibrated = haptics::set_gamepad_vibration(0, 0.5f, 0.5f, 0);
       ow::input::clear_controllers();
       return vibrated ? 0 : 1;
     }},
    {"kernel32.dll", "QueryMemoryResourceNotification",
     [](const std::filesystem::path&) {
       auto fake = std::make_shared<ow::FakeDisplay>();
       ow::BackendScope scope(fake);
       const ow::HANDLE n = display::create_low_memory_notification();
       ow::input::set_low_memory(true);
       const bool low = display::low_memory_signalled(n);
       ow::input::set_low_memory(false);
       ow::CloseHandle(n);
       return low ? 0 : 1;
     }},
}};

// One row's probe in a process of its own: args are the row, the mode
// ("found", "removed", or "removed-then-back": removed for the first call,
// back for a second) and a folder for the registry.
VESK_TEST_HELPER(runtime_function_cell) {
  const Row& row = kRows.at(std::stoul(args.at(0)));
  const std::string& mode = args.at(1);
  const std::filesystem::path root(args.at(2));
  if (mode == "found") return row.probe(root);
  int first = 0;
  {
    oslayer::modules::Override o;
    o.set_missing(row.library, row.function, true);
    first = row.probe(root);
  }
  if (mode == "removed") return first;
  if (mode != "removed-then-back") return 8;
  // Once the cell has its answer, bringing the function back changes
  // nothing in that process: both calls must report the fallback.
  return first == 1 && row.probe(root) == 1 ? 1 : 0;
}

TEST(RuntimeFunctions, RunOnceCellsFallBackForTheWholeProcess) {
  vesk_testing::TempDir dir{"welmo-runtime"};
  const auto run = [&](std::size_t row, const char* mode) {
    return ChildProcess::spawn_self("runtime_function_cell", {std::to_string(row), mode, dir.path().string()}).wait();
  };
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    SCOPED_TRACE(kRows[i].function);
    EXPECT_EQ(run(i, "found"), 0);
    EXPECT_EQ(run(i, "removed"), 1);
    EXPECT_EQ(run(i, "removed-then-back"), 1);
  }
}

}  // namespace win32_runtime_functions_test
