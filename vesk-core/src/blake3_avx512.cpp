// Sixteen inputs at once, one per 32-bit lane of the AVX-512 registers. The
// kernel is hand-scheduled assembly (blake3_avx512_kernel.S), like the AVX2
// and SSE4.1 ones; the dispatcher calls this only where the CPU has AVX-512
// and the OS saves its registers.
#include "blake3_impl.hpp"

#if defined(__x86_64__)

extern "C" void vesk_blake3_hash16_avx512(const std::uint8_t* input, std::size_t blocks,
                                          const std::uint32_t key[8], const std::uint32_t* counters,
                                          std::uint32_t flags, std::uint8_t* out);

namespace vesk_core::hash::blake3 {

void hash_many_avx512(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out) {
  hash_many_lanes<16>(vesk_blake3_hash16_avx512, hash_many_avx2, input, count, blocks, key,
                      counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
