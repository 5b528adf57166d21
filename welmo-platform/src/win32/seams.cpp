#include "welmo-platform/win32/seams.hpp"

#include "welmo-platform/win32/drop.hpp"
#include "window_state.hpp"

namespace welmo_platform::win32::seams {

using welmo_core::input::InputEvent;

// The main window's redraw flag goes with its target; a viewport is drawn
// with the main window's frames.
void* register_drop_target(HWND window, std::vector<InputEvent>* queue) {
  namespace ow = oslayer::win32;
  event_loop::Win32Window* w = nullptr;
  if (window != nullptr && window == event_loop::detail::main_window_slot()) {
    w = event_loop::detail::state_of(window);
  } else if (window != nullptr) {
    // Only viewport windows register besides the main one.
    const auto* v = reinterpret_cast<const event_loop::ViewportUserData*>(ow::GetWindowLongPtrW(window, ow::GWLP_USERDATA));
    if (v != nullptr) w = v->main;
  }
  return drop::register_drop_target(window, queue, w != nullptr ? &w->redraw_wanted : nullptr);
}
void revoke_drop_target(HWND window, void* target) {
  drop::revoke_drop_target(window, static_cast<drop::DropTarget*>(target));
}

}  // namespace welmo_platform::win32::seams
