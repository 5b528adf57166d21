#pragma once
// Records of the frame's paint pass: the glass surfaces widgets record while
// they draw, the bridges the pass melts neighbouring surfaces into, and the
// glow each merged surface lends its partner. The pass itself, the pointer
// indicators, command relocation and damage submission are Context members
// (context.hpp); the helpers here are the rectangle rules they share.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "welmo-core/id.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_core::display_list {

// x, y, w, h
using Rect = std::array<float, 4>;

// Node flag: the mesh vertices drawn under the node follow its layout
// position like its recorded commands do.
inline constexpr std::uint16_t kFlagMeshFollowLayout = 0x40;

// Paint kinds (low four bits of DrawCmd::flags).
inline constexpr std::uint32_t kKindMask = welmo_math::draw_cmd::ShadeMode::kMask;
inline constexpr std::uint32_t kKindRoundRect = welmo_math::draw_cmd::ShadeMode::kRoundRect;
inline constexpr std::uint32_t kKindGradient = welmo_math::draw_cmd::ShadeMode::kLinearGradient;
inline constexpr std::uint32_t kKindShadow = welmo_math::draw_cmd::ShadeMode::kShadow;
inline constexpr std::uint32_t kKindLine = welmo_math::draw_cmd::ShadeMode::kLine;
inline constexpr std::uint32_t kKindCubic = welmo_math::draw_cmd::ShadeMode::kCubicCurve;
inline constexpr std::uint32_t kKindGlass = welmo_math::draw_cmd::ShadeMode::kRectPair;

// Flag bits the pass itself reads or writes.
inline constexpr std::uint32_t kPaintInset = welmo_math::draw_cmd::RasterFlags::kInset;
inline constexpr std::uint32_t kPaintGlass = welmo_math::draw_cmd::RasterFlags::kGlass;
inline constexpr std::uint32_t kPaintLitBorder = welmo_math::draw_cmd::RasterFlags::kLitBorder;
inline constexpr std::uint32_t kPaintTvHighlight = welmo_math::draw_cmd::RasterFlags::kSheen;
inline constexpr std::uint32_t kPaintHighlight = welmo_math::draw_cmd::RasterFlags::kShimmer;
inline constexpr std::uint32_t kPaintPointerDependent = welmo_math::draw_cmd::RasterFlags::kPointerGlow;
inline constexpr std::uint32_t kPaintGlassBevel = welmo_math::draw_cmd::RasterFlags::kGlassBevel;

// A glass surface a widget drew this frame, in physical pixels. A rectangle
// or clip that is not usable falls back to the node's layout rectangle or
// clip.
struct GlassSurface {
  Rect rect{};
  Rect clip{};
  id::WidgetId id = 0;
  std::uint32_t node = 0;
  float radius = 0.0f;
  std::array<std::uint32_t, 3> colours{};
  float intensity = 0.0f;
  std::uint8_t group = 0;
  std::array<std::uint8_t, 2> options{};
};

// A kind-14 command drawing two nearby surfaces as one melted pair, painted
// right before the node at paint position `paint_pos`. replaces_a/b: the
// bridge draws that node's glass body in place of its own background.
struct GlassBridge {
  welmo_math::draw_cmd::DrawCmd cmd{};
  std::uint32_t paint_pos = 0;
  std::uint32_t node_a = 0;
  std::uint32_t node_b = 0;
  std::uint8_t replaces_a = 0;
  std::uint8_t replaces_b = 0;
};

// How strongly the surface `id` glows because a merged partner lights it.
struct GlassGlow {
  id::WidgetId id = 0;
  float strength = 0.0f;
};

inline constexpr std::size_t kMaxGlassCandidates = 64;
inline constexpr std::size_t kMaxGlassBridges = 24;

// These four run for every node of every frame: inline, so the per-node
// loops keep their values in registers.
// Finite with positive width and height.
[[nodiscard]] inline bool usable(const Rect& r) noexcept {
  // The sizes by two comparisons each (NaN fails both, +infinity the second).
  constexpr float kMax = std::numeric_limits<float>::max();
  return r[2] > 0.0f && r[2] <= kMax && r[3] > 0.0f && r[3] <= kMax && std::isfinite(r[0]) && std::isfinite(r[1]);
}
// Intersection; empty (all zero) when either side is not usable or they do
// not overlap.
[[nodiscard]] inline Rect intersect(const Rect& a, const Rect& b) noexcept {
  if (!usable(a) || !usable(b)) return {};
  const float x0 = std::max(a[0], b[0]);
  const float y0 = std::max(a[1], b[1]);
  const float x1 = std::min(a[0] + a[2], b[0] + b[2]);
  const float y1 = std::min(a[1] + a[3], b[1] + b[3]);
  if (!std::isfinite(x1) || !std::isfinite(y1) || !(x1 > x0) || !(y1 > y0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}
// Smallest rectangle holding both; an unusable side leaves the other.
[[nodiscard]] inline Rect unite(const Rect& a, const Rect& b) noexcept {
  if (!usable(a)) return usable(b) ? b : Rect{};
  if (!usable(b)) return a;
  const float x0 = std::min(a[0], b[0]);
  const float y0 = std::min(a[1], b[1]);
  const float x1 = std::max(a[0] + a[2], b[0] + b[2]);
  const float y1 = std::max(a[1] + a[3], b[1] + b[3]);
  return {x0, y0, x1 - x0, y1 - y0};
}
// Half-open hit test: [x, x + w) x [y, y + h); never true for an unusable
// rectangle or a NaN point.
[[nodiscard]] constexpr bool contains(const Rect& r, float px, float py) noexcept {
  return r[2] > 0.0f && r[3] > 0.0f && px >= r[0] && px < r[0] + r[2] && py >= r[1] && py < r[1] + r[3];
}
// Grown by d on every side (d < 0 shrinks); sizes never go below 0.
[[nodiscard]] constexpr Rect grow(const Rect& r, float d) noexcept {
  const float w = r[2] + 2 * d;
  const float h = r[3] + 2 * d;
  return {r[0] - d, r[1] - d, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
}
// Shrunk by per-side insets (left, top, right, bottom); sizes never below 0.
[[nodiscard]] constexpr Rect inset(const Rect& r, float left, float top, float right, float bottom) noexcept {
  const float w = r[2] - left - right;
  const float h = r[3] - top - bottom;
  return {r[0] + left, r[1] + top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
}
// Corner form (x0, y0, x1, y1) to x, y, w, h with negative sizes as 0.
[[nodiscard]] inline Rect from_corners(const float (&c)[4]) noexcept {
  return {c[0], c[1], std::max(c[2] - c[0], 0.0f), std::max(c[3] - c[1], 0.0f)};
}

// The kind-14 (rectangle pair) shape words, as the rasteriser decodes them:
// a corner as 14-bit fractions of the frame (x in bits 0..13, y in 14..27),
// two corner radii in quarter pixels (A in bits 0..13, B in 14..27); each
// rounded to nearest and clamped to 0..16383. Bit 29 is set in every word so
// that none travels as a denormal float, which a renderer could flush.
inline constexpr std::uint32_t kPairWordMark = 1u << 29;
[[nodiscard]] std::uint32_t pair_corner_word(float x, float y, const Rect& frame) noexcept;
[[nodiscard]] std::uint32_t pair_radius_word(float radius_a, float radius_b) noexcept;
// Packs rectangles a and b (and their radii) into `cmd` relative to
// `frame`, which becomes its bounds.
void pack_rect_pair(welmo_math::draw_cmd::DrawCmd& cmd, const Rect& frame, const Rect& a, const Rect& b,
                    float radius_a, float radius_b) noexcept;
// The liquid-glass bridge joining a and b (physical pixels): bounds the
// union grown by 0.25 blend + rim + 1 (each side at least 1 px), the clip,
// fill colours top and bottom, the rim colour, `flags` with the kind set to
// 14 and dithering (0x40) on; extra = rim (not below 0), blend (0..256), radii, 1.
[[nodiscard]] welmo_math::draw_cmd::DrawCmd glass_bridge(const Rect& a, const Rect& b, float radius_a, float radius_b,
                                                         float blend, const Rect& clip, std::uint32_t colour1,
                                                         std::uint32_t colour2, float rim, std::uint32_t colour3,
                                                         std::uint32_t flags) noexcept;

// An empty list with room for n entries: per-frame lists keep their memory.
template <class T>
std::vector<T> with_room(std::size_t n) {
  std::vector<T> v;
  v.reserve(n);
  return v;
}

}  // namespace welmo_core::display_list
