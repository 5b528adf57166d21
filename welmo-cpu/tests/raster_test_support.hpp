#pragma once
// Test support for the rasteriser: a small scene builder, seeded random
// scenes, and PNG files for goldens and viewable dumps.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/cpu_features.hpp"
#include "oslayer/env.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_cpu_test {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// Colour word from R, G, B, A bytes (R in the low byte).
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

inline constexpr float kNoClip[4] = {-1e9f, -1e9f, 1e9f, 1e9f};

struct Scene {
  std::vector<DrawCmd> cmds;

  // A filled box of paint mode `mode` (0 unless given) with equal corner
  // radii; opacity in the last parameter word.
  DrawCmd& box(float x0, float y0, float x1, float y1, std::uint32_t colour, float radius = 0,
               std::uint32_t flags = ShadeMode::kRoundRect, float opacity = 1.0f) {
    DrawCmd c{};
    c.bounds[0] = x0;
    c.bounds[1] = y0;
    c.bounds[2] = x1;
    c.bounds[3] = y1;
    for (int i = 0; i < 4; ++i) {
      c.clip[i] = kNoClip[i];
      c.shape[i] = radius;
    }
    c.colour = colour;
    c.flags = flags;
    c.extra[3] = opacity;
    return cmds.emplace_back(c);
  }

  Scene& clip_last(float x0, float y0, float x1, float y1) {
    DrawCmd& c = cmds.back();
    c.clip[0] = x0;
    c.clip[1] = y0;
    c.clip[2] = x1;
    c.clip[3] = y1;
    return *this;
  }
};

// Boxes of every kind the kernel fills, on a 1/4-pixel grid so moved copies
// compute the same distances: radii, clips, translucency, sRGB colours and,
// unless `dither` is false, dithered ones. A few commands of other modes
// exercise the binning without drawing.
inline Scene random_scene(std::uint64_t seed, std::size_t count, float w, float h, bool dither = true) {
  std::uint64_t s = seed;
  const auto next = [&] { return vesk_testing::splitmix64(s); };
  const auto coord = [&](float limit) { return static_cast<float>(next() % static_cast<std::uint64_t>(limit * 4)) / 4; };
  Scene scene;
  for (std::size_t i = 0; i < count; ++i) {
    const float x0 = coord(w), y0 = coord(h);
    const float x1 = x0 + 1 + coord(w / 3), y1 = y0 + 1 + coord(h / 3);
    const std::uint64_t r = next();
    std::uint32_t flags = r % 11 == 0 ? ShadeMode::kLinearGradient : ShadeMode::kRoundRect;
    if (r % 17 == 3) flags = ShadeMode::kShadow;  // binned, drawn by a later path
    if (dither && r % 5 == 1) flags |= RasterFlags::kDither;
    if (r % 7 == 2) flags |= RasterFlags::kSrgbBytes;
    if (r % 13 == 4) flags |= RasterFlags::kSquircle;
    const std::uint32_t alpha = r % 3 == 0 ? 255u : static_cast<std::uint32_t>((r >> 8) & 0xFF);
    const float radius = static_cast<float>((r >> 16) % 12);
    const float opacity = r % 4 == 0 ? 0.5f + static_cast<float>((r >> 24) % 64) / 128 : 1.0f;
    scene.box(x0, y0, x1, y1, rgba((r >> 32) & 0xFF, (r >> 40) & 0xFF, (r >> 48) & 0xFF, alpha), radius, flags,
              opacity);
    if (r % 9 == 5) scene.clip_last(x0 + coord(8), y0 + coord(8), x1 - coord(8), y1);
  }
  return scene;
}

inline std::vector<welmo_core::damage::DamageRect> whole(const welmo_cpu::renderer::CpuRenderer& r) {
  return {{0, 0, static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)}};
}

// Renders `scene` over the whole surface with no atlases, images or meshes.
inline void render_all(welmo_cpu::renderer::CpuRenderer& r, const Scene& scene, std::uint32_t clear = rgba(0, 0, 0, 0)) {
  r.render(scene.cmds, whole(r), clear, {}, {}, {});
}

// RGBA8 rows, 4 bytes a pixel.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Image&, const Image&) = default;
};

inline bool write_png(const std::string& path, const Image& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = img.width;
  p.height = img.height;
  p.format = PNG_FORMAT_RGBA;
  const bool ok = png_image_write_to_file(&p, path.c_str(), 0, img.rgba.data(), 0, nullptr) != 0;
  png_image_free(&p);
  return ok;
}

inline std::optional<Image> read_png(const std::string& path) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&p, path.c_str()) == 0) return std::nullopt;
  p.format = PNG_FORMAT_RGBA;
  Image img{p.width, p.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(p))};
  if (png_image_finish_read(&p, nullptr, img.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&p);
    return std::nullopt;
  }
  return img;
}

// The golden step of a test program: writes the image beside the test
// binary (to look at), rewrites the committed one in the component's test
// data under VESK_UPDATE_GOLDENS=1, and compares the two.
inline void expect_golden(const std::string& name, const Image& got) {
  ASSERT_TRUE(write_png(std::string(VESK_TEST_BINARY_DIR) + "/" + name, got));
  const std::string golden = std::string(VESK_TEST_DATA_DIR) + "/" + name;
  if (oslayer::env::variable("VESK_UPDATE_GOLDENS").value_or("") == "1") {
    ASSERT_TRUE(write_png(golden, got));
  }
  const auto want = read_png(golden);
  ASSERT_TRUE(want.has_value()) << golden << " is missing; run with VESK_UPDATE_GOLDENS=1 to create it";
  EXPECT_EQ(got, *want) << name;
}

inline Image frame_image(const welmo_cpu::renderer::CpuRenderer& r) {
  Image img{r.width, r.height, {}};
  r.read_pixels(img.rgba);
  return img;
}

// Restricts the processor features for one test; restores them after.
class ForcedLevel {
 public:
  explicit ForcedLevel(oslayer::cpu_features::Level level) : ok_(oslayer::cpu_features::force_level(level)) {}
  ~ForcedLevel() { oslayer::cpu_features::clear_forced_level(); }
  ForcedLevel(const ForcedLevel&) = delete;
  ForcedLevel& operator=(const ForcedLevel&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  bool ok_;
};

inline const char* level_name(oslayer::cpu_features::Level level) {
  using oslayer::cpu_features::Level;
  switch (level) {
    case Level::Scalar: return "Scalar";
    case Level::Wide4: return "Wide4";
    case Level::Avx2: return "Avx2";
    case Level::Avx2Fma: return "Avx2Fma";
    case Level::Avx512: return "Avx512";
    case Level::Avx512Vbmi: return "Avx512Vbmi";
  }
  return "Unknown";
}

}  // namespace welmo_cpu_test
