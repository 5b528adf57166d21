#include "vesk-client/records/registry.hpp"

#include <filesystem>

#include "oslayer/attributes.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/json.hpp"

namespace vesk_client::records {

vesk_core::CoreResult<MountedRegistry> MountedRegistry::deserialize_json(std::span<const std::uint8_t> json) {
  auto value = vesk_core::codec::read_json<MountedRegistry>(json);
  if (!value) return vesk_core::fail(vesk_core::error::CoreError::serialization(value.error().to_string()));
  return std::move(*value);
}

std::string MountedRegistry::serialize_json() const {
  return vesk_core::codec::to_json(*this, vesk_core::codec::JsonStyle::Pretty);
}

bool registry_entry_is_live(std::string_view entry) {
  const std::filesystem::path db =
      std::filesystem::path(std::string(entry)) / workspace::kMetadataDirName / workspace::kWorkspaceDbFileName;
  return oslayer::attributes::get_attributes(db, true).has_value();
}

}  // namespace vesk_client::records
