#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

using welmo_core::input::InputEvent;
using welmo_platform::window_handler::HotKey;
using welmo_platform::a11y::SharedSnapshot;

void* register_drop_target(HWND, std::vector<InputEvent>*) { return nullptr; }
void revoke_drop_target(HWND, void*) {}
std::vector<std::uint32_t> register_hot_keys(HWND, const std::vector<HotKey>&) { return {}; }
void unregister_hot_keys(HWND, const std::vector<std::uint32_t>&) {}
void show_touch_keyboard(HWND, std::uint8_t, std::uint8_t) {}
void hide_touch_keyboard(HWND) {}
std::optional<LRESULT> answer_wm_getobject(HWND, WPARAM, LPARAM, SharedSnapshot) { return std::nullopt; }
bool uia_clients_listening() { return false; }
void raise_invoked(HWND, const SharedSnapshot&, std::uint64_t) {}
void raise_focus_changed(HWND, const SharedSnapshot&, std::uint64_t) {}

}  // namespace welmo_platform::win32::seams
