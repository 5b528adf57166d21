// The sign-in and invite tasks through the bridge against the reference
// server: what reaches the server as typed, which sign-in command a trust
// retry takes, and an invite redeemed without a checkout.

#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/ui/account_tasks.hpp"
#include "vesk-core/invite.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/admin.hpp"

namespace vesk_client_ui::ui {
namespace ui_account_tasks_test {

namespace fs = std::filesystem;
using vesk_client::test_support::kReferencePassword;
using vesk_client::test_support::kReferenceUser;
using vesk_client::test_support::TestCertificates;

// The whole path is needed, as last_request compares it with the recorded method for equality.
constexpr const char* kLogin = "/vesk.rpc.v1.AuthService/Login";
constexpr const char* kRedeem = "/vesk.rpc.v1.RepoAdminService/RedeemInviteLink";

class AccountTasksTest : public vesk_client::test_support::ReferenceFixture {
 public:
  AccountTasksTest() {
    // The same server also on 127.0.0.2: another machine to the client.
    tls_second_loopback_ = true;
    // Comes after the flag, so that the server starts with its second address.
    start();
  }
  std::string origin(std::string_view host = "127.0.0.1") const {
    return fmt::format("https://{}:{}", host, server_->tls_port());
  }
  // Serves the plain and the onboarding sign-in alike, as both end in the same event.
  event::SignInFinished signed_in(vesk_client::runtime::Task<BridgeEvent> task) {
    return test_support::event_of<event::SignInFinished>(bridge_, std::move(task));
  }
  // Each match overwrites the one before, so the latest call that decodes wins. Without one the
  // result is a default M, and a request that was never sent shows up as empty fields in the
  // caller's checks.
  template <class M>
  M last_request(const char* method) const {
    M decoded{};
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != method) continue;
      auto m = vesk_core::pb::decode<M>(vesk_core::pb::Bytes(call.messages.at(0)));
      EXPECT_TRUE(m);
      if (m) decoded = *m;
    }
    return decoded;
  }

  ClientBridge bridge_ = test_support::quiet_bridge();
  vesk_client::transport::Transport transport_;
};

TEST_F(AccountTasksTest, ThePasswordGoesAsTypedAndTheNameTrimmed) {
  // The account's password has the blanks too, so a sign-in that trimmed it would send a different
  // password.
  server_->add_user("carol", "  pass word \t");
  const auto done = signed_in(task_sign_in(origin() + "/repos/studio", "  carol \n", "  pass word \t", false, transport_));
  ASSERT_TRUE(done.outcome) << done.outcome.error();
  EXPECT_EQ(done.outcome->username, "carol");
  EXPECT_EQ(done.server_url, origin() + "/repos/studio") << "the address submitted";
  const auto sent = last_request<vesk_core::rpc::LoginRequest>(kLogin);
  EXPECT_EQ(sent.username, "carol");
  EXPECT_EQ(sent.password, "  pass word \t");
}

TEST_F(AccountTasksTest, OnlyTheTrustRetryTakesAChangedCertificate) {
  // Built once and used on both sides of the restart, so the test relies on the server keeping its
  // port.
  const std::string remote = origin("127.0.0.2");
  // This first sign-in succeeds without trust and sets what later ones are held to: after the
  // restart the same address fails with a pin mismatch.
  ASSERT_TRUE(signed_in(task_onboarding_sign_in(remote, kReferenceUser, kReferencePassword, false, transport_)).outcome);
  start(TestCertificates::get().rotated);

  // "Sign In" again after the certificate failure: the plain sign-in, refused again.
  const auto again = signed_in(task_sign_in(remote, kReferenceUser, kReferencePassword, false, transport_));
  ASSERT_FALSE(again.outcome);
  // The text is checked because a wrong password or a dead server would also leave no outcome.
  EXPECT_NE(again.outcome.error().find("pin mismatch"), std::string::npos) << again.outcome.error();
  // "Trust Self-Signed TLS & Retry".
  const auto trusted =
      signed_in(task_onboarding_sign_in(remote, kReferenceUser, kReferencePassword, true, transport_));
  // Command, address and login are those of the first sign-in; the trust flag alone differs, so it
  // is what lets the rotated certificate through.
  ASSERT_TRUE(trusted.outcome) << trusted.outcome.error();
  EXPECT_EQ(trusted.outcome->username, kReferenceUser);
  EXPECT_EQ(trusted.server_url, remote);
}

TEST_F(AccountTasksTest, RegisteringWithoutTheCloneOptionChecksNothingOut) {
  vesk_core::invite::InvitePayload payload;
  // The task is given no server address of its own, so the link has to carry it.
  payload.server_url = origin();
  payload.suggested_role = "writer";
  const std::string link = server_->issue_invite(std::move(payload));
  // Not created here, so its absence after the task shows that nothing was written there. The task
  // still gets the folder and a checkout mode, which leaves the clone flag as the one thing that
  // holds the checkout back.
  const fs::path folder = dir_ / "clone-here";

  auto ready = test_support::event_of<event::AccountReady>(
      bridge_, task_register_by_invite(bridge_.runtime(), link, " newbie ", " pw ", folder.string(), "full",
                                       /*clone=*/false, transport_));
  ASSERT_TRUE(ready.outcome) << ready.outcome.error();
  EXPECT_EQ(ready.outcome->first, "") << "no checkout";
  EXPECT_FALSE(fs::exists(folder));
  // The account fields follow the sign-in's rule: " newbie " loses its blanks, " pw " keeps them.
  const auto sent = last_request<vesk_core::rpc::RedeemInviteLinkRequest>(kRedeem);
  EXPECT_EQ(sent.invite_link, link);
  EXPECT_EQ(sent.username, "newbie");
  EXPECT_EQ(sent.password, " pw ");
}

}  // namespace ui_account_tasks_test
}  // namespace vesk_client_ui::ui
