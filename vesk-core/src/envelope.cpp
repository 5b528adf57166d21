#include "vesk-core/envelope.hpp"

#include <fmt/format.h>

#include "oslayer/utf8.hpp"

namespace vesk_core::envelope {

std::optional<RecordEnvelope> RecordEnvelope::peek(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] != kMagicByte0 || bytes[1] != kMagicByte1) return std::nullopt;
  return RecordEnvelope{bytes[2], bytes[3], static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8))};
}

std::array<std::uint8_t, kHeaderSize> RecordEnvelope::to_bytes() const {
  return {kMagicByte0,
          kMagicByte1,
          version,
          codec,
          static_cast<std::uint8_t>(schema_version & 0xFF),
          static_cast<std::uint8_t>(schema_version >> 8)};
}

namespace detail {

error::CoreError bare_decode_error(std::string_view what, const codec::CompactDecodeError& e) {
  return error::CoreError::serialization(fmt::format("{} legacy compact-binary: {}", what, e.to_string()));
}

error::CoreError json_decode_error(std::string_view what, std::uint16_t schema, const codec::JsonError& e) {
  return error::CoreError::serialization(fmt::format("{} JSON envelope v{}: {}", what, schema, e.to_string()));
}

error::CoreError compact_body_error(std::string_view what, std::uint16_t schema, const codec::CompactDecodeError& e) {
  return error::CoreError::serialization(fmt::format("{} compact-binary envelope v{}: {}", what, schema, e.to_string()));
}

CoreResult<StoredBody> open_stored(std::span<const std::uint8_t> bytes, std::uint32_t current,
                                   std::string_view what) {
  const auto header = RecordEnvelope::peek(bytes);
  if (!header || header->version != kStoredEnvelopeVersion) return StoredBody{false, 0, bytes};
  // The schema test comes first: a newer writer may also have introduced a
  // new codec, and "upgrade Vesk" is the useful answer then.
  if (header->schema_version == 0 || header->schema_version > current) {
    return fail(error::CoreError::unsupported_format_version(std::string(what), header->schema_version, 1, current));
  }
  if (header->codec != kCodecJson) {
    return fail(error::CoreError::unsupported_format_version(fmt::format("{} (codec 0x{:02x})", what, header->codec),
                                                      header->schema_version, 1, current));
  }
  return StoredBody{true, header->schema_version, bytes.subspan(kHeaderSize)};
}

CoreResult<void> check_written_json(std::span<const std::uint8_t> json) {
  const auto check =
      oslayer::utf8::check(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  if (!check.ok) {
    return fail(error::CoreError::serialization(
        fmt::format("record holds text that is not valid UTF-8 (at JSON byte {})", check.valid_up_to)));
  }
  return {};
}

PeerForm peer_form(std::span<const std::uint8_t> bytes) {
  const auto header = RecordEnvelope::peek(bytes);
  if (!header) return PeerForm::Bare;
  if (header->version == kPeerEnvelopeVersion && header->codec == kCodecCompact) return PeerForm::CompactEnvelope;
  if (header->version == kStoredEnvelopeVersion && header->codec == kCodecJson) return PeerForm::JsonEnvelope;
  return PeerForm::Bare;
}

CoreResult<std::uint16_t> check_peer_schema(std::span<const std::uint8_t> bytes) {
  const auto header = RecordEnvelope::peek(bytes);
  const std::uint16_t schema = header ? header->schema_version : 0;
  if (schema == 0 || schema > kPeerFrameSchemaVersion) {
    return fail(error::CoreError::unsupported_format_version(std::string(kPeerFrameLabel), schema, 1,
                                                      kPeerFrameSchemaVersion));
  }
  return schema;
}

}  // namespace detail

CoreResult<FormatCheck> check_format_version(const SchemaSpec& spec, bool has_older_data,
                                             std::optional<std::uint32_t> stored_format_version,
                                             std::optional<std::uint32_t> stored_min_reader_version) {
  if (stored_min_reader_version && *stored_min_reader_version > spec.max_readable_version) {
    return fail(error::CoreError::unsupported_format_version(
        spec.what, stored_format_version.value_or(*stored_min_reader_version), 1, spec.max_readable_version));
  }
  if (stored_format_version) {
    const std::uint32_t v = *stored_format_version;
    if (v > spec.max_readable_version) {
      return fail(error::CoreError::unsupported_format_version(spec.what, v, 1, spec.max_readable_version));
    }
    if (v < spec.current_version) return FormatCheck::needs_upgrade(v);
    return FormatCheck::readable(v);
  }
  return has_older_data ? FormatCheck::needs_upgrade(0) : FormatCheck::fresh();
}

}  // namespace vesk_core::envelope
