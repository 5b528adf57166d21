#pragma once
// Small per-frame services of the runner that decide when an idle window
// must wake and that tidy up after content that stopped being drawn:
//
// - FrameTickers: periodic tickers registered by code inside a frame. The
//   runner advances them once per frame before the application draws; a
//   ticker whose time came is marked fired for that frame, and the time to
//   the next due ticker joins the window's next deadline.
// - devtools_wake_deadline: when the developer tools' toasts next need a frame.
// - DepartureHooks: keys touched during a frame, each with an optional hook
//   that runs at the end of the first frame in which the key was not touched.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "oslayer/clock.hpp"
#include "welmo-core/context.hpp"

namespace welmo::tickers {

using Instant = oslayer::clock::MonotonicTime;
using Duration = std::chrono::nanoseconds;

struct FrameTicker {
  Duration period{0};
  Instant due{};
  std::uint64_t identity = 0;  // chosen by the registering code
  std::uint64_t touched = 0;   // frame number of the last registration or refresh
  bool transient = false;      // removed once untouched for more than one frame
  bool fired = false;          // came due in this frame
};

class FrameTickers {
 public:
  std::vector<FrameTicker> tickers;
  std::uint64_t frame = 0;

  void begin_frame(std::uint64_t frame_number) noexcept { frame = frame_number; }
  // Marks the tickers that came due and advances them past now by whole
  // steps (missed ticks are not repeated). Throttled, the step is 1.5 x the
  // period taken as at least 33 ms. A zero step is due every frame. The
  // answer is the time until the next ticker is due, none for no tickers.
  [[nodiscard]] std::optional<Duration> tick(Instant now, bool throttled);
  // Removes the transient tickers untouched for more than one frame; the
  // answer is how many went.
  std::size_t end_frame(std::uint64_t frame_number);
};

// The next wake-up for the developer tools' toasts, from the remaining
// lifetimes and timing values (seconds) of the toasts queued and shown:
// 0.35 s before the earliest positive finite value (at it when it is
// 0.35 s or less), but never sooner than 16 ms. None without such a value.
[[nodiscard]] std::optional<Duration> devtools_wake_deadline(std::span<const double> toast_seconds);

struct DepartureKey {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  friend bool operator==(const DepartureKey&, const DepartureKey&) = default;
};

struct DepartureKeyHash {
  [[nodiscard]] std::size_t operator()(const DepartureKey& k) const noexcept;
};

// A hook gets the window's Context (its state map is where retained state
// is dropped) and the key's two values.
using DepartureHook = void (*)(welmo_core::context::Context& ctx, std::uint64_t a, std::uint64_t b);

class DepartureHooks {
 public:
  std::unordered_set<DepartureKey, DepartureKeyHash> touched;
  std::vector<DepartureKey> previous;
  std::unordered_map<DepartureKey, DepartureHook, DepartureKeyHash> hooks;
  // Per-frame bookkeeping for the touch operations.
  std::uint64_t counter = 0;
  std::uint64_t counter2 = 0;
  std::uint64_t min_tracker = UINT64_MAX;
  std::unordered_set<std::uint64_t> seen;
  std::unordered_set<std::uint64_t> current_set;
  std::unordered_set<std::uint64_t> previous_set;

  void touch(DepartureKey key) { touched.insert(key); }
  // The frame-start reset.
  void reset();
  // Calls the hook of every key of the previous frame not touched in this
  // one; this frame's keys become the previous ones. The answer is the
  // number of hooks called.
  std::size_t run(welmo_core::context::Context& ctx);
};

}  // namespace welmo::tickers
