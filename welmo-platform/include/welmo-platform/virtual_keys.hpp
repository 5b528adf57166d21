#pragma once
// Windows virtual-key codes as Welmo keys, and the modifier state. A
// character key's character depends only on the code, never on the layout
// or on Shift: typed text arrives separately as a Char event.
//
//   0x0D           named Enter; keypad Enter (kKeyCode 0xE115) with the
//                  extended-key bit (bit 24 of lParam)
//   0x41 'A', C, K, V, X, Y, Z   named letters; other letters characters
//   0x30..0x39, 0x60..0x69       characters '0'..'9'
//   0x70..0x87     function keys 1..24
//   unlisted       kKeyCode with the virtual-key code itself

#include <cstdint>

#include "welmo-core/keys.hpp"

namespace welmo_platform {

// Codes of kKeyCode keys that have no Welmo name.
inline constexpr std::uint32_t kKeyNextTrack = 0xE001;
inline constexpr std::uint32_t kKeyPreviousTrack = 0xE002;
inline constexpr std::uint32_t kKeyStop = 0xE003;
inline constexpr std::uint32_t kKeyVolumeUp = 0xE004;
inline constexpr std::uint32_t kKeyVolumeDown = 0xE005;
inline constexpr std::uint32_t kKeyMute = 0xE006;
inline constexpr std::uint32_t kKeyBrowserForward = 0xE011;
inline constexpr std::uint32_t kKeyBrowserRefresh = 0xE012;
inline constexpr std::uint32_t kKeyBrowserHome = 0xE013;
inline constexpr std::uint32_t kKeyCapsLock = welmo_core::keys::kCapsLock;
inline constexpr std::uint32_t kKeyNumLock = 0xE021;
inline constexpr std::uint32_t kKeyScrollLock = 0xE022;
inline constexpr std::uint32_t kKeyPrintScreen = 0xE023;
inline constexpr std::uint32_t kKeyPause = 0xE024;
inline constexpr std::uint32_t kKeyLeftWin = 0xE030;
inline constexpr std::uint32_t kKeyRightWin = 0xE031;

[[nodiscard]] welmo_core::keys::Key translate_virtual_key(std::uint32_t vk, std::uint32_t lparam) noexcept;

// Ctrl from VK_CONTROL, Shift from VK_SHIFT, Alt from VK_MENU, Win when
// either Windows key is down, from the key-state table.
[[nodiscard]] welmo_core::keys::Modifiers read_modifiers() noexcept;

}  // namespace welmo_platform
