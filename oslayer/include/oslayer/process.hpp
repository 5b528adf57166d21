#pragma once
// Starting programs: directly with an argument vector (never through a
// shell), either detached (started and forgotten) or awaited (the exit code
// comes back).
//
//   const std::vector<std::string> args{"a.txt", "b.txt"};
//   oslayer::process::launch_detached("kdiff3", args);   // found on PATH
//
//   auto child = oslayer::process::Child::launch("/opt/tool/merge", args);
//   auto code = co_await child->async_wait();   // or child->wait()
//
// Exit codes are signed 32-bit: a program's own exit status (0 to 255), or
// 128 + the signal number when a signal ended it (a SIGKILLed child gives
// 137), the convention of POSIX shells.
//
// A child inherits the real process environment (not a test's
// env::ScopedVariables) plus the additions of its LaunchOptions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "oslayer/io_error.hpp"

namespace oslayer::process {

// Windows process-creation flag for "no console window"; accepted and ignored
// (a program started here never gets a console of its own).
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

struct LaunchOptions {
  // The child's current folder; the caller's when unset.
  std::optional<std::filesystem::path> working_dir;
  // Set in the child's environment, replacing an inherited value of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Left out of the child's environment (an addition of the same name wins).
  std::vector<std::string> env_remove;
  // Windows creation flags; no effect here.
  std::uint32_t creation_flags = 0;
  // The child's standard input, output and error on /dev/null instead of
  // this process's own.
  bool null_stdio = false;
};

// The program a name denotes: a name containing "/" is that file; a bare name
// is the first executable regular file of that name in env::path_folders
// (never the current folder). nullopt when there is none.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& name);

// Starts the program (looked up with find_program) with `args` as argv[1..]
// in a session of its own and returns once it is running; nothing is kept,
// and the program leaves no zombie behind when it ends. A program that cannot
// be found gives the file-not-found class (2); one that cannot be run the
// class of its error (5 for a file that is not executable).
IoResult<void> launch_detached(const std::filesystem::path& program, std::span<const std::string> args,
                               const LaunchOptions& options = {});

// An awaited launch.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child not waited for keeps running; it is reaped in the background
  // when it ends.
  ~Child();

  // Starts the program as launch_detached does, but as a child of this process.
  static IoResult<Child> launch(const std::filesystem::path& program, std::span<const std::string> args,
                                const LaunchOptions& options = {});

  std::int32_t pid() const { return pid_; }
  // Blocks until the child has ended; its exit code (see above). Later calls
  // return the same code.
  IoResult<std::int32_t> wait();
  // The exit code when the child has ended, nullopt while it runs.
  IoResult<std::optional<std::int32_t>> try_wait();
  // Suspends the calling task, not its thread, until the child has ended.
  // The Child must outlive the wait; a cancelled wait fails with Interrupted.
  asio::awaitable<IoResult<std::int32_t>> async_wait();

 private:
  Child(std::int32_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void release();

  std::int32_t pid_ = -1;
  int pidfd_ = -1;  // becomes readable when the child ends
  std::optional<std::int32_t> exit_code_;
};

// What a program wrote to its standard output, and how it ended.
struct Output {
  std::int32_t exit_code = 0;
  std::string text;
};

// Runs the program as Child::launch does, with its standard input and error
// on /dev/null, reads its standard output to the end (keeping the first
// `limit` bytes) and waits for it. Blocks the calling thread.
IoResult<Output> run_for_output(const std::filesystem::path& program, std::span<const std::string> args,
                                std::size_t limit = 64 * 1024, const LaunchOptions& options = {});

// The stand-in for the shell's "open" verb on a target (a web address): runs
// the opener with the target as its only argument, detached. The opener is
// the program given to set_opener, else xdg-open when PATH has it; with
// neither, the target is only recorded (take_recorded_opens) and the call
// succeeds. The result keeps the shell's convention: above 32 on success; on
// failure 2 (program not found), 5 (access denied) or 31 (anything else).
std::int32_t shell_open(std::string_view target);
// nullopt: xdg-open from PATH, else recording.
void set_opener(std::optional<std::filesystem::path> program);
// The targets recorded since the last call, oldest first.
std::vector<std::string> take_recorded_opens();

}  // namespace oslayer::process
