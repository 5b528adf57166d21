#pragma once
// Bare compact-binary row values of the workspace database, and the records
// only that form defines (DeletedProps, LockOverride).
//
//   decode_bin<T>(bytes)      one stored record from the front of `bytes`,
//                             with the count of bytes it took; what follows
//                             is never looked at
//   deserialize_bin<T>(r)     the same layout read from a shared cursor, as a
//                             field of an enclosing record reads it
//   encode_bin(value, out)    appends the shortest form (ascending map keys,
//                             shortest integer markers); FileManifest::hash
//                             is BLAKE3 over exactly these bytes
//   decode_state_row_bin      the legacy state row: WorkspaceState, else the
//                             17-field WorkspaceStateLegacyV0 converted; when
//                             both fail, the WorkspaceState failure
//
// The layouts follow from each record's description (codec/describe.hpp) and
// the compact codec (codec/compact.hpp): lengths are checked against the
// remaining input before a string is allocated, and a list reserves at most
// 1 MiB of elements however large its stored count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-core/codec/compact.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/records.hpp"

namespace vesk_client::workspace {

// Row value of the deleted-properties table: the names of the properties
// deleted on the row's path. Stored as the bare list (no field wrapper), in
// both the compact and the JSON form.
struct DeletedProps {
  std::vector<std::string> names;

  static constexpr auto describe() { return vesk_core::codec::transparent(&DeletedProps::names); }
  friend bool operator==(const DeletedProps&, const DeletedProps&) = default;
};

// Row value of the old lock-override table, only ever read, never enveloped.
struct LockOverride {
  std::optional<std::string> lock_token;
  std::optional<std::string> lock_owner;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<LockOverride>("LockOverride", field("lock_token", &LockOverride::lock_token),
                                field("lock_owner", &LockOverride::lock_owner));
  }
  friend bool operator==(const LockOverride&, const LockOverride&) = default;
};

template <class T, class... U>
inline constexpr bool kIsOneOf = (std::is_same_v<T, U> || ...);

// The stored row values.
template <class T>
concept BinRecord =
    kIsOneOf<T, vesk_core::oplog_records::WorkspaceEntrySnapshot, vesk_core::records::FileManifest, WorkspaceMetaV2,
                StatCacheEntry, WorkspaceState, WorkspaceStateLegacyV0,
                DeletedProps, LockOverride>;

// Row values and the records nested in them.
template <class T>
concept BinLayout = BinRecord<T> || kIsOneOf<T, vesk_core::records::NodeKind, vesk_core::records::LockPolicy,
                                                vesk_core::records::ChunkDescriptor, vesk_core::records::ChunkTreeLeafRef,
                                                vesk_core::records::EvictionMetadata, vesk_core::hash::Blake3Hash>;

template <BinLayout T>
vesk_core::codec::CompactResult<T> deserialize_bin(vesk_core::codec::CompactReader& r) {
  return vesk_core::codec::read_compact<T>(r);
}

template <BinRecord T>
vesk_core::codec::CompactResult<vesk_core::codec::Decoded<T>> decode_bin(std::span<const std::uint8_t> bytes) {
  return vesk_core::codec::decode_compact<T>(bytes);
}

// Appends the shortest form and returns the count of bytes appended.
template <BinLayout T>
std::size_t encode_bin(const T& value, std::vector<std::uint8_t>& out) {
  return vesk_core::codec::encode_compact(value, out);
}

vesk_core::codec::CompactResult<vesk_core::codec::Decoded<WorkspaceState>> decode_state_row_bin(
    std::span<const std::uint8_t> bytes);

}  // namespace vesk_client::workspace
