// Starting programs: argument vectors, detached and awaited launches, exit
// codes, program lookup and the "open" stand-in.
#include "oslayer/process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "oslayer/env.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace process_test {

using namespace std::chrono_literals;
namespace process = oslayer::process;
using vesk_testing::TempDir;

void write_script(const std::filesystem::path& path, std::string_view body, mode_t mode = 0755) {
  vesk_testing::write_file(path, "#!/bin/sh\n" + std::string(body));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A fake tool that records its arguments (NUL-terminated each), its current
// folder and $HOME into "$RECORD", then creates "$RECORD.done".
constexpr std::string_view recorder =
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n"
    "pwd -P > \"$RECORD.cwd\"\n"
    "printf '%s' \"$HOME\" > \"$RECORD.home\"\n"
    ": > \"$RECORD.done\"\n";

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::access(p.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Children of this process that have ended and were not reaped.
int own_zombies() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so parse after ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == ::getpid() &&
        state == 'Z')
      ++zombies;
  }
  return zombies;
}

TEST(Process, ArgumentsReachTheProgramByteForByte) {
  TempDir dir;
  write_script(dir / "bin" / "record-tool", recorder);
  const auto work = dir / "work dir";
  std::filesystem::create_directories(work);
  const std::vector<std::string> args = {
      "plain", "with space", "double\"quote", "it's", "", "B\xc3\xbcro-Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93",
      "tab\tand\nnewline", "$HOME", "*", "\\\\server\\share", "--opt='x y'",
  };
  oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"PATH", (dir / "bin").string()}});
  const auto record = dir / "record";

  struct Case {
    const char* name;
    bool detached;
  };
  for (const Case c : {Case{"awaited", false}, Case{"detached", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record.string() + ".done");
    process::LaunchOptions options;
    options.working_dir = work;
    options.env = {{"RECORD", record.string()}, {"HOME", "/custom home"}};
    options.creation_flags = process::kCreateNoWindow;
    if (c.detached) {
      ASSERT_TRUE(process::launch_detached("record-tool", args, options));
      ASSERT_TRUE(wait_for_file(record.string() + ".done"));
    } else {
      auto child = process::Child::launch("record-tool", args, options);
      ASSERT_TRUE(child) << child.error().text;
      EXPECT_EQ(child->wait().value(), 0);
    }
    EXPECT_EQ(split_nul(vesk_testing::read_file(record)), args);
    EXPECT_EQ(vesk_testing::read_file(record.string() + ".cwd"), std::filesystem::canonical(work).string() + "\n");
    EXPECT_EQ(vesk_testing::read_file(record.string() + ".home"), "/custom home");
  }
}

TEST(Process, NullStdioPutsTheThreeStreamsOnDevNull) {
  TempDir dir;
  // The shell's own three streams, one line each (read in subshells, which
  // leave the shell's streams as they are).
  write_script(dir / "streams",
               "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
               "printf '%s\\n%s\\n%s\\n' \"$i\" \"$o\" \"$e\" > \"$RECORD.tmp\"; mv \"$RECORD.tmp\" \"$RECORD\"\n");
  const auto own = [](int fd) { return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); };
  // Standard input may be closed under a test runner: compare output and error.
  const std::string inherited = own(1) + "\n" + own(2) + "\n";
  struct Case {
    const char* name;
    bool detached;
    bool null_stdio;
  };
  for (const Case c : {Case{"awaited", false, true}, Case{"detached", true, true}, Case{"detached, inherited", true, false}}) {
    SCOPED_TRACE(c.name);
    const auto record = dir / c.name;
    process::LaunchOptions options;
    options.env = {{"RECORD", record.string()}};
    options.null_stdio = c.null_stdio;
    if (c.detached) {
      ASSERT_TRUE(process::launch_detached(dir / "streams", {}, options));
      ASSERT_TRUE(wait_for_file(record));
    } else {
      auto child = process::Child::launch(dir / "streams", {}, options);
      ASSERT_TRUE(child) << child.error().text;
      EXPECT_EQ(child->wait().value(), 0);
    }
    const std::string seen = vesk_testing::read_file(record);
    if (c.null_stdio) {
      EXPECT_EQ(seen, "/dev/null\n/dev/null\n/dev/null\n");
    } else {
      EXPECT_TRUE(seen.ends_with(inherited)) << seen;
    }
  }
}

TEST(Process, DetachedLaunchesLeaveNoZombie) {
  TempDir dir;
  const auto log = dir / "log";
  write_script(dir / "append", "echo x >> \"$1\"\n");
  const std::vector<std::string> args = {log.string()};
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(process::launch_detached(dir / "append", args)) << i;
  EXPECT_EQ(own_zombies(), 0);
  // They all ran, and still none of them became a zombie of ours.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until &&
         (::access(log.c_str(), F_OK) != 0 || vesk_testing::read_file(log).size() < 200))
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(vesk_testing::read_file(log).size(), 200u);
  EXPECT_EQ(own_zombies(), 0);
}

TEST(Process, ExitCodesAndSignalsComeBackSigned) {
  struct Case {
    const char* script;
    std::int32_t code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 137}, {"kill -15 $$", 143}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::vector<std::string> args = {"-c", c.script};
    auto blocking = process::Child::launch("/bin/sh", args);
    ASSERT_TRUE(blocking);
    EXPECT_EQ(blocking->wait().value(), c.code);
    EXPECT_EQ(blocking->wait().value(), c.code);  // asked again: the same answer

    auto awaited = process::Child::launch("/bin/sh", args);
    ASSERT_TRUE(awaited);
    asio::io_context io;
    auto fut = asio::co_spawn(io, awaited->async_wait(), asio::use_future);
    io.run();
    EXPECT_EQ(fut.get().value(), c.code);
    EXPECT_EQ(awaited->try_wait().value(), c.code);
  }
}

TEST(Process, RunForOutputKeepsWhatTheProgramWroteUpToTheLimitAndItsExitCode) {
  struct Case {
    const char* script;
    std::size_t limit;
    const char* text;
    std::int32_t code;
  };
  const Case cases[] = {
      {"printf 'a\\nb'; exit 0", 100, "a\nb", 0},
      {"printf '/chosen/folder\\n'; echo oops >&2; exit 1", 100, "/chosen/folder\n", 1},
      // Read to its end: a program that writes more than is kept still ends.
      {"head -c 200000 /dev/zero | tr '\\0' x", 5, "xxxxx", 0},
      {"exec 1>&-; exit 2", 100, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::vector<std::string> args = {"-c", c.script};
    auto ran = process::run_for_output("/bin/sh", args, c.limit);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_EQ(ran->text, c.text);
    EXPECT_EQ(ran->exit_code, c.code);
  }
  EXPECT_EQ(process::run_for_output("/no/such/program", {}).error().os_code, 2);
}

TEST(Process, TryWaitSeesARunningChildThenItsEnd) {
  TempDir dir;
  const auto go = dir / "go";
  auto child = process::Child::launch(
      "/bin/sh", std::vector<std::string>{"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 7", go.string()});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  vesk_testing::write_file(go, "");
  EXPECT_EQ(child->wait().value(), 7);
  EXPECT_EQ(child->try_wait().value(), 7);
}

TEST(Process, AbandonedChildKeepsRunningAndIsReaped) {
  TempDir dir;
  const auto done = dir / "done";
  std::int32_t pid = 0;
  {
    auto child = process::Child::launch("/bin/sh", std::vector<std::string>{"-c", "sleep 0.1; : > \"$0\"", done.string()});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_TRUE(wait_for_file(done));  // not killed by the handle going away
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && std::filesystem::exists(proc))
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(std::filesystem::exists(proc)) << "left as a zombie";
}

TEST(Process, LookupTakesTheFirstExecutableMatchAndNeverTheCurrentFolder) {
  TempDir dir;
  write_script(dir / "a" / "probe", "exit 1\n", 0644);  // not executable: passed over
  write_script(dir / "b" / "probe", "exit 2\n");
  write_script(dir / "c" / "probe", "exit 3\n");
  std::filesystem::create_directories(dir / "a" / "sub");
  write_script(dir / "cwd" / "here", "exit 4\n");
  oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"PATH", ":" + (dir / "a").string() + "::" + (dir / "b").string() + ":" +
                                                   (dir / "c").string() + ":."}});
  EXPECT_EQ(process::find_program("probe"), dir / "b" / "probe");
  EXPECT_EQ(process::find_program("sub"), std::nullopt);  // a folder is no program
  EXPECT_EQ(process::find_program(dir / "c" / "probe"), dir / "c" / "probe");
  EXPECT_EQ(process::find_program(dir / "a" / "probe"), std::nullopt);

  // In a child, so this process keeps its current folder.
  const auto cwd = dir / "cwd";
  EXPECT_EQ(vesk_testing::run_in_child([&] {
              if (::chdir(cwd.c_str()) != 0) return 10;
              if (process::find_program("here")) return 11;
              if (process::find_program("./here") != std::filesystem::path("./here")) return 12;
              auto launched = process::Child::launch("here", {});
              if (launched || launched.error().os_code != oslayer::win_error::kFileNotFound) return 13;
              return 0;
            }),
            0);
}

TEST(Process, StartFailuresCarryTheirErrorClass) {
  TempDir dir;
  vesk_testing::write_file(dir / "broken", "#!/nonexistent/interpreter\n");
  ASSERT_EQ(::chmod((dir / "broken").c_str(), 0755), 0);
  const std::vector<std::string> none;
  for (const auto& name : {std::filesystem::path("no-such-program-anywhere"), dir / "missing", dir / "broken"}) {
    SCOPED_TRACE(name.string());
    oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"PATH", dir.path().string()}});
    auto awaited = process::Child::launch(name, none);
    ASSERT_FALSE(awaited);
    EXPECT_EQ(awaited.error().os_code, oslayer::win_error::kFileNotFound);
    auto detached = process::launch_detached(name, none);
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error().os_code, oslayer::win_error::kFileNotFound);
  }
}

TEST(Process, ShellOpenRunsTheOpenerOrRecords) {
  TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"PATH", (dir / "empty").string()}});
  struct Reset {
    ~Reset() { process::set_opener(std::nullopt); }
  } reset;
  (void)process::take_recorded_opens();

  // No opener anywhere: the call is recorded and succeeds.
  EXPECT_GT(process::shell_open("https://example.test/a?b=c d"), 32);
  EXPECT_EQ(process::take_recorded_opens(), std::vector<std::string>{"https://example.test/a?b=c d"});
  EXPECT_TRUE(process::take_recorded_opens().empty());

  // A configured opener gets the target as its one argument.
  const auto record = dir / "opened";
  write_script(dir / "opener", "printf '%s|' \"$@\" > \"" + record.string() + ".tmp\"; mv \"" + record.string() +
                                   ".tmp\" \"" + record.string() + "\"\n");
  process::set_opener(dir / "opener");
  EXPECT_GT(process::shell_open("https://example.test/x\"y"), 32);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(vesk_testing::read_file(record), "https://example.test/x\"y|");
  EXPECT_TRUE(process::take_recorded_opens().empty());

  // An opener that cannot be started fails in the shell's way.
  process::set_opener(dir / "missing-opener");
  EXPECT_EQ(process::shell_open("https://example.test/"), 2);
}

}  // namespace process_test
