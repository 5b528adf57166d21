/*
 * Writes and reads length-prefixed message frames: a zero flag byte, a four-byte big-endian
 * length, then the body. On the way in, push rebuilds messages whatever the chunk boundaries, and
 * next hands them out one at a time with the count of bytes newly consumed. Both work on the same
 * partial frame, and bytes reported while it was still arriving are subtracted when it completes,
 * so none count twice.
 */
#include "vesk-client/grpc/framing.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vesk_client::grpc {

RpcResult<FrameHeader> encode_header(std::size_t size, std::size_t max_size) {
  if (size > max_size) {
    return std::unexpected(RpcStatus(
        StatusCode::OutOfRange,
        fmt::format("encoded message length too large: found {} bytes, the limit is: {} bytes", size, max_size)));
  }
  const auto len = static_cast<std::uint32_t>(size);
  // High byte first: a size of 300 gives 0, 0, 0, 1, 44.
  return FrameHeader{0, static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                     static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

RpcResult<Bytes> encode_frame(std::span<const std::uint8_t> message, std::size_t max_size) {
  auto header = encode_header(message.size(), max_size);
  if (!header) return std::unexpected(std::move(header.error()));
  Bytes frame;
  frame.reserve(kFrameHeaderSize + message.size());
  frame.insert(frame.end(), header->begin(), header->end());
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

void MessageReader::push(std::span<const std::uint8_t> data) {
  queued_ += data.size();
  while (!data.empty() && !error_) {
    if (header_got_ < kFrameHeaderSize) {
      const std::size_t take = std::min(kFrameHeaderSize - header_got_, data.size());
      std::memcpy(header_.data() + header_got_, data.data(), take);
      header_got_ += take;
      data = data.subspan(take);
      // The flag byte is judged as soon as it arrives: nothing after a bad
      // flag can be read as a message.
      if (header_[0] != 0) {
        error_ = RpcStatus(
            StatusCode::Internal,
            fmt::format("protocol error: received message with compression flag {}, but compression is not accepted",
                        header_[0]));
        break;
      }
      if (header_got_ < kFrameHeaderSize) break;
      length_ = (std::size_t{header_[1]} << 24) | (std::size_t{header_[2]} << 16) |
                (std::size_t{header_[3]} << 8) | std::size_t{header_[4]};
      // Checked before the reserve below, so a length the peer merely claims cannot make us
      // allocate more than the limit.
      if (length_ > max_message_) {
        error_ = RpcStatus(StatusCode::OutOfRange,
                           fmt::format("decoded message length too large: found {} bytes, the limit is: {} bytes",
                                       length_, max_message_));
        break;
      }
      // Room for the whole message up front: it is never moved as it grows.
      body_.reserve(length_);
    }
    // An empty message takes zero bytes here and finishes at once, even when the header used up
    // the data.
    const std::size_t take = std::min(length_ - body_.size(), data.size());
    body_.insert(body_.end(), data.data(), data.data() + take);
    data = data.subspan(take);
    if (body_.size() == length_) finish_frame();
  }
}

void MessageReader::finish_frame() {
  // What is still owed leaves out bytes next already reported: a 105-byte frame with 60 taken
  // early owes 45.
  complete_.push_back(Complete{std::move(body_), kFrameHeaderSize + length_ - taken_});
  body_ = Bytes();
  header_got_ = 0;
  length_ = 0;
  taken_ = 0;
  streaming_ = false;
}

MessageReader::Step MessageReader::next(std::size_t window) {
  Step step;
  if (!complete_.empty()) {
    // The whole frame is here: hand it over and only now give credit back.
    Complete& front = complete_.front();
    step.kind = Step::Kind::Message;
    step.message = std::move(front.message);
    step.consumed = front.owed;
    queued_ -= front.owed;
    complete_.pop_front();
    return step;
  }
  // Messages completed before the error are delivered first; the error then stays and is returned
  // on every later call.
  if (error_) {
    step.kind = Step::Kind::Error;
    step.error = error_;
    return step;
  }
  if (header_got_ < kFrameHeaderSize) return step;
  // Once streaming starts it lasts until the frame ends, even if a later call passes a larger
  // window.
  if (!streaming_ && kFrameHeaderSize + length_ <= window) return step;
  // Larger than the window: consumed as it arrives, or it would never come.
  streaming_ = true;
  const std::size_t received = kFrameHeaderSize + body_.size();
  step.consumed = received - taken_;
  queued_ -= step.consumed;
  taken_ = received;
  return step;
}

}  // namespace vesk_client::grpc
