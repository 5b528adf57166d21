#pragma once
// Image decoding for the UI's assets: one entry point that recognises the
// format from the first bytes, the PNG decoder (also the pixel stage of the
// animated-PNG decoder and the PNG path of the ICO decoder), BMP and TGA.
//
// Decoders fail quietly: a file they cannot decode yields no image and no
// message. Every decoder refuses images wider or taller than kMaxImageSide
// pixels or with more than kMaxImagePixels pixels, and checks those limits
// before it allocates anything that large.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace welmo_text::image {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 67'108'864;  // 64 Mi

// RGBA8 with straight (not premultiplied) alpha, rows top-down, no row padding:
// pixels.size() == width * height * 4.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  friend bool operator==(const DecodedImage&, const DecodedImage&) = default;
};

using Bytes = std::span<const std::uint8_t>;

// One composed frame of an animation: a copy of the whole canvas (RGBA8,
// straight alpha) and how long it is shown.
struct AnimationFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t delay_seconds = 0;
  std::uint32_t delay_nanoseconds = 0;

  friend bool operator==(const AnimationFrame&, const AnimationFrame&) = default;
};

// Animations stop at this many frames, and at this many bytes of composed
// frames in total (every frame is a full canvas copy, up to 256 MiB).
inline constexpr std::size_t kMaxAnimationFrames = 1024;
inline constexpr std::uint64_t kMaxAnimationBytes = std::uint64_t{1} << 30;

// A caller-supplied decoder for whatever none of the built-in ones takes.
// An empty function means none.
using FallbackDecoder = std::function<std::optional<DecodedImage>(Bytes)>;

// Tries, in order: PNG, BMP, WebP, GIF (first frame), ICO/CUR, SVG, TGA, then
// the fallback. A PNG, BMP, WebP or GIF that fails to decode is final; an
// ICO, SVG or TGA failure goes on to the next step.
[[nodiscard]] std::optional<DecodedImage> decode_image(Bytes bytes,
                                                       const FallbackDecoder& fallback = {});

// decode_image without a fallback decoder.
[[nodiscard]] std::optional<DecodedImage> decode_image_bytes(Bytes bytes);

// A PNG file already known to be one: the signature is not tested and chunks
// are read from byte 8.
[[nodiscard]] std::optional<DecodedImage> decode_png_image(Bytes bytes);

// The pixel stage of the PNG decoder: inflates the zlib stream, unfilters
// (Adam7 pass by pass when interlace_method is 1) and converts every pixel to
// RGBA8. It checks the size limits, the colour type and bit depth pair and
// the interlace method itself. `gamma_in_use` says that the file asked for
// gamma correction (a gAMA chunk and neither sRGB nor iCCP); the table is then
// applied only when `gamma` is finite, above 0.01 and at least 0.02 away from
// 1/2.2. Returns width * height * 4 bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_png_pixels(
    Bytes zlib_data, std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
    std::uint8_t colour_type, std::uint8_t interlace_method, Bytes palette, Bytes trns,
    bool gamma_in_use, float gamma);

// CRC-32 as PNG and zlib use it (reflected polynomial 0xEDB88320, initial
// value all ones, final complement).
[[nodiscard]] std::uint32_t crc32(Bytes bytes);

}  // namespace welmo_text::image
