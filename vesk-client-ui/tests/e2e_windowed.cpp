// The built client in a window on a private X server, as a user runs it: on
// a workspace checked out from the reference server, both in processes of
// their own; read from outside through the window's automation reader (the
// window probe), typed at through XTest and closed as a window manager
// closes a window.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/lock.hpp"
#include "oslayer/x11/window_lookup.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "support/http_test_server.hpp"
#include "support/served_workspace.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

#include <fmt/format.h>

#include "oslayer/uia_pipe.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "oslayer/x11/test_peer.hpp"

namespace e2e_windowed_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk_testing::ProgramResult;
using vesk_testing::ProgramRun;

constexpr const char* kTitle = "Vesk Client";

class WindowedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = oslayer::x11::test_display();
    if (!display_) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
    // Anything that asked for a release would reach this feed, not the
    // built-in one.
    feed_.respond("/feed", 200, R"({"version":"9.0.0"})");
    ASSERT_EQ(served_.start(), "");
    lookup_ = oslayer::x11::WindowLookup::open(*display_);
    ASSERT_NE(lookup_, nullptr);
    peer_ = std::make_unique<oslayer::x11::TestPeer>(*display_);
    ASSERT_NE(peer_->dpy, nullptr);
  }
  void TearDown() override {
    if (client_ && client_->running()) {
      client_->kill(SIGTERM);
      (void)client_->wait(20s);
    }
    // Nothing the client did asked for a release.
    EXPECT_EQ(feed_.total(), 0u);
  }

  // The served home's environment on the display.
  std::vector<std::string> env() const {
    return served_.env({"DISPLAY=" + display_.value_or(""), "VESK_UPDATE_FEED_URL=" + feed_.url("/feed")});
  }

  // The client on the workspace; its window, once viewable (0 when none
  // shows within the bound).
  Window start_client() {
    client_.emplace(ProgramRun::start(VESK_CLIENT_PROGRAM, {"--target", served_.workspace().string()}, env()));
    return peer_->wait_viewable([&] { return lookup_->find(kTitle); }, 30s);
  }
  // The probe's line of the first element of the client's tree whose name
  // or value holds `text`; none when it saw none within the bound.
  std::optional<std::string> probe_wait_for(const std::string& text, int seconds = 30) {
    const ProgramResult r = vesk_testing::run_program(
        VESK_WINDOW_PROBE,
        {"tree", "--pid", std::to_string(client_->pid()), "--title", kTitle, "--wait-for", text, "--timeout",
         std::to_string(seconds)},
        env(), std::chrono::seconds(seconds + 10));
    if (r.code != 0) {
      ADD_FAILURE() << "the probe saw no \"" << text << "\": " << r.err;
      return std::nullopt;
    }
    return r.out;
  }
  // The whole tree as the probe prints it; empty when it cannot read it.
  std::string probe_tree() {
    const ProgramResult r = vesk_testing::run_program(
        VESK_WINDOW_PROBE, {"tree", "--pid", std::to_string(client_->pid()), "--title", kTitle}, env(), 20s);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  // The window asked to close as a window manager asks (WM_DELETE_WINDOW);
  // then the client's exit code.
  int close_and_wait() {
    const ProgramResult closed = vesk_testing::run_program(VESK_WINDOW_PROBE, {"close", "--title", kTitle}, env());
    EXPECT_EQ(closed.code, 0) << closed.err;
    const ProgramResult r = client_->wait(20s);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code;
  }
  // The keys held down in order, then let go in reverse, a moment apart as
  // a hand presses them.
  void press(std::initializer_list<KeySym> chord) {
    for (KeySym k : chord) {
      peer_->key(k, true);
      std::this_thread::sleep_for(30ms);
    }
    for (auto k = std::rbegin(chord); k != std::rend(chord); ++k) {
      peer_->key(*k, false);
      std::this_thread::sleep_for(30ms);
    }
  }

  vesk_testing::TempDir dir_{"vesk-e2e-windowed"};
  vesk_client_ui::test_support::ServedWorkspace served_{dir_.path(), VESK_REFERENCE_SERVER_BIN, VESK_DEMO_CHECKOUT_BIN};
  std::optional<std::string> display_;
  vesk_client::test_support::HttpTestServer feed_;
  std::optional<ProgramRun> client_;
  std::unique_ptr<oslayer::x11::WindowLookup> lookup_;
  std::unique_ptr<oslayer::x11::TestPeer> peer_;
};

TEST_F(WindowedClient, TheProbeReadsTheStatusLineAndACloseFromOutsideEndsWithZero) {
  ASSERT_NE(start_client(), 0u) << "no window within 30 s";
  const auto line = probe_wait_for("r1 \u00b7 main \u00b7 0 pending");
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("\tr1 \u00b7 main \u00b7 0 pending"), std::string::npos) << *line;
  EXPECT_EQ(close_and_wait(), 0);
}

// Whether some process waits for a whole-file lock on `file`: a waiter's
// line in /proc/locks reads "N: -> FLOCK ADVISORY READ PID MAJ:MIN:INODE ...".
bool someone_waits_for_lock(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::istringstream locks(vesk_testing::read_file("/proc/locks"));
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// Another client installing an update holds the client-activity lock, and
// the client's start-up loads wait for it on their blocking threads. The
// window's close does not: the client ends at once, the waiting loads
// abandoned, touching nothing freed under them (the sanitizer build would
// report it), all while the lock is still held.
TEST_F(WindowedClient, ACloseWhileLoadsWaitForTheActivityLockEndsAtOnce) {
  const fs::path lock_path = served_.home() / "config" / "updates" / "client-activity.lock";
  fs::create_directories(lock_path.parent_path());
  vesk_testing::write_file(lock_path, "");
  auto installing = oslayer::lock::FileLock::try_acquire(lock_path, oslayer::lock::LockKind::Exclusive);
  ASSERT_TRUE(installing && installing->held());

  ASSERT_NE(start_client(), 0u) << "no window within 30 s";
  bool waiting = false;
  for (const auto deadline = Clock::now() + 30s; !waiting && Clock::now() < deadline;) {
    waiting = someone_waits_for_lock(lock_path);
    if (!waiting) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(waiting) << "no load waits for the lock";

  const auto asked = Clock::now();
  const ProgramResult closed = vesk_testing::run_program(VESK_WINDOW_PROBE, {"close", "--title", kTitle}, env());
  EXPECT_EQ(closed.code, 0) << closed.err;
  // The loads wait for the lock without a deadline of their own and the lock
  // is held past the bound below, so a close that waited for them would
  // outlast it and be killed (-1): the bound tells an abandoned task from a
  // waited-for one however slow this machine is, with no time asserted.
  const ProgramResult r = client_->wait(20s);
  ASSERT_TRUE(installing->held()) << "the lock must outlast the bound";
  // For the record only (no timed assertion): how long the close took.
  RecordProperty("close_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  Clock::now() - asked)
                                                  .count()));
  EXPECT_EQ(r.code, 0) << "-1: still waiting when the bound ran out\n" << r.err;
  EXPECT_EQ(r.err.find("ERROR: AddressSanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

TEST_F(WindowedClient, CtrlKOpensThePaletteAndEscapeClosesIt) {
  const Window w = start_client();
  ASSERT_NE(w, 0u) << "no window within 30 s";
  ASSERT_TRUE(probe_wait_for("r1 \u00b7 main \u00b7 0 pending").has_value());
  EXPECT_EQ(probe_tree().find("CommandPalette"), std::string::npos) << "no palette before the keys";

  XSetInputFocus(peer_->dpy, w, RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);
  std::this_thread::sleep_for(100ms);
  press({XK_Control_L, XK_k});
  ASSERT_TRUE(probe_wait_for("CommandPalette", 15).has_value());

  press({XK_Escape});
  bool gone = false;
  for (const auto deadline = Clock::now() + 15s; !gone && Clock::now() < deadline;) {
    gone = probe_tree().find("CommandPalette") == std::string::npos;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the palette stayed after Escape";
  EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(WindowedClient, WheelNotchesOverTheChangesListOfSixtyFilesScrollItToTheLastOne) {
  for (int i = 1; i <= 60; ++i) vesk_testing::write_file(served_.workspace() / fmt::format("f{:02}.txt", i), "new\n");
  const Window w = start_client();
  ASSERT_NE(w, 0u) << "no window within 30 s";
  ASSERT_TRUE(probe_wait_for("r1 \u00b7 main \u00b7 60 pending").has_value());
  ASSERT_TRUE(probe_wait_for("f01.txt").has_value());

  // Where the list and its last row are, as another program reads them.
  using Bounds = std::array<std::int64_t, 4>;
  const auto place = [&](const std::string& name) -> std::optional<Bounds> {
    const std::string tree = probe_tree();
    for (std::size_t at = 0; at < tree.size();) {
      const std::size_t end = std::min(tree.find('\n', at), tree.size());
      const auto line = oslayer::uia_pipe::parse_line(std::string_view(tree).substr(at, end - at));
      at = end + 1;
      if (line && line->name == name && line->bounds) return line->bounds;
    }
    return std::nullopt;
  };
  const auto shows_the_end = [](const Bounds& row, const Bounds& list) {
    return row[1] + row[3] > list[1] && row[1] + row[3] <= list[1] + list[3];
  };
  const auto list = place("ws_rich_files_scroll");
  ASSERT_TRUE(list.has_value()) << probe_tree();
  const auto before = place("f60.txt");
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(shows_the_end(*before, *list)) << "the last file starts below the list";

  // The wheel turned down over the list, a notch at a time, by XTest.
  const int x = static_cast<int>((*list)[0] + (*list)[2] / 2), y = static_cast<int>((*list)[1] + (*list)[3] / 2);
  XTestFakeMotionEvent(peer_->dpy, -1, x, y, CurrentTime);
  XSync(peer_->dpy, False);
  bool reached = false;
  for (int round = 0; round < 20 && !reached; ++round) {
    for (int notch = 0; notch < 5; ++notch) {
      XTestFakeButtonEvent(peer_->dpy, 5, True, CurrentTime);
      XTestFakeButtonEvent(peer_->dpy, 5, False, CurrentTime);
      XSync(peer_->dpy, False);
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(200ms);
    const auto last = place("f60.txt");
    reached = last && shows_the_end(*last, *list);
  }
  EXPECT_TRUE(reached) << "the list did not scroll to f60.txt: " << probe_tree();

  // The picture, for the test's output.
  if (vesk_testing::command_output("command -v xwd").empty() ||
      vesk_testing::command_output("command -v convert").empty()) {
    std::cout << "no screenshot: xwd or convert missing\n";
  } else {
    const std::string png = fmt::format("{}/windowed-changes-scrolled.png", VESK_TEST_BINARY_DIR);
    const std::string shot = fmt::format("DISPLAY={} xwd -silent -id {} | convert xwd:- png:{}", *display_,
                                         static_cast<unsigned long>(w), png);
    EXPECT_EQ(std::system(shot.c_str()), 0) << shot;
    std::cout << "screenshot: " << png << "\n";
  }
  EXPECT_EQ(close_and_wait(), 0);
}

}  // namespace e2e_windowed_test
