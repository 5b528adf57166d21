#pragma once
// Per-window damage tracking: each frame the Context reduces its display list
// to one item per node, and the tracker turns the differences from the
// previous frame into at most 32 device-pixel rectangles, or the whole window
// when most of it changes anyway. Widgets queue repaints between frames, the
// Context adds clipped rectangles of its own, and force_full asks the next
// update for the whole window. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "welmo-core/id.hpp"
#include "welmo-core/id_table.hpp"

namespace welmo_core::damage {

// One node's summary: device-pixel rectangle, widget id (0: never matched)
// and a hash of everything it paints.
struct DamageItem {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  id::WidgetId id = 0;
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

// x, y, width, height in device pixels, as widgets queue them.
using FloatRect = std::array<float, 4>;

inline constexpr std::size_t kMaxRects = 32;
inline constexpr std::size_t kRepaintCapacity = 64;
// More changed items than this mark the frame as one of many changes.
inline constexpr std::uint32_t kManyChanges = 256;

struct DamageTracker {
  // Empty lists with their working capacity, zero report, force_full set.
  static DamageTracker make();

  // Compares the frame's items (node order) with those of the last frame that
  // changed and replaces rects, bounds and the report. width and height are
  // the window's size in device pixels. Consumes repaint_rects.
  // Not while the last items are lent (see update_lending).
  void update(std::span<const DamageItem> items, std::uint32_t width, std::uint32_t height);
  // update for a caller that keeps its list until it next refills it: where
  // update would copy the items into prev_items, the caller's list stands
  // for that copy (prev_lent) instead, and reclaim(list), which the caller
  // calls before it changes the list, swaps it in. A frame of changes then
  // moves no items.
  void update_lending(std::vector<DamageItem>& items, std::uint32_t width, std::uint32_t height);
  // update_lending for the last update's list (lent or not) with the
  // items of `slots` (ascending) written over since, `old` holding what
  // they were, and `no_id` the slots (ascending) whose items have no id:
  // the same rectangles and report, from the listed items alone where
  // their changes stay in place.
  void update_patched(std::vector<DamageItem>& items, std::span<const std::uint32_t> slots,
                      std::span<const DamageItem> old, std::span<const std::uint32_t> no_id, std::uint32_t width,
                      std::uint32_t height);
  // Takes back a lent list into prev_items, leaving the caller the old
  // storage (its contents unspecified). Nothing while none is lent.
  void reclaim(std::vector<DamageItem>& items);
  // Merges one rectangle into bounds and rects (margin, at most 32 entries,
  // least growth once full). An empty rectangle changes nothing.
  void add_rect(DamageRect r);
  // The clipped form used after update: clips r to the window, merges it and
  // re-evaluates the areas and the whole-window fallback. The state byte,
  // reasons and changed_items stay as update left them.
  void invalidate_rect(DamageRect r, std::uint32_t width, std::uint32_t height);

  // The items of the last frame that changed; while prev_lent, those are
  // the caller's list and this holds stale ones.
  std::vector<DamageItem> prev_items;
  bool prev_lent = false;
  std::vector<DamageRect> rects;
  std::vector<FloatRect> repaint_rects;  // never longer than kRepaintCapacity
  // Old positions of the changed range, keyed by id, for the identity pass.
  id_table::IdTable id_index = id_table::IdTable::with_capacity(512);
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
  std::uint8_t damage_state = 0;  // 0 none, 1 partial, 3 forced full; the Context ORs in 1 or 2
  bool full_frame = false;
  bool many_changes = false;

 private:
  // Whether the items of the last update, item for item, are the ones
  // kept in prev_items or lent.
  bool own_is_last_ = false;
  // The listed slots of a patched list and the items they held.
  struct Patch {
    std::span<const std::uint32_t> slots;
    std::span<const DamageItem> old;
  };
  // update without keeping the items: true where they are to be kept.
  // With a patch, only its slots are compared, each with its old item.
  bool compare_items(std::span<const DamageItem> items, std::uint32_t width, std::uint32_t height,
                     const Patch* patch = nullptr);
};

// Queues a repaint request for the next update (text carets, sliders,
// toasts). Requests that are not finite or not positive in size are ignored;
// one within the merge margin of a queued request joins it, and a full queue
// merges into the entry that grows least.
void add_repaint_rect(DamageTracker& tracker, FloatRect r);

// Area of a rectangle in pixels, 0 when empty.
[[nodiscard]] std::uint64_t area(DamageRect r) noexcept;

}  // namespace welmo_core::damage
