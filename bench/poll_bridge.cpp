// ClientApp::poll_bridge applying one drain of 10,000 queued results, as a
// burst after a long frame would bring them: avatars and lock-queue
// snapshots in turn, with every tenth a finished operation (each with its
// notification). Prints the median of 15 drains and the per-event cost.
// No packaged peer exists: last, "ratio: X" = the 8.3 ms budget of one
// 120 Hz frame / the median drain.
//
// The client runs in an environment of its own below a temporary folder,
// with automatic updates off and headless.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client_environment.hpp"
#include "oslayer/env.hpp"
#include "vesk-client-ui/app/client_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace event = vesk_client_ui::ui::event;
using Clock = std::chrono::steady_clock;
using vesk_client_ui::app::ClientApp;

constexpr int kEvents = 10'000;
constexpr int kDrains = 15;
constexpr double kFrameBudgetMs = 1000.0 / 120.0;

void queue_burst(ClientApp& app) {
  const auto sender = app.bridge.event_sender();
  std::vector<vesk_client::records::PendingLockRequest> queue(5);
  for (int i = 0; i < kEvents; ++i) {
    if (i % 10 == 9) {
      sender.send(event::OperationFinished{false, "Lock", fmt::format("Locked /Art/asset{}.psd", i % 100)});
    } else if (i % 2 == 0) {
      sender.send(event::AvatarLoaded{fmt::format("user{}", i % 50), "h", 16, std::vector<std::uint8_t>(16 * 16 * 4)});
    } else {
      sender.send(event::LockQueueLoaded{queue});
    }
  }
}

}  // namespace

int main() {
  const fs::path home = fs::temp_directory_path() / fmt::format("vesk-bench-poll-{}", Clock::now().time_since_epoch().count());
  std::vector<double> drains_ms;
  {
    oslayer::env::ScopedVariables env(vesk_bench::client_environment(home));
    auto made = ClientApp::make({});
    if (!made) {
      fmt::print(stderr, "client: {}\n", made.error());
      return 1;
    }
    ClientApp& app = **made;
    for (int round = 0; round < kDrains + 1; ++round) {
      queue_burst(app);
      app.notifications.items.clear();
      app.notifications.ids.clear();
      app.pending_avatars.clear();
      const auto start = Clock::now();
      app.poll_bridge();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (round > 0) drains_ms.push_back(ms);  // the first warms the allocator
    }
  }
  fs::remove_all(home);
  std::sort(drains_ms.begin(), drains_ms.end());
  const double median = drains_ms[drains_ms.size() / 2];
  fmt::print("events per drain: {}\n", kEvents);
  fmt::print("drain median: {:.3f} ms (min {:.3f}, max {:.3f})\n", median, drains_ms.front(), drains_ms.back());
  fmt::print("per event: {:.3f} us\n", median * 1000.0 / kEvents);
  fmt::print("ratio: {:.2f}\n", kFrameBudgetMs / median);
  return 0;
}
