/*
 * Runs protect_token and unprotect_token against a real key file, kept under the folder that
 * XDG_DATA_HOME names. The fixture points that variable at a temporary profile before each of its
 * tests, and a test switches profile to act as another user. Refusals come back as an empty
 * string, and a blob that cannot be read also logs one warning. Work that needs competing
 * processes or another working folder runs in child processes, so the test process keeps its own
 * state.
 */
#include "vesk-client/token_protection.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "oslayer/data_protection.hpp"
#include "oslayer/env.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::token_protection {
namespace token_protection_test {

// Each test gets its own user profile, so keys never leak between tests.
class TokenProtection : public ::testing::Test {
 protected:
  void SetUp() override { use_profile(home_a); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  static void use_profile(const vesk_testing::TempDir& dir) {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  }
  vesk_testing::TempDir home_a{"vesk-user-a"};
  vesk_testing::TempDir home_b{"vesk-user-b"};
};

TEST_F(TokenProtection, RoundTripsAndNeverStoresTheTokenInTheClear) {
  const std::string token = "secret-token-\xc3\xa9-123";
  const std::string stored = protect_token(token);
  ASSERT_TRUE(stored.starts_with("dpapi:"));
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  for (char c : stored.substr(6)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_EQ(unprotect_token(stored), token);
  // A fresh blob every time, and upper-case hex reads too.
  EXPECT_NE(protect_token(token), stored);
  std::string upper = stored;
  // Starts at 6, the length of "dpapi:", because only the hex digits are meant to change case, not
  // the prefix.
  for (std::size_t i = 6; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(unprotect_token(upper), token);
}

TEST_F(TokenProtection, EmptyAndAlreadyProtectedAndLegacyTextsPassThrough) {
  EXPECT_EQ(protect_token(""), "");
  // The prefix alone marks a text as protected, so protecting twice does not wrap it again.
  EXPECT_EQ(protect_token("dpapi:00ff"), "dpapi:00ff");
  EXPECT_EQ(unprotect_token("plain-legacy-token"), "plain-legacy-token");
  EXPECT_EQ(unprotect_token(""), "");
}

TEST_F(TokenProtection, UnreadableBlobsGiveEmptyTokenAndOneWarning) {
  const std::string good = protect_token("tok");
  std::string flipped = good;
  // Swaps the last digit for another valid one, so length and hex stay correct and only the
  // content is damaged.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // In order: no digits at all, an odd number of them, characters that are not hex, valid hex for
  // only two bytes, and a damaged real blob.
  const std::string cases[] = {"dpapi:", "dpapi:abc", "dpapi:zz", "dpapi:0100", flipped};
  for (const auto& stored : cases) {
    vesk_testing::CapturedEvents events;
    EXPECT_EQ(unprotect_token(stored), "") << stored;
    const auto warnings = events.warnings("vesk_client::transport");
    ASSERT_EQ(warnings.size(), 1u) << stored;
    EXPECT_EQ(warnings[0].message, kUnprotectWarning);
    // The unfiltered count is one too, so no other target logged a second warning.
    EXPECT_EQ(events.warnings().size(), 1u) << stored;
  }
}

TEST_F(TokenProtection, AnotherUsersTokenCannotBeUnprotected) {
  const std::string stored = protect_token("tok-of-a");
  use_profile(home_b);
  vesk_testing::CapturedEvents events;
  EXPECT_EQ(unprotect_token(stored), "");
  EXPECT_EQ(events.warnings("vesk_client::transport").size(), 1u);
  // Reading the same text again under the first profile shows that the profile caused the failure,
  // not damage to the text.
  use_profile(home_a);
  EXPECT_EQ(unprotect_token(stored), "tok-of-a");
}

TEST_F(TokenProtection, MasterKeyIsOwnerOnly) {
  (void)protect_token("x");
  const auto key = oslayer::data_protection::master_key_path();
  ASSERT_TRUE(std::filesystem::exists(key));
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  using std::filesystem::perms;
  const auto p = std::filesystem::status(key).permissions();
  // The mask keeps the group and other bits: mode 0600 leaves none, while 0640 would leave group
  // read.
  EXPECT_EQ(p & (perms::group_all | perms::others_all), perms::none);
  const auto d = std::filesystem::status(key.parent_path()).permissions();
  EXPECT_EQ(d & (perms::group_all | perms::others_all), perms::none);
}

// Processes starting at once on a fresh profile each create the key; every
// one must end up protecting with the key that stays stored, or what it
// protected is lost.
TEST_F(TokenProtection, ProcessesCreatingTheKeyAtOnceKeepTheStoredOne) {
  for (int round = 0; round < 20; ++round) {
    // Every round must start without a key, or only the first one would exercise its creation.
    std::filesystem::remove_all(home_a.path() / "vesk-protect");
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child reports through its exit code and leaves by _exit, which skips destructors, so
        // it cannot delete the temporary folders the parent still uses.
        const std::string stored = protect_token("tok");
        ::_exit(!stored.empty() && unprotect_token(stored) == "tok" ? 0 : 1);
      }
      children.push_back(pid);
    }
    // Waiting begins only after all six are forked, so that they can overlap.
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
}

TEST_F(TokenProtection, ProtectionFailureStoresNothing) {
  // A profile folder that cannot hold the key: protection fails closed.
  vesk_testing::write_file(home_a / "vesk-protect", "not a folder");
  EXPECT_EQ(protect_token("tok"), "");
}

// With no variable naming a data folder the key has no place of its own:
// protection refuses, with a reason, rather than keep the key (and so what
// it protects) in whatever folder the program was started in.
TEST_F(TokenProtection, WithoutADataFolderNoKeyIsWrittenInTheCurrentFolder) {
  const vesk_testing::TempDir started_in{"vesk-cwd"};
  const int code = vesk_testing::run_in_child([&] {
    // Each step returns its own code, so a failed run tells which one broke.
    if (::chdir(started_in.path().c_str()) != 0) return 2;
    const oslayer::env::ScopedVariables thin{{{"PATH", "/usr/bin:/bin"}}};
    const std::string data = "tok";
    // Called directly because protect_token gives only an empty string, without the reason.
    const auto direct = oslayer::data_protection::protect(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "entropy");
    if (direct || direct.error().text != oslayer::data_protection::kNoKeyFolderText)
      return 3;
    if (!protect_token("tok").empty()) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(std::filesystem::exists(started_in.path() / "vesk-protect"));
}

TEST(ClientConfigDir, EnvironmentOverrideUnlessBlank) {
  ::setenv("VESK_CONFIG_DIR", "/tmp/vesk-conf", 1);
  EXPECT_EQ(client_config_dir(), "/tmp/vesk-conf");
  ::setenv("VESK_CONFIG_DIR", "  ", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  // Two spaces count as unset, so the folder falls back to "Vesk" under XDG_DATA_HOME.
  EXPECT_EQ(client_config_dir(), "/tmp/xdg/Vesk");
  ::unsetenv("VESK_CONFIG_DIR");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace token_protection_test
}  // namespace vesk_client::token_protection
