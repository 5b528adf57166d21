#include "blake3_impl.hpp"

namespace vesk_core::hash::blake3 {

void hash_many_sse41(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                  const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                  std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                  std::uint8_t* out) {
  hash_many_portable(input, count, blocks, key, counter, increment_counter, flags, flags_start,
                     flags_end, out);
}

}  // namespace vesk_core::hash::blake3
