// The program entry's pieces, in process: what the command line parses to
// (the shell words and --format among it), the shell's targets file, the
// first workspace, the window options and folders, the one-instance rule
// with an in-memory window seam, the window icon, and the first window's
// status line.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/lock.hpp"
#include "oslayer/pipe.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/command_line.hpp"
#include "vesk-client-ui/app/guards.hpp"
#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "welmo-testkit/headless_harness.hpp"

namespace vesk_client_ui::app {
namespace app_startup_test {

namespace fs = std::filesystem;
using oslayer::env::ScopedVariables;
using oslayer::env::VariableMap;

// Runs the test from a folder of its own and goes back after.
class InFolder {
 public:
  // previous_ is read in the initialiser list, before the body changes folder, so the order
  // matters. The current folder belongs to the whole process: two of these alive at once must end
  // in reverse order, which nested scopes give.
  explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

// Parent folders come first because ofstream does not create them. Binary mode keeps "\r\n" as two
// bytes on every platform, which the targets file cases depend on. The temporary stream closes at
// the end of its statement, so the bytes are written out before the caller goes on.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder that find_workspace_root takes for a workspace root.
fs::path make_workspace(const fs::path& root) {
  // An empty file is enough for the root lookups below; they need the path to exist, not a
  // readable database.
  write_file(root / ".vesk" / "workspace.mdb", "");
  return root;
}

// What one command line gave: the parsed options or the exit code to stop with, and the text sent
// to each stream, kept apart so that a test can tell help from an error report.
struct Parsed {
  std::expected<GuiCli, int> cli;
  std::string out;
  std::string err;
};

// Takes its arguments by value, since it puts the program name in front as argv[0]; callers list
// just the words after it. The streams are read after parsing, so out and err hold everything that
// was printed.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vesk-client");
  std::ostringstream out;
  std::ostringstream err;
  auto cli = parse_command_line(args, out, err);
  return {std::move(cli), out.str(), err.str()};
}

TEST(CommandLine, ParsesTheDialogAsGivenAndTargetsInOrderOneValueEach) {
  const Parsed full = parse({});
  ASSERT_TRUE(full.cli.has_value());
  EXPECT_EQ(full.cli->dialog, std::nullopt);
  EXPECT_TRUE(full.cli->target.empty());

  // Both spellings, "--target b" and "--target=a", add to one list. The second "b" stays, giving
  // b, a, b, and the dialog name keeps its capitals.
  const Parsed dialog = parse({"--target", "b", "--dialog", "Repo-Browser", "--target=a", "--target", "b"});
  ASSERT_TRUE(dialog.cli.has_value()) << dialog.err;
  EXPECT_EQ(dialog.cli->dialog, "Repo-Browser");
  EXPECT_EQ(dialog.cli->target, (std::vector<std::string>{"b", "a", "b"}));

  // An option takes one value, so "b" is left over as a word of its own. The line is refused, and
  // the error text names the word and shows the usage.
  const Parsed two_values = parse({"--target", "a", "b"});
  EXPECT_EQ(two_values.cli, std::unexpected(kExitUsage));
  EXPECT_NE(two_values.err.find("b"), std::string::npos) << two_values.err;
  EXPECT_NE(two_values.err.find("Usage: vesk-client"), std::string::npos) << two_values.err;
  EXPECT_TRUE(two_values.out.empty());

  // The unexpected side means "stop now with this code", not failure: help ends there with kExitOk
  // and prints on the output stream.
  const Parsed help = parse({"help"});
  EXPECT_EQ(help.cli, std::unexpected(kExitOk));
  // data() passes no length on, so kProgramAbout has to end in a zero byte for find to stop at its
  // end.
  for (const char* shown : {"Usage: vesk-client", "--dialog DIALOG", "--target TARGET", "-V,--version", kProgramAbout.data()})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << " in\n" << help.out;
  EXPECT_EQ(parse({"--help"}).out, help.out) << "the help subcommand shows the program's help, not its own";
  EXPECT_EQ(parse({"help", "nothing"}).cli, std::unexpected(kExitUsage));
}

using Install = ShellCommand::Install;
using Uninstall = ShellCommand::Uninstall;
using Status = ShellCommand::Status;

// Each row is a full line after the program name. A command of nullopt means that no shell words
// were given; the format is filled in either way, with "human" when the line names none.
TEST(ShellCommandLine, SubcommandsFlagsAndTheGlobalFormat) {
  struct Case {
    std::vector<const char*> args;
    std::optional<ShellCommand> command;
    const char* format;
  };
  // The format is accepted before "shell", between the two words and after them. Install's first
  // flag is the Explorer restart and its second the essential overlays, so --essential-overlays
  // alone gives {false, true}.
  const Case cases[] = {
      {{"shell", "status"}, ShellCommand{Status{}}, "human"},
      {{"shell", "status", "--format", "json"}, ShellCommand{Status{}}, "json"},
      {{"--format", "json", "shell", "status"}, ShellCommand{Status{}}, "json"},
      {{"shell", "--format=json", "status"}, ShellCommand{Status{}}, "json"},
      {{"shell", "status", "--format", "JSON"}, ShellCommand{Status{}}, "JSON"},
      {{"shell", "install"}, ShellCommand{Install{false, false}}, "human"},
      {{"shell", "install", "--essential-overlays"}, ShellCommand{Install{false, true}}, "human"},
      {{"shell", "install", "--restart-explorer", "--essential-overlays", "--format", "json"},
       ShellCommand{Install{true, true}}, "json"},
      {{"shell", "uninstall"}, ShellCommand{Uninstall{false}}, "human"},
      {{"shell", "uninstall", "--restart-explorer"}, ShellCommand{Uninstall{true}}, "human"},
      // Without the shell words the format is kept and means nothing.
      {{"--format", "json"}, std::nullopt, "json"},
      {{}, std::nullopt, "human"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.cli.has_value()) << p.err;
    EXPECT_EQ(p.cli->command, c.command);
    EXPECT_EQ(p.cli->format, c.format);
    // json() compares exactly: "JSON" is accepted and kept as typed, yet does not count as json.
    EXPECT_EQ(p.cli->json(), std::string_view(c.format) == "json");
    EXPECT_TRUE(p.out.empty() && p.err.empty()) << p.out << p.err;
  }
}

// Unlike "help", which prints on the output stream and ends with kExitOk, a bare "shell" is an
// incomplete command: the same kind of text goes to the error stream with the usage code, and
// output stays empty for anything reading it.
TEST(ShellCommandLine, ALoneShellPrintsItsHelpOnTheErrorStreamAndIsAUsageError) {
  const Parsed p = parse({"shell"});
  EXPECT_EQ(p.cli, std::unexpected(kExitUsage));
  EXPECT_TRUE(p.out.empty()) << p.out;
  EXPECT_NE(p.err.find("Manage OS Explorer / Finder / Nautilus shell extension integration"), std::string::npos)
      << p.err;
  for (const char* sub : {"install", "uninstall", "status"}) EXPECT_NE(p.err.find(sub), std::string::npos) << p.err;
}

TEST(ShellCommandLine, RefusedLines) {
  // Flags belong to their own subcommand: status takes no restart flag, and uninstall takes no
  // overlay flag. A second subcommand or a stray word is refused too, and the last row ends before
  // --format gets its value.
  const std::vector<std::vector<const char*>> refused = {
      {"shell", "remove"},
      {"shell", "status", "--restart-explorer"},
      {"shell", "uninstall", "--essential-overlays"},
      {"shell", "install", "status"},
      {"shell", "status", "--target", "a"},  // the window's options stay before the shell words
      {"shell", "status", "extra"},
      {"shell", "status", "--format"},
  };
  for (const auto& args : refused) {
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const Parsed p = parse(args);
    // Equal just when the result holds this error code; a line that parsed would compare unequal,
    // whatever its options.
    EXPECT_EQ(p.cli, std::unexpected(kExitUsage)) << p.out;
    EXPECT_FALSE(p.err.empty());
  }
}

TEST(ShellCommandLine, HelpOfTheShellWords) {
  const Parsed top = parse({"--help"});
  EXPECT_EQ(top.cli, std::unexpected(kExitOk));
  EXPECT_NE(top.out.find("--format"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("shell"), std::string::npos) << top.out;

  // The help of a nested subcommand also lists the global --format, hence the JSON text among the
  // expected strings.
  const Parsed install = parse({"help", "shell", "install"});
  EXPECT_EQ(install.cli, std::unexpected(kExitOk));
  for (const char* text :
       {"Extract embedded shell extension and register per-user HKCU COM handlers (no UAC needed)",
        "--restart-explorer", "Restart Windows Explorer immediately after registering overlays & context menu",
        "--essential-overlays",
        "Register only the top 5 priority Explorer icon overlay slots (conserves 15-slot Windows limit)",
        "Emit JSON output for `shell` subcommands"})
    EXPECT_NE(install.out.find(text), std::string::npos) << text << "\n" << install.out;

  // Asking with --help after the words ends the same way as putting "help" before them.
  const Parsed status = parse({"shell", "status", "--help"});
  EXPECT_EQ(status.cli, std::unexpected(kExitOk));
  EXPECT_NE(status.out.find("Inspect shell extension registration status"), std::string::npos) << status.out;
}

// VESK_TARGETS_FILE, read from a folder of the test's own.
class TargetsFile : public ::testing::Test {
 protected:
  // The order of these two members matters: dir_ must exist before in_ enters it, and members are
  // destroyed in reverse, so the test has left the folder before dir_ goes.
  vesk_testing::TempDir dir_{"vesk-ui-targets"};
  InFolder in_{dir_.path()};
};

// The command line's targets come first and unchanged; lines of the file are then added if not
// already in the list. The file is gone afterwards even when its content could not be used.
TEST_F(TargetsFile, LinesAreTrimmedDeduplicatedAppendedAndTheFileIsDeleted) {
  struct Case {
    const char* what;
    std::vector<std::string> cli;
    std::optional<std::string> content;  // none: no file
    std::vector<std::string> expected;
  };
  // In the first row the file yields a, b, a blank and a again. "b" is already there from the
  // command line and the second "a" repeats, which leaves b, a. In the "not utf-8" row one bad
  // line discards the whole file, including its good "a".
  const Case cases[] = {
      {"crlf, blank lines, repeats", {"b"}, "a\r\nb\n\n  a  \n", {"b", "a"}},
      {"the command line keeps its repeats", {"a", "a"}, "c\na", {"a", "a", "c"}},
      {"unicode white space, a last line without an end", {}, "\u00a0x\u2003\n\ty", {"x", "y"}},
      {"a carriage return alone is no line end", {}, "p\rq\n", {"p\rq"}},
      {"not utf-8", {"b"}, "a\n\xff\xfe\n", {"b"}},
      {"no file", {"b"}, std::nullopt, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same path serves every row, so each one relies on the row before having had its file
    // deleted; the last row writes none.
    const fs::path file = dir_ / "targets.txt";
    if (c.content) write_file(file, *c.content);
    ScopedVariables env(VariableMap{{std::string(kTargetsFileVariable), file.string()}});
    EXPECT_EQ(collect_targets(c.cli), c.expected);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(TargetsFile, ABlankUnsetOrNonUnicodeVariableTouchesNothing) {
  // Files named by what the variable holds, in the current folder.
  write_file(dir_ / "   ", "a\n");
  // The byte 0xff cannot occur in UTF-8, so this name works only where file names are plain bytes.
  write_file(dir_ / "t\xff", "a\n");
  // Each set value names a file that really exists here. Had the value been used as a path, its
  // "a" would join the targets and the file would be deleted; the checks after the loop look for
  // the second.
  const std::optional<std::string> values[] = {"   ", "t\xff", std::nullopt};
  for (const auto& value : values) {
    VariableMap vars;
    // Leaving the variable out of the map stands for unset, which differs from setting it to
    // blanks.
    if (value) vars.emplace(std::string(kTargetsFileVariable), *value);
    ScopedVariables env(vars);
    EXPECT_EQ(collect_targets({"b"}), std::vector<std::string>{"b"});
  }
  EXPECT_TRUE(fs::exists(dir_ / "   "));
  EXPECT_TRUE(fs::exists(dir_ / "t\xff"));
}

TEST(InitialWorkspace, TheTargetsWorkspaceThenTheCurrentFolderThenTheFirstRegisteredOne) {
  const vesk_testing::TempDir dir{"vesk-ui-initial"};
  const fs::path a = make_workspace(dir / "A");
  const fs::path b = make_workspace(dir / "B");
  const fs::path c = make_workspace(dir / "C");
  // The folders used as current folder must exist, because InFolder throws on a missing one.
  fs::create_directories(b / "deep" / "er");
  fs::create_directories(dir / "outside");
  const fs::path config = dir / "config";
  // C is registered before A on purpose for the check: expecting C shows that registration order
  // decides, not the order of names.
  ASSERT_TRUE(vesk_client::records::register_mounted_workspace(config, c).has_value());
  ASSERT_TRUE(vesk_client::records::register_mounted_workspace(config, a).has_value());
  ScopedVariables env(VariableMap{{"VESK_CONFIG_DIR", config.string()}, {"HOME", dir.path().string()}});

  struct Case {
    const char* what;
    fs::path cwd;
    std::optional<std::string> target;
    std::optional<fs::path> expected;
  };
  // In the first row the target lies in A although neither "art" nor "hero.png" was created there,
  // so the search climbs from a path that need not exist. That answer wins over the current folder
  // in B. Link targets, and paths outside any workspace, pass the choice on to the next source.
  const Case cases[] = {
      {"target inside A, current folder in B", b / "deep" / "er", (a / "art" / "hero.png").string(), a},
      {"the target's own folder", b, a.string(), a},
      {"a link target falls back to the current folder", b / "deep", "vesk://join/abc.0123", b},
      {"no target", b / "deep", std::nullopt, b},
      {"then the first registered workspace", dir / "outside", "vesk://join/abc.0123", c},
      {"a target outside any workspace", dir / "outside", (dir / "outside").string(), c},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Lives for one turn of the loop, so each row starts again from the original folder.
    InFolder in(tc.cwd);
    const auto root = resolve_initial_workspace(tc.target);
    ASSERT_EQ(root.has_value(), tc.expected.has_value());
    if (root) {
      EXPECT_EQ(fs::path(*root), *tc.expected);
    }
  }

  // This config folder was never created, so nothing is registered, and no workspace encloses the
  // current folder. With every source empty the answer is nullopt, not an error.
  ScopedVariables none(VariableMap{{"VESK_CONFIG_DIR", (dir / "empty-config").string()}});
  InFolder in(dir / "outside");
  EXPECT_EQ(resolve_initial_workspace(std::nullopt), std::nullopt);
}

TEST(LaunchRecord, RelativeTargetsAreTakenInTheFolderTheCommandWasGivenIn) {
  const vesk_testing::TempDir dir;
  fs::create_directories(dir / "ws" / "Art");
  InFolder in(dir / "ws" / "Art");
  const std::string here = (dir / "ws" / "Art").string();
  // Relative targets are joined to the current folder and tidied as text: "./sub/../tree.png"
  // becomes "tree.png" under it although "sub" does not exist, and "." becomes the folder without
  // a trailing slash. Absolute paths, links and drive-letter paths pass through unchanged, even
  // where a drive letter is not the platform's own form.
  EXPECT_EQ(launch_targets({"hero.psd", "./sub/../tree.png", ".", "/abs/x.txt", "vesk://join/abc", "C:\\ws\\a.txt"}),
            (std::vector<std::string>{here + "/hero.psd", here + "/tree.png", here, "/abs/x.txt", "vesk://join/abc",
                                      "C:\\ws\\a.txt"}));
}

TEST(LaunchRecord, FirstTargetIsACopyOfTheFirstAndTheDialogStaysAsGiven) {
  const LaunchOptions l = make_launch_options({"a", "b"}, "commit", "/ws");
  EXPECT_EQ(l.targets, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l.first_target, "a");
  EXPECT_EQ(l.locale, "en");
  EXPECT_EQ(l.dialog, "commit");
  EXPECT_EQ(l.workspace_root, "/ws");
  // With no targets, first_target is absent rather than an empty string.
  EXPECT_EQ(make_launch_options({}, std::nullopt, std::nullopt).first_target, std::nullopt);
}

// A dialog window gets smaller sizes and a memory file of its own, so its remembered state and the
// full window's go to different files.
TEST(WindowOptions, ModesGiveTitleSizesAndMemoryFile) {
  const WindowMode full = window_mode(std::nullopt);
  EXPECT_EQ(full.title, "Vesk Client");
  EXPECT_EQ(std::tuple(full.width, full.height, full.min_width, full.min_height), std::tuple(1360u, 860u, 980u, 640u));
  EXPECT_EQ(full.memory_file, "client-ui.ini");
  const WindowMode dialog = window_mode("commit");
  EXPECT_EQ(dialog.title, "Vesk \u2014 COMMIT");
  EXPECT_EQ(std::tuple(dialog.width, dialog.height, dialog.min_width, dialog.min_height),
            std::tuple(760u, 600u, 560u, 440u));
  EXPECT_EQ(dialog.memory_file, "client-dialog-ui.ini");
  EXPECT_EQ(window_mode("repo-browser \u00e9x").title, "Vesk \u2014 REPO-BROWSER \u00e9X") << "ASCII letters only";
}

TEST(WindowOptions, ThemeAndBackdropComeFromThePreferences) {
  using welmo::run_options::Backdrop;
  using welmo::run_options::ThemeVariant;
  struct Case {
    const char* theme_id;
    std::optional<std::string> accent;
    const char* backdrop;
    ThemeVariant theme;
    bool dark_mode;
    Backdrop material;
  };
  // dark_mode follows the chosen theme: high-contrast counts as dark, its light variant does not.
  // Theme ids match in any letter case, and " None " shows that the backdrop is trimmed and
  // matched the same way. An unknown theme falls back to Dark, and setting an accent does not
  // change the variant.
  const Case cases[] = {
      {"midnight", std::nullopt, "mica", ThemeVariant::Dark, true, Backdrop::Mica},
      {"polar-light", "ember", "acrylic", ThemeVariant::Light, false, Backdrop::Acrylic},
      {"high-contrast", std::nullopt, "tabbed", ThemeVariant::HighContrast, true, Backdrop::Tabbed},
      {"HIGH-CONTRAST-LIGHT", std::nullopt, " None ", ThemeVariant::HighContrastLight, false, Backdrop::None},
      {"no-such-theme", std::nullopt, "off", ThemeVariant::Dark, true, Backdrop::None},
  };
  // The preferences decide the theme whatever WELMO_THEME says; the frame
  // count still comes from the environment.
  ScopedVariables env(VariableMap{{"WELMO_THEME", "light"}, {"WELMO_HEADLESS_FRAMES", "3"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme_id);
    vesk_welmo_common::studio::VeskUiPrefs prefs;
    prefs.theme_id = c.theme_id;
    prefs.accent_id = c.accent;
    prefs.backdrop = c.backdrop;
    // The last argument is the icon; passing none leaves the option empty, as checked below, and
    // does not fail.
    const auto o = client_window_options(window_mode("commit"), prefs, "/m/client-dialog-ui.ini", std::nullopt);
    EXPECT_EQ(o.theme, c.theme);
    EXPECT_EQ(o.dark_mode, c.dark_mode);
    EXPECT_EQ(o.backdrop, c.material);
    EXPECT_EQ(o.title, "Vesk \u2014 COMMIT");
    EXPECT_EQ(std::tuple(o.inner_size.width, o.inner_size.height, o.min_inner_size.width, o.min_inner_size.height),
              std::tuple(760u, 600u, 560u, 440u));
    EXPECT_EQ(o.memory_path, fs::path("/m/client-dialog-ui.ini"));
    EXPECT_EQ(o.placement_key, "window");
    EXPECT_TRUE(o.custom_titlebar && o.custom_caption_buttons && o.defer_gpu_init);
    EXPECT_EQ(o.headless_frames, 3u);
    EXPECT_FALSE(o.icon.has_value());
  }
}

TEST(Folders, UiMemoryAndDefaultWorkspacesFolders) {
  {
    // Both variables are set to show that the config folder's override does not move the UI
    // memory.
    ScopedVariables env(VariableMap{{"LOCALAPPDATA", "/l"}, {"VESK_CONFIG_DIR", "/elsewhere"}});
    EXPECT_EQ(ui_memory_dir(), fs::path("/l/Vesk"));
  }
  struct Case {
    VariableMap vars;
    std::optional<std::string> passwd_home;
    const char* expected;
  };
  // Each row takes away the source that answered the one before: HOME, then the account's home,
  // then the documents folder, and at last the current folder.
  const Case cases[] = {
      {{{"HOME", "/home/user"}, {"XDG_DOCUMENTS_DIR", "/docs"}}, "/pw", "/home/user/VeskWorkspaces"},
      {{{"XDG_DOCUMENTS_DIR", "/docs"}}, "/pw", "/pw/VeskWorkspaces"},
      {{{"XDG_DOCUMENTS_DIR", "/docs"}}, std::nullopt, "/docs/VeskWorkspaces"},
      {{}, std::nullopt, "./VeskWorkspaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedVariables env(c.vars);
    // Replaces the account lookup as well; otherwise the home of whoever runs the tests would
    // answer once HOME is unset.
    oslayer::env::ScopedPasswdHome passwd(c.passwd_home);
    EXPECT_EQ(default_workspaces_dir(), fs::path(c.expected));
    // Paths compare part by part, so "a//b" equals "a/b"; the native string also pins the exact
    // spelling.
    EXPECT_EQ(default_workspaces_dir().native(), c.expected);
  }
}

// Another instance's windows, in memory: a title, whether its program shows
// it, whether it is minimised and whether it is in front.
struct FakeWindows {
  struct Window {
    std::string title;
    bool shown = true;
    bool minimised = false;
    bool foreground = false;
  };
  // Ordered by id, so with two equal titles find gives the lowest id.
  std::map<InstanceWindows::Window, Window> windows;
  // Counts calls of find, which tells a start that never looked for another window from one that
  // looked and found nothing.
  int lookups = 0;

  // The three functions capture this, so the FakeWindows must stay in place and outlive the seam.
  // Titles must match exactly. An id that is not in the map makes at() throw instead of passing
  // unnoticed.
  InstanceWindows seam() {
    InstanceWindows s;
    s.find = [this](std::string_view title) -> std::optional<InstanceWindows::Window> {
      ++lookups;
      for (const auto& [id, w] : windows)
        if (w.title == title) return id;
      return std::nullopt;
    };
    s.shown = [this](InstanceWindows::Window id) { return windows.at(id).shown; };
    s.bring_forward = [this](InstanceWindows::Window id) {
      windows.at(id).minimised = false;
      windows.at(id).foreground = true;
    };
    return s;
  }
};

class SingleInstance : public ::testing::Test {
 protected:
  // The instance lock is made in the pipe folder. Pointing that at dir_ makes hold and
  // held_elsewhere open the same file as the code under test.
  void SetUp() override { oslayer::pipe::set_socket_dir(dir_.path()); }
  // The setting outlives the fixture, so it is cleared here; later tests would otherwise be sent
  // to this test's folder.
  void TearDown() override { oslayer::pipe::set_socket_dir(std::nullopt); }

  // The lock as another process would hold it (flock excludes another open
  // file description of this process just the same).
  oslayer::lock::FileLock hold(std::string_view app_id) {
    auto lock = oslayer::lock::FileLock::try_acquire(dir_ / instance_lock_name(app_id),
                                                    oslayer::lock::LockKind::Exclusive);
    // EXPECT, because ASSERT needs a function returning void. After a failure the caller gets an
    // empty lock that holds nothing.
    EXPECT_TRUE(lock.has_value());
    return lock ? std::move(*lock) : oslayer::lock::FileLock{};
  }
  // Probes by trying to take the lock. Errors other than contention count as not held, and a lock
  // the probe does get is let go on return, so a following hold can succeed.
  bool held_elsewhere(std::string_view app_id) {
    auto lock = oslayer::lock::FileLock::try_acquire(dir_ / instance_lock_name(app_id),
                                                    oslayer::lock::LockKind::Exclusive);
    return !lock && oslayer::lock::is_lock_contended(lock.error());
  }

  vesk_testing::TempDir dir_{"vesk-ui-instance"};
  // An empty map stands for no variables set, so a WELMO_HEADLESS in the surrounding environment
  // cannot switch the rule off.
  ScopedVariables env_{VariableMap{}};
};

TEST_F(SingleInstance, TheFirstStartTakesTheLockForTheRestOfTheProcess) {
  FakeWindows other;
  EXPECT_EQ(instance_lock_name("com.example.first"), "vesk.com.example.first.primary.lock");
  EXPECT_TRUE(ensure_single_instance("com.example.first", "Vesk Client", true, other.seam()));
  // The call has returned by now, so contention here shows that the lock is kept beyond it.
  EXPECT_TRUE(held_elsewhere("com.example.first"));
  EXPECT_EQ(other.lookups, 0) << "no other instance to look for";
}

// With the lock taken, a start is refused only if the rule is enforced and a window with the exact
// title is found and shown. In the other rows it goes ahead beside the first.
TEST_F(SingleInstance, ASecondStartGoesOnUnlessEnforcedWithTheWindowShown) {
  struct Case {
    const char* what;
    bool enforce;
    std::optional<FakeWindows::Window> window;
    bool starts;
  };
  const Case cases[] = {
      {"not enforced", false, FakeWindows::Window{"Vesk Client", true, false}, true},
      {"no window", true, std::nullopt, true},
      {"another title", true, FakeWindows::Window{"Vesk \u2014 COMMIT", true, false}, true},
      {"not shown yet", true, FakeWindows::Window{"Vesk Client", false, false}, true},
      {"shown", true, FakeWindows::Window{"Vesk Client", true, false}, false},
      {"minimised", true, FakeWindows::Window{"Vesk Client", true, true}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id for each row gives it a lock file of its own, so no lock carries over.
    const std::string app_id = "com.example.second" + std::to_string(n++);
    // Needs a name: a temporary would release the lock before the start is tried.
    const auto first = hold(app_id);
    FakeWindows other;
    if (c.window) other.windows.emplace(7, *c.window);
    EXPECT_EQ(ensure_single_instance(app_id, "Vesk Client", c.enforce, other.seam()), c.starts);
    // Without enforcement the search is skipped altogether; with it, there is a single lookup and
    // no retry.
    EXPECT_EQ(other.lookups, c.enforce ? 1 : 0);
    // A refused start has to hand over to the running window, bringing it to the front and
    // restoring it if minimised. A start that goes ahead leaves that window alone.
    if (!c.starts) {
      EXPECT_FALSE(other.windows.at(7).minimised) << "restored";
      EXPECT_TRUE(other.windows.at(7).foreground);
    } else if (c.window) {
      EXPECT_FALSE(other.windows.at(7).foreground);
    }
  }
}

TEST_F(SingleInstance, OnlyWelmoHeadlessOneSkipsTheRule) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {"true", false}, {"0", false}, {"", false}};
  int n = 0;
  for (const auto& [value, headless] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    // The rows that are not headless keep their lock for the rest of the process, so reusing an id
    // would make the next row look like a second start.
    const std::string app_id = "com.example.headless" + std::to_string(n++);
    VariableMap vars;
    if (value) vars.emplace("WELMO_HEADLESS", *value);
    ScopedVariables env(vars);
    FakeWindows other;
    other.windows.emplace(1, FakeWindows::Window{"Vesk Client", true, false});
    EXPECT_TRUE(ensure_single_instance(app_id, "Vesk Client", true, other.seam()));
    // The first start succeeds in either case, so its result proves nothing; whether the lock was
    // taken tells the two apart.
    EXPECT_EQ(held_elsewhere(app_id), !headless);
    // A second headless start beside a running one starts too.
    if (headless) {
      // Lock held, rule enforced and matching window shown would refuse an ordinary start, so
      // success here comes from the headless setting.
      const auto running = hold(app_id);
      EXPECT_TRUE(ensure_single_instance(app_id, "Vesk Client", true, other.seam()));
      EXPECT_EQ(other.lookups, 0);
    }
  }
}

TEST_F(SingleInstance, WithoutAPrivateFolderTheStartGoesOn) {
  // A folder of another mode is refused as the pipe folder.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  FakeWindows other;
  other.windows.emplace(1, FakeWindows::Window{"Vesk Client", true, false});
  // The matching window would block the start if the search were reached; with no usable lock
  // folder the code gives up on the rule before looking.
  EXPECT_TRUE(ensure_single_instance("com.example.nofolder", "Vesk Client", true, other.seam()));
  EXPECT_EQ(other.lookups, 0);
}

TEST(WindowIcon, TheBuiltInIconDecodesTo64By64Rgba) {
  const auto icon = window_icon(vesk_welmo_common::icons::window_icon_bytes());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(std::pair(icon->width, icon->height), std::pair(64u, 64u));
  // Four bytes a pixel, with no padding between rows: 64 * 64 * 4 = 16384.
  EXPECT_EQ(icon->pixels.size(), 64u * 64u * 4u);
  // Opens like a PNG and then goes wrong, so a check of the first four bytes alone would not
  // reject it.
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_EQ(window_icon(garbage), std::nullopt);
  EXPECT_EQ(window_icon({}), std::nullopt);
}

TEST(FirstWindow, TheStatusLineReadsReadyAlongTheBottom) {
  LaunchOptions launch = make_launch_options({"/ws/a.png"}, std::nullopt, "/ws");
  auto made = ClientApp::make(launch);
  ASSERT_TRUE(made.has_value());
  // The first star opens the expected, the second the pointer in it. app is only a reference, so
  // made must outlive the harness, whose frame function uses it.
  ClientApp& app = **made;
  EXPECT_EQ(app.launch.targets, launch.targets);
  EXPECT_EQ(app.workspace_root, "/ws");
  EXPECT_EQ(app.status_text, "Ready");

  welmo::run_options::WindowOptions options;
  options.inner_size = {1360, 860};
  welmo_testkit::headless_harness::HeadlessHarness h([&](welmo::frame::FrameEnv& env) { app.frame(env); }, options);
  h.step({});
  (void)h.run();
  const auto* ready = h.find_node("Ready");
  // ASSERT stops the test here, since the next lines read through the pointer.
  ASSERT_NE(ready, nullptr);
  // Its bar is the window's last 26 pixels.
  EXPECT_GT(ready->rect[1], 860.0f - 26.0f);
  // rect[1] is the top edge and rect[3] the height, so the text must start below 834 and end by
  // 860.
  EXPECT_LE(ready->rect[1] + ready->rect[3], 860.0f);
}

}  // namespace app_startup_test
}  // namespace vesk_client_ui::app
