// Row values of the workspace database: any bytes decode or fail cleanly, and
// whatever decodes is written back and reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vesk-client/workspace/db.hpp"

namespace {

template <class Decode, class Encode>
void round_trip(std::span<const std::uint8_t> bytes, Decode decode, Encode encode) {
  auto value = decode(bytes);
  if (!value) return;
  auto encoded = encode(*value);
  if (!encoded) return;  // e.g. text that is not UTF-8 cannot be written as JSON
  auto again = decode(*encoded);
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk_client::workspace;
  const std::span<const std::uint8_t> bytes(data, size);
  round_trip(bytes, decode_meta_row, encode_meta_row);
  round_trip(bytes, decode_stat_cache_row, encode_stat_cache_row);
  round_trip(bytes, decode_deleted_props_row, encode_deleted_props_row);
  return 0;
}
