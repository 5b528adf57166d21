// The backdrop blur: filter invariants, pass plans, precondition failures,
// the wide and banded forms against the scalar single-threaded one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "blur.hpp"
#include "raster_test_support.hpp"

namespace blur_test {

namespace blur = welmo_cpu::blur;
using oslayer::cpu_features::Level;
using welmo_cpu::renderer::CpuRenderer;

// The seed is taken by value, so the same seed gives the same pixels on each call. All 32 bits are
// random, so a colour byte may exceed its alpha, and the filters must average channels without
// relying on premultiplied input.
std::vector<std::uint32_t> noise(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint32_t> v(n);
  for (auto& p : v) p = static_cast<std::uint32_t>(vesk_testing::splitmix64(seed));
  return v;
}

CpuRenderer noisy_renderer(std::uint32_t w, std::uint32_t h, std::uint64_t seed) {
  CpuRenderer r = CpuRenderer::make(w, h);
  r.pixels = noise(std::size_t{w} * h, seed);
  return r;
}

// The four bytes of the colour differ, so a swapped channel or weights that don't sum to one would
// change the result.
TEST(BlurPasses, AUniformPlaneStaysUniform) {
  const std::uint32_t colour = 0x80402010u;
  for (const bool bevel : {false, true}) {
    CpuRenderer r = CpuRenderer::make(96, 80);
    r.glass_optics2.lg_blur_spread = 3.5f;
    r.pixels.assign(r.pixels.size(), colour);
    const blur::BuildReport rep = blur::build_backdrop(r, 10, 10, 70, 60, bevel, false);
    // Five passes need both the bevel and a wide spread such as 3.5; the bevel alone doesn't add
    // the eighth-size plane, as the NAN row of the plan table shows.
    EXPECT_EQ(rep.passes, bevel ? 5 : 3);
    std::size_t written = 0;
    // Zero marks a pixel no pass wrote. That works because the colour is nonzero, so a pixel that
    // was written can't be mistaken for an empty one.
    for (const std::uint32_t p : r.half_plane) {
      if (p == 0) continue;
      ++written;
      ASSERT_EQ(p, colour);
    }
    // The region is 60 x 50 pixels, or 30 x 25 at half size. The strict comparison asks for more
    // than that, so the passes must also fill some pixels around it.
    EXPECT_GT(written, 30u * 25u);
  }
}

TEST(BlurPasses, PlansFollowTheSpread) {
  struct Case {
    float spread;
    bool bevel;
    float first, later;
    std::int32_t m, q;
    bool eighth;
  };
  // In each row the later offset is 1.5 times the first, and m is twice the later offset rounded
  // up: 0.975 gives 1.95 and so 2, 5.25 gives 10.5 and so 11. A spread of 9 is held to 3.5, and
  // NAN falls back to 1.
  const Case cases[] = {
      {0.65f, false, 0.65f, 0.975f, 2, 3, false}, {0.2f, false, 0.2f, 0.3f, 1, 3, false},
      {3.5f, true, 3.5f, 5.25f, 11, 8, true},     {3.5f, false, 3.5f, 5.25f, 11, 8, false},
      {NAN, true, 1.0f, 1.5f, 3, 4, false},       {9.0f, false, 3.5f, 5.25f, 11, 8, false},
  };
  for (const Case& c : cases) {
    const blur::PyramidPlan p = blur::plan_pyramid(c.spread, c.bevel);
    EXPECT_FLOAT_EQ(p.first, c.first) << c.spread;
    EXPECT_FLOAT_EQ(p.later, c.later) << c.spread;
    EXPECT_EQ(p.m, c.m) << c.spread;
    EXPECT_EQ(p.q, c.q) << c.spread;
    EXPECT_EQ(p.eighth, c.eighth) << c.spread;
  }
  // Spread 0.2: the first pass's offset 0.2 is raised to the kernel minimum
  // 0.25; an offset of 0.2 and of 0.25 give the same pixels.
  const std::vector<std::uint32_t> src = noise(32 * 32, 9);
  const blur::SrcPlane plane{src.data(), src.size(), 32, 32, 32};
  std::vector<std::uint32_t> a(16 * 16), b(16 * 16);
  blur::blur_downsample_rows(plane, a.data(), a.size(), 16, 16, 16, {0, 16, 0, 16}, 0.2f, 1.0f);
  blur::blur_downsample_rows(plane, b.data(), b.size(), 16, 16, 16, {0, 16, 0, 16}, 0.25f, 1.0f);
  EXPECT_EQ(a, b);
}

TEST(BlurPasses, DegenerateInputsWriteNothing) {
  const std::vector<std::uint32_t> src = noise(32 * 32, 3);
  const blur::SrcPlane plane{src.data(), src.size(), 32, 32, 32};
  const std::uint32_t kUntouched = 0xDEADBEEFu;
  // Each case breaks one precondition. dst_len is only the length claimed to the filter: the
  // buffer always holds 256 words, so a pass that ignores a claim of 255 shows up as changed
  // pixels. The rectangle lists columns first, then rows, each with an exclusive end.
  struct Case {
    const char* name;
    blur::SrcPlane src;
    std::size_t dst_len;
    blur::PassRect rect;
  };
  const Case cases[] = {
      {"one row short", plane, 16 * 16 - 1, {0, 16, 0, 16}},
      {"empty columns", plane, 16 * 16, {5, 5, 0, 16}},
      {"columns past the width", plane, 16 * 16, {0, 17, 0, 16}},
      {"source too short", {src.data(), src.size() - 1, 32, 32, 32}, 16 * 16, {0, 16, 0, 16}},
      {"stride below width", {src.data(), src.size(), 32, 32, 31}, 16 * 16, {0, 16, 0, 16}},
      {"zero source height", {src.data(), src.size(), 32, 0, 32}, 16 * 16, {0, 16, 0, 16}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> dst(16 * 16, kUntouched);
    blur::blur_downsample_rows(c.src, dst.data(), c.dst_len, 16, 16, 16, c.rect, 1.0f, 1.0f);
    blur::blur_upsample_rows(c.src, dst.data(), c.dst_len, 16, 16, 16, c.rect, 1.0f);
    EXPECT_EQ(dst, std::vector<std::uint32_t>(16 * 16, kUntouched)) << c.name;
  }

  // A region right of or below the frame builds nothing.
  CpuRenderer r = noisy_renderer(64, 48, 5);
  // The regions start at column 64 and row 48, the first ones past a 64 x 48 frame.
  const auto before = r.half_plane;
  EXPECT_EQ(blur::build_backdrop(r, 64, 0, 90, 20, true, false).passes, 0);
  EXPECT_EQ(blur::build_backdrop(r, 0, 48, 20, 70, true, false).passes, 0);
  EXPECT_EQ(r.half_plane, before);
}

// An offset of 3.5 reaches far outside a 1 x 1 source, so the taps must clamp to its edge; the
// colour then survives all five passes unchanged.
TEST(BlurPasses, AOnePixelFrameReadsItsOnlyPixel) {
  CpuRenderer r = CpuRenderer::make(1, 1);
  r.pixels[0] = 0xFF3366CCu;
  r.glass_optics2.lg_blur_spread = 3.5f;
  EXPECT_EQ(blur::build_backdrop(r, 0, 0, 1, 1, true, false).passes, 5);
  EXPECT_EQ(r.half_plane[0], 0xFF3366CCu);
  EXPECT_EQ(r.quarter_plane[0], 0xFF3366CCu);
  EXPECT_EQ(r.eighth_plane[0], 0xFF3366CCu);
}

TEST(BlurPasses, WideRunsEqualTheScalarLoop) {
  EXPECT_EQ(blur::wide_columns(7), 0u);
  const std::vector<std::uint32_t> src = noise(61 * 23, 11);
  const blur::SrcPlane plane{src.data(), src.size(), 61, 23, 61};
  for (const float offset : {0.25f, 0.975f, 5.25f, NAN}) {
    std::vector<std::uint32_t> want_down, want_up;
    // Scalar must come first, since it fills the buffers that the wide run is compared with.
    for (const Level level : {Level::Scalar, Level::Avx2}) {
      welmo_cpu_test::ForcedLevel forced(level);
      if (!forced.ok()) {
        GTEST_SKIP() << "the processor lacks AVX2";
      }
      if (level == Level::Avx2) {
        // Wide runs take whole groups of eight columns: 21 rounds down to 16, and 7 leaves none.
        EXPECT_EQ(blur::wide_columns(21), 16u);
      }
      // 21 columns from column 3 of a 30 x 11 plane: 16 wide, 5 scalar.
      std::vector<std::uint32_t> down(32 * 11, 0), up(32 * 11, 0);
      // The stride of 32 exceeds the width of 30, so mixing up the two shows. Whole buffers are
      // compared, which also catches writes outside the rectangle that differ between levels.
      blur::blur_downsample_rows(plane, down.data(), down.size(), 30, 11, 32, {3, 24, 1, 10}, offset, 1.0f);
      blur::blur_upsample_rows(plane, up.data(), up.size(), 30, 11, 32, {3, 24, 1, 10}, offset);
      if (level == Level::Scalar) {
        want_down = down;
        want_up = up;
      } else {
        EXPECT_EQ(down, want_down) << offset;
        EXPECT_EQ(up, want_up) << offset;
      }
    }
  }
}

TEST(BlurPasses, ThePoolTakesLargeRegionsAndDrawsTheSameBytes) {
  struct Case {
    std::int32_t w, h;
    bool pooled;
  };
  // The areas are 32761 and 32942 pixels, so the switch to the pool falls between them.
  for (const Case c : {Case{181, 181, false}, Case{182, 181, true}}) {
    for (const bool bevel : {false, true}) {
      CpuRenderer serial = noisy_renderer(260, 240, 21);
      serial.glass_optics2.lg_blur_spread = 2.0f;
      // Copied after the spread is set and before either build, so both renderers start from
      // identical state.
      CpuRenderer pooled = serial;
      EXPECT_FALSE(blur::build_backdrop(serial, 30, 20, 30 + c.w, 20 + c.h, bevel, false).pooled);
      EXPECT_EQ(blur::build_backdrop(pooled, 30, 20, 30 + c.w, 20 + c.h, bevel, true).pooled, c.pooled);
      EXPECT_EQ(serial.half_plane, pooled.half_plane);
      EXPECT_EQ(serial.quarter_plane, pooled.quarter_plane);
      EXPECT_EQ(serial.eighth_plane, pooled.eighth_plane);
    }
  }
}

TEST(BlurPasses, TapsMatchAHandComputedPixel) {
  // A 4 x 2 source downsampled to 2 x 1: the centre of output 0 lies at
  // (0.5, 0.5); with s = 0.25 the corner taps sit at 0.25 and 0.75 and take
  // weights 64 and 192 per axis.
  std::vector<std::uint32_t> src = {0, 0, 0, 0, 255, 0, 0, 0};
  const blur::SrcPlane plane{src.data(), src.size(), 4, 2, 4};
  std::vector<std::uint32_t> dst(2, 0);
  // The centre tap counts four times and each corner once, eight in all, hence the shift by 3 with
  // 4 added to round to nearest. The source's fifth word is pixel (0, 1) because the stride is 4.
  blur::blur_downsample_rows(plane, dst.data(), dst.size(), 2, 1, 2, {0, 2, 0, 1}, 0.25f, 1.0f);
  // Only pixel (0, 1) is lit. Its weights: centre 128 x 128 -> 64; corners
  // (0.25, 0.25) 192 x 64 -> 48, (0.75, 0.25) 64 x 64 -> 16, (0.25, 0.75)
  // 192 x 192 -> 143, (0.75, 0.75) 64 x 192 -> 48. (4 x 64 + 255 + 4) >> 3 = 64.
  EXPECT_EQ(dst[0] & 0xFF, 64u);
}

}  // namespace blur_test
