// The icon painters run every frame for many widgets: they must not touch
// the heap, and the push variants must grow the caller's list at most once.
// This program replaces the global allocation functions to count calls.
#include <gtest/gtest.h>

#include <vector>

#include "vesk-testing/counting_allocator.hpp"
#include "welmo-theme/icons.hpp"

namespace icons_alloc_test {

using namespace welmo_theme::icons;

TEST(IconAllocations, PaintersAllocateNothing) {
  std::vector<welmo_math::draw_cmd::DrawCmd> list;
  // Reserved before the count is read, so this allocation is not charged to the painters. One
  // round of pushes has to fit, since growing the list would be counted.
  list.reserve(4096);
  const IconRect clip{0, 0, 800, 600};
  std::uint32_t total = 0;
  const long before = vesk_testing::allocations::count();
  for (int round = 0; round < 3; ++round) {
    // clear() keeps the capacity, so later rounds reuse the same storage.
    list.clear();
    for (int i = 0; i < kIconCount; ++i) {
      const auto id = static_cast<IconId>(i);
      // The modulo pairs the last icon with the first, which keeps the id inside the set.
      const auto next = static_cast<IconId>((i + 1) % kIconCount);
      const IconRect rect{static_cast<float>(i % 10) * 24, static_cast<float>(i / 10) * 24, 20, 20};
      total += paint_icon(id, rect, clip, 0xFFFFFFFFu, 1.5f, IconWeight::Regular).count;
      total += paint_icon_faded(id, rect, clip, 0xFFFFFFFFu, 1, IconWeight::Bold, 0.5f).count;
      total += paint_icon_transition(id, next, rect, clip, 0xFFFFFFFFu, 1, IconWeight::Regular, 0.4f).count;
      // The same icon on both ends takes the self-drawing or fade-in path, not the cross-fade.
      total += paint_icon_transition(id, id, rect, clip, 0xFFFFFFFFu, 1, IconWeight::Regular, 0.6f).count;
      total += paint_icon_animated(id, rect, clip, 0xFFFFFFFFu, 2, IconWeight::Light, 0.8f).count;
      push_icon(id, rect, clip, 0xFFFFFFFFu, 1, list);
      push_icon_transition(IconId::Play, IconId::Pause, rect, clip, 0xFFFFFFFFu, 1, IconWeight::Regular, 0.5f, list);
      push_icon_animated(id, rect, clip, 0xFFFFFFFFu, 1, IconWeight::Regular, 1.7f, list);
      push_item_icon(0, 1, rect, 0xFFFFFFFFu, 1, 0, 0.3f, list);
      push_item_icon_small(82, 0, rect, 0xFFFFFFFFu, 1, 0, 0.3f, list);
    }
  }
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  // Painters that drew nothing would also allocate nothing, so the test asks for some output.
  EXPECT_GT(total, 0u);
  EXPECT_GT(list.size(), 0u);
}

// The list starts without storage, so one allocation is unavoidable. Appending the twelve commands
// one by one without reserving would regrow it several times.
TEST(IconAllocations, PushGrowsTheListOnce) {
  std::vector<welmo_math::draw_cmd::DrawCmd> list;
  const long before = vesk_testing::allocations::count();
  push_icon(IconId::Sparkle, {0, 0, 24, 24}, {0, 0, 100, 100}, 0xFFFFFFFFu, 1, list);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 1);
  EXPECT_EQ(list.size(), 12u);
}

}  // namespace icons_alloc_test
