#include "oslayer/kernel.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace oslayer::kernel {
namespace {

struct Event {
  int fd = -1;
  bool manual_reset = false;
};

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<Event*>& table() {
  static auto* t = new std::unordered_set<Event*>;
  return *t;
}

// The event behind an open handle, or null.
Event* lookup(HANDLE h) {
  std::lock_guard lock(table_mutex());
  auto* e = static_cast<Event*>(h);
  return table().contains(e) ? e : nullptr;
}

void drain(int fd) {
  std::uint64_t v;
  while (::read(fd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

}  // namespace

HANDLE CreateEventW(void*, BOOL manual_reset, BOOL initial_state, const char16_t* name) {
  if (name != nullptr) return nullptr;
  const int fd = ::eventfd(initial_state ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  auto* e = new Event{fd, manual_reset != FALSE};
  std::lock_guard lock(table_mutex());
  table().insert(e);
  return e;
}

BOOL SetEvent(HANDLE h) {
  Event* e = lookup(h);
  if (e == nullptr) return FALSE;
  // Saturates at one signal: an event is either set or not.
  pollfd p{e->fd, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1) return TRUE;
  const std::uint64_t one = 1;
  return ::write(e->fd, &one, sizeof one) == sizeof one ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE h) {
  Event* e = lookup(h);
  if (e == nullptr) return FALSE;
  drain(e->fd);
  return TRUE;
}

DWORD WaitForSingleObjectEx(HANDLE h, DWORD milliseconds, BOOL) {
  Event* e = lookup(h);
  if (e == nullptr) return WAIT_FAILED;
  pollfd p{e->fd, POLLIN, 0};
  const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
  int r;
  while ((r = ::poll(&p, 1, timeout)) < 0 && errno == EINTR) {
  }
  if (r < 0) return WAIT_FAILED;
  if (r == 0) return WAIT_TIMEOUT;
  if (!e->manual_reset) drain(e->fd);
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE h) {
  auto* e = static_cast<Event*>(h);
  {
    std::lock_guard lock(table_mutex());
    if (table().erase(e) == 0) return FALSE;
  }
  ::close(e->fd);
  delete e;
  return TRUE;
}

std::size_t open_handles() noexcept {
  std::lock_guard lock(table_mutex());
  return table().size();
}

}  // namespace oslayer::kernel
