#pragma once
// The peer-transfer settings in "p2p-config.json", which the client only
// reads. A default-constructed P2pConfig is what the peer transfer uses when
// the file is absent or does not read.

#include <cstdint>
#include <span>

#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::records {

struct P2pConfig {
  bool enabled = true;
  bool lan_only = false;
  std::uint16_t listen_port = 0;  // 0: any free port
  std::uint32_t max_upload_mbps = 25;
  std::uint64_t max_download_peers = 4;
  std::uint64_t max_concurrent_upload_streams = 8;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<P2pConfig>("P2pConfig", Missing::Default, field("enabled", &P2pConfig::enabled),
                             field("lan_only", &P2pConfig::lan_only),
                             field("listen_port", &P2pConfig::listen_port),
                             field("max_upload_mbps", &P2pConfig::max_upload_mbps),
                             field("max_download_peers", &P2pConfig::max_download_peers),
                             field("max_concurrent_upload_streams", &P2pConfig::max_concurrent_upload_streams));
  }

  // An object (missing keys keep their defaults, unknown keys are skipped, a
  // repeated key fails) or an array of the values in field order. Fails with
  // Serialization and the JSON reader's text.
  static vesk_core::CoreResult<P2pConfig> deserialize_json(std::span<const std::uint8_t> json);

  friend bool operator==(const P2pConfig&, const P2pConfig&) = default;
};

}  // namespace vesk_client::records
