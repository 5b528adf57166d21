#pragma once
// Saturating numeric conversions, the one place the project turns floats into
// integers. A plain static_cast from a float that is NaN, infinite or out of
// the target's range is undefined behaviour in C++; these helpers give every
// caller the same defined answer instead: NaN becomes 0 and every other value
// is clamped to the target range.
//
//   sat_cast<T>(x)   truncate toward zero, then saturate
//   sat_round<T>(x)  round halves away from zero, then saturate
//   sat_floor<T>(x), sat_ceil<T>(x)
//   sat_add / sat_sub / sat_mul  integer arithmetic clamped at the type's range
//   round_away(x)    std::round's result, float to float, without a library call
//
// Header-only so every layer (oslayer upwards) can use it without a link edge.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace oslayer::numeric {

// Float to integer, truncating toward zero. NaN -> 0, below range -> min,
// above range (including +inf) -> max.
template <std::integral To, std::floating_point From>
constexpr To sat_cast(From x) noexcept {
  if (x != x) return To{0};  // NaN
  constexpr int digits = std::numeric_limits<To>::digits;
  // 2^digits is one past To's maximum and is exact in every binary float
  // format, so comparing against it never rounds the bound itself.
  constexpr From upper = static_cast<From>(std::uintmax_t{1} << (digits - 1)) * From{2};
  if (x >= upper) return std::numeric_limits<To>::max();
  if constexpr (std::is_signed_v<To>) {
    // -2^digits is exactly To's minimum.
    if (x <= -upper) return std::numeric_limits<To>::min();
  } else {
    // Values in (-1, 0) truncate to 0 and are fine; anything lower is not.
    if (x <= From{0}) return To{0};
  }
  return static_cast<To>(x);
}

// Integer to integer, clamped to To's range.
template <std::integral To, std::integral From>
constexpr To sat_cast(From x) noexcept {
  if (std::cmp_less(x, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(x, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(x);
}

// Halves round away from zero (std::round), then saturate.
template <std::integral To, std::floating_point From>
inline To sat_round(From x) noexcept {
  return sat_cast<To>(std::round(x));
}

template <std::integral To, std::floating_point From>
inline To sat_floor(From x) noexcept {
  return sat_cast<To>(std::floor(x));
}

template <std::integral To, std::floating_point From>
inline To sat_ceil(From x) noexcept {
  return sat_cast<To>(std::ceil(x));
}

template <std::integral T>
constexpr T sat_add(T a, T b) noexcept {
  T r{};
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <std::integral T>
constexpr T sat_sub(T a, T b) noexcept {
  T r{};
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return T{0};
  }
}

template <std::integral T>
constexpr T sat_mul(T a, T b) noexcept {
  T r{};
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// A finite float or the fallback: for values that must not carry NaN or an
// infinity further (sizes, positions).
template <std::floating_point F>
constexpr F finite_or(F x, F fallback) noexcept {
  return (x - x == F{0}) ? x : fallback;
}

// std::round to the bit (signed zeros, NaN and infinities included), inlined:
// the library call is the cost of loops that place a glyph or a pixel per
// step. Below 2^(digits - 1) the truncated value fits the integer type and
// the fraction x - trunc(x) is exact; from there up every value is integral.
template <std::floating_point F>
inline F round_away(F x) noexcept {
  using I = std::conditional_t<(std::numeric_limits<F>::digits <= 31), std::int32_t, std::int64_t>;
  constexpr F kIntegral = static_cast<F>(std::uintmax_t{1} << (std::numeric_limits<F>::digits - 1));
  if (!(std::fabs(x) < kIntegral)) return x;
  const F t = static_cast<F>(static_cast<I>(x));
  const F fraction = x - t;
  F r = t;
  if (fraction >= F{0.5}) {
    r = t + F{1};
  } else if (fraction <= F{-0.5}) {
    r = t - F{1};
  }
  return std::copysign(r, x);
}

}  // namespace oslayer::numeric
