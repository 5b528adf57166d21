#include "vesk-client/ops/util.hpp"

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

using vesk_client::ops::hash_file_blake3;
using vesk_client::ops::is_loopback_url;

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

TEST(IsLoopbackUrl, HostsAndUnparsableTexts) {
  struct Case {
    const char* url;
    bool expected;
  } cases[] = {
      {"https://localhost:8443", true},
      {"http://LOCALHOST/", true},
      {"https://127.0.0.1", true},
      {"https://[::1]:443/x", true},
      {"grpc://user:pw@localhost:50051", true},
      {"https://127.0.0.2", false},
      {"https://localhost.example.com", false},
      {"https://example.com/localhost", false},
      {"localhost:8443", false},
      {"localhost", false},
      {"", false},
      {"https://", false},
      {"https://:443", false},
      {"https://[::1", false},
      {"https://localhost:99999", false},
      {"https://local host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.expected) << c.url;
}

}  // namespace
