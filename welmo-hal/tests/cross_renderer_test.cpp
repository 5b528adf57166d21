// The GPU back end on the executing stand-in device against the CPU
// rasteriser: seeded scenes of the kinds whose GPU programs restate the CPU
// kernel's maths, rendered by both, compared with the tolerances of
// independent float and integer pipelines. Outlines get a wider allowance
// inside a one-pixel band around each shape's analytic edge; pixels where a
// turned command's cut passes through the centre (float rounding picks the
// side) are not compared. A failing case
// leaves both pictures and their difference as PNG files in the test binary
// folder. Glass, whose blur and details the two renderers compute their own
// way, is held to a peak signal-to-noise ratio over its panels instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "../../welmo-cpu/src/tile.hpp"
#include "cmd_builders.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "raster_test_support.hpp"
#include "standin_frame.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/raster_cmd.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace cross_renderer_test {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;
using Affine = std::array<float, 6>;  // a, b, c, d, e, f: (a x + c y + e, b x + d y + f)
using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

constexpr std::uint32_t kClear = 0xFF282018u;  // opaque, so both read-backs mean the same bytes
constexpr std::uint32_t kAtlas = 256;

// A scene both renderers draw: commands, the two atlases, the transforms
// (from the commands' own space to the target) and a mesh layer painted
// after the list.
struct Scene {
  std::uint32_t width = 0, height = 0;
  std::vector<DrawCmd> cmds;
  std::vector<Affine> transforms;
  std::vector<std::uint8_t> glyphs;  // kAtlas x kAtlas coverage
  std::vector<std::uint8_t> colours;  // kAtlas x kAtlas RGBA
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<MeshItem> meshes;
  // Registered images, named by id in an image command's second colour.
  struct Image {
    std::uint32_t id = 0, width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::vector<Image> images;
};

using Picture = welmo_cpu_test::Image;

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

Affine inverse(const Affine& t) {
  const float det = t[0] * t[3] - t[2] * t[1];
  const float a = t[3] / det, b = -t[1] / det, c = -t[2] / det, d = t[0] / det;
  return {a, b, c, d, -(a * t[4] + c * t[5]), -(b * t[4] + d * t[5])};
}

std::array<float, 2> apply(const Affine& t, float x, float y) {
  return {t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]};
}

// Soft round dots as glyph coverage, and a smooth colour field with a few
// sharp steps as the colour atlas.
void fill_atlases(Scene& s) {
  s.glyphs.resize(kAtlas * kAtlas);
  s.colours.resize(kAtlas * kAtlas * 4);
  for (std::uint32_t y = 0; y < kAtlas; ++y) {
    for (std::uint32_t x = 0; x < kAtlas; ++x) {
      const float dx = static_cast<float>(x % 16) - 7.5f, dy = static_cast<float>(y % 16) - 7.5f;
      const float d = std::sqrt(dx * dx + dy * dy) - 5.0f;
      s.glyphs[y * kAtlas + x] = static_cast<std::uint8_t>(std::clamp(0.5f - d / 2.0f, 0.0f, 1.0f) * 255.0f + 0.5f);
      std::uint8_t* c = &s.colours[(y * kAtlas + x) * 4];
      c[0] = static_cast<std::uint8_t>(x);
      c[1] = static_cast<std::uint8_t>(y);
      c[2] = static_cast<std::uint8_t>(((x / 32 + y / 32) % 2) * 200 + 30);
      c[3] = 255;
    }
  }
}

// A seeded scene of `n` commands of the comparable kinds: boxes with radii
// and uniform borders, linear gradients without a gradient row, radial
// gradients about the centre, images with a white tint, coverage glyphs,
// (with `meshes`) plain and textured triangles, and (with `effects`) the
// kinds the general program draws: outer shadows, boxes turned and shrunk
// about their centre within their bounds (the GPU shades a transformed
// primitive inside its bounds only), and one inset shadow.
Scene random_scene(std::uint64_t seed, std::size_t n, std::uint32_t w, std::uint32_t h, bool meshes,
                   bool effects = false) {
  Scene s;
  s.width = w;
  s.height = h;
  fill_atlases(s);
  std::uint64_t st = seed;
  const auto next = [&] { return vesk_testing::splitmix64(st); };
  const auto coord = [&](float limit) { return static_cast<float>(next() % static_cast<std::uint64_t>(limit * 8)) / 8; };
  const auto colour = [&](bool opaque) {
    const std::uint64_t r = next();
    return rgba(r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF, opaque ? 255 : 40 + (r >> 24) % 216);
  };
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (std::size_t i = 0; i < n; ++i) {
    const float x0 = coord(fw - 8), y0 = coord(fh - 8);
    const float x1 = std::min(fw, x0 + 2 + coord(fw / 3)), y1 = std::min(fh, y0 + 2 + coord(fh / 3));
    const std::uint64_t r = next();
    const float radius = static_cast<float>(r % 5 == 0 ? 0 : (r >> 8) % 12);
    DrawCmd c = welmo_cpu_test::box_cmd(x0, y0, x1, y1, ShadeMode::kRoundRect, colour(r % 3 != 0), radius);
    const std::uint64_t kind = effects && (r >> 44) % 3 == 0 ? 6 + (r >> 16) % 2 : (r >> 16) % 6;
    switch (kind) {
      case 0:  // a box, some with a border
        if ((r >> 20) % 3 == 0) {
          c.extra[0] = 1 + static_cast<float>((r >> 24) % 4);
          c.value3 = colour(false);
        }
        break;
      case 1:
        c.flags = ShadeMode::kLinearGradient;
        c.colour2 = colour(r % 2 == 0);
        c.extra[1] = static_cast<float>((r >> 24) % 628) / 100.0f;
        break;
      case 2:
        c.flags = ShadeMode::kRadialGradient;
        c.colour2 = colour(true);
        break;
      case 3: {  // an image from the colour atlas
        c.flags = ShadeMode::kImage;
        c.colour = 0xFFFFFFFFu;
        const float u0 = coord(128) / kAtlas, v0 = coord(128) / kAtlas;
        c.extra[0] = u0;
        c.extra[1] = v0;
        c.extra[2] = u0 + (x1 - x0) / kAtlas;
        c.extra[3] = v0 + (y1 - y0) / kAtlas;
        break;
      }
      case 6: {  // an outer shadow, as the display list writes one
        const float sigma = 0.5f + static_cast<float>((r >> 24) % 12) / 2;
        c = welmo_cpu_test::shadow_cmd(x0 + 4, y0 + 4, std::max(x1 - x0 - 8, 2.0f), std::max(y1 - y0 - 8, 2.0f), sigma,
                                       radius, rgba(0, 0, 0, 60 + (r >> 32) % 160));
        break;
      }
      case 7: {  // a square box turned by any angle and shrunk about its centre
        const float side = std::min({x1 - x0, y1 - y0, fw - x0, fh - y0});
        c.bounds[2] = x0 + side;
        c.bounds[3] = y0 + side;
        c.flags |= RasterFlags::kTransformed;
        c.colour |= 0xFF000000u;
        const float angle = static_cast<float>((r >> 24) % 628) / 100.0f;
        const float k = 0.5f + static_cast<float>((r >> 34) % 20) / 100.0f;
        const float cx = x0 + side / 2, cy = y0 + side / 2;
        const float a = k * std::cos(angle), b = k * std::sin(angle);
        s.transforms.push_back({a, b, -b, a, cx - a * cx + b * cy, cy - b * cx - a * cy});
        c.colour2 = static_cast<std::uint32_t>(s.transforms.size() - 1);
        c.extra[2] = 0;
        break;
      }
      default: {  // glyphs on whole pixels, one atlas texel a pixel
        c.flags = ShadeMode::kGlyphMask;
        c.colour |= 0xFF000000u;
        const float gx = std::floor(x0), gy = std::floor(y0);
        c.bounds[0] = gx;
        c.bounds[1] = gy;
        c.bounds[2] = gx + 16;
        c.bounds[3] = gy + 16;
        for (float& v : c.shape) v = 0;
        const float u0 = static_cast<float>(16 * ((r >> 24) % 15));
        const float v0 = static_cast<float>(16 * ((r >> 32) % 15));
        c.extra[0] = u0 / kAtlas;
        c.extra[1] = v0 / kAtlas;
        c.extra[2] = (u0 + 16) / kAtlas;
        c.extra[3] = (v0 + 16) / kAtlas;
        break;
      }
    }
    const bool own_clip = c.flags == ShadeMode::kGlyphMask || (c.flags & RasterFlags::kTransformed) != 0;
    if ((r >> 40) % 7 == 0 && !own_clip) {
      c.clip[0] = x0 + coord(6);
      c.clip[1] = y0 + coord(6);
      c.clip[2] = x1;
      c.clip[3] = y1 - coord(4);
    }
    s.cmds.push_back(c);
  }
  if (effects) {
    // An inset shadow in the slots both renderers read: its box half size in
    // K0, K1 (the bounds' own), the offset in the second colour as two i16
    // in 1/16 px, the spread in the third word.
    const float x0 = std::floor(fw / 4), y0 = std::floor(fh / 4), x1 = x0 + std::floor(fw / 2), y1 = y0 + std::floor(fh / 3);
    s.cmds.push_back(welmo_cpu_test::box_cmd(x0, y0, x1, y1, ShadeMode::kRoundRect, rgba(240, 240, 236, 255)));
    DrawCmd in = welmo_cpu_test::shadow_cmd(x0, y0, x1 - x0, y1 - y0, 3, 0, rgba(10, 20, 40, 200));
    in.bounds[0] = x0;
    in.bounds[1] = y0;
    in.bounds[2] = x1;
    in.bounds[3] = y1;
    in.flags |= RasterFlags::kInset;
    in.colour2 = static_cast<std::uint16_t>(3 * 16) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(-2 * 16)) << 16);
    in.value3 = std::bit_cast<std::uint32_t>(2.0f);
    s.cmds.push_back(in);
  }
  if (meshes) {
    for (std::uint32_t m = 0; m < 6; ++m) {
      const auto first = static_cast<std::uint32_t>(s.vertices.size());
      const auto first_index = static_cast<std::uint32_t>(s.indices.size());
      // A path's mesh has one colour; the first mesh blends opaque corner
      // colours across its triangles.
      const bool textured = m % 2 == 1;
      const std::uint32_t fill = textured ? 0xFFFFFFFFu : colour(false);
      // Vertices on the 1/8 grid, which the device's 1/256 snapping keeps
      // where they are: elsewhere a pixel centre within 1/512 px of an edge
      // can fall on the other side of it (no anti-aliasing hides that).
      const float cx = coord(fw), cy = coord(fh);
      for (int k = 0; k < 4; ++k) {
        const float x = std::clamp(cx + coord(fw / 3) - std::floor(fw / 6), 0.0f, fw);
        const float y = std::clamp(cy + coord(fh / 3) - std::floor(fh / 6), 0.0f, fh);
        s.vertices.push_back({x, y, x / fw, y / fh, m == 0 ? colour(true) : fill});
      }
      for (std::uint32_t idx : {0u, 1u, 2u, 0u, 2u, 3u}) s.indices.push_back(idx);
      s.meshes.push_back({first, 4, first_index, 6, {0, 0, fw, fh}, 0, static_cast<std::uint8_t>(textured ? 1 : 0)});
    }
  }
  return s;
}

Picture render_cpu(const Scene& s) {
  auto r = welmo_cpu::renderer::CpuRenderer::make(s.width, s.height);
  r.resize(s.width, s.height);
  const welmo_core::damage::DamageRect all[] = {
      {0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)}};
  welmo_cpu::renderer::AtlasViews atlases;
  atlases.glyph = {s.glyphs.data(), s.glyphs.size(), kAtlas, kAtlas};
  atlases.image = {s.colours.data(), s.colours.size(), kAtlas, kAtlas};
  welmo_cpu::renderer::MeshInput meshes;
  meshes.vertices = s.vertices;
  meshes.indices = s.indices;
  meshes.draws = s.meshes;
  std::vector<welmo_cpu::renderer::TextureEntry> images;
  for (const Scene::Image& i : s.images) images.push_back({i.rgba.data(), i.rgba.size(), i.id, i.width, i.height});
  if (s.transforms.empty()) {
    r.render(s.cmds, all, kClear, atlases, images, meshes);
  } else {
    // The renderer's own entry takes no transforms; its tile pass does (the
    // clear colour there is a frame word, blue in the low byte). Scenes with
    // transforms have no meshes.
    const std::uint32_t clear = (kClear & 0xFF00FF00u) | ((kClear & 0xFFu) << 16) | ((kClear >> 16) & 0xFFu);
    welmo_cpu::tile::render_tiles(r, s.cmds, all, clear, atlases, images, s.transforms, nullptr, true);
  }
  Picture p{s.width, s.height, {}};
  r.read_pixels(p.rgba);
  return p;
}

Picture render_gpu(const Scene& s, std::uint32_t bands = 1) {
  // The GPU's transforms map the target back into each command's space.
  std::vector<welmo_hal::backend::Transform> inverses;
  for (const Affine& t : s.transforms) inverses.push_back(inverse(t));
  welmo_hal_test::StandinFrame f;
  f.width = s.width;
  f.height = s.height;
  f.commands = s.cmds;
  f.glyphs = s.glyphs;
  f.colours = s.colours;
  f.glyph_size = f.colour_size = kAtlas;
  f.transforms = inverses;
  f.clear = kClear;
  f.bands = bands;
  std::vector<welmo_hal::textures::RgbaTextureUpdate> images;
  for (const Scene::Image& i : s.images) {
    welmo_hal::textures::RgbaTextureUpdate u;
    u.pixels = i.rgba.data();
    u.len = i.rgba.size();
    u.id = i.id;
    u.width = i.width;
    u.height = i.height;
    images.push_back(u);
  }
  f.images = images;
  if (!s.meshes.empty()) {
    f.meshes.mode = welmo_hal::backend::MeshLayer::kShort;
    f.meshes.records = s.meshes;
    f.meshes.vertices = s.vertices;
    f.meshes.indices = s.indices;
  }
  return welmo_hal_test::render_on_standin(f);
}

// --- the comparison ------------------------------------------------------------

float rbox(float qx, float qy, float hx, float hy, float r) {
  const float ex = std::fabs(qx) - hx + r, ey = std::fabs(qy) - hy + r;
  return std::hypot(std::max(ex, 0.0f), std::max(ey, 0.0f)) + std::min(std::max(ex, ey), 0.0f) - r;
}

float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float len = dx * dx + dy * dy;
  const float t = len > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len, 0.0f, 1.0f) : 0.0f;
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// Pixels whose centre lies within one pixel of an outline: a shape's
// rounded box, its clip rectangle, a mesh triangle's edges.
std::vector<std::uint8_t> outline_band(const Scene& s) {
  std::vector<std::uint8_t> band(std::size_t{s.width} * s.height, 0);
  const auto mark = [&](float x0, float y0, float x1, float y1, auto&& distance) {
    const int c0 = std::max(0, static_cast<int>(std::floor(x0)) - 2);
    const int c1 = std::min(static_cast<int>(s.width) - 1, static_cast<int>(std::ceil(x1)) + 2);
    const int r0 = std::max(0, static_cast<int>(std::floor(y0)) - 2);
    const int r1 = std::min(static_cast<int>(s.height) - 1, static_cast<int>(std::ceil(y1)) + 2);
    for (int y = r0; y <= r1; ++y)
      for (int x = c0; x <= c1; ++x)
        if (std::fabs(distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f)) <= 1.0f)
          band[static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)] = 1;
  };
  for (const DrawCmd& c : s.cmds) {
    const float hx = (c.bounds[2] - c.bounds[0]) / 2, hy = (c.bounds[3] - c.bounds[1]) / 2;
    const float cx = (c.bounds[0] + c.bounds[2]) / 2, cy = (c.bounds[1] + c.bounds[3]) / 2;
    const float r = std::clamp(c.shape[0], 0.0f, std::min(hx, hy));
    const bool turned = (c.flags & RasterFlags::kTransformed) != 0;
    const Affine back = turned ? inverse(s.transforms[welmo_cpu::raster_cmd::transform_index_of(c) % s.transforms.size()])
                               : Affine{1, 0, 0, 1, 0, 0};
    mark(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3], [&](float x, float y) {
      // Both renderers take coverage from the distance in the command's own
      // space.
      const auto [ox, oy] = apply(back, x, y);
      const float d = rbox(ox - cx, oy - cy, hx, hy, r);
      // A border's inner edge is an outline too.
      return c.extra[0] > 0 && (c.flags & 0xF) != ShadeMode::kImage && (c.flags & 0xF) != ShadeMode::kGlyphMask
                 ? std::min(std::fabs(d), std::fabs(d + c.extra[0]))
                 : d;
    });
    if (c.clip[0] > -1000 && c.clip[2] < 1000) {
      const float x0 = c.clip[0], y0 = c.clip[1], x1 = c.clip[2], y1 = c.clip[3];
      mark(x0, y0, x1, y1, [&](float x, float y) {
        return rbox(x - (x0 + x1) / 2, y - (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, 0);
      });
    }
  }
  for (const MeshItem& m : s.meshes) {
    for (std::uint32_t i = 0; i + 2 < m.index_count; i += 3) {
      const MeshVertex* v[3];
      for (int k = 0; k < 3; ++k) v[k] = &s.vertices[m.vertex_start + s.indices[m.index_start + i + k]];
      const float x0 = std::min({v[0]->x, v[1]->x, v[2]->x}), x1 = std::max({v[0]->x, v[1]->x, v[2]->x});
      const float y0 = std::min({v[0]->y, v[1]->y, v[2]->y}), y1 = std::max({v[0]->y, v[1]->y, v[2]->y});
      mark(x0, y0, x1, y1, [&](float x, float y) {
        float d = 1e9f;
        for (int k = 0; k < 3; ++k)
          d = std::min(d, segment_distance(x, y, v[k]->x, v[k]->y, v[(k + 1) % 3]->x, v[(k + 1) % 3]->y));
        return d;
      });
    }
  }
  return band;
}

// How many layers that are not opaque lie over each pixel. The CPU blends
// such a layer in integers, rounding its premultiplied colour and the part
// of the destination it keeps apart (each up to half a level), while the GPU
// blends in floats and rounds once: every one of them may put the two a
// level further apart, so stacks of them are not held to "within 1".
std::vector<std::uint8_t> translucent_depth(const Scene& s) {
  std::vector<std::uint8_t> depth(std::size_t{s.width} * s.height, 0);
  const auto mark = [&](float x0, float y0, float x1, float y1) {
    const int c0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int c1 = std::min(static_cast<int>(s.width), static_cast<int>(std::ceil(x1)));
    const int r0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int r1 = std::min(static_cast<int>(s.height), static_cast<int>(std::ceil(y1)));
    for (int y = r0; y < r1; ++y)
      for (int x = c0; x < c1; ++x) {
        std::uint8_t& d = depth[static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)];
        d = static_cast<std::uint8_t>(std::min(d + 1, 255));
      }
  };
  for (const DrawCmd& c : s.cmds) {
    const std::uint32_t kind = c.flags & 0xF;
    const bool opaque = (c.colour >> 24) == 255 &&
                        (kind == ShadeMode::kRoundRect ||
                         ((kind == ShadeMode::kLinearGradient || kind == ShadeMode::kRadialGradient) &&
                          (c.colour2 >> 24) == 255));
    if (!opaque) mark(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]);
    // A border is a layer of its own over the fill.
    if (c.extra[0] > 0 && kind == ShadeMode::kRoundRect) mark(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]);
  }
  // Each triangle is a layer: a mesh's triangles may overlap.
  for (const MeshItem& m : s.meshes) {
    const MeshVertex& first = s.vertices[m.vertex_start];
    if (m.flag == 0 && (first.colour >> 24) == 255) continue;
    for (std::uint32_t t = 0; t + 2 < m.index_count; t += 3) {
      float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
      for (std::uint32_t k = 0; k < 3; ++k) {
        const MeshVertex& v = s.vertices[m.vertex_start + s.indices[m.index_start + t + k]];
        x0 = std::min(x0, v.x);
        y0 = std::min(y0, v.y);
        x1 = std::max(x1, v.x);
        y1 = std::max(y1, v.y);
      }
      mark(x0, y0, x1, y1);
    }
  }
  return depth;
}

// Pixels whose centre a turned command maps onto its own cut (the box
// around its bounds in its own space) within float rounding: the two
// renderers map the centre with different operations, so such a centre may
// fall on either side of the cut and the pixel show the edge or nothing.
std::vector<std::uint8_t> cut_ties(const Scene& s) {
  std::vector<std::uint8_t> tie(std::size_t{s.width} * s.height, 0);
  constexpr float kEps = 1.0f / 1024;
  for (const DrawCmd& c : s.cmds) {
    if ((c.flags & RasterFlags::kTransformed) == 0 || s.transforms.empty()) continue;
    const Affine back = inverse(s.transforms[welmo_cpu::raster_cmd::transform_index_of(c) % s.transforms.size()]);
    float reach[4];
    welmo_math::draw_cmd::reach_box(c.flags, c.bounds, reach);
    const int c0 = std::max(0, static_cast<int>(std::floor(c.bounds[0])) - 1);
    const int c1 = std::min(static_cast<int>(s.width), static_cast<int>(std::ceil(c.bounds[2])) + 1);
    const int r0 = std::max(0, static_cast<int>(std::floor(c.bounds[1])) - 1);
    const int r1 = std::min(static_cast<int>(s.height), static_cast<int>(std::ceil(c.bounds[3])) + 1);
    for (int y = r0; y < r1; ++y)
      for (int x = c0; x < c1; ++x) {
        const auto [ox, oy] = apply(back, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        const bool on_x = std::fabs(ox - reach[0]) < kEps || std::fabs(ox - reach[2]) < kEps;
        const bool on_y = std::fabs(oy - reach[1]) < kEps || std::fabs(oy - reach[3]) < kEps;
        if (on_x || on_y) tie[static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)] = 1;
      }
  }
  return tie;
}

// What the comparison knows of a scene beyond its pixels.
struct Masks {
  std::vector<std::uint8_t> band, depth, tie;
};

Masks masks_of(const Scene& s) { return {outline_band(s), translucent_depth(s), cut_ties(s)}; }

struct Stats {
  // within1 counts the pixels under at most one layer that is not opaque,
  // within1_all every pixel.
  double within1 = 0, within1_all = 0, within2 = 0, mean = 0;
  int max_outside = 0, max_inside = 0;
};

// Every figure leaves out the cut ties.
Stats compare(const Picture& a, const Picture& b, const Masks& m) {
  Stats st;
  const std::size_t pixels = std::size_t{a.width} * a.height;
  std::size_t ok1 = 0, ok1_all = 0, shallow = 0, ok2 = 0, counted = 0;
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (m.tie[i]) continue;
    ++counted;
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(int{a.rgba[4 * i + c]} - int{b.rgba[4 * i + c]});
      worst = std::max(worst, d);
      sum += d;
    }
    ok1_all += worst <= 1;
    if (m.depth[i] <= 1) {
      ++shallow;
      ok1 += worst <= 1;
    }
    ok2 += worst <= 2;
    int& mx = m.band[i] ? st.max_inside : st.max_outside;
    mx = std::max(mx, worst);
  }
  st.within1 = shallow == 0 ? 1.0 : static_cast<double>(ok1) / static_cast<double>(shallow);
  st.within1_all = counted == 0 ? 1.0 : static_cast<double>(ok1_all) / static_cast<double>(counted);
  st.within2 = counted == 0 ? 1.0 : static_cast<double>(ok2) / static_cast<double>(counted);
  st.mean = counted == 0 ? 0.0 : sum / static_cast<double>(counted * 4);
  return st;
}

bool passes(const Stats& s) {
  return s.within1 >= 0.995 && s.within2 >= 0.999 && s.max_outside <= 4 && s.max_inside <= 16 && s.mean <= 0.3;
}

void save_png(const std::string& path, const Picture& p) {
  ASSERT_TRUE(welmo_cpu_test::write_png(path, p)) << path;
}

// The two pictures and their difference (|delta| x 16, opaque) for review.
void write_failure(const std::string& name, const Picture& cpu, const Picture& gpu) {
  Picture diff{cpu.width, cpu.height, std::vector<std::uint8_t>(cpu.rgba.size(), 255)};
  for (std::size_t i = 0; i < cpu.rgba.size(); ++i)
    if (i % 4 != 3) {
      const int d = std::abs(int{cpu.rgba[i]} - int{gpu.rgba[i]}) * 16;
      diff.rgba[i] = static_cast<std::uint8_t>(std::min(d, 255));
    }
  const std::string base = std::string(VESK_TEST_BINARY_DIR) + "/cross_renderer_" + name;
  save_png(base + "_cpu.png", cpu);
  save_png(base + "_gpu.png", gpu);
  save_png(base + "_diff.png", diff);
}

std::string describe(const Stats& s) {
  return testing::PrintToString(std::vector<double>{s.within1, s.within1_all, s.within2, s.mean}) +
         " max outside " + std::to_string(s.max_outside) + ", inside " + std::to_string(s.max_inside);
}

// --- cases -----------------------------------------------------------------------

struct Case {
  const char* name;
  std::uint64_t seed;
  std::size_t commands;
  std::uint32_t width, height;
  bool meshes;
  bool effects = false;
};

constexpr Case kCases[] = {
    {"few_large", 1, 12, 96, 80, false},
    {"many", 2, 120, 256, 192, false},
    {"meshes", 3, 40, 160, 160, true},
    {"ui_like", 4, 60, 256, 256, true},
    {"dense", 5, 100, 192, 192, true},
    {"shadows_and_transforms", 6, 60, 192, 160, false, true},
    {"effects_dense", 7, 140, 256, 192, false, true},
};

Scene scene_of(const Case& c) { return random_scene(c.seed, c.commands, c.width, c.height, c.meshes, c.effects); }

TEST(CrossRenderer, SeededScenesAgreeWithinTheTolerances) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene s = scene_of(c);
    const Picture cpu = render_cpu(s), gpu = render_gpu(s);
    ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
    const Stats st = compare(cpu, gpu, masks_of(s));
    EXPECT_TRUE(passes(st)) << describe(st);
    // These scenes hold "within 1" over every pixel, stacks included.
    EXPECT_GE(st.within1_all, 0.995) << describe(st);
    if (!passes(st)) write_failure(c.name, cpu, gpu);
  }
}

// An image of its own (not the colour atlas) keeps its samples half a texel
// of its own inside the source rectangle, as the CPU does: magnified eight
// times, the four pixels next to each edge of a source rectangle show that
// texel alone, never its neighbour outside.
TEST(CrossRenderer, ImagesOfTheirOwnClampToTheirOwnTexels) {
  Scene s;
  s.width = 96;
  s.height = 64;
  fill_atlases(s);
  Scene::Image image{7, 5, 4, {}};
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      for (const std::uint32_t c : {(x * 60) & 0xFF, (y * 80) & 0xFF, ((x + y) % 2) * 255, 255u})
        image.rgba.push_back(static_cast<std::uint8_t>(c));
  s.images.push_back(image);
  const auto draw = [&](float x0, float y0, float u0, float v0, float u1, float v1) {
    DrawCmd c = welmo_cpu_test::box_cmd(x0, y0, x0 + (u1 - u0) * 5 * 8, y0 + (v1 - v0) * 4 * 8, ShadeMode::kImage,
                                        0xFFFFFFFFu, 0);
    c.colour2 = image.id;
    c.extra[0] = u0;
    c.extra[1] = v0;
    c.extra[2] = u1;
    c.extra[3] = v1;
    s.cmds.push_back(c);
  };
  draw(0, 0, 0, 0, 1, 1);               // the whole image
  draw(48, 8, 0.2f, 0.25f, 0.8f, 0.75f);  // texels 1..3 by 1..2, inside neighbours
  const Picture cpu = render_cpu(s), gpu = render_gpu(s);
  ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
  const Stats st = compare(cpu, gpu, masks_of(s));
  EXPECT_TRUE(passes(st)) << describe(st);
  EXPECT_LE(st.max_outside, 1) << describe(st);
  if (!passes(st)) write_failure("own_image", cpu, gpu);
}

// A turned inset shadow whose offset (in its second colour) is not a
// transform index: both renderers take the transform from the low bits of
// its blur parameter and shade the same shadow.
TEST(CrossRenderer, ATurnedInsetShadowTakesItsTransformFromItsBlurParameter) {
  Scene s;
  s.width = 96;
  s.height = 80;
  fill_atlases(s);
  const float x0 = 28, y0 = 20, x1 = 68, y1 = 60, cx = 48, cy = 40;
  s.transforms.push_back({1, 0, 0, 1, 0, 0});
  // Shrunk to stay inside its bounds, where the GPU draws its quad.
  const float a = 0.65f * std::cos(0.5f), b = 0.65f * std::sin(0.5f);
  s.transforms.push_back({a, b, -b, a, cx - a * cx + b * cy, cy - b * cx - a * cy});
  s.cmds.push_back(welmo_cpu_test::box_cmd(0, 0, 96, 80, ShadeMode::kRoundRect, rgba(240, 240, 236, 255)));
  DrawCmd in = welmo_cpu_test::shadow_cmd(x0, y0, x1 - x0, y1 - y0, 3, 0, rgba(10, 20, 40, 220));
  in.bounds[0] = x0;
  in.bounds[1] = y0;
  in.bounds[2] = x1;
  in.bounds[3] = y1;
  in.flags |= RasterFlags::kInset | RasterFlags::kTransformed;
  // Offset (3, -2) px in 1/16 px; sigma 3 with transform 1 in its low bits.
  in.colour2 = static_cast<std::uint16_t>(3 * 16) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(-2 * 16)) << 16);
  in.value3 = std::bit_cast<std::uint32_t>(2.0f);
  in.extra[2] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(3.0f) | 1u);
  s.cmds.push_back(in);
  const Picture cpu = render_cpu(s), gpu = render_gpu(s);
  ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
  const Stats st = compare(cpu, gpu, masks_of(s));
  EXPECT_TRUE(passes(st)) << describe(st);
  if (!passes(st)) write_failure("turned_inset", cpu, gpu);
}

// Many more scenes of every shape than the fixed cases, each held to the
// same figures; among them, stacks of layers that are not opaque (where
// each layer may add a level of difference) are not counted in "within 1".
TEST(CrossRenderer, ASweepOfSeededScenesHoldsTheFiguresOnEveryOne) {
  constexpr int kScenes = 210;
  int failed = 0;
  for (int i = 0; i < kScenes; ++i) {
    Case c = kCases[i % std::size(kCases)];
    c.seed = 1000 + static_cast<std::uint64_t>(i);
    const Scene s = scene_of(c);
    const Picture cpu = render_cpu(s), gpu = render_gpu(s, 4);
    ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
    const Stats st = compare(cpu, gpu, masks_of(s));
    if (passes(st)) continue;
    ADD_FAILURE() << c.name << " seed " << c.seed << ": " << describe(st);
    if (++failed <= 3) write_failure(std::string("sweep_") + std::to_string(c.seed), cpu, gpu);
  }
}

TEST(CrossRenderer, BandsShadeTheSameBytesAsOneThread) {
  const Scene s = scene_of(kCases[3]);
  const Picture one = render_gpu(s, 1), four = render_gpu(s, 4);
  ASSERT_FALSE(one.rgba.empty());
  EXPECT_TRUE(one.rgba == four.rgba);
}

TEST(CrossRenderer, AHalfPixelShiftFailsTheCheck) {
  Scene s = scene_of(kCases[1]);
  const Picture cpu = render_cpu(s);
  for (DrawCmd& c : s.cmds) c.translate(0.5f, 0);
  const Picture gpu = render_gpu(s);
  ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
  EXPECT_FALSE(passes(compare(cpu, gpu, masks_of(s))));
}


// --- glass -----------------------------------------------------------------------

// A seeded backdrop of smooth bands and opaque rounded boxes, and over it
// glass of one flavour: frosted and bevelled panels, clear bevelled panels,
// or lenses (a round lens, an edge band and a ring wave).
enum class Glass { Frosted, Bevel, Clear, Lens };

Scene glass_scene(Glass kind, std::uint64_t seed, std::uint32_t w, std::uint32_t h) {
  Scene s;
  s.width = w;
  s.height = h;
  fill_atlases(s);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  std::uint64_t st = seed;
  const auto next = [&] { return vesk_testing::splitmix64(st); };
  const auto coord = [&](float limit) { return static_cast<float>(next() % static_cast<std::uint64_t>(limit * 8)) / 8; };
  DrawCmd band = welmo_cpu_test::box_cmd(0, 0, fw, fh, ShadeMode::kLinearGradient, rgba(30, 60, 120, 255));
  band.colour2 = rgba(230, 200, 120, 255);
  band.extra[1] = 0.7f;
  s.cmds.push_back(band);
  for (int i = 0; i < 40; ++i) {
    const float x0 = coord(fw - 10), y0 = coord(fh - 10);
    const std::uint64_t r = next();
    const float size = 6 + coord(fw / 5);
    s.cmds.push_back(welmo_cpu_test::box_cmd(x0, y0, std::min(fw, x0 + size), std::min(fh, y0 + size),
                                             ShadeMode::kRoundRect, rgba(r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF, 255),
                                             static_cast<float>((r >> 24) % 10)));
  }
  const std::uint32_t glass = RasterFlags::kGlass;
  const std::uint32_t bevel = glass | RasterFlags::kGlassBevel;
  const auto panel = [&](float x0, float y0, float x1, float y1, std::uint32_t flags, std::uint32_t colour, float radius) {
    s.cmds.push_back(welmo_cpu_test::box_cmd(x0, y0, x1, y1, ShadeMode::kRoundRect | flags, colour, radius));
  };
  switch (kind) {
    case Glass::Frosted:
      panel(8, 8, fw / 2 - 4, fh / 2 - 4, glass, rgba(255, 255, 255, 70), 12);
      panel(fw / 2 + 4, 12, fw - 8, fh / 2, glass, rgba(30, 40, 70, 110), 16);
      panel(16, fh / 2 + 8, fw - 16, fh - 10, glass | RasterFlags::kSquircle, rgba(255, 220, 200, 40), 20);
      break;
    case Glass::Bevel:
      panel(8, 8, fw / 2 - 4, fh / 2 - 4, bevel, rgba(255, 255, 255, 60), 14);
      panel(fw / 2 + 4, 12, fw - 8, fh / 2, bevel | RasterFlags::kEdgeDarken, rgba(40, 50, 80, 110), 20);
      panel(16, fh / 2 + 8, fw - 16, fh - 10, bevel | RasterFlags::kToneLift, rgba(200, 230, 255, 50), 18);
      break;
    case Glass::Clear:
      panel(8, 8, fw / 2 - 4, fh / 2 - 4, bevel | RasterFlags::kClearGlass, rgba(255, 255, 255, 50), 14);
      panel(fw / 2 + 4, 12, fw - 8, fh / 2, bevel | RasterFlags::kClearGlass | RasterFlags::kChromatic,
            rgba(200, 230, 255, 60), 12);
      panel(16, fh / 2 + 8, fw - 16, fh - 10, bevel | RasterFlags::kClearGlass, rgba(255, 240, 220, 40), 24);
      break;
    case Glass::Lens: {
      DrawCmd round = welmo_cpu_test::mode_cmd(ShadeMode::kLens | bevel, 4, 4, fw / 2, fh / 2, rgba(255, 255, 255, 255));
      round.shape[0] = (4 + fw / 2) / 2;
      round.shape[1] = (4 + fh / 2) / 2;
      round.shape[2] = fh / 5;
      round.shape[3] = fh / 7;
      round.extra[0] = 0.7f;
      round.extra[1] = 1;
      round.extra[2] = 6;
      round.extra[3] = 1;
      round.colour2 = rgba(200, 220, 255, 255);
      round.value3 = (10u << 8) | (60u << 16) | (6u << 24);
      s.cmds.push_back(round);
      DrawCmd edge = welmo_cpu_test::mode_cmd(ShadeMode::kLens | glass, fw / 2 + 8, 8, fw - 8, fh - 8, rgba(255, 255, 255, 200));
      edge.extra[2] = 6;
      edge.extra[3] = 1;
      edge.value3 = 3u | (6u << 8) | (40u << 16) | (3u << 24);
      s.cmds.push_back(edge);
      DrawCmd wave = welmo_cpu_test::mode_cmd(ShadeMode::kLens | glass, 0, fh / 2 + 4, fw / 2, fh, rgba(255, 255, 255, 255));
      wave.shape[0] = fw / 4;
      wave.shape[1] = fh - 10;
      wave.shape[2] = 10;
      wave.shape[3] = 0.15f;
      wave.extra[2] = 5;
      wave.extra[3] = 1;
      wave.value3 = 5u | (8u << 8) | (50u << 16);
      s.cmds.push_back(wave);
      break;
    }
  }
  return s;
}

// The peak signal-to-noise ratio of the colour channels over the pixels
// that the scene's glass commands cover.
double glass_psnr(const Scene& s, const Picture& a, const Picture& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const bool covered = std::any_of(s.cmds.begin(), s.cmds.end(), [&](const DrawCmd& c) {
        return (c.flags & RasterFlags::kGlass) != 0 && px >= c.bounds[0] && px < c.bounds[2] && py >= c.bounds[1] &&
               py < c.bounds[3];
      });
      if (!covered) continue;
      const std::size_t i = 4 * (std::size_t{y} * s.width + x);
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a.rgba[i + c]) - static_cast<double>(b.rgba[i + c]);
        sum += d * d;
      }
      n += 3;
    }
  }
  if (n == 0 || sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

TEST(CrossRenderer, GlassAndLensesStayWithinThirtyDecibelsOfTheCpu) {
  struct GlassCase {
    const char* name;
    Glass kind;
    std::uint64_t seed;
  };
  for (const GlassCase& c : {GlassCase{"frosted", Glass::Frosted, 11}, GlassCase{"bevel", Glass::Bevel, 12},
                             GlassCase{"lens", Glass::Lens, 13}, GlassCase{"clear", Glass::Clear, 14}}) {
    SCOPED_TRACE(c.name);
    const Scene s = glass_scene(c.kind, c.seed, 192, 144);
    const Picture cpu = render_cpu(s), gpu = render_gpu(s);
    ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
    // Both pictures stay for review.
    const std::string base = std::string(VESK_TEST_BINARY_DIR) + "/cross_renderer_glass_" + c.name;
    save_png(base + "_cpu.png", cpu);
    save_png(base + "_gpu.png", gpu);
    const double psnr = glass_psnr(s, cpu, gpu);
    EXPECT_GE(psnr, 30.0) << psnr << " dB";
  }
}

}  // namespace cross_renderer_test
