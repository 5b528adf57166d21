/*
 * Checks that a scroll record is created on the first request for an id, found again later with
 * its frame stamp renewed, and swept when it is old and missing from the previous frame's table.
 */
#include "welmo-core/scroll_state.hpp"

#include <gtest/gtest.h>

namespace scroll_state_test {

using welmo_core::id_table::IdTable;
using welmo_core::scroll_state::ScrollStates;

TEST(ScrollStates, CreatesOnceAndStampsEveryUse) {
  ScrollStates s;
  auto& r = s.get(42, 10);
  EXPECT_EQ(r.last_used, 10u);
  r.state[0] = 77;
  auto& again = s.get(42, 15);
  EXPECT_EQ(again.state[0], 77u);
  EXPECT_EQ(again.last_used, 15u);
  EXPECT_EQ(s.scroll_states.size(), 1u);
}

TEST(ScrollStates, SweepKeepsVisibleOrRecentRecordsInOrder) {
  ScrollStates s;
  s.get(1, 100);  // old, but on screen last frame
  s.get(2, 100);  // old and gone
  s.get(3, 400);  // exactly 600 frames old: kept
  s.get(4, 100);  // old and gone
  s.get(5, 900);
  IdTable prev = IdTable::with_capacity(16);
  prev.insert(1, 0);
  welmo_core::scroll_state::sweep_scroll_states(s, prev, 1000);
  ASSERT_EQ(s.scroll_states.size(), 3u);
  EXPECT_EQ(s.scroll_states[0].id, 1u);
  EXPECT_EQ(s.scroll_states[1].id, 3u);
  EXPECT_EQ(s.scroll_states[2].id, 5u);
  // Dropping ids 2 and 4 moves later records down, so the index has to follow: id 3 goes from
  // position 2 to 1, id 5 from 4 to 2.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(s.scroll_index.get(s.scroll_states[i].id), i);
  EXPECT_FALSE(s.scroll_index.get(2).has_value());
  // A swept id starts over.
  EXPECT_EQ(s.get(2, 1000).state[0], 0u);
  EXPECT_EQ(s.scroll_states.size(), 4u);
}

}  // namespace scroll_state_test
