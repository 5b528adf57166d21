// The built vesk-client as a user runs it: exit codes and streams of its
// command line, headless runs that leave their UI memory behind, and on a
// private X server the first window, its polite close and the one-window
// rule between two starts.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/x11/window_lookup.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "vesk-client-ui/app/guards.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/temp_dir.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "oslayer/x11/events.hpp"
#include "oslayer/x11/test_peer.hpp"

namespace program_entry_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Upper limit for the polls that wait on a window. They look about every 10 ms and stop as soon as
// their condition holds, so a fast machine does not pay for the long bound.
constexpr auto kWindowBound = std::chrono::seconds(45);  // a sanitized start on a loaded machine

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here; a test that must tell them apart asks fs::exists. Binary mode keeps the bytes as
// they are, which the comparison of the installed library relies on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where a run's standard output goes.
enum class Output : std::uint8_t { File, ClosedPipe };

// One start of the program in an environment of its own: a fresh home,
// local data, configuration and private runtime folder, automatic updates
// off, and only the variables a case adds.
class ClientRun {
 public:
  // Starts the child before it returns. A failed start does not throw: it leaves pid_ at -1, and
  // wait() then returns -1.
  ClientRun(const fs::path& home, std::vector<std::string> args, std::vector<std::string> env,
            Output output = Output::File, const fs::path& program = VESK_CLIENT_PROGRAM)
      : out_path_(home / ("out-" + std::to_string(counter_) + ".txt")),
        err_path_(home / ("err-" + std::to_string(counter_) + ".txt")) {
    // The initializers above have already used the old value, so both files of a run share a
    // number: out-0.txt with err-0.txt, then out-1.txt with err-1.txt. Several runs in one home
    // therefore keep their output apart.
    ++counter_;
    // The child gets this list in place of the test's own environment. A variable that is not
    // named here or by the case, such as DISPLAY, is unset for the client.
    std::vector<std::string> vars = {"HOME=" + home.string(),
                                     "LOCALAPPDATA=" + (home / "local").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                     "VESK_CONFIG_DIR=" + (home / "config").string(),
                                     "VESK_DISABLE_AUTO_UPDATE=1",
                                     "LSAN_OPTIONS=print_suppressions=0"};
    for (const char* pass : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = std::getenv(pass)) vars.push_back(std::string(pass) + "=" + v);
    // A case's variable replaces a default of the same name.
    for (const std::string& add : env) {
      // The name keeps its '=': for "PATH=/x" it is "PATH=", which does not match a longer name
      // such as "PATHS=". An entry must contain a '=', since without one the name would be empty
      // and match the whole list.
      const std::string name = add.substr(0, add.find('=') + 1);
      std::erase_if(vars, [&](const std::string& v) { return v.starts_with(name); });
      vars.push_back(add);
    }
    // The program path is argv[0] and also what posix_spawn starts; it does no PATH search, so a
    // case may replace PATH freely.
    args.insert(args.begin(), program.string());

    // These arrays point into the strings of args and vars. Neither vector may change from here
    // until posix_spawn returns. Both arrays must end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    // The child carries out these actions in the order they are added, before the program starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once, so a client that reads it cannot hang on
    // the terminal of the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_fds[2] = {-1, -1};
    if (output == Output::ClosedPipe) {
      // Nobody will ever read: the read end is gone before the start.
      if (::pipe(pipe_fds) != 0) std::abort();
      ::close(pipe_fds[0]);
      // The write end becomes the child's standard output, and the original descriptor is then
      // closed so that descriptor 1 is the one left. With no reader, a write raises SIGPIPE or,
      // where that is ignored, fails with EPIPE.
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
      // A file needs no reader while the child runs. With a pipe, long output could fill the
      // buffer and block the client while wait() merely polls.
      posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // Errors go to a file in both output modes, so a run with a closed pipe can still explain its
    // failure.
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The test program may ignore SIGPIPE; the client must cope without that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The signal set above takes effect only with this flag. An ignored signal stays ignored
    // across exec, so without it the client could inherit an ignored SIGPIPE and the closed pipe
    // tests would prove less.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The result is an error number, not -1 with errno. The paths and arrays are no longer needed
    // once the call returns.
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    // After a failed start the value of pid_ is not to be relied on. With -1, wait(), running()
    // and the destructor all keep away from it; kill() with -1 would signal every process the user
    // may signal.
    if (rc != 0) pid_ = -1;
  }
  // A failed ASSERT leaves a test early with its client still running; the client is killed and
  // reaped here. Once code_ is set the process is gone and its number may belong to another one,
  // so it is not signalled again.
  ~ClientRun() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  // Two copies would both try to kill and reap the same child.
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;

  // The exit code (128 + the signal when one ended it); -1 when it did not
  // end within the bound (it is killed then) or never started.
  int wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
    // A child can be reaped once only, so the first result is kept and repeated to later callers,
    // including after running() has seen the end.
    if (code_) return *code_;
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + bound;
    for (;;) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child still runs, which lets the loop check the
      // deadline.
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A normal exit with 2 gives 2; a child ended by SIGKILL, signal 9, gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *code_;
      }
      // The deadline is checked after the look at the child, so one that has already ended reports
      // its real code even when the bound has passed.
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // Keeping -1 makes later calls give the same answer and tells the destructor that nothing
        // is left to kill.
        code_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Not a plain query: when the child has ended, this reaps it and stores the exit code, which a
  // later wait() returns at once. Loops can therefore poll this and call wait() afterwards.
  [[nodiscard]] bool running() {
    if (code_ || pid_ <= 0) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // Both can be read while the client runs, but are complete only after it has ended. With
  // Output::ClosedPipe no output file is created, so out() is empty.
  [[nodiscard]] std::string out() const { return read_file(out_path_); }
  [[nodiscard]] std::string err() const { return read_file(err_path_); }

 private:
  static inline int counter_ = 0;
  fs::path out_path_;
  fs::path err_path_;
  pid_t pid_ = -1;
  // Empty until the child has been reaped, whether by wait() or by running().
  std::optional<int> code_;
};

// GoogleTest builds a new fixture object for each test, so home and workspace start afresh and no
// state passes from one test to the next.
class ProgramEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "run");
    // The XDG rules ask for a runtime folder that its owner alone can use, mode 0700; the default
    // mode would depend on the umask.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::create_directories(workspace_ / ".vesk");
    // The unnamed stream creates an empty file and closes it at the end of the statement.
    std::ofstream(workspace_ / ".vesk" / "workspace.mdb");
  }

  // Must stay declared before workspace_, whose initializer uses it.
  vesk_testing::TempDir home_{"vesk-ui-program"};
  fs::path workspace_ = home_ / "ws";
};

// Runs the table below through the built program, with one new process for each row.
TEST_F(ProgramEntry, ExitCodesAndStreamsOfTheCommandLine) {
  const std::vector<std::string> headless = {"WELMO_HEADLESS=1", "WELMO_HEADLESS_FRAMES=1"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    const char* stdout_has;  // empty: stdout empty
    // False means that standard error is not checked for emptiness, not that it must hold text.
    bool stderr_empty;
  };
  // Rows differ in small ways on purpose: a repeated --target is accepted with 0, while a repeated
  // --dialog, or one with no value, is a usage error with 2. The help and version rows get no
  // headless variables, so they must answer without a window.
  const Case cases[] = {
      {{}, headless, 0, "", false},
      {{"--target", "a", "--target", "b"}, headless, 0, "", false},
      {{"--dialog", "a", "--dialog", "b"}, headless, 2, "", false},
      {{"--headless"}, headless, 2, "", false},
      {{"stray"}, headless, 2, "", false},
      {{"--dialog"}, headless, 2, "", false},
      {{"--help"}, {}, 0, "Usage: vesk-client", true},
      {{"-h"}, {}, 0, "Usage: vesk-client", true},
      {{"help"}, {}, 0, "Usage: vesk-client", true},
      {{"-V"}, {}, 0, "vesk-client 1.0.0\n", true},
      {{"--version"}, {}, 0, "vesk-client 1.0.0\n", true},
      {{"shell"}, {}, 2, "", false},
      {{"shell", "status", "--target", "a"}, {}, 2, "", false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ClientRun run(home_.path(), c.args, c.env);
    EXPECT_EQ(run.wait(), c.code) << run.err();
    const std::string out = run.out();
    if (*c.stdout_has == '\0') {
      EXPECT_TRUE(out.empty()) << out;
    } else {
      EXPECT_NE(out.find(c.stdout_has), std::string::npos) << out;
    }
    if (c.stderr_empty) {
      EXPECT_TRUE(run.err().empty()) << run.err();
    }
    // After a usage error the usage text belongs on standard error; the help rows expect the same
    // words on standard output.
    if (c.code == 2) {
      EXPECT_NE(run.err().find("Usage: vesk-client"), std::string::npos) << run.err();
    }
  }
  // The table checks the bare word only for the general usage. This run also looks for the
  // description of the shell command itself.
  ClientRun shell(home_.path(), {"shell"}, {});
  ASSERT_EQ(shell.wait(), 2);
  EXPECT_NE(shell.err().find("Manage OS Explorer / Finder / Nautilus shell extension integration"), std::string::npos)
      << shell.err();
  // The table searches for a substring; equality here also rules out extra text before or after
  // the version line.
  ClientRun version(home_.path(), {"-V"}, {});
  ASSERT_EQ(version.wait(), 0);
  EXPECT_EQ(version.out(), "vesk-client 1.0.0\n");
}

// The first write meets a pipe without a reader. A client killed by SIGPIPE, signal 13, would show
// up here as 141 instead of 0.
TEST_F(ProgramEntry, VersionIntoAPipeClosedBeforeTheStartStillExitsZero) {
  for (const char* flag : {"-V", "--help"}) {
    SCOPED_TRACE(flag);
    ClientRun run(home_.path(), {flag}, {}, Output::ClosedPipe);
    EXPECT_EQ(run.wait(), 0) << run.err();
  }
}

// The full client runs first and the dialog second, in the same home, so a mix-up of their two
// memory files shows.
TEST_F(ProgramEntry, HeadlessRunsLeaveTheWindowStateInTheirModesMemoryFile) {
  const fs::path memory = home_ / "local" / "Vesk";
  {
    ClientRun full(home_.path(), {"--target", workspace_.string()}, {"WELMO_HEADLESS=1", "WELMO_HEADLESS_FRAMES=3"});
    ASSERT_EQ(full.wait(), 0) << full.err();
    EXPECT_NE(read_file(memory / "client-ui.ini").find("[window]"), std::string::npos);
    // Checked before the dialog runs; otherwise its file found later could have come from the full
    // client.
    EXPECT_FALSE(fs::exists(memory / "client-dialog-ui.ini"));
  }
  // The target a.png is never created by the test; the dialog run must still end with 0.
  ClientRun dialog(home_.path(), {"--dialog", "commit", "--target", (workspace_ / "a.png").string()},
                   {"WELMO_HEADLESS=1", "WELMO_HEADLESS_FRAMES=3"});
  ASSERT_EQ(dialog.wait(), 0) << dialog.err();
  EXPECT_NE(read_file(memory / "client-dialog-ui.ini").find("[window]"), std::string::npos);
  // Headless runs take no instance lock, so none was even created.
  EXPECT_FALSE(fs::exists(home_ / "run" / vesk_client_ui::app::instance_lock_name(vesk_client_ui::app::kApplicationId)));
}

TEST_F(ProgramEntry, TheTargetsFileIsReadAndDeletedBeforeTheWindowOpens) {
  const fs::path targets = home_ / "targets.txt";
  // The stream is closed at the end of this statement, so the list is complete on disk before the
  // client starts.
  std::ofstream(targets) << workspace_.string() << "\n";
  ClientRun run(home_.path(), {"--dialog", "commit"},
                {"WELMO_HEADLESS=1", "WELMO_HEADLESS_FRAMES=1", "VESK_TARGETS_FILE=" + targets.string()});
  ASSERT_EQ(run.wait(), 0) << run.err();
  EXPECT_FALSE(fs::exists(targets));
}

// The shell words, run as the program: text and JSON, the files and keys an
// install leaves for the next status, and what shell mode leaves alone.
class ShellMode : public ProgramEntry {
 protected:
  // The base goes first because it prepares the home. Two scripts then take the place of the
  // system tools: they only write down how they were called.
  void SetUp() override {
    ProgramEntry::SetUp();
    for (const char* tool : {"taskkill", "explorer.exe"}) {
      const fs::path script = home_ / "tools" / tool;
      fs::create_directories(script.parent_path());
      // A call appends one line, the tool's name and then its arguments, each after a space, as in
      // "taskkill /F /IM explorer.exe". The newline is written last, so a line that has one is
      // complete.
      std::ofstream(script) << "#!/bin/sh\nprintf '%s' " << tool << " >> '" << log().string()
                            << "'\nfor a in \"$@\"; do printf ' %s' \"$a\" >> '" << log().string()
                            << "'; done\necho >> '" << log().string() << "'\n";
      fs::permissions(script, fs::perms::owner_all);
    }
  }
  fs::path bin() const { return home_ / "config" / "bin"; }
  fs::path library() const { return bin() / "vesk-shell.dll"; }
  fs::path log() const { return home_ / "tools.log"; }
  // This PATH replaces the one passed on by ClientRun, so a lookup by name finds only the
  // recording scripts.
  std::vector<std::string> tools_env() const { return {"PATH=" + (home_ / "tools").string()}; }

  // `shell ARGS` in the test's home; its stdout, with the exit code checked.
  std::string shell(std::vector<std::string> args, int code = 0, std::vector<std::string> env = {}) {
    // A success must also leave standard error empty. A non-empty env is used instead of
    // tools_env(), not in addition to it, so a caller who passes one must include PATH if the
    // scripts matter.
    args.insert(args.begin(), "shell");
    ClientRun run(home_.path(), args, env.empty() ? tools_env() : env);
    EXPECT_EQ(run.wait(), code) << run.err();
    if (code == 0) {
      EXPECT_TRUE(run.err().empty()) << run.err();
    }
    return run.out();
  }
  // Builds the exact JSON, including key order and spacing. Doubled braces print as single ones in
  // fmt, and a bool prints as true or false. The path goes in without JSON escapes, so the home
  // must not contain quotes or backslashes.
  std::string action_json(const char* action, bool restarted, const char* message) const {
    return fmt::format(
        "{{\n  \"action\": \"{}\",\n  \"ok\": true,\n  \"dll_path\": \"{}\",\n  \"explorer_restarted\": {},\n"
        "  \"message\": \"{}\"\n}}\n",
        action, library().string(), restarted, message);
  }
  // With false, 0, 0, false the line reads "Installed: false", "(0 bytes)", "Overlays: 0" and
  // "ContextMenu: false" around the library path.
  std::string status_line(bool installed, std::uint64_t size, int overlays, bool context_menu) const {
    return fmt::format("Platform: windows | Installed: {} | DLL: {} ({} bytes) | Overlays: {} | ContextMenu: {}\n",
                       installed, library().string(), size, overlays, context_menu);
  }
};

TEST_F(ShellMode, StatusAsTextAndAsJsonWhereverTheFormatStands) {
  EXPECT_EQ(shell({"status"}), status_line(false, 0, 0, false));
  // The format name is matched with its case: "JSON" in capitals still gives text.
  EXPECT_EQ(shell({"status", "--format", "JSON"}), status_line(false, 0, 0, false));
  const std::string json = "{\n"
                           "  \"platform\": \"windows\",\n"
                           "  \"installed\": false,\n"
                           "  \"dll_path\": \"" + library().string() + "\",\n"
                           "  \"dll_exists\": false,\n"
                           "  \"dll_size_bytes\": 0,\n"
                           "  \"icons_dir\": \"" + (home_ / "config" / "icons").string() + "\",\n"
                           "  \"registry_context_menu_ok\": false,\n"
                           "  \"registry_overlays_count\": 0\n"
                           "}\n";
  EXPECT_EQ(shell({"status", "--format", "json"}), json);
  // Started directly because shell() would put its word first, and here the option has to stand
  // before it.
  ClientRun before(home_.path(), {"--format", "json", "shell", "status"}, {});
  ASSERT_EQ(before.wait(), 0) << before.err();
  EXPECT_EQ(before.out(), json);
}

// The same closed pipe as for the version, now for both forms of the status output.
TEST_F(ShellMode, StatusIntoAPipeClosedBeforeTheStartExitsZero) {
  for (const char* format : {"human", "json"}) {
    SCOPED_TRACE(format);
    ClientRun run(home_.path(), {"shell", "status", "--format", format}, {}, Output::ClosedPipe);
    EXPECT_EQ(run.wait(), 0) << run.err();
  }
}

TEST_F(ShellMode, TheTargetsFileAndTheWindowAreLeftAlone) {
  // Written once for both subcommands, so the second pass also needs the first to have left the
  // file in place.
  const fs::path targets = home_ / "targets.txt";
  std::ofstream(targets) << workspace_.string() << "\n";
  for (const char* sub : {"status", "uninstall"}) {
    SCOPED_TRACE(sub);
    // No display and no headless frames: a window start would fail or hang.
    ClientRun run(home_.path(), {"shell", sub}, {"VESK_TARGETS_FILE=" + targets.string(), "DISPLAY=:9999"});
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(read_file(targets), workspace_.string() + "\n");
  }
  EXPECT_FALSE(fs::exists(home_ / "local" / "Vesk" / "client-ui.ini"));
}

// The steps build on one another: each one starts from the files and entries the previous one
// left, so their order matters.
TEST_F(ShellMode, InstallThenStatusThenUninstall) {
  EXPECT_EQ(shell({"install", "--essential-overlays"}),
            "Installed Vesk shell extension per-user (HKCU). New Explorer windows pick it up automatically (or pass "
            "--restart-explorer). (DLL: " + library().string() + ")\n");
  // The essential set gives 5 overlays; the later install without that option gives 9. The
  // reported size must be that of the built library.
  EXPECT_EQ(shell({"status"}), status_line(true, fs::file_size(VESK_SHELL_LIBRARY), 5, true));
  EXPECT_EQ(read_file(library()), read_file(VESK_SHELL_LIBRARY));
  EXPECT_TRUE(fs::exists(bin() / "vesk-client.exe"));
  // No log means that neither script ran: Explorer is left alone unless the restart is asked for.
  EXPECT_FALSE(fs::exists(log()));

  const std::string installed = shell({"install", "--restart-explorer", "--format", "json"});
  EXPECT_EQ(installed, action_json("install", true, "Installed Vesk shell extension (HKCU) and restarted Explorer."));
  EXPECT_EQ(shell({"status"}), status_line(true, fs::file_size(VESK_SHELL_LIBRARY), 9, true));
  EXPECT_TRUE(fs::exists(bin() / "vesk-shell.dll.old")) << "the first library was set aside";
  // The log is polled because its last line may arrive after the client has exited. The newline in
  // front of the name matters: the taskkill line also ends in explorer.exe, but after a space, and
  // must not count.
  ASSERT_TRUE(vesk_testing::eventually([&] { return read_file(log()).ends_with("\nexplorer.exe\n"); }));
  EXPECT_EQ(read_file(log()), "taskkill /F /IM explorer.exe\nexplorer.exe\n");

  EXPECT_EQ(shell({"uninstall"}), "Removed Vesk per-user HKCU shell extension entries.\n");
  EXPECT_EQ(shell({"status"}), status_line(false, 0, 0, false));
  // Nothing is installed any more at this point; a repeated uninstall still succeeds with the same
  // message.
  EXPECT_EQ(shell({"uninstall", "--format", "json"}),
            action_json("uninstall", false, "Removed Vesk per-user HKCU shell extension entries."));
}

TEST_F(ShellMode, RunFromTheClientCopyItDoesNotCopyItself) {
  fs::create_directories(bin());
  fs::copy_file(VESK_CLIENT_PROGRAM, bin() / "vesk-client.exe");
  // Taken before the run; the same time afterwards shows that the running copy was not written
  // over.
  const auto copied_at = fs::last_write_time(bin() / "vesk-client.exe");
  std::vector<std::string> args = {"shell", "install"};
  // The copy itself runs, under its own name.
  ClientRun run(home_.path(), args, tools_env(), Output::File, bin() / "vesk-client.exe");
  ASSERT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(fs::last_write_time(bin() / "vesk-client.exe"), copied_at);
  EXPECT_TRUE(fs::exists(library()));
}

TEST_F(ShellMode, AFailedInstallPrintsTheErrorAloneAndExitsOne) {
  // A file where the bin folder belongs.
  fs::create_directories(home_ / "config");
  // A regular file of that name makes the creation of the folder fail. It stays in place, so both
  // formats meet the same error.
  std::ofstream(bin()) << "not a folder";
  for (const char* format : {"human", "json"}) {
    SCOPED_TRACE(format);
    ClientRun run(home_.path(), {"shell", "install", "--format", format}, tools_env());
    EXPECT_EQ(run.wait(), 1);
    EXPECT_TRUE(run.out().empty()) << run.out();
    const std::string err = run.err();
    // Only the start and the end are fixed, since the text between them is the reason for the
    // failure. Together with the count of one newline this proves a single line, in the json
    // format too.
    EXPECT_TRUE(err.starts_with("Error: Failed to create the folder '" + bin().string() + "': ")) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// On a private X server: the client's windows as another program sees them.
class OnX : public ProgramEntry {
 protected:
  void SetUp() override {
    ProgramEntry::SetUp();
    display_ = oslayer::x11::test_display();
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests may use
    // display_, lookup_ and peer_ without checking them.
    if (!display_) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
    lookup_ = oslayer::x11::WindowLookup::open(*display_);
    ASSERT_NE(lookup_, nullptr);
    peer_ = std::make_unique<oslayer::x11::TestPeer>(*display_);
    ASSERT_NE(peer_->dpy, nullptr);
  }

  // ClientRun does not pass on the test's own DISPLAY, so a client that should open a window must
  // be given it.
  std::vector<std::string> x_env() const { return {"DISPLAY=" + *display_}; }

  // The viewable window of that title, 0 when none shows within the bound.
  unsigned long wait_viewable(const std::string& title, ClientRun& run) {
    const auto deadline = Clock::now() + kWindowBound;
    // Ends early when the client has exited, so a crash at the start is reported without sitting
    // out the bound.
    while (Clock::now() < deadline && run.running()) {
      // Several windows may carry the title. Those with no state or not yet viewable are passed
      // over, and the first viewable one is taken.
      for (unsigned long w : lookup_->find(title))
        if (auto s = lookup_->state(w); s && s->viewable) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  Window focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(peer_->dpy, &w, &revert);
    return w;
  }
  void close(unsigned long w) {
    // Asks the window to close and leaves the client to end by itself, so its own exit code can be
    // checked.
    oslayer::x11::request_close(peer_->dpy, w);
    // Xlib buffers requests. The sync sends them and waits until the server has handled them;
    // without it the request could still sit in this process while the test waits for the client.
    XSync(peer_->dpy, False);
  }

  std::optional<std::string> display_;
  std::unique_ptr<oslayer::x11::WindowLookup> lookup_;
  std::unique_ptr<oslayer::x11::TestPeer> peer_;
};

TEST_F(OnX, TheFullClientsWindowShowsAndClosesPolitely) {
  ClientRun run(home_.path(), {"--target", workspace_.string()}, x_env());
  const unsigned long w = wait_viewable("Vesk Client", run);
  ASSERT_NE(w, 0u) << "no window within the bound: " << run.err();
  const auto state = lookup_->state(w);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(std::pair(state->width, state->height), std::pair(1360u, 860u));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* icon = nullptr;
  // Asks for the first two 32-bit values of the icon property, its width and height. The call also
  // succeeds when the property is missing, with a count of 0, so the count below is the real
  // check.
  ASSERT_EQ(XGetWindowProperty(peer_->dpy, w, XInternAtom(peer_->dpy, "_NET_WM_ICON", False), 0, 2, False,
                               XA_CARDINAL, &type, &format, &count, &after, &icon),
            Success);
  EXPECT_EQ(count, 2u) << "the window has an icon of its own";
  if (icon != nullptr) XFree(icon);
  close(w);
  EXPECT_EQ(run.wait(std::chrono::seconds(20)), 0) << run.err();
}

TEST_F(OnX, ASecondFullClientBringsTheFirstForwardAndEnds) {
  ClientRun first(home_.path(), {}, x_env());
  const unsigned long w = wait_viewable("Vesk Client", first);
  ASSERT_NE(w, 0u) << first.err();
  // Another program has the focus when the second start comes.
  const Window other = XCreateSimpleWindow(peer_->dpy, DefaultRootWindow(peer_->dpy), 0, 0, 100, 100, 0, 0, 0);
  XMapRaised(peer_->dpy, other);
  XSync(peer_->dpy, False);
  while (!peer_->viewable(other)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // X answers with a BadMatch error when a window that is not viewable is given the focus, hence
  // the wait just above.
  XSetInputFocus(peer_->dpy, other, RevertToParent, CurrentTime);
  XSync(peer_->dpy, False);

  ClientRun second(home_.path(), {}, x_env());
  EXPECT_EQ(second.wait(), 0) << second.err();
  // Compares the whole list, so a new window beside the first fails as surely as a missing first
  // one.
  EXPECT_EQ(lookup_->find("Vesk Client"), std::vector<unsigned long>{w}) << "the second start made no window";
  // The focus may move after the second client has already exited, so it is polled rather than
  // read once.
  const auto deadline = Clock::now() + kWindowBound;
  while (focus() != w && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(focus(), w);
  EXPECT_TRUE(peer_->viewable(w));

  // A start with a target is not held back.
  ClientRun with_target(home_.path(), {"--target", workspace_.string()}, x_env());
  const auto second_deadline = Clock::now() + kWindowBound;
  // Counts windows by title and does not ask whether they are viewable. The loop gives up early if
  // the new client ends.
  while (lookup_->find("Vesk Client").size() < 2 && with_target.running() && Clock::now() < second_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto both = lookup_->find("Vesk Client");
  ASSERT_EQ(both.size(), 2u) << with_target.err();
  // Both are closed because the list does not say which client owns which window.
  for (unsigned long each : both) close(each);
  EXPECT_EQ(with_target.wait(std::chrono::seconds(20)), 0) << with_target.err();
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << first.err();
  XDestroyWindow(peer_->dpy, other);
  XSync(peer_->dpy, False);
}

TEST_F(OnX, AFirstInstanceThatNeverShowedItsWindowLetsTheSecondStart) {
  // The first instance: holds the lock, and its window exists but was never
  // mapped (as a client's window is until its first frame).
  const fs::path lock_path = home_ / "run" / vesk_client_ui::app::instance_lock_name(vesk_client_ui::app::kApplicationId);
  // The name comes from the client's own function, so the test and the client lock the same file.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_fd, 0);
  // With LOCK_NB a lock held by someone else fails at once instead of blocking the test. The lock
  // stays held while the second client starts and runs.
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  const Window hidden = XCreateSimpleWindow(peer_->dpy, DefaultRootWindow(peer_->dpy), 0, 0, 100, 100, 0, 0, 0);
  // The hidden window bears the client's title, so a lookup by title finds it although it was
  // never mapped.
  XStoreName(peer_->dpy, hidden, "Vesk Client");
  XSync(peer_->dpy, False);

  ClientRun second(home_.path(), {}, x_env());
  unsigned long shown = 0;
  const auto deadline = Clock::now() + kWindowBound;
  while (shown == 0 && second.running() && Clock::now() < deadline) {
    // The hidden window is left out by its id, so only a window made by the second client can end
    // the wait.
    for (unsigned long w : lookup_->find("Vesk Client"))
      if (w != hidden && lookup_->state(w) && lookup_->state(w)->viewable) shown = w;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(shown, 0u) << second.err();
  close(shown);
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.err();
  ::close(lock_fd);
  XDestroyWindow(peer_->dpy, hidden);
  XSync(peer_->dpy, False);
}

}  // namespace program_entry_test
