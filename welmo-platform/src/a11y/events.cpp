/*
 * Raises UI Automation events from one detached background thread, so the code that reports an
 * event does not make the UIA call itself. The two raise functions locate the node in the
 * snapshot, then store window, snapshot and index in a slot of the shared queue under its mutex
 * and signal the thread. The thread empties one slot per pass, builds a short-lived element
 * provider and raises the event outside the lock. The first event that gets past the checks starts
 * the thread; without a raise function there is no queue and events are dropped.
 */
#include "welmo-platform/a11y/events.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "oslayer/modules.hpp"
#include "oslayer/thread.hpp"
#include "oslayer/win32/system.hpp"
#include "oslayer/win32/window.hpp"
#include "welmo-platform/a11y/providers.hpp"

namespace welmo_platform::a11y::events {

namespace uia = oslayer::uia;
namespace ow = oslayer::win32;
using providers::UiaElementProvider;

namespace {

constexpr ow::DWORD kCoinitMultithreaded = 0x0;

struct Process {
  // A start that finds no raise function or cannot create the thread still counts as done, so it
  // is not retried and queue stays null.
  std::once_flag started;
  // Heap-allocated and never freed: the detached thread waits on it until
  // the process ends, so static destruction must never reach it.
  UiaEventQueue* queue = nullptr;
  // Atomic because uia_event_thread_running reads it without going through the once flag.
  std::atomic<bool> running{false};
};

Process& process() {
  static auto* p = new Process;
  return *p;
}

// Each slot holds one event, so the latest wins: if focus on index 3 is still pending when index 7
// is recorded, only 7 is raised.
void record(std::optional<PendingEvent> UiaEventQueue::*slot, HWND window, const SharedSnapshot& snapshot,
            std::uint64_t index) {
  UiaEventQueue* q = start_uia_event_thread();
  if (q == nullptr) return;
  std::optional<PendingEvent> replaced;
  {
    std::lock_guard lock(q->mutex);
    replaced = std::exchange(q->*slot, PendingEvent{snapshot, window, index});
  }
  q->wake.notify_one();
  // The replaced event's snapshot reference goes here, outside the lock.
}

}  // namespace

bool UiaEventFunctions::listening() const { return clients_are_listening != nullptr && clients_are_listening() != 0; }

UiaEventFunctions load_uia_event_functions() {
  UiaEventFunctions f;
  // Finds the module only if it is already loaded, and takes no reference to it.
  oslayer::modules::HMODULE core = oslayer::modules::GetModuleHandleW(uia::kCoreModule);
  if (core == nullptr) return f;
  f.clients_are_listening =
      reinterpret_cast<uia::UiaClientsAreListeningFn*>(oslayer::modules::GetProcAddress(core, "UiaClientsAreListening"));
  f.raise_automation_event = reinterpret_cast<uia::UiaRaiseAutomationEventFn*>(
      oslayer::modules::GetProcAddress(core, "UiaRaiseAutomationEvent"));
  return f;
}

// The lookup happens once, on first use, and its result is kept for the life of the process. A
// core module loaded after that is not noticed.
const UiaEventFunctions& uia_event_functions() {
  static const UiaEventFunctions* f = new UiaEventFunctions(load_uia_event_functions());
  return *f;
}

UiaEventQueue* start_uia_event_thread() {
  Process& p = process();
  std::call_once(p.started, [&p] {
    uia::UiaRaiseAutomationEventFn* raise = uia_event_functions().raise_automation_event;
    if (raise == nullptr) return;
    auto* q = new UiaEventQueue;
    try {
      std::thread t([q, raise] { run_uia_event_thread(*q, raise); });
      oslayer::thread::set_name(t, std::string(kEventThreadName));
      t.detach();
    } catch (const std::system_error&) {
      delete q;
      return;
    }
    p.queue = q;
    p.running.store(true);
  });
  // The plain read is enough: call_once returns only after the start has finished, and queue is
  // not written again.
  return p.queue;
}

bool uia_event_thread_running() { return process().running.load(); }

// The listening check comes before the search, so no node is scanned when no client would hear the
// event. With several focused nodes the first one is reported, with none no event is raised.
void raise_focus_changed(HWND window, const SharedSnapshot& snapshot) {
  if (window == nullptr || !uia_event_functions().listening() || !snapshot) return;
  const auto& nodes = snapshot->nodes;
  const auto it = std::find_if(nodes.begin(), nodes.end(), [](const A11yNode& n) { return n.focused != 0; });
  if (it == nodes.end()) return;
  record(&UiaEventQueue::focus_changed, window, snapshot, static_cast<std::uint64_t>(it - nodes.begin()));
}

void raise_invoked(HWND window, const SharedSnapshot& snapshot, std::uint64_t widget) {
  if (window == nullptr || !uia_event_functions().listening() || !snapshot) return;
  const auto& nodes = snapshot->nodes;
  // The event carries the index, not the id, so it has meaning only together with this same
  // snapshot.
  const auto it = std::find_if(nodes.begin(), nodes.end(), [widget](const A11yNode& n) { return n.id == widget; });
  if (it == nodes.end()) return;
  record(&UiaEventQueue::invoked, window, snapshot, static_cast<std::uint64_t>(it - nodes.begin()));
}

void run_uia_event_thread(UiaEventQueue& queue, uia::UiaRaiseAutomationEventFn* raise) {
  (void)ow::CoInitializeEx(nullptr, kCoinitMultithreaded);
  for (;;) {
    // Declared inside the loop so the previous event's snapshot reference is gone before the
    // thread waits again.
    PendingEvent event;
    uia::EVENTID id = 0;
    {
      std::unique_lock lock(queue.mutex);
      queue.wake.wait(lock, [&] { return queue.invoked.has_value() || queue.focus_changed.has_value(); });
      // An invoke goes before a focus change. If both are pending, the focus change follows on the
      // next pass, where the wait returns at once.
      if (queue.invoked) {
        event = std::move(*queue.invoked);
        queue.invoked.reset();
        id = uia::UIA_Invoke_InvokedEventId;
      } else {
        event = std::move(*queue.focus_changed);
        queue.focus_changed.reset();
        id = uia::UIA_AutomationFocusChangedEventId;
      }
    }
    // Checked again because the window may have been destroyed, or the clients gone, since the
    // event was recorded.
    if (event.window == nullptr || !uia_event_functions().listening() || ow::IsWindow(event.window) == 0) continue;
    try {
      UiaElementProvider* element = UiaElementProvider::new_element(event.window, event.index, std::move(event.snapshot));
      (void)raise(static_cast<uia::IRawElementProviderSimple*>(element), id);
      // Drops the reference that new_element gave to this thread; a client that kept the element
      // holds its own.
      element->Release();
    } catch (...) {
      // Out of memory for the provider: this event is lost, the next may go.
    }
  }
}

}  // namespace welmo_platform::a11y::events
