#pragma once
// The one abort for a broken internal invariant: a condition our own code
// guarantees and that no input can produce. It prints where (file, line and
// function of our code) and a short reason to stderr, then aborts, so a core
// dump or a sanitizer report points at the broken promise rather than at a
// later crash. Input errors are never invariants: they travel as results.
//
//   OSLAYER_INVARIANT(cond, "reason")   aborts when cond is false
//   oslayer::invariant::fail("reason")  aborts unconditionally (same report)
//
// Header-only so every layer can use it without a link edge.

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace oslayer::invariant {

[[noreturn]] inline void fail(std::string_view reason,
                              std::source_location where = std::source_location::current()) noexcept {
  std::fprintf(stderr, "vesk: internal invariant broken at %s:%u in %s: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(),
               static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool cond, std::string_view reason,
                  std::source_location where = std::source_location::current()) noexcept {
  if (!cond) [[unlikely]]
    fail(reason, where);
}

}  // namespace oslayer::invariant

#define OSLAYER_INVARIANT(cond, reason)                                                    \
  do {                                                                                     \
    if (!(cond)) [[unlikely]]                                                              \
      ::oslayer::invariant::fail(reason, ::std::source_location::current());               \
  } while (false)
