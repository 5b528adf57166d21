#include "vesk-client/records/updater_records.hpp"

#include "oslayer/text.hpp"
#include "vesk-core/codec/json.hpp"

namespace vesk_client::records {

namespace {

using vesk_core::CoreError;
using vesk_core::CoreResult;
namespace codec = vesk_core::codec;

template <class T>
CoreResult<T> read_text(std::span<const std::uint8_t> json) {
  auto value = codec::read_json<T>(json);
  if (!value) return vesk_core::fail(CoreError::serialization(value.error().to_string()));
  return std::move(*value);
}

template <class T>
CoreResult<T> read_tree(const codec::JsonValue& tree) {
  auto value = codec::from_json_value<T>(tree);
  // A tree has no text positions left to report.
  if (!value) return vesk_core::fail(CoreError::serialization(value.error().message));
  return std::move(*value);
}

}  // namespace

CoreResult<UpdaterState> UpdaterState::deserialize_json(std::span<const std::uint8_t> json) {
  return read_text<UpdaterState>(json);
}

std::string UpdaterState::serialize_json() const { return codec::to_json(*this, codec::JsonStyle::Pretty); }

bool UpdaterState::is_skipped_version(std::string_view version) const {
  if (!skipped_version) return false;
  const auto strip_v = [](std::string_view s) {
    while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    return s;
  };
  return strip_v(*skipped_version) == strip_v(oslayer::text::trim_unicode_space(version));
}

CoreResult<ReleaseFeed> ReleaseFeed::from_json_value(const codec::JsonValue& value) {
  return read_tree<ReleaseFeed>(value);
}

CoreResult<WorkerReleaseDto> WorkerReleaseDto::from_json_value(const codec::JsonValue& value) {
  return read_tree<WorkerReleaseDto>(value);
}

CoreResult<UpdaterServiceResponse> UpdaterServiceResponse::deserialize_json(std::span<const std::uint8_t> json) {
  return read_text<UpdaterServiceResponse>(json);
}

}  // namespace vesk_client::records
