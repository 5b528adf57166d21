#include "welmo-platform/a11y_actions.hpp"

#include <iterator>
#include <mutex>

namespace welmo_platform::a11y_actions {

using welmo_platform::window_handler::A11yAction;

namespace {
struct Queue {
  std::mutex mutex;
  std::vector<QueuedAction> actions;
};
Queue& queue() {
  static auto* q = new Queue;  // outlives every provider thread
  return *q;
}
}  // namespace

bool queue_a11y_action(std::uint64_t node, A11yAction action) {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  if (q.actions.size() >= kMaxQueuedActions) return false;
  q.actions.push_back(QueuedAction{node, std::move(action)});
  return true;
}

void drain_a11y_actions(std::vector<QueuedAction>& out) {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  out.insert(out.end(), std::make_move_iterator(q.actions.begin()), std::make_move_iterator(q.actions.end()));
  q.actions.clear();
}

}  // namespace welmo_platform::a11y_actions
