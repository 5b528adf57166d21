// Eight inputs at once, one per 32-bit lane of the AVX2 registers. The kernel
// is hand-scheduled assembly (blake3_avx2_kernel.S): it keeps the sixteen
// state rows in registers, which the compiler's allocation of the same code
// did not. The dispatcher calls this only where the CPU has AVX2.
#include "blake3_impl.hpp"

#if defined(__x86_64__)

extern "C" void vesk_blake3_hash8_avx2(const std::uint8_t* input, std::size_t blocks,
                                       const std::uint32_t key[8], const std::uint32_t* counters,
                                       std::uint32_t flags, std::uint8_t* out);

namespace vesk_core::hash::blake3 {

void hash_many_avx2(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  hash_many_lanes<8>(vesk_blake3_hash8_avx2, hash_many_sse41, input, count, blocks, key, counter,
                     increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
