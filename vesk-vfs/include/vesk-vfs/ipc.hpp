#pragma once
// The client's side of the agent pipe: the pipe name, one length-prefixed
// frame each way per connection, the server's identity check, time-outs and
// the matching of an answer to its request.
//
//   auto status = co_await vesk_vfs::ipc::agent_status(std::nullopt);
//
// Every operation opens its own connection and closes it on every path.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "oslayer/pipe.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/ipc/ipc.hpp"

namespace vesk_vfs::ipc {

using vesk_core::CoreResult;
using vesk_core::ipc::IpcRequest;
using vesk_core::ipc::IpcRequestPayload;
using vesk_core::ipc::IpcResponse;

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::string_view kClientVersion = "1.0.0";
inline constexpr std::string_view kPipePrefix = R"(\\.\pipe\vesk-agent-)";
// The largest payload a reader accepts, inclusive.
inline constexpr std::size_t kMaxFrameLen = 16 * 1024 * 1024;

// The limits of one request; the defaults are the product's values.
struct IpcSettings {
  std::chrono::milliseconds busy_wait{2000};      // how long a busy pipe is retried
  std::chrono::milliseconds busy_backoff_cap{25};  // 1, 2, 4, ... ms up to this
  std::chrono::milliseconds vfs_control_timeout{30000};  // write and read, each
  std::chrono::milliseconds other_timeout{5000};
  std::size_t max_response_len = kMaxFrameLen;
  // Called with every busy back-off wait before it is taken (diagnostics).
  std::function<void(std::chrono::milliseconds)> on_busy_wait{};
};

// The pipe name: VESK_AGENT_IPC, VESK_VFS_IPC_PIPE (trimmed, when not
// blank), else the prefix and the user's security identifier, else the
// prefix and the filtered USERNAME. Read anew on every call.
std::string agent_pipe_name();
// The name from a user name alone (the last rule): A-Z a-z 0-9 - . _ kept,
// "default" when nothing remains or no name is given.
std::string pipe_name_for_user(std::optional<std::string_view> user_name);

// The process-wide request counter; the first value is 1.
std::uint64_t next_request_id();
// A request carrying the payload, a fresh id and this client's versions.
IpcRequest make_ipc_request(IpcRequestPayload payload);

// Writes one frame (length, then payload).
asio::awaitable<CoreResult<void>> write_ipc_frame(oslayer::pipe::Stream& pipe,
                                                  std::span<const std::uint8_t> payload,
                                                  oslayer::pipe::Clock::time_point deadline =
                                                      oslayer::pipe::kNoDeadline);
// Reads one frame of at most max_len bytes; nullopt when the peer closed
// before sending anything.
asio::awaitable<CoreResult<std::optional<std::vector<std::uint8_t>>>> read_ipc_frame(
    oslayer::pipe::Stream& pipe, std::size_t max_len,
    oslayer::pipe::Clock::time_point deadline = oslayer::pipe::kNoDeadline);

// One request and its answer; an answer without `ok` is an error.
asio::awaitable<CoreResult<IpcResponse>> agent_request(std::optional<std::string> pipe_name,
                                                       IpcRequest request,
                                                       IpcSettings settings = {});

asio::awaitable<CoreResult<vesk_core::ipc::VfsControlResponse>> vfs_control(
    std::optional<std::string> pipe_name, vesk_core::ipc::VfsOp op,
    std::vector<std::filesystem::path> paths, IpcSettings settings = {});
asio::awaitable<CoreResult<vesk_core::ipc::AgentStatusResponse>> agent_status(
    std::optional<std::string> pipe_name, IpcSettings settings = {});
asio::awaitable<CoreResult<void>> notify_paths_changed(std::optional<std::string> pipe_name,
                                                       std::filesystem::path workspace_root,
                                                       std::vector<std::string> rel_paths,
                                                       IpcSettings settings = {});
asio::awaitable<CoreResult<vesk_core::ipc::QueryDirtyPathsResponse>> query_dirty_paths(
    std::optional<std::string> pipe_name, std::filesystem::path workspace_root,
    IpcSettings settings = {});

}  // namespace vesk_vfs::ipc
