// The image view: the fit table, box sizes, tiling bounds, the missing and
// retry states, a disabled interactive view, and the skeleton.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "welmo-math/draw_cmd.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/image_view.hpp"

namespace image_view_test {

using namespace welmo_widgets::image_view;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::basic::ImageRegistry;
using welmo_widgets::basic::ImageSource;
namespace draw_cmd = welmo_math::draw_cmd;

// The uv range covers the whole texture, and w and h are the natural size that the fit modes work
// from.
ImageSource atlas(std::uint32_t w, std::uint32_t h) {
  ImageSource s;
  s.tag = ImageSource::Tag::Atlas;
  s.atlas = {w, h, {0, 0, 1, 1}};
  return s;
}
// The source keeps a pointer to the registry, so the registry must outlive every frame that draws
// it.
ImageSource registered(const ImageRegistry& reg, std::uint32_t key) {
  ImageSource s;
  s.tag = ImageSource::Tag::Registered;
  s.image = {key, &reg};
  return s;
}

// Copies the node's commands out of the frame's slice, so the caller can keep them as an ordinary
// vector.
std::vector<draw_cmd::DrawCmd> commands(const welmo_testkit::FrameResult& r, std::uint32_t node) {
  const auto s = r.slice(node);
  return {s.begin(), s.end()};
}

TEST(FitImageRect, Table) {
  const std::array<float, 4> box{0, 0, 100, 100};
  const std::array<float, 4> uv{0, 0, 1, 1};
  struct Case {
    const char* name;
    std::uint32_t w, h;
    ImageFit fit;
    std::array<float, 4> rect, uv;
  };
  // Contain scales 200 by 100 down by half and centres it: (100 - 50) / 2 = 25. Cover keeps the
  // box and shows 100 of the 200 pixels, so u runs from 0.25 to 0.75. None keeps the natural size,
  // which puts x at (100 - 200) / 2 = -50. ScaleDown never enlarges, so a 50 by 50 image sits at
  // 25, 25. A zero side has no ratio to work with, so box and uv come back as given.
  const std::vector<Case> cases = {
      {"contain", 200, 100, ImageFit::Contain, {0, 25, 100, 50}, uv},
      {"cover crops a quarter each side", 200, 100, ImageFit::Cover, box, {0.25f, 0, 0.75f, 1}},
      {"cover of a tall image crops v", 100, 200, ImageFit::Cover, box, {0, 0.25f, 1, 0.75f}},
      {"none overflows", 200, 100, ImageFit::None, {-50, 0, 200, 100}, uv},
      {"scale down of a big image is contain", 200, 100, ImageFit::ScaleDown, {0, 25, 100, 50}, uv},
      {"scale down of a small image is natural", 50, 50, ImageFit::ScaleDown, {25, 25, 50, 50}, uv},
      {"fill", 200, 100, ImageFit::Fill, box, uv},
      {"zero side unchanged", 0, 100, ImageFit::Contain, box, uv},
  };
  for (const Case& c : cases) {
    const FittedImage f = fit_image_rect(box, c.w, c.h, uv, c.fit);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(f.rect[i], c.rect[i]) << c.name << " rect " << i;
      EXPECT_FLOAT_EQ(f.uv[i], c.uv[i]) << c.name << " uv " << i;
    }
  }
  const FittedImage bad = fit_image_rect({0, 0, std::numeric_limits<float>::quiet_NaN(), 10}, 4, 4, uv,
                                         ImageFit::Contain);
  // NaN never compares equal, not even to itself, so the pass-through has to be checked with
  // isnan.
  EXPECT_TRUE(std::isnan(bad.rect[2]));
}

TEST(ImageView, BadSidesBecomeSixtyFourAndMinimumsFollowTheSide) {
  for (const float w : {0.0f, -5.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    WidgetHarness h;
    const WidgetHarness::Body body = [&](Context& c) {
      (void)image_view(c, h.theme(), "img", atlas(4, 4), w, 20, ImageFit::Contain, kNoTint, 0, h.engine());
    };
    h.frame(body);
    // The rectangle lookup answers for the previous layout, so the body runs twice before it is
    // read. The view is the last node the body adds, hence size() - 1 as its index.
    h.frame(body);
    const auto* r = h.ctx().prev_rect_of(h.ctx().nodes[h.ctx().nodes.size() - 1].id);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->rect[2], 64.0f) << w;
  }
  WidgetHarness h;
  h.frame([&](Context& c) {
    (void)image_view(c, h.theme(), "a", atlas(4, 4), 10, 40, ImageFit::Contain, kNoTint, 0, h.engine());
  });
  const auto& st = h.ctx().layout.styles[h.ctx().nodes.size() - 1];
  // The minimum is the side itself up to 16 and no more than that: a width of 10 keeps 10, a
  // height of 40 gives 16.
  EXPECT_FLOAT_EQ(st.min_width, 10.0f);
  EXPECT_FLOAT_EQ(st.min_height, 16.0f);
}

TEST(ImageView, TilesAreBoundedAndCarryTextureAndUv) {
  HarnessOptions o;
  // The window has to be wider than the view's 1000 pixels, or the row of tiles could be cut short
  // by the window instead of by the limit under test.
  o.width = 1200;
  WidgetHarness h(o);
  const WidgetHarness::Body body = [&](Context& c) {
    (void)image_view(c, h.theme(), "tile", atlas(1, 1), 1000, 8, ImageFit::Tile, kNoTint, 0, h.engine());
  };
  h.frame(body);
  const auto r = h.frame(body);
  const auto node = static_cast<std::uint32_t>(h.ctx().nodes.size() - 1);
  const auto cmds = commands(r, node);
  // Tiles are 8 pixels wide here, so 1000 pixels would need 125 of them; the limit leaves 64 in
  // the single 8 pixel row.
  ASSERT_EQ(cmds.size(), 64u) << "at most 64 columns";
  for (const auto& c : cmds) {
    EXPECT_EQ(c.flags, draw_cmd::ShadeMode::kImage);
    EXPECT_FLOAT_EQ(c.bounds[2] - c.bounds[0], 8.0f);
    EXPECT_FLOAT_EQ(c.bounds[3] - c.bounds[1], 8.0f);
    EXPECT_EQ(c.colour2, 0u) << "the atlas texture";
    EXPECT_FLOAT_EQ(c.extra[2], 1.0f);
  }

  ImageRegistry reg;
  // The key 7 and the texture number differ on purpose of the check below, which can then tell
  // which of the two reached the command.
  reg.entries[7] = {{0.5f, 0.5f, 0.75f, 1.0f}, 0x40000001u, 20, 10};
  WidgetHarness h2;
  const WidgetHarness::Body one = [&](Context& c) {
    (void)image_view(c, h2.theme(), "reg", registered(reg, 7), 40, 40, ImageFit::Fill, kNoTint, 0, h2.engine());
  };
  h2.frame(one);
  const auto r2 = h2.frame(one);
  const auto c2 = commands(r2, static_cast<std::uint32_t>(h2.ctx().nodes.size() - 1));
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(c2[0].colour2, 0x40000001u) << "the texture number, not the key";
  // The entry's own uv range travels in extra, so a registered image draws only its part of the
  // texture.
  EXPECT_FLOAT_EQ(c2[0].extra[0], 0.5f);
  EXPECT_FLOAT_EQ(c2[0].extra[3], 1.0f);
}

TEST(ImageView, MissingWithRetryIsAButtonThatReportsRetry) {
  WidgetHarness h;
  // Nothing is registered, so looking up key 3 fails and the view goes into its missing state.
  ImageRegistry reg;
  int retries = 0;
  ImageViewOptions o;
  o.retry = true;
  // The options are captured by reference, so switching retry off further down takes effect in the
  // next frame with the same body.
  const WidgetHarness::Body body = [&](Context& c) {
    const auto r = image_view_with(c, h.theme(), "gone", registered(reg, 3), {false, 80}, {false, 80}, 16, 16, o,
                                   h.engine());
    if (r.retry_clicked) ++retries;
  };
  h.frame(body);
  const auto r = h.frame(body);
  const auto node = static_cast<std::uint32_t>(h.ctx().nodes.size() - 1);
  EXPECT_EQ(h.ctx().nodes[node].kind, WidgetKind::Button);
  EXPECT_FALSE(commands(r, node).empty()) << "placeholder and retry icons";
  const auto c = h.centre(h.ctx().nodes[node].id);
  ASSERT_TRUE(c);
  h.click(body, (*c)[0], (*c)[1]);
  EXPECT_EQ(retries, 1);

  o.retry = false;
  h.frame(body);
  EXPECT_EQ(h.ctx().nodes[node].kind, WidgetKind::Custom) << "no retry: not interactive";
}

TEST(ImageView, InteractiveInADisabledScopeIsADisabledCustomNode) {
  WidgetHarness h;
  ImageViewOptions o;
  o.interactive = true;
  h.frame([&](Context& c) {
    // The pushed 0 disables whatever is added until the matching pop, and it wins over the
    // interactive option. Push and pop must balance within the body.
    c.enabled_stack.push_back(0);
    (void)image_view_with(c, h.theme(), "off", atlas(4, 4), {false, 30}, {false, 30}, 16, 16, o, h.engine());
    c.enabled_stack.pop_back();
  });
  const auto& n = h.ctx().nodes.back();
  EXPECT_EQ(n.kind, WidgetKind::Custom);
  EXPECT_EQ(n.disabled, 1);
  EXPECT_EQ(n.border_width, 0.0f);
}

TEST(ImageView, SkeletonShimmersAndRestsUnderReducedMotion) {
  ImageRegistry reg;
  ImageViewOptions o;
  // The key is not in the registry, yet loading takes precedence: the view draws the skeleton and
  // not the missing-image placeholder.
  o.loading = true;
  {
    HarnessOptions ho;
    ho.reduced_motion = true;
    WidgetHarness h(ho);
    const WidgetHarness::Body body = [&](Context& c) {
      (void)image_view_with(c, h.theme(), "sk", registered(reg, 1), {false, 100}, {false, 40}, 16, 16, o, h.engine());
    };
    h.frame(body);
    const auto r = h.frame(body);
    const auto cmds = commands(r, static_cast<std::uint32_t>(h.ctx().nodes.size() - 1));
    ASSERT_EQ(cmds.size(), 2u) << "the well and the band; no placeholder";
    const float box_x = cmds[0].bounds[0];
    const float bw = 42.0f;  // 0.42 x 100
    // The band's path starts one band width left of the box and is 2 * 42 + 100 = 184 long. At
    // rest the band stands halfway, so its left edge is at 92 - 42 = 50 from the box.
    EXPECT_NEAR(cmds[1].bounds[0], box_x + (2 * bw + 100) * 0.5f - bw, 0.01f);
    EXPECT_FALSE(r.repaint_requested());
  }
  WidgetHarness h;
  const WidgetHarness::Body body = [&](Context& c) {
    (void)image_view_with(c, h.theme(), "sk", registered(reg, 1), {false, 100}, {false, 40}, 16, 16, o, h.engine());
  };
  h.frame(body);
  // With motion allowed the shimmer must ask for another frame each time, or the band would stop
  // moving.
  EXPECT_TRUE(h.frame(body).repaint_requested());
}

}  // namespace image_view_test
