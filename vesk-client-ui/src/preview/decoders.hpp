#pragma once
// The preview loader's own decoders and the display step, between
// load_preview_image and the libraries. Every decoder checks the picture's
// size from its header before it allocates the picture.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-client-ui/preview/records.hpp"

namespace vesk_client_ui::preview::decoders {

using Bytes = std::span<const std::uint8_t>;

// A decoded picture at its own size: RGBA8 in `image`, or for a source of
// 16 bits per channel RGBA16 in `wide` (image.pixels then stays empty).
struct Picture {
  PreviewImage image;
  std::vector<std::uint16_t> wide;
};

// Failures carry the whole text the user reads, prefix included.
using Decoded = std::expected<Picture, std::string>;

// The reason a picture of w x h is refused (a side above kMaxDecodeSide or
// more than kMaxDecodePixels pixels), without prefix; nothing when it fits.
[[nodiscard]] std::optional<std::string> size_refusal(std::uint64_t w, std::uint64_t h);

[[nodiscard]] Decoded decode_dds(Bytes bytes);
[[nodiscard]] Decoded decode_psd(Bytes bytes);
// By content: JPEG and lossy or animated-lossy WebP through their libraries,
// everything else through Welmo's decoder.
[[nodiscard]] Decoded decode_general(Bytes bytes);
[[nodiscard]] Decoded decode_jpeg(Bytes bytes);
// Nothing when the file is a WebP that Welmo's own decoder takes in full
// (lossless, still or animated).
[[nodiscard]] std::optional<Decoded> decode_lossy_webp(Bytes bytes);
// Part 0 of an OpenEXR file, streamed from `file` (of `size` bytes).
[[nodiscard]] Decoded decode_exr(const oslayer::file::File& file, std::uint64_t size);

// Downscaled (area average) to fit limit x limit when larger, then RGBA8.
[[nodiscard]] PreviewImage to_display(Picture picture, std::uint32_t limit);

}  // namespace vesk_client_ui::preview::decoders
