#pragma once
// The window layer's queue read in a test until a condition holds.

#include <chrono>
#include <functional>

#include "oslayer/win32.hpp"

namespace oslayer::x11::test_support {

// Dispatches the layer's messages until `done` holds; bounded, so a lost
// event fails the test instead of hanging it.
inline bool pump_until(const std::function<bool()>& done) {
  namespace ow = oslayer::win32;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ow::MsgWaitForMultipleObjectsEx(0, nullptr, 20, ow::QS_ALLINPUT, 0);
    ow::MSG m;
    while (ow::PeekMessageW(&m, nullptr, 0, 0, ow::PM_REMOVE) != 0) {
      ow::TranslateMessage(&m);
      ow::DispatchMessageW(&m);
    }
  }
  return true;
}

}  // namespace oslayer::x11::test_support
