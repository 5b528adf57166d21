#pragma once
// Keyboard shortcut bindings. Widgets register their shortcuts every frame
// and ask whether one fired; when several widgets bind the same shortcut the
// one of the highest scope gets it, then the widget that contains keyboard
// focus, then the first to register. A shortcut may take a second chord
// (Ctrl+K, Ctrl+S) that must follow the first within the Context's
// chord_timeout.

#include <cstdint>

#include "welmo-core/id.hpp"
#include "welmo-core/keys.hpp"

namespace welmo_core::shortcuts {

// Modifiers whose first byte is 2: the shortcut has no second chord.
inline constexpr keys::Modifiers kNoSecondChord{2, 0, 0, 0};

struct Shortcut {
  keys::Modifiers modifiers;  // of the first chord
  keys::Key second_key;
  keys::Modifiers second_modifiers = kNoSecondChord;
  keys::Key key;  // of the first chord
  std::uint8_t repeat = 0;  // held-key repeats fire it too

  [[nodiscard]] bool has_second() const noexcept { return second_modifiers.ctrl != 2; }

  static Shortcut single(keys::Key key, keys::Modifiers modifiers, std::uint8_t repeat = 0) {
    return {modifiers, {}, kNoSecondChord, key, repeat};
  }
  static Shortcut chord(keys::Key key, keys::Modifiers modifiers, keys::Key second_key,
                        keys::Modifiers second_modifiers, std::uint8_t repeat = 0) {
    return {modifiers, second_key, second_modifiers, key, repeat};
  }
};

// Same first chord, same repeat byte, same second chord or both without one.
[[nodiscard]] bool same_shortcut(const Shortcut& a, const Shortcut& b) noexcept;

struct Registration {
  id::WidgetId owner = 0;
  Shortcut shortcut;
  std::uint8_t scope = 0;
};

// The first chord of a two-chord shortcut, waiting for the second.
struct ChordState {
  bool pending = false;
  keys::Modifiers modifiers;
  keys::Key key;
  float countdown = 0.0f;  // seconds left

  void drop() noexcept { *this = ChordState{}; }
};

}  // namespace welmo_core::shortcuts
