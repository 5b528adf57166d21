#pragma once
// The framework's 64-bit mixing step and byte hash. Widget ids, spring keys,
// draw-command content hashes and the state map's keys are all built from
// these two functions, so their results are part of the id scheme: changing a
// constant or a read order changes every id a screen produces.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace welmo_arena::hash {

// The four secret constants of the published wyhash function.
inline constexpr std::uint64_t kSecret0 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t kSecret1 = 0xe7037ed1a0b428dbULL;
inline constexpr std::uint64_t kSecret2 = 0x8ebc6af09c88c6e3ULL;
inline constexpr std::uint64_t kSecret3 = 0x589965cc75374cc3ULL;

// Low 64 bits XOR high 64 bits of the full 128-bit product.
[[nodiscard]] constexpr std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Starting value of the content hashes folded word by word with mix (the
// 64-bit golden ratio).
inline constexpr std::uint64_t kMixSeed = 0x9e3779b97f4a7c15ULL;

// One step of a content hash: folds the word v into the running hash h.
[[nodiscard]] constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  return fold_mul(h ^ kSecret1, v ^ kSecret2);
}

namespace detail {

[[nodiscard]] inline std::uint64_t read32(const std::byte* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// hash_bytes's start from the seed and its finish.
[[nodiscard]] constexpr std::uint64_t hash_start(std::uint64_t seed) noexcept {
  return seed ^ fold_mul(seed ^ kSecret0, kSecret1);
}
[[nodiscard]] constexpr std::uint64_t hash_finish(std::uint64_t a, std::uint64_t b, std::uint64_t s,
                                                  std::size_t n) noexcept {
  return fold_mul(fold_mul(a ^ kSecret1, b ^ s), static_cast<std::uint64_t>(n) ^ kSecret1);
}

// Inputs longer than 16 bytes (the 16- and 48-byte paths).
[[nodiscard]] std::uint64_t hash_long_bytes(const std::byte* base, std::size_t n, std::uint64_t seed) noexcept;

}  // namespace detail

// The wyhash core (4-, 16- and 48-byte paths) with the framework's own shorter
// finalisation. May return 0: id rules map that to 1 themselves. Up to 16
// bytes (labels, id texts) in line.
[[nodiscard]] inline std::uint64_t hash_bytes(std::span<const std::byte> bytes, std::uint64_t seed) noexcept {
  const std::byte* const base = bytes.data();
  const std::size_t n = bytes.size();
  if (n > 16) return detail::hash_long_bytes(base, n, seed);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 4) {
    const std::size_t q = (n >> 3) << 2;
    a = (detail::read32(base) << 32) | detail::read32(base + q);
    b = (detail::read32(base + n - 4) << 32) | detail::read32(base + n - 4 - q);
  } else if (n > 0) {
    a = (std::uint64_t{std::to_integer<std::uint8_t>(base[0])} << 16) |
        (std::uint64_t{std::to_integer<std::uint8_t>(base[n >> 1])} << 8) |
        std::uint64_t{std::to_integer<std::uint8_t>(base[n - 1])};
  }
  return detail::hash_finish(a, b, detail::hash_start(seed), n);
}

[[nodiscard]] inline std::uint64_t hash_bytes(std::string_view text, std::uint64_t seed) noexcept {
  return hash_bytes(std::as_bytes(std::span(text.data(), text.size())), seed);
}

// String keys that must not depend on the id scope (overlay animation
// keys): h = h * 31 + byte from the seed, wrapping; an empty text gives the
// seed.
[[nodiscard]] constexpr std::uint64_t hash31(std::string_view bytes, std::uint64_t seed) noexcept {
  std::uint64_t h = seed;
  for (const char c : bytes) h = h * 31 + static_cast<unsigned char>(c);
  return h;
}

// The published FNV-1a 64-bit hash; an empty text gives the offset basis.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
[[nodiscard]] constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnvOffset) noexcept {
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

// The map hash of fixed-width keys: every field, zero-extended to 64 bits, is
// folded in with a tag of its integer type, so that keys whose fields differ
// only in width hash apart. Field order is part of each key's definition.
class MapHash {
 public:
  static constexpr std::uint64_t kTag8 = 0x79340768dffe54ceULL;
  static constexpr std::uint64_t kTag16 = 0x585b39bcbc50cd62ULL;
  static constexpr std::uint64_t kTag32 = 0x73d3376ab3853930ULL;
  static constexpr std::uint64_t kTag64 = 0x31eb8069c6edd548ULL;
  static constexpr std::uint64_t kTagWord = 0xb67fbf668796224eULL;

  constexpr MapHash& u8(std::uint8_t v) noexcept { return fold(kTag8, v); }
  constexpr MapHash& u16(std::uint16_t v) noexcept { return fold(kTag16, v); }
  constexpr MapHash& u32(std::uint32_t v) noexcept { return fold(kTag32, v); }
  constexpr MapHash& u64(std::uint64_t v) noexcept { return fold(kTag64, v); }
  constexpr MapHash& word(std::uint64_t v) noexcept { return fold(kTagWord, v); }

  [[nodiscard]] constexpr std::uint64_t finish() const noexcept { return fold_mul(state_ ^ kSecret1, state_ ^ kSecret2); }

 private:
  constexpr MapHash& fold(std::uint64_t tag, std::uint64_t v) noexcept {
    state_ = fold_mul(state_ ^ tag, v ^ kSecret2);
    return *this;
  }
  std::uint64_t state_ = kSecret0;
};

}  // namespace welmo_arena::hash
