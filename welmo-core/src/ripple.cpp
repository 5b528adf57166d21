#include "welmo-core/ripple.hpp"

#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"

namespace welmo_core::ripple {
namespace {

bool finite_rect(const RippleRect& r) noexcept {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

bool usable_rect(const RippleRect& r) noexcept { return finite_rect(r) && r.w > 0 && r.h > 0; }

RippleRect intersect(const RippleRect& a, const RippleRect& b) noexcept {
  const float x = std::max(a.x, b.x);
  const float y = std::max(a.y, b.y);
  const float w = std::max(std::min(a.x + a.w, b.x + b.w) - x, 0.0f);
  const float h = std::max(std::min(a.y + a.h, b.y + b.h) - y, 0.0f);
  return {x, y, w, h};
}

std::uint32_t with_alpha(std::uint32_t color, float f) noexcept {
  const std::uint32_t k = oslayer::numeric::sat_floor<std::uint32_t>(std::clamp(f, 0.0f, 1.0f) * 256.0f + 0.5f);
  const std::uint32_t a = color >> 24;
  const std::uint32_t alpha = std::min<std::uint32_t>((k * a + 128) >> 8, 255);
  return (color & 0x00FFFFFFu) | (alpha << 24);
}

}  // namespace

void Ripples::spawn(float cx, float cy, RippleRect area, const float (&radii)[4], std::uint32_t color,
                    float max_radius, float duration) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(max_radius) || !std::isfinite(duration)) return;
  if (!finite_rect(area)) area = {};
  RippleSlot* slot = nullptr;
  for (RippleSlot& s : slots) {
    if (!s.active) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) {
    slot = &slots[next_victim % kRippleSlots];
    next_victim = (next_victim + 1) % kRippleSlots;
  }
  RippleSlot& s = *slot;
  s.center[0] = cx;
  s.center[1] = cy;
  s.area = area;
  std::copy(std::begin(radii), std::end(radii), std::begin(s.radii));
  s.color = color;
  s.max_radius = std::max(max_radius, 1.0f);
  s.duration = std::max(duration, 0.01f);
  s.elapsed = 0;
  s.active = 1;
}

bool Ripples::update(float dt) {
  bool any = false;
  const bool advance = std::isfinite(dt) && dt > 0;
  for (RippleSlot& s : slots) {
    if (!s.active) continue;
    if (advance) {
      s.elapsed += dt;
      if (s.elapsed >= s.duration) s.active = 0;
    }
    any = any || s.active;
  }
  return any;
}

void Ripples::paint(RippleRect clip, std::vector<welmo_math::draw_cmd::DrawCmd>& out) const {
  if (!usable_rect(clip)) return;
  for (const RippleSlot& s : slots) {
    if (!s.active) continue;
    const bool area_valid = usable_rect(s.area);
    const RippleRect region = area_valid ? intersect(s.area, clip) : clip;
    if (!usable_rect(region)) continue;

    const float t = std::clamp(s.elapsed / s.duration, 0.0f, 1.0f);
    const float u = 1 - t;
    const float radius = std::max((1 - u * u * u) * s.max_radius, 1.0f);

    const RippleRect box{s.center[0] - radius, s.center[1] - radius, 2 * radius, 2 * radius};
    if (!usable_rect(intersect(box, region))) continue;

    const float f1 = 0.45f * u * u;
    const float f2 = 0.65f * u * u;
    const bool own_radii =
        area_valid && (s.radii[0] != 0 || s.radii[1] != 0 || s.radii[2] != 0 || s.radii[3] != 0);

    welmo_math::draw_cmd::DrawCmd cmd{};
    cmd.bounds[0] = s.center[0] - radius;
    cmd.bounds[1] = s.center[1] - radius;
    cmd.bounds[2] = s.center[0] + radius;
    cmd.bounds[3] = s.center[1] + radius;
    cmd.clip[0] = region.x;
    cmd.clip[1] = region.y;
    cmd.clip[2] = region.x + region.w;
    cmd.clip[3] = region.y + region.h;
    for (int i = 0; i < 4; ++i) cmd.shape[i] = own_radii ? s.radii[i] : radius;
    cmd.colour = with_alpha(s.color, f1);
    cmd.colour2 = s.color & 0x00FFFFFFu;
    cmd.value3 = with_alpha(s.color, f2);
    cmd.flags = kRippleFlags;
    cmd.extra[0] = 1.25f;
    cmd.extra[1] = 0;
    cmd.extra[2] = 0;
    cmd.extra[3] = 1.0f;
    out.push_back(cmd);
  }
}

}  // namespace welmo_core::ripple
