#pragma once
// Kernel objects under their Windows names: events, waitable timers, the
// waits over them, the performance counter and Sleep. Every waitable object
// lives in one checked handle table, so waiting on or closing a handle that
// is not open fails (WAIT_FAILED, FALSE) instead of touching freed memory,
// and the window layer's MsgWaitForMultipleObjectsEx waits on the same
// objects. An event is an eventfd: auto-reset events are consumed by the wait
// that sees them, manual-reset events stay signalled until ResetEvent.
//
//   HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
//   SetEvent(e);
//   WaitForSingleObjectEx(e, 100, FALSE);   // WAIT_OBJECT_0
//   CloseHandle(e);
//
//   HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
//   LARGE_INTEGER due{-40'000};              // relative, 100 ns units: 4 ms
//   SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
//
// A positive due time is absolute: a system time (FILETIME units, 100 ns
// since 1601 UTC) as GetSystemTimeAsFileTime gives it. Such a timer follows
// the system clock, so setting the clock forward past it makes it due; the
// change is seen the next time a wait over it wakes.
//
// Time comes from a replaceable clock: the system's monotonic clock, or a
// ManualClock that tests install, under which a wait with a limit jumps
// virtual time to the limit (or to the first timer due before it) instead of
// sleeping, while a wait without one still blocks for other threads' signals.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace oslayer::kernel {

using HANDLE = void*;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;

struct LARGE_INTEGER {
  std::int64_t QuadPart = 0;
};

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD CREATE_WAITABLE_TIMER_MANUAL_RESET = 0x1;
inline constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x2;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x1F0003;

// Last-error codes the layer sets.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;

// The calling thread's last error, as the failing calls of this layer and of
// the window layer set it.
DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

// Named events are not supported: a non-null name fails (null handle).
HANDLE CreateEventW(void* attributes, BOOL manual_reset, BOOL initial_state, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A timer is signalled once the clock reaches its due time; an auto-reset
// (synchronisation) timer is consumed by the wait that sees it. Due times are
// relative (negative, 100 ns units) on the monotonic clock, or absolute
// (positive: a system time) on the system clock; 0 is due at once. A
// non-zero period (milliseconds) re-arms it on the clock it was set on.
// Completion routines are not supported: a non-null one fails
// (ERROR_NOT_SUPPORTED).
HANDLE CreateWaitableTimerExW(void* attributes, const char16_t* name, DWORD flags, DWORD access);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period, void* completion_routine,
                      void* completion_arg, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

// Waits up to `milliseconds` for the object; alertable waits are treated as
// plain ones (no asynchronous procedure calls exist here).
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
// Waits for any one of the objects (WAIT_OBJECT_0 + its index, the lowest
// signalled index first), or with `wait_all` for all of them at once: the
// wait ends (WAIT_OBJECT_0) only at a moment when every object is signalled,
// and only then takes the auto-reset ones, so no object is consumed while
// another is still missing. An object named twice in a wait for all fails
// (ERROR_INVALID_PARAMETER), as on Windows.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                               BOOL alertable);
BOOL CloseHandle(HANDLE handle);

// The user's locale as a BCP 47 name ("pt-BR") from LC_ALL, LC_MESSAGES or
// LANG (the first one set and not empty; "pt_BR.UTF-8@euro" gives "pt-BR"):
// the units written with the terminator, or 0 for the "C" or "POSIX" locale,
// no locale, or a buffer too small.
int GetUserDefaultLocaleName(char16_t* buffer, int units);

// The current clock's system time: 100 ns units since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(FILETIME* time);

// Ticks of 100 ns on the current clock; the frequency is always 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
inline constexpr std::int64_t kPerformanceFrequency = 10'000'000;
void Sleep(DWORD milliseconds);
// Milliseconds on the current clock (message times).
DWORD GetTickCount();

// Handles created here and not yet closed.
[[nodiscard]] std::size_t open_handles() noexcept;

// The time source and blocking primitive under every wait.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic 100 ns ticks.
  virtual std::uint64_t now() = 0;
  // The system (wall) time in 100 ns units since 1601-01-01 UTC; it may jump
  // when the clock is set.
  virtual std::uint64_t system_time() = 0;
  virtual void sleep(std::uint64_t ticks) = 0;
  // Blocks until one of `fds` is readable (its index) or the clock reaches
  // `deadline` (-1); no deadline blocks until a descriptor is ready. -2 when
  // the descriptors cannot be waited on.
  virtual int block(std::span<const int> fds, std::optional<std::uint64_t> deadline) = 0;
};

// The system's monotonic clock (oslayer::clock::monotonic_nanos).
Clock& system_clock();
// The clock every wait, timer and counter uses now.
Clock& current_clock();
// Installs a clock (null restores the system clock). The clock must outlive
// its installation.
void set_clock(Clock* clock);

// Virtual time for tests: starts at `start` and moves only when a wait with a
// limit runs out, on sleep, or on advance. Its system time moves with it
// from 2026-01-01 00:00 UTC, and set_system_time sets that clock as a user
// would, leaving the monotonic time where it is.
class ManualClock final : public Clock {
 public:
  // 2026-01-01 00:00:00 UTC in FILETIME units.
  static constexpr std::uint64_t kSystemStart = 134'116'992'000'000'000ULL;
  explicit ManualClock(std::uint64_t start = 1'000'000'000) : now_(start), system_offset_(kSystemStart - start) {}
  std::uint64_t now() override { return now_.load(std::memory_order_acquire); }
  std::uint64_t system_time() override { return now() + system_offset_.load(std::memory_order_acquire); }
  void set_system_time(std::uint64_t filetime) {
    system_offset_.store(filetime - now(), std::memory_order_release);
  }
  void sleep(std::uint64_t ticks) override;
  int block(std::span<const int> fds, std::optional<std::uint64_t> deadline) override;
  void advance(std::uint64_t ticks) { now_.fetch_add(ticks, std::memory_order_acq_rel); }
  // Total ticks slept through sleep() (Sleep(1) adds 10,000).
  [[nodiscard]] std::uint64_t slept() const { return slept_.load(std::memory_order_acquire); }
  // Called when a wait without a limit finds nothing ready, before it
  // blocks: a test's script makes something ready there instead of hanging.
  // It answers whether it acted; the wait asks again until something is
  // ready or it declines, and then blocks. Set it before the waits start.
  void set_stall_handler(std::function<bool()> handler) { stall_ = std::move(handler); }

 private:
  std::function<bool()> stall_;
  std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> system_offset_;  // wraps: system time - now
  std::atomic<std::uint64_t> slept_{0};
};

// Installs a clock for a scope, restoring the previous one at its end.
class ClockOverride {
 public:
  explicit ClockOverride(Clock& clock);
  ~ClockOverride();
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  Clock* previous_;
};

namespace detail {
// The shared wait: any of `handles`, or one of `extra_fds` readable (index
// count + j), within `milliseconds`. `ready_first` is asked before each block
// and ends the wait with `count + extra_fds.size()` when it answers true.
using ReadyCheck = bool (*)(void* context);
DWORD wait_any(std::span<const HANDLE> handles, std::span<const int> extra_fds, DWORD milliseconds,
               ReadyCheck ready_first = nullptr, void* context = nullptr);
// The wait for all of `handles` at one moment; with `also_ready`, that
// check must answer true at that moment too (while it answers false the wait
// also wakes when one of `extra_fds` becomes readable). WAIT_OBJECT_0 once
// all were taken, WAIT_TIMEOUT or WAIT_FAILED.
DWORD wait_all(std::span<const HANDLE> handles, std::span<const int> extra_fds, DWORD milliseconds,
               ReadyCheck also_ready = nullptr, void* context = nullptr);
}  // namespace detail

}  // namespace oslayer::kernel
