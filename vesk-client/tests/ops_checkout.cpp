/*
 * Runs checkout_repository against a test server and compares the returned outcome with what is
 * left on disk, in the workspace store, in the operation log and in the server's list of recorded
 * calls. A typical test signs in, seeds revisions, checks out into a folder of its own and then
 * reopens the store to read the result back. The checkouts of a test share one server, one
 * transport and one set of saved logins, so order matters: saving or clearing a login, scripting
 * or holding a reply and clearing the recorded calls must come before the checkout they are meant
 * to affect. A last test covers the errors of the invite link reader, without a server.
 */
#include "vesk-client/ops/checkout.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vesk-oplog/oplog.hpp"

#include "support/tree_sync_fixture.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_checkout_test {

namespace fs = std::filesystem;
using test_support::GrpcReply;
using test_support::Link;
using test_support::TestCertificates;
using ByteVec = std::vector<std::uint8_t>;

// The full gRPC method path, used as the key for scripting, holding and restoring the reply and
// compared as text with the recorded calls, so it must match the server's spelling exactly.
const std::string kWhoAmIMethod = "/vesk.rpc.v1.AuthService/WhoAmI";

// Copies the characters without a terminating zero, so "a" becomes one byte.
ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

// Adds addresses, requests and readers to the shared fixture. The readers open the workspace from
// its folder again instead of relying on the returned outcome, so they see what was really stored.
class CheckoutTest : public test_support::TreeSyncFixture {
 public:
  // The TLS address leads straight to the server; the QUIC one leads to a front that is created on
  // first use and then kept. Repeated calls within a test therefore give the same port, which
  // matters because logins are saved under this text and the stored server_origin is compared with
  // it.
  std::string origin(Link link = Link::Tls) {
    if (link == Link::Tls) return fmt::format("https://127.0.0.1:{}", server_->tls_port());
    if (!front_) {
      test_support::QuicTestServer::Options o;
      // The front presents the fixture's certificate, since the end-to-end test expects the same
      // pinned hash over both links.
      o.identity = cert_;
      front_ = std::make_unique<test_support::QuicFront>(server_->port(), std::move(o));
    }
    return fmt::format("quic://127.0.0.1:{}", front_->port());
  }
  // The suffix must bring its own slash: "/trunk" gives the origin, then /repos/, the slug and
  // /trunk.
  std::string url(const std::string& after = "", Link link = Link::Tls) {
    return fmt::format("{}/repos/{}{}", origin(link), test_support::kReferenceSlug, after);
  }

  // A saved login of the origin, as a sign-in leaves it.
  void sign_in(Link link = Link::Tls) {
    auto login = run(connect_and_login(origin(link), test_support::kReferenceUser, test_support::kReferencePassword,
                                       "", true, false, transport_));
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(login) << login.error().to_string();
  }
  // Files the login under the TLS origin, so it applies to checkouts that use url() with its
  // default link.
  void save_login(records::SavedCredential login) { ASSERT_TRUE(transport::save_credential(origin(), login)); }

  fs::path folder(const std::string& name) const { return dir_ / "checkouts" / name; }

  // Only fills in the request; the folder is not created here, which lets tests check that a
  // refused checkout left none behind. Branch, revision and materialize keep their defaults unless
  // a test sets them.
  CheckoutRequest request(std::string server_url, const std::string& name) const {
    CheckoutRequest r;
    r.server_url = std::move(server_url);
    r.root = folder(name);
    // The test server's certificate is self-signed. The flag shows up again in the stored state as
    // accept_self_signed.
    r.insecure_tls = true;
    return r;
  }
  // Blocks until the checkout ends and hands back the result unchecked, so that tests of refusals
  // can look at the error. A test that has to act while the call is pending must spawn it instead.
  vesk_core::CoreResult<CheckoutOutcome> checkout(CheckoutRequest r) {
    return run(checkout_repository(rt_, std::move(r), transport_));
  }

  // Returns a default state after a failure, because a function with a return value cannot use
  // ASSERT. The failure is still recorded, but the caller goes on and may report further
  // mismatches that merely follow from it.
  static workspace::WorkspaceState state_at(const fs::path& root) {
    auto store = workspace::open_workspace_store(root);
    EXPECT_TRUE(store) << (store ? "" : store.error().to_string());
    if (!store) return {};
    auto state = workspace::load_state(*store);
    EXPECT_TRUE(state) << (state ? "" : state.error().to_string());
    return state ? std::move(*state) : workspace::WorkspaceState{};
  }
  // Each record of the workspace's log with both snapshots, oldest first.
  struct Recorded {
    vesk_core::oplog_records::WorkspaceOperation op;
    vesk_core::oplog_records::WorkspaceSnapshot pre, post;
  };
  // An operation whose snapshots do not both load is reported as a failure and left out, so
  // callers check the size before they index into the result.
  static std::vector<Recorded> operations_at(const fs::path& root) {
    std::vector<Recorded> out;
    auto store = workspace::open_workspace_store(root);
    EXPECT_TRUE(store);
    if (!store) return out;
    // Ten is more than the single record the tests expect from a checkout, so a surplus record
    // would still show up in the size.
    auto ops = store->oplog->list_operations(10);
    EXPECT_TRUE(ops);
    if (!ops) return out;
    // The result is oldest first, so the list is walked from its end.
    for (auto it = ops->rbegin(); it != ops->rend(); ++it) {
      auto pre = store->oplog->load_snapshot(it->pre_tree_snapshot);
      auto post = store->oplog->load_snapshot(it->post_tree_snapshot);
      EXPECT_TRUE(pre && post);
      if (pre && post) out.push_back({*it, std::move(*pre), std::move(*post)});
    }
    return out;
  }
  // Gives one "path status" text for each row of the scan; an empty list means the folder agrees
  // with the state.
  static std::vector<std::string> scan(const fs::path& root, const workspace::WorkspaceState& state) {
    auto store = workspace::open_workspace_store(root);
    EXPECT_TRUE(store);
    workspace::StatCacheIo io;
    // Lets the scan use the stat cache kept in the workspace. The lambda borrows the local store,
    // so it must not outlive this function.
    io.load = [&]() -> vesk_core::CoreResult<workspace::StatCache> { return workspace::load_stat_cache(*store); };
    auto rows = workspace::status_scan(root, state, false, io);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
    std::vector<std::string> out;
    if (rows) {
      for (const auto& e : *rows) out.push_back(e.path + " " + e.status);
    }
    return out;
  }
  // The files of a checkout without its metadata folder.
  static std::map<std::string, std::string> files_of(const fs::path& root) {
    auto all = tree_of(root);
    // Matches by text prefix, which drops the folder itself and all that lies below it. A seeded
    // file whose name starts with the same letters would vanish from the comparison too.
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with(".vesk"); });
    return all;
  }

  // GetHead requests the server received, in order.
  std::vector<vesk_core::rpc::GetHeadRequest> head_requests() const {
    std::vector<vesk_core::rpc::GetHeadRequest> out;
    for (const auto& c : server_->grpc().recorded()) {
      // A call without a message has nothing to decode and is passed over, so the result can be
      // shorter than the number of recorded calls.
      if (c.method != test_support::kHeadMethod || c.messages.empty()) continue;
      auto decoded = vesk_core::pb::decode<vesk_core::rpc::GetHeadRequest>(vesk_core::pb::Bytes(c.messages[0]));
      EXPECT_TRUE(decoded);
      if (decoded) out.push_back(*decoded);
    }
    return out;
  }

  // Shared by the sign-in and every checkout of a test.
  transport::Transport transport_;
};

// Runs the same test body once for each link, so both transports must produce the same workspace.
class CheckoutEndToEnd : public CheckoutTest, public ::testing::WithParamInterface<Link> {};

TEST_P(CheckoutEndToEnd, AnEmptyFolderBecomesTheServersRevisionAndScansClean) {
  sign_in(GetParam());
  // Seeds a file of 30'000 bytes, a small one, an empty one and a folder with nothing in it. The
  // folders art and docs are not named here, yet they are expected in the result.
  const auto seeded = server_->seed_revision({
      {.path = "art/hero.psd", .bytes = ByteVec(30'000, 7)},
      {.path = "docs/readme.txt", .bytes = bytes_of("read me\n")},
      {.path = "empty.txt"},
      {.path = "levels", .kind = test_support::SeedKind::Directory},
  });
  server_->grpc().clear_recorded();
  const std::string address = url("", GetParam());
  const fs::path logins = dir_ / "config" / records::kCredentialsFileName;
  // Read after the sign-in has written it and before the checkout, so any rewrite in between shows
  // as a difference.
  const std::string logins_before = vesk_testing::read_file(logins);

  auto outcome = checkout(request(address, "game"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(vesk_testing::read_file(logins), logins_before) << "the saved logins are only read";
  const fs::path root = folder("game");
  EXPECT_EQ(outcome->root, root.string());
  EXPECT_EQ(outcome->server_origin, origin(GetParam()));
  EXPECT_EQ(outcome->branch_path, "main");
  EXPECT_EQ(outcome->base_rev, seeded.rev);
  EXPECT_TRUE(outcome->materialize);

  // Folders appear as keys with a trailing slash and empty content, so only the slash tells
  // "levels/" from an empty file.
  EXPECT_EQ(files_of(root), (std::map<std::string, std::string>{{"art/", ""},
                                                                 {"art/hero.psd", std::string(30'000, 7)},
                                                                 {"docs/", ""},
                                                                 {"docs/readme.txt", "read me\n"},
                                                                 {"empty.txt", ""},
                                                                 {"levels/", ""}}));

  const auto state = state_at(root);
  const auto server_entries = entries_at(seeded.rev);
  std::vector<std::string> ours, theirs;
  for (const auto& [k, v] : state.entries) ours.push_back(k);
  for (const auto& [k, v] : server_entries) theirs.push_back(k);
  // Compares the paths alone, in the order each container yields them.
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(outcome->files, 3u) << "the files, not the three folders";
  for (const char* path : {"art/hero.psd", "docs/readme.txt", "empty.txt"}) {
    const auto stored = server_->file(seeded.rev, path);
    ASSERT_TRUE(stored) << path;
    ASSERT_TRUE(state.manifests.contains(path)) << path;
    const auto hash = state.manifests.at(path).hash();
    // The manifest hash is computed from the client's stored manifest and must equal the one the
    // server holds for that file. It is copied into a vector first so that both sides have the
    // same type.
    EXPECT_EQ(ByteVec(hash.bytes.begin(), hash.bytes.end()), stored->manifest_hash) << path;
  }

  // regex_match has to cover the whole text: ws-0a1b2c3d passes, while a ninth digit or a capital
  // letter fails.
  EXPECT_TRUE(std::regex_match(state.workspace_id, std::regex("ws-[0-9a-f]{8}"))) << state.workspace_id;
  EXPECT_EQ(state.server_origin, origin(GetParam()));
  EXPECT_EQ(state.branch_path, "main");
  EXPECT_EQ(state.base_rev, seeded.rev);
  // Must stop the test when the id is absent, since the next statement dereferences it.
  ASSERT_TRUE(state.base_root_node_rev_id);
  EXPECT_EQ(ByteVec(state.base_root_node_rev_id->bytes.begin(), state.base_root_node_rev_id->bytes.end()),
            seeded.root_node_id);
  EXPECT_EQ(state.username, test_support::kReferenceUser);
  // Differs from "write", which a checkout without any login stores, so the value cannot come from
  // that default.
  EXPECT_EQ(state.effective_role, "writer");
  EXPECT_EQ(state.server_org, std::nullopt);
  EXPECT_EQ(state.repo_slug, test_support::kReferenceSlug);
  EXPECT_TRUE(state.accept_self_signed);
  EXPECT_FALSE(state.vfs_enabled);
  // The pin is computed from the DER form of the certificate and is the same for TLS and QUIC.
  EXPECT_EQ(state.pinned_cert_sha256, transport::certificate_sha256(TestCertificates::get().self_signed.der));
  EXPECT_FALSE(state.auth_token.empty());
  EXPECT_EQ(state.changelists, (std::map<std::string, std::string>{{"default", "Default Changelist"}}));
  EXPECT_TRUE(state.lock_policies.empty());

  // Entries, stat cache and files on disk have to agree right after a checkout, or the user would
  // see changes they never made.
  EXPECT_EQ(scan(root, state), std::vector<std::string>{});

  const auto ops = operations_at(root);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op.command_invoked, "vesk checkout " + address);
  // The snapshot from before the checkout has no entries but already carries the final branch and
  // changelists; the one from after it holds all entries.
  EXPECT_TRUE(ops[0].pre.entries.empty());
  EXPECT_EQ(ops[0].pre.changelists, state.changelists);
  EXPECT_EQ(ops[0].pre.branch_path, state.branch_path);
  EXPECT_TRUE(ops[0].pre.dirty_blobs.empty());
  EXPECT_TRUE(ops[0].op.dirty_blobs_preserved.empty());
  EXPECT_EQ(ops[0].post.entries, state.entries);
  EXPECT_EQ(ops[0].post.base_rev, seeded.rev);
  EXPECT_FALSE(ops[0].op.reverses_op_id);
  EXPECT_FALSE(ops[0].op.is_redo);
}

INSTANTIATE_TEST_SUITE_P(Links, CheckoutEndToEnd, ::testing::Values(Link::Tls, Link::Quic), test_support::link_name);

// Each row follows a choice of branch from the request through the GetHead call to the outcome and
// the stored state. An empty branch on the wire leaves the choice to the server, which answers
// "main".
TEST_F(CheckoutTest, TheBranchComesFromTheArgumentElseTheUrlElseTheServer) {
  sign_in();
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("main")}});
  server_->seed_revision({{.path = "b.txt", .bytes = bytes_of("feature")}}, "feature/ui");
  struct Row {
    const char* name;
    std::string after;                  // of the URL, after the slug
    std::optional<std::string> branch;  // the argument
    std::string sent;                   // GetHead field 2
    std::string stored;                 // branch_path
  };
  // "/TRUNK/" loses its slashes, matches trunk in any case and is sent as an empty branch. "
  // feature/ui " is trimmed before it is sent. "/a..b" in the URL is quietly dropped, while the
  // same text as an argument is an error, as the end of this test shows.
  const Row rows[] = {
      {"trunk", "/trunk", std::nullopt, "", "main"},
      {"TRUNK with slashes", "/TRUNK/", std::nullopt, "", "main"},
      {"a branch in the URL", "/feature/ui/", std::nullopt, "feature/ui", "feature/ui"},
      {"a URL path the ref rules refuse", "/a..b", std::nullopt, "", "main"},
      {"a blank argument is absent", "/trunk", " \t ", "", "main"},
      {"the argument wins over the URL", "/trunk", " feature/ui ", "feature/ui", "feature/ui"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Makes heads[0] below the first request of this row's checkout and not of an earlier one.
    server_->grpc().clear_recorded();
    // Each row needs a folder of its own, because a folder that already holds a workspace is
    // refused.
    auto r = request(url(row.after), fmt::format("b{}", n++));
    r.branch = row.branch;
    auto outcome = checkout(r);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const auto heads = head_requests();
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads[0].path, "/");
    EXPECT_EQ(heads[0].branch, row.sent);
    EXPECT_EQ(outcome->branch_path, row.stored);
    EXPECT_EQ(state_at(r.root).branch_path, row.stored);
  }

  // A server that names no branch, when none was chosen: "main".
  vesk_core::rpc::GetHeadResponse unnamed;
  // Only the revision is filled in and the branch stays empty. The revision must be a real one,
  // since the server itself still delivers the tree.
  unnamed.head_rev = server_->head();
  server_->grpc().script(test_support::kHeadMethod, GrpcReply::message(test_support::encoded(unnamed)));
  auto outcome = checkout(request(url("/trunk"), "unnamed"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->branch_path, "main");

  // An explicit branch the ref rules refuse ends the call before any traffic.
  server_->grpc().clear_recorded();
  // The plain URL names no branch, so the argument alone causes the refusal.
  auto bad = request(url(), "refused");
  bad.branch = "a..b";
  auto refused = checkout(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument);
  EXPECT_TRUE(server_->grpc().recorded().empty());
  // Not even the target folder may be created by a refused call.
  EXPECT_FALSE(fs::exists(bad.root));
}

// Each row pairs a saved login with a WhoAmI reply and checks which of the two reaches the stored
// state.
TEST_F(CheckoutTest, WhoTheUserIsComesFromWhoAmIElseTheSavedLogin) {
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  const std::string token = server_->issue_token();
  records::SavedCredential saved;
  // These values differ from the "alice" and "writer" that the server answers with, so every
  // stored field shows where it came from. The token is a real one, because the checkout's calls
  // need it.
  saved.username = "saved-user";
  saved.access_token = token;
  saved.insecure_tls = true;
  saved.effective_role = "admin";
  saved.server_org = "Saved Org";

  vesk_core::rpc::WhoAmIResponse with_org;
  with_org.username = "alice.server";
  with_org.effective_role = "lead";
  with_org.server_org = "North";

  struct Row {
    const char* name;
    bool saved_login;
    std::optional<GrpcReply> who_am_i;  // none: the server's own answer
    std::string username, role;
    std::optional<std::string> org;
  };
  // A successful answer replaces the saved identity as a whole: in the first row the organisation
  // ends up absent and not as "Saved Org". In the last row the call fails, and name, role and
  // organisation all come from the saved login.
  const Row rows[] = {
      {"WhoAmI answers, its empty organisation clears the saved one", true, std::nullopt, "alice", "writer",
       std::nullopt},
      {"WhoAmI answers with an organisation", true, GrpcReply::message(test_support::encoded(with_org)),
       "alice.server", "lead", "North"},
      {"a failing WhoAmI is ignored", true, GrpcReply::status(14, "who knows"), "saved-user", "admin", "Saved Org"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row without a login, so nothing carries over from the row before.
    ASSERT_TRUE(transport::clear_credentials());
    if (row.saved_login) save_login(saved);
    if (row.who_am_i) {
      server_->grpc().script(kWhoAmIMethod, *row.who_am_i);
    } else {
      // Brings back the server's own answer in case a script is in place.
      server_->restore(kWhoAmIMethod);
    }
    auto r = request(url(), fmt::format("w{}", n++));
    auto outcome = checkout(r);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const auto state = state_at(r.root);
    EXPECT_EQ(state.username, row.username);
    EXPECT_EQ(state.effective_role, row.role);
    EXPECT_EQ(state.server_org, row.org);
    // The token is the saved one in every row, whatever WhoAmI answered.
    EXPECT_EQ(state.auth_token, token);
  }
  server_->restore(kWhoAmIMethod);

  // No saved login and no token: GetHead alone, and the defaults. The
  // server answers only calls with a token, so here it is scripted.
  ASSERT_TRUE(transport::clear_credentials());
  const auto head = server_->head();
  vesk_core::rpc::GetHeadResponse answer;
  answer.head_rev = head;
  answer.branch = "main";
  server_->grpc().script(test_support::kHeadMethod, GrpcReply::message(test_support::encoded(answer)));
  // An empty chunk marked as the last is a complete tree without entries. No file content has to
  // be fetched, which this server would not hand out without a token.
  vesk_core::rpc::TreeSnapshotChunk empty;
  empty.rev = head;
  empty.is_last = true;
  script_snapshot({empty});
  server_->grpc().clear_recorded();
  auto r = request(url(), "anonymous");
  auto outcome = checkout(r);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // Without a token there is no identity to ask for, so the call is left out altogether.
  EXPECT_EQ(calls(kWhoAmIMethod), 0u);
  EXPECT_GE(calls(test_support::kHeadMethod), 1u);
  const auto state = state_at(r.root);
  EXPECT_EQ(state.username, "user");
  EXPECT_EQ(state.effective_role, "write");
  EXPECT_EQ(state.server_org, std::nullopt);
  EXPECT_EQ(state.auth_token, "");
  EXPECT_EQ(state.pinned_cert_sha256, transport::certificate_sha256(TestCertificates::get().self_signed.der))
      << "the pin this connection observed";
}

// The stored root node id belongs to the head revision. A checkout of an older revision must store
// none, as the head's id would describe another tree.
TEST_F(CheckoutTest, OnlyTheHeadKeepsItsRootNodeId) {
  sign_in();
  // The order of the two seeds decides which one is the head.
  const auto older = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}});
  const auto head = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("two")}});
  struct Row {
    const char* name;
    std::optional<std::uint64_t> revision;
    std::uint64_t base_rev;
    std::optional<ByteVec> root_id;
    std::string content;
  };
  // Asking for the head by its number must give the same result as naming no revision, root id
  // included.
  const Row rows[] = {
      {"the head", std::nullopt, head.rev, head.root_node_id, "two"},
      {"the head by number", head.rev, head.rev, head.root_node_id, "two"},
      {"an older revision", older.rev, older.rev, std::nullopt, "one"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = request(url(), fmt::format("r{}", n++));
    r.revision = row.revision;
    auto outcome = checkout(r);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->base_rev, row.base_rev);
    const auto state = state_at(r.root);
    EXPECT_EQ(state.base_rev, row.base_rev);
    // Keeps "absent" apart from "present but empty", so that one comparison covers all three rows.
    std::optional<ByteVec> root_id;
    if (state.base_root_node_rev_id) {
      root_id = ByteVec(state.base_root_node_rev_id->bytes.begin(), state.base_root_node_rev_id->bytes.end());
    }
    EXPECT_EQ(root_id, row.root_id);
    EXPECT_EQ(vesk_testing::read_file(r.root / "a.txt"), row.content);
  }
}

// Checks both sides of the limit: with 2000 entries the log record holds them all, with 2001 it
// holds none, while the workspace state itself stays complete.
TEST_F(CheckoutTest, TheRecordKeepsEntriesUpTo2000) {
  sign_in();
  const auto head = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  // Folders only, so the size of the tree costs no file writes.
  const auto folders = [&](int count) {
    vesk_core::rpc::TreeSnapshotChunk chunk;
    // GetHead is not scripted here and answers with the seeded head, so the scripted tree names
    // that same revision.
    chunk.rev = head.rev;
    chunk.is_last = true;
    for (int i = 0; i < count; ++i) {
      // The padded numbers give distinct paths, from /d0000 to /d1999 for 2000 entries; one more
      // adds /d2000.
      chunk.entries.push_back(test_support::node(fmt::format("/d{:04}", i), 2));
    }
    script_snapshot({chunk});
  };
  folders(2000);
  const auto two_thousand = checkout(request(url(), "whole"));
  ASSERT_TRUE(two_thousand) << two_thousand.error().to_string();
  folders(2001);
  const auto more = checkout(request(url(), "reduced"));
  ASSERT_TRUE(more) << more.error().to_string();

  // The field entries counts what the workspace state holds, recorded what the snapshot in the log
  // holds.
  struct Row {
    const char* name;
    std::string folder;
    std::size_t entries;
    std::size_t recorded;
  };
  // Beyond the limit the list is dropped whole and not cut down to 2000.
  const Row rows[] = {{"2000 entries", "whole", 2000, 2000}, {"2001 entries", "reduced", 2001, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto state = state_at(folder(row.folder));
    ASSERT_EQ(state.entries.size(), row.entries);
    const auto ops = operations_at(folder(row.folder));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].post.entries.size(), row.recorded);
    // Revision, branch and changelists stay in the record even when its entries are dropped.
    EXPECT_EQ(ops[0].post.base_rev, state.base_rev);
    EXPECT_EQ(ops[0].post.branch_path, "main");
    EXPECT_EQ(ops[0].post.changelists, state.changelists);
    // Byte for byte the map form of the stored state, reduced the same way.
    auto logged = state.take_snapshot();
    // Clearing the entries is the only reduction applied here, so the comparison below fails if
    // the record lacks anything else.
    if (row.recorded == 0) logged.entries.clear();
    const auto want = vesk_oplog::oplog::encode_oplog_value(logged);
    auto store = workspace::open_workspace_store(folder(row.folder));
    ASSERT_TRUE(store && want);
    // Loads the stored value in its encoded form, so the check does not depend on decoding it into
    // a snapshot first.
    const auto stored = store->oplog->load_snapshot_value(ops[0].op.post_tree_snapshot);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *want);
  }
}

// The operation log keeps its records for good and undo shows them: an
// address with a password in it is recorded without it.
TEST_F(CheckoutTest, TheRecordNamesTheAddressWithoutItsPassword) {
  sign_in();
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  const std::string address = url();
  // Takes the scheme off the address and puts it back with the login in front of the host; the
  // rest of the address stays the same.
  const std::string with_login = "https://ana:5ecret@" + address.substr(std::string_view("https://").size());
  auto outcome = checkout(request(with_login, "game"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The origin has no login in it either, so it is the same text the sign-in saved its credential
  // under.
  EXPECT_EQ(outcome->server_origin, origin());
  const auto ops = operations_at(folder("game"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op.command_invoked, "vesk checkout " + address);
}

// Turning materialize off changes the flags in the outcome and the state, not the files: they are
// written in full and no entry is marked as dehydrated.
TEST_F(CheckoutTest, AnOnDemandCheckoutStillWritesEveryFile) {
  sign_in();
  server_->seed_revision({{.path = "art/a.bin", .bytes = ByteVec(9'000, 3)}, {.path = "b.txt", .bytes = bytes_of("b")}});
  auto r = request(url(), "on-demand");
  r.materialize = false;
  auto outcome = checkout(r);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_FALSE(outcome->materialize);
  EXPECT_EQ(vesk_testing::read_bytes(r.root / "art/a.bin"), ByteVec(9'000, 3));
  EXPECT_EQ(vesk_testing::read_file(r.root / "b.txt"), "b");
  const auto state = state_at(r.root);
  EXPECT_TRUE(state.vfs_enabled);
  for (const auto& [rel, entry] : state.entries) EXPECT_FALSE(entry.is_dehydrated) << rel;
  EXPECT_EQ(scan(r.root, state), std::vector<std::string>{});
}

TEST_F(CheckoutTest, AFolderHoldingAWorkspaceIsRefusedUntouched) {
  sign_in();
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  // The fixture's workspace folder already holds a workspace.
  const auto before = tree_of(workspace_dir() / ".vesk");
  // Without this check the comparison at the end of the refusal could pass by comparing two empty
  // trees.
  ASSERT_FALSE(before.empty());
  server_->grpc().clear_recorded();
  CheckoutRequest r = request(url(), "unused");
  r.root = workspace_dir();
  auto refused = checkout(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), vesk_core::error::CoreErrorKind::AlreadyExists);
  EXPECT_EQ(refused.error().to_string(),
            "Already exists: " + fmt::format(kWorkspaceExistsText, workspace_dir().string()));
  // The refusal comes from looking at the folder alone, before the server is contacted.
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_EQ(tree_of(workspace_dir() / ".vesk"), before);

  // A folder with files of its own but no workspace is checked out into.
  const fs::path used = folder("used");
  vesk_testing::write_file(used / "notes.txt", "mine");
  auto outcome = checkout(request(url(), "used"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(vesk_testing::read_file(used / "notes.txt"), "mine");
  EXPECT_EQ(vesk_testing::read_file(used / "a.txt"), "a");
  // notes.txt lies at no path of the revision, so there is nothing to move away.
  EXPECT_TRUE(outcome->set_aside.empty());
}

// The folder's own files at the revision's paths: an identical one is left
// as it was, a differing one (or a file where a folder goes, or a link to
// elsewhere) is moved into its conflict side folder before the revision's
// is written, and listed; the user's other files are not touched.
TEST_F(CheckoutTest, ACheckoutOverUserFilesSetsAsideEveryDifferingOne) {
  sign_in();
  const ByteVec hero(20'000, 9);
  // Together with the files written below, each seeded path is one case: equal text, differing
  // text, equal and empty, a file in place of a folder, and a link with another target.
  server_->seed_revision({{.path = "same.txt", .bytes = bytes_of("same\n")},
                          {.path = "art/hero.psd", .bytes = hero},
                          {.path = "empty.txt"},
                          {.path = "levels", .kind = test_support::SeedKind::Directory},
                          {.path = "link", .kind = test_support::SeedKind::Symlink, .symlink_target = "same.txt"}});
  const fs::path root = folder("used");
  vesk_testing::write_file(root / "same.txt", "same\n");
  vesk_testing::write_file(root / "art/hero.psd", "my own hero");
  vesk_testing::write_file(root / "empty.txt", "");
  vesk_testing::write_file(root / "levels", "a file where the folder goes");
  // The target does not exist, which is fine because the test looks only at the link itself and
  // never follows it.
  fs::create_symlink("elsewhere", root / "link");
  vesk_testing::write_file(root / "notes.txt", "mine");
  // Rewriting the identical file would leave the same content, so only its time can give that
  // away. Setting it back 48 hours makes even a quick rewrite visible.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(root / "same.txt", old_time);

  auto outcome = checkout(request(url(), "used"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  std::map<std::string, std::string> aside;
  for (const auto& item : outcome->set_aside) {
    EXPECT_TRUE(item.moved_to.string().starts_with((root / ".vesk" / "conflicts").string())) << item.moved_to;
    std::error_code ec;
    // Shows a link as "-> target" and a file as its content, so one map can hold both and a link
    // is not followed.
    aside[item.rel_path] = fs::is_symlink(item.moved_to, ec) ? "-> " + fs::read_symlink(item.moved_to).string()
                                                             : vesk_testing::read_file(item.moved_to);
  }
  // same.txt and empty.txt are missing because they equal the revision's files, and notes.txt
  // because the revision has no such path.
  EXPECT_EQ(aside, (std::map<std::string, std::string>{{"art/hero.psd", "my own hero"},
                                                       {"levels", "a file where the folder goes"},
                                                       {"link", "-> elsewhere"}}));
  EXPECT_EQ(fs::last_write_time(root / "same.txt"), old_time) << "the identical file is left as it was";
  EXPECT_EQ(vesk_testing::read_file(root / "same.txt"), "same\n");
  EXPECT_EQ(vesk_testing::read_bytes(root / "art/hero.psd"), hero);
  EXPECT_TRUE(fs::is_directory(root / "levels"));
  EXPECT_EQ(fs::read_symlink(root / "link"), "same.txt");
  EXPECT_EQ(vesk_testing::read_file(root / "notes.txt"), "mine");
  const auto state = state_at(root);
  // The user's notes.txt is still in the folder and yields no row in this scan.
  EXPECT_EQ(scan(root, state), std::vector<std::string>{});
  // The side folder says whose copy it holds.
  const auto meta = vesk_testing::read_file(outcome->set_aside[0].moved_to.parent_path() / "meta.json");
  EXPECT_NE(meta.find("\"rel_path\": \"art/hero.psd\""), std::string::npos) << meta;
}

TEST_F(CheckoutTest, WhoAmIAndGetHeadAreInFlightTogether) {
  sign_in();
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  // Neither is answered until both have arrived: a checkout that sent them
  // one after the other would never get past the first.
  server_->hold(kWhoAmIMethod, true);
  server_->hold(test_support::kHeadMethod, true);
  // Spawned and not run to its end, because the test has to release the held calls while the
  // checkout waits for them.
  auto pending = rt_.spawn(checkout_repository(rt_, request(url(), "joined"), transport_));
  EXPECT_TRUE(server_->grpc().wait_for_held(kWhoAmIMethod, 1));
  EXPECT_TRUE(server_->grpc().wait_for_held(test_support::kHeadMethod, 1));
  // Lifting the holds comes before the release, so that a call arriving in between is not held
  // with nobody left to release it.
  server_->hold(kWhoAmIMethod, false);
  server_->hold(test_support::kHeadMethod, false);
  server_->grpc().release_all();
  auto outcome = pending.get();
  ASSERT_TRUE(outcome) << outcome.error().to_string();

  // WhoAmI failing first leaves GetHead in flight and answered.
  server_->grpc().script(kWhoAmIMethod, GrpcReply::status(13, "broken"));
  server_->hold(test_support::kHeadMethod, true);
  // The first checkout also called WhoAmI; without this the wait below would be satisfied by that
  // old call.
  server_->grpc().clear_recorded();
  auto second = rt_.spawn(checkout_repository(rt_, request(url(), "who-failed"), transport_));
  EXPECT_TRUE(server_->grpc().wait_for_held(test_support::kHeadMethod, 1));
  // Makes sure that WhoAmI has reached the server while GetHead is still held, so its failure does
  // not have to wait for the other answer.
  EXPECT_TRUE(server_->grpc().wait_until([](const auto& calls) {
    for (const auto& c : calls) {
      if (c.method == kWhoAmIMethod) return true;
    }
    return false;
  }));
  server_->hold(test_support::kHeadMethod, false);
  server_->grpc().release_all();
  auto kept = second.get();
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(state_at(folder("who-failed")).username, test_support::kReferenceUser) << "the saved login's name";
  server_->restore(kWhoAmIMethod);
}

// Both blocks expect an error that names the cause and a target folder that was never created.
TEST_F(CheckoutTest, AFailedConnectOrGetHeadEndsTheCheckoutBeforeAnythingIsWritten) {
  sign_in();
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  {
    SCOPED_TRACE("GetHead fails");
    // Status 5 is gRPC's NOT_FOUND; it must arrive as the NotFound kind with the server's text
    // still in it.
    server_->grpc().script(test_support::kHeadMethod, GrpcReply::status(5, "branch not found: nope"));
    auto r = request(url("/nope"), "never");
    auto refused = checkout(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
    EXPECT_NE(refused.error().to_string().find("branch not found: nope"), std::string::npos);
    EXPECT_FALSE(fs::exists(r.root));
    // The next block has to meet the certificate and not this scripted failure.
    server_->restore(test_support::kHeadMethod);
  }
  {
    SCOPED_TRACE("the server presents another certificate than the pinned one");
    // The login saved by sign_in stays in place while the server now presents another certificate.
    // The request still accepts self-signed certificates, which must not override the pin.
    start(TestCertificates::get().rotated);
    // The address is built after the restart, so it names the port of the server that is now
    // running.
    auto r = request(url(), "never-either");
    auto refused = checkout(r);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("pin mismatch"), std::string::npos) << refused.error().to_string();
    EXPECT_FALSE(fs::exists(r.root));
  }
}

// Two malformed links, each wrong in one respect, must each produce the message for that fault.
TEST(InviteLink, ReadsThePayloadWithTheReadersOwnFailures) {
  auto missing_dot = parse_invite_link_record("vesk://join/abcdef");
  ASSERT_FALSE(missing_dot);
  // Searches within the text instead of comparing it whole, as to_string can put the error kind in
  // front of the message.
  EXPECT_NE(missing_dot.error().to_string().find("Malformed invite URI: missing signature separator '.'"),
            std::string::npos)
      << missing_dot.error().to_string();
  // This link does contain a dot, so the missing separator cannot be what is reported.
  auto wrong_scheme = parse_invite_link_record("https://x/join/a.b");
  ASSERT_FALSE(wrong_scheme);
  EXPECT_NE(wrong_scheme.error().to_string().find("Invite URI must start with"), std::string::npos);
}

}  // namespace ops_checkout_test
}  // namespace vesk_client::ops
