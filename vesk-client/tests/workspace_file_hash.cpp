#include "vesk-client/workspace/file_hash.hpp"

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

using vesk_client::workspace::hash_file_blake3;

TEST(HashFileBlake3, DigestOfTheWholeContentAcrossBlockBoundaries) {
  vesk_testing::TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{65'537},
                           std::size_t{300'000}}) {
    const auto bytes = vesk_testing::pattern_bytes(size);
    const auto path = dir / ("f" + std::to_string(size));
    vesk_testing::write_file(path, bytes);
    auto h = hash_file_blake3(path);
    ASSERT_TRUE(h.has_value()) << size;
    EXPECT_EQ(*h, vesk_core::blake3_digest(bytes)) << size;
  }
}

TEST(HashFileBlake3, MissingFileAndFolderAreIoErrors) {
  vesk_testing::TempDir dir;
  for (const auto& p : {dir / "absent", dir.path()}) {
    auto h = hash_file_blake3(p);
    ASSERT_FALSE(h.has_value()) << p;
    EXPECT_EQ(h.error().kind(), vesk_core::CoreErrorKind::Io) << p;
  }
}

}  // namespace
