#pragma once
// Display-list commands read from a fuzz input, for the targets that render
// them: raw command words (every paint kind and flag, any float bit
// pattern), with coordinates mostly on a small surface.

#include <cstdint>

#include "fuzz_bytes.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace vesk_fuzz {

struct DrawCmdReader : FuzzBytes {
  // Mostly coordinates on the surface, sometimes any bit pattern.
  float coord() {
    const std::uint8_t k = byte();
    if (k >= 0xF0) return raw_f32();
    return static_cast<float>(static_cast<std::int8_t>(byte())) + static_cast<float>(k) / 16.0f;
  }

  // One command; its clip is the whole plane or read like the bounds.
  welmo_math::draw_cmd::DrawCmd command() {
    welmo_math::draw_cmd::DrawCmd c{};
    for (float& v : c.bounds) v = coord();
    if (byte() & 1) {
      for (float& v : c.clip) v = coord();
    } else {
      c.clip[0] = c.clip[1] = -1e9f;
      c.clip[2] = c.clip[3] = 1e9f;
    }
    for (float& v : c.shape) v = coord();
    for (float& v : c.extra) v = coord();
    c.colour = u32();
    c.colour2 = u32();
    c.value3 = u32();
    c.flags = u32();
    return c;
  }
};

}  // namespace vesk_fuzz
