#pragma once
// The process-wide queue of what assistive technology asked widgets to do:
// UI Automation calls arrive on their own threads and queue here; the frame
// pump drains the queue on the UI thread and hands each action to the
// runner.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::a11y_actions {

inline constexpr std::size_t kMaxQueuedActions = 64;

struct QueuedAction {
  std::uint64_t node = 0;
  welmo_platform::window_handler::A11yAction action;
};

// Appends the action unless 64 are already waiting (then it is dropped);
// whether it was queued. Does not wake the window.
bool queue_a11y_action(std::uint64_t node, welmo_platform::window_handler::A11yAction action);
// Moves every queued action, in order, to the end of `out`.
void drain_a11y_actions(std::vector<QueuedAction>& out);

}  // namespace welmo_platform::a11y_actions
