#pragma once
// The peer phase of a missing-chunk fetch: asks the server which clients on
// the local network hold the chunks, fetches them there over the peer link,
// stores what verified, and tells the server how much came from peers. It
// never fails: whatever peers do not deliver, the server phase downloads.

#include <cstdint>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/records/p2p_config.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/hash.hpp"

#include <asio/ip/address.hpp>

namespace vesk_client::p2p {

// The file a group of chunks belongs to.
struct PeerFetchEntry {
  std::optional<std::uint64_t> revision;
  std::string path;
  vesk_core::hash::Blake3Hash manifest_hash{};

  friend bool operator==(const PeerFetchEntry&, const PeerFetchEntry&) = default;
};

// At most 512 entries and 2,048 hashes per group.
struct PeerFetchGroup {
  std::vector<PeerFetchEntry> entries;
  std::vector<vesk_core::hash::Blake3Hash> hashes;
};

struct SwarmFetchReport {
  std::unordered_set<vesk_core::hash::Blake3Hash> received;  // stored from peers
  std::uint64_t bytes_from_peers = 0;
  std::uint64_t peer_tasks = 0;
  std::uint64_t bad_frames = 0;
};

inline constexpr std::size_t kSwarmHashesPerRequest = 2'048;
inline constexpr std::size_t kSwarmEntriesPerRequest = 512;

// The address the local-address probe aims its UDP socket at (no packet is
// sent): VESK_P2P_PROBE_TARGET when set, else a stable public address on
// port 80.
inline constexpr std::string_view kDefaultProbeTarget = "1.1.1.1:80";
[[nodiscard]] std::string probe_target();

// The local address the system would send outbound traffic from; nothing when
// the socket cannot be bound or connected or the address is unspecified.
[[nodiscard]] std::optional<asio::ip::address> probe_local_address(std::string_view target = probe_target());
// "a.b.c.0/24" for IPv4, the first four groups and "::/64" for IPv6.
[[nodiscard]] std::string lan_subnet_of(const asio::ip::address& address);

// Never fails: peers that cannot help leave their chunks to the server.
runtime::Task<SwarmFetchReport> peer_swarm_fetch(transport::ServerClient client, vesk_cas::store::CasStore& store,
                                                 std::vector<PeerFetchGroup> groups, records::P2pConfig config,
                                                 std::string workspace_id);

}  // namespace vesk_client::p2p
