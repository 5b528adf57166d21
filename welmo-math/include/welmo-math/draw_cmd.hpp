#pragma once
// One display-list command: 20 32-bit words. Producers (the Context's paint
// pass, ripples, text) and both renderers share this layout, and the content
// hash of recorded commands reads it word by word, so field order and size are
// fixed.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace welmo_math::draw_cmd {

struct DrawCmd {
  float bounds[4];  // x0, y0, x1, y1
  float clip[4];    // x0, y0, x1, y1
  float shape[4];   // corner radii or kind-specific shape parameters
  std::uint32_t colour;   // packed RGBA, red in the low byte
  std::uint32_t colour2;
  std::uint32_t value3;
  std::uint32_t flags;    // paint kind and flag bits
  float extra[4];

  // Words that some kinds read as the other type.
  [[nodiscard]] float value3_f() const noexcept { return std::bit_cast<float>(value3); }
  [[nodiscard]] std::uint32_t extra_u(std::size_t i) const noexcept { return std::bit_cast<std::uint32_t>(extra[i]); }

  // Moves the command by (dx, dy): bounds and clip always, plus the points
  // that lines (kind 7: both ends in extra) and curves (kind 9: two points in
  // shape and a third in extra; kind 10: two in shape and two in extra)
  // carry. Other kinds hold no further coordinates.
  void translate(float dx, float dy) noexcept {
    for (int i = 0; i < 4; i += 2) {
      bounds[i] += dx;
      bounds[i + 1] += dy;
      clip[i] += dx;
      clip[i + 1] += dy;
    }
    switch (flags & 0xFu) {
      case 7:
        for (int i = 0; i < 4; i += 2) {
          extra[i] += dx;
          extra[i + 1] += dy;
        }
        break;
      case 9:
        for (int i = 0; i < 4; i += 2) {
          shape[i] += dx;
          shape[i + 1] += dy;
        }
        extra[0] += dx;
        extra[1] += dy;
        break;
      case 10:
        for (int i = 0; i < 4; i += 2) {
          shape[i] += dx;
          shape[i + 1] += dy;
          extra[i] += dx;
          extra[i + 1] += dy;
        }
        break;
      default:
        break;
    }
  }
};

static_assert(sizeof(DrawCmd) == 80 && offsetof(DrawCmd, value3) == 56 && offsetof(DrawCmd, extra) == 64);

// Paint modes: the low four bits of DrawCmd::flags. Both renderers pick
// their shading path by them.
struct ShadeMode {
  static constexpr std::uint32_t kMask = 0xF;
  static constexpr std::uint32_t kRoundRect = 0;
  static constexpr std::uint32_t kLinearGradient = 1;
  static constexpr std::uint32_t kRadialGradient = 2;
  static constexpr std::uint32_t kShadow = 3;
  static constexpr std::uint32_t kGlyphMask = 4;
  static constexpr std::uint32_t kCoverageImage = 5;  // per-channel (subpixel) coverage
  static constexpr std::uint32_t kImage = 6;
  static constexpr std::uint32_t kLine = 7;
  static constexpr std::uint32_t kRing = 8;
  static constexpr std::uint32_t kQuadCurve = 9;
  static constexpr std::uint32_t kCubicCurve = 10;
  static constexpr std::uint32_t kPolygon = 11;
  static constexpr std::uint32_t kPattern = 12;
  static constexpr std::uint32_t kConicGradient = 13;
  static constexpr std::uint32_t kRectPair = 14;  // top-to-bottom gradient; merged glass pairs
  static constexpr std::uint32_t kLens = 15;
};

// The box a command draws in, from its bounds: shapes whose coverage falls
// off with distance reach every pixel their bounds touch (an edge at 4.6
// still covers 0.4 of the pixel whose centre, 4.5, lies outside); glyph
// masks, coverage images and lenses keep their bounds, which end their
// sampling. Both renderers draw in this box.
inline void reach_box(std::uint32_t flags, const float bounds[4], float out[4]) noexcept {
  const std::uint32_t mode = flags & ShadeMode::kMask;
  if (mode == ShadeMode::kGlyphMask || mode == ShadeMode::kCoverageImage || mode == ShadeMode::kLens) {
    for (int i = 0; i < 4; ++i) out[i] = bounds[i];
    return;
  }
  out[0] = std::floor(bounds[0]);
  out[1] = std::floor(bounds[1]);
  out[2] = std::ceil(bounds[2]);
  out[3] = std::ceil(bounds[3]);
}

// Flag bits of DrawCmd::flags above the paint mode.
struct RasterFlags {
  static constexpr std::uint32_t kSquircle = 0x10;
  static constexpr std::uint32_t kTopHighlight = 0x20;
  static constexpr std::uint32_t kDither = 0x40;
  static constexpr std::uint32_t kLitBorder = 0x80;
  static constexpr std::uint32_t kInset = 0x100;
  static constexpr std::uint32_t kDarkRim = 0x200;
  static constexpr std::uint32_t kGlass = 0x400;
  static constexpr std::uint32_t kSheen = 0x800;
  static constexpr std::uint32_t kPointerGlow = 0x1000;
  static constexpr std::uint32_t kShimmer = 0x2000;
  static constexpr std::uint32_t kDashed = 0x4000;
  static constexpr std::uint32_t kSrgbBytes = 0x8000;
  static constexpr std::uint32_t kSubpixelText = 0x10000;  // GPU route of paint mode 5 only
  static constexpr std::uint32_t kRoundedClip = 0x20000;
  static constexpr std::uint32_t kTransformed = 0x40000;
  static constexpr std::uint32_t kGlassBevel = 0x100000;
  static constexpr std::uint32_t kIridescent = 0x200000;
  static constexpr std::uint32_t kPointerSpecular = 0x400000;
  static constexpr std::uint32_t kGrain = 0x800000;
  static constexpr std::uint32_t kPointerRipple = 0x1000000;
  static constexpr std::uint32_t kEdgeCaustic = 0x2000000;
  static constexpr std::uint32_t kChromatic = 0x4000000;
  static constexpr std::uint32_t kEdgeDarken = 0x8000000;
  static constexpr std::uint32_t kClearGlass = 0x10000000;
  static constexpr std::uint32_t kToneLift = 0x20000000;
};

// The glyph commands of the text system: coverage glyphs sample the atlas's
// mask plane; subpixel and colour glyphs its colour plane. A subpixel glyph
// also carries RasterFlags::kSubpixelText, which routes it on the GPU.
struct GlyphKind {
  static constexpr std::uint32_t kCoverage = ShadeMode::kGlyphMask;
  static constexpr std::uint32_t kSubpixel = ShadeMode::kCoverageImage;
  static constexpr std::uint32_t kColour = ShadeMode::kImage;
  static constexpr std::uint32_t kSubpixelFlags = kSubpixel | RasterFlags::kSubpixelText;
};

// The geometry and brush a rasterised command's parameter words describe.
enum class PrimitiveType : std::uint32_t {
  RoundRect = 0,
  LinearGradientRect = 1,
  RadialGradientRect = 2,
  ShadowRect = 3,
  ImageRect = 4,
  Segment = 5,
  Ring = 6,
  QuadCurve = 7,
  CubicCurve = 8,
  Polygon = 9,
  PatternRect = 10,
  ConicGradientRect = 11,
  VerticalGradientRect = 12,
  Lens = 13,
};

}  // namespace welmo_math::draw_cmd
