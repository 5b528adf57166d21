#pragma once
// Press ripples: the expanding circles drawn under the pointer when a button
// is pressed. A fixed pool of 32 slots, aged every frame and turned into draw
// commands by the paint pass; when all are busy the oldest-by-rotation slot is
// overwritten.

#include <array>
#include <cstdint>
#include <vector>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_core::ripple {

inline constexpr std::size_t kRippleSlots = 32;
// Paint kind 2 with the ripple flag bits.
inline constexpr std::uint32_t kRippleFlags = 0x2042;

struct RippleRect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct RippleSlot {
  float center[2] = {0, 0};
  RippleRect area;             // the widget's rectangle, or zeros
  float radii[4] = {0, 0, 0, 0};  // the widget's corner radii
  std::uint32_t color = 0;     // packed RGBA, alpha in the high byte
  float max_radius = 0;
  float duration = 0;          // seconds
  float elapsed = 0;           // seconds
  std::uint8_t active = 0;
};

struct Ripples {
  // Ignored unless the centre, max_radius and duration are finite.
  void spawn(float cx, float cy, RippleRect area, const float (&radii)[4], std::uint32_t color, float max_radius,
             float duration);
  // Ages the ripples by dt; true while any is active.
  bool update(float dt);
  // Appends one command per visible active ripple, in slot order.
  void paint(RippleRect clip, std::vector<welmo_math::draw_cmd::DrawCmd>& out) const;

  std::array<RippleSlot, kRippleSlots> slots{};
  std::uint64_t next_victim = 0;
};

}  // namespace welmo_core::ripple
