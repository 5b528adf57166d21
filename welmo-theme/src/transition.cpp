/*
 * Blends one theme record into another over a fixed time. ThemeTransition keeps the theme shown
 * now, the two ends of the running blend and a progress from 0 to 1. start() fixes the ends and
 * converts their colours to Oklab, step() advances progress and recomputes the shown theme, and
 * jump() puts a theme in place without a blend. The work of one frame is in lerp_theme, which
 * mixes the token table field by field and then treats the glass fills and the liquid glass apart.
 * Its caches must belong to the two records it is given.
 */
#include "welmo-theme/transition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace welmo_theme::transition {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// What liquid glass blends from or to on a side that has none.
constexpr tokens::DavazeZirov kNeutralGlass{1, 0, 0, 1, 0, 0, 1, 1};

struct Bounds {
  float lo = -kInf;
  float hi = kInf;
};

// The range a blended float token is kept in, by its flattened name.
Bounds bounds_for(std::string_view name) {
  const auto is = [name](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (name.ends_with(".shadow_sigma") || name.ends_with(".noise_dither_strength")) return {0, kInf};
  if (name.starts_with("control_heights.")) return {1, kInf};
  if (name.starts_with("squircle_radii.") || name.starts_with("space_scale.") ||
      is({"radius_popover", "radius_modal", "menu_bar_height", "window_title_height", "row_height",
          "focus_ring_width"}))
    return {0, kInf};
  if (is({"text_scale", "density_scale", "tv_focus_scale"})) return {0.1f, kInf};
  if (name.starts_with("font_sizes.") || name == "line_height_ratio") return {1, kInf};
  if (name.ends_with(".omega0")) return {0.1f, kInf};
  if (name.ends_with(".zeta")) return {0.05f, 10};
  if (name == "disabled_opacity") return {0, 1};
  // A name matched by no rule gets the infinite range, so its blended value passes the clamp
  // unchanged.
  return {};
}

// Per token-table entry; only the float entries are read.
const std::vector<Bounds>& float_bounds() {
  static const std::vector<Bounds> table = [] {
    std::vector<Bounds> out;
    // Non-float fields get an entry too, so that index i here matches field i in lerp_theme.
    for (const tokens::TokenField& f : tokens::token_fields()) out.push_back(bounds_for(f.name));
    return out;
  }();
  return table;
}

// The a == b test returns the value exactly and keeps two equal infinities from turning into NaN
// through inf - inf. A t outside 0..1 extrapolates.
float blend(float a, float b, float t) noexcept { return a == b ? a : a + (b - a) * t; }

float unit_alpha(float a) noexcept { return std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f; }

bool has_liquid_glass(const tokens::ThemeTokens& t) noexcept { return t.enable_liquid_glass && !t.reduced_transparency; }

}  // namespace

std::uint32_t lerp_color_oklab(const Oklab& start, const Oklab& target, float t) noexcept {
  if (t >= 0 && t <= 1) return welmo_math::color::oklab_to_rgba8(welmo_math::color::mix_oklab(start, target, t));
  // Outside 0..1 the blend extrapolates, so alpha has to be clamped again: 0.8 to 1 at t 1.5 gives
  // 1.1, cut to 1.
  const float alpha = std::clamp(blend(unit_alpha(start.alpha), unit_alpha(target.alpha), t), 0.0f, 1.0f);
  // Written as a negated comparison so that a NaN alpha returns 0 as well.
  if (!(alpha > 1e-6f)) return 0;
  return welmo_math::color::oklab_to_rgba8({std::clamp(blend(start.l, target.l, t), 0.0f, 1.0f),
                                     blend(start.a, target.a, t), blend(start.b, target.b, t), alpha});
}

tokens::DavazeZirov lerp_liquid_glass(const tokens::DavazeZirov& start, const tokens::DavazeZirov& target, float t) noexcept {
  // A NaN t fails the comparison too and gives the start.
  if (!(t > 0)) return start;
  if (t >= 1) return target;
  using Member = float tokens::DavazeZirov::*;
  static constexpr Member kMembers[] = {
      &tokens::DavazeZirov::vibrancy_saturation, &tokens::DavazeZirov::refraction_px, &tokens::DavazeZirov::dispersion_px,
      &tokens::DavazeZirov::bevel_width_px,      &tokens::DavazeZirov::fresnel_gain,  &tokens::DavazeZirov::adaptive_luma,
      &tokens::DavazeZirov::scale_factor,        &tokens::DavazeZirov::blur_spread,
  };
  tokens::DavazeZirov out;
  for (Member m : kMembers) {
    const float a = start.*m, b = target.*m;
    const bool fa = std::isfinite(a), fb = std::isfinite(b);
    // If one side is not finite, the finite side holds for the whole blend: 4 against NaN stays 4.
    // The neutral value stands in when neither side is finite.
    out.*m = fa && fb ? blend(a, b, t) : fa ? a : fb ? b : kNeutralGlass.*m;
  }
  return out;
}

tokens::ThemeTokens lerp_theme(const palette::ThemeOklabCache& start_cache, const palette::ThemeOklabCache& target_cache,
                       const tokens::ThemeTokens& start, const tokens::ThemeTokens& target, float t) noexcept {
  if (!(t > 0)) return start;
  if (t >= 1) return target;
  // Flags and the unnamed bytes switch at the midpoint; every named value
  // below is blended over this copy.
  tokens::ThemeTokens out = t < 0.5f ? start : target;

  const auto fields = tokens::token_fields();
  const std::vector<Bounds>& bounds = float_bounds();
  // Counts colour fields alone, because the caches hold the colours packed in table order.
  // Indexing them with i would go wrong after the first field of another type.
  std::size_t color = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const tokens::TokenField& f = fields[i];
    switch (f.type) {
      case tokens::TokenType::Color:
        f.ref<std::uint32_t>(out) = lerp_color_oklab(start_cache.colors[color], target_cache.colors[color], t);
        ++color;
        break;
      case tokens::TokenType::Float:
        // With t strictly between 0 and 1, the bounds act when an end is itself out of range:
        // disabled_opacity from 0.4 to 2 at t 0.5 gives 1.2, held at 1.
        f.ref<float>(out) =
            std::min(std::max(blend(f.ref<float>(start), f.ref<float>(target), t), bounds[i].lo), bounds[i].hi);
        break;
      case tokens::TokenType::Byte: {
        const float v = blend(f.ref<std::uint8_t>(start), f.ref<std::uint8_t>(target), t);
        // Rounds instead of truncating: 10 to 13 at t 0.5 is 11.5 and becomes 12.
        f.ref<std::uint8_t>(out) = static_cast<std::uint8_t>(std::min(std::round(std::max(v, 0.0f)), 255.0f));
        break;
      }
      case tokens::TokenType::Flag:
      case tokens::TokenType::ColorBlindMode:
        break;  // switched with the copy above
    }
  }

  // Turning reduced transparency on: the glass fills become opaque over the
  // transition while their colours still move in Oklab.
  if (target.reduced_transparency && !start.reduced_transparency) {
    // Keeps the blended colour bytes but runs alpha from the start's own value to 255, so the
    // target's alpha plays no part: 100 at t 0.5 gives 177.5, rounded to 178.
    const auto opaque_towards = [t](std::uint32_t blended, std::uint32_t from) {
      const float a = static_cast<float>(from >> 24);
      const auto alpha = static_cast<std::uint32_t>(std::round(a + (255.0f - a) * t));
      return (blended & 0x00FFFFFFu) | std::min(alpha, 255u) << 24;
    };
    tokens::GlassSurface tokens::ThemeTokens::*const groups[] = {&tokens::ThemeTokens::glass_surface_0, &tokens::ThemeTokens::glass_surface_1,
                                                &tokens::ThemeTokens::glass_surface_2, &tokens::ThemeTokens::glass_surface_3,
                                                &tokens::ThemeTokens::glass_floating};
    for (auto g : groups) {
      (out.*g).fill_top = opaque_towards((out.*g).fill_top, (start.*g).fill_top);
      (out.*g).fill_bottom = opaque_towards((out.*g).fill_bottom, (start.*g).fill_bottom);
    }
  }

  out.glass_liquid = lerp_liquid_glass(has_liquid_glass(start) ? start.glass_liquid : kNeutralGlass,
                                       has_liquid_glass(target) ? target.glass_liquid : kNeutralGlass, t);
  return out;
}

ThemeTransition::ThemeTransition(const tokens::ThemeTokens& initial) noexcept
    : current_(initial), from_(initial), to_(initial) {}

void ThemeTransition::start(const tokens::ThemeTokens& to, bool immediate) noexcept {
  if (immediate || current_.reduced_motion || to.reduced_motion) {
    jump(to);
    return;
  }
  // Starting from the shown record lets a new target arrive in mid-blend without a visible jump.
  from_ = current_;
  to_ = to;
  from_cache_ = palette::theme_colors_to_oklab(from_);
  to_cache_ = palette::theme_colors_to_oklab(to_);
  caches_valid_ = true;
  progress_ = 0;
}

void ThemeTransition::jump(const tokens::ThemeTokens& tokens) noexcept {
  // step() passes to_ itself; the chain assigns right to left, so to_ takes its own value before
  // the other two are overwritten.
  current_ = from_ = to_ = tokens;
  caches_valid_ = false;
  progress_ = 1;
}

// Returns true when current_ was rewritten, the final frame included, and false once the
// transition is at rest.
bool ThemeTransition::step(float dt, float rate) noexcept {
  if (progress_ >= 1) return false;
  if (current_.reduced_motion || to_.reduced_motion) {
    jump(to_);
    return true;
  }
  if (!(std::isfinite(rate) && rate > 0)) rate = 1;
  if (std::isfinite(dt) && dt > 0) {
    // In double, so ten frames of 0.026 s reach exactly 1 at rate 1.
    const double next = double{progress_} + double{rate} * double{dt} / double{kTransitionSeconds};
    progress_ = static_cast<float>(std::clamp(next, 0.0, 1.0));
  } else {
    // A dt that is zero, negative or not finite completes the transition.
    progress_ = 1;
  }
  if (progress_ >= 1) {
    // The end is copied from to_ and not blended, so the final theme equals the target exactly.
    jump(to_);
    return true;
  }
  if (!caches_valid_) {
    from_cache_ = palette::theme_colors_to_oklab(from_);
    to_cache_ = palette::theme_colors_to_oklab(to_);
    caches_valid_ = true;
  }
  // Blends from the fixed ends and not from the previous frame, so rounding does not add up over
  // the run.
  current_ = lerp_theme(from_cache_, to_cache_, from_, to_, ease(progress_));
  return true;
}

}  // namespace welmo_theme::transition
