/*
 * Runs other processes for tests and collects their exit codes and output. ChildProcess talks in
 * lines over two pipes, either with a forked copy of the test or with the same executable started
 * again, where HelperRegistration recognizes the helper's name and runs it instead of the tests.
 * ProgramRun starts any program with its output going to unlinked files, which can be read during
 * the run and after it. Both keep the exit status once it is collected, because the kernel hands
 * it out a single time.
 */
#include "vesk-testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace vesk_testing {

namespace {

constexpr std::string_view kHelperFlag = "--vesk-test-helper=";

void write_line(int fd, std::string_view line) {
  std::string data(line);
  data += '\n';
  std::string_view rest = data;
  // A pipe may take only part of the data, so the loop goes on with the rest.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the other side is gone; the test sees it through wait()
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to a line feed; timeout < 0 waits forever.
std::optional<std::string> read_line(int fd, std::string& buffer, int timeout_ms) {
  // One read may bring several lines or half of one. After "a\nbc" the call returns "a" and leaves
  // "bc" in the buffer for the next call, so the same buffer must be passed each time.
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    // Checked after the buffer, so lines already read can still be fetched without a descriptor.
    if (fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // The timeout counts for each poll, not for the whole line: it starts again after every piece
    // that arrives.
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // At end of stream, text without a line feed is not returned as a line; it stays in the
    // buffer.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Follows the shell's convention: exit code 7 stays 7, and death by SIGKILL (9) becomes 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads the arguments from /proc, so the caller needs no argc and argv from main. Each argument
// ends in a zero byte, and empty ones are kept: "p\0\0x\0" gives "p", "" and "x".
std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// In each pair index 0 is the read end and 1 the write end. O_CLOEXEC closes these descriptors on
// exec, so a started program keeps only the copies made for it by dup2.
struct Pipes {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  Pipes() {
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
  }
};

}  // namespace

void ChildLink::send(std::string_view line) { write_line(write_fd_, line); }

std::optional<std::string> ChildLink::receive() { return read_line(read_fd_, buffer_, -1); }

ChildProcess ChildProcess::fork(Body body) {
  Pipes p;
  std::fflush(nullptr);  // no buffered output duplicated into the child
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child drops the parent's ends first. If it kept the write end of its own input, it would
  // never see end of stream there.
  if (pid == 0) {
    ::close(p.to_child[1]);
    ::close(p.from_child[0]);
    // 125 reports that the body threw. The exception must not leave this block, or the child would
    // go on running the parent's test code.
    int code = 125;
    try {
      ChildLink link(p.to_child[0], p.from_child[1]);
      code = body(link);
    } catch (...) {
      code = 125;
    }
    // _exit: no atexit handlers or static destructors of the parent's state.
    ::_exit(code);
  }
  ::close(p.to_child[0]);
  ::close(p.from_child[1]);
  // The parent has closed its copies of the child's ends by now, so receive() sees end of stream
  // once the child is gone.
  return ChildProcess(pid, p.to_child[1], p.from_child[0]);
}

// The new process gets "--vesk-test-helper=<name>" as its first argument and the helper's own
// arguments after it, which is the layout HelperRegistration checks for.
ChildProcess ChildProcess::spawn_self(std::string_view name, const std::vector<std::string>& args) {
  Pipes p;
  std::vector<std::string> argv_text{"/proc/self/exe", std::string(kHelperFlag) + std::string(name)};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change from here until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0 and 1 do not carry the close-on-exec flag, so they outlive the exec. Standard
  // error stays shared with the parent.
  posix_spawn_file_actions_adddup2(&actions, p.to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, p.from_child[1], 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p.to_child[0]);
  ::close(p.from_child[1]);
  if (rc != 0) {
    ::close(p.to_child[1]);
    ::close(p.from_child[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  return ChildProcess(pid, p.to_child[1], p.from_child[0]);
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills nor closes
// anything.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      buffer_(std::move(other.buffer_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its pid is overwritten; otherwise it would keep
    // running with nobody to collect it.
    reap();
    pid_ = std::exchange(other.pid_, -1);
    to_child_ = std::exchange(other.to_child_, -1);
    from_child_ = std::exchange(other.from_child_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap(); }

void ChildProcess::reap() {
  // A child whose status was collected is not signalled, since the kernel may have given its pid
  // to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  close_fds();
}

void ChildProcess::close_fds() {
  // The exchange leaves -1 behind, so closing twice cannot hit a descriptor number that was reused
  // meanwhile.
  if (to_child_ >= 0) ::close(std::exchange(to_child_, -1));
  if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
}

void ChildProcess::send(std::string_view line) {
  if (to_child_ >= 0) write_line(to_child_, line);
}

// A negative timeout waits without limit. The read end stays open after wait(), so lines the child
// left in the pipe can still be fetched.
std::optional<std::string> ChildProcess::receive(std::chrono::milliseconds timeout) {
  return read_line(from_child_, buffer_, static_cast<int>(timeout.count()));
}

// The child's receive() returns nothing once it has read what was sent before, which ends a loop
// over its input.
void ChildProcess::close_input() {
  if (to_child_ >= 0) ::close(std::exchange(to_child_, -1));
}

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  // A child that loops on receive() exits only at end of input, so without this both sides would
  // wait for each other.
  close_input();
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Kept for later calls, as a second waitpid on a collected child would fail.
  status_ = r == pid_ ? decode_status(status) : -1;
  return *status_;
}

void ChildProcess::kill(int signal_number) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal_number);
}

int run_in_child(std::function<int()> body) {
  auto child = ChildProcess::fork([&](ChildLink&) { return body(); });
  return child.wait();
}

// In an ordinary run this only notes the name and returns. In a process started by spawn_self for
// this name it runs the helper and ends the process, so the constructor does not return.
HelperRegistration::HelperRegistration(const char* name, HelperFn fn) {
  // Test files compiled into one program (batched builds) share this
  // registry: of two helpers with one name, only the first to register would
  // ever run, whichever that is, so a clash stops every run of the program.
  static std::set<std::string> names;
  if (!names.insert(name).second) {
    std::fprintf(stderr, "two child-process helpers in this program are named \"%s\"\n", name);
    std::abort();
  }
  const std::vector<std::string> cmd = own_command_line();
  if (cmd.size() < 2 || cmd[1] != std::string(kHelperFlag) + name) return;
  // Skips the program name and the helper flag.
  const std::vector<std::string> args(cmd.begin() + 2, cmd.end());
  int code = 125;
  try {
    // Descriptors 0 and 1 are the pipe ends spawn_self put there, so anything the helper prints to
    // standard output reaches the parent as lines too.
    ChildLink link(0, 1);
    code = fn(link, args);
  } catch (...) {
    code = 125;
  }
  // _exit does not write out stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  ::_exit(code);
}

namespace {

// An unlinked file for a stream; -1 when none can be made.
int anonymous_file() {
  // Must be a writable array, because mkostemp puts the chosen name in place of the X's.
  char name[] = "/tmp/vesk-program-XXXXXX";
  const int fd = ::mkostemp(name, O_CLOEXEC);
  // The file lives on until the last descriptor to it closes, so nothing is left behind even when
  // the test dies.
  if (fd >= 0) ::unlink(name);
  return fd;
}

// Read from the start without moving the file's position, which the
// program's writes share.
std::string contents_of(int fd) {
  std::string out;
  if (fd < 0) return out;
  char chunk[4096];
  // The text gathered so far gives the next offset: 5000 bytes come as 4096 from offset 0, then
  // 904 from 4096, then 0 ends the loop.
  for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(out.size()))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

// An entry "NAME=value" in env replaces the inherited variable, and a bare "NAME" removes it,
// since it blocks the inherited one and is not added itself. The program path is used as given,
// without a search through PATH.
ProgramRun ProgramRun::start(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  std::vector<std::string> vars;
  const auto name_of = [](const std::string& v) { return v.substr(0, v.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v(*e);
    bool replaced = false;
    for (const std::string& add : env) replaced = replaced || name_of(add) == name_of(v);
    if (!replaced) vars.push_back(v);
  }
  for (const std::string& add : env)
    if (add.find('=') != std::string::npos) vars.push_back(add);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  // With files instead of pipes the program cannot block on a full pipe, so nobody has to read
  // while it runs.
  const int out = anonymous_file();
  const int err = anonymous_file();
  if (out < 0 || err < 0) throw std::runtime_error("no file for the program's output");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets end of file at once instead of waiting on the test's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed start does not throw; pid -1 makes wait() skip the waiting and return with empty
  // output.
  return ProgramRun(rc == 0 ? pid : -1, out, err);
}

ProgramRun::ProgramRun(ProgramRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      ended_(std::exchange(other.ended_, std::nullopt)),
      result_(std::exchange(other.result_, std::nullopt)) {}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !result_ && !ended_) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool ProgramRun::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // This waitpid has used up the status, so it is stored for wait(), which could not collect it
  // again.
  ended_ = decode_status(status);
  return false;
}

// Looks every 5 ms whether the program has ended and kills it once the bound has passed. The code
// is set only from a status collected before that; a killed program leaves it at the value
// ProgramResult starts with.
ProgramResult ProgramRun::wait(std::chrono::milliseconds bound) {
  if (result_) return *result_;
  ProgramResult r;
  if (ended_) {
    r.code = *ended_;
  } else if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        r.code = decode_status(status);
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Output is read after the program has ended, and also when it was killed, so what it wrote up
  // to then is kept.
  r.out = contents_of(out_);
  r.err = contents_of(err_);
  result_ = r;
  return r;
}

std::string ProgramRun::out_so_far() const { return contents_of(out_); }

void ProgramRun::kill(int signal_number) {
  if (pid_ > 0 && !result_ && !ended_) ::kill(pid_, signal_number);
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, std::chrono::milliseconds bound) {
  return ProgramRun::start(program, args, env).wait(bound);
}

// The command goes through the shell. Its exit status is not reported, and a failed popen gives an
// empty string.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r"); p != nullptr) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

}  // namespace vesk_testing
