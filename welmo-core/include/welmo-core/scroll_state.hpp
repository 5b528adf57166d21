#pragma once
// Per-id scroll state of the Context: one record per scrolling widget, found
// through an IdTable and kept across frames until the periodic sweep finds it
// neither on screen last frame nor used for 600 frames.

#include <cstdint>
#include <vector>

#include "welmo-core/id.hpp"
#include "welmo-core/id_table.hpp"

namespace welmo_core::scroll_state {

inline constexpr std::uint64_t kScrollStateMaxAge = 600;

// The words after the last-used frame belong to the scroll widgets.
struct ScrollRecord {
  std::uint64_t field = 0;
  std::uint64_t last_used = 0;
  std::uint64_t state[3] = {0, 0, 0};
};

struct ScrollStateEntry {
  id::WidgetId id = 0;
  ScrollRecord record;
};

struct ScrollStates {
  ScrollStates();

  // The record of id, created when missing; stamped with the frame. The
  // reference is valid until the next call that creates a record or sweeps.
  ScrollRecord& get(id::WidgetId id, std::uint64_t frame);

  std::vector<ScrollStateEntry> scroll_states;  // room for 256
  id_table::IdTable scroll_index;               // id -> position, 512 slots
};

// Keeps, in order, the records whose id is live in the previous-frame index or
// whose last use is at most 600 frames old, then rebuilds the index.
void sweep_scroll_states(ScrollStates& states, const id_table::IdTable& prev_index, std::uint64_t frame);

}  // namespace welmo_core::scroll_state
