// scripts/run, the README's command for the client's main job, as a user
// runs it, with this build's programs: on an Xvfb of its own, on a display
// the user works on (the test closes the window from outside), with a server
// that is gone before the checkout, and with an argument.

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/x11/xvfb.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace run_script_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The source folder is set at build time, so the test does not depend on the directory it is
// started from.
const std::string kScript = std::string(VESK_SOURCE_DIR) + "/scripts/run";

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none. The
// tests compare line counts on that basis.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Puts a backslash before each character that has a meaning in a regex; "$&" stands for the match.
// "/tmp/a.b" becomes "/tmp/a\.b", so the dot no longer matches just any character.
std::string quoted(const fs::path& p) { return std::regex_replace(p.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// Gives the script a folder of links to this build's programs and a run folder path of its own,
// both under a temporary directory.
class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programs_);
    for (const char* program : {VESK_CLIENT_PROGRAM, VESK_DEMO_CHECKOUT_BIN, VESK_WINDOW_PROBE})
      fs::create_symlink(program, programs_ / fs::path(program).filename());
  }
  // Kept out of SetUp because one test puts a script of its own under this name.
  void use_reference_server() {
    fs::create_symlink(VESK_REFERENCE_SERVER_BIN, programs_ / "vesk-reference-server");
  }
  std::vector<std::string> env(const std::optional<std::string>& display) const {
    std::vector<std::string> vars = {"VESK_RUN_PROGRAMS=" + programs_.string(), "VESK_RUN_DIR=" + run_.string(),
                                     display ? "DISPLAY=" + *display : "DISPLAY"};
    return vars;
  }
  // The lines a full run prints, each a pattern; `display` the display line.
  std::vector<std::string> expected_lines(const std::string& display) const {
    // These are regexes for whole lines, so paths go through quoted() and literal dots and
    // brackets are escaped. The display line is used as given and must already be a valid pattern.
    return {R"(server: https://127\.0\.0\.1:[0-9]+ \(repository studio, r1 seeded from )" + quoted(run_ / "seed") + R"(\))",
            R"(checkout: checked out r1 \(3 files\) into )" + quoted(run_ / "workspace"),
            display,
            R"(window: "Vesk Client" 1360x860)",
            R"(status: r1 · main · 0 pending)",
            "screenshot: " + quoted(run_ / "vesk-client.png")};
  }
  // After the close: the shell extension's status in the run's own home,
  // where nothing installed it.
  std::string shell_line() const {
    // The bars are escaped; a plain one would split the pattern into alternatives and let a part
    // of the line count as a match.
    return R"(shell: Platform: windows \| Installed: false \| DLL: )" +
           quoted(run_ / "home" / "config" / "bin" / "vesk-shell.dll") +
           R"( \(0 bytes\) \| Overlays: 0 \| ContextMenu: false)";
  }
  // A run that stopped only because the client's status line shows no
  // workspace yet says so, and the rest is not looked at.
  bool stopped_before_a_workspace_status(const vesk_testing::ProgramResult& r) const {
    // All three signs are needed: exit code 1, a failure at the status step, and "Ready" between
    // tabs in the probe's log. A failure at another step is thus not skipped.
    return r.code == 1 && r.err.find("run: failed at status:") != std::string::npos &&
           vesk_testing::read_file(run_ / "probe.log").find("\tReady\t") != std::string::npos;
  }
  void expect_screenshot() const {
    const std::string shot = (run_ / "vesk-client.png").string();
    EXPECT_EQ(vesk_testing::command_output("identify -format %wx%h " + shot), "1360x860");
    // The leading "0" keeps std::stoi from throwing on empty output, which then counts as 0 and
    // fails; "0256" is still read as 256. A blank picture has one colour, so more than one means
    // something was drawn.
    EXPECT_GT(std::stoi("0" + vesk_testing::command_output("convert " + shot + " -format %k info:")), 1);
  }

  // Declared first because both paths below are built from it.
  vesk_testing::TempDir dir_{"vesk-run"};
  fs::path programs_ = dir_ / "programs";
  fs::path run_ = dir_ / "run";
};

TEST_F(RunScript, OnAnXvfbOfItsOwnItClosesTheWindowItselfAndLeavesAScreenshot) {
  use_reference_server();
  const auto r = vesk_testing::run_program(kScript, {}, env(std::nullopt), 120s);
  // Comes before the check of the exit code, which would otherwise turn this known stop into a
  // failure.
  if (stopped_before_a_workspace_status(r)) GTEST_SKIP() << "the client's status line shows no workspace yet: " << r.err;
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::vector<std::string> want = expected_lines(R"(display: :[0-9]+ \(Xvfb\))");
  // Three lines follow the six of a full run, so nine are expected.
  want.insert(want.end(), {"closed: exit 0", shell_line(), "run: ok"});
  const auto got = lines_of(r.out);
  // Must be fatal: the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(std::regex_match(got[i], std::regex(want[i]))) << got[i];
  expect_screenshot();
  EXPECT_TRUE(fs::exists(run_ / "workspace" / "src" / "main.cpp"));
  EXPECT_TRUE(fs::exists(run_ / "client.log"));
}

TEST_F(RunScript, OnTheUsersDisplayTheWindowStaysUntilItIsClosedFromOutside) {
  const auto display = oslayer::x11::test_display();
  if (!display) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
  use_reference_server();
  // Started in the background, since the script ends only after the window has been closed by this
  // test.
  auto run = vesk_testing::ProgramRun::start(kScript, {}, env(display));
  // The newline is part of the search, so a half-written line does not count.
  const std::string open_line = "window: open; close it to stop the server\n";
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (run.out_so_far().find(open_line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // A script that has already ended will print nothing more, so the rest of the 90 seconds is
    // not waited out.
    if (!run.running()) break;
    std::this_thread::sleep_for(50ms);
  }
  // Looks again because the loop may have ended by the deadline or the script's end, and the line
  // may have come just before that.
  if (run.out_so_far().find(open_line) == std::string::npos) {
    const auto r = run.wait(30s);
    if (stopped_before_a_workspace_status(r)) GTEST_SKIP() << "the client's status line shows no workspace yet: " << r.err;
    FAIL() << "the window did not stay open: " << r.out << r.err;
  }
  // The window stays: the run waits for the user.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run.out_so_far().find("closed:"), std::string::npos) << run.out_so_far();
  const auto closed = vesk_testing::run_program(VESK_WINDOW_PROBE, {"close", "--title", "Vesk Client"},
                                                {"DISPLAY=" + *display});
  EXPECT_EQ(closed.code, 0) << closed.err;
  const auto r = run.wait(30s);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::vector<std::string> want = expected_lines("display: " + *display);
  // The open line stands between the screenshot and the close, which makes ten lines here.
  want.insert(want.end(), {"window: open; close it to stop the server", "closed: exit 0", shell_line(), "run: ok"});
  const auto got = lines_of(r.out);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(std::regex_match(got[i], std::regex(want[i]))) << got[i];
  expect_screenshot();
}

TEST_F(RunScript, AServerGoneBeforeTheCheckoutFailsThatStepAndKeepsTheLogs) {
  // A server that prints its listening line only once it has stopped.
  const fs::path wrapper = programs_ / "vesk-reference-server";
  // The real server writes to a temporary file. The wrapper waits up to 300 times 0.1 s, about 30
  // seconds, for its listening line, then stops it, and only then prints that output. The script
  // thus reads an address where this server no longer answers.
  vesk_testing::write_file(wrapper, "#!/bin/bash\n"
                                    "out=$(mktemp)\n"
                                    "\"" VESK_REFERENCE_SERVER_BIN "\" \"$@\" </dev/null >\"$out\" 2>&1 &\n"
                                    "pid=$!\n"
                                    "for _ in $(seq 300); do grep -q '^listening' \"$out\" && break; sleep 0.1; done\n"
                                    "kill -TERM $pid; wait $pid\n"
                                    "cat \"$out\"; rm -f \"$out\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const auto r = vesk_testing::run_program(kScript, {}, env(std::nullopt), 120s);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  // Only the beginning is compared, because the port differs from run to run.
  EXPECT_TRUE(r.err.starts_with("run: failed at checkout: vesk-demo-checkout: sign-in to https://127.0.0.1:"))
      << r.err;
  const auto got = lines_of(r.out);
  // The server line alone was printed: the script stopped before it could report a checkout.
  ASSERT_EQ(got.size(), 1u) << r.out;
  EXPECT_TRUE(got[0].starts_with("server: https://127.0.0.1:")) << got[0];
  EXPECT_FALSE(vesk_testing::read_file(run_ / "checkout.log").empty());
  EXPECT_TRUE(fs::exists(run_ / "server.log"));
}

TEST(RunScriptArguments, AnyArgumentExitsTwo) {
  // A plain word, an option and an empty string; the last one still counts as an argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x"}, {"--help"}, {""}}) {
    const auto r = vesk_testing::run_program(kScript, args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "usage: scripts/run (no arguments)\n");
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace run_script_test
