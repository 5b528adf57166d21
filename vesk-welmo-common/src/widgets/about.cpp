/*
 * Draws the product's about information either as a modal or as an inline card, with the same
 * property rows and the same copy and website buttons. Both forms gather their arguments into one
 * AboutData and hand it to the shared helpers. The modal is governed by state.about_open: nothing
 * is drawn while it is false, and the flag is written back after each drawn pass. Layout
 * containers are scoped objects, so the braces and the order of declarations decide which widget
 * lands in which row or column.
 */
#include "vesk-welmo-common/widgets/about.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/modal_frame.hpp"
#include "welmo-widgets/overlays.hpp"
#include "welmo-widgets/property_list.hpp"
#include "widgets/kit_draw.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::Align;
using welmo_theme::tokens::ThemeTokens;
namespace kd = kit_draw;
namespace basic = welmo_widgets::basic;

namespace about_impl {

// Any nonzero language selects the Portuguese labels. The engine and website labels are the same
// in both languages.
void about_rows(Context& ctx, const ThemeTokens& theme, const AboutData& about,
                welmo_layout::text_sizer::TextSizer& measurer) {
  namespace pl = welmo_widgets::property_list;
  const bool pt = about.language != 0;
  (void)pl::property_row(ctx, theme, pt ? "Versão" : "Version", about.client_version, measurer);
  (void)pl::property_row(ctx, theme, "Welmo Engine", kWelmoEngineVersion, measurer);
  (void)pl::property_row(ctx, theme, pt ? "Licença" : "License", kAboutLicence.in(about.language), measurer);
  (void)pl::property_row(ctx, theme, "Website", kAboutWebsite, measurer);
}

// Draws the button and reports whether it was clicked in this same pass, so it has to be called on
// every pass in which the button should exist. The rest of the response is dropped.
bool push_button(Context& ctx, const ThemeTokens& theme, std::string_view label, basic::ButtonVariant variant,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  basic::ButtonOptions o = basic::ButtonOptions::defaults();
  o.size = 1;
  o.variant = variant;
  Response r;
  return basic::button(r, ctx, theme, label, o, measurer).clicked;
}

// Copy Version Info and Open Website. Neither reports anything: a failed
// clipboard write or a refused address leaves the screen as it was.
void copy_and_open(Context& ctx, const ThemeTokens& theme, const AboutData& about, basic::ButtonVariant copy_variant,
                   basic::ButtonVariant open_variant, welmo_layout::text_sizer::TextSizer& measurer) {
  // The variants come from the caller because the two layouts weigh the buttons differently: the
  // box passes Ghost for copying and Glass for the website, the card the reverse.
  const bool pt = about.language != 0;
  if (push_button(ctx, theme, pt ? "Copiar Versão" : "Copy Version Info", copy_variant, measurer)) {
    // The text goes into the context's clipboard slot and does not depend on the chosen language.
    ctx.clipboard_out = about_version_text(about.product_name, about.client_version);
  }
  if (push_button(ctx, theme, pt ? "Abrir Site" : "Open Website", open_variant, measurer)) {
    (void)vesk_client::shell::open_url(kAboutWebsite);
  }
}

}  // namespace about_impl

}  // namespace

// Product "Demo" at client version "1.2" yields "Demo v1.2 · Welmo", then the engine version,
// another dot, and the system and architecture words joined by a slash.
std::string about_version_text(std::string_view product_name, std::string_view client_version) {
  return fmt::format("{} v{} \u00b7 Welmo {} \u00b7 {}/{}", product_name, client_version, kWelmoEngineVersion,
                     kAboutOsWord, kAboutArchWord);
}

// close_requested is only ever set to true here, so the caller must start it at false and read it
// after the call.
void about_box(Context& ctx, const ThemeTokens& theme, float gap, Align cross_align, const AboutData& about,
               bool& close_requested, welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  const basic::Container column(ctx, {}, WidgetKind::Column, kd::column(gap, cross_align, true));
  (void)kit_label(ctx, theme, about.product_name, {18.0f, theme.ink_primary, kKitBold, -0.01f}, measurer);
  (void)kit_label(ctx, theme, about.tagline.in(about.language), {12.5f, theme.ink_secondary, kKitRegular}, measurer);
  basic::hairline_divider(ctx, theme, measurer);
  about_impl::about_rows(ctx, theme, about, measurer);
  basic::hairline_divider(ctx, theme, measurer);
  // Declared after the second divider and open until the function returns, so Close joins the two
  // shared buttons in one row. It is destroyed before the column, which keeps the nesting in
  // order.
  const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(8, Align::Center));
  about_impl::copy_and_open(ctx, theme, about, basic::ButtonVariant::Ghost, basic::ButtonVariant::Glass, measurer);
  if (about_impl::push_button(ctx, theme, about.language != 0 ? "Fechar" : "Close", basic::ButtonVariant::Accent,
                              measurer)) {
    close_requested = true;
  }
}

void about_modal(studio::StudioState& state, Context& ctx, const ThemeTokens& theme, std::string_view product_name,
                 TextPair tagline, std::string_view client_version, std::uint8_t language,
                 welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  if (!state.about_open) return;
  // Built only after the early return, so a closed modal costs one test.
  const AboutData about{product_name, tagline, client_version, language};
  fmt::memory_buffer title;
  // Yields "Sobre o" or "About" followed by the product name. The buffer has no terminating zero,
  // so the title is passed as a view with an explicit size, and the buffer must live until
  // modal_frame returns.
  fmt::format_to(std::back_inserter(title), "{} {}", about.language != 0 ? "Sobre o" : "About", about.product_name);
  welmo_widgets::overlays::ModalOptions options = welmo_widgets::overlays::ModalOptions::defaults();
  options.close_on_outside_click = true;
  options.close_on_escape = true;
  options.show_close_button = true;
  options.draggable = true;
  options.centered = false;
  // Two separate ways to close: the frame can clear open itself, while the Close button in the
  // body can only raise close_requested.
  bool open = true;
  bool close_requested = false;
  (void)welmo_widgets::overlays::modal_frame(ctx, theme, "vesk_about_modal", open,
                                             std::string_view(title.data(), title.size()), 480.0f, options, measurer,
                                             [&](Context& c) {
                                               about_box(c, theme, 10.0f, Align::Stretch, about, close_requested,
                                                         measurer, loc);
                                             });
  // Either signal is enough to close; the modal stays open only when the frame kept it open and
  // the button was not pressed.
  state.about_open = open && !close_requested;
}

// Forwards to the overload below with a default BrandPainter, for callers that have no painter of
// their own.
void about_inline_card(Context& ctx, const ThemeTokens& theme, const ImageRecord& hero_art, const ImageRecord& brand,
                       std::string_view product_name, TextPair tagline, std::string_view client_version,
                       std::uint8_t language, welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  about_inline_card(ctx, theme, BrandPainter{}, hero_art, brand, product_name, tagline, client_version, language,
                    measurer, loc);
}

void about_inline_card(Context& ctx, const ThemeTokens& theme, const BrandPainter& painter, const ImageRecord& hero_art,
                       const ImageRecord& brand, std::string_view product_name, TextPair tagline,
                       std::string_view client_version, std::uint8_t language,
                       welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  const AboutData about{product_name, tagline, client_version, language};
  welmo_layout::style::LayoutStyle style = kd::column(12, Align::Start, true);
  style.padding = {16, 16, 16, 16};
  // The same glass request as the appearance cards.
  basic::card_container(ctx, theme, "vesk_about_inline_card", style, theme.enable_liquid_glass, [&](Context& c) {
    // The picture is left out when there is none and also in the high contrast theme; the rest of
    // the card is unaffected.
    if (hero_art.present && theme.variant != welmo_theme::tokens::ThemeVariant::HighContrast) {
      // Leaves 320 units of the viewport's width to other content, within limits: a viewport of
      // 800 gives 480, and one of 500 still gives 320.
      const float w = std::clamp(c.viewport[0] - 320.0f, 320.0f, 620.0f);
      // A height of zero is raised to 1 to avoid dividing by zero. A 1600 by 500 picture has an
      // aspect of 3.2, so at width 480 it is 150 high. The height has its own limits too: width
      // 620 at aspect 1.6 would be 387.5 and is cut to 210.
      const float aspect = std::clamp(
          static_cast<float>(hero_art.width) / static_cast<float>(std::max<std::uint32_t>(hero_art.height, 1)), 1.6f,
          3.6f);
      (void)welmo_widgets::image_view::image_view(c, theme, "vesk_about_hero_art", hero_art.source, w,
                                                  std::clamp(w / aspect, 110.0f, 210.0f),
                                                  welmo_widgets::image_view::ImageFit::Cover, kd::kWhite, 10.0f,
                                                  measurer);
    }
    {
      // The enclosing braces close this row, and the text column inside it, before the divider is
      // added; without them the divider and the property rows would become part of the row.
      const basic::Container row(c, {}, WidgetKind::Row, kd::row(12, Align::Center));
      brand_badge(c, theme, painter, brand, "about_brand_badge", 44, measurer, loc);
      // As wide as its texts: the row around it is sized by its content.
      const basic::Container text(c, {}, WidgetKind::Column, kd::column(2, Align::Stretch));
      (void)kit_label(c, theme, about.product_name, {18.0f, theme.ink_primary, kKitBold, -0.012f}, measurer);
      wide_card(c, theme, about.tagline.in(about.language), measurer, loc);
    }
    basic::hairline_divider(c, theme, measurer);
    about_impl::about_rows(c, theme, about, measurer);
    // Needs no braces of its own, because the buttons are the last content and the row closes with
    // the lambda.
    const basic::Container row(c, {}, WidgetKind::Row, kd::row(8, Align::Center));
    about_impl::copy_and_open(c, theme, about, basic::ButtonVariant::Glass, basic::ButtonVariant::Ghost, measurer);
  });
}

}  // namespace vesk_welmo_common::widgets
