#pragma once
// The in-memory display: windows are records, nothing is drawn. It is the
// fixture of the window layer's tests and the back end of headless runs.
//
//   auto display = std::make_shared<FakeDisplay>();     // manual clock
//   BackendScope scope(display);
//   display->set_monitors({...});
//   HWND w = CreateWindowExW(...);
//   display->move_mouse(w, 10, 20);                     // client pixels
//   display->calls()                                    // {"wndproc", {hwnd, WM_NCHITTEST, ...}}, ...
//   display->clock().advance(10'000);                   // 1 ms of virtual time
//
// With the manual clock, a wait with a limit jumps virtual time to the limit
// or to the first timer due before it; a wait without one blocks until
// another thread posts or signals. The clipboard is the layer's own store;
// set_clipboard_busy makes another program hold it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "oslayer/kernel.hpp"
#include "oslayer/win32/backend.hpp"
#include "oslayer/win32/input.hpp"
#include "oslayer/win32/system.hpp"

namespace oslayer::win32 {

class FakeDisplay final : public Backend {
 public:
  enum class ClockKind : std::uint8_t { Manual, System };
  explicit FakeDisplay(ClockKind clock = ClockKind::Manual);

  kernel::Clock& clock() override;
  // The manual clock (valid with ClockKind::Manual).
  kernel::ManualClock& manual_clock() { return manual_; }

  void window_created(const WindowSnapshot& w) override;
  void window_changed(const WindowSnapshot& w) override;
  void window_destroyed(HWND hwnd) override;
  void cursor_changed(HCURSOR cursor) override;

  std::vector<MonitorRecord> monitors() override;
  DisplaySettings settings() override;
  bool clipboard_held_elsewhere() override { return clipboard_busy_.load(); }
  void record(Call call) override;

  void set_monitors(std::vector<MonitorRecord> monitors);
  void set_settings(DisplaySettings settings);
  // A change of the system settings while windows are open: stores them and
  // posts WM_SETTINGCHANGE (with `action` as wParam) to every top-level
  // window, as the system broadcasts it.
  void change_settings(DisplaySettings settings, WPARAM action = 0);
  void set_clipboard_busy(bool busy) { clipboard_busy_.store(busy); }

  // The last state each live window showed the display.
  [[nodiscard]] std::vector<WindowSnapshot> windows() const;
  [[nodiscard]] HCURSOR shown_cursor() const;

  // The call log, oldest first; `function` filters by name.
  [[nodiscard]] std::vector<Call> calls() const;
  [[nodiscard]] std::vector<Call> calls(std::string_view function) const;
  // The messages window procedures received, in order, as (hwnd, message).
  [[nodiscard]] std::vector<UINT> messages(HWND hwnd) const;
  void clear_calls();

  // Injection, in client pixels of `hwnd` (wheel and key need no position).
  void move_mouse(HWND hwnd, int x, int y);
  void press(HWND hwnd, input::Button button, int x, int y);
  void release(HWND hwnd, input::Button button, int x, int y);
  void click(HWND hwnd, input::Button button, int x, int y);
  void scroll(HWND hwnd, int delta, int x, int y, bool horizontal = false);
  void key_down(HWND hwnd, UINT vk, std::optional<std::u16string> text = std::nullopt, bool extended = false);
  void key_up(HWND hwnd, UINT vk, bool extended = false);
  void take_capture() { input::capture_lost(); }

  // What happens each time a wait without a limit would block on the
  // manual clock: the next step runs (it posts or signals something). With
  // no step left the wait is a stall: it is counted and WM_QUIT is posted
  // to the waiting thread, so a loop that would hang ends and the test
  // fails on stalls() instead. Only waits on the calling thread are
  // scripted.
  void script_idle(std::vector<std::function<void()>> steps);
  [[nodiscard]] std::size_t stalls() const { return stalls_.load(); }

  // GDI calls of these names fail (CreateDIBSection, GetDC, ...).
  void fail_calls(std::vector<std::string> functions);
  bool fails(std::string_view function) override;

  // Called with every call as it is logged, on the calling thread and
  // possibly under the layer lock: it must not call into the window layer.
  void observe_calls(std::function<void(const Call&)> observer);

  // A raw mouse report to the window (WM_INPUT).
  void raw_mouse(HWND hwnd, int dx, int dy, WORD flags = 0, WORD button_flags = 0, SHORT wheel = 0);

 private:
  POINT to_screen(HWND hwnd, int x, int y) const;

  ClockKind clock_kind_;
  kernel::ManualClock manual_;
  mutable std::mutex mutex_;
  std::vector<MonitorRecord> monitors_{MonitorRecord{}};
  DisplaySettings settings_;
  std::vector<WindowSnapshot> windows_;
  HCURSOR cursor_ = nullptr;
  std::vector<Call> calls_;
  std::atomic<bool> clipboard_busy_{false};
  std::vector<std::function<void()>> idle_steps_;
  std::size_t next_idle_ = 0;
  std::atomic<std::size_t> stalls_{0};
  std::vector<std::string> failing_;
  std::function<void(const Call&)> observer_;
};

}  // namespace oslayer::win32
