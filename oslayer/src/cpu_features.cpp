#include "oslayer/cpu_features.hpp"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace oslayer::cpu_features {
namespace {

constexpr std::uint32_t kUnset = 0x80000000u;
std::atomic<std::uint32_t> g_detected{kUnset};
std::atomic<std::uint32_t> g_active{kUnset};

// XCR0 state components.
constexpr std::uint64_t kXcrSse = 1u << 1;
constexpr std::uint64_t kXcrAvx = 1u << 2;
constexpr std::uint64_t kXcrOpmask = 1u << 5;
constexpr std::uint64_t kXcrZmmHi256 = 1u << 6;
constexpr std::uint64_t kXcrHi16Zmm = 1u << 7;

std::uint32_t probe() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 1) return kWide4;
  __cpuid_count(1, 0, a, b, c, d);
  const std::uint32_t leaf1_ecx = c;
  std::uint64_t xcr0 = 0;
  if ((leaf1_ecx >> 27) & 1u) {  // OSXSAVE: XGETBV may run
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (static_cast<std::uint64_t>(hi) << 32) | lo;
  }
  std::uint32_t leaf7_ebx = 0, leaf7_ecx = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    leaf7_ebx = b;
    leaf7_ecx = c;
  }
  return decode(leaf1_ecx, leaf7_ebx, leaf7_ecx, xcr0);
#else
  return 0;
#endif
}

std::uint32_t level_mask(Level level) noexcept {
  switch (level) {
    case Level::Scalar: return 0;
    case Level::Wide4: return kWide4 | kSsse3;
    case Level::Avx2: return kWide4 | kSsse3 | kAvx2;
    case Level::Avx2Fma: return kWide4 | kSsse3 | kAvx2 | kFma;
    case Level::Avx512: return kWide4 | kSsse3 | kAvx2 | kFma | kAvx512;
    case Level::Avx512Vbmi: return kWide4 | kSsse3 | kAvx2 | kFma | kAvx512 | kAvx512Vbmi;
  }
  return 0;
}

}  // namespace

std::uint32_t decode(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint32_t leaf7_ecx,
                     std::uint64_t xcr0) noexcept {
  std::uint32_t f = kWide4;
  if ((leaf1_ecx >> 9) & 1u) f |= kSsse3;
  const bool avx_state = (xcr0 & (kXcrSse | kXcrAvx)) == (kXcrSse | kXcrAvx);
  const bool avx512_state = avx_state && (xcr0 & (kXcrOpmask | kXcrZmmHi256 | kXcrHi16Zmm)) ==
                                             (kXcrOpmask | kXcrZmmHi256 | kXcrHi16Zmm);
  if (avx_state && ((leaf7_ebx >> 5) & 1u)) f |= kAvx2;
  if (avx_state && ((leaf1_ecx >> 12) & 1u)) f |= kFma;
  const bool avx512f = (leaf7_ebx >> 16) & 1u;
  const bool avx512bw = (leaf7_ebx >> 30) & 1u;
  const bool avx512vl = (leaf7_ebx >> 31) & 1u;
  if (avx512_state && avx512f && avx512bw && avx512vl) {
    f |= kAvx512;
    if ((leaf7_ecx >> 1) & 1u) f |= kAvx512Vbmi;
  }
  return f;
}

std::uint32_t detected() noexcept {
  std::uint32_t f = g_detected.load(std::memory_order_relaxed);
  if (f == kUnset) {
    f = probe();
    g_detected.store(f, std::memory_order_relaxed);
  }
  return f;
}

std::uint32_t active() noexcept {
  std::uint32_t f = g_active.load(std::memory_order_relaxed);
  if (f == kUnset) {
    f = detected();
    g_active.store(f, std::memory_order_relaxed);
  }
  return f;
}

bool force_level(Level level) noexcept {
  const std::uint32_t want = level_mask(level);
  const std::uint32_t hw = detected();
  // SSSE3 comes along where present; no level promises it.
  const std::uint32_t required = want & ~kSsse3;
  if ((hw & required) != required) return false;
  g_active.store(hw & want, std::memory_order_relaxed);
  return true;
}

void clear_forced_level() noexcept { g_active.store(detected(), std::memory_order_relaxed); }

}  // namespace oslayer::cpu_features
