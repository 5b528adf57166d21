// The per-segment binning pass and the per-tile command loop.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "oslayer/fault.hpp"
#include "oslayer/invariant.hpp"
#include "oslayer/numeric.hpp"
#include "pool.hpp"
#include "sdf.hpp"
#include "tile.hpp"

namespace welmo_cpu::tile {
namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_cast;
using renderer::TileJob;
using renderer::VisibleCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// Segments this long bin large commands block by block.
constexpr std::size_t kBlockBinningFrom = 2049;
// The number compared is that of the visible commands left after culling, not the length of the
// segment.
constexpr std::size_t kParallelPrepareFrom = 1001;
// The chunk count rounds up: 1001 commands make (1001 + 255) / 256 = 4 chunks, the last holding
// the remaining 233.
constexpr std::size_t kPrepareChunk = 256;
constexpr std::uint64_t kParallelTilesFrom = 48;
constexpr std::uint64_t kParallelPairsFrom = 256;

// Tells whether one command makes its segment heavy. A heavy segment may go to the pool with few
// tile-command pairs, and its wider rows are split into short jobs. The glass bits are tested
// first because they lie outside the shade mode and can accompany any mode.
bool heavy(std::uint32_t flags) noexcept {
  if ((flags & (RasterFlags::kGlass | RasterFlags::kGlassBevel)) != 0) return true;
  switch (flags & ShadeMode::kMask) {
    case ShadeMode::kShadow:
    case ShadeMode::kCoverageImage:
    case ShadeMode::kRing:
    case ShadeMode::kQuadCurve:
    case ShadeMode::kCubicCurve:
    case ShadeMode::kPolygon:
    case ShadeMode::kPattern:
    case ShadeMode::kConicGradient: return true;
    default: return false;
  }
}

// Tile column or row of a pixel coordinate, inside the grid.
std::uint16_t tile_of(float v, std::uint64_t tiles) noexcept {
  // The shift divides by the tile edge of 16 pixels: 35.7 floors to 35 and lands in tile 2. The
  // clamp to 0 comes before the shift, so coordinates left of or above the frame fall in the first
  // tile.
  const std::int64_t t = std::max<std::int64_t>(sat_cast<std::int32_t>(std::floor(v)), 0) >> 4;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(t, static_cast<std::int64_t>(tiles) - 1));
}
std::uint16_t last_tile_of(float v, std::uint64_t tiles) noexcept {
  // The upper edge is exclusive, so the last pixel touched is ceil(v) - 1: 32.0 gives pixel 31 and
  // tile 1, while 32.1 gives pixel 32 and tile 2. The clamp to 1 keeps that pixel from going below
  // 0.
  const std::int64_t c = std::max<std::int64_t>(sat_cast<std::int32_t>(std::ceil(v)), 1) - 1;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(c >> 4, static_cast<std::int64_t>(tiles) - 1));
}

// Calls f(tile index) for every dirty tile of the command's range that lies
// in its row's dirty range. In long segments a large range is walked block
// by block, opening only blocks that hold a dirty tile.
template <class F>
void for_each_dirty_tile(const renderer::CpuRenderer& r, const VisibleCmd& v, bool long_segment, F&& f) {
  // Here `to` is exclusive, whereas the ranges in VisibleCmd are inclusive, hence the + 1 at both
  // calls.
  const auto row_span = [&](std::uint32_t row, std::uint32_t from, std::uint32_t to) {
    const RowRange range = r.row_ranges[row];
    const std::uint32_t a = std::max<std::uint32_t>(from, range.first);
    const std::uint32_t b = std::min<std::uint32_t>(to, range.end);
    const std::size_t base = row * r.tiles_x;
    for (std::uint32_t col = a; col < b; ++col) {
      if (r.tile_needs_draw[base + col] != 0) f(base + col);
    }
  };
  // The column and row ends are inclusive, so a difference below 4 means at most four tiles that
  // way. Blocks are walked only when the range spans at least five tiles in both directions.
  if (!long_segment || v.col1 - v.col0 < 4 || v.row1 - v.row0 < 4) {
    for (std::uint32_t row = v.row0; row <= v.row1; ++row) row_span(row, v.col0, v.col1 + 1u);
    return;
  }
  // A block is 4 by 4 tiles. Columns 3 to 9 touch blocks 0 to 2, cut to columns 3, 4-7 and 8-9, so
  // no tile is visited twice.
  for (std::uint32_t br = v.row0 / 4u; br <= v.row1 / 4u; ++br) {
    for (std::uint32_t bc = v.col0 / 4u; bc <= v.col1 / 4u; ++bc) {
      // A zero here skips all the tiles of the block unread, so the block flag has to be set
      // whenever one of its tiles is dirty.
      if (r.block_needs_draw[br * r.blocks_x + bc] == 0) continue;
      const std::uint32_t row_a = std::max<std::uint32_t>(br * 4, v.row0);
      const std::uint32_t row_b = std::min<std::uint32_t>(br * 4 + 3, v.row1);
      const std::uint32_t col_a = std::max<std::uint32_t>(bc * 4, v.col0);
      const std::uint32_t col_b = std::min<std::uint32_t>(bc * 4 + 3, v.col1);
      for (std::uint32_t row = row_a; row <= row_b; ++row) row_span(row, col_a, col_b + 1u);
    }
  }
}

struct PrepareJob {
  const VisibleCmd* visible;
  std::size_t count;
  const DrawCmd* cmds;
  raster_cmd::RasterCmd* out;
};

// Each chunk writes just its own slice of `out`, so chunks need no lock, but `out` must already
// have its full size. Slot i belongs to visible[i], not to position i of the segment.
void prepare_chunk(void* context, std::size_t chunk) {
  const auto& job = *static_cast<const PrepareJob*>(context);
  const std::size_t end = std::min(job.count, chunk * kPrepareChunk + kPrepareChunk);
  for (std::size_t i = chunk * kPrepareChunk; i < end; ++i) raster_cmd::prepare_raster_cmd(job.out[i], job.cmds[job.visible[i].pos]);
}

// What the row workers share. Jobs cover separate tiles, so they write separate pixels and
// separate counters; the rest is read only.
struct RowJobs {
  const TileSpanContext* ctx;
  const TileJob* jobs;
  std::uint32_t* pixels;
  std::size_t stride;
  std::uint16_t* counts;
  // Row stride of `counts` alone; the other per-tile arrays are strided by tiles_x.
  std::uint64_t padded_tiles_x;
};

void draw_row(const RowJobs& j, std::uint16_t row, std::uint16_t first, std::uint16_t end) {
  // A scripted failure stands for whatever can fail inside a row's work
  // (an allocation of a kernel's scratch); it throws, as those do.
  (void)oslayer::fault::check(oslayer::fault::Op::Raster, "tile row");
  // The counter pointer is moved to the job's first tile, and draw_tile_span indexes it by column
  // minus `first`. That is why the length passed is end - first and not a full row.
  draw_tile_span(*j.ctx, row, first, end, j.pixels, j.stride, j.counts + row * j.padded_tiles_x + first,
                 static_cast<std::size_t>(end - first));
}

void draw_row_job(void* context, std::size_t index) {
  const auto& j = *static_cast<const RowJobs*>(context);
  const TileJob& job = j.jobs[index];
  draw_row(j, job.row, job.first, job.end);
}

// Both the conversion and the sum saturate, so a huge cost stays at the front of the job order
// instead of wrapping to a small one.
std::uint32_t add_cost(std::uint32_t cost, std::uint64_t v) noexcept {
  return sat_add<std::uint32_t>(cost, sat_cast<std::uint32_t>(v));
}

// Inverts x' = ax + cy + e, y' = bx + dy + f. A scale by 2 with a shift of 10 in x,
// {2,0,0,2,10,0}, has determinant 4 and gives {0.5,0,0,0.5,-5,0}. Input that cannot be inverted
// yields the identity, so the caller still gets a usable entry.
Affine inverse(const Affine& t) noexcept {
  constexpr Affine kIdentity{1, 0, 0, 1, 0, 0};
  for (float v : t) {
    if (!std::isfinite(v)) return kIdentity;
  }
  const auto [a, b, c, d, e, f] = t;
  const float det = a * d - b * c;
  if (!std::isfinite(det) || !(std::fabs(det) > 1e-12f)) return kIdentity;
  const Affine inv{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  // Dividing by a small determinant can overflow even when the determinant passed its test, so the
  // result is checked as well.
  for (float v : inv) {
    if (!std::isfinite(v)) return kIdentity;
  }
  return inv;
}

}  // namespace

// Maps the four corners and takes the box around them, which also holds under rotation. Binning
// and draw_transformed both call this, so a tile that gets the command and the pixels drawn in it
// follow from the same box. `transforms` must not be empty, as the index is reduced modulo its
// size.
void transformed_box(std::span<const Affine> transforms, std::size_t index, const float* bounds, float* out) noexcept {
  std::size_t i = index;
  // An index past the end wraps: 5 among 3 transforms picks 2. draw_transformed wraps the same way
  // before it picks the inverse.
  if (i >= transforms.size()) i %= transforms.size();
  const Affine& t = transforms[i];
  const float xs[4] = {bounds[0], bounds[2], bounds[2], bounds[0]}, ys[4] = {bounds[1], bounds[1], bounds[3], bounds[3]};
  // fmin and fmax return the other operand when one is NaN, so the first mapped corner replaces
  // the seed, and a later NaN coordinate does not spoil the box.
  float lx = NAN, ly = NAN, hx = NAN, hy = NAN;
  for (int k = 0; k < 4; ++k) {
    const auto [fx, fy] = apply(t, xs[k], ys[k]);
    lx = std::fmin(lx, fx);
    ly = std::fmin(ly, fy);
    hx = std::fmax(hx, fx);
    hy = std::fmax(hy, fy);
  }
  // One extra pixel on every side leaves room for the soft edge outside the mapped shape.
  out[0] = lx - 1.0f;
  out[1] = ly - 1.0f;
  out[2] = hx + 1.0f;
  out[3] = hy + 1.0f;
}

// Draws one segment into the dirty tiles. Commands are counted per tile, the counts become
// offsets, and a second walk fills the lists; the steps depend on that order. The tile loop then
// reads those lists, either on this thread or through row jobs on the pool.
void tile_pass(renderer::CpuRenderer& r, std::span<const DrawCmd> cmds, const DirtyTiles& dirty, bool clear,
               std::uint32_t clear_color, const renderer::AtlasViews& atlases, const kernels::TextureTable& table,
               std::span<const Affine> transforms, bool backdrop, bool allow_parallel, renderer::RasterStats& stats) {
  // 1. Reset the previous segment's lists.
  for (const std::uint16_t row : r.dirty_rows) {
    const RowRange range = r.row_ranges[row];
    // Clearing the dirty ranges is enough, because for_each_dirty_tile does not count outside a
    // row's range.
    std::fill_n(r.tile_count.begin() + static_cast<std::ptrdiff_t>(row * r.tiles_x + range.first),
                range.end - range.first, 0u);
  }
  r.visible.clear();
  r.commands.clear();

  // 2. Cull and bin.
  const float dx0 = static_cast<float>(dirty.bounds.x0), dy0 = static_cast<float>(dirty.bounds.y0);
  const float dx1 = static_cast<float>(dirty.bounds.x1), dy1 = static_cast<float>(dirty.bounds.y1);
  // Decided once from the segment's length and used for both walks over the tiles, so counting and
  // filling take the same route.
  const bool long_segment = cmds.size() >= kBlockBinningFrom;
  bool is_heavy = false;
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const DrawCmd& c = cmds[i];
    const float* b = c.bounds;
    const float* k = c.clip;
    // A transformed command paints around its mapped corners, not inside
    // its own bounds: it is binned by the box the tile loop draws.
    float mapped[4];
    // The same condition as in special_route: with no transforms at all, the flag is ignored and
    // the command is binned by its own bounds.
    if ((c.flags & RasterFlags::kTransformed) != 0 && !transforms.empty()) {
      transformed_box(transforms, welmo_cpu::raster_cmd::transform_index_of(c), b, mapped);
      b = mapped;
    }
    if (b[0] >= dx1 || b[1] >= dy1 || b[2] <= dx0 || b[3] <= dy0) continue;
    // Written as a negated conjunction, so a NaN clip edge fails its comparison and drops the
    // command.
    if (!(dx0 < k[2] && k[0] < dx1 && dy0 < k[3] && k[1] < dy1)) continue;
    const float vx0 = std::max({b[0], k[0], dx0}), vy0 = std::max({b[1], k[1], dy0});
    const float vx1 = std::min({b[2], k[2], dx1}), vy1 = std::min({b[3], k[3], dy1});
    if (vx1 <= vx0 || vy1 <= vy0) continue;
    // Keeps the position in the segment, because `visible` holds survivors only. They are appended
    // in segment order, which is the painting order.
    VisibleCmd v{static_cast<std::uint32_t>(i), tile_of(vx0, r.tiles_x), tile_of(vy0, r.tiles_y),
                 last_tile_of(vx1, r.tiles_x), last_tile_of(vy1, r.tiles_y)};
    bool hit = false;
    for_each_dirty_tile(r, v, long_segment, [&](std::size_t t) {
      ++r.tile_count[t];
      hit = true;
    });
    // Without a hit no tile was counted, so leaving the command out keeps the counts and the lists
    // in agreement. An entry in `visible` therefore has at least one tile.
    if (!hit) continue;
    r.visible.push_back(v);
    is_heavy = is_heavy || heavy(c.flags);
    if ((c.flags & ShadeMode::kMask) == ShadeMode::kCoverageImage && stats.image_cmds != 0xFFFFFFFFu) {
      ++stats.image_cmds;
    }
  }

  // 3. Prepare the raster records, on the pool for long lists.
  const std::size_t count = r.visible.size();
  if (allow_parallel && count >= kParallelPrepareFrom) {
    // The workers assign to fixed slots, so the vector gets its size before they start. In both
    // branches commands[i] ends up as the record of visible[i].
    r.commands.resize(count);
    PrepareJob job{r.visible.data(), count, cmds.data(), r.commands.data()};
    // `job` lives on this stack frame, so parallel_for has to finish the chunks before it returns.
    pool::parallel_for(pool::raster_pool(), (count + kPrepareChunk - 1) / kPrepareChunk, prepare_chunk, &job);
  } else {
    for (const VisibleCmd& v : r.visible) raster_cmd::prepare_raster_cmd(r.commands.emplace_back(), cmds[v.pos]);
  }

  // 4. Offsets of the per-tile lists; a tile with one command needs none.
  std::uint64_t offset = 0;
  std::uint64_t pairs = 0;
  for (const std::uint16_t row : r.dirty_rows) {
    const RowRange range = r.row_ranges[row];
    for (std::uint32_t col = range.first; col < range.end; ++col) {
      const std::size_t t = row * r.tiles_x + col;
      const std::uint32_t c = r.tile_count[t];
      // Pairs include single-command tiles, offsets do not. Counts of 3, 1 and 2 give 6 pairs,
      // list starts at 0 and 3, and 5 indices in all.
      pairs += c;
      if (c >= 2) {
        r.tile_first[t] = r.tile_cursor[t] = static_cast<std::uint32_t>(offset);
        offset += c;
      }
    }
  }
  stats.tile_cmd_pairs += pairs;
  // The index list only grows. Old entries past the new lists do no harm, since a reader stops at
  // tile_first plus tile_count.
  if (r.cmd_indices.size() < offset) r.cmd_indices.resize(offset, 0);

  // 5. Fill the lists in painting order.
  for (std::size_t i = 0; i < count; ++i) {
    // This must visit exactly the tiles counted in step 2, so that each cursor stops where the
    // next list begins. Going up in i puts the bottom command first in each list, which find_cover
    // and the draw loop rely on.
    for_each_dirty_tile(r, r.visible[i], long_segment, [&](std::size_t t) {
      const std::uint32_t c = r.tile_count[t];
      if (c == 1) {
        // With a single command, tile_first holds the command's index itself rather than an offset
        // into cmd_indices.
        r.tile_first[t] = static_cast<std::uint32_t>(i);
      } else if (c > 1) {
        r.cmd_indices[r.tile_cursor[t]++] = static_cast<std::uint32_t>(i);
      }
    });
  }

  // 6.-8. The frame-wide inputs of the tile loop.
  kernels::BackdropPlanes planes;
  if (backdrop) {
    const std::size_t frame = std::size_t{r.width} * r.height;
    // The size test keeps a snapshot that does not match the current frame from being read with
    // this frame's width as its stride.
    const bool full_snapshot = r.snapshot_taken == 1 && r.snapshot.size() == frame;
    if (full_snapshot && r.sharp_primary == 1) {
      planes.blurred = r.snapshot.data();
      planes.blurred_len = r.snapshot.size();
      planes.blurred_width = r.width;
      planes.blurred_height = r.height;
      planes.blurred_stride = r.width;
    } else {
      planes.blurred = r.half_plane.data();
      planes.blurred_len = r.half_plane.size();
      // A frame one pixel wide would halve to 0; the minimum of 1 keeps the plane's size usable.
      planes.blurred_width = std::max(r.width / 2, 1u);
      planes.blurred_height = std::max(r.height / 2, 1u);
      planes.blurred_stride = std::max<std::size_t>(r.half_stride, planes.blurred_width);
    }
    // Without a snapshot the sharp plane has no pixels but keeps the frame's
    // size: it maps frame positions into the blurred plane, so frosted glass
    // needs it too.
    planes.sharp_width = r.width;
    planes.sharp_height = r.height;
    if (full_snapshot) {
      planes.sharp = r.snapshot.data();
      planes.sharp_len = r.snapshot.size();
    }
  }

  r.inverse_transforms.clear();
  // One inverse per transform at the same index. An entry is kept even for a transform that cannot
  // be inverted, because skipping it would shift the ones after it.
  for (const Affine& t : transforms) r.inverse_transforms.push_back(inverse(t));

  TileSpanContext ctx;
  ctx.clear = clear ? 1 : 0;
  ctx.clear_color = clear_color;
  ctx.transforms = transforms;
  ctx.inverse_transforms = r.inverse_transforms;
  ctx.rounded_clips = r.rounded_clips;
  ctx.tile_needs_draw = r.tile_needs_draw;
  ctx.row_ranges = r.row_ranges;
  ctx.tile_first = r.tile_first;
  ctx.tile_count = r.tile_count;
  ctx.cmd_indices = r.cmd_indices;
  ctx.commands = r.commands;
  ctx.tile_stride = r.tiles_x;
  ctx.image_atlas = kernels::to_image(atlases.image);
  ctx.backdrop = planes;
  ctx.width = r.width;
  ctx.height = r.height;
  ctx.reference_only = reference_only();
  ctx.shade.glyph_atlas = kernels::to_image(atlases.glyph);
  ctx.shade.texture_table = &table;
  // Points into ctx itself. The tile loop takes ctx by reference; a copy of ctx would still refer
  // to the planes of this one, so it must outlive the drawing.
  ctx.shade.backdrop = &ctx.backdrop;
  ctx.shade.pointer_pos = r.pointer_pos;
  ctx.shade.time_secs = r.time_secs;
  ctx.shade.glass_optics = r.glass_optics;
  ctx.shade.glass_optics2 = r.glass_optics2;
  ctx.shade.dither_amplitude = r.dither_amplitude;
  ctx.shade.ripple = &r.ripple;

  // The job list stays null for now: the serial route calls draw_row directly and does not look at
  // it.
  RowJobs jobs{&ctx, nullptr, r.pixels.data(), r.width, r.tile_cmd_counts.data(), r.padded_tiles_x};

  // 9. Serial unless the segment has enough work for the pool.
  const bool parallel = allow_parallel && dirty.count >= kParallelTilesFrom && r.dirty_rows.size() >= 2 &&
                        (pairs >= kParallelPairsFrom || is_heavy);
  if (!parallel) {
    for (const std::uint16_t row : r.dirty_rows) {
      const RowRange range = r.row_ranges[row];
      draw_row(jobs, row, range.first, range.end);
    }
    return;
  }

  // 10. Row jobs, dearest first; heavy rows in jobs of 4 tiles.
  r.tile_jobs.clear();
  for (const std::uint16_t row : r.dirty_rows) {
    const RowRange range = r.row_ranges[row];
    const std::size_t base = row * r.tiles_x;
    const auto cost = [&](std::uint32_t a, std::uint32_t b, std::uint64_t scale) {
      std::uint32_t sum = 0;
      for (std::uint32_t col = a; col < b; ++col) {
        // A dirty tile costs its scaled command count plus 1, so a tile that is merely cleared
        // still weighs something. Three commands cost 4 at scale 1 and 13 at scale 4.
        if (r.tile_needs_draw[base + col] != 0) sum = add_cost(sum, scale * r.tile_count[base + col] + 1);
      }
      return sum;
    };
    // A range of up to four tiles is already no longer than a split job, so it stays whole even in
    // a heavy segment, with scale 1.
    if (range.end - range.first < 5 || !is_heavy) {
      r.tile_jobs.push_back({cost(range.first, range.end, 1), row, range.first, range.end});
      continue;
    }
    // Columns 2 to 12 become the jobs 2-6, 6-10 and 10-12. Jobs of the same row may run at once
    // because their columns do not overlap.
    for (std::uint32_t a = range.first; a < range.end; a += 4) {
      const std::uint32_t b = std::min<std::uint32_t>(a + 4, range.end);
      r.tile_jobs.push_back({cost(a, b, 4), row, static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)});
    }
  }
  // Starting the dear jobs first avoids a long one being left to run alone at the end. The order
  // does not affect the picture, as no two jobs share a tile.
  std::sort(r.tile_jobs.begin(), r.tile_jobs.end(),
            [](const TileJob& a, const TileJob& b) { return a.cost > b.cost; });
  // Set after the list is complete and sorted, since appending could move its storage.
  jobs.jobs = r.tile_jobs.data();
  pool::parallel_for(pool::raster_pool(), r.tile_jobs.size(), draw_row_job, &jobs);
}

namespace {

// The topmost command of the tile's list that paints the whole tile
// opaquely; -1 when none does.
int find_cover(const TileSpanContext& ctx, const std::uint32_t* list, std::uint32_t n, float x0, float y0, float x1,
               float y1) {
  // Going from the top down, the first match hides everything below it, so the caller can skip
  // those commands. The result is a position in the tile's list, not a command index.
  for (int k = static_cast<int>(n) - 1; k >= 0; --k) {
    const std::uint32_t idx = list[k];
    OSLAYER_INVARIANT(idx < ctx.commands.size(), "tile command past the command list");
    const raster_cmd::RasterCmd& cmd = ctx.commands[idx];
    if ((cmd.flags & 0x3FF67FE0u) != 0) continue;
    if (sdf::border_width(cmd) > 0.0f) continue;
    // Per-side border widths draw a border without a border width.
    if (cmd.primitive == welmo_math::draw_cmd::PrimitiveType::RoundRect && cmd.params[1] != 0) continue;
    const std::uint32_t mode = cmd.shade_mode();
    constexpr float kOpaque = 0.998f;
    // Colour channels have 16 bits, so with full opacity an alpha of 65404 or more out of 65535
    // counts as opaque.
    const float alpha = cmd.color[3] / 65535.0f;
    if (mode == ShadeMode::kRoundRect) {
      if ((cmd.flags & RasterFlags::kSrgbBytes) != 0 || !(alpha * cmd.opacity >= kOpaque)) continue;
    } else if (mode == ShadeMode::kLinearGradient) {
      std::uint16_t alpha2 = 0;
      if (!sdf::second_colour_alpha(cmd, alpha2)) continue;
      // The three values are tested one by one, so their product may fall slightly below the
      // limit. draw_tile_span allows for this by still drawing a gradient over a real base.
      if (!(alpha >= kOpaque && alpha2 / 65535.0f >= kOpaque && cmd.opacity >= kOpaque)) continue;
    } else {
      continue;
    }
    float m = 0.0f;
    for (float v : sdf::corner_radii(cmd)) m = std::fmax(m, v);
    // Shrinks the box until the curved corners lie outside it. With a left edge at 0 and a radius
    // of 8 the inset is 9.5: the tile at x = 0 is not covered, the one at x = 16 can be. This may
    // miss a cover, which costs time but not correctness.
    const float inset = m > 0.0f ? m + 1.5f : (mode == ShadeMode::kRoundRect ? 0.0f : 0.5f);
    // The shape's own box: the bounds reach the whole pixels its edges touch.
    const float left = std::fmax(cmd.center[0] - cmd.half_size[0] + inset, cmd.clip_bounds[0]);
    const float top = std::fmax(cmd.center[1] - cmd.half_size[1] + inset, cmd.clip_bounds[1]);
    const float right = std::fmin(cmd.center[0] + cmd.half_size[0] - inset, cmd.clip_bounds[2]);
    const float bottom = std::fmin(cmd.center[1] + cmd.half_size[1] - inset, cmd.clip_bounds[3]);
    if (left <= x0 && top <= y0 && x1 <= right && y1 <= bottom) return k;
  }
  return -1;
}

// Pixel column or row range [lo, hi) of a command inside a tile edge of
// length `size` starting at `origin`.
std::int64_t tile_lo(float lower_a, float lower_b, std::int64_t origin, std::int64_t size) noexcept {
  // Bounds starting at 20.4 and a clip starting at 18 give pixel 20, which is column 4 of the tile
  // at 16. The clamp turns edges outside the tile into 0 or `size`.
  const std::int64_t v = sat_cast<std::int32_t>(std::floor(std::fmax(lower_a, lower_b))) - origin;
  return std::clamp<std::int64_t>(v, 0, size);
}
std::int64_t tile_hi(float upper_a, float upper_b, std::int64_t origin, std::int64_t size) noexcept {
  // Rounds up so that a partly touched pixel is included: an upper edge of 30.2 gives 31, or 15 in
  // the tile at 16. A command that misses the tile ends with lo >= hi, which callers test.
  const std::int64_t v = sat_cast<std::int32_t>(std::ceil(std::fmin(upper_a, upper_b))) - origin;
  return std::clamp<std::int64_t>(v, 0, size);
}

// The reference route: the kernel for every pixel of the command's
// rectangle in the tile, blended over.
void draw_general(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, std::int64_t x0,
                  std::int64_t y0, std::int64_t cx0, std::int64_t cx1, std::int64_t cy0, std::int64_t cy1) {
  for (std::int64_t y = cy0; y < cy1; ++y) {
    const float py = static_cast<float>(y0 + y) + 0.5f;
    // Scratch rows are 16 words apart even when the tile is cut short by the frame's edge.
    std::uint32_t* row = tile + y * 16;
    for (std::int64_t x = cx0; x < cx1; ++x) {
      kernels::RasterImage slot = ctx.image_atlas;
      const kernels::Rgba c = kernels::shade_span(cmd, static_cast<float>(x0 + x) + 0.5f, py, ctx.shade, slot);
      if (c.a > 0.0f) row[x] = blend_over(row[x], pack_pixel(c));
    }
  }
}

// Transformed and rounded-clip commands: pixel by pixel through the kernel,
// each centre mapped back into the command's own coordinates and weighted
// by the rounded clip's coverage. The glass inputs are the fixed defaults.
void draw_transformed(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, std::int64_t x0,
                      std::int64_t y0, std::int64_t tw, std::int64_t th) {
  // The identity stays in place for a command that only has a rounded clip, so its pixels are
  // shaded at their own coordinates.
  Affine inv{1, 0, 0, 1, 0, 0};
  float bx0 = cmd.bounds[0], by0 = cmd.bounds[1], bx1 = cmd.bounds[2], by1 = cmd.bounds[3];
  if ((cmd.flags & RasterFlags::kTransformed) != 0 && !ctx.transforms.empty()) {
    std::size_t i = cmd.transform_index;
    if (i >= ctx.transforms.size()) i %= ctx.transforms.size();
    OSLAYER_INVARIANT(i < ctx.inverse_transforms.size(), "transform index past the inverses (welmo-cpu/src/tile)");
    inv = ctx.inverse_transforms[i];
    float box[4];
    transformed_box(ctx.transforms, i, cmd.bounds, box);
    bx0 = box[0];
    by0 = box[1];
    bx1 = box[2];
    by1 = box[3];
  }
  const RoundedClip* clip = nullptr;
  if ((cmd.flags & RasterFlags::kRoundedClip) != 0 && !ctx.rounded_clips.empty()) {
    std::size_t j = cmd.rounded_clip_index;
    if (j >= ctx.rounded_clips.size()) j %= ctx.rounded_clips.size();
    clip = &ctx.rounded_clips[j];
    const auto& c = *clip;
    // Entries 0 and 1 are the clip's corner, 2 and 3 its size. The negated comparisons reject zero
    // and negative sizes.
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) || !std::isfinite(c[3]) ||
        !(c[2] > 0.0f) || !(c[3] > 0.0f)) {
      return;  // an invalid rounded clip hides the command
    }
  }
  // The rectangle is in frame pixels: it joins the mapped box with the command's clip, which is
  // not transformed.
  const std::int64_t cx0 = tile_lo(bx0, cmd.clip_bounds[0], x0, tw), cx1 = tile_hi(bx1, cmd.clip_bounds[2], x0, tw);
  const std::int64_t cy0 = tile_lo(by0, cmd.clip_bounds[1], y0, th), cy1 = tile_hi(by1, cmd.clip_bounds[3], y0, th);
  if (cx0 >= cx1 || cy0 >= cy1) return;

  // A local copy, because ctx.shade is shared with the other row workers and must not change under
  // them.
  kernels::ShadeInputs in = ctx.shade;
  in.glass_optics = renderer::GlassOptics{};
  in.glass_optics2 = renderer::GlassOptics2{};
  in.dither_amplitude = 1.0f / 255.0f;
  static constexpr renderer::GlassRipple kStill{};
  in.ripple = &kStill;
  const bool squircle = (cmd.flags & RasterFlags::kSquircle) != 0;
  for (std::int64_t y = cy0; y < cy1; ++y) {
    const float py = static_cast<float>(y0 + y) + 0.5f;
    std::uint32_t* row = tile + y * 16;
    for (std::int64_t x = cx0; x < cx1; ++x) {
      const float px = static_cast<float>(x0 + x) + 0.5f;
      // Coverage is taken at the frame position, before the inverse is applied, so the rounded
      // clip does not move with the command's transform.
      const float k = clip != nullptr ? rounded_clip_coverage(*clip, px, py, squircle) : 1.0f;
      if (!(k > 0.0f)) continue;
      const auto [qx, qy] = apply(inv, px, py);
      kernels::RasterImage slot = ctx.image_atlas;
      kernels::Rgba c = kernels::shade_span(cmd, qx, qy, in, slot);
      // Alpha and the three colours are scaled by the same weight, so they keep their proportion
      // when blended.
      c = {c.r * k, c.g * k, c.b * k, c.a * k};
      if (c.a > 0.0f) row[x] = blend_over(row[x], pack_pixel(c));
    }
  }
}

// Chooses the slower per-pixel route. A flag whose table is empty has no effect, and such a
// command takes the ordinary route.
bool special_route(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd) noexcept {
  return ((cmd.flags & RasterFlags::kTransformed) != 0 && !ctx.transforms.empty()) ||
         ((cmd.flags & RasterFlags::kRoundedClip) != 0 && !ctx.rounded_clips.empty());
}

}  // namespace

float rounded_clip_coverage(const RoundedClip& clip, float px, float py, bool squircle) noexcept {
  const float hw = clip[2] / 2.0f, hh = clip[3] / 2.0f;
  const float dx = px - (clip[0] + hw), dy = py - (clip[1] + hh);
  std::array<float, 4> radii{};
  // Entries 4 to 7 are the corner radii, limited to half the shorter side and never negative: in a
  // 100 by 40 clip a radius of 30 becomes 20.
  for (int i = 0; i < 4; ++i) radii[i] = std::fmax(std::fmin(std::fmin(clip[4 + i], hw), hh), 0.0f);
  // Turns distance into a ramp one pixel wide: 0.5 on the outline, 1 from half a pixel inside, 0
  // from half a pixel outside.
  return kernels::clamp01(0.5f - sdf::round_box_distance(dx, dy, hw, hh, radii, squircle));
}

namespace {
// A full tile row is a fixed 64-byte copy the compiler inlines; only tiles
// at the frame's right edge are narrower.
inline void copy_tile_row(std::uint32_t* dst, const std::uint32_t* src, std::int64_t tw) noexcept {
  if (tw == 16) {
    std::memcpy(dst, src, 64);
  } else {
    std::memcpy(dst, src, static_cast<std::size_t>(tw) * 4);
  }
}
}  // namespace

void draw_tile_span(const TileSpanContext& ctx, std::uint32_t row, std::uint16_t col_start, std::uint16_t col_end,
                    std::uint32_t* frame, std::size_t frame_stride, std::uint16_t* counts, std::size_t counts_len) {
  OSLAYER_INVARIANT(row < ctx.row_ranges.size(), "tile row without a range");
  const RowRange range = ctx.row_ranges[row];
  if (range.first >= range.end) return;

  // One scratch tile serves the whole span. The 64-byte alignment is needed by the aligned stores
  // of the fill functions. Each drawn tile first overwrites the pixels it will copy back, so
  // nothing carries over from its neighbour.
  alignas(64) std::uint32_t tile[256] = {};
  const FillTileFn fill = active_fill_tile();
  const std::int64_t y0 = std::int64_t{row} * 16;
  const std::int64_t y1 = std::min<std::int64_t>(ctx.height, y0 + 16);
  const std::int64_t th = y1 - y0;
  const std::uint32_t c_begin = std::max<std::uint32_t>(col_start, range.first);
  const std::uint32_t c_end = std::min<std::uint32_t>(col_end, range.end);

  for (std::uint32_t c = c_begin; c < c_end; ++c) {
    const std::size_t t = row * ctx.tile_stride + c;
    if (ctx.tile_needs_draw[t] == 0) continue;
    const std::uint32_t n = ctx.tile_count[t];
    const std::uint32_t f = ctx.tile_first[t];
    // No commands and no clear: the frame's pixels and the tile's counter stay as they are.
    if (n == 0 && ctx.clear == 0) continue;
    const std::int64_t x0 = std::int64_t{c} * 16;
    const std::int64_t x1 = std::min<std::int64_t>(ctx.width, x0 + 16);
    const std::int64_t tw = x1 - x0;
    // For a single command, f is the command index, so the local variable itself serves as a list
    // of length one.
    const std::uint32_t* list = &f;
    if (n > 1) {
      OSLAYER_INVARIANT(std::uint64_t{f} + n <= ctx.cmd_indices.size(), "tile list past the index list");
      list = ctx.cmd_indices.data() + f;
    }
    if (c + 1 < c_end) {
      __builtin_prefetch(&ctx.tile_first[t + 1]);
      __builtin_prefetch(frame + static_cast<std::size_t>(y0) * frame_stride + static_cast<std::size_t>(x1));
    }
    const std::size_t slot = c - col_start;
    OSLAYER_INVARIANT(slot < counts_len, "tile counter past the row");
    // Starts from the stored value, so paints add up over several passes until a clear or a solid
    // cover restarts the count.
    std::uint16_t counter = counts[slot];

    // The tile's commands are scattered over the command list: ask for all
    // of them at once, so the cover search does not wait on each in turn.
    for (std::uint32_t k = 0; k < n; ++k) {
      // A prefetch is only a hint, so a bad index is passed over here; the invariants below check
      // an index before its command is read.
      if (list[k] >= ctx.commands.size()) continue;
      const char* p = reinterpret_cast<const char*>(ctx.commands.data() + list[k]);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
    }
    const int cover = find_cover(ctx, list, n, static_cast<float>(x0), static_cast<float>(y0),
                                 static_cast<float>(x1), static_cast<float>(y1));
    std::uint32_t start = 0;
    const auto frame_start = [&] {
      for (std::int64_t j = 0; j < th; ++j) {
        copy_tile_row(tile + j * 16, frame + static_cast<std::size_t>(y0 + j) * frame_stride + x0, tw);
      }
    };
    if (cover >= 0 && ctx.commands[list[cover]].shade_mode() == ShadeMode::kRoundRect) {
      const raster_cmd::RasterCmd& cmd = ctx.commands[list[cover]];
      // Rounds 16 bits to 8: 32768 becomes 128. The fill then forces alpha to 255, although a
      // cover may be slightly less than opaque.
      const auto byte = [](std::uint16_t v) { return static_cast<std::uint32_t>(v / 65535.0f * 255.0f + 0.5f); };
      fill(tile, 0xFF000000u | (byte(cmd.color[0]) << 16) | (byte(cmd.color[1]) << 8) | byte(cmd.color[2]));
      // The fill already painted the solid cover, so drawing resumes above it. A gradient cover is
      // not painted yet, so its branch starts at the cover itself.
      start = static_cast<std::uint32_t>(cover) + 1;
      counter = 1;
    } else if (cover >= 0) {
      // An opaque gradient repaints the tile, but its edge pixels may be a
      // shade short of opaque: it starts from the tile's real base so the
      // result never depends on the tile drawn before it.
      if (ctx.clear != 0) {
        fill(tile, ctx.clear_color);
      } else {
        frame_start();
      }
      start = static_cast<std::uint32_t>(cover);
    } else if (ctx.clear != 0) {
      fill(tile, ctx.clear_color);
      counter = 1;
    } else {
      frame_start();
    }

    for (std::uint32_t k = start; k < n; ++k) {
      const std::uint32_t idx = list[k];
      OSLAYER_INVARIANT(idx < ctx.commands.size(), "tile command past the command list");
      const raster_cmd::RasterCmd& cmd = ctx.commands[idx];
      // Stops at 65535 instead of wrapping. The command is counted before its rectangle is tested,
      // so one that proves empty in this tile still counts.
      if (counter != 0xFFFF) ++counter;
      if (special_route(ctx, cmd)) {
        draw_transformed(ctx, cmd, tile, x0, y0, tw, th);
        continue;
      }
      const std::int64_t cx0 = tile_lo(cmd.bounds[0], cmd.clip_bounds[0], x0, tw);
      const std::int64_t cx1 = tile_hi(cmd.bounds[2], cmd.clip_bounds[2], x0, tw);
      const std::int64_t cy0 = tile_lo(cmd.bounds[1], cmd.clip_bounds[1], y0, th);
      const std::int64_t cy1 = tile_hi(cmd.bounds[3], cmd.clip_bounds[3], y0, th);
      if (cx0 >= cx1 || cy0 >= cy1) continue;
      const TileCmd tc{x0, y0, tw, th, cx0, cx1, cy0, cy1};
      // After a false result draw_general blends the whole rectangle, so draw_fast_path must
      // decline before it changes a pixel, or that pixel would be blended twice.
      if (!draw_fast_path(ctx, cmd, tile, tc)) draw_general(ctx, cmd, tile, x0, y0, cx0, cx1, cy0, cy1);
    }

    counts[slot] = counter;
    if (ctx.height != y0) {
      // Only tw by th pixels go back, so the unused part of a cut-off tile does not reach the
      // frame.
      for (std::int64_t j = 0; j < th; ++j) {
        copy_tile_row(frame + static_cast<std::size_t>(y0 + j) * frame_stride + x0, tile + j * 16, tw);
      }
    }
  }
}

}  // namespace welmo_cpu::tile
