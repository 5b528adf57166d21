/*
 * Checks how shared visual helpers turn theme values and widget state into node fields, styles and
 * draw commands. Bodies run inside harness frames, and springs live in the context under an id, so
 * an animation continues from one frame to the next. Tests therefore change a captured flag, run
 * more frames and read the result. Node indices and commands belong to the frame that made them.
 */
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "welmo-core/style_hash.hpp"
#include "welmo-math/color.hpp"
#include "welmo-testkit/demo_button.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace visuals_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// Position and size, while the bounds of draw commands hold left, top, right and bottom edges. The
// width is therefore read directly here but as a difference there.
constexpr Box kRect{100, 100, 80, 30};

// Returns the index in the node list, which is valid for the frame being built.
std::uint32_t add_node(Context& c, const char* label) {
  welmo_core::context::LeafOptions o;
  o.kind = welmo_core::context::WidgetKind::Button;
  o.interactive = 1;
  o.focusable = 1;
  welmo_layout::types::BuiltinTextSizer m;
  return c.add_leaf(std::nullopt, label, o, m).node;
}

TEST(SetNodeFill, GlassGroupBecomesGradientRimShadowAndBits) {
  WidgetHarness h;
  welmo_theme::tokens::GlassSurface g{0xFF101010u, 0xFF202020u, 0x80FFFFFFu, 0x40000000u, 6.0f, 2.0f, 90, 0};
  h.frame([&](Context& c) {
    const auto n = add_node(c, "a");
    set_node_fill(c, n, g, {1, 2, 3, 4}, true);
    // A reference into the node list. The next node added may move the list, so it is not used
    // after that point.
    const auto& node = c.nodes[n];
    EXPECT_EQ(node.fill_colour, g.fill_top);
    EXPECT_EQ(node.border_colour, g.rim_zenith);
    EXPECT_EQ(node.border_width, 1.0f);
    EXPECT_EQ(node.paint_flags, kNodeFill | kNodeFocusRing);
    const auto& st = c.style_of(node);
    EXPECT_EQ(st.gradient_enabled, 1);
    EXPECT_EQ(st.gradient_colour, g.fill_bottom);
    // 90 degrees in radians, which runs the gradient from the top colour to the bottom one.
    EXPECT_FLOAT_EQ(st.gradient_angle, 1.5707964f);
    EXPECT_EQ(st.third_colour, g.rim_nadir);
    EXPECT_EQ(st.corner_radii, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(st.shadow_blur, 6.0f);
    EXPECT_EQ(st.shadow_offset, (std::array<float, 2>{0, 2}));
    // A shadow alpha of 90 is 0x5A, placed in the top byte over black.
    EXPECT_EQ(st.shadow_colour, 0x5A000000u);

    // No shadow without a blur or an alpha; no ring unfocused.
    g.shadow_alpha = 0;
    const auto m = add_node(c, "b");
    set_node_fill(c, m, g, {}, false);
    EXPECT_EQ(c.nodes[m].paint_flags, kNodeFill);
    EXPECT_EQ(c.style_of(c.nodes[m]).shadow_blur, 0.0f);
    set_node_fill(c, 9999, g, {}, false);  // out of range: nothing
  });
}

// Copies the commands, so they can be kept and compared after later frames have replaced the
// result.
std::vector<welmo_math::draw_cmd::DrawCmd> cmds_of(const welmo_testkit::FrameResult& r, std::uint32_t node) {
  const auto s = r.slice(node);
  return {s.begin(), s.end()};
}

TEST(FocusEmphasis, DesktopOnlyTogglesTheRingBit) {
  WidgetHarness h;
  bool focused = true;
  std::uint32_t node = 0;
  const WidgetHarness::Body body = [&](Context& c) {
    node = add_node(c, "a");
    focus_emphasis(c, h.theme(), 7, node, kRect, 4.0f, focused);
  };
  auto r = h.frame(body);
  EXPECT_EQ(r.nodes()[node].paint_flags, kNodeFocusRing);
  EXPECT_TRUE(r.slice(node).empty());
  // No spring may even be created for the id off the TV form factor; otherwise each focusable
  // widget would carry state it does not use.
  EXPECT_FALSE(h.ctx().springs.is_settled(7, kFocusScaleChannel).exists);
  focused = false;
  r = h.frame(body);
  EXPECT_EQ(r.nodes()[node].paint_flags, 0u);
}

TEST(FocusEmphasis, TvGrowsGlowsAndShrinksAwayAfterFocusLeaves) {
  HarnessOptions o;
  o.form_factor = 3;
  WidgetHarness h(o);
  bool focused = true;
  std::uint32_t node = 0;
  const WidgetHarness::Body body = [&](Context& c) {
    node = add_node(c, "a");
    c.nodes[node].fill_colour = 0xFF333333u;
    focus_emphasis(c, h.theme(), 7, node, kRect, 4.0f, focused);
  };
  // The spring starts at its target, so a widget focused from its first
  // frame shows the full glow at once.
  auto r = h.frame(body);
  const auto& n = r.nodes()[node];
  EXPECT_TRUE(n.paint_flags & kNodeFocusRing);
  EXPECT_TRUE(n.paint_flags & kNodeLifted);
  EXPECT_EQ(n.border_width, 2.0f);
  EXPECT_EQ(n.border_colour, h.theme().accent_glacial);
  auto cmds = cmds_of(r, node);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].flags, 0x2800u);
  // A theme scale of 1 or less would give no growth, so 1.05 takes its place.
  const float target = h.theme().tv_focus_scale > 1 ? h.theme().tv_focus_scale : 1.05f;
  // Growth is about the centre, so each side moves by half. At 1.05 an 80 wide box gains 4 px and
  // its left edge goes from 100 to 98.
  EXPECT_NEAR(cmds[0].bounds[0], kRect[0] - (target - 1) * kRect[2] / 2, 1e-3f);
  EXPECT_EQ(cmds[0].clip[2], 800.0f);
  EXPECT_EQ(cmds[0].value3, welmo_math::color::scale_alpha(h.theme().accent_glacial, 0.9f));
  EXPECT_EQ(cmds[0].extra[0], 2.0f);

  focused = false;
  float last_width = cmds[0].bounds[2] - cmds[0].bounds[0];
  int glow_frames = 0;
  for (int i = 0; i < 240; ++i) {
    r = h.frame(body);
    // The lifted flag ends with focus at once, while the glow goes on until its spring is almost
    // at rest.
    EXPECT_FALSE(r.nodes()[node].paint_flags & kNodeLifted);
    cmds = cmds_of(r, node);
    if (cmds.empty()) break;
    ++glow_frames;
    const float w = cmds[0].bounds[2] - cmds[0].bounds[0];
    // The width may only shrink. A spring that overshoots and grows again would fail here.
    EXPECT_LE(w, last_width + 1e-3f);
    last_width = w;
  }
  // Several frames of glow show that it shrinks away instead of vanishing in one step.
  EXPECT_GT(glow_frames, 2);
  EXPECT_TRUE(cmds_of(r, node).empty());
  // The last glow drawn is within one percent of the resting size, under 1 px for this box, so its
  // end is not seen as a jump.
  const float scale_left = (last_width / kRect[2]) - 1.0f;
  EXPECT_LE(std::fabs(scale_left), 0.01f);
  h.settle(body);
}

// Holds the inputs that change between frames. The body captures the address of this object, so it
// must stay in place and outlive the body; tests set the flags and the next frame sees them.
struct PressRun {
  WidgetHarness& h;
  bool pressed = false;
  bool released = false;
  std::uint8_t bit = 0;
  std::uint32_t node = 0;
  WidgetHarness::Body body() {
    return [this](Context& c) {
      node = add_node(c, "p");
      Response r;
      r.layout_box = kRect;
      press_highlight(c, h.theme(), 11, node, kRect, {0, 0, 800, 600}, {4, 4, 4, 4}, 0xFF3366CCu, pressed, released,
                      r, bit);
    };
  }
};

TEST(PressHighlight, AClickShorterThanAFrameShowsForAtLeast85ms) {
  WidgetHarness h;
  PressRun p{h};
  const auto body = p.body();
  h.hover(170, 110);  // right of centre, above it
  // Press and release fell between two frames, so pressed is never seen as true and the release
  // alone has to start the highlight.
  p.released = true;
  auto r = h.frame(body);
  p.released = false;
  int frames = 0;
  std::vector<welmo_math::draw_cmd::DrawCmd> first = cmds_of(r, p.node);
  // The cap ends the loop if the highlight never fades. At 120 frames a second, 85 ms needs at
  // least 11 frames.
  while (!cmds_of(r, p.node).empty() && frames < 1000) {
    ++frames;
    r = h.frame(body);
  }
  EXPECT_GE(frames / 120.0, 0.085);
  EXPECT_LT(frames, 1000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].flags, 0x42u);
  // Offset from the centre (140, 115) in half sizes: (170 - 140) / 40 = 0.75 across and (110 -
  // 115) / 15 = -1/3 down.
  EXPECT_NEAR(first[0].extra[1], 0.75f, 1e-5f);
  EXPECT_NEAR(first[0].extra[2], -1.0f / 3.0f, 1e-5f);
  EXPECT_GT(first[0].colour >> 24, 0u);
  // The base is the tint whitened: each byte c 56 + 200 255 + 128 >> 8.
  EXPECT_EQ(first[0].colour & 0xFFFFFFu, welmo_math::color::mix_rgba8(0xFF3366CCu, 0xFFFFFFFFu, 200) & 0xFFFFFFu);
  // Once faded it must stop asking for repaints, or an idle window would keep drawing.
  EXPECT_FALSE(h.settle(body).repaint_requested());
}

TEST(PressHighlight, HeldPressDrawsTheStrongKindAndReducedMotionStopsAtRelease) {
  HarnessOptions o;
  o.reduced_motion = true;
  WidgetHarness h(o);
  PressRun p{h};
  p.bit = 1;
  const auto body = p.body();
  h.hover(0, 0);  // outside: no offset
  p.pressed = true;
  auto r = h.frame(body);
  auto cmds = cmds_of(r, p.node);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].flags, 0x52u);
  EXPECT_EQ(cmds[0].extra[1], 0.0f);
  // Reduced motion: intensity 0.85, level 0.55 on a dark theme (f 0.46).
  const float a0 = std::fmin(0.58f, (0.3f * 0.85f + 0.7f) * 0.46f * 0.55f);
  // The formula gives about 0.24, well below the cap of 0.58, so the cap plays no part here.
  EXPECT_EQ(cmds[0].colour >> 24, welmo_math::color::scale_alpha(0xFF000000u, a0) >> 24);
  p.pressed = false;
  p.released = true;
  // The highlight is gone in the very frame of the release: the minimum showing time does not
  // apply under reduced motion.
  r = h.frame(body);
  EXPECT_TRUE(cmds_of(r, p.node).empty());
  p.released = false;
  r = h.frame(body);
  EXPECT_TRUE(cmds_of(r, p.node).empty());
}

TEST(ContentHash, PaintedNodesKeepTheirHashesOnAnIdenticalFrame) {
  WidgetHarness h;
  welmo_theme::tokens::GlassSurface g = h.theme().glass_surface_1;
  const WidgetHarness::Body body = [&](Context& c) {
    const auto r = welmo_testkit::demo_button(c, "one", h.engine());
    set_node_fill(c, r.node, g, {4, 4, 4, 4}, false);
    welmo_testkit::demo_button(c, "two", h.engine());
  };
  h.frame(body);
  // A second frame before the hashes are taken, so that what is compared comes after the first
  // layout.
  h.frame(body);
  std::vector<std::uint64_t> before;
  for (const auto& n : h.ctx().nodes) before.push_back(n.content_hash);
  h.frame(body);
  std::vector<std::uint64_t> after;
  for (const auto& n : h.ctx().nodes) after.push_back(n.content_hash);
  EXPECT_EQ(before, after);
  // And each painted node's hash is the chain of its recorded commands.
  const auto& c = h.ctx();
  for (std::uint32_t i = 0; i < c.nodes.size(); ++i) {
    const auto& n = c.nodes[i];
    // Nodes that recorded no commands are skipped, and their hash is not compared with a chain.
    if (n.recorded_end == n.recorded_start) continue;
    std::uint64_t chain = welmo_core::paint_hash::kStyleSeed;
    for (std::uint32_t k = n.recorded_start; k < n.recorded_end; ++k) {
      // Each step takes the hash so far as its seed, so the order of the commands matters as well
      // as their content.
      chain = welmo_core::paint_hash::style_hash(chain, c.recorded_cmds[k]);
    }
    EXPECT_EQ(n.content_hash, chain) << i;
  }
}

TEST(SpringParams, ReducedMotionStiffensEverySet) {
  auto t = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark);
  EXPECT_EQ(spring_params(t, SpringKind::Snappy).omega0, t.spring_snappy.omega0);
  EXPECT_EQ(spring_params(t, SpringKind::Spatial).zeta, t.spring_spatial.zeta);
  // The setting replaces the theme's springs with one set for all three kinds. A damping ratio of
  // 1 is critical damping: fast and without overshoot.
  t.reduced_motion = true;
  for (auto k : {SpringKind::Micro, SpringKind::Snappy, SpringKind::Spatial}) {
    EXPECT_EQ(spring_params(t, k).omega0, 120.0f);
    EXPECT_EQ(spring_params(t, k).zeta, 1.0f);
  }
}

}  // namespace visuals_test

namespace visuals_test {

TEST(OverlayFade, FadesInAndOutAndIsDrawnUntilFaded) {
  WidgetHarness h;
  bool open = false;
  OverlayFade f;
  // The fade is asked for in every frame, also while closed, since the spring stored under the id
  // needs its target each time.
  const WidgetHarness::Body body = [&](Context& c) { f = overlay_fade(c, h.theme(), 77, open, SpringKind::Micro); };
  h.frame(body);
  EXPECT_FALSE(f.visible);
  open = true;
  h.frame(body);
  // Opening has to request a repaint itself, because no other input would bring the next frame.
  EXPECT_TRUE(h.ctx().repaint_requested);
  h.settle(body);
  EXPECT_EQ(f.opacity, 1.0f);
  open = false;
  h.frame(body);  // the store steps springs at the frame start: this frame still shows 1
  h.frame(body);
  EXPECT_TRUE(f.visible);  // still fading out
  EXPECT_LT(f.opacity, 1.0f);
  h.settle(body);
  EXPECT_FALSE(f.visible);
}

TEST(TextDrawer, ForwardsOneLineToTheEngine) {
  welmo_testkit::RecordingEngine engine;
  const welmo_widgets::basic::TextDrawer drawer(engine);
  std::vector<welmo_math::draw_cmd::DrawCmd> out;
  welmo_layout::text_sizer::TextRun run;
  run.position = {5, 6};
  run.size = {40, 12};
  drawer.draw("42 %", run, out);
  // An empty text is dropped before the engine, so one entry and one command remain.
  drawer.draw("", run, out);
  ASSERT_EQ(engine.drawn.size(), 1u);
  EXPECT_EQ(engine.drawn[0].text, "42 %");
  ASSERT_EQ(out.size(), 1u);
  // The right edge, 5 + 40.
  EXPECT_EQ(out[0].bounds[2], 45.0f);
}

}  // namespace visuals_test

namespace visuals_test {

TEST(HoverTint, LightAndDarkTintsAndTheirBlend) {
  using welmo_theme::tokens::ThemeTokens;
  using welmo_theme::tokens::ThemeVariant;
  const auto dark = ThemeTokens::base_variant(ThemeVariant::Dark);
  const auto light = ThemeTokens::base_variant(ThemeVariant::Light);
  EXPECT_EQ(hover_tint(dark), 0x2AFFFFFFu);
  EXPECT_EQ(hover_tint(light), 0x362A170Fu);  // RGBA (15, 23, 42, 54)
  EXPECT_EQ(hover_blend(dark, 0xFF000000u, 0.0f), 0xFF000000u);
  // At full strength the tint replaces the base, alpha included; it is not laid over it.
  EXPECT_EQ(hover_blend(dark, 0xFF000000u, 1.0f), 0x2AFFFFFFu);
  // NaN counts as no hover and leaves the base colour.
  EXPECT_EQ(hover_blend(dark, 0xFF000000u, std::nanf("")), 0xFF000000u);
}

}  // namespace visuals_test
