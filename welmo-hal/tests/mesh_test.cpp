#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "standin_calls.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace mesh_test {

namespace standin = oslayer::d3d11::standin;
using standin::Script;
using welmo_hal::backend::BackendError;
using welmo_hal::d3d11::D3d11Backend;
using welmo_hal::backend::FrameInput;
using welmo_hal::backend::LongMeshRecord;
using welmo_hal::backend::MeshLayer;
using welmo_hal::backend::MeshUniforms;
using welmo_hal_test::calls;
using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

constexpr std::uint32_t kW = 64, kH = 32;

// The result has to be tested before use; the tests then dereference it twice, once for the result
// and once for the pointer inside.
auto headless() { return welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH); }

// Valid records stay within these 8 vertices and 12 indices. The tests for skipped records step
// just past these two sizes.
const std::vector<MeshVertex> kVertices(8, MeshVertex{1, 2, 0, 0, 0xFF00FF00u});
const std::vector<std::uint32_t> kIndices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};

// The vertex range covers all of kVertices and the default clip the whole target, so a record is
// drawn unless a test narrows or breaks one of them.
MeshItem item(std::uint32_t first, std::uint32_t count, float x0 = 0, float y0 = 0, float x1 = kW, float y1 = kH) {
  MeshItem m;
  m.vertex_start = 0;
  m.vertex_count = 8;
  m.index_start = first;
  m.index_count = count;
  m.clip[0] = x0;
  m.clip[1] = y0;
  m.clip[2] = x1;
  m.clip[3] = y1;
  return m;
}

// The layer only views the records, so the caller's array must outlive the render call.
MeshLayer short_layer(std::span<const MeshItem> records) {
  MeshLayer l;
  l.mode = MeshLayer::kShort;
  l.records = records;
  l.vertices = kVertices;
  l.indices = kIndices;
  return l;
}

// Maps of the two mesh buffers.
std::size_t mesh_maps(const D3d11Backend& r) {
  // The comma ends the id, so that object #1 does not also match #12.
  const std::string v = "#" + std::to_string(standin::object_id(r.mesh_vertices())) + ",";
  const std::string i = "#" + std::to_string(standin::object_id(r.mesh_indices())) + ",";
  std::size_t n = 0;
  for (const auto& c : calls("Map")) n += c.args.starts_with(v) || c.args.starts_with(i);
  return n;
}

std::vector<std::string> args_of(std::string_view method) {
  std::vector<std::string> out;
  for (const auto& c : calls(method)) out.push_back(c.args);
  return out;
}

TEST(HalMesh, ContiguousShortRecordsAreOneIndexedDrawThroughTheMeshPipeline) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    // It has the first records' clip and continues the index range, but its flag differs, and a
    // record with another clip stands before it.
    MeshItem textured = item(9, 3);
    textured.flag = 1;
    textured.tag = 0;
    const MeshItem records[] = {item(0, 3), item(3, 3), item(6, 3, 0, 0, 10, 10), textured};
    const MeshLayer layer = short_layer(records);
    standin::clear_trace();
    ASSERT_TRUE(r.render(FrameInput{}, layer));

    // The arguments are index count, first index and base vertex. The first two records share a
    // clip and their ranges meet at 3, so they become one draw of 6; the third has a smaller clip
    // and the fourth its own flag.
    EXPECT_EQ(args_of("DrawIndexed"), (std::vector<std::string>{"6, 0, 0", "3, 6, 0", "3, 9, 0"}));
    EXPECT_EQ(args_of("RSSetScissorRects"),
              (std::vector<std::string>{"1 (0,0)-(64,32)", "1 (0,0)-(10,10)", "1 (0,0)-(64,32)"}));
    // Buffers at their least sizes, filled once.
    const auto buffers = args_of("CreateBuffer");
    ASSERT_EQ(buffers.size(), 2u);
    // 4096 vertices of 20 bytes make 81920 bytes, and 8192 indices of 4 bytes make 32768. Usage 2
    // is a dynamic buffer, which the processor may write through Map.
    EXPECT_EQ(buffers[0], "81920 B, usage 2, bind 0x1, cpu 0x10000, misc 0x0, stride 0");
    EXPECT_EQ(buffers[1], "32768 B, usage 2, bind 0x2, cpu 0x10000, misc 0x0, stride 0");
    EXPECT_EQ(r.vertex_capacity(), 4096u);
    EXPECT_EQ(r.index_capacity(), 8192u);
    const auto vb = standin::resource_bytes(r.mesh_vertices());
    // Only the first 160 bytes, 8 vertices of 20, are compared, as the buffer is larger than its
    // contents.
    EXPECT_EQ(std::memcmp(vb.data(), kVertices.data(), kVertices.size() * sizeof(MeshVertex)), 0);
    const auto ib = standin::resource_bytes(r.mesh_indices());
    EXPECT_EQ(std::memcmp(ib.data(), kIndices.data(), kIndices.size() * 4), 0);

    const std::string vbuf = "#" + std::to_string(standin::object_id(r.mesh_vertices()));
    const std::string ibuf = "#" + std::to_string(standin::object_id(r.mesh_indices()));
    EXPECT_EQ(args_of("IASetVertexBuffers"), (std::vector<std::string>{"0, 1, " + vbuf + " stride 20 offset 0"}));
    // Format 42 is DXGI_FORMAT_R32_UINT, matching the 32-bit indices.
    EXPECT_EQ(args_of("IASetIndexBuffer"), (std::vector<std::string>{ibuf + ", format 42, offset 0"}));
    // The pass leaves no mesh texture and no input layout behind.
    const auto layouts = args_of("IASetInputLayout");
    EXPECT_EQ(layouts.back(), "#0");

    // The same buffers next frame: nothing is uploaded again.
    standin::clear_trace();
    ASSERT_TRUE(r.render(FrameInput{}, layer));
    // Skipping the upload must not skip the drawing, hence the count of draws below.
    EXPECT_EQ(mesh_maps(r), 0u);
    EXPECT_EQ(calls("DrawIndexed").size(), 3u);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

TEST(HalMesh, RecordsOutsideTheirListsOrTheTargetAreSkipped) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  const float nan = std::nanf("");
  // In 32 bits 0xFFFFFFFF + 2 is 1, which would pass a check against the 12 indices.
  MeshItem wraps = item(0xFFFFFFFFu, 2);
  MeshItem past_vertices = item(0, 3);
  // Vertices 6 to 8 are asked for, one more than the list has.
  past_vertices.vertex_start = 6;
  past_vertices.vertex_count = 3;
  MeshItem vertex_wrap = item(0, 3);
  vertex_wrap.vertex_start = 0xFFFFFFF0u;
  vertex_wrap.vertex_count = 0x20;
  // Left and top edges round down, right and bottom edges up, then all are clamped: 1.5 to 10.2
  // becomes 1 to 11, and a bottom of 40 becomes 32. A NaN edge counts as 0, harmless on the left
  // but leaving no width on the right.
  struct Case {
    const char* name;
    MeshItem record;
    const char* scissor;  // nullptr: not drawn
  } cases[] = {
      {"inside", item(0, 3, 1.5f, 2.5f, 10.2f, 40), "1 (1,2)-(11,32)"},
      {"outside the target", item(0, 3, 100, 100, 200, 200), nullptr},
      {"NaN left edge", item(0, 3, nan, 0, 10, 10), "1 (0,0)-(10,10)"},
      {"NaN right edge", item(0, 3, 0, 0, nan, 10), nullptr},
      {"negative and huge edges", item(0, 3, -1e30f, -5, 1e30f, 1e30f), "1 (0,0)-(64,32)"},
      {"no indices", item(0, 0), nullptr},
      {"first + count wraps 32 bits", wraps, nullptr},
      {"past the indices", item(10, 3), nullptr},
      {"past the vertices", past_vertices, nullptr},
      {"base + count wraps 32 bits", vertex_wrap, nullptr},
  };
  for (const Case& c : cases) {
    standin::clear_trace();
    const MeshLayer layer = short_layer({&c.record, 1});
    ASSERT_TRUE((*b)->render(FrameInput{}, layer)) << c.name;
    EXPECT_EQ(calls("DrawIndexed").size(), c.scissor ? 1u : 0u) << c.name;
    if (c.scissor) {
      EXPECT_EQ(args_of("RSSetScissorRects"), (std::vector<std::string>{c.scissor})) << c.name;
    }
  }
}

TEST(HalMesh, LongRecordsSetBlendStatesTransformsAndTextures) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  // Blend states in the order they are made: premultiplied, opaque,
  // dual-source, multiply, screen.
  std::vector<std::uint64_t> blends;
  // The states are made together with the backend, so their ids have to be read before clear_trace
  // further down.
  for (const auto& c : calls("CreateBlendState")) blends.push_back(c.created);
  ASSERT_EQ(blends.size(), 5u);
  const auto blend = [&](std::size_t i) { return "#" + std::to_string(blends[i]) + ", mask 0xffffffff"; };

  std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  welmo_hal::textures::RgbaTextureUpdate u;
  u.pixels = px.data();
  u.len = px.size();
  u.id = 12;
  u.width = u.height = 4;
  const std::uint32_t live[] = {12};
  r.sync_rgba_textures({&u, 1}, live);
  ASSERT_EQ(r.rgba_textures().size(), 1u);

  // The six transform values all differ, so a swapped row or column shows in the uniforms. Texture
  // id 0 stands for no texture.
  const auto rec = [](std::uint8_t blend_mode, std::uint32_t texture) {
    LongMeshRecord m;
    m.transform[0] = 2;
    m.transform[1] = 3;
    m.transform[2] = 4;
    m.transform[3] = 5;
    m.transform[4] = 6;
    m.transform[5] = 7;
    m.vertex_count = 8;
    m.index_count = 3;
    m.clip[2] = kW;
    m.clip[3] = kH;
    m.blend_mode = blend_mode;
    m.texture_id = texture;
    m.uses_texture = texture != 0 ? 1 : 0;
    return m;
  };
  // Modes 2, 0, 1 and 3 in this order make the blend state leave the premultiplied one, return to
  // it, stay there and leave again.
  const LongMeshRecord records[] = {rec(2, 0), rec(0, 0), rec(1, 0), rec(3, 12)};
  MeshLayer layer;
  layer.mode = MeshLayer::kLong;
  layer.long_records = records;
  layer.vertices = kVertices;
  layer.indices = kIndices;
  standin::clear_trace();
  ASSERT_TRUE(r.render(FrameInput{}, layer));
  EXPECT_EQ(calls("DrawIndexed").size(), 4u);  // long records are never merged
  // The pipeline's premultiplied state, then multiply, back, and screen (1
  // draws premultiplied like 0: no change).
  const auto states = args_of("OMSetBlendState");
  // Only the last four calls are compared, since the frame may set blend states before the mesh
  // pass.
  const std::vector<std::string> tail(states.end() - 4, states.end());
  EXPECT_EQ(tail, (std::vector<std::string>{blend(0), blend(3), blend(0), blend(4)}));
  // The textured record binds the registered image as MeshTex.
  const std::string image = "#" + std::to_string(standin::object_id(r.rgba_textures()[0].view.get()));
  bool bound_image = false;
  // The arguments are first slot, count and view. Any matching call will do, because other
  // bindings may come before or after it.
  for (const auto& a : args_of("PSSetShaderResources")) bound_image |= a == "0, 1, " + image;
  EXPECT_TRUE(bound_image);

  // What the last record wrote: its clip, flag, mode, the colour atlas's
  // texel size and the transform as two rows.
  MeshUniforms last{};
  // The buffer keeps only the latest write, so after the frame it holds the values of the fourth
  // record.
  std::memcpy(&last, standin::resource_bytes(r.mesh_uniforms()).data(), sizeof last);
  EXPECT_EQ(last.viewport_size[0], 64.0f);
  EXPECT_EQ(last.inv_viewport_size[1], 1.0f / 32);
  EXPECT_EQ(last.clip_bounds[2], 64.0f);
  EXPECT_EQ(last.use_texture, 1u);
  EXPECT_EQ(last.blend_mode, 3u);
  EXPECT_GT(last.inv_tex_size[0], 0.0f);
  // The transform is stored by columns: x' = 2x + 4y + 6 and y' = 3x + 5y + 7, with a zero filling
  // the fourth place of each row.
  const float row0[4] = {2, 4, 6, 0}, row1[4] = {3, 5, 7, 0};
  EXPECT_EQ(std::memcmp(last.xform_row0, row0, sizeof row0), 0);
  EXPECT_EQ(std::memcmp(last.xform_row1, row1, sizeof row1), 0);
}

TEST(HalMesh, NoIndicesDrawNothingAFailedMapIsDeviceLostAndOversizedBuffersAreRefused) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const MeshItem records[] = {item(0, 3)};
    MeshLayer layer = short_layer(records);
    // The record still asks for three indices; with an empty list not even the vertex buffer is
    // created.
    layer.indices = {};
    standin::clear_trace();
    ASSERT_TRUE(r.render(FrameInput{}, layer));
    EXPECT_TRUE(calls("DrawIndexed").empty());
    EXPECT_TRUE(calls("CreateBuffer").empty());

    // The frame's uniforms map first, then the vertex buffer's fails.
    layer = short_layer(records);
    // The script lets one Map through and fails the next.
    standin::arm("Map", Script().pass().fail(oslayer::com::E_FAIL));
    const auto lost = r.render(FrameInput{}, layer);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), BackendError::device_lost());
    standin::disarm_all();
    // Nothing was remembered of the lost upload: the next frame uploads.
    standin::clear_trace();
    ASSERT_TRUE(r.render(FrameInput{}, layer));
    // Both buffers are written again, the vertices and the indices.
    EXPECT_EQ(mesh_maps(r), 2u);
    EXPECT_EQ(calls("DrawIndexed").size(), 1u);

    // A buffer the device refuses ends the frame with its call named.
    MeshLayer more = short_layer(records);
    // 5000 vertices exceed the capacity of 4096, so the frame has to create a larger buffer.
    const std::vector<MeshVertex> many(5000);
    more.vertices = many;
    standin::arm("CreateBuffer", Script().fail(oslayer::com::E_FAIL));
    const auto failed = r.render(FrameInput{}, more);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail(), "CreateBuffer hr=0x80004005");
    // The capacity falls to 0 rather than staying at 4096, so the next frame creates a buffer
    // instead of writing 5000 vertices into one that is too small.
    EXPECT_EQ(r.vertex_capacity(), 0u);
    standin::disarm_all();
    ASSERT_TRUE(r.render(FrameInput{}, more));
    EXPECT_EQ(r.vertex_capacity(), 8192u);

    // 2^28 vertices need 5 GiB: refused before anything reads them.
    MeshLayer huge = short_layer(records);
    // The span claims far more than the 8 vertices behind it, so any read of its full length would
    // leave the array. At 20 bytes each the size also exceeds the 32-bit byte width of a D3D11
    // buffer.
    huge.vertices = std::span<const MeshVertex>(kVertices.data(), std::size_t{1} << 28);
    standin::clear_trace();
    const auto refused = r.render(FrameInput{}, huge);
    ASSERT_FALSE(refused);
    // The error names CreateBuffer with E_INVALIDARG although the device was never called, as the
    // empty trace shows.
    EXPECT_EQ(refused.error().detail(), "CreateBuffer hr=0x80070057");
    EXPECT_TRUE(calls("CreateBuffer").empty());
    EXPECT_TRUE(calls("DrawIndexed").empty());
  }
  // The failed creations and the lost frame must not leak a device object either.
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

}  // namespace mesh_test
