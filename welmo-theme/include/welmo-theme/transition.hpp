#pragma once
// Theme transitions: when the theme changes, frames are drawn for a short
// time with a token set blended between the old and the new one. Colours are
// blended in Oklab with premultiplied alpha from caches built once per
// transition; per frame only the blends and the conversions back run. Flags
// and the unnamed bytes switch at the midpoint.

#include <cstdint>

#include "welmo-math/color.hpp"
#include "welmo-theme/palette.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_theme::transition {

using welmo_math::color::Oklab;

// Blend of two cached colours with premultiplied alpha, back to packed form.
// For t outside 0..1 (which lerp_theme never passes) the blend is straight.
[[nodiscard]] std::uint32_t lerp_color_oklab(const Oklab& start, const Oklab& target, float t) noexcept;

// Linear blend of the eight material values; start for t <= 0, target for
// t >= 1. A value that is not finite on one side takes the other side's,
// and the neutral value when neither is finite.
[[nodiscard]] tokens::DavazeZirov lerp_liquid_glass(const tokens::DavazeZirov& start, const tokens::DavazeZirov& target, float t) noexcept;

// The token set at t between start (t = 0 or NaN, returned exactly) and
// target (t = 1, returned exactly); the caches are theme_colors_to_oklab of
// the two sets.
[[nodiscard]] tokens::ThemeTokens lerp_theme(const palette::ThemeOklabCache& start_cache, const palette::ThemeOklabCache& target_cache,
                                     const tokens::ThemeTokens& start, const tokens::ThemeTokens& target, float t) noexcept;

// Seconds a transition takes at rate 1.
inline constexpr float kTransitionSeconds = 0.26f;

// One window's theme: the set on screen and, while a transition runs, the
// sets it blends between. The runner's main window and each secondary
// viewport keep one.
class ThemeTransition {
 public:
  explicit ThemeTransition(const tokens::ThemeTokens& initial) noexcept;

  // Starts blending from the set on screen towards `to`. Immediate changes,
  // and changes where either side asks for reduced motion, land at once.
  void start(const tokens::ThemeTokens& to, bool immediate) noexcept;
  // Puts `tokens` on screen at once, ending any transition.
  void jump(const tokens::ThemeTokens& tokens) noexcept;

  // Advances a running transition by one frame of `dt` seconds at `rate`
  // (0.5 slows it to twice the time). A dt that is not a positive finite
  // number completes it. True when the set on screen changed, so the frame
  // needs drawing; false when nothing runs.
  bool step(float dt, float rate = 1.0f) noexcept;

  [[nodiscard]] bool running() const noexcept { return progress_ < 1.0f; }
  // Linear progress 0..1 (1 when nothing runs).
  [[nodiscard]] float progress() const noexcept { return progress_; }
  [[nodiscard]] const tokens::ThemeTokens& current() const noexcept { return current_; }
  [[nodiscard]] const tokens::ThemeTokens& target() const noexcept { return to_; }

 private:
  tokens::ThemeTokens current_;
  tokens::ThemeTokens from_;
  tokens::ThemeTokens to_;
  palette::ThemeOklabCache from_cache_;
  palette::ThemeOklabCache to_cache_;
  bool caches_valid_ = false;
  float progress_ = 1.0f;
};

// Smoothstep easing p^2 (3 - 2p) of a progress in 0..1.
[[nodiscard]] constexpr float ease(float p) noexcept { return p * p * (3.0f - 2.0f * p); }

}  // namespace welmo_theme::transition
