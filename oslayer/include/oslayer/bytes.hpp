#pragma once
// Byte-order loads and stores, the one place the project reads and writes
// fixed-width integers in a byte buffer. Every on-disk and on-wire format of
// the project fixes its byte order, so callers name it: le (little-endian) or
// be (big-endian). The loads compile to a single move (plus a byte swap for the
// other order) at -O1 and above, because std::memcpy of a fixed size is an
// intrinsic; unaligned pointers are fine.
//
//   load_le<T>(p), load_be<T>(p)        T is an unsigned integer type
//   store_le(p, v), store_be(p, v)
//   load_le16/32/64, load_be16/32/64, store_le16/32/64, store_be16/32/64
//
// Header-only so every layer can use it without a link edge.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace oslayer::bytes {

template <std::unsigned_integral T>
constexpr T byteswap(T v) noexcept {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(v));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(v));
  } else {
    static_assert(sizeof(T) == 8);
    return static_cast<T>(__builtin_bswap64(v));
  }
}

template <std::unsigned_integral T>
inline T load_le(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byteswap(v);
  return v;
}

template <std::unsigned_integral T>
inline T load_be(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = byteswap(v);
  return v;
}

template <std::unsigned_integral T>
inline void store_le(void* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

template <std::unsigned_integral T>
inline void store_be(void* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t load_le16(const void* p) noexcept { return load_le<std::uint16_t>(p); }
inline std::uint32_t load_le32(const void* p) noexcept { return load_le<std::uint32_t>(p); }
inline std::uint64_t load_le64(const void* p) noexcept { return load_le<std::uint64_t>(p); }
inline std::uint16_t load_be16(const void* p) noexcept { return load_be<std::uint16_t>(p); }
inline std::uint32_t load_be32(const void* p) noexcept { return load_be<std::uint32_t>(p); }
inline std::uint64_t load_be64(const void* p) noexcept { return load_be<std::uint64_t>(p); }

inline void store_le16(void* p, std::uint16_t v) noexcept { store_le(p, v); }
inline void store_le32(void* p, std::uint32_t v) noexcept { store_le(p, v); }
inline void store_le64(void* p, std::uint64_t v) noexcept { store_le(p, v); }
inline void store_be16(void* p, std::uint16_t v) noexcept { store_be(p, v); }
inline void store_be32(void* p, std::uint32_t v) noexcept { store_be(p, v); }
inline void store_be64(void* p, std::uint64_t v) noexcept { store_be(p, v); }

}  // namespace oslayer::bytes
