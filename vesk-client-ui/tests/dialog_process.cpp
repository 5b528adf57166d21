// The built vesk-client started as the Explorer menu starts it, once per
// dialog kind: headless runs that end cleanly and leave the dialog's UI
// memory, and on a private X server a screenshot tour, one picture per kind
// in this test's build folder for review.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/process.hpp"
#include "oslayer/x11/window_lookup.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "support/child_wait.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "oslayer/x11/test_peer.hpp"

namespace dialog_process_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk_client_ui::test_support::wait_bounded;
// Bounds for a loaded machine (the screen tours start beside these):
// a run that reaches them has hung, not merely started late.
constexpr auto kRunBound = std::chrono::seconds(180);
constexpr auto kWindowBound = std::chrono::seconds(15);

// Every kind with a page, one the shell sends without a page, and a kind in
// capitals.
constexpr std::array<const char*, 17> kKinds{
    "commit", "lock",         "update", "shelve", "branch",   "switch", "props",  "log",    "graph",
    "resolve", "repo-browser", "blame",  "info",   "checkout", "undo",   "unlock", "Commit",
};

// A home of its own with a workspace in it: what the client reads and
// writes stays below it.
struct Home {
  vesk_testing::TempDir dir{"vesk-dialog-process"};
  fs::path workspace = dir.path() / "ws";
  Home() {
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    fs::create_directories(workspace / ".vesk");
    vesk_testing::write_file(workspace / ".vesk" / "workspace.mdb", "");
    vesk_testing::write_file(workspace / "hero.psd", "8BPS");
  }
  [[nodiscard]] fs::path memory_file() const { return dir.path() / "local" / "Vesk" / "client-dialog-ui.ini"; }
  [[nodiscard]] oslayer::process::LaunchOptions options(std::vector<std::pair<std::string, std::string>> extra) const {
    oslayer::process::LaunchOptions o;
    o.env = {{"HOME", dir.path().string()},
             {"LOCALAPPDATA", (dir.path() / "local").string()},
             {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
             {"XDG_CONFIG_HOME", (dir.path() / "xdg-config").string()},
             {"XDG_DATA_HOME", (dir.path() / "xdg-data").string()},
             {"VESK_CONFIG_DIR", (dir.path() / "config").string()},
             {"VESK_DISABLE_AUTO_UPDATE", "1"},
             {"LSAN_OPTIONS", "print_suppressions=0"}};
    for (auto& e : extra) o.env.push_back(std::move(e));
    o.env_remove = {"DISPLAY", "WELMO_HEADLESS", "WELMO_HEADLESS_FRAMES", "VESK_TARGETS_FILE"};
    o.working_dir = dir.path();
    o.null_stdio = true;
    return o;
  }
};

std::vector<std::string> dialog_args(const std::string& kind, const fs::path& target) {
  return {"--dialog", kind, "--target", target.string()};
}

TEST(DialogProcess, EveryKindRunsHeadlessToTheEndAndLeavesTheDialogMemory) {
  // In small groups side by side: a sanitized start takes a while.
  constexpr std::size_t kGroup = 6;
  for (std::size_t first = 0; first < kKinds.size(); first += kGroup) {
    struct Run {
      std::string kind;
      std::unique_ptr<Home> home;
      oslayer::process::Child child;
    };
    std::vector<Run> runs;
    for (std::size_t i = first; i < std::min(first + kGroup, kKinds.size()); ++i) {
      auto home = std::make_unique<Home>();
      auto child = oslayer::process::Child::launch(
          VESK_CLIENT_PROGRAM, dialog_args(kKinds[i], home->workspace / "hero.psd"),
          home->options({{"WELMO_HEADLESS", "1"}, {"WELMO_HEADLESS_FRAMES", "60"}}));
      ASSERT_TRUE(child.has_value()) << child.error().text;
      runs.push_back({kKinds[i], std::move(home), std::move(*child)});
    }
    for (Run& run : runs) {
      SCOPED_TRACE(run.kind);
      EXPECT_EQ(wait_bounded(run.child, kRunBound), 0);
      EXPECT_TRUE(fs::exists(run.home->memory_file()));
    }
  }
}

// The kinds of the tour, each with the target it is started on; later
// pages add their rows here.
struct TourRow {
  const char* kind;
  const char* target;  // below the workspace
};
constexpr std::array<TourRow, 15> kTour{{
    {"commit", "hero.psd"},
    {"lock", "hero.psd"},
    {"update", "."},
    {"shelve", "."},
    {"branch", "."},
    {"switch", "."},
    {"props", "hero.psd"},
    {"log", "."},
    {"graph", "."},
    {"resolve", "hero.psd"},
    {"repo-browser", "."},
    {"blame", "hero.psd"},
    {"info", "hero.psd"},
    {"checkout", "."},
    {"undo", "."},
}};

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(DialogTour, OnePicturePerKindThenEscapeEndsTheDialog) {
  const std::optional<std::string> display = oslayer::x11::test_display();
  if (!display) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
  for (const char* tool : {"xwd", "convert"})
    if (vesk_testing::command_output(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
  auto lookup = oslayer::x11::WindowLookup::open(*display);
  ASSERT_NE(lookup, nullptr);
  oslayer::x11::TestPeer peer(*display);
  ASSERT_NE(peer.dpy, nullptr);

  for (const TourRow& row : kTour) {
    SCOPED_TRACE(row.kind);
    Home home;
    const fs::path target = std::string_view(row.target) == "." ? home.workspace : home.workspace / row.target;
    auto child = oslayer::process::Child::launch(VESK_CLIENT_PROGRAM, dialog_args(row.kind, target),
                                                 home.options({{"DISPLAY", *display}}));
    ASSERT_TRUE(child.has_value()) << child.error().text;
    const std::string title = "Vesk — " + upper(row.kind);
    const Window shown = peer.wait_viewable([&] { return lookup->find(title); }, kWindowBound);
    ASSERT_NE(shown, 0u) << "no window \"" << title << "\" within the bound";

    // The first frames may still be on their way: shoot until the picture
    // holds more than one colour.
    const std::string png = fmt::format("{}/dialog-tour-{}.png", VESK_TEST_BINARY_DIR, row.kind);
    std::string colours;
    for (const auto deadline = Clock::now() + kWindowBound; Clock::now() < deadline;) {
      vesk_testing::command_output(fmt::format("xwd -silent -display '{}' -id {} | convert xwd:- png:'{}'", *display,
                                               shown, png));
      colours = vesk_testing::command_output(fmt::format("convert '{}' -format %k info:", png));
      if (!colours.empty() && colours != "1") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(colours, "1") << png << " is a single colour";
    EXPECT_FALSE(colours.empty()) << png << " was not written";

    XSetInputFocus(peer.dpy, shown, RevertToParent, CurrentTime);
    XSync(peer.dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.key(XK_Escape, true);
    peer.key(XK_Escape, false);
    EXPECT_EQ(wait_bounded(*child, std::chrono::seconds(20)), 0) << "Escape closes a dialog";
  }
}

}  // namespace dialog_process_test
