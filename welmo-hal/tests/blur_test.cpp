#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "standin_calls.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace blur_test {

namespace standin = oslayer::d3d11::standin;
using standin::Script;
using welmo_hal::d3d11::D3d11Backend;
using welmo_hal::backend::FrameInput;
using welmo_hal::backend::KawaseParams;
using welmo_hal::backend::MeshLayer;
using welmo_hal::helpers::PixelRect;
using welmo_hal_test::calls;
using welmo_math::draw_cmd::DrawCmd;

constexpr std::uint32_t kBackdrop = 0x400, kMarker = 0x100000;

auto headless(std::uint32_t w = 400, std::uint32_t h = 200) {
  return welmo_hal::d3d11::create_d3d11_backend(false, nullptr, w, h);
}

DrawCmd panel(float x0, float y0, float x1, float y1, std::uint32_t flags = kBackdrop) {
  DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  c.clip[2] = 1e6f;
  c.clip[3] = 1e6f;
  c.colour = 0xFFFFFFFFu;
  c.colour2 = 0xFFFFFFFFu;
  c.flags = flags;
  c.extra[2] = 1;
  c.extra[3] = 1;
  return c;
}

// A backdrop panel that only needs the unblurred copy.
DrawCmd sharp_panel(float x0, float y0, float x1, float y1) {
  DrawCmd c = panel(x0, y0, x1, y1, kBackdrop | kMarker);
  c.colour = 0x10000000u;
  c.colour2 = 0x28FFFFFFu;
  return c;
}

void set_strength(D3d11Backend& r, float b) {
  welmo_hal::backend::GlassParams p = welmo_hal::backend::kDefaultGlassParams;
  p[7] = b;
  r.set_glass_params(p);
}

// Draws the list with whole-target damage, so that no frame is skipped.
void draw(D3d11Backend& r, std::span<const DrawCmd> list, const MeshLayer& meshes = MeshLayer{}) {
  static const PixelRect damage[] = {{0, 0, 4096, 4096}};
  FrameInput f;
  f.commands = list;
  f.damage = damage;
  standin::clear_trace();
  const auto drawn = r.render(f, meshes);
  ASSERT_TRUE(drawn) << drawn.error().text();
}

TEST(HalBlur, GroupsEndWhereClippedBoxesOverlapOrTheKindChanges) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  struct Case {
    const char* name;
    std::vector<DrawCmd> list;
    std::uint32_t passes, copies, limit;
  };
  std::vector<DrawCmd> six_with_sharp, seven;
  for (int i = 0; i < 6; ++i) {
    six_with_sharp.push_back(sharp_panel(300, 10.0f + i, 320, 20.0f + i));
    six_with_sharp.push_back(panel(10.0f + i, 10, 60.0f + i, 60));
  }
  for (int i = 0; i < 7; ++i) seven.push_back(panel(10.0f + i, 10, 60.0f + i, 60));
  const Case cases[] = {
      {"overlapping pair", {panel(10, 10, 60, 60), panel(40, 40, 90, 90)}, 6, 2, 0},
      {"disjoint pair", {panel(10, 10, 60, 60), panel(100, 10, 150, 60)}, 3, 1, 0},
      {"touching edges do not overlap", {panel(10, 10, 60, 60), panel(60, 10, 110, 60)}, 3, 1, 0},
      {"blurred then unblurred", {panel(10, 10, 60, 60), sharp_panel(100, 10, 150, 60)}, 3, 2, 0},
      // Unblurred groups never count towards the six (but once six are
      // blurred, no further group of either kind is made).
      {"six blurred among unblurred", six_with_sharp, 18, 12, 0},
      {"a seventh blurred group", seven, 18, 6, 1},
  };
  draw(r, {});  // the atlases take their size
  for (const Case& c : cases) {
    draw(r, c.list);
    EXPECT_EQ(r.frame_stats().blur_passes, c.passes) << c.name;
    EXPECT_EQ(calls("Draw").size(), c.passes) << c.name;
    EXPECT_EQ(calls("CopySubresourceRegion").size(), c.copies) << c.name;
    EXPECT_EQ(r.frame_stats().group_limit_reached, c.limit) << c.name;
    r.blur().invalidate();
  }
}

TEST(HalBlur, FivePassesOnlyForADeepGroupOnALargeTarget) {
  standin::Session s;
  struct Case {
    std::uint32_t w, h;
    float strength;
    std::uint32_t flags;
    std::uint32_t passes;
  } cases[] = {
      {1920, 1080, 1.5f, kBackdrop | kMarker, 5},
      {1280, 720, 1.5f, kBackdrop | kMarker, 3},
      {1281, 720, 1.5f, kBackdrop | kMarker, 5},
      {1920, 1080, 1.5f, kBackdrop, 3},
      {1920, 1080, 1.3f, kBackdrop | kMarker, 3},
  };
  for (const Case& c : cases) {
    auto b = headless(c.w, c.h);
    ASSERT_TRUE(b);
    set_strength(**b, c.strength);
    const DrawCmd list[] = {panel(100, 100, 300, 300, c.flags)};
    draw(**b, list);
    EXPECT_EQ((*b)->frame_stats().blur_passes, c.passes) << c.w << "x" << c.h << " " << c.strength;
    EXPECT_EQ((*b)->blur().deep, (c.flags & kMarker) != 0 && c.strength > 1.35f ? 1 : 0);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

TEST(HalBlur, LevelsParamsAndScissorsFollowTheTargetAndTheRegion) {
  standin::Session s;
  auto b = headless(400, 200);
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  set_strength(r, 1.0f);
  draw(r, {});  // the atlases take their size
  const DrawCmd list[] = {panel(100, 50, 150, 90)};
  draw(r, list);
  ASSERT_EQ(welmo_hal::helpers::backdrop_region(list, 1.0f, 400, 200), (PixelRect{76, 26, 174, 114}));

  std::vector<std::string> made;
  for (const auto& c : calls("CreateTexture2D")) made.push_back(c.args.substr(0, c.args.find(", mips")));
  EXPECT_EQ(made, (std::vector<std::string>{"400x200, format 87", "200x100, format 87", "100x50, format 87",
                                            "50x25, format 87"}));
  struct Expected {
    float half[2], offset;
    std::uint32_t flags;
    float vibrancy;
  } expected[4] = {{{1 / 400.0f, 1 / 200.0f}, 1.0f, 1, 1.0f},
                   {{1 / 200.0f, 1 / 100.0f}, 1.5f, 0, 1.0f},
                   {{1 / 100.0f, 1 / 50.0f}, 1.5f, 2, 1.08f},
                   {{1 / 50.0f, 1 / 25.0f}, 1.5f, 0, 1.0f}};
  for (int k = 0; k < 4; ++k) {
    KawaseParams p{};
    const auto bytes = standin::resource_bytes(r.blur().level_params[k].get());
    ASSERT_EQ(bytes.size(), sizeof p);
    std::memcpy(&p, bytes.data(), sizeof p);
    EXPECT_EQ(p.half_pixel[0], expected[k].half[0]) << k;
    EXPECT_EQ(p.half_pixel[1], expected[k].half[1]) << k;
    EXPECT_EQ(p.offset, expected[k].offset) << k;
    EXPECT_EQ(p.flags, expected[k].flags) << k;
    EXPECT_EQ(p.velocity[0], 0.0f);
    EXPECT_EQ(p.aniso_ratio, 1.0f);
    EXPECT_EQ(p.vibrancy_sat, expected[k].vibrancy) << k;
  }
  for (const auto& c : calls("CreateBuffer")) EXPECT_EQ(c.args, "32 B, usage 1, bind 0x4, cpu 0x0, misc 0x0, stride 0, data");

  // Down into level 1 and 2, up into level 1: each pass scissored to the
  // region at its level plus 4 texels.
  std::vector<std::string> scissors;
  for (const auto& c : calls("RSSetScissorRects")) scissors.push_back(c.args);
  EXPECT_EQ(scissors, (std::vector<std::string>{"1 (34,9)-(91,61)", "1 (15,2)-(48,33)", "1 (34,9)-(91,61)"}));
  ASSERT_EQ(calls("CopySubresourceRegion").size(), 1u);
  EXPECT_TRUE(calls("CopySubresourceRegion")[0].args.ends_with("box (76,26)-(174,114)"));

  // A panel in the corner: the margins stop at the level's edge.
  const DrawCmd corner[] = {panel(0, 0, 10, 10)};
  draw(r, corner);
  scissors.clear();
  for (const auto& c : calls("RSSetScissorRects")) scissors.push_back(c.args);
  EXPECT_EQ(scissors, (std::vector<std::string>{"1 (0,0)-(21,21)", "1 (0,0)-(13,13)", "1 (0,0)-(21,21)"}));

  // The same strength and size keep the level objects.
  draw(r, corner);
  EXPECT_TRUE(calls("CreateBuffer").empty());
  EXPECT_TRUE(calls("CreateTexture2D").empty());
}

TEST(HalBlur, ACachedBlurIsReusedOnlyWhileLevelOneStillHoldsIt) {
  standin::Session s;
  auto b = headless();
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  set_strength(r, 1.0f);
  const DrawCmd one[] = {panel(10, 10, 60, 60)};
  draw(r, one);
  EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  draw(r, one);
  EXPECT_EQ(r.frame_stats().blur_passes, 0u);
  EXPECT_EQ(r.frame_stats().blur_cache_hits, 1u);

  // A spread that clamps to the same strength keeps the cache; a new one
  // forgets it.
  set_strength(r, 1.0f);
  draw(r, one);
  EXPECT_EQ(r.frame_stats().blur_cache_hits, 1u);
  set_strength(r, 1.2f);
  draw(r, one);
  EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  EXPECT_EQ(r.frame_stats().blur_cache_hits, 0u);

  // Two groups. The first is the panel level 1 still holds: a hit. The
  // second is blurred, so level 1 ends the frame holding its blur, and next
  // frame the first group's key no longer names what is there; once the
  // first is blurred again, neither does the second's.
  const DrawCmd two[] = {panel(10, 10, 60, 60), panel(40, 40, 90, 90)};
  draw(r, two);
  EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  EXPECT_EQ(r.frame_stats().blur_cache_hits, 1u);
  draw(r, two);
  EXPECT_EQ(r.frame_stats().blur_passes, 6u);
  EXPECT_EQ(r.frame_stats().blur_cache_hits, 0u);

  // A frame without glass forgets the cache.
  const DrawCmd none[] = {panel(10, 10, 60, 60, 0)};
  draw(r, none);
  draw(r, one);
  EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  // Anything beneath the group that changes is a new key.
  const DrawCmd beneath[] = {panel(20, 20, 30, 30, 0), panel(10, 10, 60, 60)};
  draw(r, beneath);
  EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  draw(r, beneath);
  EXPECT_EQ(r.frame_stats().blur_passes, 0u);
}

TEST(HalBlur, TheMeshSplitIsDrawnInItsPlaceWithinTheWalk) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const std::vector<welmo_math::mesh::MeshVertex> vertices(3);
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 1, 2};
    welmo_math::mesh::MeshItem m0{0, 3, 0, 3, {0, 0, 400, 200}, 0, 0};
    welmo_math::mesh::MeshItem m1{0, 3, 3, 3, {0, 0, 200, 200}, 0, 0};  // another clip: drawn apart
    const welmo_math::mesh::MeshItem records[] = {m0, m1};
    MeshLayer layer;
    layer.mode = MeshLayer::kShort;
    layer.records = records;
    layer.vertices = vertices;
    layer.indices = indices;
    layer.split_meshes = 1;
    layer.split_primitives = 1;
    const DrawCmd list[] = {panel(0, 0, 20, 20, 0), panel(10, 10, 60, 60)};
    draw(r, list, layer);
    std::vector<std::string> order;
    for (const auto& c : standin::trace())
      if (c.method == "DrawInstanced" || c.method == "DrawIndexed" || c.method == "Draw") order.push_back(c.method);
    EXPECT_EQ(order, (std::vector<std::string>{"DrawInstanced", "DrawIndexed", "Draw", "Draw", "Draw",
                                               "DrawInstanced", "DrawIndexed"}));
    EXPECT_EQ(r.frame_stats().draw_calls, 5u);  // two primitive draws and three passes
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

TEST(HalBlur, AFailedLevelObjectEndsTheFrameBeforeAnythingIsDrawn) {
  standin::Session s;
  {
    auto b = headless();
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    const DrawCmd list[] = {panel(10, 10, 60, 60)};
    FrameInput f;
    f.commands = list;
    for (const char* method : {"CreateRenderTargetView", "CreateTexture2D", "CreateShaderResourceView"}) {
      standin::arm(method, Script().pass().fail(oslayer::com::E_FAIL));
      standin::clear_trace();
      const auto drawn = r.render_frame(f);
      ASSERT_FALSE(drawn) << method;
      const std::string call = std::string_view(method) == "CreateRenderTargetView"   ? "CreateRTV"
                               : std::string_view(method) == "CreateTexture2D" ? "CreateTexture2D"
                                                                               : "CreateSRV";
      EXPECT_EQ(drawn.error().detail(), call + "(kawase) hr=0x80004005");
      EXPECT_TRUE(calls("DrawInstanced").empty());
      EXPECT_TRUE(calls("Draw").empty());
      EXPECT_FALSE(r.blur().level0);
      standin::disarm_all();
    }
    ASSERT_TRUE(r.render_frame(f));
    EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

TEST(HalBlur, EachViewportKeepsItsOwnBlurState) {
  standin::Session s;
  {
    auto b = welmo_hal::d3d11::create_d3d11_backend(true, reinterpret_cast<oslayer::d3d11::HWND>(0x1234), 400, 200);
    ASSERT_TRUE(b);
    D3d11Backend& r = **b;
    welmo_hal::backend::SurfaceHandle win;
    win.kind = welmo_hal::backend::SurfaceHandle::kWindow;
    win.window = 0x5678;
    ASSERT_TRUE(r.create_viewport(9, win, 120, 80));
    const DrawCmd list[] = {panel(10, 10, 60, 60)};
    FrameInput f;
    f.commands = list;
    ASSERT_TRUE(r.render_viewport(9, f, MeshLayer{}));
    EXPECT_EQ(r.frame_stats().blur_passes, 3u);
    EXPECT_FALSE(r.blur().level0);  // the window's state is untouched
    const auto* v = r.find_viewport(9);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->blur.level0);
    oslayer::d3d11::D3D11_TEXTURE2D_DESC desc{};
    v->blur.level0->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 120u);
    ASSERT_TRUE(r.render_viewport(9, f, MeshLayer{}));
    EXPECT_EQ(r.frame_stats().blur_cache_hits, 1u);

    // A resize drops the viewport's level textures; the next frame makes them at the new size.
    ASSERT_TRUE(r.resize_viewport(9, 60, 40));
    EXPECT_FALSE(r.find_viewport(9)->blur.level0);
    ASSERT_TRUE(r.render_viewport(9, f, MeshLayer{}));
    EXPECT_EQ(r.frame_stats().blur_passes, 3u);
    r.find_viewport(9)->blur.level0->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 60u);
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

TEST(HalBlur, AMultisampledTargetIsResolvedIntoTheUnblurredCopy) {
  standin::Session s;
  auto b = welmo_hal::d3d11::create_d3d11_backend(true, reinterpret_cast<oslayer::d3d11::HWND>(0x1234), 400, 200);
  ASSERT_TRUE(b);
  D3d11Backend& r = **b;
  r.set_msaa(1);
  ASSERT_EQ(r.sample_count(), 4u);
  const std::vector<welmo_math::mesh::MeshVertex> vertices(3);
  const std::vector<std::uint32_t> indices = {0, 1, 2};
  const welmo_math::mesh::MeshItem records[] = {{0, 3, 0, 3, {0, 0, 400, 200}, 0, 0}};
  MeshLayer layer;  // multisampling is used for frames with meshes
  layer.mode = MeshLayer::kShort;
  layer.records = records;
  layer.vertices = vertices;
  layer.indices = indices;
  const DrawCmd list[] = {panel(10, 10, 60, 60)};
  draw(r, list, layer);
  EXPECT_EQ(r.frame_stats().blur_passes, 3u);
  const std::string level0 = "#" + std::to_string(standin::object_id(r.blur().level0.get())) + ",";
  for (const auto& c : calls("CopySubresourceRegion")) EXPECT_FALSE(c.args.starts_with(level0)) << c.args;
  std::size_t resolves = 0;
  for (const auto& c : calls("ResolveSubresource")) resolves += c.args.starts_with(level0);
  EXPECT_EQ(resolves, 1u);
}

}  // namespace blur_test
