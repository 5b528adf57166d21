#pragma once
// Optional system services: the on-screen touch keyboard and the virtual
// keys of system-wide hot keys. Each degrades silently on a system that
// lacks it.

#include <cstdint>
#include <optional>

#include "oslayer/win32.hpp"
#include "welmo-core/keys.hpp"

namespace welmo_platform::win32::services {

// Hiding asks the system input pane first ("combase.dll", loaded around
// the call when absent); anything else goes to the tablet input host,
// whose only verb is a toggle, so a show while the keyboard is visible
// hides it, and a hide without the input pane does nothing.
void set_touch_keyboard_visible(oslayer::win32::HWND window, bool show);

// The virtual key of a hot key; none for keys a hot key cannot use.
[[nodiscard]] std::optional<oslayer::win32::UINT> hot_key_code(const welmo_core::keys::Key& key);

}  // namespace welmo_platform::win32::services
