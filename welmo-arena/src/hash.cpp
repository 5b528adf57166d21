/*
 * Hashes inputs longer than 16 bytes: above 48, three lanes each take 16 bytes per round and are
 * merged by XOR, then 16-byte steps lead to the finish.
 */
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

}  // namespace

std::uint64_t detail::hash_long_bytes(const std::byte* const base, const std::size_t n, std::uint64_t seed) noexcept {
  std::uint64_t s = hash_start(seed);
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
  // At least 1 byte stays uncounted, and the final reads reach back from there. For n = 100, two
  // rounds leave p at 96 and i = 4, so bytes 84 to 99 are read.
  while (i > 16) {
    s = fold_mul(read64(p) ^ kSecret1, read64(p + 8) ^ s);
    p += 16;
    i -= 16;
  }
  // The last 16 bytes of the input, possibly overlapping consumed ones.
  return hash_finish(read64(p + i - 16), read64(p + i - 8), s, n);
}

}  // namespace welmo_arena::hash
