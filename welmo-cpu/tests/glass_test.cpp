// Glass commands: the material over known backdrops, the kernel defaults of
// non-finite optics, the ripple and lens edge cases, and the eight- and
// four-pixel glass kernels against the per-pixel kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cmd_builders.hpp"
#include "kernel_shade.hpp"
#include "glass.hpp"
#include "kernels.hpp"
#include "raster_test_support.hpp"
#include "tile.hpp"

namespace glass_test {

namespace k = welmo_cpu::kernels;
namespace glass = welmo_cpu::glass;
using oslayer::cpu_features::Level;
using welmo_cpu::raster_cmd::RasterCmd;
using welmo_cpu_test::box_cmd;
using welmo_cpu_test::raster;
using welmo_cpu_test::rgba;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// The tests index the sharp plane as `y * kW + x`, so these must match its layout. Both are even,
// which makes the half-size blurred plane exactly 32 by 24.
constexpr std::uint32_t kW = 64, kH = 48;
constexpr std::uint32_t kGlass = RasterFlags::kGlass;
constexpr std::uint32_t kBevel = RasterFlags::kGlass | RasterFlags::kGlassBevel;

// A frame-sized sharp plane of colourful noise-free gradients and its
// half-size blurred twin, both B, G, R, A words.
struct Backdrop {
  // `planes` holds raw pointers into these two vectors, so a Backdrop has to outlive every
  // ShadeInputs that refers to it.
  std::vector<std::uint32_t> sharp, blurred;
  k::BackdropPlanes planes;
  // Seed 0 leaves plain ramps, which the tests with hand-computed colours depend on. Any other
  // seed adds a jitter of 0 to 31 to the red channel alone.
  explicit Backdrop(std::uint64_t seed = 0) : sharp(kW * kH), blurred((kW / 2) * (kH / 2)) {
    std::uint64_t s = seed;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::uint32_t jitter = seed != 0 ? static_cast<std::uint32_t>(vesk_testing::splitmix64(s) & 31) : 0;
        // Without jitter nothing wraps: red peaks at 63 * 4 = 252 and blue falls to 66. With
        // jitter red can pass 255, and the mask then wraps it, as in 252 + 31 = 283 giving 27, so
        // a seeded backdrop also has abrupt jumps near its right edge.
        const std::uint32_t r = (x * 4 + jitter) & 255, g = (y * 5) & 255, b = (255 - x * 3) & 255;
        sharp[y * kW + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
      }
    }
    for (std::uint32_t y = 0; y < kH / 2; ++y) {
      // This plane is not computed from the sharp one. It has ramps of its own, red rising by 8 a
      // column and blue by 10 a row with no green, so a sampled colour tells which plane and which
      // position it came from.
      for (std::uint32_t x = 0; x < kW / 2; ++x) blurred[y * (kW / 2) + x] = 0xFF000000u | (x * 8 << 16) | (y * 10);
    }
    planes = {blurred.data(), blurred.size(), kW / 2, kH / 2, kW / 2, sharp.data(), sharp.size(), kW, kH};
  }
};

// Colour channels of a frame word as 0..1 (B in the low byte).
float chan(std::uint32_t word, int shift) { return static_cast<float>((word >> shift) & 255) / 255.0f; }

// Builds optics in the order the kernels read them, with the less varied ones fixed. The default
// pointer (-1, -1) lies off the frame and so counts as absent; a test that wants pointer light
// sets `pointer_pos` afterwards.
k::ShadeInputs inputs(const k::BackdropPlanes* planes, float refraction, float dispersion, float vibrancy = 1,
                      float fresnel = 0, float luma = 0) {
  k::ShadeInputs in;
  in.backdrop = planes;
  in.glass_optics = {vibrancy, refraction, dispersion, 22.0f};
  in.glass_optics2 = {fresnel, luma, 1.0f, 0.65f};
  in.pointer_pos = {-1, -1};
  return in;
}

// Shades the same box twice, once with the glass flags and once without, and expects equal
// results. Refraction and dispersion are non-zero, so the match also shows that they have no
// effect without a blurred plane.
TEST(GlassMaterial, WithoutABlurredPlaneItIsAnOrdinaryFill) {
  const Backdrop bd;
  k::BackdropPlanes missing = bd.planes;
  missing.blurred = nullptr;
  const DrawCmd glass = box_cmd(8, 8, 40, 30, kBevel | RasterFlags::kClearGlass, rgba(200, 60, 30, 200), 6);
  DrawCmd plain = glass;
  plain.flags = ShadeMode::kRoundRect;
  // The two ways to lack the plane: no BackdropPlanes at all, and one whose sharp plane is present
  // but whose blurred pointer is null.
  const k::BackdropPlanes* cases[] = {nullptr, &missing};
  for (const k::BackdropPlanes* p : cases) {
    const k::ShadeInputs in = inputs(p, 30, 2.6f);
    for (const float x : {8.5f, 12.5f, 24.5f}) {
      const k::Rgba a = welmo_cpu_test::shade(glass, x, 15.5f, in), b = welmo_cpu_test::shade(plain, x, 15.5f, in);
      EXPECT_EQ(a.r, b.r);
      EXPECT_EQ(a.a, b.a);
    }
  }
}

TEST(GlassMaterial, BackdropColoursFollowTheOptics) {
  const Backdrop bd;
  // Clear bevel glass with a transparent brush, refraction and dispersion 0:
  // every pixel shows the sharp backdrop under it, at the rim and inside.
  const DrawCmd clear = box_cmd(8, 8, 40, 30, kBevel | RasterFlags::kClearGlass, rgba(255, 255, 255, 0), 6);
  // The samples take in the first and last pixel columns of the box, 8 and 39, as well as its
  // interior.
  for (const float x : {8.5f, 9.5f, 20.5f, 39.5f}) {
    const k::Rgba c = welmo_cpu_test::shade(clear, x, 12.5f, inputs(&bd.planes, 0, 0));
    // Truncation turns a pixel centre into its column: x = 20.5 reads column 20 of row 12, which
    // holds red 80, green 60 and blue 195.
    const std::uint32_t want = bd.sharp[12 * kW + static_cast<std::uint32_t>(x)];
    // The colours come back multiplied by alpha, so the checks below divide by it. A partly
    // covered rim pixel then compares like a full one, but an alpha of 0 would make the quotients
    // NaN, hence the fatal assertion first.
    ASSERT_GT(c.a, 0.0f);
    EXPECT_NEAR(c.r / c.a, chan(want, 16), 1e-6f) << x;
    EXPECT_NEAR(c.g / c.a, chan(want, 8), 1e-6f) << x;
    EXPECT_NEAR(c.b / c.a, chan(want, 0), 1e-6f) << x;
  }
  // Refraction moves the rim's samples; deep inside nothing moves.
  const k::Rgba bent = welmo_cpu_test::shade(clear, 9.5f, 19.5f, inputs(&bd.planes, 30, 0));
  EXPECT_NE(bent.r, chan(bd.sharp[19 * kW + 9], 16));

  // Vibrancy 0: grey at the backdrop's Rec. 709 luma.
  const k::Rgba grey = welmo_cpu_test::shade(clear, 20.5f, 18.5f, inputs(&bd.planes, 0, 0, 0));
  // Column 20 of row 18 holds red 80, green 90 and blue 195, so the expected grey is 17.0 + 64.4 +
  // 14.1 = 95.5 of 255, about 0.374.
  const std::uint32_t under = bd.sharp[18 * kW + 20];
  const float Y = 0.2126f * chan(under, 16) + 0.7152f * chan(under, 8) + 0.0722f * chan(under, 0);
  EXPECT_NEAR(grey.r, Y, 1e-6f);
  EXPECT_NEAR(grey.g, Y, 1e-6f);
  EXPECT_NEAR(grey.b, Y, 1e-6f);

  // A frosted panel: the blurred plane under the brush, mixed by its alpha;
  // the shape itself is opaque. Pixel (21.5, 17.5) samples the blurred
  // plane at (10.25, 8.25): red 82, blue 83.
  const DrawCmd frost = box_cmd(8, 8, 40, 30, ShadeMode::kRoundRect | kGlass, rgba(255, 0, 0, 51), 6);
  // The blurred coordinate is half the pixel position less half a texel: 21.5 / 2 - 0.5 = 10.25
  // and 17.5 / 2 - 0.5 = 8.25. Red is then 10.25 * 8 = 82; blue is 82.5, which the expectation
  // takes as rounded to 83. Without the bevel flag, the refraction and dispersion passed here must
  // not shift the sample.
  const k::Rgba f = welmo_cpu_test::shade(frost, 21.5f, 17.5f, inputs(&bd.planes, 30, 2.6f));
  // The dither depends on the pixel position and can be far larger than the 1e-5 tolerance, so the
  // test computes the same term and adds it to the expected colour.
  const float dither = (k::ign(21.5f, 17.5f) - 0.5f) * 0.012f;
  EXPECT_FLOAT_EQ(f.a, 1.0f);
  // Brush alpha 51 / 255 is 0.2, so the backdrop keeps 0.8 of its colour. The brush is pure red
  // and adds its 0.2 to this channel only, giving about 0.457 before dither.
  EXPECT_NEAR(f.r, 0.8f * (82.0f / 255.0f) + 0.2f + dither, 1e-5f);
  EXPECT_NEAR(f.b, 0.8f * (83.0f / 255.0f) + dither, 1e-5f);
}

// Checks the defaults twice: first on the sanitised values themselves, then by shading whole
// panels with NaN optics and with the defaults written out, which must agree.
TEST(GlassMaterial, NonFiniteOpticsTakeTheKernelDefaults) {
  const Backdrop bd(7);
  k::ShadeInputs nan = inputs(&bd.planes, 0, 0);
  nan.glass_optics = {NAN, NAN, NAN, NAN};
  nan.glass_optics2 = {NAN, NAN, NAN, NAN};
  k::ShadeInputs explicit_defaults = inputs(&bd.planes, 0, 0);
  explicit_defaults.glass_optics = {1, 0, 0, 1};
  // The fourth value, 0.65, has no check of its own on `o`; only the shading comparison below
  // covers it.
  explicit_defaults.glass_optics2 = {0, 0, 1, 0.65f};
  const glass::Optics o = glass::sanitize(nan.glass_optics, nan.glass_optics2);
  EXPECT_EQ(o.vibrancy, 1.0f);
  EXPECT_EQ(o.refraction, 0.0f);
  EXPECT_EQ(o.dispersion, 0.0f);
  EXPECT_EQ(o.bevel, 1.0f);
  EXPECT_EQ(o.fresnel, 0.0f);
  EXPECT_EQ(o.luma, 0.0f);
  EXPECT_EQ(o.softness, 1.0f);
  // Frosted, bevelled, clear and grainy glass are each shaded over 44 columns of every third row,
  // so rim, corners and interior all take part.
  for (const std::uint32_t flags : {kGlass, kBevel, kBevel | RasterFlags::kClearGlass, kBevel | RasterFlags::kGrain}) {
    const RasterCmd cmd = raster(box_cmd(6, 6, 50, 40, ShadeMode::kRoundRect | flags, rgba(90, 160, 220, 140), 9));
    for (float y = 6.5f; y < 40; y += 3) {
      for (float x = 6.5f; x < 50; x += 1) {
        const k::Rgba a = welmo_cpu_test::shade(cmd, x, y, nan), b = welmo_cpu_test::shade(cmd, x, y, explicit_defaults);
        // Comparing bit patterns is stricter than comparing floats: it tells -0 from +0, and it
        // does not fail merely because both sides are the same NaN.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.r), std::bit_cast<std::uint32_t>(b.r)) << x << "," << y;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.b), std::bit_cast<std::uint32_t>(b.b)) << x << "," << y;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.a), std::bit_cast<std::uint32_t>(b.a)) << x << "," << y;
      }
    }
  }
}

TEST(GlassMaterial, PointersOffTheFrameOrNotFiniteCountAsAbsent) {
  const Backdrop bd(5);
  const RasterCmd cmd = raster(box_cmd(6, 6, 50, 40,
                                       ShadeMode::kRoundRect | kBevel | RasterFlags::kPointerSpecular |
                                           RasterFlags::kEdgeCaustic | RasterFlags::kToneLift,
                                       rgba(90, 160, 220, 140), 9));
  k::ShadeInputs a = inputs(&bd.planes, 30, 2.6f, 1.62f, 1.22f, 0.1f);
  k::ShadeInputs b = a, c = a;
  // One pointer is off the frame in both axes, the other has a NaN coordinate. Their results must
  // be equal to each other, while the third pointer is a control inside the panel.
  a.pointer_pos = {-1, 200};
  b.pointer_pos = {NAN, 10};
  c.pointer_pos = {20, 12};
  // Guards against an empty pass: if the pointer never affected this row, the two absent pointers
  // would agree whatever the kernel did with them.
  bool lit = false;
  for (float x = 6.5f; x < 50; x += 1) {
    const k::Rgba pa = welmo_cpu_test::shade(cmd, x, 8.5f, a), pb = welmo_cpu_test::shade(cmd, x, 8.5f, b);
    ASSERT_EQ(pa.r, pb.r) << x;
    ASSERT_EQ(pa.b, pb.b) << x;
    lit = lit || welmo_cpu_test::shade(cmd, x, 8.5f, c).r != pa.r;
  }
  EXPECT_TRUE(lit);  // a pointer on the panel does light it
}

TEST(GlassMaterial, RipplesAndLensesAtTheirLimits) {
  const Backdrop bd(3);
  // A press ripple of strength 0 changes nothing.
  const RasterCmd cmd = raster(box_cmd(6, 6, 50, 40, ShadeMode::kRoundRect | kBevel, rgba(90, 160, 220, 140), 9));
  k::ShadeInputs still = inputs(&bd.planes, 30, 2.6f, 1.62f, 1.22f, 0.1f);
  welmo_cpu::renderer::GlassRipple ripple;
  // The ripple is active and under way at 0.3 s, so the lack of any change has to come from its
  // strength, which stays at its initial value here.
  ripple.active = 1;
  ripple.origin[0] = 20;
  ripple.origin[1] = 20;
  ripple.time = 0.3f;
  k::ShadeInputs pressed = still;
  // Only the address is stored, so setting `ripple.strength` later also changes what `pressed`
  // shades with.
  pressed.ripple = &ripple;
  for (float x = 6.5f; x < 50; x += 2) {
    const k::Rgba a = welmo_cpu_test::shade(cmd, x, 9.5f, still), b = welmo_cpu_test::shade(cmd, x, 9.5f, pressed);
    ASSERT_EQ(a.r, b.r) << x;
    ASSERT_EQ(a.g, b.g) << x;
  }
  // With strength it does bend the rim.
  ripple.strength = 1;
  bool moved = false;
  for (float x = 6.5f; x < 50; x += 2) {
    moved = moved || welmo_cpu_test::shade(cmd, x, 9.5f, still).r != welmo_cpu_test::shade(cmd, x, 9.5f, pressed).r;
  }
  EXPECT_TRUE(moved);

  // A round lens: transparent at opacity 0.001 and without a blurred plane,
  // visible on its ring otherwise.
  DrawCmd lens = welmo_cpu_test::mode_cmd(ShadeMode::kLens, 0, 0, 64, 48, rgba(255, 255, 255, 255));
  lens.shape[0] = 32;
  lens.shape[1] = 24;
  lens.shape[2] = 20;
  lens.shape[3] = 12;  // ring radius
  lens.extra[0] = 0.6f;
  lens.extra[1] = 1.0f;
  lens.extra[2] = 6.0f;
  lens.extra[3] = 1.0f;
  lens.value3 = 0u | (8u << 8) | (48u << 16) | (4u << 24);
  const k::ShadeInputs in = inputs(&bd.planes, 30, 2.6f);
  // (44.5, 24.5) is 12.5 px from the centre (32, 24), practically on the ring of radius 12.
  EXPECT_GT(welmo_cpu_test::shade(lens, 44.5f, 24.5f, in).a, 0.002f);
  // At this opacity the alpha must be exactly 0, not just faint, so the kernel has to cut the lens
  // off rather than scale it down.
  lens.extra[3] = 0.001f;
  EXPECT_EQ(welmo_cpu_test::shade(lens, 44.5f, 24.5f, in).a, 0.0f);
  // Full opacity is restored so that the next zero can only be due to the absent blurred plane.
  lens.extra[3] = 1.0f;
  k::BackdropPlanes missing = bd.planes;
  missing.blurred = nullptr;
  EXPECT_EQ(welmo_cpu_test::shade(lens, 44.5f, 24.5f, inputs(&missing, 30, 2.6f)).a, 0.0f);
  // An edge band vanishes beyond 2.2 band widths outside and 3.2 inside.
  DrawCmd band = welmo_cpu_test::mode_cmd(ShadeMode::kLens, 8, 8, 56, 40, rgba(255, 255, 255, 255));
  band.extra[2] = 4.0f;
  band.extra[3] = 1.0f;
  band.value3 = 1u | (8u << 8) | (48u << 16);  // top band, band factor 0
  // f = py - (cy - hy - W) - 0.06 * 32 * (1 - X^2), about py - 5.92 at the
  // middle: a = f / 4 passes 2.2 below py = 14.72.
  EXPECT_GT(welmo_cpu_test::shade(band, 32.5f, 8.5f, in).a, 0.0f);
  EXPECT_EQ(welmo_cpu_test::shade(band, 32.5f, 15.0f, in).a, 0.0f);
}

// Random glass commands the runs accept, over a random backdrop.
std::vector<RasterCmd> random_glass(std::uint64_t seed, int n) {
  std::vector<RasterCmd> out;
  std::uint64_t s = seed;
  const auto next = [&] { return vesk_testing::splitmix64(s); };
  const auto unit = [&] { return static_cast<float>(next() % 10000) / 10000.0f; };
  constexpr std::uint32_t kExtras[] = {RasterFlags::kClearGlass, RasterFlags::kChromatic, RasterFlags::kGrain,
                                       RasterFlags::kEdgeDarken, RasterFlags::kIridescent, RasterFlags::kPointerSpecular,
                                       RasterFlags::kEdgeCaustic, RasterFlags::kDither, RasterFlags::kSquircle,
                                       RasterFlags::kToneLift};
  for (int i = 0; i < n; ++i) {
    // Boxes start between -6 and 24 across and -4 and 16 down, and can reach about 72 by 52, so
    // some hang over each side of the 64 by 48 frame.
    const float x0 = unit() * 30.0f - 6.0f, y0 = unit() * 20.0f - 4.0f;
    const std::uint32_t mode = next() % 2 == 0 ? ShadeMode::kRoundRect : ShadeMode::kLinearGradient;
    std::uint32_t flags = mode | kBevel;
    // Each extra flag is set about one time in three, independently, so the commands also cover
    // combinations of effects.
    for (const std::uint32_t f : kExtras) flags |= next() % 3 == 0 ? f : 0u;
    // The added bit keeps the top byte of the colour at 32 or more. The radius goes up to 14 while
    // a box can be only 6 px high, so radii larger than half the box occur too.
    DrawCmd c = box_cmd(x0, y0, x0 + 8 + unit() * 40, y0 + 6 + unit() * 30, flags,
                        static_cast<std::uint32_t>(next()) | 0x20000000u, unit() * 14);
    c.colour2 = static_cast<std::uint32_t>(next());
    // Opacity runs from 0.2 to just under 1.2, so values above 1 are tried as well.
    c.extra[3] = 0.2f + unit();
    if (mode == ShadeMode::kLinearGradient) c.extra[1] = unit() * 6.0f;
    out.push_back(raster(c));
  }
  return out;
}

// Shades the same pixels with both run kernels and with the per-pixel one at each instruction
// level, then compares the packed words channel by channel.
TEST(GlassKernel, EightAndFourPixelRunsMatchThePerPixelKernel) {
  const Backdrop bd(11);
  for (const Level level : {Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma}) {
    welmo_cpu_test::ForcedLevel forced(level);
    // A level that cannot be forced on this machine is skipped, so a pass says nothing about it.
    if (!forced.ok()) continue;
    SCOPED_TRACE(welmo_cpu_test::level_name(level));
    // A fused multiply-add rounds once where separate operations round twice, so at that level a
    // channel may land one step away. The other levels must match exactly.
    const int tolerance = level == Level::Avx2Fma ? 1 : 0;
    int checked = 0;
    for (const RasterCmd& cmd : random_glass(level == Level::Scalar ? 5 : 6, 60)) {
      k::ShadeInputs in = inputs(&bd.planes, 30, 2.6f, 1.62f, 1.22f, 0.1f);
      in.pointer_pos = {30, 20};
      in.time_secs = 1.25f;
      for (float y = 0.5f; y < kH; y += 5) {
        // The runs only send rows whose centre lies inside the bounds.
        if (!(cmd.bounds[1] <= y && y < cmd.bounds[3])) continue;
        // Runs start at -3.5 and advance by 7, one less than their length. The first therefore has
        // four lanes left of the frame, the last has lanes past its right edge, and neighbouring
        // runs share a pixel.
        for (float x = -3.5f; x < kW; x += 7) {
          std::uint32_t wide[8], four[4];
          glass::shade_glass_x8(wide, x, y, cmd, bd.planes, in.pointer_pos, in.time_secs, in.glass_optics,
                                in.glass_optics2, in.dither_amplitude);
          glass::shade_glass_x4(four, x, y, cmd, bd.planes, in.pointer_pos, in.time_secs, in.glass_optics,
                                in.glass_optics2, in.dither_amplitude);
          for (int i = 0; i < 8; ++i) {
            const k::Rgba c = welmo_cpu_test::shade(cmd, x + static_cast<float>(i), y, in);
            // A pixel with no alpha is expected as the word 0, which is what the run kernels write
            // for lanes they leave out.
            const std::uint32_t want = c.a > 0.0f ? welmo_cpu::tile::pack_pixel(c) : 0u;
            for (int sh = 0; sh < 32; sh += 8) {
              const int a = static_cast<int>((wide[i] >> sh) & 255), b = static_cast<int>((want >> sh) & 255);
              ASSERT_LE(std::abs(a - b), tolerance) << "lane " << i << " at " << x << "," << y << " flags " << std::hex
                                                     << cmd.flags << std::dec << " b " << cmd.bounds[0] << ","
                                                     << cmd.bounds[1] << "," << cmd.bounds[2] << "," << cmd.bounds[3]
                                                     << " hs " << cmd.half_size[0] << "," << cmd.half_size[1];
            }
            if (i < 4) {
              // The two run kernels must agree exactly, even at the level where both may differ by
              // one from the per-pixel kernel.
              ASSERT_EQ(four[i], wide[i]);
            }
            checked += c.a > 0.0f;
          }
        }
      }
    }
    // Counts only pixels with some alpha, so the comparison cannot pass on blank output alone.
    EXPECT_GT(checked, 1000);
  }
}

TEST(GlassKernel, LanesOutsideTheShapeOrBoundsAreZero) {
  const Backdrop bd(2);
  const k::ShadeInputs in = inputs(&bd.planes, 30, 2.6f);
  // Opacity 0: eight zero pixels.
  DrawCmd c = box_cmd(0, 0, 40, 20, ShadeMode::kRoundRect | kBevel, rgba(200, 200, 200, 255), 4);
  c.extra[3] = 0;
  // Left uninitialised on purpose of the check: the kernel itself has to write all eight words,
  // even when it draws nothing.
  std::uint32_t out[8];
  glass::shade_glass_x8(out, 10.5f, 10.5f, raster(c), bd.planes, in.pointer_pos, 0, in.glass_optics, in.glass_optics2,
                        in.dither_amplitude);
  for (const std::uint32_t p : out) EXPECT_EQ(p, 0u);
  // Lanes past bounds.x1 (36.5 .. 39.5 of a box ending at 36) are skipped,
  // as are lanes outside the rounded corner.
  c.extra[3] = 1;
  c.bounds[2] = 36;
  glass::shade_glass_x8(out, 32.5f, 10.5f, raster(c), bd.planes, in.pointer_pos, 0, in.glass_optics, in.glass_optics2,
                        in.dither_amplitude);
  // Lane i sits at x = 32.5 + i, so lanes 0 to 3 end at 35.5, inside the box, and lane 4 is the
  // first one past 36.
  for (int i = 0; i < 4; ++i) EXPECT_NE(out[i], 0u) << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], 0u) << i;
  // The corner's centre is (32, 4), and lane 3 is 3.5 px from it on both axes, 4.95 in all against
  // a radius of 4. The previous call left a non-zero word in that lane, so a 0 now must have been
  // written by this call.
  glass::shade_glass_x8(out, 32.5f, 0.5f, raster(c), bd.planes, in.pointer_pos, 0, in.glass_optics, in.glass_optics2,
                        in.dither_amplitude);
  EXPECT_EQ(out[3], 0u);  // (35.5, 0.5) lies outside the corner of radius 4
}

}  // namespace glass_test
