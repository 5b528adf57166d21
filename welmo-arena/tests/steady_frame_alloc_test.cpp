// A steady frame loop must not touch the heap once the arenas have grown to
// the frame's working set. This program replaces the global allocation
// functions to count calls.
#include "welmo-arena/frame_arena.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t al = static_cast<std::size_t>(a);
  return std::aligned_alloc(al, (n + al - 1) / al * al);
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using welmo_arena::FrameArenas;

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
  auto label = welmo_arena::format_short_label(arena, "{} / {}", frame, 1000000 + frame);
  ASSERT_FALSE(label.view().empty());
  arenas.flip();
}

TEST(SteadyFrame, ArenaUseAllocatesNothingAfterWarmUp) {
  FrameArenas arenas = FrameArenas::make(welmo_arena::frame_arena::kContextArenaBytes);
  for (int frame = 0; frame < 8; ++frame) run_frame(arenas, frame);
  const long before = g_allocations.load();
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int frame = 8; frame < 208; ++frame) run_frame(arenas, frame);
  EXPECT_EQ(g_allocations.load() - before, 0);
}

}  // namespace
