// The WebP decoder against libwebp: lossless files libwebp encodes at every
// preset level (opaque, with alpha, and with 2, 4, 16 and 256 colours so each
// colour-indexing bundling runs) decode to exactly WebPDecodeRGBA's bytes;
// lossy files with an alpha plane, raw and compressed under each filter, give
// libwebp's alpha over the grey placeholder.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vesk-testing/webp_files.hpp"
#include "welmo-text/image.hpp"
#include "welmo-text/webp.hpp"

namespace webp_oracle_test {

using vesk_testing::webp_files::Pattern;
using vesk_testing::webp_files::Rgba;
namespace wf = vesk_testing::webp_files;

struct Reference {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

Reference libwebp_decode(const std::vector<std::uint8_t>& file) {
  Reference ref;
  std::uint8_t* out = WebPDecodeRGBA(file.data(), file.size(), &ref.width, &ref.height);
  if (out == nullptr) return ref;
  ref.pixels.assign(out, out + static_cast<std::size_t>(ref.width) * ref.height * 4);
  WebPFree(out);
  return ref;
}

struct Case {
  const char* name;
  int width;
  int height;
  Pattern pattern;
  int colours;
  std::vector<int> levels;
};

const std::vector<int> kAllLevels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(WebpOracle, LosslessMatchesLibwebpByteForByte) {
  const std::vector<Case> cases = {
      {"1x1", 1, 1, Pattern::kGradient, 0, kAllLevels},
      {"gradient", 37, 23, Pattern::kGradient, 0, kAllLevels},
      {"alpha-noise", 64, 48, Pattern::kNoiseAlpha, 0, kAllLevels},
      {"2-colours", 45, 17, Pattern::kPalette, 2, kAllLevels},
      {"4-colours", 45, 17, Pattern::kPalette, 4, kAllLevels},
      {"16-colours", 45, 17, Pattern::kPalette, 16, kAllLevels},
      {"256-colours", 70, 40, Pattern::kPalette, 256, kAllLevels},
      {"wide", 300, 3, Pattern::kNoiseAlpha, 0, {0, 5, 9}},
      {"tall", 2, 200, Pattern::kGradient, 0, {0, 5, 9}},
      {"large", 1024, 768, Pattern::kNoiseAlpha, 0, {0, 6}},
  };
  for (const Case& c : cases) {
    const Rgba img = wf::make_image(c.width, c.height, c.pattern, c.colours == 0 ? 256 : c.colours);
    for (const int level : c.levels) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      const auto file = wf::encode_lossless(img, level);
      ASSERT_FALSE(file.empty());
      const Reference ref = libwebp_decode(file);
      ASSERT_FALSE(ref.pixels.empty());
      const auto ours = welmo_text::image::decode_image(file);
      ASSERT_TRUE(ours.has_value());
      EXPECT_EQ(ours->width, static_cast<std::uint32_t>(ref.width));
      EXPECT_EQ(ours->height, static_cast<std::uint32_t>(ref.height));
      EXPECT_TRUE(ours->pixels == ref.pixels);
    }
  }
}

TEST(WebpOracle, LossyAlphaPlaneMatchesLibwebpOverGrey) {
  const Rgba img = wf::make_image(53, 31, Pattern::kNoiseAlpha);
  for (const int compression : {0, 1})
    for (const int filtering : {0, 1, 2}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + " filtering " + std::to_string(filtering));
      const auto file = wf::encode_lossy(img, compression, filtering);
      ASSERT_FALSE(file.empty());
      const Reference ref = libwebp_decode(file);
      ASSERT_FALSE(ref.pixels.empty());
      const auto ours = welmo_text::webp::decode_webp(file);
      ASSERT_TRUE(ours.has_value());
      ASSERT_EQ(ours->width, 53u);
      ASSERT_EQ(ours->height, 31u);
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < ref.pixels.size(); i += 4) {
        if (ours->pixels[i] != 128 || ours->pixels[i + 1] != 128 || ours->pixels[i + 2] != 128) ++mismatches;
        if (ours->pixels[i + 3] != ref.pixels[i + 3]) ++mismatches;
      }
      EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace webp_oracle_test
