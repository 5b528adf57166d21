// Asking for the cache lines of a record ahead of its use, for the passes
// that reach a few nodes of a big screen each frame: by the time the frame
// ends, their records are out of cache, and their lines then arrive one
// after the other where they could arrive together.
#pragma once

#include <cstddef>

namespace welmo_core::prefetch {

inline constexpr std::size_t kLine = 64;

// Every line of `bytes` bytes from `p` (a record's own lines when it is
// line-aligned).
[[gnu::always_inline]] inline void lines(const void* p, std::size_t bytes) noexcept {
  for (std::size_t at = 0; at < bytes; at += kLine) __builtin_prefetch(static_cast<const char*>(p) + at);
}

// The record a few places ahead in a list of indices (none past its end).
inline constexpr std::size_t kAhead = 4;

}  // namespace welmo_core::prefetch
