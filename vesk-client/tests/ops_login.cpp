/*
 * Tests connect_and_login from the URL to the saved credentials file. A sign-in contacts the
 * server, checks its certificate against a saved pin, sends the Login request and then saves name,
 * token, role, organisation and pin under the server's origin. The tests look at the outcome, at
 * the file and at the recorded request, and for refusals they compare the file byte for byte.
 * Saved credentials are shared state within a test, so an earlier sign-in or save decides which
 * pin the next one meets.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_login_test {

namespace fs = std::filesystem;
using test_support::TestCertificates;

const std::string kLoginMethod = "/vesk.rpc.v1.AuthService/Login";

std::string sha256_of(const test_support::TestCertificate& cert) { return transport::certificate_sha256(cert.der); }

class SignInTest : public test_support::ReferenceFixture {
 public:
  // This is the key of the saved login: scheme, host and port, without the repository path that
  // sign_in appends.
  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server_->tls_port()); }
  fs::path credentials_file() const { return dir_ / "config" / records::kCredentialsFileName; }

  // A default argument can't name a non-static member, so a null `through` stands for transport_.
  vesk_core::CoreResult<LoginOutcome> sign_in(std::string password = test_support::kReferencePassword,
                                              bool trust_new_cert = false,
                                              transport::Transport* through = nullptr) {
    return run(connect_and_login(origin() + "/repos/studio", test_support::kReferenceUser, std::move(password), "",
                                 true, trust_new_cert, through ? *through : transport_));
  }

  // Loads the file anew on each call, so it shows what is stored now, and returns a copy that
  // outlives the loaded file. An origin without a login gives nullopt.
  std::optional<records::SavedCredential> saved() const {
    const auto file = transport::load_credentials();
    const auto found = file.servers.find(origin());
    if (found == file.servers.end()) return std::nullopt;
    return found->second;
  }

  std::string file_bytes() const { return vesk_testing::read_file(credentials_file()); }

  transport::Transport transport_;
};

TEST_F(SignInTest, FirstSignInPinsTheObservedCertificateAndSavesTheServersAnswer) {
  // An older login of the origin: its token, bundle path and role are
  // replaced, nothing of it survives but (here, none) its pin.
  records::SavedCredential old;
  // The old login has no pin, so the server's certificate is accepted as a first contact and not
  // compared.
  old.username = "someone-else";
  old.access_token = "old-token";
  old.cert_pem_path = "/etc/old-bundle.pem";
  old.effective_role = "admin";
  old.server_org = "Old Org";
  ASSERT_TRUE(transport::save_credential(origin(), old));

  auto outcome = sign_in();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->username, test_support::kReferenceUser);
  EXPECT_TRUE(outcome->access_token.starts_with(vesk_core::rpc::kAccessTokenPrefix))
      << "a leaked token must be recognisable to the redaction filter";

  const auto login = saved();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, test_support::kReferenceUser);
  EXPECT_EQ(login->access_token, outcome->access_token);
  EXPECT_EQ(login->cert_pem_path, std::nullopt);
  EXPECT_TRUE(login->insecure_tls);
  EXPECT_EQ(login->effective_role, "writer");
  EXPECT_EQ(login->server_org, std::nullopt) << "the server sent no organisation";
  // The pin is recorded even though the login is marked insecure_tls; it is the SHA-256 of the DER
  // certificate.
  EXPECT_EQ(login->pinned_cert_sha256, sha256_of(TestCertificates::get().self_signed));
  EXPECT_EQ(vesk_testing::read_file(credentials_file()).find(outcome->access_token), std::string::npos)
      << "the token is stored protected only";
  EXPECT_EQ(transport_.cached_channels(), 0u) << "the token-less channel is dropped";

  // The request: name, password, and no third field.
  const auto calls = server_->grpc().recorded();
  ASSERT_FALSE(calls.empty());
  const auto& sent = calls.back();
  EXPECT_EQ(sent.method, kLoginMethod);
  // No token goes with the login request, although "old-token" was saved for this very origin.
  EXPECT_EQ(sent.header("authorization"), nullptr);
  auto request = vesk_core::pb::decode<vesk_core::rpc::LoginRequest>(vesk_core::pb::Bytes(sent.messages.at(0)));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->username, test_support::kReferenceUser);
  EXPECT_EQ(request->password, test_support::kReferencePassword);
  vesk_core::rpc::LoginRequest expected;
  expected.username = test_support::kReferenceUser;
  expected.password = test_support::kReferencePassword;
  // Decoding can't tell an empty field from an absent one, so only comparing the encoded bytes
  // shows that the third field was not written.
  EXPECT_EQ(sent.messages.at(0), vesk_core::pb::encode_to_vector(expected)) << "an empty third text is left out";
}

TEST_F(SignInTest, TheResponsesNamesRoleAndOrganisationAreSavedAsTheyCame) {
  // Strings are what the server sends and optionals what must be saved: an empty role or
  // organisation becomes nullopt, not an empty string. The name "Alice.Server" differs from the
  // typed one, which shows whose spelling wins.
  struct Row {
    const char* name;
    std::string username, role, org;
    std::optional<std::string> saved_role, saved_org;
  };
  const Row rows[] = {
      {"both given", "Alice.Server", "admin", "Studio North", "admin", "Studio North"},
      {"both empty", "alice", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vesk_core::rpc::LoginResponse answer;
    answer.access_token = "issued-token";
    answer.username = row.username;
    answer.effective_role = row.role;
    answer.server_org = row.org;
    answer.groups = {"artists"};
    server_->grpc().script(kLoginMethod, test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(answer)));
    auto outcome = sign_in();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->username, row.username) << "the server's name, not the typed one";
    EXPECT_EQ(outcome->access_token, "issued-token");
    const auto login = saved();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, row.username);
    EXPECT_EQ(login->effective_role, row.saved_role);
    EXPECT_EQ(login->server_org, row.saved_org);
  }
}

TEST_F(SignInTest, AChangedCertificateFailsUntilTrustedAnewAndThenReplacesThePin) {
  // This first sign-in stores the pin that the rotated certificate will contradict.
  ASSERT_TRUE(sign_in());
  const std::string first_pin = sha256_of(TestCertificates::get().self_signed);
  ASSERT_EQ(saved()->pinned_cert_sha256, first_pin);

  start(TestCertificates::get().rotated);  // same port and repository, another certificate
  // Taken after the restart and before the refused attempt, so any write made by that attempt
  // would show up in the comparison.
  const std::string before = file_bytes();
  auto refused = sign_in();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("pin mismatch"), std::string::npos) << refused.error().to_string();
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(saved()->pinned_cert_sha256, first_pin);

  // The same call with trust_new_cert set to true succeeds, and the new fingerprint takes the
  // place of the old one.
  auto trusted = sign_in(test_support::kReferencePassword, true);
  ASSERT_TRUE(trusted) << trusted.error().to_string();
  EXPECT_EQ(saved()->pinned_cert_sha256, sha256_of(TestCertificates::get().rotated));
}

TEST_F(SignInTest, AWrongPasswordLeavesTheSavedLoginsByteForByte) {
  ASSERT_TRUE(sign_in());
  const std::string before = file_bytes();
  // The certificate still matches the pin here, so the refusal comes from the password check on
  // the server.
  auto refused = sign_in("wrong horse");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("invalid username or password"), std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(SignInTest, WithoutAnObservedFingerprintThePreviousPinIsWrittenAgain) {
  transport::TransportOptions options;
  // The transport then reports no fingerprint, so the sign-in has nothing new to pin and must fall
  // back on what was saved.
  options.report_observed_cert = false;
  struct Row {
    const char* name;
    std::optional<std::string> previous_pin;
  };
  const Row rows[] = {
      {"a pin saved before", sha256_of(TestCertificates::get().self_signed)},
      {"none saved before", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one credentials file. Without clearing it, the pin kept in the first row would
    // still be there when the second expects none.
    ASSERT_TRUE(transport::clear_credentials());
    if (row.previous_pin) {
      records::SavedCredential old;
      old.username = "alice";
      old.access_token = "old-token";
      old.insecure_tls = true;
      old.pinned_cert_sha256 = row.previous_pin;
      ASSERT_TRUE(transport::save_credential(origin(), old));
    }
    // Each row gets a transport of its own, so no channel is carried over from the row before.
    transport::Transport silent(options);
    auto outcome = sign_in(test_support::kReferencePassword, false, &silent);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->pinned_cert_sha256, row.previous_pin);
  }
}

TEST_F(SignInTest, AFailedSaveFailsTheSignInAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(sign_in());
  const std::string before = file_bytes();
  {
    // The guard lives only in this block, so the fault is gone before the file is read again
    // below.
    oslayer::fault::Guard faults;
    // Failing the rename hits the step that puts new content in place of the old file, after the
    // server has already issued a token. The sign-in must report the failed save as its own
    // failure.
    faults.arm(oslayer::fault::Op::Rename,
               oslayer::fault::Script().fail(oslayer::win_error::kDiskFull, 1000).on_path("credentials"));
    auto outcome = sign_in();
    EXPECT_FALSE(outcome) << "the server accepted it, the save did not";
  }
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(SignInTest, OverQuicTheFrontsCertificateIsPinnedUnderTheQuicOrigin) {
  test_support::QuicTestServer::Options o;
  o.identity = TestCertificates::get().self_signed;
  // The front listens for QUIC with its own identity and is given the port of the reference
  // server, so the login is still answered there.
  front_ = std::make_unique<test_support::QuicFront>(server_->port(), std::move(o));
  const std::string quic_origin = fmt::format("quic://127.0.0.1:{}", front_->port());
  auto outcome = run(connect_and_login(quic_origin, test_support::kReferenceUser, test_support::kReferencePassword,
                                       "", true, false, transport_));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto file = transport::load_credentials();
  ASSERT_TRUE(file.servers.contains(quic_origin));
  // The same server reached over TLS is a different origin, and a pin learnt over QUIC is not
  // saved for it.
  EXPECT_FALSE(file.servers.contains(origin()));
  EXPECT_EQ(file.servers.at(quic_origin).pinned_cert_sha256, sha256_of(TestCertificates::get().self_signed));
  EXPECT_EQ(file.servers.at(quic_origin).access_token, outcome->access_token);
}

TEST_F(SignInTest, ABadUrlFailsBeforeAnythingIsSent) {
  // The scheme is rejected while the URL is examined, so neither a recorded call nor a credentials
  // file may exist afterwards.
  auto outcome = run(connect_and_login("ftp://127.0.0.1/x", "alice", "pw", "", true, false, transport_));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument);
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_FALSE(fs::exists(credentials_file()));
}

}  // namespace ops_login_test
}  // namespace vesk_client::ops
