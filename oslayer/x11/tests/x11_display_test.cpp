// The window layer on a virtual X server: windows become X windows, blits
// reach the screen, and X input comes back as window messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keys.hpp"
#include "xdnd.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32.hpp"
#include "oslayer/x11/display.hpp"
#include "oslayer/x11/window_lookup.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "message_pump.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "oslayer/x11/events.hpp"
#include "oslayer/x11/test_peer.hpp"

namespace {

namespace ow = oslayer::win32;
using oslayer::x11::X11Display;
using oslayer::x11::test_support::pump_until;

// The size bound of received data in these tests.
constexpr std::size_t kBound = 1 << 20;

// One message as the window procedure received it. `hwnd` is kept because the child window test
// must tell which window a message reached; a pointer carried in `lparam` is not valid after the
// call and must not be followed later.
struct Seen {
  ow::UINT message;
  ow::WPARAM wparam;
  ow::LPARAM lparam;
  ow::HWND hwnd;
};
// Where record_proc writes: the running fixture's seen_, or null between tests, when nothing is
// recorded.
std::vector<Seen>* g_seen = nullptr;
// What the windows answer WM_GETMINMAXINFO with; 0 by 0: the default.
ow::POINT g_min_track{0, 0};

// Records before acting, so a message that destroys the window is still noted, and messages sent
// from inside the default handling come after the one that caused them.
ow::LRESULT record_proc(ow::HWND hwnd, ow::UINT message, ow::WPARAM wparam, ow::LPARAM lparam) {
  if (g_seen != nullptr) g_seen->push_back({message, wparam, lparam, hwnd});
  // Either coordinate being non-zero is enough to answer. The other fields of the structure keep
  // what the layer filled in.
  if (message == ow::WM_GETMINMAXINFO && (g_min_track.x != 0 || g_min_track.y != 0)) {
    reinterpret_cast<ow::MINMAXINFO*>(lparam)->ptMinTrackSize = g_min_track;
    return 0;
  }
  // The default handling matters to the tests: closing a window by WM_CLOSE relies on it.
  return ow::DefWindowProcW(hwnd, message, wparam, lparam);
}

// A second connection: the other program, the user's hands and the camera.
struct Peer : oslayer::x11::TestPeer {
  using TestPeer::TestPeer;
  // The window's pixel at (x, y) as 0xRRGGBB.
  std::uint32_t pixel(Window w, int x, int y) {
    // The server refuses this request with BadMatch for a window that is not viewable, so polling
    // conditions test viewable() first and let && skip the read.
    XImage* image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    // No real pixel can equal this value, because the ones returned below are masked to 24 bits.
    if (image == nullptr) return 0xFFFFFFFFu;
    // Drops the top byte, which holds alpha or padding, so that colours compare as plain 0xRRGGBB.
    const auto p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return p;
  }
};

// Each test gets its own display connection, back-end scope and peer connection, while the server
// itself may be shared by the whole process. A test that changes server-wide state, such as the
// screen size or the resource property, therefore has to put it back.
class X11Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = oslayer::x11::test_display();
    // Skipping here keeps the test body from running, but TearDown still runs, with scope_ empty.
    if (!name_) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
    // The bound has to be given: with the default of 0 no foreign clipboard text would be received
    // and the clipboard tests could not pass.
    display_ = X11Display::open({.name = *name_, .max_received_bytes = kBound});
    ASSERT_TRUE(display_->available());
    // In force before the class is registered and before any window is made, so both belong to
    // this back end.
    scope_ = std::make_unique<ow::BackendScope>(display_);
    // A connection of its own sees just what the server has already handled. That is why tests
    // call display_->sync() before looking through it, and XSync on this one before expecting the
    // layer to react.
    peer_ = std::make_unique<Peer>(*name_);
    ASSERT_NE(peer_->dpy, nullptr);
    // Set before any window exists, so creation messages are recorded as well.
    g_seen = &seen_;
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &record_proc;
    wc.lpszClassName = u"X11Test";
    wc.hCursor = ow::LoadCursorW(nullptr, ow::IDC_ARROW);
    ASSERT_NE(ow::RegisterClassExW(&wc), 0);
  }
  // Recording stops first, so messages sent while the scope ends do not reach seen_. The minimum
  // size is a global and would otherwise leak into the next test.
  void TearDown() override {
    g_seen = nullptr;
    g_min_track = {0, 0};
    scope_.reset();
  }

  // A popup has no frame, so its window rectangle equals its client area and the numbers given
  // here can be compared directly with the X window's geometry. Without WS_VISIBLE it starts
  // hidden.
  ow::HWND make_window(int x, int y, int w, int h, ow::DWORD ex_style = 0) {
    return ow::CreateWindowExW(ex_style, u"X11Test", u"Tëst", ow::WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr,
                               nullptr);
  }

  // Looks at everything since the test began or since seen_ was last cleared; clear it before the
  // action when an earlier message could satisfy the check.
  bool saw(ow::UINT message) const {
    for (const Seen& s : seen_)
      if (s.message == message) return true;
    return false;
  }

  std::optional<std::string> name_;
  std::shared_ptr<X11Display> display_;
  std::unique_ptr<ow::BackendScope> scope_;
  std::unique_ptr<Peer> peer_;
  // Grows while messages are dispatched, which invalidates pointers into it. Tests take addresses
  // of its elements only after their last pump.
  std::vector<Seen> seen_;
};

// A 32-bit top-down DIB in a memory DC, filled by `colour(x, y)`.
struct Dib {
  ow::HDC dc = nullptr;
  ow::HBITMAP bitmap = nullptr;
  // The bitmap the DC held before; it is selected back before `bitmap` is deleted, since a bitmap
  // should not be deleted while a DC holds it.
  ow::HGDIOBJ old = nullptr;
  // Points into the section's own pixels and stays valid as long as the bitmap. Tests write
  // through it to change a later blit without making a new DIB.
  std::uint32_t* bits = nullptr;
  Dib(int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
    // Top-down puts row 0 at the top, so pixel (x, y) is at index y * w + x.
    const ow::BITMAPINFO info = ow::top_down_32bpp(w, h);
    void* p = nullptr;
    dc = ow::CreateCompatibleDC(nullptr);
    // With MIT-SHM, and when called on the UI thread, the layer places these pixels in a segment
    // the server reads directly; the thread constructing a Dib therefore decides which blit path
    // is exercised.
    bitmap = ow::CreateDIBSection(dc, &info, ow::DIB_RGB_COLORS, &p, nullptr, 0);
    old = ow::SelectObject(dc, bitmap);
    bits = static_cast<std::uint32_t*>(p);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bits[y * w + x] = colour(x, y);
  }
  ~Dib() {
    ow::SelectObject(dc, old);
    ow::DeleteObject(bitmap);
    ow::DeleteDC(dc);
  }
  // Copies would release the same bitmap and DC twice.
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
};

// An icon (or, with `cursor`, a cursor with its hotspot) from a colour DIB
// and a mask DIB.
ow::HICON make_icon(const Dib& colour, const Dib& mask, bool cursor = false, ow::DWORD hot_x = 0, ow::DWORD hot_y = 0) {
  // The caller owns the result and releases it with DestroyIcon, after taking it out of use as the
  // current cursor.
  ow::ICONINFO info{};
  info.fIcon = cursor ? ow::FALSE : ow::TRUE;
  info.xHotspot = hot_x;
  info.yHotspot = hot_y;
  info.hbmColor = colour.bitmap;
  info.hbmMask = mask.bitmap;
  return ow::CreateIconIndirect(&info);
}

// Every entry point a program touches at start has to cope with a missing server: opening,
// polling, registering, creating, pumping and listing monitors.
TEST(X11Unreachable, NoServerMeansNoWindowsAndNoCrash) {
  auto display = X11Display::open({.name = std::string(":65000")});
  EXPECT_FALSE(display->available());
  // No descriptor to wait on, so callers must not hand this to a poll set as if it were one.
  EXPECT_EQ(display->event_fd(), -1);
  ow::BackendScope scope(display);
  ow::WNDCLASSEXW wc;
  wc.lpfnWndProc = &ow::DefWindowProcW;
  wc.lpszClassName = u"Unreachable";
  // Registering a class succeeds without a server, which pins the null window below on the back
  // end being unavailable.
  ASSERT_NE(ow::RegisterClassExW(&wc), 0);
  EXPECT_EQ(ow::CreateWindowExW(0, u"Unreachable", u"", ow::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  display->pump();
  // Callers may use front() without a server, so at least one monitor is still reported.
  EXPECT_FALSE(display->monitors().empty());
  // The lookup reports the same situation differently: a null pointer instead of an object that is
  // not available.
  EXPECT_EQ(oslayer::x11::WindowLookup::open(std::string(":65000")), nullptr);
}

// Follows one window through its life: shown while cloaked, drawn, uncloaked, partly redrawn,
// renamed, moved, hidden and destroyed, each step checked from the other connection.
TEST_F(X11Fixture, ShownWindowsMapUnlessCloakedAndBlitsReachTheScreen) {
  ow::HWND hwnd = make_window(40, 30, 64, 48);
  ASSERT_NE(hwnd, nullptr);
  const Window xid = display_->x_window(hwnd);
  ASSERT_NE(xid, 0u);
  const ow::BOOL cloak = ow::TRUE;
  // Cloaked before it is shown; in the other order the window would be mapped for a moment.
  ASSERT_EQ(ow::DwmSetWindowAttribute(hwnd, ow::DWMWA_CLOAK, &cloak, sizeof cloak), ow::S_OK);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  // Without this round trip the next check could pass merely because a map request was still
  // buffered.
  display_->sync();
  EXPECT_FALSE(peer_->viewable(xid)) << "a cloaked window stays off the screen";

  // Presented while still unmapped: the picture must show once mapped.
  Dib dib(64, 48, [](int x, int y) { return x < 32 ? 0x00FF0000u : (y < 24 ? 0x0000FF00u : 0x000000FFu); });
  ow::HDC dc = ow::GetDC(hwnd);
  ASSERT_EQ(ow::BitBlt(dc, 0, 0, 64, 48, dib.dc, 0, 0, ow::SRCCOPY), ow::TRUE);
  const ow::BOOL uncloak = ow::FALSE;
  ASSERT_EQ(ow::DwmSetWindowAttribute(hwnd, ow::DWMWA_CLOAK, &uncloak, sizeof uncloak), ow::S_OK);
  // Mapping and drawing both arrive asynchronously, so the condition waits for the picture, not
  // just for the window.
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid) && peer_->pixel(xid, 5, 5) == 0xFF0000u; }))
      << peer_->viewable(xid) << " " << std::hex << peer_->pixel(xid, 5, 5) << " shm " << display_->shared_memory();
  // The DIB is red for x < 32, and to the right of that green above y = 24 and blue below, so
  // these two points prove both axes are the right way round.
  EXPECT_EQ(peer_->pixel(xid, 40, 5), 0x00FF00u);
  EXPECT_EQ(peer_->pixel(xid, 40, 40), 0x0000FFu);

  // A partial blit changes only its rectangle.
  for (int i = 0; i < 64 * 48; ++i) dib.bits[i] = 0x00FFFFFFu;
  // The whole source is white now, but the rectangle covers 8 to 11 on each axis: (9, 9) turns
  // white while (5, 5) keeps the earlier red.
  ASSERT_EQ(ow::BitBlt(dc, 8, 8, 4, 4, dib.dc, 8, 8, ow::SRCCOPY), ow::TRUE);
  display_->sync();
  EXPECT_EQ(peer_->pixel(xid, 9, 9), 0xFFFFFFu);
  EXPECT_EQ(peer_->pixel(xid, 5, 5), 0xFF0000u);
  ow::ReleaseDC(hwnd, dc);

  // Title, geometry, hiding and destruction follow the layer.
  ASSERT_TRUE(ow::SetWindowTextW(hwnd, u"Renamed €"));
  ASSERT_TRUE(ow::SetWindowPos(hwnd, nullptr, 100, 110, 80, 60, ow::SWP_NOZORDER));
  display_->sync();
  XTextProperty text{};
  Atom net_wm_name = XInternAtom(peer_->dpy, "_NET_WM_NAME", False);
  ASSERT_NE(XGetTextProperty(peer_->dpy, xid, &text, net_wm_name), 0);
  // The length comes from nitems, in bytes: the euro sign takes three, so the title is 11 bytes
  // long.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.value), text.nitems), "Renamed €");
  XFree(text.value);
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(peer_->dpy, xid, &a), 0);
  EXPECT_EQ(std::pair(a.width, a.height), std::pair(80, 60));
  ow::ShowWindow(hwnd, ow::SW_HIDE);
  display_->sync();
  EXPECT_FALSE(peer_->viewable(xid));
  ow::DestroyWindow(hwnd);
  display_->sync();
  // The mapping is dropped together with the X window, so a stale handle gives 0 rather than an id
  // the server may reuse.
  EXPECT_EQ(display_->x_window(hwnd), 0u);
  EXPECT_EQ(XGetWindowAttributes(peer_->dpy, xid, &a), 0);
}

// With MIT-SHM a DIB section's pixels are the segment the server reads:
// blits copy nothing on our side, GdiFlush waits until the server has read
// them, and exposed parts come back from the DIB the window showed last.
TEST_F(X11Fixture, DibSectionsInSharedMemoryGoOutAsTheyAre) {
  if (!display_->shared_memory()) GTEST_SKIP() << "the server has no MIT-SHM";
  ow::HWND hwnd = make_window(0, 0, 64, 48);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display_->x_window(hwnd);
  // Later reads of pixels need a viewable window, so this wait comes before the frames.
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  ow::HDC dc = ow::GetDC(hwnd);

  // Each frame written after GdiFlush is on the screen once GdiFlush
  // returns again, with no round trip of ours in between.
  {
    Dib dib(64, 48, [](int, int) { return 0u; });
    for (std::uint32_t frame = 1; frame <= 20; ++frame) {
      // The server may still be reading the previous frame from the segment; writing before this
      // returns could put parts of two frames on the screen.
      ow::GdiFlush();
      // Every frame gets its own colour, and no byte overflows into the next: frame 20 gives
      // 0xC8DCF0. A stale frame therefore cannot be mistaken for the current one.
      const std::uint32_t colour = frame * 0x000A0B0Cu;
      for (int i = 0; i < 64 * 48; ++i) dib.bits[i] = colour;
      ASSERT_EQ(ow::BitBlt(dc, 0, 0, 64, 48, dib.dc, 0, 0, ow::SRCCOPY), ow::TRUE);
      ow::GdiFlush();
      // Reads the last pixel of the last row, and stops at the first frame that is late.
      ASSERT_EQ(peer_->pixel(xid, 63, 47), colour) << "frame " << frame;
    }
    // The layer made no copy of the window's picture.
    EXPECT_TRUE(ow::framebuffer(hwnd).empty());
  }

  // Offsets and clipping to both the window and the DIB.
  const auto gradient = [](int x, int y) { return static_cast<std::uint32_t>(x << 16 | y << 8 | 0x40); };
  // Each source pixel encodes its own position, x in red and y in green, so a blit with a wrong
  // offset shows up as a wrong colour.
  Dib big(100, 100, gradient);
  struct Case {
    int x, y, cx, cy, sx, sy;  // the blit
    int px, py;                // a window pixel it reaches
  };
  // In order: a blit running past the window's right and bottom edges; one starting left of and
  // above the window, where (0, 0) shows source (5, 5); one running out of the DIB, where just 10
  // x 5 pixels exist and (19, 14) shows the last one, (99, 99); and one starting at source x = -4,
  // whose first four columns do not exist, so (24, 3) shows source (0, 3).
  for (const Case& c : {Case{50, 30, 40, 40, 10, 20, 63, 47}, Case{-5, -5, 10, 10, 0, 0, 0, 0},
                        Case{10, 10, 30, 30, 90, 95, 19, 14}, Case{20, 0, 8, 8, -4, 0, 24, 3}}) {
    ASSERT_EQ(ow::BitBlt(dc, c.x, c.y, c.cx, c.cy, big.dc, c.sx, c.sy, ow::SRCCOPY), ow::TRUE);
    ow::GdiFlush();
    // Maps the window pixel back to the source: in the first case (63, 47) comes from (63 - 50 +
    // 10, 47 - 30 + 20) = (23, 37), colour 0x172540.
    EXPECT_EQ(peer_->pixel(xid, c.px, c.py), gradient(c.px - c.x + c.sx, c.py - c.y + c.sy))
        << c.x << "," << c.y << " from " << c.sx << "," << c.sy;
  }
  // Nothing of it on the window: nothing sent, and still a success.
  EXPECT_EQ(ow::BitBlt(dc, 70, 0, 10, 10, big.dc, 0, 0, ow::SRCCOPY), ow::TRUE);

  // The DIB the window showed last may be deleted: the window keeps it
  // for exposed parts. Hidden and shown again, the picture comes back.
  {
    // Lives in a block of its own so that bitmap and DC are gone before the window is exposed
    // again.
    Dib last(64, 48, [](int x, int) { return x < 32 ? 0x00AA0000u : 0x0000BB00u; });
    ASSERT_EQ(ow::BitBlt(dc, 0, 0, 64, 48, last.dc, 0, 0, ow::SRCCOPY), ow::TRUE);
  }
  ow::ShowWindow(hwnd, ow::SW_HIDE);
  // Makes the server carry out the unmapping before the window is shown again, so the picture
  // really has to be sent anew.
  display_->sync();
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid) && peer_->pixel(xid, 5, 5) == 0xAA0000u; }));
  EXPECT_EQ(peer_->pixel(xid, 40, 40), 0x00BB00u);

  // Pixels sent from elsewhere replace it: a later expose shows them.
  const std::vector<std::uint32_t> grey(64 * 48, 0x00777777u);
  const ow::BITMAPINFO info = ow::top_down_32bpp(64, 48);
  // These pixels lie in ordinary memory, not in a DIB section. The window must let go of the DIB
  // it kept, or the next expose would bring back red and green. The return value is the number of
  // rows, 48.
  ASSERT_EQ(ow::SetDIBitsToDevice(dc, 0, 0, 64, 48, 0, 0, 0, 48, grey.data(), &info, ow::DIB_RGB_COLORS), 48);
  ow::ShowWindow(hwnd, ow::SW_HIDE);
  display_->sync();
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid) && peer_->pixel(xid, 5, 5) == 0x777777u; }));
  EXPECT_EQ(peer_->pixel(xid, 40, 40), 0x777777u);
  ow::ReleaseDC(hwnd, dc);
}

// The display is used only on its own thread: a DIB section made on
// another keeps its pixels in the layer, and blits from it are copied.
TEST_F(X11Fixture, DibSectionsMadeOnOtherThreadsAreCopied) {
  ow::HWND hwnd = make_window(0, 0, 16, 16);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display_->x_window(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  // Held by pointer because the DIB has to outlive the thread that makes it.
  std::unique_ptr<Dib> dib;
  // Joined at once, so the two threads never touch the layer's objects at the same time and only
  // the place of creation differs.
  std::thread([&] { dib = std::make_unique<Dib>(16, 16, [](int, int) { return 0x00345678u; }); }).join();
  ow::HDC dc = ow::GetDC(hwnd);
  ASSERT_EQ(ow::BitBlt(dc, 0, 0, 16, 16, dib->dc, 0, 0, ow::SRCCOPY), ow::TRUE);
  ow::ReleaseDC(hwnd, dc);
  display_->sync();
  EXPECT_EQ(peer_->pixel(xid, 15, 15), 0x345678u);
  int width = 0;
  // Here the layer does hold a copy of the picture, in contrast to the shared memory path, where
  // the framebuffer stays empty.
  const auto kept = ow::framebuffer(hwnd, &width);
  ASSERT_EQ(width, 16);
  // The first byte in memory is blue, the low byte of 0x00345678.
  EXPECT_EQ(kept.at(0), 0x78);
}

// Another program moving or sizing the X window moves the layer's window;
// the layer's own quick changes are never sent back to it.
TEST_F(X11Fixture, WindowsFollowMovesByOtherProgramsButNotTheirOwnEchoes) {
  ow::HWND hwnd = make_window(10, 20, 64, 48);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display_->x_window(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  // The window's parent is the root, so x and y are screen coordinates and comparable with
  // GetWindowRect.
  const auto x_geometry = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(peer_->dpy, xid, &a);
    return std::vector<int>{a.x, a.y, a.width, a.height};
  };
  const auto layer_geometry = [&] {
    ow::RECT r{};
    ow::GetWindowRect(hwnd, &r);
    return std::vector<int>{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };

  // Two changes before the first one's event comes back: the layer keeps
  // the second, and so does the X window.
  ASSERT_TRUE(ow::SetWindowPos(hwnd, nullptr, 30, 40, 50, 60, ow::SWP_NOZORDER));
  // The event for 30, 40 is now out of date. If the layer applied it on arrival, it would undo
  // this second change.
  ASSERT_TRUE(ow::SetWindowPos(hwnd, nullptr, 70, 80, 90, 100, ow::SWP_NOZORDER));
  // A few rounds of reading the queue, each after the server has sent
  // what it has.
  const auto settle = [&] {
    // Several rounds, because an echo could cause a new request whose own event arrives a round
    // later.
    for (int round = 0; round < 5; ++round) {
      display_->sync();
      int reads = 0;
      // The counter makes the condition false at the first check and true at the second, so the
      // queue is waited for and drained exactly once.
      ASSERT_TRUE(pump_until([&] { return reads++ > 0; }));
    }
  };
  settle();
  EXPECT_EQ(layer_geometry(), (std::vector<int>{70, 80, 90, 100}));
  EXPECT_EQ(x_geometry(), (std::vector<int>{70, 80, 90, 100}));

  // A peer moves and sizes it: the window hears of its new size.
  seen_.clear();
  // Sent from the other connection, so to the layer this is a change it did not ask for and has to
  // adopt.
  XMoveResizeWindow(peer_->dpy, xid, 200, 150, 120, 90);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(pump_until([&] { return layer_geometry() == std::vector<int>{200, 150, 120, 90}; }))
      << layer_geometry()[0] << "," << layer_geometry()[1];
  EXPECT_TRUE(saw(ow::WM_SIZE));
  // After adopting the new geometry the layer must stay there; further rounds would reveal it
  // pushing an older one back.
  settle();
  EXPECT_EQ(layer_geometry(), (std::vector<int>{200, 150, 120, 90}));
  EXPECT_EQ(x_geometry(), (std::vector<int>{200, 150, 120, 90}));
}

// The X focus coming to the window focuses it in the layer; going to
// another program's window takes it away.
TEST_F(X11Fixture, TheFocusFollowsTheServersFocus) {
  ow::HWND hwnd = make_window(0, 0, 32, 32);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display_->x_window(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  // Clears the layer's own focus, so that regaining it below can come from the server's event
  // alone.
  ow::SetFocus(nullptr);
  // Through none first: a shown window takes the server's focus itself, and
  // a focus set where it already is reports nothing.
  XSetInputFocus(peer_->dpy, None, RevertToParent, CurrentTime);
  // The server rejects focus on a window that is not viewable, hence the wait above.
  XSetInputFocus(peer_->dpy, xid, RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(pump_until([&] { return ow::GetFocus() == hwnd; }));

  const Window other = XCreateSimpleWindow(peer_->dpy, DefaultRootWindow(peer_->dpy), 300, 300, 20, 20, 0, 0, 0);
  XMapWindow(peer_->dpy, other);
  XSync(peer_->dpy, False);
  // The same precondition holds for the other program's window before it can take the focus.
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(other); }));
  seen_.clear();
  XSetInputFocus(peer_->dpy, other, RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(pump_until([&] { return ow::GetFocus() == nullptr; }));
  EXPECT_TRUE(saw(ow::WM_KILLFOCUS));
  XDestroyWindow(peer_->dpy, other);
  XSync(peer_->dpy, False);
}

// What another program sees of a window: found by its title, shown while
// mapped or minimised (WM_STATE iconic), not while cloaked or hidden.
TEST_F(X11Fixture, OtherProgramsFindAWindowByTitleAndSeeWhetherItIsShown) {
  // A third connection, which knows nothing of the layer and judges windows by their X properties
  // alone.
  auto lookup = oslayer::x11::WindowLookup::open(*name_);
  ASSERT_NE(lookup, nullptr);
  ow::HWND hwnd = ow::CreateWindowExW(0, u"X11Test", u"Lookup — Probe", ow::WS_POPUP, 40, 30, 64, 48, nullptr,
                                      nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  const Window xid = display_->x_window(hwnd);
  const ow::BOOL cloak = ow::TRUE;
  ASSERT_EQ(ow::DwmSetWindowAttribute(hwnd, ow::DWMWA_CLOAK, &cloak, sizeof cloak), ow::S_OK);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  display_->sync();
  // Comparing with a one-element list also rules out duplicates. The dash in the title makes the
  // match depend on UTF-8 being written and read alike.
  EXPECT_EQ(lookup->find("Lookup — Probe"), std::vector<unsigned long>{xid});
  EXPECT_TRUE(lookup->find("Lookup").empty()) << "titles match exactly";
  // A cloaked window exists and has a state; a missing state would mean it is gone.
  ASSERT_TRUE(lookup->state(xid).has_value());
  EXPECT_FALSE(lookup->state(xid)->shown()) << "a cloaked window has not been shown yet";

  const ow::BOOL uncloak = ow::FALSE;
  ASSERT_EQ(ow::DwmSetWindowAttribute(hwnd, ow::DWMWA_CLOAK, &uncloak, sizeof uncloak), ow::S_OK);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  auto shown = lookup->state(xid);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->viewable && shown->shown() && !shown->iconic);
  EXPECT_EQ(std::tuple(shown->x, shown->y, shown->width, shown->height), std::tuple(40, 30, 64u, 48u));

  ow::ShowWindow(hwnd, ow::SW_MINIMIZE);
  display_->sync();
  auto minimised = lookup->state(xid);
  ASSERT_TRUE(minimised.has_value());
  // A minimised window is unmapped just like a hidden one. WM_STATE alone separates the two, and
  // shown() depends on it.
  EXPECT_FALSE(minimised->mapped);
  EXPECT_TRUE(minimised->iconic && minimised->shown());

  ow::ShowWindow(hwnd, ow::SW_HIDE);
  display_->sync();
  EXPECT_FALSE(lookup->state(xid)->shown());

  // A window of a program that sets only WM_NAME (Latin-1) is found too.
  const Window plain = XCreateSimpleWindow(peer_->dpy, DefaultRootWindow(peer_->dpy), 0, 0, 10, 10, 0, 0, 0);
  // \xe9 is é in Latin-1, while find() is given UTF-8, so the lookup has to convert WM_NAME before
  // comparing.
  XStoreName(peer_->dpy, plain, "Caf\xe9 Probe");
  XSync(peer_->dpy, False);
  EXPECT_EQ(lookup->find("Café Probe"), std::vector<unsigned long>{plain});
  XDestroyWindow(peer_->dpy, plain);
  XSync(peer_->dpy, False);
  EXPECT_EQ(lookup->state(plain), std::nullopt);
  EXPECT_FALSE(lookup->request_raise(plain)) << "the window is gone";
  ow::DestroyWindow(hwnd);
}

// A raise request is carried out by the window's own layer: a minimised
// window is restored (and mapped again), and a shown one behind another
// program's window gets the focus.
TEST_F(X11Fixture, ARaiseRequestRestoresTheWindowAndFocusesIt) {
  auto lookup = oslayer::x11::WindowLookup::open(*name_);
  ASSERT_NE(lookup, nullptr);
  ow::HWND hwnd = ow::CreateWindowExW(0, u"X11Test", u"Raise Probe", ow::WS_POPUP, 0, 0, 40, 40, nullptr, nullptr,
                                      nullptr, nullptr);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display_->x_window(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  // Asks the server rather than the layer, since the layer's idea of the focus could be ahead of
  // what other programs see.
  const auto focus_of_server = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(peer_->dpy, &focus, &revert);
    return focus;
  };

  ow::ShowWindow(hwnd, ow::SW_MINIMIZE);
  // Moves the server's focus away first; otherwise the check after the request might be satisfied
  // by focus left over from showing the window.
  XSetInputFocus(peer_->dpy, PointerRoot, RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(pump_until([&] { return !peer_->viewable(xid); }));
  // This merely delivers the request. The window changes once its own thread reads the queue,
  // which the next line does.
  ASSERT_TRUE(lookup->request_raise(xid));
  EXPECT_TRUE(pump_until([&] { return peer_->viewable(xid) && focus_of_server() == xid; }));
  EXPECT_FALSE(ow::IsIconic(hwnd));
  EXPECT_EQ(ow::GetForegroundWindow(), hwnd);
  EXPECT_FALSE(lookup->state(xid)->iconic);

  const Window other = XCreateSimpleWindow(peer_->dpy, DefaultRootWindow(peer_->dpy), 0, 0, 60, 60, 0, 0, 0);
  // Covers the 40 x 40 window completely with a 60 x 60 one at the same place.
  XMapRaised(peer_->dpy, other);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(other); }));
  XSetInputFocus(peer_->dpy, other, RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(lookup->request_raise(xid));
  // The window is already mapped this time, so the request has to give it the focus without any
  // restoring.
  EXPECT_TRUE(pump_until([&] { return focus_of_server() == xid; }));
  XDestroyWindow(peer_->dpy, other);
  XSync(peer_->dpy, False);
  ow::DestroyWindow(hwnd);
}

TEST_F(X11Fixture, PlainImagesWorkWithoutSharedMemory) {
  // The old scope ends before its display is replaced, so the layer is not left using a back end
  // while it is being swapped.
  scope_.reset();
  display_ = X11Display::open({.name = *name_, .shared_memory = false});
  scope_ = std::make_unique<ow::BackendScope>(display_);
  // Registered again because the fixture's registration was made under the scope that has just
  // ended.
  ow::WNDCLASSEXW wc;
  wc.lpfnWndProc = &record_proc;
  wc.lpszClassName = u"X11Test";
  ASSERT_NE(ow::RegisterClassExW(&wc), 0);
  EXPECT_FALSE(display_->shared_memory());
  ow::HWND hwnd = make_window(0, 0, 16, 16);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  // Made after the switch, so its pixels go through the plain image path.
  Dib dib(16, 16, [](int, int) { return 0x00123456u; });
  ow::HDC dc = ow::GetDC(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(display_->x_window(hwnd)); }));
  ASSERT_EQ(ow::BitBlt(dc, 0, 0, 16, 16, dib.dc, 0, 0, ow::SRCCOPY), ow::TRUE);
  ow::ReleaseDC(hwnd, dc);
  display_->sync();
  EXPECT_EQ(peer_->pixel(display_->x_window(hwnd), 15, 15), 0x123456u);
}

TEST_F(X11Fixture, TheBigIconBecomesNetWmIcon) {
  ow::HWND hwnd = make_window(0, 0, 20, 20);
  // One opaque and one half-transparent pixel, so a lost or forced alpha value would show in the
  // property.
  Dib colour(2, 1, [](int x, int) { return x == 0 ? 0xFF112233u : 0x80445566u; });
  Dib mask(2, 1, [](int, int) { return 0u; });
  ow::HICON icon = make_icon(colour, mask);
  ASSERT_NE(icon, nullptr);
  ow::SendMessageW(hwnd, ow::WM_SETICON, ow::ICON_BIG, reinterpret_cast<ow::LPARAM>(icon));
  display_->sync();
  const Atom property = XInternAtom(peer_->dpy, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for up to 16 items; this icon needs four.
  ASSERT_EQ(XGetWindowProperty(peer_->dpy, display_->x_window(hwnd), property, 0, 16, False, AnyPropertyType, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  // Format-32 items arrive as longs, sign-extended by Xlib.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<std::uint32_t> values;
  for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<std::uint32_t>(items[i]));
  // The property's layout is width, height, then the pixels as ARGB in rows from the top.
  EXPECT_EQ(values, (std::vector<std::uint32_t>{2, 1, 0xFF112233u, 0x80445566u}));
  XFree(data);
  ow::SendMessageW(hwnd, ow::WM_SETICON, ow::ICON_BIG, 0);
  display_->sync();
  // The old pointer was freed above; resetting it keeps the final XFree from freeing it again
  // should the call leave it unset.
  data = nullptr;
  XGetWindowProperty(peer_->dpy, display_->x_window(hwnd), property, 0, 16, False, AnyPropertyType, &type, &format,
                     &count, &after, &data);
  EXPECT_EQ(type, 0u) << "no icon, no property";
  if (data != nullptr) XFree(data);
  ow::DestroyIcon(icon);
}

TEST_F(X11Fixture, CursorsShowOverTheWindows) {
  ow::HWND hwnd = make_window(300, 300, 40, 40);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(display_->x_window(hwnd)); }));
  // The server reports the cursor of the window under the pointer, so the pointer is first moved
  // inside this one.
  XTestFakeMotionEvent(peer_->dpy, -1, 310, 310, CurrentTime);
  XSync(peer_->dpy, False);
  // A drawn cursor: its pixels and hotspot as the server shows them.
  Dib colour(3, 2, [](int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(x * 0x40 + y * 0x4000); });
  Dib mask(3, 2, [](int, int) { return 0u; });
  ow::HICON drawn = make_icon(colour, mask, /*cursor=*/true, 2, 1);
  ASSERT_NE(drawn, nullptr);
  ow::SetCursor(reinterpret_cast<ow::HCURSOR>(drawn));
  // The other connection would still see the old cursor if the change were waiting in the buffer.
  display_->sync();
  XFixesCursorImage* image = XFixesGetCursorImage(peer_->dpy);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::pair(image->width, image->height), (std::pair<unsigned short, unsigned short>(3, 2)));
  EXPECT_EQ(std::pair(image->xhot, image->yhot), (std::pair<unsigned short, unsigned short>(2, 1)));
  // Index 5 is the last of 3 x 2 pixels, (2, 1): 2 * 0x40 + 1 * 0x4000 = 0x4080 below an opaque
  // alpha.
  EXPECT_EQ(static_cast<std::uint32_t>(image->pixels[5]), 0xFF004080u);
  XFree(image);
  // A system cursor comes from the cursor font: another picture.
  ow::SetCursor(ow::LoadCursorW(nullptr, ow::IDC_IBEAM));
  display_->sync();
  image = XFixesGetCursorImage(peer_->dpy);
  ASSERT_NE(image, nullptr);
  // The font's shapes depend on the server, so the check is just that the size is no longer the
  // drawn cursor's.
  EXPECT_NE(std::pair(image->width, image->height), (std::pair<unsigned short, unsigned short>(3, 2)));
  XFree(image);
  // Takes the drawn cursor out of use before it is destroyed.
  ow::SetCursor(nullptr);
  ow::DestroyIcon(drawn);
}

// A drawn cursor's picture is read under the layer's GDI lock, and a blit
// holds that lock while it takes the display's: a cursor change on one
// thread and blits on another must take the two in that one order.
// ThreadSanitizer (the CI's thread-safety run) reports any other order as a
// possible deadlock even when this run happens not to hang.
TEST_F(X11Fixture, CursorChangesAndBlitsOnTwoThreadsTakeTheLocksInOneOrder) {
  ow::HWND hwnd = make_window(0, 0, 16, 16);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  const Window xid = display_->x_window(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(xid); }));
  Dib colour(3, 2, [](int, int) { return 0xFF102030u; });
  Dib mask(3, 2, [](int, int) { return 0u; });
  ow::HICON drawn = make_icon(colour, mask, /*cursor=*/true);
  ASSERT_NE(drawn, nullptr);
  Dib frame(16, 16, [](int, int) { return 0x00345678u; });

  constexpr int kRounds = 200;
  // Holds the cursor thread back until this one is ready to blit, so the two loops overlap rather
  // than run one after the other.
  std::atomic<bool> go{false};
  std::thread cursors([&] {
    while (!go.load()) std::this_thread::yield();
    // Even rounds set the drawn cursor and odd ones the font cursor, so each call is a real
    // change.
    for (int i = 0; i < kRounds; ++i) {
      // The drawn picture is read on every change, cached or not.
      ow::SetCursor(i % 2 == 0 ? reinterpret_cast<ow::HCURSOR>(drawn) : ow::LoadCursorW(nullptr, ow::IDC_IBEAM));
    }
  });
  ow::HDC dc = ow::GetDC(hwnd);
  go.store(true);
  int blits = 0;
  // Counts successes instead of asserting: leaving the function here would destroy a joinable
  // thread, which ends the program.
  for (int i = 0; i < kRounds; ++i) blits += ow::BitBlt(dc, 0, 0, 16, 16, frame.dc, 0, 0, ow::SRCCOPY) == ow::TRUE;
  cursors.join();
  ow::ReleaseDC(hwnd, dc);
  EXPECT_EQ(blits, kRounds);
  display_->sync();
  EXPECT_EQ(peer_->pixel(xid, 15, 15), 0x345678u);
  ow::SetCursor(nullptr);
  ow::DestroyIcon(drawn);
}

TEST_F(X11Fixture, CloseRequestsBecomeWmClose) {
  ow::HWND hwnd = make_window(0, 0, 20, 20);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  // No wait for mapping is needed: a client message sent without an event mask goes to the client
  // that created the window, mapped or not.
  oslayer::x11::request_close(peer_->dpy, display_->x_window(hwnd));
  XSync(peer_->dpy, False);
  EXPECT_TRUE(pump_until([&] { return saw(ow::WM_CLOSE); }));
  // DefWindowProcW destroys the window on WM_CLOSE.
  EXPECT_FALSE(ow::IsWindow(hwnd));
}

TEST_F(X11Fixture, KeysArriveWithVirtualKeyScanCodeAndCharacters) {
  ow::HWND hwnd = make_window(0, 0, 50, 50);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  ow::SetFocus(hwnd);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(display_->x_window(hwnd)); }));
  // Simulated keys go to the window with the server's focus, so the layer's own SetFocus is backed
  // up by an explicit request.
  XSetInputFocus(peer_->dpy, display_->x_window(hwnd), RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);
  peer_->key(XK_a, true);
  peer_->key(XK_a, false);
  peer_->key(XK_Shift_L, true);
  peer_->key(XK_a, true);
  peer_->key(XK_a, false);
  peer_->key(XK_Shift_L, false);
  peer_->key(XK_KP_Enter, true);
  peer_->key(XK_KP_Enter, false);
  // Held past the repeat delay: the server repeats the press.
  XkbSetAutoRepeatRate(peer_->dpy, XkbUseCoreKbd, 30, 30);
  // With a delay and an interval of 30 ms the repeats come quickly enough not to slow the test.
  XAutoRepeatOn(peer_->dpy);
  peer_->key(XK_b, true);
  const auto b_downs = [&] {
    std::size_t n = 0;
    for (const Seen& s : seen_) n += s.message == ow::WM_KEYDOWN && s.wparam == 'B';
    return n;
  };
  // The key stays down until a repeat has arrived; releasing it earlier would leave a single
  // press.
  ASSERT_TRUE(pump_until([&] { return b_downs() >= 2; }));
  peer_->key(XK_b, false);
  // X by default reports a repeat as a release followed by a press. The layer must pass on one
  // release for the whole hold, so a count above 1 never satisfies this and the wait fails.
  ASSERT_TRUE(pump_until([&] {
    std::size_t ups = 0;
    for (const Seen& s : seen_) ups += s.message == ow::WM_KEYUP && s.wparam == 'B';
    return ups == 1;
  }));
  std::vector<Seen> keys;
  std::u16string chars;
  for (const Seen& s : seen_) {
    // Shift is left out, which fixes the indexes used below: 0 is a, 1 is a with Shift, 2 is
    // keypad Enter, 3 is the first b and 4 its repeat.
    if (s.message == ow::WM_KEYDOWN && s.wparam != ow::VK_SHIFT) keys.push_back(s);
    if (s.message == ow::WM_CHAR) chars.push_back(static_cast<char16_t>(s.wparam));
  }
  // Only a prefix is compared, since the number of further b characters depends on how long the
  // key was held.
  EXPECT_EQ(chars.substr(0, 5), u"aA\rbb");
  ASSERT_GE(keys.size(), 5u);
  // Bits 16 to 23 of lParam hold the scan code and bit 24 the extended flag, so keypad Enter reads
  // 0x100 + 0x1C = 0x11C.
  const auto scan = [](const Seen& s) { return (static_cast<unsigned>(s.lparam) >> 16) & 0x1FF; };
  // Bit 30 says the key was already down before this message, which is what marks a repeat.
  const auto repeat = [](const Seen& s) { return ((static_cast<unsigned>(s.lparam) >> 30) & 1) != 0; };
  EXPECT_EQ(keys[0].wparam, 'A');
  EXPECT_EQ(scan(keys[0]), 0x1Eu);
  EXPECT_EQ(keys[1].wparam, 'A');
  EXPECT_EQ(keys[2].wparam, ow::VK_RETURN);
  EXPECT_EQ(scan(keys[2]), 0x11Cu) << "keypad Enter carries the extended bit";
  EXPECT_FALSE(repeat(keys[3]));
  EXPECT_TRUE(repeat(keys[4]));
}

TEST_F(X11Fixture, ButtonsWheelAndMotionComeInScreenCoordinates) {
  ow::HWND hwnd = make_window(200, 100, 100, 80);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(display_->x_window(hwnd)); }));
  // The window's origin is (200, 100), so this point is (10, 20) in its client area.
  XTestFakeMotionEvent(peer_->dpy, -1, 210, 120, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 1, False, CurrentTime);
  // X delivers wheel steps as buttons: 4 is one step up, 7 one step right, while 8 is a real side
  // button.
  XTestFakeButtonEvent(peer_->dpy, 4, True, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 4, False, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 7, True, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 7, False, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 8, True, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 8, False, CurrentTime);
  XSync(peer_->dpy, False);
  // Input arrives in the order it was made, so once the last release is here all earlier messages
  // are too.
  ASSERT_TRUE(pump_until([&] { return saw(ow::WM_XBUTTONUP); }));
  std::vector<Seen> wheels;
  const Seen* down = nullptr;
  for (const Seen& s : seen_) {
    if (s.message == ow::WM_MOUSEWHEEL || s.message == ow::WM_MOUSEHWHEEL) wheels.push_back(s);
    if (s.message == ow::WM_LBUTTONDOWN && down == nullptr) down = &s;
  }
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(ow::GET_X_LPARAM(down->lparam), 10);
  EXPECT_EQ(ow::GET_Y_LPARAM(down->lparam), 20);
  EXPECT_TRUE(saw(ow::WM_LBUTTONUP));
  // A press and a release of a wheel button together make one step, not two.
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].message, ow::WM_MOUSEWHEEL);
  // The distance is the signed high word of wParam; one step is 120.
  EXPECT_EQ(static_cast<short>(wheels[0].wparam >> 16), 120);
  EXPECT_EQ(wheels[1].message, ow::WM_MOUSEHWHEEL);
  EXPECT_EQ(static_cast<short>(wheels[1].wparam >> 16), 120);
  EXPECT_TRUE(saw(ow::WM_XBUTTONDOWN));
}

// The X windows inside `parent`, bottom first, as the server stacks them.
std::vector<Window> subwindows(Display* dpy, Window parent) {
  Window root = 0, up = 0;
  Window* list = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  // With no children the list is null and the count 0, which gives an empty result, as does a
  // failed query.
  if (XQueryTree(dpy, parent, &root, &up, &list, &count) != 0) out.assign(list, list + count);
  if (list != nullptr) XFree(list);
  return out;
}

TEST_F(X11Fixture, ChildWindowsAreSubwindowsThatMoveStackAndTakeInputInTheirParent) {
  // The parent stays hidden while its children are made visible, so they cannot be seen until it
  // is shown.
  ow::HWND parent = make_window(200, 100, 100, 80);
  ow::HWND a = ow::CreateWindowExW(0, u"X11Test", u"", ow::WS_CHILD | ow::WS_VISIBLE, 10, 20, 40, 30, parent, nullptr,
                                   nullptr, nullptr);
  ow::HWND b = ow::CreateWindowExW(0, u"X11Test", u"", ow::WS_CHILD | ow::WS_VISIBLE, 30, 30, 40, 30, parent, nullptr,
                                   nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const Window px = display_->x_window(parent), ax = display_->x_window(a), bx = display_->x_window(b);
  ASSERT_NE(ax, 0u);
  ow::ShowWindow(parent, ow::SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return peer_->viewable(ax) && peer_->viewable(bx); }));
  // Inside the parent's window at their own places, the first made on top.
  EXPECT_EQ(subwindows(peer_->dpy, px), (std::vector<Window>{bx, ax}));
  XWindowAttributes attrs{};
  ASSERT_NE(XGetWindowAttributes(peer_->dpy, ax, &attrs), 0);
  // An X subwindow's position is relative to its parent, as a child window's is, so the parent's
  // (200, 100) does not appear here.
  EXPECT_EQ(std::pair(attrs.x, attrs.y), std::pair(10, 20));
  ASSERT_TRUE(ow::SetWindowPos(b, ow::HWND_TOP, 0, 0, 0, 0, ow::SWP_NOMOVE | ow::SWP_NOSIZE));
  display_->sync();
  EXPECT_EQ(subwindows(peer_->dpy, px), (std::vector<Window>{ax, bx}));

  // A child's pixels cover its parent's: the parent's own blits leave it.
  Dib green(40, 30, [](int, int) { return 0x0000FF00u; });
  Dib red(100, 80, [](int, int) { return 0x00FF0000u; });
  ow::HDC adc = ow::GetDC(a);
  ASSERT_EQ(ow::BitBlt(adc, 0, 0, 40, 30, green.dc, 0, 0, ow::SRCCOPY), ow::TRUE);
  ow::ReleaseDC(a, adc);
  ow::HDC pdc = ow::GetDC(parent);
  // Covers the parent's whole area, including the places where both children lie.
  ASSERT_EQ(ow::BitBlt(pdc, 0, 0, 100, 80, red.dc, 0, 0, ow::SRCCOPY), ow::TRUE);
  ow::ReleaseDC(parent, pdc);
  display_->sync();
  // Reading the parent's pixels includes its visible subwindows: (12, 22) lies inside `a`, which
  // starts at (10, 20) and whose green must have survived.
  EXPECT_EQ(peer_->pixel(px, 12, 22), 0x00FF00u);
  EXPECT_EQ(peer_->pixel(px, 2, 2), 0xFF0000u);

  // A press over `a` reaches it in its own pixels, after its parent heard.
  seen_.clear();
  // (12, 22) in the parent is (2, 2) in `a`, and `b`, which starts at (30, 30), is not under the
  // pointer.
  XTestFakeMotionEvent(peer_->dpy, -1, 200 + 12, 100 + 22, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(peer_->dpy, 1, False, CurrentTime);
  XSync(peer_->dpy, False);
  ASSERT_TRUE(pump_until([&] { return saw(ow::WM_LBUTTONUP); }));
  const Seen* notify = nullptr;
  const Seen* down = nullptr;
  for (const Seen& s : seen_) {
    if (s.message == ow::WM_PARENTNOTIFY && notify == nullptr) notify = &s;
    if (s.message == ow::WM_LBUTTONDOWN && down == nullptr) down = &s;
  }
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->hwnd, a);
  EXPECT_EQ(std::pair(ow::GET_X_LPARAM(down->lparam), ow::GET_Y_LPARAM(down->lparam)), std::pair(2, 2));
  ASSERT_NE(notify, nullptr);
  EXPECT_EQ(notify->hwnd, parent);
  // Both pointers are into seen_, so comparing them compares the order of arrival.
  EXPECT_LT(notify, down);

  // Keys go to the focused child, wherever the pointer is.
  ow::SetFocus(b);
  seen_.clear();
  // The pointer still rests over `a` from the press above, so a key delivered by pointer position
  // would go to the wrong child.
  peer_->key(XK_a, true);
  peer_->key(XK_a, false);
  ASSERT_TRUE(pump_until([&] { return saw(ow::WM_KEYUP); }));
  for (const Seen& s : seen_)
    if (s.message == ow::WM_KEYDOWN) {
      EXPECT_EQ(s.hwnd, b);
    }

  // The parent's move carries them; hidden, they go from the screen with it.
  ASSERT_TRUE(ow::SetWindowPos(parent, nullptr, 300, 150, 0, 0, ow::SWP_NOSIZE | ow::SWP_NOZORDER));
  display_->sync();
  int rx = 0, ry = 0;
  Window unused = 0;
  ASSERT_NE(XTranslateCoordinates(peer_->dpy, ax, DefaultRootWindow(peer_->dpy), 0, 0, &rx, &ry, &unused), 0);
  // The parent's new origin (300, 150) plus the child's own (10, 20).
  EXPECT_EQ(std::pair(rx, ry), std::pair(310, 170));
  ow::ShowWindow(parent, ow::SW_HIDE);
  display_->sync();
  EXPECT_FALSE(peer_->viewable(ax));
  // The child keeps its visible style; it counts as invisible because its parent is hidden.
  EXPECT_FALSE(ow::IsWindowVisible(a));
  ow::DestroyWindow(parent);
  display_->sync();
  // Destroying the parent must remove the children's entries in the layer as well as their X
  // windows.
  EXPECT_EQ(display_->x_window(a), 0u);
  EXPECT_EQ(XGetWindowAttributes(peer_->dpy, ax, &attrs), 0);
  EXPECT_EQ(XGetWindowAttributes(peer_->dpy, px, &attrs), 0);
}

TEST_F(X11Fixture, WindowHintsFollowTheStyles) {
  ow::HWND owner = make_window(0, 0, 30, 30);
  // Each extended style leaves its own trace checked below: staying on top, refusing activation
  // and needing transparency. The owner has none of them and serves as the contrast.
  ow::HWND popup = ow::CreateWindowExW(ow::WS_EX_TOPMOST | ow::WS_EX_NOACTIVATE | ow::WS_EX_LAYERED, u"X11Test", u"",
                                       ow::WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  ASSERT_NE(popup, nullptr);
  // Neither window is ever shown, so the hints have to be in place before mapping.
  display_->sync();
  const Window xid = display_->x_window(popup);
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(peer_->dpy, xid, &a), 0);
  EXPECT_EQ(a.depth, 32) << "transparent windows get an ARGB visual";
  XGetWindowAttributes(peer_->dpy, display_->x_window(owner), &a);
  EXPECT_EQ(a.depth, 24);
  Window transient = 0;
  ASSERT_NE(XGetTransientForHint(peer_->dpy, xid, &transient), 0);
  EXPECT_EQ(transient, display_->x_window(owner));
  XWMHints* hints = XGetWMHints(peer_->dpy, xid);
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->input, False) << "a no-activate window takes no focus";
  XFree(hints);
  // Reads a property of 32-bit items as a list; one that is absent comes back empty.
  const auto atoms = [&](Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(peer_->dpy, w, XInternAtom(peer_->dpy, name, False), 0, 16, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
      XFree(data);
    }
    return out;
  };
  // Comparing the whole list also shows that no other state was set.
  EXPECT_EQ(atoms(xid, "_NET_WM_STATE"),
            (std::vector<unsigned long>{XInternAtom(peer_->dpy, "_NET_WM_STATE_ABOVE", False)}));
  EXPECT_TRUE(atoms(display_->x_window(owner), "_NET_WM_STATE").empty());
  // Motif hints: decorations flag set, no decorations.
  EXPECT_EQ(atoms(xid, "_MOTIF_WM_HINTS"), (std::vector<unsigned long>{2, 0, 0, 0, 0}));
  EXPECT_EQ(atoms(xid, "XdndAware"), (std::vector<unsigned long>{5}));
}

TEST_F(X11Fixture, AShownWindowsLeastTrackingSizeIsTheMinimumAWindowManagerKeeps) {
  ow::HWND hwnd = make_window(0, 0, 400, 300);
  ASSERT_NE(hwnd, nullptr);
  // Changed after creation and before showing, so the hint passes only if the window is asked for
  // its minimum when it is shown.
  g_min_track = {320, 240};
  ow::ShowWindow(hwnd, ow::SW_SHOWNORMAL);
  display_->sync();
  XSizeHints size{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(peer_->dpy, display_->x_window(hwnd), &size, &supplied), 0);
  ASSERT_NE(size.flags & PMinSize, 0) << "a minimum size";
  // A popup has no frame: the client's least size is the window's.
  EXPECT_EQ(size.min_width, 320);
  EXPECT_EQ(size.min_height, 240);
  ow::DestroyWindow(hwnd);
}

TEST_F(X11Fixture, TheDpiComesFromXftDpi) {
  const Window root = DefaultRootWindow(peer_->dpy);
  // A different entry comes first, so the DPI has to be found by its name and not by its place.
  const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
  XChangeProperty(peer_->dpy, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  // The new display reads over its own connection, so the property must have reached the server
  // first.
  XSync(peer_->dpy, False);
  auto scaled = X11Display::open({.name = *name_});
  // Other tests share this server and expect 96 DPI. As the value is removed before it is checked,
  // this also shows that it was read when the display was opened.
  XDeleteProperty(peer_->dpy, root, XA_RESOURCE_MANAGER);
  XSync(peer_->dpy, False);
  ASSERT_FALSE(scaled->monitors().empty());
  EXPECT_EQ(scaled->monitors().front().dpi, 144u);
}

// Resizes the screen as a display settings program does through RandR: the
// output's CRTC takes a mode of the new size (made when the server has
// none), and the screen follows it, shrinking after the CRTC and growing
// before it so that the CRTC always fits. False when the server refuses.
bool resize_screen(Display* dpy, int width, int height) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (res == nullptr || res->noutput < 1) return false;
  RROutput output = res->outputs[0];
  XRROutputInfo* info = XRRGetOutputInfo(dpy, res, output);
  // 0 when the output drives nothing; set_crtc then reports failure instead of configuring a CRTC
  // that does not exist.
  const RRCrtc crtc = info != nullptr ? info->crtc : 0;
  if (info != nullptr) XRRFreeOutputInfo(info);
  RRMode mode = 0;
  for (int i = 0; i < res->nmode; ++i)
    if (static_cast<int>(res->modes[i].width) == width && static_cast<int>(res->modes[i].height) == height)
      mode = res->modes[i].id;
  if (mode == 0) {
    std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
    XRRModeInfo m{};
    m.width = static_cast<unsigned>(width);
    m.height = static_cast<unsigned>(height);
    // Totals equal to the visible size mean no blanking, so the pixel clock is width * height * 60
    // for 60 Hz: 55,296,000 for 1280 x 720.
    m.hTotal = m.width;
    m.vTotal = m.height;
    m.dotClock = static_cast<unsigned long>(m.hTotal) * m.vTotal * 60;
    m.name = name.data();
    m.nameLength = static_cast<unsigned>(name.size());
    mode = XRRCreateMode(dpy, root, &m);
    XRRAddOutputMode(dpy, output, mode);
  }
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, root, &a);
  // True only if neither side grows. A change that grows one side and shrinks the other takes the
  // growing order.
  const bool shrink = width <= a.width && height <= a.height;
  const auto set_crtc = [&] {
    return crtc != 0 && XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1) == Success;
  };
  // At 25.4 mm an inch, 1280 pixels make 338 mm and 720 make 190, rounded down, which keeps the
  // reported density near 96.
  const int mm_w = width * 254 / 960, mm_h = height * 254 / 960;  // 96 DPI
  bool ok = true;
  if (shrink) ok = set_crtc();
  XRRSetScreenSize(dpy, root, width, height, mm_w, mm_h);
  if (!shrink) ok = set_crtc() && ok;
  XRRFreeScreenResources(res);
  XSync(dpy, False);
  // Reads the size back, so success means that the server really has it and not merely that the
  // requests were sent.
  XGetWindowAttributes(dpy, root, &a);
  return ok && a.width == width && a.height == height;
}

TEST_F(X11Fixture, AScreenChangeIsReadAgainAndBroadcast) {
  ow::HWND hwnd = make_window(0, 0, 20, 20);
  ow::ShowWindow(hwnd, ow::SW_SHOW);
  display_->sync();
  ASSERT_TRUE(resize_screen(peer_->dpy, 1280, 720)) << "the virtual server resizes its screen through RandR";
  // The outcome is stored and the screen restored before anything is asserted; a failed assertion
  // here would leave the small screen to the tests that follow.
  const bool changed = pump_until([&] { return saw(ow::WM_DISPLAYCHANGE); });
  const bool back = resize_screen(peer_->dpy, 1920, 1080);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(back);
  ow::LPARAM size = 0;
  // No messages are pumped after the restoring resize, so the last entry found still describes the
  // change to 1280 x 720.
  for (const Seen& s : seen_)
    if (s.message == ow::WM_DISPLAYCHANGE) size = s.lparam;
  EXPECT_EQ(ow::LOWORD(size), 1280);
  EXPECT_EQ(ow::HIWORD(size), 720);
}

TEST_F(X11Fixture, MonitorsComeFromTheServer) {
  // The expected size is the one the private server starts with.
  const auto monitors = display_->monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(monitors.front().primary);
  EXPECT_EQ(monitors.front().rect.right - monitors.front().rect.left, 1920);
  EXPECT_EQ(monitors.front().rect.bottom - monitors.front().rect.top, 1080);
  EXPECT_EQ(monitors.front().dpi, 96u);
}

// Another program's clipboard on its own connection and thread: owns
// CLIPBOARD with `text` and answers requests until stopped, or never
// answers at all.
class ClipboardPeer {
 public:
  ClipboardPeer(const std::string& name, std::string text, bool answers)
      : peer_(name), text_(std::move(text)), answers_(answers) {
    window_ = XCreateSimpleWindow(peer_.dpy, DefaultRootWindow(peer_.dpy), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(peer_.dpy, "CLIPBOARD", False);
    // Ownership is taken and synced before the thread starts, so a read right after construction
    // already finds this owner, and the connection is never used by two threads at once.
    XSetSelectionOwner(peer_.dpy, clipboard_, window_, CurrentTime);
    XSync(peer_.dpy, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClipboardPeer() {
    // The thread must have ended before the members, the connection above all, are destroyed.
    stop_ = true;
    thread_.join();
  }
  ClipboardPeer(const ClipboardPeer&) = delete;
  ClipboardPeer& operator=(const ClipboardPeer&) = delete;

 private:
  // Handles one piecewise transfer at a time: the variables below remember its requestor, its
  // property and how much has gone out, between events.
  void serve() {
    const Atom utf8 = XInternAtom(peer_.dpy, "UTF8_STRING", False);
    const Atom incr = XInternAtom(peer_.dpy, "INCR", False);
    // Texts above 64 KiB go in pieces (INCR), as real owners send them.
    constexpr std::size_t kPiece = 64 * 1024;
    Window requestor = 0;
    Atom property = 0;
    std::size_t sent = 0;
    bool finished = true;
    while (!stop_) {
      while (XPending(peer_.dpy) > 0) {
        XEvent ev;
        XNextEvent(peer_.dpy, &ev);
        // The requestor deletes the property once it has read a piece, which is the signal to
        // store the next one.
        if (ev.type == PropertyNotify && !finished && ev.xproperty.window == requestor &&
            ev.xproperty.atom == property && ev.xproperty.state == PropertyDelete) {
          // The transfer ends with an empty piece: 300 KiB goes out as four full pieces, a shorter
          // fifth and then one of 0 bytes, which sets `finished`.
          const std::size_t n = std::min(kPiece, text_.size() - sent);
          XChangeProperty(peer_.dpy, requestor, property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data() + sent), static_cast<int>(n));
          sent += n;
          finished = n == 0;
          XFlush(peer_.dpy);
          continue;
        }
        // The silent owner still reads its events but drops the request, so the reader gets
        // neither data nor a refusal.
        if (ev.type != SelectionRequest || !answers_) continue;
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        // Starts out as a refusal and stays one for any target other than UTF8_STRING, since no
        // property gets named.
        XSelectionEvent reply = oslayer::x11::selection_reply(r);
        if (r.target == utf8 && text_.size() > kPiece) {
          // Must precede the reply: deletions made before this client selects for them would go
          // unnoticed and the transfer would stall.
          XSelectInput(peer_.dpy, r.requestor, PropertyChangeMask);
          // Xlib takes 32-bit items as longs, whatever their size on the platform.
          const long size = static_cast<long>(text_.size());
          XChangeProperty(peer_.dpy, r.requestor, r.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          requestor = r.requestor;
          property = r.property;
          sent = 0;
          finished = false;
          reply.property = r.property;
        } else if (r.target == utf8) {
          XChangeProperty(peer_.dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
          reply.property = r.property;
        }
        oslayer::x11::send_selection_reply(peer_.dpy, reply);
        XFlush(peer_.dpy);
      }
      // Polls instead of blocking in XNextEvent, so that a stop request is noticed within about a
      // millisecond.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Peer peer_;
  std::string text_;
  bool answers_;
  Window window_ = 0;
  Atom clipboard_ = 0;
  // Written by the test's thread and read by the serving one; the text and the answer flag do not
  // change after construction.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// None stands for both a clipboard that cannot be opened and one without text. The text is copied,
// up to its terminating zero, before the block is unlocked and the clipboard closed.
std::optional<std::u16string> read_clipboard() {
  if (ow::OpenClipboard(nullptr) == ow::FALSE) return std::nullopt;
  std::optional<std::u16string> out;
  if (ow::HANDLE h = ow::GetClipboardData(ow::CF_UNICODETEXT); h != nullptr) {
    const auto* p = static_cast<const char16_t*>(ow::GlobalLock(h));
    if (p != nullptr) out = std::u16string(p);
    ow::GlobalUnlock(h);
  }
  ow::CloseClipboard();
  return out;
}

void write_clipboard(std::u16string_view text) {
  // Two bytes a unit, plus one unit for the terminating zero that readers of this format rely on.
  ow::HGLOBAL block = ow::GlobalAlloc(ow::GMEM_MOVEABLE, (text.size() + 1) * 2);
  auto* p = static_cast<char16_t*>(ow::GlobalLock(block));
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = 0;
  ow::GlobalUnlock(block);
  ASSERT_EQ(ow::OpenClipboard(nullptr), ow::TRUE);
  ow::EmptyClipboard();
  // After success the clipboard owns the block, so it is not freed here.
  ASSERT_NE(ow::SetClipboardData(ow::CF_UNICODETEXT, block), nullptr);
  ow::CloseClipboard();
}

TEST_F(X11Fixture, ClipboardTextGoesToOtherProgramsAndComesBack) {
  write_clipboard(u"h\u00e9llo \U0001F600");
  // The other program asks for it; the layer answers while it pumps.
  std::string received;
  std::atomic<bool> done{false};
  // Runs on a thread because the request is answered while this test's own thread pumps messages.
  std::thread reader([&] {
    Peer other(*name_);
    const Window w = XCreateSimpleWindow(other.dpy, DefaultRootWindow(other.dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(other.dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(other.dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(other.dpy, "PEER_PROP", False);
    XConvertSelection(other.dpy, clipboard, utf8, property, w, CurrentTime);
    XFlush(other.dpy);
    // Bounded, so the join below returns even when no answer comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    XEvent ev;
    while (std::chrono::steady_clock::now() < deadline) {
      if (XCheckTypedWindowEvent(other.dpy, w, SelectionNotify, &ev) == True) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A property of 0 means that the owner refused, and there is nothing to read.
        if (ev.xselection.property != 0 &&
            XGetWindowProperty(other.dpy, w, property, 0, 1024, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success && data != nullptr) {
          received.assign(reinterpret_cast<char*>(data), count);
          XFree(data);
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Also set when the reader gave up, which ends the pumping and leaves the comparison below to
    // report the failure.
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  reader.join();
  // é becomes two bytes and the emoji, a surrogate pair in UTF-16, a single four-byte sequence.
  EXPECT_EQ(received, "h\xc3\xa9llo \xf0\x9f\x98\x80");
  EXPECT_EQ(read_clipboard(), u"h\u00e9llo \U0001F600") << "our own text is read from the store";

  {
    // Taking the selection ends the layer's own ownership, so the next read must ask this owner.
    // It answers from its own thread while the read waits.
    ClipboardPeer owner(*name_, "from the peer \xe2\x9c\x93", true);
    EXPECT_EQ(read_clipboard(), u"from the peer \u2713");
  }
  {
    // In pieces: 300 KiB of text.
    std::string big;
    // Running numbers never repeat, so a piece that is lost, doubled or out of order changes the
    // text.
    for (int i = 0; big.size() < 300 * 1024; ++i) big += std::to_string(i) + ' ';
    ClipboardPeer owner(*name_, big, true);
    const auto read = read_clipboard();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), big.size());
    // Compared as a truth value, so a failure does not print both long texts.
    EXPECT_TRUE(*read == oslayer::utf16::to_units(big));
  }
  {
    // One byte above the bound, and above the size that goes in pieces as well, so the refusal is
    // checked on the piecewise path.
    ClipboardPeer owner(*name_, std::string(kBound + 1, 'x'), true);
    EXPECT_EQ(read_clipboard(), std::nullopt) << "text above the bound is refused";
  }
}

TEST_F(X11Fixture, AClipboardOwnerThatNeverAnswersGivesNoneAfterASecond) {
  ClipboardPeer owner(*name_, "unheard", false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_clipboard(), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // Leaves a little room below the one-second limit for timer differences, and much above it for a
  // loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(X11Keys, ScanCodesAndVirtualKeys) {
  using oslayer::x11::ScanCode;
  struct Row {
    unsigned evdev;
    ScanCode scan;
  };
  // Covers each route through the function: the shared range and its upper end (88), extended
  // keys, and a code without an entry (240). 28 and 96 give the same number and differ by the
  // flag.
  for (const Row& r : {Row{30, {0x1E, false}}, Row{28, {0x1C, false}}, Row{96, {0x1C, true}}, Row{103, {0x48, true}},
                       Row{97, {0x1D, true}}, Row{100, {0x38, true}}, Row{88, {0x58, false}}, Row{240, {0, false}}})
    EXPECT_EQ(oslayer::x11::scan_code(r.evdev), r.scan) << r.evdev;
  struct Vk {
    std::uint32_t base, shown;
    unsigned vk;
  };
  // KP_End appears twice, showing a digit with Num Lock on and itself with it off, which is the
  // case where `shown` decides. The dead accent has no virtual key and gives 0.
  for (const Vk& v : {Vk{XK_a, XK_A, 'A'}, Vk{XK_1, XK_exclam, '1'}, Vk{XK_KP_End, XK_KP_1, 0x61}, Vk{XK_KP_End, XK_KP_End, 0x23},
                      Vk{XK_F12, XK_F12, 0x7B}, Vk{XK_KP_Enter, XK_KP_Enter, 0x0D}, Vk{XK_equal, XK_plus, 0xBB},
                      Vk{XK_Control_R, XK_Control_R, 0x11}, Vk{XK_dead_acute, XK_dead_acute, 0}})
    EXPECT_EQ(oslayer::x11::virtual_key(v.base, v.shown), v.vk) << v.base;
}

TEST(X11Drops, UriListsGiveLocalPathsOnly) {
  struct Row {
    std::string_view text;
    std::vector<std::string> paths;
    std::vector<std::string> others;
    bool foreign;
  };
  // The rows cover escapes (%2F becomes a slash in the path), the two host names that count as
  // local, a file on another host, a comment with a web address whose %41 stays encoded, and
  // entries dropped without stopping the list: a cut-off escape, an encoded zero byte and a host
  // with no path.
  const Row rows[] = {
      {"file:///a%20b/c%2Fd.png\r\n", {"/a b/c/d.png"}, {}, false},
      {"FILE://localhost/x\nfile://studio-box/y\n", {"/x", "/y"}, {}, false},
      {"file://elsewhere/z\n", {}, {}, true},
      {"# comment\nhttps://example.com/q?a=%41\n", {}, {"https://example.com/q?a=%41"}, false},
      {"file:///bad%2\nfile:///nul%00\nfile://hostonly\nfile:///ok", {"/ok"}, {}, false},
      {"file:///%E2%9C%93", {"/\xe2\x9c\x93"}, {}, false},
  };
  for (const Row& r : rows) {
    const oslayer::x11::UriList list = oslayer::x11::parse_uri_list(r.text, "studio-box");
    EXPECT_EQ(list.paths, r.paths) << r.text;
    EXPECT_EQ(list.others, r.others) << r.text;
    EXPECT_EQ(list.foreign_host, r.foreign) << r.text;
  }
}

}  // namespace
