/*
 * Checks two parts of the avatar code: the cache that files a PNG under its BLAKE3 hash, and the
 * circular mask laid over decoded pixels. The cache tests go from path building to storing, where
 * a picture is written once its bytes hash to the name it was given. The mask test works on a flat
 * image in memory and needs no files.
 */
#include "vesk-client/avatars/cache.hpp"

#include <gtest/gtest.h>

#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace avatars_cache_test {

namespace av = vesk_client::avatars;

TEST(AvatarCache, PathAcceptsOnlySixtyFourHexDigits) {
  const std::filesystem::path config = "/cfg";
  const std::string lower(64, 'a');
  struct Case {
    std::string hash;
    bool ok;
  };
  // Blanks around the hash are trimmed and capitals lowered before the path is built, so the
  // second case must give the same file name as the first. The others miss by one character in
  // length, or by one letter just past the hex range.
  const std::vector<Case> cases{
      {lower, true},
      {" \t" + std::string(64, 'A') + "\n ", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto p = av::avatar_cache_path(config, c.hash);
    EXPECT_EQ(p.has_value(), c.ok) << c.hash;
    if (p) {
      EXPECT_EQ(*p, config / "avatars" / (lower + ".png"));
    }
  }
}

TEST(AvatarCache, StoresOnlyBytesOfTheExpectedDigest) {
  vesk_testing::TempDir dir;
  const std::string png = "\x89PNG not really";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  const std::string hash = vesk_core::hash::blake3_digest(bytes).to_hex();

  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto stored = av::cache_avatar_png(dir.path(), "  " + upper + " ", bytes);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, dir / "avatars" / (hash + ".png"));
  EXPECT_EQ(vesk_testing::read_file(*stored), png);

  // Well formed, so it gets past the format check and fails only when the digests are compared.
  const std::string other(64, '0');
  auto mismatch = av::cache_avatar_png(dir.path(), other, bytes);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), vesk_core::error::CoreErrorKind::IntegrityMismatch);
  EXPECT_EQ(mismatch.error().to_string(), "Integrity mismatch: expected " + other + ", got " + hash);
  EXPECT_FALSE(std::filesystem::exists(dir / "avatars" / (other + ".png")));

  auto invalid = av::cache_avatar_png(dir.path(), "xyz", bytes);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "Invalid avatar hash");
}

}  // namespace avatars_cache_test

#include "vesk-client/avatars/image.hpp"

namespace avatars_cache_test {

TEST(AvatarMask, CornersClearRimFadesCentreAndColoursKept) {
  for (std::uint32_t side : {16u, 17u, 96u}) {
    av::AvatarImage img{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 200)};
    av::apply_circle_mask(img);
    auto px = [&](std::uint32_t x, std::uint32_t y) { return &img.rgba[(std::size_t{y} * side + x) * 4]; };
    for (auto [x, y] : {std::pair{0u, 0u}, {side - 1, 0u}, {0u, side - 1}, {side - 1, side - 1}}) {
      EXPECT_EQ(px(x, y)[3], 0) << side;
      EXPECT_EQ(px(x, y)[0], 200) << side;  // colour untouched
    }
    EXPECT_EQ(px(side / 2, side / 2)[3], 200) << side;
    // On the circle's edge (d = r) alpha is halved: 200 * 0.5.
    if (side % 2 == 1) {
      EXPECT_EQ(px(side / 2, 0)[3], 100) << side;
    }
  }
}

}  // namespace avatars_cache_test
