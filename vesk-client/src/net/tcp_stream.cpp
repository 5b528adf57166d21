/*
 * Opens plain TCP connections and offers them as awaitable byte streams whose failures come back
 * as NetError values. Connecting resolves the host, tries its addresses in turn and can be raced
 * against a timer; the winning socket moves into a TcpStream. Reads, writes and shutdown then act
 * on that one socket, and their error codes pass through a shared mapping that separates a closed
 * connection from other I/O failures. The connector at the end wraps the same path for callers
 * that want a ByteStream.
 */
#include "vesk-client/net/tcp_stream.hpp"

#include <system_error>

#include <asio/this_coro.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

namespace vesk_client::net {

namespace {

// An aborted operation or a bad descriptor counts as Closed because close() on this side ends
// pending calls that way. A reset gives Closed too, while a code such as timed_out gives Io.
NetError stream_error(const std::error_code& ec) {
  const bool closed = ec == asio::error::eof || ec == asio::error::connection_reset ||
                      ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
                      ec == asio::error::bad_descriptor;
  return NetError{closed ? NetErrorKind::Closed : NetErrorKind::Io, ec.message()};
}

}  // namespace

namespace {

asio::awaitable<NetResult<asio::ip::tcp::socket>> resolve_and_connect(asio::any_io_executor ex, std::string host,
                                                                      std::uint16_t port) {
  std::error_code ec;
  asio::ip::tcp::resolver resolver(ex);
  auto endpoints = co_await resolver.async_resolve(host, std::to_string(port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(NetError{NetErrorKind::ConnectFailed,
                                       fmt::format("failed to resolve {}: {}", host, ec.message())});
  }
  // One address at a time, each a single socket operation, so a time limit
  // racing this coroutine can cancel the attempt in flight.
  asio::ip::tcp::socket socket(ex);
  // Stands if the endpoint list is empty, so the loop's result is an error and not an unopened
  // socket.
  ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    std::error_code ignored;
    // async_connect opens a closed socket with the endpoint's own protocol, so an IPv4 address can
    // follow a failed IPv6 one.
    socket.close(ignored);
    co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) break;
    auto cs = co_await asio::this_coro::cancellation_state;
    // A cancelled attempt also ends with an error; without this check the loop would go on to the
    // next address after the time limit.
    if (cs.cancelled() != asio::cancellation_type::none) break;
  }
  // Holds the last attempt's error: if the first address is refused and the second unreachable,
  // only the second is reported.
  if (ec) {
    co_return std::unexpected(NetError{
        NetErrorKind::ConnectFailed, fmt::format("failed to connect to {}:{}: {}", host, port, ec.message())});
  }
  co_return std::move(socket);
}

}  // namespace

asio::awaitable<NetResult<std::unique_ptr<TcpStream>>> TcpStream::connect(
    asio::any_io_executor ex, std::string host, std::uint16_t port,
    std::optional<std::chrono::steady_clock::duration> limit) {
  // A socket has no default constructor, so this starts as an error that both branches overwrite.
  NetResult<asio::ip::tcp::socket> socket = std::unexpected(NetError{});
  if (limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(ex, *limit);
    // The first to finish cancels the other. A failed connect returns a value and doesn't throw,
    // so it wins as index 0 and keeps its own error.
    auto raced = co_await (resolve_and_connect(ex, host, port) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) {
      co_return std::unexpected(
          NetError{NetErrorKind::Timeout, fmt::format("Timed out connecting to {}:{}", host, port)});
    }
    socket = std::move(std::get<0>(raced));
  } else {
    socket = co_await resolve_and_connect(ex, host, port);
  }
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  std::error_code ec;
  socket->set_option(asio::ip::tcp::no_delay(true), ec);
  co_return std::make_unique<TcpStream>(std::move(*socket));
}

asio::awaitable<NetResult<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  std::error_code ec;
  const std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  // End of stream is a result of 0, not an error. An empty buffer would also give 0, so callers
  // need to pass room for at least one byte.
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(stream_error(ec));
  co_return n;
}

asio::awaitable<NetResult<void>> TcpStream::write(std::span<const std::uint8_t> buffer) {
  std::error_code ec;
  // Completes once the whole buffer is written or an error occurs. The bytes aren't copied, so
  // they must outlive the await, and writes must not overlap; TlsStream::flush keeps to one at a
  // time.
  co_await asio::async_write(socket_, asio::buffer(buffer.data(), buffer.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(stream_error(ec));
  co_return NetResult<void>{};
}

asio::awaitable<NetResult<void>> TcpStream::shutdown() {
  std::error_code ec;
  // Ends the sending side only; the peer's remaining data can still be read.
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

// The host is copied on each call, so one connector can open many connections.
Connector tcp_connector(std::string host, std::uint16_t port) {
  return [host = std::move(host), port](asio::any_io_executor ex) {
    return open_tcp(std::move(ex), host, port);
  };
}

}  // namespace vesk_client::net
