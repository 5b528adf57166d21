#include "vesk-shell-ext/agent_client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/sid.hpp"
#include "oslayer/text.hpp"
#include "vesk-shell-ext/overlay_cache.hpp"

namespace vesk_shell_ext::ipc_client {

using vesk_core::ipc::IpcRequest;
using vesk_core::ipc::IpcRequestPayload;
using vesk_core::ipc::IpcResponse;
using Cat = IpcErrorCategory;

namespace {

constexpr std::int32_t error_handle_eof = 38;
constexpr std::int32_t error_broken_pipe = oslayer::pipe::kWinBrokenPipe;
constexpr std::int32_t error_pipe_not_connected = 233;
constexpr std::int32_t error_insufficient_buffer = 122;

IpcClientError fail(Cat category, std::string message) { return {category, std::move(message)}; }

// The system's text of a Windows-class code, in the form IoError gives it.
std::string system_text(std::int32_t code) {
  const char* text = nullptr;
  switch (code) {
    case 2: text = "The system cannot find the file specified."; break;
    case 5: text = "Access is denied."; break;
    case error_handle_eof: text = "Reached the end of the file."; break;
    case error_broken_pipe: text = "The pipe has been ended."; break;
    case error_insufficient_buffer: text = "The data area passed to a system call is too small."; break;
    case 231: text = "All pipe instances are busy."; break;
    case error_pipe_not_connected: text = "No process is on the other end of the pipe."; break;
    default: text = "System error."; break;
  }
  return fmt::format("{} (os error {})", text, code);
}

bool same_sid(const oslayer::sid::Sid& a, const oslayer::sid::Sid& b) {
  return a.revision == b.revision && a.authority == b.authority && a.sub_authorities == b.sub_authorities;
}

// A TOKEN_USER record: the SID pointer and attributes, then the SID itself.
std::size_t token_user_size(const oslayer::sid::Sid& sid) { return 16 + 8 + 4 * sid.sub_authorities.size(); }

IdentityCalls::TokenQuery query_token(const oslayer::sid::Sid& sid, std::size_t buffer_size) {
  const std::size_t needed = token_user_size(sid);
  if (buffer_size < needed) return {error_insufficient_buffer, needed, {}};
  return {0, 0, TokenUser{needed, sid}};
}

// The extension's own record, as current_token_user reads it: 256 bytes,
// then once more at the size asked for when that is 1..4096.
const TokenUser* own_token_user() {
  static const std::optional<TokenUser> record = []() -> std::optional<TokenUser> {
    const auto sid = oslayer::sid::current_user();
    auto q = query_token(sid, 256);
    if (q.error != 0) {
      if (q.needed == 0 || q.needed > 4096) return std::nullopt;
      q = query_token(sid, q.needed);
      if (q.error != 0) return std::nullopt;
    }
    return std::move(q.record);
  }();
  return record ? &*record : nullptr;
}

std::mutex identity_mutex;
std::optional<IdentityCalls> identity_override;

// The breaker and its time base.
std::atomic<std::uint64_t> next_request_id{1};
std::atomic<std::uint64_t> breaker_open_until_ms{0};
std::mutex clock_mutex;
std::function<oslayer::clock::MonotonicTime()> breaker_clock;
std::optional<oslayer::clock::MonotonicTime> process_start_instant;

oslayer::clock::MonotonicTime breaker_now() {
  std::lock_guard lock(clock_mutex);
  return breaker_clock ? breaker_clock() : oslayer::clock::monotonic_now();
}

// Whole milliseconds since the time base, capturing it on first use.
std::uint64_t millis_since_start(bool capture) {
  const auto now = breaker_now();
  std::lock_guard lock(clock_mutex);
  if (!process_start_instant) {
    if (!capture) return 0;
    process_start_instant = now;
  }
  const auto elapsed = now - *process_start_instant;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void open_breaker() {
  const std::uint64_t now = millis_since_start(true);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  breaker_open_until_ms.store(now > max - 2001 ? max : now + 2001);
}

bool breaker_refuses() {
  const std::uint64_t until = breaker_open_until_ms.load();
  return until != 0 && millis_since_start(true) + 1 < until;
}

// Steps 5 to 10 of a request: connect, check, write the frame, read the answer.
IpcResult<std::vector<std::uint8_t>> exchange(const std::string& name, const std::vector<std::uint8_t>& encoded,
                                              PipeDeadline deadline) {
  std::optional<oslayer::pipe::SyncStream> pipe;
  for (;;) {
    auto connected = oslayer::pipe::connect_sync(name);
    if (connected) {
      pipe.emplace(std::move(*connected));
      break;
    }
    if (connected.error().os_code != oslayer::win_error::kPipeBusy) {
      return std::unexpected(fail(Cat::NotConnected, connected.error().text));
    }
    const auto remaining = deadline - oslayer::pipe::Clock::now();
    if (remaining <= std::chrono::nanoseconds::zero()) {
      return std::unexpected(
          fail(Cat::TimedOut, fmt::format("Timed out waiting for busy pipe: {}", connected.error().text)));
    }
    const auto wait = std::chrono::milliseconds(busy_wait_ms(remaining));
    if (!oslayer::pipe::wait_named_pipe(name, wait)) {
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(remaining, std::chrono::milliseconds(2)));
    }
  }

  if (auto ok = verify_pipe_server(*pipe); !ok) return std::unexpected(std::move(ok.error()));

  if (encoded.size() >= (std::uint64_t{1} << 32)) return std::unexpected(fail(Cat::InvalidInput, "frame too large"));
  std::vector<std::uint8_t> frame(4 + encoded.size());
  const auto len = static_cast<std::uint32_t>(encoded.size());
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
  std::copy(encoded.begin(), encoded.end(), frame.begin() + 4);
  if (auto ok = write_all_deadline(*pipe, frame, deadline); !ok) return std::unexpected(std::move(ok.error()));

  std::array<std::uint8_t, 4> header{};
  if (auto ok = read_exact_deadline(*pipe, header, deadline); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint32_t response_len = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                     std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
  if (response_len == 0) return std::unexpected(fail(Cat::InvalidData, "IPC response frame must not be empty"));
  if (response_len > kMaxResponseLen) return std::unexpected(fail(Cat::InvalidData, "IPC response exceeds 16 MiB"));
  std::vector<std::uint8_t> body(response_len, 0);
  if (auto ok = read_exact_deadline(*pipe, body, deadline); !ok) return std::unexpected(std::move(ok.error()));
  pipe->close();
  return body;
}

}  // namespace

std::optional<std::string> current_user_sid_string() {
  // Read from the process's own token record, with that record's checks.
  const TokenUser* own = own_token_user();
  if (own == nullptr || own->length <= 15 || own->sid.sub_authorities.size() >= 16) return std::nullopt;
  return oslayer::sid::to_string(own->sid, oslayer::sid::HexCase::Lower);
}

IpcClientError pipe_io_error(std::string_view operation, std::int32_t win_error) {
  if (win_error == error_handle_eof || win_error == error_broken_pipe || win_error == error_pipe_not_connected) {
    return fail(Cat::UnexpectedEof, fmt::format("{}: {}", operation, system_text(win_error)));
  }
  return fail(Cat::Other, fmt::format("{} failed: {}", operation, system_text(win_error)));
}

IpcResult<void> read_exact_deadline(oslayer::pipe::SyncStream& pipe, std::span<std::uint8_t> buf,
                                    PipeDeadline deadline) {
  std::size_t done = 0;
  while (done < buf.size()) {
    if (deadline <= oslayer::pipe::Clock::now()) {
      return std::unexpected(fail(Cat::TimedOut, "IPC pipe operation deadline expired"));
    }
    const auto t = pipe.read_some(buf.subspan(done), deadline);
    if (t.timed_out) return std::unexpected(fail(Cat::TimedOut, "IPC pipe read timed out"));
    if (t.win_error != 0) return std::unexpected(pipe_io_error("ReadFile", t.win_error));
    if (t.bytes == 0) return std::unexpected(fail(Cat::UnexpectedEof, "IPC pipe closed before frame completed"));
    done += t.bytes;
  }
  return {};
}

IpcResult<void> write_all_deadline(oslayer::pipe::SyncStream& pipe, std::span<const std::uint8_t> data,
                                   PipeDeadline deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (deadline <= oslayer::pipe::Clock::now()) {
      return std::unexpected(fail(Cat::TimedOut, "IPC pipe operation deadline expired"));
    }
    const auto t = pipe.write_some(data.subspan(done), deadline);
    if (t.timed_out) return std::unexpected(fail(Cat::TimedOut, "IPC pipe write timed out"));
    if (t.win_error != 0) return std::unexpected(pipe_io_error("WriteFile", t.win_error));
    if (t.bytes == 0) return std::unexpected(fail(Cat::WriteZero, "IPC pipe wrote 0 bytes"));
    done += t.bytes;
  }
  return {};
}

IdentityCalls IdentityCalls::system() {
  IdentityCalls c;
  c.server_process_id =
      [](const oslayer::pipe::SyncStream& pipe) -> std::expected<oslayer::pipe::PeerIdentity, std::int32_t> {
    auto who = pipe.peer_identity();
    if (!who) return std::unexpected(who.error().os_code != 0 ? who.error().os_code : 5);
    return *who;
  };
  c.current_process_id = [] { return static_cast<std::int32_t>(oslayer::env::process_id()); };
  // The peer record already names the process and the user it ran as when
  // it listened, so opening them cannot fail here.
  c.open_process = [](const oslayer::pipe::PeerIdentity&) { return 0; };
  c.open_process_token = [](const oslayer::pipe::PeerIdentity&) { return 0; };
  c.token_user = [](const oslayer::pipe::PeerIdentity& peer, std::size_t size) {
    return query_token(oslayer::sid::for_uid(peer.uid), size);
  };
  c.current_token_user = own_token_user;
  return c;
}

void set_identity_calls_for_testing(std::optional<IdentityCalls> calls) {
  std::lock_guard lock(identity_mutex);
  identity_override = std::move(calls);
}

IpcResult<void> verify_pipe_server(const oslayer::pipe::SyncStream& pipe) {
  std::optional<IdentityCalls> calls;
  {
    std::lock_guard lock(identity_mutex);
    calls = identity_override;
  }
  return verify_pipe_server(pipe, calls ? *calls : IdentityCalls::system());
}

IpcResult<void> verify_pipe_server(const oslayer::pipe::SyncStream& pipe, const IdentityCalls& calls) {
  auto denied = [](std::string message) { return std::unexpected(fail(Cat::PermissionDenied, std::move(message))); };
  const auto server = calls.server_process_id(pipe);
  if (!server) return denied(fmt::format("GetNamedPipeServerProcessId failed: {}", system_text(server.error())));
  if (server->pid == calls.current_process_id()) return {};
  if (const auto e = calls.open_process(*server); e != 0) {
    return denied(fmt::format("Failed to inspect IPC pipe server process {}: {}", server->pid, system_text(e)));
  }
  if (const auto e = calls.open_process_token(*server); e != 0) {
    return denied(fmt::format("Failed to open IPC pipe server token: {}", system_text(e)));
  }
  std::size_t buffer = 256;
  auto q = calls.token_user(*server, buffer);
  if (q.error != 0) {
    if (q.needed == 0 || q.needed > 4096) return denied("Failed to query IPC pipe server token user");
    buffer = q.needed;
    q = calls.token_user(*server, buffer);
    if (q.error != 0) return denied(fmt::format("GetTokenInformation failed for IPC server: {}", system_text(q.error)));
  }
  if (q.record.length < 16 || buffer < 16) return denied("IPC pipe server token buffer invalid");
  const oslayer::sid::Sid& server_sid = q.record.sid;
  if (same_sid(server_sid, oslayer::sid::local_system())) return {};
  const TokenUser* own = calls.current_token_user();
  if (own == nullptr) return denied("Failed to resolve current user SID for pipe verification");
  if (own->length <= 15) return denied("Current user SID buffer invalid");
  if (!same_sid(server_sid, own->sid)) return denied("IPC pipe server SID does not match current user");
  return {};
}

std::uint32_t busy_wait_ms(std::chrono::nanoseconds remaining) {
  if (remaining < std::chrono::milliseconds(1)) return 1;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 25));
}

void AgentPipeClient::set_clock_for_testing(std::function<oslayer::clock::MonotonicTime()> clock) {
  std::lock_guard lock(clock_mutex);
  breaker_clock = std::move(clock);
  process_start_instant.reset();
  breaker_open_until_ms.store(0);
}

void AgentPipeClient::reset_breaker_for_testing() { breaker_open_until_ms.store(0); }

IpcResult<IpcResponse> AgentPipeClient::request(const std::optional<std::string>& pipe_override,
                                                IpcRequestPayload payload, std::uint64_t deadline_secs,
                                                std::uint32_t deadline_nanos) {
  const bool watched = !pipe_override && std::holds_alternative<vesk_core::ipc::QueryOverlaysRequest>(payload);
  if (watched && breaker_refuses()) return std::unexpected(fail(Cat::WouldBlock, "IPC circuit breaker cooldown active"));

  const std::string name = pipe_override ? *pipe_override : pipe_name();
  const std::uint64_t id = next_request_id.fetch_add(1);
  const auto encoded =
      IpcRequest{.request_id = id, .payload = std::move(payload), .protocol_version = 2, .client_version = "1.0.0"}
          .encode();
  const auto duration = std::chrono::seconds(std::min<std::uint64_t>(deadline_secs, 100ULL * 365 * 24 * 3600)) +
                        std::chrono::nanoseconds(deadline_nanos);
  const PipeDeadline deadline = oslayer::pipe::Clock::now() + duration;

  auto body = exchange(name, encoded, deadline);
  if (!body) {
    if (watched) open_breaker();
    return std::unexpected(std::move(body.error()));
  }
  if (!pipe_override) breaker_open_until_ms.store(0);

  auto response = IpcResponse::decode(*body);
  if (!response) return std::unexpected(fail(Cat::InvalidData, response.error().to_string()));
  if (response->request_id != id) {
    if (!response->ok && !response->error.empty()) {
      return std::unexpected(fail(Cat::InvalidData, fmt::format("IPC response request_id mismatch (expected {}, got {}): {}",
                                                                id, response->request_id, response->error)));
    }
    return std::unexpected(fail(
        Cat::InvalidData, fmt::format("IPC response request_id mismatch: expected {}, got {}", id, response->request_id)));
  }
  if (!response->ok) {
    return std::unexpected(fail(Cat::Other, response->error.empty() ? "IPC agent returned error" : response->error));
  }
  return std::move(*response);
}

IpcResult<std::vector<vesk_core::ipc::PathOverlayInfo>> AgentPipeClient::query_overlays(
    const std::optional<std::string>& pipe_override, std::span<const std::string> paths) {
  vesk_core::ipc::QueryOverlaysRequest r{.paths = {paths.begin(), paths.end()}};
  auto response = request(pipe_override, std::move(r), 0, 150'000'000);
  if (!response) return std::unexpected(std::move(response.error()));
  auto* batch = std::get_if<vesk_core::ipc::QueryOverlayBatchResponse>(&response->payload);
  if (batch == nullptr) return std::unexpected(fail(Cat::InvalidData, "Unexpected IPC payload for QueryOverlays"));
  return std::move(batch->items);
}

IpcResult<vesk_core::ipc::GetContextMenuResponse> AgentPipeClient::get_context_menu(
    const std::optional<std::string>& pipe_override, std::span<const std::string> paths) {
  vesk_core::ipc::GetContextMenuRequest r{.paths = {paths.begin(), paths.end()}};
  auto response = request(pipe_override, std::move(r), 0, 500'000'000);
  if (!response) return std::unexpected(std::move(response.error()));
  auto* menu = std::get_if<vesk_core::ipc::GetContextMenuResponse>(&response->payload);
  if (menu == nullptr) return std::unexpected(fail(Cat::InvalidData, "Unexpected IPC payload for GetContextMenu"));
  return std::move(*menu);
}

IpcResult<vesk_core::ipc::VfsControlResponse> AgentPipeClient::vfs_control(
    const std::optional<std::string>& pipe_override, std::uint32_t op, std::span<const std::string> paths) {
  vesk_core::ipc::VfsControlRequest r{.op = static_cast<vesk_core::ipc::VfsOp>(op), .paths = {paths.begin(), paths.end()}};
  auto response = request(pipe_override, std::move(r), 10, 0);
  if (!response) return std::unexpected(std::move(response.error()));
  auto* result = std::get_if<vesk_core::ipc::VfsControlResponse>(&response->payload);
  if (result == nullptr) return std::unexpected(fail(Cat::InvalidData, "Unexpected IPC payload for VfsControl"));
  if (op >= 1 && op <= 4) {
    overlay::invalidate_overlay_cache(paths);
  } else if (op != 0) {
    overlay::invalidate_overlay_cache({});
  }
  return std::move(*result);
}

std::optional<std::vector<vesk_core::ipc::PathOverlayInfo>> try_query_overlays(
    const std::optional<std::string>& pipe_override, std::span<const std::string> paths) {
  auto r = AgentPipeClient::query_overlays(pipe_override, paths);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<vesk_core::ipc::GetContextMenuResponse> try_get_context_menu(
    const std::optional<std::string>& pipe_override, std::span<const std::string> paths) {
  auto r = AgentPipeClient::get_context_menu(pipe_override, paths);
  if (!r) return std::nullopt;
  return std::move(*r);
}


std::string AgentPipeClient::pipe_suffix_for(const std::optional<std::string>& sid,
                                             const std::optional<std::string>& user_name) {
  if (sid) return *sid;
  if (user_name) {
    std::string kept;
    for (char c : *user_name) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_')
        kept.push_back(c);
    }
    if (!kept.empty()) return kept;
  }
  return "default";
}

const std::string& AgentPipeClient::pipe_suffix() {
  static const std::string suffix =
      pipe_suffix_for(current_user_sid_string(), oslayer::env::unicode_variable("USERNAME"));
  return suffix;
}

std::string AgentPipeClient::pipe_name() {
  if (auto v = oslayer::env::unicode_variable("VESK_AGENT_IPC")) {
    const std::string_view trimmed = oslayer::text::trim_unicode_space(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "\\\\.\\pipe\\vesk-agent-" + pipe_suffix();
}

}  // namespace vesk_shell_ext::ipc_client
