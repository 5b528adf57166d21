// Renders frames built from the input through the GPU back end on the
// executing stand-in device: raw command words (every paint kind and flag,
// any float bit pattern, transform and rounded-clip indices in and past
// their buffers), transforms, rounded clips, glass parameters, pointer and
// clock and clear colour, on small surfaces, over small atlases filled from
// one byte; two frames per input, the second on the first one's device
// state. The commands come first, so that short inputs reach the programs.
// Checks that every frame draws and reads back at its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "draw_cmd_reader.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace {

using welmo_math::draw_cmd::DrawCmd;
namespace standin = oslayer::d3d11::standin;
namespace backend = welmo_hal::backend;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk_fuzz::DrawCmdReader r{{data, size}};
  const std::uint32_t w = 1 + r.byte() % 48, h = 1 + r.byte() % 48;
  standin::Session session;
  auto config = standin::config();
  config.execute = true;
  config.bands = 1 + r.byte() % 3;
  standin::configure(config);
  auto made = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, w, h);
  check(made.has_value());
  welmo_hal::d3d11::D3d11Backend& gpu = **made;

  // Rings of coverage and a colour field, varied by one byte.
  const std::uint32_t seed = r.byte();
  std::vector<std::uint8_t> glyphs(16 * 16), colours(16 * 16 * 4);
  for (std::uint32_t i = 0; i < glyphs.size(); ++i) {
    const std::uint32_t x = i % 16, y = i / 16;
    glyphs[i] = static_cast<std::uint8_t>((x * x + y * y) * (seed | 1));
  }
  for (std::uint32_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint8_t>(i * 37 + seed);
  const welmo_hal::helpers::PixelRect atlas_all[] = {{0, 0, 16, 16}};
  const welmo_hal::helpers::PixelRect damage[] = {{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}};

  for (int frame = 0; frame < 2; ++frame) {
    std::vector<DrawCmd> list(r.byte() % 24);
    for (DrawCmd& c : list) c = r.command();
    std::vector<backend::Transform> transforms(r.byte() % 4);
    for (auto& t : transforms)
      for (float& v : t) v = r.coord();
    std::vector<backend::RoundedClip> clips(r.byte() % 4);
    for (auto& c : clips) {
      for (float& v : c.rect) v = r.coord();
      for (float& v : c.radii) v = r.coord();
    }
    gpu.set_transforms(transforms);
    gpu.set_rounded_clips(clips);
    backend::GlassParams glass = backend::kDefaultGlassParams;
    if (r.byte() & 1)
      for (float& v : glass) v = r.coord();
    gpu.set_glass_params(glass);
    gpu.set_frame_params(r.coord(), r.coord(), r.coord());

    backend::FrameInput f;
    f.commands = list;
    f.damage = damage;
    f.glyph = {glyphs, 16, 16, atlas_all};
    f.color = {colours, 16, 16, atlas_all};
    f.clear_color = r.u32();
    auto back = gpu.render_with_read_back(f, backend::MeshLayer{});
    check(back.has_value());
    check(back->width == w && back->height == h && back->rgba.size() == std::size_t{w} * h * 4);
  }
  return 0;
}
