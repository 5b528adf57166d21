// Triangle meshes beside the display list: setup and culling per triangle,
// then one band of 16 rows per dirty tile row, filled at pixel centres with
// the top-left rule and blended source-over.
#include "mesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "oslayer/cpu_features.hpp"
#include "oslayer/numeric.hpp"
#include "pool.hpp"
#include "rows.hpp"
#include "welmo-math/scalar.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
// Lets single functions use AVX2 while the rest of the file keeps the baseline target. Such a
// function may run only after a processor check, as pack_bgra8_x8 makes.
#define WELMO_CPU_AVX2 __attribute__((target("avx2")))
#define WELMO_CPU_FMA __attribute__((target("avx2,fma")))
#endif

namespace welmo_cpu::mesh {
namespace {

namespace cpu = oslayer::cpu_features;
using kernels::clamp01;
using oslayer::numeric::sat_cast;

using welmo_math::scalar::kInv255;

bool finite(float v) noexcept { return std::isfinite(v); }

// Byte i of the word becomes out[i], lowest first: 0x80FF0000 gives 0, 0, 1 and about 0.502. Alpha
// is not multiplied in.
void unpack(std::uint32_t c, float* out) noexcept {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((c >> (8 * i)) & 0xFF) * kInv255;
}

// The edge P -> Q keeps the centres on it when it runs up, or along a row
// to the right.
std::uint8_t includes(std::int64_t px, std::int64_t py, std::int64_t qx, std::int64_t qy) noexcept {
  // Two triangles with the same winding run a shared edge in opposite directions, so exactly one
  // of them owns the centres on it: (0, 0) to (16, 0) gives 1 and the reverse 0. Blended meshes
  // thus show neither gaps nor doubled pixels along seams.
  return (qy < py || (qy == py && qx > px)) ? 1 : 0;
}

// Rounds to sixteenths of a pixel, 10.3 to 165. From here on coverage is decided in exact
// integers, where pixel centres fall on 16 * x + 8.
std::int64_t snap16(float v) noexcept { return static_cast<std::int64_t>(std::llround(static_cast<double>(v) * 16.0)); }

// The clamp keeps the value within one byte, so that callers can shift and OR channels without
// overlap; 0.5 rounds to 128.
std::uint32_t pack_one(float v) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamp01(v) * 255.0f + 0.5f));
}

// Premultiplied colour at barycentric weights of the two first edges.
struct Weights {
  float a, b, c;
};
// The value of the edge opposite a corner, divided by twice the area, is that corner's weight, so
// ea belongs to corner a and eb to b. The third is the remainder, floored at 0 against rounding.
Weights weights(const TriangleSetup& t, float ea, float eb) noexcept {
  const float wa = clamp01(ea * t.inv_area_fixed), wb = clamp01(eb * t.inv_area_fixed);
  return {wa, wb, std::max(1.0f - wa - wb, 0.0f)};
}

// Returns straight colour; callers multiply by alpha afterwards, once a texture has been applied.
std::array<float, 4> colour_at(const TriangleSetup& t, const Weights& w) noexcept {
  if (t.flat) return {t.colour_a[0], t.colour_a[1], t.colour_a[2], t.colour_a[3]};
  std::array<float, 4> c{};
  for (int i = 0; i < 4; ++i) c[i] = w.a * t.colour_a[i] + w.b * t.colour_b[i] + w.c * t.colour_c[i];
  return c;
}

}  // namespace

// Takes separate channel arrays and writes B in the low byte, so opaque red becomes 0xFFFF0000.
void pack_bgra8_x8_scalar(std::uint32_t* out, const float* r, const float* g, const float* b,
                          const float* a) noexcept {
  for (int i = 0; i < 8; ++i) {
    out[i] = pack_one(b[i]) | (pack_one(g[i]) << 8) | (pack_one(r[i]) << 16) | (pack_one(a[i]) << 24);
  }
}

#if defined(__x86_64__)
namespace {

__m128i channel4(const float* v) noexcept {
  // max/min with the value second: a NaN lane becomes 0.
  const __m128 c = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), _mm_loadu_ps(v)));
  // Here the zero is the second operand, which max returns when a lane is NaN, so this step turns
  // a NaN that came through the line above into 0.
  const __m128 x = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  // The conversion truncates, so the added half makes it round to nearest, as pack_one does.
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

WELMO_CPU_AVX2 __m256i channel8(const float* v) noexcept {
  const __m256 c = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), _mm256_loadu_ps(v)));
  // As in channel4, the operand order of this second clamp is what turns NaN lanes into 0.
  const __m256 x = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

WELMO_CPU_FMA __m256i channel8_fma(const float* v) noexcept {
  const __m256 c = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), _mm256_loadu_ps(v)));
  const __m256 x = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  // The fused step rounds once instead of twice, so a value very near a half can come out one
  // level apart from the other variants.
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(x, _mm256_set1_ps(255.0f), _mm256_set1_ps(0.5f)));
}

}  // namespace

void pack_bgra8_x8_128(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept {
  // Two passes of four pixels; loads and stores are unaligned, so the arrays need no special
  // alignment.
  for (int h = 0; h < 8; h += 4) {
    const __m128i px = _mm_or_si128(
        _mm_or_si128(channel4(b + h), _mm_slli_epi32(channel4(g + h), 8)),
        _mm_or_si128(_mm_slli_epi32(channel4(r + h), 16), _mm_slli_epi32(channel4(a + h), 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + h), px);
  }
}

WELMO_CPU_AVX2 void pack_bgra8_x8_avx2(std::uint32_t* out, const float* r, const float* g, const float* b,
                                       const float* a) noexcept {
  const __m256i px = _mm256_or_si256(
      _mm256_or_si256(channel8(b), _mm256_slli_epi32(channel8(g), 8)),
      _mm256_or_si256(_mm256_slli_epi32(channel8(r), 16), _mm256_slli_epi32(channel8(a), 24)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}

WELMO_CPU_FMA void pack_bgra8_x8_fma(std::uint32_t* out, const float* r, const float* g, const float* b,
                                     const float* a) noexcept {
  const __m256i px = _mm256_or_si256(
      _mm256_or_si256(channel8_fma(b), _mm256_slli_epi32(channel8_fma(g), 8)),
      _mm256_or_si256(_mm256_slli_epi32(channel8_fma(r), 16), _mm256_slli_epi32(channel8_fma(a), 24)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}
#else
// Other processors keep the same three names, so the dispatcher below builds unchanged.
void pack_bgra8_x8_128(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept {
  pack_bgra8_x8_scalar(out, r, g, b, a);
}
void pack_bgra8_x8_avx2(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept {
  pack_bgra8_x8_scalar(out, r, g, b, a);
}
void pack_bgra8_x8_fma(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept {
  pack_bgra8_x8_scalar(out, r, g, b, a);
}
#endif

void pack_bgra8_x8(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept {
  // The fused variant is compiled for both features, so both must be present; the tests run from
  // the widest form down to the scalar one.
  if (cpu::has(cpu::kAvx2) && cpu::has(cpu::kFma)) return pack_bgra8_x8_fma(out, r, g, b, a);
  if (cpu::has(cpu::kAvx2)) return pack_bgra8_x8_avx2(out, r, g, b, a);
  if (cpu::has(cpu::kWide4)) return pack_bgra8_x8_128(out, r, g, b, a);
  pack_bgra8_x8_scalar(out, r, g, b, a);
}

// Appends to out, which raster_triangle and bin_bands then read. A bad draw or triangle is skipped
// by itself and the rest go on. Triangles keep their submission order, which later decides what is
// blended on top.
void setup_triangles(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices,
                     std::span<const MeshItem> draws, std::uint32_t width, std::uint32_t height,
                     const tile::IRect& dirty, const kernels::RasterImage& atlas, const kernels::TextureTable& table,
                     SetupResult& out) {
  const std::uint64_t nv = vertices.size(), ni = indices.size();
  for (const MeshItem& d : draws) {
    if (d.vertex_count == 0 || d.index_count < 3) continue;
    if (!finite(d.clip[0]) || !finite(d.clip[1]) || !finite(d.clip[2]) || !finite(d.clip[3])) continue;
    // Cuts the draw's clip to the frame and the dirty rectangle. The fractional limits are kept
    // for the test at pixel centres, while the integer box rounds outwards: a clip of 10.4 to 20.2
    // gives columns 10 to 20, of which column 20 fails later as its centre is 20.5.
    const float lx = std::max({d.clip[0], 0.0f, static_cast<float>(dirty.x0)});
    const float ly = std::max({d.clip[1], 0.0f, static_cast<float>(dirty.y0)});
    const float ux = std::min({d.clip[2], static_cast<float>(width), static_cast<float>(dirty.x1)});
    const float uy = std::min({d.clip[3], static_cast<float>(height), static_cast<float>(dirty.y1)});
    if (ux <= lx || uy <= ly) continue;
    const std::int32_t x0 = std::max(sat_cast<std::int32_t>(std::floor(lx)), 0);
    const std::int32_t y0 = std::max(sat_cast<std::int32_t>(std::floor(ly)), 0);
    const std::int32_t x1 = std::min(sat_cast<std::int32_t>(std::ceil(ux)), static_cast<std::int32_t>(width));
    const std::int32_t y1 = std::min(sat_cast<std::int32_t>(std::ceil(uy)), static_cast<std::int32_t>(height));
    if (x1 <= x0 || y1 <= y0) continue;

    // -1 marks an untextured draw. A textured draw whose id is unknown gets an empty view instead,
    // which samples as zero and so draws nothing.
    std::int64_t texture = -1;
    if (d.flag != 0) {
      kernels::RasterImage view;
      if (d.tag == 0) {
        view = atlas;
      } else if (const renderer::TextureEntry* e = table.find(d.tag)) {
        view = {e->pixels, e->len, e->width, e->height};
      }
      // An index, not a pointer, because the list may move in memory as it grows.
      texture = static_cast<std::int64_t>(out.views.size());
      out.views.push_back(view);
    }

    // Also keeps nv - d.vertex_start below from wrapping.
    if (d.vertex_start >= nv) continue;
    // 64-bit range: first + count cannot wrap, and a first index past the
    // list leaves nothing.
    const std::uint64_t first = d.index_start;
    if (first >= ni) continue;
    // Cuts the range to the list: with 100 indices, first 96 and count 12 it ends at 100, giving
    // one triangle and a leftover index that the loop ignores.
    const std::uint64_t end = std::min<std::uint64_t>(ni, first + d.index_count);
    if (end - first < 3) continue;
    // Indices count from the draw's first vertex, so the limit is the smaller of its declared
    // count and what remains of the list.
    const std::uint64_t limit = std::min<std::uint64_t>(nv - d.vertex_start, d.vertex_count);

    for (std::uint64_t at = first; at + 3 <= end; at += 3) {
      const std::uint32_t i = indices[at], j = indices[at + 1], k = indices[at + 2];
      if (i >= limit || j >= limit || k >= limit) continue;  // this triangle only
      const MeshVertex& A = vertices[d.vertex_start + i];
      MeshVertex B = vertices[d.vertex_start + j];
      MeshVertex C = vertices[d.vertex_start + k];
      if (!finite(A.x) || !finite(A.y) || !finite(B.x) || !finite(B.y) || !finite(C.x) || !finite(C.y)) continue;
      float E = (B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y);
      // E is twice the signed area in pixels; an overflowed or nearly empty triangle is dropped
      // before 1 / E is taken.
      if (!finite(E) || std::fabs(E) <= 0.000001f) continue;
      const float far = std::max({std::fabs(A.x), std::fabs(A.y), std::fabs(B.x), std::fabs(B.y), std::fabs(C.x),
                                  std::fabs(C.y)});
      // Bounds the coordinates before they are scaled by 16 and multiplied together as 64-bit
      // integers.
      if (!(far <= kMeshCoordLimit)) continue;
      std::int64_t fx[3] = {snap16(A.x), snap16(B.x), snap16(C.x)};
      std::int64_t fy[3] = {snap16(A.y), snap16(B.y), snap16(C.y)};
      // Twice the area in 1/256 of a square pixel: a right triangle with legs of 10 px gives 160 *
      // 160 = 25600.
      std::int64_t fe = (fx[1] - fx[0]) * (fy[2] - fy[0]) - (fx[2] - fx[0]) * (fy[1] - fy[0]);
      if (fe == 0) continue;  // nothing left of it on the snapped grid
      // The snapped area decides the orientation, so the inclusion flags and
      // the interior agree.
      if (fe < 0) {
        // Exchanging two corners reverses the winding. Vertices and snapped positions must swap
        // together, or colours would be interpolated for the wrong corners.
        std::swap(B, C);
        std::swap(fx[1], fx[2]);
        std::swap(fy[1], fy[2]);
        fe = -fe;
      }
      // The unsnapped area may differ in sign from the snapped one on a thin triangle, so just its
      // size is used.
      E = std::fabs(E);
      // The box comes from the unsnapped corners, with exclusive upper ends. Snapping moves a
      // corner by at most 1/32 px, too little to reach a pixel centre outside the box.
      const std::int32_t px0 = std::max(sat_cast<std::int32_t>(std::floor(std::min({A.x, B.x, C.x}))), x0);
      const std::int32_t px1 = std::min(sat_cast<std::int32_t>(std::ceil(std::max({A.x, B.x, C.x}))), x1);
      const std::int32_t py0 = std::max(sat_cast<std::int32_t>(std::floor(std::min({A.y, B.y, C.y}))), y0);
      const std::int32_t py1 = std::min(sat_cast<std::int32_t>(std::ceil(std::max({A.y, B.y, C.y}))), y1);
      if (px1 <= px0 || py1 <= py0) continue;
      TriangleSetup t;
      unpack(A.colour, t.colour_a);
      unpack(B.colour, t.colour_b);
      unpack(C.colour, t.colour_c);
      t.texture = texture;
      t.a = A;
      t.b = B;
      t.c = C;
      t.inv_area = 1.0f / E;
      t.clip[0] = lx;
      t.clip[1] = ly;
      t.clip[2] = ux;
      t.clip[3] = uy;
      t.px0 = px0;
      t.px1 = px1;
      t.py0 = py0;
      t.py1 = py1;
      // Each flag belongs to the edge opposite its corner, a to B -> C and so on, the same pairing
      // raster_triangle uses for its edge values.
      t.incl_a = includes(fx[1], fy[1], fx[2], fy[2]);
      t.incl_b = includes(fx[2], fy[2], fx[0], fy[0]);
      t.incl_c = includes(fx[0], fy[0], fx[1], fy[1]);
      for (int v = 0; v < 3; ++v) {
        t.fx[v] = fx[v];
        t.fy[v] = fy[v];
      }
      t.inv_area_fixed = 1.0f / static_cast<float>(fe);
      // Equal packed colours at the three corners make interpolation needless and open the faster
      // fill routes.
      t.flat = A.colour == B.colour && B.colour == C.colour;
      out.triangles.push_back(t);
      // Sums box sizes, an upper estimate of the pixels to fill, for use_band_jobs.
      out.area += static_cast<std::uint64_t>(px1 - px0) * static_cast<std::uint64_t>(py1 - py0);
    }
  }
}

// Fills the part of one triangle that lies in one band. The pointer band addresses the first pixel
// of row band_y0, and counts the first tile of that tile row. Flat untextured triangles are filled
// as exact runs, shaded ones in blocks of eight where possible, and the rest pixel by pixel. The
// three edge values are stepped in integers, so these routes agree on coverage.
void raster_triangle(const TriangleSetup& t, const kernels::RasterImage* texture, std::int32_t band_y0,
                     std::int32_t band_y1, std::uint32_t width, std::span<const std::uint8_t> tile_needs_draw,
                     std::uint64_t tiles_x, std::uint32_t* band, std::uint16_t* counts, std::uint32_t tile_row,
                     std::span<std::uint8_t> touched) noexcept {
  const std::int32_t ya = std::max(band_y0, t.py0), yb = std::min(band_y1, t.py1);
  if (ya >= yb || t.px0 >= t.px1) return;
  const std::uint32_t col_first = static_cast<std::uint32_t>(std::max(t.px0, 0)) >> 4;
  // The right end is exclusive, hence the 1 taken off: px0 = 10 and px1 = 33 cover tile columns 0
  // to 2.
  const std::uint32_t col_last = static_cast<std::uint32_t>(std::max(t.px1, 1) - 1) >> 4;
  const std::size_t span_cols = std::min<std::size_t>(touched.size(), col_last - col_first + 1);
  // The scratch flags are reused from triangle to triangle, so old marks must go first.
  std::fill_n(touched.begin(), span_cols, std::uint8_t{0});
  const auto mark = [&](std::int64_t x) {
    const std::uint64_t col = static_cast<std::uint64_t>(x) >> 4;
    if (col >= col_first && col - col_first < span_cols) touched[col - col_first] = 1;
  };
  // The minimum keeps the pointer within the list for a tile row past its end; needs_len is then 0
  // and the row's tiles read as not dirty.
  const std::uint8_t* needs = tile_needs_draw.data() + std::min<std::uint64_t>(tile_row * tiles_x, tile_needs_draw.size());
  const std::uint64_t needs_len = tile_needs_draw.size() - std::min<std::uint64_t>(tile_row * tiles_x, tile_needs_draw.size());
  const auto dirty = [&](std::int64_t x) {
    const std::uint64_t col = static_cast<std::uint64_t>(x) >> 4;
    return col < tiles_x && col < needs_len && needs[col] != 0;
  };

  const MeshVertex &A = t.a, &B = t.b, &C = t.c;
  const std::int64_t ax = t.fx[0], ay = t.fy[0], bx = t.fx[1], by = t.fy[1], cx = t.fx[2], cy = t.fy[2];
  // Steps in 1/256 px^2: one pixel right is 16 snapped units, one row down too.
  const std::int64_t dxa = (by - cy) * 16, dxb = (cy - ay) * 16, dxc = (ay - by) * 16;
  const std::int64_t dya = (cx - bx) * 16, dyb = (ax - cx) * 16, dyc = (bx - ax) * 16;
  // The centre of the first pixel in snapped units; pixel 3 lies at 3 * 16 + 8 = 56.
  const std::int64_t x0c = static_cast<std::int64_t>(t.px0) * 16 + 8, y0c = static_cast<std::int64_t>(ya) * 16 + 8;
  // Edge value of B -> C at that centre, then C -> A and A -> B. They are positive inside because
  // setup fixed the winding, and ra equals twice the area at corner A.
  std::int64_t ra = (y0c - by) * (cx - bx) - (x0c - bx) * (cy - by);
  std::int64_t rb = (y0c - cy) * (ax - cx) - (x0c - cx) * (ay - cy);
  std::int64_t rc = (y0c - ay) * (bx - ax) - (x0c - ax) * (by - ay);
  const std::int64_t width_px = static_cast<std::int64_t>(t.px1) - t.px0;
  const bool textured = texture != nullptr;
  // The reference switch sends every pixel through the per-pixel path.
  const bool blocks_ok = !textured && !tile::reference_only();
  // A flat triangle's pixel, packed as the per-pixel path packs it.
  std::uint32_t flat_pixel = 0;
  const bool flat_visible = t.flat && clamp01(t.colour_a[3]) > 0.0f;
  const bool flat_runs = flat_visible && !textured && blocks_ok;
  // A horizontal edge has no crossing along a row; its 0 is not used, since cut handles a zero
  // step first.
  const auto recip = [](std::int64_t d) { return d != 0 ? 1.0 / static_cast<double>(d) : 0.0; };
  // The divisors are dxa, dxb and dxc, inverted once per triangle to spare a division per row.
  const double inv_a = recip((t.fy[1] - t.fy[2]) * 16), inv_b = recip((t.fy[2] - t.fy[0]) * 16),
               inv_c = recip((t.fy[0] - t.fy[1]) * 16);
  // One transparent colour draws nothing and counts no tile, on every route.
  if (t.flat && !textured && !flat_visible) return;
  alignas(32) std::uint32_t flat_row[8] = {};
  if (t.flat) {
    const float al = clamp01(t.colour_a[3]);
    flat_pixel = pack_one(t.colour_a[2] * al) | (pack_one(t.colour_a[1] * al) << 8) |
                 (pack_one(t.colour_a[0] * al) << 16) | (pack_one(al) << 24);
    // Eight copies let blend_row_over take the flat colour as an ordinary source row.
    std::fill_n(flat_row, 8, flat_pixel);
  }

  // The edge values advance in the loop header, so a row left early by continue still moves them
  // on.
  for (std::int32_t y = ya; y < yb; ++y, ra += dya, rb += dyb, rc += dyc) {
    const float yc = static_cast<float>(y) + 0.5f;
    if (!(t.clip[1] <= yc && yc < t.clip[3])) continue;
    std::uint32_t* row = band + static_cast<std::size_t>(y - band_y0) * width;
    if (flat_runs) {
      // The exact inside span from the integer edge values: every pixel of
      // it passes the per-pixel test, so it is filled as runs per dirty tile.
      std::int64_t lo_k = 0, hi_k = width_px - 1;
      bool none = false;
      // A double estimate of the crossing, then corrected against the exact
      // integer test (inside is monotonic along the row).
      const auto cut = [&](std::int64_t e, std::int64_t d, double inv, std::uint8_t incl) {
        const auto inside = [&](std::int64_t k) {
          const std::int64_t v = e + k * d;
          return v > 0 || (v == 0 && incl != 0);
        };
        // The edge value is constant along this row, so one test puts the whole row in or out.
        if (d == 0) {
          none = none || !inside(0);
          return;
        }
        // Clamping bounds the estimate before it becomes an integer. For e = -1000 and d = 256 it
        // is 3.9, cut to 3; the exact test fails there (-232) and passes at 4 (24), so the span
        // starts at 4.
        const double t = std::clamp(-static_cast<double>(e) * inv, -1.0, static_cast<double>(width_px));
        std::int64_t k = static_cast<std::int64_t>(t);
        if (static_cast<double>(k) > t) --k;
        k = std::clamp<std::int64_t>(k, 0, width_px - 1);
        if (d > 0) {
          while (k < width_px && !inside(k)) ++k;
          while (k > 0 && inside(k - 1)) --k;
          // If no pixel passes, k has run to width_px, which leaves the span empty.
          lo_k = std::max(lo_k, k);
        } else {
          while (k >= 0 && !inside(k)) --k;
          while (k + 1 < width_px && inside(k + 1)) ++k;
          // Likewise k ends at -1 when nothing passes, and the span is empty.
          hi_k = std::min(hi_k, k);
        }
      };
      cut(ra, dxa, inv_a, t.incl_a);
      cut(rb, dxb, inv_b, t.incl_b);
      cut(rc, dxc, inv_c, t.incl_c);
      if (none) continue;
      const auto centre = [&](std::int64_t k) { return static_cast<float>(t.px0 + k) + 0.5f; };
      while (lo_k <= hi_k && !(t.clip[0] <= centre(lo_k))) ++lo_k;
      while (hi_k >= lo_k && !(centre(hi_k) < t.clip[2])) --hi_k;
      for (std::int64_t x = t.px0 + lo_k, last = t.px0 + hi_k; x <= last;) {
        // Ends the run at the next tile border, so one dirty test serves it: pixels 10 to 40 split
        // into 10-15, 16-31 and 32-40.
        const std::int64_t seg_end = std::min(((x >> 4) + 1) << 4, last + 1);
        if (dirty(x)) {
          const auto n = static_cast<std::size_t>(seg_end - x);
          // An opaque source replaces what lies below it, so blending is skipped.
          if ((flat_pixel >> 24) == 255) {
            std::fill_n(row + x, n, flat_pixel);
          } else {
            for (std::size_t i = 0; i < n; i += 8) {
              tile::blend_row_over(row + x + i, std::min<std::size_t>(8, n - i), flat_row, 8);
            }
          }
          mark(x);
        }
        x = seg_end;
      }
      continue;
    }
    // The span from the three edge crossings, widened by a pixel each way;
    // the exact per-pixel test decides.
    double lo = 0, hi = static_cast<double>(width_px - 1);
    bool skip = false;
    const auto narrow = [&](std::int64_t e, std::int64_t d, std::uint8_t incl) {
      if (d > 0) {
        // A positive step means the row enters at this edge, so it raises the left end; a negative
        // one lowers the right end.
        lo = std::max(lo, std::floor(-static_cast<double>(e) / static_cast<double>(d)));
      } else if (d < 0) {
        hi = std::min(hi, std::ceil(-static_cast<double>(e) / static_cast<double>(d)));
      } else if (!(e > 0 || (e == 0 && incl != 0))) {
        skip = true;
      }
    };
    narrow(ra, dxa, t.incl_a);
    narrow(rb, dxb, t.incl_b);
    narrow(rc, dxc, t.incl_c);
    if (skip || hi < lo) continue;
    // The lower end steps back a pixel and the upper gains two, one for the margin and one because
    // end is exclusive: 3 to 9 becomes pixels 2 to 10. A centre lost to rounding here would not be
    // tested again.
    const std::int64_t start = std::max<std::int64_t>(sat_cast<std::int64_t>(std::trunc(lo)) - 1, 0);
    const std::int64_t end = std::min<std::int64_t>(sat_cast<std::int64_t>(std::trunc(hi)) + 2, width_px);
    if (start >= end) continue;
    std::int64_t ea = ra + start * dxa;
    std::int64_t eb = rb + start * dxb;
    std::int64_t ec = rc + start * dxc;
    std::int64_t k = start;

    // Eight pixels at once wherever the whole block is inside the triangle,
    // the clip and dirty tiles; the fringes go pixel by pixel.
    const auto try_block = [&]() {
      const std::int64_t x = t.px0 + k;
      const float xc = static_cast<float>(x) + 0.5f;
      // The block's first and last centres lie 7 px apart, and checking both covers those between.
      if (!(t.clip[0] <= xc && xc + 7.0f < t.clip[2])) return false;
      // An edge value changes linearly, so if it is positive at both ends it is positive across
      // the block. A zero refuses the block, leaving pixels on an edge to the single test that
      // knows the inclusion flags.
      const std::int64_t la = ea + 7 * dxa, lb = eb + 7 * dxb, lc = ec + 7 * dxc;
      if (!(ea > 0 && eb > 0 && ec > 0 && la > 0 && lb > 0 && lc > 0)) return false;
      // Eight pixels touch at most two tiles of 16, so testing the ends is enough.
      if (!dirty(x) || !dirty(x + 7)) return false;
      if (t.flat) {
        if ((flat_pixel >> 24) == 255) {
          std::fill_n(row + x, 8, flat_pixel);
        } else {
          tile::blend_row_over(row + x, 8, flat_row, 8);
        }
      } else {
        alignas(32) float cr[8], cg[8], cb[8], ca[8];
        std::int64_t sa = ea, sb = eb;
        for (int i = 0; i < 8; ++i, sa += dxa, sb += dxb) {
          const std::array<float, 4> c = colour_at(t, weights(t, static_cast<float>(sa), static_cast<float>(sb)));
          // Premultiplies here because colour_at returns straight colour and the blend takes
          // premultiplied pixels.
          const float al = clamp01(c[3]);
          cr[i] = c[0] * al;
          cg[i] = c[1] * al;
          cb[i] = c[2] * al;
          ca[i] = al;
        }
        alignas(32) std::uint32_t px[8];
        pack_bgra8_x8(px, cr, cg, cb, ca);
        tile::blend_row_over(row + x, 8, px, 8);
      }
      mark(x);
      mark(x + 7);
      // The edge values move on here while the caller adds 8 to k; the two must stay in step.
      ea += 8 * dxa;
      eb += 8 * dxb;
      ec += 8 * dxc;
      return true;
    };

    while (k < end) {
      if (blocks_ok && k + 8 <= end && try_block()) {
        k += 8;
        continue;
      }
      const std::int64_t x = t.px0 + k;
      // Values are copied and stepped before the tests, so that a rejected pixel still advances
      // the loop.
      const std::int64_t e_a = ea, e_b = eb, e_c = ec;
      ++k;
      ea += dxa;
      eb += dxb;
      ec += dxc;
      const float xc = static_cast<float>(x) + 0.5f;
      if (!(t.clip[0] <= xc && xc < t.clip[2])) continue;
      if (!(e_a > 0 || (e_a == 0 && t.incl_a != 0))) continue;
      if (!(e_b > 0 || (e_b == 0 && t.incl_b != 0))) continue;
      if (!(e_c > 0 || (e_c == 0 && t.incl_c != 0))) continue;
      if (!dirty(x)) continue;
      if (t.flat && !textured) {
        if (flat_visible) {
          row[x] = tile::blend_over(row[x], flat_pixel);
          mark(x);
        }
        continue;
      }
      const Weights w = weights(t, static_cast<float>(e_a), static_cast<float>(e_b));
      std::array<float, 4> c = colour_at(t, w);
      if (textured) {
        float u = w.a * A.u + w.b * B.u + w.c * C.u;
        float v = w.a * A.v + w.b * B.v + w.c * C.v;
        if (texture->width != 0 && texture->height != 0) {
          // Holds the coordinate half a texel from the image borders: a width of 4 allows 0.125 to
          // 0.875, and a width of 1 pins it to 0.5.
          const float hu = 0.5f / static_cast<float>(texture->width), hv = 0.5f / static_cast<float>(texture->height);
          u = std::min(std::max(u, hu), 1.0f - hu);
          v = std::min(std::max(v, hv), 1.0f - hv);
        }
        const kernels::Rgba tx = kernels::sample_rgba_bilinear(*texture, u, v);
        c[0] *= tx.r;
        c[1] *= tx.g;
        c[2] *= tx.b;
        c[3] *= tx.a;
      }
      const float al = clamp01(c[3]);
      // A fully transparent result is not marked either, so it does not raise the tile's count.
      if (!(al > 0.0f)) continue;
      const std::uint32_t s = pack_one(c[2] * al) | (pack_one(c[1] * al) << 8) | (pack_one(c[0] * al) << 16) |
                              (pack_one(al) << 24);
      row[x] = tile::blend_over(row[x], s);
      mark(x);
    }
  }

  for (std::size_t i = 0; i < span_cols; ++i) {
    const std::uint64_t col = col_first + i;
    if (touched[i] == 0 || col >= tiles_x) continue;
    // Adds one per triangle and tile, however many pixels were drawn, and stops at 65535 instead
    // of wrapping to 0.
    if (counts[col] != 0xFFFF) ++counts[col];
  }
}

namespace {

// Borrowed pointers into the draw_meshes call, valid while that call is running.
struct BandJobs {
  renderer::CpuRenderer* r;
  const SetupResult* setup;
};

// Lists each triangle under the tile rows its box meets.
void bin_bands(SetupResult& s, std::uint64_t tiles_y) {
  // Counting sort in three passes: count per row one place ahead, sum up, then place. Rows with 2,
  // 0 and 3 triangles give the starts 0, 2, 2, 5, so row r owns the entries from band_first[r] up
  // to band_first[r + 1]. tiles_y must be at least 1.
  s.band_first.assign(tiles_y + 1, 0);
  for (const TriangleSetup& t : s.triangles) {
    const std::uint64_t r0 = static_cast<std::uint64_t>(t.py0) >> 4;
    const std::uint64_t r1 = std::min<std::uint64_t>(static_cast<std::uint64_t>(t.py1 - 1) >> 4, tiles_y - 1);
    for (std::uint64_t r = r0; r <= r1; ++r) ++s.band_first[r + 1];
  }
  for (std::uint64_t r = 0; r < tiles_y; ++r) s.band_first[r + 1] += s.band_first[r];
  s.band_list.resize(s.band_first[tiles_y]);
  // A copy is advanced while filling, so the row starts stay intact for draw_band.
  std::vector<std::uint32_t> cursor(s.band_first.begin(), s.band_first.end() - 1);
  // Ascending indices keep the submission order inside a row, which source-over blending depends
  // on.
  for (std::uint32_t i = 0; i < s.triangles.size(); ++i) {
    const TriangleSetup& t = s.triangles[i];
    const std::uint64_t r0 = static_cast<std::uint64_t>(t.py0) >> 4;
    const std::uint64_t r1 = std::min<std::uint64_t>(static_cast<std::uint64_t>(t.py1 - 1) >> 4, tiles_y - 1);
    for (std::uint64_t r = r0; r <= r1; ++r) s.band_list[cursor[r]++] = i;
  }
}

void draw_band(renderer::CpuRenderer& r, const SetupResult& s, std::uint16_t row, std::span<std::uint8_t> touched) {
  const std::int32_t h = static_cast<std::int32_t>(r.height);
  // The last band is cut at the frame's height: with 1000 rows, tile row 62 covers 992 to 999.
  const std::int32_t y0 = std::min<std::int32_t>(16 * row, h), y1 = std::min<std::int32_t>(16 * row + 16, h);
  if (y0 >= y1) return;
  std::uint32_t* band = r.pixels.data() + static_cast<std::size_t>(y0) * r.width;
  // Counts are laid out with the padded tile width as stride, which is why tiles_x is not used
  // here.
  std::uint16_t* counts = r.tile_cmd_counts.data() + static_cast<std::size_t>(row) * r.padded_tiles_x;
  if (static_cast<std::size_t>(row) + 1 >= s.band_first.size()) return;
  for (std::uint32_t n = s.band_first[row]; n < s.band_first[row + 1]; ++n) {
    const TriangleSetup& t = s.triangles[s.band_list[n]];
    if (!(t.py0 < y1 && y0 < t.py1)) continue;
    const kernels::RasterImage* view =
        t.texture >= 0 ? &s.views[static_cast<std::size_t>(t.texture)] : nullptr;
    // The number of tile columns the box spans, matching what raster_triangle works out for its
    // marks.
    const std::uint64_t cols = std::min<std::uint64_t>(
        ((static_cast<std::uint32_t>(std::max(t.px1, 1)) - 1) >> 4) + 1 - (static_cast<std::uint32_t>(t.px0) >> 4),
        r.tiles_x);
    raster_triangle(t, view, y0, y1, r.width, r.tile_needs_draw, r.tiles_x, band, counts, row,
                    touched.first(std::min<std::size_t>(cols, touched.size())));
  }
}

// Handles one dirty tile row. Jobs write to the pixels and counts of their own row, so they need
// no lock as long as dirty_rows lists no row twice. The touched flags are local to the job for the
// same reason.
void mesh_row_job(void* context, std::size_t k) {
  const BandJobs& jobs = *static_cast<const BandJobs*>(context);
  renderer::CpuRenderer& r = *jobs.r;
  std::array<std::uint8_t, 256> small{};
  std::vector<std::uint8_t> large;
  std::span<std::uint8_t> touched(small);
  // 256 tiles cover 4096 px on the stack; a wider frame takes a heap buffer.
  if (r.tiles_x > small.size()) {
    large.assign(r.tiles_x, 0);
    touched = large;
  }
  draw_band(r, *jobs.setup, r.dirty_rows[k], touched);
}

}  // namespace

bool use_band_jobs(std::size_t dirty_rows, std::size_t triangles, std::uint64_t area) noexcept {
  // One row cannot be split. Otherwise 32 triangles, or boxes adding up to 4096 px such as one of
  // 64 x 64, justify the cost of the pool.
  return dirty_rows >= 2 && (triangles >= 32 || area > 4095);
}

void draw_meshes(renderer::CpuRenderer& r, std::span<const MeshItem> draws, const renderer::MeshBatch& batch,
                 const tile::IRect& dirty, const kernels::RasterImage& atlas, const kernels::TextureTable& table,
                 bool allow_parallel, renderer::RasterStats& stats) {
  if (batch.vertices.empty() || batch.indices.empty() || draws.empty() || r.width == 0 || r.height == 0) return;
  if (dirty.empty() || r.dirty_rows.empty()) return;
  SetupResult s;
  setup_triangles(batch.vertices, batch.indices, draws, r.width, r.height, dirty, atlas, table, s);
  if (s.triangles.empty()) return;
  // Setup and binning finish on the calling thread first, so the row jobs just read s.
  bin_bands(s, r.tiles_y);
  // Counts the triangles that survived setup, but draws as submitted, skipped ones included.
  stats.mesh_triangles += s.triangles.size();
  stats.mesh_draws += draws.size();
  if (!allow_parallel || !use_band_jobs(r.dirty_rows.size(), s.triangles.size(), s.area)) {
    // The serial route reuses one scratch buffer kept in the renderer and grows it when the frame
    // is wider; parallel jobs cannot share it.
    if (r.touched.size() < r.tiles_x) r.touched.resize(r.tiles_x);
    for (const std::uint16_t row : r.dirty_rows) draw_band(r, s, row, r.touched);
    return;
  }
  BandJobs jobs{&r, &s};
  pool::parallel_for(pool::raster_pool(), r.dirty_rows.size(), mesh_row_job, &jobs);
}

}  // namespace welmo_cpu::mesh
