// The WebP container: the chunk walk, the lossy placeholder and the alpha
// plane. Lossless pixels come from vp8l.cpp.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "image_internal.hpp"
#include "oslayer/bytes.hpp"
#include "welmo-text/webp.hpp"

namespace welmo_text::webp {

namespace {

// Turns a WebP file into one RGBA image by walking its chunks up to the first one with image data.
// decode_webp checks the file header, remembers an alpha chunk met on the way and hands the image
// data to the lossless or the lossy decoder; animation frames are searched by a nested walk. The
// lossy path takes the dimensions from the bitstream header, fills the image with flat grey and
// writes the decoded alpha plane over it. Chunks are views into the caller's bytes, not copies.
struct Chunk {
  const std::uint8_t* code;
  Bytes payload;
};

// Walks the chunks of `area`; `visit` returns true to stop the walk. Returns
// false when a chunk header or payload does not fit.
template <typename Visit>
bool walk_chunks(Bytes area, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < area.size()) {
    if (area.size() - pos < 8) return false;
    const std::uint32_t size = oslayer::bytes::load_le32(&area[pos + 4]);
    // Comparing with what is left, instead of adding to `pos`, cannot wrap for huge sizes; the
    // check above makes the subtraction of 8 valid.
    if (size > area.size() - pos - 8) return false;
    if (visit(Chunk{&area[pos], area.subspan(pos + 8, size)})) return true;
    // An odd payload is followed by a padding byte: size 5 advances by 8 + 5 + 1 = 14. If the last
    // padding byte is absent, `pos` passes the end and the loop stops.
    pos += 8 + std::size_t{size} + (size & 1);
  }
  return false;
}

bool is(const Chunk& c, const char* code) { return std::memcmp(c.code, code, 4) == 0; }

std::optional<image::DecodedImage> lossy(Bytes payload, std::optional<Bytes> alpha) {
  auto image = decode_vp8(payload);
  // Without an alpha chunk, or when its plane fails to decode below, the image stays opaque.
  if (!image || !alpha) return image;
  if (const auto plane = decode_webp_alpha(*alpha, image->width, image->height)) {
    const std::size_t n = std::min<std::size_t>(plane->size(), image->pixels.size() / 4);
    for (std::size_t i = 0; i < n; ++i) image->pixels[i * 4 + 3] = (*plane)[i];
  }
  return image;
}

std::uint32_t load_le24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16); }

}  // namespace

std::optional<image::DecodedImage> decode_webp(Bytes bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  std::optional<Bytes> alpha;
  std::optional<image::DecodedImage> result;
  bool failed = false;
  walk_chunks(bytes.subspan(12), [&](const Chunk& c) {
    if (is(c, "ALPH")) {
      alpha = c.payload;
    } else if (is(c, "VP8X")) {
      if (c.payload.size() >= 10) {
        // Canvas sides are stored less one in 24 bits, so bytes 0F 00 00 mean 16.
        const std::uint64_t w = std::uint64_t{load_le24(&c.payload[4])} + 1;
        const std::uint64_t h = std::uint64_t{load_le24(&c.payload[7])} + 1;
        if (!image::within_size_limits(w, h)) {
          failed = true;
          return true;
        }
      }
    } else if (is(c, "VP8 ")) {
      result = lossy(c.payload, alpha);
      return true;
    } else if (is(c, "VP8L")) {
      result = decode_vp8l(c.payload);
      // A 16-byte frame header plus an 8-byte chunk header make 24, the least that can hold a
      // nested chunk.
      return true;
    } else if (is(c, "ANMF") && c.payload.size() > 23) {
      std::optional<Bytes> frame_alpha;
      bool found = false;
      walk_chunks(c.payload.subspan(16), [&](const Chunk& sub) {
        if (is(sub, "ALPH")) {
          frame_alpha = sub.payload;
        } else if (is(sub, "VP8 ")) {
          result = lossy(sub.payload, frame_alpha);
          found = true;
        } else if (is(sub, "VP8L")) {
          result = decode_vp8l(sub.payload);
          found = true;
        }
        return found;
      });
      // `found` is set even if decoding failed, so the first frame with image data settles the
      // result; a frame without any lets the walk go on.
      if (found) return true;
    }
    return false;
  });
  if (failed) return std::nullopt;
  return result;
}

std::optional<image::DecodedImage> decode_vp8(Bytes payload) {
  if (payload.size() <= 9) return std::nullopt;
  const std::uint32_t tag = load_le24(payload.data());
  const bool key_frame = (tag & 1) == 0;
  const std::uint32_t first_partition = tag >> 5;
  // Bit 0 of the tag is clear for a key frame and bits 5 up give the partition length: 0x250 is
  // 592, and 592 >> 5 = 18 needs a payload of at least 28 bytes.
  if (!key_frame || first_partition < 2 || first_partition > payload.size() - 10) return std::nullopt;
  if (payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) return std::nullopt;
  const std::uint32_t w = oslayer::bytes::load_le16(&payload[6]) & 0x3FFF;
  const std::uint32_t h = oslayer::bytes::load_le16(&payload[8]) & 0x3FFF;
  if (!image::within_size_limits(w, h)) return std::nullopt;
  image::DecodedImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(std::size_t{w} * h * 4, kPlaceholderGrey);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

std::optional<std::vector<std::uint8_t>> decode_webp_alpha(Bytes payload, std::uint32_t width,
                                                          std::uint32_t height) {
  if (payload.empty() || !image::within_size_limits(width, height)) return std::nullopt;
  const unsigned compression = payload[0] & 3;
  const unsigned filter = (payload[0] >> 2) & 3;
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::uint8_t> plane;
  if (compression == 0) {
    if (payload.size() - 1 < n) return std::nullopt;
    plane.assign(payload.begin() + 1, payload.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  } else if (compression == 1) {
    const auto argb = decode_vp8l_stream(payload.subspan(1), width, height);
    if (!argb) return std::nullopt;
    plane.resize(n);
    // The alpha values travel in the green channel: 0xFF80C020 gives 0xC0.
    for (std::size_t i = 0; i < n; ++i) plane[i] = static_cast<std::uint8_t>((*argb)[i] >> 8);
  } else {
    return std::nullopt;
  }
  if (filter == 0) return plane;
  // Differences to a predictor, undone in scan order: the top row predicts
  // from the left, the left column from above, the rest by the method.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = plane.data() + std::size_t{y} * width;
    const std::uint8_t* above = y > 0 ? row - width : nullptr;
    for (std::uint32_t x = 0; x < width; ++x) {
      int pred;
      if (y == 0) {
        pred = x == 0 ? 0 : row[x - 1];
      } else if (x == 0) {
        pred = above[0];
      } else if (filter == 1) {
        pred = row[x - 1];
      } else if (filter == 2) {
        pred = above[x];
      } else {
        // Left 200, above 100 and above-left 40 give 260, clamped to 255.
        pred = std::clamp(row[x - 1] + above[x] - above[x - 1], 0, 255);
      }
      // The sum wraps modulo 256 (250 + 10 becomes 4). Working in place matters, as later pixels
      // predict from restored values.
      row[x] = static_cast<std::uint8_t>(row[x] + pred);
    }
  }
  return plane;
}

}  // namespace welmo_text::webp
