#pragma once
// A least-significant-bit-first reader over a byte buffer, as the WebP
// lossless format packs its bits. The 64-bit buffer is refilled one byte at a
// time, so a read never looks past the bytes it needs.

#include <cstdint>
#include <optional>
#include <span>

namespace welmo_text::bit_reader {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next n bits (n at most 32; 0 gives 0 at once). When the input ends
  // first it fails and keeps the bytes already taken in its buffer, so a
  // shorter read can still succeed afterwards. n above 32 fails too.
  [[nodiscard]] std::optional<std::uint32_t> read_bits(unsigned n) {
    if (n == 0) return 0u;
    if (n > 32) return std::nullopt;
    while (count_ < n) {
      if (pos_ >= bytes_.size()) return std::nullopt;
      buffer_ |= std::uint64_t{bytes_[pos_++]} << count_;
      count_ = static_cast<std::uint8_t>(count_ + 8);
    }
    const auto value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ = static_cast<std::uint8_t>(count_ - n);
    return value;
  }

  // Buffers as many further bytes as fit (up to 56 bits held), never
  // failing; the prefix-code decoders look ahead through peek() and take
  // what they used with consume().
  void fill() {
    while (count_ <= 56 && pos_ < bytes_.size()) {
      buffer_ |= std::uint64_t{bytes_[pos_++]} << count_;
      count_ = static_cast<std::uint8_t>(count_ + 8);
    }
  }
  // The buffered bits, the next one lowest; bits above buffered_bits() are 0.
  [[nodiscard]] std::uint64_t peek() const { return buffer_; }
  // Drops n bits already buffered (n <= buffered_bits()).
  void consume(unsigned n) {
    buffer_ >>= n;
    count_ = static_cast<std::uint8_t>(count_ - n);
  }

  // Bytes taken from the input so far (including those still buffered).
  [[nodiscard]] std::uint64_t byte_position() const { return pos_; }
  [[nodiscard]] unsigned buffered_bits() const { return count_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  std::uint8_t count_ = 0;
};

}  // namespace welmo_text::bit_reader
