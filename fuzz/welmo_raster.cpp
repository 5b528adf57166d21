// Renders frames built from the input through the CPU renderer: raw command
// words (every paint mode and flag, any float bit pattern), damage
// rectangles, clear colour, a small glyph atlas and image, registered
// images and mesh input, on small surfaces; two frames per input so the
// per-tile counters and dirty marks of the first are reused. Checks that
// the frame keeps its size and that undamaged tiles keep their pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "draw_cmd_reader.hpp"
#include "welmo-cpu/renderer.hpp"

namespace {

using welmo_core::damage::DamageRect;
using welmo_cpu::renderer::CpuRenderer;
using welmo_math::draw_cmd::DrawCmd;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk_fuzz::DrawCmdReader r{{data, size}};
  const std::uint32_t w = r.byte() % 80, h = r.byte() % 80;
  CpuRenderer renderer = CpuRenderer::make(w, h);
  renderer.pointer_pos = {r.coord(), r.coord()};
  renderer.time_secs = r.coord();
  renderer.glass_optics2.lg_fresnel = r.coord();
  renderer.glass_optics2.lg_blur_spread = r.coord();

  std::vector<std::uint8_t> glyphs(16 * 16);
  for (auto& g : glyphs) g = r.byte();
  std::vector<std::uint8_t> image(8 * 8 * 4);
  for (auto& b : image) b = r.byte();
  const welmo_cpu::renderer::AtlasViews atlases{{glyphs.data(), glyphs.size(), 16, 16}, {image.data(), image.size(), 8, 8}};
  const welmo_cpu::renderer::TextureEntry textures[2] = {{image.data(), image.size(), 7, 8, 8},
                                               {image.data(), image.size() - 1, 9, 8, 8}};

  std::vector<welmo_math::mesh::MeshVertex> vertices(r.byte() % 6);
  for (auto& v : vertices) v = {r.coord(), r.coord(), r.coord(), r.coord(), r.u32()};
  std::vector<std::uint32_t> indices(r.byte() % 9);
  for (auto& i : indices) i = r.byte() % 8;
  std::vector<welmo_math::mesh::MeshItem> draws(r.byte() % 3);
  for (auto& d : draws) d = {0, static_cast<std::uint32_t>(vertices.size()), 0,
                             static_cast<std::uint32_t>(indices.size()), {0, 0, 80, 80}, r.byte() % 10u, r.byte()};
  const welmo_cpu::renderer::MeshInput meshes{vertices, indices, draws, r.byte(), r.byte()};

  for (int frame = 0; frame < 2; ++frame) {
    std::vector<DrawCmd> list(r.byte() % 24);
    for (DrawCmd& c : list) c = r.command();
    std::vector<DamageRect> damage(r.byte() % 4);
    for (auto& d : damage) {
      d = {static_cast<std::int8_t>(r.byte()), static_cast<std::int8_t>(r.byte()),
           static_cast<std::int32_t>(r.byte()), static_cast<std::int32_t>(r.byte())};
    }
    const std::vector<std::uint32_t> before = renderer.pixels;
    renderer.render(list, damage, r.u32(), atlases, textures, meshes);
    check(renderer.pixels.size() == std::size_t{renderer.width} * renderer.height);
    check(renderer.frame_completed);
    // Pixels outside every damaged tile stay as they were.
    for (std::size_t i = 0; i < before.size(); ++i) {
      const std::int32_t x = static_cast<std::int32_t>(i % renderer.width);
      const std::int32_t y = static_cast<std::int32_t>(i / renderer.width);
      bool damaged = false;
      for (const DamageRect& d : damage) {
        const std::int32_t tx0 = std::max(d.x0, 0) & ~15, ty0 = std::max(d.y0, 0) & ~15;
        const std::int32_t tx1 = (d.x1 + 15) & ~15, ty1 = (d.y1 + 15) & ~15;
        damaged = damaged || (d.x1 > d.x0 && d.y1 > d.y0 && d.x1 > 0 && d.y1 > 0 && x >= tx0 && x < tx1 &&
                              y >= ty0 && y < ty1);
      }
      if (!damaged) check(renderer.pixels[i] == before[i]);
    }
    std::vector<std::uint8_t> bytes;
    renderer.read_pixels(bytes);
    check(bytes.size() == 4 * renderer.pixels.size());
  }
  return 0;
}
