// Four inputs at once, one per 32-bit lane of the SSE registers. The kernel is
// hand-scheduled assembly (blake3_sse41_kernel.S), like the AVX2 one; the
// dispatcher calls this only where the CPU has SSE4.1.
#include "blake3_impl.hpp"

#if defined(__x86_64__)

// counters: the four lanes' counter low words, then their high words.
// flags: flags | flags_start << 8 | flags_end << 16.
extern "C" void vesk_blake3_hash4_sse41(const std::uint8_t* input, std::size_t blocks,
                                        const std::uint32_t key[8],
                                        const std::uint32_t counters[8], std::uint32_t flags,
                                        std::uint8_t* out);

namespace vesk_core::hash::blake3 {

void hash_many_sse41(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out) {
  const std::uint32_t packed_flags = static_cast<std::uint32_t>(flags) |
                                     static_cast<std::uint32_t>(flags_start) << 8 |
                                     static_cast<std::uint32_t>(flags_end) << 16;
  alignas(16) std::uint32_t counters[8];
  while (count >= 4 && blocks > 0) {
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t c = counter + (increment_counter ? i : 0);
      counters[i] = counter_low(c);
      counters[4 + i] = counter_high(c);
    }
    vesk_blake3_hash4_sse41(input, blocks, key, counters, packed_flags, out);
    input += 4 * blocks * block_len;
    if (increment_counter) counter += 4;
    out += 4 * 32;
    count -= 4;
  }
  if (count > 0)
    hash_many_portable(input, count, blocks, key, counter, increment_counter, flags, flags_start,
                       flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
