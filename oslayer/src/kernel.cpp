#include "oslayer/kernel.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "oslayer/clock.hpp"

namespace oslayer::kernel {
namespace {

constexpr std::uint64_t kTicksPerMs = 10'000;

struct Object {
  enum class Kind : std::uint8_t { Event, Timer } kind = Kind::Event;
  bool manual_reset = false;
  // Event: the eventfd. Timer: unused.
  int fd = -1;
  // Timer state, under the table mutex. An absolute timer's due time is on
  // the clock's system time, a relative one's on its monotonic time.
  std::optional<std::uint64_t> due;
  std::uint64_t period = 0;  // ticks
  bool absolute = false;
  bool signalled = false;

  ~Object() {
    if (fd >= 0) ::close(fd);
  }
};

struct Table {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<Object>> objects;
};

Table& table() {
  static auto* t = new Table;
  return *t;
}

HANDLE add(std::shared_ptr<Object> o) {
  HANDLE h = o.get();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.objects.emplace(h, std::move(o));
  return h;
}

// The object behind an open handle, or null.
std::shared_ptr<Object> lookup(HANDLE h) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(h);
  return it == t.objects.end() ? nullptr : it->second;
}

thread_local DWORD last_error = ERROR_SUCCESS;

std::atomic<Clock*> installed{nullptr};

bool fd_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return r == 1;
}

// Takes one signal of an auto-reset event; false when another waiter got it.
bool consume_event(int fd) {
  std::uint64_t v;
  ssize_t r;
  while ((r = ::read(fd, &v, sizeof v)) < 0 && errno == EINTR) {
  }
  return r == sizeof v;
}

// The clock's two times, read once for a round of checks.
struct Now {
  std::uint64_t monotonic = 0;
  std::uint64_t system = 0;
  [[nodiscard]] std::uint64_t of(const Object& o) const { return o.absolute ? system : monotonic; }
};

Now read_now(Clock& c) { return {c.now(), c.system_time()}; }

// Moves a timer whose due time has come to signalled, re-arming a periodic
// one. Under the table mutex.
void timer_update(Object& o, const Now& now) {
  const std::uint64_t t = now.of(o);
  if (!o.due || t < *o.due) return;
  o.signalled = true;
  if (o.period > 0) {
    // Periods missed while nobody waited collapse into one signal.
    const std::uint64_t late = (t - *o.due) / o.period + 1;
    o.due = *o.due + late * o.period;
  } else {
    o.due.reset();
  }
}

// Whether the object is signalled now, consuming it when auto-reset. Timers
// are checked against `now` under the table mutex.
bool try_acquire(Object& o, const Now& now) {
  if (o.kind == Object::Kind::Event) {
    if (!fd_readable(o.fd)) return false;
    return o.manual_reset || consume_event(o.fd);
  }
  std::lock_guard lock(table().mutex);
  timer_update(o, now);
  if (!o.signalled) return false;
  if (!o.manual_reset) o.signalled = false;
  return true;
}

// The first monotonic time at which one of the timers (of those `wanted`
// picks) falls due. An absolute timer's system due time is taken as that
// far ahead on the monotonic clock; a change of the system clock meanwhile
// is seen when the wait wakes.
template <class Wanted>
std::optional<std::uint64_t> next_due(const std::vector<std::shared_ptr<Object>>& objects, const Now& now,
                                      Wanted&& wanted) {
  std::lock_guard lock(table().mutex);
  std::optional<std::uint64_t> d;
  for (const auto& o : objects) {
    if (o->kind != Object::Kind::Timer || !o->due || !wanted(*o)) continue;
    const std::uint64_t t = now.of(*o);
    const std::uint64_t ahead = *o->due > t ? *o->due - t : 0;
    const std::uint64_t at = ahead > UINT64_MAX - now.monotonic ? UINT64_MAX : now.monotonic + ahead;
    d = d ? std::min(*d, at) : at;
  }
  return d;
}

std::optional<std::uint64_t> next_due(const std::vector<std::shared_ptr<Object>>& objects, const Now& now) {
  return next_due(objects, now, [](const Object&) { return true; });
}

// The objects behind open handles, or none (ERROR_INVALID_HANDLE).
std::optional<std::vector<std::shared_ptr<Object>>> lookup_all(std::span<const HANDLE> handles) {
  std::vector<std::shared_ptr<Object>> objects;
  objects.reserve(handles.size());
  for (HANDLE h : handles) {
    auto o = lookup(h);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return std::nullopt;
    }
    objects.push_back(std::move(o));
  }
  return objects;
}

std::optional<std::uint64_t> deadline_of(Clock& c, DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return c.now() + static_cast<std::uint64_t>(milliseconds) * kTicksPerMs;
}

// Whether the object would satisfy a wait now, without taking it. Under
// the table mutex for timers.
bool ready_now(Object& o, const Now& now) {
  if (o.kind == Object::Kind::Event) return fd_readable(o.fd);
  timer_update(o, now);
  return o.signalled;
}

// Takes every object at once when all are signalled. Timers cannot change
// under the table mutex, but another waiter may take an auto-reset event
// between the check and the read: then the events already taken are put
// back and the round fails.
bool try_acquire_all(const std::vector<std::shared_ptr<Object>>& objects, const Now& now) {
  std::lock_guard lock(table().mutex);
  for (const auto& o : objects)
    if (!ready_now(*o, now)) return false;
  std::vector<int> taken;
  for (const auto& o : objects) {
    if (o->kind != Object::Kind::Event || o->manual_reset) continue;
    if (!consume_event(o->fd)) {
      const std::uint64_t one = 1;
      for (int fd : taken) (void)!::write(fd, &one, sizeof one);
      return false;
    }
    taken.push_back(o->fd);
  }
  for (const auto& o : objects)
    if (o->kind == Object::Kind::Timer && !o->manual_reset) o->signalled = false;
  return true;
}

class SystemClock final : public Clock {
 public:
  std::uint64_t now() override { return clock::monotonic_nanos() / 100; }
  std::uint64_t system_time() override {
    // 1601 to 1970 in 100 ns units.
    constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ULL;
    const std::int64_t ns = clock::unix_now_nanos();
    return ns < 0 ? kUnixEpoch - static_cast<std::uint64_t>(-ns) / 100 : kUnixEpoch + static_cast<std::uint64_t>(ns) / 100;
  }
  void sleep(std::uint64_t ticks) override {
    timespec ts{static_cast<time_t>(ticks / 10'000'000), static_cast<long>((ticks % 10'000'000) * 100)};
    while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
  }
  int block(std::span<const int> fds, std::optional<std::uint64_t> deadline) override {
    std::vector<pollfd> p(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) p[i] = {fds[i], POLLIN, 0};
    for (;;) {
      timespec ts{};
      timespec* limit = nullptr;
      if (deadline) {
        const std::uint64_t t = now();
        if (t >= *deadline) return -1;
        const std::uint64_t left = *deadline - t;
        ts = {static_cast<time_t>(left / 10'000'000), static_cast<long>((left % 10'000'000) * 100)};
        limit = &ts;
      }
      const int r = ::ppoll(p.data(), p.size(), limit, nullptr);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -2;
      for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i].revents != 0) return static_cast<int>(i);
      // A timeout: the loop re-checks the deadline against the clock.
    }
  }
};

}  // namespace

int ManualClock::block(std::span<const int> fds, std::optional<std::uint64_t> deadline) {
  std::vector<pollfd> p(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) p[i] = {fds[i], POLLIN, 0};
  const auto ready = [&](int timeout) -> int {
    int r;
    while ((r = ::poll(p.data(), p.size(), timeout)) < 0 && errno == EINTR) {
    }
    if (r < 0) return -2;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i].revents != 0) return static_cast<int>(i);
    return -1;
  };
  const int r = ready(0);
  if (r != -1) return r;
  if (deadline) {
    // Virtual time never runs backwards.
    std::uint64_t cur = now_.load(std::memory_order_acquire);
    while (cur < *deadline && !now_.compare_exchange_weak(cur, *deadline, std::memory_order_acq_rel)) {
    }
    return -1;
  }
  // Each scripted step may or may not make something ready; the script ends
  // by making something ready.
  while (stall_ && stall_()) {
    if (const int now_ready = ready(0); now_ready != -1) return now_ready;
  }
  return ready(-1);
}

void ManualClock::sleep(std::uint64_t ticks) {
  slept_.fetch_add(ticks, std::memory_order_acq_rel);
  advance(ticks);
}

Clock& system_clock() {
  static auto* c = new SystemClock;
  return *c;
}

Clock& current_clock() {
  Clock* c = installed.load(std::memory_order_acquire);
  return c != nullptr ? *c : system_clock();
}

void set_clock(Clock* c) { installed.store(c, std::memory_order_release); }

ClockOverride::ClockOverride(Clock& c) : previous_(installed.load(std::memory_order_acquire)) { set_clock(&c); }
ClockOverride::~ClockOverride() { set_clock(previous_); }

DWORD GetLastError() noexcept { return last_error; }
void SetLastError(DWORD code) noexcept { last_error = code; }

HANDLE CreateEventW(void*, BOOL manual_reset, BOOL initial_state, const char16_t* name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const int fd = ::eventfd(initial_state ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto o = std::make_shared<Object>();
  o->fd = fd;
  o->manual_reset = manual_reset != FALSE;
  return add(std::move(o));
}

BOOL SetEvent(HANDLE h) {
  auto e = lookup(h);
  if (!e || e->kind != Object::Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Saturates at one signal: an event is either set or not.
  if (fd_readable(e->fd)) return TRUE;
  const std::uint64_t one = 1;
  return ::write(e->fd, &one, sizeof one) == sizeof one ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE h) {
  auto e = lookup(h);
  if (!e || e->kind != Object::Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  consume_event(e->fd);
  return TRUE;
}

HANDLE CreateWaitableTimerExW(void*, const char16_t* name, DWORD flags, DWORD) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto o = std::make_shared<Object>();
  o->kind = Object::Kind::Timer;
  o->manual_reset = (flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0;
  return add(std::move(o));
}

BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER* due, LONG period, void* routine, void*, BOOL) {
  auto t = lookup(h);
  if (!t || t->kind != Object::Kind::Timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (due == nullptr || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (routine != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Clock& c = current_clock();
  const bool absolute = due->QuadPart > 0;
  std::uint64_t at;
  if (absolute) {
    at = static_cast<std::uint64_t>(due->QuadPart);
  } else {
    // INT64_MIN has no positive counterpart: it is as late as a timer can be.
    const std::uint64_t rel = due->QuadPart == INT64_MIN ? static_cast<std::uint64_t>(INT64_MAX)
                                                         : static_cast<std::uint64_t>(-due->QuadPart);
    const std::uint64_t now = c.now();
    at = rel > UINT64_MAX - now ? UINT64_MAX : now + rel;
  }
  std::lock_guard lock(table().mutex);
  t->due = at;
  t->absolute = absolute;
  t->period = static_cast<std::uint64_t>(period) * kTicksPerMs;
  t->signalled = false;
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE h) {
  auto t = lookup(h);
  if (!t || t->kind != Object::Kind::Timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(table().mutex);
  t->due.reset();
  return TRUE;
}

namespace detail {

DWORD wait_any(std::span<const HANDLE> handles, std::span<const int> extra_fds, DWORD milliseconds,
               ReadyCheck ready_first, void* context) {
  auto found = lookup_all(handles);
  if (!found) return WAIT_FAILED;
  const std::vector<std::shared_ptr<Object>>& objects = *found;
  // Events block on their descriptors, the extras after them.
  std::vector<int> fds;
  for (const auto& o : objects)
    if (o->kind == Object::Kind::Event) fds.push_back(o->fd);
  const std::size_t first_extra = fds.size();
  fds.insert(fds.end(), extra_fds.begin(), extra_fds.end());

  Clock& c = current_clock();
  const std::optional<std::uint64_t> deadline = deadline_of(c, milliseconds);
  const auto count = static_cast<DWORD>(objects.size());
  for (;;) {
    if (ready_first != nullptr && ready_first(context)) return WAIT_OBJECT_0 + count + static_cast<DWORD>(extra_fds.size());
    const Now now = read_now(c);
    for (std::size_t i = 0; i < objects.size(); ++i)
      if (try_acquire(*objects[i], now)) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    std::optional<std::uint64_t> limit = deadline;
    if (auto due = next_due(objects, now)) limit = limit ? std::min(*limit, *due) : *due;
    if (deadline && now.monotonic >= *deadline) return WAIT_TIMEOUT;
    const int r = c.block(fds, limit);
    if (r == -2) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (r >= 0 && static_cast<std::size_t>(r) >= first_extra)
      return WAIT_OBJECT_0 + count + static_cast<DWORD>(static_cast<std::size_t>(r) - first_extra);
    // An event became readable or a limit passed: the next round decides
    // (another waiter may have taken an auto-reset signal meanwhile).
  }
}

DWORD wait_all(std::span<const HANDLE> handles, std::span<const int> extra_fds, DWORD milliseconds,
               ReadyCheck also_ready, void* context) {
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (std::find(handles.begin() + static_cast<std::ptrdiff_t>(i) + 1, handles.end(), handles[i]) != handles.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  auto found = lookup_all(handles);
  if (!found) return WAIT_FAILED;
  const std::vector<std::shared_ptr<Object>>& objects = *found;
  Clock& c = current_clock();
  const std::optional<std::uint64_t> deadline = deadline_of(c, milliseconds);
  std::vector<int> fds;
  for (;;) {
    const bool extra_ready = also_ready == nullptr || also_ready(context);
    const Now now = read_now(c);
    if (extra_ready && try_acquire_all(objects, now)) return WAIT_OBJECT_0;
    if (deadline && now.monotonic >= *deadline) return WAIT_TIMEOUT;
    // Only what is still missing can wake the wait: a signalled event stays
    // readable and would wake it at once, again and again. One that another
    // waiter takes meanwhile is waited for again in the next round, which
    // the others' signals start.
    fds.clear();
    {
      std::lock_guard lock(table().mutex);
      for (const auto& o : objects)
        if (o->kind == Object::Kind::Event && !fd_readable(o->fd)) fds.push_back(o->fd);
    }
    if (!extra_ready) fds.insert(fds.end(), extra_fds.begin(), extra_fds.end());
    std::optional<std::uint64_t> limit = deadline;
    if (auto due = next_due(objects, now, [](const Object& o) { return !o.signalled; }))
      limit = limit ? std::min(*limit, *due) : *due;
    if (fds.empty() && !limit) {
      // Everything is signalled but an auto-reset event was taken between
      // the check and the read: the next round looks again.
      continue;
    }
    if (c.block(fds, limit) == -2) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
}

}  // namespace detail

DWORD WaitForSingleObjectEx(HANDLE h, DWORD milliseconds, BOOL) {
  return detail::wait_any({&h, 1}, {}, milliseconds);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, BOOL) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (wait_all != FALSE) return detail::wait_all({handles, count}, {}, milliseconds);
  return detail::wait_any({handles, count}, {}, milliseconds);
}

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<Object> o;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(h);
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    o = std::move(it->second);
    t.objects.erase(it);
  }
  // A wait holding the object keeps it (and its descriptor) until it returns.
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  if (time == nullptr) return;
  const std::uint64_t t = current_clock().system_time();
  time->dwLowDateTime = static_cast<DWORD>(t);
  time->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  count->QuadPart = static_cast<std::int64_t>(current_clock().now() & INT64_MAX);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

void Sleep(DWORD milliseconds) { current_clock().sleep(static_cast<std::uint64_t>(milliseconds) * kTicksPerMs); }

DWORD GetTickCount() { return static_cast<DWORD>(current_clock().now() / kTicksPerMs); }

std::size_t open_handles() noexcept {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.objects.size();
}

}  // namespace oslayer::kernel
