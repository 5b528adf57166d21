// A steady UI allocates nothing per frame: once tables, arenas and lists have
// grown to the frame's working set, a frame of id derivation, id-table use,
// springs, ripples, key consumption and mesh submission must not touch the
// heap. This program replaces the global allocation functions to count calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "welmo-arena/frame_arena.hpp"
#include "welmo-core/id.hpp"
#include "welmo-core/id_table.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-core/ripple.hpp"
#include "welmo-core/spring.hpp"
#include "welmo-math/mesh.hpp"

#include "vesk-testing/counting_allocator.hpp"

namespace steady_frame_alloc_test {

using namespace welmo_core;

// Kept across frames so that containers reuse the storage they have already grown. A frame makes
// up to 750 insertions into focusable against a requested 512, so any growth there has to happen
// during warm-up.
struct FrameState {
  welmo_core::id::IdStack ids = welmo_core::id::IdStack::make();
  welmo_core::id_table::IdTable prev_index = welmo_core::id_table::IdTable::with_capacity(2048);
  welmo_core::id_table::IdSet focusable = welmo_core::id_table::IdSet::with_capacity(512);
  welmo_core::spring::SpringAnimations springs;
  welmo_core::ripple::Ripples ripples;
  welmo_arena::frame_arena::FrameArenas arenas = welmo_arena::frame_arena::FrameArenas::make(welmo_arena::frame_arena::kContextArenaBytes);
  welmo_math::mesh::MeshLists meshes = welmo_math::mesh::MeshLists::make();
  std::vector<welmo_math::draw_cmd::DrawCmd> commands;
  std::vector<welmo_core::keys::KeyEvent> key_events;
  std::vector<welmo_core::keys::KeyRecord> key_records;
  std::uint64_t consumed_mask = 0;
  std::vector<std::uint8_t> consumed_more;
  std::uint64_t frame = 0;
};

// Plays one frame: clear the lists, advance animations, do the work, then flip the arenas. It
// returns void because ASSERT_NE inside it needs a void function.
void run_frame(FrameState& s) {
  ++s.frame;
  s.ids.reset_to_root();
  s.focusable.clear();
  s.commands.clear();
  s.meshes.clear();
  s.key_events.clear();
  s.key_records.clear();
  s.consumed_mask = 0;
  s.consumed_more.clear();
  s.springs.frame = s.frame;
  s.springs.step_all(1.0f / 60);
  s.ripples.update(1.0f / 60);

  for (int k = 0; k < 80; ++k) {
    s.key_events.push_back({{}, {keys::kCharacter, 0, static_cast<std::uint32_t>('a' + k % 26)}, 1});
    s.key_records.push_back({{}, s.key_events.back().key, 1, 0, 0});
  }
  // Consumes indexes 0, 7, 14 up to 77. The last two, 70 and 77, lie beyond the 64 bits of
  // consumed_mask, so consumed_more is needed as well.
  for (std::size_t k = 0; k < s.key_events.size(); k += 7) {
    keys::consume_key(s.consumed_mask, s.consumed_more, k, s.key_events, s.key_records);
  }

  s.prev_index.clear();
  auto& arena = s.arenas.arena();
  for (std::uint32_t i = 0; i < 1500; ++i) {
    // Pushes at 0, 50, 100 and pops at 49, 99, 149, giving 30 balanced scopes, so the stack is
    // back at its root when the loop ends.
    if (i % 50 == 0) s.ids.push_str("panel");
    const welmo_core::id::WidgetId id = (i % 3 == 0) ? s.ids.counter_id() : s.ids.labelled_id("button");
    s.prev_index.insert(id ^ i, i);
    if (i % 2 == 0) s.focusable.insert(id ^ i);
    (void)s.prev_index.get(id);
    // The value passed here cycles through 0 to 6 with the frame number, so springs keep receiving
    // new values rather than settling into an idle state.
    if (i % 10 == 0) s.springs.animate(id, i % 3, static_cast<float>(s.frame % 7), 30, 0.8f);
    auto span = arena.alloc_fmt("label {}", i);
    (void)arena.resolve(span.value_or(welmo_arena::frame_arena::TextSpan{}));
    if (i % 50 == 49) s.ids.pop();
  }
  const float radii[4] = {4, 4, 4, 4};
  if (s.frame % 5 == 0) s.ripples.spawn(10, 10, {0, 0, 40, 20}, radii, 0xFF3366CCu, 30, 0.4f);
  s.ripples.paint({0, 0, 800, 600}, s.commands);

  const welmo_math::mesh::MeshVertex tri[3] = {{0, 0, 0, 0, 0xFFFFFFFFu}, {5, 0, 0, 0, 0xFFFFFFFFu}, {0, 5, 0, 0, 0xFFFFFFFFu}};
  const std::uint32_t idx[3] = {0, 1, 2};
  for (int m = 0; m < 20; ++m) {
    // Declared inside the loop, so a lease begins and ends 20 times a frame. add_mesh has to run
    // before the lease ends because it reads the leased vertices and indices.
    welmo_math::mesh::ThreadMeshScratch lease;
    ASSERT_NE(lease.get(), nullptr);
    lease.get()->vertices.assign(std::begin(tri), std::end(tri));
    lease.get()->indices.assign(std::begin(idx), std::end(idx));
    welmo_math::mesh::add_mesh(s.meshes, {0, 0, 100, 100}, 0, 0, lease.get()->vertices, lease.get()->indices, 0.5f, {});
  }
  // Falls on frames 120 and 240, both inside the measured stretch of frames 31 to 330, so
  // collection is held to the same zero-allocation rule.
  if (s.frame % 120 == 0) s.springs.gc(s.frame, 600);
  s.arenas.flip();
}

TEST(SteadyFrame, CoreStructuresAllocateNothingAfterWarmUp) {
  FrameState state;
  for (int i = 0; i < 30; ++i) run_frame(state);
  const long before = vesk_testing::allocations::count();
  // Without this check, a counter that never moves would make the zero difference below pass
  // without proving anything.
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int i = 0; i < 300; ++i) run_frame(state);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  // The commands are cleared in each frame, so this looks at frame 330 alone. That frame spawns a
  // ripple, as 330 is divisible by 5, which shows the measured work was not empty.
  EXPECT_FALSE(state.commands.empty());
}

}  // namespace steady_frame_alloc_test
