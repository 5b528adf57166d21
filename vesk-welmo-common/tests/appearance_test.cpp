// The appearance panel against a temporary preference folder: what it
// selects without a file, one-frame previews, a save on every click, the
// language switch on the next frame, the divider and the cards' glass.
#include "vesk-welmo-common/widgets/appearance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "oslayer/env.hpp"
#include "support/kit_nodes.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/card.hpp"

namespace appearance_test {

namespace fs = std::filesystem;
using namespace vesk_welmo_common::widgets;
namespace studio = vesk_welmo_common::studio;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// Fixture that draws the panel in a 1000 x 900 harness against its own temporary folder. Tests
// move the pointer or edit state_, draw frames, then read the nodes, the state or the saved file.
class Appearance : public ::testing::Test {
 protected:
  explicit Appearance(HarnessOptions o = {.width = 1000, .height = 900}) : h_(o) {}

  // changed_ is overwritten by every drawn frame, so it holds the result of the last one. A test
  // that expects a change must read it before drawing again.
  WidgetHarness::Body body() {
    return [this](Context& ctx) { changed_ = appearance_settings(state_, ctx, h_.theme(), language_, h_.engine()); };
  }
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) h_.frame(body());
  }
  // The panel's result in the frame of the click's release.
  bool click(std::string_view text) {
    // The position comes from a drawn frame, so frames() has to run before the first click. A text
    // that is not found fails the test and returns false instead of dereferencing an empty
    // optional.
    const auto at = h_.centre_of(text);
    EXPECT_TRUE(at.has_value()) << text;
    if (!at) return false;
    h_.press((*at)[0], (*at)[1]);
    h_.frame(body());
    EXPECT_FALSE(changed_) << "nothing on the press";
    h_.release((*at)[0], (*at)[1]);
    h_.frame(body());
    const bool c = changed_;
    // The pointer is parked in the bottom right corner so that the clicked item no longer counts
    // as hovered and leaves no preview behind for the next step.
    h_.hover(995, 895);
    h_.frame(body());
    EXPECT_FALSE(changed_) << "nothing after the click";
    return c;
  }
  void hover(std::string_view text) {
    const auto at = h_.centre_of(text);
    ASSERT_TRUE(at.has_value()) << text;
    // This only moves the pointer. The preview shows up in state_ once the caller has drawn
    // frames.
    h_.hover((*at)[0], (*at)[1]);
  }
  const Node* node(std::string_view text) const { return h_.find_node(text); }
  // The top byte is masked off, so a fill that uses the accent at another alpha still counts as
  // the accent. A missing node gives false rather than a crash.
  bool rgb_is(const Node* n, std::uint32_t colour) const {
    return n != nullptr && (n->fill_colour & 0x00FFFFFFu) == (colour & 0x00FFFFFFu);
  }
  fs::path file() const { return dir_ / "ui_prefs.json"; }

  // The order of these members matters, since they are initialised from top to bottom. The folder
  // must exist before env_ names it, and the variable must be set before state_ resolves its
  // preferences; otherwise state_ could pick up preferences from outside the test.
  vesk_testing::TempDir dir_{"vesk-appearance"};
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", dir_.path().string()}}};
  studio::StudioState state_ = studio::resolve_ui_prefs(studio::kClientRole);
  std::uint8_t language_ = 0;
  bool changed_ = false;
  WidgetHarness h_;
};

TEST_F(Appearance, WithoutAFileTheDefaultsAreSelectedAndNothingIsWritten) {
  frames();
  EXPECT_FALSE(changed_);
  EXPECT_FALSE(fs::exists(file()));

  const Node* midnight = node("Midnight");
  ASSERT_NE(midnight, nullptr);
  EXPECT_EQ(midnight->kind, WidgetKind::Button);
  // Selection on a theme tile is read from its border: 2 for the selected tile, 1 for the others.
  EXPECT_EQ(midnight->border_width, 2.0f) << "the selected tile";
  EXPECT_EQ(node("Nord")->border_width, 1.0f);

  const std::uint32_t accent = h_.theme().accent_glacial;
  EXPECT_TRUE(rgb_is(node("Theme Default"), accent)) << "the Accent variant";
  EXPECT_TRUE(rgb_is(node("Standard"), accent));
  EXPECT_FALSE(rgb_is(node("Crystal"), accent)) << "the others are quiet";
  for (const auto& [segment, selected] : {std::pair{"Mica", 1}, std::pair{"Acrylic", 0}, std::pair{"English", 1},
                                          std::pair{"Português (BR)", 0}}) {
    // Checked before the dereference on the next line. The segments show their selection in a
    // style byte rather than in the fill colour that the chips above use.
    ASSERT_NE(node(segment), nullptr) << segment;
    EXPECT_EQ(h_.ctx().style_of(*node(segment)).mode_bytes[2], selected) << segment;
  }
}

TEST_F(Appearance, HoveringPreviewsForExactlyOneFrame) {
  frames();
  hover("Nord");
  h_.frame(body());
  h_.frame(body());
  EXPECT_EQ(state_.theme_preview, std::optional<std::string>("nord"));
  EXPECT_FALSE(state_.accent_preview.has_value()) << "no accent preview while on a tile";
  // Leaving needs a single frame to clear the preview, while the checks above draw two frames
  // after the pointer arrives.
  h_.hover(995, 895);
  h_.frame(body());
  EXPECT_FALSE(state_.theme_preview.has_value()) << "gone the frame the pointer left";

  hover("Emerald");
  h_.frame(body());
  h_.frame(body());
  ASSERT_TRUE(state_.accent_preview.has_value());
  // accent_preview is an optional inside an optional. The outer one says whether an accent is
  // being previewed, the inner one which; an empty inner value stands for the theme's own accent.
  EXPECT_EQ(*state_.accent_preview, std::optional<std::string>("emerald"));

  // With an accent committed, "Theme Default" previews the theme's own.
  state_.prefs.accent_id = "rose";
  hover("Theme Default");
  h_.frame(body());
  h_.frame(body());
  ASSERT_TRUE(state_.accent_preview.has_value());
  EXPECT_FALSE(state_.accent_preview->has_value());
  EXPECT_FALSE(changed_) << "previews are not changes";
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Appearance, EveryClickSavesReclicksIncluded) {
  frames();
  EXPECT_TRUE(click("Crystal"));
  ASSERT_TRUE(fs::exists(file()));
  // The stored id differs from the label on the chip: "Crystal" is saved as "clear_crystal".
  EXPECT_EQ(studio::read_ui_prefs_file(file())->glass_preset, "clear_crystal");
  // With the file removed, its return proves that the second click wrote it again, even though the
  // selection did not change.
  fs::remove(file());
  EXPECT_TRUE(click("Crystal")) << "the selected chip again";
  EXPECT_TRUE(fs::exists(file()));

  // A theme stored in capitals selects its tile; a click stores it as the
  // table spells it.
  state_.prefs.theme_id = "MIDNIGHT";
  frames();
  EXPECT_EQ(node("Midnight")->border_width, 2.0f);
  fs::remove(file());
  EXPECT_TRUE(click("Midnight"));
  EXPECT_EQ(studio::read_ui_prefs_file(file())->theme_id, "midnight");

  fs::remove(file());
  EXPECT_TRUE(click("Emerald"));
  EXPECT_EQ(studio::read_ui_prefs_file(file())->accent_id, std::optional<std::string>("emerald"));
  EXPECT_TRUE(click("Theme Default"));
  // The raw text is searched because the key has to be written with an explicit null; a file that
  // left the key out would fail here.
  EXPECT_TRUE(vesk_testing::read_file(file()).find("\"accent_id\": null") != std::string::npos);

  EXPECT_TRUE(click("Tabbed"));
  EXPECT_EQ(studio::read_ui_prefs_file(file())->backdrop, "tabbed");

  fs::remove(file());
  frames(3);
  EXPECT_FALSE(fs::exists(file())) << "frames without a choice write nothing";
}

TEST_F(Appearance, PortugueseShowsOnTheNextFrameAndIsSaved) {
  frames();
  const auto at = h_.centre_of("Português (BR)");
  ASSERT_TRUE(at.has_value());
  // Press and release are done by hand because click() draws one more frame after the release, and
  // by then the panel would already be in Portuguese. The checks below need the frame of the
  // release itself.
  h_.press((*at)[0], (*at)[1]);
  h_.frame(body());
  h_.release((*at)[0], (*at)[1]);
  h_.frame(body());
  EXPECT_TRUE(changed_);
  EXPECT_EQ(language_, 1);
  EXPECT_NE(kit_nodes::with_text(h_, "Language"), nullptr) << "this frame's texts were chosen already";
  EXPECT_EQ(studio::read_ui_prefs_file(file())->locale, "pt-br");
  EXPECT_EQ(state_.prefs.locale, "pt-br");

  h_.frame(body());
  for (const std::string_view text : {"Idioma", "Fundo do Sistema", "Vidro Líquido", "Padrão", "Cristal", "Nenhum",
                                      "Cor de Destaque", "Temas Studio (passe o mouse para pré-visualizar)"}) {
    EXPECT_NE(node(text), nullptr) << text;
  }
  EXPECT_EQ(kit_nodes::with_text(h_, "Language"), nullptr);
  EXPECT_NE(node("English"), nullptr) << "the language names stay";
}

class AppearanceAtScale : public Appearance {
 protected:
  // The logical size stays 1000 x 900; only the scale differs from the base fixture.
  AppearanceAtScale() : Appearance({.width = 1000, .height = 900, .scale = 2.0f}) {}
};

TEST_F(AppearanceAtScale, TheDividerIsOneDevicePixel) {
  frames(1);
  std::size_t dividers = 0;
  for (std::uint32_t i = 0; i < h_.ctx().nodes.size(); ++i) {
    if (h_.ctx().nodes[i].kind != WidgetKind::Divider) continue;
    ++dividers;
    // The height is in logical units: 0.5 x scale 2 = 1 device pixel.
    EXPECT_EQ(h_.ctx().layout.styles[i].height.value, 0.5f);
  }
  // The count keeps the loop from passing without having met a divider, and catches a second one.
  EXPECT_EQ(dividers, 1u);
}

// Both runs ask for liquid glass and frosting; only the reduced transparency setting differs. It
// has to win over the two enable flags, in the style as well as in the paint flags.
TEST(AppearanceGlass, CardsAreGlassOnlyWithoutReducedTransparency) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    vesk_testing::TempDir dir("vesk-appearance-glass");
    oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_CONFIG_DIR", dir.path().string()}});
    WidgetHarness h(
        {.width = 1000, .height = 900, .reduced_transparency = reduced, .liquid_glass = true, .frosted = true});
    // The settings are given to the harness options and to the theme alike, so both agree on them
    // when the frame is drawn.
    h.theme().enable_liquid_glass = true;
    h.theme().enable_frosted_backdrop = true;
    h.theme().reduced_transparency = reduced;
    studio::StudioState state;
    std::uint8_t language = 0;
    h.frame([&](Context& ctx) { (void)appearance_settings(state, ctx, h.theme(), language, h.engine()); });
    std::size_t cards = 0;
    for (const Node& n : h.ctx().nodes) {
      if (n.kind != WidgetKind::Card) continue;
      ++cards;
      EXPECT_EQ(h.ctx().style_of(n).liquid_glass, reduced ? 0 : 1);
      EXPECT_EQ((n.paint_flags & welmo_widgets::basic::kNodeLiquidGlass) != 0, !reduced);
      EXPECT_EQ((n.paint_flags & welmo_widgets::basic::kNodeFrostedBackdrop) != 0, !reduced);
    }
    EXPECT_EQ(cards, 2u);
  }
}

}  // namespace appearance_test
