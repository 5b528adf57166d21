#include "oslayer/thread.hpp"

#include <pthread.h>
#include <sched.h>

namespace oslayer::thread {

std::optional<unsigned> available_parallelism() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw > 0) return hw;
  return std::nullopt;
}

void set_name(std::thread& t, const std::string& name) noexcept {
  pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
}

std::string name_of(std::thread& t) {
  char buf[16] = {};
  if (pthread_getname_np(t.native_handle(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace oslayer::thread
