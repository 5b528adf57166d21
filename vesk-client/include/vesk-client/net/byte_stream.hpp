#pragma once
// ByteStream: an ordered, reliable, asynchronous byte stream (a TCP
// connection, a TLS session over one, or one QUIC stream). The HTTP/2 session
// runs over it without knowing which. All operations are awaited from tasks on
// the stream's executor; one read and one write may be outstanding at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace vesk_client::net {

enum class NetErrorKind : std::uint8_t {
  ConnectFailed,  // the peer could not be reached (resolve, connect, handshake)
  Timeout,        // a time limit of the transport ran out
  Overloaded,     // the transport refused the work for load
  Closed,         // the stream was closed (by either side)
  Io,             // any other failure of an established stream
};

struct NetError {
  NetErrorKind kind = NetErrorKind::Io;
  std::string message;  // the display text
  // The display texts of the failures underneath, outermost first (a TLS
  // alert under a handshake failure, a socket error under that).
  std::vector<std::string> causes = {};
};

// The error's own text, then each cause's that is neither empty nor already
// in the list, joined with ": ".
std::string error_chain_text(const NetError& error);

template <class T>
using NetResult = std::expected<T, NetError>;

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual asio::any_io_executor get_executor() = 0;

  // Reads at least one byte; 0 means the peer ended the stream cleanly.
  virtual asio::awaitable<NetResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;

  // Writes every byte of the buffer.
  virtual asio::awaitable<NetResult<void>> write(std::span<const std::uint8_t> buffer) = 0;

  // Writes every byte of `buffer` as write() does, but a stream that keeps
  // its bytes until the peer acknowledges them may keep the vector itself
  // instead of a copy. `buffer` is left holding a vector the stream is done
  // with (of any size, contents and capacity, possibly empty) for the
  // caller's next bytes. By default the bytes are written from `buffer`,
  // which is handed back as it was.
  virtual asio::awaitable<NetResult<void>> write_taking(std::vector<std::uint8_t>& buffer);

  // Ends the sending direction; reads may continue.
  virtual asio::awaitable<NetResult<void>> shutdown() = 0;

  // Closes at once; outstanding operations complete with an error.
  virtual void close() = 0;
};

// Opens a new stream to the connector's peer; the stream's executor is `ex`.
using Connector =
    std::function<asio::awaitable<NetResult<std::unique_ptr<ByteStream>>>(asio::any_io_executor ex)>;

}  // namespace vesk_client::net
