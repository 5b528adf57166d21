// The anchored popover: placement, springs, bridge and caret commands, and
// its closing rules run frame by frame.
#include "welmo-widgets/anchored_popover.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "welmo-core/display_list.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/modal_frame.hpp"

namespace anchored_popover_test {

using namespace welmo_widgets::overlays;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;
namespace dl = welmo_core::display_list;

// Starts from the defaults and pins the fields the expected numbers rest on. The caret matters to
// placement too: with it the popover stands 9 px from its anchor, without it 6 px, as the rows of
// the placement table show.
PopupOptions menu_options() {
  PopupOptions o = PopupOptions::defaults();
  o.caret = 1;
  o.close_on_outside_press = 1;
  o.close_on_escape = 1;
  o.motion = 1;
  o.placement = PopupPlacement::BelowStart;
  return o;
}

// The literals pin all 64 bits of each key, so a change to how a name is hashed fails here. The
// same names have to keep giving the same ids.
TEST(AnchoredPopover, KeysOfTheClientsPopovers) {
  EXPECT_EQ(anchored_popover_key("client_compact_menu_popover"), 0x874ae3982167ad55u);
  EXPECT_EQ(anchored_popover_key("client_ws_switcher_popover"), 0x9d19ff866707f1d6u);
  EXPECT_EQ(modal_id("checkout_modal"), 0xab368a789e91ff74u);
  EXPECT_EQ(modal_id("login_modal"), 0x2acd3e0040491957u);
  EXPECT_EQ(modal_id("profile_modal"), 0xd954e9f68cf14397u);
}

// Each row is one call in a 1000 x 700 window with a 6 px margin, which puts the limits at 994 and
// 694. For the mid anchor, below is 300 + 30 + 6 = 336 and above is 300 - 50 - 6 = 244. Centring
// gives 400 + 20 - 50 = 370, and end alignment gives 440 - 100 = 340.
TEST(AnchoredPopover, PlacementFlipsClampsAndSlides) {
  const AnchorRect mid{400, 300, 40, 30};
  const struct {
    const char* name;
    PopupPlacement placement;
    std::uint8_t caret;
    AnchorRect anchor;
    // Popover width and height, then how far it is open: at p = 1 it rests in place, at 0.5 half
    // of the 6 px slide is left.
    float w, h, p;
    float x, y;
    bool above;
  } cases[] = {
      // Below would end at 989 > 694: above at 341, x clamped to 1000 - 200 - 6.
      {"corner flips above", PopupPlacement::BelowStart, 1, {950, 650, 40, 30}, 200, 300, 1, 794, 341, true},
      {"below start", PopupPlacement::BelowStart, 0, mid, 100, 50, 1, 400, 336, false},
      {"below centre", PopupPlacement::BelowCenter, 0, mid, 100, 50, 1, 370, 336, false},
      {"below end", PopupPlacement::BelowEnd, 0, mid, 100, 50, 1, 340, 336, false},
      {"above start", PopupPlacement::AboveStart, 0, mid, 100, 50, 1, 400, 244, true},
      {"above centre", PopupPlacement::AboveCenter, 0, mid, 100, 50, 1, 370, 244, true},
      {"above end", PopupPlacement::AboveEnd, 0, mid, 100, 50, 1, 340, 244, true},
      {"right of", PopupPlacement::RightOf, 0, mid, 100, 50, 1, 446, 300, false},
      {"left of", PopupPlacement::LeftOf, 0, mid, 100, 50, 1, 294, 300, false},
      // Above would start at 4 < 6: below instead.
      {"top edge flips below", PopupPlacement::AboveStart, 0, {400, 10, 40, 30}, 100, 50, 1, 400, 46, false},
      // Taller than the window: pinned at 6, overflowing downwards.
      {"taller than the window", PopupPlacement::BelowStart, 0, mid, 100, 900, 1, 400, 6, false},
      // Half open: 3 px (motion 1) away from the anchor.
      {"slides below", PopupPlacement::BelowStart, 0, mid, 100, 50, 0.5f, 400, 339, false},
      {"slides above", PopupPlacement::AboveStart, 0, mid, 100, 50, 0.5f, 400, 241, true},
  };
  for (const auto& c : cases) {
    PopupOptions o = menu_options();
    o.caret = c.caret;
    o.placement = c.placement;
    // The side is checked along with the position because a flip changes both: a BelowStart
    // request in the corner must come back with above set.
    const PopupPlace got = place_popup(c.anchor, c.w, c.h, 1000, 700, o, c.p);
    EXPECT_FLOAT_EQ(got.x, c.x) << c.name;
    EXPECT_FLOAT_EQ(got.y, c.y) << c.name;
    EXPECT_EQ(got.above, c.above) << c.name;
  }
}

TEST(AnchoredPopover, SpringFamilies) {
  // Periods are easier to read than angular frequencies, so expectations are written as omega = 2
  // pi / period. A period of 0.34 gives about 18.48, and the literal 20.94395 for motion 0 is 2 pi
  // / 0.3.
  const float two_pi = 2.0f * 3.14159265f;
  EXPECT_FLOAT_EQ(popup_spring(0, false, true, false).omega, 20.94395f);
  EXPECT_FLOAT_EQ(popup_spring(0, true, true, false).omega, 44.401173f);
  EXPECT_FLOAT_EQ(popup_spring(0, true, false, false).omega, 23.457224f);
  EXPECT_FLOAT_EQ(popup_spring(0, false, true, false).zeta, 0.84f);
  EXPECT_NEAR(popup_spring(1, false, true, false).omega, two_pi / 0.34f, 1e-3);
  EXPECT_NEAR(popup_spring(1, true, true, false).omega, two_pi / 0.16f, 1e-3);  // 0.1 raised to 0.16
  EXPECT_NEAR(popup_spring(1, true, false, false).omega, two_pi / 0.163462f, 1e-3);
  EXPECT_NEAR(popup_spring(2, false, true, false).omega, two_pi / 0.28f, 1e-3);
  EXPECT_NEAR(popup_spring(2, false, false, false).omega, two_pi / 0.25f, 1e-3);
  EXPECT_NEAR(popup_spring(2, true, true, false).omega, two_pi / 0.180645f, 1e-2);
  EXPECT_NEAR(popup_spring(2, true, false, false).omega, two_pi / 0.151351f, 1e-2);
  EXPECT_FLOAT_EQ(popup_spring(2, false, true, false).zeta, 0.78f);
  // With the fourth argument set, the three motions stop differing: each gives the same stiff,
  // critically damped spring, whatever its own timings are.
  for (std::uint8_t m = 0; m < 3; ++m) {
    EXPECT_FLOAT_EQ(popup_spring(m, true, true, true).omega, 120.0f);
    EXPECT_FLOAT_EQ(popup_spring(m, true, true, true).zeta, 1.0f);
  }
}

// The Context's fast-animation flag picks the quick timings of an opening
// popover; without it the plain ones.
TEST(AnchoredPopover, TheFastAnimationFlagPicksTheQuickTimings) {
  // A new harness for each pass keeps the spring of the plain run from being found again by the
  // quick one.
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    WidgetHarness h;
    bool open = true;
    // Must be built from the same string that is handed to the popover below, or the spring lookup
    // finds nothing.
    const std::uint64_t key = anchored_popover_key("fast_probe");
    h.frame([&](welmo_core::context::Context& ctx) {
      // Set before the popover call, because the spring is chosen while that call runs and is read
      // back within the same frame.
      ctx.fast_animation = fast ? 1 : 0;
      (void)anchored_popover(ctx, h.theme(), "fast_probe", open, AnchorRect{100, 100, 40, 30}, PopupOptions::defaults(),
                             [](welmo_core::context::Context&) {});
      const welmo_core::spring::SpringAnimations& springs = ctx.springs;
      // A spring is found in two steps: the widget key and the channel are joined into one spring
      // key, then the index maps that key to a position in the animation array.
      const auto k = welmo_core::spring::spring_key(key, kAnchoredOpenChannel);
      const auto at = springs.index.get(k);
      // Guards the dereference below. A failed ASSERT here leaves only this lambda; the test
      // function itself goes on.
      ASSERT_TRUE(at);
      EXPECT_FLOAT_EQ(springs.anims[*at].spring.omega,
                      popup_spring(PopupOptions::defaults().motion, fast, true, false).omega);
    });
  }
}

// Returned by value: the harness that owns the theme dies at the end of this function, so a
// reference to it would dangle.
ThemeTokens glass_theme() {
  HarnessOptions o;
  o.liquid_glass = true;
  o.frosted = true;
  WidgetHarness h(o);
  return h.theme();
}

// The bridge exists for openness strictly between 0.05 and 0.88. Progress across that span is t =
// (p - 0.05) / 0.83, so its middle lies at p = 0.465, where the blend is widest.
TEST(AnchoredPopover, BridgeOnlyWhileOpeningWithItsBlendPeakingMidway) {
  const ThemeTokens theme = glass_theme();
  ASSERT_TRUE(theme.enable_liquid_glass && theme.enable_frosted_backdrop);
  const AnchorRect anchor{100, 10, 40, 30};
  // The anchor is in logical pixels but the surface is already scaled: 98 / 2 = 49 is the 9 px gap
  // below the anchor's bottom edge at 40.
  const AnchorRect surface{200, 98, 180, 240};  // physical, s = 2
  const float s = 2.0f;
  EXPECT_FALSE(popup_bridge(theme, anchor, surface, 0.05f, 1, s, 800, 600));
  EXPECT_FALSE(popup_bridge(theme, anchor, surface, 0.88f, 1, s, 800, 600));
  // The fifth argument must be 1 for a bridge; at the same openness both 0 and 2 give none.
  EXPECT_FALSE(popup_bridge(theme, anchor, surface, 0.5f, 0, s, 800, 600));
  EXPECT_FALSE(popup_bridge(theme, anchor, surface, 0.5f, 2, s, 800, 600));
  // An anchor without width has nothing to join to the surface, so no command comes back.
  EXPECT_FALSE(popup_bridge(theme, {100, 10, 0, 30}, surface, 0.5f, 1, s, 800, 600));
  ThemeTokens reduced = theme;
  reduced.reduced_motion = true;
  EXPECT_FALSE(popup_bridge(reduced, anchor, surface, 0.5f, 1, s, 800, 600));
  // Restored from the full theme so that reduced transparency is tested alone; otherwise the
  // reduced motion set above could be what suppresses the bridge.
  reduced = theme;
  reduced.reduced_transparency = true;
  EXPECT_FALSE(popup_bridge(reduced, anchor, surface, 0.5f, 1, s, 800, 600));

  float peak = 0.0f, peak_p = 0.0f;
  // Samples lie halfway between hundredths, from 0.065 to 0.875, clear of both cut-offs where
  // rounding could decide the outcome. The sample for i = 46 is 0.465, the expected peak itself.
  for (int i = 6; i < 88; ++i) {
    const float p = static_cast<float>(i) / 100.0f + 0.005f;
    const auto cmd = popup_bridge(theme, anchor, surface, p, 1, s, 800, 600);
    ASSERT_TRUE(cmd) << p;
    if (cmd->extra[1] > peak) {
      peak = cmd->extra[1];
      peak_p = p;
    }
  }
  // The tolerance is smaller than the 0.01 sampling step, so a peak found at a neighbouring sample
  // fails.
  EXPECT_NEAR(peak_p, 0.465f, 0.006f);
  const auto at_peak = popup_bridge(theme, anchor, surface, 0.465f, 1, s, 800, 600);
  ASSERT_TRUE(at_peak);
  // The blend is given in physical pixels: 26 logical pixels at scale 2 make 52.
  EXPECT_NEAR(at_peak->extra[1], 26.0f * s, 1e-3);
  // The low four bits carry the command kind and 0x40 is a separate bit. The third check compares
  // all remaining bits at once, so an extra or lost flag anywhere shows up.
  EXPECT_EQ(at_peak->flags & 0xFu, 14u);
  EXPECT_EQ(at_peak->flags & 0x40u, 0x40u);
  EXPECT_EQ(at_peak->flags & ~0xFu & ~0x40u, 0x12100410u & ~0xFu);
  // Faded by d = (1 - 0.72 t) p with t = 0.5.
  EXPECT_NEAR(at_peak->extra[3], (1.0f - 0.36f) * 0.465f, 1e-5);
  EXPECT_FLOAT_EQ(at_peak->extra[0], s);  // rim width
  // The clip covers the whole window in physical pixels: 800 x 600 at scale 2.
  EXPECT_FLOAT_EQ(at_peak->clip[2], 1600.0f);
  EXPECT_FLOAT_EQ(at_peak->clip[3], 1200.0f);
}

// What the rasteriser reads back from a kind-14 command's words.
struct Decoded {
  // Both boxes are held as opposite corners, not as origin and size, followed by one radius for
  // each box.
  float ax0, ay0, ax1, ay1, bx0, by0, bx1, by1, ra, rb;
};
// Each shape word packs one corner: x in the low 14 bits, y in the next 14, both as fractions of
// the command's bounds in 16383 steps. The radii share one word in quarter pixels. With bounds
// from 187 to 583, x = 200 is stored near step 13 / 396 x 16383, about 538.
Decoded decode(const DrawCmd& c) {
  const float ox = c.bounds[0], oy = c.bounds[1];
  // A span under one pixel counts as one, so that empty bounds do not collapse all corners onto a
  // single point.
  const float sx = std::max(c.bounds[2] - c.bounds[0], 1.0f), sy = std::max(c.bounds[3] - c.bounds[1], 1.0f);
  // The float only carries bits. Converting its numeric value to an integer instead of using
  // bit_cast would destroy the packed fields.
  const auto x = [&](int i) {
    return ox + sx * static_cast<float>(std::bit_cast<std::uint32_t>(c.shape[i]) & 0x3FFFu) / 16383.0f;
  };
  const auto y = [&](int i) {
    return oy + sy * static_cast<float>((std::bit_cast<std::uint32_t>(c.shape[i]) >> 14) & 0x3FFFu) / 16383.0f;
  };
  const std::uint32_t r = std::bit_cast<std::uint32_t>(c.extra[2]);
  return {x(0), y(0), x(1), y(1), x(2), y(2), x(3), y(3), static_cast<float>(r & 0x3FFFu) / 4.0f,
          static_cast<float>((r >> 14) & 0x3FFFu) / 4.0f};
}

TEST(GlassBridge, WordsDecodeToTheRectanglesAndRadii) {
  // Rectangles are origin and size: this one spans 200 to 280 by 20 to 80, the next 210 to 570 by
  // 98 to 578. Their union, 200 to 570 by 20 to 578, is what the bounds grow from.
  const dl::Rect a{200, 20, 80, 60};
  const dl::Rect b{210, 98, 360, 480};
  const DrawCmd c =
      dl::glass_bridge(a, b, 12.5f, 20.0f, 40.0f, {0, 0, 1600, 1200}, 0x11223344u, 0x55667788u, 2.0f, 0x99AABBCCu, 0x10u);
  // The union grown by 0.25 x 40 + 2 + 1 = 13.
  EXPECT_FLOAT_EQ(c.bounds[0], 187.0f);
  EXPECT_FLOAT_EQ(c.bounds[1], 7.0f);
  EXPECT_FLOAT_EQ(c.bounds[2], 583.0f);
  EXPECT_FLOAT_EQ(c.bounds[3], 591.0f);
  // All four corner words and the radius word must carry the whole mark, hence the comparison with
  // the constant and not just with non-zero.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(c.shape[i]) & dl::kPairWordMark, dl::kPairWordMark);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.extra[2]) & dl::kPairWordMark, dl::kPairWordMark);
  const Decoded d = decode(c);
  // Corners are quantised, so they may be off by up to a step: about 0.024 px across and, with a
  // height of 584, about 0.036 px down.
  const float tol = 396.0f / 16383.0f;  // one step of the frame's width
  EXPECT_NEAR(d.ax0, 200, tol);
  EXPECT_NEAR(d.ay0, 20, 584.0f / 16383.0f);
  EXPECT_NEAR(d.ax1, 280, tol);
  EXPECT_NEAR(d.ay1, 80, 584.0f / 16383.0f);
  EXPECT_NEAR(d.bx0, 210, tol);
  EXPECT_NEAR(d.by0, 98, 584.0f / 16383.0f);
  EXPECT_NEAR(d.bx1, 570, tol);
  EXPECT_NEAR(d.by1, 578, 584.0f / 16383.0f);
  // Radii that are multiples of a quarter pixel survive exactly: 12.5 is stored as 50 and 20 as
  // 80. That is why these need no tolerance.
  EXPECT_FLOAT_EQ(d.ra, 12.5f);
  EXPECT_FLOAT_EQ(d.rb, 20.0f);
  EXPECT_EQ(c.colour, 0x11223344u);
  EXPECT_EQ(c.colour2, 0x55667788u);
  EXPECT_EQ(c.value3, 0x99AABBCCu);
  // The caller's flags are kept and the builder adds 0x40 and the kind.
  EXPECT_EQ(c.flags, 0x10u | 0x40u | 14u);
  EXPECT_FLOAT_EQ(c.clip[2], 1600.0f);
  // A new bridge starts at full opacity; fading is applied to this field afterwards.
  EXPECT_FLOAT_EQ(c.extra[3], 1.0f);

  // Out-of-range inputs: rim below 0, blend above 256, a radius beyond 4095.
  const DrawCmd e = dl::glass_bridge(a, b, 9000.0f, -3.0f, 900.0f, {0, 0, 10, 10}, 0, 0, -1.0f, 0, 0);
  EXPECT_FLOAT_EQ(e.extra[0], 0.0f);
  EXPECT_FLOAT_EQ(e.extra[1], 256.0f);
  const Decoded de = decode(e);
  // The radius limit fits its field: 4095 x 4 = 16380 stays within 14 bits, where 9000 would have
  // spilled into the neighbouring radius. The negative one is raised to zero.
  EXPECT_FLOAT_EQ(de.ra, 4095.0f);
  EXPECT_FLOAT_EQ(de.rb, 0.0f);
}

// Opacity lives in a different field depending on the kind. The base command fills every candidate
// field with a different value, so fading the wrong one, or two at once, changes a number that
// some branch checks.
TEST(FadeCmd, EachKindFadesItsOwnOpacity) {
  DrawCmd base{};
  base.colour = 0xC0112233u;
  base.shape[1] = 0.8f;
  base.value3 = std::bit_cast<std::uint32_t>(0.6f);
  base.extra[3] = 0.9f;
  // Runs through every value the four kind bits can hold, including those with no special case,
  // which fall back to extra[3].
  for (std::uint32_t kind = 0; kind < 16; ++kind) {
    DrawCmd c = base;
    c.flags = kind;
    const DrawCmd f = welmo_theme::icons::fade_cmd(c, 0.5f);
    if (kind >= 4 && kind <= 6) {
      EXPECT_EQ(f.colour, 0x60112233u) << kind;  // (128 x 192 + 128) / 256 = 96
      EXPECT_FLOAT_EQ(f.extra[3], 0.9f) << kind;
    } else if (kind == 7) {
      EXPECT_FLOAT_EQ(f.shape[1], 0.4f);
      EXPECT_EQ(f.colour, base.colour);
    } else if (kind == 10) {
      // This kind keeps its opacity as a float's bits inside an integer word, so it has to be read
      // back through value3_f().
      EXPECT_FLOAT_EQ(f.value3_f(), 0.3f);
      EXPECT_FLOAT_EQ(f.extra[3], 0.9f);
    } else {
      EXPECT_FLOAT_EQ(f.extra[3], 0.45f) << kind;
      EXPECT_EQ(f.colour, base.colour) << kind;
    }
  }
  // NaN is tested from both sides, as the stored opacity here and as the fade factor below. Either
  // one must give 0, since a NaN would otherwise pass through the multiplication into the command.
  DrawCmd nan_curve = base;
  nan_curve.flags = 10;
  nan_curve.value3 = std::bit_cast<std::uint32_t>(std::nanf(""));
  EXPECT_FLOAT_EQ(welmo_theme::icons::fade_cmd(nan_curve, 0.5f).value3_f(), 0.0f);
  DrawCmd glass = base;
  glass.flags = 14;
  EXPECT_FLOAT_EQ(welmo_theme::icons::fade_cmd(glass, std::nanf("")).extra[3], 0.0f);
}

TEST(AnchoredPopover, CaretPointsAtTheAnchorFromTheNearEdge) {
  const ThemeTokens theme = glass_theme();
  const AnchorRect anchor{100, 10, 40, 30};
  // The surface starts 9 px below the anchor's bottom edge at 40. The caret takes 6 of these,
  // leaving 3 px between its tip at 43 and the anchor.
  const AnchorRect below{100, 49, 200, 150};
  const auto c = popup_caret(theme, anchor, below, false, 1.0f, 1, 1.0f);
  ASSERT_TRUE(c);
  // Centre 120, half-width 6, tip 6 above the top edge.
  EXPECT_FLOAT_EQ((*c)[0].extra[0], 114.0f);
  EXPECT_FLOAT_EQ((*c)[0].extra[1], 49.0f);
  EXPECT_FLOAT_EQ((*c)[0].extra[2], 120.0f);
  EXPECT_FLOAT_EQ((*c)[0].extra[3], 43.0f);
  // The second line runs from the tip back to the edge, ending 6 px right of the centre, so the
  // two strokes form an open wedge.
  EXPECT_FLOAT_EQ((*c)[1].extra[2], 126.0f);
  EXPECT_EQ((*c)[0].flags & 0xFu, 7u);
  EXPECT_FLOAT_EQ((*c)[0].shape[0], 1.5f);
  // Above: the base is the bottom edge, the tip below it; the centre is
  // kept 12 px inside the surface.
  const auto up = popup_caret(theme, {0, 300, 10, 30}, {100, 100, 200, 150}, true, 1.0f, 1, 1.0f);
  ASSERT_TRUE(up);
  EXPECT_FLOAT_EQ((*up)[0].extra[1], 250.0f);
  // The anchor's centre is at x = 5, left of the surface that starts at 100, so the tip is held at
  // 100 + 12 = 112 and no longer points straight at the anchor.
  EXPECT_FLOAT_EQ((*up)[0].extra[2], 112.0f);
  EXPECT_FLOAT_EQ((*up)[0].extra[3], 256.0f);
  EXPECT_FALSE(popup_caret(theme, anchor, {0, 0, 0, 0}, false, 1.0f, 1, 1.0f));
}

// A popover under a button at (100, 10, 40, 30) in an 800 x 600 window.
struct Menu {
  // Passed to the popover by reference, which clears it when a closing rule fires; the tests read
  // the outcome here.
  bool open = true;
  AnchorRect anchor{100, 10, 40, 30};
  PopupOptions options = menu_options();
  int drawn = 0;
};

// The returned body holds references to both arguments, so the harness and the menu must outlive
// it. Options and anchor are read again on each frame, so a test may change them between frames.
WidgetHarness::Body menu_body(WidgetHarness& h, Menu& m) {
  return [&h, &m](welmo_core::context::Context& ctx) {
    // A closed menu is not submitted at all, so this body can never reopen one. The hover test
    // needs its own body for that reason.
    if (!m.open) return;
    if (anchored_popover(ctx, h.theme(), "client_compact_menu_popover", m.open, m.anchor, m.options,
                         [&](welmo_core::context::Context& c) {
                           welmo_core::context::LeafOptions lo;
                           lo.style.min_height = 24;
                           (void)c.add_leaf(std::nullopt, "Open Workspace...", lo, h.engine());
                         }))
      ++m.drawn;
  };
}

// Returns the first popover in the node list, or null when none was submitted. The pointer leads
// into the context's node storage, so callers fetch it again after another frame.
const Node* popover_node(const WidgetHarness& h) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Popover) return &n;
  return nullptr;
}

TEST(AnchoredPopover, FirstFrameIsTheDefaultBoxWithoutCaretOrBridge) {
  HarnessOptions o;
  // Glass is switched on so that the theme would allow a bridge; its absence on the first frame
  // then comes from the missing previous rectangle alone.
  o.liquid_glass = true;
  o.frosted = true;
  WidgetHarness h(o);
  Menu m;
  const auto r = h.frame(menu_body(h, m));
  const Node* n = popover_node(h);
  ASSERT_NE(n, nullptr);
  // Nothing recorded: no previous rectangle, so neither caret nor bridge.
  EXPECT_TRUE(r.slice(static_cast<std::uint32_t>(n - h.ctx().nodes.data())).empty());
  const auto* prev = h.ctx().prev_rect_of(n->id);
  ASSERT_NE(prev, nullptr);
  EXPECT_FLOAT_EQ(prev->viewport_box[0], 100.0f);
  // Placed as a 180 x 120 box 9 px below the anchor, sliding from 6 px lower.
  EXPECT_GE(prev->viewport_box[1], 49.0f);
  EXPECT_LE(prev->viewport_box[1], 55.0f);
  // The next frame has a previous rectangle: the caret is drawn.
  const auto r2 = h.frame(menu_body(h, m));
  const Node* n2 = popover_node(h);
  ASSERT_NE(n2, nullptr);
  // The pointer difference is the node's index, which is how a frame's draw commands are looked
  // up.
  const auto cmds = r2.slice(static_cast<std::uint32_t>(n2 - h.ctx().nodes.data()));
  std::size_t lines = 0;
  // Kind 7 marks a line, and the caret is made of exactly two.
  for (const DrawCmd& c : cmds) lines += (c.flags & 0xFu) == 7u ? 1 : 0;
  EXPECT_EQ(lines, 2u);
}

TEST(AnchoredPopover, ClosingRules) {
  enum class Act { PressOutside, ReleaseOutside, PressAnchor, PressInside, Escape, ShiftEscape };
  const struct {
    Act act;
    bool stays;
  } cases[] = {{Act::PressOutside, false}, {Act::ReleaseOutside, false}, {Act::PressAnchor, true},
               {Act::PressInside, true},   {Act::Escape, false},          {Act::ShiftEscape, true}};
  for (const auto& c : cases) {
    // Every action starts from a newly opened, settled popover, so neither the input nor the
    // closed state of one case reaches the next.
    WidgetHarness h;
    Menu m;
    const auto body = menu_body(h, m);
    (void)h.settle(body);
    ASSERT_TRUE(m.open);
    const Node* n = popover_node(h);
    ASSERT_NE(n, nullptr);
    const auto* prev = h.ctx().prev_rect_of(n->id);
    ASSERT_NE(prev, nullptr);
    switch (c.act) {
      case Act::PressOutside: h.press(700, 500); break;
      // A release with no press before it is enough to close the popover when it happens outside.
      case Act::ReleaseOutside: h.release(700, 500); break;
      // This is inside the anchor, which counts as neither outside nor inside: the popover stays
      // open.
      case Act::PressAnchor: h.press(120, 25); break;
      // Taken from the measured box because the popover's real position and size come from
      // placement and content.
      case Act::PressInside: h.press(prev->viewport_box[0] + 5, prev->viewport_box[1] + 5); break;
      case Act::Escape: h.key(keys::kEscape); break;
      case Act::ShiftEscape: h.key(keys::kEscape, keys::Modifiers{.ctrl = 0, .shift = 1, .alt = 0, .win = 0}); break;
    }
    (void)h.frame(body);
    // Input is only queued by the harness; the flag changes during the frame that follows.
    EXPECT_EQ(m.open, c.stays) << static_cast<int>(c.act);
  }
}

TEST(AnchoredPopover, EscapeUnderAModalLeavesThePopoverOpen) {
  WidgetHarness h;
  Menu m;
  bool modal = true;
  const auto menu = menu_body(h, m);
  const WidgetHarness::Body body = [&](welmo_core::context::Context& ctx) {
    // The menu is submitted before the modal, so it sees the frame first and still has to leave
    // Escape to the layer above it.
    menu(ctx);
    if (modal)
      (void)modal_frame(ctx, h.theme(), "login_modal", modal, "Sign In", 480.0f, h.engine(),
                        [](welmo_core::context::Context&) {});
  };
  (void)h.settle(body);
  h.key(keys::kEscape);
  (void)h.frame(body);
  // One key press closes one layer: the modal goes and the popover beneath is untouched.
  EXPECT_FALSE(modal);
  EXPECT_TRUE(m.open);
}

TEST(AnchoredPopover, HoverModeOpensOverTheAnchorAndClosesWhenThePointerLeaves) {
  WidgetHarness h;
  Menu m;
  m.open = false;
  m.options.open_on_hover = 1;
  // Called even while closed, since in hover mode it is the popover itself that sets the flag when
  // the pointer is over the anchor.
  const WidgetHarness::Body body = [&](welmo_core::context::Context& ctx) {
    (void)anchored_popover(ctx, h.theme(), "hover_pop", m.open, m.anchor, m.options,
                           [](welmo_core::context::Context&) {});
  };
  h.hover(120, 25);
  (void)h.frame(body);
  EXPECT_TRUE(m.open);
  (void)h.settle(body);
  // Staying over the anchor while the animation settles must not close it again.
  EXPECT_TRUE(m.open);
  h.hover(700, 500);
  (void)h.frame(body);
  EXPECT_FALSE(m.open);
}

}  // namespace anchored_popover_test
