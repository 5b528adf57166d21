/*
 * Checks the free functions of the helpers header against literal or hand-worked results: draw
 * list, mesh and region hashes, rectangle merging, the backdrop region, culling, the red and blue
 * swap and the noise texture. No state passes from one test to another; each builds its own input,
 * and the tests on draw commands start from one fully visible box and change the few words under
 * test. Functions that fill an output vector are also given one that already holds entries, so
 * replacing the old contents is part of what is checked.
 */
#include "welmo-hal/helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "oslayer/cpu_features.hpp"

namespace helpers_test {

using welmo_hal::helpers::PixelRect;
using welmo_math::draw_cmd::DrawCmd;

// Bounds and clip get the same rectangle, so the clip cuts nothing until a test changes it. The
// top byte of the colour is its alpha and extra[3] is the opacity of kind 0; both are non-zero, so
// a plain box survives culling.
DrawCmd box(float x0, float y0, float x1, float y1, std::uint32_t flags = 0) {
  DrawCmd c{};
  c.bounds[0] = c.clip[0] = x0;
  c.bounds[1] = c.clip[1] = y0;
  c.bounds[2] = c.clip[2] = x1;
  c.bounds[3] = c.clip[3] = y1;
  c.flags = flags;
  c.colour = 0xFF0000FFu;
  c.extra[3] = 1.0f;
  return c;
}

TEST(HalHashes, DrawListFollowsWordWiseFnv) {
  // An empty list gives the 64-bit FNV offset basis unchanged.
  EXPECT_EQ(welmo_hal::helpers::hash_draw_list({}), 0xCBF29CE484222325ull);
  const DrawCmd zero{};
  // Xor with a zero word changes nothing, so here each word only multiplies the hash by the prime,
  // and the result depends on how many words are folded.
  EXPECT_EQ(welmo_hal::helpers::hash_draw_list(std::span(&zero, 1)), 0x0C593F1B0D139064ull);
  // Every word counts, and so does the order of commands.
  DrawCmd a = box(0, 0, 10, 10), b = box(0, 0, 10, 11);
  const std::vector<DrawCmd> ab{a, b}, ba{b, a};
  EXPECT_NE(welmo_hal::helpers::hash_draw_list(ab), welmo_hal::helpers::hash_draw_list(ba));
}

TEST(HalHashes, MeshBuffersHashVerticesAndIndicesApart) {
  EXPECT_EQ(welmo_hal::helpers::hash_mesh_buffers({}, {}),
            (std::pair<std::uint64_t, std::uint64_t>{0xCBF29CE484222325ull, 0xCBF29CE484222325ull}));
  const welmo_math::mesh::MeshVertex v{1, 2, 3, 4, 0xFF};
  const std::uint32_t idx[] = {0, 1, 2};
  const auto [hv, hi] = welmo_hal::helpers::hash_mesh_buffers(std::span(&v, 1), idx);
  // The start value is the seed xor 3, and idx has three entries. The empty case above fits this,
  // since xor 0 leaves the plain seed.
  std::uint64_t expect = 0xCBF29CE484222325ull ^ 3;
  for (std::uint32_t i : idx) expect = (expect ^ i) * 0x100000001B3ull;
  EXPECT_EQ(hi, expect);
  welmo_math::mesh::MeshVertex w = v;
  w.colour = 0xFE;
  EXPECT_NE(hv, welmo_hal::helpers::hash_mesh_buffers(std::span(&w, 1), idx).first);
}

TEST(HalHashes, RegionFoldsPointerAndTimeOnlyWhenAKeptCommandUsesThem) {
  const PixelRect region{0, 0, 50, 50};
  // The 7 and the 0 stay fixed, so two results can differ only through the commands, px or t.
  const auto h = [&](const std::vector<DrawCmd>& cmds, float px, float t) {
    return welmo_hal::helpers::hash_region(cmds, region, 7, px, 0, t);
  };
  const std::vector<DrawCmd> plain{box(0, 0, 10, 10)};
  // Both inputs change at once, so equality shows that neither is folded in for a command without
  // these bits.
  EXPECT_EQ(h(plain, 1, 1), h(plain, 2, 2));

  // Bit 0x1000 brings in the pointer but not the time; the three bits in the loop below do the
  // reverse.
  const std::vector<DrawCmd> glow{box(0, 0, 10, 10, 0x1000)};
  EXPECT_NE(h(glow, 1, 1), h(glow, 2, 1));
  EXPECT_EQ(h(glow, 1, 1), h(glow, 1, 2));

  for (std::uint32_t bit : {0x800u, 0x2000u, 0x1000000u}) {
    const std::vector<DrawCmd> animated{box(0, 0, 10, 10, bit)};
    EXPECT_NE(h(animated, 1, 1), h(animated, 1, 2)) << bit;
    EXPECT_EQ(h(animated, 1, 1), h(animated, 2, 1)) << bit;
  }
  // A command outside the region is skipped, with its bits.
  const std::vector<DrawCmd> outside{box(0, 0, 10, 10), box(60, 60, 70, 70, 0x1000)};
  // The right side has another pointer and time as well, so the two agree only if the skipped
  // command adds neither its words nor its pointer bit.
  EXPECT_EQ(h(outside, 1, 1), h(plain, 2, 2));
  // Touching edges do not overlap with positive area.
  const std::vector<DrawCmd> touching{box(50, 0, 60, 10, 0x1000)};
  EXPECT_EQ(h(touching, 1, 1), h({}, 1, 1));
}

TEST(HalMergeRects, Table) {
  struct Case {
    const char* name;
    std::vector<PixelRect> in;
    std::vector<PixelRect> out;
  };
  // All cases use a 100 x 100 target. Rectangles sharing a whole edge join, as their union is
  // again a rectangle; two that meet only at the corner (10, 10) do not. The inverted one has its
  // right edge clamped from -1 to 0, left of 5, and is dropped.
  const Case cases[] = {
      {"touching", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
      {"gap", {{0, 0, 10, 10}, {20, 0, 30, 10}}, {{0, 0, 10, 10}, {20, 0, 30, 10}}},
      {"contained", {{0, 0, 10, 10}, {0, 0, 10, 4}}, {{0, 0, 10, 10}}},
      {"container replaces", {{0, 0, 10, 4}, {0, 0, 10, 10}}, {{0, 0, 10, 10}}},
      {"clamped", {{-5, -5, 4, 4}}, {{0, 0, 4, 4}}},
      {"inverted", {{5, 5, -1, 8}}, {}},
      {"past the target", {{150, 0, 160, 10}}, {}},
      {"diagonal neighbours stay apart", {{0, 0, 10, 10}, {10, 10, 20, 20}}, {{0, 0, 10, 10}, {10, 10, 20, 20}}},
  };
  std::vector<PixelRect> out;
  for (const Case& c : cases) {
    welmo_hal::helpers::merge_rects(c.in, 100, 100, out);
    EXPECT_EQ(out, c.out) << c.name;
  }
  // A target without width leaves nothing. The vector still holds the last case's two rectangles,
  // so this also fails if old entries stay.
  welmo_hal::helpers::merge_rects(cases[0].in, 0, 100, out);
  EXPECT_TRUE(out.empty());
}

TEST(HalBackdropRegion, MarginsAndEmptyGroup) {
  // An empty group takes the whole target, and a target of no size still yields one pixel.
  EXPECT_EQ(welmo_hal::helpers::backdrop_region({}, 1.0f, 200, 100), (PixelRect{0, 0, 200, 100}));
  EXPECT_EQ(welmo_hal::helpers::backdrop_region({}, 1.0f, 0, 0), (PixelRect{0, 0, 1, 1}));
  const std::vector<DrawCmd> glass{box(100, 50, 110, 60)};
  // The margin is 24 px at spread 1: 100 - 24 = 76 and 110 + 24 = 134.
  EXPECT_EQ(welmo_hal::helpers::backdrop_region(glass, 1.0f, 400, 400), (PixelRect{76, 26, 134, 84}));
  const std::vector<DrawCmd> bevel{box(100, 50, 110, 60, 0x100000)};
  // Bit 0x100000 doubles the margin to 48 px, so the left edge becomes 52 and the right 158.
  EXPECT_EQ(welmo_hal::helpers::backdrop_region(bevel, 1.0f, 400, 400), (PixelRect{52, 2, 158, 108}));
  // The spread is clamped to 0.5..3.5; NaN gives no margin.
  EXPECT_EQ(welmo_hal::helpers::backdrop_region(glass, 100.0f, 400, 400), (PixelRect{16, 0, 194, 144}));
  EXPECT_EQ(welmo_hal::helpers::backdrop_region(glass, std::nanf(""), 400, 400), (PixelRect{100, 50, 110, 60}));
  // Fractional edges widen outwards and the result is clamped to the target.
  const std::vector<DrawCmd> edge{box(-20.5f, 390.5f, 10.2f, 420)};
  // Spread 0.5 gives 12 px: the top is 390.5 - 12 = 378.5, rounded down to 378, and the right edge
  // 10.2 + 12 = 22.2, rounded up to 23.
  EXPECT_EQ(welmo_hal::helpers::backdrop_region(edge, 0.5f, 400, 400), (PixelRect{0, 378, 23, 400}));
}

TEST(HalCull, KeepsOnlyCommandsThatCanPaint) {
  struct Case {
    const char* name;
    DrawCmd cmd;
    bool kept;
  };
  DrawCmd faded = box(0, 0, 10, 10);
  faded.extra[3] = 0;
  DrawCmd image_faded = box(0, 0, 10, 10, 5);
  // For kind 5 extra[3] is not an opacity, so zero there must not drop the command; only the alpha
  // of its colour counts.
  image_faded.extra[3] = 0;
  DrawCmd clear_image = box(0, 0, 10, 10, 5);
  clear_image.colour = 0x00FFFFFFu;
  DrawCmd transparent = box(0, 0, 10, 10);
  transparent.colour = 0;
  DrawCmd highlight = transparent;
  highlight.flags = 0x20;
  DrawCmd border = transparent;
  border.value3 = 0xFF000000u;
  // A border paints without any fill, but needs both a visible colour in value3 and a width in
  // extra[0].
  border.extra[0] = 1.0f;
  DrawCmd no_border = border;
  no_border.extra[0] = 0;
  DrawCmd line = box(0, 0, 10, 10, 7);
  line.shape[0] = 1, line.shape[1] = 1;
  DrawCmd thin_line = line;
  thin_line.shape[1] = 0;
  DrawCmd nan_bounds = box(0, 0, 10, 10);
  nan_bounds.bounds[2] = std::nanf("");
  DrawCmd empty_clip = box(0, 0, 10, 10);
  empty_clip.clip[2] = 0;
  DrawCmd clipped_away = box(0, 0, 10, 10);
  // This clip has an area of its own but misses the bounds, unlike the empty clip above.
  clipped_away.clip[0] = 20, clipped_away.clip[2] = 30;
  DrawCmd denormal = box(0, 0, 10, 10, 1);
  // The smallest positive float still counts as visible; a threshold, or flushing denormals to
  // zero, would fail this case.
  denormal.extra[3] = std::numeric_limits<float>::denorm_min();
  const Case cases[] = {
      {"opaque box", box(0, 0, 10, 10), true},
      {"kind 0 at opacity 0", faded, false},
      {"kind 5 at opacity 0 with alpha", image_faded, true},
      {"kind 5 without alpha", clear_image, false},
      {"transparent box", transparent, false},
      {"transparent with a highlight flag", highlight, true},
      {"transparent with a border", border, true},
      {"transparent with a zero-width border", no_border, false},
      {"line", line, true},
      {"line without width", thin_line, false},
      {"NaN bounds", nan_bounds, false},
      {"empty clip", empty_clip, false},
      {"clipped away", clipped_away, false},
      {"left of the target", box(-20, 0, 0, 10), false},
      {"past the target", box(100, 0, 110, 10), false},
      {"denormal opacity", denormal, true},
  };
  for (const Case& c : cases) {
    // The old entry must go: if commands were appended, a kept one would give size 2 and a dropped
    // one size 1.
    std::vector<DrawCmd> out{box(1, 1, 2, 2)};
    welmo_hal::helpers::cull_draw_list(std::span(&c.cmd, 1), 100, 100, out);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(HalSwapRedBlue, EveryVariantSwapsWholePixelsOnly) {
  namespace cpu = oslayer::cpu_features;
  using Fn = void (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>) noexcept;
  std::vector<std::pair<const char*, Fn>> variants{{"scalar", &welmo_hal::helpers::swap_red_blue_scalar},
                                                   {"dispatch", &welmo_hal::helpers::swap_red_blue}};
  // The vector variants join only when the processor reports their instructions, since calling
  // them elsewhere would fault.
  if (cpu::detected() & cpu::kSsse3) variants.emplace_back("ssse3", &welmo_hal::helpers::swap_red_blue_ssse3);
  if (cpu::detected() & cpu::kAvx2) variants.emplace_back("avx2", &welmo_hal::helpers::swap_red_blue_avx2);

  for (const auto& [name, fn] : variants) {
    // Six bytes are one and a half pixels: the first is swapped, and bytes 5 and 6 are neither
    // swapped nor copied.
    const std::uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    std::uint8_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    fn(std::span<const std::uint8_t>(src), std::span<std::uint8_t>(dst));
    EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 8), (std::vector<std::uint8_t>{3, 2, 1, 4, 9, 9, 9, 9})) << name;
  }
  // Lengths across every block size, compared with the scalar loop.
  for (std::size_t n : {0u, 4u, 28u, 32u, 60u, 64u, 124u, 128u, 132u, 1000u, 4099u}) {
    std::vector<std::uint8_t> src(n);
    for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The filler shows any write past the last whole pixel. At n = 4099, 4096 bytes are written
    // and the last 6 stay 0xAA.
    std::vector<std::uint8_t> expect(n + 3, 0xAA);
    welmo_hal::helpers::swap_red_blue_scalar(src, expect);
    for (const auto& [name, fn] : variants) {
      std::vector<std::uint8_t> got(n + 3, 0xAA);
      fn(src, got);
      EXPECT_EQ(got, expect) << name << " " << n;
      std::vector<std::uint8_t> in_place = src;
      fn(in_place, in_place);
      // Source and destination are the same memory here. Only whole pixels are compared, because
      // the leftover bytes keep their source values in place but are filler in expect.
      EXPECT_TRUE(std::equal(in_place.begin(), in_place.begin() + (n & ~3u), expect.begin())) << name << " " << n;
    }
  }
}

TEST(HalNoiseTexture, OpaqueInterleavedGradientNoise) {
  const std::vector<std::uint8_t> t = welmo_hal::helpers::make_noise_texture();
  ASSERT_EQ(t.size(), 16384u);
  for (std::size_t i = 3; i < t.size(); i += 4) ASSERT_EQ(t[i], 255) << i;
  EXPECT_EQ(t[0], 0);
  // G of (0, 0) is the noise at (17, 31): round(frac(52.982918 * frac(0.06711056*17 + 0.00583715*31)) * 255).
  const float inner = 0.06711056f * 17.0f + 0.00583715f * 31.0f;
  // The inner sum is about 1.3218, and 52.982918 * 0.3218 about 17.05, so G is round(0.0516 * 255)
  // = 13. Both values are positive, so trunc gives the same as floor.
  const float outer = 52.982918f * (inner - std::trunc(inner));
  EXPECT_EQ(t[1], static_cast<int>(std::round((outer - std::trunc(outer)) * 255.0f)));
}

}  // namespace helpers_test
