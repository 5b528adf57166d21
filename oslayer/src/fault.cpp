#include "oslayer/fault.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace oslayer::fault {

namespace detail {
std::atomic<std::uint32_t> armed_mask{0};
}  // namespace detail

namespace {

struct Slot {
  Script script;
  std::size_t step = 0;
  std::uint32_t used = 0;  // calls consumed by the current step
  std::optional<std::chrono::steady_clock::time_point> started;  // FailFor
  std::uint64_t hits = 0;
  bool armed = false;
};

struct State {
  std::mutex mutex;
  std::array<Slot, kOpCount> slots;
};

State& state() {
  static State s;
  return s;
}

unsigned bit(Op op) { return 1u << static_cast<unsigned>(op); }

void clear_locked(State& s, Op op) {
  s.slots[static_cast<std::size_t>(op)] = Slot{};
  detail::armed_mask.fetch_and(~bit(op), std::memory_order_relaxed);
}

}  // namespace

const char* op_name(Op op) {
  switch (op) {
    case Op::Rename: return "rename";
    case Op::Remove: return "remove";
    case Op::Open: return "open";
    case Op::Write: return "write";
    case Op::Fsync: return "fsync";
    case Op::Lock: return "lock";
    case Op::Mmap: return "mmap";
    case Op::Symlink: return "symlink";
    case Op::Sparse: return "sparse";
    case Op::PipeConnect: return "pipe connect";
    case Op::RegistryCreateKey: return "registry key create";
    case Op::RegistrySetValue: return "registry value set";
    case Op::Stat: return "stat";
    case Op::ListDir: return "list folder";
    case Op::PipeRead: return "pipe read";
    case Op::PipeWrite: return "pipe write";
    case Op::Attributes: return "attribute change";
    case Op::Resolve: return "name lookup";
    case Op::UdpSegment: return "UDP segmentation offload";
    case Op::UdpSendBatch: return "UDP batched send";
    case Op::UdpGro: return "UDP receive coalescing";
    case Op::Raster: return "raster";
    case Op::RegistryGetValue: return "registry value get";
    case Op::Watch: return "folder watch";
    case Op::WatchQueue: return "folder watch queue";
  }
  return "unknown";
}

Script& Script::pass(std::uint32_t times) {
  Step s;
  s.kind = Step::Kind::Pass;
  s.times = times;
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::fail(std::int32_t win_code, std::uint32_t times) {
  return fail(injected_error(win_code), times);
}

Script& Script::fail(IoError error, std::uint32_t times) {
  Step s;
  s.kind = Step::Kind::Fail;
  s.times = times;
  s.error = std::move(error);
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::fail_for(std::int32_t win_code, std::chrono::milliseconds duration) {
  Step s;
  s.kind = Step::Kind::FailFor;
  s.duration = duration;
  s.error = injected_error(win_code);
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::short_write(std::size_t max_bytes, std::uint32_t times) {
  Step s;
  s.kind = Step::Kind::ShortWrite;
  s.times = times;
  s.max_bytes = max_bytes;
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::crash() {
  Step s;
  s.kind = Step::Kind::Crash;
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::stall(std::chrono::milliseconds duration, std::uint32_t times) {
  Step s;
  s.kind = Step::Kind::Stall;
  s.times = times;
  s.duration = duration;
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::raise(std::string what, std::uint32_t times) {
  Step s;
  s.kind = Step::Kind::Raise;
  s.times = times;
  s.what = std::move(what);
  steps_.push_back(std::move(s));
  return *this;
}

Script& Script::on_path(std::string path_substring) {
  path_filter_ = std::move(path_substring);
  return *this;
}

void arm(Op op, Script script) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Slot& slot = s.slots[static_cast<std::size_t>(op)];
  slot = Slot{};
  slot.script = std::move(script);
  slot.armed = true;
  detail::armed_mask.fetch_or(bit(op), std::memory_order_relaxed);
}

void disarm(Op op) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  clear_locked(s, op);
}

void disarm_all() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (std::size_t i = 0; i < kOpCount; ++i) clear_locked(s, static_cast<Op>(i));
}

std::uint64_t hits(Op op) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.slots[static_cast<std::size_t>(op)].hits;
}

Decision detail::consult(Op op, std::string_view path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Slot& slot = s.slots[static_cast<std::size_t>(op)];
  if (!slot.armed) return {};
  if (!slot.script.path_filter().empty() && path.find(slot.script.path_filter()) == std::string_view::npos)
    return {};
  ++slot.hits;

  const auto& steps = slot.script.steps();
  // The hit count stays readable after the script is used up, so the slot is
  // kept armed (but inert) until it is disarmed.
  while (slot.step < steps.size()) {
    const Script::Step& step = steps[slot.step];
    if (step.kind == Script::Step::Kind::FailFor) {
      const auto now = std::chrono::steady_clock::now();
      if (!slot.started) slot.started = now;
      if (now - *slot.started < step.duration) return Decision{step.error, std::nullopt, std::nullopt};
      ++slot.step;
      slot.started.reset();
      continue;
    }
    if (slot.used >= step.times) {
      ++slot.step;
      slot.used = 0;
      continue;
    }
    ++slot.used;
    switch (step.kind) {
      case Script::Step::Kind::Pass: return {};
      case Script::Step::Kind::Fail: return Decision{step.error, std::nullopt, std::nullopt};
      case Script::Step::Kind::ShortWrite: return Decision{std::nullopt, step.max_bytes, std::nullopt};
      case Script::Step::Kind::Stall: return Decision{std::nullopt, std::nullopt, step.duration};
      case Script::Step::Kind::Raise: throw std::runtime_error(step.what);
      case Script::Step::Kind::Crash: ::kill(::getpid(), SIGKILL); break;
      case Script::Step::Kind::FailFor: break;
    }
  }
  return {};
}

IoError injected_error(std::int32_t win_code) {
  // Windows-class codes without an errno twin keep the text Windows gives.
  switch (win_code) {
    case win_error::kAccessDenied: return IoError::from_os_code(win_code, "Access is denied.");
    case win_error::kSharingViolation:
      return IoError::from_os_code(
          win_code, "The process cannot access the file because it is being used by another process.");
    case win_error::kLockViolation:
      return IoError::from_os_code(win_code,
                                   "The process cannot access the file because another process has "
                                   "locked a portion of the file.");
    case win_error::kFileNotFound:
      return IoError::from_os_code(win_code, "The system cannot find the file specified.");
    case win_error::kPathNotFound:
      return IoError::from_os_code(win_code, "The system cannot find the path specified.");
    case win_error::kDiskFull:
      return IoError::from_os_code(win_code, "There is not enough space on the disk.");
    case win_error::kInvalidParameter:
      return IoError::from_os_code(win_code, "The parameter is incorrect.");
    case win_error::kPipeBusy: return IoError::from_os_code(win_code, "All pipe instances are busy.");
    default: return IoError::from_os_code(win_code, "injected failure");
  }
}

}  // namespace oslayer::fault
