#pragma once
// The peer phase of a missing-chunk fetch: asks the server which clients on
// the local network hold the chunks and fetches them there. Until the peer
// transfer exists this finds nothing, which every caller already handles:
// the server phase then downloads every missing chunk.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/records/p2p_config.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::p2p {

// The file a group of chunks belongs to.
struct PeerFetchEntry {
  std::optional<std::uint64_t> revision;
  std::string path;
  vesk_core::Blake3Hash manifest_hash{};

  friend bool operator==(const PeerFetchEntry&, const PeerFetchEntry&) = default;
};

// At most 512 entries and 2,048 hashes per group.
struct PeerFetchGroup {
  std::vector<PeerFetchEntry> entries;
  std::vector<vesk_core::Blake3Hash> hashes;
};

struct SwarmFetchReport {
  std::unordered_set<vesk_core::Blake3Hash> received;  // stored from peers
  std::uint64_t bytes_from_peers = 0;
  std::uint64_t peer_tasks = 0;
  std::uint64_t bad_frames = 0;
};

// Never fails: peers that cannot help leave their chunks to the server.
runtime::Task<SwarmFetchReport> peer_swarm_fetch(transport::ServerClient client, vesk_cas::store::CasStore& store,
                                                 std::vector<PeerFetchGroup> groups, records::P2pConfig config,
                                                 std::string workspace_id);

}  // namespace vesk_client::p2p
