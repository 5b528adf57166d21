#include "vesk-client/records/notification.hpp"

#include "vesk-core/codec/json.hpp"

namespace vesk_client::records {

vesk_core::CoreResult<VeskIpcNotification> VeskIpcNotification::deserialize_json(
    std::span<const std::uint8_t> json) {
  auto value = vesk_core::codec::read_json<VeskIpcNotification>(json);
  if (!value) return vesk_core::fail(vesk_core::error::CoreError::serialization(value.error().to_string()));
  return std::move(*value);
}

}  // namespace vesk_client::records
