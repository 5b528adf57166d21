#pragma once
// A bounded wait for a started program: its exit code, or -1 when it did not
// end within the bound (it is killed then, so a hung run cannot outlive the
// test). Header-only: its users are test programs of their own or a batch.

#include <signal.h>

#include <chrono>
#include <thread>

#include "oslayer/process.hpp"

namespace vesk_client_ui::test_support {

inline int wait_bounded(oslayer::process::Child& child, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    auto done = child.try_wait();
    if (!done) return -1;
    if (*done) return **done;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child.pid(), SIGKILL);
  (void)child.wait();
  return -1;
}

}  // namespace vesk_client_ui::test_support
