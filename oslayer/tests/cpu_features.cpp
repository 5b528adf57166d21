// Processor feature decoding, the register-state rules and the test levels.
#include <gtest/gtest.h>

#include "oslayer/cpu_features.hpp"

namespace cpu_features_test {

namespace cf = oslayer::cpu_features;

constexpr std::uint32_t kEcxSsse3 = 1u << 9, kEcxFma = 1u << 12;
constexpr std::uint32_t kEbxAvx2 = 1u << 5, kEbxF = 1u << 16, kEbxBw = 1u << 30, kEbxVl = 1u << 31;
constexpr std::uint32_t kEcx7Vbmi = 1u << 1;
// Bits 1 and 2 of XCR0 say that the system saves the SSE and AVX registers, and bits 5 to 7 add
// the AVX-512 mask and wide registers: 0x6 is the first pair, 0xE6 is both groups.
constexpr std::uint64_t kXcrAvx = 0x6, kXcrAvx512 = 0xE6;

TEST(CpuFeatures, FlagsCountOnlyWithTheRegisterStateEnabled) {
  struct Case {
    const char* name;
    std::uint32_t ecx1, ebx7, ecx7;
    std::uint64_t xcr0;
    std::uint32_t want;
  };
  const std::uint32_t all7 = kEbxAvx2 | kEbxF | kEbxBw | kEbxVl;
  // With xcr0 = 0x3 bit 2 is clear, so AVX2, FMA and AVX-512 drop out although their processor
  // bits are set, while SSSE3 stays because it needs no AVX state.
  const Case cases[] = {
      {"baseline", 0, 0, 0, 0, cf::kWide4},
      {"everything", kEcxSsse3 | kEcxFma, all7, kEcx7Vbmi, kXcrAvx512,
       cf::kWide4 | cf::kSsse3 | cf::kAvx2 | cf::kFma | cf::kAvx512 | cf::kAvx512Vbmi},
      {"no AVX state saved", kEcxSsse3 | kEcxFma, all7, kEcx7Vbmi, 0x3, cf::kWide4 | cf::kSsse3},
      {"AVX state only", kEcxFma, all7, kEcx7Vbmi, kXcrAvx, cf::kWide4 | cf::kAvx2 | cf::kFma},
      {"AVX-512 without VL", 0, kEbxAvx2 | kEbxF | kEbxBw, kEcx7Vbmi, kXcrAvx512, cf::kWide4 | cf::kAvx2},
      {"AVX-512 without VBMI", 0, all7, 0, kXcrAvx512, cf::kWide4 | cf::kAvx2 | cf::kAvx512},
  };
  for (const Case& c : cases) EXPECT_EQ(cf::decode(c.ecx1, c.ebx7, c.ecx7, c.xcr0), c.want) << c.name;
}

TEST(CpuFeatures, ForcedLevelsNarrowTheDetectedSet) {
  const std::uint32_t hw = cf::detected();
  EXPECT_EQ(cf::active(), hw);
  ASSERT_TRUE(cf::force_level(cf::Level::Scalar));
  EXPECT_EQ(cf::active(), 0u);
  EXPECT_FALSE(cf::has(cf::kWide4));
  ASSERT_TRUE(cf::force_level(cf::Level::Wide4));
  EXPECT_TRUE(cf::has(cf::kWide4));
  EXPECT_FALSE(cf::has(cf::kAvx2));
  // The result must agree with the detected bit, so the test holds on any machine: a level the
  // hardware lacks is refused with false.
  EXPECT_EQ(cf::force_level(cf::Level::Avx2), (hw & cf::kAvx2) != 0);
  EXPECT_EQ(cf::force_level(cf::Level::Avx512), (hw & cf::kAvx512) != 0);
  EXPECT_FALSE(cf::has(cf::kAvx512Vbmi));
  EXPECT_EQ(cf::force_level(cf::Level::Avx512Vbmi), (hw & cf::kAvx512Vbmi) != 0);
  EXPECT_EQ(cf::active() & ~hw, 0u);  // never more than the hardware has
  // The forced level lasts until it is cleared, so without this call later tests in the same
  // process would see the narrowed set.
  cf::clear_forced_level();
  EXPECT_EQ(cf::active(), hw);
}

}  // namespace cpu_features_test
