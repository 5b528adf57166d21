// The kit's buttons in harness frames: colours, sizes, the fallback to the
// Welmo button, hover texts, ids, a contact sheet and the switch's options.
#include "vesk-welmo-common/widgets/buttons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "raster_test_support.hpp"
#include "support/kit_nodes.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-math/color.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-theme/palette.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/scope.hpp"

namespace buttons_test {

using namespace vesk_welmo_common::widgets;
using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::icons::IconAtlas;
using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace basic = welmo_widgets::basic;

constexpr std::uint32_t kDark = 0xFF1A1006u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// Replaces the alpha and keeps the colour: rgb_a(0xFF112233, 0x34) is 0x34112233. The value of a
// has to fit in 8 bits, as higher bits are lost in the shift.
std::uint32_t rgb_a(std::uint32_t c, std::uint32_t a) { return (c & 0x00FFFFFFu) | (a << 24); }
std::uint32_t alpha_times(std::uint32_t c, float f) {
  return rgb_a(c, static_cast<std::uint32_t>(std::trunc(static_cast<float>(c >> 24) * f)));
}

// The atlas is drawn once per test program and published to the calling
// thread by every ensure(); a thread that never calls it has none.
struct SharedAtlas {
  // The store is declared before the atlas that is drawn into it. Both live in the static object
  // of get(), so the textures outlast the harness of a single test.
  welmo_text::image_store::ImageStore store = welmo_text::image_store::ImageStore::make();
  IconAtlas atlas;
  static SharedAtlas& get() {
    static SharedAtlas a;
    return a;
  }
  void publish() { atlas.ensure(store); }
};

// Runs f on a fresh thread, for which no atlas has been published. The join comes before the
// return, so f may capture the caller's locals by reference. A failed ASSERT inside f leaves f
// alone, not the test that called it.
void without_atlas(const std::function<void()>& f) { std::thread(f).join(); }

// A harness whose frames see the atlas (or not).
struct Kit {
  // The atlas is on by default. A test that wants none must pass false and also run inside
  // without_atlas, because an earlier test may have published the atlas to the main thread.
  explicit Kit(HarnessOptions o = {}, bool atlas = true) : h(o), atlas(atlas) {}
  WidgetHarness h;
  bool atlas;
  // Has to be assigned before the first frame; calling an empty std::function throws.
  std::function<void(Context&)> draw;
  WidgetHarness::Body body() {
    return [this](Context& c) {
      // Publishing comes before drawing, since the buttons look the atlas up while they are being
      // drawn.
      if (atlas) SharedAtlas::get().publish();
      draw(c);
    };
  }
  welmo_testkit::FrameResult frame() { return h.frame(body()); }
  // Two frames: the second one has last frame's rectangles.
  void settle_in() {
    frame();
    frame();
  }
};

// The kind is part of the search because a button drawn by the kit also has a label child with the
// same text.
const Node* button_node(const WidgetHarness& h, std::string_view label) {
  return kit_nodes::with_text(h, label, WidgetKind::Button);
}
// Tells the two ways of drawing apart: the kit's button is a container with an icon and a label
// inside, the Welmo button is a single node. A null node gives false.
bool is_container(const Node* n) { return n != nullptr && (n->flags & welmo_core::context::kFlagContainer) != 0; }

// The expected colours are built from the theme's own tokens, so a changed palette does not break
// the table, while changed alphas or state rules do. The rows also fix which state wins, such as
// pressed over hovered, and that a variant outside the enum behaves as Glass, both at rest and
// disabled.
TEST(ActionButtonColors, StatesAndDisabledRules) {
  const welmo_theme::tokens::ThemeTokens t = welmo_theme::tokens::ThemeTokens::base_variant(
      welmo_theme::tokens::ThemeVariant::Dark);
  // The label on a filled plate depends on the luminance of the accent, so it is computed here the
  // same way instead of being written as black or white.
  const std::uint32_t pearl_label = accent_label_colour(welmo_theme::palette::relative_luminance(t.accent_ash_pearl));
  const std::uint32_t danger_mix = rgb_a(welmo_math::color::mix_rgba8(t.crimson.text, t.ink_secondary, 90), 0xBC);
  const struct {
    const char* what;
    ButtonVariant v;
    bool hovered, pressed, disabled;
    ButtonColors want;
  } cases[] = {
      {"glass at rest", ButtonVariant::Glass, false, false, false,
       {t.glass_surface_1.fill_top, t.ink_primary, t.border_hairline}},
      {"glass pressed wins over hover", ButtonVariant::Glass, true, true, false,
       {t.glass_surface_3.fill_top, t.ink_primary, t.border_hairline}},
      {"variant 7 is glass", static_cast<ButtonVariant>(7), true, false, false,
       {t.glass_surface_2.fill_top, t.ink_primary, t.border_hairline}},
      {"pearl hovered", ButtonVariant::Pearl, true, false, false,
       {rgb_a(t.accent_ash_pearl, 0xFF), pearl_label, rgb_a(t.accent_ash_pearl, 0xFF)}},
      {"accent pressed", ButtonVariant::Accent, false, true, false,
       {rgb_a(t.accent_glacial, 0xE8), accent_label_colour(welmo_theme::palette::relative_luminance(t.accent_glacial)),
        rgb_a(t.accent_glacial, 0xFF)}},
      {"quiet at rest has no plate", ButtonVariant::Quiet, false, false, false, {0, t.ink_primary, 0}},
      {"quiet pressed without hover has no border", ButtonVariant::Quiet, false, true, false,
       {t.glass_surface_3.fill_top, t.ink_primary, 0}},
      {"quiet hovered", ButtonVariant::Quiet, true, false, false,
       {t.glass_surface_2.fill_top, t.ink_primary, t.border_hairline}},
      {"danger hovered", ButtonVariant::Danger, true, false, false,
       {rgb_a(t.crimson.dot, 70), t.crimson.text, rgb_a(t.crimson.dot, 120)}},
      {"danger pressed", ButtonVariant::Danger, false, true, false,
       {rgb_a(t.crimson.dot, 95), t.crimson.text, rgb_a(t.crimson.dot, 120)}},
      // Disabled, per variant.
      {"glass disabled", ButtonVariant::Glass, false, false, true,
       {alpha_times(t.glass_surface_1.fill_top, 0.58f), alpha_times(t.ink_primary, 0.7f),
        alpha_times(t.border_hairline, 0.62f)}},
      {"variant 7 disabled", static_cast<ButtonVariant>(7), false, false, true,
       {alpha_times(t.glass_surface_1.fill_top, 0.58f), alpha_times(t.ink_primary, 0.7f),
        alpha_times(t.border_hairline, 0.62f)}},
      {"quiet disabled", ButtonVariant::Quiet, false, false, true, {0, alpha_times(t.ink_primary, 0.7f), 0}},
      {"pearl disabled", ButtonVariant::Pearl, false, false, true,
       {rgb_a(t.accent_ash_pearl, 0x34), rgb_a(t.ink_primary, 0xCD), rgb_a(t.accent_ash_pearl, 0x6E)}},
      {"accent disabled", ButtonVariant::Accent, false, false, true,
       {rgb_a(t.accent_glacial, 0x34), rgb_a(t.ink_primary, 0xCD), rgb_a(t.accent_glacial, 0x6E)}},
      {"danger disabled", ButtonVariant::Danger, false, false, true,
       {rgb_a(t.crimson.dot, 0x1E), danger_mix, rgb_a(t.crimson.dot, 0x56)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ButtonColors got = action_button_colors(t, c.v, c.hovered, c.pressed, c.disabled);
    EXPECT_EQ(got.fill, c.want.fill);
    EXPECT_EQ(got.label, c.want.label);
    EXPECT_EQ(got.border, c.want.border);
  }
}

// The label turns dark as the accent gets lighter. One float step on either side of the tie pins
// the exact switching point, and the tie itself goes to the dark label.
TEST(ActionButtonColors, TheLabelThatContrastsMoreAndTheDarkOneOnATie) {
  // At this luminance both contrasts are the same float: 4.37...
  const float tie = 0x1.8509b2p-3f;
  EXPECT_EQ(accent_label_colour(tie), kDark);
  EXPECT_EQ(accent_label_colour(std::nextafter(tie, 1.0f)), kDark);
  // By the usual sRGB luminance the two greys lie close to the tie at about 0.190: 0x777777 gives
  // about 0.184 and takes white, 0x7A7A7A gives about 0.195 and takes the dark label.
  EXPECT_EQ(accent_label_colour(std::nextafter(tie, 0.0f)), kWhite);
  // Real accents through the theme.
  const struct {
    std::uint32_t accent;
    std::uint32_t label;
  } cases[] = {{0xFFFFFFFFu, kDark}, {0xFF000000u, kWhite}, {0xFF777777u, kWhite}, {0xFF7A7A7Au, kDark}};
  for (const auto& c : cases) {
    welmo_theme::tokens::ThemeTokens t;
    t.accent_glacial = c.accent;
    EXPECT_EQ(action_button_colors(t, ButtonVariant::Accent, false, false, false).label, c.label) << std::hex
                                                                                                   << c.accent;
  }
}

// The scale enters squared and the result is then rounded: 12 x 1.25 x 1.25 = 18.75 becomes 19.
// There is a floor of 9, so a scale of 0.5, which would give 12 x 0.25 = 3, still yields 9, and so
// does a scale that is not a number.
TEST(ActionButton, LabelSizeFollowsTheTextScaleTwice) {
  const struct {
    ButtonSize size;
    float scale;
    float font;
  } cases[] = {
      {ButtonSize::Regular, 1.25f, 19.0f},  // 12 x 1.5625
      {ButtonSize::Compact, 1.0f, 11.0f},
      {ButtonSize::XLarge, 1.0f, 14.0f},
      {static_cast<ButtonSize>(9), 1.0f, 11.0f},  // outside 0..3: the Compact row
      {ButtonSize::Large, NAN, 9.0f},
      {ButtonSize::Regular, 0.5f, 9.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    Kit k;
    // The scale is set on the harness's theme before the frame, as the font size is worked out
    // while the button is drawn.
    k.h.theme().text_scale = c.scale;
    k.draw = [&](Context& ctx) {
      (void)action_button(ctx, k.h.theme(), ActionButton::make("Refresh").icon(AppIcon::Refresh).size(c.size),
                          k.h.engine());
    };
    k.frame();
    // An icon is given above so that the kit draws the button itself; the label then is a node of
    // its own whose font size can be read.
    const Node* container = button_node(k.h, "Refresh");
    ASSERT_TRUE(is_container(container)) << "drawn by the kit";
    const Node* label = kit_nodes::with_text(k.h, "Refresh", WidgetKind::Label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(k.h.ctx().style_of(*label).font_size, c.font);
    EXPECT_EQ(label->font_weight, 1) << "medium, which draws in the semibold face";
  }
}

TEST(ActionButton, KitDrawnRowHasTheSizeMetrics) {
  Kit k;
  // A density other than 1 makes a missing factor visible. With 1.5 the left padding has to come
  // out as 13 x 1.5 = 19.5, and the height of the Large row grows by the same factor.
  k.h.theme().density_scale = 1.5f;
  k.draw = [&](Context& ctx) {
    (void)action_button(ctx, k.h.theme(), ActionButton::make("Lock").icon(AppIcon::Lock).size(ButtonSize::Large),
                        k.h.engine());
  };
  // Two frames are needed, because the rectangles are read through prev_rect_of, which has the
  // layout of a finished frame.
  k.settle_in();
  const Node* container = button_node(k.h, "Lock");
  ASSERT_TRUE(is_container(container));
  const auto* r = k.h.ctx().prev_rect_of(container->id);
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->viewport_box[3], k.h.theme().control_heights[2] * 1.5f);
  // The nodes lie in one contiguous array with children right after their parent, so the pointer
  // difference gives the container's index, and the icon and the label follow at +1 and +2.
  const std::size_t at = static_cast<std::size_t>(container - k.h.ctx().nodes.data());
  // Keeps both child lookups below inside the array.
  ASSERT_LT(at + 2, k.h.ctx().nodes.size());
  const Node* icon = &k.h.ctx().nodes[at + 1];
  EXPECT_EQ(icon->id, k.h.ctx().nodes[at + 1].id);
  EXPECT_EQ(kit_nodes::text_of(k.h, k.h.ctx().nodes[at + 2]), "Lock") << "the icon leaf, then the label";
  const auto* ir = k.h.ctx().prev_rect_of(icon->id);
  ASSERT_NE(ir, nullptr);
  EXPECT_FLOAT_EQ(ir->viewport_box[2], 16.5f);
  // Both boxes are in viewport coordinates, so the difference of their left edges is the padding
  // in front of the icon.
  EXPECT_FLOAT_EQ(ir->viewport_box[0] - r->viewport_box[0], 13.0f * 1.5f) << "padding x text scale x density";
  EXPECT_EQ(container->fill_colour, k.h.theme().glass_surface_1.fill_top);
  EXPECT_EQ(k.h.ctx().style_of(*container).corner_radii[0], k.h.theme().squircle_radii[2]);
}

// Without an icon, or without the atlas, the button is exactly the Welmo
// button with the record's options.
TEST(ActionButton, FallsBackToTheWelmoButton) {
  struct Case {
    const char* what;
    ActionButton button;
    bool atlas;
    basic::ButtonOptions options;
  };
  // These are the options the Welmo button is expected to receive. Large is its size 2 and Compact
  // its size 0, and a size outside the rows has to arrive as 0.
  basic::ButtonOptions danger_large = basic::ButtonOptions::defaults();
  danger_large.size = 2;
  danger_large.variant = basic::ButtonVariant::Danger;
  basic::ButtonOptions copy_icon = danger_large;
  // A theme icon is passed on to the Welmo button as its leading icon. An application icon has no
  // counterpart there, so without the atlas it is dropped.
  copy_icon.leading_icon = 16;
  basic::ButtonOptions disabled_compact = basic::ButtonOptions::defaults();
  disabled_compact.size = 0;
  disabled_compact.disabled = true;
  const Case cases[] = {
      {"no icon, atlas built", ActionButton::make("Save").variant(ButtonVariant::Danger).size(ButtonSize::Large), true,
       danger_large},
      {"app icon without the atlas, no theme icon",
       ActionButton::make("Save").variant(ButtonVariant::Danger).size(ButtonSize::Large).icon(AppIcon::Copy), false,
       danger_large},
      {"theme icon without the atlas",
       ActionButton::make("Save").variant(ButtonVariant::Danger).size(ButtonSize::Large).theme_icon(16), false,
       copy_icon},
      {"disabled, size outside the rows",
       ActionButton::make("Save").size(static_cast<ButtonSize>(7)).disabled_reason("Busy"), true, disabled_compact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Draws the same button once through the kit and once directly as a Welmo button, in two
    // separate harnesses, and compares the node and the paint commands. It is a lambda so that the
    // whole comparison can run on the test's thread or on one without the atlas.
    const auto run = [&] {
      Kit kit({}, c.atlas);
      kit.draw = [&](Context& ctx) { (void)action_button(ctx, kit.h.theme(), c.button, kit.h.engine()); };
      WidgetHarness welmo;
      const auto plain = [&](Context& ctx) {
        Response r;
        basic::button(r, ctx, welmo.theme(), "Save", c.options, welmo.engine());
      };
      // Both harnesses get two frames, so that the compared frames have the same history.
      kit.settle_in();
      welmo.frame(plain);
      welmo.frame(plain);
      const Node* got = button_node(kit.h, "Save");
      const Node* want = button_node(welmo, "Save");
      ASSERT_NE(got, nullptr);
      ASSERT_NE(want, nullptr);
      EXPECT_FALSE(is_container(got));
      EXPECT_EQ(got->fill_colour, want->fill_colour);
      EXPECT_EQ(got->disabled, want->disabled);
      // The index of the node selects the commands that belong to it, which leaves out anything
      // else the frame painted.
      const auto a = welmo_testkit::FrameResult(kit.h).slice(static_cast<std::uint32_t>(got - kit.h.ctx().nodes.data()));
      const auto b = welmo_testkit::FrameResult(welmo).slice(static_cast<std::uint32_t>(want - welmo.ctx().nodes.data()));
      ASSERT_EQ(a.size(), b.size()) << "the same painted commands";
      // The bytes are compared, so position, colours and flags all have to match exactly; there is
      // no tolerance for rounding.
      for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(DrawCmd)), 0) << i;
    };
    if (c.atlas) {
      // The main thread is enough here, because Kit publishes the atlas at the start of every
      // frame.
      run();
    } else {
      without_atlas(run);
    }
  }
}

// A disabled button's response carries no hover; its reason still shows
// once the pointer has rested on it for 0.18 s. Both ways of drawing it.
TEST(ActionButton, ADisabledButtonShowsItsReasonOnRest) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "kit drawn" : "Welmo button");
    Kit k;
    k.draw = [&](Context& ctx) {
      // Both texts are given to show which one wins: on a disabled button the reason appears and
      // the tooltip stays away.
      ActionButton b = ActionButton::make("Commit").disabled_reason("Sign in to commit").tooltip("unused");
      if (own) b = b.icon(AppIcon::Upload);
      const Response r = action_button(ctx, k.h.theme(), b, k.h.engine());
      // These checks sit in the draw function and therefore run in every frame of the test,
      // including those with the pointer on the button and those of the press and release below.
      EXPECT_FALSE(r.hovered);
      EXPECT_FALSE(r.clicked);
    };
    k.settle_in();
    EXPECT_EQ(is_container(button_node(k.h, "Commit")), own);
    const auto at = k.h.centre("Commit");
    ASSERT_TRUE(at.has_value());
    k.h.hover((*at)[0], (*at)[1]);
    // The rest time adds up over the two calls: 0.15 s is still below the limit of 0.18 s, and
    // 0.15 + 0.1 = 0.25 s is past it.
    k.h.advance(k.body(), 0.15f);
    EXPECT_EQ(kit_nodes::count_kind(k.h, WidgetKind::Tooltip), 0u) << "not before 0.18 s";
    k.h.advance(k.body(), 0.1f);
    const Node* tip = kit_nodes::with_text(k.h, "Sign in to commit", WidgetKind::Tooltip);
    EXPECT_NE(tip, nullptr);
    EXPECT_EQ(kit_nodes::with_text(k.h, "unused", WidgetKind::Tooltip), nullptr);

    k.h.press((*at)[0], (*at)[1]);
    k.frame();
    k.h.release((*at)[0], (*at)[1]);
    k.frame();  // the draw function checks no click comes

    k.h.hover(790.0f, 590.0f);
    // Settling rather than drawing one frame gives the tooltip time to go away before it is
    // counted.
    k.h.settle(k.body());
    EXPECT_EQ(kit_nodes::count_kind(k.h, WidgetKind::Tooltip), 0u) << "gone once the pointer left";
  }
}

TEST(ActionButton, ClicksAndTheLoadingSpinner) {
  int clicks = 0;
  bool loading = false;
  Kit k;
  // loading is captured by reference, so setting it further down changes the button from the next
  // frame on.
  k.draw = [&](Context& ctx) {
    if (action_button(ctx, k.h.theme(), ActionButton::make("Sync").icon(AppIcon::Refresh).loading(loading),
                      k.h.engine())
            .clicked)
      ++clicks;
  };
  k.settle_in();
  const auto at = k.h.centre("Sync");
  ASSERT_TRUE(at.has_value());
  // The same position is clicked in both states, so the first click proves that it hits the button
  // and the second that loading blocks it.
  k.h.click(k.body(), (*at)[0], (*at)[1]);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(kit_nodes::count_kind(k.h, WidgetKind::Spinner), 0u);
  loading = true;
  // One frame is drawn first so that the button is already loading when the second click arrives.
  k.frame();
  k.h.click(k.body(), (*at)[0], (*at)[1]);
  EXPECT_EQ(clicks, 1) << "a loading button takes no input";
  EXPECT_EQ(kit_nodes::count_kind(k.h, WidgetKind::Spinner), 1u);
}

TEST(ActionButton, ADisabledScopeDisablesBothWaysOfDrawing) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "kit drawn" : "Welmo button");
    int clicks = 0;
    Kit k;
    k.draw = [&](Context& ctx) {
      // Pushing 0 disables everything drawn until the matching pop. The button itself is not told,
      // so this shows that the scope reaches it in both ways of drawing. The pop has to stay
      // paired with the push, or the stack would carry on beyond this button.
      ctx.enabled_stack.push_back(0);
      ActionButton b = ActionButton::make("Merge");
      if (own) b = b.icon(AppIcon::Branch);
      clicks += action_button(ctx, k.h.theme(), b, k.h.engine()).clicked ? 1 : 0;
      ctx.enabled_stack.pop_back();
    };
    k.settle_in();
    EXPECT_EQ(is_container(button_node(k.h, "Merge")), own);
    const auto at = k.h.centre("Merge");
    ASSERT_TRUE(at.has_value());
    k.h.click(k.body(), (*at)[0], (*at)[1]);
    EXPECT_EQ(clicks, 0);
    // The scope must also show on the node, not just swallow the click.
    EXPECT_EQ(button_node(k.h, "Merge")->disabled, 1);
  }
}

TEST(ActionButton, TheIdComesFromTheLabelInTheCurrentScope) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "kit drawn" : "Welmo button");
    Kit k;
    // The responses are kept outside the draw function so that their ids can be compared after the
    // frame.
    std::array<Response, 4> r{};
    k.draw = [&](Context& ctx) {
      ActionButton b = ActionButton::make("Open");
      if (own) b = b.icon(AppIcon::FolderOpen);
      r[0] = action_button(ctx, k.h.theme(), b, k.h.engine());
      r[1] = action_button(ctx, k.h.theme(), b, k.h.engine());
      // A pushed id is the way to tell equal labels apart: the same button gets another id under
      // "copy" than outside it, and yet another under "term".
      ctx.push_id("copy");
      r[2] = action_button(ctx, k.h.theme(), b, k.h.engine());
      ctx.pop_id();
      ctx.push_id("term");
      r[3] = action_button(ctx, k.h.theme(), b, k.h.engine());
      ctx.pop_id();
    };
    // One frame is enough, as the ids come from the label and the scope and need no earlier
    // layout.
    k.frame();
    EXPECT_EQ(r[0].id, k.h.id("Open"));
    EXPECT_EQ(r[1].id, r[0].id) << "equal labels in one scope share one id";
    EXPECT_NE(r[2].id, r[0].id);
    EXPECT_NE(r[3].id, r[2].id);
  }
}

TEST(ActionButton, HoverAndPressScaleThePlate) {
  Kit k;
  k.draw = [&](Context& ctx) {
    (void)action_button(ctx, k.h.theme(), ActionButton::make("Push").icon(AppIcon::Upload), k.h.engine());
  };
  k.settle_in();
  const Node* container = button_node(k.h, "Push");
  ASSERT_NE(container, nullptr);
  // The id is kept by value because the node list is rebuilt in later frames. The container
  // pointer must not be used after them, which is why the node is looked up again once the hover
  // has settled.
  const welmo_core::id::WidgetId id = container->id;
  const auto at = k.h.centre(id);
  ASSERT_TRUE(at.has_value());
  k.h.hover((*at)[0], (*at)[1]);
  // The growth is animated, so the plate is measured after it has come to rest.
  k.h.settle(k.body());
  const auto* r = k.h.ctx().prev_rect_of(id);
  ASSERT_NE(r, nullptr);
  const Node* hovered = button_node(k.h, "Push");
  const auto plate = welmo_testkit::FrameResult(k.h).slice(static_cast<std::uint32_t>(hovered - k.h.ctx().nodes.data()));
  // Guards the access to the first command below, which is the plate.
  ASSERT_FALSE(plate.empty());
  // The layout rectangle stays as it was; only the painted plate grows. At a width of 100 the
  // plate would be 101.5 wide.
  EXPECT_NEAR(plate[0].bounds[2] - plate[0].bounds[0], r->rect[2] * 1.015f, 0.01f) << "grown by the hover";
  EXPECT_EQ(plate[0].colour, k.h.theme().glass_surface_2.fill_top);
  EXPECT_EQ(hovered->fill_colour, 0u) << "the plate is painted instead of the node's own background";
}

// Every size and variant drawn by the kit and rendered by the CPU
// rasteriser: a sheet to look at, and each cell has ink on it.
TEST(ActionButton, ContactSheet) {
  constexpr float kW = 640, kH = 240;
  Kit k({.width = kW, .height = kH});
  const char* names[] = {"Glass", "Pearl", "Accent", "Quiet", "Danger"};
  std::vector<std::string> labels;
  // Twenty labels in row order, so size s and variant v are found at s * 5 + v: size 2 with
  // variant 3 is entry 13, "Quiet 2". The size in the text makes every label unique, which matters
  // because the ids come from the labels.
  for (int s = 0; s < 4; ++s)
    for (int v = 0; v < 5; ++v) labels.push_back(std::string(names[v]) + " " + std::to_string(s));
  k.draw = [&](Context& ctx) {
    welmo_layout::style::LayoutStyle col;
    col.mode = welmo_layout::style::LayoutMode::Column;
    col.gap = 12;
    col.padding = {12, 12, 12, 12};
    // The object holds the column open for what is drawn after it, so it needs a name; an unnamed
    // temporary would end before the rows are drawn.
    const basic::Container sheet(ctx, "sheet", WidgetKind::Column, col);
    for (int s = 0; s < 4; ++s) {
      welmo_layout::style::LayoutStyle row;
      row.gap = 10;
      row.align_items = welmo_layout::style::Align::Center;
      // Declared inside the loop so that a row ends with its iteration and the next one starts
      // below it.
      const basic::Container line(ctx, {}, WidgetKind::Row, row);
      for (int v = 0; v < 5; ++v) {
        const ActionButton b = ActionButton::make(labels[static_cast<std::size_t>(s * 5 + v)])
                                   .size(static_cast<ButtonSize>(s))
                                   .variant(static_cast<ButtonVariant>(v))
                                   .icon(AppIcon::Branch);
        (void)action_button(ctx, k.h.theme(), b, k.h.engine());
      }
    }
  };
  k.settle_in();

  auto& shared = SharedAtlas::get();
  std::vector<welmo_text::image_store::TextureView> views;
  shared.store.list_textures(views);
  std::vector<welmo_cpu::renderer::TextureEntry> textures;
  // The entries hold pointers to the pixels, not copies, so the store must stay as it is until the
  // sheet has been rendered.
  for (const auto& v : views) textures.push_back({v.pixels.data(), v.pixels.size(), v.texture, v.w, v.h});
  // Text runs sample a flat glyph atlas: labels show as soft bars.
  const std::vector<std::uint8_t> glyphs(64 * 64, 150);
  const welmo_cpu::renderer::AtlasViews atlases{{glyphs.data(), glyphs.size(), 64, 64}, {}};
  const Context& ctx = k.h.ctx();
  const welmo_cpu::renderer::MeshInput meshes{ctx.meshes.mesh_vertices, ctx.meshes.mesh_indices, ctx.meshes.meshes,
                                              static_cast<std::size_t>(ctx.base_mesh_count),
                                              static_cast<std::size_t>(ctx.overlay_start)};
  auto cpu = welmo_cpu::renderer::CpuRenderer::make(static_cast<std::uint32_t>(kW), static_cast<std::uint32_t>(kH));
  const std::uint32_t ground = k.h.theme().bg_canvas;
  // One damage rectangle covers the whole sheet, so every pixel is drawn in this single pass.
  const welmo_core::damage::DamageRect all{0, 0, static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH)};
  cpu.render(ctx.display_list, std::span(&all, 1), ground, atlases, textures, meshes);
  // Without a completed frame the pixel checks below would say nothing about the buttons.
  ASSERT_TRUE(cpu.frame_completed);
  const welmo_cpu_test::Image img = welmo_cpu_test::frame_image(cpu);
  // Written before the cells are checked, so that the picture is there to look at when one of them
  // fails.
  EXPECT_TRUE(welmo_cpu_test::write_png(std::string(VESK_TEST_BINARY_DIR) + "/action_buttons.png", img));

  // Four bytes per pixel, row by row: pixel (1, 1) of the 640 wide sheet starts at byte (1 x 640 +
  // 1) x 4 = 2564. Alpha is left out of the comparison.
  const auto pixel = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
    return std::array{img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]};
  };
  // This point lies within the 12 pixel padding of the sheet, where no button can be, so it shows
  // the bare ground.
  const auto background = pixel(1, 1);
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    const Node* n = button_node(k.h, label);
    ASSERT_TRUE(is_container(n));
    const auto* r = ctx.prev_rect_of(n->id);
    ASSERT_NE(r, nullptr);
    const Box b = r->rect;
    ASSERT_GT(b[2], 20.0f);
    int inked = 0;
    // Two pixels are left out on every side, so that a border alone does not count as ink.
    for (int y = static_cast<int>(b[1]) + 2; y < static_cast<int>(b[1] + b[3]) - 2; ++y)
      for (int x = static_cast<int>(b[0]) + 2; x < static_cast<int>(b[0] + b[2]) - 2; ++x) inked += pixel(x, y) != background;
    // More than an eighth of the cell has to differ from the ground: for a cell of 80 x 28 that is
    // more than 280 pixels. A quiet button has no plate at rest, so there the icon and label must
    // reach this on their own.
    EXPECT_GT(inked, static_cast<int>(b[2] * b[3] / 8)) << "a cell with ink";
  }
}

// The id comes from the given name here, as an icon button has no label to derive it from. The
// first part checks the quiet button at rest, the second the same button when selected.
TEST(IconButton, ColoursSelectionAndTheAtlasCell) {
  Kit k;
  bool selected = false;
  Response r;
  k.draw = [&](Context& ctx) {
    r = icon_button(ctx, k.h.theme(), "rail_locks", AppIcon::Lock, ButtonVariant::Quiet, ButtonSize::Regular,
                    selected, std::nullopt, std::string_view("Locks"), k.h.engine());
  };
  k.settle_in();
  // A reference to the context's list, not a copy, so after the next frame it shows the new nodes.
  // r is refreshed in the same frame, which keeps r.node a matching index.
  const auto& nodes = k.h.ctx().nodes;
  EXPECT_EQ(r.id, k.h.id("rail_locks"));
  EXPECT_EQ(nodes[r.node].kind, WidgetKind::IconButton);
  EXPECT_EQ(nodes[r.node].fill_colour, 0u) << "quiet at rest";
  const auto* rect = k.h.ctx().prev_rect_of(r.id);
  ASSERT_NE(rect, nullptr);
  EXPECT_FLOAT_EQ(rect->viewport_box[2], k.h.theme().control_heights[1]);
  EXPECT_FLOAT_EQ(rect->viewport_box[3], k.h.theme().control_heights[1]);
  const auto cmds = welmo_testkit::FrameResult(k.h).slice(r.node);
  // A quiet button at rest has no plate, so the image of the icon is the one command painted.
  ASSERT_EQ(cmds.size(), 1u);
  const auto cell = IconAtlas::lookup(AppIcon::Lock);
  EXPECT_EQ(cmds[0].flags & welmo_math::draw_cmd::ShadeMode::kMask, welmo_math::draw_cmd::ShadeMode::kImage);
  // For an image command colour2 carries the texture rather than a colour, and it must be the one
  // the atlas returns for this icon.
  EXPECT_EQ(cmds[0].colour2, cell.texture);
  EXPECT_FLOAT_EQ(cmds[0].bounds[2] - cmds[0].bounds[0], 17.0f) << "the glyph square of size 1";
  EXPECT_FLOAT_EQ((cmds[0].bounds[0] + cmds[0].bounds[2]) / 2, r.rect[0] + r.rect[2] / 2) << "centred";

  selected = true;
  k.frame();
  // Selection overrides the variant: although drawn as Quiet, the button takes the colours of an
  // Accent button at rest.
  const ButtonColors accent = action_button_colors(k.h.theme(), ButtonVariant::Accent, false, false, false);
  EXPECT_EQ(nodes[r.node].fill_colour, accent.fill);
  // The icon is tinted with the label colour through the command's colour.
  EXPECT_EQ(welmo_testkit::FrameResult(k.h).slice(r.node)[0].colour, accent.label);
}

TEST(IconButton, HoverTextTimingFocusAndBlankTexts) {
  const struct {
    const char* what;
    // An absent reason and an empty one differ. The absent one leaves the button enabled and lets
    // the tooltip show; the empty one disables it and also holds the tooltip back.
    std::optional<std::string_view> reason, tooltip;
    bool by_keyboard;
    bool shown_early, shown_late;
  } cases[] = {
      {"tooltip after 0.18 s", std::nullopt, "Locks", false, false, true},
      {"at once under keyboard focus", std::nullopt, "Locks", true, true, true},
      {"a disabled reason on rest", "Sign in first", "Locks", false, false, true},
      {"white space only", std::nullopt, " \n ", false, false, false},
      {"an empty reason disables and shows nothing", "", "Locks", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Kit k;
    Response r;
    k.draw = [&](Context& ctx) {
      r = icon_button(ctx, k.h.theme(), "rail_locks", AppIcon::Lock, ButtonVariant::Glass, ButtonSize::Regular, false,
                      c.reason, c.tooltip, k.h.engine());
    };
    k.settle_in();
    if (c.by_keyboard) {
      // The icon button is the only widget in the frame, so one Tab puts the focus on it. The
      // pointer stays away, so the text can come from the focus alone.
      k.h.key(welmo_core::keys::kTab);
    } else {
      const auto at = k.h.centre(r.id);
      ASSERT_TRUE(at.has_value());
      k.h.hover((*at)[0], (*at)[1]);
    }
    k.h.advance(k.body(), 0.05f);
    EXPECT_EQ(kit_nodes::count_kind(k.h, WidgetKind::Tooltip), c.shown_early ? 1u : 0u);
    k.h.advance(k.body(), 0.2f);
    EXPECT_EQ(kit_nodes::count_kind(k.h, WidgetKind::Tooltip), c.shown_late ? 1u : 0u);
    // Tests for a reason being present, not for it having text, so the case with the empty string
    // is checked as disabled too.
    if (c.reason) {
      EXPECT_EQ(k.h.ctx().nodes[r.node].disabled, 1);
      EXPECT_FALSE(r.hovered);
    }
  }
}

// The expected commands are produced with the theme's own icon function, using the Info icon in a
// square of 14 centred in the button and the Glass label colour. The button's commands must equal
// them byte for byte.
TEST(IconButton, WithoutTheAtlasPaintsTheInfoIcon) {
  without_atlas([] {
    Kit k({}, false);
    Response r;
    k.draw = [&](Context& ctx) {
      r = icon_button(ctx, k.h.theme(), "rail_locks", AppIcon::Lock, ButtonVariant::Glass, ButtonSize::Compact, false,
                      std::nullopt, std::nullopt, k.h.engine());
    };
    k.settle_in();
    // The slice is taken from the second frame, whose layout rectangle is also in r.rect; the
    // expected square is centred with that same rectangle.
    const auto got = welmo_testkit::FrameResult(k.h).slice(r.node);
    const float g = 14.0f;
    const auto& b = r.rect;
    std::vector<DrawCmd> want;
    welmo_theme::icons::push_icon(welmo_theme::icons::IconId::Info,
                                  {b[0] + (b[2] - g) / 2, b[1] + (b[3] - g) / 2, g, g}, {0, 0, 800, 600},
                                  action_button_colors(k.h.theme(), ButtonVariant::Glass, false, false, false).label,
                                  1.0f, want);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(DrawCmd)), 0) << i;
  });
}

TEST(ThemeIconButton, TheApplicationIconWhenTheAtlasHasItElseTheVectorIcon) {
  // The draw function keeps references to the caller's k and r, so both have to live as long as
  // frames are drawn with it.
  const auto draw_copy = [](Kit& k, Response& r) {
    k.draw = [&](Context& ctx) {
      r = theme_icon_button(ctx, k.h.theme(), "tb_copy", 16, ButtonVariant::Glass, ButtonSize::Regular, std::nullopt,
                            std::string_view("Copy"), k.h.engine());
    };
    k.settle_in();
  };
  {
    Kit k;
    Response r;
    draw_copy(k, r);
    EXPECT_EQ(r.id, k.h.id("tb_copy"));
    const auto cmds = welmo_testkit::FrameResult(k.h).slice(r.node);
    ASSERT_EQ(cmds.size(), 1u);
    // Theme icon 16 has an application icon, Copy, and the atlas cell of that one is painted when
    // the atlas is there.
    EXPECT_EQ(cmds[0].colour2, IconAtlas::lookup(AppIcon::Copy).texture);
  }
  without_atlas([&] {
    Kit k({}, false);
    Response r;
    draw_copy(k, r);
    const Node& n = k.h.ctx().nodes[r.node];
    EXPECT_EQ(n.kind, WidgetKind::IconButton);
    // Without the atlas the given name becomes a scope around the Welmo button. Code that needs
    // the button's id must therefore take it from the response and not compute it from the name.
    EXPECT_NE(r.id, k.h.id("tb_copy")) << "the Welmo button inside the id's scope";
    const auto* rect = k.h.ctx().prev_rect_of(r.id);
    ASSERT_NE(rect, nullptr);
    // The sides may differ by up to 0.75, as the Welmo button gets its size in another way than
    // the kit's own square.
    EXPECT_NEAR(rect->viewport_box[2], rect->viewport_box[3], 0.75f) << "square";
    EXPECT_FALSE(welmo_testkit::FrameResult(k.h).slice(r.node).empty()) << "the vector icon is painted";
  });
}

// Bit 0 of the word disables, bit 8 puts the control at the trailing end and the top byte is the
// size. 0x02000101 is therefore disabled, trailing and size 2. The other bits are ignored: 0xFE in
// the lowest byte does not disable.
TEST(SwitchControl, TheOptionsWordMapsOntoTheWelmoSwitch) {
  const struct {
    std::uint32_t word;
    bool disabled, trailing;
    std::uint8_t size;
  } cases[] = {
      {0x00000000u, false, false, 0}, {0x00000001u, true, false, 0},  {0x00000100u, false, true, 0},
      {0x03000000u, false, false, 3}, {0x02000101u, true, true, 2},   {0x000000FEu, false, false, 0},
      {0x0000FE00u, false, false, 0}, {0x00FF0000u, false, false, 0},
  };
  for (const auto& c : cases) {
    const basic::SwitchOptions o = switch_options(c.word);
    EXPECT_EQ(o.disabled, c.disabled) << std::hex << c.word;
    EXPECT_EQ(o.trailing_control, c.trailing) << std::hex << c.word;
    EXPECT_EQ(o.size, c.size) << std::hex << c.word;
    EXPECT_FALSE(o.track_icons);
  }
  // Bound to the caller's flag: a click flips it, a disabled switch never.
  for (const std::uint32_t word : {0x01000000u, 0x01000001u}) {
    Kit k;
    bool on = false;
    Response r;
    k.draw = [&](Context& ctx) { r = switch_control(ctx, k.h.theme(), "Auto-lock", on, word, k.h.engine()); };
    k.settle_in();
    const auto at = k.h.centre(r.id);
    ASSERT_TRUE(at.has_value());
    k.h.click(k.body(), (*at)[0], (*at)[1]);
    // The flag starts as false, so it must be true after the click for the even word and still
    // false for the odd one.
    EXPECT_EQ(on, (word & 1u) == 0) << std::hex << word;
  }
}

}  // namespace buttons_test
