#pragma once
// WebP files written by libwebp's own encoder, for the WebP decoder's oracle
// tests and benchmark (which link libwebp), and the synthetic RGBA images they
// encode.

#include <webp/encode.h>

#include <cstdint>
#include <vector>

#include "vesk-testing/splitmix.hpp"

namespace vesk_testing::webp_files {

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class Pattern { kGradient, kNoiseAlpha, kPalette };

// kGradient: smooth colours, opaque. kNoiseAlpha: smooth colours with noise
// and varied alpha (some fully transparent). kPalette: `colours` distinct
// colours in blocks and noise, so colour indexing is chosen.
inline Rgba make_image(int width, int height, Pattern pattern, int colours = 256, std::uint64_t seed = 1) {
  Rgba img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::uint64_t state = seed;
  std::vector<std::uint32_t> palette(static_cast<std::size_t>(colours));
  for (auto& c : palette) c = static_cast<std::uint32_t>(splitmix64(state));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint64_t r = splitmix64(state);
      if (pattern == Pattern::kPalette) {
        const std::size_t k = ((r & 3) == 0 ? (r >> 8) : static_cast<std::uint64_t>(x / 4 + y / 3)) % palette.size();
        const std::uint32_t c = palette[k];
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
        p[3] = static_cast<std::uint8_t>((c >> 24) | 0x80);
        continue;
      }
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<std::uint8_t>((x + y) * 3);
      p[3] = 255;
      if (pattern == Pattern::kNoiseAlpha) {
        p[0] = static_cast<std::uint8_t>(p[0] + (r & 15));
        p[2] = static_cast<std::uint8_t>(p[2] ^ ((r >> 8) & 7));
        p[3] = (r >> 16) % 5 == 0 ? 0 : static_cast<std::uint8_t>(x * 7 + y);
      }
    }
  return img;
}

inline int write_to(const std::uint8_t* data, std::size_t size, const WebPPicture* pic) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(pic->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

inline std::vector<std::uint8_t> encode(const Rgba& img, const WebPConfig& config) {
  std::vector<std::uint8_t> out;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return out;
  pic.use_argb = 1;
  pic.width = img.width;
  pic.height = img.height;
  if (!WebPPictureImportRGBA(&pic, img.pixels.data(), img.width * 4)) return out;
  pic.writer = write_to;
  pic.custom_ptr = &out;
  if (!WebPEncode(&config, &pic)) out.clear();
  WebPPictureFree(&pic);
  return out;
}

// Lossless at a preset level 0..9; `exact` keeps the colours of transparent
// pixels.
inline std::vector<std::uint8_t> encode_lossless(const Rgba& img, int level, bool exact = true) {
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, level)) return {};
  config.exact = exact ? 1 : 0;
  return encode(img, config);
}

// Lossy, with the alpha plane compressed (1) or raw (0) and filtered by
// libwebp's method 0 (none), 1 (fast) or 2 (best).
inline std::vector<std::uint8_t> encode_lossy(const Rgba& img, int alpha_compression, int alpha_filtering) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return {};
  config.alpha_compression = alpha_compression;
  config.alpha_filtering = alpha_filtering;
  config.method = 0;
  return encode(img, config);
}

}  // namespace vesk_testing::webp_files
