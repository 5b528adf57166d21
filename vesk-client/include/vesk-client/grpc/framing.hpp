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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "vesk-client/grpc/status.hpp"

namespace vesk_client::grpc {

inline constexpr std::size_t kMaxMessageSize = 67'108'864;  // 64 MiB, both ways
inline constexpr std::size_t kFrameHeaderSize = 5;

// The frame of one message; refuses a message above `max_size` with
// OutOfRange before anything is copied.
RpcResult<Bytes> encode_frame(std::span<const std::uint8_t> message, std::size_t max_size = kMaxMessageSize);

class MessageReader {
 public:
  explicit MessageReader(std::size_t max_message = kMaxMessageSize) : max_message_(max_message) {}

  struct Step {
    enum class Kind { NeedMore, Message, Error } kind = Kind::NeedMore;
    Bytes message;                   // Kind::Message
    std::optional<RpcStatus> error;  // Kind::Error
    std::size_t consumed = 0;        // received bytes taken out of the window by this step
  };

  // Appends received bytes (not yet consumed).
  void push(std::span<const std::uint8_t> data);

  // Produces the next message when its frame is complete. `window` is the
  // receive window of the stream: a frame longer than it can never arrive
  // whole without credit, so such a frame is copied out (and consumed) as
  // its bytes arrive; shorter frames stay unconsumed until complete.
  Step next(std::size_t window);

  // Bytes held: queued and partly assembled.
  std::size_t buffered() const { return queued_ + assembly_.size(); }
  // Queued bytes not yet consumed.
  std::size_t unconsumed() const { return queued_; }
  // True when the bytes held are part of an unfinished frame.
  bool mid_frame() const { return queued_ > 0 || header_read_; }
  // Bytes that must still arrive before next() can yield anything more: the
  // rest of a frame held back whole, the rest of a header, or one byte of a
  // frame assembled as it arrives.
  std::size_t awaited() const {
    if (header_read_) return 1;
    if (header_checked_) return kFrameHeaderSize + length_ - queued_;
    return queued_ < kFrameHeaderSize ? kFrameHeaderSize - queued_ : 1;
  }

 private:
  void copy_out(std::uint8_t* out, std::size_t n);  // takes n queued bytes
  void peek(std::uint8_t* out, std::size_t n) const;

  std::size_t max_message_;
  std::deque<Bytes> chunks_;
  std::size_t front_offset_ = 0;
  std::size_t queued_ = 0;
  bool header_read_ = false;  // header taken, message being assembled
  bool header_checked_ = false;
  std::size_t length_ = 0;
  Bytes assembly_;
};

}  // namespace vesk_client::grpc
