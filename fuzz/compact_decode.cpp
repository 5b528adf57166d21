// Compact decoding of every repository record from arbitrary bytes: never a
// crash or an oversized allocation, and whatever decodes re-encodes to bytes
// that decode to the same value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk-core/records.hpp"

namespace {

using Generic = std::map<std::string, std::vector<std::optional<__int128>>>;

template <class T>
void round_trip(std::span<const std::uint8_t> in) {
  auto first = vesk_core::codec::decode_compact<T>(in);
  if (!first) {
    (void)first.error().to_string();
    return;
  }
  if (first->consumed > in.size()) __builtin_trap();
  const auto bytes = vesk_core::codec::to_compact(first->value);
  auto second = vesk_core::codec::decode_compact<T>(bytes);
  if (!second || !(second->value == first->value) || second->consumed != bytes.size()) __builtin_trap();
  if (vesk_core::codec::to_compact(second->value) != bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0: round_trip<vesk_core::records::FileManifest>(in); break;
    case 1: round_trip<vesk_core::records::NodeKind>(in); break;
    case 2: round_trip<vesk_core::records::LockPolicy>(in); break;
    case 3: round_trip<vesk_core::records::ChunkTreeLeaf>(in); break;
    case 4: round_trip<vesk_core::records::ChunkTreeLeafRef>(in); break;
    case 5: round_trip<vesk_core::records::EvictionMetadata>(in); break;
    case 6: round_trip<vesk_core::records::SwarmWireFrame>(in); break;
    case 7: round_trip<vesk_core::records::ChunkDescriptor>(in); break;
    default: round_trip<Generic>(in); break;
  }
  return 0;
}
