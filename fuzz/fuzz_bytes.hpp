#pragma once
// The input of a fuzz target read as a stream: past the end every read gives
// zeros, so a target never has to check lengths before asking for a value.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk_fuzz {

struct FuzzBytes {
  const std::uint8_t* p;
  std::size_t n;

  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Big-endian, so short inputs still vary the low bits.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // Any bit pattern: NaN, infinities, subnormals, huge values.
  float raw_f32() { return std::bit_cast<float>(u32()); }
  // Up to len bytes of the input itself, as text.
  std::string_view take(std::size_t len) {
    if (len > n) len = n;
    const std::string_view s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

}  // namespace vesk_fuzz
