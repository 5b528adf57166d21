#pragma once
// The shell extension's client of the per-user agent pipe: one fresh
// connection per request, the server's identity checked before a byte is
// written, one deadline over every step, and a breaker that fails overlay
// queries at once for two seconds after one failed. (The framing and the
// deadlines are the extension's own; only the pipe layer and the messages are
// shared with the desktop client.)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/clock.hpp"
#include "oslayer/pipe.hpp"
#include "oslayer/sid.hpp"
#include "vesk-core/ipc/ipc.hpp"

namespace vesk_shell_ext::ipc_client {

enum class IpcErrorCategory : std::uint8_t {
  WouldBlock,
  NotConnected,
  TimedOut,
  PermissionDenied,
  InvalidInput,
  InvalidData,
  WriteZero,
  UnexpectedEof,
  Other,
};

struct IpcClientError {
  IpcErrorCategory category = IpcErrorCategory::Other;
  std::string message;
  friend bool operator==(const IpcClientError&, const IpcClientError&) = default;
};

template <class T>
using IpcResult = std::expected<T, IpcClientError>;

using PipeDeadline = oslayer::pipe::Clock::time_point;

// The largest response frame accepted (16 MiB).
inline constexpr std::uint32_t kMaxResponseLen = 16 * 1024 * 1024;

// A failed read or write: the peer gone (end of file, broken pipe, not
// connected) is UnexpectedEof "{op}: {text}", anything else Other
// "{op} failed: {text}".
IpcClientError pipe_io_error(std::string_view operation, std::int32_t win_error);

// Exactly buf.size() bytes, or TimedOut / UnexpectedEof / the pipe_io_error.
IpcResult<void> read_exact_deadline(oslayer::pipe::SyncStream& pipe, std::span<std::uint8_t> buf,
                                    PipeDeadline deadline);
// Every byte of data, or TimedOut / WriteZero / the pipe_io_error.
IpcResult<void> write_all_deadline(oslayer::pipe::SyncStream& pipe, std::span<const std::uint8_t> data,
                                   PipeDeadline deadline);

// A user's token record as the identity check reads it: the length the
// query returned and the identifier in it (kept where it was read, never
// copied out).
struct TokenUser {
  std::size_t length = 0;
  oslayer::sid::Sid sid;
};

// The system calls of the server identity check, replaceable so tests reach
// every refusal. The server process is named by the peer record the pipe
// layer took from the kernel (its pid, and the uid its token stands for).
struct IdentityCalls {
  struct TokenQuery {
    std::int32_t error = 0;   // 0: the record is in `record`
    std::size_t needed = 0;   // the size asked for when the buffer was too small
    TokenUser record;
  };
  std::function<std::expected<oslayer::pipe::PeerIdentity, std::int32_t>(const oslayer::pipe::SyncStream&)>
      server_process_id;
  std::function<std::int32_t()> current_process_id;
  std::function<std::int32_t(const oslayer::pipe::PeerIdentity&)> open_process;        // 0 or the error
  std::function<std::int32_t(const oslayer::pipe::PeerIdentity&)> open_process_token;  // 0 or the error
  std::function<TokenQuery(const oslayer::pipe::PeerIdentity&, std::size_t buffer_size)> token_user;
  // The extension's own record, read once per process (nullptr: unreadable).
  std::function<const TokenUser*()> current_token_user;

  static IdentityCalls system();
};

// Accepts a server in this process, running as LocalSystem or as this
// process's user; else PermissionDenied with the step that refused it.
IpcResult<void> verify_pipe_server(const oslayer::pipe::SyncStream& pipe);
IpcResult<void> verify_pipe_server(const oslayer::pipe::SyncStream& pipe, const IdentityCalls& calls);
// Replaces the calls verify_pipe_server uses by default (empty: the system's).
void set_identity_calls_for_testing(std::optional<IdentityCalls> calls);

// The wait given to one busy-pipe wait with this much time left: whole
// milliseconds, at most 25, and 1 under a millisecond.
std::uint32_t busy_wait_ms(std::chrono::nanoseconds remaining);

// The SID of the current process's user as text (authorities beyond 32 bits
// in lower-case hex), or nullopt when it cannot be had.
std::optional<std::string> current_user_sid_string();

struct AgentPipeClient {
  // One exchange (see the header comment); the response is returned with
  // `ok` true. The breaker watches QueryOverlays on the default pipe only.
  static IpcResult<vesk_core::ipc::IpcResponse> request(const std::optional<std::string>& pipe_override,
                                                        vesk_core::ipc::IpcRequestPayload payload,
                                                        std::uint64_t deadline_secs, std::uint32_t deadline_nanos);

  // 150 ms; the items in the agent's order.
  static IpcResult<std::vector<vesk_core::ipc::PathOverlayInfo>> query_overlays(
      const std::optional<std::string>& pipe_override, std::span<const std::string> paths);
  // 500 ms.
  static IpcResult<vesk_core::ipc::GetContextMenuResponse> get_context_menu(
      const std::optional<std::string>& pipe_override, std::span<const std::string> paths);
  // 10 s; on an answer clears the cached overlays of the paths (operations 1
  // to 4), or all of them (other non-zero operations, or no paths).
  static IpcResult<vesk_core::ipc::VfsControlResponse> vfs_control(const std::optional<std::string>& pipe_override,
                                                                   std::uint32_t op,
                                                                   std::span<const std::string> paths);

  // The breaker's time base, for tests (empty: the monotonic clock); and
  // closing it, so tests do not see each other's failures.
  static void set_clock_for_testing(std::function<oslayer::clock::MonotonicTime()> clock);
  static void reset_breaker_for_testing();

  // VESK_AGENT_IPC when it is set, valid UTF-8 and not blank (trimmed), else
  // "\\.\pipe\vesk-agent-" followed by pipe_suffix().
  static std::string pipe_name();
  // The per-user part of the default name, computed once per process.
  static const std::string& pipe_suffix();
  // The suffix rule on its own: the SID text; else USERNAME keeping only
  // ASCII letters, digits, '-', '.' and '_', when anything is left; else
  // "default".
  static std::string pipe_suffix_for(const std::optional<std::string>& sid,
                                     const std::optional<std::string>& user_name);
};

// The forms the shell callbacks use: every error dropped.
std::optional<std::vector<vesk_core::ipc::PathOverlayInfo>> try_query_overlays(
    const std::optional<std::string>& pipe_override, std::span<const std::string> paths);
std::optional<vesk_core::ipc::GetContextMenuResponse> try_get_context_menu(
    const std::optional<std::string>& pipe_override, std::span<const std::string> paths);

}  // namespace vesk_shell_ext::ipc_client
