/*
 * Converts colours between packed 8-bit sRGB, linear light, Oklab and its polar form Oklch, and
 * blends or relights packed colours on top of that. A blend decodes bytes through a 256-entry
 * table, mixes in Oklab, then encodes through a 512-entry table. Colours that leave the sRGB range
 * on the way back take a detour through Oklch, where chroma is reduced while lightness and hue
 * stay put. The two tables, built on first use, are the only shared state.
 */
#include "welmo-math/color.hpp"

#include <algorithm>
#include <cmath>

namespace welmo_math::color {
namespace {

// Slack for rounding in the matrices, so colours on the edge of the range skip the chroma search;
// callers clamp the small excess afterwards.
constexpr float kGamutLow = -0.00001f;
constexpr float kGamutHigh = 1.00001f;

struct Rgb {
  float v[3];
};

// Oklab -> LMS (cube roots) coefficients, per row: L, a, b.
constexpr float kLabToLms[3][2] = {
    {0.3963377774f, 0.2158037573f},
    {-0.1055613458f, -0.0638541728f},
    {-0.0894841775f, -1.2914855480f},
};
// LMS -> linear sRGB.
constexpr float kLmsToRgb[3][3] = {
    {4.0767416621f, -3.3077115913f, 0.2309699292f},
    {-1.2684380046f, 2.6097574011f, -0.3413193965f},
    {-0.0041960863f, -0.7034186147f, 1.7076147010f},
};

// The result is not clamped. Cubing keeps the sign, so an out-of-range colour shows up as channels
// below 0 or above 1, which in_gamut and max_chroma depend on.
Rgb lab_to_rgb(float L, float a, float b) noexcept {
  float lms[3];
  for (int i = 0; i < 3; ++i) {
    const float x = L + kLabToLms[i][0] * a + kLabToLms[i][1] * b;
    lms[i] = x * x * x;
  }
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    out.v[c] = kLmsToRgb[c][0] * lms[0] + kLmsToRgb[c][1] * lms[1] + kLmsToRgb[c][2] * lms[2];
  }
  return out;
}

bool in_gamut(const Rgb& rgb) noexcept {
  for (float x : rgb.v) {
    // Written as a negated range test so that NaN counts as outside.
    if (!(x >= kGamutLow && x <= kGamutHigh)) return false;
  }
  return true;
}

// Per-LMS-channel slope along the chroma direction (a_, b_).
void lms_slopes(float a_, float b_, float k[3]) noexcept {
  for (int i = 0; i < 3; ++i) k[i] = kLabToLms[i][0] * a_ + kLabToLms[i][1] * b_;
}

// One Halley step on channel `ch` of (L, C) reaching `bound`; the new C, or C
// unchanged when the step is degenerate.
float halley_step(float L, float C, const float k[3], int ch, float bound) noexcept {
  // Along a fixed hue each cube root is L + C * k[i], so the channel is a cubic in C. f is its
  // distance from the bound, f1 and f2 the first and second derivatives by C.
  float f = -bound, f1 = 0, f2 = 0;
  for (int i = 0; i < 3; ++i) {
    const float x = L + C * k[i];
    const float w = kLmsToRgb[ch][i];
    f += w * x * x * x;
    f1 += w * 3 * k[i] * x * x;
    f2 += w * 6 * k[i] * k[i] * x;
  }
  const float denom = f1 * f1 - 0.5f * f * f2;
  // The negated comparison also rejects a NaN denominator.
  if (!(std::fabs(denom) > 1e-12f)) return C;
  return C - f * f1 / denom;
}

// Maximum saturation of a hue: the polynomial fit of the published Oklab
// gamut-clipping method, refined by one Halley step.
float max_saturation(float a_, float b_) noexcept {
  struct Fit {
    float k[5];
    int channel;
  };
  static constexpr Fit kRed{{1.19086277f, 1.76576728f, 0.59662641f, 0.75515197f, 0.56771245f}, 0};
  static constexpr Fit kGreen{{0.73956515f, -0.45954404f, 0.08285427f, 0.12541070f, 0.14503204f}, 1};
  static constexpr Fit kBlue{{1.35733652f, -0.00915799f, -1.15130210f, -0.50559606f, 0.00692167f}, 2};
  // Picks the channel that reaches zero first as saturation grows at this hue; each has its own
  // fit, and blue takes what the two tests leave.
  const Fit& fit = (-1.88170328f * a_ - 0.80936493f * b_ > 1)  ? kRed
                   : (1.81444104f * a_ - 1.19445276f * b_ > 1) ? kGreen
                                                               : kBlue;
  float S = fit.k[0] + fit.k[1] * a_ + fit.k[2] * b_ + fit.k[3] * a_ * a_ + fit.k[4] * a_ * b_;
  // Saturation S = C / L; at L = 1 the channel equation is the chroma one.
  float k[3];
  lms_slopes(a_, b_, k);
  S = halley_step(1.0f, S, k, fit.channel, 0.0f);
  return std::max(S, 0.0f);
}

// Largest in-gamut chroma at lightness L along the hue (a_, b_).
float max_chroma(float L, float a_, float b_) noexcept {
  const float S = max_saturation(a_, b_);
  const Rgb cusp_rgb = lab_to_rgb(1.0f, S * a_, S * b_);
  const float M = std::max({cusp_rgb.v[0], cusp_rgb.v[1], cusp_rgb.v[2]});
  if (!(M > 1e-12f)) return 0.0f;
  // Linear RGB grows with the cube of L at fixed saturation, so this is the lightness at which the
  // largest channel is exactly 1. With M = 8 the cusp lies at L = 0.5.
  const float L_cusp = std::cbrt(1.0f / M);

  // First estimate from a triangle between black, the cusp and white. With S = 0.4 and L_cusp =
  // 0.5, both L = 0.25 and L = 0.75 give 0.1. The lower limit on the divisor avoids dividing by
  // zero for a cusp at white.
  float C0 = L < L_cusp ? S * L : (1 - L) * S * L_cusp / std::max(1 - L_cusp, 0.000001f);

  float k[3];
  lms_slopes(a_, b_, k);
  // The true boundary is curved, so each round moves the estimate towards the bound of the worst
  // channel. When all channels are inside, the largest excess is negative and the chroma can grow.
  for (int round = 0; round < 2; ++round) {
    const Rgb rgb = lab_to_rgb(L, C0 * a_, C0 * b_);
    // Excess values -r, r - 1, -g, g - 1, -b, b - 1; the largest (earliest on
    // ties) names the limiting channel and its bound.
    int best = 0;
    float best_excess = -rgb.v[0];
    for (int e = 1; e < 6; ++e) {
      const float x = (e & 1) ? rgb.v[e / 2] - 1 : -rgb.v[e / 2];
      if (x > best_excess) {
        best_excess = x;
        best = e;
      }
    }
    // For example, best = 3 is g - 1: channel 1 with bound 1.
    C0 = halley_step(L, C0, k, best / 2, (best & 1) ? 1.0f : 0.0f);
    if (C0 < 0) C0 = 0;
  }
  if (!in_gamut(lab_to_rgb(L, C0 * a_, C0 * b_))) C0 *= 0.9999f;
  return C0;
}

// Computed in double and rounded once, so every entry is the nearest float
// to the exact decoding (the renderers index this table directly).
std::array<float, 256> make_srgb_table() noexcept {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const double c = i / 255.0;
    t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return t;
}

// Entry i encodes (i / 511) squared, which packs entries densely near black, where the curve is
// steepest. Readers must therefore index by 511 * sqrt(x), not 511 * x.
std::array<float, 512> make_encode_table() noexcept {
  std::array<float, 512> t{};
  for (int i = 0; i < 512; ++i) {
    const double x = (i / 511.0) * (i / 511.0);
    t[i] = static_cast<float>(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
  }
  t[0] = 0.0f;
  t[511] = 1.0f;
  return t;
}

// Positive infinity also gives 0 here, not 1.
float finite_unit(float x) noexcept { return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f; }

// Linear light to an sRGB byte. For x = 0.25, s is 255.5, so the value is midway between entries
// 255 and 256, about 0.537, and the byte is 137.
std::uint32_t encode_channel(float x, const std::array<float, 512>& table) noexcept {
  x = finite_unit(x);
  float v;
  if (x <= 0.0031308f) {
    v = 12.92f * x;
  } else {
    const float s = 511.0f * std::sqrt(x);
    // At x = 1, s is 511; capping i at 510 keeps i + 1 inside the table, and the fraction of 1
    // then yields the last entry.
    const int i = std::min(static_cast<int>(s), 510);
    v = table[i] + (table[i + 1] - table[i]) * (s - static_cast<float>(i));
  }
  return static_cast<std::uint32_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// Replaces the top byte and keeps the colour bytes; an alpha of 0.5 becomes 127.5 and rounds to
// 128.
std::uint32_t with_alpha_byte(std::uint32_t rgb, float alpha) noexcept {
  const auto a = static_cast<std::uint32_t>(std::round(finite_unit(alpha) * 255.0f));
  return (rgb & 0x00FFFFFFu) | (a << 24);
}

}  // namespace

// Returns linear light, not encoded sRGB; to_rgba8 does the encoding. Non-finite lightness gives
// black, and non-finite hue or chroma counts as 0.
LinearRgba oklch_to_srgb(const Oklch& in) noexcept {
  const float alpha = std::isfinite(in.alpha) ? std::clamp(in.alpha, 0.0f, 1.0f) : 0.0f;
  const float L = in.l;
  if (!std::isfinite(L)) return {0, 0, 0, alpha};
  if (std::max(L, 0.0f) > 1 || L >= 1) return {1, 1, 1, alpha};
  if (L <= 0) return {0, 0, 0, alpha};

  float hue = 0;
  if (std::isfinite(in.h)) {
    hue = std::fmod(in.h, 360.0f);
    // fmod keeps the sign of its input, so -30 has to be lifted to 330.
    if (hue < 0) hue += 360.0f;
  }
  const float rad = hue * 0.017453292f;
  const float C = std::isfinite(in.c) ? std::max(in.c, 0.0f) : 0.0f;
  const float a_ = std::cos(rad);
  const float b_ = std::sin(rad);

  float chroma = C;
  if (!in_gamut(lab_to_rgb(L, C * a_, C * b_))) {
    const float limit = max_chroma(L, a_, b_);
    // The search may only lower the requested chroma, never raise it.
    chroma = limit < C ? limit : C;
  }
  const Rgb rgb = lab_to_rgb(L, chroma * a_, chroma * b_);
  return {std::clamp(rgb.v[0], 0.0f, 1.0f), std::clamp(rgb.v[1], 0.0f, 1.0f), std::clamp(rgb.v[2], 0.0f, 1.0f),
          alpha};
}

std::string color_to_hex(std::uint32_t packed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  // Alpha is written only when it is below 255: 0xFF0000FF gives #ff0000, while 0x800000FF gives
  // #ff000080.
  const int channels = packed < 0xFF000000u ? 4 : 3;
  for (int i = 0; i < channels; ++i) {
    const std::uint32_t byte = (packed >> (8 * i)) & 0xFF;
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

// Alpha is stored linearly, so it is scaled directly and bypasses the sRGB table.
LinearRgba LinearRgba::from_rgba8(std::uint32_t packed) noexcept {
  const auto& t = srgb_to_linear_table();
  return {t[packed & 0xFF], t[(packed >> 8) & 0xFF], t[(packed >> 16) & 0xFF],
          static_cast<float>(packed >> 24) * (1.0f / 255.0f)};
}

std::uint32_t LinearRgba::to_rgba8() const noexcept {
  const auto& table = srgb_encode_table();
  const std::uint32_t rgb = encode_channel(r, table) | encode_channel(g, table) << 8 | encode_channel(b, table) << 16;
  return with_alpha_byte(rgb, alpha);
}

Oklab linear_to_oklab(const LinearRgba& c) noexcept {
  // Negative and non-finite channels become 0, but values above 1 pass through.
  const auto channel = [](float x) { return std::isfinite(x) && x > 0 ? x : 0.0f; };
  const float r = channel(c.r), g = channel(c.g), b = channel(c.b);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s, finite_unit(c.alpha)};
}

// Channels can fall outside 0..1 and alpha is passed on as it is, so callers must bound both.
LinearRgba oklab_to_linear(const Oklab& c) noexcept {
  const Rgb rgb = lab_to_rgb(c.l, c.a, c.b);
  return {rgb.v[0], rgb.v[1], rgb.v[2], c.alpha};
}

Oklch oklab_to_oklch(const Oklab& c) noexcept {
  const float chroma = std::sqrt(c.a * c.a + c.b * c.b);
  float hue = 0;
  // Near grey the angle would be rounding noise, so hue is fixed at 0.
  if (std::isfinite(chroma) && chroma >= 1e-6f) {
    hue = std::atan2(c.b, c.a) * 57.29577951f;
    if (hue < 0) hue += 360.0f;
    // Adding 360 to a tiny negative angle can round to exactly 360; this keeps hue below it.
    if (hue >= 360.0f) hue = 0;
  }
  return {c.l, chroma, hue, c.alpha};
}

std::uint32_t oklab_to_rgba8(const Oklab& c) noexcept {
  const float alpha = finite_unit(c.alpha);
  // Must precede the test for white, since positive infinity is meant to end up black here.
  if (!std::isfinite(c.l) || c.l <= 0) return with_alpha_byte(0, alpha);
  if (c.l >= 1) return with_alpha_byte(kOpaqueWhite, alpha);
  const Oklab lab{c.l, std::isfinite(c.a) ? c.a : 0.0f, std::isfinite(c.b) ? c.b : 0.0f, alpha};
  const Rgb rgb = lab_to_rgb(lab.l, lab.a, lab.b);
  if (in_gamut(rgb)) return LinearRgba{rgb.v[0], rgb.v[1], rgb.v[2], alpha}.to_rgba8();
  return oklch_to_srgb(oklab_to_oklch(lab)).to_rgba8();
}

// Weights each colour by its alpha, so a transparent end does not tint the mix. Opaque x and fully
// transparent y at t = 0.5 give x's colour with alpha 0.5.
Oklab mix_oklab(const Oklab& x, const Oklab& y, float t) noexcept {
  const float wx = (1 - t) * finite_unit(x.alpha);
  const float wy = t * finite_unit(y.alpha);
  const float total = wx + wy;
  // With almost no alpha the division below would blow up, so only lightness is interpolated.
  if (!(total > 1e-6f)) return {x.l + t * (y.l - x.l), 0, 0, 0};
  return {(wx * x.l + wy * y.l) / total, (wx * x.a + wy * y.a) / total, (wx * x.b + wy * y.b) / total,
          std::min(total, 1.0f)};
}

std::uint32_t lerp_rgba(std::uint32_t a, std::uint32_t b, float t) noexcept {
  // A NaN t also returns a. Handling the ends here returns their exact bytes, without a round trip
  // through Oklab.
  if (!(t > 0) || a == b) return a;
  if (t >= 1) return b;
  if ((a >> 24) == 0 && (b >> 24) == 0) return 0;
  const Oklab x = linear_to_oklab(LinearRgba::from_rgba8(a));
  const Oklab y = linear_to_oklab(LinearRgba::from_rgba8(b));
  return oklab_to_rgba8(mix_oklab(x, y, t));
}

std::uint32_t adjust_lightness_oklch(std::uint32_t c, float delta) noexcept {
  if (delta == 0 || !std::isfinite(delta)) return c;
  const Oklch lch = oklab_to_oklch(linear_to_oklab(LinearRgba::from_rgba8(c)));
  const float l = std::isfinite(lch.l) ? lch.l : 0.0f;
  const float chroma = std::isfinite(lch.c) ? lch.c : 0.0f;
  const LinearRgba out = oklch_to_srgb({std::clamp(l + delta, 0.0f, 1.0f), chroma, lch.h, 1.0f});
  // The alpha byte is copied from the input, so the 1.0 passed above never reaches the result.
  return (out.to_rgba8() & 0x00FFFFFFu) | (c & 0xFF000000u);
}

const std::array<float, 512>& srgb_encode_table() noexcept {
  // Initialisation of a local static runs once even when several threads arrive together.
  static const std::array<float, 512> table = make_encode_table();
  return table;
}

const std::array<float, 256>& srgb_to_linear_table() noexcept {
  static const std::array<float, 256> table = make_srgb_table();
  return table;
}

float srgb_to_linear(std::uint8_t channel) noexcept { return srgb_to_linear_table()[channel]; }

float linear_to_srgb(float linear) noexcept {
  // Unlike finite_unit, this maps positive infinity to 1; NaN and negative infinity give 0.
  const float x = std::isfinite(linear) ? std::clamp(linear, 0.0f, 1.0f) : (linear > 0 ? 1.0f : 0.0f);
  // 0.0031308 is the encoded threshold 0.04045 divided by the slope 12.92.
  return x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

}  // namespace welmo_math::color
