#pragma once
// GIF87a/GIF89a decoding into fully composed frames of the logical screen.
//
// Fatal faults (bad signature or screen size, incomplete colour tables, a
// missing palette, a minimum code size outside 2..8, a truncated descriptor,
// a data sub-block claiming more bytes than remain, an invalid LZW code) give
// nothing, even after complete frames. Data that simply ends is not a fault:
// the frames so far are the result, and an image cut short shows palette
// index 0 where its data is missing.
//
// An image descriptor is clipped to the logical screen while it is decoded:
// indices outside the screen are counted off and dropped without being
// spelled out, so a descriptor of 65535 x 65535 pixels costs no more memory
// than the screen itself, and no more time than its codes and the pixels
// it shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "welmo-text/image.hpp"

namespace welmo_text::image {

// At most `max_frames` frames, and decoding stops before a frame that would
// take the composed frames past `max_total_bytes`. Nothing when no frame
// results. `work`, when given, receives the decode's work: LZW codes read,
// code-table steps and pixels written, which stays in proportion to the
// file and to the pixels that land on the screen.
[[nodiscard]] std::optional<std::vector<AnimationFrame>> decode_gif(
    Bytes bytes, std::size_t max_frames, std::uint64_t max_total_bytes = kMaxAnimationBytes,
    std::uint64_t* work = nullptr);

// The first composed frame as a still image of the screen size; reads
// nothing past the first image.
[[nodiscard]] std::optional<DecodedImage> decode_gif_first_frame(Bytes bytes);

// Up to kMaxAnimationFrames frames.
[[nodiscard]] std::optional<std::vector<AnimationFrame>> decode_gif_frames(
    Bytes bytes, std::uint64_t max_total_bytes = kMaxAnimationBytes);

}  // namespace welmo_text::image
