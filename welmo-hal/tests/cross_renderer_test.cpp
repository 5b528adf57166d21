// The GPU back end on the executing stand-in device against the CPU
// rasteriser: seeded scenes of the kinds whose GPU programs restate the CPU
// kernel's maths, rendered by both, compared with the tolerances of
// independent float and integer pipelines. Outlines get a wider allowance
// inside a one-pixel band around each shape's analytic edge. A failing case
// leaves both pictures and their difference as PNG files in the test binary
// folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cmd_builders.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace cross_renderer_test {

namespace standin = oslayer::d3d11::standin;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::ShadeMode;
using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

constexpr std::uint32_t kClear = 0xFF282018u;  // opaque, so both read-backs mean the same bytes
constexpr std::uint32_t kAtlas = 256;

// A scene both renderers draw: commands, the two atlases and a mesh layer
// painted after the list.
struct Scene {
  std::uint32_t width = 0, height = 0;
  std::vector<DrawCmd> cmds;
  std::vector<std::uint8_t> glyphs;  // kAtlas x kAtlas coverage
  std::vector<std::uint8_t> colours;  // kAtlas x kAtlas RGBA
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<MeshItem> meshes;
};

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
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
// gradients about the centre, images with a white tint, coverage glyphs, and
// (with `meshes`) plain and textured triangles.
Scene random_scene(std::uint64_t seed, std::size_t n, std::uint32_t w, std::uint32_t h, bool meshes) {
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
    switch ((r >> 16) % 6) {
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
    if ((r >> 40) % 7 == 0 && c.flags != ShadeMode::kGlyphMask) {
      c.clip[0] = x0 + coord(6);
      c.clip[1] = y0 + coord(6);
      c.clip[2] = x1;
      c.clip[3] = y1 - coord(4);
    }
    s.cmds.push_back(c);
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
  r.render(s.cmds, all, kClear, atlases, {}, meshes);
  Picture p{s.width, s.height, {}};
  r.read_pixels(p.rgba);
  return p;
}

Picture render_gpu(const Scene& s, std::uint32_t bands = 1) {
  standin::Session session;
  auto config = standin::config();
  config.execute = true;
  config.bands = bands;
  standin::configure(config);
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, s.width, s.height);
  if (!b) {
    ADD_FAILURE() << b.error().text();
    return {};
  }
  const welmo_hal::helpers::PixelRect all[] = {{0, 0, kAtlas, kAtlas}};
  const welmo_hal::helpers::PixelRect damage[] = {
      {0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)}};
  welmo_hal::backend::FrameInput f;
  f.commands = s.cmds;
  f.damage = damage;
  f.glyph = {s.glyphs, kAtlas, kAtlas, all};
  f.color = {s.colours, kAtlas, kAtlas, all};
  f.clear_color = kClear;
  welmo_hal::backend::MeshLayer layer;
  if (!s.meshes.empty()) {
    layer.mode = welmo_hal::backend::MeshLayer::kShort;
    layer.records = s.meshes;
    layer.vertices = s.vertices;
    layer.indices = s.indices;
  }
  auto back = (*b)->render_with_read_back(f, layer);
  if (!back) {
    ADD_FAILURE() << back.error().text();
    return {};
  }
  return {back->width, back->height, std::move(back->rgba)};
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
    mark(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3], [&](float x, float y) {
      const float d = rbox(x - cx, y - cy, hx, hy, r);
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

struct Stats {
  double within1 = 0, within2 = 0, mean = 0;
  int max_outside = 0, max_inside = 0;
};

Stats compare(const Picture& a, const Picture& b, const std::vector<std::uint8_t>& band) {
  Stats st;
  const std::size_t pixels = std::size_t{a.width} * a.height;
  std::size_t ok1 = 0, ok2 = 0;
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(int{a.rgba[4 * i + c]} - int{b.rgba[4 * i + c]});
      worst = std::max(worst, d);
      sum += d;
    }
    ok1 += worst <= 1;
    ok2 += worst <= 2;
    int& m = band[i] ? st.max_inside : st.max_outside;
    m = std::max(m, worst);
  }
  st.within1 = static_cast<double>(ok1) / static_cast<double>(pixels);
  st.within2 = static_cast<double>(ok2) / static_cast<double>(pixels);
  st.mean = sum / static_cast<double>(pixels * 4);
  return st;
}

bool passes(const Stats& s) {
  return s.within1 >= 0.995 && s.within2 >= 0.999 && s.max_outside <= 4 && s.max_inside <= 16 && s.mean <= 0.3;
}

void write_png(const std::string& path, const Picture& p) {
  namespace png = vesk_testing::png_writer;
  const auto rows = png::unfiltered_scanlines(p.rgba, std::size_t{p.width} * 4);
  const auto file = png::png({png::ihdr(p.width, p.height, 8, 6), png::chunk("IDAT", png::zlib(rows)), png::iend()});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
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
  write_png(base + "_cpu.png", cpu);
  write_png(base + "_gpu.png", gpu);
  write_png(base + "_diff.png", diff);
}

std::string describe(const Stats& s) {
  return testing::PrintToString(std::vector<double>{s.within1, s.within2, s.mean}) +
         " max outside " + std::to_string(s.max_outside) + ", inside " + std::to_string(s.max_inside);
}

// --- cases -----------------------------------------------------------------------

struct Case {
  const char* name;
  std::uint64_t seed;
  std::size_t commands;
  std::uint32_t width, height;
  bool meshes;
};

constexpr Case kCases[] = {
    {"few_large", 1, 12, 96, 80, false},
    {"many", 2, 120, 256, 192, false},
    {"meshes", 3, 40, 160, 160, true},
    {"ui_like", 4, 60, 256, 256, true},
    {"dense", 5, 100, 192, 192, true},
};

Scene scene_of(const Case& c) { return random_scene(c.seed, c.commands, c.width, c.height, c.meshes); }

TEST(CrossRenderer, SeededScenesAgreeWithinTheTolerances) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene s = scene_of(c);
    const Picture cpu = render_cpu(s), gpu = render_gpu(s);
    ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
    const Stats st = compare(cpu, gpu, outline_band(s));
    EXPECT_TRUE(passes(st)) << describe(st);
    if (!passes(st)) write_failure(c.name, cpu, gpu);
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
  EXPECT_FALSE(passes(compare(cpu, gpu, outline_band(s))));
}

}  // namespace cross_renderer_test
