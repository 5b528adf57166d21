#pragma once
// Animated PNG: the acTL, fcTL and fdAT chunks read into fully composed
// frames, every chunk's CRC checked, each frame's data decoded by the PNG
// pixel stage. A PNG without acTL gives nothing here.
//
// At most kMaxAnimationFrames frames are made, and decoding stops before a
// frame that would take the composed frames past `max_total_bytes`.

#include <cstdint>
#include <optional>
#include <vector>

#include "welmo-text/image.hpp"

namespace welmo_text::image {

[[nodiscard]] std::optional<std::vector<AnimationFrame>> decode_apng_frames(
    Bytes bytes, std::uint64_t max_total_bytes = kMaxAnimationBytes);

}  // namespace welmo_text::image
