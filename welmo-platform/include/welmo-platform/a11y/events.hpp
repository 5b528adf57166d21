#pragma once
// Automation events: focus changed and invoked. The UI thread only records
// an event in a pending slot (one per kind, a newer event replacing an older
// one not raised yet); one background thread, started the first time an
// event passes its checks and never joined, raises it through the
// automation core with an element provider over the snapshot taken when the
// event was recorded.
//
// The core's entry points are looked up once per process in
// "uiautomationcore.dll", which the program already has loaded; without
// them nothing is raised and no thread is started.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "oslayer/uia.hpp"
#include "welmo-platform/a11y.hpp"

namespace welmo_platform::a11y::events {

using oslayer::win32::HWND;
using welmo_platform::a11y::SharedSnapshot;

// The thread's name in logs and developer tools; the system shows it cut to
// its 15-character limit ("welmo-uia-event").
inline constexpr std::string_view kEventThreadName = "welmo-uia-events";

struct UiaEventFunctions {
  oslayer::uia::UiaClientsAreListeningFn* clients_are_listening = nullptr;
  oslayer::uia::UiaRaiseAutomationEventFn* raise_automation_event = nullptr;

  // Present and answering non-zero.
  [[nodiscard]] bool listening() const;
};

// Looks both entry points up (each may be absent).
[[nodiscard]] UiaEventFunctions load_uia_event_functions();
// The process's functions, looked up on first use.
[[nodiscard]] const UiaEventFunctions& uia_event_functions();

struct PendingEvent {
  SharedSnapshot snapshot;
  HWND window = nullptr;
  std::uint64_t index = 0;
};

// Shared by the UI thread and the event thread for the life of the process.
struct UiaEventQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<PendingEvent> focus_changed;
  std::optional<PendingEvent> invoked;
};

// Once per process: the queue and its running thread, or null when the core
// cannot raise events or the thread could not start (events stay off).
UiaEventQueue* start_uia_event_thread();
// Whether the thread was started in this process.
[[nodiscard]] bool uia_event_thread_running();

// Records focus on the snapshot's first focused node.
void raise_focus_changed(HWND window, const SharedSnapshot& snapshot);
// Records the invocation of the first node with the widget id.
void raise_invoked(HWND window, const SharedSnapshot& snapshot, std::uint64_t widget);

// The thread's body: raises pending events, invoked first, until the process
// ends.
void run_uia_event_thread(UiaEventQueue& queue, oslayer::uia::UiaRaiseAutomationEventFn* raise);

}  // namespace welmo_platform::a11y::events
