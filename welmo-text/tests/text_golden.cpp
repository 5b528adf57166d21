// A fixed paragraph drawn in DejaVu Sans at 13 and 20 px, rendered from the
// draw list by sampling the mask plane, compared with the committed image.
// Regenerate (then review the image) with
//   VESK_REGENERATE_GOLDEN=1 build/test/welmo-text/welmo-text-text_golden
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "oslayer/modules.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/files.hpp"
#include "welmo-text/draw_text.hpp"
#include "welmo-text/image.hpp"

namespace png_writer = vesk_testing::png_writer;

namespace text_golden_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace text_golden_test

namespace text_golden_test {

using namespace welmo_text::text_system;
using welmo_math::draw_cmd::DrawCmd;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The clip, the render buffer and the size check on the golden image all use these two constants,
// so changing either one calls for a regenerated image.
constexpr std::uint32_t kWidth = 360;
constexpr std::uint32_t kHeight = 200;

// Latin, a Hebrew phrase, digits, and an emoji that no face here has (the
// built-in box).
const char* const kParagraph =
    "Vesk keeps 1,024 textures \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD in sync \U0001F9D9 since 2026.";

// Coverage of every kind-4 command, nearest texel, the strongest wins.
std::vector<std::uint8_t> render(const TextSystem& ts, const std::vector<DrawCmd>& cmds) {
  std::vector<std::uint8_t> image(std::size_t{kWidth} * kHeight, 0);
  const auto& plane = ts.atlas().plane(welmo_text::atlas::PlaneKind::Mask);
  const float side = static_cast<float>(plane.side);
  for (const DrawCmd& c : cmds) {
    // The whole flags value is compared, so a command carrying any further bit is left out of the
    // image.
    if (c.flags != welmo_math::draw_cmd::GlyphKind::kCoverage) continue;
    const float w = c.bounds[2] - c.bounds[0];
    const float h = c.bounds[3] - c.bounds[1];
    // Floor and ceil take in each pixel the quad touches, even in part: bounds from 8.25 to 14.5
    // visit columns 8 to 14.
    for (int y = static_cast<int>(std::floor(c.bounds[1])); y < static_cast<int>(std::ceil(c.bounds[3])); ++y) {
      for (int x = static_cast<int>(std::floor(c.bounds[0])); x < static_cast<int>(std::ceil(c.bounds[2])); ++x) {
        // This has to come before the index below is formed, since a negative coordinate cast to
        // size_t would become a huge offset.
        if (x < 0 || y < 0 || x >= static_cast<int>(kWidth) || y >= static_cast<int>(kHeight)) continue;
        if (x < c.clip[0] || x >= c.clip[2] || y < c.clip[1] || y >= c.clip[3]) continue;
        // Sampling is at the pixel centre: for a quad from 8 to 16, column 8 gives (8 + 0.5 - 8) /
        // 8 = 0.0625 of the way across the glyph's atlas rectangle.
        const float fu = (static_cast<float>(x) + 0.5f - c.bounds[0]) / w;
        const float fv = (static_cast<float>(y) + 0.5f - c.bounds[1]) / h;
        const auto tx = static_cast<std::size_t>((c.extra[0] + fu * (c.extra[2] - c.extra[0])) * side);
        const auto ty = static_cast<std::size_t>((c.extra[1] + fv * (c.extra[3] - c.extra[1])) * side);
        if (tx >= plane.side || ty >= plane.side || plane.pixels.empty()) continue;
        std::uint8_t& px = image[std::size_t(y) * kWidth + std::size_t(x)];
        // Taking the maximum makes the result independent of command order where glyph quads
        // overlap: 120 drawn over 200 leaves 200.
        px = std::max(px, plane.pixels[ty * plane.side + tx]);
      }
    }
  }
  return image;
}

TEST(TextGolden, ParagraphAtTwoSizes) {
  if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "font not installed";
  TextSystem ts = TextSystem::make();
  // A system back end could supply its own glyph for the emoji, and the image would then depend on
  // the machine.
  ASSERT_FALSE(ts.has_system_back_end());
  const FontId font = *ts.add_font("DejaVu Sans", vesk_testing::read_bytes(kDejaVuSans), 0, 400, 0);
  std::vector<DrawCmd> cmds;
  TextStyle st;
  st.font = font;
  st.clip = {0, 0, kWidth, kHeight};
  st.size = 13;
  st.box = {8, 8, kWidth - 16, 60};
  ts.draw_text(kParagraph, st, 0, cmds);
  st.size = 20;
  st.box = {8, 72, kWidth - 16, 120};
  ts.draw_text(kParagraph, st, 0, cmds);
  // At one command for each of the paragraph's 47 characters other than spaces, two sizes give 94,
  // so this floor fails if either size draws nothing.
  ASSERT_GT(cmds.size(), 80u);
  const std::vector<std::uint8_t> image = render(ts, cmds);

  const std::string path = std::string(VESK_TEST_DATA_DIR) + "/text_golden.png";
  // Regeneration comes before the existence check so that it also works when there is no golden
  // image yet. It ends in a skip, so a run that wrote the file does not count as a passed
  // comparison.
  if (std::getenv("VESK_REGENERATE_GOLDEN") != nullptr) {
    // Bit depth 8 with colour type 0 is greyscale at one byte per pixel, which is the layout
    // render returns.
    const auto png = png_writer::png({png_writer::ihdr(kWidth, kHeight, 8, 0),
                                      png_writer::chunk("IDAT", png_writer::zlib(png_writer::unfiltered_scanlines(
                                                                    image, kWidth))),
                                      png_writer::iend()});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    GTEST_SKIP() << "wrote " << path;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "no golden image; regenerate it";
  const auto golden = welmo_text::image::decode_png_image(vesk_testing::read_bytes(path));
  ASSERT_TRUE(golden);
  // The sizes must be asserted before the loop, which indexes the decoded pixels by the length of
  // our own image.
  ASSERT_EQ(golden->width, kWidth);
  ASSERT_EQ(golden->height, kHeight);
  std::size_t differing = 0;
  // The decoded image has four bytes per pixel and a grey pixel repeats its value in the colour
  // channels, so the first is enough: pixel 5 is read at byte 20. The match is exact, with no
  // tolerance.
  for (std::size_t i = 0; i < image.size(); ++i) differing += golden->pixels[i * 4] != image[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u) << "pixels differ from " << path;
}

}  // namespace text_golden_test
