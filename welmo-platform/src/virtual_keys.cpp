#include "welmo-platform/virtual_keys.hpp"

#include "oslayer/win32/window.hpp"

namespace welmo_platform {

namespace {

using welmo_core::keys::Key;
namespace k = welmo_core::keys;

constexpr Key named(std::uint8_t kind) { return Key{kind, 0, 0}; }
constexpr Key character(char32_t c) { return Key{k::kCharacter, 0, static_cast<std::uint32_t>(c)}; }
constexpr Key other(std::uint32_t code) { return Key{k::kKeyCode, 0, code}; }

constexpr std::uint32_t kExtendedBit = 1u << 24;

}  // namespace

Key translate_virtual_key(std::uint32_t vk, std::uint32_t lparam) noexcept {
  switch (vk) {
    case 0x08: return named(k::kBackspace);
    case 0x09: return named(k::kTab);
    case 0x0D: return (lparam & kExtendedBit) != 0 ? other(k::kNumpadEnter) : named(k::kEnter);
    case 0x13: return other(kKeyPause);
    case 0x14: return other(kKeyCapsLock);
    case 0x1B: return named(k::kEscape);
    case 0x20: return named(k::kSpace);
    case 0x21: return named(k::kPageUp);
    case 0x22: return named(k::kPageDown);
    case 0x23: return named(k::kEnd);
    case 0x24: return named(k::kHome);
    case 0x25: return named(k::kLeft);
    case 0x26: return named(k::kUp);
    case 0x27: return named(k::kRight);
    case 0x28: return named(k::kDown);
    case 0x2C: return other(kKeyPrintScreen);
    case 0x2D: return named(k::kInsert);
    case 0x2E: return named(k::kDelete);
    case 0x41: return named(k::kLetterA);
    case 0x43: return named(k::kLetterC);
    case 0x4B: return named(k::kLetterK);
    case 0x56: return named(k::kLetterV);
    case 0x58: return named(k::kLetterX);
    case 0x59: return named(k::kLetterY);
    case 0x5A: return named(k::kLetterZ);
    case 0x5B: return other(kKeyLeftWin);
    case 0x5C: return other(kKeyRightWin);
    case 0x5D: return named(k::kMenu);
    case 0x6A: return character(U'*');
    case 0x6B: return character(U'+');
    case 0x6D: return character(U'-');
    case 0x6E: return other(k::kNumpadDecimal);
    case 0x6F: return character(U'/');
    case 0x90: return other(kKeyNumLock);
    case 0x91: return other(kKeyScrollLock);
    case 0xA6: return named(k::kBrowserBack);
    case 0xA7: return other(kKeyBrowserForward);
    case 0xA8: return other(kKeyBrowserRefresh);
    case 0xAC: return other(kKeyBrowserHome);
    case 0xAD: return other(kKeyMute);
    case 0xAE: return other(kKeyVolumeDown);
    case 0xAF: return other(kKeyVolumeUp);
    case 0xB0: return other(kKeyNextTrack);
    case 0xB1: return other(kKeyPreviousTrack);
    case 0xB2: return other(kKeyStop);
    case 0xB3: return named(k::kMediaPlayPause);
    case 0xBA: return character(U';');
    case 0xBB: return character(U'+');
    case 0xBC: return character(U',');
    case 0xBD: return character(U'-');
    case 0xBE: return character(U'.');
    case 0xBF: return character(U'/');
    case 0xC0: return character(U'`');
    case 0xDB: return character(U'[');
    case 0xDC: return character(U'\\');
    case 0xDD: return character(U']');
    case 0xDE: return character(U'\'');
    case 0xE2: return character(U'\\');
    default: break;
  }
  if (vk >= 0x30 && vk <= 0x39) return character(U'0' + (vk - 0x30));
  if (vk >= 0x42 && vk <= 0x5A) return character(U'a' + (vk - 0x41));
  if (vk >= 0x60 && vk <= 0x69) return character(U'0' + (vk - 0x60));
  if (vk >= 0x70 && vk <= 0x87) return Key{k::kFunction, static_cast<std::uint8_t>(vk - 0x70 + 1), 0};
  return other(vk);
}

welmo_core::keys::Modifiers read_modifiers() noexcept {
  namespace w = oslayer::win32;
  const auto down = [](unsigned vk) -> std::uint8_t { return w::GetKeyState(static_cast<int>(vk)) < 0 ? 1 : 0; };
  return welmo_core::keys::Modifiers{down(w::VK_CONTROL), down(w::VK_SHIFT), down(w::VK_MENU),
                               static_cast<std::uint8_t>(down(w::VK_LWIN) | down(w::VK_RWIN))};
}

}  // namespace welmo_platform
