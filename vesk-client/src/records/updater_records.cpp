#include "vesk-client/records/updater_records.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/codec/json.hpp"

namespace vesk_client::records {

namespace {

using vesk_core::error::CoreError;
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
  // Both sides trimmed: a stored text with surrounding white space (written
  // by hand or by an older client) must still name the version it holds.
  return strip_v(oslayer::text::trim_unicode_space(*skipped_version)) ==
         strip_v(oslayer::text::trim_unicode_space(version));
}

CoreResult<ReleaseFeed> ReleaseFeed::from_json_value(const codec::JsonValue& value) {
  return read_tree<ReleaseFeed>(value);
}

CoreResult<WorkerReleaseDto> WorkerReleaseDto::from_json_value(const codec::JsonValue& value) {
  return read_tree<WorkerReleaseDto>(value);
}

CoreResult<std::string> UpdaterServiceRequest::serialize_json() const {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"request_id", request_id},
      {"version", version},
      {"msi_path", msi_path},
      {"expected_sha256", expected_sha256},
      {"signature_ed25519", signature_ed25519 ? std::string_view(*signature_ed25519) : std::string_view{}},
  };
  for (const auto& [key, text] : texts) {
    if (!oslayer::utf8::is_valid(text)) {
      return vesk_core::fail(CoreError::serialization(
          fmt::format("Encode updater request: {} is not valid UTF-8", key)));
    }
  }
  return codec::to_json(*this, codec::JsonStyle::Compact);
}

CoreResult<UpdaterServiceResponse> UpdaterServiceResponse::deserialize_json(std::span<const std::uint8_t> json) {
  return read_text<UpdaterServiceResponse>(json);
}

}  // namespace vesk_client::records
