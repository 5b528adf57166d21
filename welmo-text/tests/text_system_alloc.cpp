// Warm lookups allocate nothing: an ASCII-table hit, a glyph-cache hit, the
// cached lookup of the drawing code, line metrics, digit width and ellipsis. This program replaces the
// global allocation functions to count calls.
#include <gtest/gtest.h>

#include "oslayer/modules.hpp"
#include "welmo-text/text_system.hpp"

#include "vesk-testing/counting_allocator.hpp"

namespace text_system_alloc_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace text_system_alloc_test

namespace text_system_alloc_test {

using namespace welmo_text::text_system;

TEST(GlyphCacheAllocation, WarmLookupsTouchNoAllocator) {
  TextSystem ts = TextSystem::make();
  const std::uint32_t code_points[] = {'A', 'g', ' ', '~', 0xE9, 0x2713, 0x4E00};
  for (int round = 0; round < 2; ++round) {
    for (const std::uint32_t cp : code_points) {
      for (std::uint8_t bucket = 0; bucket < 4; ++bucket) {
        (void)ts.glyph(0, cp, false, 0, 13, size_key(13), bucket);
        (void)ts.cached_glyph(1, cp, 13, size_key(13), bucket);
      }
    }
    (void)ts.line_metrics(0, 13);
    (void)ts.digit_width_and_ellipsis(0, 13);
  }
  const long before = vesk_testing::allocations::count();
  float sum = 0;
  for (int i = 0; i < 1000; ++i) {
    for (const std::uint32_t cp : code_points) {
      const auto bucket = static_cast<std::uint8_t>(i % 4);
      sum += ts.glyph(0, cp, false, 0, 13, size_key(13), bucket).advance;
      sum += ts.cached_glyph(1, cp, 13, size_key(13), bucket).advance;
    }
    sum += ts.line_metrics(0, 13).ascent;
    sum += ts.digit_width_and_ellipsis(0, 13).first;
  }
  EXPECT_EQ(vesk_testing::allocations::count(), before);
  EXPECT_GT(sum, 0);
}

}  // namespace text_system_alloc_test

namespace text_system_alloc_test {

TEST(MeasureTextAllocation, WarmMeasureOfASeenLabelAllocatesNothing) {
  TextSystem ts = TextSystem::make();
  const char* const labels[] = {"Open", "Save as\u2026", "Commit 12 files", "a\nb", "\u05E9\u05DC\u05D5\u05DD"};
  for (const char* label : labels) {
    (void)ts.measure_text(label, 0, 13, false, 0);
    (void)ts.measure_text(label, 0, 13, true, 40);
  }
  const long before = vesk_testing::allocations::count();
  float sum = 0;
  for (int i = 0; i < 200; ++i) {
    for (const char* label : labels) {
      sum += ts.measure_text(label, 0, 13, false, 0).width;
      sum += ts.measure_text(label, 0, 13, true, 40).height;
    }
  }
  EXPECT_EQ(vesk_testing::allocations::count(), before);
  EXPECT_GT(sum, 0);
}

}  // namespace text_system_alloc_test
