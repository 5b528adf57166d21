// The largest server answer, a tree snapshot chunk of node entries with their
// nested eviction records and property lists, decoded from arbitrary bytes
// that the bytes fields share: never a crash, and whatever decodes re-encodes
// to exactly encoded_len() bytes that decode to the same value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk-core/rpc/repo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vesk_core::rpc::TreeSnapshotChunk;
  const vesk_core::pb::Bytes frame = vesk_core::pb::Bytes::copy_of(std::span(data, size));
  const auto first = vesk_core::pb::decode<TreeSnapshotChunk>(frame);
  if (!first) {
    (void)first.error().to_string();
    return 0;
  }
  for (const auto& entry : first->entries) {
    // Shared views must stay inside the frame.
    if (!entry.node_id.empty() &&
        (entry.node_id.data() < frame.data() || entry.node_id.data() + entry.node_id.size() > frame.data() + frame.size()))
      __builtin_trap();
  }
  std::vector<std::uint8_t> bytes;
  first->encode(bytes);
  if (bytes.size() != first->encoded_len()) __builtin_trap();
  const auto second = TreeSnapshotChunk::decode(bytes);
  if (!second || !(*second == *first)) __builtin_trap();
  std::vector<std::uint8_t> again;
  second->encode(again);
  if (again != bytes) __builtin_trap();
  return 0;
}
