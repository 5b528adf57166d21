#pragma once
// A second X connection for tests and benchmarks: the other program, the
// user's hands (XTest) and the camera. Header-only, so only the programs
// that use it link Xlib and XTest. Include it after every other header, as
// Xlib itself: its macros (None, Bool, Status) rename identifiers.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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
  // The window's pixels, rows from the top, 3 bytes (RGB) a pixel; empty
  // when the server could not give them (unmapped, off the screen). One
  // request: quick enough that two pictures in a row see the same second
  // of a ticking clock on a loaded machine, which a shot through import
  // and convert does not.
  std::vector<std::uint8_t> grab(Window w, std::uint32_t& width, std::uint32_t& height) {
    std::vector<std::uint8_t> rgb;
    width = height = 0;
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, w, &a) == 0 || a.map_state != IsViewable || a.width <= 0 || a.height <= 0)
      return rgb;
    XSync(dpy, False);
    // A window that leaves the screen meanwhile is BadMatch, which Xlib's
    // own handler would answer by ending the test program.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (image == nullptr) return rgb;
    const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
      if (mask == 0) return 0;
      while ((mask & 1) == 0) {
        mask >>= 1;
        pixel >>= 1;
      }
      return static_cast<std::uint8_t>((pixel & mask) * 255 / mask);
    };
    rgb.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        rgb.push_back(channel(pixel, image->red_mask));
        rgb.push_back(channel(pixel, image->green_mask));
        rgb.push_back(channel(pixel, image->blue_mask));
      }
    XDestroyImage(image);
    width = static_cast<std::uint32_t>(a.width);
    height = static_cast<std::uint32_t>(a.height);
    return rgb;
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
