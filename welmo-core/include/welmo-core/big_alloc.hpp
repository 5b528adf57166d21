#pragma once
// Storage for the frame's big per-node lists (a record per node, kept and
// reused from frame to frame): from 1 MiB on, whole 2 MiB pages the kernel
// is asked to back with huge pages. A frame of a big screen reaches a few
// nodes of each list at random, and with 4 KiB pages nearly every such
// reach also misses the TLB; one huge page covers 512 of them. Smaller
// lists come from the ordinary heap. Each big list starts at its own
// distance past its pages' boundary (a multiple of the line size), so that
// the lists a pass indexes side by side do not all fall into the same
// cache sets.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "oslayer/mmap.hpp"

namespace welmo_core::big_alloc {

// Lists of at least this many bytes take the big pages.
inline constexpr std::size_t kThreshold = std::size_t{1} << 20;
// The most alignment a big list's element may ask for.
inline constexpr std::size_t kMaxAlign = 64;

namespace detail {
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Distances past the pages' boundary: a line for the block's start, then
// one of eight steps of a page and a line.
inline constexpr std::size_t kSteps = 8;
inline constexpr std::size_t kStep = 4096 + kMaxAlign;
inline std::atomic<std::uint32_t> next_colour{0};
}  // namespace detail

// `bytes` (at least kThreshold) aligned to kMaxAlign; null when there is no
// memory. Given back by release_big alone.
[[nodiscard]] inline void* allocate_big(std::size_t bytes) noexcept {
  using namespace detail;
  const std::size_t at = kMaxAlign + (next_colour.fetch_add(1, std::memory_order_relaxed) % kSteps) * kStep;
  if (bytes > static_cast<std::size_t>(-1) - at - kHugePage) return nullptr;
  const std::size_t total = (at + bytes + kHugePage - 1) / kHugePage * kHugePage;
  auto* const base = static_cast<std::byte*>(std::aligned_alloc(kHugePage, total));
  if (base == nullptr) return nullptr;
  oslayer::mmap::advise_huge_pages(base, total);
  std::byte* const p = base + at;
  // The block's start, in the line before the list.
  std::memcpy(p - sizeof(base), &base, sizeof(base));
  return p;
}

inline void release_big(void* p) noexcept {
  if (p == nullptr) return;
  std::byte* base = nullptr;
  std::memcpy(&base, static_cast<std::byte*>(p) - sizeof(base), sizeof(base));
  std::free(base);
}

template <class T>
struct Allocator {
  static_assert(alignof(T) <= kMaxAlign);
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: converting, as allocators are

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    void* p = allocate_big(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  // The same n as allocate was given, which tells the two kinds apart.
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kThreshold) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      release_big(p);
    }
  }
  template <class U>
  friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace welmo_core::big_alloc
