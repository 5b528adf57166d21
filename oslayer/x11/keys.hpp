#pragma once
// Key and cursor tables of the X back end: keysyms to virtual-key codes,
// evdev key codes to PC set-1 scan codes, and the system cursors to the X
// cursor font.

#include <cstdint>

namespace oslayer::x11 {

struct ScanCode {
  unsigned code = 0;
  bool extended = false;
  friend bool operator==(const ScanCode&, const ScanCode&) = default;
};

// The set-1 scan code of an evdev key code (X key code - 8); 0 when the key
// has none.
[[nodiscard]] ScanCode scan_code(unsigned evdev);

// The virtual key of a key: `base` is its keysym without modifiers (level
// 1), `shown` the one the modifiers now select (they differ on the keypad
// with Num Lock). 0 when the key has none.
[[nodiscard]] unsigned virtual_key(std::uint32_t base, std::uint32_t shown);

// The cursor-font shape of a system cursor id (IDC_*), 0 for other handles.
[[nodiscard]] unsigned font_cursor(std::uintptr_t id);

}  // namespace oslayer::x11
