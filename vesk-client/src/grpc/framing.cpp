#include "vesk-client/grpc/framing.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vesk_client::grpc {

RpcResult<Bytes> encode_frame(std::span<const std::uint8_t> message, std::size_t max_size) {
  if (message.size() > max_size) {
    return std::unexpected(RpcStatus(
        StatusCode::OutOfRange,
        fmt::format("encoded message length too large: found {} bytes, the limit is: {} bytes",
                    message.size(), max_size)));
  }
  Bytes frame(kFrameHeaderSize + message.size());
  const auto len = static_cast<std::uint32_t>(message.size());
  frame[0] = 0;
  frame[1] = static_cast<std::uint8_t>(len >> 24);
  frame[2] = static_cast<std::uint8_t>(len >> 16);
  frame[3] = static_cast<std::uint8_t>(len >> 8);
  frame[4] = static_cast<std::uint8_t>(len);
  if (!message.empty()) std::memcpy(frame.data() + kFrameHeaderSize, message.data(), message.size());
  return frame;
}

void MessageReader::push(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  chunks_.emplace_back(data.begin(), data.end());
  queued_ += data.size();
}

void MessageReader::peek(std::uint8_t* out, std::size_t n) const {
  std::size_t offset = front_offset_;
  for (const Bytes& chunk : chunks_) {
    if (n == 0) break;
    const std::size_t take = std::min(n, chunk.size() - offset);
    std::memcpy(out, chunk.data() + offset, take);
    out += take;
    n -= take;
    offset = 0;
  }
}

void MessageReader::copy_out(std::uint8_t* out, std::size_t n) {
  queued_ -= n;
  while (n > 0) {
    Bytes& chunk = chunks_.front();
    const std::size_t take = std::min(n, chunk.size() - front_offset_);
    if (out != nullptr) {
      std::memcpy(out, chunk.data() + front_offset_, take);
      out += take;
    }
    n -= take;
    front_offset_ += take;
    if (front_offset_ == chunk.size()) {
      chunks_.pop_front();
      front_offset_ = 0;
    }
  }
}

MessageReader::Step MessageReader::next(std::size_t window) {
  Step step;
  if (!header_read_) {
    // The flag byte is judged as soon as it arrives: nothing after a bad
    // flag can be read as a message.
    if (queued_ >= 1 && !header_checked_) {
      std::uint8_t flag = 0;
      peek(&flag, 1);
      if (flag != 0) {
        step.kind = Step::Kind::Error;
        step.error = RpcStatus(
            StatusCode::Internal,
            fmt::format("protocol error: received message with compression flag {}, but compression is not accepted",
                        flag));
        return step;
      }
    }
    if (queued_ < kFrameHeaderSize) return step;
    if (!header_checked_) {
      std::uint8_t header[kFrameHeaderSize];
      peek(header, kFrameHeaderSize);
      length_ = (std::size_t{header[1]} << 24) | (std::size_t{header[2]} << 16) |
                (std::size_t{header[3]} << 8) | std::size_t{header[4]};
      if (length_ > max_message_) {
        step.kind = Step::Kind::Error;
        step.error = RpcStatus(
            StatusCode::OutOfRange,
            fmt::format("decoded message length too large: found {} bytes, the limit is: {} bytes", length_,
                        max_message_));
        return step;
      }
      header_checked_ = true;
    }
    const std::size_t total = kFrameHeaderSize + length_;
    if (queued_ >= total) {
      // The whole frame is here: hand it over and only now give credit back.
      copy_out(nullptr, kFrameHeaderSize);
      step.message.resize(length_);
      copy_out(step.message.data(), length_);
      step.consumed = total;
      step.kind = Step::Kind::Message;
      header_checked_ = false;
      return step;
    }
    if (total <= window) return step;
    // Larger than the window: assemble progressively, or it would never come.
    copy_out(nullptr, kFrameHeaderSize);
    step.consumed += kFrameHeaderSize;
    header_read_ = true;
    assembly_.clear();
    assembly_.reserve(length_);
  }
  const std::size_t take = std::min(queued_, length_ - assembly_.size());
  if (take > 0) {
    const std::size_t at = assembly_.size();
    assembly_.resize(at + take);
    copy_out(assembly_.data() + at, take);
    step.consumed += take;
  }
  if (assembly_.size() == length_) {
    step.kind = Step::Kind::Message;
    step.message = std::move(assembly_);
    assembly_ = Bytes();
    header_read_ = false;
    header_checked_ = false;
  }
  return step;
}

}  // namespace vesk_client::grpc
