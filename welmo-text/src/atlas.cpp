/*
 * Packs glyph and image bitmaps into two square planes, one byte per texel for coverage masks and
 * four for colour. An insertion first looks for a hole left by a removed entry, then for fresh
 * space above the skyline; when both fail it evicts the least recently used entries, repacks
 * (masks only) and at last empties the plane. Entries sit in a vector and are linked by index from
 * oldest to newest, with a key index beside them, so each removal has to mend both. Every change
 * of texels is noted in the plane's dirty list, and epochs, freed keys and moved entries tell
 * callers which earlier placements no longer hold.
 */
#include "welmo-text/atlas.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "welmo-arena/hash.hpp"

namespace welmo_text::atlas {

namespace {

// Adds in 64 bits and clamps, so widening a rectangle near the ends of the int32 range cannot
// overflow.
[[nodiscard]] std::int32_t sat_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// True when the gap between the rectangles is at most kDirtyMergeDistance on both axes;
// overlapping and touching ones count too.
[[nodiscard]] bool near(const DirtyRect& s, const DirtyRect& r) {
  const std::int32_t d = kDirtyMergeDistance;
  return sat_add(s.x1, d) >= r.x0 && r.x1 >= sat_add(s.x0, -d) && sat_add(s.y1, d) >= r.y0 &&
         r.y1 >= sat_add(s.y0, -d);
}

[[nodiscard]] DirtyRect bounds(const DirtyRect& a, const DirtyRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

[[nodiscard]] std::int64_t area(const DirtyRect& r) {
  return (std::int64_t{r.x1} - r.x0) * (std::int64_t{r.y1} - r.y0);
}

[[nodiscard]] DirtyRect dirty_of(Point at, std::uint32_t w, std::uint32_t h) {
  return {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y), static_cast<std::int32_t>(at.x + w),
          static_cast<std::int32_t>(at.y + h)};
}

// Bytes needed for w x h texels of bpp bytes; nothing on overflow.
[[nodiscard]] std::optional<std::size_t> bitmap_bytes(std::uint32_t w, std::uint32_t h, std::uint32_t bpp) {
  // Two 32-bit sides already fill 64 bits, so the factor bpp needs the wider type for the overflow
  // test to be exact.
  const unsigned __int128 n = static_cast<unsigned __int128>(w) * h * bpp;
  if (n > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace

// Texture coordinates as fractions of the side. On a plane of 2048, x = 512 with w = 256 spans
// 0.25 to 0.375.
UvRect uv_of(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t side) {
  const auto s = static_cast<float>(side);
  return {static_cast<float>(x) / s, static_cast<float>(y) / s, static_cast<float>(x + w) / s,
          static_cast<float>(y + h) / s};
}

std::uint64_t U64Hash::operator()(std::uint64_t v) const { return welmo_arena::hash::MapHash{}.u64(v).finish(); }

// ---- skyline ---------------------------------------------------------------

SkylinePacker SkylinePacker::make(std::uint32_t width, std::uint32_t height) {
  SkylinePacker p;
  p.width_ = width;
  p.height_ = height;
  // Leaves a one-texel border on every side: the skyline starts at (1, 1) and ends before width -
  // 1. A plane too small for that gets no segments, and allocate then refuses everything.
  if (width > 2 && height > 2) p.segments_.push_back({1, 1, width - 2});
  return p;
}

std::optional<Point> SkylinePacker::allocate(std::uint32_t w, std::uint32_t h, std::uint32_t padding) {
  if (w > std::numeric_limits<std::uint32_t>::max() - padding ||
      h > std::numeric_limits<std::uint32_t>::max() - padding || segments_.empty()) {
    return std::nullopt;
  }
  // The padding is reserved to the right of and below the bitmap. From here on the sums are
  // 64-bit, so the comparisons with right and bottom cannot wrap.
  const std::uint64_t W = std::uint64_t{w} + padding;
  const std::uint64_t H = std::uint64_t{h} + padding;
  const std::uint64_t right = width_ - 1;
  const std::uint64_t bottom = height_ - 1;

  std::size_t best = segments_.size();
  std::uint64_t best_y = 0;
  std::uint64_t best_end = 0;
  std::uint64_t best_waste = 0;
  std::uint32_t best_first_width = 0;
  // Tries each segment as the left edge. The segments run left to right without gaps, and y is the
  // first free row above each, so a block has to start at the largest y it spans.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].x + W > right) continue;
    std::uint64_t covered = 0;
    std::uint64_t y = 0;
    std::size_t j = i;
    for (; j < segments_.size() && covered < W; ++j) {
      y = std::max<std::uint64_t>(y, segments_[j].y);
      covered += segments_[j].width;
    }
    if (covered < W || y + H > bottom) continue;
    // Waste is the area shut in beneath the block, which the skyline can never hand out again.
    // Take segments (x 1, y 1, width 10) and (x 11, y 5, width 2036) and a block of 20 x 8. At x =
    // 1 it rests on y = 5 and wastes (5 - 1) * 10 = 40; at x = 11 it also ends at 13 but wastes
    // nothing, so it goes there.
    std::uint64_t waste = 0;
    std::uint64_t left = W;
    for (std::size_t k = i; k < j; ++k) {
      const std::uint64_t part = std::min<std::uint64_t>(segments_[k].width, left);
      waste += (y - segments_[k].y) * part;
      left -= part;
    }
    const std::uint64_t end = y + H;
    // The lowest bottom edge wins, then the least waste, then the narrowest starting segment; on a
    // full tie the leftmost stays.
    const bool better = best == segments_.size() || end < best_end ||
                        (end == best_end && (waste < best_waste ||
                                             (waste == best_waste && segments_[i].width < best_first_width)));
    if (better) {
      best = i;
      best_y = y;
      best_end = end;
      best_waste = waste;
      best_first_width = segments_[i].width;
    }
  }
  if (best == segments_.size()) return std::nullopt;

  const std::uint32_t x = segments_[best].x;
  const auto new_end = static_cast<std::uint32_t>(x + W);
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(best),
                   Segment{x, static_cast<std::uint32_t>(best_end), static_cast<std::uint32_t>(W)});
  // Removes the old skyline now under the new segment. Segments fully covered are erased and the
  // last, partly covered one loses its left part. In the example above, the block ends at x = 31,
  // so the old segment (11, width 2036) becomes (31, width 2016). The width must be cut before x
  // moves, as it is computed from the old x.
  const std::size_t next = best + 1;
  while (next < segments_.size() && segments_[next].x < new_end) {
    Segment& s = segments_[next];
    if (s.x + s.width > new_end) {
      s.width -= new_end - s.x;
      s.x = new_end;
      break;
    }
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(next));
  }
  // Joins neighbours of equal height, which keeps the list short and adjacent segments always
  // different in y.
  for (std::size_t i = 0; i + 1 < segments_.size();) {
    if (segments_[i].y == segments_[i + 1].y) {
      segments_[i].width += segments_[i + 1].width;
      segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
  return Point{x, static_cast<std::uint32_t>(best_y)};
}

// ---- free list -------------------------------------------------------------

std::optional<Point> FreeRectList::take_best_fit(std::uint32_t w, std::uint32_t h, std::uint32_t padding) {
  std::size_t best = rects_.size();
  std::uint64_t best_fit = 0;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    const Rect& r = rects_[i];
    // The bitmap alone has to fit, without padding. A removed entry leaves a hole of exactly its
    // own size, with its padding still unused outside it, so a bitmap of the same size can take
    // it.
    if (r.w < w || r.h < h) continue;
    // The fit is the smaller of the two leftover sides: a hole that matches closely in one
    // direction is split into fewer useless slivers. Equal fits go to the smaller hole.
    const std::uint64_t fit = std::min(r.w - w, r.h - h);
    const std::uint64_t a = std::uint64_t{r.w} * r.h;
    if (best == rects_.size() || fit < best_fit || (fit == best_fit && a < best_area)) {
      best = i;
      best_fit = fit;
      best_area = a;
    }
  }
  if (best == rects_.size()) return std::nullopt;
  const Rect r = rects_[best];
  // The last rectangle fills the gap, so the list has no lasting order. r is a copy because add
  // may reallocate the list.
  rects_[best] = rects_.back();
  rects_.pop_back();

  const std::uint64_t W = std::uint64_t{w} + padding;
  const std::uint64_t H = std::uint64_t{h} + padding;
  const auto right = static_cast<std::uint32_t>(r.w > W ? r.w - W : 0);
  const auto below = static_cast<std::uint32_t>(r.h > H ? r.h - H : 0);
  // The rest is cut in two so that the larger leftover stays whole. A hole of 100 x 50 given a 30
  // x 20 bitmap with padding 1 leaves 69 to the right and 29 below, so the right strip is the full
  // 69 x 50 and the lower one 30 x 29. Strips thinner than two texels are dropped.
  if (right > below) {
    if (right >= 2 && r.h >= 2) add({static_cast<std::uint32_t>(r.x + W), r.y, right, r.h});
    if (w >= 2 && below >= 2) add({r.x, static_cast<std::uint32_t>(r.y + H), w, below});
  } else {
    if (h >= 2 && right >= 2) add({static_cast<std::uint32_t>(r.x + W), r.y, right, h});
    if (below >= 2 && r.w >= 2) add({r.x, static_cast<std::uint32_t>(r.y + H), r.w, below});
  }
  return Point{r.x, r.y};
}

bool FreeRectList::has_room(std::uint32_t w, std::uint32_t h) const {
  // The same test as in take_best_fit, so a true answer means that the next take_best_fit of this
  // size succeeds.
  return std::ranges::any_of(rects_, [&](const Rect& r) { return r.w >= w && r.h >= h; });
}

void FreeRectList::coalesce() {
  // Merges b into the survivor a when they line up along one axis and b
  // starts at a's edge or one texel past it.
  const auto merge_pass = [this](auto order, auto same_line, auto start, auto end, auto grow) {
    // Also keeps the resize at the end from adding a rectangle to an empty list.
    if (rects_.size() < 2) return false;
    // Sorting puts rectangles of the same line next to each other by position, so comparing each
    // with the latest survivor is enough. Rectangles at x = 1 with w = 10 and x = 12 with w = 5
    // are one texel apart and join into x = 1, w = 16.
    std::ranges::sort(rects_, order);
    bool merged = false;
    std::size_t out = 0;
    for (std::size_t i = 1; i < rects_.size(); ++i) {
      Rect& a = rects_[out];
      const Rect& b = rects_[i];
      const std::uint64_t a_end = end(a);
      if (same_line(a, b) && (start(b) == a_end || start(b) == a_end + 1)) {
        grow(a, b);
        merged = true;
      } else {
        rects_[++out] = b;
      }
    }
    rects_.resize(out + 1);
    return merged;
  };
  // A horizontal merge can line rectangles up for a vertical one and the reverse, so the passes
  // alternate until neither merges anything, with four rounds as the limit on the work.
  for (int round = 0; round < 4; ++round) {
    const bool horizontal = merge_pass(
        [](const Rect& a, const Rect& b) { return std::tie(a.y, a.h, a.x) < std::tie(b.y, b.h, b.x); },
        [](const Rect& a, const Rect& b) { return a.y == b.y && a.h == b.h; },
        [](const Rect& r) { return std::uint64_t{r.x}; },
        [](const Rect& r) { return std::uint64_t{r.x} + r.w; },
        [](Rect& a, const Rect& b) { a.w = std::max(a.x + a.w, b.x + b.w) - a.x; });
    const bool vertical = merge_pass(
        [](const Rect& a, const Rect& b) { return std::tie(a.x, a.w, a.y) < std::tie(b.x, b.w, b.y); },
        [](const Rect& a, const Rect& b) { return a.x == b.x && a.w == b.w; },
        [](const Rect& r) { return std::uint64_t{r.y}; },
        [](const Rect& r) { return std::uint64_t{r.y} + r.h; },
        [](Rect& a, const Rect& b) { a.h = std::max(a.y + a.h, b.y + b.h) - a.y; });
    if (!horizontal && !vertical) break;
  }
}

// ---- dirty list ------------------------------------------------------------

void DirtyRectList::add(DirtyRect r) {
  // Empty or inverted rectangles would spoil the bounds and areas, so they are ignored.
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return;
  for (;;) {
    bool merged = false;
    for (std::size_t i = 0; i < rects_.size(); ++i) {
      if (near(rects_[i], r)) {
        // The grown rectangle may now be near others that were passed over, so the search starts
        // again. As a result, r is only stored when it is near none of the list.
        r = bounds(r, rects_[i]);
        rects_[i] = rects_.back();
        rects_.pop_back();
        merged = true;
        break;
      }
    }
    if (merged) continue;
    if (rects_.size() < kMaxDirtyRects) {
      rects_.push_back(r);
      return;
    }
    // With the list full, r absorbs the rectangle whose area grows least by it, and the loop runs
    // again with the larger r. Each such step frees a slot, so it ends.
    std::size_t best = 0;
    std::int64_t best_growth = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < rects_.size(); ++i) {
      const std::int64_t growth = area(bounds(rects_[i], r)) - area(rects_[i]);
      if (growth < best_growth) {
        best = i;
        best_growth = growth;
      }
    }
    r = bounds(r, rects_[best]);
    rects_[best] = rects_.back();
    rects_.pop_back();
  }
}

void DirtyRectList::set_whole(std::uint32_t side) {
  rects_.clear();
  rects_.push_back({0, 0, static_cast<std::int32_t>(side), static_cast<std::int32_t>(side)});
}

// ---- atlas -----------------------------------------------------------------

GlyphAtlas GlyphAtlas::make() {
  GlyphAtlas a;
  a.mask_.bytes_per_texel = 1;
  a.colour_.bytes_per_texel = 4;
  for (AtlasPlane* p : {&a.mask_, &a.colour_}) {
    p->side = kPlaneSide;
    p->packer = SkylinePacker::make(kPlaneSide, kPlaneSide);
  }
  a.mask_.key_index = decltype(a.mask_.key_index)::with_capacity(512);
  a.colour_.key_index = decltype(a.colour_.key_index)::with_capacity(64);
  return a;
}

void GlyphAtlas::ensure_pixels(AtlasPlane& p) {
  // Pixels are allocated on first use, zeroed. An empty buffer therefore means that nothing was
  // ever placed on the plane.
  if (p.pixels.empty()) p.pixels.assign(std::size_t{p.side} * p.side * p.bytes_per_texel, 0);
}

std::optional<Point> GlyphAtlas::find_place(AtlasPlane& p, std::uint32_t w, std::uint32_t h) {
  // Holes come first because the skyline only grows; space taken from it returns through the free
  // list or a new packer.
  if (auto at = p.free_list.take_best_fit(w, h, kPadding)) return at;
  return p.packer.allocate(w, h, kPadding);
}

void GlyphAtlas::link_newest(AtlasPlane& p, std::uint32_t index) {
  // In the list, prev leads to older entries and next to newer ones. The entry must not be linked
  // already; touch unlinks it first.
  AtlasEntry& e = p.entries[index];
  e.prev = p.newest;
  e.next = kNoIndex;
  if (p.newest != kNoIndex) p.entries[p.newest].next = index;
  p.newest = index;
  if (p.oldest == kNoIndex) p.oldest = index;
}

void GlyphAtlas::unlink(AtlasPlane& p, std::uint32_t index) {
  AtlasEntry& e = p.entries[index];
  if (e.prev != kNoIndex) p.entries[e.prev].next = e.next;
  else p.oldest = e.next;
  if (e.next != kNoIndex) p.entries[e.next].prev = e.prev;
  else p.newest = e.prev;
  e.prev = kNoIndex;
  e.next = kNoIndex;
}

void GlyphAtlas::record(AtlasPlane& p, std::uint64_t key, Point at, std::uint32_t w, std::uint32_t h) {
  // The counter serves as the entry's first stamp. Key 0 marks an entry without a key: it takes
  // part in eviction but cannot be looked up, touched or reported.
  ++p.insertion_counter;
  p.used_texels += std::uint64_t{w} * h;
  const auto index = static_cast<std::uint32_t>(p.entries.size());
  p.entries.push_back({p.insertion_counter, key, at.x, at.y, w, h, kNoIndex, kNoIndex});
  link_newest(p, index);
  if (key != 0) p.key_index.insert_or_assign(key, index);
}

void GlyphAtlas::remove_entry(AtlasPlane& p, std::uint32_t index) {
  // Unlinking comes first, so that no neighbour still points at this slot when the last entry is
  // moved into it.
  unlink(p, index);
  if (p.entries[index].key != 0) p.key_index.erase(p.entries[index].key);
  const auto last = static_cast<std::uint32_t>(p.entries.size() - 1);
  // The last entry fills the gap, so its neighbours, the list ends and the key index must all
  // learn its new index. Removing 1 of 5 entries turns index 4 into 1. Indices held by a caller
  // across this call can go stale.
  if (index != last) {
    AtlasEntry& moved = p.entries[index];
    moved = p.entries[last];
    if (moved.prev != kNoIndex) p.entries[moved.prev].next = index;
    else p.oldest = index;
    if (moved.next != kNoIndex) p.entries[moved.next].prev = index;
    else p.newest = index;
    if (moved.key != 0) p.key_index.insert_or_assign(moved.key, index);
  }
  p.entries.pop_back();
}

bool GlyphAtlas::evict_oldest(AtlasPlane& p) {
  // Starts at the least recently used entry and passes over pinned ones. When only pinned entries
  // are left there is no victim and the plane stays as it is.
  std::uint32_t victim = p.oldest;
  while (victim != kNoIndex && p.entries[victim].pinned) victim = p.entries[victim].next;
  if (victim == kNoIndex) return false;
  clear_entry(p, victim);
  return true;
}

void GlyphAtlas::clear_entry(AtlasPlane& p, std::uint32_t index) {
  // A copy, because remove_entry puts another entry in this slot or shrinks the vector.
  const AtlasEntry e = p.entries[index];
  remove_entry(p, index);
  const std::uint64_t texels = std::uint64_t{e.w} * e.h;
  p.used_texels = p.used_texels > texels ? p.used_texels - texels : 0;
  // Only evictions are reported through freed_keys. A pinned entry comes here through
  // release_pinned, whose caller already knows the key.
  if (e.key != 0 && !e.pinned) p.freed_keys.push_back(e.key);
  const std::size_t stride = std::size_t{p.side} * p.bytes_per_texel;
  // Clears the texels so that a smaller bitmap placed here later is not surrounded by remains of
  // the old one.
  for (std::uint32_t row = 0; row < e.h; ++row) {
    std::memset(p.pixels.data() + (e.y + row) * stride + std::size_t{e.x} * p.bytes_per_texel, 0,
                std::size_t{e.w} * p.bytes_per_texel);
  }
  p.dirty.add(dirty_of({e.x, e.y}, e.w, e.h));
  p.free_list.add({e.x, e.y, e.w, e.h});
  p.free_list.coalesce();
}

std::optional<Point> GlyphAtlas::evict_mask(std::uint32_t w, std::uint32_t h) {
  // Retries after each eviction, since merging with neighbouring holes may make room before the
  // limit is reached. On failure the evicted entries stay gone. On success the place is already
  // taken from the free list and the caller has to fill and record it.
  for (std::uint32_t n = 0; n < kMaxMaskEvictions; ++n) {
    if (!evict_oldest(mask_)) return std::nullopt;
    ++evictions_;
    if (auto at = mask_.free_list.take_best_fit(w, h, kPadding)) return at;
  }
  return std::nullopt;
}

bool GlyphAtlas::evict_colour(std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t n = 0; n < kMaxColourEvictions; ++n) {
    if (!evict_oldest(colour_)) return false;
    // Only checks for room and leaves the hole in the list, because the callers take it
    // themselves.
    if (colour_.free_list.has_room(w, h)) return true;
  }
  return false;
}

bool GlyphAtlas::repack_mask() {
  AtlasPlane& p = mask_;
  if (p.entries.empty() || p.pixels.empty()) return false;
  const std::size_t stride = p.side;
  // Builds the new layout in scratch buffers. Until all entries have found a place the plane is
  // untouched, so returning false midway leaves it fully valid.
  repack_scratch_.assign(stride * p.side, 0);
  SkylinePacker packer = SkylinePacker::make(p.side, p.side);
  repack_order_.resize(p.entries.size());
  for (std::uint32_t i = 0; i < repack_order_.size(); ++i) repack_order_[i] = i;
  // Tall entries go first, and wider ones among equal heights, so that rows of similar height
  // leave little waste under the skyline.
  std::ranges::sort(repack_order_, [&](std::uint32_t a, std::uint32_t b) {
    const AtlasEntry& ea = p.entries[a];
    const AtlasEntry& eb = p.entries[b];
    return ea.h != eb.h ? ea.h > eb.h : ea.w > eb.w;
  });
  repack_places_.resize(p.entries.size());
  for (const std::uint32_t i : repack_order_) {
    const AtlasEntry& e = p.entries[i];
    const auto at = packer.allocate(e.w, e.h, kPadding);
    if (!at) return false;
    repack_places_[i] = *at;
    for (std::uint32_t row = 0; row < e.h; ++row) {
      std::memcpy(repack_scratch_.data() + (at->y + row) * stride + at->x,
                  p.pixels.data() + (e.y + row) * stride + e.x, e.w);
    }
  }
  p.pixels.swap(repack_scratch_);
  p.packer = std::move(packer);
  // The old holes describe the old layout, and the fresh packer already counts that space as free;
  // keeping them would hand out the same texels twice.
  p.free_list.clear();
  p.key_index.clear();
  p.oldest = kNoIndex;
  p.newest = kNoIndex;
  for (std::uint32_t i = 0; i < p.entries.size(); ++i) {
    AtlasEntry& e = p.entries[i];
    const Point at = repack_places_[i];
    // Reports the new coordinates of keyed entries that really moved; those that kept their place
    // remain valid for whoever holds their coordinates. The test must run before e.x and e.y are
    // overwritten.
    if (e.key != 0 && (at.x != e.x || at.y != e.y)) p.moved.push_back({e.key, uv_of(at.x, at.y, e.w, e.h, p.side)});
    e.x = at.x;
    e.y = at.y;
    link_newest(p, i);
    if (e.key != 0) p.key_index.insert_or_assign(e.key, i);
  }
  ++repacks_;
  p.dirty.set_whole(p.side);
  return true;
}

void GlyphAtlas::reset_plane(AtlasPlane& p) {
  // A plane without pixels has nothing to clear or upload. The buffer itself is kept for reuse.
  if (!p.pixels.empty()) {
    std::ranges::fill(p.pixels, std::uint8_t{0});
    p.dirty.set_whole(p.side);
  }
  p.packer = SkylinePacker::make(p.side, p.side);
  p.entries.clear();
  p.oldest = kNoIndex;
  p.newest = kNoIndex;
  p.free_list.clear();
  p.key_index.clear();
  // Pending reports are dropped with the entries they concern. The entries lost here are not
  // listed in freed_keys; the epochs raised by reset_mask and reset_colour stand for all of them,
  // pinned ones included.
  p.freed_keys.clear();
  p.moved.clear();
  p.used_texels = 0;
}

void GlyphAtlas::reset_mask() {
  reset_plane(mask_);
  ++glyph_epoch_;
}

void GlyphAtlas::reset_colour() {
  reset_plane(colour_);
  // Colour resets raise both epochs, since subpixel glyphs share this plane with images.
  ++glyph_epoch_;
  ++colour_epoch_;
}

std::optional<UvRect> GlyphAtlas::insert_mask(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                              std::span<const std::uint8_t> coverage) {
  // A side of 2046 passes a 2047 limit but fits nowhere; refusing it here
  // keeps one oversized glyph from evicting and resetting the whole plane.
  if (w == 0 || h == 0 || w >= kRefusedSide || h >= kRefusedSide) return std::nullopt;
  // Input is checked before anything is evicted, so a short buffer changes nothing.
  if (coverage.size() < std::size_t{w} * h) return std::nullopt;
  ensure_pixels(mask_);
  bool reset = false;
  // Each step costs more than the one before: a free place, then eviction, then repacking, then an
  // empty plane. After a repack or reset the free list is empty, so the packer is asked directly.
  auto at = find_place(mask_, w, h);
  if (!at) at = evict_mask(w, h);
  if (!at && repack_mask()) at = mask_.packer.allocate(w, h, kPadding);
  if (!at) {
    reset_mask();
    reset = true;
    at = mask_.packer.allocate(w, h, kPadding);
    if (!at) return std::nullopt;
  }
  const std::size_t stride = mask_.side;
  for (std::uint32_t row = 0; row < h; ++row) {
    std::memcpy(mask_.pixels.data() + (at->y + row) * stride + at->x, coverage.data() + std::size_t{row} * w, w);
  }
  record(mask_, key, *at, w, h);
  if (reset) mask_.dirty.set_whole(mask_.side);
  else mask_.dirty.add(dirty_of(*at, w, h));
  return uv_of(at->x, at->y, w, h, mask_.side);
}

std::optional<ColourPlacement> GlyphAtlas::place_color(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                       std::span<const std::uint8_t> rgba) {
  // Never evicts: a lack of room gives nothing and leaves the entries alone. insert_color adds the
  // eviction and reset around it.
  if (w == 0 || h == 0) return std::nullopt;
  const auto bytes = bitmap_bytes(w, h, 4);
  if (!bytes || rgba.size() < *bytes) return std::nullopt;
  ensure_pixels(colour_);
  const auto at = find_place(colour_, w, h);
  if (!at) return std::nullopt;
  const std::size_t stride = std::size_t{colour_.side} * 4;
  for (std::uint32_t row = 0; row < h; ++row) {
    std::memcpy(colour_.pixels.data() + (at->y + row) * stride + std::size_t{at->x} * 4,
                rgba.data() + std::size_t{row} * w * 4, std::size_t{w} * 4);
  }
  record(colour_, key, *at, w, h);
  colour_.dirty.add(dirty_of(*at, w, h));
  return ColourPlacement{uv_of(at->x, at->y, w, h, colour_.side), at->x, at->y};
}

std::optional<ColourPlacement> GlyphAtlas::place_pinned(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                        std::span<const std::uint8_t> rgba) {
  // release_pinned finds its entry by key, so an unkeyed pin could never be let go.
  if (key == 0) return std::nullopt;
  auto placed = place_color(key, w, h, rgba);
  // record has just linked the new entry as the newest, so this is the one that was placed.
  if (placed) colour_.entries[colour_.newest].pinned = true;
  return placed;
}

bool GlyphAtlas::release_pinned(std::uint64_t key) {
  const std::uint32_t* index = colour_.key_index.find(key);
  // Ordinary entries are refused here and leave only by eviction or reset.
  if (index == nullptr || !colour_.entries[*index].pinned) return false;
  clear_entry(colour_, *index);
  return true;
}

std::optional<UvRect> GlyphAtlas::insert_color(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                               std::span<const std::uint8_t> rgba) {
  // A bitmap that can never fit must not reset the plane (and with it every
  // image the store placed there).
  if (w >= kRefusedSide || h >= kRefusedSide) return std::nullopt;
  if (auto placed = place_color(key, w, h, rgba)) return placed->uv;
  // place_color gives nothing both for bad input and for lack of room. Repeating its checks here
  // tells them apart, so bad input does not cost other entries their place.
  if (w == 0 || h == 0) return std::nullopt;
  const auto bytes = bitmap_bytes(w, h, 4);
  if (!bytes || rgba.size() < *bytes) return std::nullopt;
  if (evict_colour(w, h)) {
    if (auto placed = place_color(key, w, h, rgba)) return placed->uv;
  }
  reset_colour();
  if (auto placed = place_color(key, w, h, rgba)) {
    colour_.dirty.set_whole(colour_.side);
    return placed->uv;
  }
  return std::nullopt;
}

std::optional<UvRect> GlyphAtlas::insert_subpixel(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                                  std::span<const std::uint8_t> rgb) {
  if (w == 0 || h == 0 || w >= kRefusedSide || h >= kRefusedSide) return std::nullopt;
  const auto bytes = bitmap_bytes(w, h, 3);
  if (!bytes || rgb.size() < *bytes) return std::nullopt;
  ensure_pixels(colour_);
  auto at = find_place(colour_, w, h);
  bool reset = false;
  if (!at && evict_colour(w, h)) at = colour_.free_list.take_best_fit(w, h, kPadding);
  if (!at) {
    reset_colour();
    ensure_pixels(colour_);
    at = colour_.packer.allocate(w, h, kPadding);
    if (!at) return std::nullopt;
    reset = true;
  }
  const std::size_t stride = std::size_t{colour_.side} * 4;
  for (std::uint32_t row = 0; row < h; ++row) {
    std::uint8_t* dst = colour_.pixels.data() + (at->y + row) * stride + std::size_t{at->x} * 4;
    const std::uint8_t* src = rgb.data() + std::size_t{row} * w * 3;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t r = src[x * 3];
      const std::uint32_t g = src[x * 3 + 1];
      const std::uint32_t b = src[x * 3 + 2];
      dst[x * 4] = static_cast<std::uint8_t>(r);
      dst[x * 4 + 1] = static_cast<std::uint8_t>(g);
      dst[x * 4 + 2] = static_cast<std::uint8_t>(b);
      // Alpha is the mean of the three coverages, rounded to nearest: 10, 20 and 32 give (62 + 1)
      // / 3 = 21. The largest sum, 765, gives 255, so the value fits a byte.
      dst[x * 4 + 3] = static_cast<std::uint8_t>((r + g + b + 1) / 3);
    }
  }
  record(colour_, key, *at, w, h);
  if (reset) colour_.dirty.set_whole(colour_.side);
  else colour_.dirty.add(dirty_of(*at, w, h));
  return uv_of(at->x, at->y, w, h, colour_.side);
}

void GlyphAtlas::touch(PlaneKind plane, std::uint64_t key, std::uint64_t stamp) {
  if (key == 0) return;
  AtlasPlane& p = mut(plane);
  const std::uint32_t* found = p.key_index.find(key);
  // An unknown key is ignored, as is an index that does not lead to an entry with this key.
  if (found == nullptr || *found >= p.entries.size() || p.entries[*found].key != key) return;
  const std::uint32_t index = *found;
  p.entries[index].stamp = stamp;
  // Moving the entry to the newest end is what protects it: eviction follows the links and does
  // not read the stamp.
  if (index != p.newest) {
    unlink(p, index);
    link_newest(p, index);
  }
}

void GlyphAtlas::mark_all_dirty() {
  for (AtlasPlane* p : {&mask_, &colour_}) {
    // Planes without pixels are left out, as they hold nothing to upload.
    if (!p->pixels.empty()) p->dirty.set_whole(p->side);
  }
}

}  // namespace welmo_text::atlas
