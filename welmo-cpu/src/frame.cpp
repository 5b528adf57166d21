// The frame driver: damage to dirty tiles, the display list cut into
// segments at glass commands, glass groups with their backdrops, mesh
// placement and the frame statistics.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "blur.hpp"
#include "mesh.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/numeric.hpp"
#include "tile.hpp"

namespace welmo_cpu::tile {
namespace {

using oslayer::numeric::sat_cast;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// A process-wide switch read and written with relaxed ordering, so a change becomes visible to
// other threads without ordering any other data around it.
std::atomic<bool> g_reference_only{false};

bool is_glass(const DrawCmd& c) noexcept { return (c.flags & RasterFlags::kGlass) != 0; }

// A glass group drawn from the sharp snapshot alone.
bool sharp_only(const DrawCmd& c, const renderer::CpuRenderer& r) noexcept {
  // Both flags must be set, the shade mode must not be lens, and the Fresnel strength must be zero
  // or less. A NaN strength fails that last comparison, so the command takes the blurred path.
  const std::uint32_t both = RasterFlags::kClearGlass | RasterFlags::kGlassBevel;
  return (c.flags & both) == both && (c.flags & ShadeMode::kMask) != ShadeMode::kLens &&
         r.glass_optics2.lg_fresnel <= 0.0f;
}

struct FRect {
  float x0, y0, x1, y1;
};

FRect visible_rect(const DrawCmd& c) noexcept {
  // Bounds cut by the clip. Where the two do not meet, the result is inverted (x0 > x1 or y0 >
  // y1), and callers find that out through empty() after rounding to pixels.
  return {std::max(c.bounds[0], c.clip[0]), std::max(c.bounds[1], c.clip[1]), std::min(c.bounds[2], c.clip[2]),
          std::min(c.bounds[3], c.clip[3])};
}

bool overlaps(const FRect& a, const FRect& b) noexcept {
  // Edges are half-open, so rectangles that merely touch do not overlap: 0..100 and 100..200 can
  // share a glass group.
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool overlaps(const IRect& a, const IRect& b) noexcept {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Floor of the lower and ceiling of the upper edges, limited to `limit`.
IRect outer_pixels(const FRect& f, const IRect& limit) noexcept {
  IRect r{sat_cast<std::int32_t>(std::floor(f.x0)), sat_cast<std::int32_t>(std::floor(f.y0)),
          sat_cast<std::int32_t>(std::ceil(f.x1)), sat_cast<std::int32_t>(std::ceil(f.y1))};
  // Cutting each edge on its own can leave an inverted rectangle when f lies outside the limit, so
  // the result has to be tested with empty() before its edges are used as ranges.
  r.x0 = std::max(r.x0, limit.x0);
  r.y0 = std::max(r.y0, limit.y0);
  r.x1 = std::min(r.x1, limit.x1);
  r.y1 = std::min(r.y1, limit.y1);
  return r;
}

IRect unite(const IRect& a, const IRect& b) noexcept {
  // An empty side is dropped rather than merged, which lets a default IRect seed a running union
  // without pulling the box towards its own corner.
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool inside(const IRect& inner, const IRect& outer) noexcept {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

}  // namespace

// How far outside its own pixels a glass command reads, as one reach for plain glass and one for
// beveled glass. Both widen_for_glass and backdrop_region use these values, so the area redrawn
// and the area blurred stay in step.
Margins backdrop_margins(const renderer::CpuRenderer& r) noexcept {
  const float spread = r.glass_optics2.lg_blur_spread;
  // Each optic setting is checked for finiteness before clamping, because std::clamp and std::min
  // do not reliably remove NaN. A bad spread falls back to 1, bad refraction or dispersion to 0.
  const float s = std::isfinite(spread) ? std::clamp(spread, 0.2f, 3.5f) : 1.0f;
  const float refr = std::fabs(r.glass_optics.lg_refraction_px);
  const float rr = std::isfinite(refr) ? std::min(refr, 256.0f) : 0.0f;
  const float disp = std::fabs(r.glass_optics.lg_dispersion_px);
  const float d = std::isfinite(disp) ? std::min(disp, 256.0f) * 1.4f : 0.0f;
  const float fresnel = r.glass_optics2.lg_fresnel;
  float e = 0.0f;
  if (std::isfinite(fresnel) && fresnel > 0.0f) {
    const float bevel = r.glass_optics.lg_bevel_width_px;
    e = std::isfinite(bevel) ? 38.0f + 0.72f * std::clamp(bevel, 1.0f, 128.0f) : 38.72f;
  }
  // A margin longer than the larger frame side already reaches every edge, so capping it there
  // loses nothing and keeps the later additions to pixel coordinates small.
  const std::int32_t cap = static_cast<std::int32_t>(std::max(r.width, r.height));
  const auto limit = [cap](float v) { return std::min(sat_cast<std::int32_t>(v), cap); };
  // Refraction with dispersion and the Fresnel reach compete through max; they are not added up.
  // With spread 1, refraction 20, dispersion 2 and no Fresnel, the second value is 12 + 20 + 5 +
  // 2.8 = 39.8, rounded up to 40, and the first is 8.
  return {limit(std::ceil(8.0f * s)),
          limit(std::ceil(12.0f * s + std::max(rr + std::ceil(std::min(rr, 36.0f) * 0.25f) + d, e)))};
}

namespace {

// The backdrop a group of glass commands needs: around the dirty tiles under
// each member, widened by the member's margin.
IRect backdrop_region(const renderer::CpuRenderer& r, std::span<const DrawCmd> group, const IRect& dirty, const Margins& m) {
  IRect region{};
  const IRect frame{0, 0, static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)};
  for (const DrawCmd& c : group) {
    const IRect v = outer_pixels(visible_rect(c), dirty);
    if (v.empty()) continue;
    // The right and bottom edges are exclusive, hence the -1: a rectangle ending at x = 32 has
    // column 1 as its last, not column 2. The shift needs non-negative values, which the limit to
    // the dirty bounds provides.
    const std::uint32_t c0 = static_cast<std::uint32_t>(v.x0) >> 4, c1 = static_cast<std::uint32_t>(v.x1 - 1) >> 4;
    const std::uint32_t r0 = static_cast<std::uint32_t>(v.y0) >> 4, r1 = static_cast<std::uint32_t>(v.y1 - 1) >> 4;
    IRect tiles{};
    for (std::uint32_t row = r0; row <= r1; ++row) {
      for (std::uint32_t col = c0; col <= c1; ++col) {
        // The dirty bounds are one box around all damage and may hold clean tiles, so the marks
        // decide which tiles count. A member with no marked tile adds nothing to the region.
        if (r.tile_needs_draw[row * r.tiles_x + col] == 0) continue;
        const std::int32_t x = static_cast<std::int32_t>(col * 16), y = static_cast<std::int32_t>(row * 16);
        tiles = unite(tiles, IRect{x, y, x + 16, y + 16});
      }
    }
    if (tiles.empty()) continue;
    // The union of whole tiles is cut back to the visible part before widening. A member at x
    // 20..70 with columns 1 and 3 marked gives 16..64, then 20..64, and with a margin of 8 the
    // range 12..72.
    tiles = {std::max(tiles.x0, v.x0), std::max(tiles.y0, v.y0), std::min(tiles.x1, v.x1), std::min(tiles.y1, v.y1)};
    const std::int32_t margin = (c.flags & RasterFlags::kGlassBevel) != 0 ? m.large : m.small;
    const IRect widened{std::max(tiles.x0 - margin, frame.x0), std::max(tiles.y0 - margin, frame.y0),
                        std::min(tiles.x1 + margin, frame.x1), std::min(tiles.y1 + margin, frame.y1)};
    region = unite(region, widened);
  }
  return region;
}

// State of one render_tiles call, held mostly by reference, so it must not outlive the arguments
// it was built from. The fields below carry over from one glass group to the next and decide
// whether an earlier blur can serve again.
struct Frame {
  renderer::CpuRenderer& r;
  std::span<const DrawCmd> list;
  const DirtyTiles& dirty;
  std::uint32_t clear_color;
  const renderer::AtlasViews& atlases;
  const kernels::TextureTable& table;
  std::span<const Affine> transforms;
  const MeshBatch* meshes;
  bool allow_parallel;
  renderer::RasterStats& stats;

  // Tile passes made so far. Zero marks the next pass as the frame's first, which is why run()
  // issues an empty pass where meshes or glass would otherwise come before any drawing.
  std::size_t passes = 0;
  bool mesh_first_pending = false;
  bool blur_valid = false;
  // Region and bevel mode of the last blur built; they mean something only while blur_valid is
  // set.
  IRect blur_region{};
  bool blur_bevel = false;
  bool painted_valid = false;
  // Box around what was drawn since that blur was built. It may cover pixels that were not
  // touched, which can cost an extra rebuild but does not let a stale blur through.
  IRect painted{};

  void draw(std::size_t a, std::size_t b, bool backdrop) {
    tile_pass(r, list.subspan(a, b - a), dirty, passes == 0, clear_color, atlases, table, transforms, backdrop,
              allow_parallel, stats);
    ++passes;
    // Before the first blur there is nothing to invalidate, so painting is not tracked. Glass
    // commands count as well: a later group close to an earlier one must see that glass in its
    // backdrop.
    if (blur_valid && b > a) {
      const IRect frame{0, 0, static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)};
      for (std::size_t i = a; i < b; ++i) {
        const IRect v = outer_pixels(visible_rect(list[i]), frame);
        if (v.empty()) continue;
        painted = painted_valid ? unite(painted, v) : v;
        painted_valid = true;
      }
    }
  }

  void draw_first_meshes() {
    if (mesh_first_pending) {
      mesh::draw_meshes(r, meshes->first, *meshes, dirty.bounds, kernels::to_image(atlases.image), table,
                        allow_parallel, stats);
      // The meshes' own extent is not worked out here, so the whole dirty area counts as painted
      // and a later blur that comes near it is rebuilt.
      painted = dirty.bounds;
      painted_valid = true;
    }
    // Clearing the flag makes further calls do nothing, so callers may call this at every point
    // where the meshes could be due.
    mesh_first_pending = false;
  }

  // Walks the list in paint order, p being the first command not yet drawn. Each round draws the
  // plain commands up to the next glass, prepares that group's backdrop from the finished pixels,
  // then draws the group. The order matters because a backdrop shows only what has reached the
  // frame before it is taken.
  void run() {
    const std::size_t n = list.size();
    mesh_first_pending = meshes != nullptr && !meshes->first.empty();
    const std::size_t mi = meshes != nullptr ? meshes->index : n;
    const Margins margins = backdrop_margins(r);
    std::size_t p = 0;
    for (;;) {
      std::size_t g = p;
      while (g < n && !is_glass(list[g])) ++g;
      if (g == n) {
        // No glass remains, but the meshes belong further on: draw up to their index, place them,
        // and go round again for the rest. The flag is clear by then, so this branch is taken at
        // most once.
        if (mesh_first_pending && mi > p) {
          draw(p, mi, false);
          draw_first_meshes();
          p = mi;
          continue;
        }
        if (mesh_first_pending) {
          if (passes == 0) draw(p, p, false);
          draw_first_meshes();
        }
        // Runs even with p == n, so an empty list still gets one pass and with it the clear
        // colour.
        draw(p, n, false);
        return;
      }
      // The mesh index splits a plain segment. With p = 0, mi = 3 and g = 5, commands 0..2 are
      // drawn, then the meshes, then commands 3 and 4 over them.
      if (mesh_first_pending && p <= mi && mi < g) {
        if (p < mi || passes == 0) draw(p, mi, false);
        draw_first_meshes();
        p = mi;
      }
      if (p < g || passes == 0) draw(p, g, false);
      // Serves an index equal to g, or one that fell inside the preceding glass pass. It has to
      // happen before the group's backdrop is taken, or the meshes would be missing from it.
      if (mesh_first_pending && mi <= g) draw_first_meshes();

      // The group: following glass commands of the same mode that overlap
      // none of its members.
      const bool sharp = sharp_only(list[g], r);
      std::size_t end = g + 1;
      while (end < n && is_glass(list[end]) && sharp_only(list[end], r) == sharp) {
        const FRect v = visible_rect(list[end]);
        bool clash = false;
        // Members share one backdrop taken before any of them is drawn, so an overlapping command
        // would not show the member beneath it. It starts a new group instead, whose backdrop is
        // taken after this one is painted.
        for (std::size_t k = g; k < end && !clash; ++k) clash = overlaps(visible_rect(list[k]), v);
        if (clash) break;
        ++end;
      }
      const std::span<const DrawCmd> group = list.subspan(g, end - g);
      bool bevel = false;
      for (const DrawCmd& c : group) bevel = bevel || (c.flags & RasterFlags::kGlassBevel) != 0;

      const IRect region = backdrop_region(r, group, dirty.bounds, margins);
      bool backdrop = true;
      // No dirty tile lies under the group, so there is nothing to prepare. The pass below still
      // runs, because the plain commands after the group may reach dirty tiles.
      if (region.empty()) {
        r.sharp_primary = r.snapshot_taken = 0;
        backdrop = false;
      } else if (sharp) {
        copy_to_snapshot(r, region);
        r.sharp_primary = r.snapshot_taken = 1;
      } else {
        r.sharp_primary = 0;
        // Beveled glass gets the sharp snapshot beside the blur. The copy is made for each such
        // group, even when the blur itself is reused.
        if (bevel) {
          copy_to_snapshot(r, region);
          r.snapshot_taken = 1;
        } else {
          r.snapshot_taken = 0;
        }
        const IRect near{region.x0 - 16, region.y0 - 16, region.x1 + 16, region.y1 + 16};
        // The blur serves again only if it covers the region, nothing was painted within 16 pixels
        // of it, and it was built with bevel when bevel is needed. With painting up to x = 80, a
        // region starting at 100 looks back to 84 and can reuse; one starting at 90 looks back to
        // 74 and rebuilds.
        const bool reuse = blur_valid && inside(region, blur_region) && !(painted_valid && overlaps(painted, near)) &&
                           (!bevel || blur_bevel);
        if (!reuse) {
          blur::build_backdrop(r, region.x0, region.y0, region.x1, region.y1, bevel, allow_parallel);
          ++stats.backdrop_builds;
          blur_valid = true;
          blur_region = region;
          blur_bevel = bevel;
          // The new blur already contains everything painted so far, so tracking starts afresh.
          painted_valid = false;
        }
      }

      // Plain commands up to the next glass join the group's pass, which saves a separate pass;
      // list order within it still puts them after the glass.
      std::size_t next = end;
      while (next < n && !is_glass(list[next])) ++next;
      draw(g, next, backdrop);
      // Reset so that the following plain passes do not run with this group's snapshot settings.
      r.sharp_primary = r.snapshot_taken = 0;
      p = next;
    }
  }
};

// Glass reads what lies under it from the frame's pixels around each tile it
// redraws, as far as its backdrop margin. A tile left as it was holds last
// frame's finished pixels: over glass, the glass with the card's content on
// top; next to it, what was there then. Blurred in, they show as a faint,
// stale copy of the controls. So wherever the damage reaches a glass
// command, the command's tiles and its margin are drawn again too, until no
// widening reaches another glass command.
void widen_for_glass(const renderer::CpuRenderer& r, std::span<const DrawCmd> list,
                     std::span<const renderer::DamageRect> damage, std::vector<renderer::DamageRect>& out) {
  out.assign(damage.begin(), damage.end());
  const IRect frame{0, 0, static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)};
  // Tile-aligned, as the dirty tiles they make.
  std::vector<IRect> tiles;
  tiles.reserve(out.size());
  for (const renderer::DamageRect& d : out) {
    // Overlap is tested on whole tiles because whole tiles are redrawn: damage at x 100..110
    // dirties 96..112 and so reaches glass starting at 111, although the damage itself does not.
    tiles.push_back({std::max(d.x0, 0) & ~15, std::max(d.y0, 0) & ~15, (std::min(d.x1, frame.x1) + 15) & ~15,
                     (std::min(d.y1, frame.y1) + 15) & ~15});
  }
  std::vector<std::size_t> glass;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (is_glass(list[i])) glass.push_back(i);
  if (glass.empty()) return;
  const Margins m = backdrop_margins(r);
  std::vector<std::uint8_t> widened(glass.size(), 0);
  // Repeats until a full round adds nothing, since a command late in the list can reach one that
  // was already passed over. Each command is widened at most once, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t k = 0; k < glass.size(); ++k) {
      if (widened[k] != 0) continue;
      const DrawCmd& c = list[glass[k]];
      const IRect v = outer_pixels(visible_rect(c), frame);
      if (v.empty()) {
        widened[k] = 1;
        continue;
      }
      bool reached = false;
      for (const IRect& t : tiles) reached = reached || overlaps(t, v);
      if (!reached) continue;
      widened[k] = 1;
      grew = true;
      const std::int32_t margin = (c.flags & RasterFlags::kGlassBevel) != 0 ? m.large : m.small;
      const renderer::DamageRect w{std::max(v.x0 - margin, 0), std::max(v.y0 - margin, 0),
                                   std::min(v.x1 + margin, frame.x1), std::min(v.y1 + margin, frame.y1)};
      // The list given back keeps exact pixel edges, while the copy in tiles is rounded out for
      // the next overlap tests.
      out.push_back(w);
      tiles.push_back({w.x0 & ~15, w.y0 & ~15, (w.x1 + 15) & ~15, (w.y1 + 15) & ~15});
    }
  }
}

}  // namespace

void set_reference_only(bool on) noexcept { g_reference_only.store(on, std::memory_order_relaxed); }
bool reference_only() noexcept { return g_reference_only.load(std::memory_order_relaxed); }

// Clears the marks of the previous call, then marks each tile the damage touches. The returned
// bounds are the clamped pixel union, not yet tile-aligned, and count holds each tile once even
// where rectangles overlap.
DirtyTiles mark_dirty_tiles(renderer::CpuRenderer& r, std::span<const renderer::DamageRect> damage) {
  // Only rows listed last time are cleared, so the cost follows the old damage and not the frame
  // size. This relies on dirty_rows and row_ranges being left as they were since that call.
  for (const std::uint16_t row : r.dirty_rows) {
    RowRange& range = r.row_ranges[row];
    const std::size_t base = std::size_t{row} * r.tiles_x;
    std::fill(r.tile_needs_draw.begin() + static_cast<std::ptrdiff_t>(base + range.first),
              r.tile_needs_draw.begin() + static_cast<std::ptrdiff_t>(base + range.end), 0);
    const std::size_t block_base = std::size_t{row} / 4 * r.blocks_x;
    // A block is 4 by 4 tiles. Several dirty rows may clear the same block, which is harmless
    // because no new marks are set until this loop is done.
    for (std::size_t b = range.first / 4u; b <= (range.end - 1u) / 4u; ++b) r.block_needs_draw[block_base + b] = 0;
    range = RowRange{};
    r.row_dirty_counts[row] = 0;
  }
  r.dirty_rows.clear();

  DirtyTiles out;
  bool any = false;
  const std::int32_t w = static_cast<std::int32_t>(r.width), h = static_cast<std::int32_t>(r.height);
  const std::uint32_t last_col = static_cast<std::uint32_t>(r.tiles_x - 1);
  const std::uint32_t last_row = static_cast<std::uint32_t>(r.tiles_y - 1);
  for (const renderer::DamageRect& d : damage) {
    const IRect c{std::clamp(d.x0, 0, w), std::clamp(d.y0, 0, h), std::clamp(d.x1, 0, w), std::clamp(d.y1, 0, h)};
    if (c.empty()) continue;
    out.bounds = any ? unite(out.bounds, c) : c;
    any = true;
    const std::uint32_t r0 = std::min(static_cast<std::uint32_t>(c.y0) >> 4, last_row);
    const std::uint32_t r1 = std::min(static_cast<std::uint32_t>(c.y1 - 1) >> 4, last_row);
    const std::uint32_t c0 = std::min(static_cast<std::uint32_t>(c.x0) >> 4, last_col);
    const std::uint32_t c1 = std::min(static_cast<std::uint32_t>(c.x1 - 1) >> 4, last_col);
    for (std::uint32_t row = r0; row <= r1; ++row) {
      RowRange& range = r.row_ranges[row];
      // A range with first >= end means the row has not been touched in this call, which is what
      // keeps it from being listed twice. The test must come before the range is widened.
      if (range.first >= range.end) r.dirty_rows.push_back(static_cast<std::uint16_t>(row));
      range.first = static_cast<std::uint16_t>(std::min<std::uint32_t>(range.first, c0));
      // One range covers all damage in the row, gaps included: columns 2..3 and 8..9 give 2..10
      // with end exclusive. Readers of the range still have to check tile_needs_draw.
      range.end = static_cast<std::uint16_t>(std::max<std::uint32_t>(range.end, c1 + 1));
      const std::size_t base = std::size_t{row} * r.tiles_x;
      for (std::uint32_t col = c0; col <= c1; ++col) {
        std::uint8_t& mark = r.tile_needs_draw[base + col];
        if (mark != 0) continue;
        mark = 1;
        r.block_needs_draw[std::size_t{row} / 4 * r.blocks_x + col / 4] = 1;
        ++r.row_dirty_counts[row];
        ++out.count;
      }
    }
  }
  // Rows were added in damage order; sorting gives later passes over them top-to-bottom order.
  std::sort(r.dirty_rows.begin(), r.dirty_rows.end());
  return out;
}

// Copies the counts from the padded row stride to the plain one and notes each span. The spans are
// kept apart from row_ranges because the next frame overwrites those ranges before it zeroes the
// old counts.
void save_tile_counts(renderer::CpuRenderer& r) {
  r.saved_spans.clear();
  for (const std::uint16_t row : r.dirty_rows) {
    const RowRange range = r.row_ranges[row];
    std::copy(r.tile_cmd_counts.begin() + static_cast<std::ptrdiff_t>(row * r.padded_tiles_x + range.first),
              r.tile_cmd_counts.begin() + static_cast<std::ptrdiff_t>(row * r.padded_tiles_x + range.end),
              r.saved_tile_counts.begin() + static_cast<std::ptrdiff_t>(row * r.tiles_x + range.first));
    r.saved_spans.push_back({row, range.first, range.end});
  }
}

void copy_to_snapshot(renderer::CpuRenderer& r, IRect rect) {
  const std::size_t frame = std::size_t{r.width} * r.height;
  if (frame == 0) return;
  // The snapshot has the same layout as the frame, so one offset serves both buffers. Pixels
  // outside the copied rectangle keep older content and must not be read as the current backdrop.
  if (r.snapshot.size() != frame) r.snapshot.resize(frame, 0);
  const std::int32_t w = static_cast<std::int32_t>(r.width), h = static_cast<std::int32_t>(r.height);
  rect = {std::clamp(rect.x0, 0, w), std::clamp(rect.y0, 0, h), std::clamp(rect.x1, 0, w), std::clamp(rect.y1, 0, h)};
  if (rect.empty()) return;
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * r.width + static_cast<std::size_t>(rect.x0);
    std::copy_n(r.pixels.begin() + static_cast<std::ptrdiff_t>(at), rect.x1 - rect.x0,
                r.snapshot.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

void render_tiles(renderer::CpuRenderer& r, std::span<const DrawCmd> list, std::span<const renderer::DamageRect> damage,
                  std::uint32_t clear_color, const renderer::AtlasViews& atlases,
                  std::span<const renderer::TextureEntry> images, std::span<const Affine> transforms,
                  const MeshBatch* meshes, bool allow_parallel) {
  const std::uint64_t start = oslayer::clock::monotonic_nanos();
  // Emptied before the first return, so a frame without damage reports none drawn. Both early
  // returns leave r.stats and the saved spans from the last drawn frame in place.
  r.drawn_damage.clear();
  if (damage.empty()) return;
  widen_for_glass(r, list, damage, r.drawn_damage);
  const DirtyTiles marked = mark_dirty_tiles(r, r.drawn_damage);
  if (marked.count == 0 || marked.bounds.empty()) return;
  // Dirty tiles are redrawn whole, so every command reaching them must be
  // drawn, not only those inside the damage: culling against the exact
  // damage bounds would leave the rest of such a tile without them.
  const std::int32_t w = static_cast<std::int32_t>(r.width), h = static_cast<std::int32_t>(r.height);
  // Bounds of 10..50 in a frame 60 wide become 0..60: rounded out to 64, then cut at the frame
  // edge.
  const DirtyTiles dirty{{marked.bounds.x0 & ~15, marked.bounds.y0 & ~15, std::min((marked.bounds.x1 + 15) & ~15, w),
                          std::min((marked.bounds.y1 + 15) & ~15, h)},
                         marked.count};

  // Zeroes the counts of the last drawn frame in both tables, each with its own row stride, before
  // the new passes run. Tiles that are not dirty now would otherwise keep old counts.
  for (const renderer::SavedSpan& s : r.saved_spans) {
    std::fill_n(r.tile_cmd_counts.begin() + static_cast<std::ptrdiff_t>(s.row * r.padded_tiles_x + s.first),
                s.end - s.first, 0);
    std::fill_n(r.saved_tile_counts.begin() + static_cast<std::ptrdiff_t>(s.row * r.tiles_x + s.first),
                s.end - s.first, 0);
  }
  r.saved_spans.clear();

  const kernels::TextureTable table = kernels::build_texture_table(images);
  renderer::RasterStats stats;
  stats.tiles_rendered = stats.tiles_dirty = dirty.count;

  Frame frame{r, list, dirty, clear_color, atlases, table, transforms, meshes, allow_parallel, stats};
  frame.run();
  if (meshes != nullptr) {
    frame.draw_first_meshes();
    // These meshes come after the whole command list, so they lie on top of everything, glass
    // included.
    if (!meshes->second.empty()) {
      mesh::draw_meshes(r, meshes->second, *meshes, dirty.bounds, kernels::to_image(atlases.image), table,
                        allow_parallel, stats);
    }
  }

  save_tile_counts(r);
  std::uint64_t sum = 0;
  for (const std::uint16_t row : r.dirty_rows) {
    const RowRange range = r.row_ranges[row];
    for (std::uint32_t col = range.first; col < range.end; ++col) {
      const std::size_t t = row * r.tiles_x + col;
      // A row range can span unmarked tiles between two damage areas, so only marked ones are
      // added up.
      if (r.tile_needs_draw[t] != 0) sum += r.saved_tile_counts[t];
    }
  }
  // The count cannot be zero here, since a frame with no marked tile has already returned.
  stats.avg_draws_per_tile = static_cast<float>(sum) / static_cast<float>(dirty.count);
  const std::uint64_t all = r.tiles_x * r.tiles_y;
  stats.tiles_clean = all > dirty.count ? all - dirty.count : 0;
  stats.frame_micros = (oslayer::clock::monotonic_nanos() - start) / 1000;
  r.stats = stats;
}

}  // namespace welmo_cpu::tile
