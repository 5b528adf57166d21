// TGA image types 1/9 (colour-mapped), 2/10 (true colour) and 3/11 (grey);
// 9 to 11 are run-length encoded. Header, little-endian:
//    0  u8   identification length     7  u8   colour-map entry size (bits)
//    1  u8   colour-map type (0, 1)   12  u16  width
//    2  u8   image type               14  u16  height
//    3  u16  first colour-map index   16  u8   pixel depth
//    5  u16  colour-map length        17  u8   descriptor (bit 5: top row first)

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "image_internal.hpp"
#include "oslayer/bytes.hpp"

namespace welmo_text::image {

namespace {

using oslayer::bytes::load_le16;

constexpr std::size_t kHeaderSize = 18;
constexpr unsigned kMaxPacketPixels = 128;

// A true-colour pixel of 15, 16, 24 or 32 bits.
std::array<std::uint8_t, 4> true_colour(const std::uint8_t* p, unsigned bits) {
  if (bits == 15 || bits == 16) {
    const unsigned v = load_le16(p);
    const std::uint8_t alpha = bits == 15 || (v & 0x8000) != 0 ? 255 : 0;
    return {expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31), alpha};
  }
  return {p[2], p[1], p[0], bits == 32 ? p[3] : std::uint8_t{255}};
}

enum class Kind { kMapped, kTrue, kGrey };

}  // namespace

std::optional<DecodedImage> decode_tga(Bytes bytes) {
  const std::size_t n = bytes.size();
  if (n < kHeaderSize) return std::nullopt;
  const std::uint8_t* b = bytes.data();
  const unsigned id_length = b[0];
  const unsigned map_type = b[1];
  const unsigned image_type = b[2];
  const unsigned map_first = load_le16(b + 3);
  const unsigned map_length = load_le16(b + 5);
  const unsigned map_bits = b[7];
  const std::uint32_t width = load_le16(b + 12);
  const std::uint32_t height = load_le16(b + 14);
  const unsigned depth = b[16];
  const bool top_first = (b[17] & 0x20) != 0;

  if (map_type > 1) return std::nullopt;
  Kind kind;
  switch (image_type) {
    case 1:
    case 9:
      if (map_type != 1 || (depth != 8 && depth != 16)) return std::nullopt;
      kind = Kind::kMapped;
      break;
    case 2:
    case 10:
      if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return std::nullopt;
      kind = Kind::kTrue;
      break;
    case 3:
    case 11:
      if (depth != 8) return std::nullopt;
      kind = Kind::kGrey;
      break;
    default: return std::nullopt;
  }
  if (!within_size_limits(width, height)) return std::nullopt;
  const unsigned pixel_bytes = (depth + 7) / 8;

  std::size_t pos = kHeaderSize + id_length;
  if (pos > n) return std::nullopt;
  std::vector<std::array<std::uint8_t, 4>> palette;
  if (map_type == 1) {
    if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return std::nullopt;
    const std::size_t entry_bytes = (map_bits + 7) / 8;
    if (n - pos < map_length * entry_bytes) return std::nullopt;
    palette.assign(std::size_t{map_first} + map_length, {0, 0, 0, 255});
    for (unsigned i = 0; i < map_length; ++i)
      palette[map_first + i] = true_colour(b + pos + i * entry_bytes, map_bits);
    pos += map_length * entry_bytes;
  }

  auto read_pixel = [&](const std::uint8_t* p) -> std::array<std::uint8_t, 4> {
    switch (kind) {
      case Kind::kMapped: {
        const std::size_t index = depth == 8 ? p[0] : load_le16(p);
        return index < palette.size() ? palette[index] : std::array<std::uint8_t, 4>{0, 0, 0, 255};
      }
      case Kind::kGrey: return {p[0], p[0], p[0], 255};
      default: return true_colour(p, depth);
    }
  };

  const std::uint64_t total = std::uint64_t{width} * height;
  const Bytes data = bytes.subspan(pos);
  const bool rle = image_type >= 9;
  // Every packet holds at most 128 pixels in at least 1 + pixel_bytes bytes;
  // data that cannot cover the image fails before the image is allocated.
  const std::uint64_t least =
      rle ? (total + kMaxPacketPixels - 1) / kMaxPacketPixels * (1 + pixel_bytes) : total * pixel_bytes;
  if (data.size() < least) return std::nullopt;

  DecodedImage image{width, height, std::vector<std::uint8_t>(total * 4)};
  auto store = [&](std::uint64_t k, const std::array<std::uint8_t, 4>& rgba) {
    const std::uint64_t stored_row = k / width;
    const std::uint64_t row = top_first ? stored_row : height - 1 - stored_row;
    std::memcpy(image.pixels.data() + (row * width + k % width) * 4, rgba.data(), 4);
  };

  if (!rle) {
    for (std::uint64_t k = 0; k < total; ++k) store(k, read_pixel(data.data() + k * pixel_bytes));
    return image;
  }
  std::uint64_t k = 0;
  std::size_t i = 0;
  while (k < total) {
    if (i >= data.size()) return std::nullopt;
    const unsigned packet = data[i++];
    const unsigned count = (packet & 127) + 1;
    if (k + count > total) return std::nullopt;
    if ((packet & 128) != 0) {
      if (data.size() - i < pixel_bytes) return std::nullopt;
      const auto rgba = read_pixel(data.data() + i);
      i += pixel_bytes;
      for (unsigned c = 0; c < count; ++c) store(k++, rgba);
    } else {
      if (data.size() - i < std::size_t{count} * pixel_bytes) return std::nullopt;
      for (unsigned c = 0; c < count; ++c, i += pixel_bytes) store(k++, read_pixel(data.data() + i));
    }
  }
  return image;
}

}  // namespace welmo_text::image
