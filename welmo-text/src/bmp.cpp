// BMP with an info header of 40 bytes or more (the 12-byte core header is
// refused). All integers little-endian:
//   10  u32  pixel-data offset        26  u16  planes (1)
//   14  u32  info-header size         28  u16  bits per pixel
//   18  i32  width (> 0)              30  u32  compression (0 none, 1 RLE8, 2 RLE4, 3 bit fields)
//   22  i32  height (< 0: top-down)   46  u32  colours used
//   54, 58, 62, 66  u32  red, green, blue, alpha masks (bit fields)

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "image_internal.hpp"
#include "oslayer/bytes.hpp"

namespace welmo_text::image {

namespace {

using oslayer::bytes::load_le16;
using oslayer::bytes::load_le32;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kMinInfoHeaderSize = 40;

struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
  bool top_down;
  DecodedImage image;

  Canvas(std::uint32_t w, std::uint32_t h, bool td)
      : width(w), height(h), top_down(td), image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)} {}

  // y counts rows in storage order.
  std::uint8_t* pixel(std::uint64_t x, std::uint64_t y) {
    const std::uint64_t row = top_down ? y : height - 1 - y;
    return image.pixels.data() + (row * width + x) * 4;
  }
};

using Palette = std::array<std::array<std::uint8_t, 4>, 256>;

// RLE8 and RLE4: pairs (count, value), count 0 escaping to end of line (0),
// end of bitmap (1), delta (2) or a literal run of 3 and more pixels.
std::optional<DecodedImage> decode_rle(Bytes data, Canvas canvas, const Palette& palette, bool rle4) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  auto paint = [&](unsigned index) {
    if (x < canvas.width && y < canvas.height) std::memcpy(canvas.pixel(x, y), palette[index].data(), 4);
    ++x;
  };
  std::size_t i = 0;
  while (data.size() - i >= 2) {
    const unsigned count = data[i];
    const unsigned value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count; ++k) paint(rle4 ? ((k & 1) == 0 ? value >> 4 : value & 15) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (data.size() - i < 2) return std::nullopt;
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {
      const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
      const std::size_t padded = (bytes + 1) & ~std::size_t{1};
      if (data.size() - i < padded) return std::nullopt;
      for (unsigned k = 0; k < value; ++k) {
        const std::uint8_t b = data[i + (rle4 ? k / 2 : k)];
        paint(rle4 ? ((k & 1) == 0 ? b >> 4 : b & 15) : b);
      }
      i += padded;
    }
  }
  return std::move(canvas.image);
}

// A bit-field channel: the masked value scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m != 0) {
      shift = static_cast<unsigned>(std::countr_zero(m));
      bits = static_cast<unsigned>(std::popcount(m >> shift));
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    const std::uint64_t scaled = bits >= 8 ? v >> (bits - 8) : v * 255 / (mask >> shift);
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled, 255));
  }
};

}  // namespace

std::optional<DecodedImage> decode_bmp(Bytes bytes) {
  const std::size_t n = bytes.size();
  if (n < 54) return std::nullopt;
  const std::uint8_t* b = bytes.data();
  const std::uint64_t offset = load_le32(b + 10);
  const std::uint64_t header_size = load_le32(b + 14);
  if (header_size < kMinInfoHeaderSize || kFileHeaderSize + header_size > n) return std::nullopt;
  const auto width = static_cast<std::int32_t>(load_le32(b + 18));
  const auto height = static_cast<std::int32_t>(load_le32(b + 22));
  if (width <= 0 || height == 0) return std::nullopt;
  const std::uint64_t rows = height < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{height})
                                        : static_cast<std::uint64_t>(height);
  if (!within_size_limits(static_cast<std::uint64_t>(width), rows)) return std::nullopt;
  if (load_le16(b + 26) != 1) return std::nullopt;
  const unsigned bits = load_le16(b + 28);
  const std::uint32_t compression = load_le32(b + 30);
  const std::uint32_t colours_used = load_le32(b + 46);
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(rows);
  const bool top_down = height < 0;

  if (bits == 1 || bits == 4 || bits == 8) {
    const bool supported =
        compression == 0 || (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    if (!supported) return std::nullopt;
    const std::uint32_t entries = 1u << bits;
    const std::uint32_t k = colours_used == 0 ? entries : std::min(colours_used, entries);
    const std::uint64_t palette_at = kFileHeaderSize + header_size;
    if (palette_at + std::uint64_t{4} * k > n || offset > n) return std::nullopt;
    Palette palette{};
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint8_t* e = b + palette_at + 4 * i;
      palette[i] = {e[2], e[1], e[0], 255};
    }
    if (compression != 0) {
      return decode_rle(bytes.subspan(static_cast<std::size_t>(offset)), Canvas(w, h, top_down), palette,
                        compression == 2);
    }
    const std::uint64_t stride = ((std::uint64_t{bits} * w + 7) / 8 + 3) & ~std::uint64_t{3};
    if (offset + stride * h > n) return std::nullopt;
    Canvas canvas(w, h, top_down);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = b + offset + stride * y;
      std::uint8_t* dst = canvas.pixel(0, y);
      for (std::uint32_t x = 0; x < w; ++x)
        std::memcpy(dst + 4 * x, palette[bits == 8 ? row[x] : packed_sample(row, x, bits)].data(), 4);
    }
    return std::move(canvas.image);
  }

  if (bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  const bool bit_fields = compression == 3 && bits != 24 && n >= 66;
  if (compression != 0 && !bit_fields) return std::nullopt;
  const unsigned pixel_bytes = bits / 8;
  const std::uint64_t stride = (std::uint64_t{pixel_bytes} * w + 3) & ~std::uint64_t{3};
  if (offset + stride * h > n) return std::nullopt;

  Canvas canvas(w, h, top_down);
  if (bit_fields) {
    const Channel red(load_le32(b + 54));
    const Channel green(load_le32(b + 58));
    const Channel blue(load_le32(b + 62));
    const Channel alpha(header_size > 55 ? load_le32(b + 66) : 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = b + offset + stride * y;
      std::uint8_t* dst = canvas.pixel(0, y);
      for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
        const std::uint32_t p = bits == 16 ? load_le16(row + 2 * x) : load_le32(row + 4 * x);
        dst[0] = red(p);
        dst[1] = green(p);
        dst[2] = blue(p);
        dst[3] = alpha.mask != 0 ? alpha(p) : 255;
      }
    }
    return std::move(canvas.image);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = b + offset + stride * y;
    std::uint8_t* dst = canvas.pixel(0, y);
    for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
      if (bits == 16) {
        const unsigned v = load_le16(row + 2 * x);
        dst[0] = expand5((v >> 10) & 31);
        dst[1] = expand5((v >> 5) & 31);
        dst[2] = expand5(v & 31);
        dst[3] = 255;
      } else {
        const std::uint8_t* p = row + pixel_bytes * x;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = bits == 32 ? p[3] : 255;
      }
    }
  }
  return std::move(canvas.image);
}

}  // namespace welmo_text::image
