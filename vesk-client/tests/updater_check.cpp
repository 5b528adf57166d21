/*
 * Runs check_for_update against a local HTTP server whose routes play good, missing, broken and
 * oversized feeds. The feed address comes from VESK_UPDATE_FEED_URL if that is set and not blank,
 * otherwise from a primary endpoint with a fallback behind it. A successful check returns the
 * release details and records them in updater-state.json; a failed one leaves no state file
 * behind. Endpoints and trust roots are settings outside the fixture object, so the tests set them
 * before a check and clear them afterwards.
 */
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/http_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/check.hpp"
#include "vesk-client/updater/state.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace updater_check_test {

namespace up = vesk_client::updater;
using vesk_client::records::UpdaterState;
using vesk_client::runtime::Runtime;
using vesk_client::test_support::HttpTestServer;
using vesk_core::error::CoreErrorKind;

// The checksum is in capitals with a trailing space and the signature has spaces around it, so a
// test can tell the cleaned result fields from the feed as parsed.
const std::string kFeed200 =
    R"({"version":"2.0.0","mandatory":true,"platforms":{"windows-x86_64":{"url":"https://dl.example/Vesk.msi",)"
    R"("sha256":"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789 ","size_bytes":1234,)"
    R"("signature_ed25519":" AA11BB "}}})";

class UpdaterCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.respond("/primary", 200, kFeed200);
    server_.respond("/fallback", 200, R"({"tag_name":"v2.1.0","asset":{"download_url":"https://dl.example/a.msi"}})");
    server_.respond("/missing", 404, "no");
    server_.respond("/broken", 500, "no");
    server_.respond("/same", 200, R"({"version":"v1.0.0"})");
    server_.respond("/bare", 200, R"({"version":"3.0.0"})");
    // 17 MiB of spaces, more than the check is willing to read. The next route only announces that
    // length and sends two bytes, so the announced size has to lead to the same error.
    server_.respond("/huge", 200, std::string(17u * 1024 * 1024, ' '), false);
    server_.route("/claims-huge", [](const auto&, auto& w) {
      w.head(200, std::uint64_t{17} * 1024 * 1024);
      w.write("{}");
    });
    server_.respond("/invalid", 200, "{");
    up::set_update_feed_endpoints(up::FeedEndpoints{server_.url("/primary"), server_.url("/fallback")});
  }
  void TearDown() override { up::set_update_feed_endpoints(std::nullopt); }

  // The variables are in force only until this function returns. A test that loads the state
  // itself must set VESK_CONFIG_DIR again.
  vesk_core::CoreResult<up::UpdateCheckResult> check(std::optional<std::string> override_url) {
    oslayer::env::VariableMap vars{{"VESK_CONFIG_DIR", dir_.path().string()}};
    if (override_url) vars["VESK_UPDATE_FEED_URL"] = *override_url;
    oslayer::env::ScopedVariables env(vars);
    return rt_.block_on(up::check_for_update());
  }
  void endpoints(std::string primary, std::string fallback) {
    up::set_update_feed_endpoints(up::FeedEndpoints{server_.url(primary), server_.url(fallback)});
  }
  std::filesystem::path state_file() const { return dir_ / "updater-state.json"; }
  // Reads in binary mode, so the comparison covers the exact bytes. A missing file gives an empty
  // string.
  std::string read_state() const {
    std::ifstream in(state_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_state(const UpdaterState& state) {
    std::filesystem::create_directories(dir_.path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a check reads it.
    std::ofstream(state_file(), std::ios::binary) << state.serialize_json();
  }

  vesk_testing::TempDir dir_{"vesk-update-check"};
  HttpTestServer server_;
  // Declared last and so destroyed first, while the server and the folder still exist.
  Runtime rt_{2};
};

// An override made only of spaces counts as no override, so the primary answers and the fallback
// is never asked.
TEST_F(UpdaterCheck, BlankOverrideUsesThePrimaryAndFillsTheResult) {
  auto r = check("   ");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->feed_url, server_.url("/primary"));
  EXPECT_EQ(server_.count("/fallback"), 0u);
  EXPECT_EQ(r->current_version, "1.0.0");
  EXPECT_EQ(r->feed.version, "2.0.0");
  EXPECT_TRUE(r->update_available);
  EXPECT_FALSE(r->skipped);
  EXPECT_TRUE(r->mandatory);
  EXPECT_EQ(r->installer_url, "https://dl.example/Vesk.msi");
  EXPECT_EQ(r->installer_sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(r->installer_signature, "aa11bb");
  EXPECT_EQ(r->installer_size, 1234u);
  EXPECT_GT(r->checked_at, 1700000000);
  // The feed is handed on as parsed.
  EXPECT_EQ(r->feed.platforms.at("windows-x86_64").sha256.back(), ' ');
}

// An explicit override stands alone: when it fails, neither the primary nor the fallback is
// contacted.
TEST_F(UpdaterCheck, OverrideFailureTriesNoFallback) {
  auto r = check(server_.url("/broken"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Network);
  EXPECT_NE(r.error().to_string().find("Update feed returned HTTP 500"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(server_.count("/fallback"), 0u);
  EXPECT_EQ(server_.count("/primary"), 0u);
  EXPECT_FALSE(std::filesystem::exists(state_file()));  // a failed check writes nothing

  // The feed says v1.0.0 and the running version is 1.0.0. The leading v does not matter in the
  // comparison, so there is no update.
  auto same = check(server_.url("/same"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->feed_url, server_.url("/same"));
  EXPECT_FALSE(same->update_available);
  EXPECT_FALSE(same->skipped);
  // This feed has no platforms entry, so all four optionals must be empty. A size of 0 would still
  // count as set here.
  EXPECT_FALSE(same->installer_url || same->installer_sha256 || same->installer_signature || same->installer_size);
}

// The fallback feed has another shape, with tag_name and an asset instead of version and
// platforms. Its tag v2.1.0 is reported as 2.1.0, and the size it does not give becomes 0.
TEST_F(UpdaterCheck, FallbackAfterPrimary404WritesTheState) {
  endpoints("/missing", "/fallback");
  auto r = check(std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->feed_url, server_.url("/fallback"));
  EXPECT_EQ(r->feed.version, "2.1.0");
  EXPECT_EQ(r->installer_url, "https://dl.example/a.msi");
  EXPECT_EQ(r->installer_sha256, std::nullopt);  // blank
  EXPECT_EQ(r->installer_size, 0u);
  EXPECT_EQ(server_.count("/missing"), 1u);
  // Compares the whole file, so field order, indentation and the missing final newline are all
  // fixed. No state existed before, which makes the other values the defaults. The doubled braces
  // are fmt's escape for single ones.
  EXPECT_EQ(read_state(), fmt::format("{{\n  \"auto_check_enabled\": true,\n  \"check_interval_hours\": 12,\n"
                                      "  \"last_checked_utc\": {},\n  \"skipped_version\": null,\n"
                                      "  \"cached_latest_version\": \"2.1.0\",\n"
                                      "  \"last_failed_install_version\": null\n}}",
                                      r->checked_at));
}

// When both endpoints fail, the message joins both errors. The Network prefix appears twice at the
// start because the new error wraps the full text of the first one. The kind stays Network even if
// the fallback failed with an invalid argument, as it does for /invalid.
TEST_F(UpdaterCheck, FetchErrors) {
  struct Row {
    std::string primary;
    std::string fallback;
    std::string display;  // the whole display text, or a prefix ending in "..."
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(vesk_client::test_support::refused_port()) + "/x";
  const std::vector<Row> rows = {
      {"/missing", "/broken",
       "Network / RPC error: Network / RPC error: Update feed returned HTTP 404; fallback failed: Network / RPC error: "
       "Update feed returned HTTP 500"},
      {"/missing", "/invalid",
       "Network / RPC error: Network / RPC error: Update feed returned HTTP 404; fallback failed: Invalid argument: "
       "Invalid release feed JSON: ..."},
      {"/missing", "/huge",
       "Network / RPC error: Network / RPC error: Update feed returned HTTP 404; fallback failed: Network / RPC error: "
       "Failed reading update feed body: ..."},
      {"/missing", "/claims-huge",
       "Network / RPC error: Network / RPC error: Update feed returned HTTP 404; fallback failed: Network / RPC error: "
       "Failed reading update feed body: ..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fallback);
    endpoints(row.primary, row.fallback);
    auto r = check(std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Network);
    const std::string text = r.error().to_string();
    if (row.display.ends_with("...")) {
      // Cuts off the three dots and compares only what stands before them, leaving the parser's or
      // reader's own wording open.
      EXPECT_TRUE(text.starts_with(row.display.substr(0, row.display.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, row.display);
    }
  }
  auto unreachable = check(refused);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(std::string(unreachable.error().message()).starts_with("Update check failed: ")) << unreachable.error().to_string();
  // Plain http to a named host is refused with AccessDenied, whereas the http loopback address
  // above got as far as a connection attempt.
  auto refused_address = check("http://updates.example/feed");
  ASSERT_FALSE(refused_address.has_value());
  EXPECT_EQ(refused_address.error().kind(), CoreErrorKind::AccessDenied);
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// The feed offers 2.0.0 in each row. A remembered failed install of 1.9.0 is cleared because it is
// older; an equal version, or text that is no version, is kept exactly as written. For skipping,
// v2.0.0 matches 2.0.0, but " 2.0.0" with its leading space does not.
TEST_F(UpdaterCheck, StateUpdateAndSkippedRelease) {
  struct Row {
    std::optional<std::string> failed_before;
    std::optional<std::string> skipped;
    std::optional<std::string> failed_after;
    bool skipped_result;
  };
  const std::vector<Row> rows = {
      {"1.9.0", std::nullopt, std::nullopt, false},
      {"2.0.0", std::nullopt, "2.0.0", false},
      {"v2.0.0", "v2.0.0", "v2.0.0", true},
      {"not a version", "2.0.0", "not a version", true},
      {std::nullopt, " 2.0.0", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failed_before.value_or("<none>"));
    UpdaterState before;
    // Both values differ from the defaults of 12 and true, so finding them afterwards shows that
    // the check carries over settings it does not own.
    before.check_interval_hours = 3;
    before.auto_check_enabled = false;
    before.last_failed_install_version = row.failed_before;
    before.skipped_version = row.skipped;
    write_state(before);
    auto r = check(server_.url("/primary"));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->skipped, row.skipped_result);
    oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_CONFIG_DIR", dir_.path().string()}});
    const UpdaterState after = up::load_updater_state();
    EXPECT_EQ(after.last_failed_install_version, row.failed_after);
    EXPECT_EQ(after.cached_latest_version, "2.0.0");
    EXPECT_EQ(after.last_checked_utc, r->checked_at);
    EXPECT_EQ(after.check_interval_hours, 3u);
    EXPECT_FALSE(after.auto_check_enabled);
    EXPECT_EQ(after.skipped_version, row.skipped);
  }
}

TEST_F(UpdaterCheck, FailedStateSaveIsIgnored) {
  // The configuration folder is a file: the state cannot be written.
  std::ofstream(dir_ / "not-a-folder") << "x";
  // Sets the variables directly, because the check() helper would point the configuration at the
  // usable folder.
  oslayer::env::ScopedVariables env(
      oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "not-a-folder").string()},
                                {"VESK_UPDATE_FEED_URL", server_.url("/bare")}});
  auto r = rt_.block_on(up::check_for_update());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->feed.version, "3.0.0");
  EXPECT_FALSE(r->installer_url);
}

}  // namespace updater_check_test

namespace updater_check_test {

// Needs a server of its own, since the fixture's server is used without TLS. The trust roots file
// has to be set before the check connects.
TEST(UpdaterCheckTls, FeedOverHttpsWithTheTrustedCa) {
  vesk_testing::TempDir dir("vesk-update-check-tls");
  HttpTestServer tls(HttpTestServer::Options{"127.0.0.1", true});
  tls.respond("/latest", 200, kFeed200);
  up::set_update_trust_roots_file(vesk_client::test_support::test_ca_file());
  Runtime rt(2);
  {
    oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_CONFIG_DIR", dir.path().string()},
                                                                {"VESK_UPDATE_FEED_URL", tls.url("/latest")}});
    auto r = rt.block_on(up::check_for_update());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->feed.version, "2.0.0");
    EXPECT_EQ(r->feed_url, tls.url("/latest"));
  }
  // An empty path clears the setting, so the test CA does not stay in force for tests that run
  // later in the same process.
  up::set_update_trust_roots_file({});
}

}  // namespace updater_check_test
