#pragma once
// Shared pieces of the image decoders inside welmo-text.

#include <cstdint>
#include <optional>

#include "welmo-text/image.hpp"

namespace welmo_text::image {

// Sides 1..kMaxImageSide and at most kMaxImagePixels pixels.
inline bool within_size_limits(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Whole files, already recognised by their first bytes.
std::optional<DecodedImage> decode_bmp(Bytes bytes);
std::optional<DecodedImage> decode_tga(Bytes bytes);

}  // namespace welmo_text::image
