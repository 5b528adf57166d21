#pragma once
// Second processes for cross-process tests (file locks held by another
// process, a writer killed mid-operation).
//
// Forked child running a lambda:
//   auto child = ChildProcess::fork([&](ChildLink& link) {
//     auto held = oslayer::lock::FileLock::try_acquire(lock_path, LockKind::Exclusive);
//     link.send("locked");
//     link.receive();  // wait until the parent says go (or closes the link)
//     return held ? 0 : 1;
//   });
//   ASSERT_EQ(child.receive(), "locked");
//   ... the parent sees the lock as held ...
//   child.send("go");
//   EXPECT_EQ(child.wait(), 0);
//
// The test binary re-run in a helper mode (a fresh process image, no state
// inherited from the test):
//   VESK_TEST_HELPER(hold_lock) { ...; link.send("ready"); link.receive(); return 0; }
//   auto child = ChildProcess::spawn_self("hold_lock", {path.string()});
//
// A forked child must report through its exit code or the link: test
// assertions made inside it are not seen by the parent.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_testing {

// The child's end of the link: lines to and from the parent.
class ChildLink {
 public:
  ChildLink(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  void send(std::string_view line);
  // The next line from the parent; nullopt once the parent closed its end.
  std::optional<std::string> receive();

 private:
  int read_fd_;
  int write_fd_;
  std::string buffer_;
};

class ChildProcess {
 public:
  using Body = std::function<int(ChildLink&)>;

  // Forks; the child runs body and exits with its result (125 when it throws).
  static ChildProcess fork(Body body);
  // Runs this test program again in helper mode `name` (see VESK_TEST_HELPER).
  static ChildProcess spawn_self(std::string_view name, const std::vector<std::string>& args = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that is still running.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  void send(std::string_view line);
  // The next line from the child; nullopt at end of stream or after timeout.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // End of input for the child (its receive() returns nullopt).
  void close_input();
  // Waits for the exit: the exit code, or 128 + signal number when killed.
  int wait();
  void kill(int signal_number = 9);

 private:
  ChildProcess(pid_t pid, int to_child, int from_child)
      : pid_(pid), to_child_(to_child), from_child_(from_child) {}
  void close_fds();
  void reap();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::optional<int> status_;
  std::string buffer_;
};

// Fork, run, wait: the child's exit code (128 + signal when killed).
int run_in_child(std::function<int()> body);

using HelperFn = int (*)(ChildLink& link, const std::vector<std::string>& args);

// Registers a helper mode. When the program was started by spawn_self with
// this name, the helper runs during static initialisation (before any test)
// and the process exits with its result. Helpers therefore must not rely on
// namespace-scope objects of other files; its link is stdin/stdout.
struct HelperRegistration {
  HelperRegistration(const char* name, HelperFn fn);
};

// A program run to its end: its exit code (128 + the signal when one ended
// it; -1 when it could not start or outlived the bound and was killed) and
// what it printed on each stream.
struct ProgramResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Another program, started with `args` in this process's environment plus
// `env` ("NAME=value", replacing an inherited NAME; "NAME" alone removes it),
// with no input; what it prints is kept until it ends.
//   auto app = ProgramRun::start(path, {"--flag"}, {"DISPLAY=:5"});
//   ... app.pid() ...
//   ProgramResult r = app.wait(std::chrono::seconds(20));
class ProgramRun {
 public:
  static ProgramRun start(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {});
  ProgramRun(ProgramRun&& other) noexcept;
  ProgramRun& operator=(ProgramRun&&) = delete;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  // Kills and reaps a program that is still running.
  ~ProgramRun();

  pid_t pid() const { return pid_; }
  // Whether it has not ended yet (an ended program is reaped here).
  bool running();
  // What it has printed on its standard output so far.
  std::string out_so_far() const;
  // Waits at most `bound` for the end (killing it then).
  ProgramResult wait(std::chrono::milliseconds bound = std::chrono::seconds(60));
  void kill(int signal_number = 9);

 private:
  ProgramRun(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  pid_t pid_ = -1;
  int out_ = -1;  // unlinked files the streams go to
  int err_ = -1;
  std::optional<int> ended_;  // its exit code once reaped
  std::optional<ProgramResult> result_;
};

// start, then wait.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {},
                          std::chrono::milliseconds bound = std::chrono::seconds(60));

// What a shell command prints (standard output and error together), for tests
// that make or check a result with an outside tool; empty when it could not
// start.
std::string command_output(const std::string& command);

}  // namespace vesk_testing

#define VESK_TEST_HELPER(name)                                                                  \
  static int vesk_test_helper_##name(::vesk_testing::ChildLink& link,                           \
                                     const std::vector<std::string>& args);                     \
  static const ::vesk_testing::HelperRegistration vesk_test_helper_reg_##name(                  \
      #name, &vesk_test_helper_##name);                                                         \
  static int vesk_test_helper_##name([[maybe_unused]] ::vesk_testing::ChildLink& link,          \
                                     [[maybe_unused]] const std::vector<std::string>& args)
