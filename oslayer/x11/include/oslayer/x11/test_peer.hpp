#pragma once
// A second X connection for tests and benchmarks: the other program, the
// user's hands (XTest) and the camera. Header-only, so only the programs
// that use it link Xlib and XTest. Include it after every other header, as
// Xlib itself: its macros (None, Bool, Status) rename identifiers.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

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
};

}  // namespace oslayer::x11
