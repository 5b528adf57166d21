#pragma once
// Button-drag panning: scrollable widgets pan while the secondary or middle
// button is held and the pointer moves (or the wheel turns). One widget owns
// a running pan; it applies the delta drag_source hands it and reports what
// it applied to track_drag_velocity, which keeps a smoothed delta, a
// velocity for the fling after release, and the direction indicator. The
// state lives in the Context (context.hpp); the frame start ends a pan once
// the button is released.

#include <cstdint>

#include "welmo-core/input.hpp"

namespace welmo_core::pan {

// Pointer travel (px) that turns a held secondary or middle button into a pan.
inline constexpr float kStartDistance = 4.0f;

// Indicator shapes, numbered like the cursor shapes of those directions.
inline constexpr std::uint8_t kIndicatorAll = 10;
inline constexpr std::uint8_t kIndicatorVertical = 11;
inline constexpr std::uint8_t kIndicatorHorizontal = 12;
inline constexpr std::uint8_t kIndicatorDiagonal = 13;          // x and y of equal sign
inline constexpr std::uint8_t kIndicatorDiagonalOpposite = 14;  // x and y of opposite sign

// The cursor shape shown while a pan runs.
inline constexpr std::uint8_t kCursorHidden = 15;

struct DragSource {
  std::uint8_t started = 0;
  input::Vec2 delta;
};

}  // namespace welmo_core::pan
