#include "vesk-client/p2p/peer_config.hpp"

#include <stdlib.h>

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::p2p {
namespace p2p_peer_config_test {

using records::P2pConfig;

class P2pConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VESK_CONFIG_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("VESK_CONFIG_DIR"); }

  vesk_testing::TempDir dir;
  std::filesystem::path file = dir.path() / "p2p-config.json";
};

// The reader's own strictness rows live with the record; these check that
// every way the file can fail gives the defaults and that a good file counts.
TEST_F(P2pConfigFileTest, FailuresGiveTheDefaults) {
  EXPECT_EQ(load_p2p_config(), P2pConfig{});
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"white space", " \n"},
      {"malformed", "{\"enabled\": fal"},
      {"out of range", R"({"listen_port": 70000, "enabled": false})"},
      {"trailing", R"({"enabled": false} x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(file, c.text);
    EXPECT_EQ(load_p2p_config(), P2pConfig{});
  }
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(load_p2p_config(), P2pConfig{});
}

TEST_F(P2pConfigFileTest, EditedFileCountsAtTheNextCall) {
  vesk_testing::write_file(file, R"({"enabled": false})");
  EXPECT_FALSE(load_p2p_config().enabled);
  vesk_testing::write_file(file, R"({"lan_only": true, "max_download_peers": 9})");
  const auto config = load_p2p_config();
  EXPECT_TRUE(config.enabled);
  EXPECT_TRUE(config.lan_only);
  EXPECT_EQ(config.max_download_peers, 9u);
  std::filesystem::remove(file);
  EXPECT_EQ(load_p2p_config(), P2pConfig{});
}

TEST(IsLanAddress, Table) {
  struct Case {
    std::string_view address;
    bool lan;
  };
  const Case cases[] = {
      {"10.1.2.3", true},          {"127.0.0.1", true},        {"172.15.0.1", false},
      {"172.16.0.1", true},        {"172.31.255.255", true},   {"172.32.0.1", false},
      {"192.168.4.4", true},       {"192.169.0.1", false},     {"169.254.1.1", true},
      {"169.253.1.1", false},      {"203.0.113.7", false},     {"11.0.0.1", false},
      {"::1", true},               {"fd12::1", true},          {"fc00::1", true},
      {"fe80::1", true},           {"febf::1", true},          {"fec0::1", false},
      {"::ffff:10.0.0.1", false},  {"2001:db8::1", false},     {"::", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::error_code ec;
    const auto address = asio::ip::make_address(std::string(c.address), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(is_lan_address(address), c.lan);
  }
}

TEST(PeerQuarantine, HoldsFor300SecondsAndARepeatMovesTheEnd) {
  std::int64_t now = 1'800'000'000;
  const std::int64_t t = now;
  PeerQuarantine q([&] { return now; });
  EXPECT_FALSE(q.is_quarantined("peer-a"));
  q.quarantine("peer-a");
  for (std::int64_t s : {t, t + 1, t + 299}) {
    now = s;
    EXPECT_TRUE(q.is_quarantined("peer-a")) << s - t;
  }
  now = t + 300;
  EXPECT_FALSE(q.is_quarantined("peer-a"));
  EXPECT_FALSE(q.is_quarantined("peer-b"));

  PeerQuarantine r([&] { return now; });
  now = t;
  r.quarantine("peer-a");
  now = t + 100;
  r.quarantine("peer-a");
  now = t + 399;
  EXPECT_TRUE(r.is_quarantined("peer-a"));
  now = t + 400;
  EXPECT_FALSE(r.is_quarantined("peer-a"));
}

TEST(PeerQuarantine, ProcessWideInstanceIsShared) {
  PeerQuarantine::process().quarantine("shared-peer");
  EXPECT_TRUE(PeerQuarantine::process().is_quarantined("shared-peer"));
  EXPECT_EQ(&PeerQuarantine::process(), &PeerQuarantine::process());
}

}  // namespace p2p_peer_config_test
}  // namespace vesk_client::p2p
