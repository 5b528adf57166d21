// The window layer under a real window manager (Debian's openbox, started
// by the test on a virtual server of its own): the raise request that
// another start of the program sends goes to the manager as EWMH's
// _NET_ACTIVE_WINDOW, and the manager restores and activates the window.
// Skips when Xvfb or openbox is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/win32.hpp"
#include "oslayer/x11/display.hpp"
#include "oslayer/x11/window_lookup.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "message_pump.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "oslayer/x11/test_peer.hpp"

extern char** environ;

namespace x11_window_manager_test {

namespace ow = oslayer::win32;
using oslayer::x11::X11Display;
using oslayer::x11::test_support::pump_until;

// openbox on the given display, ended when the object goes.
class WindowManager {
 public:
  static std::unique_ptr<WindowManager> start(const std::string& display) {
    std::vector<std::string> env{"DISPLAY=" + display, "HOME=/tmp", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "openbox", flag = "--sm-disable";
    char* argv[] = {program.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openbox", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return nullptr;
    return std::unique_ptr<WindowManager>(new WindowManager(pid));
  }
  ~WindowManager() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether the process has ended (openbox missing, or it failed to start).
  bool ended() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == pid_ && (ended_ = true);
  }

 private:
  explicit WindowManager(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool ended_ = false;
};

ow::LRESULT plain_proc(ow::HWND hwnd, ow::UINT message, ow::WPARAM wparam, ow::LPARAM lparam) {
  return ow::DefWindowProcW(hwnd, message, wparam, lparam);
}

// The window the root's _NET_ACTIVE_WINDOW names (0: none).
Window active_window(Display* dpy) {
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && count == 1)
    w = *reinterpret_cast<Window*>(data);
  if (data != nullptr) XFree(data);
  return w;
}

Window parent_of(Display* dpy, Window w) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

// A manager redirects the root's map requests to itself: until then a
// window mapped is shown unmanaged, and it stays so.
bool manager_running(Display* dpy) {
  XWindowAttributes root{};
  if (XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root) == 0 ||
      (root.all_event_masks & SubstructureRedirectMask) == 0)
    return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool present = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return present;
}

TEST(X11WindowManager, ARaiseRequestGoesToTheManagerWhichRestoresAndActivatesTheWindow) {
  const auto server = oslayer::x11::XvfbServer::start("800x600x24");
  if (!server) GTEST_SKIP() << "no Xvfb";
  const auto wm = WindowManager::start(server->name());
  if (!wm) GTEST_SKIP() << "no openbox";
  oslayer::x11::TestPeer peer(server->name());
  ASSERT_NE(peer.dpy, nullptr);
  {
    // Generous: on a machine busy with a build, openbox's start alone has
    // taken longer than ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!manager_running(peer.dpy)) {
      if (wm->ended()) GTEST_SKIP() << "openbox did not start";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox never announced itself";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One of the peer's own windows, framed, says it manages them. Early
    // in its start it maps a window without framing it (and never frames it
    // later), so the probe is made again until one is framed.
    for (bool framed = false; !framed;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox never framed a window";
      const Window probe = XCreateSimpleWindow(peer.dpy, DefaultRootWindow(peer.dpy), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(peer.dpy, probe);
      XSync(peer.dpy, False);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (!(framed = parent_of(peer.dpy, probe) != DefaultRootWindow(peer.dpy)) &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      XDestroyWindow(peer.dpy, probe);
      XSync(peer.dpy, False);
    }
  }

  auto display = X11Display::open({.name = server->name()});
  ASSERT_TRUE(display->available());
  ow::BackendScope scope(display);
  ow::WNDCLASSEXW wc;
  wc.lpfnWndProc = &plain_proc;
  wc.lpszClassName = u"WmTest";
  ASSERT_NE(ow::RegisterClassExW(&wc), 0);
  ow::HWND hwnd = ow::CreateWindowExW(0, u"WmTest", u"Raise Probe", ow::WS_POPUP, 40, 40, 200, 120, nullptr, nullptr,
                                      nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display->x_window(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer.viewable(xid); }));

  // Another program's window takes the focus through the manager, and the
  // probe is minimised.
  const Window other = XCreateSimpleWindow(peer.dpy, DefaultRootWindow(peer.dpy), 300, 300, 80, 80, 0, 0, 0);
  XMapRaised(peer.dpy, other);
  XSync(peer.dpy, False);
  ASSERT_TRUE(pump_until([&] { return peer.viewable(other); }));
  ow::ShowWindow(hwnd, ow::SW_MINIMIZE);
  XSetInputFocus(peer.dpy, other, RevertToParent, CurrentTime);
  XSync(peer.dpy, False);
  ASSERT_TRUE(pump_until([&] { return !peer.viewable(xid); }));

  // What is asked of the manager, as it sees it: the peer listens on the root.
  XSelectInput(peer.dpy, DefaultRootWindow(peer.dpy), SubstructureNotifyMask);
  XSync(peer.dpy, False);
  auto lookup = oslayer::x11::WindowLookup::open(server->name());
  ASSERT_NE(lookup, nullptr);
  ASSERT_TRUE(lookup->request_raise(xid));
  const Atom net_active = XInternAtom(peer.dpy, "_NET_ACTIVE_WINDOW", False);
  bool asked = false;
  const auto focus_of_server = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(peer.dpy, &focus, &revert);
    return focus;
  };
  EXPECT_TRUE(pump_until([&] {
    while (XPending(peer.dpy) > 0) {
      XEvent e;
      XNextEvent(peer.dpy, &e);
      if (e.type == ClientMessage && e.xclient.message_type == net_active && e.xclient.window == xid &&
          e.xclient.data.l[0] == 1)
        asked = true;
    }
    return asked && active_window(peer.dpy) == xid && focus_of_server() == xid && peer.viewable(xid);
  })) << "asked " << asked << " active " << active_window(peer.dpy) << " focus " << focus_of_server();
  EXPECT_FALSE(ow::IsIconic(hwnd));
  EXPECT_EQ(ow::GetForegroundWindow(), hwnd);
  XDestroyWindow(peer.dpy, other);
  XSync(peer.dpy, False);
  ow::DestroyWindow(hwnd);
}

}  // namespace x11_window_manager_test
