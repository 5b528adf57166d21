#include "oslayer/clock.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace oslayer::clock {

namespace {

using namespace std::chrono;

// Floor division, so times before the epoch land in the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// What ScopedWallClockShift adds to the system's wall clock.
std::atomic<std::int64_t> wall_shift_ns{0};

system_clock::time_point wall_now() {
  return system_clock::now() + duration_cast<system_clock::duration>(
                                   nanoseconds(wall_shift_ns.load(std::memory_order_relaxed)));
}

}  // namespace

ScopedWallClockShift::ScopedWallClockShift(std::chrono::nanoseconds offset) : offset_(offset) {
  wall_shift_ns.fetch_add(offset_.count(), std::memory_order_relaxed);
}

ScopedWallClockShift::~ScopedWallClockShift() { wall_shift_ns.fetch_sub(offset_.count(), std::memory_order_relaxed); }

MonotonicTime monotonic_now() { return steady_clock::now(); }

std::uint64_t monotonic_nanos() {
  return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t unix_now_nanos() {
  return duration_cast<nanoseconds>(wall_now().time_since_epoch()).count();
}

std::int64_t unix_now_millis() {
  return duration_cast<milliseconds>(wall_now().time_since_epoch()).count();
}

std::int64_t unix_now_secs() {
  return duration_cast<seconds>(wall_now().time_since_epoch()).count();
}

UtcTime utc_from_unix_nanos(std::int64_t unix_ns) {
  const std::int64_t secs = floor_div(unix_ns, 1'000'000'000);
  UtcTime t = utc_from_unix_secs(secs);
  t.nanos = static_cast<std::uint32_t>(unix_ns - secs * 1'000'000'000);
  return t;
}

UtcTime utc_from_unix_secs(std::int64_t unix_secs) {
  // Stored times can be anything; the calendar arithmetic overflows far
  // outside these years, so they are clamped to 0001-01-01 .. 9999-12-31.
  constexpr std::int64_t first = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t last = 253402300799;   // 9999-12-31T23:59:59Z
  unix_secs = std::clamp(unix_secs, first, last);
  const std::int64_t days = floor_div(unix_secs, 86400);
  const std::int64_t rem = unix_secs - days * 86400;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  UtcTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<std::uint32_t>(rem / 3600);
  t.minute = static_cast<std::uint32_t>(rem % 3600 / 60);
  t.second = static_cast<std::uint32_t>(rem % 60);
  return t;
}

UtcTime utc_now() { return utc_from_unix_nanos(unix_now_nanos()); }

std::string compact_timestamp(const UtcTime& t) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

}  // namespace oslayer::clock
