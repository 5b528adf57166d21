/*
 * Runs the icon atlas and the icon widget through whole frames of a test harness, from registering
 * the image to the draw commands that come out. In the frame body, ensure registers the atlas
 * through a replaceable hook, and the widget then finds its cell with a static lookup that sees
 * the atlas of the calling thread. A node is drawn with the rectangle solved in the frame before,
 * so tests that inspect commands first need a frame that yields none. The hook counts its calls
 * and can refuse, which shows whether the atlas is built once, retried or left alone.
 */
#include "vesk-welmo-common/icons/icon.hpp"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-theme/icons.hpp"

namespace icon_widget_test {

namespace image_store = welmo_text::image_store;
using namespace vesk_welmo_common::icons;
using welmo_core::context::Context;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::WidgetHarness;

// The four bytes all differ, so a tint with two channels swapped would not compare equal.
constexpr std::uint32_t kTint = 0xFF3366CCu;

// An atlas whose registrations a test counts and may refuse.
struct CountingAtlas {
  // The hook stored here captures this, so a CountingAtlas must stay at the address where it was
  // constructed; a copy would still count into the first object.
  IconAtlas atlas;
  int offered = 0;
  bool refuse = false;
  CountingAtlas() {
    atlas.register_rgba = [this](image_store::ImageStore& store, std::uint32_t w, std::uint32_t h,
                                 std::span<const std::uint8_t> rgba) {
      // Counted before the refusal is decided, so refused offers are included in the total.
      ++offered;
      EXPECT_EQ(w, 512u);
      EXPECT_EQ(h, 512u);
      EXPECT_EQ(rgba.size(), std::size_t{1} << 20);
      // An empty Registered stands for a refusal; the atlas then stays unbuilt and offers its
      // pixels again on the next ensure.
      return refuse ? image_store::Registered{} : register_standalone(store, w, h, rgba);
    };
  }
};

// One icon under a fixed key. Fields changed between frames take effect in the next one, because
// the body reads them through this; the struct must therefore outlive the body and not move.
struct IconFrame {
  WidgetHarness h;
  image_store::ImageStore store = image_store::ImageStore::make();
  CountingAtlas atlas;
  welmo_core::context::Response response;
  AppIcon shown = AppIcon::Lock;
  float size = 16.0f;

  WidgetHarness::Body body() {
    return [this](Context& c) {
      // Has to come before icon in the same frame: the widget looks its cell up among what ensure
      // has published, and would otherwise draw the placeholder.
      atlas.atlas.ensure(store);
      response = icon(c, "lock_ic", shown, kTint, size);
    };
  }
  // Uses the node of the latest response, so at least one frame must have run.
  std::span<const DrawCmd> drawn() { return welmo_testkit::FrameResult(h).slice(response.node); }
};

// Cell coordinates are fractions of the rectangle the store gave the atlas, not of the whole
// texture. Both placements run the same checks, and the second atlas replaces the first as the one
// lookup sees on this thread.
TEST(IconLookup, CellsAreInsetInsideThePublishedRectangle) {
  image_store::ImageStore store = image_store::ImageStore::make();
  welmo_text::atlas::GlyphAtlas glyphs = welmo_text::atlas::GlyphAtlas::make();
  // A placement in a shared page, so the atlas rectangle is not the unit square.
  image_store::ImageStore other = image_store::ImageStore::make();
  (void)other.insert_rgba8(4, 4, std::vector<std::uint8_t>(64, 0));

  struct Case {
    const char* what;
    RegisterRgba reg;
  };
  const Case cases[] = {
      {"standalone", register_standalone},
      {"shared page",
       [&](image_store::ImageStore& s, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> px) {
         (void)s.register_rgba(glyphs, 300, 20, std::vector<std::uint8_t>(300 * 20 * 4, 9));
         // The 300 by 20 image registered just before takes up room in the page, so the atlas has
         // to be placed beside or below it.
         return s.register_rgba(glyphs, w, h, px);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IconAtlas atlas;
    atlas.register_rgba = c.reg;
    atlas.ensure(store);
    ASSERT_TRUE(atlas.built);
    const auto info = store.lookup(atlas.image_id);
    ASSERT_TRUE(info.has_value());
    const welmo_text::atlas::UvRect a = info->uv;
    const float du = a.u_max - a.u_min, dv = a.v_max - a.v_min;

    const IconLookup mark = IconAtlas::lookup(AppIcon::ProductMark);
    ASSERT_TRUE(mark.present);
    EXPECT_EQ(mark.texture, info->texture);
    // The grid is 8 by 8 and this mark sits in column 4, row 6. The inset of 1/1024 is half a
    // texel of the 512 wide image, so the cell spans texels 256.5 to 319.5 across and 384.5 to
    // 447.5 down, which keeps filtering from picking up its neighbours.
    EXPECT_FLOAT_EQ(mark.uv.u_min, a.u_min + (4.0f / 8 + 1.0f / 1024) * du);
    EXPECT_FLOAT_EQ(mark.uv.u_max, a.u_min + (5.0f / 8 - 1.0f / 1024) * du);
    EXPECT_FLOAT_EQ(mark.uv.v_min, a.v_min + (6.0f / 8 + 1.0f / 1024) * dv);
    EXPECT_FLOAT_EQ(mark.uv.v_max, a.v_min + (7.0f / 8 - 1.0f / 1024) * dv);
    // Column 0, row 0: the cell offset vanishes and the half texel inset is all that is left.
    const IconLookup first = IconAtlas::lookup(AppIcon::Dashboard);
    EXPECT_FLOAT_EQ(first.uv.u_min, a.u_min + du / 1024);
    EXPECT_FLOAT_EQ(first.uv.v_min, a.v_min + dv / 1024);
  }
  // Another thread has no atlas of its own.
  std::thread([] { EXPECT_FALSE(IconAtlas::lookup(AppIcon::Lock).present); }).join();
}

TEST(IconLookup, ThemeIconsMapToApplicationIcons) {
  const std::pair<int, AppIcon> cases[] = {
      {0, AppIcon::Info},          {1, AppIcon::Info},         {94, AppIcon::Info},
      {255, AppIcon::Info},        {22, AppIcon::Info},        {92, AppIcon::Info},
      {2, AppIcon::Close},         {93, AppIcon::Close},       {58, AppIcon::FolderOpenAlt},
      {75, AppIcon::DocumentAlt},  {43, AppIcon::Dashboard},   {87, AppIcon::Dashboard},
      {48, AppIcon::Lock},         {23, AppIcon::CheckCircle}, {91, AppIcon::Database},
      {62, AppIcon::Branch},       {81, AppIcon::Warning},     {79, AppIcon::Sliders},
  };
  // The code is kept as an int so that a failure prints a number; streamed as std::uint8_t it
  // would print as a character.
  for (const auto& [theme, app] : cases)
    EXPECT_EQ(theme_icon_to_app_icon(static_cast<std::uint8_t>(theme)), app) << theme;
}

// Sizes under 10 are raised to 10. NaN must end there too, although it compares false with 10 in
// either direction, so a plain test for "smaller than 10" would let it through.
TEST(IconWidget, SizeIsAtLeastTen) {
  const std::pair<float, float> cases[] = {{8.0f, 10.0f}, {10.0f, 10.0f}, {10.5f, 10.5f}, {24.0f, 24.0f},
                                           {NAN, 10.0f},  {-3.0f, 10.0f}};
  for (const auto& [asked, side] : cases) {
    IconFrame f;
    f.size = asked;
    f.h.frame(f.body());
    // One frame is enough here: the solved rectangle can be read as soon as the frame ends, while
    // drawing with it takes one frame more.
    const welmo_core::context::NodeRect* r = f.h.ctx().prev_rect_of(f.response.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->viewport_box[2], side) << asked;
    EXPECT_EQ(r->viewport_box[3], side) << asked;
  }
}

TEST(IconWidget, DrawsTheAtlasCellTinted) {
  IconFrame f;
  f.h.frame(f.body());
  EXPECT_TRUE(f.drawn().empty()) << "no rectangle on the first frame";
  f.h.frame(f.body());
  const std::span<const DrawCmd> cmds = f.drawn();
  ASSERT_EQ(cmds.size(), 1u);
  const DrawCmd& c = cmds[0];
  const IconLookup cell = IconAtlas::lookup(AppIcon::Lock);
  const welmo_core::context::Box& b = f.response.rect;
  EXPECT_EQ(c.flags & welmo_math::draw_cmd::ShadeMode::kMask, welmo_math::draw_cmd::ShadeMode::kImage);
  EXPECT_EQ(c.colour, kTint);
  EXPECT_EQ(c.colour2, cell.texture);
  EXPECT_EQ((std::array{c.extra[0], c.extra[1], c.extra[2], c.extra[3]}),
            (std::array{cell.uv.u_min, cell.uv.v_min, cell.uv.u_max, cell.uv.v_max}));
  // The response holds x, y, width and height, the command holds two corners: an icon of 16 at x,
  // y becomes x, y, x + 16, y + 16. The clip is the same rectangle.
  const std::array<float, 4> rect{b[0], b[1], b[0] + b[2], b[1] + b[3]};
  EXPECT_EQ((std::array{c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]}), rect);
  EXPECT_EQ((std::array{c.clip[0], c.clip[1], c.clip[2], c.clip[3]}), rect);
  EXPECT_EQ(f.atlas.offered, 1);
  f.h.frame(f.body());
  EXPECT_EQ(f.atlas.offered, 1) << "built once";
}

// A refused atlas must not leave a gap: whichever icon was asked for, the theme's Info icon is
// drawn in its rectangle with the same tint.
TEST(IconWidget, RefusedAtlasDrawsThePlaceholderAndRetries) {
  IconFrame f;
  f.atlas.refuse = true;
  // Gives the node its rectangle, so that both frames in the loop can draw.
  f.h.frame(f.body());
  for (AppIcon shown : {AppIcon::Lock, AppIcon::ProductMark}) {
    f.shown = shown;
    f.h.frame(f.body());
    const welmo_core::context::Box& b = f.response.rect;
    std::vector<DrawCmd> want;
    welmo_theme::icons::push_icon(welmo_theme::icons::IconId::Info, {b[0], b[1], b[2], b[3]}, {0, 0, 800, 600},
                                  kTint, 1.0f, want);
    const std::span<const DrawCmd> got = f.drawn();
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    // Whole commands are compared byte by byte, which covers fields this test does not name.
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(DrawCmd)), 0) << "command " << i;
    EXPECT_FALSE(IconAtlas::lookup(shown).present);
  }
  // One offer from the frame before the loop and one from each of the two frames in it.
  EXPECT_EQ(f.atlas.offered, 3) << "offered again every frame";
  EXPECT_FALSE(f.atlas.atlas.built);

  f.atlas.refuse = false;
  // A single frame suffices to recover: ensure runs ahead of the widget and the rectangle is known
  // from the frame before.
  f.h.frame(f.body());
  EXPECT_EQ(f.atlas.offered, 4);
  ASSERT_EQ(f.drawn().size(), 1u);
  EXPECT_EQ(f.drawn()[0].flags & 0xFu, welmo_math::draw_cmd::ShadeMode::kImage);
}

// Releasing the image in the store does not reach the atlas: the next ensure neither registers it
// again nor withdraws the published cell, so the widget goes on drawing with the same texture and
// coordinates.
TEST(IconWidget, ReleasedAtlasKeepsThePreviousTexture) {
  IconFrame f;
  welmo_text::atlas::GlyphAtlas glyphs = welmo_text::atlas::GlyphAtlas::make();
  f.h.frame(f.body());
  const IconLookup before = IconAtlas::lookup(AppIcon::Lock);
  ASSERT_TRUE(before.present);
  ASSERT_TRUE(f.store.release(glyphs, f.atlas.atlas.image_id));
  f.h.frame(f.body());
  const IconLookup after = IconAtlas::lookup(AppIcon::Lock);
  EXPECT_TRUE(after.present);
  EXPECT_EQ(after.texture, before.texture);
  EXPECT_EQ(after.uv, before.uv);
  EXPECT_EQ(f.atlas.offered, 1) << "not built again";
  ASSERT_EQ(f.drawn().size(), 1u);
  EXPECT_EQ(f.drawn()[0].colour2, before.texture);
}

TEST(IconWidget, ZeroWidthNodeDrawsNothing) {
  IconFrame f;
  f.h.frame(f.body());
  f.h.frame(f.body());
  ASSERT_EQ(f.drawn().size(), 1u);
  // The node's solved width is 0 for one frame. A fixed-size leaf does not
  // shrink in the trees the kit builds, so the test sets its size itself.
  f.h.frame([&](Context& c) {
    // The body comes first because it builds this frame's node and stores it in the response; the
    // edits below then override the size it was given.
    f.body()(c);
    c.layout.styles.edit(f.response.node).width = welmo_layout::style::SizeSpec::px(0);
    c.layout.set_measured_size(f.response.node, 0, 16);
    c.layout.mark_dirty(f.response.node);
  });
  const welmo_core::context::NodeRect* r = f.h.ctx().prev_rect_of(f.response.id);
  ASSERT_NE(r, nullptr);
  // Confirms the set-up took effect; without it, the empty draw list below could have another
  // cause.
  ASSERT_EQ(r->rect[2], 0.0f);
  // This frame lays the node out at its normal size again but still draws with the zero width
  // solved before, so the icon returns one frame later.
  f.h.frame(f.body());
  EXPECT_EQ(f.response.rect[2], 0.0f);
  EXPECT_TRUE(f.drawn().empty());
  f.h.frame(f.body());
  EXPECT_EQ(f.drawn().size(), 1u) << "drawn again once it has a size";
}

}  // namespace icon_widget_test
