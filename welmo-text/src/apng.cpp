// Animated PNG: the chunk stream, frame collection and composition with the
// blend and dispose operations.

#include "welmo-text/apng.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image_internal.hpp"

namespace welmo_text::image {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
// Both bytes are widened to int before the shift, so the result lies in 0..65535, which the delay
// arithmetic in read_fctl relies on.
std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>((p[0] << 8) | p[1]); }

struct Frame {
  std::uint32_t delay_ms = 10;
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint8_t dispose = 0, blend = 0;
  std::vector<std::uint8_t> data;
};

// Needs 26 readable bytes at p; the caller checks the chunk length first. The leading four bytes,
// the sequence number, are not looked at, so frames play in file order.
Frame read_fctl(const std::uint8_t* p) {
  Frame f;
  f.width = be32(p + 4);
  f.height = be32(p + 8);
  f.x = be32(p + 12);
  f.y = be32(p + 16);
  const std::uint32_t num = be16(p + 20);
  std::uint32_t den = be16(p + 22);
  if (num != 0) {
    // A zero denominator means hundredths of a second. A delay of 1/30 gives 1000 / 30 = 33 ms,
    // while 1/1000 gives 1 ms and is raised to 10. A zero numerator never gets here and keeps the
    // 10 ms default.
    if (den == 0) den = 100;
    f.delay_ms = std::max<std::uint32_t>(num * 1000 / den, 10);
  }
  f.dispose = p[24];
  f.blend = p[25];
  return f;
}

std::uint8_t clamp_round(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Source-over for colours that are not premultiplied by alpha. The two early returns cover opaque
// and fully transparent pixels exactly, and the second also keeps out above zero for the division.
// Over an opaque 200, a source of 100 with alpha 51 (0.2) gives 200 * 0.8 + 100 * 0.2 = 180.
void blend_over(std::uint8_t* dst, const std::uint8_t* src) {
  if (src[3] == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  if (src[3] == 0) return;
  const double alpha = src[3] / 255.0;
  const double a = dst[3] / 255.0;
  const double out = (1 - alpha) * a + alpha;
  for (int c = 0; c < 3; ++c) dst[c] = clamp_round((dst[c] * a * (1 - alpha) + src[c] * alpha) / out);
  dst[3] = clamp_round(out * 255);
}

}  // namespace

// Works in two passes: the chunk walk gathers the compressed data of each frame, then the frames
// are decoded in order and drawn onto one canvas that is copied after each. A broken chunk or
// frame gives no animation at all, whereas reaching a size or count limit keeps the frames made so
// far.
std::optional<std::vector<AnimationFrame>> decode_apng_frames(Bytes bytes, std::uint64_t max_total_bytes) {
  const std::size_t n = bytes.size();
  const std::uint8_t* d = bytes.data();
  if (n < 8 || std::memcmp(d, kPngSignature.data(), 8) != 0) return std::nullopt;

  bool have_ihdr = false, animated = false, srgb = false;
  std::uint32_t canvas_w = 0, canvas_h = 0;
  std::uint8_t bit_depth = 0, colour_type = 0, interlace = 0;
  Bytes palette, trns;
  std::uint32_t gamma_value = 0;
  std::vector<std::uint8_t> idat;
  bool idat_seen = false;
  std::optional<Frame> default_frame;
  std::optional<Frame> pending;
  std::vector<Frame> frames;

  std::size_t pos = 8;
  while (n - pos >= 12) {
    const std::uint32_t len = be32(d + pos);
    // The loop condition guarantees at least 12 bytes here, so the subtraction cannot wrap, and no
    // sum with the untrusted length is formed.
    if (n - pos - 12 < len) return std::nullopt;
    const std::uint8_t* type = d + pos + 4;
    const std::uint8_t* payload = type + 4;
    if (be32(payload + len) != crc32(Bytes(type, std::size_t{len} + 4))) return std::nullopt;
    pos += std::size_t{len} + 12;
    const auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };

    if (is("IHDR")) {
      if (have_ihdr || len != 13) return std::nullopt;
      canvas_w = be32(payload);
      canvas_h = be32(payload + 4);
      if (!within_size_limits(canvas_w, canvas_h)) return std::nullopt;
      bit_depth = payload[8];
      colour_type = payload[9];
      interlace = payload[12];
      have_ihdr = true;
    } else if (is("PLTE")) {
      if (len > 768 || len % 3 != 0) return std::nullopt;
      palette = Bytes(payload, len);
    } else if (is("tRNS")) {
      trns = Bytes(payload, len);
    } else if (is("gAMA")) {
      if (len >= 4 && be32(payload) != 0) gamma_value = be32(payload);
    } else if (is("sRGB")) {
      srgb = true;
    } else if (is("IDAT")) {
      idat.insert(idat.end(), payload, payload + len);
      // An empty IDAT does not count as image data, so an fcTL after it can still describe the
      // default image.
      idat_seen = idat_seen || len > 0;
    } else if (is("acTL")) {
      if (len >= 8) animated = true;
    } else if (is("fcTL")) {
      if (len < 26) continue;
      // The next fcTL closes the frame before it. A frame that received no fdAT bytes is dropped
      // rather than decoded.
      if (pending && !pending->data.empty()) frames.push_back(std::move(*pending));
      pending.reset();
      Frame frame = read_fctl(payload);
      // An fcTL ahead of the image data makes the IDAT image the first frame; later ones open
      // frames filled by fdAT.
      if (!idat_seen && frames.empty())
        default_frame = std::move(frame);
      else
        pending = std::move(frame);
    } else if (is("fdAT")) {
      if (len >= 4 && pending) pending->data.insert(pending->data.end(), payload + 4, payload + len);
    } else if (is("IEND")) {
      break;
    }
  }
  if (pending && !pending->data.empty()) frames.push_back(std::move(*pending));
  if (!have_ihdr || !animated) return std::nullopt;

  std::vector<Frame*> order;
  // Without an fcTL before it, the IDAT image is only a fallback for still viewers and stays out
  // of the animation.
  if (default_frame && !idat.empty()) {
    default_frame->data = std::move(idat);
    order.push_back(&*default_frame);
  }
  for (Frame& f : frames) order.push_back(&f);

  const bool gamma_in_use = gamma_value != 0 && !srgb;
  const float gamma = static_cast<float>(gamma_value) / 100000.0f;
  const std::size_t frame_bytes = std::size_t{canvas_w} * canvas_h * 4;
  std::vector<std::uint8_t> canvas(frame_bytes, 0);
  std::vector<std::uint8_t> saved;
  std::vector<AnimationFrame> result;
  std::uint64_t total = 0;
  for (const Frame* f : order) {
    if (result.size() >= kMaxAnimationFrames || total + frame_bytes > max_total_bytes) break;
    // The sums are 64-bit, so a huge offset cannot wrap round and pass the test that keeps the row
    // writes below inside the canvas.
    if (std::uint64_t{f->x} + f->width > canvas_w || std::uint64_t{f->y} + f->height > canvas_h)
      return std::nullopt;
    const auto pixels = decode_png_pixels(f->data, f->width, f->height, bit_depth, colour_type, interlace,
                                          palette, trns, gamma_in_use, gamma);
    if (!pixels) return std::nullopt;
    // Dispose 2 puts back what was there before this frame, so the copy must be taken before
    // drawing.
    if (f->dispose == 2) saved = canvas;
    for (std::uint32_t row = 0; row < f->height; ++row) {
      std::uint8_t* dst = canvas.data() + ((std::size_t{f->y} + row) * canvas_w + f->x) * 4;
      const std::uint8_t* src = pixels->data() + std::size_t{row} * f->width * 4;
      if (f->blend == 0) {
        std::memcpy(dst, src, std::size_t{f->width} * 4);
      } else {
        for (std::uint32_t x = 0; x < f->width; ++x) blend_over(dst + x * 4, src + x * 4);
      }
    }
    total += frame_bytes;
    result.push_back(AnimationFrame{canvas, canvas_w, canvas_h, f->delay_ms / 1000,
                                    (f->delay_ms % 1000) * 1'000'000});
    // Disposal comes after the canvas has been copied into the result, so it changes only what the
    // next frame is drawn on.
    if (f->dispose == 1) {
      for (std::uint32_t row = 0; row < f->height; ++row)
        std::memset(canvas.data() + ((std::size_t{f->y} + row) * canvas_w + f->x) * 4, 0,
                    std::size_t{f->width} * 4);
    } else if (f->dispose == 2) {
      canvas.swap(saved);
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace welmo_text::image
