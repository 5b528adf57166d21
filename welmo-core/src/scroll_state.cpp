#include "welmo-core/scroll_state.hpp"

#include <algorithm>

#include "oslayer/numeric.hpp"

namespace welmo_core::scroll_state {

ScrollStates::ScrollStates() : scroll_index(id_table::IdTable::with_capacity(512)) { scroll_states.reserve(256); }

ScrollRecord& ScrollStates::get(id::WidgetId id, std::uint64_t frame) {
  if (auto pos = scroll_index.get(id)) {
    ScrollRecord& r = scroll_states[*pos].record;
    r.last_used = frame;
    return r;
  }
  scroll_states.push_back({id, ScrollRecord{0, frame, {0, 0, 0}}});
  scroll_index.insert(id, static_cast<std::uint32_t>(scroll_states.size() - 1));
  return scroll_states.back().record;
}

void sweep_scroll_states(ScrollStates& states, const id_table::IdTable& prev_index, std::uint64_t frame) {
  auto& list = states.scroll_states;
  std::erase_if(list, [&](const ScrollStateEntry& e) {
    const bool on_screen = prev_index.get(e.id).has_value();
    return !on_screen && oslayer::numeric::sat_sub(frame, e.record.last_used) > kScrollStateMaxAge;
  });
  states.scroll_index.clear();
  for (std::size_t i = 0; i < list.size(); ++i) states.scroll_index.insert(list[i].id, static_cast<std::uint32_t>(i));
}

}  // namespace welmo_core::scroll_state
