#pragma once
// The gRPC message frame: one flag byte (0: not compressed; nothing else is
// accepted here), a 32-bit big-endian length, then the encoded message.
//
// MessageReader reassembles frames from the DATA chunks of one response and
// tells its owner how many received bytes it has taken out of the stream's
// receive window, so flow control gives the peer stream credit only as
// messages are read. The owner must have credited every byte taken before it
// waits for more, or a frame that fits the window but not what is left of it
// could never arrive whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk-client/grpc/status.hpp"

namespace vesk_client::grpc {

inline constexpr std::size_t kMaxMessageSize = 67'108'864;  // 64 MiB, both ways
inline constexpr std::size_t kFrameHeaderSize = 5;

using FrameHeader = std::array<std::uint8_t, kFrameHeaderSize>;

namespace detail {

// A first-in first-out queue for what a stream holds one of at a time as a
// rule (a unary call's request piece, a response's message): the front item
// stays in the queue itself, and only items queued behind it go to a vector
// read from an index. (A deque allocates its map and first block as it is
// made, for every stream.)
template <typename Piece>
class InlineQueue {
 public:
  bool empty() const { return !has_front_; }
  Piece& front() { return front_; }
  void push_back(Piece piece) {
    if (!has_front_) {
      front_ = std::move(piece);
      has_front_ = true;
    } else {
      rest_.push_back(std::move(piece));
    }
  }
  void pop_front() {
    if (head_ == rest_.size()) {
      front_ = Piece();
      has_front_ = false;
      return;
    }
    front_ = std::move(rest_[head_]);
    rest_[head_++] = Piece();
    if (head_ == rest_.size()) {
      rest_.clear();
      head_ = 0;
    } else if (head_ >= 32 && head_ * 2 >= rest_.size()) {
      // A long client stream that never drains: drop the spent slots.
      rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  Piece front_{};
  bool has_front_ = false;
  std::vector<Piece> rest_;
  std::size_t head_ = 0;
};

}  // namespace detail

// The 5-byte header of a message of `size` bytes, sent ahead of the message
// itself (the message is never copied to sit behind it); refuses a message
// above `max_size` with OutOfRange.
RpcResult<FrameHeader> encode_header(std::size_t size, std::size_t max_size = kMaxMessageSize);

// The whole frame of one message in one buffer; refuses a message above
// `max_size` with OutOfRange before anything is copied.
RpcResult<Bytes> encode_frame(std::span<const std::uint8_t> message, std::size_t max_size = kMaxMessageSize);

// Received bytes are parsed as they are pushed: each goes straight into the
// buffer of the message it belongs to (sized from its header), so a byte is
// copied once between the transport's buffer and the caller, and nothing
// queued is ever moved. What the owner sees (messages, credit, errors) still
// follows next(): a frame is only handed out, and its bytes only count as
// consumed, there.
class MessageReader {
 public:
  explicit MessageReader(std::size_t max_message = kMaxMessageSize) : max_message_(max_message) {}

  struct Step {
    enum class Kind { NeedMore, Message, Error } kind = Kind::NeedMore;
    Bytes message;                   // Kind::Message
    std::optional<RpcStatus> error;  // Kind::Error
    std::size_t consumed = 0;        // received bytes taken out of the window by this step
  };

  // Takes in received bytes (not yet consumed).
  void push(std::span<const std::uint8_t> data);

  // Produces the next message when its frame is complete. `window` is the
  // receive window of the stream: a frame longer than it can never arrive
  // whole without credit, so such a frame is consumed as its bytes arrive;
  // shorter frames stay unconsumed until complete.
  Step next(std::size_t window);

  // Bytes held: queued and partly assembled.
  std::size_t buffered() const { return queued_ + (streaming_ ? taken_ - kFrameHeaderSize : 0); }
  // Queued bytes not yet consumed.
  std::size_t unconsumed() const { return queued_; }
  // True when the bytes held are part of an unfinished frame.
  bool mid_frame() const { return queued_ > 0 || streaming_; }
  // Bytes that must still arrive before next() can yield anything more: the
  // rest of a frame held back whole, the rest of a header, or one byte of a
  // frame consumed as it arrives.
  std::size_t awaited() const {
    if (streaming_ || error_) return 1;
    if (header_got_ < kFrameHeaderSize) return kFrameHeaderSize - header_got_;
    return length_ - body_.size();
  }

 private:
  struct Complete {
    Bytes message;
    std::size_t owed = 0;  // bytes of its frame not yet consumed
  };
  // Ends the frame being read: its message waits in `complete_`.
  void finish_frame();

  std::size_t max_message_;
  std::size_t queued_ = 0;         // received, not consumed
  detail::InlineQueue<Complete> complete_;  // whole frames not yet handed out, in order
  std::optional<RpcStatus> error_;  // after the complete frames; nothing after it is read

  // The frame being received.
  FrameHeader header_{};
  std::size_t header_got_ = 0;
  std::size_t length_ = 0;
  Bytes body_;
  std::size_t taken_ = 0;   // its bytes already consumed (header included)
  bool streaming_ = false;  // longer than the window: consumed as it arrives
};

}  // namespace vesk_client::grpc
