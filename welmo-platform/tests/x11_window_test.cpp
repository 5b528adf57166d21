// The event loop on a real X server (a private Xvfb): the first frame on the
// screen, input typed and clicked through XTest, the close button, idling
// and waking. A second X connection on a driver thread plays the user.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fake_handler.hpp"
#include "oslayer/env.hpp"
#include "oslayer/win32.hpp"
#include "oslayer/x11/display.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/win32/drop.hpp"
#include "welmo-platform/win32/event_loop.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "oslayer/x11/events.hpp"
#include "oslayer/x11/test_peer.hpp"

namespace x11_window_test {

namespace ow = oslayer::win32;
namespace el = welmo_platform::win32::event_loop;
namespace in = welmo_core::input;
namespace ev = welmo_core::input::event;
namespace keys = welmo_core::keys;
using Clock = std::chrono::steady_clock;

// Upper limit for each wait on the other thread or the server. Waits end as soon as their
// condition holds, so a passing run does not spend this time.
constexpr auto kBound = std::chrono::seconds(15);

// The handler of a small demo: every frame is the same picture, and what
// the loop hands over is kept under a lock for the driver thread.
class DemoHandler final : public welmo_platform::testing::FakeHandler {
 public:
  void on_window_attached(welmo_hal::backend::SurfaceHandle surface, std::uint32_t w, std::uint32_t h, float s, std::uintptr_t window,
                          welmo_platform::WindowAlive a) override {
    FakeHandler::on_window_attached(surface, w, h, s, window, a);
    std::lock_guard lock(mutex);
    handle = window;
  }
  // Runs on the loop's thread. The events are appended under the lock and the driver is woken, so
  // a condition passed to wait() is tested again after each batch.
  void push_input_events(std::span<const in::InputEvent> e) override {
    FakeHandler::push_input_events(e);
    std::lock_guard lock(mutex);
    seen.insert(seen.end(), e.begin(), e.end());
    changed.notify_all();
  }
  welmo_platform::window_handler::FrameOutcome redraw(float dt) override {
    (void)FakeHandler::redraw(dt);
    // Held in a member, so the pixels stay in place after redraw returns, until the next redraw
    // replaces them.
    picture_ = demo_frame(width, height);
    welmo_platform::window_handler::FrameOutcome o;
    o.state = welmo_platform::window_handler::FrameOutcome::kCpuFrame;
    o.frame = {picture_, width, height, {}};
    std::lock_guard lock(mutex);
    // The count rises before the outcome goes back to the loop. A waiter that sees it knows the
    // frame was drawn, not that it is on the screen; Peer::shows polls the window for that.
    ++frames;
    changed.notify_all();
    return o;
  }

  // BGRA rows: four bands of colour over a diagonal ramp.
  static std::vector<std::uint8_t> demo_frame(std::uint32_t w, std::uint32_t h) {
    // Widened before multiplying, so a large size does not wrap in 32 bits.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        const auto ramp = static_cast<std::uint8_t>((x + y) & 0xFF);
        // Splits the width into four bands, each of the first three with one channel at full. At
        // width 320, x = 100 gives 400 / 320 = band 1, so with y = 50 the pixel is blue 150 (the
        // ramp), green 255, red 100. The fourth band, from x = 240, forces no channel.
        const std::uint32_t band = x * 4 / std::max<std::uint32_t>(w, 1);
        p[0] = band == 0 ? 0xFF : ramp;
        p[1] = band == 1 ? 0xFF : static_cast<std::uint8_t>(y & 0xFF);
        p[2] = band == 2 ? 0xFF : static_cast<std::uint8_t>(x & 0xFF);
        p[3] = 0xFF;
      }
    }
    return px;
  }

  // Waits (bounded) until `done` holds over what was seen.
  bool wait(const std::function<bool()>& done) {
    // The condition is evaluated with the mutex held, so it may read seen and frames directly but
    // must not lock the mutex again. On a timeout the result is whatever the condition says at
    // that moment.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kBound, done);
  }

  // Guards seen, frames and handle while the driver runs. Once run() has returned, the driver is
  // joined and the loop is over, so the tests read them without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<in::InputEvent> seen;
  std::uint64_t frames = 0;
  std::uintptr_t handle = 0;

 private:
  std::vector<std::uint8_t> picture_;
};

struct Peer : oslayer::x11::TestPeer {
  using TestPeer::TestPeer;
  // Whether the window's pixels become `bgra` within the bound.
  bool shows(Window w, const std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height) {
    // Polls, because the server may show the picture some time after the loop has handed it over.
    // The rectangle has to lie inside the window, or XGetImage fails with BadMatch, and bgra has
    // to hold width * height * 4 bytes.
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
      if (XImage* image = XGetImage(dpy, w, 0, 0, width, height, AllPlanes, ZPixmap); image != nullptr) {
        bool same = true;
        for (std::uint32_t y = 0; y < height && same; ++y)
          for (std::uint32_t x = 0; x < width && same; ++x) {
            const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            // Puts the BGRA bytes in the order of a 24-bit RGB pixel: blue 0x96, green 0xFF, red
            // 0x64 becomes 0x64FF96. The mask on the next line drops the byte above the colour, so
            // alpha plays no part.
            const unsigned long want = (static_cast<unsigned long>(p[2]) << 16) | (p[1] << 8) | p[0];
            same = (XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF) == want;
          }
        // Each attempt allocates its own image, so it is freed before the return and before the
        // next try.
        XDestroyImage(image);
        if (same) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void close(Window w) {
    oslayer::x11::request_close(dpy, w);
    // Waits until the server has processed the close request, so it is not left in this
    // connection's output buffer.
    XSync(dpy, False);
  }
};

// Runs `script` on a driver thread once the demo's window is on the screen,
// then closes the window as the user would. A window that never shows ends
// the program: the loop would otherwise idle for ever.
class X11LoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = oslayer::x11::test_display();
    // Skipping in SetUp also skips the test body. TearDown still runs and finds scope_ empty.
    if (!name_) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
    open_display(welmo_platform::win32::drop::kMaxDropBytes);
  }
  void open_display(std::size_t bound) {
    // The old scope has to end before the new one begins. Assignment alone would build the new
    // scope first and destroy the old one after it.
    scope_.reset();
    display_ = oslayer::x11::X11Display::open({.name = *name_, .max_received_bytes = bound});
    ASSERT_TRUE(display_->available());
    scope_ = std::make_unique<ow::BackendScope>(display_);
  }
  void TearDown() override { scope_.reset(); }

  // The loop takes the calling thread and the script gets the driver thread, so the script must
  // not touch handler state without its mutex. A script that returns early, as after a failed
  // ASSERT, is still followed by the close, which lets the loop end. The result is that of the
  // loop; what the script finds comes back through its captures.
  std::expected<void, std::string> run(const std::function<void(Peer&, Window)>& script) {
    std::thread driver([&] {
      Peer peer(*name_);
      if (peer.dpy == nullptr) std::abort();
      const Window shown = peer.wait_viewable([&] { return display_->x_windows(); }, kBound);
      if (shown == 0) {
        std::fputs("the demo window never showed\n", stderr);
        std::abort();
      }
      // The first frame is up once the loop has drawn once.
      if (!handler_.wait([&] { return handler_.frames > 0; })) std::abort();
      script(peer, shown);
      peer.close(shown);
    });
    auto result = el::run_event_loop(attributes(), handler_);
    // The driver captures this frame's locals by reference, so it has to finish before they go
    // away.
    driver.join();
    return result;
  }

  static welmo_platform::WindowAttributes attributes() {
    welmo_platform::WindowAttributes a;
    a.title = "Demo";
    // The first-frame test expects this size exactly. The position is away from the screen's
    // origin, so window and root coordinates differ and the scripts have to translate between
    // them.
    a.inner_width = 320;
    a.inner_height = 200;
    a.has_position = true;
    a.x = 100;
    a.y = 80;
    return a;
  }

  std::optional<std::string> name_;
  std::shared_ptr<oslayer::x11::X11Display> display_;
  std::unique_ptr<ow::BackendScope> scope_;
  // GoogleTest makes a new fixture for each test, so seen and frames start out empty.
  DemoHandler handler_;
};

TEST_F(X11LoopFixture, TheFirstFrameOnTheScreenIsTheCpuFrame) {
  // The shell prints nothing for a tool it cannot find, so empty output means missing.
  for (const char* tool : {"xwd", "convert", "compare"})
    if (vesk_testing::command_output(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
  const std::string dir = VESK_TEST_BINARY_DIR;
  const std::string shot = dir + "/x11-first-frame-screen.png";
  const std::string cpu = dir + "/x11-first-frame-cpu.png";
  std::string metric;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  ASSERT_TRUE(run([&](Peer& peer, Window window) {
                {
                  std::lock_guard lock(handler_.mutex);
                  w = handler_.width;
                  h = handler_.height;
                }
                // demo_frame depends on the size alone, so computing it again gives the expected
                // pixels without sharing picture_ with the loop's thread.
                const std::vector<std::uint8_t> frame = DemoHandler::demo_frame(w, h);
                // The picture is up once the shown window has been drawn
                // again (it was presented before it was mapped).
                EXPECT_TRUE(peer.shows(window, frame, w, h)) << "the window never showed the first frame";
                vesk_testing::write_file(dir + "/x11-first-frame.bgra", frame);
                // The raw file has no header, so size and depth have to be given. Alpha is turned
                // off because the screenshot is compared by colour only.
                vesk_testing::command_output("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 bgra:'" +
                               dir + "/x11-first-frame.bgra' -alpha off png:'" + cpu + "'");
                vesk_testing::command_output("xwd -silent -display '" + *name_ + "' -id " + std::to_string(window) +
                               " | convert xwd:- png:'" + shot + "'");
                // AE counts the pixels that differ, so the text 0 means a match. Should the script
                // never get this far, metric stays empty and the check after the run fails.
                metric = vesk_testing::command_output("compare -metric AE -channel RGB '" + shot + "' '" + cpu + "' null:");
              }).has_value());
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 200u);
  EXPECT_EQ(metric, "0") << "screenshot " << shot << " differs from " << cpu;
}

TEST_F(X11LoopFixture, TypedAndClickedInputReachesTheHandler) {
  ASSERT_TRUE(run([&](Peer& peer, Window window) {
                // Fake key events go to the window that has the focus, so this has to come before
                // the first key. X refuses the focus to a window that is not viewable, which run()
                // has already waited for.
                XSetInputFocus(peer.dpy, window, RevertToParent, CurrentTime);
                peer.key(XK_a, true);
                peer.key(XK_a, false);
                peer.key(XK_Shift_L, true);
                peer.key(XK_a, true);
                peer.key(XK_a, false);
                peer.key(XK_Shift_L, false);
                peer.key(XK_KP_Enter, true);
                peer.key(XK_KP_Enter, false);
                XWindowAttributes a{};
                XGetWindowAttributes(peer.dpy, window, &a);
                int x = 0;
                int y = 0;
                Window child = 0;
                // XTest moves the pointer in root coordinates, so the window's origin is looked up
                // first. With the origin at (100, 80) the pointer goes to (110, 100), and the
                // handler should see (10, 20).
                XTranslateCoordinates(peer.dpy, window, a.root, 0, 0, &x, &y, &child);
                XTestFakeMotionEvent(peer.dpy, -1, x + 10, y + 20, CurrentTime);
                XTestFakeButtonEvent(peer.dpy, 1, True, CurrentTime);
                XTestFakeButtonEvent(peer.dpy, 1, False, CurrentTime);
                // Button 4 is the wheel turned up by one step in X.
                XTestFakeButtonEvent(peer.dpy, 4, True, CurrentTime);
                XTestFakeButtonEvent(peer.dpy, 4, False, CurrentTime);
                XSync(peer.dpy, False);
                // The scroll was sent last and X keeps the order of events, so once it has arrived
                // the keys and the click before it have too. Without this wait the close could
                // overtake the input.
                EXPECT_TRUE(handler_.wait([&] {
                  return std::any_of(handler_.seen.begin(), handler_.seen.end(),
                                     [](const in::InputEvent& e) { return std::holds_alternative<ev::Scroll>(e); });
                }));
              }).has_value());

  std::vector<ev::KeyPressedEx> presses;
  std::u32string chars;
  const ev::PointerPressed* pressed = nullptr;
  const ev::PointerReleased* released = nullptr;
  const ev::Scroll* scroll = nullptr;
  for (const in::InputEvent& e : handler_.seen) {
    // Leaves out the press of Shift itself (virtual key 0x10), so three presses remain: a, Shift+a
    // and keypad Enter.
    if (const auto* k = std::get_if<ev::KeyPressedEx>(&e); k != nullptr && !(k->key.kind == keys::kKeyCode && k->key.code == 0x10)) presses.push_back(*k);
    if (const auto* c = std::get_if<ev::Char>(&e)) chars.push_back(c->code_point);
    // Keeps the first event of its kind. The pointers lead into seen, which no longer grows now
    // that the loop has ended.
    if (const auto* p = std::get_if<ev::PointerPressed>(&e); p != nullptr && pressed == nullptr) pressed = p;
    if (const auto* r = std::get_if<ev::PointerReleased>(&e); r != nullptr && released == nullptr) released = r;
    if (const auto* s = std::get_if<ev::Scroll>(&e); s != nullptr && scroll == nullptr) scroll = s;
  }
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].code, 0x1Eu);
  EXPECT_EQ(presses[0].key.kind, keys::kLetterA);
  EXPECT_EQ(presses[1].key.kind, keys::kLetterA) << "Shift keeps the key's name";
  EXPECT_EQ(presses[1].modifiers.shift, 1);
  // Scan code 0x1C with the 0xE0 prefix that tells the keypad's Enter from the main one.
  EXPECT_EQ(presses[2].code, 0xE01Cu);
  EXPECT_EQ(presses[2].key.code, keys::kNumpadEnter);
  // Exact, so neither Shift nor keypad Enter may add a character of its own.
  EXPECT_EQ(chars, U"aA");
  ASSERT_NE(pressed, nullptr);
  EXPECT_EQ(pressed->button, 0);
  EXPECT_FLOAT_EQ(pressed->x, 10.0f);
  EXPECT_FLOAT_EQ(pressed->y, 20.0f);
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->button, 0);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->dy, 3072);
}

TEST_F(X11LoopFixture, AnIdleLoopSleepsAndAWakeDrawsAFrame) {
  rusage before{};
  rusage after{};
  std::uint64_t pumps_before = 0;
  std::uint64_t pumps_after = 0;
  std::vector<double> latencies_us;
  ASSERT_TRUE(run([&](Peer&, Window) {
                // Settled: whatever the showing brought in has been drawn.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // Both counters are read around the same five seconds, in which the driver only
                // sleeps, so whatever they gain comes from elsewhere in the process.
                pumps_before = display_->pumps();
                ::getrusage(RUSAGE_SELF, &before);
                std::this_thread::sleep_for(std::chrono::seconds(5));
                ::getrusage(RUSAGE_SELF, &after);
                pumps_after = display_->pumps();
                std::uintptr_t window = 0;
                {
                  std::lock_guard lock(handler_.mutex);
                  window = handler_.handle;
                }
                for (int i = 0; i < 100; ++i) {
                  std::uint64_t frames = 0;
                  {
                    std::lock_guard lock(handler_.mutex);
                    // Read before the wake. Read after it, the count could already include the new
                    // frame and the wait would look for one more.
                    frames = handler_.frames;
                  }
                  const auto start = Clock::now();
                  // Either break leaves fewer than 100 latencies, which the size check after the
                  // run reports.
                  if (!welmo_platform::wake_ui(window)) break;
                  if (!handler_.wait([&] { return handler_.frames > frames; })) break;
                  // Ends when the driver has seen the new count, so the time includes waking this
                  // thread but not the picture reaching the screen.
                  latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
              }).has_value());
  const auto cpu_us = [](const rusage& r) {
    // User and system time in microseconds: 1 s + 200'000 us of user time and 300'000 us of system
    // time give 1'500'000. The cast comes before the multiplication so that it is done in long
    // long.
    return static_cast<long long>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000 + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
  };
  // 50'000 us in 5 s is one percent of one core. RUSAGE_SELF counts all threads of this process,
  // not the X server's.
  EXPECT_LT(cpu_us(after) - cpu_us(before), 50'000) << "CPU time over 5 s of idling";
  EXPECT_EQ(pumps_after, pumps_before) << "the idle loop woke up";
  ASSERT_EQ(latencies_us.size(), 100u) << "a wake did not draw a frame";
  std::sort(latencies_us.begin(), latencies_us.end());
  // The latencies are reported without a limit, since they depend on the machine. The size check
  // above keeps index 50 in range.
  std::printf("wake-to-frame latency: median %.0f us (min %.0f, max %.0f)\n", latencies_us[50], latencies_us.front(),
              latencies_us.back());
}

// A drag source on another connection: offers `type` with `data`, moves
// over the point, drops and serves the data until the target finishes.
// Whether the target accepted the drop; none when it never finished.
std::optional<bool> drag_and_drop(Peer& peer, Window target, int x, int y, const std::string& type,
                                  const std::string& data) {
  Display* dpy = peer.dpy;
  const Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  const Atom selection = atom("XdndSelection");
  const Atom offered = atom(type.c_str());
  // Ownership is taken before the first message, because the target asks the owner of this
  // selection for the data.
  XSetSelectionOwner(dpy, selection, source, CurrentTime);
  const auto send = [&](const char* message, long l1, long l2, long l3, long l4) {
    oslayer::x11::send_client_message(dpy, target, atom(message), {static_cast<long>(source), l1, l2, l3, l4});
    XFlush(dpy);
  };
  // The top byte is the XDND version, 5. Bit 0 stays clear, which says that the types are listed
  // in this message itself, here just one.
  send("XdndEnter", 5L << 24, static_cast<long>(offered), 0, 0);
  // The point is in root coordinates, x in the upper 16 bits and y in the lower: (130, 120)
  // becomes 8519680 + 120 = 8519800.
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
  bool dropped = false;
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    // XNextEvent blocks on an empty queue and would sit past the deadline, so it is called only
    // when something is pending.
    if (XPending(dpy) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    // The first status triggers the drop whether or not it accepts, and dropped keeps later ones
    // from sending a second. The verdict is therefore taken from XdndFinished.
    if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus") && !dropped) {
      dropped = true;
      send("XdndDrop", 0, CurrentTime, 0, 0);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
      XDestroyWindow(dpy, source);
      return (ev.xclient.data.l[1] & 1) != 0;
    } else if (ev.type == SelectionRequest) {
      const XSelectionRequestEvent& r = ev.xselectionrequest;
      XSelectionEvent reply = oslayer::x11::selection_reply(r);
      if (r.target == offered) {
        // The data has to be in the requestor's property before the reply goes out, since the
        // reply tells the target to read it. Format 8 makes the length a count of bytes.
        XChangeProperty(dpy, r.requestor, r.property, offered, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        reply.property = r.property;
      }
      oslayer::x11::send_selection_reply(dpy, reply);
      XFlush(dpy);
    }
  }
  return std::nullopt;
}

TEST_F(X11LoopFixture, DroppedFilesArriveDecodedAndOtherUrisNeverBecomePaths) {
  struct Case {
    std::string uris;
    bool accepted;
    std::vector<std::string> files;  // of the FileDropAt, none expected when empty
  };
  // The accepted lists cover a comment line, percent escapes decoded to a space and to UTF-8, the
  // host localhost, and a last line without a line end. A foreign host and an escaped NUL byte are
  // refused.
  const std::vector<Case> cases = {
      {"# a comment\r\nfile:///tmp/art%20work/caf%C3%A9.png\r\n", true, {"/tmp/art work/caf\xc3\xa9.png"}},
      {"file://localhost/tmp/a.png\r\nfile:///tmp/b.png", true, {"/tmp/a.png", "/tmp/b.png"}},
      {"file://far-away-host/tmp/x.png\r\n", false, {}},
      {"file:///tmp/nul%00name\r\n", false, {}},
  };
  std::vector<std::optional<bool>> results;
  ASSERT_TRUE(run([&](Peer& peer, Window window) {
                int x = 0;
                int y = 0;
                Window child = 0;
                XTranslateCoordinates(peer.dpy, window, DefaultRootWindow(peer.dpy), 0, 0, &x, &y, &child);
                // Counts the accepted drops so far. The wait compares against this total, because
                // seen still holds the drops of earlier cases.
                std::size_t expected = 0;
                for (const Case& c : cases) {
                  results.push_back(drag_and_drop(peer, window, x + 30, y + 40, "text/uri-list", c.uris));
                  if (!c.accepted) continue;
                  // The drop reaches the handler with the next frame.
                  ++expected;
                  handler_.wait([&] {
                    return static_cast<std::size_t>(std::count_if(
                               handler_.seen.begin(), handler_.seen.end(),
                               [](const in::InputEvent& e) { return std::holds_alternative<ev::FileDropAt>(e); })) >=
                           expected;
                  });
                }
              }).has_value());
  std::vector<ev::FileDropAt> drops;
  for (const in::InputEvent& e : handler_.seen)
    if (const auto* d = std::get_if<ev::FileDropAt>(&e)) drops.push_back(*d);
  ASSERT_EQ(results.size(), cases.size());
  // Walks the drops apart from the cases, since a refused case has none: cases 0 and 1 use drops 0
  // and 1, and next ends at 2.
  std::size_t next = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << "drop " << i << " never finished";
    EXPECT_EQ(*results[i], cases[i].accepted) << cases[i].uris;
    if (!cases[i].accepted) continue;
    ASSERT_LT(next, drops.size());
    EXPECT_EQ(drops[next].files, cases[i].files);
    EXPECT_FLOAT_EQ(drops[next].x, 30.0f);
    EXPECT_FLOAT_EQ(drops[next].y, 40.0f);
    ++next;
  }
  EXPECT_EQ(next, drops.size()) << "a refused drop reached the handler";
}

TEST_F(X11LoopFixture, DropsAboveTheBoundAndLinksAreNoFiles) {
  // Replaces the connection SetUp opened, before run() uses it. The first payload is 8 + 5000 =
  // 5008 bytes, above this limit.
  open_display(4096);
  std::optional<bool> big;
  std::optional<bool> link;
  ASSERT_TRUE(run([&](Peer& peer, Window window) {
                big = drag_and_drop(peer, window, 10, 10, "text/uri-list", "file:///" + std::string(5000, 'a'));
                link = drag_and_drop(peer, window, 10, 10, "text/uri-list", "https://example.com/a.png\r\n");
              }).has_value());
  // A drop that never finished is an empty optional, which does not equal false, so this also
  // checks that the target answered.
  EXPECT_EQ(big, false);
  ASSERT_TRUE(link.has_value());
  for (const in::InputEvent& e : handler_.seen)
    EXPECT_FALSE(std::holds_alternative<ev::FileDropAt>(e) || std::holds_alternative<ev::FilesDropped>(e));
}

TEST(X11Loop, WithoutAReachableServerTheLoopFailsToCreateItsWindow) {
  ow::BackendScope scope(nullptr);
  const auto old = oslayer::env::variable("DISPLAY");
  ::setenv("DISPLAY", ":65001", 1);
  welmo_platform::testing::FakeHandler handler;
  welmo_platform::WindowAttributes a;
  a.title = "Nowhere";
  a.inner_width = 64;
  a.inner_height = 64;
  const auto result = el::run_event_loop(a, handler);
  // DISPLAY is put back before the assertions, because a failed ASSERT returns at once and would
  // leave the unreachable server set for later tests in this process.
  if (old) {
    ::setenv("DISPLAY", old->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "CreateWindowExW failed");
  // The loop gives up before it has drawn anything, so the handler is never asked for a frame.
  EXPECT_EQ(handler.count("redraw"), 0u);
}

}  // namespace x11_window_test
