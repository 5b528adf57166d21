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

// Compact writes round-trip byte for byte; the pretty form reads back to the same value.
template <class T>
void round_trip(std::string_view text) {
  using namespace vesk_core::codec;
  const std::optional<T> first = vesk_fuzz::json_round_trip<T>(text, JsonStyle::Compact);
  if (!first) return;
  auto pretty = read_json<T>(to_json(*first, JsonStyle::Pretty));
  if (!pretty || !(*pretty == *first)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 10) {
    case 0: round_trip<vesk_core::records::FileManifest>(text); break;
    case 1: round_trip<vesk_core::records::NodeKind>(text); break;
    case 2: round_trip<vesk_core::records::LockPolicy>(text); break;
    case 3: round_trip<vesk_core::records::ChunkTreeLeaf>(text); break;
    case 4: round_trip<vesk_core::records::ChunkTreeLeafRef>(text); break;
    case 5: round_trip<vesk_core::records::EvictionMetadata>(text); break;
    case 6: round_trip<vesk_core::records::SwarmWireFrame>(text); break;
    case 7: round_trip<vesk_core::records::ChunkDescriptor>(text); break;
    case 8: round_trip<Generic>(text); break;
    default: round_trip<vesk_core::codec::JsonValue>(text); break;
  }
  return 0;
}
