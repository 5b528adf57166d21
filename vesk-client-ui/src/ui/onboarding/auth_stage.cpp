// The sign-in stage: a showcase card with the offline way in beside (or
// above, on narrow windows) the authentication panel, which shows the
// sign-in card or the register page. It never talks to the server itself:
// signing in is a task whose result poll_bridge applies.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/ui/account_tasks.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/modal_bodies.hpp"
#include "vesk-client-ui/ui/modal_rules.hpp"
#include "vesk-client-ui/ui/onboarding/screens.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/error_card.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/image_view.hpp"

namespace vesk_client_ui::ui::onboarding {
namespace auth_stage_impl {

namespace kit = vesk_welmo_common::widgets;
using welmo::frame::FrameEnv;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
using welmo_widgets::basic::Container;
using Measurer = welmo_layout::text_sizer::TextSizer;

constexpr std::uint8_t kLogoImage = 0;
constexpr std::uint8_t kHeroImage = 2;
constexpr std::uint8_t kVfsCardImage = 14;
constexpr std::uint8_t kFullCardImage = 15;
// The list handed to the preload step in stage_images. An image that stage_images looks up should
// be listed here too, so that both steps work on the same set.
constexpr std::array<std::uint8_t, 4> kStageImages{kLogoImage, kHeroImage, kVfsCardImage, kFullCardImage};
// Compared with the number behind theme.variant, so it has to follow that enumeration if its
// values are ever reordered.
constexpr std::uint8_t kDarkHighContrastKind = 2;

LayoutStyle column(float gap) {
  LayoutStyle s;
  s.mode = LayoutMode::Column;
  s.gap = gap;
  s.width = SizeSpec::fill();
  return s;
}
// Starts from column, so a row fills the available width too; only the direction and the centring
// across it differ.
LayoutStyle row(float gap) {
  LayoutStyle s = column(gap);
  s.mode = LayoutMode::Row;
  s.align_items = welmo_layout::style::Align::Center;
  return s;
}

// Draws one wrapping line of text, then widens its node. The width is set after the call because
// the node index is only known from the response.
void label(Context& ctx, const ThemeTokens& theme, std::string_view text, float size, std::uint16_t weight,
           std::uint32_t colour, Measurer& measurer, float spacing = 0.0f) {
  kit::KitLabel look;
  look.size = size;
  look.weight = weight;
  look.colour = colour;
  look.letter_spacing = spacing;
  look.wrap = true;
  const Response r = kit::kit_label(ctx, theme, text, look, measurer);
  // Lines as wide as the card, not as the text.
  if (r.node < ctx.nodes.size()) {
    // The style is changed after the label has been laid down, so the node is marked dirty for
    // layout to take up the new width. The bounds test above skips the edit when the response
    // carries no node of this context.
    ctx.layout.styles.edit(r.node).width = SizeSpec::fill();
    ctx.layout.mark_dirty(r.node);
  }
}

// One device pixel of hairline across the card.
void hairline(Context& ctx, const ThemeTokens& theme) {
  LayoutStyle rule;
  rule.width = SizeSpec::fill();
  // Sizes are divided by the scale to get device pixels: at scale 2 the height is 0.5 units, which
  // is one device pixel. Below scale 1 the divisor is held at 1, so at 0.75 the height stays 1
  // unit instead of growing to 1.33.
  rule.height = SizeSpec::px(1.0f / std::max(ctx.scale, 1.0f));
  const Container divider(ctx, "", WidgetKind::Divider, rule);
  if (divider.node < ctx.nodes.size()) {
    ctx.nodes[divider.node].fill_colour = theme.border_hairline;
    ctx.nodes[divider.node].paint_flags |= welmo_widgets::basic::kNodeFill;
  }
}

// Plain Enter only: the empty modifier set is part of the match asked for. It says nothing about
// focus, which the caller has to test itself.
bool enter_pressed(const Context& ctx) {
  return ctx.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{});
}

// The records one frame of the stage draws with. The hero and the clone cards may be left at their
// defaults, so whoever draws them must cope with an image that is not present.
struct StageImages {
  kit::ImageRecord logo;
  kit::ImageRecord hero;
  CloneCardImages cards;
};

// Preloads the whole stage set first and then takes a record for each image. The hero goes to the
// showcase card, the two clone images travel on to the register page, and the logo is taken before
// the theme test so that it is filled in under every theme.
StageImages stage_images(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  vesk_welmo_common::icons::preload_embedded_images(app.embedded_images, kStageImages, env.images);
  StageImages out;
  out.logo = engineering::embedded_image_record(app, env, kLogoImage);
  // Artwork is skipped under the dark high-contrast theme; the logo stays.
  if (static_cast<std::uint8_t>(theme.variant) == kDarkHighContrastKind) return out;
  out.hero = engineering::embedded_image_record(app, env, kHeroImage);
  out.cards.full = engineering::embedded_image_record(app, env, kFullCardImage);
  out.cards.vfs = engineering::embedded_image_record(app, env, kVfsCardImage);
  return out;
}

// Draws the brand, the feature lines and the offline button. In the wide layout it is a fixed
// column beside the panel; in the narrow one it keeps the fill width from column and sits above
// the panel.
void showcase_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer, bool wide,
                   const StageImages& images) {
  LayoutStyle style = column(12.0f);
  style.padding = {18.0f, 18.0f, 18.0f, 18.0f};
  if (wide) {
    // 360 less the 18 of padding on both sides leaves 324, which is the hero width used below for
    // the wide layout. Change these numbers together. Without the zero shrink the row could
    // squeeze the card below the width of its picture.
    style.width = SizeSpec::px(360.0f);
    style.flex_shrink = 0.0f;
  }
  welmo_widgets::basic::card_container(ctx, theme, "auth_visual_showcase_card", style, theme.enable_liquid_glass,
                                       [&](Context&) {
    if (images.hero.present) {
      (void)welmo_widgets::image_view::image_view(ctx, theme, "auth_hero_art_img", images.hero.source,
                                                  wide ? 324.0f : 520.0f, wide ? 184.0f : 150.0f,
                                                  welmo_widgets::image_view::ImageFit::Cover,
                                                  welmo_widgets::image_view::kNoTint, 12.0f, measurer);
    }
    {
      // Containers close when they leave scope, in reverse order: titles first, then the row. The
      // braces around them keep the text lines that follow out of the brand row.
      const Container brand_row(ctx, "", WidgetKind::Row, row(10.0f));
      kit::brand_badge(ctx, theme, images.logo, "auth_brand_badge", 40.0f, measurer);
      const Container titles(ctx, "", WidgetKind::Column, column(2.0f));
      label(ctx, theme, "Vesk Client", 18.0f, kit::kKitBold, theme.ink_primary, measurer, -0.012f);
    }
    label(ctx, theme,
          app.localized("Zero-corruption VCS for massive game engines,",
                        "VCS à prova de corrupção para engines de jogos,"),
          12.0f, kit::kKitMedium, theme.ink_secondary, measurer);
    label(ctx, theme,
          app.localized("3D art pipelines, and large binary studios.", "pipelines de arte 3D e grandes estúdios."),
          12.0f, kit::kKitMedium, theme.ink_secondary, measurer);
    hairline(ctx, theme);
    label(ctx, theme,
          app.localized("• On-Demand VFS + exclusive binary locks", "• VFS Sob Demanda + travas binárias exclusivas"),
          11.5f, kit::kKitMedium, theme.ink_secondary, measurer);
    label(ctx, theme,
          app.localized("• BLAKE3 + Reed-Solomon verified storage", "• Armazenamento verificado BLAKE3 + Reed-Solomon"),
          11.5f, kit::kKitMedium, theme.ink_secondary, measurer);
    label(ctx, theme,
          app.localized("• 1-Click signed studio invite onboarding", "• Entrada em 1 clique via convite assinado"),
          11.5f, kit::kKitMedium, theme.ink_secondary, measurer);
    hairline(ctx, theme);
    // The button carries no disabled reason, so it can be used even while a sign-in task is
    // running.
    if (kit::action_button(ctx, theme,
                           kit::ActionButton::make(
                               app.localized("Open Local Workspace Offline →", "Abrir Workspace Local Offline →"))
                               .variant(kit::ButtonVariant::Quiet)
                               .size(kit::ButtonSize::Regular)
                               .icon(vesk_welmo_common::icons::AppIcon::FolderOpenAlt)
                               .width(welmo_layout::style::SizeKind::Fill, 1.0f),
                           measurer)
            .clicked)
      open_offline_workspace(app);
  });
}

// Draws the sign-in form and decides at its end whether to submit. Three things can ask for it:
// the button, plain Enter in one of the fields, and the recovery action on the error card. They
// are gathered while drawing and acted on after the last widget, so one frame starts at most one
// sign-in.
void sign_in_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer) {
  LayoutStyle style = column(12.0f);
  style.padding = {20.0f, 20.0f, 20.0f, 20.0f};
  welmo_widgets::basic::card_container(ctx, theme, "auth_signin_card", style, theme.enable_liquid_glass, [&](Context&) {
    const bool pt = app.portuguese;
    kit::hero_banner(ctx, theme, "auth_signin_hero", app.localized("Sign In to Vesk", "Entrar no Vesk"),
                     app.localized("Connect with your studio server account to access repositories, workspaces, "
                                   "and binary file locks.",
                                   "Conecte-se com sua conta do servidor para acessar repositórios, workspaces e "
                                   "travas de arquivos binários."),
                     kit::CardBadge{"STUDIO 2.0", 4}, measurer);

    // Drawn before the fields, so that its action is known when this
    // frame's submit is decided; it shows the error from before.
    modal_bodies::SignInRetry retry = modal_bodies::SignInRetry::None;
    if (app.sign_in_error) {
      // A copy, because the branches below may clear or replace app.sign_in_error while the
      // summary is still being used.
      const kit::ErrorSummary shown = *app.sign_in_error;
      const std::uint8_t r =
          kit::error_card(ctx, theme, "auth_signin_err", shown, app.sign_in_details_open, pt ? 1 : 0, measurer);
      if (r == kit::kErrorCardDismissed) {
        app.sign_in_error.reset();
      } else if (r == kit::kErrorCardRecovery) {
        retry = modal_bodies::sign_in_recovery(app, shown);
      }
    }

    // Read before the field is drawn, so the message under the field speaks of the text as it
    // stood before this frame's typing. The decision to submit reads the buffer again further
    // down.
    const std::string url = app.sign_in_url_input.buffer.text();
    kit::FieldValidation url_state;
    if (const auto message = modal_rules::sign_in_url_message(url, pt)) url_state = {kit::kFieldError, *message};
    const std::string hint = fmt::format("{}{}", app.localized("Example: https://127.0.0.1:7443 or ",
                                                               "Exemplo: https://127.0.0.1:7443 ou "),
                                         app::kServerUrlHint);
    const Response url_row = kit::form_text_field(ctx, theme, "auth_signin_url",
                                                  app.localized("Server URL", "URL do Servidor"),
                                                  app.sign_in_url_input, false, hint, url_state, measurer);
    const Response user_row = kit::form_text_field(ctx, theme, "auth_signin_user", app.localized("Username", "Usuário"),
                                                   app.sign_in_user_input, false, "", {}, measurer);
    (void)kit::caption_text(ctx, theme, app.localized("Password *", "Senha *"), measurer);
    Response pw_row;
    (void)welmo_widgets::entry_fields::password_field(
        pw_row, ctx, theme, "auth_signin_pw", app.sign_in_password_input, app.sign_in_show_password,
        static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f, measurer);
    // Enter counts only while one of the three fields has the focus; pressed elsewhere on the
    // stage it must not sign in.
    const bool enter = (url_row.has_focus || user_row.has_focus || pw_row.has_focus) && enter_pressed(ctx);

    // The buffers are read again here, after all three fields have been drawn, so that the reason
    // judges the text including this frame's edits. An empty optional means that nothing stands in
    // the way of a submit.
    const std::optional<std::string_view> reason =
        modal_rules::sign_in_reason(app.busy, app.sign_in_url_input.buffer.text(),
                                    app.sign_in_user_input.buffer.text(), app.sign_in_password_input.buffer.text(), pt);
    kit::disabled_hint(ctx, theme, reason, measurer);

    bool clicked = false;
    {
      const Container button_row(ctx, "", WidgetKind::Row, row(10.0f));
      auto button = kit::ActionButton::make(app.busy ? app.localized("Signing in...", "Entrando...")
                                                     : app.localized("Sign In", "Entrar"))
                        .variant(kit::ButtonVariant::Pearl)
                        .size(kit::ButtonSize::Large)
                        .icon(vesk_welmo_common::icons::AppIcon::SignIn)
                        .width(welmo_layout::style::SizeKind::Fill, 1.0f)
                        .loading(app.busy);
      // The same reason feeds the hint above and the button, so the two cannot disagree about why
      // signing in is blocked.
      if (reason) button = button.disabled_reason(*reason);
      clicked = kit::action_button(ctx, theme, button, measurer).clicked;
    }
    hairline(ctx, theme);
    bool to_register = false;
    {
      const Container prompt_row(ctx, "", WidgetKind::Row, row(10.0f));
      {
        LayoutStyle texts = column(2.0f);
        texts.flex_grow = 1.0f;
        // Growing from a zero basis with no minimum width gives the text the space the button
        // leaves over, and lets it wrap in a narrow card instead of pushing the button out.
        texts.flex_shrink = 1.0f;
        texts.flex_basis = SizeSpec::px(0.0f);
        texts.min_width = 0.0f;
        const Container prompt(ctx, "", WidgetKind::Column, texts);
        label(ctx, theme, app.localized("Don't have an account yet?", "Ainda não possui uma conta?"), 12.5f,
              kit::kKitBold, theme.ink_primary, measurer);
        label(ctx, theme,
              app.localized("Create a new account using your studio's invite link.",
                            "Crie uma nova conta usando o link de convite do estúdio."),
              11.5f, kit::kKitBold, theme.ink_secondary, measurer);
      }
      auto button = kit::ActionButton::make(app.localized("Create Account →", "Criar Conta →"))
                        .variant(kit::ButtonVariant::Accent)
                        .size(kit::ButtonSize::Regular)
                        .icon(vesk_welmo_common::icons::AppIcon::UserAdd);
      if (app.busy) button = button.disabled_reason(app.localized("Wait for operation to finish",
                                                                  "Aguarde a operação terminar"));
      to_register = kit::action_button(ctx, theme, button, measurer).clicked;
    }

    // Enter and the recovery action bypass the button, so they are tested against reason here; a
    // click comes from the button, which was already given that reason. The flag passed on is true
    // only for a Trusted retry, so a click, Enter or any other kind of retry submits without it.
    if (clicked || ((enter || retry != modal_bodies::SignInRetry::None) && !reason))
      (void)modal_bodies::submit_sign_in(app, retry == modal_bodies::SignInRetry::Trusted,
                                       modal_bodies::SignInFrom::Stage);
    // The register page shows account_error, so an old failure is cleared before it opens. The
    // switch shows from the next frame, because auth_mode_panel has already chosen this card for
    // the current one.
    if (to_register) {
      app.account_error.reset();
      app.register_screen = true;
    }
  });
}

// Only the card around the page. The fields, the checks and the submit are all in
// register_by_invite_page, which the join form does not share.
void register_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer,
                   const CloneCardImages& images) {
  LayoutStyle style = column(11.0f);
  style.padding = {20.0f, 20.0f, 20.0f, 20.0f};
  welmo_widgets::basic::card_container(ctx, theme, "auth_register_card", style, theme.enable_liquid_glass,
                                       [&](Context&) { register_by_invite_page(app, ctx, theme, measurer, images); });
}

// Chooses between the two cards through app.register_screen, the one flag that the tabs, the
// sign-in prompt and the register page's back button all write. The zero minimum width lets the
// panel give way beside the fixed showcase card.
void auth_mode_panel(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer,
                     const CloneCardImages& images) {
  LayoutStyle style = column(10.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  style.min_width = 0.0f;
  const Container panel(ctx, "", WidgetKind::Column, style);
  const std::array<std::string_view, 2> items{
      app.localized("Sign In", "Entrar"), app.localized("Join via Invite / Register", "Entrar via Convite / Cadastrar")};
  // The tab index is derived from the flag each frame and written back only when the control
  // reports a change: 0 is sign-in, 1 is register. Keep this order in step with items.
  std::size_t selected = app.register_screen ? 1 : 0;
  if (welmo_widgets::basic::segmented_control(ctx, theme, "auth_mode_seg", items, selected,
                                              welmo_widgets::basic::SegmentedOptions{}, measurer))
    app.register_screen = selected == 1;
  // Read after the control has run, so a click on a tab brings up the other card in the same
  // frame.
  if (app.register_screen) {
    register_card(app, ctx, theme, measurer, images);
  } else {
    sign_in_card(app, ctx, theme, measurer);
  }
}

// Places the showcase card before the panel, which puts it on the left in a row and on top in a
// column. At the full wide limit of 940, the card's 360 and the gap of 14 leave 566 for the panel.
void auth_page(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer, bool wide,
               const StageImages& images) {
  LayoutStyle centre = wide ? row(14.0f) : column(14.0f);
  // Replaces the centring that row sets; otherwise the shorter card would float halfway down
  // beside the taller one.
  centre.align_items = welmo_layout::style::Align::Start;
  centre.max_width = wide ? 940.0f : 620.0f;
  const Container centre_col(ctx, "client_auth_center_col", wide ? WidgetKind::Row : WidgetKind::Column, centre);
  showcase_card(app, ctx, theme, measurer, wide, images);
  auth_mode_panel(app, ctx, theme, measurer, images.cards);
}

}  // namespace auth_stage_impl

// Asks for a folder and opens it as a workspace without signing in. Nothing changes until a folder
// is chosen, since all the state is set in the callback. The callback receives the app as an
// argument and captures nothing, so it does not depend on this call still being active.
void open_offline_workspace(app::ClientApp& app) {
  std::optional<std::filesystem::path> start;
  // The dialog starts at the workspace that is already known; with none, start stays empty and no
  // starting folder is suggested.
  if (app.workspace_root) start = std::filesystem::path(*app.workspace_root);
  app.ask_for_path({true, std::string(app.localized("Select Local Vesk Workspace", "Selecionar Workspace Local")), start,
                    {}, [](app::ClientApp& a, const std::filesystem::path& chosen) {
                      const std::string folder = vesk_core::codec::utf8::to_lossy(chosen.native());
                      // Set before either open_workspace call, so the override is already in place
                      // when the workspace opens, whichever branch is taken.
                      a.signed_in_override = true;
                      // Only the chosen folder's own workspace, else the folder
                      // itself: never the current folder's or a mounted one the
                      // user did not pick.
                      if (auto root = vesk_client::workspace::find_workspace_root(folder)) {
                        a.open_workspace(vesk_core::codec::utf8::to_lossy(root->native()));
                      } else {
                        a.open_workspace(folder);
                      }
                    }});
}

// Entry point of the stage, run once for each frame: it fetches the images, picks the layout from
// the viewport width, and draws the page inside a scroll area that fills its parent.
void auth_stage_scroll(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  using namespace auth_stage_impl;
  // images and wide are locals that the drawing lambda captures by reference, so the lambda may
  // only be run during the scroll_area call and must not be stored.
  const StageImages images = stage_images(app, env, theme);
  const bool wide = wide_stage(env.ctx.viewport[0]);
  LayoutStyle area;
  area.mode = LayoutMode::Column;
  area.width = SizeSpec::percent(100.0f);
  area.height = SizeSpec::percent(100.0f);
  area.flex_grow = 1.0f;
  area.flex_shrink = 1.0f;
  area.min_width = 0.0f;
  area.padding = {20.0f, 20.0f, 20.0f, 20.0f};
  area.gap = 14.0f;
  area.align_items = welmo_layout::style::Align::Center;
  welmo_widgets::basic::scroll_area::scroll_area(
      env.ctx, "client_auth_stage_scroll", theme, area, false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto,
      nullptr, [&](Context& ctx) { auth_page(app, ctx, theme, env.measurer, wide, images); });
}

}  // namespace vesk_client_ui::ui::onboarding
