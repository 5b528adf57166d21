/*
 * Runs snapshot and delta syncs against a reference server and gives tests ways to look at the
 * outcome. The constructor opens the chunk store and the workspace and fills in the state;
 * snapshot() and delta() then work on those same objects, so successive calls in a test build on
 * one another. The script functions queue hand-made replies on the server for the matching method.
 * entries_at, stat_rows and tree_of show the server's entries, the stat cache and the disk for
 * comparison.
 */
#pragma once
// A reference server, a chunk store, an opened workspace and its state, for
// the tree snapshot and delta tests; scripted streams are encoded with the
// project's own codec, so a test can send what no honest server would.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/reference_server_fixture.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::test_support {

// Full gRPC method paths. calls() compares them exactly with the recorded names, and the script
// functions use them to choose which method a reply is for.
inline const std::string kSnapshotMethod = "/vesk.rpc.v1.RepoService/StreamTreeSnapshot";
inline const std::string kDeltaMethod = "/vesk.rpc.v1.RepoService/StreamTreeDelta";
inline const std::string kHeadMethod = "/vesk.rpc.v1.RepoService/GetHead";
inline const std::string kBatchMethod = "/vesk.rpc.v1.RepoService/GetFileManifestsBatch";
inline const std::string kDownloadMethod = "/vesk.rpc.v1.TransferService/DownloadChunks";

template <class M>
GrpcBytes encoded(const M& message) {
  GrpcBytes out;
  vesk_core::pb::encode(message, out);
  return out;
}

// Sets the path and kind only; the other fields keep their defaults for the test to fill in.
inline vesk_core::rpc::NodeEntry node(std::string path, std::int32_t kind) {
  vesk_core::rpc::NodeEntry e;
  e.path = std::move(path);
  e.kind = kind;
  return e;
}

class TreeSyncFixture : public ReferenceFixture {
 public:
  TreeSyncFixture() {
    vesk_cas::store::CasConfig config;
    config.sync_writes = false;
    auto opened = vesk_cas::store::CasStore::open(dir_ / "cas", config, std::chrono::seconds(5));
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. When opening fails, the failure is recorded and store_ stays null.
    EXPECT_TRUE(opened.has_value());
    if (opened) store_ = *opened;
    // Resolves symlinks in the path, and needs the folder to exist already.
    root_ = std::filesystem::canonical(workspace_dir());
    auto ws = workspace::create_workspace_store(root_);
    EXPECT_TRUE(ws.has_value()) << (ws ? "" : ws.error().to_string());
    if (ws) workspace_ = *ws;
    state_.workspace_id = "ws-00000001";
    state_.branch_path = "/main";
    // Only the existing parent is made canonical, as the folder itself is new. A test can check
    // that tree_of(outside_) still holds just sentinel.txt with "keep me".
    outside_ = std::filesystem::canonical(dir_.path()) / "outside";
    vesk_testing::write_file(outside_ / "sentinel.txt", "keep me");
  }

  // Builds a new client with a newly issued token on each call, so no client is carried from one
  // sync to the next.
  transport::ServerClient client(Link link = Link::Tls) {
    return transport::ServerClient(channel(link), "https://127.0.0.1", server_->issue_token(),
                                   std::string(kReferenceSlug), observed_);
  }

  // Hands back the result without asserting on it, so a test can expect an error as well as a
  // revision.
  vesk_core::CoreResult<std::uint64_t> snapshot(std::optional<std::uint64_t> rev, Link link = Link::Tls) {
    return run(sync::tree_sync::sync_snapshot(rt_, client(link), *store_, workspace_, state_, rev));
  }

  vesk_core::CoreResult<sync::tree_sync::TreeDeltaReport> delta(std::uint64_t from, std::optional<std::uint64_t> to,
                                                                const std::set<std::string>& keep = {},
                                                                Link link = Link::Tls) {
    // The branch is fixed to "/main", the same as state_.branch_path.
    return run(sync::tree_sync::apply_tree_delta(rt_, client(link), *store_, workspace_, state_, from, to, "/main",
                                                 keep));
  }

  // Recorded calls of the method since the last clear_recorded().
  std::size_t calls(std::string_view method) const {
    std::size_t n = 0;
    for (const auto& c : server_->grpc().recorded()) n += c.method == method;
    return n;
  }

  // The reference server's own entries of a revision, by relative path.
  std::map<std::string, vesk_core::rpc::NodeEntry> entries_at(std::uint64_t rev) {
    // This is itself a snapshot call to the same server, which matters to a test that also counts
    // or scripts that method.
    rpc::RepoServiceClient repo = client().services().repo;
    vesk_core::rpc::StreamTreeSnapshotRequest req;
    req.rev = rev;
    req.path = "/";
    auto chunks = drain(repo.stream_tree_snapshot(req));
    EXPECT_TRUE(chunks.has_value());
    std::map<std::string, vesk_core::rpc::NodeEntry> out;
    if (!chunks) return out;
    for (auto& c : *chunks) {
      // Keys are the trimmed paths, so they can be compared with workspace paths. If a path occurs
      // twice, emplace keeps the first entry.
      for (auto& e : c.entries) out.emplace(std::string(workspace::trim_repo_path(e.path)), e);
    }
    return out;
  }

  void script_snapshot(const std::vector<vesk_core::rpc::TreeSnapshotChunk>& chunks) {
    GrpcReply reply;
    // One message per chunk, in the order given; an empty list makes a reply without messages.
    for (const auto& c : chunks) reply.messages.push_back(encoded(c));
    server_->grpc().script(kSnapshotMethod, std::move(reply));
  }
  void script_delta(const std::vector<vesk_core::rpc::TreeDeltaChunk>& chunks) {
    GrpcReply reply;
    for (const auto& c : chunks) reply.messages.push_back(encoded(c));
    server_->grpc().script(kDeltaMethod, std::move(reply));
  }

  std::map<std::string, workspace::StatCacheEntry> stat_rows() {
    auto rows = workspace::load_stat_cache(workspace_);
    EXPECT_TRUE(rows.has_value());
    // A failed load is recorded as a test failure and gives an empty map, so the caller can go on.
    return rows ? *rows : std::map<std::string, workspace::StatCacheEntry>{};
  }

  // Every file below the folder with its bytes, links as "-> target".
  static std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string rel = std::filesystem::relative(it->path(), folder).generic_string();
      // Tested first because is_regular_file follows links and would record a linked file by its
      // contents.
      if (it->is_symlink()) {
        out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        out[rel] = vesk_testing::read_file(it->path());
      } else {
        // The trailing slash marks a folder, so empty ones show up too. A folder a holding b.txt
        // with "hi" gives "a/" with an empty value and "a/b.txt" with "hi".
        out[rel + "/"] = "";
      }
    }
    return out;
  }

  std::shared_ptr<vesk_cas::store::CasStore> store_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
  workspace::WorkspaceStore workspace_;
  workspace::WorkspaceState state_;
};

}  // namespace vesk_client::test_support
