#pragma once
// Key events of a frame: who consumed which press, and the key equality used
// by shortcut bindings. Several readers look at the same press in one frame
// (a focused text field, a focused button, the shortcut table, focus
// navigation); the first to act consumes it and later readers skip it.
//
// The input record keeps the key-event list, the per-event record list kept in
// step with it, and the marks `consumed_mask` / `consumed_more`; its
// consume_key / is_consumed members are these functions on its own fields.

#include <cstdint>
#include <span>
#include <vector>

namespace welmo_core::keys {

// Key kinds.
enum KeyKind : std::uint8_t {
  kTab = 0,
  kEnter = 1,
  kSpace = 2,
  kEscape = 3,
  kBackspace = 4,
  kDelete = 5,
  kInsert = 6,
  kLeft = 7,
  kRight = 8,
  kUp = 9,
  kDown = 10,
  kHome = 11,
  kEnd = 12,
  kPageUp = 13,
  kPageDown = 14,
  kNavUp = 15,
  kNavDown = 16,
  kNavLeft = 17,
  kNavRight = 18,
  kBrowserBack = 20,
  kMenu = 21,
  kMediaPlayPause = 22,
  kLetterA = 27,
  kLetterC = 28,
  kLetterK = 29,
  kLetterV = 30,
  kLetterX = 31,
  kLetterY = 32,
  kLetterZ = 33,
  kFunction = 34,   // fkey = 1..24
  kCharacter = 35,  // code = Unicode scalar value
  kKeyCode = 36,    // code from the private-use range (numpad keys below)
};

// Numpad key codes carried by kKeyCode.
inline constexpr std::uint32_t kNumpad0 = 0xE100;  // .. 0xE109 for 9
inline constexpr std::uint32_t kNumpadPlus = 0xE110;
inline constexpr std::uint32_t kNumpadMinus = 0xE111;
inline constexpr std::uint32_t kNumpadMultiply = 0xE112;
inline constexpr std::uint32_t kNumpadDivide = 0xE113;
inline constexpr std::uint32_t kNumpadDecimal = 0xE114;
inline constexpr std::uint32_t kNumpadEnter = 0xE115;
inline constexpr std::uint32_t kNumpadEquals = 0xE116;

// Caps Lock, carried by kKeyCode.
inline constexpr std::uint32_t kCapsLock = 0xE020;

// Four flag bytes, Ctrl, Shift, Alt, Win; bit 0 of each is the flag.
struct Modifiers {
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  std::uint8_t alt = 0;
  std::uint8_t win = 0;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Key {
  std::uint8_t kind = 0;
  std::uint8_t fkey = 0;   // function-key number for kFunction
  std::uint32_t code = 0;  // character or key code
};

struct KeyEvent {
  Modifiers modifiers;
  Key key;
  std::uint8_t pressed = 0;  // 1 for a press
};

// The per-event record kept in step with the key-event list.
struct KeyRecord {
  Modifiers modifiers;
  Key key;
  std::uint8_t pressed = 0;
  std::uint8_t repeat = 0;
  std::uint32_t platform_code = 0;
};

// Same key, ignoring modifiers: same kind and payload, or both keys stand for
// the same character (letter keys and ASCII characters case-folded, numpad
// digits and operators as their characters).
[[nodiscard]] bool keys_equivalent(const Key& a, const Key& b) noexcept;

// A binding (a, ma) matches an incoming key (b, mb): equal modifiers and
// equivalent keys.
[[nodiscard]] bool keys_match(const Key& a, const Modifiers& ma, const Key& b, const Modifiers& mb) noexcept;

// Marks key event k consumed and clears its pressed byte in both lists (when
// k lies inside them), so later readers see no press.
void consume_key(std::uint64_t& consumed_mask, std::vector<std::uint8_t>& consumed_more, std::size_t k,
                 std::span<KeyEvent> key_events, std::span<KeyRecord> key_records);

[[nodiscard]] bool is_consumed(std::uint64_t consumed_mask, std::span<const std::uint8_t> consumed_more,
                               std::size_t k) noexcept;

}  // namespace welmo_core::keys
