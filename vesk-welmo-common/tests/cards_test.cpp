// The kit's cards and tiles as node trees: the first frame, the pictures
// the high-contrast mode leaves out, badges and empty texts that add
// nothing, the stepper, the toggle card's flip frame, the file-type table,
// the donut ring's dots and the brand badge.
#include "vesk-welmo-common/widgets/cards.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/kit_nodes.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-math/color.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace cards_test {

using namespace vesk_welmo_common::widgets;
using vesk_welmo_common::icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;
using welmo_theme::tokens::ThemeVariant;

std::uint32_t rgb_a(std::uint32_t c, std::uint32_t a) { return (c & 0x00FFFFFFu) | (a << 24); }

// A 400 x 100 picture in the shared atlas.
ImageRecord picture() {
  ImageRecord r;
  r.present = true;
  r.source.tag = welmo_widgets::basic::ImageSource::Tag::Atlas;
  r.source.atlas = {400, 100, {0.0f, 0.0f, 1.0f, 1.0f}};
  r.width = 400;
  r.height = 100;
  return r;
}

using kit_nodes::by_id;
using kit_nodes::index_of;

// Icon leaves are the labels without a text.
std::size_t icon_leaves(const WidgetHarness& h) {
  std::size_t k = 0;
  for (const Node& n : h.ctx().nodes) k += n.kind == WidgetKind::Label && n.text.empty() ? 1 : 0;
  return k;
}

std::vector<std::string> labels(const WidgetHarness& h) { return kit_nodes::texts(h, WidgetKind::Label); }

std::vector<std::string> texts_only(const WidgetHarness& h) {
  std::vector<std::string> out;
  for (const std::string& t : labels(h))
    if (!t.empty()) out.push_back(t);
  return out;
}

TEST(Tiles, FileTypeTable) {
  const struct {
    std::string_view name;
    AppIcon icon;
    std::uint8_t tone;
  } cases[] = {
      {"Hero.PNG", AppIcon::Image, 4},        {"backup.tar.gz", AppIcon::DocumentAlt, 0},
      {"obj", AppIcon::Cube, 2},              {"README", AppIcon::DocumentAlt, 0},
      {"render.", AppIcon::DocumentAlt, 0},   {"Level.UAsset", AppIcon::Cube, 2},
      {"take 3.FLAC", AppIcon::Waveform, 1},  {"concept.jpeg", AppIcon::Image, 4},
      {"notes.md", AppIcon::DocumentAlt, 0},  {"", AppIcon::DocumentAlt, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(file_type_look(c.name), (FileTypeLook{c.icon, c.tone})) << c.name;

  // The tile: a badge in the tone's colours holding the icon.
  WidgetHarness h;
  h.frame([&](Context& ctx) { file_type_tile(ctx, h.theme(), "ft", "Hero.PNG", 40, h.engine()); });
  const Node* tile = by_id(h, h.id("ft"));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->kind, WidgetKind::Badge);
  const std::uint32_t t = h.theme().accent_glacial;
  EXPECT_EQ(tile->fill_colour, rgb_a(t, 52));
  EXPECT_EQ(tile->border_colour, rgb_a(t, 168));
  EXPECT_FLOAT_EQ(h.ctx().style_of(*tile).corner_radii[0], 11.2f);
  EXPECT_EQ(h.ctx().style_of(*tile).gradient_colour, rgb_a(t, 18));
  EXPECT_EQ(icon_leaves(h), 1u);
}

TEST(Tiles, DonutRingLightsRoundedFractionsFromTheTop) {
  const struct {
    float fraction;
    std::uint32_t lit;
  } cases[] = {{0.0f, 0}, {1.0f, 80}, {0.5f, 40}, {-1.0f, 0}, {NAN, 0}, {0.006f, 0}, {0.007f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(donut_lit_dots(c.fraction), c.lit);
    WidgetHarness h;
    const std::uint32_t colour = h.theme().emerald.dot;
    const auto body = [&](Context& ctx) { donut_ring(ctx, h.theme(), "ring", c.fraction, 120, colour, h.engine()); };
    auto f = h.frame(body);
    const Node* ring = by_id(h, h.id("ring"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(f.slice(index_of(h, ring)).empty()) << "nothing before there is a rectangle";

    f = h.frame(body);
    ring = by_id(h, h.id("ring"));
    const auto cmds = f.slice(index_of(h, ring));
    ASSERT_EQ(cmds.size(), kDonutDots + c.lit) << "a halo per lit dot, then every dot";
    const std::uint32_t unlit = rgb_a(h.theme().border_hairline, 95);
    for (std::uint32_t i = 0; i < c.lit; ++i) EXPECT_EQ(cmds[i].colour, rgb_a(colour, 28)) << "halo " << i;
    const auto dots = cmds.subspan(c.lit);
    for (std::uint32_t i = 0; i < kDonutDots; ++i) {
      if (i < c.lit) {
        EXPECT_NE(dots[i].colour, unlit) << "dot " << i;
      } else {
        EXPECT_EQ(dots[i].colour, unlit) << "dot " << i;
      }
    }
    if (c.lit > 1) {
      EXPECT_EQ(dots[0].colour, colour) << "the first lit dot keeps the colour";
      EXPECT_EQ(dots[c.lit - 1].colour, welmo_math::color::mix_rgba8(colour, h.theme().accent_ash_pearl, 90))
          << "the last one moved 0.35 towards the pearl";
    }
    // Dot 0 at the top, dot 20 at the right: clockwise on screen.
    const auto centre = [](const welmo_math::draw_cmd::DrawCmd& d) {
      return std::array<float, 2>{(d.bounds[0] + d.bounds[2]) / 2, (d.bounds[1] + d.bounds[3]) / 2};
    };
    const auto top = centre(dots[0]), right = centre(dots[20]), bottom = centre(dots[40]);
    EXPECT_NEAR(top[0], bottom[0], 0.01f);
    EXPECT_LT(top[1], bottom[1]);
    EXPECT_NEAR(right[1], (top[1] + bottom[1]) / 2, 0.01f);
    EXPECT_GT(right[0], top[0]);
    EXPECT_FLOAT_EQ(dots[0].bounds[2] - dots[0].bounds[0], 10.2f) << "d = 0.085 x 120";
  }
}

TEST(Tiles, BrandBadgeIsTheImageOrTheProductMark) {
  for (const bool with_image : {false, true}) {
    SCOPED_TRACE(with_image);
    WidgetHarness h;
    const ImageRecord brand = with_image ? picture() : ImageRecord{};
    h.frame([&](Context& ctx) { brand_badge(ctx, h.theme(), brand, "badge", 44, h.engine()); });
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Badge), with_image ? 0u : 1u);
    EXPECT_EQ(icon_leaves(h), with_image ? 0u : 1u) << "the mark's icon";
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Custom), with_image ? 1u : 0u);
    if (!with_image) {
      const Node* mark = by_id(h, h.id("badge"));
      ASSERT_NE(mark, nullptr);
      EXPECT_FLOAT_EQ(h.ctx().style_of(*mark).corner_radii[0], 12.32f);  // 0.28 x 44
      EXPECT_EQ(mark->border_colour, 0xC8FFF8D2u);
    }
  }
}

// A painter handed in draws the present image in the badge's place, and
// only then: without an image the badge is the product mark.
TEST(Tiles, BrandBadgeHandsAPresentImageToItsPainter) {
  for (const bool with_image : {false, true}) {
    SCOPED_TRACE(with_image);
    WidgetHarness h;
    const ImageRecord brand = with_image ? picture() : ImageRecord{};
    std::vector<std::string> painted;
    const BrandPainter painter = [&](Context& ctx, std::string_view id, const ImageRecord& image, float size) {
      painted.push_back(std::string(id) + " " + std::to_string(image.width) + " " + std::to_string(int(size)));
      welmo_core::context::LeafOptions leaf;
      leaf.kind = WidgetKind::Canvas2D;
      (void)ctx.add_leaf(id, {}, leaf, h.engine());
    };
    h.frame([&](Context& ctx) { brand_badge(ctx, h.theme(), painter, brand, "badge", 44, h.engine()); });
    EXPECT_EQ(painted, with_image ? std::vector<std::string>{"badge 400 44"} : std::vector<std::string>{});
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Custom), 0u) << "no image view beside the painter's drawing";
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Canvas2D), with_image ? 1u : 0u);
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Badge), with_image ? 0u : 1u) << "the product mark";
  }
}

TEST(Cards, HeroWidthsFallBackToTheViewport) {
  const struct {
    float last, viewport, banner, card_text, art;
  } cases[] = {
      {0, 800, 460, 620, 704},      // first frame
      {0, 300, 240, 240, 360},      // narrow window: the lower bounds
      {0, 2000, 460, 740, 920},     // wide window: the upper bounds
      {160, 800, 460, 620, 704},    // not above the thresholds
      {250, 800, 200, 220, 222},    // just above them: the minimums
      {900, 800, 788, 804, 872},
      {NAN, 800, 460, 620, 704},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hero_banner_text_width(c.last, c.viewport), c.banner) << c.last << " " << c.viewport;
    EXPECT_EQ(hero_card_text_width(c.last, c.viewport), c.card_text) << c.last << " " << c.viewport;
    EXPECT_EQ(hero_card_art_width(c.last, c.viewport), c.art) << c.last << " " << c.viewport;
  }
}

TEST(Cards, FirstFrameHasNoHoverNoDecorationsAndViewportWidths) {
  WidgetHarness h({.width = 800, .height = 600});
  // 70 characters: two lines at the first frame's 460 (64 a line), one at
  // the 688 the banner's own width gives next (97 a line).
  const std::string subtitle =
      "Studio workspace for large art files checked out from the server today";
  ASSERT_EQ(subtitle.size(), 70u);
  const auto banner = [&](Context& ctx) {
    hero_banner(ctx, h.theme(), "hero", "Welcome", subtitle, {"READY", 1}, h.engine());
  };
  auto f = h.frame(banner);
  const Node* node = by_id(h, h.id("hero"));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(f.slice(index_of(h, node)).empty()) << "no decorations without a rectangle";
  EXPECT_EQ(texts_only(h).size(), 3u) << "title, two subtitle lines";
  f = h.frame(banner);
  node = by_id(h, h.id("hero"));
  EXPECT_EQ(f.slice(index_of(h, node)).size(), 2u) << "the wash and the bar";
  EXPECT_EQ(texts_only(h), (std::vector<std::string>{"Welcome", subtitle})) << "the badge draws its text itself";

  // The card art: the viewport's 704 first, then the card's own 800 - 28.
  WidgetHarness c({.width = 800, .height = 600});
  const ImageRecord art = picture();
  const auto card = [&](Context& ctx) {
    hero_card(ctx, c.theme(), "card", art, {}, "Project", "Body", {"", kNoBadge}, c.engine());
  };
  const auto art_width = [&]() -> float {
    for (std::uint32_t i = 0; i < c.ctx().nodes.size(); ++i)
      if (c.ctx().nodes[i].kind == WidgetKind::Custom) return c.ctx().layout.styles[i].width.value;
    return -1.0f;
  };
  c.frame(card);
  EXPECT_EQ(art_width(), 704.0f);
  c.frame(card);
  EXPECT_EQ(art_width(), 772.0f);

  // A kit card and an option card under the pointer light up only once
  // there is last frame's rectangle to test it against.
  const auto glows = [](const WidgetHarness&, const Node* n) {
    return n != nullptr && (n->paint_flags & welmo_widgets::basic::kNodeHoverGlow) != 0;
  };
  WidgetHarness k({.width = 800, .height = 600});
  const auto load = [&](Context& ctx) { loading_card(ctx, k.theme(), "load", "Loading workspace", "", k.engine()); };
  k.hover(100, 20);
  k.frame(load);
  EXPECT_FALSE(glows(k, by_id(k, k.id("load"))));
  k.frame(load);
  EXPECT_TRUE(glows(k, by_id(k, k.id("load"))));

  WidgetHarness o({.width = 800, .height = 600});
  const auto option = [&](Context& ctx) {
    (void)choice_card(ctx, o.theme(), "mode", AppIcon::Cube, "Full checkout", "", {"", kNoBadge}, false, o.engine());
  };
  o.hover(20, 20);
  o.frame(option);
  const Node* first = by_id(o, o.id("mode"));
  EXPECT_FALSE(glows(o, first));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->fill_colour, o.theme().glass_surface_1.fill_top);
  o.frame(option);
  o.frame(option);
  const Node* later = by_id(o, o.id("mode"));
  EXPECT_TRUE(glows(o, later));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->border_colour, rgb_a(o.theme().accent_ash_pearl, 135));
}

TEST(Cards, OnlyTheDarkHighContrastModeHidesPictures) {
  const struct {
    ThemeVariant mode;
    std::size_t pictures;
  } cases[] = {{ThemeVariant::Dark, 3}, {ThemeVariant::HighContrast, 0}, {ThemeVariant::HighContrastLight, 3}};
  const std::string_view bullets[] = {"Everything on disk"};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    WidgetHarness h({.width = 900, .height = 900});
    h.theme().variant = c.mode;
    const ImageRecord img = picture();
    h.frame([&](Context& ctx) {
      welmo_testkit::in_column(ctx, 900, [&] {
        (void)empty_state_card(ctx, h.theme(), "empty", img, "No changes", "", std::nullopt, h.engine());
        hero_card(ctx, h.theme(), "hero", img, {}, "Project", "", {"", kNoBadge}, h.engine());
        (void)radio_card(ctx, h.theme(), "full", img, "Full", {"", kNoBadge}, bullets, "Full checkout", false,
                         h.engine());
      });
    });
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Custom), c.pictures);
  }
}

TEST(Cards, NoBadgeAndEmptyTextsAddNoNode) {
  const auto count = [](const std::function<void(WidgetHarness&, Context&)>& draw) {
    WidgetHarness h;
    h.frame([&](Context& ctx) { draw(h, ctx); });
    return std::pair{h.ctx().nodes.size(), kit_nodes::count_kind(h, WidgetKind::Badge)};
  };
  // Each pair: with nothing to show, then with it; the difference is the
  // node the badge or text adds.
  const struct {
    const char* what;
    std::function<void(WidgetHarness&, Context&)> without, with;
    std::size_t extra_badges;
  } cases[] = {
      {"choice card",
       [](WidgetHarness& h, Context& c) {
         (void)choice_card(c, h.theme(), "c", AppIcon::Cube, "Full", "", {"Apply", kNoBadge}, false, h.engine());
       },
       [](WidgetHarness& h, Context& c) {
         (void)choice_card(c, h.theme(), "c", AppIcon::Cube, "Full", "Everything", {"Apply", 0}, false, h.engine());
       },
       1},
      {"hero banner",
       [](WidgetHarness& h, Context& c) { hero_banner(c, h.theme(), "b", "Vesk", "", {"LIVE", kNoBadge}, h.engine()); },
       [](WidgetHarness& h, Context& c) { hero_banner(c, h.theme(), "b", "Vesk", "Sub", {"LIVE", 1}, h.engine()); }, 1},
      {"hero card",
       [](WidgetHarness& h, Context& c) {
         hero_card(c, h.theme(), "h", {}, {}, "Vesk", "", {"READY", kNoBadge}, h.engine());
       },
       [](WidgetHarness& h, Context& c) { hero_card(c, h.theme(), "h", {}, {}, "Vesk", "Body", {"READY", 1}, h.engine()); },
       1},
      {"loading card",
       [](WidgetHarness& h, Context& c) { loading_card(c, h.theme(), "l", "Loading", "", h.engine()); },
       [](WidgetHarness& h, Context& c) { loading_card(c, h.theme(), "l", "Loading", "Fetching", h.engine()); }, 0},
      {"toggle card",
       [](WidgetHarness& h, Context& c) {
         bool on = false;
         (void)toggle_card(c, h.theme(), "t", "Auto-lock", "", on, h.engine());
       },
       [](WidgetHarness& h, Context& c) {
         bool on = false;
         (void)toggle_card(c, h.theme(), "t", "Auto-lock", "Lock binaries on edit", on, h.engine());
       },
       0},
      {"empty state card",
       [](WidgetHarness& h, Context& c) {
         (void)empty_state_card(c, h.theme(), "e", {}, "Nothing", "", std::nullopt, h.engine());
       },
       [](WidgetHarness& h, Context& c) {
         (void)empty_state_card(c, h.theme(), "e", {}, "Nothing", "Add files", std::nullopt, h.engine());
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [nodes_without, badges_without] = count(c.without);
    const auto [nodes_with, badges_with] = count(c.with);
    EXPECT_EQ(badges_with - badges_without, c.extra_badges);
    EXPECT_EQ(nodes_with - nodes_without, 1 + c.extra_badges) << "one text node, plus the badge";
  }
}

TEST(Cards, StepperMarksTheStepsBeforeTheCurrentOne) {
  const std::string_view steps[] = {"Server", "Sign in", "Workspace"};
  const struct {
    std::size_t current;
    std::size_t checks;
    std::array<int, 3> ink;  // 0 primary, 1 done, 2 ahead
  } cases[] = {{0, 0, {0, 2, 2}}, {1, 1, {1, 0, 2}}, {2, 2, {1, 1, 0}}, {7, 3, {1, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    WidgetHarness h({.width = 900});
    h.frame([&](Context& ctx) { stepper(ctx, h.theme(), "steps", steps, c.current, h.engine()); });
    EXPECT_EQ(icon_leaves(h), c.checks);
    EXPECT_EQ(texts_only(h), (std::vector<std::string>{"1. Server", "\u2192", "2. Sign in", "\u2192", "3. Workspace"}));
    const std::uint32_t inks[] = {h.theme().ink_primary, h.theme().emerald.text, h.theme().ink_secondary};
    const char* texts[] = {"1. Server", "2. Sign in", "3. Workspace"};
    for (std::size_t k = 0; k < 3; ++k) {
      const Node* n = kit_nodes::with_text(h, texts[k], WidgetKind::Label);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->text_colour, inks[c.ink[k]]) << texts[k];
      EXPECT_EQ(n->font_weight, 1) << "medium, which draws in the semibold face";
    }
  }
}

TEST(Cards, ToggleCardIsTrueOnlyInTheFrameTheSwitchFlips) {
  WidgetHarness h;
  bool on = false;
  bool flipped = false;
  const auto body = [&](Context& ctx) {
    flipped = toggle_card(ctx, h.theme(), "lock_card", "Auto-lock", "Lock binaries on edit", on, h.engine());
  };
  h.frame(body);
  h.frame(body);
  EXPECT_FALSE(flipped);
  const Node* sw = nullptr;
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Toggle) sw = &n;
  ASSERT_NE(sw, nullptr);
  EXPECT_NE(h.find_node("Auto-lock"), nullptr);
  const auto at = h.centre(sw->id);
  ASSERT_TRUE(at.has_value());
  h.press((*at)[0], (*at)[1]);
  h.frame(body);
  EXPECT_FALSE(flipped) << "not on the press";
  h.release((*at)[0], (*at)[1]);
  h.frame(body);
  EXPECT_TRUE(flipped);
  EXPECT_TRUE(on);
  h.frame(body);
  EXPECT_FALSE(flipped) << "only in the frame it flipped";
  EXPECT_TRUE(on);
}

TEST(Cards, OptionCardsAndEmptyStateButtonsReportClicks) {
  WidgetHarness h({.width = 900, .height = 900});
  const std::string_view bullets[] = {"Only what you open is downloaded"};
  bool radio = false, choice = false, action = false, banner_action = false;
  bool selected = false;
  const auto body = [&](Context& ctx) {
    welmo_testkit::in_column(ctx, 900, [&] {
      radio = radio_card(ctx, h.theme(), "vfs", {}, "On demand", {"", kNoBadge}, bullets, "On-demand checkout", selected,
                         h.engine());
      choice = choice_card(ctx, h.theme(), "pick", AppIcon::Cube, "Full checkout", "Everything", {"Apply", 0}, selected,
                           h.engine())
                   .clicked;
      action = empty_state_card(ctx, h.theme(), "none", {}, "No workspace", "", "Open Folder", h.engine());
      banner_action = empty_state(ctx, h.theme(), "empty", 22, "No locks", "Nobody holds a lock", "Refresh", h.engine());
    });
  };
  h.frame(body);
  h.frame(body);
  const auto click = [&](std::string_view text, bool& flag) {
    const auto at = h.centre_of(text);
    ASSERT_TRUE(at.has_value()) << text;
    h.press((*at)[0], (*at)[1]);
    h.frame(body);
    h.release((*at)[0], (*at)[1]);
    h.frame(body);
    EXPECT_TRUE(flag) << text;
    h.hover(1, 1);
    h.frame(body);
    EXPECT_FALSE(flag) << text;
  };
  click("On-demand checkout", radio);  // the accessible text names the card
  click("Everything", choice);         // the description is part of the button
  click("Open Folder", action);
  click("Refresh", banner_action);

  // The radio card's selected look and title ink.
  selected = true;
  h.frame(body);
  const Node* title = kit_nodes::with_text(h, "On demand", WidgetKind::Label);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text_colour, h.theme().accent_ash_pearl);
  const Node* card = h.find_node("On-demand checkout");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->border_colour, h.theme().accent_ash_pearl);
  EXPECT_FLOAT_EQ(card->border_width, 1.8f);
}

}  // namespace cards_test
