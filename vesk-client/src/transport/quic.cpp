#include "vesk-client/transport/quic.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oslayer/fault.hpp"
#include "vesk-client/transport/tls.hpp"

namespace vesk_client::transport {

using vesk_core::error::CoreError;

net::QuicLinkSettings server_quic_link_settings() {
  net::QuicLinkSettings s;
  s.alpn.assign(kQuicAlpn.begin(), kQuicAlpn.end());
  s.max_remote_bidi_streams = 512;
  s.stream_window = 4u << 20;
  s.connection_window = 32u << 20;
  // ngtcp2 has no send window: this caps what the streams queue instead.
  s.send_cap = 32u << 20;
  s.keep_alive = std::chrono::seconds(10);
  s.handshake_limit = std::chrono::seconds(10);
  return s;
}

namespace {

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

struct Resolved {
  std::optional<oslayer::IoError> error;
  std::optional<asio::ip::udp::endpoint> first;
};

asio::awaitable<Resolved> resolve(asio::any_io_executor ex, std::string host, std::uint16_t port) {
  Resolved out;
  // Tests reach the failures of a lookup through the fault hooks.
  const auto injected = oslayer::fault::check(oslayer::fault::Op::Resolve, host);
  if (injected.stall) {
    asio::steady_timer wait(ex, *injected.stall);
    co_await wait.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  if (injected.error) {
    out.error = *injected.error;
    co_return out;
  }
  if (injected.max_bytes && *injected.max_bytes == 0) co_return out;
  asio::ip::udp::resolver resolver(ex);
  std::error_code ec;
  const std::string service = std::to_string(port);
  auto results = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.error = oslayer::IoError::with_text(oslayer::IoErrorKind::Other, ec.message());
  } else if (!results.empty()) {
    out.first = results.begin()->endpoint();
  }
  co_return out;
}

}  // namespace

asio::awaitable<vesk_core::CoreResult<std::shared_ptr<net::QuicConnection>>> quic_connect(
    asio::any_io_executor ex, std::string host, std::uint16_t port, std::shared_ptr<const net::TlsClientConfig> tls,
    net::QuicLinkSettings link, QuicConnectLimits limits) {
  using Stage = net::QuicConnectError::Stage;
  const std::string bare = bare_host(host);

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(ex, limits.dns_lookup);
  // Each task is made before the co_await: g++ 12 destroys temporaries of a
  // co_await expression twice.
  auto lookup = resolve(ex, bare, port);
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto raced = co_await (std::move(lookup) || std::move(expiry));
  if (raced.index() == 1) co_return std::unexpected(CoreError::network(fmt::format("DNS lookup timed out for {}:{}", bare, port)));
  Resolved resolved = std::move(std::get<0>(raced));
  if (resolved.error) co_return std::unexpected(CoreError::from_io(std::move(*resolved.error)));
  if (!resolved.first) co_return std::unexpected(CoreError::network(fmt::format("Failed resolving {}:{}", bare, port)));

  auto connecting = net::QuicConnection::connect(ex, *resolved.first, bare, std::move(tls), std::move(link));
  auto connected = co_await std::move(connecting);
  if (connected) co_return std::move(*connected);
  const net::QuicConnectError& failure = connected.error();
  switch (failure.stage) {
    case Stage::Socket:
      co_return std::unexpected(
          CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::Other, failure.error.message)));
    case Stage::Tls:
      co_return std::unexpected(
          CoreError::network(fmt::format("QUIC client TLS error: {}", net::error_chain_text(failure.error))));
    case Stage::Start:
      co_return std::unexpected(CoreError::network(net::error_chain_text(failure.error)));
    case Stage::Timeout:
      co_return std::unexpected(CoreError::network(fmt::format(
          "QUIC handshake to {}:{} timed out after 10s. Hint: ensure UDP port {} is reachable.", host, port, port)));
    case Stage::Handshake:
      break;
  }
  co_return std::unexpected(CoreError::network(
      fmt::format("QUIC connection to {}:{} failed ({}).", host, port, net::error_chain_text(failure.error))));
}

namespace {

asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> open_stream(
    std::shared_ptr<net::QuicConnection> connection, asio::any_io_executor ex) {
  if (!connection) co_return std::unexpected(net::NetError{net::NetErrorKind::Io, "open_bi failed: no connection"});
  auto opening = connection->open_bidi_stream(std::move(ex));
  auto stream = co_await std::move(opening);
  if (!stream) {
    net::NetError failure = std::move(stream.error());
    co_return std::unexpected(net::NetError{net::NetErrorKind::Io,
                                            fmt::format("open_bi failed: {}", net::error_chain_text(failure)),
                                            std::move(failure.causes)});
  }
  co_return std::move(*stream);
}

}  // namespace

asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> QuicStreamConnector::open_quic_stream(
    asio::any_io_executor ex) const {
  return open_stream(connection, std::move(ex));
}

net::Connector QuicStreamConnector::connector() const {
  return [connection = connection](asio::any_io_executor ex) { return open_stream(connection, std::move(ex)); };
}

namespace {

struct OwnQuicConnection {
  std::string host;
  std::uint16_t port = 0;
  std::shared_ptr<const net::TlsClientConfig> tls;
  net::QuicLinkSettings link;
  // Calls come one at a time (a channel connects once at a time), but
  // from whichever thread runs its strand.
  std::mutex mutex;
  std::shared_ptr<net::QuicConnection> connection;
};

asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> open_own_stream(
    std::shared_ptr<OwnQuicConnection> own, asio::any_io_executor ex) {
  std::shared_ptr<net::QuicConnection> connection;
  {
    std::lock_guard lock(own->mutex);
    connection = own->connection;
  }
  if (!connection || !connection->is_open()) {
    auto connecting = quic_connect(ex, own->host, own->port, own->tls, own->link);
    auto connected = co_await std::move(connecting);
    if (!connected) {
      co_return std::unexpected(net::NetError{net::NetErrorKind::ConnectFailed, connected.error().to_string()});
    }
    connection = std::move(*connected);
    std::lock_guard lock(own->mutex);
    own->connection = connection;
  }
  auto opening = open_stream(std::move(connection), std::move(ex));
  co_return co_await std::move(opening);
}

}  // namespace

net::Connector own_quic_connection_connector(std::string host, std::uint16_t port,
                                             std::shared_ptr<const net::TlsClientConfig> tls,
                                             net::QuicLinkSettings link) {
  auto own = std::make_shared<OwnQuicConnection>();
  own->host = std::move(host);
  own->port = port;
  own->tls = std::move(tls);
  own->link = std::move(link);
  return [own](asio::any_io_executor ex) { return open_own_stream(own, std::move(ex)); };
}

grpc::ChannelOptions quic_channel_options(std::string authority) {
  grpc::ChannelOptions options;
  options.authority = std::move(authority);
  options.stream_window = kQuicChannelStreamWindow;
  options.connection_window = kQuicChannelConnectionWindow;
  return options;
}

}  // namespace vesk_client::transport
