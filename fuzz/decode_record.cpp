// Stored records and peer frames on arbitrary bytes: decoding never crashes,
// and whatever decodes writes back (enveloped JSON and the compact form) to
// bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-core/envelope.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/records.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;
namespace ws = vesk_client::workspace;

template <class T>
void check_round_trip(const T& value, std::uint32_t current) {
  auto enveloped = vesk_core::envelope::encode_record(value, static_cast<std::uint16_t>(current));
  if (!enveloped) __builtin_trap();  // a decoded record holds only valid texts
  auto again = vesk_core::envelope::decode_record<T>(*enveloped, current, "fuzz");
  if (!again || !(*again == value)) __builtin_trap();
  // A compact form that happens to begin 71 9E 01 reads as an envelope; the
  // rows the client writes bare (entries, manifests) can never begin so.
  const auto compact = vesk_core::codec::to_compact(value);
  const auto header = vesk_core::envelope::RecordEnvelope::peek(compact);
  if (header && header->version == vesk_core::envelope::kStoredEnvelopeVersion) return;
  auto bare = vesk_core::envelope::decode_record<T>(compact, current, "fuzz");
  if (!bare || !(*bare == value)) __builtin_trap();
}

template <class T>
void stored(Bytes bytes, std::uint32_t current) {
  auto r = vesk_core::envelope::decode_record<T>(bytes, current, "fuzz");
  if (!r) {
    (void)r.error().to_string();
    return;
  }
  check_round_trip(*r, current);
}

void legacy_state(Bytes bytes) {
  auto r = ws::decode_legacy_state_row(bytes, "workspace.mdb");
  if (!r) {
    (void)r.error().to_string();
    return;
  }
  check_round_trip(*r, 1);
}

template <class T>
void peer_frame(Bytes bytes) {
  auto r = vesk_core::envelope::decode_peer_frame<T>(bytes);
  if (!r) {
    (void)r.error().to_string();
    return;
  }
  auto again = vesk_core::envelope::decode_peer_frame<T>(vesk_core::envelope::encode_peer_frame(*r));
  if (!again || !(*again == *r)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes bytes(data + 1, size - 1);
  // The selector's high bits vary the reader's current schema version.
  const std::uint32_t current = 1 + (data[0] >> 4) % 3;
  switch (data[0] % 11) {
    case 0: stored<vesk_core::oplog_records::WorkspaceOperation>(bytes, current); break;
    case 1: stored<vesk_core::oplog_records::WorkspaceSnapshot>(bytes, current); break;
    case 2: stored<vesk_core::oplog_records::WorkspaceEntrySnapshot>(bytes, current); break;
    case 3: stored<vesk_core::oplog_records::DirtyBlobBackup>(bytes, current); break;
    case 4: stored<vesk_core::records::FileManifest>(bytes, current); break;
    case 5: stored<ws::WorkspaceMetaV2>(bytes, current); break;
    case 6: stored<ws::StatCacheEntry>(bytes, current); break;
    case 7: legacy_state(bytes); break;
    case 8: peer_frame<vesk_core::records::SwarmTicket>(bytes); break;
    case 9: peer_frame<vesk_core::records::PeerChunkRequest>(bytes); break;
    default: peer_frame<vesk_core::records::SwarmWireFrame>(bytes); break;
  }
  return 0;
}
