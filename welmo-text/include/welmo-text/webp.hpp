#pragma once
// WebP files: the RIFF chunk walk, lossless (VP8L) images decoded in full,
// the alpha plane, and lossy (VP8) images, which are checked and sized but
// shown as a uniform mid-grey placeholder rather than decoded. Animated files
// give their first frame at that frame's own size.
//
// Every structural fault gives no image; a bad alpha chunk only leaves the
// image opaque. The decoders keep no state between calls.

#include <cstdint>
#include <optional>
#include <vector>

#include "welmo-text/image.hpp"

namespace welmo_text::webp {

using image::Bytes;
using image::DecodedImage;

// The colour every pixel of a lossy image takes.
inline constexpr std::uint8_t kPlaceholderGrey = 128;

// A whole file: "RIFF" at 0 and "WEBP" at 8, chunks from offset 12.
[[nodiscard]] std::optional<image::DecodedImage> decode_webp(Bytes bytes);

// The payload of a "VP8 " chunk: a key frame with a valid start code and
// size gives the grey placeholder at the frame's size.
[[nodiscard]] std::optional<image::DecodedImage> decode_vp8(Bytes payload);

// The payload of an "ALPH" chunk for an image of width x height: one byte
// per pixel, top-down, or nothing when the chunk cannot be used.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_webp_alpha(Bytes payload, std::uint32_t width,
                                                                        std::uint32_t height);

// The payload of a "VP8L" chunk.
[[nodiscard]] std::optional<image::DecodedImage> decode_vp8l(Bytes payload);

// The 5-byte header of a "VP8L" payload, checked (signature 0x2F, version 0,
// the pixel limit) without decoding anything.
struct Vp8lHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha_hint = false;
};
[[nodiscard]] std::optional<Vp8lHeader> read_vp8l_header(Bytes payload);

// A lossless image stream without the 5-byte header (transforms, then the
// entropy-coded image) decoded at width x height, as ARGB values. Compressed
// alpha planes are stored this way.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> decode_vp8l_stream(Bytes stream, std::uint32_t width,
                                                                          std::uint32_t height);

}  // namespace welmo_text::webp
