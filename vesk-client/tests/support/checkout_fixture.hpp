/*
 * Builds real workspaces against a running reference server and lets tests inspect the result.
 * checkout() creates the store, connects, syncs a revision, then asks the server for the two
 * hashes that complete the state before saving it. The returned workspace reloads its state from
 * the store on each query, so a test sees what an operation persisted and not a cached copy. The
 * fixture also exposes the calls the server recorded, so tests can check the traffic as well as
 * the files.
 */
#pragma once
// Workspaces checked out from the reference server as a checkout leaves
// them (tree, base revision, its root id and the access-rules fingerprint),
// and helpers that read back what an operation left in them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::test_support {

// Copies the bytes one for one, embedded zeros included, and adds no terminator.
inline std::vector<std::uint8_t> text_bytes(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }
inline SeedChange seed_put(std::string path, std::string_view content) {
  return SeedChange{std::move(path), SeedKind::File, false, text_bytes(content)};
}

struct CheckedOutWorkspace {
  std::filesystem::path root;
  workspace::WorkspaceStore store;

  // A failed load is reported and then yields an empty state, so the helpers built on it carry on
  // instead of crashing. The error text is evaluated only when the expectation fails.
  workspace::WorkspaceState state() const {
    auto s = workspace::load_state(store);
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    return s ? *s : workspace::WorkspaceState{};
  }
  // ASSERT returns from this function only. The test is marked as failed, but the caller keeps
  // running.
  void save(const workspace::WorkspaceState& s) const { ASSERT_TRUE(workspace::save_state(store, s).has_value()); }
  // rel must be relative: joining an absolute path would replace root and point outside the
  // workspace.
  std::filesystem::path operator/(std::string_view rel) const { return root / rel; }
  std::string read(std::string_view rel) const { return vesk_testing::read_file(root / rel); }
  bool exists(std::string_view rel) const {
    std::error_code ec;
    // Looks at the link itself and does not follow it, so a symlink with a missing target still
    // counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(root / rel, ec));
  }
  void write(std::string_view rel, std::string_view content) const { vesk_testing::write_file(root / rel, content); }
  std::string scheduled(const std::string& rel) const {
    auto s = state();
    auto it = s.entries.find(rel);
    return it == s.entries.end() ? "<none>" : it->second.scheduled_state;
  }
  // Newest first.
  std::vector<std::string> commands() const {
    // At most 100 operations are requested, so a longer history is cut off.
    auto ops = store.oplog->list_operations(100);
    EXPECT_TRUE(ops.has_value());
    std::vector<std::string> out;
    if (ops)
      for (const auto& op : *ops) out.push_back(op.command_invoked);
    return out;
  }
  std::map<std::string, std::string> status() const {
    auto rows = workspace::status_scan(root, state(), false);
    EXPECT_TRUE(rows.has_value());
    std::map<std::string, std::string> out;
    // Keyed by path, so the scan's row order is lost and a repeated path would keep only its last
    // status.
    if (rows)
      for (const auto& r : *rows) out[r.path] = r.status;
    return out;
  }
};

class CheckoutFixture : public ReferenceFixture {
 public:
  // Without rev, the sync is left to choose the revision. Failures are reported with EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  CheckedOutWorkspace checkout(const std::string& name, std::optional<std::uint64_t> rev = std::nullopt,
                               const std::string& branch = "main") {
    namespace vr = vesk_core::rpc;
    const std::filesystem::path root = dir_ / name;
    // The directory has to exist first, because canonical() fails on a missing path.
    std::filesystem::create_directories(root);
    auto created = workspace::create_workspace_store(std::filesystem::canonical(root));
    EXPECT_TRUE(created.has_value());
    CheckedOutWorkspace ws{std::filesystem::canonical(root), *created};
    workspace::WorkspaceState s;
    // The counter keeps ids distinct within one test: the first checkout gets ws-00001000, the
    // second ws-00001001.
    s.workspace_id = "ws-0000" + std::to_string(1000 + workspaces_++);
    s.server_origin = fmt::format("https://127.0.0.1:{}", server_->tls_port());
    s.accept_self_signed = true;
    s.repo_slug = kReferenceSlug;
    s.auth_token = server_->issue_token();
    s.username = kReferenceUser;
    s.branch_path = branch;
    s.changelists = {{"default", "Default Changelist"}, {"cl-1", "Art pass"}};
    auto client = run(transport::connect_for_workspace(s, transport_));
    EXPECT_TRUE(client.has_value());
    auto cache = vesk_cas::chunk_cache::open_chunk_cache();
    EXPECT_TRUE(cache.has_value());
    auto synced = run(sync::tree_sync::sync_snapshot(rt_, *client, **cache, ws.store, s, rev));
    EXPECT_TRUE(synced.has_value()) << synced.error().to_string();
    vr::GetHeadRequest head;
    head.path = "/";
    head.branch = branch;
    rpc::RepoServiceClient repo = client->services().repo;
    auto answered = run(repo.get_head(head));
    EXPECT_TRUE(answered.has_value());
    if (answered) s.authz_fingerprint = vr::hash_if_valid(answered->message.authz_fingerprint);
    vr::ResolveRefRequest resolve;
    // Has to follow the sync, since it names the revision the state is now based on: base_rev 7
    // asks for "r7".
    resolve.ref_name = fmt::format("r{}", s.base_rev);
    rpc::RefServiceClient refs = client->services().refs;
    auto resolved = run(refs.resolve_ref(resolve));
    EXPECT_TRUE(resolved.has_value());
    if (resolved) s.base_root_node_rev_id = vr::hash_if_valid(resolved->message.root_node_rev_id);
    // Saved last so that the fingerprint and the root id reach the store along with the synced
    // state.
    ws.save(s);
    return ws;
  }

  std::size_t calls(const std::string& method) const {
    std::size_t n = 0;
    // The comparison adds 1 or 0. checkout() talks to the same server, so its own calls can be
    // part of the count.
    for (const auto& c : server_->grpc().recorded()) n += c.method == method;
    return n;
  }
  template <class M>
  std::vector<M> requests(const std::string& method) const {
    std::vector<M> out;
    for (const auto& c : server_->grpc().recorded()) {
      if (c.method != method) continue;
      // Only the first message of a call is decoded, and at() throws if a call carried none. One
      // that does not decode fails the test and is left out, so the result can be shorter than
      // calls() reports.
      auto m = vesk_core::pb::decode<M>(vesk_core::pb::Bytes::copy_of(c.messages.at(0)));
      EXPECT_TRUE(m.has_value());
      if (m) out.push_back(*m);
    }
    return out;
  }

  transport::Transport transport_;
  // googletest builds a new fixture object for each test, so numbering starts again from zero
  // every time.
  int workspaces_ = 0;
};

}  // namespace vesk_client::test_support
