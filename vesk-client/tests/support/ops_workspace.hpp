#pragma once
// A workspace for the operations' tests: its store, a state that reaches the
// reference server over TLS, the process's chunk cache (in the test's own
// cache folder), and helpers that track files, seed their content locally
// and read back what the operation left.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::test_support {

class OpsWorkspaceTest : public ReferenceFixture {
 public:
  using Entry = vesk_core::oplog_records::WorkspaceEntrySnapshot;
  using NodeKind = vesk_core::records::NodeKind;
  using Bytes = std::vector<std::uint8_t>;

  OpsWorkspaceTest() {
    auto created = workspace::create_workspace_store(workspace_dir());
    EXPECT_TRUE(created.has_value()) << created.error().to_string();
    store_ = std::move(*created);
    auto cas = vesk_cas::chunk_cache::open_chunk_cache();
    EXPECT_TRUE(cas.has_value()) << cas.error().to_string();
    cas_ = std::move(*cas);
    reset_state();
  }

  static Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

  void reset_state() {
    state = {};
    state.workspace_id = "ws-0000cafe";
    state.server_origin = fmt::format("https://127.0.0.1:{}", server_->tls_port());
    state.accept_self_signed = true;
    state.repo_slug = kReferenceSlug;
    state.auth_token = server_->issue_token();
    state.username = kReferenceUser;
    state.branch_path = "/main";
    state.base_rev = server_->head();
    state.changelists = {{"default", "Default Changelist"}};
  }

  Entry& entry(const std::string& rel, NodeKind kind, std::string scheduled = "clean") {
    Entry e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    e.kind = std::move(kind);
    e.scheduled_state = std::move(scheduled);
    return state.entries.insert_or_assign(rel, std::move(e)).first->second;
  }

  // The manifest of content cut into the given chunks, each its own chunk.
  static vesk_core::records::FileManifest manifest_of(const std::vector<Bytes>& chunks) {
    std::vector<vesk_core::records::ChunkDescriptor> descriptors;
    Bytes whole;
    for (const auto& c : chunks) {
      descriptors.push_back({vesk_core::hash::blake3_digest(c), whole.size(), static_cast<std::uint32_t>(c.size())});
      whole.insert(whole.end(), c.begin(), c.end());
    }
    auto built = vesk_cdc::manifest::build_leaf_refs(std::move(descriptors), whole.size(),
                                                     vesk_core::hash::blake3_digest(whole));
    EXPECT_TRUE(built.has_value());
    return built ? built->manifest : vesk_core::records::FileManifest{};
  }
  static Bytes joined(const std::vector<Bytes>& chunks) {
    Bytes whole;
    for (const auto& c : chunks) whole.insert(whole.end(), c.begin(), c.end());
    return whole;
  }

  // A tracked file whose content (cut into `chunks`) the state knows: its
  // manifest under the path, the chunks in the local store unless
  // `store_chunks` says otherwise (by index), the file on disk as
  // `on_disk` (none: no file).
  Entry& tracked_file(const std::string& rel, const std::vector<Bytes>& chunks, std::string scheduled,
                      std::optional<Bytes> on_disk, std::optional<std::vector<bool>> store_chunks = std::nullopt) {
    const auto manifest = manifest_of(chunks);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (store_chunks && !(*store_chunks)[i]) continue;
      const vesk_cas::store::ChunkToPut put{vesk_core::hash::blake3_digest(chunks[i]), chunks[i], true};
      EXPECT_TRUE(cas_->put(std::span(&put, 1), true).has_value());
    }
    EXPECT_TRUE(cas_->flush().has_value());
    if (on_disk) vesk_testing::write_file(workspace_dir() / rel, std::span<const std::uint8_t>(*on_disk));
    NodeKind::File f;
    f.manifest_hash = manifest.hash();
    f.logical_size = manifest.total_size();
    state.manifests.insert_or_assign(rel, manifest);
    return entry(rel, NodeKind(f), std::move(scheduled));
  }

  void save() { ASSERT_TRUE(workspace::save_state(store_, state).has_value()); }

  workspace::WorkspaceState stored() const {
    auto s = workspace::load_state(store_);
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    return s ? *s : workspace::WorkspaceState{};
  }
  // Newest first.
  std::vector<vesk_core::oplog_records::WorkspaceOperation> operations() const {
    auto ops = store_.oplog->list_operations(100);
    EXPECT_TRUE(ops.has_value());
    return ops ? *ops : std::vector<vesk_core::oplog_records::WorkspaceOperation>{};
  }
  std::vector<RecordedCall> calls(std::string_view method) const {
    std::vector<RecordedCall> out;
    for (auto& call : server_->grpc().recorded())
      if (call.method == method) out.push_back(std::move(call));
    return out;
  }
  template <class M>
  static M decoded(const RecordedCall& call) {
    auto r = vesk_core::pb::decode<M>(vesk_core::pb::Bytes::copy_of(
        std::span<const std::uint8_t>(call.messages.at(0).data(), call.messages.at(0).size())));
    EXPECT_TRUE(r.has_value());
    return r ? *r : M{};
  }

  workspace::WorkspaceState state;
  workspace::WorkspaceStore store_;
  std::shared_ptr<vesk_cas::store::CasStore> cas_;
  transport::Transport transport_;
};

}  // namespace vesk_client::test_support
