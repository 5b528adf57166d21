#include "welmo-platform/records.hpp"

#include "oslayer/win32/window.hpp"

namespace welmo_platform {

namespace w32 = oslayer::win32;

WindowAttributes WindowAttributes::make(WindowBase base, bool decorated) {
  WindowAttributes a;
  a.title = std::move(base.title);
  a.has_position = base.x.has_value() && base.y.has_value();
  a.x = base.x.value_or(0);
  a.y = base.y.value_or(0);
  a.inner_width = base.inner_width;
  a.inner_height = base.inner_height;
  a.min_width = base.min_width;
  a.min_height = base.min_height;
  a.maximized = base.maximized;
  a.custom_frame = base.custom_frame;
  a.custom_caption_buttons = base.custom_caption_buttons;
  a.resizable = base.resizable;
  a.prefer_dark = base.prefer_dark;
  a.backdrop = base.backdrop;
  a.decorated = decorated ? 1 : 0;
  return a;
}

WindowAttributes WindowAttributes::with_icon(std::optional<IconPixels> icon) && {
  this->icon = std::move(icon);
  return std::move(*this);
}

WindowAlive make_window_alive() { return std::make_shared<std::atomic<bool>>(true); }

bool wake_ui(std::uintptr_t window, const std::shared_ptr<const std::atomic<bool>>& alive) {
  // A cleared flag means the window is about to go: its handle may be
  // destroyed (or reused) at any moment, so nothing is posted.
  if (alive && !alive->load(std::memory_order_acquire)) return false;
  return w32::PostMessageW(reinterpret_cast<w32::HWND>(window), kWakeMessage, 0, 0) != w32::FALSE;
}

std::function<void(std::uintptr_t)> wake_callback() {
  return [](std::uintptr_t window) { wake_ui(window); };
}

}  // namespace welmo_platform
