// The strict JSON reader on arbitrary text: never a crash, and whatever reads
// writes back (compact and pretty) to text that reads to the same value and
// writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/records.hpp"
#include "json_round_trip.hpp"

namespace {

using Generic = std::map<std::string, std::vector<std::optional<__int128>>>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 10) {
    case 0: vesk_fuzz::json_round_trip<vesk_core::FileManifest>(text); break;
    case 1: vesk_fuzz::json_round_trip<vesk_core::NodeKind>(text); break;
    case 2: vesk_fuzz::json_round_trip<vesk_core::LockPolicy>(text); break;
    case 3: vesk_fuzz::json_round_trip<vesk_core::ChunkTreeLeaf>(text); break;
    case 4: vesk_fuzz::json_round_trip<vesk_core::ChunkTreeLeafRef>(text); break;
    case 5: vesk_fuzz::json_round_trip<vesk_core::EvictionMetadata>(text); break;
    case 6: vesk_fuzz::json_round_trip<vesk_core::SwarmWireFrame>(text); break;
    case 7: vesk_fuzz::json_round_trip<vesk_core::ChunkDescriptor>(text); break;
    case 8: vesk_fuzz::json_round_trip<Generic>(text); break;
    default: vesk_fuzz::json_round_trip<vesk_core::codec::JsonValue>(text); break;
  }
  return 0;
}
