#pragma once
// Blake3Hash names chunks, leaves, manifests and whole files. Compression is the
// codec byte stored beside every chunk.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_core::hash {

struct Blake3Hash {
  static constexpr std::size_t size = 32;
  std::array<std::uint8_t, size> bytes{};

  // Exactly 32 bytes, else InvalidArgument "Expected 32-byte BLAKE3 hash, got {} bytes".
  static CoreResult<Blake3Hash> from_slice(std::span<const std::uint8_t> bytes);
  static CoreResult<Blake3Hash> from_hex(std::string_view text);
  std::string to_hex() const;     // 64 lower-case digits
  std::string short_hex() const;  // first 12 digits

  const std::uint8_t* data() const { return bytes.data(); }
  friend auto operator<=>(const Blake3Hash&, const Blake3Hash&) = default;
  friend bool operator==(const Blake3Hash&, const Blake3Hash&) = default;
};

// Incremental BLAKE3 (unkeyed, 32-byte output). Any split of the input into
// update calls gives the digest of the whole.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }
  // Same result as update; large inputs are hashed on every core at once (the
  // eager team of oslayer/parallel, or the data-parallel pool when the caller
  // is a pool task). The calling thread only helps with this hash while it waits.
  void update_parallel(std::span<const std::uint8_t> data);
  Blake3Hash finalize() const;
  void reset();

 private:
  // Chaining-value stack and the partial chunk; layout private to blake3.cpp.
  alignas(16) std::uint8_t state_[1912];
};

// One pass on the calling thread (SIMD where the CPU has it).
Blake3Hash blake3_digest(std::span<const std::uint8_t> data);
inline Blake3Hash blake3_digest(std::string_view data) {
  return blake3_digest(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}
// The same digest; inputs of 1 MiB and more are hashed on every core at once,
// as update_parallel hashes them.
Blake3Hash blake3_digest_parallel(std::span<const std::uint8_t> data);

enum class Compression : std::uint8_t { Raw = 0, Zstd = 1 };

// 0 Raw, 1 Zstd; anything else IntegrityMismatch {expected "0 or 1", actual the byte}.
CoreResult<Compression> compression_from_byte(std::uint8_t byte);

}  // namespace vesk_core::hash

template <>
struct std::hash<vesk_core::hash::Blake3Hash> {
  std::size_t operator()(const vesk_core::hash::Blake3Hash& h) const noexcept {
    // The bytes are already uniformly distributed.
    std::size_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};
