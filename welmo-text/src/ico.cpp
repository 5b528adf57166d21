// ICO and CUR decoding: entry scoring, then an embedded PNG or a bitmap with
// its palette and AND mask.

#include "welmo-text/ico.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "image_internal.hpp"

namespace welmo_text::image {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_png(Bytes entry) { return entry.size() >= 8 && std::memcmp(entry.data(), kPngSignature.data(), 8) == 0; }

}  // namespace

// Scores the directory entries, then decodes the single best one. If that entry fails to decode,
// the result is empty and no other entry is tried; decode_image then goes on to its tail steps.
std::optional<DecodedImage> decode_ico(Bytes bytes) {
  const std::size_t n = bytes.size();
  const std::uint8_t* d = bytes.data();
  if (n < 6 || le16(d) != 0) return std::nullopt;
  const std::uint32_t type = le16(d + 2);
  const std::uint32_t count = le16(d + 4);
  // The whole directory must fit, 16 bytes per entry after the 6-byte header: two entries need 38
  // bytes. The loop below relies on this when it reads entry fields unchecked.
  if ((type != 1 && type != 2) || count < 1 || count > 256 || n < 6 + 16 * std::size_t{count}) return std::nullopt;

  std::optional<std::uint32_t> best;
  std::uint64_t best_score = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = d + 6 + 16 * std::size_t{i};
    const std::uint64_t size = le32(e + 8);
    const std::uint64_t offset = le32(e + 12);
    // Both values are 64-bit, so the sum cannot wrap. A bad entry is skipped without failing the
    // file.
    if (size < 16 || offset + size > n) continue;
    // A side of 256 does not fit in the byte and is stored as 0.
    const std::uint64_t w = e[0] == 0 ? 256 : e[0];
    const std::uint64_t h = e[1] == 0 ? 256 : e[1];
    const std::uint64_t bits = std::max<std::uint32_t>(le16(e + 6), 1);
    // Area dominates, then depth, then PNG: 32x32 at 32 bits scores 1048576 + 64, plus 1 for PNG.
    // Below 512 bits, depth cannot outweigh one extra pixel.
    const std::uint64_t score =
        1024 * w * h + 2 * bits + (is_png(bytes.subspan(offset, size)) ? 1 : 0);
    // The strict comparison keeps the earliest of equal entries.
    if (!best || score > best_score) {
      best = i;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  const std::uint8_t* e = d + 6 + 16 * std::size_t{*best};
  const Bytes entry = bytes.subspan(le32(e + 12), le32(e + 8));
  if (is_png(entry)) return decode_png_image(entry);
  return decode_ico_dib(entry, e[1] == 0 ? 256 : e[1]);
}

// Reads header, palette, bottom-up colour rows and an optional mask in that order, with `pos`
// marking how far it has come. Each part is measured against the remaining bytes before it is
// read.
std::optional<DecodedImage> decode_ico_dib(Bytes entry, std::uint32_t entry_height) {
  const std::size_t n = entry.size();
  const std::uint8_t* d = entry.data();
  if (n < 40) return std::nullopt;
  const std::uint32_t header = le32(d);
  if (header < 40 || header > n) return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(d + 4));
  const auto height = static_cast<std::int32_t>(le32(d + 8));
  const std::uint32_t planes = le16(d + 12);
  const std::uint32_t bits = le16(d + 14);
  const std::uint32_t compression = le32(d + 16);
  const std::uint32_t colours_used = le32(d + 32);
  if (height == 0 || width <= 0 || planes != 1 || compression != 0) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

  // Widening before the negation lets -2147483648 become 2147483648.
  const std::uint64_t r = height < 0 ? -static_cast<std::int64_t>(height) : height;
  std::uint64_t rows = 0;
  bool has_mask = false;
  // The stored height normally counts colour and mask rows together: 64 for an entry of height 32
  // gives 32 rows and a mask. An odd height cannot be such a double, so it is taken whole, without
  // a mask.
  if (r == 2 * std::uint64_t{entry_height}) {
    rows = r / 2;
    has_mask = true;
  } else if (r < 2) {
    rows = 1;
  } else if (r % 2 == 1) {
    rows = r;
  } else {
    rows = r / 2;
    has_mask = true;
  }
  const auto w = static_cast<std::uint64_t>(width);
  // Must precede the size arithmetic and the pixel allocation below, which rely on bounded sides.
  if (!within_size_limits(w, rows)) return std::nullopt;

  std::size_t pos = header;
  std::array<std::uint32_t, 256> palette{};
  if (bits <= 8) {
    const std::uint32_t size = 1u << bits;
    const std::uint8_t black[4] = {0, 0, 0, 255};
    // Indices past the stored colours then come out opaque black.
    for (std::uint32_t i = 0; i < size; ++i) std::memcpy(&palette[i], black, 4);
    const std::uint32_t used = colours_used != 0 && colours_used <= size ? colours_used : size;
    if (n - pos < std::size_t{used} * 4) return std::nullopt;
    for (std::uint32_t i = 0; i < used; ++i) {
      const std::uint8_t* p = d + pos + i * 4;
      // Stored order is blue, green, red; the fourth byte is ignored.
      const std::uint8_t rgba[4] = {p[2], p[1], p[0], 255};
      std::memcpy(&palette[i], rgba, 4);
    }
    pos += std::size_t{used} * 4;
  }
  // Rows are padded to 4 bytes: 10 pixels at 4 bits are 40 bits, so 8 bytes.
  const std::uint64_t stride = (w * bits + 31) / 32 * 4;
  if ((n - pos) / stride < rows) return std::nullopt;

  DecodedImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(rows);
  image.pixels.assign(w * rows * 4, 0);
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = d + pos + (rows - 1 - y) * stride;
    std::uint8_t* out = image.pixels.data() + y * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, out += 4) {
      switch (bits) {
        case 1:
        case 4:
          std::memcpy(out, &palette[packed_sample(src, x, bits)], 4);
          break;
        case 8:
          std::memcpy(out, &palette[src[x]], 4);
          break;
        case 24:
          out[0] = src[x * 3 + 2], out[1] = src[x * 3 + 1], out[2] = src[x * 3], out[3] = 255;
          break;
        default:
          out[0] = src[x * 4 + 2], out[1] = src[x * 4 + 1], out[2] = src[x * 4], out[3] = src[x * 4 + 3];
          any_alpha = any_alpha || out[3] != 0;
          break;
      }
    }
  }
  pos += rows * stride;

  // A 32-bit image with some nonzero alpha keeps its own alpha; one whose alpha is all zero takes
  // it from the mask.
  if (has_mask && !(bits == 32 && any_alpha)) {
    const std::uint64_t mask_stride = (w + 31) / 32 * 4;
    // A mask that is cut short is ignored, and the colours are still returned.
    if ((n - pos) / mask_stride >= rows) {
      for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = d + pos + (rows - 1 - y) * mask_stride;
        std::uint8_t* out = image.pixels.data() + y * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) out[x * 4 + 3] = packed_sample(src, x, 1) ? 0 : 255;
      }
    }
  }
  return image;
}

}  // namespace welmo_text::image
