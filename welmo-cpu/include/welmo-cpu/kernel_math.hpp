#pragma once
// The scalar numerics the shading kernel shares with the GPU back end's
// programs: the approximation of e^-x and the NaN rules of its minimum,
// maximum and clamp. Pure; any thread.

namespace welmo_cpu::kernel_math {

// e^-x for x >= 0: 0 from 20 on and for non-finite x, 1 for x <= 0.
[[nodiscard]] float fast_exp_neg(float x) noexcept;
// x^2 (3 - 2x) on x already in 0..1.
[[nodiscard]] inline float smoothstep01(float x) noexcept { return x * x * (3.0f - 2.0f * x); }
// fmax and fmin as the kernels use them: a NaN operand gives the other one.
// Inline, where the library functions are calls on the baseline target.
[[nodiscard]] inline float max_num(float a, float b) noexcept { return a > b ? a : (b == b ? b : a); }
[[nodiscard]] inline float min_num(float a, float b) noexcept { return a < b ? a : (b == b ? b : a); }
// Clamp to 0..1; NaN gives 0.
[[nodiscard]] inline float clamp01(float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

}  // namespace welmo_cpu::kernel_math
