#pragma once
// The glyph atlas: two 2048 x 2048 texel planes (one coverage byte per texel
// for ordinary glyphs, RGBA for colour glyphs, three-channel glyphs and UI
// images) with the bookkeeping that finds room, forgets the least recently
// used placements when full and lists the rectangles that changed.
//
// Owners learn about lost placements in two ways: a plane reset raises the
// glyph epoch (and, for the colour plane, the colour epoch), and eviction
// and repacking list the keys they removed or moved, which the owner drains.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "welmo-text/key_map.hpp"

namespace welmo_text::atlas {

inline constexpr std::uint32_t kPlaneSide = 2048;
inline constexpr std::uint32_t kPadding = 1;
// A side of this many texels or more can never be placed: the one-texel
// border takes two and the padding one.
inline constexpr std::uint32_t kRefusedSide = kPlaneSide - 2;
inline constexpr std::size_t kMaxDirtyRects = 16;
inline constexpr std::int32_t kDirtyMergeDistance = 4;
inline constexpr std::uint32_t kMaxMaskEvictions = 64;
inline constexpr std::uint32_t kMaxColourEvictions = 32;
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// Texel bounds divided by the plane's side.
struct UvRect {
  float u_min = 0;
  float v_min = 0;
  float u_max = 0;
  float v_max = 0;
  friend bool operator==(const UvRect&, const UvRect&) = default;
};

struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom exclusive.
struct DirtyRect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  friend bool operator==(const DirtyRect&, const DirtyRect&) = default;
};

[[nodiscard]] UvRect uv_of(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t side);

// Skyline bin packing: each segment says that columns x .. x + width - 1 are
// taken from the top down to row y - 1. A one-texel border stays unused.
class SkylinePacker {
 public:
  struct Segment {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  [[nodiscard]] static SkylinePacker make(std::uint32_t width, std::uint32_t height);

  // Top-left corner of a w x h placement that reserves `padding` more texels
  // to its right and below; nothing when it does not fit.
  [[nodiscard]] std::optional<Point> allocate(std::uint32_t w, std::uint32_t h, std::uint32_t padding);

  [[nodiscard]] std::span<const Segment> segments() const { return segments_; }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<Segment> segments_;
};

// Rectangles given back by evicted placements.
class FreeRectList {
 public:
  void add(Rect r) { rects_.push_back(r); }
  void clear() { rects_.clear(); }
  // The best-fitting rectangle for w x h content, split; the leftover pieces
  // go back onto the list.
  [[nodiscard]] std::optional<Point> take_best_fit(std::uint32_t w, std::uint32_t h, std::uint32_t padding);
  // Merges neighbours of equal height in a row, then of equal width in a
  // column, for up to four rounds.
  void coalesce();
  [[nodiscard]] bool has_room(std::uint32_t w, std::uint32_t h) const;
  [[nodiscard]] std::span<const Rect> rects() const { return rects_; }

 private:
  std::vector<Rect> rects_;
};

// Changed rectangles, at most 16, neighbours within 4 texels merged.
class DirtyRectList {
 public:
  DirtyRectList() { rects_.reserve(kMaxDirtyRects + 1); }
  void add(DirtyRect r);
  void clear() { rects_.clear(); }
  void set_whole(std::uint32_t side);
  [[nodiscard]] std::span<const DirtyRect> rects() const { return rects_; }
  [[nodiscard]] bool empty() const { return rects_.empty(); }
  // Moves the rectangles out, leaving the list empty with its capacity.
  void take(std::vector<DirtyRect>& out) {
    out.insert(out.end(), rects_.begin(), rects_.end());
    rects_.clear();
  }

 private:
  std::vector<DirtyRect> rects_;
};

// One live placement.
struct AtlasEntry {
  std::uint64_t stamp = 0;
  std::uint64_t key = 0;  // 0 = anonymous
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t prev = kNoIndex;
  std::uint32_t next = kNoIndex;
  // An image the image store owns: eviction passes it by, and only its
  // owner (or a plane reset) removes it.
  bool pinned = false;
};

struct AtlasMove {
  std::uint64_t key = 0;
  UvRect uv;
  friend bool operator==(const AtlasMove&, const AtlasMove&) = default;
};

struct U64Hash {
  [[nodiscard]] std::uint64_t operator()(std::uint64_t v) const;
};

enum class PlaneKind : std::uint8_t { Mask = 0, Colour = 1 };

struct AtlasPlane {
  std::vector<std::uint8_t> pixels;  // empty until the first insertion
  std::uint32_t side = kPlaneSide;
  std::uint32_t bytes_per_texel = 1;
  SkylinePacker packer;
  FreeRectList free_list;
  DirtyRectList dirty;
  std::vector<AtlasEntry> entries;
  key_map::KeyMap<std::uint64_t, std::uint32_t, U64Hash> key_index;
  std::uint32_t oldest = kNoIndex;
  std::uint32_t newest = kNoIndex;
  std::vector<std::uint64_t> freed_keys;
  std::uint64_t used_texels = 0;
  std::uint64_t insertion_counter = 0;
  std::vector<AtlasMove> moved;
};

// Where place_color put an image.
struct ColourPlacement {
  UvRect uv;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

class GlyphAtlas {
 public:
  [[nodiscard]] static GlyphAtlas make();

  // A w x h coverage bitmap (rows of w bytes) into the mask plane; evicts,
  // repacks or resets the plane to make room.
  [[nodiscard]] std::optional<UvRect> insert_mask(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                  std::span<const std::uint8_t> coverage);
  // A w x h RGBA bitmap into the colour plane; evicts or resets to make room.
  [[nodiscard]] std::optional<UvRect> insert_color(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                   std::span<const std::uint8_t> rgba);
  // A w x h bitmap of three coverage bytes per texel, stored with their
  // rounded mean as the fourth byte.
  [[nodiscard]] std::optional<UvRect> insert_subpixel(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                      std::span<const std::uint8_t> rgb);
  // Into the colour plane from free room only: never evicts or resets.
  [[nodiscard]] std::optional<ColourPlacement> place_color(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                           std::span<const std::uint8_t> rgba);

  // As place_color, but the entry is pinned: colour-glyph eviction skips it
  // and it stays until release_pinned or a colour-plane reset. `key` must
  // not be 0.
  [[nodiscard]] std::optional<ColourPlacement> place_pinned(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                            std::span<const std::uint8_t> rgba);
  // Removes a pinned entry, clears its texels and gives its rectangle back
  // to the colour plane's free list; false when there is none under `key`.
  bool release_pinned(std::uint64_t key);

  // Marks the entry of key in the plane as used at stamp and makes it the
  // most recently used. The plane is named because the two planes' keys
  // come from separate counters and may be equal.
  void touch(PlaneKind plane, std::uint64_t key, std::uint64_t stamp);
  // Whole-plane dirty rectangles for every allocated plane.
  void mark_all_dirty();

  [[nodiscard]] const AtlasPlane& mask() const { return mask_; }
  [[nodiscard]] const AtlasPlane& colour() const { return colour_; }
  [[nodiscard]] const AtlasPlane& plane(PlaneKind k) const { return k == PlaneKind::Mask ? mask_ : colour_; }

  // The lists owners drain.
  [[nodiscard]] std::vector<std::uint64_t>& freed_keys(PlaneKind k) { return mut(k).freed_keys; }
  [[nodiscard]] std::vector<AtlasMove>& moved(PlaneKind k) { return mut(k).moved; }
  [[nodiscard]] DirtyRectList& dirty(PlaneKind k) { return mut(k).dirty; }

  [[nodiscard]] std::uint32_t glyph_epoch() const { return glyph_epoch_; }
  [[nodiscard]] std::uint32_t colour_epoch() const { return colour_epoch_; }
  [[nodiscard]] std::uint64_t evictions() const { return evictions_; }
  [[nodiscard]] std::uint64_t repacks() const { return repacks_; }

 private:
  GlyphAtlas() = default;
  AtlasPlane& mut(PlaneKind k) { return k == PlaneKind::Mask ? mask_ : colour_; }

  static void ensure_pixels(AtlasPlane& p);
  static std::optional<Point> find_place(AtlasPlane& p, std::uint32_t w, std::uint32_t h);
  static void record(AtlasPlane& p, std::uint64_t key, Point at, std::uint32_t w, std::uint32_t h);
  static void remove_entry(AtlasPlane& p, std::uint32_t index);
  static void link_newest(AtlasPlane& p, std::uint32_t index);
  static void unlink(AtlasPlane& p, std::uint32_t index);
  // Evicts the oldest entry that is not pinned; false when there is none.
  bool evict_oldest(AtlasPlane& p);
  // Removes an entry, clears its texels and frees its rectangle.
  static void clear_entry(AtlasPlane& p, std::uint32_t index);
  std::optional<Point> evict_mask(std::uint32_t w, std::uint32_t h);
  bool evict_colour(std::uint32_t w, std::uint32_t h);
  bool repack_mask();
  static void reset_plane(AtlasPlane& p);
  void reset_mask();
  void reset_colour();

  AtlasPlane mask_;
  AtlasPlane colour_;
  std::vector<std::uint8_t> repack_scratch_;
  std::vector<std::uint32_t> repack_order_;
  std::vector<Point> repack_places_;
  std::uint64_t evictions_ = 0;
  std::uint64_t repacks_ = 0;
  std::uint32_t glyph_epoch_ = 1;
  std::uint32_t colour_epoch_ = 1;
};

}  // namespace welmo_text::atlas
