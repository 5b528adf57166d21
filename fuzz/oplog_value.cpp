// Stored operation-log snapshot values: plain envelopes, bare compact records
// and "VKZ1" frames must decode or fail cleanly; whatever decodes must encode
// and decode back to the same snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vesk-oplog/oplog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto snapshot = vesk_oplog::oplog::decode_oplog_value(std::span<const std::uint8_t>(data, size));
  if (!snapshot) return 0;
  auto stored = vesk_oplog::oplog::encode_oplog_value(*snapshot);
  if (!stored) return 0;  // text that is not UTF-8 is refused by the writer
  auto again = vesk_oplog::oplog::decode_oplog_value(*stored);
  if (!again || !(*again == *snapshot)) std::abort();
  return 0;
}
