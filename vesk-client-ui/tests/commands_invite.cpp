// Invite redemption against the reference server: the link's pin, the
// login saved where the workspace's connects look for it, the checkout
// mode, and what the server is sent.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client/machine/identity.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/admin.hpp"
#include "vesk-core/rpc/auth.hpp"

namespace vesk_client_ui::commands {
namespace commands_invite_test {

namespace fs = std::filesystem;
using vesk_client::test_support::kReferencePassword;
using vesk_client::test_support::kReferenceUser;
using vesk_client::test_support::TestCertificates;

const std::string kRedeemMethod = "/vesk.rpc.v1.RepoAdminService/RedeemInviteLink";

// The fingerprint is taken over the certificate's DER bytes, the form a link's pin is compared
// with.
std::string sha256_of(const vesk_client::test_support::TestCertificate& cert) {
  return vesk_client::transport::certificate_sha256(cert.der);
}
// Changes ASCII letters only and ignores the locale, so a hex fingerprint differs from the
// original in case alone.
std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return text;
}

// Redeems links against the fixture's server and reads back what was saved. `link` has the server
// sign a payload, `redeem` runs the command with it, and `saved` looks up the stored login by
// server key.
class InviteCommandTest : public vesk_client::test_support::ReferenceFixture {
 public:
  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server_->tls_port()); }

  // A signed link to the reference repository; `pin` is the link's
  // fingerprint as written (the server fills in its own when it is empty).
  std::string link(std::string server_url, std::string pin, std::string preset = {}, std::string role = "writer") {
    // Only the fields the tests vary are set here; the server completes and signs the rest.
    vesk_core::invite::InvitePayload payload;
    payload.server_url = std::move(server_url);
    payload.tls_cert_sha256 = std::move(pin);
    payload.workspace_preset = std::move(preset);
    payload.suggested_role = std::move(role);
    return server_->issue_invite(std::move(payload));
  }

  CommandResult<std::pair<std::string, std::string>> redeem(const std::string& link, std::string user,
                                                            std::string password, std::string destination,
                                                            std::string mode,
                                                            vesk_client::transport::Transport* through = nullptr) {
    // The link is wrapped in spaces and a newline on each call, so every redemption here also
    // covers a link pasted with blanks around it. Without a transport of its own a call uses the
    // fixture's.
    return run(cmd_redeem_invite(rt_, "  " + link + "\n", std::move(user), std::move(password), std::move(destination),
                                 std::move(mode), through ? *through : transport_));
  }

  std::optional<vesk_client::records::SavedCredential> saved(const std::string& key) const {
    // Loads the stored logins anew on each call, so a check sees what the command really saved.
    // The entry is copied out before the local map goes away.
    const auto servers = vesk_client::transport::load_credentials().servers;
    const auto found = servers.find(key);
    if (found == servers.end()) return std::nullopt;
    return found->second;
  }

  vesk_client::transport::Transport transport_;
};

TEST_F(InviteCommandTest, WithoutADestinationTheLoginIsSavedUnderTheOriginWithTheLinksPin) {
  // No fingerprint seen on the link, so the saved pin can only be the link's.
  vesk_client::transport::TransportOptions silent;
  silent.report_observed_cert = false;
  vesk_client::transport::Transport quiet(silent);
  const std::string pin = sha256_of(TestCertificates::get().self_signed);
  const std::string url = origin() + "/";  // as a link may write it, not the origin
  // The pin is written in upper case with blanks around it, to be compared with the clean form
  // after saving. The empty role overrides the helper's "writer".
  const std::string invite = link(url, "  " + upper(pin) + " ", {}, /*role=*/"");

  // The user name is to be trimmed and the password kept with its spaces, since they may belong to
  // it. A destination of blanks counts as none, so no checkout follows.
  auto joined = redeem(invite, "  newbie ", "  pass word  ", " \t ", "vfs", &quiet);
  ASSERT_TRUE(joined) << joined.error();
  // No folder was joined, so the first text is empty. The message shows the address as the link
  // wrote it, slash included, and the empty role as "()".
  EXPECT_EQ(joined->first, "");
  EXPECT_EQ(joined->second, fmt::format("Authenticated on `{}` (studio) as newbie ()", url));

  const auto calls = server_->grpc().recorded();
  // Exactly one call: without a destination, redeeming is all the server is asked for.
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].method, kRedeemMethod);
  auto sent = vesk_core::pb::decode<vesk_core::rpc::RedeemInviteLinkRequest>(vesk_core::pb::Bytes(calls[0].messages.at(0)));
  ASSERT_TRUE(sent);
  // The blanks added by `redeem` are gone, but the link itself has to arrive unchanged, because
  // its signature covers the payload as encoded.
  EXPECT_EQ(sent->invite_link, invite);
  EXPECT_EQ(sent->username, "newbie");
  EXPECT_EQ(sent->password, "  pass word  ");
  EXPECT_EQ(sent->machine_id, vesk_client::machine::machine_identity().machine_id);
  EXPECT_EQ(sent->machine_label, vesk_client::machine::machine_identity().machine_label);

  // The key is the origin without the trailing slash. A login stored under the link's own spelling
  // would not be found by a workspace, which looks it up by origin.
  EXPECT_FALSE(saved(url));
  const auto login = saved(origin());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "newbie");
  EXPECT_TRUE(login->insecure_tls);
  EXPECT_EQ(login->effective_role, std::optional<std::string>("")) << "an empty role is still a role";
  EXPECT_EQ(login->server_org, std::nullopt);
  EXPECT_EQ(login->pinned_cert_sha256, pin) << "trimmed and lower-cased";

  // A workspace of that server finds the login and signs its calls with it.
  vesk_client::workspace::WorkspaceState state;
  // The origin and the user name have to agree with the saved login; the state is given no
  // password, so the login can only come from the store.
  state.server_origin = origin();
  state.repo_slug = vesk_client::test_support::kReferenceSlug;
  state.username = "newbie";
  state.accept_self_signed = true;
  auto client = run(vesk_client::transport::connect_for_workspace(state, transport_));
  ASSERT_TRUE(client) << client.error().to_string();
  auto auth = client->services().auth;
  auto me = run(auth.who_am_i(vesk_core::rpc::WhoAmIRequest{}));
  ASSERT_TRUE(me) << me.error().message();
  // The name comes from the server's answer, so the call really was signed in as the new user.
  EXPECT_EQ(me->message.username, "newbie");
}

TEST_F(InviteCommandTest, ALinkThatCannotBeUsedFailsBeforeAnythingIsSaved) {
  struct Row {
    const char* name;
    std::string link;
    const char* text;
  };
  // The first link is properly signed but names a certificate the server does not present, so it
  // fails while connecting. The second fails while the text is parsed, before there is a server to
  // connect to.
  const Row rows[] = {
      {"another certificate's pin", link(origin(), sha256_of(TestCertificates::get().rotated)), "pin mismatch"},
      {"a damaged link", "vesk://join/abc", "Malformed invite URI: missing signature separator '.'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto joined = redeem(row.link, kReferenceUser, kReferencePassword, "", "vfs");
    ASSERT_FALSE(joined);
    EXPECT_NE(joined.error().find(row.text), std::string::npos) << joined.error();
  }
  // Neither link got as far as the redeem call, so neither could use up an invite or leave a login
  // behind.
  EXPECT_EQ(server_->grpc().calls(kRedeemMethod), 0u);
  EXPECT_TRUE(vesk_client::transport::load_credentials().servers.empty());
}

TEST_F(InviteCommandTest, TheModeOrElseThePresetDecidesTheCheckout) {
  // One file inside one folder, so the count in the join message tells whether folders are
  // counted.
  const auto rev = server_->seed_revision({{"art/hero.png", vesk_client::test_support::SeedKind::File, false,
                                            std::vector<std::uint8_t>{'h', 'e', 'r', 'o'}}})
                       .rev;
  // `on_demand` is the expected `vfs_enabled`. It is off only when mode and preset both say full:
  // "Full" with an empty preset is still on demand, and so is "sparse" with the preset "full".
  struct Row {
    const char* mode;
    const char* preset;
    bool on_demand;
  };
  // The whole rule is invite_checkout_is_full's; these show both inputs reach it.
  const Row rows[] = {{"sparse", "full", true}, {"Full", "full", false}, {"Full", "", true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("mode '{}', preset '{}'", row.mode, row.preset));
    // Each row needs a new folder, since one that already holds a workspace is refused. The check
    // after the loop relies on folder 0 being such a folder.
    const fs::path folder = dir_ / "joined" / std::to_string(n++);
    // A blank fingerprint is none: the first certificate is taken and pinned.
    const std::string invite = link(origin(), " ", row.preset);
    auto joined = redeem(invite, kReferenceUser, kReferencePassword, "  " + folder.string() + " ", row.mode);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->first, folder.string());
    EXPECT_EQ(joined->second,
              fmt::format("Joined `{}` (studio/main) as alice — checked out r{} (1 files)", origin(), rev))
        << "the file, not its folder";
    // Opens the workspace again from disk, so the mode is checked as it was stored and not as the
    // command reported it.
    auto store = vesk_client::workspace::open_workspace_store(folder);
    ASSERT_TRUE(store) << store.error().to_string();
    auto state = vesk_client::workspace::load_state(*store);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->vfs_enabled, row.on_demand);
    // The file is present in both modes; the stored flag above is what tells them apart.
    EXPECT_TRUE(fs::exists(folder / "art" / "hero.png"));
    EXPECT_EQ(saved(origin())->pinned_cert_sha256, sha256_of(TestCertificates::get().self_signed));
  }

  // A checkout that fails keeps the login it was redeemed for.
  ASSERT_TRUE(vesk_client::transport::clear_credentials());
  // The logins were cleared just before, so the one found below must come from this call. It shows
  // the order: the login is saved first, and the checkout into the occupied folder fails after it.
  auto again = redeem(link(origin(), ""), kReferenceUser, kReferencePassword, (dir_ / "joined" / "0").string(), "vfs");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("Folder already holds a Vesk workspace"), std::string::npos) << again.error();
  ASSERT_TRUE(saved(origin()));
  EXPECT_EQ(saved(origin())->username, kReferenceUser);
}

}  // namespace commands_invite_test
}  // namespace vesk_client_ui::commands
