// Window messages into input events. The translation keeps no state of its
// own: the capture byte, the leave-tracking flag and a waiting high
// surrogate live in the window's state and arrive through InputState.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>

#include "oslayer/modules.hpp"
#include "oslayer/numeric.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/virtual_keys.hpp"
#include "welmo-platform/win32/drop.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

namespace ow = oslayer::win32;
namespace ev = welmo_core::input::event;
using welmo_core::input::InputEvent;
using welmo_core::keys::Key;

namespace {

constexpr std::uint8_t kHeldLeft = 0x01;
constexpr std::uint8_t kHeldRight = 0x02;
constexpr std::uint8_t kHeldMiddle = 0x04;
constexpr std::uint8_t kHeldX1 = 0x08;
constexpr std::uint8_t kHeldX2 = 0x10;
// One wheel notch scrolls 48 logical pixels, in 1/64 pixel.
constexpr double kWheelUnitsPerNotch = 48.0 * 64.0;
// The second extra mouse button has no name: a key code of its own.
constexpr std::uint32_t kXButton2KeyCode = 6;

struct Position {
  float x = 0.0f;
  float y = 0.0f;
};

Position client_position(LPARAM lparam, float scale) {
  return {static_cast<float>(ow::GET_X_LPARAM(lparam)) / scale, static_cast<float>(ow::GET_Y_LPARAM(lparam)) / scale};
}

Position screen_position(HWND window, ow::POINT screen, float scale) {
  ow::POINT p = screen;
  (void)ow::ScreenToClient(window, &p);
  return {static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale};
}

bool key_down(UINT vk) { return (static_cast<std::uint16_t>(ow::GetKeyState(static_cast<int>(vk))) & 0x8000U) != 0; }

void push_modifiers(std::vector<InputEvent>& queue) { queue.emplace_back(ev::ModifiersChanged{welmo_platform::read_modifiers()}); }

void press_capture(HWND window, std::uint8_t& held, std::uint8_t bit) {
  if (held == 0) (void)ow::SetCapture(window);
  held = static_cast<std::uint8_t>(held | bit);
}

void release_capture(std::uint8_t& held, std::uint8_t bit) {
  const bool was_held = held != 0;
  held = static_cast<std::uint8_t>(held & ~bit);
  if (was_held && held == 0) (void)ow::ReleaseCapture();
}

std::optional<LRESULT> button_down(HWND window, LPARAM lparam, const InputState& s, std::uint8_t button,
                                   std::uint8_t count) {
  press_capture(window, *s.held_buttons, static_cast<std::uint8_t>(1U << button));
  push_modifiers(*s.queue);
  const Position p = client_position(lparam, s.scale);
  s.queue->emplace_back(ev::PointerPressed{count, button, p.x, p.y});
  return 0;
}

std::optional<LRESULT> button_up(LPARAM lparam, const InputState& s, std::uint8_t button) {
  release_capture(*s.held_buttons, static_cast<std::uint8_t>(1U << button));
  push_modifiers(*s.queue);
  const Position p = client_position(lparam, s.scale);
  s.queue->emplace_back(ev::PointerReleased{button, p.x, p.y});
  return 0;
}

std::optional<LRESULT> wheel(HWND window, WPARAM wparam, LPARAM lparam, const InputState& s, bool horizontal) {
  const double delta = static_cast<double>(ow::GET_WHEEL_DELTA_WPARAM(wparam));
  const auto amount = oslayer::numeric::sat_round<std::int64_t>(delta / ow::WHEEL_DELTA * kWheelUnitsPerNotch);
  push_modifiers(*s.queue);
  const Position p = screen_position(window, ow::POINT{ow::GET_X_LPARAM(lparam), ow::GET_Y_LPARAM(lparam)}, s.scale);
  s.queue->emplace_back(ev::Scroll{p.x, p.y, horizontal ? amount : 0, horizontal ? 0 : amount});
  return 0;
}

std::optional<Key> extra_button_key(WPARAM wparam, std::uint8_t& bit) {
  switch (ow::GET_XBUTTON_WPARAM(wparam)) {
    case 1: bit = kHeldX1; return Key{welmo_core::keys::kBrowserBack, 0, 0};
    case 2: bit = kHeldX2; return Key{welmo_core::keys::kKeyCode, 0, kXButton2KeyCode};
    default: return std::nullopt;
  }
}

// Alt+F4 closes and Alt+Space opens the system menu: both stay with the
// default procedure.
bool system_shortcut(WPARAM wparam) {
  return (wparam == ow::VK_F4 || wparam == ow::VK_SPACE) && key_down(ow::VK_MENU);
}

void typed_unit(std::uint16_t unit, const InputState& s) {
  std::uint16_t& pending = *s.pending_surrogate;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    const std::uint16_t high = std::exchange(pending, std::uint16_t{0});
    if (high != 0) {
      const std::uint32_t cp = 0x10000U + (static_cast<std::uint32_t>(high) - 0xD800U) * 0x400U + (unit - 0xDC00U);
      s.queue->emplace_back(ev::Char{cp});
    }
    return;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pending = unit;
    return;
  }
  pending = 0;
  if (unit == 0x0A || (unit >= 0x20 && (unit < 0x7F || unit > 0x9F))) s.queue->emplace_back(ev::Char{unit});
}

void pointer_moved(HWND window, LPARAM lparam, const InputState& s) {
  if (!*s.mouse_tracking) {
    ow::TRACKMOUSEEVENT track;
    track.dwFlags = ow::TME_LEAVE;
    track.hwndTrack = window;
    track.dwHoverTime = 0;
    if (ow::TrackMouseEvent(&track) != 0) *s.mouse_tracking = true;
  }
  const Position p = client_position(lparam, s.scale);
  if (!s.queue->empty()) {
    if (auto* last = std::get_if<ev::PointerMoved>(&s.queue->back())) {
      *last = ev::PointerMoved{p.x, p.y};
      return;
    }
  }
  s.queue->emplace_back(ev::PointerMoved{p.x, p.y});
}

// Touch and pen contacts; any other pointer type is left to the default
// procedure, which turns it into the mouse messages.
std::optional<LRESULT> translate_pointer_message(HWND window, UINT message, WPARAM wparam, const InputState& s) {
  const std::uint32_t id = ow::LOWORD(wparam);
  ow::POINTER_INFO info;
  if (ow::GetPointerInfo(id, &info) == 0) return std::nullopt;
  const Position p = screen_position(window, info.ptPixelLocation, s.scale);
  std::uint8_t phase = 0;
  switch (message) {
    case ow::WM_POINTERDOWN: phase = 0; break;
    case ow::WM_POINTERUPDATE: phase = 1; break;
    case ow::WM_POINTERUP: phase = 2; break;
    default: phase = 3; break;
  }
  if (info.pointerType == ow::PT_TOUCH) {
    s.queue->emplace_back(ev::Touch{phase, static_cast<std::uint64_t>(id), p.x, p.y});
    return 0;
  }
  if (info.pointerType != ow::PT_PEN) return std::nullopt;

  const bool contact = (info.pointerFlags & ow::POINTER_FLAG_INCONTACT) != 0;
  ev::Pen pen{};
  pen.phase = phase;
  pen.x = p.x;
  pen.y = p.y;
  pen.pressure = contact ? 1.0f : 0.0f;
  pen.buttons = contact ? 1 : 0;
  // Looked up at each message: the entry point may come and go with the
  // pen driver, and a missing one only degrades the event.
  ow::POINTER_PEN_INFO data;
  bool have_data = false;
  if (oslayer::modules::HMODULE user32 = oslayer::modules::GetModuleHandleW(u"user32.dll")) {
    if (auto* read = reinterpret_cast<ow::GetPointerPenInfoFn*>(oslayer::modules::GetProcAddress(user32, "GetPointerPenInfo")))
      have_data = read(id, &data) != 0;
  }
  if (have_data) {
    if ((data.penMask & ow::PEN_MASK_PRESSURE) != 0)
      pen.pressure = std::min(static_cast<float>(data.pressure) / 1024.0f, 1.0f);
    if ((data.penMask & ow::PEN_MASK_TILT_X) != 0) pen.tilt_x = static_cast<float>(std::clamp(data.tiltX, -90, 90));
    if ((data.penMask & ow::PEN_MASK_TILT_Y) != 0) pen.tilt_y = static_cast<float>(std::clamp(data.tiltY, -90, 90));
    if ((data.penMask & ow::PEN_MASK_ROTATION) != 0) pen.twist = static_cast<float>(std::min(data.rotation, 359U));
    const bool barrel = (data.penFlags & ow::PEN_FLAG_BARREL) != 0;
    const bool eraser = (data.penFlags & ow::PEN_FLAG_ERASER) != 0;
    pen.buttons = static_cast<std::uint8_t>(pen.buttons | (barrel ? 2 : 0) | (eraser ? 4 : 0));
    pen.eraser = eraser ? 1 : 0;
  }
  const bool moving = message == ow::WM_POINTERDOWN || message == ow::WM_POINTERUPDATE;
  pen.hovering = moving && !contact ? 1 : 0;
  s.queue->emplace_back(pen);
  return 0;
}

}  // namespace

std::optional<LRESULT> translate_input_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                               const InputState& s) {
  if (s.queue == nullptr || s.held_buttons == nullptr || s.mouse_tracking == nullptr || s.pending_surrogate == nullptr)
    return std::nullopt;
  auto& queue = *s.queue;
  const auto lp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lparam));
  switch (message) {
    case ow::WM_SETFOCUS:
      push_modifiers(queue);
      queue.emplace_back(ev::FocusGained{});
      return 0;
    case ow::WM_KILLFOCUS:
      *s.held_buttons = 0;
      *s.pending_surrogate = 0;
      queue.emplace_back(ev::FocusLost{});
      return 0;
    case ow::WM_CANCELMODE: *s.held_buttons = 0; return 0;
    case ow::WM_INPUTLANGCHANGE: *s.pending_surrogate = 0; return std::nullopt;
    case ow::WM_SYSKEYDOWN:
    case ow::WM_KEYDOWN: {
      if (message == ow::WM_SYSKEYDOWN && system_shortcut(wparam)) return std::nullopt;
      const auto repeat = static_cast<std::uint8_t>((lp >> 30) & 1U);
      const std::uint32_t code = ((lp >> 16) & 0xFFU) | (((lp >> 24) & 1U) != 0 ? 0xE000U : 0U);
      queue.emplace_back(ev::KeyPressedEx{repeat, code,
                                          welmo_platform::translate_virtual_key(static_cast<std::uint32_t>(wparam), lp),
                                          welmo_platform::read_modifiers()});
      return 0;
    }
    case ow::WM_SYSKEYUP:
    case ow::WM_KEYUP:
      if (message == ow::WM_SYSKEYUP && system_shortcut(wparam)) return std::nullopt;
      queue.emplace_back(ev::KeyReleased{welmo_platform::translate_virtual_key(static_cast<std::uint32_t>(wparam), lp),
                                         welmo_platform::read_modifiers()});
      return 0;
    case ow::WM_CHAR: typed_unit(static_cast<std::uint16_t>(wparam & 0xFFFFU), s); return 0;
    case ow::WM_SYSCHAR: return 0;
    case ow::WM_DROPFILES: {
      auto* drop = reinterpret_cast<ow::HDROP>(wparam);
      if (drop == nullptr) return 0;
      auto files = drop::read_hdrop_paths(drop);
      ow::DragFinish(drop);
      if (!files.empty()) queue.emplace_back(ev::FilesDropped{std::move(files)});
      return 0;
    }
    case ow::WM_MOUSEMOVE: pointer_moved(window, lparam, s); return 0;
    case ow::WM_LBUTTONDOWN: return button_down(window, lparam, s, 0, 1);
    case ow::WM_LBUTTONDBLCLK: return button_down(window, lparam, s, 0, 2);
    case ow::WM_RBUTTONDOWN: return button_down(window, lparam, s, 1, 1);
    case ow::WM_RBUTTONDBLCLK: return button_down(window, lparam, s, 1, 2);
    case ow::WM_MBUTTONDOWN: return button_down(window, lparam, s, 2, 1);
    case ow::WM_MBUTTONDBLCLK: return button_down(window, lparam, s, 2, 2);
    case ow::WM_LBUTTONUP: return button_up(lparam, s, 0);
    case ow::WM_RBUTTONUP: return button_up(lparam, s, 1);
    case ow::WM_MBUTTONUP: return button_up(lparam, s, 2);
    case ow::WM_MOUSEWHEEL:
    case ow::WM_POINTERWHEEL: return wheel(window, wparam, lparam, s, false);
    case ow::WM_MOUSEHWHEEL:
    case ow::WM_POINTERHWHEEL: return wheel(window, wparam, lparam, s, true);
    case ow::WM_XBUTTONDOWN: {
      std::uint8_t bit = 0;
      const auto key = extra_button_key(wparam, bit);
      if (!key) return std::nullopt;
      press_capture(window, *s.held_buttons, bit);
      push_modifiers(queue);
      const Position p = client_position(lparam, s.scale);
      queue.emplace_back(ev::PointerMoved{p.x, p.y});
      queue.emplace_back(ev::KeyPressed{*key, welmo_platform::read_modifiers()});
      return 1;
    }
    case ow::WM_XBUTTONUP: {
      std::uint8_t bit = 0;
      const auto key = extra_button_key(wparam, bit);
      if (!key) return std::nullopt;
      release_capture(*s.held_buttons, bit);
      push_modifiers(queue);
      queue.emplace_back(ev::KeyReleased{*key, welmo_platform::read_modifiers()});
      return 1;
    }
    case ow::WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lparam) != window) *s.held_buttons = 0;
      return 0;
    case ow::WM_MOUSELEAVE:
      *s.mouse_tracking = false;
      queue.emplace_back(ev::PointerMoved{-1.0f, -1.0f});
      return 0;
    case ow::WM_POINTERDOWN:
    case ow::WM_POINTERUPDATE:
    case ow::WM_POINTERUP:
    case ow::WM_POINTERCAPTURECHANGED: return translate_pointer_message(window, message, wparam, s);
    default: return std::nullopt;
  }
}

}  // namespace welmo_platform::win32::seams
