// The settings page (header, tabs, back button; appearance, preferences or
// About), the preferences embedded as engineering page 9, and the body they
// share: the save bar, Ctrl+S, the cap validation line and the four cards.

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "ui/engineering/local_layout.hpp"
#include "ui/page_layout.hpp"
#include "vesk-client-ui/ui/preferences/preferences.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-welmo-common/widgets/about.hpp"
#include "vesk-welmo-common/widgets/appearance.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"

namespace vesk_client_ui::ui::preferences {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using vesk_welmo_common::widgets::Severity;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
namespace notifications = vesk_welmo_common::widgets::notifications;

namespace prefs_page_impl {

constexpr auto kSettingsIcon = static_cast<AppIcon>(21);
constexpr auto kSaveIcon = static_cast<AppIcon>(37);
constexpr std::uint8_t kAboutArtImage = 5;
constexpr std::uint8_t kBrandImage = 0;

// Both caps into the working copy, a non-blank trimmed tool too, then the
// file and the running transfers; the badge goes only once the file is
// written.
void save_working_copy(app::ClientApp& app, std::uint32_t upload, std::uint32_t download) {
  // The working copy changes before the write, so after a failed save it still holds these values
  // and another save can try them again.
  app.client_prefs.upload_limit_mbps = upload;
  app.client_prefs.download_limit_mbps = download;
  const std::string tool_text = app.diff_tool_input.buffer.text();
  // The view points into tool_text, so that string needs a name and must outlive the view. A field
  // of only spaces keeps the earlier tool; "  abc " is stored as "abc".
  if (const std::string_view tool = oslayer::text::trim_unicode_space(tool_text); !tool.empty())
    app.client_prefs.default_diff_tool = std::string(tool);
  auto saved = commands::save_preferences_for_ui(app.client_prefs);
  // Leaves before the flag below is cleared, so the unsaved badge stays up next to the error
  // notification.
  if (!saved) {
    notifications::push_error(app.notifications, saved.error(), app.portuguese ? 1 : 0);
    return;
  }
  app.preferences_dirty = false;
  notifications::push(app.notifications, app.localized("Preferences", "Preferências"), *saved, Severity::Success);
}

}  // namespace prefs_page_impl

using namespace prefs_page_impl;

// Full width with automatic height: the card grows with its content and the scroll area around it
// takes the overflow. fill_column, by contrast, takes the space its parent has left.
LayoutStyle section_card_style(float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  style.gap = gap;
  return style;
}

// Draws the shared section header and passes it a callback that adds the back button. back_clicked
// is only ever raised here, so the caller must start it at false. The result is passed on from
// page_section_header, and settings_page_scroll stores the selected tab when it is true.
bool settings_section_header(Context& ctx, const ThemeTokens& theme, std::string_view id, AppIcon icon,
                             std::string_view title, std::span<const std::string_view> tabs, std::size_t& selected,
                             TextSizer& measurer, std::string_view back_label, bool& back_clicked) {
  return engineering::page_section_header(ctx, theme, id, icon, title, tabs, selected, measurer, [&] {
    const ActionButton back = ActionButton::make(back_label).variant(ButtonVariant::Quiet).size(ButtonSize::Regular);
    if (action_button(ctx, theme, back, measurer).clicked) back_clicked = true;
  });
}

// Draws the bar and reports a wish to save; the writing is left to preferences_body.
// save_requested is raised and never lowered, so a Ctrl+S already recorded by the caller survives
// the call.
void preferences_save_bar(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                          std::optional<std::string_view> cap_error, bool& save_requested) {
  // The row lasts as long as this object, so it needs a name: a temporary would end before the
  // label and buttons are drawn.
  const Container bar(ctx, "prefs_save_bar", WidgetKind::Row, engineering::local_layout::row(8.0f));
  // The note's size applies the text scale twice, as the page always has.
  (void)welmo_widgets::basic::label_styled(
      ctx, theme,
      app.localized("Changes take effect as soon as you save preferences.",
                    "As alterações entram em vigor assim que você salvar."),
      0, engineering::local_layout::twice_scaled(11.5f, theme.text_scale), -0.005f, theme.ink_secondary, false, 0.0f, 0.0f, measurer);
  // Tested before the reset button is handled, so a reset made in this frame brings up the badge
  // in the next one.
  if (app.preferences_dirty)
    (void)welmo_widgets::basic::badge(ctx, theme, app.localized("Unsaved changes", "Alterações não salvas"),
                                      welmo_widgets::basic::Tone::Warning, 0.0f, false, false, measurer);
  const ActionButton reset = ActionButton::make(app.localized("Reset Defaults", "Restaurar Padrões"))
                                 .variant(ButtonVariant::Quiet)
                                 .size(ButtonSize::Regular);
  if (action_button(ctx, theme, reset, measurer).clicked) {
    // Replaces the whole set of preferences, not just the three fields rewritten below.
    app.client_prefs = vesk_client::records::default_preferences();
    // A save reads the caps and the tool back from these text fields. Without rewriting them, the
    // next save would put the old values over the defaults.
    app.upload_limit_input.set_text(fmt::format("{}", app.client_prefs.upload_limit_mbps));
    app.download_limit_input.set_text(fmt::format("{}", app.client_prefs.download_limit_mbps));
    app.diff_tool_input.set_text(app.client_prefs.default_diff_tool);
    // The defaults are only in memory so far; the file changes with the next successful save.
    app.preferences_dirty = true;
  }
  ActionButton save = ActionButton::make(app.localized("Save Preferences", "Salvar Preferências"))
                          .variant(ButtonVariant::Pearl)
                          .size(ButtonSize::Regular)
                          .icon(kSaveIcon)
                          .tooltip(app.localized("Save Preferences (Ctrl+S)", "Salvar Preferências (Ctrl+S)"));
  // The validation text doubles as the button's reason for being disabled.
  if (cap_error) save = save.disabled_reason(*cap_error);
  // The second test keeps an invalid cap from raising a request, whatever the disabled button
  // returns for a click.
  if (action_button(ctx, theme, save, measurer).clicked && !cap_error) save_requested = true;
}

// Runs afresh on each frame, with the two text fields as the source of the caps. The order
// matters: the caps are parsed and checked first, then the shortcut and the bar can ask for a
// save, and the cards come last.
void preferences_body(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  // No value means the text is not a usable number. A 0 is a valid cap, so later tests ask whether
  // a value is present and not whether it is non-zero.
  const std::optional<std::uint32_t> upload = parse_cap(app.upload_limit_input.buffer.text());
  const std::optional<std::uint32_t> download = parse_cap(app.download_limit_input.buffer.text());
  const std::optional<std::string_view> error = cap_error(upload, download, app.portuguese);
  // Looked at, not consumed, wherever the focus is.
  bool save_requested = !error && save_shortcut_pressed(ctx.input);
  // Enters already true after Ctrl+S with valid caps, and the button can raise it too. Both in one
  // frame still lead to a single save.
  preferences_save_bar(app, ctx, theme, measurer, error, save_requested);
  // Both caps are present whenever a request gets this far; testing them again guards the
  // dereferences.
  if (save_requested && upload && download) save_working_copy(app, *upload, *download);
  vesk_welmo_common::widgets::disabled_hint(ctx, theme, error, measurer);

  const bool glass = theme.enable_liquid_glass;
  // A copy, so both cards below get the same root even if something drawn before them changes the
  // one in app.
  const std::optional<std::string> root = app.workspace_root;
  workflow_offline_card(app, ctx, theme, measurer, "prefs_resilience_card", section_card_style(10.0f));
  welmo_widgets::basic::card_container(ctx, theme, "prefs_bandwidth_tools_card", section_card_style(10.0f), glass,
                                       [&](Context& c) {
                                         // These are the caps parsed at the top of the frame, so
                                         // text that changes after that point reaches the card's
                                         // cap arguments in the next frame.
                                         bandwidth_and_tool_cards(app, c, theme, measurer, upload, download);
                                       });
  workspace_presets_card(app, ctx, theme, measurer, "prefs_presets_card", section_card_style(8.0f), root);
  commit_templates_card(app, ctx, theme, measurer, "prefs_templates_card", section_card_style(8.0f), root);
}

// Draws the header and then the body of one tab inside a single scroll area. The header is handled
// first, so a click on a tab shows its body in the same frame.
void settings_page_scroll(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  // The artwork is left out under the dark high-contrast theme; the brand
  // badge always shows once loaded.
  const vesk_welmo_common::widgets::ImageRecord art =
      engineering::page_illustration(app, env, theme, kAboutArtImage);
  // Both images are looked up on each frame, whichever tab is showing, although only the About
  // card draws them.
  const vesk_welmo_common::widgets::ImageRecord brand = engineering::embedded_image_record(app, env, kBrandImage);
  // Only the label depends on the sign-in state; the button itself just closes the settings.
  const std::string_view back_label = app.past_sign_in()
                                          ? app.localized("← Back to Workspace", "← Voltar ao Workspace")
                                          : app.localized("← Back to Sign In", "← Voltar para Login");
  welmo_widgets::basic::scroll_area::scroll_area(
      ctx, "client_settings_page_scroll", theme, fill_column(12.0f, 14.0f), false,
      welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr, [&](Context& c) {
        const std::array<std::string_view, 3> tabs{app.localized("Appearance & Language", "Aparência & Idioma"),
                                                   app.localized("Workflow & Diff Tools", "Fluxo & Diff Tools"),
                                                   app.localized("About", "Sobre")};
        // Keeps the index inside the three tabs: a stored 7 highlights tab 2, and the switch below
        // sends 7 to its default case, so header and body agree on About.
        std::size_t shown = std::min<std::uint32_t>(app.settings_tab, 2);
        bool back = false;
        if (settings_section_header(c, theme, "client_settings_hdr", kSettingsIcon,
                                    app.localized("Settings", "Configurações"), tabs, shown, env.measurer, back_label,
                                    back))
          app.settings_tab = static_cast<std::uint32_t>(shown);
        // This frame's page is still drawn; the next one shows what is behind.
        if (back) app.settings_open = false;
        switch (app.settings_tab) {
          case 0: {
            std::uint8_t language = app.portuguese ? 1 : 0;
            // Edits the local language value, 0 or 1, and app follows only when the call returns
            // true. The flag is set before apply_language_texts so that the refresh works from the
            // new language. The header above is already drawn and changes with the next frame.
            if (vesk_welmo_common::widgets::appearance_settings(app.appearance, c, theme, language, env.measurer)) {
              app.portuguese = language != 0;
              app.apply_language_texts();
            }
            break;
          }
          case 1:
            preferences_body(app, c, theme, env.measurer);
            break;
          default:
            // Reached by tab 2 and by any larger stored value.
            vesk_welmo_common::widgets::about_inline_card(
                c, theme, art, brand, vesk_welmo_common::widgets::kAboutProductName,
                vesk_welmo_common::widgets::kAboutTagline, vesk_welmo_common::widgets::kAboutClientVersion,
                app.portuguese ? 1 : 0, env.measurer);
            break;
        }
      });
}

}  // namespace vesk_client_ui::ui::preferences

namespace vesk_client_ui::ui::engineering {

// Shows the same body as the settings page's second tab, but under a plain header with no tabs or
// back button. Both edit the same working copy, text fields and dirty flag in app, so an unsaved
// edit made in one place appears in the other.
void settings_body_embedded(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  welmo_widgets::basic::scroll_area::scroll_area(
      env.ctx, "prefs_v2_scroll", theme, fill_column(10.0f, 12.0f), false,
      welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr, [&](Context& c) {
        vesk_welmo_common::widgets::page_header(
            c, theme, "client_prefs_tab_hdr", static_cast<vesk_welmo_common::icons::AppIcon>(21), 4,
            app.localized("Workspace & Client Preferences", "Preferências do Cliente & Workspace"),
            app.localized("Configure external diff/merge tools, bandwidth limits, workspace presets, and commit "
                          "templates.",
                          "Configure ferramentas de diff/merge, limites de banda, presets de workspace e templates de "
                          "commit."),
            env.measurer);
        preferences::preferences_body(app, c, theme, env.measurer);
      });
}

}  // namespace vesk_client_ui::ui::engineering
