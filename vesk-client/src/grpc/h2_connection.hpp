#pragma once
// One HTTP/2 client connection on nghttp2 over a ByteStream. Every member is
// used on the connection's strand only: the read and write loops, the
// nghttp2 callbacks and the call tasks all run there, so nothing is locked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "vesk-client/grpc/framing.hpp"
#include "vesk-client/grpc/status.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/runtime/signal.hpp"

struct nghttp2_session;

namespace vesk_client::grpc::detail {

struct H2Settings {
  std::uint32_t stream_window = 8u << 20;
  std::uint32_t connection_window = 32u << 20;
};

struct StreamState {
  explicit StreamState(asio::any_io_executor ex, std::size_t max_message)
      : reader(max_message), signal(std::move(ex)) {}

  std::int32_t id = -1;
  std::size_t table_slot = SIZE_MAX;  // in the connection's StreamTable, while open

  // Response.
  bool head_received = false;
  bool head_ended_stream = false;
  int http_status = 0;
  Metadata headers;
  bool trailers_received = false;
  Metadata trailers;
  bool remote_closed = false;  // END_STREAM seen
  bool closed = false;         // the stream is gone from the session
  std::uint32_t close_error = 0;
  std::optional<net::NetError> connection_error;
  MessageReader reader;
  std::size_t max_buffered = 0;  // high-water mark of received bytes held

  // Request body: each message behind its frame header, as the caller gave
  // it; the DATA frames are cut from these pieces as they are written.
  struct Outgoing {
    FrameHeader header;
    Bytes message;
    std::size_t size() const { return header.size() + message.size(); }
  };
  // Request pieces not yet handed to nghttp2, oldest first.
  InlineQueue<Outgoing> send_queue;
  std::size_t send_offset = 0;  // into the front piece, header included
  std::size_t send_pending = 0;
  bool send_eof = false;
  bool send_deferred = false;

  bool released = false;  // the call is done with it

  // Headers of the block being received.
  Metadata block;
  int block_status = 0;

  runtime::Signal signal;
};

// Memory for one connection's streams: nghttp2's (its streams, queued
// frames and header buffers) and each stream's own state. It comes in a few
// small sizes, made and freed for every stream, so freed blocks are kept by
// size for the next ones instead of going back to malloc. Used only where
// the session is (on the connection's strand).
class ConnectionMemory {
 public:
  ConnectionMemory() = default;
  ~ConnectionMemory();
  ConnectionMemory(const ConnectionMemory&) = delete;
  ConnectionMemory& operator=(const ConnectionMemory&) = delete;

  void* allocate(std::size_t size);
  void release(void* block);
  void* reallocate(void* block, std::size_t size);

  // Blocks of up to kLargest bytes are kept; larger ones go to malloc.
  static constexpr std::size_t kSmallest = 64;
  static constexpr std::size_t kClasses = 7;
  static constexpr std::size_t kLargest = kSmallest << (kClasses - 1);
  // Bytes of freed blocks kept per size, at most.
  static constexpr std::size_t kKeptBytes = 64 * 1024;

 private:
  struct Free {
    Free* next;
  };
  std::array<Free*, kClasses> free_{};
  std::array<std::size_t, kClasses> kept_{};
};

// Hands a connection's kept blocks to a standard container or shared
// pointer: a stream's state is made and freed with every call.
template <typename T>
struct KeptAllocator {
  static_assert(alignof(T) <= 16, "the kept blocks are aligned as malloc's");
  using value_type = T;
  explicit KeptAllocator(ConnectionMemory* m) : memory(m) {}
  template <typename U>
  KeptAllocator(const KeptAllocator<U>& other) : memory(other.memory) {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* block = memory->allocate(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) { memory->release(block); }
  friend bool operator==(const KeptAllocator& a, const KeptAllocator& b) { return a.memory == b.memory; }

  ConnectionMemory* memory;
};

// The session's open streams, held until they close. A stream knows its
// slot, so taking it out moves the last one there instead of shifting the
// rest; once the vector has room for the streams usually in flight,
// opening and closing a stream allocates nothing here. (Lookups by id go
// through the session, which keeps each stream's state as its user data.)
class StreamTable {
 public:
  void insert(std::shared_ptr<StreamState> stream);
  // The stream, taken out of the table (null when it is not in it).
  std::shared_ptr<StreamState> take(StreamState& stream);
  std::size_t size() const { return streams_.size(); }
  bool empty() const { return streams_.empty(); }
  // Takes every stream out.
  std::vector<std::shared_ptr<StreamState>> take_all();

 private:
  std::vector<std::shared_ptr<StreamState>> streams_;
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(asio::any_io_executor strand, std::unique_ptr<net::ByteStream> stream, H2Settings settings);
  ~H2Connection();

  // Sends the preface and settings and starts the read and write loops.
  net::NetResult<void> start();

  // Can take new streams (not failed, no GOAWAY received).
  bool usable() const { return !dead_ && !goaway_; }
  std::size_t open_streams() const { return streams_.size(); }
  std::uint32_t max_concurrent_streams() const;
  // Notified when a stream closes, settings arrive or the connection fails.
  runtime::Signal& capacity_signal() { return capacity_; }
  const H2Settings& settings() const { return settings_; }

  // Views of the caller's strings: the session copies them as it submits.
  struct Header {
    std::string_view name;
    std::string_view value;
  };
  // Requests with up to this many headers build them without allocating.
  static constexpr std::size_t kInlineHeaders = 16;
  // Opens a request stream; the body is fed with send(), ended with finish().
  RpcResult<std::shared_ptr<StreamState>> submit(std::span<const Header> headers, std::size_t max_message);

  // Queues one message behind its frame header; the message is not copied
  // until it is written out.
  void send(StreamState& stream, FrameHeader header, Bytes message);
  void finish(StreamState& stream);
  // Gives the peer stream credit for bytes the reader has taken, in batches.
  // (Connection credit returns as bytes arrive: every stream is bounded by
  // its own window, and an unread stream must not starve the others.)
  void consume(StreamState& stream, std::size_t n);
  // Before the reader waits for more: when what is left of the window
  // cannot carry the bytes the reader awaits, all credit owed goes out now,
  // so a frame that fits the window can always arrive whole. (A small
  // response read before its trailers sends no WINDOW_UPDATE of its own.)
  void settle_credit(StreamState& stream);
  // Done with the stream: resets it (CANCEL) when still open.
  void release(StreamState& stream);
  // Closes the connection; open streams fail with a Closed error.
  void close();

 private:
  struct Callbacks;  // the nghttp2 callbacks, in the .cpp

  asio::awaitable<void> read_loop(std::shared_ptr<H2Connection> self);
  asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> self);
  void fail(net::NetError error);
  StreamState* find(std::int32_t id);
  void on_stream_close(std::int32_t id, std::uint32_t error_code);
  void credit_connection();
  void credit_stream(StreamState& stream, std::size_t at_least);

  asio::any_io_executor strand_;
  std::unique_ptr<net::ByteStream> stream_;
  // Outlives the session, which is deleted in the destructor's body, and
  // the streams' states (the table is declared below it).
  ConnectionMemory memory_;
  H2Settings settings_;
  nghttp2_session* session_ = nullptr;
  StreamTable streams_;
  bool dead_ = false;
  bool goaway_ = false;
  runtime::Signal capacity_;
  runtime::Signal write_signal_;
  // The bytes of one write to the stream: what nghttp2 serialises and the
  // DATA frames cut straight from the send queues.
  std::vector<std::uint8_t> out_;
};

}  // namespace vesk_client::grpc::detail
