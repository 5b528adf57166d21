// The push button's sizes, paint bits, disabled look, reduced motion and
// loading layout.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "welmo-core/spring.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace button_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// Label and options are the inputs; the response is written by the button on each frame and gives
// the tests its id, node index, rectangle and hover state.
struct Btn {
  std::string label = "Save";
  ButtonOptions options;
  Response last;
};

// Captures by reference, so both arguments must outlive the body, and a change to the label or
// options takes effect on the next frame.
WidgetHarness::Body button_body(WidgetHarness& h, Btn& b) {
  return [&h, &b](Context& c) { button(b.last, c, h.theme(), b.label, b.options, h.engine()); };
}

// Uses EXPECT because ASSERT returns without a value and would not compile in a function that
// returns one. On a miss the caller gets a static empty rectangle, so the reference stays valid
// and the test fails without crashing.
const welmo_core::context::NodeRect& rect_of(const WidgetHarness& h, const Response& r) {
  const auto* p = h.ctx().prev_rect_of(r.id);
  EXPECT_NE(p, nullptr);
  static const welmo_core::context::NodeRect kNone{};
  return p != nullptr ? *p : kNone;
}

TEST(Button, SizeTableOnDesktopAndPhone) {
  for (const std::uint8_t form : {std::uint8_t{0}, std::uint8_t{1}}) {
    for (std::uint8_t s = 0; s < 4; ++s) {
      for (const bool icon_only : {false, true}) {
        SCOPED_TRACE(std::string(form ? "phone" : "desktop") + " size " + std::to_string(s) +
                     (icon_only ? " icon only" : ""));
        HarnessOptions ho;
        ho.form_factor = form;
        // A fractional scale exposes mix-ups between logical and physical pixels, which would
        // cancel out at 1.
        ho.scale = 1.5f;
        WidgetHarness h(ho);
        Btn b;
        b.options.size = s;
        if (icon_only) {
          b.label.clear();
          b.options.leading_icon = static_cast<std::uint8_t>(welmo_theme::icons::IconId::Plus);
        } else {
          b.label = "OK";
        }
        const auto body = button_body(h, b);
        h.frame(body);
        h.frame(body);
        const auto& t = h.theme();
        float height = t.control_heights[s] * t.density_scale;
        // Phones raise small sizes to a 48 px touch height: a 32 px control would become 48, which
        // is 72 physical pixels at this scale.
        if (form == 1) height = std::fmax(height, 48.0f);
        const auto& r = rect_of(h, b.last).rect;
        // The 0.75 tolerance is half a logical pixel at scale 1.5, leaving room for rounding to
        // the pixel grid.
        EXPECT_NEAR(r[3], height * 1.5f, 0.75f);
        if (icon_only) {
          EXPECT_NEAR(r[2], r[3], 0.75f) << "an icon-only button is square";
        } else {
          // A short label such as "OK" still gets a minimum width of 44 logical pixels, 66
          // physical.
          EXPECT_GE(r[2], 44 * 1.5f - 0.75f);
        }
        const auto& style = h.ctx().style_of(h.ctx().nodes[b.last.node]);
        // Font sizes step by one from 11 to 14 and stay logical: text scale applies to them, the
        // DPI scale does not.
        EXPECT_NEAR(style.font_size, (11.0f + s) * t.text_scale, 1e-4f);
      }
    }
  }
}

TEST(Button, OnlyPrimaryAccentAndDangerLiftOnHover) {
  struct Case {
    ButtonVariant variant;
    bool lifts;
  };
  for (const Case c : {Case{ButtonVariant::Glass, false}, Case{ButtonVariant::Primary, true},
                       Case{ButtonVariant::Accent, true}, Case{ButtonVariant::Ghost, false},
                       Case{ButtonVariant::Danger, true}}) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    WidgetHarness h;
    Btn b;
    b.options.variant = c.variant;
    const auto body = button_body(h, b);
    h.frame(body);
    // The lookup by label needs a laid-out button, so one frame has to run first.
    const auto at = *h.centre("Save");
    EXPECT_EQ(h.frame(body).nodes()[b.last.node].paint_flags & kNodeLifted, 0u);
    h.hover(at[0], at[1]);
    const auto r = h.frame(body);
    // Without this check a pointer that missed the button would let the variants that must not
    // lift pass for the wrong reason.
    ASSERT_TRUE(b.last.hovered);
    const auto flags = r.nodes()[b.last.node].paint_flags;
    EXPECT_EQ((flags & kNodeLifted) != 0, c.lifts);
    // The glow appears on every variant, lifting or not, so hover feedback does not depend on the
    // lift.
    EXPECT_NE(flags & kNodeHoverGlow, 0u);
    EXPECT_EQ(flags & kNodeFill, kNodeFill);
  }
}

// The theme's opacity is held between 0.35 and 0.75 before it scales the text's alpha: 0.1 is
// raised, 0.9 lowered, and 0.5 passes unchanged.
TEST(Button, DisabledAlphaIsScaledByTheClampedDisabledOpacity) {
  struct Case {
    float disabled_opacity, applied;
  };
  for (const Case c : {Case{0.1f, 0.35f}, Case{0.5f, 0.5f}, Case{0.9f, 0.75f}}) {
    SCOPED_TRACE(c.disabled_opacity);
    WidgetHarness h;
    // Changed before the first frame, so no frame is drawn with the default opacity.
    h.theme().disabled_opacity = c.disabled_opacity;
    Btn b;
    b.options.disabled = true;
    const auto body = button_body(h, b);
    h.frame(body);
    const auto at = *h.centre("Save");
    // The pointer is placed on the button on purpose: a disabled one must show neither glow nor
    // lift even then.
    h.hover(at[0], at[1]);
    const auto r = h.frame(body);
    const auto& n = r.nodes()[b.last.node];
    EXPECT_EQ(n.text_colour, welmo_math::color::scale_alpha(h.theme().ink_primary, c.applied));
    EXPECT_EQ(n.paint_flags & (kNodeHoverGlow | kNodeLifted), 0u);
    EXPECT_EQ(n.cursor, 5);
  }
}

TEST(Button, ReducedMotionStiffensSpringsAndDropsMagnetAndSquash) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "full");
    HarnessOptions ho;
    ho.reduced_motion = reduced;
    ho.liquid_glass = true;
    ho.frosted = true;
    WidgetHarness h(ho);
    Btn b;
    const auto body = button_body(h, b);
    h.frame(body);
    const auto at = *h.centre("Save");
    h.press(at[0], at[1]);
    h.frame(body);
    // Moves while the button is still held, 6 px right and 2 px down of the centre, which gives
    // the magnet a direction to pull in.
    h.hover(at[0] + 6, at[1] + 2);
    h.frame(body);
    const auto& springs = h.ctx().springs;
    // Returns null when no spring was ever started on that channel, which lets the test tell an
    // absent effect from one at rest.
    const auto spring = [&](std::uint32_t ch) -> const welmo_core::spring::Spring* {
      const auto pos = springs.index.get(welmo_core::spring::spring_key(b.last.id, ch));
      return pos ? &springs.anims[*pos].spring : nullptr;
    };
    ASSERT_NE(spring(kButtonHoverChannel), nullptr);
    if (reduced) {
      EXPECT_EQ(spring(kButtonHoverChannel)->omega, 120.0f);
      EXPECT_EQ(spring(kButtonHoverChannel)->zeta, 1.0f);
      // Reduced motion does not merely stiffen these two channels; they are never created.
      EXPECT_EQ(spring(kButtonMagneticX), nullptr);
      EXPECT_EQ(spring(kButtonSquashX), nullptr);
    } else {
      EXPECT_EQ(spring(kButtonHoverChannel)->omega, h.theme().spring_micro.omega0);
      ASSERT_NE(spring(kButtonMagneticX), nullptr);
      // The pointer is right of the centre, so the horizontal pull has to be positive.
      EXPECT_GT(spring(kButtonMagneticX)->target, 0.0f) << "pulled towards the pointer";
      EXPECT_NE(spring(kButtonSquashX), nullptr);
    }
    h.release(at[0], at[1]);
    h.frame(body);
  }
}

std::vector<DrawCmd> lines_of(std::span<const DrawCmd> cmds) {
  std::vector<DrawCmd> out;
  for (const auto& c : cmds) {
    // Compares the whole flag word, so a line carrying any additional bit is left out.
    if (c.flags == welmo_math::draw_cmd::ShadeMode::kLine) out.push_back(c);
  }
  return out;
}

TEST(Button, LoadingSpinnerSitsLeftOfTheLabelOrCentredAndStandsStillUnderReducedMotion) {
  for (const bool with_label : {true, false}) {
    for (const bool reduced : {false, true}) {
      SCOPED_TRACE(std::string(with_label ? "label" : "no label") + (reduced ? ", reduced" : ""));
      HarnessOptions ho;
      ho.reduced_motion = reduced;
      WidgetHarness h(ho);
      Btn b;
      b.label = with_label ? "Uploading" : "";
      b.options.loading = true;
      // Wider than the label needs, so there is free space on both sides and the position of the
      // spinner can be told apart from the button's edges.
      b.options.min_size = std::array<float, 2>{200.0f, 0.0f};
      const auto body = button_body(h, b);
      h.frame(body);
      const auto r1 = h.frame(body);
      EXPECT_EQ(r1.nodes()[b.last.node].cursor, 0);
      const auto arc = lines_of(r1.slice(b.last.node));
      ASSERT_EQ(arc.size(), 8u);
      // Starts as an inverted range that any real point replaces. Both ends of every line are
      // folded in, giving the horizontal extent of the spinner's strokes without their thickness.
      float x0 = 1e9f, x1 = -1e9f;
      for (const auto& c : arc) {
        x0 = std::fmin(x0, std::fmin(c.extra[0], c.extra[2]));
        x1 = std::fmax(x1, std::fmax(c.extra[0], c.extra[2]));
      }
      const auto& v = b.last.rect;
      const float centre = v[0] + v[2] / 2;
      if (with_label) {
        // Left of the label, centred in the box the paint pass gave it.
        float label_x = -1;
        // The run's box can be wider than the text centred in it, so half the spare width is
        // added: a 200 px box with 60 px of text puts the label 70 px into the box.
        const float label_w = h.ctx().nodes[b.last.node].text_metrics.width;
        for (const auto& d : h.engine().drawn) {
          if (d.text == "Uploading") label_x = d.run.position[0] + (d.run.size[0] - label_w) / 2;
        }
        // Also catches a label that was never drawn, because the position then keeps its starting
        // value of -1.
        ASSERT_GT(label_x, v[0]);
        EXPECT_LT(x1, label_x);
        EXPECT_GT(x1, label_x - 12) << "close to it";
        EXPECT_EQ(h.ctx().layout.styles[b.last.node].justify_content, welmo_layout::style::Distribution::Center);
      } else {
        // Without a label the strokes must reach to both sides of the button's middle.
        EXPECT_LT(x0, centre);
        EXPECT_GT(x1, centre);
      }
      // A turning spinner has to ask for another frame or it would freeze; a still one must not
      // keep the window repainting.
      EXPECT_EQ(r1.repaint_requested(), !reduced);
      h.advance(body, 0.2f);
      const auto arc2 = lines_of(h.frame(body).slice(b.last.node));
      // The counts must match before the byte comparison, which reads as many commands from both
      // arrays.
      ASSERT_EQ(arc2.size(), arc.size());
      // Compares the commands bytewise, so a change in colour or opacity counts as movement just
      // as a change of position does.
      const bool same = std::memcmp(arc.data(), arc2.data(), arc.size() * sizeof(DrawCmd)) == 0;
      EXPECT_EQ(same, reduced) << "the spinner turns only with motion";
    }
  }
}

TEST(Button, ClickAddsAPressBounceEvenWithinOneFrame) {
  WidgetHarness h;
  Btn b;
  const auto body = button_body(h, b);
  h.frame(body);
  const auto at = *h.centre("Save");
  h.press(at[0], at[1]);
  // Press and release both arrive before any frame runs, so the button never sees a frame in which
  // it is held down.
  h.release(at[0], at[1]);
  h.frame(body);
  h.frame(body);
  const auto st = h.ctx().springs.is_settled(b.last.id, kButtonPressChannel);
  EXPECT_TRUE(st.exists);
  // The bounce must still be moving after the second frame; a spring that merely exists could
  // already be at rest.
  EXPECT_FALSE(st.settled);
}

// The liquid-glass command that replaces the node's own fill, by glass
// mode, and the regions recorded for the backdrop.
TEST(Button, GlassCommandKindsAndRegions) {
  struct Case {
    const char* name;
    bool liquid = true;
    bool reduced_transparency = false;
    GlassMode mode = GlassMode::Auto;
    std::optional<float> frost;
    bool force = false;
    bool strong = false;
    std::uint32_t kind;  // 0: no command
    std::size_t regions;
    // An upper bound for the alpha of the command's colour; the default of 255 accepts any value.
    std::uint32_t max_alpha = 255;
  };
  // Forcing glass in Auto mode draws the command but records no region, while the Opaque, Custom
  // and strong-magnet rows record one. Custom switches on its frost: 0.2 gives a flag word of its
  // own capped at 24, and 0.8 gives the same word as Opaque capped at 56. A theme without liquid
  // glass, or reduced transparency, wins over both the mode and the force option.
  const Case cases[] = {
      {"forced auto glass is thin and capped", true, false, GlassMode::Auto, {}, true, false, 0x10100410u | 0xC1u, 0, 24},
      {"opaque mode", true, false, GlassMode::Opaque, {}, false, false, 0x100410u | 0xC1u, 1},
      {"custom, light frost", true, false, GlassMode::Custom, 0.2f, false, false, 0x14100410u | 0xC1u, 1, 24},
      {"custom, heavy frost", true, false, GlassMode::Custom, 0.8f, false, false, 0x100410u | 0xC1u, 1, 56},
      {"strong magnet asks for glass", true, false, GlassMode::Auto, {}, false, true, 0x100410u | 0xC1u, 1},
      {"theme without liquid glass", false, false, GlassMode::Auto, {}, true, false, 0, 0},
      {"reduced transparency", true, true, GlassMode::Opaque, {}, true, false, 0, 0},
      {"idle plain glass button", true, false, GlassMode::Auto, {}, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions ho;
    ho.liquid_glass = c.liquid;
    ho.frosted = true;
    ho.reduced_transparency = c.reduced_transparency;
    WidgetHarness h(ho);
    Btn b;
    b.options.glass_mode = c.mode;
    b.options.frost = c.frost;
    b.options.force_glass = c.force;
    b.options.strong_magnetic = c.strong;
    std::size_t regions = 0;
    const auto inner = button_body(h, b);
    const WidgetHarness::Body body = [&](Context& ctx) {
      inner(ctx);
      // Read inside the body, straight after the button has been submitted. The second frame
      // overwrites the first, so the count belongs to the frame whose commands are examined.
      regions = ctx.glass_surfaces.size();
    };
    h.frame(body);
    const auto r = h.frame(body);
    const DrawCmd* glass = nullptr;
    for (const auto& cmd : r.slice(b.last.node)) {
      // Matches more loosely than the expected words, so a glass command of the wrong sort is
      // still found and then fails the exact comparison, and in the rows that expect none any
      // match is an error.
      if ((cmd.flags & 0x410u) == 0x410u || cmd.flags == 0xD1u) glass = &cmd;
    }
    const auto& node = r.nodes()[b.last.node];
    if (c.kind == 0) {
      EXPECT_EQ(glass, nullptr);
      EXPECT_NE(node.fill_colour >> 24, 0u) << "the node keeps its own fill";
    } else {
      ASSERT_NE(glass, nullptr);
      EXPECT_EQ(glass->flags, c.kind);
      EXPECT_LE(glass->colour >> 24, c.max_alpha);
      EXPECT_EQ(glass->extra[0], 1.0f);  // the DPI scale
      // Fill and border must both be cleared, or the node's own paint would show together with the
      // glass.
      EXPECT_EQ(node.fill_colour, 0u) << "the command replaces the fill";
      EXPECT_EQ(node.border_width, 0.0f);
    }
    EXPECT_EQ(regions, c.regions);
  }
}

TEST(Button, LinkAndOutlinedStylesSetNoFillBits) {
  struct Case {
    const char* name;
    bool link, outlined, selected;
  };
  for (const Case c : {Case{"link", true, false, false}, Case{"outlined", false, true, false},
                       Case{"outlined selected", false, true, true}}) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    Btn b;
    b.options.link = c.link;
    b.options.outlined = c.outlined;
    b.options.selected = c.selected;
    const auto body = button_body(h, b);
    h.frame(body);
    const auto r = h.frame(body);
    const auto& n = r.nodes()[b.last.node];
    const auto& t = h.theme();
    // Holds for the selected outlined button as well: it has a tint in its fill colour, yet none
    // of the fill paint bits are set.
    EXPECT_EQ(n.paint_flags & kNodeFill, 0u);
    if (c.link) {
      EXPECT_EQ(n.text_colour, t.link_color);
      EXPECT_EQ(n.border_width, 0.0f);
      EXPECT_EQ(n.fill_colour, 0u);
    } else {
      EXPECT_EQ(n.border_width, 1.0f);
      EXPECT_EQ(n.border_colour, c.selected ? t.accent_glacial : t.border_hairline);
      // Selection tints the interior with the accent at 16 percent of its alpha; unselected, the
      // colour is fully transparent.
      EXPECT_EQ(n.fill_colour, c.selected ? welmo_math::color::scale_alpha(t.accent_glacial, 0.16f) : 0u);
      // An outlined button reports its state in both cases: 1 when selected and 2, not 0, when it
      // is not.
      EXPECT_EQ(h.ctx().style_of(n).tri_state, c.selected ? 1 : 2);
    }
  }
}

}  // namespace button_test
