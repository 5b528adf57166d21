/*
 * Checks how URLs, terminals, file managers and dialogs are opened, without starting the real
 * programs. The fixture narrows PATH to a temporary bin folder holding recorder programs, so a
 * launch shows up as a record file containing the arguments it received. URL opens go to an
 * in-process list that is drained after each call, and dialogs take scripted answers. The quoting
 * cases at the end cover the rule that the terminal cases depend on when a folder name contains an
 * apostrophe.
 */
#include "vesk-client/shell/actions.hpp"
#include "vesk-client/shell/powershell.hpp"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/process.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace shell_actions_test {

namespace fs = std::filesystem;
using namespace vesk_client::shell;
using vesk_testing::wait_record;
using vesk_testing::write_recorder;

// Runs in a child process started by the dialog test, because the command line is fixed when a
// process starts. The answer travels back over the link, and the return value is what wait()
// reports.
VESK_TEST_HELPER(headless_probe) {
  link.send(is_headless() ? "headless" : "windowed");
  return 0;
}

class ShellActions : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "rec");
    // The space and the apostrophe are deliberate: the folder must arrive as one argument, and the
    // apostrophe must be doubled inside a PowerShell literal.
    fs::create_directories(dir_ / "Team's Assets");
    std::ofstream(dir_ / "Team's Assets" / "hero.png") << "png";
    // wt.exe is left out on purpose. It is preferred when PATH has it, so without it open_terminal
    // falls back to this recorder.
    write_recorder(dir_ / "bin" / "powershell.exe", dir_ / "rec" / "powershell");
    write_recorder(dir_ / "bin" / "explorer", dir_ / "rec" / "explorer");
    // Opens are recorded in state that outlives a test, so the list is emptied here to keep an
    // earlier test's URLs out of the first check.
    oslayer::process::set_opener(std::nullopt);
    (void)oslayer::process::take_recorded_opens();
  }
  // Must stay declared before env_: members are initialised in declaration order, and env_ builds
  // its PATH from this directory.
  vesk_testing::TempDir dir_{"vesk-shell-actions"};
  // No xdg-open on this PATH: shell opens are recorded.
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"PATH", (dir_ / "bin").string()}}};
};

// Surrounding blanks are trimmed before the checks, so a trailing newline is accepted while one
// inside the URL is refused. The scheme comparison is case-sensitive, which is why the upper-case
// HTTPS row fails.
TEST_F(ShellActions, UrlChecks) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> error;  // none: opened
    std::string_view opened;
  };
  const Case cases[] = {
      {"  https://vesk.dev/docs \n", std::nullopt, "https://vesk.dev/docs"},
      {"http://localhost:8080/a?b=c", std::nullopt, "http://localhost:8080/a?b=c"},
      {"HTTPS://vesk.dev", "Only http:// or https:// URLs are allowed", ""},
      {"file:///etc/passwd", "Only http:// or https:// URLs are allowed", ""},
      {"javascript:alert(1)", "Only http:// or https:// URLs are allowed", ""},
      {"", "Only http:// or https:// URLs are allowed", ""},
      {"https://vesk.dev/a\nb", "URL contains invalid control or quote characters", ""},
      {"https://vesk.dev/\" --new-window", "URL contains invalid control or quote characters", ""},
      {"https://vesk.dev/\x7f", "URL contains invalid control or quote characters", ""},
      {"https://vesk.dev/\xc2\x85x", "URL contains invalid control or quote characters", ""},  // U+0085
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = open_url(c.url);
    // Taken on failures too, which proves that a refused URL opened nothing and leaves the list
    // empty for the next case.
    const auto opened = oslayer::process::take_recorded_opens();
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(opened, std::vector<std::string>{std::string(c.opened)});
    }
  }
}

TEST_F(ShellActions, TerminalAndExplorer) {
  const fs::path assets = dir_ / "Team's Assets";
  struct Case {
    std::string_view name;
    int action;  // 0 terminal, 1 explorer
    fs::path path;
    std::optional<std::string> error;
    std::string program;  // which recorder ran
    // One argument per line, each ended by a newline, so "/select," and its path on one line means
    // they were passed as a single argument.
    std::string argv;
  };
  const Case cases[] = {
      {"terminal on a file uses its folder, quoted", 0, assets / "hero.png", std::nullopt, "powershell",
       fmt::format("-NoExit\n-Command\nSet-Location -LiteralPath '{}/Team''s Assets'\n", dir_.path().string())},
      {"terminal on a folder", 0, assets, std::nullopt, "powershell",
       fmt::format("-NoExit\n-Command\nSet-Location -LiteralPath '{}/Team''s Assets'\n", dir_.path().string())},
      {"terminal on a missing folder", 0, dir_ / "gone",
       fmt::format("Directory does not exist: {}", (dir_ / "gone").string()), "", ""},
      {"terminal on nothing", 0, fs::path(), "Directory path is empty", "", ""},
      {"explorer selects a file", 1, assets / "hero.png", std::nullopt, "explorer",
       fmt::format("/select,{}\n", (assets / "hero.png").string())},
      {"explorer opens a folder", 1, assets, std::nullopt, "explorer", assets.string() + "\n"},
      {"explorer on nothing", 1, fs::path(), "Path is empty", "", ""},
      {"explorer on a missing path", 1, dir_ / "gone", fmt::format("Path does not exist: {}", (dir_ / "gone").string()),
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old records must go first, or wait_record could return the previous case's output. Removing
    // a file that is not there is not an error.
    fs::remove(dir_ / "rec" / "powershell");
    fs::remove(dir_ / "rec" / "explorer");
    auto r = c.action == 0 ? open_terminal(c.path) : open_in_explorer(c.path);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      // A refused path starts no program, so waiting for a record would be pointless.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    // The record is written by another process, possibly after the open call has returned, hence
    // the wait.
    EXPECT_EQ(wait_record(dir_ / "rec" / c.program), c.argv);
  }
}

TEST_F(ShellActions, WindowsTerminalFirstAndNeverFromTheCurrentFolder) {
  // A wt.exe in the current folder is not a program on PATH.
  write_recorder(dir_ / "Team's Assets" / "wt.exe", dir_ / "rec" / "planted");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "Team's Assets");
  auto r = open_terminal(dir_ / "Team's Assets");
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests running inside a temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(wait_record(dir_ / "rec" / "powershell").has_value());
  // Checked only after the PowerShell record has arrived, when the choice of program has already
  // been made.
  EXPECT_FALSE(fs::exists(dir_ / "rec" / "planted"));

  write_recorder(dir_ / "bin" / "wt.exe", dir_ / "rec" / "wt");
  fs::remove(dir_ / "rec" / "powershell");
  ASSERT_TRUE(open_terminal(dir_ / "Team's Assets").has_value());
  // The path is a plain argument here, not PowerShell source, so its apostrophe stays single.
  EXPECT_EQ(wait_record(dir_ / "rec" / "wt"), fmt::format("-d\n{}\n", (dir_ / "Team's Assets").string()));
  EXPECT_FALSE(fs::exists(dir_ / "rec" / "powershell"));

  // Neither program: the system's text.
  fs::remove(dir_ / "bin" / "wt.exe");
  fs::remove(dir_ / "bin" / "powershell.exe");
  auto none = open_terminal(dir_ / "Team's Assets");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("Failed to open terminal: ")) << none.error();
}

TEST(ShellDialogs, HeadlessShowsNothingAndOtherwiseTheDialogAnswers) {
  {
    oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"WELMO_HEADLESS", "1"}});
    // Two answers are queued before the headless calls. Those calls must not use them up, because
    // the second half expects the same two in order.
    oslayer::dialogs::script_answers({{"/a.png"}, {"/folder"}});
    (void)oslayer::dialogs::take_shown_count();
    EXPECT_EQ(pick_file_dialog("Pick", std::nullopt, {}), std::nullopt);
    EXPECT_EQ(pick_folder_dialog("Pick", std::nullopt), std::nullopt);
    EXPECT_EQ(oslayer::dialogs::take_shown_count(), 0u);
  }
  // "true" does not count as headless, while "1" above does. The third pick finds the queue empty
  // and returns nothing, yet it still counts as shown, giving 3.
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"WELMO_HEADLESS", "true"}});
  EXPECT_EQ(pick_file_dialog("Pick", std::nullopt, {{"Images", {"png"}}}), fs::path("/a.png"));
  EXPECT_EQ(pick_folder_dialog("Pick", std::nullopt), fs::path("/folder"));
  EXPECT_EQ(pick_folder_dialog("Pick", std::nullopt), std::nullopt);  // cancelled
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 3u);

  // The variable holds a value that does not switch headless on, so the argument has to do it.
  auto probe = vesk_testing::ChildProcess::spawn_self("headless_probe", {"--headless"});
  EXPECT_EQ(probe.receive(), "headless");
  EXPECT_EQ(probe.wait(), 0);
}

}  // namespace shell_actions_test

namespace shell_actions_test {

TEST(PowerShellQuoting, DoublesEveryQuoteThatEndsALiteral) {
  // PowerShell also accepts U+2018 to U+201B as single quotes, so each of them is doubled with
  // itself, not replaced by an ASCII quote. Input that is already doubled gets doubled again: two
  // quotes become four. The literals are split around "a" because it is a hex digit and would
  // otherwise be read as part of the \x escape before it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Team's Assets", "Team''s Assets"},
      {"\xE2\x80\x98" "a" "\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98" "a" "\xE2\x80\x99\xE2\x80\x99"},
      {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      {"\xE2\x80\x9C\"$x`", "\xE2\x80\x9C\"$x`"},  // double quotes and $ mean nothing inside '...'
      {"''", "''''"},
      {"\xE2\x80", "\xE2\x80"},  // a cut sequence stays as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_powershell_literal(in), out) << in;
}

}  // namespace shell_actions_test
