/*
 * Carries the data for asking which peers hold certain chunks and for reporting how much was
 * transferred from peers. A lookup nests its file references and also has a separate list of chunk
 * hashes; the report holds only a workspace and two totals. As with the other request headers,
 * pb_fields() ties members to wire numbers, and the closing list covers the nested record as well
 * as both requests.
 */
#pragma once
// Request messages of PeerSwarmService (vesk.rpc.v1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace vesk_core::rpc {

// One file inside FindPeersForChunksRequest.
struct SwarmFileRef {
  std::string path{};
  // Optional, so revision 0 stays distinct from no revision given.
  std::optional<std::uint64_t> rev{};
  pb::Bytes manifest_hash{};
  static constexpr auto pb_fields() {
    using M = SwarmFileRef;
    return pb::message<M>("SwarmFileRef",
        pb::field(1, "path", &M::path),
        pb::field(2, "rev", &M::rev),
        pb::field(3, "manifest_hash", &M::manifest_hash));
  }
  VESK_PB_MESSAGE(SwarmFileRef)
};

struct FindPeersForChunksRequest {
  std::string workspace_id{};
  std::vector<SwarmFileRef> files{};
  // A flat list with no link to `files`: nothing here tells which file a hash belongs to.
  std::vector<pb::Bytes> chunk_hashes{};
  std::uint32_t max_peers = 0;
  std::string lan_subnet{};
  static constexpr auto pb_fields() {
    using M = FindPeersForChunksRequest;
    return pb::message<M>("FindPeersForChunksRequest",
        pb::field(1, "workspace_id", &M::workspace_id),
        pb::field(2, "files", &M::files),
        pb::field(3, "chunk_hashes", &M::chunk_hashes),
        pb::field(4, "max_peers", &M::max_peers),
        pb::field(5, "lan_subnet", &M::lan_subnet));
  }
  VESK_PB_MESSAGE(FindPeersForChunksRequest)
};

struct ReportSwarmTransferRequest {
  std::string workspace_id{};
  std::uint64_t peer_chunks = 0;
  std::uint64_t peer_bytes = 0;
  static constexpr auto pb_fields() {
    using M = ReportSwarmTransferRequest;
    return pb::message<M>("ReportSwarmTransferRequest",
        pb::field(1, "workspace_id", &M::workspace_id),
        pb::field(2, "peer_chunks", &M::peer_chunks),
        pb::field(3, "peer_bytes", &M::peer_bytes));
  }
  VESK_PB_MESSAGE(ReportSwarmTransferRequest)
};
}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_PEER_SWARM_MESSAGES(X) \
  X(vesk_core::rpc::SwarmFileRef) \
  X(vesk_core::rpc::FindPeersForChunksRequest) \
  X(vesk_core::rpc::ReportSwarmTransferRequest)
// A new message, nested or not, needs its own entry in the list above to be covered here.
VESK_RPC_PEER_SWARM_MESSAGES(VESK_PB_EXTERN_CODEC)
