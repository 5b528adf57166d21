/*
 * Decides whether two keys mean the same one, and marks keys of a frame as used. Keys of different
 * kinds meet through a shared lower-case ASCII character. consume_key writes the mask and overflow
 * bytes that is_consumed reads; the caller owns both and must pass the same pair.
 */
#include "welmo-core/keys.hpp"

namespace welmo_core::keys {
namespace {

// The character a key stands for when compared with another kind, or 0.
char32_t comparison_char(const Key& k) noexcept {
  switch (k.kind) {
    case kLetterA: return U'a';
    case kLetterC: return U'c';
    case kLetterK: return U'k';
    case kLetterV: return U'v';
    case kLetterX: return U'x';
    case kLetterY: return U'y';
    case kLetterZ: return U'z';
    case kCharacter:
      // Zero and non-ASCII codes get no character, so they match only an identical code of the
      // same kind.
      if (k.code >= 0x80 || k.code == 0) return 0;
      if (k.code >= U'A' && k.code <= U'Z') return k.code + (U'a' - U'A');
      return k.code;
    case kKeyCode:
      if (k.code >= kNumpad0 && k.code <= kNumpad0 + 9) return U'0' + (k.code - kNumpad0);
      switch (k.code) {
        case kNumpadPlus: return U'+';
        case kNumpadMinus: return U'-';
        case kNumpadMultiply: return U'*';
        case kNumpadDivide: return U'/';
        case kNumpadDecimal: return U'.';
        case kNumpadEquals: return U'=';
        default: return 0;
      }
    default: return 0;
  }
}

}  // namespace

bool keys_equivalent(const Key& a, const Key& b) noexcept {
  if (a.kind == b.kind) {
    switch (a.kind) {
      case kFunction: return a.fkey == b.fkey;
      case kCharacter:
      case kKeyCode:
        if (a.code == b.code) return true;
        // Codes may differ and still match: characters 'A' and 'a' both compare as 'a'.
        break;  // fall through to the character comparison
      default: return true;
    }
  }
  const char32_t ca = comparison_char(a);
  // Without the zero test, any two keys that have no character would match each other.
  return ca != 0 && ca == comparison_char(b);
}

bool keys_match(const Key& a, const Modifiers& ma, const Key& b, const Modifiers& mb) noexcept {
  return ma == mb && keys_equivalent(a, b);
}

void consume_key(std::uint64_t& consumed_mask, std::vector<std::uint8_t>& consumed_more, std::size_t k,
                 std::span<KeyEvent> key_events, std::span<KeyRecord> key_records) {
  if (k >= 64) {
    // Index 64 is byte 0, so k = 64 needs size 1. Growing zero-fills the bytes between, which
    // leaves those keys unconsumed.
    if (consumed_more.size() < k - 63) consumed_more.resize(k - 63, 0);
    consumed_more[k - 64] = 1;
  } else {
    consumed_mask |= std::uint64_t{1} << k;
  }
  if (k < key_events.size()) key_events[k].pressed = 0;
  if (k < key_records.size()) key_records[k].pressed = 0;
}

bool is_consumed(std::uint64_t consumed_mask, std::span<const std::uint8_t> consumed_more, std::size_t k) noexcept {
  if (k < 64) return ((consumed_mask >> k) & 1) != 0;
  return k - 64 < consumed_more.size() && consumed_more[k - 64] == 1;
}

}  // namespace welmo_core::keys
