#pragma once
// One frame of the GPU back end drawn on the executing stand-in device and
// read back, for the tests that look at what the programs draw: commands,
// both atlases (uploaded whole), transforms, rounded clips, an optional mesh
// layer, the pointer and the clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "welmo-hal/textures.hpp"

#include "oslayer/d3d11/standin.hpp"
#include "raster_test_support.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace welmo_hal_test {

struct StandinFrame {
  std::uint32_t width = 0, height = 0;
  std::span<const welmo_math::draw_cmd::DrawCmd> commands;
  std::span<const std::uint8_t> glyphs;  // glyph_size x glyph_size coverage
  std::span<const std::uint8_t> colours;  // colour_size x colour_size RGBA
  std::uint32_t glyph_size = 1, colour_size = 1;
  std::span<const welmo_hal::backend::Transform> transforms;  // target to command space
  std::span<const welmo_hal::backend::RoundedClip> rounded_clips;
  welmo_hal::backend::MeshLayer meshes;
  std::uint32_t clear = 0;  // packed RGBA, red in the low byte
  float pointer[2] = {0, 0};
  float time = 0;
  std::uint32_t bands = 1;  // rows the device shades side by side
  std::span<const welmo_hal::textures::RgbaTextureUpdate> images;  // registered before the frame
};

// The frame's RGBA bytes; empty (with a test failure) when the back end
// cannot be made or the frame fails.
inline welmo_cpu_test::Image render_on_standin(const StandinFrame& in) {
  namespace standin = oslayer::d3d11::standin;
  standin::Session session;
  auto config = standin::config();
  config.execute = true;
  config.bands = in.bands;
  standin::configure(config);
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, in.width, in.height);
  if (!b) {
    ADD_FAILURE() << b.error().text();
    return {};
  }
  (*b)->set_transforms(in.transforms);
  (*b)->set_rounded_clips(in.rounded_clips);
  (*b)->set_frame_params(in.pointer[0], in.pointer[1], in.time);
  if (!in.images.empty()) {
    std::vector<std::uint32_t> live;
    for (const auto& u : in.images) live.push_back(u.id);
    (*b)->sync_rgba_textures(in.images, live);
  }
  const welmo_hal::helpers::PixelRect glyph_all[] = {
      {0, 0, static_cast<std::int32_t>(in.glyph_size), static_cast<std::int32_t>(in.glyph_size)}};
  const welmo_hal::helpers::PixelRect colour_all[] = {
      {0, 0, static_cast<std::int32_t>(in.colour_size), static_cast<std::int32_t>(in.colour_size)}};
  const welmo_hal::helpers::PixelRect damage[] = {
      {0, 0, static_cast<std::int32_t>(in.width), static_cast<std::int32_t>(in.height)}};
  welmo_hal::backend::FrameInput f;
  f.commands = in.commands;
  f.damage = damage;
  f.glyph = {in.glyphs, in.glyph_size, in.glyph_size, glyph_all};
  f.color = {in.colours, in.colour_size, in.colour_size, colour_all};
  f.clear_color = in.clear;
  auto back = (*b)->render_with_read_back(f, in.meshes);
  if (!back) {
    ADD_FAILURE() << back.error().text();
    return {};
  }
  return {back->width, back->height, std::move(back->rgba)};
}

}  // namespace welmo_hal_test
