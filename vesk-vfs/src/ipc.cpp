/*
 * Carries one request to the agent over its pipe and brings back the answer that belongs to it.
 * The typed operations at the end build a payload and pass it down to agent_request, which
 * connects, checks who is listening, writes one frame, reads one frame, and then decodes it and
 * compares ids. That order matters: nothing is written before the identity check. The connection
 * and buffers live in the coroutine of each request, so concurrent requests share just the id
 * counter and the cached user identifier. Failures of the pipe or the answer come back as
 * CoreError values.
 */
#include "vesk-vfs/ipc.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/io_error.hpp"
#include "oslayer/sid.hpp"
#include "oslayer/text.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_vfs::ipc {

namespace {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::pipe::Clock;
using vesk_core::error::CoreError;
namespace pb = vesk_core::ipc;

// Starts at 1 because 0 has its own meaning: agent_request replaces a request id of 0, and takes
// an answer with id 0 as one not tied to a request.
std::atomic<std::uint64_t> g_request_counter{1};

// An unset variable and one holding only white space both give nullopt, so a blank override falls
// through to the next rule in agent_pipe_name.
std::optional<std::string> trimmed_variable(std::string_view name) {
  auto value = oslayer::env::unicode_variable(name);
  if (!value) return std::nullopt;
  const auto trimmed = oslayer::text::trim_unicode_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The user's identifier text, computed once; nullopt stays for the process.
const std::optional<std::string>& cached_user_sid() {
  // The language guards the initialisation of a local static, so concurrent first callers still
  // run the lookup once. The returned reference stays valid while requests run.
  static const std::optional<std::string> sid = oslayer::sid::to_string(oslayer::sid::current_user());
  return sid;
}

std::string path_text(const std::filesystem::path& p) { return vesk_core::codec::utf8::to_lossy(p.native()); }

bool is_timeout(const IoError& e) { return e.kind == IoErrorKind::TimedOut; }

}  // namespace

// Filters byte by byte, so a multi-byte UTF-8 character disappears whole, none of its bytes being
// ASCII. Different users can end up with one name: "a b" and "ab" both give the suffix "ab".
std::string pipe_name_for_user(std::optional<std::string_view> user_name) {
  std::string filtered;
  for (char c : user_name.value_or("default")) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (keep) filtered.push_back(c);
  }
  // Covers a name that was given but lost every character, as well as an empty one.
  if (filtered.empty()) filtered = "default";
  return std::string(kPipePrefix) + filtered;
}

// The two overrides are returned as they stand, so they must hold the complete pipe name;
// kPipePrefix is added only by the later rules.
std::string agent_pipe_name() {
  if (auto v = trimmed_variable("VESK_AGENT_IPC")) return *v;
  if (auto v = trimmed_variable("VESK_VFS_IPC_PIPE")) return *v;
  if (const auto& sid = cached_user_sid()) return std::string(kPipePrefix) + *sid;
  const auto user = oslayer::env::unicode_variable("USERNAME");
  // The view points into the local string, which outlives the call that uses it.
  return pipe_name_for_user(user ? std::optional<std::string_view>(*user) : std::nullopt);
}

// Relaxed order is enough: the atomic add alone makes the ids unique, and no other data is
// published through the counter.
std::uint64_t next_request_id() { return g_request_counter.fetch_add(1, std::memory_order_relaxed); }

IpcRequest make_ipc_request(IpcRequestPayload payload) {
  IpcRequest r;
  r.request_id = next_request_id();
  r.payload = std::move(payload);
  r.protocol_version = kProtocolVersion;
  r.client_version = std::string(kClientVersion);
  return r;
}

// Both checks come before the first byte, so a rejected payload leaves the connection untouched.
// The span is not copied here; the caller must keep its bytes alive until the coroutine ends.
asio::awaitable<CoreResult<void>> write_ipc_frame(oslayer::pipe::Stream& pipe, std::span<const std::uint8_t> payload,
                                                  Clock::time_point deadline) {
  if (payload.size() > 0xFFFF'FFFFull) co_return std::unexpected(CoreError::invalid_argument("IPC frame too large"));
  if (payload.empty()) co_return std::unexpected(CoreError::invalid_argument("Cannot write empty IPC frame"));
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The length goes out lowest byte first whatever the host's byte order: 300 (0x12C) becomes 2C
  // 01 00 00.
  const std::array<std::uint8_t, 4> len{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                        static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  // Length and payload go down as two parts of one write, which spares copying the payload into a
  // joined buffer.
  const std::array<oslayer::file::Bytes, 2> parts{oslayer::file::Bytes(len), payload};
  auto written = co_await pipe.write_all(parts, deadline);
  if (!written) {
    auto e = std::move(written.error());
    // Only the text changes; the error kind stays for callers that look at it.
    if (e.kind == IoErrorKind::WriteZero) e.text = "IPC write_vectored wrote 0 bytes";
    co_return std::unexpected(CoreError::from_io(std::move(e)));
  }
  co_return CoreResult<void>{};
}

// The deadline is a fixed point in time shared by all the reads below, so a peer that sends slowly
// cannot extend it with each byte.
asio::awaitable<CoreResult<std::optional<std::vector<std::uint8_t>>>> read_ipc_frame(oslayer::pipe::Stream& pipe,
                                                                                    std::size_t max_len,
                                                                                    Clock::time_point deadline) {
  std::array<std::uint8_t, 4> len{};
  // The first byte is read on its own to tell two endings apart: a close here is an orderly end
  // and gives nullopt, while a close within the remaining three bytes is an error from read_exact.
  auto first = co_await pipe.read_some(std::span(len).first(1), deadline);
  if (!first) co_return std::unexpected(CoreError::from_io(std::move(first.error())));
  if (*first == 0) co_return std::optional<std::vector<std::uint8_t>>{};
  if (auto rest = co_await pipe.read_exact(std::span(len).subspan(1), deadline); !rest) {
    co_return std::unexpected(CoreError::from_io(std::move(rest.error())));
  }
  // Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more would be
  // shifted into the sign bit.
  const std::size_t n = std::size_t{len[0]} | (std::size_t{len[1]} << 8) | (std::size_t{len[2]} << 16) |
                        (std::size_t{len[3]} << 24);
  if (n == 0) co_return std::unexpected(CoreError::invalid_argument("Empty IPC frame (len == 0) rejected"));
  if (n > max_len) {
    co_return std::unexpected(
        CoreError::invalid_argument(fmt::format("IPC frame length {} exceeds maximum {} bytes", n, max_len)));
  }
  // Grow with the data: an announced length reserves nothing by itself.
  std::vector<std::uint8_t> buf(std::min<std::size_t>(n, 64 * 1024));
  std::size_t got = 0;
  while (got < n) {
    // The size doubles but stops at n: for 200000 bytes it goes 65536, 131072, 200000. As the
    // buffer never exceeds n, no read can take bytes from beyond this frame.
    if (got == buf.size()) buf.resize(std::min(n, buf.size() * 2));
    auto r = co_await pipe.read_some(std::span(buf).subspan(got), deadline);
    if (!r) co_return std::unexpected(CoreError::from_io(std::move(r.error())));
    // The peer closed early; the check after the loop turns this into the truncation error with
    // both counts.
    if (*r == 0) break;
    got += *r;
  }
  if (got < n) {
    co_return std::unexpected(CoreError::from_io(IoError::with_text(
        IoErrorKind::UnexpectedEof, fmt::format("Truncated IPC frame payload: expected {} bytes, got {}", n, got))));
  }
  // Here got equals n, and since got <= buf.size() <= n, the buffer holds the payload exactly and
  // needs no trimming.
  co_return std::optional<std::vector<std::uint8_t>>{std::move(buf)};
}

asio::awaitable<CoreResult<IpcResponse>> agent_request(std::optional<std::string> pipe_name, IpcRequest request,
                                                       IpcSettings settings) {
  const std::string name = pipe_name ? std::move(*pipe_name) : agent_pipe_name();
  if (request.request_id == 0) request.request_id = next_request_id();
  const std::uint64_t expected = request.request_id;
  // Applied to the write and the read separately, on top of the wait for a busy pipe. With the
  // defaults a control request can thus take about 2 + 30 + 30 seconds.
  const auto timeout = std::holds_alternative<pb::VfsControlRequest>(request.payload) ? settings.vfs_control_timeout
                                                                                       : settings.other_timeout;
  const auto bytes = request.encode();

  auto ex = co_await asio::this_coro::executor;
  const auto connect_deadline = Clock::now() + settings.busy_wait;
  auto backoff = std::chrono::milliseconds(1);
  std::optional<oslayer::pipe::Stream> pipe;
  // Only a busy pipe is tried again; any other connection error ends the request at once. The
  // deadline is checked after an attempt, so even a busy_wait of zero gets one try.
  for (;;) {
    auto s = oslayer::pipe::connect(ex, name);
    if (s) {
      pipe.emplace(std::move(*s));
      break;
    }
    if (s.error().os_code != oslayer::win_error::kPipeBusy) {
      co_return std::unexpected(
          CoreError::network(fmt::format("Failed connecting to vesk agent pipe '{}': {}", name, s.error().text)));
    }
    const auto now = Clock::now();
    if (now >= connect_deadline) {
      co_return std::unexpected(
          CoreError::network(fmt::format("Timed out connecting to busy vesk agent pipe '{}'", name)));
    }
    // The last wait is cut to the time left, so it does not overshoot the deadline by a full
    // back-off step.
    const auto wait = std::min<Clock::duration>(backoff, connect_deadline - now);
    if (settings.on_busy_wait) settings.on_busy_wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    asio::steady_timer timer(ex, wait);
    co_await timer.async_wait(asio::use_awaitable);
    // With the default cap the waits run 1, 2, 4, 8, 16, 25, 25 ms: doubling 16 gives 32, which
    // the cap lowers.
    backoff = std::min(backoff * 2, settings.busy_backoff_cap);
  }

  // Only the current user's agent (or the system's) may see the request.
  const auto peer = pipe->peer_identity();
  // An identity that cannot be read counts as a wrong one. This must stay ahead of the write, or
  // another user's server would receive the request.
  if (!peer || !oslayer::pipe::is_current_user_or_local_system(*peer)) {
    co_return std::unexpected(CoreError::network("IPC pipe server SID does not match current user"));
  }

  if (auto w = co_await write_ipc_frame(*pipe, bytes, Clock::now() + timeout); !w) {
    // A time-out is reported as a network error naming the pipe; other failures keep the kind and
    // text they came with.
    if (w.error().kind() == vesk_core::error::CoreErrorKind::Io && w.error().io() && is_timeout(*w.error().io())) {
      co_return std::unexpected(CoreError::network(fmt::format("Timed out writing IPC request to '{}'", name)));
    }
    co_return std::unexpected(std::move(w.error()));
  }
  // The deadline is taken anew, so time spent writing does not shorten the agent's time to answer.
  auto frame = co_await read_ipc_frame(*pipe, settings.max_response_len, Clock::now() + timeout);
  if (!frame) {
    if (frame.error().kind() == vesk_core::error::CoreErrorKind::Io && frame.error().io() &&
        is_timeout(*frame.error().io())) {
      co_return std::unexpected(CoreError::network(fmt::format("Timed out reading IPC response from '{}'", name)));
    }
    co_return std::unexpected(std::move(frame.error()));
  }
  if (!*frame) co_return std::unexpected(CoreError::network("Agent closed IPC pipe"));
  pipe->close();

  auto response = IpcResponse::decode(**frame);
  if (!response) co_return std::unexpected(response.error().to_core_error());
  // With the id matched, ok alone decides; a refusal carries the agent's text, even when that is
  // empty.
  if (response->request_id == expected) {
    if (response->ok) co_return std::move(*response);
    co_return std::unexpected(CoreError::vfs(std::move(response->error)));
  }
  // An error text under id 0 is passed on, since it says more than a mismatch would. Without a
  // text, or with ok set, the answer falls through to the mismatch below.
  if (response->request_id == 0 && !response->ok && !response->error.empty()) {
    co_return std::unexpected(CoreError::vfs(std::move(response->error)));
  }
  co_return std::unexpected(CoreError::network(
      fmt::format("IPC response request_id mismatch: expected {}, got {}", expected, response->request_id)));
}

namespace {

// Want selects the payload alternative to take out. An answer that is ok but has no payload, or
// one of another kind, becomes an error, so callers never see a default-made result.
template <class Want>
asio::awaitable<CoreResult<Want>> typed_request(std::optional<std::string> pipe_name, IpcRequestPayload payload,
                                                IpcSettings settings) {
  IpcRequest request = make_ipc_request(std::move(payload));
  auto r = co_await agent_request(std::move(pipe_name), std::move(request), std::move(settings));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* p = std::get_if<Want>(&r->payload)) co_return std::move(*p);
  co_return std::unexpected(CoreError::network("Unexpected IPC response"));
}

}  // namespace

asio::awaitable<CoreResult<pb::VfsControlResponse>> vfs_control(std::optional<std::string> pipe_name, pb::VfsOp op,
                                                                std::vector<std::filesystem::path> paths,
                                                                IpcSettings settings) {
  pb::VfsControlRequest body{.op = op};
  body.paths.reserve(paths.size());
  for (const auto& p : paths) body.paths.push_back(path_text(p));
  // Arguments of a co_await are named first: g++ 12 destroys temporaries
  // built inside the expression twice.
  IpcRequestPayload payload = std::move(body);
  co_return co_await typed_request<pb::VfsControlResponse>(std::move(pipe_name), std::move(payload),
                                                           std::move(settings));
}

asio::awaitable<CoreResult<pb::AgentStatusResponse>> agent_status(std::optional<std::string> pipe_name,
                                                                  IpcSettings settings) {
  IpcRequestPayload payload = pb::AgentStatusRequest{};
  co_return co_await typed_request<pb::AgentStatusResponse>(std::move(pipe_name), std::move(payload),
                                                            std::move(settings));
}

// Goes to agent_request directly because ok is the whole answer here: typed_request would reject a
// reply without payload.
asio::awaitable<CoreResult<void>> notify_paths_changed(std::optional<std::string> pipe_name,
                                                       std::filesystem::path workspace_root,
                                                       std::vector<std::string> rel_paths, IpcSettings settings) {
  pb::NotifyPathsChangedRequest body{.workspace_root = path_text(workspace_root), .rel_paths = std::move(rel_paths)};
  IpcRequest request = make_ipc_request(std::move(body));
  auto r = co_await agent_request(std::move(pipe_name), std::move(request), std::move(settings));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return CoreResult<void>{};
}

asio::awaitable<CoreResult<pb::QueryDirtyPathsResponse>> query_dirty_paths(std::optional<std::string> pipe_name,
                                                                          std::filesystem::path workspace_root,
                                                                          IpcSettings settings) {
  IpcRequestPayload payload = pb::QueryDirtyPathsRequest{.workspace_root = path_text(workspace_root)};
  co_return co_await typed_request<pb::QueryDirtyPathsResponse>(std::move(pipe_name), std::move(payload),
                                                                std::move(settings));
}

}  // namespace vesk_vfs::ipc
