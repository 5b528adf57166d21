/*
 * Checks how a target given by the user, a repository URL or a local path, becomes a connected
 * client plus a path inside the repository. URL targets take their token from the saved logins,
 * path targets from the state of the workspace around them. The tests make a real call and read
 * the authorization header the server received, so they see the token actually sent. Operations
 * that write go through a separate entry point, which accepts only the workspace root and keeps
 * its store open.
 */
#include "vesk-client/ops/mod.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-client/ops/tracked_context.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"
#include "vesk-core/rpc/auth.hpp"

namespace vesk_client::ops {
namespace ops_mod_test {

namespace fs = std::filesystem;

// Gives each test a workspace made of just a store, a saved state and two nested folders; nothing
// is checked out. The state is written with the port of the running server, so the base fixture
// must have started it before this constructor runs.
class OperationContextTest : public test_support::ReferenceFixture {
 public:
  OperationContextTest() {
    auto created = workspace::create_workspace_store(workspace_dir());
    // EXPECT is used because the ASSERT macros return from the function, which a constructor
    // doesn't allow.
    EXPECT_TRUE(created.has_value()) << created.error().to_string();
    workspace::WorkspaceState state;
    state.workspace_id = "ws-1";
    state.server_origin = origin();
    state.accept_self_signed = true;
    state.repo_slug = test_support::kReferenceSlug;
    // Differs from the "saved-token" of the logins, so the header received shows where a token
    // came from.
    state.auth_token = "workspace-token";
    state.branch_path = "/main";
    EXPECT_TRUE(workspace::save_state(*created, state).has_value());
    fs::create_directories(workspace_dir() / "sub" / "deeper");
  }

  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server_->tls_port()); }

  // The authorization header of one call made through the client (none
  // when it sent no token).
  std::optional<std::string> sent_token(const transport::ServerClient& client) {
    // Clears the record first, so that the single call expected below is the one made here. The
    // reply is ignored, as only the header matters.
    server_->grpc().clear_recorded();
    auto auth = client.services().auth;
    (void)run(auth.who_am_i(vesk_core::rpc::WhoAmIRequest{}));
    const auto calls = server_->grpc().recorded();
    EXPECT_EQ(calls.size(), 1u);
    // No recorded call and a call without the header both give nullopt; the check above tells the
    // two apart.
    if (calls.empty() || calls[0].header("authorization") == nullptr) return std::nullopt;
    return *calls[0].header("authorization");
  }

  transport::Transport transport_;
};

TEST_F(OperationContextTest, UrlTargetsUseTheSavedLoginOfExactlyTheirOrigin) {
  struct Row {
    const char* name;
    std::optional<bool> saved_insecure;  // none: no saved login
    bool insecure_tls;
    std::optional<std::string> token;    // the header sent; "fail" when the connect fails
  };
  // The rows show that certificate checks are relaxed when either the saved login or the caller
  // asks for it. With false and false the handshake with the test server fails; with false and
  // true it succeeds and the saved token is still sent.
  const Row rows[] = {
      {"saved login", true, false, "Bearer saved-token"},
      {"no saved login", std::nullopt, true, std::nullopt},
      {"caller overrides a secure login", false, true, "Bearer saved-token"},
      {"a secure login stays secure", false, false, "fail"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the row with no saved login would find the login of the row before it.
    ASSERT_TRUE(transport::clear_credentials());
    if (row.saved_insecure) {
      records::SavedCredential login;
      login.username = "alice";
      login.access_token = "saved-token";
      login.insecure_tls = *row.saved_insecure;
      ASSERT_TRUE(transport::save_credential(origin(), login));
      // A login of another spelling of the origin is never used.
      login.access_token = "other-token";
      // Same server and port, only the host is written differently. A looser match could send
      // "Bearer other-token" and fail the row.
      ASSERT_TRUE(transport::save_credential(fmt::format("https://localhost:{}", server_->tls_port()), login));
    }
    // A new transport for each row, because a transport caches its channels: one opened with
    // relaxed checks could otherwise serve the last row, which has to fail.
    transport::Transport transport;
    const auto url = fmt::format("{}/repos/{}/art/x", origin(), test_support::kReferenceSlug);
    auto opened = run(open_client(url, row.insecure_tls, transport));
    if (row.token == "fail") {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().message().find("TLS handshake"), std::string::npos) << opened.error().to_string();
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    // What follows the repository's slug in the URL becomes the path, with a leading slash.
    EXPECT_EQ(opened->repo_path, "/art/x");
    EXPECT_EQ(opened->client.repo_slug(), test_support::kReferenceSlug);
    EXPECT_EQ(sent_token(opened->client), row.token);
  }
}

TEST_F(OperationContextTest, PathTargetsNameTheirRepositoryPath) {
  struct Row {
    fs::path target;
    std::string repo_path;  // empty: fails
  };
  const fs::path outside = dir_ / "elsewhere";
  fs::create_directories(outside);
  // The root maps to "/" and not to an empty string, and a target need not exist as long as it
  // lies inside the workspace.
  const Row rows[] = {
      {workspace_dir() / "sub", "/sub"},
      {workspace_dir() / "sub" / "deeper", "/sub/deeper"},
      {workspace_dir(), "/"},
      {workspace_dir() / "sub" / "not-yet-there.png", "/sub/not-yet-there.png"},
      {outside, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target.string());
    // Passes false for insecure TLS and still connects, since the workspace state itself accepts
    // the self-signed certificate.
    auto opened = run(open_client(row.target.string(), false, transport_));
    // Checked while `opened` is still alive: the client keeps no hold on the workspace store, and
    // the failing row leaves none open either.
    EXPECT_EQ(workspace::WorkspaceStoreRegistry::instance().live_entries(), 0u) << "the store is released";
    if (row.repo_path.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
      EXPECT_EQ(opened.error().to_string(),
                fmt::format("Not found: Not inside a Vesk workspace (from {})", row.target.string()));
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(opened->repo_path, row.repo_path);
    EXPECT_EQ(sent_token(opened->client), "Bearer workspace-token");
  }
}

TEST_F(OperationContextTest, ClientForPathGivesTheSameClient) {
  const auto target = (workspace_dir() / "sub").string();
  auto opened = run(open_client(target, false, transport_));
  auto client = run(client_for_path(target, false, transport_));
  ASSERT_TRUE(opened) << opened.error().to_string();
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(client->origin(), opened->client.origin());
  EXPECT_EQ(client->access_token(), opened->client.access_token());
  EXPECT_EQ(client->repo_slug(), opened->client.repo_slug());
  // Two opens through the same transport to the same origin must end up with one cached channel,
  // not two.
  EXPECT_EQ(transport_.cached_channels(), 1u) << "both share one channel";

  auto outside = run(client_for_path((dir_ / "nowhere").string(), false, transport_));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
}

TEST_F(OperationContextTest, WritingOperationsOpenTheRootTheyAreGiven) {
  auto context = open_tracked_operation_context(workspace_dir());
  ASSERT_TRUE(context) << context.error().to_string();
  EXPECT_EQ(context->state.workspace_id, "ws-1");
  // The snapshot is a result of its own inside the context, so it is checked separately before its
  // value is decoded.
  ASSERT_TRUE(context->pre_snapshot) << context->pre_snapshot.error().to_string();
  auto pre = workspace::decode_tracked_snapshot(context->pre_snapshot->value);
  ASSERT_TRUE(pre) << pre.error().to_string();
  EXPECT_EQ(pre->branch_path, "/main");
  // Unlike open_client, which has let go of the store by the time it returns, the context keeps it
  // open for as long as it lives.
  EXPECT_GE(workspace::WorkspaceStoreRegistry::instance().live_entries(), 1u) << "held while the operation runs";

  // No walking up from a folder inside the workspace.
  auto sub = open_tracked_operation_context(workspace_dir() / "sub");
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
}

}  // namespace ops_mod_test
}  // namespace vesk_client::ops
