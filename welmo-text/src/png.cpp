// PNG: the chunk layer, the zlib stream (header and Adler-32 checked here,
// DEFLATE through zlib's raw inflate), unfiltering, Adam7 and the conversion
// of every colour type and bit depth to RGBA8.
//
// Chunk layout (all integers big-endian), from byte 8 of the file:
//   0  u32  data length L
//   4  4 B  type
//   8  L B  data
//   8+L u32 CRC-32 of type and data
// IHDR data: width u32, height u32, bit depth, colour type, compression,
// filter method, interlace method.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "image_internal.hpp"
#include "oslayer/bytes.hpp"
#include "oslayer/numeric.hpp"
#include "welmo-text/image.hpp"

namespace welmo_text::image {

namespace {

using oslayer::bytes::load_be16;
using oslayer::bytes::load_be32;

constexpr std::uint64_t kMaxIdatBytes = 538'968'064;
constexpr std::uint64_t kInitialInflateCap = 4u << 20;
constexpr std::size_t kMaxPaletteBytes = 768;

constexpr std::uint32_t chunk_type(const char (&name)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

constexpr std::uint32_t kIhdr = chunk_type("IHDR");
constexpr std::uint32_t kPlte = chunk_type("PLTE");
constexpr std::uint32_t kIdat = chunk_type("IDAT");
constexpr std::uint32_t kIend = chunk_type("IEND");
constexpr std::uint32_t kTrns = chunk_type("tRNS");
constexpr std::uint32_t kGama = chunk_type("gAMA");
constexpr std::uint32_t kSrgb = chunk_type("sRGB");
constexpr std::uint32_t kIccp = chunk_type("iCCP");

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

bool valid_depth(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba: return depth == 8 || depth == 16;
    default: return false;
  }
}

unsigned channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

// One Adam7 pass, or the whole image when not interlaced.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr std::array<Pass, 1> kWhole = {{{0, 0, 1, 1}}};

std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

std::uint64_t row_bytes(std::uint64_t pixels, unsigned bits_per_pixel) {
  return (pixels * bits_per_pixel + 7) / 8;
}

// A byte buffer that grows without zero-filling: every byte below size() has
// been written by inflate.
class GrowingBuffer {
 public:
  explicit GrowingBuffer(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

  void grow_to(std::size_t capacity, std::size_t used) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::uint8_t* data() { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_;
};

class RawInflater {
 public:
  RawInflater() { ok_ = inflateInit2(&stream_, -15) == Z_OK; }
  ~RawInflater() {
    if (ok_) inflateEnd(&stream_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Inflates a zlib stream to exactly `expected` bytes. The output buffer starts
// at min(expected, 2 x input, 4 MiB) and grows only when the stream really
// produces more, never beyond `expected`, so a small stream behind a large
// header cannot make it allocate much.
std::optional<GrowingBuffer> inflate_exact(Bytes data, std::uint64_t expected) {
  const std::size_t n = data.size();
  if (n < 6) return std::nullopt;
  const unsigned cmf = data[0];
  const unsigned flg = data[1];
  if ((cmf & 0x0f) != 8 || (cmf * 256 + flg) % 31 != 0) return std::nullopt;
  std::size_t start = 2;
  // A preset dictionary is announced but never supplied: its identifier is
  // skipped, and a match that reaches before the output start fails below.
  if ((flg & 0x20) != 0) start += 4;
  if (start > n) return std::nullopt;

  RawInflater inflater;
  if (!inflater.ok()) return std::nullopt;
  z_stream& zs = inflater.stream();

  GrowingBuffer out(static_cast<std::size_t>(std::min({expected, std::uint64_t{2} * n, kInitialInflateCap})));
  std::size_t produced = 0;
  std::size_t consumed = start;
  for (;;) {
    if (produced == out.capacity() && out.capacity() < expected) {
      out.grow_to(
          static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t{2} * out.capacity())),
          produced);
    }
    const std::size_t in_chunk = std::min<std::size_t>(n - consumed, UINT_MAX);
    const std::size_t out_chunk = std::min<std::size_t>(out.capacity() - produced, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(data.data() + consumed);
    zs.avail_in = static_cast<uInt>(in_chunk);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out_chunk);
    const bool all_input = consumed + in_chunk == n;
    const int ret = inflate(&zs, all_input ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t took = in_chunk - zs.avail_in;
    const std::size_t gave = out_chunk - zs.avail_out;
    consumed += took;
    produced += gave;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return std::nullopt;
    // No progress: either the stream wants more output than `expected`
    // allows, or the input ended inside it.
    if (took == 0 && gave == 0) return std::nullopt;
  }
  if (produced != expected) return std::nullopt;
  if (n - consumed < 4) return std::nullopt;
  const std::uint32_t stored = load_be32(data.data() + consumed);
  if (stored != static_cast<std::uint32_t>(adler32_z(1, out.data(), produced))) return std::nullopt;
  return out;
}

// Reverses one row's filter in place. `prior` is the previous row of the same
// pass after unfiltering (all zero for the first row); bpp is the byte
// distance to the corresponding byte of the pixel on the left (at least 1).
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t len,
                  std::size_t bpp) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < len; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < len; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      return true;
    case 3: {
      const std::size_t head = std::min(bpp, len);
      for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < len; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((unsigned{row[i - bpp]} + prior[i]) >> 1));
      return true;
    }
    case 4: {
      const std::size_t head = std::min(bpp, len);
      for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      for (std::size_t i = bpp; i < len; ++i) {
        const int a = row[i - bpp];
        const int b = prior[i];
        const int c = prior[i - bpp];
        const int pa = std::abs(b - c);          // |p - a| with p = a + b - c
        const int pb = std::abs(a - c);          // |p - b|
        const int pc = std::abs(a + b - 2 * c);  // |p - c|
        // Ties prefer left, then up, then upper-left.
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      return true;
    }
    default: return false;
  }
}

struct PixelFormat {
  std::uint8_t colour_type;
  std::uint8_t depth;
  Bytes trns;
  // Palette images: RGBA per index, and how many indices are valid.
  std::array<std::uint8_t, 256 * 4> palette_rgba{};
  unsigned palette_entries = 0;
};

// Converts `count` pixels of an unfiltered row to RGBA8 at dst, dst_step bytes
// apart. Fails only on a palette index outside the palette.
bool convert_row(const PixelFormat& f, const std::uint8_t* src, std::uint32_t count, std::uint8_t* dst,
                 std::size_t dst_step) {
  const Bytes trns = f.trns;
  switch (f.colour_type) {
    case kGrey: {
      const bool keyed = trns.size() >= 2;
      const unsigned key = keyed ? load_be16(trns.data()) : 0;
      if (f.depth == 16) {
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
          const unsigned raw = load_be16(src + 2 * i);
          const auto g = static_cast<std::uint8_t>(raw >> 8);
          dst[0] = g, dst[1] = g, dst[2] = g;
          dst[3] = keyed && raw == key ? 0 : 255;
        }
      } else if (f.depth == 8) {
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
          const std::uint8_t g = src[i];
          dst[0] = g, dst[1] = g, dst[2] = g;
          dst[3] = keyed && g == key ? 0 : 255;
        }
      } else {
        const unsigned max = (1u << f.depth) - 1;
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
          const unsigned raw = packed_sample(src, i, f.depth);
          const auto g = static_cast<std::uint8_t>(raw * 255 / max);
          dst[0] = g, dst[1] = g, dst[2] = g;
          dst[3] = keyed && raw == key ? 0 : 255;
        }
      }
      return true;
    }
    case kRgb: {
      const bool keyed = trns.size() >= 6;
      const unsigned kr = keyed ? load_be16(trns.data()) : 0;
      const unsigned kg = keyed ? load_be16(trns.data() + 2) : 0;
      const unsigned kb = keyed ? load_be16(trns.data() + 4) : 0;
      if (f.depth == 16) {
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
          const std::uint8_t* p = src + 6 * i;
          const unsigned r = load_be16(p), g = load_be16(p + 2), b = load_be16(p + 4);
          dst[0] = p[0], dst[1] = p[2], dst[2] = p[4];
          dst[3] = keyed && r == kr && g == kg && b == kb ? 0 : 255;
        }
      } else {
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
          const std::uint8_t* p = src + 3 * i;
          dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
          dst[3] = keyed && p[0] == kr && p[1] == kg && p[2] == kb ? 0 : 255;
        }
      }
      return true;
    }
    case kPalette: {
      for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
        const unsigned index = f.depth == 8 ? src[i] : packed_sample(src, i, f.depth);
        if (index >= f.palette_entries) return false;
        std::memcpy(dst, &f.palette_rgba[index * 4], 4);
      }
      return true;
    }
    case kGreyAlpha: {
      const unsigned size = f.depth == 16 ? 4 : 2;
      const unsigned alpha = f.depth == 16 ? 2 : 1;
      for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
        const std::uint8_t* p = src + size * i;
        dst[0] = p[0], dst[1] = p[0], dst[2] = p[0], dst[3] = p[alpha];
      }
      return true;
    }
    default: {  // kRgba
      if (f.depth == 16) {
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) {
          const std::uint8_t* p = src + 8 * i;
          dst[0] = p[0], dst[1] = p[2], dst[2] = p[4], dst[3] = p[6];
        }
      } else if (dst_step == 4) {
        std::memcpy(dst, src, std::size_t{count} * 4);
      } else {
        for (std::uint32_t i = 0; i < count; ++i, dst += dst_step) std::memcpy(dst, src + 4 * i, 4);
      }
      return true;
    }
  }
}

bool gamma_applies(float gamma) {
  return std::isfinite(gamma) && gamma > 0.01f && std::fabs(gamma - 0.4545454f) >= 0.02f;
}

void apply_gamma(std::vector<std::uint8_t>& rgba, float gamma) {
  std::array<std::uint8_t, 256> table{};
  const float exponent = 1.0f / (gamma * 2.2f);
  for (unsigned v = 0; v < 256; ++v) {
    const float mapped = 255.0f * std::pow(static_cast<float>(v) / 255.0f, exponent);
    table[v] = static_cast<std::uint8_t>(std::clamp(oslayer::numeric::sat_round<int>(mapped), 0, 255));
  }
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgba[i] = table[rgba[i]];
    rgba[i + 1] = table[rgba[i + 1]];
    rgba[i + 2] = table[rgba[i + 2]];
  }
}

template <std::size_t N>
std::uint64_t expected_size(const std::array<Pass, N>& passes, std::uint32_t width, std::uint32_t height,
                            unsigned bits_per_pixel) {
  std::uint64_t total = 0;
  for (const Pass& p : passes) {
    const std::uint32_t w = pass_extent(width, p.x0, p.dx);
    const std::uint32_t h = pass_extent(height, p.y0, p.dy);
    if (w == 0 || h == 0) continue;
    total += std::uint64_t{h} * (1 + row_bytes(w, bits_per_pixel));
  }
  return total;
}

template <std::size_t N>
bool unfilter_and_convert(const std::array<Pass, N>& passes, std::uint8_t* raw, std::uint32_t width,
                          std::uint32_t height, unsigned bits_per_pixel, const PixelFormat& format,
                          std::vector<std::uint8_t>& rgba) {
  const std::size_t bpp = std::max<std::size_t>(1, bits_per_pixel / 8);
  const std::vector<std::uint8_t> zero_row(row_bytes(width, bits_per_pixel), 0);
  for (const Pass& p : passes) {
    const std::uint32_t w = pass_extent(width, p.x0, p.dx);
    const std::uint32_t h = pass_extent(height, p.y0, p.dy);
    if (w == 0 || h == 0) continue;
    const std::size_t len = row_bytes(w, bits_per_pixel);
    const std::uint8_t* prior = zero_row.data();
    for (std::uint32_t r = 0; r < h; ++r) {
      std::uint8_t* row = raw + 1;
      if (!unfilter_row(raw[0], row, prior, len, bpp)) return false;
      const std::size_t y = std::size_t{p.y0} + std::size_t{r} * p.dy;
      std::uint8_t* dst = rgba.data() + (y * width + p.x0) * 4;
      if (!convert_row(format, row, w, dst, std::size_t{p.dx} * 4)) return false;
      prior = row;
      raw += 1 + len;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_png_pixels(Bytes zlib_data, std::uint32_t width,
                                                           std::uint32_t height, std::uint8_t bit_depth,
                                                           std::uint8_t colour_type,
                                                           std::uint8_t interlace_method, Bytes palette,
                                                           Bytes trns, bool gamma_in_use, float gamma) {
  if (!within_size_limits(width, height)) return std::nullopt;
  if (!valid_depth(colour_type, bit_depth) || interlace_method > 1) return std::nullopt;
  const unsigned bits_per_pixel = channels_of(colour_type) * bit_depth;
  const bool interlaced = interlace_method == 1;
  const std::uint64_t expected = interlaced ? expected_size(kAdam7, width, height, bits_per_pixel)
                                            : expected_size(kWhole, width, height, bits_per_pixel);

  auto raw = inflate_exact(zlib_data, expected);
  if (!raw) return std::nullopt;

  PixelFormat format{colour_type, bit_depth, trns};
  if (colour_type == kPalette) {
    format.palette_entries = static_cast<unsigned>(std::min<std::size_t>(palette.size() / 3, 256));
    for (unsigned i = 0; i < format.palette_entries; ++i) {
      std::memcpy(&format.palette_rgba[i * 4], palette.data() + 3 * i, 3);
      format.palette_rgba[i * 4 + 3] = i < trns.size() ? trns[i] : 255;
    }
  }

  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  const bool ok =
      interlaced ? unfilter_and_convert(kAdam7, raw->data(), width, height, bits_per_pixel, format, rgba)
                 : unfilter_and_convert(kWhole, raw->data(), width, height, bits_per_pixel, format, rgba);
  if (!ok) return std::nullopt;
  if (gamma_in_use && gamma_applies(gamma)) apply_gamma(rgba, gamma);
  return rgba;
}

std::optional<DecodedImage> decode_png_image(Bytes bytes) {
  struct Header {
    std::uint32_t width, height;
    std::uint8_t depth, colour_type, interlace;
  };
  std::optional<Header> header;
  Bytes palette;
  Bytes trns;
  std::optional<float> gamma;
  bool srgb = false;
  bool iccp = false;
  // Most files keep their image data in one chunk, read in place; several
  // are joined into `joined`.
  Bytes first_idat;
  std::vector<std::uint8_t> joined;
  std::uint64_t idat_total = 0;

  const std::size_t n = bytes.size();
  std::size_t pos = 8;
  while (pos <= n && n - pos >= 12) {
    const std::uint32_t length = load_be32(bytes.data() + pos);
    if (length > n - pos - 12) return std::nullopt;
    const Bytes typed = bytes.subspan(pos + 4, std::size_t{4} + length);
    if (crc32(typed) != load_be32(bytes.data() + pos + 8 + length)) return std::nullopt;
    const std::uint32_t type = load_be32(typed.data());
    const Bytes data = typed.subspan(4);
    pos += std::size_t{12} + length;

    if (type == kIend) break;
    switch (type) {
      case kIhdr: {
        if (header || length != 13) return std::nullopt;
        const Header h{load_be32(data.data()), load_be32(data.data() + 4), data[8], data[9], data[12]};
        if (!within_size_limits(h.width, h.height) || !valid_depth(h.colour_type, h.depth))
          return std::nullopt;
        if (data[10] != 0 || data[11] != 0 || h.interlace > 1) return std::nullopt;
        header = h;
        break;
      }
      case kPlte:
        if (length > kMaxPaletteBytes || length % 3 != 0) return std::nullopt;
        palette = data;
        break;
      case kIdat:
        idat_total += length;
        if (idat_total > kMaxIdatBytes) return std::nullopt;
        if (length == 0) break;
        if (first_idat.empty() && joined.empty()) {
          first_idat = data;
        } else {
          if (joined.empty()) joined.assign(first_idat.begin(), first_idat.end());
          joined.insert(joined.end(), data.begin(), data.end());
        }
        break;
      case kTrns: trns = data; break;
      case kGama:
        if (length >= 4) {
          const std::uint32_t value = load_be32(data.data());
          if (value != 0) gamma = static_cast<float>(value) / 100000.0f;
        }
        break;
      case kSrgb:
        if (length > 0) srgb = true;
        break;
      case kIccp: iccp = true; break;
      default: break;
    }
  }
  if (!header || idat_total == 0) return std::nullopt;

  const Bytes zlib_data = joined.empty() ? first_idat : Bytes(joined);
  const bool gamma_in_use = gamma.has_value() && !srgb && !iccp;
  auto pixels =
      decode_png_pixels(zlib_data, header->width, header->height, header->depth, header->colour_type,
                        header->interlace, palette, trns, gamma_in_use, gamma.value_or(1.0f));
  if (!pixels) return std::nullopt;
  return DecodedImage{header->width, header->height, std::move(*pixels)};
}

}  // namespace welmo_text::image
