// The back end's frames on the executing stand-in: what a read-back returns,
// dual-source subpixel text, half-float targets and mesh indices that point
// past their vertices.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "fullscreen_draw.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace executor_test {

namespace dx = oslayer::d3d11;
namespace standin = oslayer::d3d11::standin;
using welmo_hal::backend::FrameInput;
using welmo_hal::backend::MeshLayer;
using welmo_hal::helpers::PixelRect;
using welmo_math::draw_cmd::DrawCmd;

constexpr std::uint32_t kW = 24, kH = 16;

// A Session whose device executes its draws.
struct Executing {
  standin::Session session;
  Executing() {
    auto c = standin::config();
    c.execute = true;
    standin::configure(c);
  }
};

DrawCmd cmd(std::uint32_t flags, float x0, float y0, float x1, float y1, std::uint32_t colour) {
  DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  c.clip[0] = c.clip[1] = 0;
  c.clip[2] = kW;
  c.clip[3] = kH;
  c.colour = colour;
  c.flags = flags;
  c.extra[2] = c.extra[3] = 1;  // the whole atlas; opacity 1
  return c;
}

TEST(ExecutedFrame, TheReadBackIsTheTargetInRgbaOrder) {
  Executing e;
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH);
  ASSERT_TRUE(b) << b.error().text();
  std::vector<std::uint8_t> glyphs(16 * 16, 0), colours(16 * 16 * 4, 0);
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint8_t>(i * 7);
  const DrawCmd list[] = {cmd(0, 1, 1, 20, 9, 0xC0204080u), cmd(1, 4.5f, 3, 23, 15, 0xFF00FF00u),
                          cmd(4, 2, 8, 14, 15, 0xFFFFFFFFu), cmd(6, 12, 0, 24, 8, 0xFFFFFFFFu)};
  const PixelRect atlas[] = {{0, 0, 16, 16}};
  const PixelRect damage[] = {{0, 0, kW, kH}};
  FrameInput f;
  f.commands = list;
  f.damage = damage;
  f.glyph = {glyphs, 16, 16, atlas};
  f.color = {colours, 16, 16, atlas};
  f.clear_color = 0xFF302010u;
  const auto back = (*b)->render_with_read_back(f, MeshLayer{});
  ASSERT_TRUE(back) << back.error().text();
  const auto target = standin::resource_bytes((*b)->back_buffer());  // B, G, R, A
  ASSERT_EQ(back->rgba.size(), target.size());
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < target.size(); i += 4) {
    EXPECT_EQ(back->rgba[i], target[i + 2]);
    EXPECT_EQ(back->rgba[i + 1], target[i + 1]);
    EXPECT_EQ(back->rgba[i + 2], target[i]);
    EXPECT_EQ(back->rgba[i + 3], target[i + 3]);
    drawn += back->rgba[i] != 0x10 || back->rgba[i + 1] != 0x20 || back->rgba[i + 2] != 0x30;
  }
  EXPECT_GT(drawn, target.size() / 8);  // the frame is more than its clear colour
}

TEST(ExecutedFrame, SubpixelTextBlendsEachChannelByItsOwnCoverage) {
  Executing e;
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH);
  ASSERT_TRUE(b) << b.error().text();
  // Every texel of the colour atlas: coverage 255 red, 128 green, 0 blue,
  // 200 in total.
  std::vector<std::uint8_t> colours(4 * 4 * 4);
  for (std::size_t i = 0; i < colours.size(); i += 4) {
    colours[i] = 255;
    colours[i + 1] = 128;
    colours[i + 2] = 0;
    colours[i + 3] = 200;
  }
  const std::vector<std::uint8_t> glyphs(1, 0);
  const DrawCmd list[] = {cmd(5 | 0x10000, 4, 4, 8, 8, 0xFF3264C8u)};  // text colour (200, 100, 50)
  const PixelRect atlas[] = {{0, 0, 4, 4}};
  FrameInput f;
  f.commands = list;
  f.glyph = {glyphs, 1, 1, {}};
  f.color = {colours, 4, 4, atlas};
  f.clear_color = 0xFF302010u;  // (16, 32, 48)
  const auto back = (*b)->render_with_read_back(f, MeshLayer{});
  ASSERT_TRUE(back) << back.error().text();
  // First output (c.rgb * s.rgb, s.a) = (200/255, 100/255 * 128/255, 0, 200/255),
  // second s = (1, 128/255, 0, 200/255); target' = first + target * (1 - second):
  // red 200 + 16 * 0, green 50.2 + 32 * 127/255 = 66.1, blue 0 + 48,
  // alpha 200 + 255 * 55/255.
  const std::uint8_t* p = &back->rgba[4 * (5 * kW + 5)];
  EXPECT_EQ(p[0], 200);
  EXPECT_EQ(p[1], 66);
  EXPECT_EQ(p[2], 48);
  EXPECT_EQ(p[3], 255);
  const std::uint8_t* outside = &back->rgba[4 * (2 * kW + 2)];
  EXPECT_EQ(outside[1], 0x20);
}

// Writes (2, 0.5, 0.25, 1) everywhere.
bool write_two(const standin::PixelInput&, const standin::Bindings&, standin::PixelOutput& out) {
  out.target[0] = {2.0f, 0.5f, 0.25f, 1.0f};
  return true;
}

TEST(ExecutedFrame, AHalfFloatTargetDrawnAtTwoReadsBackAsFullIntensity) {
  Executing e;
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, 4, 2);
  ASSERT_TRUE(b) << b.error().text();
  (*b)->set_color_mode(1);
  ASSERT_EQ((*b)->back_buffer_format(), dx::DXGI_FORMAT_R16G16B16A16_FLOAT);
  welmo_hal_test::draw_fullscreen((*b)->back_buffer(), 4, 2, write_two);
  const auto back = (*b)->read_back();
  ASSERT_TRUE(back) << back.error().text();
  // 2.0 saturates; 0.5 and 0.25 are linear light, shown sRGB-encoded.
  for (std::size_t i = 0; i < back->rgba.size(); i += 4) {
    EXPECT_EQ(back->rgba[i], 255);
    EXPECT_EQ(back->rgba[i + 1], 188);
    EXPECT_EQ(back->rgba[i + 2], 137);
    EXPECT_EQ(back->rgba[i + 3], 255);
  }
}

// A frame drawn in the standard mode, then in wide gamut, then in the
// standard mode again: the last is the first, byte for byte; the wide-gamut
// one is the P3 encoding of the same scene, with its own dither amplitude.
TEST(ExecutedFrame, AModeTwoRoundTripDrawsTheSameStandardFrame) {
  Executing e;
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH);
  ASSERT_TRUE(b) << b.error().text();
  const DrawCmd list[] = {cmd(0, 1, 1, 20, 9, 0xFF0000FFu), cmd(0, 4.5f, 3, 23, 15, 0xC000FF00u)};
  const PixelRect damage[] = {{0, 0, kW, kH}};
  FrameInput f;
  f.commands = list;
  f.damage = damage;
  f.clear_color = 0xFF302010u;
  const auto draw = [&] {
    auto back = (*b)->render_with_read_back(f, MeshLayer{});
    EXPECT_TRUE(back) << back.error().text();
    return back ? back->rgba : std::vector<std::uint8_t>{};
  };
  const auto params = [&] {
    welmo_hal::backend::FrameUniforms u{};
    const auto bytes = standin::resource_bytes((*b)->frame_uniforms());
    EXPECT_GE(bytes.size(), sizeof u);
    if (bytes.size() >= sizeof u) std::memcpy(&u, bytes.data(), sizeof u);
    return std::vector<float>(std::begin(u.color_params), std::end(u.color_params));
  };
  const auto standard = draw();
  EXPECT_EQ(params(), (std::vector<float>{1.5f / 255, 0, 0, 0}));
  (*b)->set_color_mode(2);
  ASSERT_EQ((*b)->color_mode(), 2);
  const auto wide = draw();
  EXPECT_EQ(params(), (std::vector<float>{1.5f / 1023, 2, 0, 0}));
  ASSERT_EQ(wide.size(), standard.size());
  // Opaque red inside the first box: P3 red (234, 51, 35), not (255, 0, 0).
  const std::size_t at = (2 * kW + 2) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(standard.begin() + at, standard.begin() + at + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_NEAR(wide[at], 234, 1);
  EXPECT_NEAR(wide[at + 1], 51, 1);
  EXPECT_NEAR(wide[at + 2], 35, 1);
  (*b)->set_color_mode(0);
  EXPECT_EQ(draw(), standard);
}

TEST(ExecutedFrame, MeshIndicesPastTheirVerticesReadZeroVertices) {
  // The mesh layer checks its records' ranges, not the index values in
  // them: an index past the vertices draws as the zero vertex would.
  const auto frame = [](const std::vector<welmo_math::mesh::MeshVertex>& vertices,
                        const std::vector<std::uint32_t>& indices, std::uint32_t vertex_count) {
    Executing e;
    auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH);
    EXPECT_TRUE(b);
    const welmo_math::mesh::MeshItem items[] = {{0, vertex_count, 0, 3, {0, 0, kW, kH}, 0, 0}};
    MeshLayer layer;
    layer.mode = MeshLayer::kShort;
    layer.records = items;
    layer.vertices = vertices;
    layer.indices = indices;
    FrameInput f;
    f.clear_color = 0xFFFFFFFFu;
    auto back = (*b)->render_with_read_back(f, layer);
    EXPECT_TRUE(back);
    return back ? back->rgba : std::vector<std::uint8_t>();
  };
  std::vector<welmo_math::mesh::MeshVertex> vertices = {{20, 2, 0, 0, 0xFF0000FFu}, {22, 14, 0, 0, 0xFF00FF00u},
                                                        {3, 12, 0, 0, 0xFFFF0000u}};
  const auto past = frame(vertices, {0, 1, 7}, 3);
  vertices.push_back({});  // the zero vertex, at (0, 0) and transparent
  const auto zero = frame(vertices, {0, 1, 3}, 4);
  EXPECT_EQ(past, zero);
  EXPECT_NE(zero, frame(vertices, {0, 1, 2}, 4));
}

}  // namespace executor_test
