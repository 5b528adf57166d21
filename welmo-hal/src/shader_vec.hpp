/*
 * Lets shader code be written as ordinary C++ expressions on small value types. One macro
 * generates the arithmetic for each vector type, and two more lift the scalar intrinsics to
 * vectors, so the scalar forms have to be declared first. Nothing here keeps state; textures are
 * reached only through the bindings passed to SampleLevel. The NaN rule of min and max carries
 * into clamp and saturate, and the programs' coverage arithmetic builds on it.
 */
#pragma once
// A small HLSL-like vector library for the renderer's programs written in
// C++ (shader_programs.cpp): float2/3/4 with component-wise arithmetic, the
// intrinsics the programs use, a fixed set of swizzles as member functions
// (v.xy(), v.zw(), v.xyz(), v.rgb()), and SampleLevel over the stand-in
// device's bindings. min and max follow HLSL and return the other operand
// when one is NaN.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "oslayer/d3d11/programs.hpp"

namespace welmo_hal::d3d11::shader {

// The one-value constructor is explicit in all three types, so a float does not turn into a vector
// unnoticed: max(v, 0.0f) on a vector fails to compile and needs float2(0.0f). The arithmetic
// operators accept a plain float through their own overloads.
struct float2 {
  float x = 0, y = 0;
  constexpr float2() = default;
  constexpr float2(float a, float b) : x(a), y(b) {}
  constexpr explicit float2(float s) : x(s), y(s) {}
  constexpr float2 yx() const { return {y, x}; }
};

struct float3 {
  float x = 0, y = 0, z = 0;
  constexpr float3() = default;
  constexpr float3(float a, float b, float c) : x(a), y(b), z(c) {}
  constexpr explicit float3(float s) : x(s), y(s), z(s) {}
  constexpr float2 xy() const { return {x, y}; }
};

struct float4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr float4() = default;
  constexpr float4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
  constexpr float4(float3 v, float d) : x(v.x), y(v.y), z(v.z), w(d) {}
  constexpr float4(float2 a, float2 b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
  constexpr explicit float4(float s) : x(s), y(s), z(s), w(s) {}
  constexpr float2 xy() const { return {x, y}; }
  constexpr float2 zw() const { return {z, w}; }
  constexpr float3 xyz() const { return {x, y, z}; }
  constexpr float3 rgb() const { return {x, y, z}; }
};

// The second argument is the name of a list macro, which expands once an operator follows it:
// WELMO_SHADER_2(+) becomes a.x + b.x, a.y + b.y. Products are component-wise; use dot for the
// inner product. Division does not check for zero, so callers bound the divisor.
#define WELMO_SHADER_OPS(T, ...)                                                                   \
  constexpr T operator+(T a, T b) { return {__VA_ARGS__(+)}; }                                    \
  constexpr T operator-(T a, T b) { return {__VA_ARGS__(-)}; }                                    \
  constexpr T operator*(T a, T b) { return {__VA_ARGS__(*)}; }                                    \
  constexpr T operator/(T a, T b) { return {__VA_ARGS__(/)}; }                                    \
  constexpr T operator*(T a, float s) { return a * T(s); }                                        \
  constexpr T operator*(float s, T a) { return T(s) * a; }                                        \
  constexpr T operator/(T a, float s) { return a / T(s); }                                        \
  constexpr T operator+(T a, float s) { return a + T(s); }                                        \
  constexpr T operator-(T a, float s) { return a - T(s); }                                        \
  constexpr T operator-(float s, T a) { return T(s) - a; }                                        \
  constexpr T operator-(T a) { return T(0.0f) - a; }
// The order of the components must match the constructors, because the lists fill a braced return
// value.
#define WELMO_SHADER_2(op) a.x op b.x, a.y op b.y
#define WELMO_SHADER_3(op) a.x op b.x, a.y op b.y, a.z op b.z
#define WELMO_SHADER_4(op) a.x op b.x, a.y op b.y, a.z op b.z, a.w op b.w
WELMO_SHADER_OPS(float2, WELMO_SHADER_2)
WELMO_SHADER_OPS(float3, WELMO_SHADER_3)
WELMO_SHADER_OPS(float4, WELMO_SHADER_4)
#undef WELMO_SHADER_2
#undef WELMO_SHADER_3
#undef WELMO_SHADER_4
#undef WELMO_SHADER_OPS

// Scalar intrinsics.
// Inline compares rather than fmin/fmax, which are library calls here.
inline float min(float a, float b) { return (a <= b || b != b) ? a : b; }
// When a is NaN both tests fail and b is returned; when b is NaN the second test picks a. Only two
// NaNs give NaN.
inline float max(float a, float b) { return (a >= b || b != b) ? a : b; }
// NaN becomes lo, because max runs first, so saturate turns NaN into 0. If lo is above hi the
// result is hi.
inline float clamp(float v, float lo, float hi) { return min(max(v, lo), hi); }
inline float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
// t is not limited to 0..1; values outside it extrapolate.
inline float lerp(float a, float b, float t) { return a + t * (b - a); }
inline float step(float edge, float v) { return v >= edge ? 1.0f : 0.0f; }
inline float smoothstep(float lo, float hi, float v) {
  // With lo equal to hi this acts as a step: the division gives an infinity, or NaN at the edge
  // itself, which saturate turns into 0.
  const float t = saturate((v - lo) / (hi - lo));
  return t * t * (3.0f - 2.0f * t);
}
// Uses floor and not truncation, so negative input wraps upwards: -0.25 gives 0.75.
inline float frac(float v) { return v - std::floor(v); }
inline float abs(float v) { return std::fabs(v); }

// Component-wise forms.
#define WELMO_SHADER_MAP1(name, f)                                                            \
  inline float2 name(float2 a) { return {f(a.x), f(a.y)}; }                                   \
  inline float3 name(float3 a) { return {f(a.x), f(a.y), f(a.z)}; }                           \
  inline float4 name(float4 a) { return {f(a.x), f(a.y), f(a.z), f(a.w)}; }
// The calls to f take floats and so pick the scalar overload, even where `name` and f are the same
// word.
#define WELMO_SHADER_MAP2(name, f)                                                            \
  inline float2 name(float2 a, float2 b) { return {f(a.x, b.x), f(a.y, b.y)}; }               \
  inline float3 name(float3 a, float3 b) { return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z)}; }  \
  inline float4 name(float4 a, float4 b) { return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w)}; }
WELMO_SHADER_MAP1(saturate, saturate)
WELMO_SHADER_MAP1(abs, abs)
WELMO_SHADER_MAP1(frac, frac)
WELMO_SHADER_MAP2(min, min)
WELMO_SHADER_MAP2(max, max)
#undef WELMO_SHADER_MAP1
#undef WELMO_SHADER_MAP2

template <class V>
inline V clamp(V v, V lo, V hi) {
  // All three arguments must have the same vector type; float calls go to the scalar overload
  // above.
  return min(max(v, lo), hi);
}
template <class V>
inline V lerp(V a, V b, float t) {
  return a + (b - a) * t;
}

inline float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(float2 a) { return std::sqrt(dot(a, a)); }

// SampleLevel(s0, uv, 0) of the texture at slot t`slot`.
inline float4 SampleLevel(const oslayer::d3d11::standin::Bindings& bound, std::uint32_t slot, float2 uv) {
  // Turns the device's array into a float4 so that the swizzles and operators apply. The
  // coordinate is passed on unchanged, so programs that must stay within an atlas rectangle clamp
  // it beforehand.
  const oslayer::d3d11::standin::Float4 v = bound.sample_level(slot, uv.x, uv.y);
  return {v[0], v[1], v[2], v[3]};
}

}  // namespace welmo_hal::d3d11::shader
