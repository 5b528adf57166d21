// The client's main road under the test driver: a workspace checked out
// from the in-process reference server shows its status line within 10 s.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"

namespace vesk_client_ui::app {
namespace app_main_road_test {

using test_support::ClientDriver;
using vesk_client::test_support::seed_put;

class MainRoadTest : public vesk_client::test_support::CheckoutFixture {};

TEST_F(MainRoadTest, ACheckedOutWorkspaceShowsItsStatusLine) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n"), seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  LaunchOptions launch;
  launch.workspace_root = ws.root.string();
  auto driver = ClientDriver::make(dir_ / "home", launch);
  ASSERT_TRUE(driver.has_value()) << driver.error();
  ClientDriver& d = **driver;
  EXPECT_TRUE(d.step_until([&] { return d.snapshot_has_text("r1 · main · 0 pending"); }, std::chrono::seconds(10)))
      << d.app().status_text;
  EXPECT_EQ(d.app().status_text, "r1 · main · 0 pending");
  ASSERT_TRUE(d.app().status.has_value());
  EXPECT_EQ(d.app().status->base_rev, 1u);
  EXPECT_EQ(d.app().status_error, std::nullopt);
  EXPECT_TRUE(d.snapshot_has_text("Online"));
  EXPECT_EQ(d.app().reads_in_flight->load(), 0u);
}

}  // namespace app_main_road_test
}  // namespace vesk_client_ui::app
