#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "oslayer/numeric.hpp"
#include "vesk-client/avatars/image.hpp"

namespace vesk_client::avatars {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

namespace {

// --- PNG decoding -----------------------------------------------------------

// What libpng's callbacks see. The message buffers are fixed so a callback
// never allocates (it runs inside C code that cannot pass an exception on).
constexpr std::size_t kMessageBytes = 256;

struct ReadContext {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  char error[kMessageBytes] = {};
  char warnings[kMessageBytes] = {};  // "; " between them, cut at the buffer's end
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto* ctx = static_cast<ReadContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->error, kMessageBytes, "%s", text != nullptr ? text : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp text) {
  auto* ctx = static_cast<ReadContext*>(png_get_error_ptr(png));
  const std::size_t used = std::strlen(ctx->warnings);
  std::snprintf(ctx->warnings + used, kMessageBytes - used, "%s%s", used == 0 ? "" : "; ",
                text != nullptr ? text : "");
}

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<ReadContext*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "Unexpected end of PNG data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// Owns libpng's read state. The steps that may longjmp out of libpng live in
// functions whose frames hold no object with a destructor.
class PngDecoder {
 public:
  explicit PngDecoder(std::span<const std::uint8_t> data) {
    ctx_.data = data;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx_, on_error, on_warning);
    if (png_ != nullptr) {
      info_ = png_create_info_struct(png_);
      png_set_read_fn(png_, &ctx_, read_from_memory);
    }
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
  ~PngDecoder() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }

  bool created() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() { return png_; }
  png_infop info() { return info_; }
  void forget_warnings() { ctx_.warnings[0] = '\0'; }

  // The decoder's message: its error, with the warnings that explain it
  // (libpng refuses a header with "Invalid IHDR data" after warning which of
  // its fields broke a limit).
  std::string message() const {
    std::string m = ctx_.error[0] != '\0' ? ctx_.error : "unknown error";
    if (ctx_.warnings[0] != '\0') m += std::string(" (") + ctx_.warnings + ")";
    return m;
  }

 private:
  ReadContext ctx_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Reads the header with the limits in place and sets the transforms to 8-bit
// RGBA; false when libpng refused the data.
bool read_header(PngDecoder& d, png_uint_32& width, png_uint_32& height) {
  png_structp png = d.png();
  png_infop info = d.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxDecodedSide, kMaxDecodedSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxAncillaryChunks);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "Unsupported PNG pixel layout");
  return true;
}

bool read_pixels(PngDecoder& d, png_bytepp rows) {
  png_structp png = d.png();
  d.forget_warnings();  // the header's warnings say nothing about the pixels
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// --- Lanczos resampling ------------------------------------------------------

constexpr double kLobes = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output sample along one axis, the first source sample it reads
// and its normalised weights. Shrinking widens the filter by the scale so
// every source sample contributes.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double scale = static_cast<double>(src) / dst;
  const double widen = std::max(scale, 1.0);
  const double support = kLobes * widen;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale;  // in source pixel units, edges at integers
    const auto lo = static_cast<std::uint32_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::uint32_t>(std::min<double>(src, std::ceil(centre + support)));
    const std::size_t start = t.weights.size();
    double sum = 0;
    for (std::uint32_t j = lo; j < hi; ++j) {
      const double w = lanczos3((j + 0.5 - centre) / widen);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum == 0) {  // cannot happen for a window holding the centre; keep the nearest sample
      std::fill(t.weights.begin() + static_cast<std::ptrdiff_t>(start), t.weights.end(), 0.0f);
      t.weights[start + std::min<std::size_t>(static_cast<std::size_t>(centre) - lo, hi - lo - 1)] = 1.0f;
      sum = 1;
    }
    for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / sum);
    t.first[i] = lo;
    t.count[i] = hi - lo;
    t.offset[i] = static_cast<std::uint32_t>(start);
  }
  return t;
}

// Scales RGBA8 pixels to side x side. The filter runs on premultiplied
// alpha, so transparent pixels lend no colour to their neighbours.
AvatarImage resample(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h, std::uint32_t side) {
  const Taps tx = make_taps(w, side);
  const Taps ty = make_taps(h, side);

  // Horizontal pass, one source row at a time, into side columns x h rows.
  std::vector<float> row(std::size_t{w} * 4);
  std::vector<float> mid(std::size_t{side} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* s = &src[std::size_t{y} * w * 4];
    for (std::uint32_t x = 0; x < w; ++x) {
      const float a = s[x * 4 + 3] / 255.0f;
      row[x * 4 + 0] = s[x * 4 + 0] * a;
      row[x * 4 + 1] = s[x * 4 + 1] * a;
      row[x * 4 + 2] = s[x * 4 + 2] * a;
      row[x * 4 + 3] = s[x * 4 + 3];
    }
    float* out = &mid[std::size_t{y} * side * 4];
    for (std::uint32_t i = 0; i < side; ++i) {
      float acc[4] = {0, 0, 0, 0};
      const float* wt = &tx.weights[tx.offset[i]];
      const float* in = &row[std::size_t{tx.first[i]} * 4];
      for (std::uint32_t k = 0; k < tx.count[i]; ++k) {
        for (int c = 0; c < 4; ++c) acc[c] += wt[k] * in[k * 4 + c];
      }
      std::copy(acc, acc + 4, out + i * 4);
    }
  }

  // Vertical pass and the return to straight 8-bit RGBA.
  AvatarImage img{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  std::vector<float> acc(std::size_t{side} * 4);
  for (std::uint32_t j = 0; j < side; ++j) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = &ty.weights[ty.offset[j]];
    for (std::uint32_t k = 0; k < ty.count[j]; ++k) {
      const float* in = &mid[std::size_t{ty.first[j] + k} * side * 4];
      for (std::size_t n = 0; n < acc.size(); ++n) acc[n] += wt[k] * in[n];
    }
    std::uint8_t* out = &img.rgba[std::size_t{j} * side * 4];
    for (std::uint32_t i = 0; i < side; ++i) {
      const float* p = &acc[i * 4];
      const auto alpha = oslayer::numeric::sat_round<std::uint8_t>(p[3]);
      out[i * 4 + 3] = alpha;
      // Ringing may overshoot either way; the clamps keep it in range.
      const float unpremultiply = alpha == 0 ? 0.0f : 255.0f / std::clamp(p[3], 1.0f, 255.0f);
      for (int c = 0; c < 3; ++c) out[i * 4 + c] = oslayer::numeric::sat_round<std::uint8_t>(p[c] * unpremultiply);
    }
  }
  return img;
}

CoreError decode_failure(const std::string& why) {
  return CoreError::invalid_argument("Failed decoding cached avatar PNG: " + why);
}

}  // namespace

CoreResult<AvatarImage> load_cached_avatar(std::span<const std::uint8_t> png, std::uint32_t size) {
  PngDecoder decoder(png);
  if (!decoder.created()) return vesk_core::fail(decode_failure("out of memory"));
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  if (!read_header(decoder, width, height)) return vesk_core::fail(decode_failure(decoder.message()));

  // Both sides are within kMaxDecodedSide here, so this stays bounded.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = &pixels[std::size_t{y} * width * 4];
  if (!read_pixels(decoder, rows.data())) return vesk_core::fail(decode_failure(decoder.message()));

  AvatarImage image = resample(pixels, width, height, avatar_side(size));
  apply_circle_mask(image);
  return image;
}

}  // namespace vesk_client::avatars
