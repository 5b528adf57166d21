// The process-wide limiters: their first use reads the saved file, and every
// successful save resets both. One test program of its own, because the
// limiters are created once per process.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/sync/rate_limiter.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::prefs {
namespace prefs_limiters_test {

constexpr std::uint64_t kMiB = 1'048'576;

TEST(PrefsLimiters, CreatedFromTheFileThenResetBySaves) {
  vesk_testing::TempDir dir;
  ::setenv("VESK_CONFIG_DIR", dir.path().c_str(), 1);
  const auto file = dir.path() / "client-prefs.toml";
  vesk_testing::write_file(file, "upload_limit_mbps = 5\ndownload_limit_mbps = 3\n");

  sync::RateLimiter& up = sync::upload_rate_limiter();
  sync::RateLimiter& down = bandwidth_caps();
  EXPECT_EQ(&up, &sync::upload_rate_limiter());
  EXPECT_EQ(&down, &bandwidth_caps());
  EXPECT_EQ(up.rate(), 5'242'880u);
  EXPECT_EQ(down.rate(), 3 * kMiB);

  // A transfer runs into debt on both; the save drops the debt and fills
  // both buckets at the new rates.
  (void)up.reserve(100 * kMiB);
  (void)down.reserve(100 * kMiB);
  auto prefs = load_client_preferences();
  prefs.upload_limit_mbps = 1;
  prefs.download_limit_mbps = 0;
  ASSERT_TRUE(save_client_preferences(prefs));
  EXPECT_EQ(load_client_preferences(), prefs);
  EXPECT_EQ(up.rate(), kMiB);
  EXPECT_EQ(up.balance(), 262'144.0);
  EXPECT_EQ(down.rate(), 0u);
  EXPECT_EQ(down.reserve(100 * kMiB), std::chrono::nanoseconds::zero());

  // A save whose rename fails keeps the old file and the old rates.
  const std::string before = vesk_testing::read_file(file);
  {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kDiskFull));
    auto changed = prefs;
    changed.upload_limit_mbps = 7;
    changed.download_limit_mbps = 9;
    EXPECT_FALSE(save_client_preferences(changed));
  }
  EXPECT_EQ(vesk_testing::read_file(file), before);
  EXPECT_EQ(up.rate(), kMiB);
  EXPECT_EQ(down.rate(), 0u);
  ::unsetenv("VESK_CONFIG_DIR");
}

}  // namespace prefs_limiters_test
}  // namespace vesk_client::prefs
