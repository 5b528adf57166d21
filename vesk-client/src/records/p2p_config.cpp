#include "vesk-client/records/p2p_config.hpp"

#include "vesk-core/codec/json.hpp"

namespace vesk_client::records {

vesk_core::CoreResult<P2pConfig> P2pConfig::deserialize_json(std::span<const std::uint8_t> json) {
  auto value = vesk_core::codec::read_json<P2pConfig>(json);
  if (!value) return vesk_core::fail(vesk_core::error::CoreError::serialization(value.error().to_string()));
  return *value;
}

}  // namespace vesk_client::records
