#pragma once
// A second X connection for tests and benchmarks: the other program, the
// user's hands (XTest) and the camera. Header-only, so only the programs
// that use it link Xlib and XTest. Include it after every other header, as
// Xlib itself: its macros (None, Bool, Status) rename identifiers.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <string>
#include <thread>

namespace oslayer::x11 {

struct TestPeer {
  Display* dpy = nullptr;

  explicit TestPeer(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~TestPeer() {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Presses or releases the key as a user would, and waits for the server.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
    XSync(dpy, False);
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
  }
  // The last viewable one of `windows()` (asked again each round) once one
  // shows; 0 when none has within `bound`.
  template <class Windows>
  Window wait_viewable(Windows windows, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      Window shown = 0;
      for (unsigned long w : windows())
        if (viewable(w)) shown = w;
      if (shown != 0 || std::chrono::steady_clock::now() > deadline) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

}  // namespace oslayer::x11
