// The sign-in commands against the reference server over TLS: which
// addresses may take a changed certificate, what a refused address leaves
// behind, and the name and role they hand back.

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/records/credentials.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_signin_test {

namespace fs = std::filesystem;
using vesk_client::test_support::kReferencePassword;
using vesk_client::test_support::kReferenceUser;
using vesk_client::test_support::TestCertificate;
using vesk_client::test_support::TestCertificates;

const std::string kLoginMethod = "/vesk.rpc.v1.AuthService/Login";

// Uses the transport's own function on the certificate's DER bytes, so the result can be compared
// directly with a saved pin.
std::string sha256_of(const TestCertificate& cert) { return vesk_client::transport::certificate_sha256(cert.der); }

class SignInCommandsTest : public vesk_client::test_support::ReferenceFixture {
 public:
  SignInCommandsTest() {
    // The same server also on 127.0.0.2: loopback to the system, another
    // machine to the client.
    tls_second_loopback_ = true;
    start();
  }

  // The form under which logins are saved: scheme, host and port with no path. Looking up an old
  // pin after a restart works only because the server keeps its port.
  std::string origin(std::string_view host = "127.0.0.1") const {
    return fmt::format("https://{}:{}", host, server_->tls_port());
  }
  // Reads the saved logins anew on each call, so it shows what a command left behind. No saved
  // login and a login without a pin both give nullopt.
  std::optional<std::string> pin_of(const std::string& origin) const {
    // Copies the map out of the temporary result, so that the iterator below stays valid.
    const auto saved = vesk_client::transport::load_credentials().servers;
    const auto found = saved.find(origin);
    if (found == saved.end()) return std::nullopt;
    return found->second.pinned_cert_sha256;
  }
  fs::path credentials_file() const { return dir_ / "config" / vesk_client::records::kCredentialsFileName; }

  vesk_client::transport::Transport transport_;
};

TEST_F(SignInCommandsTest, OnlyThisMachinesNamesTakeAChangedCertificateUnasked) {
  const SignedIn alice{kReferenceUser, "writer"};
  // The first login to each address has no pin to compare with, so it takes the certificate it
  // meets and saves it. The "/repos/studio" part of the address does not become part of the saved
  // key.
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    auto first = run(cmd_login(origin(host) + "/repos/studio", kReferenceUser, kReferencePassword, transport_));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, alice);
    EXPECT_EQ(pin_of(origin(host)), sha256_of(TestCertificates::get().self_signed));
  }

  // From here on the server shows another certificate than the one pinned for both addresses, and
  // only the rule for the address decides the outcome.
  start(TestCertificates::get().rotated);
  const std::string rotated = sha256_of(TestCertificates::get().rotated);

  auto local = run(cmd_login(origin(), kReferenceUser, kReferencePassword, transport_));
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(pin_of(origin()), rotated);

  auto remote = run(cmd_login(origin("127.0.0.2"), kReferenceUser, kReferencePassword, transport_));
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().find("pin mismatch"), std::string::npos) << remote.error();
  // A refused login must leave the old pin in place; otherwise the next attempt would accept the
  // new certificate unnoticed.
  EXPECT_EQ(pin_of(origin("127.0.0.2")), sha256_of(TestCertificates::get().self_signed));

  // Without the user's trust the pin holds; with it, it is replaced.
  auto refused = run(cmd_login_ex(origin("127.0.0.2"), kReferenceUser, kReferencePassword, false, transport_));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("pin mismatch"), std::string::npos) << refused.error();
  // The same call as before with the trust argument true: the login goes through and the new
  // certificate becomes the pin.
  auto trusted = run(cmd_login_ex(origin("127.0.0.2"), kReferenceUser, kReferencePassword, true, transport_));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(*trusted, alice);
  EXPECT_EQ(pin_of(origin("127.0.0.2")), rotated);
}

TEST_F(SignInCommandsTest, AnUnsupportedSchemeIsRefusedWithItsTextAndSavesNothing) {
  // Points at the running server's real port, so that the scheme is the only thing wrong with the
  // address.
  const std::string address = fmt::format("ftp://127.0.0.1:{}/x", server_->tls_port());
  const std::string expected = "Invalid argument: Unsupported Vesk URL scheme 'ftp' (use https:// or quic://)";
  auto login = run(cmd_login(address, kReferenceUser, kReferencePassword, transport_));
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error(), expected);
  // Trusting a changed certificate does not loosen the check of the scheme: both commands give the
  // same text.
  auto trusting = run(cmd_login_ex(address, kReferenceUser, kReferencePassword, true, transport_));
  ASSERT_FALSE(trusting);
  EXPECT_EQ(trusting.error(), expected);
  EXPECT_TRUE(server_->grpc().recorded().empty());
  // The file must not even have been created, which shows that the address is refused before
  // anything is saved.
  EXPECT_FALSE(fs::exists(credentials_file()));
}

TEST_F(SignInCommandsTest, TheNameIsTheServersAndTheRoleTheSavedOneShownPlainly) {
  struct Row {
    const char* name;
    const char* role;
    const char* shown;
  };
  // The role is trimmed first, and what is then empty becomes "member". So does a name starting
  // with "vesk_", but that match minds case, which is why "Vesk_admin" is shown as it is.
  const Row rows[] = {
      {"empty", "", "member"},
      {"blank", "  \t ", "member"},
      {"a service account's", "vesk_sync", "member"},
      {"spaced", "  lead artist ", "lead artist"},
      {"upper-case prefix", "Vesk_admin", "Vesk_admin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vesk_core::rpc::LoginResponse answer;
    answer.access_token = "issued-token";
    // Differs from the typed "alice" on purpose, so that the name handed back can be told apart
    // from the name sent.
    answer.username = "Alice.Studio";
    answer.effective_role = row.role;
    server_->grpc().script(kLoginMethod,
                           vesk_client::test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(answer)));
    // The trailing slash and the blanks around the name must not matter: the login is saved under
    // the plain origin, and each row replaces the login of the row before.
    auto signed_in = run(cmd_login(origin() + "/", "  alice ", kReferencePassword, transport_));
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(signed_in->username, "Alice.Studio");
    EXPECT_EQ(signed_in->role, row.shown);
    // The last recorded call has to be the login itself, so its method is checked before its
    // message is decoded.
    const auto sent = server_->grpc().recorded().back();
    ASSERT_EQ(sent.method, kLoginMethod);
    auto request = vesk_core::pb::decode<vesk_core::rpc::LoginRequest>(vesk_core::pb::Bytes(sent.messages.at(0)));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->username, "alice") << "the typed name, trimmed";
    EXPECT_EQ(request->password, kReferencePassword);
    // Every spelling of the server finds the one saved login.
    EXPECT_EQ(saved_server_role(fmt::format("  HTTPS://127.0.0.1:{}/repos/studio ", server_->tls_port())), row.shown);
  }
}

// The steps build on each other: the lookup with no file must come first, and the damaged file
// last, because it overwrites the logins saved before it.
TEST_F(SignInCommandsTest, WithoutAUsableSavedLoginTheRoleIsMember) {
  EXPECT_EQ(saved_server_role(origin()), "member") << "no file";
  vesk_client::records::SavedCredential login;
  login.username = kReferenceUser;
  login.effective_role = std::nullopt;
  ASSERT_TRUE(vesk_client::transport::save_credential(origin(), login));
  EXPECT_EQ(saved_server_role(origin()), "member") << "no role";
  // Saving again under the same origin replaces the login without a role, so the next lookup finds
  // "admin".
  login.effective_role = "admin";
  ASSERT_TRUE(vesk_client::transport::save_credential(origin(), login));
  EXPECT_EQ(saved_server_role(origin()), "admin");
  EXPECT_EQ(saved_server_role(origin("127.0.0.2")), "member") << "another server";
  // Text that cannot be read as an address gives the default role too; the function returns plain
  // text and has no error to report.
  EXPECT_EQ(saved_server_role("not a server"), "member");
  // Cut off after the opening brace, this is not valid JSON. The lookup treats it as if no login
  // were saved, though "admin" was found a moment before.
  vesk_testing::write_file(credentials_file(), "{ damaged");
  EXPECT_EQ(saved_server_role(origin()), "member") << "a damaged file";
}

}  // namespace commands_signin_test
}  // namespace vesk_client_ui::commands
