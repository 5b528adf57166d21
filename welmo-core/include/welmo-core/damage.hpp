#pragma once
// Per-window damage tracking: each frame the Context reduces its display list
// to one item per node, and the tracker turns the differences from the
// previous frame into at most 32 device-pixel rectangles, or the whole window
// when most of it changes anyway. Widgets queue repaints between frames, the
// Context adds clipped rectangles of its own, and force_full asks the next
// update for the whole window. UI thread only.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "welmo-core/id.hpp"

namespace welmo_core::damage {

// One node's summary: device-pixel rectangle, widget id (0: never matched)
// and a hash of everything it paints.
struct DamageItem {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  WidgetId id = 0;
  std::uint64_t content_hash = 0;
};

// Half-open device-pixel rectangle.
struct DamageRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool empty() const noexcept { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const DamageRect&, const DamageRect&) = default;
};

// Bits of DamageTracker::reasons.
namespace reason {
inline constexpr std::uint32_t kFull = 1;
inline constexpr std::uint32_t kCountChanged = 2;
inline constexpr std::uint32_t kAddedRemoved = 4;
inline constexpr std::uint32_t kContent = 8;
inline constexpr std::uint32_t kMoved = 16;
inline constexpr std::uint32_t kResized = 32;
}  // namespace reason

// x, y, width, height in logical or device units as the caller queues them.
using FloatRect = std::array<float, 4>;

struct DamageTracker {
  static DamageTracker make();

  void update(std::span<const DamageItem> items, std::uint32_t width, std::uint32_t height);
  void add_rect(DamageRect r);
  void invalidate_rect(DamageRect r, std::uint32_t width, std::uint32_t height);

  std::vector<DamageItem> prev_items;
  std::vector<DamageRect> rects;
  std::vector<FloatRect> repaint_rects;
  std::vector<std::uint8_t> matched;
  DamageRect bounds;
  std::int32_t merge_margin = 8;
  std::uint32_t full_threshold_ppm = 650'000;
  bool force_full = true;

  // Report of the last update.
  std::uint64_t frame_area = 0;
  std::uint64_t damaged_area = 0;
  std::uint32_t damage_ppm = 0;
  std::uint32_t changed_items = 0;
  std::uint32_t reasons = 0;
  std::uint8_t damage_state = 0;
  bool full_frame = false;
  bool many_changes = false;
};

// Queues a repaint request between frames (text carets, sliders, toasts).
void add_repaint_rect(DamageTracker& tracker, FloatRect r);

}  // namespace welmo_core::damage

namespace welmo_core {
using damage::DamageItem;
using damage::DamageRect;
using damage::DamageTracker;
}  // namespace welmo_core
