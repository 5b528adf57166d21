#include "oslayer/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "oslayer/env.hpp"

extern char** environ;

namespace oslayer::process {

namespace {

IoError not_found() {
  return IoError::from_os_code(win_error::kFileNotFound, "The system cannot find the file specified.");
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::int32_t exit_code_from_status(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Everything a child needs, built before fork so the child itself only makes
// async-signal-safe calls.
struct Prepared {
  std::string program;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::optional<std::string> working_dir;
  bool null_stdio = false;
};

IoResult<Prepared> prepare(const std::filesystem::path& program, std::span<const std::string> args,
                           const LaunchOptions& options) {
  auto found = find_program(program);
  if (!found) return std::unexpected(not_found());
  Prepared p;
  p.program = found->string();
  p.argv_text.push_back(p.program);
  p.argv_text.insert(p.argv_text.end(), args.begin(), args.end());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : options.env) replaced = replaced || n == name;
    for (const auto& n : options.env_remove) replaced = replaced || n == name;
    if (!replaced) p.env_text.emplace_back(entry);
  }
  for (const auto& [n, v] : options.env) p.env_text.push_back(n + "=" + v);
  for (auto& a : p.argv_text) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env_text) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  if (options.working_dir) p.working_dir = options.working_dir->string();
  p.null_stdio = options.null_stdio;
  return p;
}

// Signals the child must start with in their default state, whatever this
// process ignores (a network client often ignores SIGPIPE).
constexpr int reset_signals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};

[[noreturn]] void write_errno_and_exit(int fd, int err) {
  ssize_t n;
  do {
    n = ::write(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// The grandchild of a detached launch: async-signal-safe calls only.
// `null_fd` is /dev/null, opened close-on-exec, when the child's standard
// streams go there (else -1).
[[noreturn]] void exec_child(const Prepared& p, int error_fd, int null_fd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : reset_signals) ::signal(sig, SIG_DFL);
  if (p.working_dir && ::chdir(p.working_dir->c_str()) != 0) write_errno_and_exit(error_fd, errno);
  if (null_fd >= 0) {
    for (int target = 0; target <= 2; ++target) {
      // dup2 onto itself would keep the close-on-exec flag: clear it instead.
      const int r = null_fd == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(null_fd, target);
      if (r < 0) write_errno_and_exit(error_fd, errno);
    }
  }
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  write_errno_and_exit(error_fd, errno);
}

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& opener_program() {
  static std::optional<std::filesystem::path> p;
  return p;
}
std::vector<std::string>& recorded_opens() {
  static std::vector<std::string> r;
  return r;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::filesystem::path& name) {
  if (name.empty()) return std::nullopt;
  if (name.native().find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  for (const auto& folder : env::path_folders()) {
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

IoResult<void> launch_detached(const std::filesystem::path& program, std::span<const std::string> args,
                               const LaunchOptions& options) {
  auto prepared = prepare(program, args, options);
  if (!prepared) return std::unexpected(prepared.error());
  const Prepared& p = *prepared;

  // Double fork: the intermediate child starts the program and exits at once,
  // so the program is adopted by init (which reaps it) and this process keeps
  // no child to wait for. A process-wide SIGCHLD reaper would instead steal
  // the exit codes of awaited launches.
  int null_fd = -1;
  if (p.null_stdio) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(IoError::last_os_error());
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    if (null_fd >= 0) ::close(null_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    if (null_fd >= 0) ::close(null_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (middle == 0) {
    ::close(fds[0]);
    ::setsid();  // not tied to this process's terminal or its signals
    const pid_t grandchild = ::_Fork();
    if (grandchild < 0) write_errno_and_exit(fds[1], errno);
    if (grandchild == 0) exec_child(p, fds[1], null_fd);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded (close-on-exec); a
  // failure sends its errno first.
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(IoError::from_errno(err));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(IoError::with_text(IoErrorKind::Other, "the launching process failed"));
  return {};
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  int status = 0;
  if (pid_ > 0 && !exit_code_ && ::waitpid(pid_, &status, WNOHANG) == 0) {
    // Still running: a thread waits for it so it leaves no zombie, without
    // taking anyone else's children. Without a thread it stays a zombie
    // until this process ends, which is harmless.
    try {
      std::thread([pid = pid_] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
    }
  }
  pid_ = -1;
  exit_code_.reset();
}

namespace {

// posix_spawn of a prepared program; `out_fd`, when not -1, becomes its
// standard output, with its input and error on /dev/null.
IoResult<pid_t> spawn_prepared(const Prepared& p, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (p.working_dir) posix_spawn_file_actions_addchdir_np(&actions, p.working_dir->c_str());
  if (out_fd >= 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (p.null_stdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  sigset_t none, defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  for (int sig : reset_signals) ::sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, p.program.c_str(), &actions, &attr, p.argv.data(), p.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  return pid;
}

}  // namespace

IoResult<Output> run_for_output(const std::filesystem::path& program, std::span<const std::string> args,
                                std::size_t limit, const LaunchOptions& options) {
  auto prepared = prepare(program, args, options);
  if (!prepared) return std::unexpected(prepared.error());
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error());
  auto spawned = spawn_prepared(*prepared, fds[1]);
  ::close(fds[1]);
  if (!spawned) {
    ::close(fds[0]);
    return std::unexpected(spawned.error());
  }
  Output out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), limit - std::min(limit, out.text.size()));
    out.text.append(buffer, keep);
  }
  ::close(fds[0]);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(*spawned, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(IoError::last_os_error());
  out.exit_code = exit_code_from_status(status);
  return out;
}

IoResult<Child> Child::launch(const std::filesystem::path& program, std::span<const std::string> args,
                              const LaunchOptions& options) {
  auto prepared = prepare(program, args, options);
  if (!prepared) return std::unexpected(prepared.error());
  auto spawned = spawn_prepared(*prepared, -1);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  // glibc 2.36 declares pidfd_open without C linkage for C++: call it directly.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int err = errno;
    Child reaped(pid, -1);  // reaped in the background by its destructor
    return std::unexpected(IoError::from_errno(err));
  }
  return Child(pid, pidfd);
}

IoResult<std::int32_t> Child::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return std::unexpected(IoError::with_text(IoErrorKind::InvalidInput, "no child process"));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(IoError::last_os_error());
  exit_code_ = exit_code_from_status(status);
  return *exit_code_;
}

IoResult<std::optional<std::int32_t>> Child::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::unexpected(IoError::with_text(IoErrorKind::InvalidInput, "no child process"));
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return std::unexpected(IoError::last_os_error());
  if (r == 0) return std::optional<std::int32_t>();
  exit_code_ = exit_code_from_status(status);
  return exit_code_;
}

asio::awaitable<IoResult<std::int32_t>> Child::async_wait() {
  if (exit_code_) co_return *exit_code_;
  if (pidfd_ < 0) co_return wait();
  const int fd = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) co_return std::unexpected(IoError::last_os_error());
  asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, fd);
  auto [ec] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) {
    co_return std::unexpected(IoError::with_text(
        ec == asio::error::operation_aborted ? IoErrorKind::Interrupted : IoErrorKind::Other,
        "waiting for the child process failed: " + ec.message()));
  }
  co_return wait();  // it has ended: this reaps without blocking
}

std::int32_t shell_open(std::string_view target) {
  std::optional<std::filesystem::path> opener;
  {
    std::lock_guard lock(opener_mutex());
    opener = opener_program();
  }
  if (!opener) opener = find_program("xdg-open");
  if (!opener) {
    std::lock_guard lock(opener_mutex());
    recorded_opens().emplace_back(target);
    return 42;
  }
  const std::string args[] = {std::string(target)};
  auto r = launch_detached(*opener, args);
  if (r) return 42;
  switch (r.error().os_code) {
    case win_error::kFileNotFound: return 2;
    case win_error::kAccessDenied: return 5;
    default: return 31;
  }
}

void set_opener(std::optional<std::filesystem::path> program) {
  std::lock_guard lock(opener_mutex());
  opener_program() = std::move(program);
}

std::vector<std::string> take_recorded_opens() {
  std::lock_guard lock(opener_mutex());
  return std::exchange(recorded_opens(), {});
}

}  // namespace oslayer::process
