// The screen tour once as a user sees it: scripts/run with this build's
// programs on a private Xvfb of the run's own size (1600 x 1000), its window
// left open on that display, the pages visited with their keyboard
// shortcuts through XTest and each shot with ImageMagick's import into this
// test's build folder (xvfb-tour-{page}.png) once it holds still. Each picture must hold still
// (two shots in a row alike: nothing drifts or ghosts in), and the status
// bar's folder sign must be drawn in colour, not as the missing-glyph box.
// What each frame holds is checked element by element in screen_tour.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/x11/window_lookup.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

// After every other header: Xlib's macros would rename their identifiers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "oslayer/x11/test_peer.hpp"

namespace screen_tour_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Vesk Client";

struct Shot {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows from the top, 3 bytes a pixel
};

// The window as import takes it, saved as `png` for a person to look at.
void save_png(const std::string& display, Window window, const fs::path& png) {
  vesk_testing::command_output(
      fmt::format("DISPLAY='{}' import -window {} 'png:{}' 2>/dev/null", display, window, png.string()));
}

// Pictures until two in a row are alike (for at most 10 s); the last one,
// also saved as `png` through import, the way a user would take it. The
// pictures compared come straight from the server: a shot through import,
// identify and convert takes over a second on a loaded machine, and what a
// page refreshes now and then (an age in seconds, a busy sign while the
// status reloads) then changes between nearly any two of them.
Shot settled(oslayer::x11::TestPeer& peer, const std::string& display, Window window, const fs::path& png,
             bool& still) {
  Shot last;
  last.rgb = peer.grab(window, last.width, last.height);
  still = false;
  for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline && !still;) {
    std::this_thread::sleep_for(150ms);
    Shot now;
    now.rgb = peer.grab(window, now.width, now.height);
    still = !now.rgb.empty() && now.width == last.width && now.height == last.height && now.rgb == last.rgb;
    last = std::move(now);
  }
  save_png(display, window, png);
  return last;
}

// Pixels of the status bar's left end (the activity badge and the folder
// segment) that are the folder sign's yellow: the box has none.
std::size_t folder_yellow(const Shot& s) {
  std::size_t n = 0;
  if (s.height < 24) return 0;
  for (std::uint32_t y = s.height - 22; y < s.height - 2; ++y) {
    for (std::uint32_t x = 0; x < std::min<std::uint32_t>(s.width, 400); ++x) {
      const std::uint8_t* p = s.rgb.data() + (std::size_t{y} * s.width + x) * 3;
      if (p[0] > 200 && p[1] > 140 && p[2] < 110 && p[0] - p[2] > 110) ++n;
    }
  }
  return n;
}

TEST(ScreenTourXvfb, ThePagesOfTheRunCommandsWindowHoldStillWithTheirGlyphs) {
  if (vesk_testing::command_output("command -v import").empty()) GTEST_SKIP() << "import missing";
  auto xvfb = oslayer::x11::XvfbServer::start("1600x1000x24");
  if (!xvfb) GTEST_SKIP() << "no Xvfb";
  const std::string display = xvfb->name();
  vesk_testing::TempDir dir("vesk-screen-tour-xvfb");
  const fs::path programs = dir.path() / "programs";
  fs::create_directories(programs);
  for (const char* program : {VESK_CLIENT_PROGRAM, VESK_DEMO_CHECKOUT_BIN, VESK_WINDOW_PROBE, VESK_REFERENCE_SERVER_BIN})
    fs::create_symlink(program, programs / fs::path(program).filename());

  auto run = vesk_testing::ProgramRun::start(
      std::string(VESK_SOURCE_DIR) + "/scripts/run", {},
      {"VESK_RUN_PROGRAMS=" + programs.string(), "VESK_RUN_DIR=" + (dir.path() / "run").string(), "DISPLAY=" + display});
  const std::string open_line = "window: open; close it to stop the server\n";
  for (const auto deadline = Clock::now() + 90s; Clock::now() < deadline && run.running();) {
    if (run.out_so_far().find(open_line) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(run.out_so_far().find(open_line), std::string::npos) << run.out_so_far() << run.wait(30s).err;

  auto lookup = oslayer::x11::WindowLookup::open(display);
  ASSERT_NE(lookup, nullptr);
  oslayer::x11::TestPeer peer(display);
  ASSERT_NE(peer.dpy, nullptr);
  const Window window = peer.wait_viewable([&] { return lookup->find(kTitle); }, 20s);
  ASSERT_NE(window, 0u);

  const auto chord = [&](std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) {
      peer.key(k, true);
      std::this_thread::sleep_for(30ms);
    }
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) {
      peer.key(*k, false);
      std::this_thread::sleep_for(30ms);
    }
  };
  // Changes, History, Assets, Team, Local by their shortcuts, then the
  // settings and back.
  const struct {
    const char* page;
    std::vector<KeySym> keys;
  } visits[] = {{"changes", {XK_Control_L, XK_1}}, {"history", {XK_Control_L, XK_2}},
                {"assets", {XK_Control_L, XK_3}},  {"team", {XK_Control_L, XK_4}},
                {"local", {XK_Control_L, XK_5}},   {"settings", {XK_Control_L, XK_comma}},
                {"back", {XK_Escape}}};
  for (const auto& v : visits) {
    SCOPED_TRACE(v.page);
    if (v.keys.size() == 2) {
      chord({v.keys[0], v.keys[1]});
    } else {
      chord({v.keys[0]});
    }
    bool still = false;
    const fs::path png = fs::path(VESK_TEST_BINARY_DIR) / fmt::format("xvfb-tour-{}.png", v.page);
    const Shot shot = settled(peer, display, window, png, still);
    ASSERT_FALSE(shot.rgb.empty()) << "import took no picture";
    EXPECT_TRUE(still) << v.page << ": the picture kept changing";
    EXPECT_GT(folder_yellow(shot), 12u) << v.page << ": no colour folder sign in the status bar";
  }

  const auto closed = vesk_testing::run_program(VESK_WINDOW_PROBE, {"close", "--title", kTitle}, {"DISPLAY=" + display});
  EXPECT_EQ(closed.code, 0) << closed.err;
  const auto r = run.wait(60s);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("run: ok"), std::string::npos) << r.out;
}

}  // namespace screen_tour_xvfb_test
