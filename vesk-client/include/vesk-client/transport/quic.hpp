#pragma once
// Server links over QUIC: the connect (name lookup, UDP endpoint, TLS on
// the connection's trust configuration, handshake), and the connector that
// gives every HTTP/2 connection of a channel its own bidirectional QUIC
// stream. This is HTTP/2 framing inside one QUIC stream, not HTTP/3.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/net/quic.hpp"
#include "vesk-client/net/tls_stream.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::transport {

// The server link: ALPN "vesk-quic/2", "vesk-quic", "h2"; 512 bidirectional
// streams the server may open; 4 MiB per stream and 32 MiB per connection
// receive windows; 32 MiB of queued outgoing bytes; keep-alive 10 s;
// handshake limit 10 s; everything else at ngtcp2's defaults.
net::QuicLinkSettings server_quic_link_settings();

// HTTP/2 windows of a channel that runs over QUIC streams.
inline constexpr std::uint32_t kQuicChannelStreamWindow = 4u << 20;
inline constexpr std::uint32_t kQuicChannelConnectionWindow = 16u << 20;

struct QuicConnectLimits {
  std::chrono::milliseconds dns_lookup{10'000};
};

// Connects to a server over QUIC. `host` is as written in the URL (an IPv6
// address in brackets); the bare host is looked up and used as server name.
// Failures (all CoreError):
//   Network "DNS lookup timed out for {bare}:{port}"   lookup past its limit
//   Io (the resolver's error)                           lookup failed
//   Network "Failed resolving {bare}:{port}"            no address
//   Io (the socket's error)                             UDP socket not bound
//   Network "QUIC client TLS error: {}"                 TLS unusable for QUIC
//   Network (ngtcp2's text)                             connection not started
//   Network "QUIC handshake to {host}:{port} timed out after 10s. Hint: ensure UDP port {port} is reachable."
//   Network "QUIC connection to {host}:{port} failed ({detail})."
// The first address the resolver returns is used.
asio::awaitable<vesk_core::CoreResult<std::shared_ptr<net::QuicConnection>>> quic_connect(
    asio::any_io_executor ex, std::string host, std::uint16_t port, std::shared_ptr<const net::TlsClientConfig> tls,
    net::QuicLinkSettings link = server_quic_link_settings(), QuicConnectLimits limits = {});

// Opens one new bidirectional stream on the shared connection per call.
struct QuicStreamConnector {
  std::shared_ptr<net::QuicConnection> connection;

  // Other (Io) "open_bi failed: {}" when the stream cannot be opened.
  asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> open_quic_stream(asio::any_io_executor ex) const;
  net::Connector connector() const;
};

// A connector with a QUIC connection of its own: it connects on its first
// call (and again once that connection has closed) and opens one new
// stream on it per call. Each connection has its own congestion window and
// strand, so streams that each move a lot of bytes do not queue behind one
// another. A connect failure fails the call with its text.
net::Connector own_quic_connection_connector(std::string host, std::uint16_t port,
                                             std::shared_ptr<const net::TlsClientConfig> tls,
                                             net::QuicLinkSettings link = server_quic_link_settings());

// Channel options of a QUIC channel: the authority as written, windows of
// 4 MiB per stream and 16 MiB per connection.
grpc::ChannelOptions quic_channel_options(std::string authority);

}  // namespace vesk_client::transport
