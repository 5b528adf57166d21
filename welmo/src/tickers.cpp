#include "welmo/tickers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "welmo-arena/hash.hpp"

namespace welmo::tickers {

namespace {

[[nodiscard]] Duration throttled_step(Duration period) {
  const float secs = std::max(std::chrono::duration<float>(period).count(), 0.033f) * 1.5f;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<float>(secs));
}

}  // namespace

std::optional<Duration> FrameTickers::tick(Instant now, bool throttled) {
  std::optional<Duration> best;
  for (FrameTicker& t : tickers) {
    const Duration step = throttled ? throttled_step(t.period) : t.period;
    if (now < t.due) {
      t.fired = false;
    } else {
      t.fired = true;
      if (step <= Duration::zero()) {
        // Advancing by nothing would never get past now: due every frame.
        t.due = now;
      } else {
        const auto behind = now - t.due;
        t.due += step * (behind / step + 1);
      }
    }
    const Duration left = std::max(std::chrono::duration_cast<Duration>(t.due - now), Duration::zero());
    if (!best || left < *best) best = left;
  }
  return best;
}

std::size_t FrameTickers::end_frame(std::uint64_t frame_number) {
  const auto before = tickers.size();
  std::erase_if(tickers, [&](const FrameTicker& t) {
    const std::uint64_t age = frame_number > t.touched ? frame_number - t.touched : 0;
    return t.transient && age >= 2;
  });
  return before - tickers.size();
}

std::optional<Duration> devtools_wake_deadline(std::span<const double> toast_seconds) {
  std::optional<double> t;
  for (double v : toast_seconds) {
    if (!std::isfinite(v) || v <= 0.0) continue;
    if (!t || v < *t) t = v;
  }
  if (!t) return std::nullopt;
  const double wake = std::max(*t > 0.35 ? *t - 0.35 : *t, 0.016);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wake));
}

std::size_t DepartureKeyHash::operator()(const DepartureKey& k) const noexcept {
  return static_cast<std::size_t>(welmo_arena::hash::mix(k.a, k.b));
}

void DepartureHooks::reset() {
  touched.clear();
  counter = 0;
  counter2 = 0;
  min_tracker = std::numeric_limits<std::uint64_t>::max();
  seen.clear();
  previous_set = std::move(current_set);
  current_set.clear();
}

std::size_t DepartureHooks::run(welmo_core::context::Context& ctx) {
  std::vector<DepartureKey> last = std::move(previous);
  std::size_t called = 0;
  for (const DepartureKey& key : last) {
    if (touched.contains(key)) continue;
    if (auto it = hooks.find(key); it != hooks.end()) {
      it->second(ctx, key.a, key.b);
      ++called;
    }
  }
  last.clear();
  last.insert(last.end(), touched.begin(), touched.end());
  previous = std::move(last);
  touched.clear();
  return called;
}

}  // namespace welmo::tickers
