// The About modal's ways of closing, its texts in both languages, the copied
// version text, the website, and the About card's artwork.
#include "vesk-welmo-common/widgets/about.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/process.hpp"
#include "support/kit_nodes.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace about_test {

using namespace vesk_welmo_common::widgets;
namespace studio = vesk_welmo_common::studio;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;
using welmo_theme::tokens::ThemeVariant;

// Drives the modal through a headless harness with the state a real page would own. Tests change
// state_ or language_ and run frames; body() reads both anew on each frame, so a change shows up
// at the next one.
class AboutModal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The opener and its record belong to the process, not to the fixture. Resetting the one and
    // draining the other keeps pages opened by an earlier test out of this one's expectations.
    oslayer::process::set_opener(std::nullopt);
    (void)oslayer::process::take_recorded_opens();
  }
  WidgetHarness::Body body() {
    return [this](Context& ctx) {
      about_modal(state_, ctx, h_.theme(), kAboutProductName, kAboutTagline, kAboutClientVersion, language_,
                  h_.engine());
    };
  }
  // Sets the flag again on each call, so a test can reopen the modal after closing it or after
  // changing the language. Settling runs the frames needed before positions are looked up for
  // clicks.
  void open() {
    state_.about_open = true;
    h_.settle(body());
  }
  // Looks for the title in the current language, so language_ must match the one the last frame
  // was drawn with.
  bool drawn() const { return h_.find_node(language_ != 0 ? "Sobre o Vesk Client" : "About Vesk Client") != nullptr; }
  // A missing node is recorded as a failure and yields the origin, so the test goes on without
  // dereferencing null.
  std::array<float, 2> centre(const Node* n) {
    EXPECT_NE(n, nullptr);
    if (n == nullptr) return {};
    return h_.centre(n->id).value_or(std::array<float, 2>{});
  }
  // Press and release are fed to separate frames, because a click needs the press to have been
  // seen first. The result is that of the release frame, the one that carries the click's effects
  // such as the clipboard text.
  welmo_testkit::FrameResult click_at(std::array<float, 2> at) {
    h_.press(at[0], at[1]);
    h_.frame(body());
    h_.release(at[0], at[1]);
    return h_.frame(body());
  }
  const Node* push_button(std::string_view label) const { return kit_nodes::with_text(h_, label, WidgetKind::Button); }

  // No xdg-open on this PATH: web pages opened are recorded.
  vesk_testing::TempDir bin_{"vesk-about-bin"};
  // Must be declared after bin_, whose path it reads, and before the harness. Members are
  // destroyed in reverse order, so the variables are restored before the directory goes.
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"PATH", bin_.path().string()}}};
  WidgetHarness h_{{.width = 1000, .height = 700}};
  studio::StudioState state_;
  std::uint8_t language_ = 0;
};

// Runs the four ways one after another on the same state. The flag is checked right after the
// closing action, and the drawing one frame later, since the frame that handles the close may
// already have built the modal.
TEST_F(AboutModal, EveryWayOfClosingClearsTheFlag) {
  const struct {
    const char* what;
    std::function<void()> close;
  } ways[] = {
      {"Close", [&] { click_at(centre(push_button("Close"))); }},
      {"the header's close control",
       [&] {
         const Node* x = nullptr;
         // There is no break, so the last icon button in node order is the one clicked. If none
         // exists, centre() reports the null.
         for (const Node& n : h_.ctx().nodes)
           if (n.kind == WidgetKind::IconButton) x = &n;
         click_at(centre(x));
       }},
      {"Escape",
       [&] {
         h_.key(welmo_core::keys::kEscape);
         EXPECT_EQ(h_.frame(body()).remaining_keys(), 0u) << "the key does not reach the page behind";
       }},
      {"a press outside", [&] { click_at({10.0f, 690.0f}); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.what);
    open();
    ASSERT_TRUE(drawn());
    w.close();
    EXPECT_FALSE(state_.about_open);
    h_.frame(body());
    EXPECT_FALSE(drawn()) << "a closed modal is not drawn";
  }
  // Nothing is drawn while the flag is clear.
  h_.frame(body());
  // The single remaining node shows that a closed modal adds none of its own.
  EXPECT_EQ(h_.ctx().nodes.size(), 1u);
}

// Checks both directions: the expected texts are there, and texts of the other language are not,
// which would reveal a label left untranslated. "Welmo Engine" and "Website" stand in both present
// lists because they stay the same.
TEST_F(AboutModal, TextsFollowTheLanguageButTheEngineAndWebsiteRows) {
  const struct {
    std::uint8_t language;
    std::vector<std::string_view> present, absent;
  } cases[] = {
      {0,
       {"About Vesk Client", "Version", "Welmo Engine", "License", "Website", "Copy Version Info", "Open Website",
        "Close", "Centralized Version Control Workstation for Massive Binaries", "© Vesk Studio. All rights reserved.",
        "https://vesk.dev", "1.1.0", "1.0.0"},
       {"Versão", "Fechar"}},
      {1,
       {"Sobre o Vesk Client", "Versão", "Welmo Engine", "Licença", "Website", "Copiar Versão", "Abrir Site", "Fechar",
        "Estação de Controle de Versão Centralizado para Binários Massivos",
        "© Vesk Studio. Todos os direitos reservados."},
       {"Version", "Close", "License", "About Vesk Client"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.language));
    // Set before open(), so the settled frames are already drawn in the new language. The modal is
    // still open from the previous case.
    language_ = c.language;
    open();
    for (const std::string_view t : c.present) EXPECT_NE(h_.find_node(t), nullptr) << t;
    for (const std::string_view t : c.absent) EXPECT_EQ(h_.find_node(t), nullptr) << t;
  }
}

// Pins the text twice, once through the function and its constant and once as a literal from the
// clipboard. A change to both function and constant would still fail against the literal.
TEST_F(AboutModal, TheCopiedVersionTextIsTheSameInBothLanguages) {
  EXPECT_EQ(about_version_text(kAboutProductName, kAboutClientVersion), kAboutVersionText);
  for (const std::uint8_t language : {0, 1}) {
    language_ = language;
    open();
    const auto f = click_at(centre(push_button(language != 0 ? "Copiar Versão" : "Copy Version Info")));
    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(f.clipboard_out().has_value()) << int(language);
    EXPECT_EQ(*f.clipboard_out(), "Vesk Client v1.0.0 \u00b7 Welmo 1.1.0 \u00b7 windows/x86_64");
    EXPECT_TRUE(state_.about_open) << "copying leaves the modal open";
  }
}

TEST_F(AboutModal, OpenWebsiteGoesThroughTheShell) {
  open();
  click_at(centre(push_button("Open Website")));
  // Comparing the whole list also proves that one click opens exactly one page.
  EXPECT_EQ(oslayer::process::take_recorded_opens(), std::vector<std::string>{"https://vesk.dev"});
  EXPECT_TRUE(state_.about_open);
}

// Builds a record that counts as present without loading any pixels; the size fields are what the
// layout tests vary. A height of 0 is allowed and used below.
ImageRecord artwork(std::uint32_t w, std::uint32_t h) {
  ImageRecord r;
  r.present = true;
  r.source.tag = welmo_widgets::basic::ImageSource::Tag::Atlas;
  r.source.atlas = {w, h, {0.0f, 0.0f, 1.0f, 1.0f}};
  r.width = w;
  r.height = h;
  return r;
}

// Each case gives the artwork's expected box. The aspect is held between 1.6 and 3.6: 400 x 100
// would be 4, so 620 / 3.6 gives about 172.2 px, while the square image is widened to 1.6, so 320
// / 1.6 gives 200 px. Dark high contrast shows no artwork at all, but the light high contrast
// theme does.
TEST(AboutCard, ArtworkSizeAndTheDarkHighContrastMode) {
  const struct {
    ThemeVariant mode;
    float viewport;
    std::uint32_t w, h;
    bool shown;
    float width, height;
  } cases[] = {
      {ThemeVariant::Dark, 1200, 400, 100, true, 620, 620 / 3.6f},       // aspect 4, held at 3.6
      {ThemeVariant::HighContrast, 1200, 400, 100, false, 0, 0},
      {ThemeVariant::HighContrastLight, 1200, 400, 100, true, 620, 620 / 3.6f},
      {ThemeVariant::Dark, 500, 100, 100, true, 320, 200},             // narrow: 320 wide, aspect 1.6
      {ThemeVariant::Light, 900, 1000, 0, true, 580, 161.11111f},      // no height: aspect held at 3.6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " at " << c.viewport);
    WidgetHarness h({.width = c.viewport, .height = 900});
    // The variant is changed before the first frame, and each case has a fresh harness, so nothing
    // carries over from the previous theme.
    h.theme().variant = c.mode;
    const ImageRecord art = artwork(c.w, c.h);
    h.frame([&](Context& ctx) {
      about_inline_card(ctx, h.theme(), art, {}, kAboutProductName, kAboutTagline, kAboutClientVersion, 0, h.engine());
    });
    std::size_t found = 0;
    for (std::uint32_t i = 0; i < h.ctx().nodes.size(); ++i) {
      // The artwork is recognised by its Custom kind. The same index i then reads its layout
      // style, as nodes and styles run in parallel.
      if (h.ctx().nodes[i].kind != WidgetKind::Custom) continue;
      ++found;
      EXPECT_FLOAT_EQ(h.ctx().layout.styles[i].width.value, c.width);
      EXPECT_NEAR(h.ctx().layout.styles[i].height.value, c.height, 0.01f);
    }
    EXPECT_EQ(found, c.shown ? 1u : 0u);
    EXPECT_NE(h.find_node("Copy Version Info"), nullptr);
    EXPECT_EQ(h.find_node("Close"), nullptr) << "the card has no Close";
    EXPECT_NE(h.find_node("Welmo Engine"), nullptr);
  }
}

// The card's brand image goes, with the painter it was given, to the badge
// beside the product name; without a painter it is an image view there.
TEST(AboutCard, TheBrandImageAndItsPainterGoToTheBadge) {
  // Without a painter the BrandPainter stays empty, which is the condition that sends brand_badge
  // to the image view.
  for (const bool with_painter : {false, true}) {
    SCOPED_TRACE(with_painter);
    WidgetHarness h({.width = 1200, .height = 900});
    const ImageRecord brand = artwork(128, 128);
    std::vector<std::string> painted;
    BrandPainter painter;
    if (with_painter) {
      painter = [&](Context& ctx, std::string_view id, const ImageRecord& image, float size) {
        // Records id, image width and badge size in one string, so a single comparison checks the
        // arguments and, through the list's length, that the painter ran once.
        painted.push_back(std::string(id) + " " + std::to_string(image.width) + " " + std::to_string(int(size)));
        welmo_core::context::LeafOptions leaf;
        // A kind of its own makes the painter's leaf countable apart from the image view's Custom
        // node.
        leaf.kind = WidgetKind::Canvas2D;
        (void)ctx.add_leaf(id, {}, leaf, h.engine());
      };
    }
    h.frame([&](Context& ctx) {
      // The empty record in front of brand is the card's artwork. It adds no Custom node, so the
      // count below concerns the brand image alone.
      about_inline_card(ctx, h.theme(), painter, {}, brand, kAboutProductName, kAboutTagline, kAboutClientVersion, 0,
                        h.engine());
    });
    EXPECT_EQ(painted, with_painter ? std::vector<std::string>{"about_brand_badge 128 44"} : std::vector<std::string>{});
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Custom), with_painter ? 0u : 1u) << "the image view";
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Canvas2D), with_painter ? 1u : 0u);
    // The product mark is a node of kind Badge, so a count of 0 shows that the fallback was not
    // drawn in either case.
    EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::Badge), 0u) << "no product mark beside a present image";
    EXPECT_NE(kit_nodes::with_text(h, kAboutProductName), nullptr);
  }
}

}  // namespace about_test
