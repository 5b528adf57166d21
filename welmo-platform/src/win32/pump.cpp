#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "oslayer/utf16.hpp"
#include "welmo-platform/pump_helpers.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "window_state.hpp"

namespace welmo_platform::win32::event_loop {

using welmo_core::input::InputEvent;
using welmo_core::frame_start::PlatformRequest;
using welmo_core::frame_start::WindowCommand;
using welmo_platform::window_handler::FrameOutcome;
using welmo_platform::window_handler::WindowHandler;

using namespace detail;
namespace ev = welmo_core::input::event;
namespace fs = welmo_core::frame_start;
using oslayer::numeric::sat_round;

namespace {

constexpr float kMinDt = 0.0001f;
constexpr float kMaxDt = 0.1f;

float frame_dt(std::uint64_t ticks) {
  const double seconds = static_cast<double>(ticks) / 1e7;
  return std::clamp(static_cast<float>(seconds), kMinDt, kMaxDt);
}

void pointer_lock(Win32Window& w, bool on) {
  w.raw_input = on;
  (void)set_raw_mouse_input(w.hwnd, on);
  if (!on) {
    w.lock_mode = false;
    ow::ClipCursor(nullptr);
    return;
  }
  ow::RECT client;
  if (ow::GetClientRect(w.hwnd, &client) == ow::FALSE) return;
  ow::POINT tl{client.left, client.top};
  ow::POINT br{client.right, client.bottom};
  ow::ClientToScreen(w.hwnd, &tl);
  ow::ClientToScreen(w.hwnd, &br);
  const ow::RECT screen{tl.x, tl.y, br.x, br.y};
  ow::ClipCursor(&screen);
  ow::POINT cursor;
  if (ow::GetCursorPos(&cursor) == ow::FALSE) return;
  using oslayer::numeric::sat_add;
  using oslayer::numeric::sat_sub;
  const ow::LONG x_lo = sat_add(screen.left, 1);
  const ow::LONG y_lo = sat_add(screen.top, 1);
  cursor.x = std::clamp(cursor.x, x_lo, std::max(sat_sub(screen.right, 2), x_lo));
  cursor.y = std::clamp(cursor.y, y_lo, std::max(sat_sub(screen.bottom, 2), y_lo));
  ow::SetCursorPos(cursor.x, cursor.y);
  w.lock_mode = true;
  w.pinned = cursor;
}

void open_url(Win32Window& w, const std::string& url) {
  if (!pump_helpers::url_may_open(url)) return;
  const std::u16string wide = oslayer::utf16::to_units(url);
  (void)ow::ShellExecuteW(w.hwnd, u"open", wide.c_str(), nullptr, nullptr, ow::SW_SHOWNORMAL);
}

void check_size(HWND hwnd, std::uint32_t& width, std::uint32_t& height, float& scale, bool& size_changed,
                bool& scale_changed) {
  size_changed = scale_changed = false;
  std::uint32_t cw = 1;
  std::uint32_t ch = 1;
  if (!client_size(hwnd, cw, ch)) return;
  const float s = scale_of_dpi(ow::GetDpiForWindow(hwnd), scale);
  scale_changed = std::fabs(s - scale) > 0.0001f;
  size_changed = cw != width || ch != height;
  if (!size_changed && !scale_changed) return;
  width = cw;
  height = ch;
  if (scale_changed) scale = s;
}

}  // namespace

void apply_request(Win32Window& w, const PlatformRequest& r) {
  switch (r.kind) {
    case fs::kRequestMinimize:
      ow::ShowWindow(w.hwnd, ow::SW_MINIMIZE);
      break;
    case fs::kRequestMaximize:
      ow::ShowWindow(w.hwnd, ow::SW_SHOWMAXIMIZED);
      w.redraw_wanted = true;
      break;
    case fs::kRequestRestore:
      ow::ShowWindow(w.hwnd, ow::SW_RESTORE);
      w.redraw_wanted = true;
      break;
    case fs::kRequestClose:
      ow::PostMessageW(w.hwnd, ow::WM_CLOSE, 0, 0);
      break;
    case fs::kRequestQuit:
      ow::PostQuitMessage(0);
      break;
    case fs::kRequestBeginDrag: {
      ow::ReleaseCapture();
      ow::POINT p;
      ow::GetCursorPos(&p);
      ow::PostMessageW(w.hwnd, ow::WM_NCLBUTTONDOWN, static_cast<WPARAM>(ow::HTCAPTION), ow::MAKELPARAM(p.x, p.y));
      w.held_buttons = 0;
      w.queue.emplace_back(ev::PointerReleased{0, -1.0f, -1.0f});
      w.redraw_wanted = true;
      break;
    }
    case fs::kRequestMaximizeButtonRect:
      w.max_button = MaxButtonRect{r.present != 0, r.values[0], r.values[1], r.values[2], r.values[3]};
      break;
    case fs::kRequestSetTitle: {
      const std::u16string title = oslayer::utf16::to_units(r.text);
      ow::SetWindowTextW(w.hwnd, title.c_str());
      break;
    }
    case fs::kRequestSetInnerSize: {
      ow::RECT rect{0, 0, std::max(sat_round<ow::LONG>(r.values[0] * w.scale), 1),
                    std::max(sat_round<ow::LONG>(r.values[1] * w.scale), 1)};
      if (!w.custom_frame && w.decorated) {
        ow::AdjustWindowRectExForDpi(&rect, static_cast<ow::DWORD>(ow::GetWindowLongW(w.hwnd, ow::GWL_STYLE)),
                                     ow::FALSE, static_cast<ow::DWORD>(ow::GetWindowLongW(w.hwnd, ow::GWL_EXSTYLE)),
                                     std::max<UINT>(ow::GetDpiForWindow(w.hwnd), 96));
      }
      ow::SetWindowPos(w.hwnd, nullptr, 0, 0, std::max(rect.right - rect.left, 1), std::max(rect.bottom - rect.top, 1),
                       ow::SWP_NOMOVE | ow::SWP_NOZORDER | ow::SWP_NOACTIVATE);
      w.redraw_wanted = true;
      break;
    }
    case fs::kRequestSetOuterPosition:
      ow::SetWindowPos(w.hwnd, nullptr, sat_round<int>(r.values[0] * w.scale), sat_round<int>(r.values[1] * w.scale), 0,
                       0, ow::SWP_NOSIZE | ow::SWP_NOZORDER | ow::SWP_NOACTIVATE);
      break;
    case fs::kRequestAlwaysOnTop:
      ow::SetWindowPos(w.hwnd, r.arg != 0 ? ow::HWND_TOPMOST : ow::HWND_NOTOPMOST, 0, 0, 0, 0,
                       ow::SWP_NOMOVE | ow::SWP_NOSIZE | ow::SWP_NOACTIVATE);
      break;
    case fs::kRequestPointerLock:
      pointer_lock(w, r.arg != 0);
      break;
    case fs::kRequestOpenUrl:
      open_url(w, r.text);
      break;
    case fs::kRequestShowKeyboard:
      seams::show_touch_keyboard(w.hwnd, r.arg, r.arg2);
      break;
    case fs::kRequestHideKeyboard:
      seams::hide_touch_keyboard(w.hwnd);
      break;
    case fs::kRequestDarkMode:
      w.dark = r.arg != 0;
      apply_dwm(w);
      for (ViewportWindow& v : w.viewports) apply_viewport_dwm(w, v);
      break;
    case fs::kRequestBackdrop:
      w.backdrop = r.arg < 4 ? r.arg : 0;
      apply_dwm(w);
      for (ViewportWindow& v : w.viewports) apply_viewport_dwm(w, v);
      break;
    default:
      break;
  }
}

bool set_raw_mouse_input(HWND window, bool enable) {
  namespace modules = oslayer::modules;
  using Fn = ow::BOOL (*)(const ow::RAWINPUTDEVICE*, UINT, UINT);
  modules::HMODULE user32 = modules::GetModuleHandleW(u"user32.dll");
  auto* fn = user32 != nullptr ? reinterpret_cast<Fn>(modules::GetProcAddress(user32, "RegisterRawInputDevices"))
                               : nullptr;
  if (fn == nullptr) return false;
  const ow::RAWINPUTDEVICE device{1, 2, enable ? 0u : ow::RIDEV_REMOVE, enable ? window : nullptr};
  return fn(&device, 1, sizeof(device)) != ow::FALSE;
}

void ViewportWindow::destroy() {
  surface.release();
  if (drop_target != nullptr && hwnd != nullptr) seams::revoke_drop_target(hwnd, drop_target);
  drop_target = nullptr;
  if (hwnd != nullptr) {
    ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, 0);
    ow::DestroyWindow(hwnd);
    hwnd = nullptr;
  }
  user_data.reset();
  queue.clear();
}

void destroy_viewports(Win32Window& w) {
  for (ViewportWindow& v : w.viewports) v.destroy();
  w.viewports.clear();
}

std::uint8_t pump_frame(Win32Window& w) {
  WindowHandler& runner = *w.runner;
  // 1. Size and scale.
  if (ow::IsIconic(w.hwnd) == ow::FALSE) {
    const float old_scale = w.scale;
    bool size_changed = false;
    bool scale_changed = false;
    check_size(w.hwnd, w.width, w.height, w.scale, size_changed, scale_changed);
    if (size_changed || scale_changed) {
      if (scale_changed && w.scale != old_scale) runner.on_scale_changed(w.scale);
      record_window_placement(w);
      runner.on_resize(w.width, w.height, w.scale);
      w.queue.push_back(resized_event(w.width, w.height, w.scale));
      w.awaiting_frame_latency = false;
    }
  }
  // 2. Frame time.
  const auto now = static_cast<std::uint64_t>(performance_counter());
  const std::uint64_t elapsed = now > w.previous_frame ? now - w.previous_frame : 0;
  w.previous_frame = now;
  // 3. Controllers.
  if (w.gamepad.rescan_deadline && now >= *w.gamepad.rescan_deadline) {
    w.gamepad.rescan_deadline.reset();
    w.gamepad.probe_mask = 0x0F;
  }
  seams::poll_controllers(w.gamepad, w.queue);
  // 4. Accessibility actions.
  w.actions.clear();
  a11y_actions::drain_a11y_actions(w.actions);
  std::optional<std::uint64_t> invoked;
  for (a11y_actions::QueuedAction& a : w.actions) {
    if (std::holds_alternative<window_handler::a11y_action::Invoke>(a.action)) invoked = a.node;
    runner.perform_a11y_action(a.node, std::move(a.action));
  }
  w.actions.clear();
  if (invoked && w.accessibility_active && seams::uia_clients_listening())
    seams::raise_invoked(w.hwnd, runner.accessibility_snapshot(), *invoked);
  // 5. Input.
  if (!w.queue.empty()) {
    runner.push_input_events(w.queue);
    w.queue.clear();
  }
  // 6-8. Draw and present.
  const FrameOutcome outcome = runner.redraw(frame_dt(elapsed));
  w.awaiting_frame_latency = outcome.state == FrameOutcome::kPresentedByGpu;
  if (outcome.state == FrameOutcome::kCpuFrame && !outcome.frame.pixels.empty()) {
    if (w.last_state == FrameOutcome::kPresentedByGpu) ow::InvalidateRect(w.hwnd, nullptr, ow::FALSE);
    (void)present::present_cpu_frame(w.surface, w.hwnd, outcome.frame.pixels, outcome.frame.width,
                                     outcome.frame.height, outcome.frame.damage);
    w.last_state = FrameOutcome::kCpuFrame;
  } else if (outcome.state != FrameOutcome::kNothing) {
    w.last_state = outcome.state;
  }
  // 9. Accessibility focus.
  if (w.accessibility_active && seams::uia_clients_listening()) {
    if (const auto focus = runner.a11y_focus()) {
      if (!w.focus_announced || w.announced_focus != *focus) {
        w.focus_announced = true;
        w.announced_focus = *focus;
        seams::raise_focus_changed(w.hwnd, runner.accessibility_snapshot(), *focus);
      }
    } else {
      w.focus_announced = false;
    }
  }
  // 10. Platform requests, walked from the spare list so the runner's list
  // can be refilled meanwhile.
  w.requests.clear();
  runner.after_frame(w.requests);
  if (!w.requests.empty()) {
    std::swap(w.requests, w.spare_requests);
    for (const PlatformRequest& r : w.spare_requests) apply_request(w, r);
    std::swap(w.requests, w.spare_requests);
    w.requests.clear();
    w.spare_requests.clear();
  }
  // 11. Cursor.
  const CursorIcon icon = runner.cursor_icon();
  if (w.mouse_tracking && icon != w.cursor) show_cursor(w, icon);
  // 12. Window commands.
  w.commands.clear();
  runner.take_window_commands(w.commands);
  for (const WindowCommand& c : w.commands) apply_window_command(w, c);
  w.commands.clear();
  // 13. Viewports that asked to close.
  for (std::size_t i = 0; i < w.viewports.size();) {
    if (!w.viewports[i].close_requested) {
      ++i;
      continue;
    }
    ViewportWindow closing = std::move(w.viewports[i]);
    if (i + 1 != w.viewports.size()) w.viewports[i] = std::move(w.viewports.back());
    w.viewports.pop_back();
    const std::uint64_t id = closing.id;
    closing.destroy();
    runner.close_viewport(id);
    if (w.viewports.empty()) return outcome.state;
  }
  // 14. Viewports.
  for (ViewportWindow& v : w.viewports) {
    if (ow::IsIconic(v.hwnd) != ow::FALSE) continue;
    bool size_changed = false;
    bool scale_changed = false;
    check_size(v.hwnd, v.width, v.height, v.scale, size_changed, scale_changed);
    if (size_changed || scale_changed) v.queue.push_back(resized_event(v.width, v.height, v.scale));
    if (!v.queue.empty()) {
      runner.push_viewport_input(v.id, v.queue);
      v.queue.clear();
    }
    const welmo_hal::backend::SurfaceHandle surface{welmo_hal::backend::SurfaceHandle::kWindow,
                                            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.hwnd)),
                                            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w.instance))};
    if (runner.redraw_viewport(v.id, surface, v.width, v.height, v.scale) == FrameOutcome::kCpuFrame) {
      if (const auto frame = runner.viewport_cpu_frame(v.id); frame && !frame->pixels.empty())
        (void)present::present_cpu_frame(v.surface, v.hwnd, frame->pixels, frame->width, frame->height, frame->damage);
    }
  }
  return outcome.state;
}

}  // namespace welmo_platform::win32::event_loop
