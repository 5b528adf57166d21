/*
 * Stands in for a real display by keeping window snapshots, the cursor, settings and a log of
 * calls in memory. The layer's hooks write this state and the queries return copies of it, both
 * under one mutex. Simulated input takes client coordinates, turns them into screen coordinates
 * and enters through the `input` functions. Observers, posted messages and scripted steps run
 * after the mutex is released, so they can use the display again. With the manual clock,
 * script_idle runs one step at each stall of the scripting thread and posts a quit message when
 * none is left.
 */
#include "oslayer/win32/fake_display.hpp"

#include <algorithm>
#include <thread>

#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {

FakeDisplay::FakeDisplay(ClockKind clock) : clock_kind_(clock) {}

kernel::Clock& FakeDisplay::clock() {
  // The two clocks have different types, so the cast to their common base is what lets one
  // conditional return either.
  return clock_kind_ == ClockKind::Manual ? static_cast<kernel::Clock&>(manual_) : kernel::system_clock();
}

void FakeDisplay::window_created(const WindowSnapshot& w) {
  std::lock_guard lock(mutex_);
  windows_.push_back(w);
}

// Replaces the snapshot in place, which keeps the list in creation order. A window that is not in
// the list is ignored.
void FakeDisplay::window_changed(const WindowSnapshot& w) {
  std::lock_guard lock(mutex_);
  for (auto& s : windows_)
    if (s.hwnd == w.hwnd) s = w;
}

void FakeDisplay::window_destroyed(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const WindowSnapshot& s) { return s.hwnd == hwnd; });
}

void FakeDisplay::cursor_changed(HCURSOR cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}

std::vector<MonitorRecord> FakeDisplay::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

DisplaySettings FakeDisplay::settings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

void FakeDisplay::record(Call call) {
  std::function<void(const Call&)> observer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The observer is copied under the lock and called outside it, so it may query this object or
    // replace itself. The layer may hold its own mutex while it records, so an observer should not
    // call back into the layer.
    observer = observer_;
  }
  if (observer) observer(call);
}

void FakeDisplay::observe_calls(std::function<void(const Call&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeDisplay::set_monitors(std::vector<MonitorRecord> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeDisplay::set_settings(DisplaySettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

// Unlike set_settings, this also tells the windows. Handles are collected first and the messages
// posted after the lock is released, since posting enters the layer, which may call hooks that
// need `mutex_`. Child windows get no message.
void FakeDisplay::change_settings(DisplaySettings settings, WPARAM action) {
  std::vector<HWND> top_level;
  {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    for (const WindowSnapshot& w : windows_)
      if ((w.style & WS_CHILD) == 0) top_level.push_back(w.hwnd);
  }
  for (HWND hwnd : top_level) PostMessageW(hwnd, WM_SETTINGCHANGE, action, 0);
}

std::vector<WindowSnapshot> FakeDisplay::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

HCURSOR FakeDisplay::shown_cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::vector<Call> FakeDisplay::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<Call> FakeDisplay::calls(std::string_view function) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.function == function) out.push_back(c);
  return out;
}

std::vector<UINT> FakeDisplay::messages(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  std::vector<UINT> out;
  const auto id = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  // Deliveries are logged as "wndproc" with the window in args[0] and the message in args[1]; the
  // size test guards both reads.
  for (const Call& c : calls_)
    if (c.function == "wndproc" && c.args.size() >= 2 && c.args[0] == id) out.push_back(static_cast<UINT>(c.args[1]));
  return out;
}

void FakeDisplay::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

POINT FakeDisplay::to_screen(HWND hwnd, int x, int y) const {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

void FakeDisplay::move_mouse(HWND hwnd, int x, int y) { input::pointer_move(hwnd, to_screen(hwnd, x, y)); }

void FakeDisplay::press(HWND hwnd, input::Button button, int x, int y) {
  input::pointer_button(hwnd, button, true, to_screen(hwnd, x, y));
}

void FakeDisplay::release(HWND hwnd, input::Button button, int x, int y) {
  input::pointer_button(hwnd, button, false, to_screen(hwnd, x, y));
}

// Each half converts the point for itself, so if the press moves the window, the release lands at
// the same client point of the new position.
void FakeDisplay::click(HWND hwnd, input::Button button, int x, int y) {
  press(hwnd, button, x, y);
  release(hwnd, button, x, y);
}

void FakeDisplay::scroll(HWND hwnd, int delta, int x, int y, bool horizontal) {
  input::wheel(hwnd, delta, to_screen(hwnd, x, y), horizontal);
}

namespace {
// Set-1 scan codes of the keys tests type most; others carry 0.
UINT scan_code(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') {
    static constexpr UINT kLetters[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // The table is indexed by distance from 'A' and needs all 26 entries in alphabetical order:
    // 'C' is index 2, 0x2E.
    return kLetters[vk - 'A'];
  }
  // '1' to '9' are consecutive, so '5' gives 0x02 + 4 = 0x06. '0' follows '9' in scan-code order
  // and has its own case below.
  if (vk >= '1' && vk <= '9') return 0x02 + (vk - '1');
  switch (vk) {
    case '0': return 0x0B;
    case VK_RETURN: return 0x1C;
    case VK_ESCAPE: return 0x01;
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_SPACE: return 0x39;
    case VK_SHIFT: return 0x2A;
    case VK_CONTROL: return 0x1D;
    case VK_MENU: return 0x38;
    case VK_F4: return 0x3E;
    default: return 0;
  }
}
}  // namespace

void FakeDisplay::key_down(HWND hwnd, UINT vk, std::optional<std::u16string> text, bool extended) {
  input::key(hwnd, input::KeyStroke{vk, scan_code(vk), extended, true, std::move(text)});
}

void FakeDisplay::key_up(HWND hwnd, UINT vk, bool extended) {
  input::key(hwnd, input::KeyStroke{vk, scan_code(vk), extended, false, std::nullopt});
}

// A new script replaces the old one and starts from its first step. The handler sits on the manual
// clock, so the system clock never runs these steps.
void FakeDisplay::script_idle(std::vector<std::function<void()>> steps) {
  {
    std::lock_guard lock(mutex_);
    idle_steps_ = std::move(steps);
    next_idle_ = 0;
  }
  // Only the scripting thread's waits are scripted; other threads block as
  // before, for the posts and signals they wait for.
  manual_.set_stall_handler([this, owner = std::this_thread::get_id()] {
    if (std::this_thread::get_id() != owner) return false;
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      // The step is copied out and the index moved on before it runs, so it can call this object's
      // other methods without meeting a held lock.
      if (next_idle_ < idle_steps_.size()) step = idle_steps_[next_idle_++];
    }
    if (step) {
      step();
      return true;
    }
    // Reached when the steps have run out, or at an empty function in the list. The stall is
    // counted and the quit message lets a waiting message loop end instead of hanging.
    stalls_.fetch_add(1);
    PostQuitMessage(0);
    return true;
  });
}

// Replaces the whole list; an empty list makes every call succeed again. Names are compared
// exactly.
void FakeDisplay::fail_calls(std::vector<std::string> functions) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(functions);
}

bool FakeDisplay::fails(std::string_view function) {
  std::lock_guard lock(mutex_);
  return std::find(failing_.begin(), failing_.end(), function) != failing_.end();
}

void FakeDisplay::raw_mouse(HWND hwnd, int dx, int dy, WORD flags, WORD button_flags, SHORT wheel) {
  RAWINPUT r;
  r.header.dwType = RIM_TYPEMOUSE;
  r.header.dwSize = sizeof(RAWINPUT);
  r.mouse.usFlags = flags;
  r.mouse.usButtonFlags = button_flags;
  // The signed wheel step is stored in an unsigned field and keeps its bits: -120 becomes 0xFF88,
  // which reads as -120 again once cast to SHORT.
  r.mouse.usButtonData = static_cast<WORD>(wheel);
  r.mouse.lLastX = dx;
  r.mouse.lLastY = dy;
  input::raw_input(hwnd, r);
}

}  // namespace oslayer::win32
