// The UI bridge with its 4 workers: spawn -> drained event latency (p50, p99)
// with the UI thread polling drain, sustained events/s for a burst of tasks,
// and the wake posts per drained frame while 1,000 tasks finish and the UI
// thread draws a frame per wake. Beside them the same figures for a plain
// queue pair on a mutex and condition variables (4 threads taking jobs, a
// consumer waiting on the results). No packaged peer exists: last,
// "ratio: X" = the 1 ms budget of a task's hop to the UI / the bridge's p99.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-welmo-common/bridge/bridge.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vesk_welmo_common::bridge::Bridge;

// Shaped like the client's most common event: a flag, a title, an outcome.
struct Event {
  bool refresh = false;
  std::string title;
  std::expected<std::string, std::string> outcome;
};

vesk_client::runtime::Task<Event> finished(int i) {
  co_return Event{true, "Commit", "Committed r" + std::to_string(i)};
}

struct Figures {
  double p50_us = 0;
  double p99_us = 0;
  double events_per_s = 0;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Figures percentiles(std::vector<double> v, double events_per_s) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100], events_per_s};
}

constexpr int kWarmup = 500;
constexpr int kRounds = 20'000;
constexpr int kBurst = 200'000;

Figures bench_bridge() {
  auto made = Bridge<Event>::make([](std::uintptr_t) {});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::exit(1);
  }
  Bridge<Event>& bridge = *made;
  std::vector<double> lat;
  lat.reserve(kRounds);
  for (int i = 0; i < kWarmup + kRounds; ++i) {
    const auto start = Clock::now();
    bridge.spawn(finished(i));
    std::vector<Event> got;
    while ((got = bridge.drain()).empty()) {
    }
    if (i >= kWarmup) lat.push_back(micros(Clock::now() - start));
  }
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) bridge.spawn(finished(i));
  std::size_t received = 0;
  while (received < kBurst) received += bridge.drain().size();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return percentiles(std::move(lat), kBurst / seconds);
}

// The baseline: jobs to 4 threads through one mutex and condition variable,
// results back through another, the consumer waiting on it.
class CondvarPair {
 public:
  CondvarPair() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { work(); });
  }
  ~CondvarPair() {
    {
      std::lock_guard lock(jobs_mutex_);
      stop_ = true;
    }
    jobs_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(int i) {
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.push_back(i);
    }
    jobs_cv_.notify_one();
  }
  // Waits for at least one result; takes every result waiting.
  std::size_t take() {
    std::unique_lock lock(results_mutex_);
    results_cv_.wait(lock, [&] { return !results_.empty(); });
    std::deque<Event> out;
    out.swap(results_);
    return out.size();
  }

 private:
  void work() {
    for (;;) {
      int i = 0;
      {
        std::unique_lock lock(jobs_mutex_);
        jobs_cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_ && jobs_.empty()) return;
        i = jobs_.front();
        jobs_.pop_front();
      }
      Event e{true, "Commit", "Committed r" + std::to_string(i)};
      {
        std::lock_guard lock(results_mutex_);
        results_.push_back(std::move(e));
      }
      results_cv_.notify_one();
    }
  }

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<int> jobs_;
  bool stop_ = false;
  std::mutex results_mutex_;
  std::condition_variable results_cv_;
  std::deque<Event> results_;
  std::vector<std::thread> threads_;
};

Figures bench_condvar() {
  CondvarPair pair;
  std::vector<double> lat;
  lat.reserve(kRounds);
  for (int i = 0; i < kWarmup + kRounds; ++i) {
    const auto start = Clock::now();
    pair.submit(i);
    pair.take();
    if (i >= kWarmup) lat.push_back(micros(Clock::now() - start));
  }
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) pair.submit(i);
  std::size_t received = 0;
  while (received < kBurst) received += pair.take();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return percentiles(std::move(lat), kBurst / seconds);
}

// 1,000 tasks finishing while the UI thread sleeps until a wake and then
// drains once per frame, as the runner does.
void bench_wake_storm(double& posts_per_frame, double& events_per_frame, std::size_t& frames) {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t posts = 0;
  auto made = Bridge<Event>::make([&](std::uintptr_t) {
    {
      std::lock_guard lock(m);
      ++posts;
    }
    cv.notify_one();
  });
  Bridge<Event>& bridge = *made;
  bridge.set_repaint(0x1, nullptr);
  constexpr int kStorm = 1000;
  for (int i = 0; i < kStorm; ++i) bridge.spawn(finished(i));
  std::size_t received = 0;
  std::uint64_t seen = 0;
  frames = 0;
  while (received < kStorm) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return posts > seen; });
      seen = posts;
    }
    const std::size_t n = bridge.drain().size();
    if (n > 0) {
      ++frames;
      received += n;
    }
  }
  // Posts still on their way after the last event are counted too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(m);
  posts_per_frame = static_cast<double>(posts) / static_cast<double>(frames);
  events_per_frame = static_cast<double>(kStorm) / static_cast<double>(frames);
}

}  // namespace

int main() {
  const Figures bridge = bench_bridge();
  const Figures plain = bench_condvar();
  double posts_per_frame = 0, events_per_frame = 0;
  std::size_t frames = 0;
  bench_wake_storm(posts_per_frame, events_per_frame, frames);
  std::printf("spawn -> drained event, %d rounds (4 workers)\n", kRounds);
  std::printf("  bridge:            p50 %.1f us  p99 %.1f us  %.0f events/s (burst of %d)\n", bridge.p50_us,
              bridge.p99_us, bridge.events_per_s, kBurst);
  std::printf("  mutex + condvar:   p50 %.1f us  p99 %.1f us  %.0f events/s (burst of %d)\n", plain.p50_us,
              plain.p99_us, plain.events_per_s, kBurst);
  std::printf("wake storm of 1000 tasks: %zu frames, %.2f wake posts per drained frame, %.1f events per frame\n",
              frames, posts_per_frame, events_per_frame);
  std::printf("ratio: %.2f\n", 1000.0 / bridge.p99_us);
  return 0;
}
