#pragma once
// What the peer transfer consults before it talks to other clients: the peer
// settings file, the local-network address rule, and the quarantine of peers
// that recently failed a transfer.

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/ip/address.hpp>

#include "vesk-client/records/p2p_config.hpp"

namespace vesk_client::p2p {

inline constexpr std::string_view kP2pConfigFileName = "p2p-config.json";
// How long a peer that failed a transfer is left out of peer selection.
inline constexpr std::int64_t kQuarantineSecs = 300;

// "p2p-config.json" of the client configuration folder, read afresh on every
// call so that an edited file counts at the next fetch. Any failure (no file,
// unreadable, one bad field) gives the default record; nothing is logged.
records::P2pConfig load_p2p_config();

// Private, loopback and link-local addresses. An IPv4-mapped IPv6 address is
// judged as IPv6 (and is therefore not local).
bool is_lan_address(const asio::ip::address& address);

// Peers left out of selection until their quarantine ends. Entries are never
// removed: an expired one simply stops counting.
class PeerQuarantine {
 public:
  using UnixClock = std::function<std::int64_t()>;  // whole seconds since 1970, UTC

  explicit PeerQuarantine(UnixClock now = {});

  // The process-wide quarantine, shared by every fetch of every workspace.
  static PeerQuarantine& process();

  // Quarantines the peer until now + 300 s, replacing an earlier end.
  void quarantine(std::string_view peer_id);
  // True while the stored end lies after the current second.
  [[nodiscard]] bool is_quarantined(std::string_view peer_id) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  UnixClock now_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> until_;
};

}  // namespace vesk_client::p2p
