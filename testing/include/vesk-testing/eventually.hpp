#pragma once
// Waiting in tests for something another thread or process brings about.

#include <chrono>
#include <thread>

namespace vesk_testing {

// Polls until the predicate holds, up to a limit far above its normal time;
// false when the limit passed first.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vesk_testing
