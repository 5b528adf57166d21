#include "vesk-client/net/tcp_stream.hpp"

#include <system_error>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

namespace vesk_client::net {

namespace {

NetError stream_error(const std::error_code& ec) {
  const bool closed = ec == asio::error::eof || ec == asio::error::connection_reset ||
                      ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
                      ec == asio::error::bad_descriptor;
  return NetError{closed ? NetErrorKind::Closed : NetErrorKind::Io, ec.message()};
}

}  // namespace

asio::awaitable<NetResult<std::unique_ptr<TcpStream>>> TcpStream::connect(asio::any_io_executor ex,
                                                                          std::string host,
                                                                          std::uint16_t port) {
  std::error_code ec;
  asio::ip::tcp::resolver resolver(ex);
  auto endpoints = co_await resolver.async_resolve(host, std::to_string(port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(NetError{NetErrorKind::ConnectFailed,
                                       fmt::format("failed to resolve {}: {}", host, ec.message())});
  }
  asio::ip::tcp::socket socket(ex);
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(NetError{
        NetErrorKind::ConnectFailed, fmt::format("failed to connect to {}:{}: {}", host, port, ec.message())});
  }
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

asio::awaitable<NetResult<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  std::error_code ec;
  const std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(stream_error(ec));
  co_return n;
}

asio::awaitable<NetResult<void>> TcpStream::write(std::span<const std::uint8_t> buffer) {
  std::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(buffer.data(), buffer.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(stream_error(ec));
  co_return NetResult<void>{};
}

asio::awaitable<NetResult<void>> TcpStream::shutdown() {
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return std::unexpected(stream_error(ec));
  co_return NetResult<void>{};
}

void TcpStream::close() {
  std::error_code ec;
  socket_.close(ec);
}

namespace {

// A free coroutine taking its arguments by value: a capturing coroutine lambda
// would read its captures from a lambda object that may be gone by then.
asio::awaitable<NetResult<std::unique_ptr<ByteStream>>> open_tcp(asio::any_io_executor ex,
                                                                 std::string host,
                                                                 std::uint16_t port) {
  auto stream = co_await TcpStream::connect(std::move(ex), std::move(host), port);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  co_return std::unique_ptr<ByteStream>(std::move(*stream));
}

}  // namespace

Connector tcp_connector(std::string host, std::uint16_t port) {
  return [host = std::move(host), port](asio::any_io_executor ex) {
    return open_tcp(std::move(ex), host, port);
  };
}

}  // namespace vesk_client::net
