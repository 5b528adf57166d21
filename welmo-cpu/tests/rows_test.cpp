// Integer blends and the row kernels in every processor variant the machine
// has, against exact arithmetic and against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raster_test_support.hpp"
#include "rows.hpp"
#include "tile.hpp"

namespace rows_test {

namespace tile = welmo_cpu::tile;
using oslayer::cpu_features::Level;
using welmo_cpu_test::ForcedLevel;

TEST(IntegerBlend, DivisionsBy255AreExact) {
  for (std::uint32_t x = 0; x < 256; ++x) {
    for (std::uint32_t a = 0; a < 256; ++a) {
      const std::uint32_t t = x * a;
      ASSERT_EQ(tile::floor255(t), t / 255) << x << " " << a;
      ASSERT_EQ(tile::round255(t), (2 * t + 255) / 510) << x << " " << a;
    }
  }
}

std::uint64_t g_seed = 1;
std::uint32_t next32() { return static_cast<std::uint32_t>(vesk_testing::splitmix64(g_seed)); }

// A random premultiplied pixel; a quarter of them opaque or clear.
std::uint32_t premul() {
  const std::uint32_t r = next32();
  std::uint32_t a = r & 0xFF;
  if (r % 8 == 0) a = 255;
  if (r % 8 == 1) a = 0;
  const auto c = [&](int shift) { return a == 0 ? 0 : (next32() >> shift) % (a + 1); };
  return (a << 24) | (c(1) << 16) | (c(3) << 8) | c(5);
}

TEST(IntegerBlend, SourceOverEqualsTheRoundedDoubleFormula) {
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t d = premul(), s = premul();
    const std::uint32_t got = tile::blend_over(d, s);
    const double k = (255 - (s >> 24)) / 255.0;
    for (int shift = 0; shift < 32; shift += 8) {
      const double want = ((s >> shift) & 0xFF) + std::floor(((d >> shift) & 0xFF) * k + 0.5);
      ASSERT_EQ((got >> shift) & 0xFF, static_cast<std::uint32_t>(want)) << std::hex << d << " " << s;
    }
  }
}

class RowVariants : public ::testing::TestWithParam<Level> {};

// Runs `body` at the level under test and at the scalar level on copies of
// the same rows and expects the same pixels.
template <class F>
void same_as_scalar(Level level, std::vector<std::uint32_t> row, F&& body) {
  std::vector<std::uint32_t> want = row;
  {
    ForcedLevel scalar(Level::Scalar);
    body(want);
  }
  ForcedLevel forced(level);
  body(row);
  ASSERT_EQ(row, want);
}

std::vector<std::uint32_t> random_row(std::size_t n) {
  std::vector<std::uint32_t> v(n);
  for (auto& p : v) p = premul();
  return v;
}

TEST_P(RowVariants, SolidMaskAndRowBlendsMatchTheScalarPath) {
  {
    ForcedLevel probe(GetParam());
    if (!probe.ok()) GTEST_SKIP() << "the processor lacks this level";
  }
  // Lengths across the 16-, 8- and 4-pixel blocks and their tails.
  for (std::size_t n = 0; n <= 72; ++n) {
    SCOPED_TRACE(n);
    for (const std::uint32_t alpha : {0u, 1u, 128u, 200u, 255u}) {
      const std::uint32_t colour = (alpha << 24) | ((alpha * 3 / 4) << 16) | ((alpha / 2) << 8) | (alpha / 5);
      same_as_scalar(GetParam(), random_row(n), [&](std::vector<std::uint32_t>& r) {
        tile::fill_row_solid(r.data(), r.size(), colour);
      });
      // Masks with empty runs of 8 and of 16 (whole wide blocks skipped),
      // full coverage, and bytes of every value.
      for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<std::uint8_t> mask(n);
        for (std::size_t i = 0; i < n; ++i) {
          const bool empty = pattern == 0 ? (i / 8) % 3 == 1 : (pattern == 1 ? (i / 16) % 2 == 1 : false);
          mask[i] = empty ? 0 : (pattern == 2 && i % 3 == 0 ? 255 : static_cast<std::uint8_t>(next32()));
        }
        for (const std::uint32_t straight : {0xFF3080F0u, 0x80FFFFFFu, alpha << 24 | 0x102030u}) {
          same_as_scalar(GetParam(), random_row(n), [&](std::vector<std::uint32_t>& r) {
            tile::fill_row_mask(r.data(), r.size(), mask.data(), mask.size(), straight);
          });
        }
      }
    }
    const std::vector<std::uint32_t> src = random_row(n);
    same_as_scalar(GetParam(), random_row(n + 3), [&](std::vector<std::uint32_t>& r) {
      tile::blend_row_over(r.data(), r.size(), src.data(), src.size());
    });
  }
}

TEST_P(RowVariants, DocumentedValues) {
  ForcedLevel forced(GetParam());
  if (!forced.ok()) GTEST_SKIP() << "the processor lacks this level";
  for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{23}}) {
    // Alpha 0 changes nothing, 255 overwrites, 128 over white adds 127.
    std::vector<std::uint32_t> row(n, 0xFFFFFFFFu);
    tile::fill_row_solid(row.data(), n, 0x00102030u);
    EXPECT_EQ(row, std::vector<std::uint32_t>(n, 0xFFFFFFFFu));
    tile::fill_row_solid(row.data(), n, 0x80402010u);
    EXPECT_EQ(row, std::vector<std::uint32_t>(n, 0xFFBF9F8Fu));
    tile::fill_row_solid(row.data(), n, 0xFF010203u);
    EXPECT_EQ(row, std::vector<std::uint32_t>(n, 0xFF010203u));
    // Mask 255 with an opaque colour writes it with red and blue in pixel
    // order; mask 128 with alpha 255 is effective alpha 128.
    std::vector<std::uint8_t> mask(n, 255);
    std::vector<std::uint32_t> dst(n, 0);
    tile::fill_row_mask(dst.data(), n, mask.data(), n, 0xFF332211u);
    EXPECT_EQ(dst, std::vector<std::uint32_t>(n, 0xFF112233u));
    std::fill(mask.begin(), mask.end(), 128);
    std::fill(dst.begin(), dst.end(), 0);
    tile::fill_row_mask(dst.data(), n, mask.data(), n, 0xFFFFFFFFu);
    EXPECT_EQ(dst, std::vector<std::uint32_t>(n, 0x80808080u));
    // A zero mask leaves even garbage pixels alone.
    std::fill(mask.begin(), mask.end(), 0);
    std::fill(dst.begin(), dst.end(), 0x12345678u);
    tile::fill_row_mask(dst.data(), n, mask.data(), n, 0xFFFFFFFFu);
    EXPECT_EQ(dst, std::vector<std::uint32_t>(n, 0x12345678u));
  }
  // Row blends stop at the shorter row, either way round.
  std::vector<std::uint32_t> dst(20, 0xFF000000u);
  const std::vector<std::uint32_t> src(12, 0xFFFFFFFFu);
  tile::blend_row_over(dst.data(), dst.size(), src.data(), src.size());
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(dst[i], i < 12 ? 0xFFFFFFFFu : 0xFF000000u) << i;
  std::vector<std::uint32_t> shorter(9, 0);
  tile::blend_row_over(shorter.data(), shorter.size(), src.data(), src.size());
  EXPECT_EQ(shorter, std::vector<std::uint32_t>(9, 0xFFFFFFFFu));
  // Masks shorter than the row stop there too.
  std::vector<std::uint32_t> row(10, 0);
  const std::vector<std::uint8_t> mask(3, 255);
  tile::fill_row_mask(row.data(), row.size(), mask.data(), mask.size(), 0xFFFFFFFFu);
  EXPECT_EQ(row[2], 0xFFFFFFFFu);
  EXPECT_EQ(row[3], 0u);
}

TEST_P(RowVariants, DataThatIsNotPremultipliedSaturatesOrCarriesByPath) {
  ForcedLevel forced(GetParam());
  if (!forced.ok()) GTEST_SKIP() << "the processor lacks this level";
  const bool wide8 = oslayer::cpu_features::has(oslayer::cpu_features::kAvx2);
  const bool wide4 = oslayer::cpu_features::has(oslayer::cpu_features::kWide4);
  // A source whose red exceeds its alpha over a white destination: the
  // channel sum passes 255.
  const std::uint32_t bad = 0x40FF0000u;
  for (const std::size_t n : {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{16}}) {
    SCOPED_TRACE(n);
    std::vector<std::uint32_t> solid(n, 0xFFFFFFFFu);
    tile::fill_row_solid(solid.data(), n, bad);
    // 8-wide and the 4-pixel step saturate each channel; single pixels
    // store all ones when the word carries.
    const bool saturating = (n >= 8 && wide8) || (n >= 4 && (wide8 || wide4));
    EXPECT_EQ(solid[0], saturating ? 0xFFFFBFBFu : 0xFFFFFFFFu);
    std::vector<std::uint32_t> rows(n, 0xFFFFFFFFu);
    const std::vector<std::uint32_t> src(n, bad);
    tile::blend_row_over(rows.data(), n, src.data(), n);
    // Only the 8-wide blend saturates; the 4-wide one carries like a pixel.
    EXPECT_EQ(rows[0], n >= 8 && wide8 ? 0xFFFFBFBFu : 0xFFFFFFFFu);
  }
  // Premultiplied data never saturates, so no variant shows either.
  std::vector<std::uint32_t> fine(8, 0xFFFFFFFFu);
  tile::fill_row_solid(fine.data(), 8, 0x40400000u);
  EXPECT_EQ(fine[0], 0xFFFFBFBFu);
}

INSTANTIATE_TEST_SUITE_P(, RowVariants,
                         ::testing::Values(Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma, Level::Avx512,
                                           Level::Avx512Vbmi),
                         [](const auto& info) { return std::string(welmo_cpu_test::level_name(info.param)); });

}  // namespace rows_test
