/*
 * Supplies the peer code with its stored settings, a test for local addresses and a process-wide
 * record of peers to avoid for a while. Loading falls back to a default record when the file is
 * missing, unreadable or unparsable. The quarantine keeps an expiry time per peer id, written
 * under an exclusive lock and read under a shared one.
 */
#include "vesk-client/p2p/peer_config.hpp"

#include <mutex>

#include "oslayer/clock.hpp"
#include "vesk-client/locked_json.hpp"
#include "vesk-client/token_protection.hpp"

namespace vesk_client::p2p {

records::P2pConfig load_p2p_config() {
  auto bytes = locked_json::read_existing_file(token_protection::client_config_dir() / kP2pConfigFileName);
  if (!bytes || !*bytes) return records::P2pConfig{};
  auto parsed = records::P2pConfig::deserialize_json(std::span<const std::uint8_t>(**bytes));
  if (!parsed) return records::P2pConfig{};
  return *parsed;
}

bool is_lan_address(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    if (b[0] == 10 || b[0] == 127) return true;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
    if (b[0] == 192 && b[1] == 168) return true;
    return b[0] == 169 && b[1] == 254;
  }
  const auto v6 = address.to_v6();
  const auto b = v6.to_bytes();
  if (b[0] == 0xfc || b[0] == 0xfd) return true;
  if (v6.is_loopback()) return true;
  // The mask keeps the top two bits, so fe80 to febf match: 0xbf & 0xc0 is 0x80, while 0xc0 & 0xc0
  // is not.
  return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

PeerQuarantine::PeerQuarantine(UnixClock now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return oslayer::clock::unix_now_secs(); };
}

PeerQuarantine& PeerQuarantine::process() {
  // Leaked on purpose: fetches on detached runtime threads may still consult
  // it while static objects are torn down.
  static PeerQuarantine* const quarantine = new PeerQuarantine();
  return *quarantine;
}

void PeerQuarantine::quarantine(std::string_view peer_id) {
  const std::int64_t until = now_() + kQuarantineSecs;
  std::unique_lock lock(mutex_);
  until_.insert_or_assign(std::string(peer_id), until);
}

bool PeerQuarantine::is_quarantined(std::string_view peer_id) const {
  const std::int64_t now = now_();
  std::shared_lock lock(mutex_);
  const auto it = until_.find(peer_id);
  // The expiry second itself no longer counts: when until equals now, the peer is free again.
  return it != until_.end() && it->second > now;
}

}  // namespace vesk_client::p2p
