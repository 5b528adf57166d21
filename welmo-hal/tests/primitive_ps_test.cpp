// The general primitive program on single pixels, called as the stand-in
// device calls it: the edge cases of its strokes, rings, image brush, lens,
// polygons, patterns and rounded clip, the slots of the inset shadow, and
// records whose indices point past their buffers; and whole frames of random
// records on the executing device.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cmd_builders.hpp"
#include "program_harness.hpp"
#include "standin_frame.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace primitive_ps_test {

using welmo_hal_test::Bound;
using welmo_hal_test::box;
using welmo_hal_test::shade;
using welmo_hal_test::Texture;
using welmo_hal_test::with;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;
using ShaderProgram = welmo_hal::d3d11::ShaderProgram;
namespace slot = welmo_hal::backend::slot;

constexpr std::uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u;

// What a pixel should get: nothing (discarded), or an alpha within
// [lo, hi] and, when given, these colour channels.
struct Expect {
  bool drawn = false;
  float lo = 0, hi = 0;
  std::optional<std::array<float, 3>> rgb;
};
constexpr Expect kDiscarded{};
Expect alpha(float a) { return {true, a - 1e-5f, a + 1e-5f, std::nullopt}; }
Expect alpha_in(float lo, float hi) { return {true, lo, hi, std::nullopt}; }
Expect colour(float r, float g, float b, float a) { return {true, a - 1e-5f, a + 1e-5f, std::array<float, 3>{r, g, b}}; }

struct Case {
  std::string name;
  Bound bound;
  float x, y;
  Expect expect;
};

Texture uniform_texture(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Texture t{std::vector<std::uint8_t>(4 * 4 * 4), 4, 4};
  for (std::size_t i = 0; i < t.bytes.size(); i += 4) {
    t.bytes[i] = r;
    t.bytes[i + 1] = g;
    t.bytes[i + 2] = b;
    t.bytes[i + 3] = a;
  }
  return t;
}

// A segment from (4, 10) to (28, 10) of width w, round caps.
Bound segment(float w) {
  DrawCmd c = box(0, 0, 32, 20, ShadeMode::kLine, kWhite);
  c.shape[0] = w;
  c.shape[1] = 1;
  c.extra[0] = 4;
  c.extra[1] = 10;
  c.extra[2] = 28;
  c.extra[3] = 10;
  return with(c);
}

// A ring of radius 20 about (20, 20), inner ratio 0.5, from angle 0.
Bound ring(float sweep, float opacity, std::uint32_t flags = 0) {
  DrawCmd c = box(0, 0, 40, 40, ShadeMode::kRing | flags, kWhite);
  c.shape[0] = 0;
  c.extra[0] = 0;
  c.extra[1] = sweep;
  c.extra[2] = 0.5f;
  c.extra[3] = opacity;
  return with(c);
}

// An image brush over (0, 0)-(16, 16) sampling a uniform texture, with a
// red border colour the brush must not draw.
Bound image_brush(std::uint32_t flags, float u0, float v1) {
  DrawCmd c = box(0, 0, 16, 16, ShadeMode::kImage | flags, kWhite);
  c.extra[0] = u0;
  c.extra[1] = 0;
  c.extra[2] = 1;
  c.extra[3] = v1;
  c.value3 = kRed;
  c.colour2 = 9;
  Bound b = with(c);
  b.textures[slot::kImageAtlas] = uniform_texture(100, 150, 200, 255);
  return b;
}

// A round lens about (16, 16) over a uniform backdrop.
Bound lens(float opacity) {
  DrawCmd c = welmo_cpu_test::mode_cmd(ShadeMode::kLens | RasterFlags::kGlass, 0, 0, 32, 32, kWhite);
  c.shape[0] = 16;
  c.shape[1] = 16;
  c.shape[2] = 12;
  c.shape[3] = 8;
  c.extra[0] = 0.5f;
  c.extra[1] = 1;
  c.extra[2] = 4;
  c.extra[3] = opacity;
  c.value3 = (10u << 8) | (60u << 16);
  Bound b = with(c);
  b.textures[slot::kBackdropTex] = uniform_texture(40, 80, 120, 255);
  b.textures[slot::kSharpBackdropTex] = uniform_texture(40, 80, 120, 255);
  return b;
}

// A regular polygon of n points over (0, 0)-(40, 40), no rounding, no turn.
Bound polygon(float n) {
  DrawCmd c = box(0, 0, 40, 40, ShadeMode::kPolygon, kWhite);
  c.shape[0] = 0;
  c.shape[1] = n;
  c.shape[2] = 0;
  c.shape[3] = 0;
  return with(c);
}

// A checker of period 8 about the centre (32, 32) of a 64 x 64 box.
Bound checker() {
  DrawCmd c = box(0, 0, 64, 64, ShadeMode::kPattern, kRed);
  c.colour2 = kBlue;
  c.extra[0] = 8;
  c.extra[1] = 0.5f;
  c.extra[2] = 0;
  c.value3 = 1;
  return with(c);
}

// A box (0, 0)-(20, 20) in its own space, drawn through transform 1 (a
// shift by 40 px) inside rounded clip 1 at (40, 0, 10, 20) of the target.
Bound shifted_in_clip() {
  DrawCmd c = box(0, 0, 20, 20, ShadeMode::kRoundRect | RasterFlags::kTransformed | RasterFlags::kRoundedClip, kWhite);
  c.colour2 = 1u | (1u << 16);
  Bound b = with(c);
  b.transforms = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, -40, 0}, {0, 1, 0, 0}};
  b.clips = {{0, 0, 0, 0}, {0, 0, 0, 0}, {40, 0, 10, 20}, {0, 0, 0, 0}};
  return b;
}

// An inset shadow of a 40 x 40 box, sigma 2, its shadow box moved and
// shrunk through the second colour and the third word.
Bound inset(float dx, float spread) {
  DrawCmd c = box(0, 0, 40, 40, ShadeMode::kShadow | RasterFlags::kInset, 0xFF000000u);
  for (float& r : c.shape) r = 0;
  c.extra[0] = c.extra[1] = 20;
  c.extra[2] = 2;
  c.extra[3] = 1;
  c.colour2 = static_cast<std::uint16_t>(static_cast<std::int16_t>(dx * 16));
  c.value3 = std::bit_cast<std::uint32_t>(spread);
  return with(c);
}

std::vector<Case> cases() {
  const float full = 6.2831853f;
  const float lit = 0.72f + 0.43f * 0.5f + 0.45f * std::pow(0.5f, 12.0f);
  std::vector<Case> v = {
      // Below one pixel a segment keeps a 1-pixel profile at a share of its
      // coverage.
      {"hairline on its axis", segment(0.5f), 16, 10, alpha(0.5f)},
      {"hairline half a pixel off", segment(0.5f), 16, 10.5f, alpha(0.25f)},
      {"hairline a pixel off", segment(0.5f), 16, 11, kDiscarded},
      {"ring without a sweep", ring(0, 1), 20, 5, kDiscarded},
      {"ring at opacity 0", ring(full, 0), 20, 5, kDiscarded},
      {"half ring away from its arc", ring(3, 1), 20, 5, kDiscarded},
      // A full ring skips the arc: the progress light sits at its middle all
      // round, in either direction.
      {"full ring above", ring(full, 1, RasterFlags::kPointerSpecular), 20, 5, colour(lit, lit, lit, 1)},
      {"full ring right", ring(full, 1, RasterFlags::kPointerSpecular), 35, 20, colour(lit, lit, lit, 1)},
      {"full ring backwards", ring(-6.3f, 1, RasterFlags::kPointerSpecular), 5, 20, colour(lit, lit, lit, 1)},
      // Without flags above bit 4 the image brush is the sample under the
      // coverage: no border (K0 is its u0), no opacity (K3 is its v1).
      {"plain image brush at its edge", image_brush(RasterFlags::kSquircle, 0.25f, 0.5f), 0.5f, 8,
       colour(100.0f / 255, 150.0f / 255, 200.0f / 255, 1)},
      {"image brush with a highlight keeps opacity 1", image_brush(RasterFlags::kTopHighlight, 0.25f, 0.5f), 8, 8,
       colour(100.0f / 255, 150.0f / 255, 200.0f / 255, 1)},
      {"lens at opacity 0.001", lens(0.001f), 24, 16, kDiscarded},
      {"lens at opacity 1", lens(1), 24, 16, alpha_in(0.01f, 1)},
      // The vertex points down: a square stands on its corner, a triangle
      // has its flat edge on top.
      {"square's lower vertex", polygon(4), 20, 38, alpha(1)},
      {"square's lower right corner region", polygon(4), 32, 32, kDiscarded},
      {"triangle near its lower vertex", polygon(3), 20, 34, alpha(1)},
      {"triangle above its top edge", polygon(3), 20, 4, kDiscarded},
      {"checker cell (0, 0)", checker(), 34, 34, colour(1, 0, 0, 1)},
      {"checker cell (1, 0)", checker(), 42, 34, colour(0, 0, 1, 1)},
      {"checker cell (1, 1)", checker(), 42, 42, colour(1, 0, 0, 1)},
      {"checker cell (-1, 0)", checker(), 26, 34, colour(0, 0, 1, 1)},
      // The rounded clip is the target's: it takes the position before the
      // transform, the shape the one after it.
      {"inside the clip, shape moved onto it", shifted_in_clip(), 45, 10, alpha(1)},
      {"outside the clip over the moved shape", shifted_in_clip(), 55, 10, kDiscarded},
      // The inset shadow's offset is two i16 in 1/16 px in the second
      // colour, its spread the f32 of the third word.
      {"inset shadow moved right, left edge", inset(4, 0), 1.5f, 20, alpha_in(0.8f, 1)},
      {"inset shadow moved right, right edge", inset(4, 0), 38.5f, 20, alpha_in(0, 0.05f)},
      {"inset shadow without spread, 6 px in", inset(0, 0), 20, 6, alpha_in(0, 0.05f)},
      {"inset shadow spread by 8, 6 px in", inset(0, 8), 20, 6, alpha_in(0.5f, 1)},
  };
  // Indices past their buffers read zeros: transform 999 maps every pixel
  // to the origin, rounded clip 999 has no size.
  DrawCmd at_origin = box(-5, -5, 5, 5, ShadeMode::kRoundRect | RasterFlags::kTransformed, kWhite);
  at_origin.colour2 = 999;
  v.push_back({"transform past the buffer", with(at_origin), 30, 30, alpha(1)});
  DrawCmd clipped = box(0, 0, 20, 20, ShadeMode::kRoundRect | RasterFlags::kRoundedClip, kWhite);
  clipped.colour2 = 999u << 16;
  v.push_back({"rounded clip past the buffer", with(clipped), 10, 10, kDiscarded});
  return v;
}

TEST(PrimitivePs, EdgeCasesOfTheGeneralProgram) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto out = shade(ShaderProgram::PrimitivePs, c.bound, c.x, c.y);
    ASSERT_EQ(out.has_value(), c.expect.drawn);
    if (!out) continue;
    EXPECT_GE((*out)[3], c.expect.lo);
    EXPECT_LE((*out)[3], c.expect.hi);
    if (c.expect.rgb) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR((*out)[i], (*c.expect.rgb)[i], 1e-5f) << i;
    }
  }
}

TEST(PrimitivePs, APlainPrimitiveShadesAsTheShapeProgramDoes) {
  // A transformed box through the identity, bordered and rounded, with its
  // pixels compared with the shape program's over the whole box.
  DrawCmd c = box(2, 3, 30, 25, ShadeMode::kRoundRect, 0xC04080F0u);
  for (float& r : c.shape) r = 6;
  c.extra[0] = 2;
  c.value3 = 0xFF20E0FFu;
  c.extra[3] = 0.8f;
  Bound plain = with(c);
  c.flags |= RasterFlags::kTransformed;
  Bound moved = with(c);
  moved.transforms = {{1, 0, 0, 0}, {0, 1, 0, 0}};
  for (float y = 2.5f; y < 26; y += 1) {
    for (float x = 1.5f; x < 31; x += 1) {
      const auto a = shade(ShaderProgram::ShapePs, plain, x, y);
      const auto b = shade(ShaderProgram::PrimitivePs, moved, x, y);
      ASSERT_EQ(a.has_value(), b.has_value()) << x << ", " << y;
      if (!a) continue;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR((*a)[i], (*b)[i], 1e-6f) << x << ", " << y << " channel " << i;
    }
  }
}

// Random bits in every word of every record, NaN and infinite floats among
// the coordinates, transform and clip indices in and past their buffers:
// each frame draws to its end (ASan and UBSan watch every fetch) and reads
// back at its size.
TEST(PrimitivePs, FramesOfRandomRecordsDrawWithoutFault) {
  std::uint64_t st = 159;
  const auto next = [&] { return vesk_testing::splitmix64(st); };
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, -0.0f, 1e-40f};
  // Mostly a place on or near the surface, sometimes a special value or any
  // bit pattern.
  const auto coord = [&]() -> float {
    const std::uint64_t r = next();
    switch (r % 16) {
      case 0: return specials[(r >> 8) % std::size(specials)];
      case 1: return std::bit_cast<float>(static_cast<std::uint32_t>(r >> 32));
      default: return static_cast<float>(static_cast<std::int64_t>((r >> 8) % 1024) - 256) / 8.0f;
    }
  };
  std::vector<std::uint8_t> glyphs(32 * 32), colours(32 * 32 * 4);
  for (auto& b : glyphs) b = static_cast<std::uint8_t>(next());
  for (auto& b : colours) b = static_cast<std::uint8_t>(next());
  for (int frame = 0; frame < 48; ++frame) {
    SCOPED_TRACE(frame);
    const std::uint32_t width = 1 + static_cast<std::uint32_t>(next() % 48);
    const std::uint32_t height = 1 + static_cast<std::uint32_t>(next() % 40);
    std::vector<DrawCmd> list(1 + next() % 24);
    for (DrawCmd& c : list) {
      // Mostly boxes that the frame keeps, so the programs see the other
      // words' bits; now and then bounds and clips that it must drop.
      for (float& v : c.bounds) v = coord();
      for (float& v : c.clip) v = coord();
      if (next() % 8 != 0) {
        c.bounds[0] = static_cast<float>(next() % (width + 8)) - 8;
        c.bounds[1] = static_cast<float>(next() % (height + 8)) - 8;
        c.bounds[2] = c.bounds[0] + 1 + static_cast<float>(next() % 48);
        c.bounds[3] = c.bounds[1] + 1 + static_cast<float>(next() % 40);
      }
      if (next() % 4 != 0) {
        c.clip[0] = c.clip[1] = -1e9f;
        c.clip[2] = c.clip[3] = 1e9f;
      }
      for (float& v : c.shape) v = coord();
      for (float& v : c.extra) v = next() % 4 == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(next())) : coord();
      c.colour = static_cast<std::uint32_t>(next());
      // Transform and clip indices inside, at and far past their buffers.
      const auto index = [&] { return static_cast<std::uint32_t>(next() % 4); };
      c.colour2 = static_cast<std::uint32_t>(next());
      if (next() % 2 == 0) {
        const std::uint32_t transform = index();
        c.colour2 = transform | index() << 16;
      }
      c.value3 = next() % 2 == 0 ? static_cast<std::uint32_t>(next()) : std::bit_cast<std::uint32_t>(coord());
      // The flags that send a record through a transform, a rounded clip or
      // the backdrop each on a quarter of the records, so that most draw.
      constexpr std::uint32_t kRouted = RasterFlags::kRoundedClip | RasterFlags::kTransformed | RasterFlags::kGlass;
      c.flags = static_cast<std::uint32_t>(next()) & ~kRouted;
      for (const std::uint32_t f : {RasterFlags::kRoundedClip, RasterFlags::kTransformed, RasterFlags::kGlass})
        if (next() % 4 == 0) c.flags |= f;
    }
    // Turns and shifts, now and then any six values.
    std::vector<welmo_hal::backend::Transform> transforms;
    const auto small = [&] { return static_cast<float>(static_cast<std::int64_t>(next() % 64) - 32) / 32.0f; };
    for (std::uint64_t i = next() % 3; i > 0; --i) {
      welmo_hal::backend::Transform t;
      if (next() % 4 == 0) {
        for (float& v : t) v = coord();
      } else {
        t = {1 + small(), small(), small(), 1 + small(), 8 * small(), 8 * small()};
      }
      transforms.push_back(t);
    }
    std::vector<welmo_hal::backend::RoundedClip> clips;
    for (std::uint64_t i = next() % 3; i > 0; --i) {
      welmo_hal::backend::RoundedClip r;
      for (float& v : r.rect) v = next() % 4 == 0 ? coord() : static_cast<float>(next() % 48);
      for (float& v : r.radii) v = next() % 4 == 0 ? coord() : static_cast<float>(next() % 12);
      clips.push_back(r);
    }
    welmo_hal_test::StandinFrame f;
    f.width = width;
    f.height = height;
    f.commands = list;
    f.glyphs = glyphs;
    f.colours = colours;
    f.glyph_size = f.colour_size = 32;
    f.transforms = transforms;
    f.rounded_clips = clips;
    f.clear = static_cast<std::uint32_t>(next());
    f.pointer[0] = coord();
    f.pointer[1] = coord();
    f.time = coord();
    f.bands = 1 + static_cast<std::uint32_t>(next() % 3);
    const welmo_cpu_test::Image got = welmo_hal_test::render_on_standin(f);
    EXPECT_EQ(got.width, f.width);
    EXPECT_EQ(got.height, f.height);
    EXPECT_EQ(got.rgba.size(), std::size_t{f.width} * f.height * 4);
  }
}

}  // namespace primitive_ps_test
