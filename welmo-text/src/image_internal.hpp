#pragma once
// Helpers the image decoders of welmo-text share.

#include <array>
#include <cstdint>
#include <optional>

#include "oslayer/bytes.hpp"
#include "welmo-text/image.hpp"

namespace welmo_text::image {

// The eight bytes a PNG stream starts with.
inline constexpr std::array<std::uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// A little-endian 16-bit field, widened.
inline std::uint32_t le16(const std::uint8_t* p) { return oslayer::bytes::load_le16(p); }

// Sides 1..kMaxImageSide and at most kMaxImagePixels pixels.
inline bool within_size_limits(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// A 5-bit channel widened to 8 bits, as 16-bit BMP and TGA pixels store them.
inline std::uint8_t expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// Sample i of a row packed most significant bits first, `bits` of 1, 2 or 4.
inline unsigned packed_sample(const std::uint8_t* row, std::uint32_t i, unsigned bits) {
  const std::uint32_t bit = i * bits;
  return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// Whole files, already recognised by their first bytes.
std::optional<DecodedImage> decode_bmp(Bytes bytes);
std::optional<DecodedImage> decode_tga(Bytes bytes);

}  // namespace welmo_text::image
