/*
 * Measures contrast between packed 8-bit colours and moves colours in OKLCH lightness until they
 * are readable on a background. Translucent colours are composited before they are measured. Two
 * searches build on this: one steps a colour away from its background until both contrast measures
 * pass, the other aims at a luminance and then nudges the result. Status tones use the first, the
 * theme's accent the second, and both keep hue and chroma as far as they can.
 */
#include "welmo-theme/palette.hpp"

#include <algorithm>
#include <cmath>

namespace welmo_theme::palette {
namespace {

using welmo_math::color::LinearRgba;
using welmo_math::color::Oklch;

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

constexpr std::uint32_t alpha_of(std::uint32_t c) { return c >> 24; }
constexpr std::uint32_t with_alpha(std::uint32_t c, std::uint32_t alpha) { return (c & 0x00FFFFFFu) | alpha << 24; }
// Counts bytes from the low end, so 0 to 2 are the colour channels and 3 is alpha.
constexpr std::uint32_t channel(std::uint32_t c, int i) { return (c >> (8 * i)) & 0xFF; }

// APCA's luminance: the same linear channels, its own coefficients.
float apca_luminance(std::uint32_t c) noexcept {
  const LinearRgba l = LinearRgba::from_rgba8(c);
  float y = 0.2126729f * l.r + 0.7151522f * l.g + 0.072175f * l.b;
  // Soft clamp of near-black, as the APCA constants define it.
  if (y < 0.022f) y += std::pow(0.022f - y, 1.414f);
  return y;
}

Oklch to_oklch(std::uint32_t c) noexcept { return welmo_math::color::oklab_to_oklch(to_oklab(c)); }

// An OKLCH colour as 8-bit sRGB with the given alpha byte.
std::uint32_t from_oklch(float l, float c, float h, std::uint32_t alpha) noexcept {
  // The alpha of 1 given to the conversion is a placeholder; the byte passed in replaces it.
  return with_alpha(welmo_math::color::oklch_to_srgb({l, c, h, 1}).to_rgba8(), alpha);
}

// The ratio the colour shows on the background as drawn: translucent colours
// are composited first.
float drawn_ratio(std::uint32_t color, std::uint32_t background) noexcept {
  const std::uint32_t drawn = alpha_of(color) == 255 ? color : composite_over(color, background);
  return contrast_ratio(drawn, background);
}

float luminance_of(const LinearRgba& l) noexcept { return 0.2126f * l.r + 0.7152f * l.g + 0.0722f * l.b; }

}  // namespace

Oklab to_oklab(std::uint32_t color) noexcept { return welmo_math::color::linear_to_oklab(LinearRgba::from_rgba8(color)); }

float relative_luminance(std::uint32_t color) noexcept { return luminance_of(LinearRgba::from_rgba8(color)); }

// The order of the arguments does not matter. The added 0.05 keeps the divisor above zero and
// limits the ratio to 21: black on white is 1.05 / 0.05.
float contrast_ratio(std::uint32_t a, std::uint32_t b) noexcept {
  const float ya = relative_luminance(a), yb = relative_luminance(b);
  return (std::max(ya, yb) + 0.05f) / (std::min(ya, yb) + 0.05f);
}

// Signed, so the argument order matters: dark text on a light background is positive, light on
// dark negative. Black on white gives about 106.
float apca_contrast(std::uint32_t text, std::uint32_t background) noexcept {
  const float yt = apca_luminance(text), yb = apca_luminance(background);
  if (std::fabs(yb - yt) < 0.0005f) return 0;
  if (yt < yb) {
    const float s = (std::pow(yb, 0.56f) - std::pow(yt, 0.57f)) * 1.14f;
    // Weak contrast is cut to zero before the offset is taken off, so the result jumps from 0 to
    // about 7.3 at the threshold.
    return s < 0.1f ? 0.0f : (s - 0.027f) * 100.0f;
  }
  const float s = (std::pow(yb, 0.65f) - std::pow(yt, 0.62f)) * 1.14f;
  return s > -0.1f ? 0.0f : (s + 0.027f) * 100.0f;
}

std::uint32_t composite_over(std::uint32_t source, std::uint32_t destination) noexcept {
  const std::uint32_t as = alpha_of(source), ad = alpha_of(destination);
  if (as == 0) return destination;
  if (as == 255) return source;
  // An opaque destination stays opaque, so whole-number arithmetic is enough; adding 127 before
  // dividing by 255 rounds to nearest.
  if (ad == 255) {
    std::uint32_t out = 0xFF000000u;
    for (int i = 0; i < 3; ++i)
      out |= ((channel(source, i) * as + channel(destination, i) * (255 - as) + 127) / 255) << (8 * i);
    return out;
  }
  const float fs = static_cast<float>(as) / 255.0f, fd = static_cast<float>(ad) / 255.0f;
  // Two layers at alpha 128 give about 0.502 * 0.498 + 0.502 = 0.752, stored as 192.
  const float ao = fd * (1 - fs) + fs;
  if (ao <= 1e-6f) return 0;
  const auto to_byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
  std::uint32_t out = to_byte(ao * 255.0f) << 24;
  for (int i = 0; i < 3; ++i) {
    const float s = static_cast<float>(channel(source, i)), d = static_cast<float>(channel(destination, i));
    // Each colour is weighted by its share of coverage, then divided by the total, because the
    // packed result is not premultiplied.
    out |= to_byte((fd * d * (1 - fs) + fs * s) / ao) << (8 * i);
  }
  return out;
}

bool meets_contrast(std::uint32_t color, std::uint32_t background, float min_ratio, float min_lc) noexcept {
  const std::uint32_t drawn = alpha_of(color) == 255 ? color : composite_over(color, background);
  // Both measures must pass. The sign of the APCA value is dropped, so the limit applies to light
  // and dark text alike.
  return contrast_ratio(drawn, background) >= min_ratio && std::fabs(apca_contrast(drawn, background)) >= min_lc;
}

// Returns the first passing step, which keeps the change small. If none passes, the result is the
// best colour found and may still miss the limits, so a caller that needs certainty has to test
// it.
std::uint32_t ensure_contrast(std::uint32_t color, std::uint32_t background, float min_ratio,
                              float min_lc) noexcept {
  if (meets_contrast(color, background, min_ratio, min_lc)) return color;
  const bool towards_light = to_oklab(background).l < 0.5f;
  const Oklch own = to_oklch(color);
  const std::uint32_t alpha = alpha_of(color);

  std::uint32_t best = color;
  float best_ratio = drawn_ratio(color, background);
  for (int k = 1; k <= 20; ++k) {
    const float f = static_cast<float>(k) / 20.0f;
    // Moves in twentieths towards lightness 0.98 or 0.08. From 0.5, step 10 gives 0.74 on a dark
    // background and 0.29 on a light one. A colour already above 0.98 is not pulled back down.
    float l = towards_light ? own.l + f * std::max(0.98f - own.l, 0.0f) : f * 0.08f + (1 - f) * own.l;
    l = std::isnan(l) ? own.l : std::clamp(l, 0.0f, 1.0f);
    const std::uint32_t candidate = from_oklch(l, own.c, own.h, alpha);
    if (meets_contrast(candidate, background, min_ratio, min_lc)) return candidate;
    const float r = drawn_ratio(candidate, background);
    if (r > best_ratio) {
      best = candidate;
      best_ratio = r;
    }
  }
  const std::uint32_t end = towards_light ? kWhite : kBlack;
  // Plain white or black wins only with a strictly better ratio. It is opaque, so the alpha of the
  // input is lost in that case.
  return contrast_ratio(end, background) > best_ratio ? end : best;
}

tokens::StatusTone derive_status_tone(std::uint32_t base, bool light, bool high_contrast,
                              std::uint32_t background) noexcept {
  const Oklch own = to_oklch(base);
  float l = own.l, c = own.c;
  if (light) {
    const float d = high_contrast ? 0.12f : 0.085f;
    // A base too dark to darken further lightens instead.
    l = own.l - d < 0.03f ? own.l + d : own.l - d;
    // Near-greys keep their chroma, since a boost would bring out a hue that is barely there.
    if (own.c > 0.01f) c += 0.008f;
  } else {
    const float d = high_contrast ? 0.075f : 0.045f;
    // Too close to white, the shift turns round: lightness 0.96 with d = 0.045 would reach 1.005,
    // so it becomes 0.915.
    l = own.l + d > 0.98f ? own.l - d : own.l + d;
    if (own.c > 0.01f) c += 0.006f;
  }
  l = std::clamp(l, 0.0f, 1.0f);
  c = std::max(c, 0.0f);
  const std::uint32_t shifted = from_oklch(l, c, own.h, alpha_of(base));
  tokens::StatusTone tone;
  tone.dot = base;
  // Only the text colour is adjusted for contrast; the dot and both tints keep the base colour.
  tone.text = high_contrast ? ensure_contrast(shifted, background, 7, 75) : ensure_contrast(shifted, background, 4.5f, 55);
  tone.glass_tint = with_alpha(base, high_contrast ? 0x24 : 0x1c);
  tone.rim_tint = with_alpha(base, high_contrast ? 0x80 : 0x44);
  return tone;
}

std::optional<LightnessMatch> find_lightness_for_luminance(float target, float chroma, float hue,
                                                           std::uint32_t background, float min_ratio,
                                                           Direction direction) noexcept {
  // Written so that NaN fails as well. set_accent relies on this check, as its computed targets
  // can lie outside 0..1.
  if (!(target >= 0 && target <= 1)) return std::nullopt;
  // For a grey, luminance is the cube of OKLab lightness, so the cube root is a good first guess;
  // chroma makes the correction below necessary.
  float l = std::clamp(std::cbrt(target), 0.0f, 1.0f);
  // Two Newton steps on luminance(L), whose slope is about 3 L^2.
  for (int i = 0; i < 2; ++i) {
    const float y = luminance_of(welmo_math::color::oklch_to_srgb({l, chroma, hue, 1}));
    // The minimum divisor of 0.04 keeps the step bounded near black, where the slope goes to zero.
    if (std::fabs(y - target) >= 1e-4f) l = std::clamp(l + (target - y) / std::max(3 * l * l, 0.04f), 0.0f, 1.0f);
  }
  std::uint32_t color = from_oklch(l, chroma, hue, 255);
  const bool lighter = direction == Direction::Lighter;
  // Rounding to bytes or a rough estimate can leave the ratio just short. Up to 16 moves of 0.008
  // make up for it, at most 0.128 in lightness; after that, or at the end of the range, the search
  // gives up.
  for (int moves = 0; contrast_ratio(color, background) < min_ratio; ++moves) {
    if (moves == 16) return std::nullopt;
    l = std::clamp(lighter ? l + 0.008f : l - 0.008f, 0.0f, 1.0f);
    if (lighter ? l >= 1 : l <= 0) return std::nullopt;
    color = from_oklch(l, chroma, hue, 255);
  }
  return LightnessMatch{l, color};
}

ThemeOklabCache theme_colors_to_oklab(const tokens::ThemeTokens& tokens) noexcept {
  ThemeOklabCache cache;
  const auto fields = tokens::color_token_fields();
  // Slots follow the order of color_token_fields, so a reader of the cache must index it the same
  // way.
  for (std::size_t i = 0; i < fields.size(); ++i) cache.colors[i] = to_oklab(fields[i].ref<std::uint32_t>(tokens));
  return cache;
}

}  // namespace welmo_theme::palette

namespace welmo_theme::tokens {

void ThemeTokens::set_accent(std::uint32_t accent) noexcept {
  using namespace palette;
  const bool hc = is_high_contrast || variant == ThemeVariant::HighContrast ||
                  variant == ThemeVariant::HighContrastLight;
  const float required = hc ? 7.0f : 4.5f;
  // The accent is made opaque; if it already meets the ratio, nothing else about it changes.
  std::uint32_t chosen = accent | 0xFF000000u;
  if (contrast_ratio(accent, bg_canvas) < required) {
    const float yb = relative_luminance(bg_canvas);
    const welmo_math::color::Oklch own = welmo_math::color::oklab_to_oklch(to_oklab(accent));
    // Both targets solve the contrast formula for the unknown luminance. On black at 4.5 the
    // lighter one is 4.5 * 0.05 - 0.05 = 0.175, while the darker one is negative and gets rejected
    // by the search.
    const float light_target = required * (yb + 0.05f) - 0.05f;
    const float dark_target = (yb + 0.05f) / required - 0.05f;
    auto lighter = find_lightness_for_luminance(light_target, own.c, own.h, bg_canvas, required, Direction::Lighter);
    auto darker = find_lightness_for_luminance(dark_target, own.c, own.h, bg_canvas, required, Direction::Darker);
    if (!lighter && !darker) {
      // The hue cannot reach the ratio at this chroma: try its grey.
      lighter = find_lightness_for_luminance(light_target, 0, own.h, bg_canvas, required, Direction::Lighter);
      darker = find_lightness_for_luminance(dark_target, 0, own.h, bg_canvas, required, Direction::Darker);
    }
    if (lighter && darker) {
      // Takes the candidate closer to the accent's own lightness, and the lighter one on a tie.
      const bool take_lighter = std::fabs(lighter->lightness - own.l) <= std::fabs(darker->lightness - own.l);
      chosen = take_lighter ? lighter->color : darker->color;
    } else if (lighter || darker) {
      chosen = lighter ? lighter->color : darker->color;
    } else {
      // Last resort when even the greys fail: white or black, whichever contrasts more with the
      // canvas.
      chosen = contrast_ratio(0xFFFFFFFFu, bg_canvas) >= contrast_ratio(0xFF000000u, bg_canvas) ? 0xFFFFFFFFu
                                                                                               : 0xFF000000u;
    }
  }
  // The derived tokens share the chosen colour and differ in alpha alone, so they stay in step
  // with the accent.
  const auto tinted = [chosen](std::uint32_t alpha) { return (chosen & 0x00FFFFFFu) | alpha << 24; };
  accent_glacial = chosen;
  accent_glacial_glow = tinted(0x38);
  focus_ring_color = tinted(0xeb);
  selection_bg = tinted(0x48);
  caret_color = chosen;
  link_color = chosen;
}

ThemeTokens ThemeTokens::with_accent(std::uint32_t accent) const noexcept {
  ThemeTokens copy = *this;
  copy.set_accent(accent);
  return copy;
}

}  // namespace welmo_theme::tokens
