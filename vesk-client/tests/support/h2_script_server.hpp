#pragma once
// A plain-HTTP/2 (h2c) server on loopback that answers every request with a
// script of raw steps: any headers, any DATA bytes (also broken gRPC frames),
// resets, GOAWAY, or a generated body of any size. It records what each
// request carried so tests can check what reached the server.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace vesk_client::test_support {

using Bytes = std::vector<std::uint8_t>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct H2Step {
  enum class Kind {
    Headers,         // a HEADERS frame (response head or trailers)
    Data,            // DATA bytes as given
    Generate,        // `count` gRPC frames of `size` bytes each, made on the fly
    Reset,           // RST_STREAM with `code`
    WaitRequestEnd,  // wait until the request body has ended
    Hold,            // answer nothing more (the stream stays open)
    Goaway,          // GOAWAY with `code`
    CloseConnection, // drop the TCP connection after what was sent so far
  };
  Kind kind = Kind::Hold;
  HeaderList headers;
  Bytes data;
  bool end_stream = false;
  std::uint32_t code = 0;
  std::uint64_t count = 0;
  std::uint32_t size = 0;
};

using H2Script = std::vector<H2Step>;

namespace step {
H2Step headers(HeaderList headers, bool end_stream = false);
// ":status" 200 and "content-type" application/grpc, then the extra fields.
H2Step grpc_head(HeaderList extra = {});
H2Step trailers(HeaderList trailers);
H2Step data(Bytes bytes, bool end_stream = false);
// One gRPC message frame (flag 0, big-endian length) around the bytes.
H2Step message(const Bytes& payload, bool end_stream = false);
// A frame header declaring `length` bytes with the given flag, then `body`.
H2Step raw_frame(std::uint8_t flag, std::uint32_t length, Bytes body = {}, bool end_stream = false);
H2Step generate(std::uint64_t count, std::uint32_t size, bool end_stream = false);
H2Step reset(std::uint32_t code);
H2Step wait_request_end();
H2Step hold();
H2Step goaway(std::uint32_t code);
H2Step close_connection();
}  // namespace step

// The byte a generated message carries at every position: its index mod 251.
inline std::uint8_t generated_byte(std::uint64_t message_index) {
  return static_cast<std::uint8_t>(message_index % 251);
}

struct RecordedRequest {
  HeaderList headers;  // pseudo-headers included, in arrival order
  Bytes body;
  bool body_ended = false;
  std::uint32_t reset_code = 0;  // RST_STREAM code the client sent, if any
  bool reset = false;
  std::uint64_t data_sent = 0;  // response DATA bytes sent (a stream out of credit stops growing)
  std::uint64_t credit_received = 0;  // WINDOW_UPDATE increments the client sent on the stream

  const std::string* header(std::string_view name) const;
  // The gRPC messages of the body (nothing when it is not a whole sequence).
  std::vector<Bytes> messages() const;
};

class H2ScriptServer {
 public:
  struct Options {
    std::uint32_t max_concurrent_streams = 100;
  };

  H2ScriptServer();
  explicit H2ScriptServer(Options options);
  ~H2ScriptServer();
  H2ScriptServer(const H2ScriptServer&) = delete;
  H2ScriptServer& operator=(const H2ScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

  // The script every following request gets.
  void set_script(H2Script script);

  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const { return connections_.load(); }

  // Waits (up to a generous limit) until the predicate holds over the
  // recorded requests; false when it never did.
  bool wait_until(const std::function<bool(const std::vector<RecordedRequest>&)>& predicate) const;

  struct Impl;

 private:
  static asio::awaitable<void> accept_loop(H2ScriptServer* server);

  Options options_;
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> connections_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  H2Script script_;
  std::vector<RecordedRequest> requests_;

  friend struct Impl;
};

}  // namespace vesk_client::test_support
