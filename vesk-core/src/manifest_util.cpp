#include "vesk-core/manifest_util.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

namespace vesk_core::manifest_util {

namespace {
// The chunk counts come from stored data; they only size the reservation.
constexpr std::uint64_t kMaxReservedChunks = std::uint64_t{1} << 20;
}  // namespace

CoreResult<std::vector<records::ChunkDescriptor>> expand_manifest_chunks(
    const records::FileManifest& manifest, std::span<const std::pair<hash::Blake3Hash, records::ChunkTreeLeaf>> leaves) {
  if (const auto* flat = manifest.flat()) return flat->chunks;

  const auto& refs = manifest.two_level()->leaves;
  std::unordered_map<hash::Blake3Hash, const records::ChunkTreeLeaf*> by_hash;
  by_hash.reserve(leaves.size());
  for (const auto& [hash, leaf] : leaves) by_hash.insert_or_assign(hash, &leaf);

  std::uint64_t announced = 0;
  for (const auto& ref : refs) announced = std::min(announced + ref.chunk_count, kMaxReservedChunks);
  std::vector<records::ChunkDescriptor> chunks;
  chunks.reserve(static_cast<std::size_t>(announced));
  for (const auto& ref : refs) {
    const auto it = by_hash.find(ref.leaf_hash);
    if (it == by_hash.end()) return fail(error::CoreError::not_found(fmt::format("ChunkTreeLeaf {}", ref.leaf_hash.to_hex())));
    chunks.insert(chunks.end(), it->second->chunks.begin(), it->second->chunks.end());
  }
  return chunks;
}

}  // namespace vesk_core::manifest_util
