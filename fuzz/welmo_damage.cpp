// Drives the damage tracker with frames built from the input: items added,
// removed, repainted, moved (including non-finite coordinates), swapped and
// given duplicate or zero ids, window sizes from 0 to the u32 limit, queued
// repaints, clipped invalidations and forced frames. After every update it
// checks the rect list's bounds and, on a normal frame, that every item
// without an identical partner in the other frame's list is covered.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "welmo-core/damage.hpp"
#include "fuzz_bytes.hpp"

namespace {

using welmo_core::damage::DamageItem;
using welmo_core::damage::DamageRect;
using welmo_core::damage::DamageTracker;

struct Reader : vesk_fuzz::FuzzBytes {
  float coord() {
    const std::uint8_t k = byte();
    if (k == 0xFF) return raw_f32();
    return static_cast<float>(static_cast<std::int8_t>(byte())) * 8.0f + static_cast<float>(k) / 16.0f;
  }
};

std::int32_t extent(std::uint32_t v) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

std::optional<DamageRect> expected_rect(const DamageItem& it, std::uint32_t w, std::uint32_t h) {
  if (!std::isfinite(it.x) || !std::isfinite(it.y) || !std::isfinite(it.width) || !std::isfinite(it.height))
    return std::nullopt;
  if (!(it.width > 0) || !(it.height > 0) || w == 0 || h == 0) return std::nullopt;
  const double mx = extent(w), my = extent(h);
  const double x0 = std::clamp<double>(std::floor(it.x), 0, mx);
  const double y0 = std::clamp<double>(std::floor(it.y), 0, my);
  const double x1 = std::clamp<double>(std::ceil(it.x + it.width), 0, mx);
  const double y1 = std::clamp<double>(std::ceil(it.y + it.height), 0, my);
  const DamageRect r{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
                     static_cast<std::int32_t>(y1)};
  if (r.empty()) return std::nullopt;
  return r;
}

bool same_rect(const DamageItem& a, const DamageItem& b) {
  const bool fa = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.width) && std::isfinite(a.height);
  const bool fb = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height);
  if (!fa && !fb) return true;
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool has_identical(const std::vector<DamageItem>& list, const DamageItem& it) {
  return std::any_of(list.begin(), list.end(), [&](const DamageItem& o) {
    return o.id == it.id && o.content_hash == it.content_hash && same_rect(o, it);
  });
}

bool contains(DamageRect outer, DamageRect inner) {
  return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

void check_covered(const DamageTracker& t, const DamageItem& it, std::uint32_t w, std::uint32_t h) {
  const auto r = expected_rect(it, w, h);
  if (!r) return;
  if (!std::any_of(t.rects.begin(), t.rects.end(), [&](const DamageRect& q) { return contains(q, *r); }))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{{data, size}};
  DamageTracker t = DamageTracker::make();
  std::vector<DamageItem> items;
  std::uint32_t w = 640, h = 480;
  for (int frame = 0; frame < 64 && in.n > 0; ++frame) {
    const std::uint8_t ops = in.byte() % 16;
    for (std::uint8_t k = 0; k < ops; ++k) {
      const std::uint8_t op = in.byte();
      const std::size_t at = items.empty() ? 0 : in.byte() % items.size();
      switch (op % 10) {
        case 0:
        case 1: {
          const std::uint64_t id = in.byte() % 24;  // small ids: duplicates and 0 are common
          const float x = in.coord(), y = in.coord(), iw = in.coord(), ih = in.coord();
          items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())),
                       DamageItem{x, y, iw, ih, id, in.byte()});
          break;
        }
        case 2:
          if (!items.empty()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 3:
          if (!items.empty()) items[at].content_hash ^= 1u + in.byte();
          break;
        case 4:
          if (!items.empty()) items[at].x = in.coord();
          break;
        case 5:
          if (!items.empty()) items[at].height = in.coord();
          break;
        case 6:
          if (items.size() > 1) std::swap(items[at], items[in.byte() % items.size()]);
          break;
        case 7: {
          const float x = in.coord(), y = in.coord(), rw = in.coord(), rh = in.coord();
          welmo_core::damage::add_repaint_rect(t, {x, y, rw, rh});
          break;
        }
        case 8:
          t.force_full = t.force_full || (op & 0x10) != 0;
          break;
        default: {
          const std::uint8_t pick = in.byte() % 8;
          w = pick == 0 ? 0 : pick == 1 ? 0xFFFFFFFFu : 1u + in.byte() * 8u;
          h = pick == 2 ? 0 : 1u + in.byte() * 4u;
          break;
        }
      }
    }
    if (items.size() > 600) items.resize(600);
    if (t.repaint_rects.size() > welmo_core::damage::kRepaintCapacity) __builtin_trap();

    const bool forced = t.force_full;
    const std::vector<DamageItem> before = t.prev_items;
    t.update(items, w, h);

    const DamageRect window{0, 0, extent(w), extent(h)};
    if (t.rects.size() > welmo_core::damage::kMaxRects || !t.repaint_rects.empty()) __builtin_trap();
    for (const DamageRect& r : t.rects)
      if (r.empty() || !contains(window, r) || !contains(t.bounds, r)) __builtin_trap();
    if (t.damaged_area > t.frame_area || t.damage_ppm > 1'000'000) __builtin_trap();
    if (t.rects.empty() != (t.damage_state == 0 || (forced && (w == 0 || h == 0)))) __builtin_trap();
    if (forced) {
      if (!t.full_frame || t.damage_state != 3) __builtin_trap();
      if (w != 0 && h != 0 && (t.rects.size() != 1 || t.rects[0] != window)) __builtin_trap();
    } else {
      for (const DamageItem& it : items)
        if (!has_identical(before, it)) check_covered(t, it, w, h);
      for (const DamageItem& it : before)
        if (!has_identical(items, it)) check_covered(t, it, w, h);
    }

    if (in.byte() % 4 == 0) {
      const DamageRect r{static_cast<std::int32_t>(in.u32()), static_cast<std::int32_t>(in.u32()),
                         static_cast<std::int32_t>(in.u32()), static_cast<std::int32_t>(in.u32())};
      t.invalidate_rect(r, w, h);
      if (t.rects.size() > welmo_core::damage::kMaxRects) __builtin_trap();
      for (const DamageRect& q : t.rects)
        if (q.empty() || !contains(window, q)) __builtin_trap();
      if (t.damaged_area > t.frame_area || t.damage_ppm > 1'000'000) __builtin_trap();
    }
  }
  return 0;
}
