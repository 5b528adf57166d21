// The register page and the join form: both take a studio invite link,
// check it once per change, show what it grants and hand one request to the
// redeem task. Their fields live in ClientApp, so what is typed on one is
// there on the other.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/account_tasks.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/onboarding/invite.hpp"
#include "vesk-client-ui/ui/onboarding/screens.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/error_card.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-platform/win32/clipboard.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/tone.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::onboarding {
namespace invite_forms_impl {

namespace kit = vesk_welmo_common::widgets;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
using welmo_widgets::basic::Container;
using Measurer = welmo_layout::text_sizer::TextSizer;

constexpr std::uint8_t kBrowseIcon = 58;

// Base style for the containers of both forms: it fills the width, and only rows centre their
// children across the direction they run in.
LayoutStyle box(LayoutMode mode, float gap) {
  LayoutStyle s;
  s.mode = mode;
  s.gap = gap;
  s.width = SizeSpec::fill();
  if (mode == LayoutMode::Row) s.align_items = welmo_layout::style::Align::Center;
  return s;
}
// A column that shares its row with its siblings.
LayoutStyle share_column(float gap) {
  LayoutStyle s = box(LayoutMode::Column, gap);
  // Equal growth from a zero basis makes siblings share the row evenly whatever they contain. Two
  // of them in a row 500 wide with a gap of 10 get 245 each. The zero minimum lets a long text
  // shrink with its column instead of widening it.
  s.flex_grow = 1.0f;
  s.flex_shrink = 1.0f;
  s.flex_basis = SizeSpec::px(0.0f);
  s.min_width = 0.0f;
  return s;
}

// Without wrap the label keeps its natural width, which the captions standing next to a star or a
// button rely on. With wrap it is stretched to the form and its node marked dirty, since the style
// changes after the label is drawn.
void label(Context& ctx, const ThemeTokens& theme, std::string_view text, float size, std::uint32_t colour,
           Measurer& measurer, bool wrap = false) {
  kit::KitLabel look;
  look.size = size;
  look.colour = colour;
  look.wrap = wrap;
  const Response r = kit::kit_label(ctx, theme, text, look, measurer);
  // Lines as wide as the form, not as the text.
  if (wrap && r.node < ctx.nodes.size()) {
    ctx.layout.styles.edit(r.node).width = SizeSpec::fill();
    ctx.layout.mark_dirty(r.node);
  }
}

// The dot colour of the error tone, used as text colour, so these marks follow the theme instead
// of a fixed red.
std::uint32_t crimson(const ThemeTokens& theme) {
  return welmo_widgets::basic::tone_colours(theme, welmo_widgets::basic::Tone::Error).dot;
}
std::uint32_t amber(const ThemeTokens& theme) {
  return welmo_widgets::basic::tone_colours(theme, welmo_widgets::basic::Tone::Warning).dot;
}

// Disables the button and explains why in one step; with no reason the button is returned as it
// came.
kit::ActionButton with_reason(kit::ActionButton b, std::optional<std::string_view> reason) {
  return reason ? b.disabled_reason(*reason) : b;
}
// Draws the button and reports the click, so it must be called exactly once per frame for each
// button, and not skipped by short-circuiting in a condition.
bool pressed(Context& ctx, const ThemeTokens& theme, const kit::ActionButton& b, Measurer& measurer) {
  return kit::action_button(ctx, theme, b, measurer).clicked;
}

bool enter_pressed(const Context& ctx) {
  return ctx.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{});
}

// The order is link, user, password, confirm, folder. All five are texts, so the compiler would
// not notice two of them being swapped at a call.
InviteTexts texts_of(const std::string& link, const std::string& user, const std::string& password,
                     std::string_view confirm, const std::string& folder) {
  return InviteTexts{link, user, password, confirm, folder};
}

// The stored check as the link field's validation.
kit::FieldValidation link_validation(const app::ClientApp& app) {
  // Reads the result stored in app and checks nothing itself. Both forms draw the link field
  // before they call check_invite_text, so the message under the field belongs to the check left
  // by the previous frame.
  if (const auto error = invite_error(app.invite_check)) return {kit::kFieldError, *error};
  return {};
}

std::string_view busy_short(const app::ClientApp& app) { return app.localized("Busy...", "Ocupado..."); }

// Paste: a clipboard text, trimmed, replaces the link unless nothing is left.
void paste_link(app::ClientApp& app) {
  // pasted_link returns nothing when there is no usable text, and the field then keeps what it
  // had. Setting the text does not check it; the caller has to run check_invite_text afterwards.
  if (auto link = pasted_link(welmo_platform::win32::clipboard_get_text())) app.invite_link_input.set_text(*link);
}

// Only reports the press. The caller does the pasting, so each form can choose where in the frame
// the link changes. While a task is busy the button is disabled, so the link is not replaced under
// it.
bool paste_button(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer,
                  kit::ButtonSize size) {
  const auto b = kit::ActionButton::make(app.localized("Paste", "Colar"))
                     .variant(kit::ButtonVariant::Glass)
                     .size(size);
  return pressed(ctx, theme, with_reason(b, app.busy ? std::optional(busy_short(app)) : std::nullopt), measurer);
}

// Browse: the chosen folder replaces the text and counts as an edit.
void browse_button(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer) {
  const auto b = kit::ActionButton::make(app.localized("Browse...", "Escolher..."))
                     .theme_icon(kBrowseIcon)
                     .size(kit::ButtonSize::Regular);
  // The button is drawn in every case; what follows runs only on the frame of the click. The
  // dialog's callback takes the app as an argument and captures no locals, so it can run after
  // this frame has ended.
  if (!pressed(ctx, theme, with_reason(b, app.busy ? std::optional(busy_short(app)) : std::nullopt), measurer)) return;
  app.ask_for_path({true, std::string(app.localized("Select Destination Folder", "Selecionar Pasta de Destino")),
                    std::nullopt, {}, [](app::ClientApp& a, const std::filesystem::path& chosen) {
                      a.invite_path_input.set_text(vesk_core::codec::utf8::to_lossy(chosen.native()));
                      // The callback sets the flag itself, because the forms only compare the text
                      // around their own drawing and would miss a change that arrives between
                      // frames.
                      a.invite_folder_edited = true;
                    }});
}

std::string_view folder_warning(const app::ClientApp& app) {
  return app.localized("This folder already has files — pick an empty folder to avoid mixing files.",
                       "Esta pasta já contém arquivos — escolha uma pasta vazia para evitar misturar arquivos.");
}
std::string_view folder_hint(const app::ClientApp& app) {
  return app.localized("Project files will be checked out directly into this folder",
                       "Os arquivos do projeto serão baixados diretamente nesta pasta");
}

// The error card of a form: a retry request on its action, cleared on dismiss.
bool onboarding_error_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer,
                           std::string_view id) {
  // Returns true only when the recovery action was used. That is a wish to retry, not a submit:
  // the caller keeps it until the end of the form, where the reason for blocking is known.
  if (!app.account_error) return false;
  // Copied so that clearing account_error on dismiss does not pull the summary away from the card
  // that is showing it.
  const kit::ErrorSummary shown = *app.account_error;
  const std::uint8_t r =
      kit::error_card(ctx, theme, id, shown, app.account_details_open, app.portuguese ? 1 : 0, measurer);
  if (r == kit::kErrorCardDismissed) app.account_error.reset();
  return r == kit::kErrorCardRecovery;
}

// Shown by both forms under their own id. It only informs; what keeps an expired invite from being
// sent is the expired flag passed to the reason functions.
void expired_notice(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer,
                    std::string_view id) {
  (void)kit::notice_card(ctx, theme, id, kit::Severity::Warning,
                         app.localized("Invite link has expired", "Link de convite expirado"),
                         app.localized("Ask your studio administrator to generate a fresh invite link.",
                                       "Peça ao administrador do estúdio para gerar um novo link de convite."),
                         std::nullopt, measurer);
}

// Server, repository and branch, and the role under the screen's label:
// title-and-value rows, as the fingerprint's in the advanced section.
void invite_summary_rows(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, Measurer& measurer,
                         std::string_view role_label) {
  // With no valid invite there is nothing to show and no row is drawn, so the function may be
  // called whatever the state of the check.
  const InviteForm* form = valid_invite(app.invite_check);
  if (form == nullptr) return;
  // A slug of props with default branch main reads "props (main)".
  const std::string repo = fmt::format("{} ({})", form->repo_slug, form->default_branch);
  namespace pl = welmo_widgets::property_list;
  (void)pl::property_row(ctx, theme, app.localized("Server", "Servidor"), form->server_url, measurer);
  (void)pl::property_row(ctx, theme, app.localized("Repository / Branch", "Repositório / Branch"), repo, measurer);
  (void)pl::property_row(ctx, theme, role_label, form->suggested_role, measurer);
}

// A password column: caption, the field, and the short-password line.
Response password_column(Context& ctx, const ThemeTokens& theme, Measurer& measurer, std::string_view caption,
                         std::string_view id, welmo_widgets::text_input_state::TextInputState& state, bool& revealed,
                         std::optional<std::string_view> message) {
  // The container lives until the function returns, so the caption, the field and the message
  // stack in one column, and two calls in the same row stand side by side at equal width.
  const Container column(ctx, "", WidgetKind::Column, share_column(3.0f));
  (void)kit::caption_text(ctx, theme, caption, measurer);
  Response field;
  (void)welmo_widgets::entry_fields::password_field(field, ctx, theme, id, state, revealed,
                                                    static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill),
                                                    1.0f, measurer);
  // The line exists only while there is a message, so the column grows by one line when the
  // password becomes too short or stops matching.
  if (message) label(ctx, theme, *message, 11.0f, crimson(theme), measurer);
  return field;
}

}  // namespace invite_forms_impl


// Draws the whole register page in one pass and submits at most once at its end. The order
// matters: the link field and Paste come first, then check_invite_text, then everything that
// depends on the check, and last the reason and the button. It is drawn inside the card that the
// sign-in stage opens around it.
void register_by_invite_page(app::ClientApp& app, welmo_core::context::Context& ctx,
                             const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, const CloneCardImages& images) {
  using namespace invite_forms_impl;
  const bool pt = app.portuguese;

  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 8.0f));
    const auto back = kit::ActionButton::make(app.localized("← Back to Sign In", "← Voltar para Login"))
                          .variant(kit::ButtonVariant::Quiet)
                          .size(kit::ButtonSize::Compact);
    if (pressed(ctx, theme,
                with_reason(back, app.busy ? std::optional(app.localized("Operation in progress...",
                                                                         "Operação em andamento..."))
                                           : std::nullopt),
                measurer)) {
      // Mirrors the way in: the sign-in card shows sign_in_error, so a stale one is dropped before
      // going back. The rest of this page is still drawn in this frame; the flag is read again in
      // the next one.
      app.sign_in_error.reset();
      app.register_screen = false;
    }
  }

  kit::hero_banner(ctx, theme, "auth_reg_hero", app.localized("Create Your Vesk Account", "Criar Sua Conta Vesk"),
                   app.localized("Register a new account on your studio's Vesk Server using an invite link "
                                 "(vesk://join/...).",
                                 "Cadastre uma nova conta no Vesk Server do seu estúdio usando um link de convite "
                                 "(vesk://join/...)."),
                   kit::CardBadge{app.localized("1-CLICK INVITE", "CONVITE 1-CLIQUE"), 4}, measurer);

  // The step from the check the previous frame left.
  {
    // Local to this block on purpose. The stepper stands above the fields, so it can only see the
    // texts from before this frame's edits; the texts that decide the submit are read again
    // further down.
    const std::string link = app.invite_link_input.buffer.text();
    const std::string user = app.register_user_input.buffer.text();
    const std::string password = app.register_password_input.buffer.text();
    const std::string confirm = app.register_confirm_input.buffer.text();
    const std::string folder = app.invite_path_input.buffer.text();
    const std::array<std::string_view, 4> steps{app.localized("Invite", "Convite"), app.localized("Account", "Conta"),
                                                app.localized("Folder", "Pasta"), app.localized("Clone", "Clonar")};
    kit::stepper(ctx, theme, "reg_stepper", steps,
                 register_step(app.invite_check, texts_of(link, user, password, confirm, folder),
                               app.register_clone_after),
                 measurer);
  }

  // Kept until the submit at the end, because the texts and the invite may still change while the
  // fields are drawn.
  const bool retry = onboarding_error_card(app, ctx, theme, measurer, "reg_err_banner");

  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 8.0f));
    {
      const Container column(ctx, "", WidgetKind::Column, share_column(0.0f));
      (void)kit::form_text_field_wrapping(
          ctx, theme, "reg_uri_in", app.localized("Studio Invite Link", "Link de Convite do Estúdio"),
          app.invite_link_input, true,
          app.localized("Ask your Studio Admin for a vesk://join/... link (generated in Vesk Server → Users & "
                        "Invites).",
                        "Peça um link vesk://join/... ao administrador (gerado em Vesk Server → Usuários & "
                        "Convites)."),
          link_validation(app), measurer);
    }
    // The field is already drawn at this point, so a pasted link shows in it from the next frame.
    // The check that follows sees it at once.
    if (paste_button(app, ctx, theme, measurer, kit::ButtonSize::Regular)) paste_link(app);
  }
  // Must come after both the field and Paste, and before anything reads invite_check. Placed
  // earlier, the preview, the expiry and the submit reason would describe the link from before
  // this frame's change.
  check_invite_text(app);

  const std::int64_t now = app::now_signed(app);
  // Null unless the stored check holds a valid invite, so each use below has to be guarded.
  const InviteForm* form = valid_invite(app.invite_check);
  // False when there is no valid invite at all. That case is left to register_reason, which is
  // given the check itself beside this flag.
  const bool expired = form != nullptr && invite_expired(*form, now);
  const std::string fingerprint = fingerprint_text(app.invite_check);
  if (form != nullptr) {
    if (expired) expired_notice(app, ctx, theme, measurer, "reg_expired_banner");
    LayoutStyle card = box(LayoutMode::Column, 4.0f);
    card.padding = {10.0f, 10.0f, 10.0f, 10.0f};
    welmo_widgets::basic::card_container(ctx, theme, "reg_invite_preview_card", card, false, [&](Context&) {
      invite_summary_rows(app, ctx, theme, measurer, app.localized("Account Role", "Nível da Conta"));
    });
  }

  // Read before the two password fields are drawn. The marks, the messages and the submit reason
  // below all use these same copies, so they agree with each other within a frame and take up new
  // typing in the next one.
  const std::string password = app.register_password_input.buffer.text();
  const std::string confirm = app.register_confirm_input.buffer.text();
  const bool short_password = password_too_short(password);
  // An empty confirmation is not called a mismatch, so no error shows before the user has reached
  // that field. With the password "abcd", an empty text gives false, "abc" gives true and "abcd"
  // gives false again.
  const bool mismatch = !confirm.empty() && confirm != password;
  // Both marks are set before the fields are drawn, so that the fields can show them in this same
  // frame. They are written every frame, which also removes them once the text is right.
  app.register_password_input.invalid = short_password;
  app.register_confirm_input.invalid = mismatch;

  (void)kit::form_text_field(ctx, theme, "reg_user_in", app.localized("Choose Username", "Escolha seu Usuário"),
                             app.register_user_input, true,
                             app.localized("Your studio handle, e.g. ana.lima, dev_kai or rig-tom",
                                           "Seu usuário no estúdio, ex.: ana.lima ou dev_kai"),
                             {}, measurer);
  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 10.0f));
    (void)password_column(ctx, theme, measurer,
                          app.localized("Create Password * (min 4 chars)", "Criar Senha * (mín. 4)"), "reg_pass_in",
                          app.register_password_input, app.invite_password_revealed,
                          short_password ? std::optional(app.localized("Minimum 4 characters",
                                                                        "Mínimo de 4 caracteres"))
                                         : std::nullopt);
    (void)password_column(ctx, theme, measurer, app.localized("Confirm Password *", "Confirmar Senha *"),
                          "reg_pass_confirm_in", app.register_confirm_input, app.invite_confirm_revealed,
                          mismatch ? std::optional(app.localized("Passwords do not match", "As senhas não coincidem"))
                                   : std::nullopt);
  }

  Response check_row;
  (void)welmo_widgets::basic::checkbox(
      check_row, ctx, theme,
      app.localized("Also clone the repository into a local folder right after registering",
                    "Também clonar o repositório em uma pasta local logo após o cadastro"),
      app.register_clone_after, welmo_widgets::basic::CheckboxOptions{}, measurer);

  // Read after the checkbox, so the folder part appears or goes in the frame of the click. The
  // folder text stays in app while it is hidden and comes back when the box is ticked again.
  if (app.register_clone_after) {
    // Kept for two uses: the warning shown with the field, and the comparison after it that tells
    // whether the user changed the folder.
    const std::string before = app.invite_path_input.buffer.text();
    {
      const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 8.0f));
      {
        const Container column(ctx, "", WidgetKind::Column, share_column(0.0f));
        // Looks at the folder as it was before this frame's typing, because the warning has to be
        // handed to the field as it is drawn. A folder with files only warns here; it is a
        // warning, not an error on the field.
        const bool full = app.folder_has_entries(before);
        (void)kit::form_text_field(
            ctx, theme, "reg_dest_in", app.localized("Local Workspace Folder", "Pasta Local do Workspace"),
            app.invite_path_input, true, folder_hint(app),
            full ? kit::FieldValidation{kit::kFieldWarning, folder_warning(app)} : kit::FieldValidation{}, measurer);
      }
      browse_button(app, ctx, theme, measurer);
    }
    // Only ever raised here, so once the user has typed a folder the flag stays set, even if the
    // old text is typed back.
    if (app.invite_path_input.buffer.text() != before) app.invite_folder_edited = true;
    context_dialog::register_advanced_section(ctx, theme, measurer, app, fingerprint, images);
  }

  // Link, user and folder are read after their widgets, so the reason takes in what was typed or
  // pasted in this frame.
  const std::string link = app.invite_link_input.buffer.text();
  const std::string user = app.register_user_input.buffer.text();
  const std::string folder = app.invite_path_input.buffer.text();
  // One value drives the hint, the disabled state of the button and the test before the submit, so
  // what the user reads is also what blocks the request. The clone choice is passed along because
  // it decides whether a folder matters.
  const std::optional<std::string_view> reason =
      register_reason(app.busy, app.invite_check, expired, texts_of(link, user, password, confirm, folder),
                      app.register_clone_after, pt);
  kit::disabled_hint(ctx, theme, reason, measurer);

  bool clicked = false;
  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 10.0f));
    const bool clone = app.register_clone_after;
    // Four texts from two questions: whether a task is running, and whether cloning was asked for.
    // Busy with cloning reads "Creating Account & Cloning...", idle without it reads "Create
    // Account".
    const std::string_view text =
        app.busy ? (clone ? app.localized("Creating Account & Cloning...", "Criando Conta & Clonando...")
                          : app.localized("Creating Account...", "Criando Conta..."))
                 : (clone ? app.localized("Create Account & Clone Workspace", "Criar Conta & Clonar Workspace")
                          : app.localized("Create Account", "Criar Conta"));
    clicked = pressed(ctx, theme,
                      with_reason(kit::ActionButton::make(text)
                                      .variant(kit::ButtonVariant::Pearl)
                                      .size(kit::ButtonSize::Large)
                                      .icon(vesk_welmo_common::icons::AppIcon::UserAdd)
                                      .width(welmo_layout::style::SizeKind::Fill, 1.0f)
                                      .loading(app.busy),
                                  reason),
                      measurer);
  }
  // A retry from the error card does not pass through the button, so the reason has to be tested
  // here as well. This page does not submit on Enter, unlike the join form.
  if ((clicked || retry) && !reason) {
    const bool clone = app.register_clone_after;
    submit_invite(app, invite_submission(app, clone), std::string(ui::register_by_invite_busy_label(clone, pt)),
                  InviteTask::Register);
  }
}

// The compact form that joins a studio and always clones. It follows the same order as the
// register page: link, check, preview, account, folder, reason, submit. It has no confirmation
// field and no choice about cloning, and it does not close itself: it asks the caller to through
// close_request.
void join_invite_form(app::ClientApp& app, welmo_core::context::Context& ctx,
                      const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                      bool& close_request) {
  using namespace invite_forms_impl;
  const bool pt = app.portuguese;
  label(ctx, theme,
        app.localized("Paste your team's invite link to auto-configure TLS, account, and clone.",
                      "Cole o convite da equipe para configurar TLS, conta e clone automaticamente."),
        12.0f, theme.ink_secondary, measurer, true);

  // Held back until the reason is known at the end, as the link can still be changed by the
  // widgets below.
  const bool retry = onboarding_error_card(app, ctx, theme, measurer, "inv_err_banner");

  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 8.0f));
    label(ctx, theme, app.localized("Studio Invite Link", "Link de Convite do Estúdio"), 12.0f, theme.ink_primary,
          measurer);
    label(ctx, theme, "*", 12.0f, crimson(theme), measurer);
    LayoutStyle spacer;
    // An empty box that takes all the free width, which pushes Paste to the far end of the heading
    // row.
    spacer.flex_grow = 1.0f;
    { const Container sp(ctx, "inv_uri_hdr_spacer", WidgetKind::Row, spacer); }
    // Paste sits in the heading above the field, so a pasted link is already in the field when it
    // is drawn in this frame.
    if (paste_button(app, ctx, theme, measurer, kit::ButtonSize::Compact)) paste_link(app);
  }
  (void)kit::form_text_field(ctx, theme, "inv_uri_in", "", app.invite_link_input, false,
                             app.localized("Starts with vesk://join/...", "Começa com vesk://join/..."),
                             link_validation(app), measurer);
  // Runs after both ways of changing the link, so the expiry, the preview and the submit reason
  // below all speak of the link now in the field.
  check_invite_text(app);

  const InviteForm* form = valid_invite(app.invite_check);
  const bool expired = form != nullptr && invite_expired(*form, app::now_signed(app));
  const std::string fingerprint = fingerprint_text(app.invite_check);
  if (form != nullptr) {
    if (expired) expired_notice(app, ctx, theme, measurer, "inv_expired_banner");
    invite_summary_rows(app, ctx, theme, measurer, app.localized("Access Level", "Nível de Acesso"));
  }

  // Read before the password field is drawn, so the short-password mark is ready when the field
  // is. The same copy goes into the submit reason below.
  const std::string password = app.register_password_input.buffer.text();
  const bool short_password = password_too_short(password);
  app.register_password_input.invalid = short_password;
  // Collects plain Enter from the username and password fields only. In the link and folder fields
  // it does not submit.
  bool enter = false;
  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 10.0f));
    {
      const Container column(ctx, "", WidgetKind::Column, share_column(0.0f));
      const Response user = kit::form_text_field(ctx, theme, "inv_user_in", app.localized("Username", "Usuário"),
                                                 app.register_user_input, true, "", {}, measurer);
      enter = enter || (user.has_focus && enter_pressed(ctx));
    }
    const Response pw = password_column(
        ctx, theme, measurer, app.localized("Password * (min 4 chars)", "Senha * (mín. 4)"), "inv_pass_in",
        app.register_password_input, app.invite_password_revealed,
        short_password ? std::optional(app.localized("Minimum 4 characters", "Mínimo de 4 caracteres"))
                       : std::nullopt);
    enter = enter || (pw.has_focus && enter_pressed(ctx));
  }

  {
    const Container block(ctx, "", WidgetKind::Column, box(LayoutMode::Column, 3.0f));
    // Clears any mark left on this field state, which the register page uses too. A folder that
    // already has files is told by the amber line below, not by marking the field as wrong.
    app.invite_path_input.invalid = false;
    {
      const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 3.0f));
      label(ctx, theme, app.localized("Local Workspace Folder", "Pasta Local do Workspace"), 11.5f,
            theme.ink_primary, measurer);
      label(ctx, theme, "*", 11.5f, crimson(theme), measurer);
    }
    // Taken before the field so that the comparison after it notices typing. A folder chosen
    // through Browse raises the same flag from its own callback.
    const std::string before = app.invite_path_input.buffer.text();
    {
      const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 8.0f));
      (void)welmo_widgets::text_field::text_field(app.invite_path_input, ctx, theme, "inv_dest_in",
                                                  static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill),
                                                  1.0f, measurer);
      browse_button(app, ctx, theme, measurer);
    }
    if (app.invite_path_input.buffer.text() != before) app.invite_folder_edited = true;
    // Reads the buffer again after the field, so the line below already matches the folder typed
    // in this frame. Just one of warning and hint is drawn, and the warning does not stop the
    // submit by itself.
    if (app.folder_has_entries(app.invite_path_input.buffer.text())) {
      label(ctx, theme, folder_warning(app), 11.0f, amber(theme), measurer, true);
    } else {
      label(ctx, theme, folder_hint(app), 11.0f, theme.ink_secondary, measurer, true);
    }
  }
  context_dialog::join_advanced_section(ctx, theme, measurer, app, fingerprint);

  const std::string link = app.invite_link_input.buffer.text();
  const std::string user = app.register_user_input.buffer.text();
  const std::string folder = app.invite_path_input.buffer.text();
  // The confirmation is passed as an empty text because this form never asks for one.
  const std::optional<std::string_view> reason =
      join_reason(app.busy, app.invite_check, expired, texts_of(link, user, password, "", folder), pt);
  kit::disabled_hint(ctx, theme, reason, measurer);

  bool clicked = false;
  bool cancel = false;
  {
    const Container row(ctx, "", WidgetKind::Row, box(LayoutMode::Row, 8.0f));
    clicked = pressed(ctx, theme,
                      with_reason(kit::ActionButton::make(app.busy ? app.localized("Joining & Cloning...",
                                                                                   "Conectando & Clonando...")
                                                                   : app.localized("Join Studio & Clone Workspace",
                                                                                   "Entrar & Clonar Workspace"))
                                      .variant(kit::ButtonVariant::Pearl)
                                      .size(kit::ButtonSize::Large)
                                      .theme_icon(34)
                                      .loading(app.busy),
                                  reason),
                      measurer);
    const auto cancel_button =
        kit::ActionButton::make(app.localized("Cancel", "Cancelar")).variant(kit::ButtonVariant::Quiet).size(
            kit::ButtonSize::Large);
    // Cancel is blocked while a task runs, so the form cannot be closed with it until the work has
    // finished.
    cancel = pressed(ctx, theme,
                     with_reason(cancel_button, app.busy ? std::optional(app.localized("Wait for clone to finish",
                                                                                       "Aguarde o clone terminar"))
                                                         : std::nullopt),
                     measurer);
  }
  // All three ways in share one test, since Enter and retry do not pass through the disabled
  // button. The submission is always built with cloning on, whatever the checkbox on the register
  // page was left at.
  if ((clicked || enter || retry) && !reason) {
    submit_invite(app, invite_submission(app, true), std::string(ui::join_by_invite_busy_label(pt)), InviteTask::Join);
  }
  if (cancel) {
    // The register page shows the same error, so it is cleared on leaving or it would turn up
    // there. The typed texts stay in app. close_request is only ever set to true here, so the
    // caller has to reset it.
    app.account_error.reset();
    close_request = true;
  }
}

}  // namespace vesk_client_ui::ui::onboarding
