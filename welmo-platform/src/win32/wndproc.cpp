/*
 * Handles window messages for the main window and its viewport windows. Each procedure wraps a
 * body that finds the window's state, takes the thread's FrameGuard, offers the message to the
 * input translation and then to a message table, which may ask for Windows' default handling.
 * Input becomes events in the window's own queue, and redraw_wanted on the main window asks for a
 * frame. Messages that arrive while the guard is held elsewhere get the reduced handling of busy.
 * An exception ends in on_failure, which keeps it and posts the quit message.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "oslayer/numeric.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "window_state.hpp"

namespace welmo_platform::win32::event_loop {

using welmo_core::input::InputEvent;
using welmo_platform::a11y::SharedSnapshot;

using namespace detail;
namespace ev = welmo_core::input::event;
using oslayer::numeric::sat_round;

namespace {

constexpr std::int32_t kUiaRootObjectId = -25;
// The high word 1 tells Windows to close the menu, which avoids the beep for an Alt combination
// that matches no menu item.
constexpr LRESULT kMenuCharClose = 0x10000;
constexpr LRESULT kMaNoActivate = 3;
constexpr WPARAM kDbtDevnodesChanged = 0x0007;
constexpr WPARAM kDbtDeviceArrival = 0x8000;
constexpr WPARAM kDbtDeviceRemoveComplete = 0x8004;
constexpr std::uint32_t kGcsCompStr = 0x0008;
constexpr std::uint32_t kGcsResultStr = 0x0800;

LRESULT def(HWND h, UINT m, WPARAM wp, LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

// A message that arrives while the runner is busy. The default handling of
// WM_CLOSE would destroy the window under the frame being drawn, so the close
// is posted again and goes through the runner's allow_close afterwards.
LRESULT busy(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // Claims the background as erased, so nothing is painted over the last frame.
  if (m == ow::WM_ERASEBKGND) return 1;
  if (m == ow::WM_CLOSE) {
    ow::PostMessageW(h, ow::WM_CLOSE, 0, 0);
    return 0;
  }
  return def(h, m, wp, lp);
}

// The whole window is client area; a maximized one stays inside its work area.
LRESULT custom_nccalcsize(HWND h, LPARAM lp) {
  // Returning 0 with the rectangle untouched makes the client area as large as the window. A
  // maximized window reaches past its monitor by the frame width, so its rectangle is cut to the
  // work area: a left edge of -8 against a work area starting at 0 becomes 0.
  if (ow::IsZoomed(h) != ow::FALSE && lp != 0) {
    auto* params = reinterpret_cast<ow::NCCALCSIZE_PARAMS*>(lp);
    ow::MONITORINFO mi;
    ow::HMONITOR mon = ow::MonitorFromWindow(h, ow::MONITOR_DEFAULTTONEAREST);
    if (mon != nullptr && ow::GetMonitorInfoW(mon, &mi) != ow::FALSE) {
      ow::RECT& r = params->rgrc[0];
      r.left = std::max(r.left, mi.rcWork.left);
      r.top = std::max(r.top, mi.rcWork.top);
      r.right = std::min(r.right, mi.rcWork.right);
      r.bottom = std::min(r.bottom, mi.rcWork.bottom);
    }
  }
  return 0;
}

// SetWindowPos sends size messages before it returns. Both bodies therefore call this before they
// take the FrameGuard, or those nested messages would end in busy.
void move_window_to_suggestion(HWND h, LPARAM lp) {
  const auto* r = reinterpret_cast<const ow::RECT*>(lp);
  ow::SetWindowPos(h, nullptr, r->left, r->top, std::max(r->right - r->left, 1), std::max(r->bottom - r->top, 1),
                   ow::SWP_NOZORDER | ow::SWP_NOACTIVATE);
}

ow::POINT client_cursor(HWND h) {
  ow::POINT p;
  ow::GetCursorPos(&p);
  ow::ScreenToClient(h, &p);
  return p;
}

// Takes the screen position packed in lParam. The halves are read as signed, because a monitor
// left of or above the primary one has negative coordinates: 0xFFF6 is -10.
ow::POINT client_point_of(HWND h, LPARAM lp) {
  ow::POINT p{ow::GET_X_LPARAM(lp), ow::GET_Y_LPARAM(lp)};
  ow::ScreenToClient(h, &p);
  return p;
}

void refresh_cursor(Win32Window& w) { show_cursor(w, w.runner->cursor_icon()); }

// Undoes the lock completely: both flags, the raw input registration and the cursor clip. Leaving
// the clip in place would confine the cursor after the window has lost the focus.
void end_pointer_lock(Win32Window& w) {
  w.raw_input = false;
  w.lock_mode = false;
  (void)set_raw_mouse_input(w.hwnd, false);
  ow::ClipCursor(nullptr);
}

// WM_INPUT: the result when raw input is registered and the report was a
// relative mouse report; otherwise the message goes on as an ordinary one.
std::optional<LRESULT> raw_input(Win32Window& w, HWND h, LPARAM lp) {
  namespace modules = oslayer::modules;
  using Fn = UINT (*)(ow::HRAWINPUT, UINT, void*, UINT*, UINT);
  modules::HMODULE user32 = modules::GetModuleHandleW(u"user32.dll");
  auto* fn = user32 != nullptr ? reinterpret_cast<Fn>(modules::GetProcAddress(user32, "GetRawInputData")) : nullptr;
  if (fn == nullptr) return std::nullopt;
  ow::RAWINPUT raw;
  // Room for one fixed-size report, which is enough for a mouse. A failed read returns -1 and
  // falls through to the ordinary path, as do other devices and absolute positions.
  UINT size = sizeof(raw);
  const UINT read = fn(reinterpret_cast<ow::HRAWINPUT>(lp), ow::RID_INPUT, &raw, &size, sizeof(ow::RAWINPUTHEADER));
  if (read == static_cast<UINT>(-1) || read == 0 || raw.header.dwType != ow::RIM_TYPEMOUSE ||
      (raw.mouse.usFlags & ow::MOUSE_MOVE_ABSOLUTE) != 0)
    return std::nullopt;
  const float scale = scale_of_dpi(ow::GetDpiForWindow(h), w.scale);
  if ((raw.mouse.lLastX != 0 || raw.mouse.lLastY != 0) && w.raw_input) {
    // Device counts become logical units: 30 counts at scale 1.5 add 20.
    const float dx = static_cast<float>(raw.mouse.lLastX) / scale;
    const float dy = static_cast<float>(raw.mouse.lLastY) / scale;
    // Motions are summed only while the newest event is also a motion, so a button or wheel event
    // between two motions keeps its place in the order.
    auto* last = w.queue.empty() ? nullptr : std::get_if<ev::RawMotion>(&w.queue.back());
    if (last != nullptr) {
      last->dx += dx;
      last->dy += dy;
    } else {
      w.queue.emplace_back(ev::RawMotion{dx, dy});
    }
    // In lock mode the visible cursor is put back on its pinned point after each motion, so it
    // cannot drift out of the window.
    if (w.lock_mode) ow::SetCursorPos(w.pinned.x, w.pinned.y);
    refresh_cursor(w);
    w.redraw_wanted = true;
  }
  const ow::WORD flags = raw.mouse.usButtonFlags;
  // The field is unsigned but carries a signed wheel delta: 0xFF88 is -120.
  const auto delta = static_cast<ow::SHORT>(raw.mouse.usButtonData);
  if ((flags & (ow::RI_MOUSE_WHEEL | ow::RI_MOUSE_HWHEEL)) != 0 && delta != 0) {
    const ow::POINT p = client_cursor(h);
    // One wheel notch of 120 gives 1 * 48 * 64 = 3072; a fine wheel's step of 30 gives 768. The
    // sign is kept.
    const auto amount = sat_round<std::int64_t>(static_cast<double>(delta) / 120.0 * 48.0 * 64.0);
    const bool horizontal = (flags & ow::RI_MOUSE_HWHEEL) != 0;
    w.queue.emplace_back(ev::Scroll{static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale,
                                    horizontal ? amount : 0, horizontal ? 0 : amount});
    w.redraw_wanted = true;
  }
  if (w.raw_input) return 0;
  return std::nullopt;
}

// The runner is told only about a real difference, while a redraw is requested either way.
void display_check(Win32Window& w) {
  const display::DisplayInfo info = display::query_display_info(w.hwnd);
  if (info != w.display) {
    w.display = info;
    w.display_changed = true;
    w.runner->set_display_info(info.refresh_hz, info.hdr ? 1 : 0, info.hdr_headroom);
  }
  w.redraw_wanted = true;
}

// Size and scale are refreshed before the runner and the queue hear of them, so both get the same
// values. The frame is pumped inside the message because Windows runs its own loop while an edge
// is dragged, and the application's loop does not turn meanwhile.
void resize_now(Win32Window& w) {
  record_window_placement(w);
  client_size(w.hwnd, w.width, w.height);
  w.scale = scale_of_dpi(ow::GetDpiForWindow(w.hwnd), w.scale);
  w.runner->on_resize(w.width, w.height, w.scale);
  w.queue.push_back(resized_event(w.width, w.height, w.scale));
  w.awaiting_frame_latency = false;
  (void)pump_frame(w);
}

void queue_pointer_at(Win32Window& w, HWND h, LPARAM lp, bool down) {
  const ow::POINT p = client_point_of(h, lp);
  // The floor of 0.5 keeps a zero or tiny scale out of the division. At scale 1.5 a client x of
  // 300 becomes 200.
  const float s = std::max(w.scale, 0.5f);
  const float x = static_cast<float>(p.x) / s;
  const float y = static_cast<float>(p.y) / s;
  if (down) {
    w.queue.emplace_back(ev::PointerPressed{1, 0, x, y});
  } else {
    w.queue.emplace_back(ev::PointerReleased{0, x, y});
  }
  w.redraw_wanted = true;
}

// True only when the application draws its own caption buttons in a custom frame; otherwise the
// click belongs to Windows.
bool hit_max_button(const Win32Window& w, LPARAM hit) {
  return static_cast<LRESULT>(hit) == ow::HTMAXBUTTON && w.custom_frame && w.custom_caption_buttons;
}

void queue_composition(HWND h, LPARAM lp, std::vector<InputEvent>& queue, bool* redraw) {
  const auto flags = static_cast<std::uint32_t>(lp);
  // One message can carry both finished text and the start of the next composition. The finished
  // text is queued first, so the new preedit does not get ahead of it. A failed read queues
  // nothing, and redraw may be null.
  if ((flags & kGcsResultStr) != 0) {
    if (auto s = seams::read_composition_string(h, kGcsResultStr)) {
      queue.emplace_back(ev::TextCommitted{std::move(*s)});
      if (redraw != nullptr) *redraw = true;
    }
  }
  if ((flags & kGcsCompStr) != 0) {
    if (auto s = seams::read_composition_string(h, kGcsCompStr)) {
      queue.emplace_back(ev::ImePreedit{std::move(*s)});
      if (redraw != nullptr) *redraw = true;
    }
  }
}

// The table of the main procedure; `def_wanted` asks for Windows' default.
LRESULT main_message(Win32Window& w, HWND h, UINT m, WPARAM wp, LPARAM lp, bool& def_wanted) {
  // The returned value counts only while def_wanted stays false. The caller holds the FrameGuard
  // for the whole call.
  switch (m) {
    case ow::WM_DESTROY:
      ow::PostQuitMessage(0);
      return 0;
    case ow::WM_MOVE:
      record_window_placement(w);
      return 0;
    case ow::WM_SIZE:
      // A minimized window has no useful client size, so the last width and height are kept and no
      // resize is reported.
      if (wp == ow::SIZE_MINIMIZED) {
        w.awaiting_frame_latency = false;
      } else {
        resize_now(w);
      }
      return 0;
    case ow::WM_PAINT:
      (void)pump_frame(w);
      // No BeginPaint is used, so the region must be validated by hand; otherwise Windows would go
      // on sending WM_PAINT.
      ow::ValidateRect(h, nullptr);
      return 0;
    case ow::WM_CLOSE:
      // The window is not destroyed here: consent posts the quit message and leaves the teardown
      // to the code after the loop. A refusal only asks for another frame.
      if (w.runner->allow_close()) {
        ow::PostQuitMessage(0);
      } else {
        w.redraw_wanted = true;
      }
      return 0;
    // State is saved already at the question, and the answer 1 agrees to the end of the session.
    case ow::WM_QUERYENDSESSION:
      w.runner->flush_memory();
      return 1;
    case ow::WM_ENDSESSION:
      // TRUE means that the session really ends. The process may be terminated once this returns,
      // so the flush has to happen inside the message.
      if (wp == ow::TRUE) w.runner->flush_memory();
      return 0;
    case ow::WM_ERASEBKGND:
      return 1;
    case ow::WM_SETTINGCHANGE: {
      const auto [hc, reduced] = chrome::read_accessibility_settings();
      // This message is broadcast for many unrelated settings, so the runner is called only when
      // one of the two values differs.
      if (hc != w.high_contrast || reduced != w.reduced_motion) {
        w.high_contrast = hc;
        w.reduced_motion = reduced;
        w.runner->set_high_contrast(hc, reduced);
        apply_dwm(w);
        w.redraw_wanted = true;
      }
      const std::uint8_t dark = display::system_prefers_dark();
      // The comparison uses the last system value and not w.dark, so an unrelated settings change
      // leaves the current theme alone. An unknown answer changes nothing.
      if (dark != display::kUnknown && dark != w.last_system_dark) {
        w.last_system_dark = dark;
        w.dark = dark == display::kDark;
        apply_dwm(w);
        w.runner->on_theme_changed(w.dark);
        w.redraw_wanted = true;
      }
      return 0;
    }
    case ow::WM_SETCURSOR:
      // The low word is the hit-test code. Returning 1 keeps Windows from setting the class cursor
      // again; outside the client area the default supplies the resize arrows.
      if (static_cast<LRESULT>(ow::LOWORD(static_cast<std::uintptr_t>(lp))) == ow::HTCLIENT) {
        const CursorIcon icon = w.runner->cursor_icon();
        w.cursor = icon;
        seams::apply_cursor_icon(icon);
        return 1;
      }
      def_wanted = true;
      return 0;
    case ow::WM_GETMINMAXINFO: {
      // A minimum of 0 means no limit on that side; with neither set, Windows' own limits apply.
      if ((w.min_width == 0 && w.min_height == 0) || lp == 0) {
        def_wanted = true;
        return 0;
      }
      const float s = std::max(w.scale, 0.5f);
      // The minimum is a logical client size, while Windows wants a physical window size: 400 at
      // scale 1.5 is 600 pixels, to which the frame is then added.
      ow::RECT r{0, 0, sat_round<ow::LONG>(static_cast<float>(w.min_width) * s),
                 sat_round<ow::LONG>(static_cast<float>(w.min_height) * s)};
      ow::AdjustWindowRectExForDpi(&r, static_cast<ow::DWORD>(ow::GetWindowLongW(h, ow::GWL_STYLE)), ow::FALSE, 0,
                                   std::max<UINT>(ow::GetDpiForWindow(h), 96));
      auto* info = reinterpret_cast<ow::MINMAXINFO*>(lp);
      // The frame moves r.left and r.top below zero, so the extent is a difference and not r.right
      // alone. Taking the maximum keeps the system's own lower bound.
      if (w.min_width != 0) info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, r.right - r.left);
      if (w.min_height != 0) info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, r.bottom - r.top);
      return 0;
    }
    case ow::WM_DISPLAYCHANGE:
      display_check(w);
      return 0;
    case ow::WM_NCCALCSIZE:
      if (wp == ow::TRUE && w.custom_frame) return custom_nccalcsize(h, lp);
      def_wanted = true;
      return 0;
    case ow::WM_NCHITTEST: {
      if (!w.custom_frame) {
        def_wanted = true;
        return 0;
      }
      const ow::POINT p = client_point_of(h, lp);
      ow::RECT client;
      ow::GetClientRect(h, &client);
      return custom_frame_hit_test(w, p.x, p.y, client.right, client.bottom, ow::IsZoomed(h) != ow::FALSE,
                                   std::max<UINT>(ow::GetDpiForWindow(h), 96));
    }
    case ow::WM_NCMOUSEMOVE: {
      // The default also runs here, so the move is queued in addition to Windows' own handling.
      def_wanted = true;
      if (!hit_max_button(w, static_cast<LPARAM>(wp))) return 0;
      // One TrackMouseEvent request yields one leave message. The flag avoids asking again on each
      // move, and WM_NCMOUSELEAVE clears it.
      if (!w.nc_mouse_tracking) {
        ow::TRACKMOUSEEVENT t;
        t.dwFlags = ow::TME_LEAVE | ow::TME_NONCLIENT;
        t.hwndTrack = h;
        if (ow::TrackMouseEvent(&t) != ow::FALSE) w.nc_mouse_tracking = true;
      }
      const ow::POINT p = client_point_of(h, lp);
      const float s = std::max(w.scale, 0.5f);
      const ev::PointerMoved moved{static_cast<float>(p.x) / s, static_cast<float>(p.y) / s};
      // A move directly after another replaces it, since only the latest position matters; a press
      // in between starts a new entry.
      auto* last = w.queue.empty() ? nullptr : std::get_if<ev::PointerMoved>(&w.queue.back());
      if (last != nullptr) {
        *last = moved;
      } else {
        w.queue.emplace_back(moved);
      }
      w.redraw_wanted = true;
      return 0;
    }
    case ow::WM_NCLBUTTONDOWN:
    case ow::WM_NCLBUTTONUP:
      // Over the application's own maximize button the default is skipped, because Windows would
      // otherwise run its caption button handling as well.
      if (!hit_max_button(w, static_cast<LPARAM>(wp))) {
        def_wanted = true;
        return 0;
      }
      queue_pointer_at(w, h, lp, m == ow::WM_NCLBUTTONDOWN);
      return 0;
    case ow::WM_NCMOUSELEAVE:
      w.nc_mouse_tracking = false;
      // The position -1, -1 moves the pointer outside the content and so ends a hover. It is left
      // out when the client area is already tracking the mouse, as the pointer has then only
      // crossed into it.
      if (!w.mouse_tracking) {
        w.queue.emplace_back(ev::PointerMoved{-1.0f, -1.0f});
        w.redraw_wanted = true;
      }
      return 0;
    case ow::WM_IME_STARTCOMPOSITION:
      seams::update_composition_window(h, w.runner->ime_area(), w.scale);
      def_wanted = true;
      return 0;
    case ow::WM_IME_ENDCOMPOSITION:
      // An empty preedit removes the composition text still shown, also when the composition was
      // cancelled.
      w.queue.emplace_back(ev::ImePreedit{});
      def_wanted = true;
      return 0;
    case ow::WM_IME_COMPOSITION:
      queue_composition(h, lp, w.queue, nullptr);
      seams::update_composition_window(h, w.runner->ime_area(), w.scale);
      def_wanted = true;
      return 0;
    case ow::WM_COMMAND:
      // A nonzero lParam names the child control that sent the command; zero means a menu item or
      // an accelerator.
      if (lp != 0) {
        def_wanted = true;
        return 0;
      }
      w.runner->on_menu_command(ow::LOWORD(wp));
      w.redraw_wanted = true;
      return 0;
    case ow::WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == ow::SC_KEYMENU && lp == 0) return 0;
      def_wanted = true;
      return 0;
    case ow::WM_MENUCHAR:
      return kMenuCharClose;
    case ow::WM_POWERBROADCAST:
      if (wp == ow::PBT_APMSUSPEND) {
        w.runner->on_low_power(true);
      } else if (wp == ow::PBT_APMRESUMEAUTOMATIC) {
        w.runner->on_low_power(false);
      } else if (wp == ow::PBT_POWERSETTINGCHANGE && lp != 0) {
        const auto* s = reinterpret_cast<const ow::POWERBROADCAST_SETTING*>(lp);
        // The payload must hold at least one byte before it is read. For both settings a first
        // byte of 0 means the normal state: mains power, or power saving off.
        if (s->DataLength != 0 &&
            (s->PowerSetting == ow::GUID_ACDC_POWER_SOURCE || s->PowerSetting == ow::GUID_POWER_SAVING_STATUS))
          w.runner->on_low_power(s->Data[0] != 0);
        w.redraw_wanted = true;
      }
      return 0;
    case ow::WM_DEVICECHANGE:
      if (wp == kDbtDevnodesChanged || wp == kDbtDeviceArrival || wp == kDbtDeviceRemoveComplete)
        seams::schedule_gamepad_rescan(w.gamepad);
      return 0;
    case ow::WM_ENTERSIZEMOVE:
      // The runner is told of both ends of the drag, so the true sent by WM_EXITSIZEMOVE has to
      // follow this false.
      w.runner->set_size_move_finished(false);
      return 0;
    case ow::WM_EXITSIZEMOVE:
      w.runner->set_size_move_finished(true);
      w.awaiting_frame_latency = false;
      w.redraw_wanted = true;
      return 0;
    case ow::WM_DPICHANGED: {
      const UINT dpi = ow::LOWORD(wp);
      if (dpi != 0) {
        // main_body has already moved the window to the suggested rectangle. The scale is set
        // before the size is reported, so on_resize and the queued event carry the new one.
        w.scale = scale_of_dpi(dpi, w.scale);
        w.runner->on_scale_changed(w.scale);
        seams::set_window_icons(h, w.instance, w.icon, dpi, w.big_icon, w.small_icon);
      }
      const display::DisplayInfo info = display::query_display_info(w.hwnd);
      if (info != w.display) {
        w.display = info;
        w.display_changed = true;
        w.runner->set_display_info(info.refresh_hz, info.hdr ? 1 : 0, info.hdr_headroom);
      }
      record_window_placement(w);
      client_size(h, w.width, w.height);
      w.runner->on_resize(w.width, w.height, w.scale);
      w.queue.push_back(resized_event(w.width, w.height, w.scale));
      w.redraw_wanted = true;
      w.awaiting_frame_latency = false;
      (void)pump_frame(w);
      return 0;
    }
    // Windows asks for the window size it should use at another DPI. Only the client area is
    // scaled, and the frame is added for the new DPI: a client width of 1200 at scale 1.5 becomes
    // 1200 / 1.5 * 2 = 1600 at scale 2. Returning 0 leaves the choice to Windows.
    case ow::WM_GETDPISCALEDSIZE: {
      const UINT dpi = static_cast<UINT>(wp);
      if (dpi == 0 || lp == 0) return 0;
      std::uint32_t cw = 1;
      std::uint32_t ch = 1;
      if (!client_size(h, cw, ch)) return 0;
      const float next = scale_of_dpi(dpi, 1.0f);
      const float now = std::max(w.scale, 0.5f);
      ow::RECT r{0, 0, std::max(sat_round<ow::LONG>(static_cast<float>(cw) / now * next), 1),
                 std::max(sat_round<ow::LONG>(static_cast<float>(ch) / now * next), 1)};
      ow::AdjustWindowRectExForDpi(&r, static_cast<ow::DWORD>(ow::GetWindowLongW(h, ow::GWL_STYLE)), ow::FALSE, 0, dpi);
      auto* size = reinterpret_cast<ow::SIZE*>(lp);
      size->cx = r.right - r.left;
      size->cy = r.bottom - r.top;
      return 1;
    }
    case ow::WM_HOTKEY:
      // wParam is the id given to register_hot_keys.
      w.runner->on_hot_key(static_cast<std::uint32_t>(wp));
      w.redraw_wanted = true;
      return 0;
    case ow::WM_THEMECHANGED:
    case ow::WM_DWMCOMPOSITIONCHANGED:
      // Transparency and the window attributes are applied again, for the viewports too, because a
      // theme or composition change can reset them.
      if (w.transparent) chrome::enable_transparency(h, true);
      apply_dwm(w);
      for (ViewportWindow& v : w.viewports) apply_viewport_dwm(w, v);
      w.redraw_wanted = true;
      return 0;
    case kWakeMessage:
      w.redraw_wanted = true;
      return 0;
    default:
      def_wanted = true;
      return 0;
  }
}

LRESULT main_body(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // Answered from the thread slot, ahead of the state lookup and the guard, so the custom frame
  // holds even while state_of gives null or a frame is being drawn.
  if (m == ow::WM_NCCALCSIZE && wp == ow::TRUE && h != nullptr && h == custom_frame_slot())
    return custom_nccalcsize(h, lp);
  // Moving and sizing run a modal loop inside DefWindowProcW, so this branch comes before the
  // guard, which would otherwise be held for the whole loop. The low four bits of wParam are
  // reserved for the system and masked off. Alt pressed alone is swallowed, or the window would
  // enter menu mode.
  if (m == ow::WM_SYSCOMMAND) {
    if ((wp & 0xFFF0) == ow::SC_KEYMENU && lp == 0) return 0;
    return def(h, m, wp, lp);
  }
  if (m == ow::WM_DPICHANGED && lp != 0) move_window_to_suggestion(h, lp);
  Win32Window* w = state_of(h);
  if (w == nullptr) return def(h, m, wp, lp);
  if (m == ow::WM_GETOBJECT) {
    // Compared as 32 bits, because lParam may arrive without sign extension.
    if (static_cast<std::int32_t>(lp) == kUiaRootObjectId) {
      SharedSnapshot snapshot;
      w->accessibility_active = true;
      {
        // The guard covers only the taking of the snapshot and is released before the answer is
        // given, which can cause further messages. While a frame is running, the snapshot stays
        // empty.
        FrameGuard guard;
        if (guard.taken()) snapshot = w->runner->accessibility_snapshot();
      }
      if (auto r = seams::answer_wm_getobject(h, wp, lp, std::move(snapshot))) return *r;
    }
    return def(h, m, wp, lp);
  }
  FrameGuard guard;
  if (!guard.taken()) return busy(h, m, wp, lp);
  bool def_wanted = false;

  if (m == ow::WM_INPUT && lp != 0) {
    if (auto r = raw_input(*w, h, lp)) return *r;
  }
  // During raw input, motion comes from WM_INPUT; handling WM_MOUSEMOVE as well would count it
  // twice.
  if (w->raw_input) {
    if (m == ow::WM_MOUSEMOVE) {
      refresh_cursor(*w);
      return 0;
    }
    // Losing focus or capture ends the lock, and the message then continues to the input
    // translation. For WM_CAPTURECHANGED lParam is the new owner, so the window's own capture does
    // not count as a loss.
    if (m == ow::WM_KILLFOCUS || m == ow::WM_CANCELMODE ||
        (m == ow::WM_CAPTURECHANGED && reinterpret_cast<HWND>(lp) != h))
      end_pointer_lock(*w);
  }
  // The pointers lead into the window's state, so the translation changes tracking, buttons and
  // queue directly. A message it answers does not reach main_message.
  const seams::InputState input{w->scale, &w->mouse_tracking, &w->held_buttons, &w->pending_surrogate, &w->queue};
  if (auto r = seams::translate_input_message(h, m, wp, lp, input)) {
    if (m == ow::WM_MOUSEMOVE) refresh_cursor(*w);
    return *r;
  }
  const LRESULT r = main_message(*w, h, m, wp, lp, def_wanted);
  return def_wanted ? def(h, m, wp, lp) : r;
}

// Returns null once the viewport has left the list, even if its window still receives messages.
// The pointer is for use within the current message only.
ViewportWindow* find_viewport(Win32Window& w, std::uint64_t id) {
  for (ViewportWindow& v : w.viewports)
    if (v.id == id) return &v;
  return nullptr;
}

LRESULT viewport_message(Win32Window& w, ViewportWindow& v, HWND h, UINT m, WPARAM wp, LPARAM lp, bool& def_wanted) {
  switch (m) {
    case ow::WM_IME_STARTCOMPOSITION:
      seams::update_composition_window(h, w.runner->ime_area_viewport(v.id), v.scale);
      return 0;
    case ow::WM_IME_ENDCOMPOSITION:
      v.queue.emplace_back(ev::ImePreedit{});
      w.redraw_wanted = true;
      def_wanted = true;
      return 0;
    case ow::WM_IME_COMPOSITION:
      queue_composition(h, lp, v.queue, &w.redraw_wanted);
      seams::update_composition_window(h, w.runner->ime_area_viewport(v.id), v.scale);
      return 0;
    default:
      break;
  }
  const seams::InputState input{v.scale, &v.mouse_tracking, &v.held_buttons, &v.pending_surrogate, &v.queue};
  // Viewports have no frame loop of their own, so translated input must request a redraw through
  // the main window.
  if (auto r = seams::translate_input_message(h, m, wp, lp, input)) {
    w.redraw_wanted = true;
    return *r;
  }
  switch (m) {
    case ow::WM_SIZE:
    case ow::WM_SIZING:
      if (m == ow::WM_SIZE && wp == ow::SIZE_MINIMIZED) return 0;
      client_size(h, v.width, v.height);
      v.scale = scale_of_dpi(ow::GetDpiForWindow(h), v.scale);
      v.queue.push_back(resized_event(v.width, v.height, v.scale));
      w.redraw_wanted = true;
      return 0;
    case ow::WM_PAINT:
      // Nothing is drawn here: the region is validated to stop further WM_PAINT messages, and the
      // content follows with the next main frame.
      ow::ValidateRect(h, nullptr);
      w.redraw_wanted = true;
      return 0;
    case ow::WM_CLOSE:
      // Only a mark is set. The window and its entry stay valid for the rest of this message.
      if (w.runner->allow_close(v.id)) v.close_requested = true;
      w.redraw_wanted = true;
      return 0;
    case ow::WM_SETCURSOR:
      if (static_cast<LRESULT>(ow::LOWORD(static_cast<std::uintptr_t>(lp))) == ow::HTCLIENT) {
        seams::apply_cursor_icon(w.runner->cursor_icon(v.id));
        return 1;
      }
      def_wanted = true;
      return 0;
    case ow::WM_ERASEBKGND:
      return 1;
    case ow::WM_MOUSEACTIVATE:
      // The click is still delivered, but the window does not take activation from the one the
      // user is working in.
      if (v.no_activate) return kMaNoActivate;
      def_wanted = true;
      return 0;
    case ow::WM_MENUCHAR:
      return kMenuCharClose;
    case ow::WM_DPICHANGED:
      // The viewport's own scale only: the main window keeps the scale of
      // its own monitor.
      if (ow::LOWORD(wp) != 0) v.scale = scale_of_dpi(ow::LOWORD(wp), v.scale);
      client_size(h, v.width, v.height);
      v.queue.push_back(resized_event(v.width, v.height, v.scale));
      w.redraw_wanted = true;
      return 0;
    default:
      def_wanted = true;
      return 0;
  }
}

LRESULT viewport_body(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == ow::WM_DPICHANGED && lp != 0) move_window_to_suggestion(h, lp);
  auto* data = reinterpret_cast<ViewportUserData*>(ow::GetWindowLongPtrW(h, ow::GWLP_USERDATA));
  // Messages can arrive before the user data is attached; these get the default handling.
  if (data == nullptr || data->main == nullptr) return def(h, m, wp, lp);
  Win32Window& w = *data->main;
  const std::uint64_t id = data->id;
  if (m == ow::WM_GETOBJECT) {
    if (static_cast<std::int32_t>(lp) == kUiaRootObjectId) {
      SharedSnapshot snapshot;
      {
        FrameGuard guard;
        if (guard.taken()) snapshot = w.runner->accessibility_snapshot(id);
      }
      if (auto r = seams::answer_wm_getobject(h, wp, lp, std::move(snapshot))) return *r;
    }
    return def(h, m, wp, lp);
  }
  FrameGuard guard;
  if (!guard.taken()) return busy(h, m, wp, lp);
  // Looked up after the guard is taken, so no running frame is using the list at that moment.
  ViewportWindow* v = find_viewport(w, id);
  if (v == nullptr) return def(h, m, wp, lp);
  bool def_wanted = false;
  const LRESULT r = viewport_message(w, *v, h, m, wp, lp, def_wanted);
  return def_wanted ? def(h, m, wp, lp) : r;
}

// The failure boundary: nothing unwinds into the window layer.
LRESULT on_failure(Win32Window* w, std::exception_ptr failure, std::string_view fallback) {
  const std::string message = failure_message(failure, fallback);
  bool stored = false;
  if (w != nullptr) {
    // Unwinding has already released the guard of the failed body, so it is free here unless an
    // outer frame still holds it. In that case the window's state is left alone and the exception
    // goes to the thread's slot.
    FrameGuard guard;
    if (guard.taken()) {
      try {
        (void)w->runner->record_failure(message);
      } catch (...) {  // a runner failing again still ends the loop
      }
      w->failure = std::move(failure);
      stored = true;
    }
  }
  if (!stored) caught_failure_slot() = std::move(failure);
  // Exit code 1 sets this end of the loop apart from the ordinary close, which posts 0.
  ow::PostQuitMessage(1);
  return 0;
}

}  // namespace

std::string failure_message(const std::exception_ptr& failure, std::string_view fallback) {
  try {
    // Rethrowing is the way to reach the text inside an exception_ptr. A null pointer, an empty
    // text or an exception not derived from std::exception gives the fallback.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && *e.what() != '\0') return e.what();
  } catch (...) {
  }
  return std::string(fallback);
}

// Takes physical client coordinates. The order of the tests decides overlaps: resize borders win
// over the caption and its buttons.
LRESULT custom_frame_hit_test(const Win32Window& w, int x, int y, int right, int bottom, bool maximized, UINT dpi) {
  const float s = w.scale;
  const int padded = std::max(display::system_metric_for_dpi(ow::SM_CXPADDEDBORDER, dpi), 0);
  // The grab zone is at least 6 logical pixels, so 9 at scale 1.5, and wider when the system frame
  // is.
  const int border =
      std::max(sat_round<int>(s * 6.0f), display::system_metric_for_dpi(ow::SM_CXFRAME, dpi) + padded);
  if (w.resizable && !maximized) {
    const bool left = x < border;
    const bool rgt = x >= right - border;
    const bool top = y < border;
    const bool bot = y >= bottom - border;
    // Corners come before sides, since a point in a corner also satisfies both side tests.
    if (left && top) return ow::HTTOPLEFT;
    if (rgt && top) return ow::HTTOPRIGHT;
    if (left && bot) return ow::HTBOTTOMLEFT;
    if (rgt && bot) return ow::HTBOTTOMRIGHT;
    if (left) return ow::HTLEFT;
    if (rgt) return ow::HTRIGHT;
    if (top) return ow::HTTOP;
    if (bot) return ow::HTBOTTOM;
  }
  if (!w.custom_caption_buttons) {
    const int caption = std::max(sat_round<int>(s * 32.0f), display::system_metric_for_dpi(ow::SM_CYCAPTION, dpi) +
                                                                 display::system_metric_for_dpi(ow::SM_CYFRAME, dpi) +
                                                                 padded);
    const int button = std::max(sat_round<int>(s * 40.0f), display::system_metric_for_dpi(ow::SM_CXSIZE, dpi));
    if (y < caption) {
      // Two button widths are reserved at the right. With right 1000 and button 60, x from 880 to
      // 939 is the maximize button, smaller x is caption, and the rest is client area. HTMAXBUTTON
      // is also what lets Windows 11 show its snap layouts.
      if (w.resizable && x >= right - 2 * button && x < right - button) return ow::HTMAXBUTTON;
      if (x < right - 2 * button) return ow::HTCAPTION;
      return ow::HTCLIENT;
    }
    return ow::HTCLIENT;
  }
  const MaxButtonRect& b = w.max_button;
  // The rectangle is logical and its far edges are excluded: x 100 and width 40 at scale 1.5 cover
  // pixels 150 to 209.
  if (w.resizable && b.present && x >= sat_round<int>(b.x * s) && x < sat_round<int>((b.x + b.width) * s) &&
      y >= sat_round<int>(b.y * s) && y < sat_round<int>((b.y + b.height) * s))
    return ow::HTMAXBUTTON;
  return ow::HTCLIENT;
}

// An exception must not pass through the system code that calls this procedure, so it is caught
// here and turned into a stored failure and a quit message.
LRESULT main_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return main_body(hwnd, message, wparam, lparam);
  } catch (...) {
    return on_failure(state_of(hwnd), std::current_exception(), kMainFailure);
  }
}

LRESULT viewport_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return viewport_body(hwnd, message, wparam, lparam);
  } catch (...) {
    // The user data is read again, as the body's locals are gone; without it the failure goes to
    // the thread's slot.
    auto* data = reinterpret_cast<ViewportUserData*>(ow::GetWindowLongPtrW(hwnd, ow::GWLP_USERDATA));
    return on_failure(data != nullptr ? data->main : nullptr, std::current_exception(), kViewportFailure);
  }
}

}  // namespace welmo_platform::win32::event_loop
