#pragma once
// Processor features that choose wide-vector code paths. The processor's
// report (CPUID) counts only where the operating system saves the registers
// (XGETBV): AVX2 and FMA need the SSE and AVX state enabled, the AVX-512
// flags the opmask and 512-bit state as well. Detected once on first use and
// read without a lock afterwards.
//
//   if (oslayer::cpu_features::has(oslayer::cpu_features::kAvx2)) ...
//
// Tests force a narrower set (never a wider one than the hardware has) to
// compare every variant of a kernel on one machine.

#include <cstdint>

namespace oslayer::cpu_features {

// Feature bits. kWide4 is the 4-lane SSE2 baseline of x86-64; only the
// scalar test level clears it.
inline constexpr std::uint32_t kWide4 = 1u << 0;
inline constexpr std::uint32_t kSsse3 = 1u << 1;
inline constexpr std::uint32_t kAvx2 = 1u << 2;
inline constexpr std::uint32_t kFma = 1u << 3;
inline constexpr std::uint32_t kAvx512 = 1u << 4;      // F, BW and VL together
inline constexpr std::uint32_t kAvx512Vbmi = 1u << 5;  // kAvx512 and VBMI

// What the processor and the operating system support.
[[nodiscard]] std::uint32_t detected() noexcept;

// The features in use: detected(), or the forced level's subset of it.
[[nodiscard]] std::uint32_t active() noexcept;

[[nodiscard]] inline bool has(std::uint32_t feature) noexcept { return (active() & feature) == feature; }

// Test-only levels, each including the ones before it.
// Avx512 is F, BW and VL without VBMI, so both AVX-512 forms of a kernel
// can be compared on a processor that has VBMI.
enum class Level : std::uint8_t { Scalar, Wide4, Avx2, Avx2Fma, Avx512, Avx512Vbmi };

// Restricts active() to the level's features; false (nothing changes) when
// the hardware lacks one of them.
bool force_level(Level level) noexcept;
// Back to the detected features.
void clear_forced_level() noexcept;

// Decodes CPUID leaf 1 ECX, leaf 7 EBX and ECX and XCR0 (0 when OSXSAVE is
// clear) into feature bits; detected() feeds it the real registers.
[[nodiscard]] std::uint32_t decode(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint32_t leaf7_ecx,
                                   std::uint64_t xcr0) noexcept;

}  // namespace oslayer::cpu_features
