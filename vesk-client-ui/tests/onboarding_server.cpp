// The register page against the reference server: a link the server issued,
// typed into the page of a whole client, creates the account, and the stage
// gives way to the client once the account's login is saved.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-core/invite.hpp"

namespace vesk_client_ui::app {
namespace onboarding_server_test {

using test_support::ClientDriver;

class RegisterAgainstServer : public vesk_client::test_support::ReferenceFixture {};

TEST_F(RegisterAgainstServer, AnIssuedInviteCreatesTheAccountAndLeavesTheStage) {
  vesk_core::invite::InvitePayload payload;
  payload.server_url = fmt::format("https://127.0.0.1:{}", server_->tls_port());
  payload.suggested_role = "writer";
  const std::string link = server_->issue_invite(std::move(payload));

  test_support::DriverOptions o;
  o.height = 1500;
  auto made = ClientDriver::make(dir_ / "client-home", {}, {}, o);
  ASSERT_TRUE(made.has_value()) << made.error();
  ClientDriver& d = **made;
  ClientApp& app = d.app();
  d.step();
  ASSERT_FALSE(app.past_sign_in());

  app.register_screen = true;
  app.register_clone_after = false;
  app.invite_link_input.set_text(" " + link + " ");
  app.register_user_input.set_text(" newbie ");
  app.register_password_input.set_text("pass word");
  app.register_confirm_input.set_text("pass word");
  d.step();
  d.step();
  ASSERT_NE(d.find("Create Account"), nullptr);
  ASSERT_TRUE(d.click("Create Account"));
  ASSERT_TRUE(d.step_until([&] { return !app.busy; }, std::chrono::seconds(30)));
  EXPECT_FALSE(app.account_error) << (app.account_error ? app.account_error->details : "");
  EXPECT_EQ(app.register_password_input.buffer.text(), "");
  ASSERT_TRUE(app.signed_in_account.has_value());
  EXPECT_EQ(app.signed_in_account->user_name, "newbie");
  EXPECT_TRUE(app.past_sign_in());
  d.step();
  EXPECT_FALSE(d.snapshot_has_text("Create Your Vesk Account"));
}

}  // namespace onboarding_server_test
}  // namespace vesk_client_ui::app
