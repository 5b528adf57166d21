/*
 * Sets Xlib up once per process and records the latest X error code in one atomic slot, shared by
 * all connections, instead of letting Xlib exit.
 */
#include "xlib_setup.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace oslayer::x11::detail {

namespace {

std::atomic<int> g_last_error{0};

int record_error(Display*, XErrorEvent* e) {
  g_last_error.store(e->error_code);
  return 0;
}

}  // namespace

void init_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&record_error);
  });
}

void clear_last_error() { g_last_error.store(0); }
int last_error() { return g_last_error.load(); }

}  // namespace oslayer::x11::detail
