#pragma once
// Clocks: a monotonic one for timeouts and durations, and the UTC wall clock
// for stored times and for names such as "20261218-101010".

#include <chrono>
#include <cstdint>
#include <string>

namespace oslayer::clock {

using MonotonicTime = std::chrono::steady_clock::time_point;

MonotonicTime monotonic_now();
// Nanoseconds on the monotonic clock (an arbitrary origin).
std::uint64_t monotonic_nanos();

std::int64_t unix_now_nanos();
std::int64_t unix_now_millis();
std::int64_t unix_now_secs();

// For tests: while alive, the wall clock above (and utc_now) reads `offset`
// later than the system's, as if that much time had passed since; file
// times the system writes and the monotonic clock are untouched. Process-
// wide, all threads; shifts add up and must end in reverse order.
class ScopedWallClockShift {
 public:
  explicit ScopedWallClockShift(std::chrono::nanoseconds offset);
  ~ScopedWallClockShift();
  ScopedWallClockShift(const ScopedWallClockShift&) = delete;
  ScopedWallClockShift& operator=(const ScopedWallClockShift&) = delete;

 private:
  std::chrono::nanoseconds offset_;
};

struct UtcTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// The calendar breakdown of a unix time (times before 1970 included; times
// outside the years 1..9999 are clamped to that range).
UtcTime utc_from_unix_nanos(std::int64_t unix_ns);
UtcTime utc_from_unix_secs(std::int64_t unix_secs);
UtcTime utc_now();

// "%Y%m%d-%H%M%S", e.g. "20261218-101010".
std::string compact_timestamp(const UtcTime& t);

}  // namespace oslayer::clock
