#include "welmo-arena/hash.hpp"

#include <bit>
#include <cstring>

namespace welmo_arena::hash {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

std::uint64_t read64(const std::byte* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint64_t read32(const std::byte* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

}  // namespace

std::uint64_t hash_bytes(std::span<const std::byte> bytes, std::uint64_t seed) noexcept {
  const std::byte* const base = bytes.data();
  const std::size_t n = bytes.size();
  std::uint64_t s = seed ^ fold_mul(seed ^ kSecret0, kSecret1);
  std::uint64_t a = 0;
  std::uint64_t b = 0;

  if (n <= 16) {
    if (n >= 4) {
      const std::size_t q = (n >> 3) << 2;
      a = (read32(base) << 32) | read32(base + q);
      b = (read32(base + n - 4) << 32) | read32(base + n - 4 - q);
    } else if (n > 0) {
      a = (std::uint64_t{std::to_integer<std::uint8_t>(base[0])} << 16) |
          (std::uint64_t{std::to_integer<std::uint8_t>(base[n >> 1])} << 8) |
          std::uint64_t{std::to_integer<std::uint8_t>(base[n - 1])};
    }
  } else {
    const std::byte* p = base;
    std::size_t i = n;
    if (i > 48) {
      std::uint64_t s1 = s;
      std::uint64_t s2 = s;
      do {
        s = fold_mul(read64(p) ^ kSecret1, read64(p + 8) ^ s);
        s1 = fold_mul(read64(p + 16) ^ kSecret2, read64(p + 24) ^ s1);
        s2 = fold_mul(read64(p + 32) ^ kSecret3, read64(p + 40) ^ s2);
        p += 48;
        i -= 48;
      } while (i > 48);
      s ^= s1 ^ s2;
    }
    while (i > 16) {
      s = fold_mul(read64(p) ^ kSecret1, read64(p + 8) ^ s);
      p += 16;
      i -= 16;
    }
    // The last 16 bytes of the input, possibly overlapping consumed ones.
    a = read64(p + i - 16);
    b = read64(p + i - 8);
  }
  return fold_mul(fold_mul(a ^ kSecret1, b ^ s), static_cast<std::uint64_t>(n) ^ kSecret1);
}

}  // namespace welmo_arena::hash
