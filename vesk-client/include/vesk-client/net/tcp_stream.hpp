#pragma once
// Plain TCP as a ByteStream (the h2c test server is reached this way; TLS and
// QUIC streams wrap their own sockets).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "vesk-client/net/byte_stream.hpp"

namespace vesk_client::net {

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // Resolves host and connects to the first address that answers, with
  // TCP_NODELAY set (a failure to set it is ignored). Failures are
  // ConnectFailed with the resolver's or the socket's text; with a limit,
  // resolving and trying every address together get that long, then the
  // connect fails as Timeout "Timed out connecting to {host}:{port}".
  static asio::awaitable<NetResult<std::unique_ptr<TcpStream>>> connect(
      asio::any_io_executor ex, std::string host, std::uint16_t port,
      std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  asio::awaitable<NetResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<NetResult<void>> write(std::span<const std::uint8_t> buffer) override;
  asio::awaitable<NetResult<void>> shutdown() override;
  void close() override;

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// A Connector that opens a TcpStream to host:port.
Connector tcp_connector(std::string host, std::uint16_t port);

}  // namespace vesk_client::net
