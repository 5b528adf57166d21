/*
 * Checks BLAKE3 file hashing against digests obtained another way: from the same bytes in memory,
 * and from the b3sum command line tool. Files are written to a temporary folder, hashed by path,
 * and in the first test also through an already open file. Results carry either a digest or an
 * error, so has_value is asserted before a digest is read.
 */
#include "vesk-client/workspace/file_hash.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace workspace_file_hash_test {

using vesk_client::workspace::hash_file_blake3;

TEST(HashFileBlake3, DigestOfTheWholeContentAcrossBlockBoundaries) {
  using vesk_client::workspace::kFileHashSliceBytes;
  constexpr std::size_t kFourMiB = std::size_t{4} << 20;
  vesk_testing::TempDir dir;
  // Sizes sit on and next to multiples of the read sizes: 3 * kFileHashSliceBytes - 1 ends one
  // byte short of a full third slice, and kFourMiB + 1 leaves a single byte after 4 MiB.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{65'537},
                           std::size_t{300'000}, kFileHashSliceBytes + 1, 3 * kFileHashSliceBytes - 1,
                           kFourMiB, kFourMiB + 1, 2 * kFourMiB + 3}) {
    const auto bytes = vesk_testing::pattern_bytes(size);
    const auto path = dir / ("f" + std::to_string(size));
    vesk_testing::write_file(path, bytes);
    auto h = hash_file_blake3(path);
    ASSERT_TRUE(h.has_value()) << size;
    EXPECT_EQ(*h, vesk_core::hash::blake3_digest(bytes)) << size;

    // An open file is hashed from its position, which ends at the end.
    const std::size_t skip = std::min<std::size_t>(size, 1000);
    auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
    ASSERT_TRUE(file.has_value());
    // Sizes 0 and 1 seek to the very end, so the expected tail is an empty span. Size 65,536
    // leaves 64,536 bytes that start off any block boundary.
    ASSERT_TRUE(file->seek(skip).has_value());
    auto tail = vesk_client::workspace::hash_open_file_blake3(*file);
    ASSERT_TRUE(tail.has_value()) << size;
    EXPECT_EQ(*tail, vesk_core::hash::blake3_digest(std::span(bytes).subspan(skip))) << size;
    EXPECT_EQ(file->position().value(), size);
  }
}

TEST(HashFileBlake3, MissingFileAndFolderAreIoErrors) {
  vesk_testing::TempDir dir;
  for (const auto& p : {dir / "absent", dir.path()}) {
    auto h = hash_file_blake3(p);
    ASSERT_FALSE(h.has_value()) << p;
    EXPECT_EQ(h.error().kind(), vesk_core::error::CoreErrorKind::Io) << p;
  }
}

// A 1 GiB file, mostly a hole, with data across block boundaries: the
// digest is the reference tool's.
TEST(HashFileBlake3, GibibyteFileMatchesTheReferenceTool) {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
  vesk_testing::TempDir dir;
  const auto path = dir / "big.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const auto bytes = vesk_testing::pattern_bytes(100'000);
    // The second write starts 50,000 bytes before 4 MiB and ends 50,000 after it. The last ends
    // exactly at 1 GiB, which gives the file its length.
    for (long offset : {0L, 4L * 1024 * 1024 - 50'000, 512L * 1024 * 1024 + 7, 1024L * 1024 * 1024 - 100'000}) {
      ASSERT_EQ(std::fseek(f, offset, SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    // Closing flushes the stdio buffer, so both readers below see the full content.
    std::fclose(f);
  }
  ASSERT_EQ(std::filesystem::file_size(path), 1024u * 1024 * 1024);
  const std::string command = "b3sum --no-names '" + path.string() + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[128] = {};
  // The read result is kept rather than asserted here, so that pclose runs even when nothing was
  // read.
  const bool got = std::fgets(out, sizeof out, p) != nullptr;
  ASSERT_EQ(::pclose(p), 0);
  ASSERT_TRUE(got);
  auto h = hash_file_blake3(path);
  ASSERT_TRUE(h.has_value());
  // A 32-byte digest is 64 hex digits; taking just those drops the newline b3sum prints.
  EXPECT_EQ(h->to_hex(), std::string(out, 64));
}

}  // namespace workspace_file_hash_test
