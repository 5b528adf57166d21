#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

using welmo_core::input::InputEvent;
using welmo_platform::window_handler::HotKey;

void* register_drop_target(HWND, std::vector<InputEvent>*) { return nullptr; }
void revoke_drop_target(HWND, void*) {}
std::vector<std::uint32_t> register_hot_keys(HWND, const std::vector<HotKey>&) { return {}; }
void unregister_hot_keys(HWND, const std::vector<std::uint32_t>&) {}
void show_touch_keyboard(HWND, std::uint8_t, std::uint8_t) {}
void hide_touch_keyboard(HWND) {}

}  // namespace welmo_platform::win32::seams
