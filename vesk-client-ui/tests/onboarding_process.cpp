// The built vesk-client with an empty configuration on a private X server:
// its window opens on the sign-in stage (nothing is signed in and no
// workspace is open), once in English and once in Portuguese, and a picture
// of each lands in this test's build folder for review. What the stage
// draws is checked frame by frame in onboarding_screens.

#include <chrono>
#include <filesystem>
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

// After every other header: Xlib's macros would rename their identifiers.
#include <X11/Xlib.h>

#include "oslayer/x11/test_peer.hpp"

namespace onboarding_process_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk_client_ui::test_support::wait_bounded;
constexpr auto kWindowBound = std::chrono::seconds(20);

struct Home {
  vesk_testing::TempDir dir{"vesk-onboarding-process"};
  explicit Home(bool portuguese) {
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    fs::create_directories(dir.path() / "config");
    // Only the language: no saved login, no workspace.
    if (portuguese) vesk_testing::write_file(dir.path() / "config" / "ui_prefs.json", R"({"locale":"pt-br"})");
  }
  [[nodiscard]] oslayer::process::LaunchOptions options(const std::string& display) const {
    oslayer::process::LaunchOptions o;
    o.env = {{"HOME", dir.path().string()},
             {"LOCALAPPDATA", (dir.path() / "local").string()},
             {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
             {"XDG_CONFIG_HOME", (dir.path() / "xdg-config").string()},
             {"XDG_DATA_HOME", (dir.path() / "xdg-data").string()},
             {"VESK_CONFIG_DIR", (dir.path() / "config").string()},
             {"VESK_DISABLE_AUTO_UPDATE", "1"},
             {"DISPLAY", display},
             {"LSAN_OPTIONS", "print_suppressions=0"}};
    o.env_remove = {"WELMO_HEADLESS", "WELMO_HEADLESS_FRAMES", "VESK_TARGETS_FILE"};
    o.working_dir = dir.path();
    o.null_stdio = true;
    return o;
  }
};

TEST(OnboardingTour, TheStageInEnglishAndPortuguese) {
  const std::optional<std::string> display = oslayer::x11::test_display();
  if (!display) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
  for (const char* tool : {"xwd", "convert"})
    if (vesk_testing::command_output(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
  auto lookup = oslayer::x11::WindowLookup::open(*display);
  ASSERT_NE(lookup, nullptr);
  oslayer::x11::TestPeer peer(*display);
  ASSERT_NE(peer.dpy, nullptr);

  for (const bool portuguese : {false, true}) {
    const char* language = portuguese ? "pt" : "en";
    SCOPED_TRACE(language);
    const Home home(portuguese);
    auto child = oslayer::process::Child::launch(VESK_CLIENT_PROGRAM, {}, home.options(*display));
    ASSERT_TRUE(child.has_value()) << child.error().text;
    const Window shown = peer.wait_viewable([&] { return lookup->find("Vesk Client"); }, kWindowBound);
    ASSERT_NE(shown, 0u) << "no window within the bound";

    // The first frames may still be on their way: shoot until the picture
    // holds more than one colour, then once more after a few frames.
    const std::string png = fmt::format("{}/onboarding-tour-{}.png", VESK_TEST_BINARY_DIR, language);
    std::string colours;
    for (const auto deadline = Clock::now() + kWindowBound; Clock::now() < deadline;) {
      vesk_testing::command_output(
          fmt::format("xwd -silent -display '{}' -id {} | convert xwd:- png:'{}'", *display, shown, png));
      colours = vesk_testing::command_output(fmt::format("convert '{}' -format %k info:", png));
      if (!colours.empty() && colours != "1") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    vesk_testing::command_output(
        fmt::format("xwd -silent -display '{}' -id {} | convert xwd:- png:'{}'", *display, shown, png));
    colours = vesk_testing::command_output(fmt::format("convert '{}' -format %k info:", png));
    EXPECT_FALSE(colours.empty()) << png << " was not written";
    EXPECT_NE(colours, "1") << png << " is a single colour";

    ASSERT_TRUE(lookup->request_close(shown));
    EXPECT_EQ(wait_bounded(*child, std::chrono::seconds(20)), 0) << "the window closes politely";
  }
}

}  // namespace onboarding_process_test
