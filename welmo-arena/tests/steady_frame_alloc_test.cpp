// A steady frame loop must not touch the heap once the arenas have grown to
// the frame's working set. This program replaces the global allocation
// functions to count calls.
#include "welmo-arena/frame_arena.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vesk-testing/counting_allocator.hpp"

namespace steady_frame_alloc_test {

using welmo_arena::frame_arena::FrameArenas;

void run_frame(FrameArenas& arenas, int frame) {
  auto& arena = arenas.arena();
  for (int i = 0; i < 400; ++i) {
    auto span = arena.alloc_fmt("item {} of frame {}", i, frame);
    ASSERT_TRUE(span.has_value());
    ASSERT_FALSE(arena.resolve(*span).empty());
    ASSERT_TRUE(arena.alloc(48, 16).has_value());
  }
  // One large block per frame pushes the arena past its first chunk.
  ASSERT_TRUE(arena.alloc(300 * 1024, 64).has_value());
  arena.alloc_text("a label that is stored by copy");
  auto label = welmo_arena::frame_arena::format_short_label(arena, "{} / {}", frame, 1000000 + frame);
  ASSERT_FALSE(label.view().empty());
  arenas.flip();
}

TEST(SteadyFrame, ArenaUseAllocatesNothingAfterWarmUp) {
  FrameArenas arenas = FrameArenas::make(welmo_arena::frame_arena::kContextArenaBytes);
  for (int frame = 0; frame < 8; ++frame) run_frame(arenas, frame);
  const long before = vesk_testing::allocations::count();
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int frame = 8; frame < 208; ++frame) run_frame(arenas, frame);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
}

}  // namespace steady_frame_alloc_test
