// Picks the widest compressor the CPU supports, once, at first use.
#include <atomic>

#include "blake3_impl.hpp"
#include "oslayer/cpu_features.hpp"

#if defined(__x86_64__)
extern "C" void vesk_blake3_compress_avx512(std::uint32_t cv[8], const std::uint8_t* block,
                                            std::uint32_t len, std::uint64_t counter,
                                            std::uint32_t flags);
#endif

namespace vesk_core::hash::blake3 {

namespace {

// Backend's values run from 0 to 3, so 0xFF can never be mistaken for a chosen backend.
constexpr std::uint8_t kUnset = 0xFF;
std::atomic<std::uint8_t> g_backend{kUnset};

bool cpu_has(Backend b) {
  switch (b) {
    case Backend::Portable: return true;
#if defined(__x86_64__)
    // The SSE4.1 and AVX2 kernels are x86-64 assembly.
    case Backend::Sse41: return __builtin_cpu_supports("sse4.1");
    // SSE4.1 is required as well, because hash_many_avx2 hands small remainders to hash_many_sse41
    // and compress_in_place uses compress_sse41 for this backend.
    case Backend::Avx2:
      return (oslayer::cpu_features::detected() & oslayer::cpu_features::kAvx2) != 0 &&
             __builtin_cpu_supports("sse4.1");
    // The feature report counts only what the OS saves the registers of.
    case Backend::Avx512: {
      const std::uint32_t f = oslayer::cpu_features::detected();
      using namespace oslayer::cpu_features;
      // AVX2 and SSE4.1 are needed too, since leftovers step down through the narrower paths. Of
      // 21 chunks, 16 go through the sixteen-way kernel and the other 5 through one padded pass of
      // the eight-way one.
      return (f & kAvx512) != 0 && (f & kAvx2) != 0 && __builtin_cpu_supports("sse4.1");
    }
#else
    default: return false;
#endif
  }
  return false;
}

}  // namespace

Backend detected_backend() {
  // Widest first: a CPU that passes a wider test also passes the narrower ones, so the first match
  // must be the best.
  if (cpu_has(Backend::Avx512)) return Backend::Avx512;
  if (cpu_has(Backend::Avx2)) return Backend::Avx2;
  if (cpu_has(Backend::Sse41)) return Backend::Sse41;
  return Backend::Portable;
}

Backend active_backend() {
  // Relaxed order is enough, because the byte publishes no other data and threads that race
  // through detection arrive at the same value.
  std::uint8_t b = g_backend.load(std::memory_order_relaxed);
  if (b == kUnset) {
    b = static_cast<std::uint8_t>(detected_backend());
    g_backend.store(b, std::memory_order_relaxed);
  }
  return static_cast<Backend>(b);
}

HashManyFn active_hash_many() {
  switch (active_backend()) {
#if defined(__x86_64__)
    case Backend::Avx512: return hash_many_avx512;
    case Backend::Avx2: return hash_many_avx2;
    case Backend::Sse41: return hash_many_sse41;
#endif
    default: return hash_many_portable;
  }
}

void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[block_len], std::uint8_t len,
                       std::uint64_t counter, std::uint8_t flags) {
#if defined(__x86_64__)
  switch (active_backend()) {
    case Backend::Avx512: return vesk_blake3_compress_avx512(cv, block, len, counter, flags);
    // The eight-way backend has no single-block routine of its own and shares the SSE4.1 one.
    case Backend::Avx2:
    case Backend::Sse41: return compress_sse41(cv, block, len, counter, flags);
    default: break;
  }
#endif
  compress_portable(cv, block, len, counter, flags);
}

// These numbers must match the Lanes argument of the hash_many function that active_hash_many
// returns for the same backend.
std::size_t active_degree() {
  switch (active_backend()) {
    case Backend::Avx512: return 16;
    case Backend::Avx2: return 8;
    case Backend::Sse41: return 4;
    default: return 1;
  }
}

bool force_backend(Backend backend) {
  // Refused before the store, so g_backend keeps its earlier value and never names a backend whose
  // instructions the CPU lacks.
  if (!cpu_has(backend)) return false;
  g_backend.store(static_cast<std::uint8_t>(backend), std::memory_order_relaxed);
  return true;
}

}  // namespace vesk_core::hash::blake3
