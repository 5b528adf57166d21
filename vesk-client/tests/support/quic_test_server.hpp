#pragma once
// QUIC test servers on loopback.
//
// QuicTestServer is the reusable harness: an ngtcp2 server on 127.0.0.1 (or
// ::1; a port the system picks) on its own thread, presenting a given certificate
// and selecting from its ALPN list; every bidirectional stream a client
// opens goes to the stream handler as a ByteStream. Knobs make it misbehave:
// stall handshakes, close connections with a reason, let clients open no
// streams, a short idle timeout, random datagrams towards the clients.
//
// QuicFront is the harness with a handler that splices every stream to its
// own TCP connection to an h2c port (the grpc++ test server's, or the
// scripted HTTP/2 server's): one HTTP/2 connection per QUIC stream.
// connect_grpc_client is the other end: a gRPC client over a QUIC connection
// to the front.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/net/quic.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::test_support {

class QuicTestServer {
 public:
  struct Options {
    TestCertificate identity;
    std::string bind_address = "127.0.0.1";  // or "::1"
    std::vector<std::string> alpn = {"vesk-quic/2"};
    std::uint64_t max_client_streams = 100;
    std::uint64_t stream_window = 4u << 20;
    std::uint64_t connection_window = 32u << 20;
    std::uint64_t send_cap = 32u << 20;
    std::size_t loopback_payload_limit = 0;  // 0: as large as the loopback carries
    std::optional<std::chrono::milliseconds> idle_timeout;
  };
  // Runs on the server's strand for every stream a client opens.
  using StreamHandler = std::function<asio::awaitable<void>(std::unique_ptr<net::ByteStream>)>;

  QuicTestServer(Options options, StreamHandler handler);
  ~QuicTestServer();
  QuicTestServer(const QuicTestServer&) = delete;
  QuicTestServer& operator=(const QuicTestServer&) = delete;

  std::uint16_t port() const;
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }

  // Knobs; each takes effect before it returns. The stream limit and idle
  // timeout apply to connections accepted afterwards.
  void set_stall_handshakes(bool stall);
  void set_refuse_streams(bool refuse);
  void set_idle_timeout(std::optional<std::chrono::milliseconds> timeout);
  // Random datagrams sent to each new client before its first packet is
  // answered (during its handshake).
  void set_garbage_on_accept(std::size_t count);
  // Closes every open connection with the application code and reason.
  void close_connections(std::uint64_t code, const std::string& reason);
  // Sends `count` random datagrams of 1 to `max_size` bytes, from the
  // server's own socket, to every client seen.
  void send_garbage(std::size_t count, std::size_t max_size);

  std::size_t connections_accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class QuicFront {
 public:
  // Splices every stream to a new TCP connection to 127.0.0.1:h2c_port.
  QuicFront(std::uint16_t h2c_port, QuicTestServer::Options options);
  QuicTestServer& server() { return *server_; }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<QuicTestServer> server_;
};

struct QuicGrpcClient {
  std::shared_ptr<net::QuicConnection> connection;
  std::shared_ptr<grpc::Client> client;
};

// Connects to the front on 127.0.0.1 with the QUIC ALPN list, trusting the
// certificate it shows, and builds a gRPC client whose HTTP/2 connections
// each get their own QUIC stream. The TLS or connect failure otherwise.
vesk_core::CoreResult<QuicGrpcClient> connect_grpc_client(runtime::Runtime& rt, QuicFront& front);

}  // namespace vesk_client::test_support
