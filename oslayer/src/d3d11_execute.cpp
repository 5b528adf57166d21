// The stand-in device's software pipeline (see d3d11_execute.hpp).

#include "d3d11_execute.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "oslayer/d3d11/texel.hpp"
#include "oslayer/numeric.hpp"
#include "oslayer/parallel.hpp"

namespace oslayer::d3d11::standin {

namespace exec {
namespace {

using i128 = __int128;

std::mutex& programs_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<Program>& program_table() {
  static auto* t = new std::vector<Program>;
  return *t;
}

// i / 255 for every byte value: the UNORM8 to float conversion.
const std::array<float, 256>& unorm8_values() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  return table;
}

const std::uint8_t* texel_at(const BoundView& t, std::int64_t x, std::int64_t y, std::uint32_t bytes) {
  const std::uint64_t offset = static_cast<std::uint64_t>(y) * t.row_pitch + static_cast<std::uint64_t>(x) * bytes;
  return offset + bytes <= t.size ? t.bytes + offset : nullptr;
}

Float4 fetch_texel(const BoundView& t, std::int64_t x, std::int64_t y) {
  const std::uint32_t bytes = bytes_per_texel(t.format);
  const std::uint8_t* p = bytes != 0 ? texel_at(t, x, y, bytes) : nullptr;
  return p != nullptr ? load_texel(t.format, p) : Float4{};
}

}  // namespace

Program registered_program(std::uint8_t id) {
  std::lock_guard lock(programs_mutex());
  const auto& t = program_table();
  return id < t.size() ? t[id] : Program{};
}

}  // namespace exec

void register_programs(std::span<const Program> table) {
  std::lock_guard lock(exec::programs_mutex());
  exec::program_table().assign(table.begin(), table.end());
}

void Bindings::read_constants(UINT slot, void* out, std::size_t size) const noexcept {
  auto* o = static_cast<std::uint8_t*>(out);
  const std::span<const std::uint8_t> c = slot < kConstantSlots ? constants[slot] : std::span<const std::uint8_t>();
  const std::size_t n = std::min(size, c.size());
  if (n != 0) std::memcpy(o, c.data(), n);
  if (n < size) std::memset(o + n, 0, size - n);
}

void Bindings::read_element(UINT slot, std::uint32_t index, void* out, std::size_t size) const noexcept {
  auto* o = static_cast<std::uint8_t*>(out);
  std::size_t n = 0;
  if (slot < kResourceSlots) {
    const BoundView& b = views[slot];
    if (b.kind == BoundView::kBuffer && index < b.elements && b.stride != 0) {
      const std::uint64_t offset = (std::uint64_t{b.first_element} + index) * b.stride;
      const std::size_t want = std::min<std::size_t>(size, b.stride);
      if (offset + want <= b.size) {
        std::memcpy(o, b.bytes + offset, want);
        n = want;
      }
    }
  }
  if (n < size) std::memset(o + n, 0, size - n);
}

std::array<UINT, 2> Bindings::dimensions(UINT slot) const noexcept {
  if (slot >= kResourceSlots || views[slot].kind != BoundView::kTexture) return {0, 0};
  return {views[slot].width, views[slot].height};
}

Float4 Bindings::sample_level(UINT slot, float u, float v) const noexcept {
  if (slot >= kResourceSlots) return {};
  const BoundView& t = views[slot];
  if (t.kind != BoundView::kTexture || t.width == 0 || t.height == 0) return {};
  if (u != u) u = 0;
  if (v != v) v = 0;
  const std::int64_t w = t.width, h = t.height;
  // Only clamp addressing is executed: the renderer creates no other.
  const auto cx = [&](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, w - 1); };
  const auto cy = [&](std::int64_t y) { return std::clamp<std::int64_t>(y, 0, h - 1); };
  // Level 0 without derivatives is magnified: the magnification filter
  // (bit 2 of the filter) decides.
  if ((static_cast<UINT>(sampler.filter) & 0x4) == 0) {
    return exec::fetch_texel(t, cx(numeric::sat_floor<std::int64_t>(double{u} * static_cast<double>(w))),
                 cy(numeric::sat_floor<std::int64_t>(double{v} * static_cast<double>(h))));
  }
  // Clamp addressing reads the edge texels past -1 and the size alike, so
  // the position is held there: infinite or huge coordinates then give
  // finite weights and taps that cannot overflow.
  const double x = std::clamp(double{u} * static_cast<double>(w) - 0.5, -1.0, static_cast<double>(w));
  const double y = std::clamp(double{v} * static_cast<double>(h) - 0.5, -1.0, static_cast<double>(h));
  const double fx = std::floor(x), fy = std::floor(y);
  // Weights on the 8-bit sub-texel grid.
  const auto q = [](double f) { return static_cast<int>(f * 256.0 + 0.5); };
  const int qx = q(x - fx), qy = q(y - fy);
  const std::int64_t x0 = numeric::sat_cast<std::int64_t>(fx), y0 = numeric::sat_cast<std::int64_t>(fy);
  const Float4 a = exec::fetch_texel(t, cx(x0), cy(y0)), b = exec::fetch_texel(t, cx(x0 + 1), cy(y0));
  const Float4 c = exec::fetch_texel(t, cx(x0), cy(y0 + 1)), d = exec::fetch_texel(t, cx(x0 + 1), cy(y0 + 1));
  const float wx = static_cast<float>(qx) / 256.0f, wy = static_cast<float>(qy) / 256.0f;
  Float4 out{};
  for (int i = 0; i < 4; ++i) {
    const float top = a[i] + (b[i] - a[i]) * wx;
    const float bottom = c[i] + (d[i] - c[i]) * wx;
    out[i] = top + (bottom - top) * wy;
  }
  return out;
}

namespace exec {

std::uint32_t bytes_per_texel(DXGI_FORMAT f) noexcept {
  switch (f) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R32G32_FLOAT:
      return 8;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R32_UINT:
      return 4;
    case DXGI_FORMAT_R8G8_UNORM:
      return 2;
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_NV12:
      return 1;
    default:
      return 0;
  }
}

Float4 load_texel(DXGI_FORMAT f, const std::uint8_t* p) noexcept {
  const auto& u = unorm8_values();
  switch (f) {
    case DXGI_FORMAT_R8_UNORM:
      return {u[p[0]], 0, 0, 1};
    case DXGI_FORMAT_R8G8_UNORM:
      return {u[p[0]], u[p[1]], 0, 1};
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return {u[p[0]], u[p[1]], u[p[2]], u[p[3]]};
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return {u[p[2]], u[p[1]], u[p[0]], u[p[3]]};
    case DXGI_FORMAT_R16G16B16A16_FLOAT: {
      std::uint16_t h[4];
      std::memcpy(h, p, sizeof h);
      return {texel::half_to_float(h[0]), texel::half_to_float(h[1]), texel::half_to_float(h[2]),
              texel::half_to_float(h[3])};
    }
    default:
      return {};
  }
}

void store_texel(DXGI_FORMAT f, const Float4& v, std::uint8_t* p, std::uint8_t mask) noexcept {
  // Channel i of the value goes to byte (or half) order[i] of the texel.
  static constexpr int kRgba[4] = {0, 1, 2, 3};
  static constexpr int kBgra[4] = {2, 1, 0, 3};
  int channels = 0;
  const int* order = kRgba;
  switch (f) {
    case DXGI_FORMAT_R8_UNORM: channels = 1; break;
    case DXGI_FORMAT_R8G8_UNORM: channels = 2; break;
    case DXGI_FORMAT_R8G8B8A8_UNORM: channels = 4; break;
    case DXGI_FORMAT_B8G8R8A8_UNORM: channels = 4; order = kBgra; break;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      for (int i = 0; i < 4; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        const std::uint16_t h = texel::float_to_half(v[i]);
        std::memcpy(p + 2 * i, &h, 2);
      }
      return;
    default:
      return;
  }
  for (int i = 0; i < channels; ++i)
    if ((mask & (1u << i)) != 0) p[order[i]] = texel::float_to_unorm8(v[i]);
}

namespace {

constexpr std::int64_t kSnap = 256;           // sub-pixel steps per pixel
constexpr std::int64_t kCoordLimit = 1ll << 40;  // snapped coordinates are clamped here, so edge terms fit

// Standard sample positions in 1/16 pixel from the pixel centre.
struct SamplePattern {
  int n;
  std::int8_t xy[8][2];
};
constexpr SamplePattern kPatterns[] = {
    {1, {{0, 0}}},
    {2, {{4, 4}, {-4, -4}}},
    {4, {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}}},
    {8, {{1, -3}, {-1, 3}, {5, 1}, {-3, -5}, {-5, 5}, {-7, -1}, {3, 7}, {7, -7}}},
};

const SamplePattern& pattern(UINT samples) {
  for (const SamplePattern& p : kPatterns)
    if (static_cast<UINT>(p.n) == samples) return p;
  return kPatterns[0];
}

i128 floor_div(i128 a, i128 b) {  // b > 0
  const i128 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
i128 ceil_div(i128 a, i128 b) {  // b > 0
  const i128 q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

int clamp_int(i128 v) {
  return static_cast<int>(std::clamp<i128>(v, -(i128{1} << 30), i128{1} << 30));
}

struct Rect {
  int x0, y0, x1, y1;  // upper edges exclusive
};

}  // namespace

struct Scratch::Triangle {
  // Edge i: E = ex * x + ey * y + e0 over sub-pixel coordinates, positive
  // inside; a sample on the edge counts when E >= threshold (0 for top and
  // left edges, 1 for the others).
  std::int64_t ex[3], ey[3];
  i128 e0[3];
  int threshold[3];
  int col0, col1, row0, row1;  // pixels that can be touched, inclusive
  double ox, oy;               // vertex 0 in pixels: the planes' origin
  std::size_t planes;          // first plane in Scratch::planes
  std::size_t flats;           // first value in Scratch::flats
};

Scratch::Scratch() = default;
Scratch::~Scratch() = default;

namespace {

// Attribute planes of a triangle: value(x, y) = v + dx * (x - ox) + dy * (y - oy),
// three doubles each: one for 1/w, one for z/w (depth, screen-linear), then
// one for each interpolated varying divided by w.
constexpr std::size_t kPlaneInvW = 0;
constexpr std::size_t kPlaneZ = 1;
constexpr std::size_t kPlaneFirstVarying = 2;

class Rasterizer {
 public:
  Rasterizer(const Pipeline& p, Scratch& s) : p_(p), s_(s) {}

  // The pixels this draw may touch: target, viewport and scissor.
  bool clip_rect() {
    const Target& t = p_.target;
    Rect r{0, 0, static_cast<int>(std::min<UINT>(t.width, 1u << 30)), static_cast<int>(std::min<UINT>(t.height, 1u << 30))};
    if (p_.viewport) {
      const D3D11_VIEWPORT& v = *p_.viewport;
      // Pixels whose centre lies inside the viewport.
      const auto lo = [](float a) { return numeric::sat_ceil<int>(double{a} - 0.5); };
      r.x0 = std::max(r.x0, lo(v.TopLeftX));
      r.y0 = std::max(r.y0, lo(v.TopLeftY));
      r.x1 = std::min(r.x1, lo(v.TopLeftX + v.Width));
      r.y1 = std::min(r.y1, lo(v.TopLeftY + v.Height));
    } else {
      return false;
    }
    if (p_.raster.ScissorEnable) {
      if (!p_.scissor) return false;
      r.x0 = std::max<int>(r.x0, p_.scissor->left);
      r.y0 = std::max<int>(r.y0, p_.scissor->top);
      r.x1 = std::min<int>(r.x1, p_.scissor->right);
      r.y1 = std::min<int>(r.y1, p_.scissor->bottom);
    }
    clip_ = r;
    return r.x0 < r.x1 && r.y0 < r.y1;
  }

  void add(const VertexOutput* v[3]) {
    const D3D11_VIEWPORT& vp = *p_.viewport;
    double px[3], py[3], z[3], inv_w[3];
    std::int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
      const Float4& pos = v[i]->position;
      if (!(pos[3] > 0) || !std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[3])) return;
      inv_w[i] = 1.0 / pos[3];
      const double nx = pos[0] * inv_w[i], ny = pos[1] * inv_w[i];
      z[i] = pos[2] * inv_w[i];
      const double x = (nx + 1.0) * 0.5 * vp.Width + vp.TopLeftX;
      const double y = (1.0 - ny) * 0.5 * vp.Height + vp.TopLeftY;
      sx[i] = std::clamp(numeric::sat_round<std::int64_t>(x * kSnap), -kCoordLimit, kCoordLimit);
      sy[i] = std::clamp(numeric::sat_round<std::int64_t>(y * kSnap), -kCoordLimit, kCoordLimit);
      px[i] = static_cast<double>(sx[i]) / kSnap;
      py[i] = static_cast<double>(sy[i]) / kSnap;
    }
    const i128 area = i128{sx[1] - sx[0]} * (sy[2] - sy[0]) - i128{sx[2] - sx[0]} * (sy[1] - sy[0]);
    if (area == 0) return;
    // Positive area is clockwise on the screen: the front face unless
    // counter-clockwise faces are front.
    const bool front = (area > 0) != (p_.raster.FrontCounterClockwise != 0);
    if ((p_.raster.CullMode == D3D11_CULL_BACK && !front) || (p_.raster.CullMode == D3D11_CULL_FRONT && front)) return;

    Scratch::Triangle t{};
    // Edges run so that the inside is positive; vertex 0 stays first.
    int order[3] = {0, 1, 2};
    if (area < 0) std::swap(order[1], order[2]);
    std::int64_t xmin = INT64_MAX, xmax = INT64_MIN, ymin = INT64_MAX, ymax = INT64_MIN;
    for (int e = 0; e < 3; ++e) {
      const int a = order[e], b = order[(e + 1) % 3];
      t.ex[e] = sy[a] - sy[b];
      t.ey[e] = sx[b] - sx[a];
      t.e0[e] = -(i128{t.ex[e]} * sx[a] + i128{t.ey[e]} * sy[a]);
      const std::int64_t dy = sy[b] - sy[a], dx = sx[b] - sx[a];
      t.threshold[e] = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;
      xmin = std::min(xmin, sx[a]);
      xmax = std::max(xmax, sx[a]);
      ymin = std::min(ymin, sy[a]);
      ymax = std::max(ymax, sy[a]);
    }
    // Samples lie within half a pixel of the centre: one pixel of margin.
    t.col0 = std::max(clip_.x0, clamp_int(floor_div(xmin, kSnap) - 1));
    t.col1 = std::min(clip_.x1 - 1, clamp_int(floor_div(xmax, kSnap) + 1));
    t.row0 = std::max(clip_.y0, clamp_int(floor_div(ymin, kSnap) - 1));
    t.row1 = std::min(clip_.y1 - 1, clamp_int(floor_div(ymax, kSnap) + 1));
    if (t.col0 > t.col1 || t.row0 > t.row1) return;

    t.ox = px[0];
    t.oy = py[0];
    const double dx1 = px[1] - px[0], dy1 = py[1] - py[0], dx2 = px[2] - px[0], dy2 = py[2] - py[0];
    const double det = dx1 * dy2 - dx2 * dy1;
    const auto plane = [&](double a0, double a1, double a2) {
      const double d1 = a1 - a0, d2 = a2 - a0;
      s_.planes.push_back(a0);
      s_.planes.push_back((d1 * dy2 - d2 * dy1) / det);
      s_.planes.push_back((dx1 * d2 - dx2 * d1) / det);
    };
    t.planes = s_.planes.size();
    plane(inv_w[0], inv_w[1], inv_w[2]);
    plane(z[0], z[1], z[2]);
    const std::uint32_t n = std::min<std::uint32_t>(p_.vs.varying_count, kMaxVaryings);
    for (std::uint32_t i = 0; i < n; ++i) {
      if ((p_.vs.flat_mask >> i) & 1u) continue;
      plane(v[0]->varyings[i] * inv_w[0], v[1]->varyings[i] * inv_w[1], v[2]->varyings[i] * inv_w[2]);
    }
    t.flats = s_.flats.size();
    for (std::uint32_t i = 0; i < n; ++i)
      if ((p_.vs.flat_mask >> i) & 1u) s_.flats.push_back(v[0]->varyings[i]);
    s_.triangles.push_back(t);
  }

  // Shades rows [y0, y1) of every triangle, in order.
  void shade_rows(int y0, int y1) const {
    const Target& tg = p_.target;
    const SamplePattern& pat = pattern(tg.samples);
    const int samples = pat.n;
    const std::uint32_t texel = bytes_per_texel(tg.format);
    const bool unorm = tg.format != DXGI_FORMAT_R16G16B16A16_FLOAT;
    const std::uint32_t n = std::min<std::uint32_t>(p_.vs.varying_count, kMaxVaryings);
    std::array<float, kMaxVaryings> varyings{};
    for (const Scratch::Triangle& t : s_.triangles) {
      const double* pl = s_.planes.data() + t.planes;
      const float* flats = s_.flats.data() + t.flats;
      for (int row = std::max(t.row0, y0); row <= std::min(t.row1, y1 - 1); ++row) {
        int lo[8], hi[8];
        int ulo = INT32_MAX, uhi = INT32_MIN;
        for (int s = 0; s < samples; ++s) {
          const std::int64_t ys = std::int64_t{row} * kSnap + kSnap / 2 + pat.xy[s][1] * 16;
          span(t, ys, kSnap / 2 + pat.xy[s][0] * 16, lo[s], hi[s]);
          if (lo[s] <= hi[s]) {
            ulo = std::min(ulo, lo[s]);
            uhi = std::max(uhi, hi[s]);
          }
        }
        const double cy = row + 0.5 - t.oy;
        for (int col = ulo; col <= uhi; ++col) {
          std::uint32_t mask = 0;
          for (int s = 0; s < samples; ++s)
            if (col >= lo[s] && col <= hi[s]) mask |= 1u << s;
          if (mask == 0) continue;
          const double cx = col + 0.5 - t.ox;
          const auto at = [&](std::size_t k) { return pl[3 * k] + pl[3 * k + 1] * cx + pl[3 * k + 2] * cy; };
          const double w = 1.0 / at(kPlaneInvW);
          std::size_t lin = kPlaneFirstVarying, flat = 0;
          for (std::uint32_t i = 0; i < n; ++i)
            varyings[i] = ((p_.vs.flat_mask >> i) & 1u) ? flats[flat++] : static_cast<float>(at(lin++) * w);
          PixelInput in;
          in.position = {static_cast<float>(col + 0.5), static_cast<float>(row + 0.5), static_cast<float>(at(kPlaneZ)),
                         static_cast<float>(w)};
          in.varyings = varyings.data();
          PixelOutput out;
          if (!p_.ps.pixel(in, p_.ps_bound, out)) continue;
          Float4 src = out.target[0], src1 = out.target[1];
          if (unorm) {
            // A UNORM target takes the outputs clamped to its range before blending.
            for (int i = 0; i < 4; ++i) {
              src[i] = src[i] != src[i] ? 0.0f : std::clamp(src[i], 0.0f, 1.0f);
              src1[i] = src1[i] != src1[i] ? 0.0f : std::clamp(src1[i], 0.0f, 1.0f);
            }
          }
          std::uint8_t* base = tg.bytes + std::size_t{static_cast<unsigned>(row)} * tg.row_pitch +
                               std::size_t{static_cast<unsigned>(col)} * texel;
          for (int s = 0; s < samples; ++s) {
            if ((mask & (1u << s)) == 0) continue;
            std::uint8_t* px = base + s * tg.sample_stride;
            store_texel(tg.format, blend(src, src1, px), px, p_.blend.RenderTargetWriteMask);
          }
        }
      }
    }
  }

 private:
  // Columns [lo, hi] of the samples at (col * 256 + xoff, ys) inside `t`.
  void span(const Scratch::Triangle& t, std::int64_t ys, std::int64_t xoff, int& lo, int& hi) const {
    lo = t.col0;
    hi = t.col1;
    for (int e = 0; e < 3; ++e) {
      // E = ex * x + k >= threshold.
      const i128 k = i128{t.ey[e]} * ys + t.e0[e];
      const i128 need = t.threshold[e] - k;
      if (t.ex[e] == 0) {
        if (need > 0) hi = lo - 1;
      } else if (t.ex[e] > 0) {
        const i128 x = ceil_div(need, t.ex[e]);  // the least sub-pixel x inside
        lo = std::max(lo, clamp_int(ceil_div(x - xoff, kSnap)));
      } else {
        const i128 x = floor_div(-need, -i128{t.ex[e]});  // the greatest
        hi = std::min(hi, clamp_int(floor_div(x - xoff, kSnap)));
      }
      if (lo > hi) return;
    }
  }

  Float4 blend(const Float4& s, const Float4& s1, const std::uint8_t* px) const {
    const D3D11_RENDER_TARGET_BLEND_DESC& b = p_.blend;
    if (!b.BlendEnable) return s;
    const Float4 d = load_texel(p_.target.format, px);
    const auto factor = [&](D3D11_BLEND f, int i) -> float {
      switch (f) {
        case D3D11_BLEND_ZERO: return 0;
        case D3D11_BLEND_ONE: return 1;
        case D3D11_BLEND_SRC_COLOR: return s[i];
        case D3D11_BLEND_INV_SRC_COLOR: return 1 - s[i];
        case D3D11_BLEND_SRC_ALPHA: return s[3];
        case D3D11_BLEND_INV_SRC_ALPHA: return 1 - s[3];
        case D3D11_BLEND_DEST_ALPHA: return d[3];
        case D3D11_BLEND_INV_DEST_ALPHA: return 1 - d[3];
        case D3D11_BLEND_DEST_COLOR: return d[i];
        case D3D11_BLEND_INV_DEST_COLOR: return 1 - d[i];
        case D3D11_BLEND_SRC1_COLOR: return s1[i];
        case D3D11_BLEND_INV_SRC1_COLOR: return 1 - s1[i];
        case D3D11_BLEND_SRC1_ALPHA: return s1[3];
        case D3D11_BLEND_INV_SRC1_ALPHA: return 1 - s1[3];
        default: return 0;
      }
    };
    // Only the add operation is executed: the renderer uses no other. A
    // colour factor in the alpha equation reads its alpha channel.
    Float4 out{};
    for (int i = 0; i < 3; ++i) out[i] = s[i] * factor(b.SrcBlend, i) + d[i] * factor(b.DestBlend, i);
    out[3] = s[3] * factor(b.SrcBlendAlpha, 3) + d[3] * factor(b.DestBlendAlpha, 3);
    return out;
  }

  const Pipeline& p_;
  Scratch& s_;
  Rect clip_{};
};

std::uint32_t element_bytes(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32_FLOAT: return 8;
    case DXGI_FORMAT_R32_UINT: return 4;
    default: return 0;
  }
}

void fetch_vertex(const Pipeline& p, std::int64_t vertex, UINT instance, VertexInput& in) {
  in.elements = {};
  const std::size_t n = std::min(p.layout.size(), kMaxInputElements);
  for (std::size_t e = 0; e < n; ++e) {
    const InputElement& el = p.layout[e];
    const std::uint32_t bytes = element_bytes(el.format);
    const std::int64_t index = el.per_instance ? std::int64_t{instance} : vertex;
    if (bytes == 0 || el.slot >= kVertexSlots || index < 0) continue;
    const VertexStream& vb = p.vertex_buffers[el.slot];
    const std::uint64_t at = std::uint64_t{vb.offset} + static_cast<std::uint64_t>(index) * vb.stride + el.offset;
    if (vb.bytes.data() == nullptr || at + bytes > vb.bytes.size()) continue;  // out of range: zeros
    auto& words = in.elements[e];
    std::memcpy(words.data(), vb.bytes.data() + at, bytes);
    if (el.format == DXGI_FORMAT_R32G32_FLOAT) words[3] = 0x3F800000u;  // (x, y, 0, 1.0)
    if (el.format == DXGI_FORMAT_R32_UINT) words[3] = 1;
  }
}

std::uint32_t fetch_index(const Pipeline& p, std::uint64_t i) {
  if (p.index_format != DXGI_FORMAT_R32_UINT) return 0;
  const std::uint64_t at = std::uint64_t{p.index_offset} + 4 * i;
  if (p.index_bytes.data() == nullptr || at + 4 > p.index_bytes.size()) return 0;  // out of range reads 0
  std::uint32_t v;
  std::memcpy(&v, p.index_bytes.data() + at, 4);
  return v;
}

}  // namespace

void draw(const Pipeline& p, const DrawArgs& a, Scratch& s) {
  if (p.vs.vertex == nullptr || p.ps.pixel == nullptr || p.target.bytes == nullptr ||
      bytes_per_texel(p.target.format) == 0 || a.vertex_count < 3)
    return;
  const bool strip = p.topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  if (!strip && p.topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) return;
  Rasterizer r(p, s);
  if (!r.clip_rect()) return;
  s.triangles.clear();
  s.planes.clear();
  s.flats.clear();

  const UINT triangles = strip ? a.vertex_count - 2 : a.vertex_count / 3;
  const UINT instances = a.indexed ? 1 : a.instance_count;
  VertexInput in;
  VertexOutput out[3];
  for (UINT k = 0; k < instances; ++k) {
    for (UINT t = 0; t < triangles; ++t) {
      // Strips keep their winding: odd triangles take their first two
      // vertices the other way round.
      std::uint64_t corner[3];
      if (strip) {
        const std::uint64_t i = t;
        corner[0] = (t & 1) ? i + 1 : i;
        corner[1] = (t & 1) ? i : i + 1;
        corner[2] = i + 2;
      } else {
        for (int c = 0; c < 3; ++c) corner[c] = 3ull * t + c;
      }
      const VertexOutput* v[3];
      for (int c = 0; c < 3; ++c) {
        std::int64_t vertex;
        if (a.indexed) {
          vertex = std::int64_t{fetch_index(p, std::uint64_t{a.start_vertex} + corner[c])} + a.base_vertex;
        } else {
          vertex = static_cast<std::int64_t>(std::uint64_t{a.start_vertex} + corner[c]);
        }
        in.vertex_id = static_cast<UINT>(vertex);
        in.instance_id = k;
        fetch_vertex(p, vertex, k, in);
        out[c] = VertexOutput{};
        p.vs.vertex(in, p.vs_bound, out[c]);
        v[c] = &out[c];
      }
      r.add(v);
    }
  }
  if (s.triangles.empty()) return;

  int y0 = INT32_MAX, y1 = INT32_MIN;
  for (const Scratch::Triangle& t : s.triangles) {
    y0 = std::min(y0, t.row0);
    y1 = std::max(y1, t.row1 + 1);
  }
  const UINT bands = std::clamp<UINT>(p.bands, 1, static_cast<UINT>(y1 - y0));
  if (bands == 1) {
    r.shade_rows(y0, y1);
    return;
  }
  const int step = (y1 - y0 + static_cast<int>(bands) - 1) / static_cast<int>(bands);
  static_cast<void>(parallel::for_each_index(
      bands, [&](std::size_t b) {
        const int from = y0 + static_cast<int>(b) * step;
        r.shade_rows(from, std::min(y1, from + step));
      },
      {.max_concurrency = bands}));
}

void resolve(const Target& dst, const Target& src) {
  const std::uint32_t texel = bytes_per_texel(src.format);
  if (texel == 0 || dst.format != src.format || dst.width != src.width || dst.height != src.height ||
      src.samples == 0)
    return;
  for (UINT y = 0; y < src.height; ++y) {
    for (UINT x = 0; x < src.width; ++x) {
      const std::size_t at = std::size_t{y} * src.row_pitch + std::size_t{x} * texel;
      Float4 sum{};
      for (UINT s = 0; s < src.samples; ++s) {
        const Float4 v = load_texel(src.format, src.bytes + s * src.sample_stride + at);
        for (int i = 0; i < 4; ++i) sum[i] += v[i];
      }
      for (float& c : sum) c /= static_cast<float>(src.samples);
      store_texel(dst.format, sum, dst.bytes + std::size_t{y} * dst.row_pitch + std::size_t{x} * texel);
    }
  }
}

}  // namespace exec
}  // namespace oslayer::d3d11::standin
