// Automation events: the pending slots, their order, the checks before
// anything is recorded and the once-per-process thread. The thread and the
// core's entry points are process-wide and set up once, so every case runs
// in a forked child of its own and reports through its exit code.
#include "welmo-platform/a11y/events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/uia_fake.hpp"
#include "oslayer/win32.hpp"
#include "vesk-testing/child_process.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace a11y_events_test {

namespace ow = oslayer::win32;
namespace ev = welmo_platform::a11y::events;
using oslayer::uia_fake::FakeAutomationCore;
using oslayer::uia_fake::RaisedEvent;
using welmo_platform::a11y::A11yNode;
using welmo_platform::a11y::A11ySnapshot;
using welmo_platform::a11y::SharedSnapshot;

constexpr std::int32_t kFocus = 20005;
constexpr std::int32_t kInvoked = 20009;

// A snapshot of one node per widget id; `focused` names the focused one.
SharedSnapshot frame(std::vector<std::uint64_t> ids, std::uint64_t focused = 0) {
  auto s = std::make_shared<A11ySnapshot>();
  for (std::uint64_t id : ids) {
    A11yNode n;
    n.id = id;
    n.kind = 8;  // Button
    n.focused = id == focused ? 1 : 0;
    s->nodes.push_back(n);
  }
  return s;
}

RaisedEvent event(std::int32_t id, std::uint64_t widget) {
  return {id, {3, static_cast<std::int32_t>(widget & 0xFFFF'FFFFu), static_cast<std::int32_t>(widget >> 32)}};
}

// A window on the in-memory display, for the checks that need one alive.
struct Display {
  Display() {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &ow::DefWindowProcW;
    wc.lpszClassName = u"EventTestClass";
    ow::RegisterClassExW(&wc);
  }
  ow::HWND window() const {
    return ow::CreateWindowExW(0, u"EventTestClass", u"T", ow::WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
  }
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
};

// The OS names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(name);
  }
  return out;
}

// Runs a case in a child; its exit code is the number of the first failed
// check (0 when all hold).
int in_child(std::function<int()> body) { return vesk_testing::run_in_child(std::move(body)); }

TEST(UiaEvents, WithNoClientListeningNothingIsRecordedAndNoThreadStarts) {
  EXPECT_EQ(in_child([] {
              Display d;
              FakeAutomationCore core;
              const ow::HWND w = d.window();
              if (welmo_platform::win32::seams::uia_clients_listening()) return 1;
              ev::raise_focus_changed(w, frame({1, 2}, 2));
              ev::raise_invoked(w, frame({1, 2}), 1);
              if (ev::uia_event_thread_running()) return 2;
              core.set_listening(true);
              if (!welmo_platform::win32::seams::uia_clients_listening()) return 3;
              return core.events().empty() ? 0 : 4;
            }),
            0);
}

TEST(UiaEvents, WithoutTheAutomationCoreNothingIsRaised) {
  EXPECT_EQ(in_child([] {
              Display d;
              const ow::HWND w = d.window();
              const ev::UiaEventFunctions& f = ev::uia_event_functions();
              if (f.clients_are_listening != nullptr || f.raise_automation_event != nullptr) return 1;
              if (f.listening()) return 2;
              ev::raise_focus_changed(w, frame({1}, 1));
              ev::raise_invoked(w, frame({1}), 1);
              if (ev::start_uia_event_thread() != nullptr) return 3;
              return ev::uia_event_thread_running() ? 4 : 0;
            }),
            0);
}

TEST(UiaEvents, EventsThatFailTheirChecksStartNothing) {
  EXPECT_EQ(in_child([] {
              Display d;
              FakeAutomationCore core;
              core.set_listening(true);
              const ow::HWND w = d.window();
              ev::raise_focus_changed(nullptr, frame({1}, 1));  // no window
              ev::raise_focus_changed(w, frame({1, 2}));        // the focused widget is not in the snapshot
              ev::raise_focus_changed(w, frame({}));            // no nodes
              ev::raise_focus_changed(w, nullptr);
              ev::raise_invoked(w, frame({1, 2}), 3);           // no such widget
              if (ev::uia_event_thread_running()) return 1;
              // The first event that passes starts the thread, which raises it.
              ev::raise_invoked(w, frame({1, 0x7'0000'0002ull}), 0x7'0000'0002ull);
              if (!ev::uia_event_thread_running()) return 2;
              if (!core.wait_for_events(1)) return 3;
              if (core.events() != std::vector<RaisedEvent>{event(kInvoked, 0x7'0000'0002ull)}) return 4;
              // Its OS name is the log name cut to the system's 15 characters.
              const auto names = thread_names();
              if (std::find(names.begin(), names.end(), "welmo-uia-event") == names.end()) return 5;
              // The thread joined the multithreaded apartment.
              bool mta = false;
              for (const ow::Call& c : d.fake->calls("CoInitializeEx")) mta = mta || c.args == std::vector<std::int64_t>{0};
              return mta ? 0 : 6;
            }),
            0);
}

TEST(UiaEvents, OnlyTheNewestFocusWaitsAndInvokedGoesFirst) {
  EXPECT_EQ(in_child([] {
              Display d;
              FakeAutomationCore core;
              core.set_listening(true);
              const ow::HWND w = d.window();
              // The thread takes the first event and is held inside the core
              // while the UI thread records the rest.
              core.hold_raises(true);
              ev::raise_focus_changed(w, frame({1, 2, 3, 4, 5}, 1));
              if (!core.wait_for_raises_entered(1)) return 1;
              ev::raise_focus_changed(w, frame({1, 2, 3, 4, 5}, 2));
              ev::raise_focus_changed(w, frame({1, 2, 3, 4, 5}, 3));
              ev::raise_focus_changed(w, frame({1, 2, 3, 4, 5}, 4));
              ev::raise_invoked(w, frame({1, 2, 3, 4, 5}), 5);
              core.hold_raises(false);
              if (!core.wait_for_events(3)) return 2;
              const std::vector<RaisedEvent> want{event(kFocus, 1), event(kInvoked, 5), event(kFocus, 4)};
              if (core.events() != want) return 3;
              // Nothing else follows: the replaced focus events are gone.
              ev::raise_invoked(w, frame({9}), 9);
              if (!core.wait_for_events(4)) return 4;
              return core.events().back() == event(kInvoked, 9) && core.events().size() == 4 ? 0 : 5;
            }),
            0);
}

TEST(UiaEvents, AnEventOfADestroyedWindowIsDropped) {
  EXPECT_EQ(in_child([] {
              Display d;
              FakeAutomationCore core;
              core.set_listening(true);
              const ow::HWND live = d.window();
              const ow::HWND doomed = d.window();
              core.hold_raises(true);
              ev::raise_focus_changed(live, frame({1}, 1));
              if (!core.wait_for_raises_entered(1)) return 1;
              // Waiting behind the held raise: the invoked event of a window
              // that goes away, then a focus event of the live one.
              ev::raise_invoked(doomed, frame({2}), 2);
              if (!ow::DestroyWindow(doomed)) return 2;
              ev::raise_focus_changed(live, frame({3}, 3));
              core.hold_raises(false);
              if (!core.wait_for_events(2)) return 3;
              const std::vector<RaisedEvent> want{event(kFocus, 1), event(kFocus, 3)};
              return core.events() == want ? 0 : 4;
            }),
            0);
}

}  // namespace a11y_events_test
