#include "vesk-client/updater/service.hpp"

#include <array>
#include <mutex>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "oslayer/pipe.hpp"
#include "oslayer/service.hpp"

namespace vesk_client::updater {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
namespace svc = oslayer::service;
using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
UpdaterServiceSettings g_settings;

CoreError io(oslayer::IoError e) { return CoreError::from_io(std::move(e)); }

std::string win_error_text(svc::Status st) { return fmt::format("Win32 error {}", st); }

}  // namespace

UpdaterServiceSettings updater_service_settings() {
  std::lock_guard lock(g_mutex);
  return g_settings;
}

void set_updater_service_settings(const UpdaterServiceSettings& settings) {
  std::lock_guard lock(g_mutex);
  g_settings = settings;
}

bool updater_service_available() {
  svc::Manager scm;
  if (svc::open_manager(svc::kScManagerConnect, scm) != svc::status::kSuccess) return false;
  svc::Service service;
  if (svc::open_service(scm, kUpdaterServiceName, svc::kServiceQueryStatus | svc::kServiceQueryConfig, service) ==
      svc::status::kSuccess) {
    return true;
  }
  return svc::open_service(scm, kUpdaterServiceName, svc::kServiceQueryStatus, service) == svc::status::kSuccess;
}

CoreResult<void> start_updater_service_and_request(const records::UpdaterServiceRequest& request) {
  {
    svc::Manager scm;
    if (const auto st = svc::open_manager(svc::kScManagerConnect, scm); st != svc::status::kSuccess) {
      return vesk_core::fail(CoreError::access_denied(fmt::format("OpenSCManagerW failed: {}", win_error_text(st))));
    }
    svc::Service service;
    if (const auto st = svc::open_service(scm, kUpdaterServiceName, svc::kServiceStart | svc::kServiceQueryStatus,
                                          service);
        st != svc::status::kSuccess) {
      return vesk_core::fail(CoreError::not_found(
          fmt::format("Service '{}' is not available: {}", kUpdaterServiceName, win_error_text(st))));
    }
    if (const auto st = svc::start_service(service);
        st != svc::status::kSuccess && st != svc::status::kServiceAlreadyRunning) {
      return vesk_core::fail(
          CoreError::access_denied(fmt::format("Failed starting {}: {}", kUpdaterServiceName, win_error_text(st))));
    }
  }
  auto body = request.serialize_json();
  if (!body) return vesk_core::fail(std::move(body.error()));
  std::optional<runtime::Runtime> rt;
  try {
    rt.emplace(1);
  } catch (const std::exception& e) {
    return vesk_core::fail(CoreError::network(fmt::format("Runtime init failed: {}", e.what())));
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
  try {
    return rt->block_on(updater_service_request(bytes, request.request_id));
  } catch (const std::exception& e) {
    return vesk_core::fail(CoreError::network(fmt::format("Updater service exchange failed: {}", e.what())));
  }
}

runtime::Task<CoreResult<void>> updater_service_request(std::span<const std::uint8_t> request,
                                                        std::string request_id) {
  const UpdaterServiceSettings settings = updater_service_settings();
  auto ex = co_await asio::this_coro::executor;

  const auto connect_deadline = Clock::now() + settings.connect_timeout;
  std::optional<oslayer::pipe::Stream> stream;
  for (;;) {
    auto s = oslayer::pipe::connect(ex, kUpdaterPipeName);
    if (s) {
      stream.emplace(std::move(*s));
      break;
    }
    if (Clock::now() >= connect_deadline) {
      co_return vesk_core::fail(CoreError::network(
          fmt::format("Timed out connecting to {} pipe: {}", kUpdaterServiceName, s.error().text)));
    }
    co_await runtime::sleep_for(settings.connect_retry);
  }

  // Only the service, running as LocalSystem, may answer.
  auto peer = stream->peer_identity();
  if (!peer) co_return vesk_core::fail(io(std::move(peer.error())));
  if (peer->uid != settings.server_uid) {
    co_return vesk_core::fail(CoreError::access_denied(fmt::format(
        "{} pipe is served by user {} (pid {}), not by the service", kUpdaterServiceName, peer->uid, peer->pid)));
  }

  const auto n = static_cast<std::uint32_t>(request.size());
  const std::array<std::uint8_t, 4> length{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                           std::uint8_t(n >> 24)};
  const std::array<oslayer::file::Bytes, 2> parts{oslayer::file::Bytes(length), request};
  if (auto w = co_await stream->write_all(parts); !w) co_return vesk_core::fail(io(std::move(w.error())));

  std::array<std::uint8_t, 4> head{};
  if (auto r = co_await stream->read_exact(head, Clock::now() + settings.response_timeout); !r) {
    if (r.error().kind == oslayer::IoErrorKind::TimedOut) {
      co_return vesk_core::fail(CoreError::network(
          fmt::format("Timed out waiting for {} verification response", kUpdaterServiceName)));
    }
    co_return vesk_core::fail(io(std::move(r.error())));
  }
  const std::uint32_t size = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 | std::uint32_t(head[2]) << 16 |
                             std::uint32_t(head[3]) << 24;
  if (size == 0 || size > kMaxUpdaterResponseBytes) {
    co_return vesk_core::fail(CoreError::network("Invalid response frame size from VeskUpdater"));
  }
  std::vector<std::uint8_t> body(size);
  if (auto r = co_await stream->read_exact(body); !r) co_return vesk_core::fail(io(std::move(r.error())));
  stream->close();

  auto response = records::UpdaterServiceResponse::deserialize_json(body);
  if (!response) {
    co_return vesk_core::fail(
        CoreError::serialization(fmt::format("Decode updater response: {}", response.error().message())));
  }
  if (response->request_id != request_id) {
    co_return vesk_core::fail(CoreError::access_denied(
        fmt::format("{} answered for request '{}', not '{}'", kUpdaterServiceName, response->request_id, request_id)));
  }
  if (!response->accepted) co_return vesk_core::fail(CoreError::access_denied(response->message));
  co_return vesk_core::CoreResult<void>{};
}

}  // namespace vesk_client::updater
