#pragma once
// Fault injection: lets a test script failures of oslayer operations, so the
// retry, rollback and fallback paths written for Windows behaviour (sharing
// violations, refused deletes of mapped files, failed symlinks) run on Linux.
//
//   oslayer::fault::Guard faults;   // everything is disarmed again at scope exit
//   faults.arm(Op::Rename, Script().fail(win_error::access_denied, 4));
//   faults.arm(Op::Rename, Script().fail_for(win_error::sharing_violation, 100ms));
//   faults.arm(Op::Write, Script().pass(2).short_write(0));  // third write writes 0 bytes
//   faults.arm(Op::Rename, Script().crash());  // the process dies at the next rename
//
// A script is a sequence of steps consumed by the calls of one operation kind;
// when the steps run out the operation behaves normally again. State is
// process-wide and thread-safe. While nothing is armed a check is one relaxed
// atomic load.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::fault {

enum class Op : std::uint8_t {
  Rename,  // move_replace and plain renames
  Remove,  // remove_file and remove_all
  Open,
  Write,  // file writes, and pipe writes (path: the pipe name)
  Fsync,  // fsync, fdatasync, sync_dir, msync
  Lock,
  Mmap,
  Symlink,
  Sparse,
  PipeConnect,        // client connects to a local pipe (path: the pipe name)
  RegistryCreateKey,  // registry key create (path: the hive name, a backslash, the key path)
  RegistrySetValue,   // registry value set (path: as for RegistryCreateKey)
  Stat,               // status and modified_time of a path
  ListDir,            // folder listings
  PipeRead,           // reads of a synchronous pipe client (path: the pipe name)
  PipeWrite,          // writes of a synchronous pipe client (path: the pipe name)
  Attributes,         // changes of a file's attributes (read-only flag)
  Resolve,            // name lookups of hosts (path: the host name)
  UdpSegment,         // a send with UDP segmentation offload (any error: the system refuses it)
  UdpSendBatch,       // a sendmmsg of several datagrams (any error: the system refuses it)
  UdpGro,             // turning on UDP receive coalescing (any error: the system refuses it)
  Raster,             // the CPU rasteriser's drawing of one tile row (raise only; path: "tile row")
  RegistryGetValue,   // registry value reads by get_value (path: as for RegistryCreateKey, subkey included)
  Watch,              // the start of a recursive folder watch (path: the root)
  WatchQueue,         // a watcher's read of its event queue (path: the root; a failure: the queue overflowed)
};
inline constexpr std::size_t kOpCount = 25;

const char* op_name(Op op);

class Script {
 public:
  struct Step {
    enum class Kind : std::uint8_t { Pass, Fail, FailFor, ShortWrite, Crash, Stall, Raise };
    Kind kind = Kind::Pass;
    std::uint32_t times = 1;  // Pass, Fail, ShortWrite: number of calls
    std::chrono::milliseconds duration{0};  // FailFor: from the first call it hits
    IoError error;
    std::size_t max_bytes = 0;  // ShortWrite: bytes a write may transfer
    std::string what;           // Raise: the exception's text
  };

  // The next `times` calls succeed (to aim a failure at the Nth call).
  Script& pass(std::uint32_t times = 1);
  // The next `times` calls fail with a Windows-class code (5, 32, 33, 112...).
  Script& fail(std::int32_t win_code, std::uint32_t times = 1);
  // The next `times` calls fail with this exact error.
  Script& fail(IoError error, std::uint32_t times = 1);
  // Every call fails until `duration` has passed since the first failing call.
  Script& fail_for(std::int32_t win_code, std::chrono::milliseconds duration);
  // Writes: the next `times` writes transfer at most `max_bytes` bytes
  // (0 makes the write report 0 bytes written). Registry value reads: the
  // value comes back cut to `max_bytes` bytes, as a value rewritten between
  // its size query and its read does.
  Script& short_write(std::size_t max_bytes, std::uint32_t times = 1);
  // The process kills itself with SIGKILL at the next call: no flush, no
  // destructors, as in a power cut. Only for a child process of a test.
  Script& crash();
  // The next `times` calls wait `duration` before they go on (only
  // operations that can wait without holding a thread honour it: name
  // lookups), for the paths where a time limit runs out first.
  Script& stall(std::chrono::milliseconds duration, std::uint32_t times = 1);
  // The next `times` calls throw std::runtime_error(what) from inside the
  // operation, as an unexpected failure of the code around it would, for the
  // paths that catch such failures at a task's boundary.
  Script& raise(std::string what, std::uint32_t times = 1);
  // Only calls whose path contains this text consume the script.
  Script& on_path(std::string path_substring);

  const std::vector<Step>& steps() const { return steps_; }
  const std::string& path_filter() const { return path_filter_; }

 private:
  std::vector<Step> steps_;
  std::string path_filter_;
};

// What an operation must do on this call.
struct Decision {
  std::optional<IoError> error;          // fail with this error
  std::optional<std::size_t> max_bytes;  // writes: transfer at most this many bytes; lookups: 0 finds nothing
  std::optional<std::chrono::milliseconds> stall;  // wait this long first

  explicit operator bool() const { return error.has_value() || max_bytes.has_value() || stall.has_value(); }
};

// Arms (replacing any earlier script of the same kind) or disarms.
void arm(Op op, Script script);
void disarm(Op op);
void disarm_all();

// Calls of `op` that consulted an armed script since it was armed.
std::uint64_t hits(Op op);

namespace detail {
extern std::atomic<std::uint32_t> armed_mask;
Decision consult(Op op, std::string_view path);
}  // namespace detail

// Called by the operations themselves (and by higher layers that want a hook
// on their own operations of one of these kinds).
inline Decision check(Op op, std::string_view path = {}) {
  if ((detail::armed_mask.load(std::memory_order_relaxed) & (1u << static_cast<unsigned>(op))) == 0)
    [[likely]]
    return {};
  return detail::consult(op, path);
}

// The error injected for a Windows-class code: its OS text and the code,
// "{text} (os error {code})".
IoError injected_error(std::int32_t win_code);

// Disarms everything when it goes out of scope (also on construction, so a
// test never inherits another test's faults).
class Guard {
 public:
  Guard() { disarm_all(); }
  ~Guard() { disarm_all(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  Guard& arm(Op op, Script script) {
    fault::arm(op, std::move(script));
    return *this;
  }
};

}  // namespace oslayer::fault
