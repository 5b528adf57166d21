#pragma once
// The record envelope: a 6-byte versioned header in front of stored records
// and peer frames, and the schema guard that databases run when they open.
//
//   offset  width  field             values
//   0       2      magic             0x71 0x9E (0x9E71 little-endian)
//   2       1      envelope version  1: stored records; 2: peer frames only
//   3       1      codec             0x4A 'J' JSON body; 0x42 'B' compact body
//   4       2      schema version    u16 little-endian, 1..current of the reader
//   6       rest   body              runs to the end of the buffer
//
// Stored records are written as version 1 + 'J'; peers write version 2 + 'B'
// with schema 2. A stored buffer without "magic + version 1" (or shorter than
// 6 bytes) predates the envelope: it is a bare record in the compact form, and
// bytes after that record are ignored.
//
// The schema version of an accepted record is not handed back: every reader
// accepts versions 1..current alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/codec/compact.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/error.hpp"

namespace vesk_core::envelope {

inline constexpr std::uint8_t kMagicByte0 = 0x71;
inline constexpr std::uint8_t kMagicByte1 = 0x9E;
inline constexpr std::uint8_t kStoredEnvelopeVersion = 1;
inline constexpr std::uint8_t kPeerEnvelopeVersion = 2;
inline constexpr std::uint8_t kCodecJson = 0x4A;    // 'J'
inline constexpr std::uint8_t kCodecCompact = 0x42; // 'B'
inline constexpr std::size_t kHeaderSize = 6;

// Peer frames: their label in error texts and the schema version peers write.
inline constexpr std::string_view kPeerFrameLabel = "vesk-p2p";
inline constexpr std::uint16_t kPeerFrameSchemaVersion = 2;

struct RecordEnvelope {
  std::uint8_t version = kStoredEnvelopeVersion;
  std::uint8_t codec = kCodecJson;
  std::uint16_t schema_version = 1;

  // The header at the front of `bytes` when they are at least 6 long and begin
  // with the magic (whatever the version and codec bytes say).
  static std::optional<RecordEnvelope> peek(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kHeaderSize> to_bytes() const;

  friend bool operator==(const RecordEnvelope&, const RecordEnvelope&) = default;
};

// ---- error texts (shared by the templates below) ------------------------------

namespace detail {
// Serialization "{what} legacy compact-binary: {debug form of the error}".
error::CoreError bare_decode_error(std::string_view what, const codec::CompactDecodeError& e);
// Serialization "{what} JSON envelope v{schema}: {reader text}".
error::CoreError json_decode_error(std::string_view what, std::uint16_t schema, const codec::JsonError& e);
// Serialization "{what} compact-binary envelope v{schema}: {debug form}".
error::CoreError compact_body_error(std::string_view what, std::uint16_t schema, const codec::CompactDecodeError& e);

// How a stored buffer is to be read, after the envelope tests that come
// before any decoding (schema range, then codec byte).
struct StoredBody {
  bool json = false;                   // false: bare compact record (the whole buffer)
  std::uint16_t schema_version = 0;    // of an enveloped body
  std::span<const std::uint8_t> body;
};
CoreResult<StoredBody> open_stored(std::span<const std::uint8_t> bytes, std::uint32_t current,
                                   std::string_view what);

// The JSON writer can only fail by being handed text that is not UTF-8,
// which the reader would refuse later; such a value must not be stored.
CoreResult<void> check_written_json(std::span<const std::uint8_t> json);
}  // namespace detail

// ---- writing and reading records ----------------------------------------------

// 71 9E 01 4A, the schema version (u16 LE), then the record's compact JSON.
template <class T>
CoreResult<std::vector<std::uint8_t>> encode_record(const T& record, std::uint16_t schema_version) {
  std::vector<std::uint8_t> out;
  out.reserve(128);
  const auto header = RecordEnvelope{kStoredEnvelopeVersion, kCodecJson, schema_version}.to_bytes();
  out.insert(out.end(), header.begin(), header.end());
  codec::write_json(record, out);
  VESK_TRY(detail::check_written_json(std::span<const std::uint8_t>(out).subspan(kHeaderSize)));
  return out;
}

// One bare compact form of T: the record read from the front of the bytes.
template <class T>
using BareForm = codec::CompactResult<T> (*)(std::span<const std::uint8_t>);

template <class T>
codec::CompactResult<T> bare_compact(std::span<const std::uint8_t> bytes) {
  auto decoded = codec::decode_compact<T>(bytes);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return std::move(decoded->value);
}

// Reads a stored record: an envelope (version 1) holding JSON, or a bare
// compact record. `bare_forms` are tried in order for a buffer without the
// envelope; when all fail, the error is the first form's.
//   schema 0 or above `current`  UnsupportedFormatVersion {what, schema, 1, current}
//   codec other than 'J'         UnsupportedFormatVersion {"{what} (codec 0x{:02x})", schema, 1, current}
//   bad JSON, trailing bytes     Serialization "{what} JSON envelope v{schema}: {text}"
//   bad compact record           Serialization "{what} legacy compact-binary: {debug}"
template <class T>
CoreResult<T> decode_record(std::span<const std::uint8_t> bytes, std::uint32_t current, std::string_view what,
                            std::span<const BareForm<T>> bare_forms) {
  const detail::StoredBody stored = VESK_TRY(detail::open_stored(bytes, current, what));
  if (stored.json) {
    auto value = codec::read_json<T>(stored.body);
    if (!value) return fail(detail::json_decode_error(what, stored.schema_version, value.error()));
    return std::move(*value);
  }
  std::optional<codec::CompactDecodeError> first_error;
  for (const BareForm<T> form : bare_forms) {
    auto value = form(stored.body);
    if (value) return std::move(*value);
    if (!first_error) first_error = std::move(value).error();
  }
  return fail(detail::bare_decode_error(
      what, first_error ? *first_error : codec::CompactDecodeError::other("no compact form")));
}

template <class T>
CoreResult<T> decode_record(std::span<const std::uint8_t> bytes, std::uint32_t current, std::string_view what) {
  static constexpr BareForm<T> forms[] = {&bare_compact<T>};
  return decode_record<T>(bytes, current, what, std::span<const BareForm<T>>(forms));
}

// ---- peer frames ----------------------------------------------------------------

// 71 9E 02 42, schema version 2, then the frame's compact form.
template <class T>
std::vector<std::uint8_t> encode_peer_frame(const T& frame) {
  std::vector<std::uint8_t> out;
  const auto header =
      RecordEnvelope{kPeerEnvelopeVersion, kCodecCompact, kPeerFrameSchemaVersion}.to_bytes();
  out.insert(out.end(), header.begin(), header.end());
  codec::encode_compact(frame, out);
  return out;
}

namespace detail {
enum class PeerForm : std::uint8_t { CompactEnvelope, JsonEnvelope, Bare };
PeerForm peer_form(std::span<const std::uint8_t> bytes);
// UnsupportedFormatVersion {"vesk-p2p", schema, 1, 2} outside 1..2.
CoreResult<std::uint16_t> check_peer_schema(std::span<const std::uint8_t> bytes);
}  // namespace detail

// A peer frame in any of its three forms: 71 9E 02 42 + compact body (schema
// 1..2), 71 9E 01 4A + JSON (as a stored record of current version 2), or a
// bare compact frame. Bytes after a compact frame are ignored.
template <class T>
CoreResult<T> decode_peer_frame(std::span<const std::uint8_t> bytes) {
  switch (detail::peer_form(bytes)) {
    case detail::PeerForm::CompactEnvelope: {
      const std::uint16_t schema = VESK_TRY(detail::check_peer_schema(bytes));
      auto value = codec::decode_compact<T>(bytes.subspan(kHeaderSize));
      if (!value) return fail(detail::compact_body_error(kPeerFrameLabel, schema, value.error()));
      return std::move(value->value);
    }
    case detail::PeerForm::JsonEnvelope:
      return decode_record<T>(bytes, kPeerFrameSchemaVersion, kPeerFrameLabel);
    case detail::PeerForm::Bare:
      break;
  }
  auto value = codec::decode_compact<T>(bytes);
  if (!value) return fail(detail::bare_decode_error(kPeerFrameLabel, value.error()));
  return std::move(value->value);
}

// ---- schema guard -------------------------------------------------------------------

// What the guard is told about one database.
struct SchemaSpec {
  std::string what;                       // its label: the database's file name
  std::uint32_t current_version = 0;      // the schema version this build writes
  std::uint32_t max_readable_version = 0; // the highest stored version this build opens
};

struct FormatCheck {
  enum class Kind : std::uint8_t {
    Fresh,         // no schema record and no older data: initialise
    Readable,      // stored version in current..max_readable: open as it is
    NeedsUpgrade,  // older version (0: data without a schema record): back up, migrate
  };
  Kind kind = Kind::Fresh;
  std::uint32_t version = 0;  // Readable: the stored version; NeedsUpgrade: the version upgraded from

  static FormatCheck fresh() { return {Kind::Fresh, 0}; }
  static FormatCheck readable(std::uint32_t version) { return {Kind::Readable, version}; }
  static FormatCheck needs_upgrade(std::uint32_t from) { return {Kind::NeedsUpgrade, from}; }

  friend bool operator==(const FormatCheck&, const FormatCheck&) = default;
};

// Compares a database's stored schema record with what this build supports.
// A refusal is UnsupportedFormatVersion {spec.what, found, 1, max_readable}:
// a stored minimum reader version above max_readable (found: the stored
// format version when there is one, else that minimum), or a stored format
// version above max_readable.
CoreResult<FormatCheck> check_format_version(const SchemaSpec& spec, bool has_older_data,
                                             std::optional<std::uint32_t> stored_format_version,
                                             std::optional<std::uint32_t> stored_min_reader_version);

}  // namespace vesk_core::envelope
