// Any bytes through decode_image with a fallback decoder: an image that comes
// back is within the size limits and holds exactly width x height RGBA
// pixels; the fallback sees the input unchanged, and never for a PNG, BMP,
// WebP or GIF, whose failures are final.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "welmo-text/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using welmo_text::image::DecodedImage;
  const std::span<const std::uint8_t> bytes(data, size);
  bool fallback_called = false;
  const auto image = welmo_text::image::decode_image(
      bytes, [&](std::span<const std::uint8_t> seen) -> std::optional<DecodedImage> {
        if (seen.data() != data || seen.size() != size) __builtin_trap();
        fallback_called = true;
        return std::nullopt;
      });
  const bool final_format =
      (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) ||
      (size >= 54 && std::memcmp(data, "BM", 2) == 0) ||
      (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) ||
      (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0));
  if (final_format && fallback_called) __builtin_trap();
  if (image) {
    if (fallback_called) __builtin_trap();
    const std::uint64_t w = image->width, h = image->height;
    if (w == 0 || h == 0 || w > welmo_text::image::kMaxImageSide || h > welmo_text::image::kMaxImageSide ||
        w * h > welmo_text::image::kMaxImagePixels || image->pixels.size() != w * h * 4)
      __builtin_trap();
  }
  return 0;
}
