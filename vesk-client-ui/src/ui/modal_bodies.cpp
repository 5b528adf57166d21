// The form modals' contents. Each checks its form as the user types with the
// pure rules of modal_rules, shows the first failing rule as the primary
// button's reason, and hands what it starts to the bridge through
// ClientApp::submit, so that the tests' recorder sees the exact record.
#include "vesk-client-ui/ui/modal_bodies.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/account_tasks.hpp"
#include "vesk-client-ui/ui/commit_tasks.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/merge_tasks.hpp"
#include "vesk-client-ui/ui/modal_rules.hpp"
#include "vesk-client-ui/ui/shell_tasks.hpp"
#include "vesk-client-ui/ui/update_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/error_card.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/tone.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/modal_frame.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::modal_bodies {
namespace modal_bodies_detail {

namespace kit = vesk_welmo_common::widgets;
namespace basic = welmo_widgets::basic;
namespace rules = modal_rules;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;

// The kit functions take the language as a number: 1 for Portuguese, 0 for English.
std::uint8_t language(const app::ClientApp& app) { return app.portuguese ? 1 : 0; }

// Opens a container as wide as its parent and leaves it open, so the caller must close it with
// ctx.end_container(). Children of a row are centred across it; a column keeps the default
// alignment.
void begin_box(Context& ctx, welmo_layout::style::LayoutMode mode, float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = mode;
  s.gap = gap;
  if (mode == welmo_layout::style::LayoutMode::Row) s.align_items = welmo_layout::style::Align::Center;
  s.width = welmo_layout::style::SizeSpec::fill();
  ctx.begin_container("", mode == welmo_layout::style::LayoutMode::Row ? WidgetKind::Row : WidgetKind::Column, s,
                      welmo_core::context::kInheritLayer);
}
void begin_row(Context& ctx, float gap) { begin_box(ctx, welmo_layout::style::LayoutMode::Row, gap); }

// A text at `base` times the theme's text scale (rounded, at least 9),
// broken into lines at the card's width unless it sits in a row: a long
// path or lock list stays inside the card.
void text_line(ModalEnv& env, std::string_view text, float base, std::uint32_t colour, bool wrap = true) {
  // The scaling is left to kit_label, so callers pass unscaled sizes such as 12 or 11.5.
  kit::KitLabel look;
  look.size = base;
  look.colour = colour;
  look.wrap = wrap;
  const Response r = kit::kit_label(env.ctx, env.theme, text, look, env.measurer);
  if (wrap && r.node < env.ctx.nodes.size()) {
    // Lines as wide as the column, not as the text.
    env.ctx.layout.styles.edit(r.node).width = welmo_layout::style::SizeSpec::fill();
    // The width was changed in place after the label was built, so the node is marked dirty to
    // have the layout take it up.
    env.ctx.layout.mark_dirty(r.node);
  }
}

// Lends a tone's dot colour to plain text, so that warning, success and error lines match the
// coloured widgets.
std::uint32_t tone_dot(const welmo_theme::tokens::ThemeTokens& theme, basic::Tone tone) {
  return basic::tone_colours(theme, tone).dot;
}

// A kit button with the reason applied when there is one.
kit::ActionButton with_reason(kit::ActionButton b, std::optional<std::string_view> reason) {
  // Without a reason the button comes back unchanged. The reason is a view, so the text behind it
  // must stay alive until the button has been drawn.
  return reason ? b.disabled_reason(*reason) : b;
}
bool pressed(ModalEnv& env, const kit::ActionButton& b) {
  return kit::action_button(env.ctx, env.theme, b, env.measurer).clicked;
}
// A button with default options and no disabled reason. It serves for the Cancel and Close buttons
// that stay usable while a task runs.
bool plain_button(ModalEnv& env, std::string_view label) {
  Response r;
  return basic::button(r, env.ctx, env.theme, label, basic::ButtonOptions{}, env.measurer).clicked;
}

// Enter with no modifier key in this frame.
bool enter_pressed(const Context& ctx) { return ctx.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{}); }
// Ctrl+Enter with Ctrl the only modifier.
bool ctrl_enter_pressed(const Context& ctx) {
  welmo_core::keys::Modifiers ctrl;
  ctrl.ctrl = 1;
  return ctx.input.key_pressed(welmo_core::keys::kEnter, ctrl);
}

// Turns an optional rule message into the field's state: no message gives a default
// FieldValidation, a message gives the error kind with its text.
kit::FieldValidation error_validation(std::optional<std::string_view> message) {
  if (!message) return {};
  return {kit::kFieldError, *message};
}

}  // namespace modal_bodies_detail

namespace md = modal_bodies_detail;
using welmo_core::context::Response;

// ---- sign-in ----

SignInRetry sign_in_recovery(app::ClientApp& app, const ErrorSummary& error) {
  using vesk_welmo_common::widgets::RecoveryAction;
  // Recoveries other than trusting a self-signed certificate come down to sending the same form
  // again, without trust.
  if (error.recovery != RecoveryAction::TrustSelfSignedTls) return SignInRetry::Plain;
  // A pinned certificate that changed: whoever answers now would receive
  // the password, so the user confirms first.
  if (vesk_welmo_common::widgets::server_error_row(error.details) == kPinMismatchErrorRow) {
    // Storing the error is what opens the question: sign_in_trust_confirmation shows its dialog
    // for as long as this is set. Returning None keeps the password from being sent in the
    // meantime.
    app.sign_in_trust_confirm = error;
    return SignInRetry::None;
  }
  // Reached when the certificate is self-signed but no pin has changed; the press on the recovery
  // button then counts as consent.
  return SignInRetry::Trusted;
}

// Called once per frame while the question may be open. None means either that no question is
// pending, that the user has not decided, or that the user declined; Trusted is returned once, in
// the frame of the confirmation. Nothing is submitted here, so the caller has to act on Trusted.
SignInRetry sign_in_trust_confirmation(ModalEnv& env) {
  app::ClientApp& app = env.app;
  if (!app.sign_in_trust_confirm) return SignInRetry::None;
  // A copy, because the texts below are views into it and the stored error is reset before the
  // function returns.
  const ErrorSummary error = *app.sign_in_trust_confirm;
  // A recovery without a label of its own falls back to the error's title, so that the confirm
  // button is not left without words.
  const std::string_view confirm =
      vesk_welmo_common::widgets::recovery_label(error.recovery, md::language(app)).value_or(error.title);
  const welmo_widgets::overlays::ConfirmTexts texts{error.title, error.details, confirm,
                                                    app.localized("Cancel", "Cancelar")};
  bool open = true;
  const std::uint8_t r = welmo_widgets::overlays::confirm_modal(env.ctx, env.theme, kTrustConfirmId, open, texts,
                                                                /*danger=*/true, env.measurer);
  // The question stays pending only while it is both undecided and open. Closing the dialog
  // without an answer falls through, clears the stored error and counts as a refusal.
  if (r == welmo_widgets::overlays::kConfirmUndecided && open) return SignInRetry::None;
  app.sign_in_trust_confirm.reset();
  return r == welmo_widgets::overlays::kConfirmConfirmed ? SignInRetry::Trusted : SignInRetry::None;
}

// The common way into a sign-in for buttons, Enter and retries. It checks the form itself and
// returns false without changing any state when a rule fails; true means that the task was handed
// to submit, not that the sign-in succeeded.
bool submit_sign_in(app::ClientApp& app, bool trust, SignInFrom from) {
  const std::string url_text = app.sign_in_url_input.buffer.text();
  const std::string user_text = app.sign_in_user_input.buffer.text();
  const std::string password = app.sign_in_password_input.buffer.text();
  // The trimmed views point into url_text and user_text, which therefore have to stay in scope
  // until the owned copies are made. The password is not trimmed, since spaces may belong to it: "
  // ana " becomes "ana" as a user, but stays as typed as a password.
  const std::string_view url = oslayer::text::trim_unicode_space(url_text);
  const std::string_view user = oslayer::text::trim_unicode_space(user_text);
  if (modal_rules::sign_in_reason(app.busy, url, user, password, app.portuguese)) return false;
  // The old error goes once the form has passed, so the card of the last attempt does not stand
  // beside the new one.
  app.sign_in_error.reset();
  std::string u(url);
  std::string n(user);
  std::string p(password);
  // The origin selects both the record's name and the coroutine, and the two must agree: Stage
  // goes with the onboarding task, any other origin with the plain one.
  const bool stage = from == SignInFrom::Stage;
  app.begin_busy(std::string(ui::sign_in_busy_label(app.portuguese)));
  // The record copies the strings while the closure moves from them, so the record has to be
  // complete before the closure runs. The closure captures locals by reference, so it must run
  // inside submit and not be kept for later, and it must run no more than once.
  app.submit({stage ? "task_onboarding_sign_in" : "task_sign_in",
              {{"server_url", u}, {"username", n}, {"password", p}, {"trust", trust ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(stage ? ui::task_onboarding_sign_in(std::move(u), std::move(n), std::move(p), trust)
                                      : ui::task_sign_in(std::move(u), std::move(n), std::move(p), trust));
             });
  return true;
}

// One frame of the sign-in form: error card, fields, hint and buttons, then the action those led
// to. Cancel is the only thing here that sets close_requested; a submitted sign-in leaves the
// dialog open so that its busy state and any error can be shown in it.
void sign_in_modal_content(ModalEnv& env, bool& close_requested) {
  app::ClientApp& app = env.app;
  const bool pt = app.portuguese;
  SignInRetry retry = SignInRetry::None;
  if (app.sign_in_error) {
    // Copied because dismissing the card resets app.sign_in_error while the card's result is still
    // being handled.
    const ErrorSummary shown = *app.sign_in_error;
    const std::uint8_t r = md::kit::error_card(env.ctx, env.theme, "login_err_banner", shown,
                                               app.sign_in_details_open, md::language(app), env.measurer);
    if (r == md::kit::kErrorCardDismissed) {
      app.sign_in_error.reset();
    } else if (r == md::kit::kErrorCardRecovery) {
      // The retry is only noted here and sent at the end of the function, after the fields have
      // been drawn and the rules have run on their current text.
      retry = sign_in_recovery(app, shown);
    }
  }

  // Read before the field is drawn, so the message under the field is about the text as it stood
  // at that moment. The rule check further down reads all three buffers again.
  const std::string url = app.sign_in_url_input.buffer.text();
  const Response url_row = md::kit::form_text_field(
      env.ctx, env.theme, "login_url", app.localized("Server URL", "URL do Servidor"), app.sign_in_url_input, false, "",
      md::error_validation(modal_rules::sign_in_url_message(url, pt)), env.measurer);
  const Response user_row = md::kit::form_text_field(env.ctx, env.theme, "login_user",
                                                     app.localized("Username", "Usuário"), app.sign_in_user_input,
                                                     false, "", {}, env.measurer);
  (void)md::kit::caption_text(env.ctx, env.theme, app.localized("Password *", "Senha *"), env.measurer);
  Response pw_row;
  (void)welmo_widgets::entry_fields::password_field(
      pw_row, env.ctx, env.theme, "login_pw", app.sign_in_password_input, app.sign_in_show_password,
      static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f, env.measurer);
  // Enter counts only when one of the three fields has the focus, so pressing it elsewhere in the
  // window does not send the password.
  const bool enter = (url_row.has_focus || user_row.has_focus || pw_row.has_focus) && md::enter_pressed(env.ctx);

  // The first failing rule, or nothing when the form may be sent. The same value feeds the hint,
  // the disabled button and the test for Enter and retries.
  const std::optional<std::string_view> reason =
      modal_rules::sign_in_reason(app.busy, app.sign_in_url_input.buffer.text(), app.sign_in_user_input.buffer.text(),
                                  app.sign_in_password_input.buffer.text(), pt);
  md::kit::disabled_hint(env.ctx, env.theme, reason, env.measurer);

  md::begin_row(env.ctx, 8);
  const bool clicked = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.busy ? app.localized("Signing in...", "Entrando...")
                                                                : app.localized("Sign In", "Entrar"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large)
                               .theme_icon(40)
                               .loading(app.busy),
                           reason));
  const bool cancel = md::plain_button(env, app.localized("Cancel", "Cancelar"));
  env.ctx.end_container();

  // Enter and a retry have no button to hold them back, so they are tested against the reason
  // here; a click goes straight on because submit_sign_in runs the rules again. Trust is passed
  // only when this frame's retry is Trusted, so an ordinary click or Enter sends trust as false.
  if (clicked || ((enter || retry != SignInRetry::None) && !reason))
    (void)submit_sign_in(app, retry == SignInRetry::Trusted);
  if (cancel) {
    // Clears the error on leaving, so that the dialog does not open with an old card the next
    // time.
    app.sign_in_error.reset();
    close_requested = true;
  }
}

// ---- shell integration ----

void shell_modal_content(ModalEnv& env) {
  app::ClientApp& app = env.app;
  const ShellStatus& status = app.shell_status;
  (void)welmo_widgets::property_list::property_row(env.ctx, env.theme, app.localized("Platform", "Plataforma"),
                                                   status.platform, env.measurer);
  (void)welmo_widgets::property_list::property_row(env.ctx, env.theme, app.localized("Installed", "Instalado"),
                                                   status.installed ? app.localized("Yes", "Sim")
                                                                    : app.localized("No", "Não"),
                                                   env.measurer);
  const std::string overlays = fmt::format("{}", status.registry_overlays_count);
  (void)welmo_widgets::property_list::property_row(env.ctx, env.theme,
                                                   app.localized("Overlay Icon Slots", "Slots de Ícones"), overlays,
                                                   env.measurer);
  // The switch edits app.shell_restart_explorer directly, so the choice outlasts the dialog. The
  // Response is required by the call and not used afterwards.
  Response sw;
  (void)md::basic::toggle_switch(sw, env.ctx, env.theme,
                                 app.localized("Restart Windows Explorer to activate icons immediately",
                                               "Reiniciar o Windows Explorer para ativar os ícones imediatamente"),
                                 app.shell_restart_explorer, md::basic::SwitchOptions::defaults(), env.measurer);
  // One reason serves both Install and Uninstall, since neither may start during another
  // operation. Open Folder does not use it and stays available while busy.
  const std::optional<std::string_view> reason =
      app.busy ? std::optional<std::string_view>(app.localized("Operation in progress...", "Operação em andamento..."))
               : std::nullopt;

  md::begin_row(env.ctx, 8);
  const bool install = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Install (Recommended)", "Instalar (Recomendado)"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Regular),
                           reason));
  const bool uninstall = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Uninstall", "Desinstalar"))
                               .variant(md::kit::ButtonVariant::Danger)
                               .size(md::kit::ButtonSize::Regular),
                           reason));
  // The && keeps the button from being drawn at all when no workspace is open, and the result is
  // then false.
  const bool open_folder = app.workspace_root &&
                           md::pressed(env, md::kit::ActionButton::make(app.localized("Open Folder", "Abrir Pasta"))
                                                .size(md::kit::ButtonSize::Regular)
                                                .theme_icon(58));
  env.ctx.end_container();

  // Both buttons share one path. Below, install alone picks the record name and the task, so if
  // both were ever true, Install would win.
  if (install || uninstall) {
    // Taken by value, so the record and the task see the same setting even if the switch is moved
    // later.
    const bool restart = app.shell_restart_explorer;
    std::string title(app.localized("Shell Integration", "Integração Shell"));
    app.begin_busy_task();
    const std::string name = install ? "task_shell_install_modal" : "task_shell_uninstall_modal";
    app.submit({name, {{"title", title}, {"restart_explorer", restart ? "true" : "false"}}, app::TaskCount::None}, [&] {
      app.bridge.spawn(install ? ui::task_shell_install_modal(app.bridge.runtime(), std::move(title), restart)
                               : ui::task_shell_uninstall_modal(app.bridge.runtime(), std::move(title), restart));
    });
  }
  // Opening the folder is a direct call, not a bridge task, so it leaves no task record and sets
  // no busy state; a failure is shown as a notification. The workspace is tested again because the
  // submission above runs between the button and this dereference.
  if (open_folder && app.workspace_root) {
    const vesk_client::shell::ActionResult done =
        vesk_client::shell::open_in_explorer(std::filesystem::path(*app.workspace_root));
    if (!done) md::kit::notifications::push_error(app.notifications, done.error(), md::language(app));
  }
}

// ---- commit all and new changelist ----

void commit_all_modal_content(ModalEnv& env, std::uint64_t pending_files, bool& close_requested) {
  app::ClientApp& app = env.app;
  const bool pt = app.portuguese;
  // The count comes from the caller and is also handed to the rule below, so the sentence and the
  // button's reason speak of the same number of files.
  md::text_line(env, modal_rules::commit_all_info(pending_files, pt), 12, env.theme.ink_muted);
  const Response field = md::kit::form_text_field(env.ctx, env.theme, "artist_commit_msg_in",
                                                  app.localized("Commit Message", "Mensagem do Commit"),
                                                  app.commit_all_message_input, false, "", {}, env.measurer);
  // Ctrl+Enter submits from anywhere in the window; Enter only from the field.
  const bool submit = (field.has_focus && md::enter_pressed(env.ctx)) || md::ctrl_enter_pressed(env.ctx);
  // Takes the busy state, the number of pending files and the message, so each of them can hold
  // the commit back, and gives one reason to show.
  const std::optional<std::string_view> reason =
      modal_rules::commit_all_reason(app.busy, pending_files, app.commit_all_message_input.buffer.text(), pt);
  md::kit::disabled_hint(env.ctx, env.theme, reason, env.measurer);

  md::begin_row(env.ctx, 8);
  const bool clicked = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Commit Now", "Commitar Agora"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large)
                               .theme_icon(33),
                           reason));
  const bool cancel = md::plain_button(env, app.localized("Cancel", "Cancelar"));
  env.ctx.end_container();

  // The keyboard path needs the test against reason because it bypasses the disabled button; a
  // click relies on the button and on the second check in start_commit.
  if (clicked || (submit && !reason)) {
    // The whole message as typed; start_commit checks it again.
    app.start_commit(app.commit_all_message_input.buffer.text());
    // The dialog closes after the call without looking at what start_commit decided.
    close_requested = true;
  }
  if (cancel) close_requested = true;
}

void new_changelist_modal_content(ModalEnv& env, bool& close_requested) {
  app::ClientApp& app = env.app;
  (void)md::kit::form_text_field(env.ctx, env.theme, "cl_create_desc_in",
                                 app.localized("Changelist Description", "Descrição da Changelist"),
                                 app.new_changelist_description_input, false, "", {}, env.measurer);
  // The reason goes to the button alone; this form draws no separate hint line and has no Enter
  // shortcut.
  const std::optional<std::string_view> reason =
      modal_rules::new_changelist_reason(app.busy, app.new_changelist_description_input.buffer.text(), app.portuguese);

  md::begin_row(env.ctx, 8);
  const bool create = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Create Changelist", "Criar Changelist"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large),
                           reason));
  const bool cancel = md::plain_button(env, app.localized("Cancel", "Cancelar"));
  env.ctx.end_container();

  // Without an open workspace the press does nothing and the dialog stays open with its text kept.
  if (create && app.workspace_root) {
    std::string root = *app.workspace_root;
    // The owned string is built in the same expression as the trimmed view, so the view is not
    // used after the text it points into may have gone. Spaces around the description are dropped
    // before it reaches the record or the task.
    std::string description(oslayer::text::trim_unicode_space(app.new_changelist_description_input.buffer.text()));
    std::string title(ui::changelist_task_title(app.portuguese));
    // The field is emptied for the next changelist. This has to come after the description was
    // copied, or an empty text would be submitted.
    app.new_changelist_description_input.set_text("");
    app.begin_busy_task();
    app.submit({"task_create_changelist", {{"root", root}, {"description", description}, {"title", title}},
                app::TaskCount::None},
               [&] {
                 app.bridge.spawn(
                     ui::task_create_changelist(std::move(root), std::move(description), std::move(title)));
               });
    close_requested = true;
  }
  if (cancel) close_requested = true;
}

// ---- checkout ----

void checkout_modal_content(ModalEnv& env, CheckoutOut& out) {
  app::ClientApp& app = env.app;
  const bool pt = app.portuguese;
  if (app.checkout_error) {
    // A copy, because dismissing the card resets app.checkout_error, while the recovery branch
    // still reads the value that was shown.
    const ErrorSummary shown = *app.checkout_error;
    const std::uint8_t r = md::kit::error_card(env.ctx, env.theme, "co_err_banner", shown, app.checkout_details_open,
                                               md::language(app), env.measurer);
    if (r == md::kit::kErrorCardDismissed) {
      app.checkout_error.reset();
    } else if (r == md::kit::kErrorCardRecovery) {
      // The chosen recovery is not carried out here. It is passed to the caller as its numeric
      // value, and out.action is left alone in frames without such a press.
      out.action = static_cast<std::uint8_t>(shown.recovery);
    }
  }

  (void)md::kit::form_text_field(
      env.ctx, env.theme, "co_url", app.localized("Vesk Server URL", "URL do Vesk Server"), app.server_url_input, false,
      app.localized("Example: https://vesk.studio.example:7443", "Exemplo: https://vesk.studio.example:7443"),
      md::error_validation(modal_rules::checkout_url_message(app.server_url_input.buffer.text(), pt)), env.measurer);

  md::begin_row(env.ctx, 8);
  md::text_line(env,
                app.localized("Received a vesk://join/... link from your team?",
                              "Recebeu um link vesk://join/... da sua equipe?"),
                11, env.theme.ink_secondary, /*wrap=*/false);
  // Only a request: the caller switches to the invite form. The text beside the button is drawn
  // without wrapping because it shares the row with it.
  if (md::plain_button(env, app.localized("Use Invite Link →", "Usar Link de Convite →"))) out.use_invite = true;
  env.ctx.end_container();

  (void)md::kit::caption_text(env.ctx, env.theme, app.localized("Destination Folder", "Pasta de Destino"),
                              env.measurer);
  md::begin_row(env.ctx, 8);
  (void)welmo_widgets::text_field::text_field(app.checkout_path_input, env.ctx, env.theme, "co_dest",
                                              static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f,
                                              env.measurer);
  // Reset after the field has been drawn, so an invalid mark set elsewhere does not stay on the
  // field from frame to frame.
  app.checkout_path_input.invalid = false;
  // Choosing another folder is held back while a task runs, so that the path shown does not drift
  // away from the one in use.
  const bool browse = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Browse...", "Escolher..."))
                               .size(md::kit::ButtonSize::Regular)
                               .theme_icon(58),
                           app.busy ? std::optional<std::string_view>(app.localized("Busy...", "Ocupado..."))
                                    : std::nullopt));
  env.ctx.end_container();
  // A folder with content draws a warning in place of the usual help text but does not block the
  // start: checkout_reason below gets the busy state and the two texts, not this result.
  if (app.folder_has_entries(app.checkout_path_input.buffer.text())) {
    md::text_line(env,
                  app.localized("Folder already exists and is not empty; choose an empty folder if cloning fresh.",
                                "A pasta já existe e não está vazia; escolha uma pasta vazia para um clone novo."),
                  11, md::tone_dot(env.theme, md::basic::Tone::Warning));
  } else {
    md::text_line(env,
                  app.localized("Local folder where project files will be placed",
                                "Pasta local onde os arquivos do projeto ficarão salvos"),
                  11, env.theme.ink_secondary);
  }

  // Drawn before the start button is handled, so the sparse paths and the on-demand setting read
  // below include what the user changed in this section in the same frame.
  context_dialog::checkout_advanced_section(env.ctx, env.theme, env.measurer, app);

  // Decides on the typed URL and folder together with the busy state; the sparse paths are not
  // part of the check.
  const std::optional<std::string_view> reason = modal_rules::checkout_reason(
      app.busy, app.server_url_input.buffer.text(), app.checkout_path_input.buffer.text(), pt);
  md::kit::disabled_hint(env.ctx, env.theme, reason, env.measurer);

  md::begin_row(env.ctx, 8);
  const bool start = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.busy ? app.localized("Cloning...", "Clonando...")
                                                                : app.localized("Start Checkout", "Iniciar Clone"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large)
                               .theme_icon(34)
                               .loading(app.busy),
                           reason));
  // Cancel closes the form and does not stop a clone, so it is disabled while busy and its reason
  // tells the user to wait.
  const bool cancel = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Cancel", "Cancelar"))
                               .variant(md::kit::ButtonVariant::Quiet)
                               .size(md::kit::ButtonSize::Large),
                           app.busy ? std::optional<std::string_view>(
                                          app.localized("Wait for clone to finish", "Aguarde o clone terminar"))
                                    : std::nullopt));
  env.ctx.end_container();

  // The answer may come after this function has returned, so the callback captures nothing and
  // gets the app as an argument. It writes the chosen folder into the text field, from where the
  // start button later reads it like a typed path.
  if (browse)
    app.ask_for_path({true, std::string(app.localized("Select Checkout Folder", "Selecionar Pasta de Clone")),
                      std::nullopt, {}, [](app::ClientApp& a, const std::filesystem::path& chosen) {
                        a.checkout_path_input.set_text(vesk_core::codec::utf8::to_lossy(chosen.native()));
                      }});
  // The reason is tested again next to the button because nothing further down checks the form
  // before the task is submitted.
  if (start && !reason) {
    app.checkout_error.reset();
    std::string url(oslayer::text::trim_unicode_space(app.server_url_input.buffer.text()));
    std::string folder(oslayer::text::trim_unicode_space(app.checkout_path_input.buffer.text()));
    // The sparse text is split once, and the same list goes into the record and then into the
    // task, so the two cannot differ.
    std::vector<std::string> prefixes = modal_rules::split_sparse_prefixes(app.sparse_paths_input.buffer.text());
    const bool on_demand = app.checkout_mount_vfs;
    app.begin_busy(std::string(ui::checkout_busy_label(pt)));
    // Built as a named record because the number of arguments varies. It copies the URL and
    // folder, so it has to be filled before the closure moves them away.
    app::TaskRecord record{"task_checkout", {{"server_url", url}, {"folder", folder}}, app::TaskCount::None};
    // One argument per prefix, in order: the prefixes "art" and "src" give two "sparse_prefix"
    // entries, and an empty list gives none.
    for (const std::string& p : prefixes) record.args.emplace_back("sparse_prefix", p);
    record.args.emplace_back("on_demand", on_demand ? "true" : "false");
    app.submit(std::move(record), [&] {
      // The task takes the folder twice, and the second copy is made before the call because the
      // order in which arguments are evaluated is not fixed: copying inside the call could read a
      // string that was already moved from.
      std::string event_folder = folder;
      app.bridge.spawn(ui::task_checkout(app.bridge.runtime(), std::move(url), std::move(folder), on_demand,
                                         std::move(prefixes), std::move(event_folder)));
    });
  }
  // Leaves the typed URL and folder in place and drops only the error, so a reopened form keeps
  // the user's input without the old card.
  if (cancel) {
    app.checkout_error.reset();
    out.cancel = true;
  }
}

// ---- updates ----

void update_modal_content(ModalEnv& env) {
  app::ClientApp& app = env.app;
  // Without a finished check there is nothing to show, and the references taken below would have
  // no object to refer to.
  if (!app.update_check) return;
  const vesk_client::updater::UpdateCheckResult& check = *app.update_check;
  const bool pt = app.portuguese;
  // These are references into app.update_check, not copies, so the stored result must not be
  // replaced or reset while this function runs.
  const std::string& installed = check.current_version;
  const std::string& latest = check.feed.version;
  // The flag from the check decides the card, not a comparison of the two version texts shown.
  if (check.update_available) {
    (void)md::kit::notice_card(env.ctx, env.theme, "upd_avail", md::kit::Severity::Info,
                               app.localized("New version available", "Nova versão disponível"),
                               fmt::format("{} → {}", installed, latest), std::nullopt, env.measurer);
  } else {
    (void)md::kit::notice_card(env.ctx, env.theme, "upd_latest", md::kit::Severity::Success,
                               app.localized("You are up to date", "Você já está na versão mais recente"),
                               fmt::format("Vesk {}", installed), std::nullopt, env.measurer);
  }
  (void)welmo_widgets::property_list::property_row(
      env.ctx, env.theme, app.localized("Installed Version", "Versão Instalada"), installed, env.measurer);
  (void)welmo_widgets::property_list::property_row(env.ctx, env.theme,
                                                   app.localized("Latest Version", "Última Versão"), latest,
                                                   env.measurer);
  if (const std::optional<std::string> notes = modal_rules::release_notes_for(check.feed.notes, pt)) {
    // One line per paragraph line, so that the bullets stand apart.
    std::string_view rest = *notes;
    // Cuts the notes at each line feed: "a\n\nb" draws "a", an empty line and "b". When no line
    // feed is left, nl is npos, substr takes the whole remainder and the loop ends; a line feed at
    // the very end adds no extra line.
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      md::text_line(env, rest.substr(0, nl), 12, env.theme.ink_secondary);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }

  // A missing URL and an empty one are treated alike: the download page button is not drawn.
  const bool has_url = check.installer_url && !check.installer_url->empty();
  md::begin_row(env.ctx, 8);
  bool install = false;
  // The install button exists only when an update is available. If it is available but cannot be
  // installed now, the button is still drawn and carries the reason.
  if (check.update_available) {
    install = md::pressed(
        env, md::with_reason(md::kit::ActionButton::make(app.localized("Install Update", "Instalar Atualização"))
                                 .variant(md::kit::ButtonVariant::Pearl)
                                 .size(md::kit::ButtonSize::Regular)
                                 .theme_icon(34),
                             modal_rules::install_update_reason(app.busy, check.installer_url, pt)));
  }
  const bool open_page =
      has_url && md::pressed(env, md::kit::ActionButton::make(app.localized("Open Download Page", "Abrir Página de Download"))
                                      .size(md::kit::ButtonSize::Regular)
                                      .theme_icon(46));
  env.ctx.end_container();

  // The reason is computed again before acting, and the dereference on the next line depends on
  // it: install_update_reason must give a reason whenever the installer URL is missing.
  if (install && !modal_rules::install_update_reason(app.busy, check.installer_url, pt)) {
    std::string url(oslayer::text::trim_unicode_space(*check.installer_url));
    // The hash and signature stay optional all the way: an absent one is left out of the record
    // and is passed to the task as an empty optional.
    std::optional<std::string> sha256 = check.installer_sha256;
    std::optional<std::string> signature = check.installer_signature;
    std::string version = latest;
    std::string title(ui::updater_task_title(pt));
    std::string success(ui::update_installer_launched_text(pt));
    app.begin_busy_task();
    // Optional arguments are added one by one, so the recorded order is url, sha256, signature,
    // version, title, success_text, with the absent ones skipped. Tests that compare records
    // depend on this order.
    app::TaskRecord record{"task_manual_update_download", {{"url", url}}, app::TaskCount::None};
    if (sha256) record.args.emplace_back("sha256", *sha256);
    if (signature) record.args.emplace_back("signature", *signature);
    record.args.emplace_back("version", version);
    record.args.emplace_back("title", title);
    record.args.emplace_back("success_text", success);
    app.submit(std::move(record), [&] {
      // The installer size is read through check when the closure runs, so the stored result still
      // has to be in place at that point.
      app.bridge.spawn(ui::task_manual_update_download(app.bridge.runtime(), std::move(url), std::move(version),
                                                       std::move(success), std::move(title), std::move(sha256),
                                                       std::move(signature), check.installer_size));
    });
  }
  // The stored result is looked up afresh instead of through check, since the submission above has
  // run since the button was drawn.
  if (open_page && app.update_check && app.update_check->installer_url) {
    const vesk_client::shell::ActionResult done = vesk_client::shell::open_url(*app.update_check->installer_url);
    if (!done) md::kit::notifications::push_error(app.notifications, done.error(), md::language(app));
  }
}

// ---- promote shelf ----

void promote_shelf_modal_content(ModalEnv& env, std::string_view shelf_id, bool& close_requested) {
  app::ClientApp& app = env.app;
  const bool pt = app.portuguese;
  // States the consequence before the form, because promoting publishes on the server and is not
  // just a local change.
  md::text_line(env,
                pt ? fmt::format("Isso publica um commit real no servidor a partir da shelf `{}`.", shelf_id)
                   : fmt::format("This publishes a live commit on the server from shelf `{}`.", shelf_id),
                12, env.theme.ink_secondary);
  const Response field = md::kit::form_text_field(env.ctx, env.theme, "promote_shelf_msg_in",
                                                  app.localized("Commit Message", "Mensagem do Commit"),
                                                  app.promote_message_input, false, "", {}, env.measurer);
  // Enter counts only while the message field has the focus, so it does not publish from the
  // switch or from elsewhere in the window.
  const bool enter = field.has_focus && md::enter_pressed(env.ctx);
  Response sw;
  (void)md::basic::toggle_switch(sw, env.ctx, env.theme,
                                 app.localized("Delete shelf after promoting", "Excluir shelf após promover"),
                                 app.promote_delete_after, md::basic::SwitchOptions::defaults(), env.measurer);
  // Computed after the field is drawn, so it judges the text as it stands when the buttons are
  // handled.
  const std::optional<std::string_view> reason =
      modal_rules::promote_shelf_reason(app.busy, app.promote_message_input.buffer.text(), pt);
  md::kit::disabled_hint(env.ctx, env.theme, reason, env.measurer);

  md::begin_row(env.ctx, 8);
  const bool promote = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Promote Now", "Promover Agora"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large),
                           reason));
  const bool cancel = md::plain_button(env, app.localized("Cancel", "Cancelar"));
  env.ctx.end_container();

  // Enter needs its own test against the reason, while a click relies on the disabled button not
  // reporting one. Without an open workspace neither does anything and the dialog stays open.
  if ((promote || (enter && !reason)) && app.workspace_root) {
    std::string root = *app.workspace_root;
    std::string shelf(shelf_id);
    // The message as typed: only the emptiness test trims.
    std::string message = app.promote_message_input.buffer.text();
    // The same words as promote_shelf_title, written out here; a change to one has to be made in
    // the other for the titles to agree.
    std::string title(app.localized("Promote Shelf", "Promover Shelf"));
    const bool delete_after = app.promote_delete_after;
    app.begin_busy_task();
    // The record is filled from copies before the closure moves the strings into the task. The
    // delete flag is captured above, so the record and the task carry the same choice.
    app.submit({"task_promote_shelf",
                {{"root", root},
                 {"shelf_id", shelf},
                 {"message", message},
                 {"title", title},
                 {"delete_after", delete_after ? "true" : "false"}},
                app::TaskCount::None},
               [&] {
                 app.bridge.spawn(ui::task_promote_shelf(std::move(root), std::move(shelf), std::move(message),
                                                         std::move(title), delete_after));
               });
    close_requested = true;
  }
  if (cancel) close_requested = true;
}

// ---- reconcile ----

void reconcile_modal_content(ModalEnv& env, const std::optional<vesk_client::workspace::StatusSummary>& scan,
                             bool& close_requested) {
  app::ClientApp& app = env.app;
  const bool pt = app.portuguese;
  // Stands in for a missing scan, so the code below can treat "not scanned" as a summary without
  // changes. It is declared before found because found may refer to it and must not outlive it.
  const vesk_client::workspace::StatusSummary empty;
  const vesk_client::workspace::StatusSummary& found = scan ? *scan : empty;
  // This one total drives the badge's tone, the choice between list and card, and the reason on
  // the apply button, so the three agree.
  const std::size_t total = found.total_changes();
  (void)md::basic::badge(env.ctx, env.theme, modal_rules::reconcile_badge(found, pt),
                         total > 0 ? md::basic::Tone::Info : md::basic::Tone::Success, 0, false, false, env.measurer);
  if (total > 0) {
    for (const modal_rules::ReconcileRow& row : modal_rules::reconcile_rows(found)) {
      // The letter picks the colour: M takes the warning tone, A success and D error, while rows
      // of any other kind keep the secondary ink set here.
      std::uint32_t colour = env.theme.ink_secondary;
      if (row.kind == 'M') colour = md::tone_dot(env.theme, md::basic::Tone::Warning);
      if (row.kind == 'A') colour = md::tone_dot(env.theme, md::basic::Tone::Success);
      if (row.kind == 'D') colour = md::tone_dot(env.theme, md::basic::Tone::Error);
      md::text_line(env, row.text, 11.5f, colour);
    }
  } else {
    md::kit::wide_card(env.ctx, env.theme,
                       app.localized("No offline edits, new files, missing files, or renames were detected.",
                                     "Nenhuma edição offline, arquivo novo, arquivo ausente ou renomeação foi detectada."),
                       env.measurer);
  }
  (void)md::kit::form_text_field(env.ctx, env.theme, "reconcile_cl_in",
                                 app.localized("Target Changelist", "Changelist de Destino"),
                                 app.changelist_name_input, false, "", {}, env.measurer);
  Response cb;
  (void)md::basic::checkbox(cb, env.ctx, env.theme,
                            app.localized("Auto-acquire server locks on modified/moved files",
                                          "Adquirir travas no servidor para arquivos modificados/movidos"),
                            app.reconcile_auto_lock, md::basic::CheckboxOptions{}, env.measurer);
  // Nothing found and a running task are both judged here from total and app.busy; the changelist
  // name is not part of the rule.
  const std::optional<std::string_view> reason = modal_rules::reconcile_reason(app.busy, total, pt);

  md::begin_row(env.ctx, 8);
  const bool apply = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Apply Reconcile", "Aplicar Reconciliação"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large),
                           reason));
  const bool close = md::plain_button(env, app.localized("Close", "Fechar"));
  env.ctx.end_container();

  if (apply && app.workspace_root) {
    std::string root = *app.workspace_root;
    // The record below takes its changelist and lock values from these options, not from the
    // widgets, so it shows what the task will really use.
    vesk_client::ops::ReconcileOptions options =
        ui::reconcile_options(app.changelist_name_input.buffer.text(), app.reconcile_auto_lock);
    std::string title(ui::reconcile_task_title(pt));
    app.begin_busy(std::string(app.localized("Applying reconciled changes...", "Aplicando alterações reconciliadas...")));
    // options is read for the record first and moved into the task only when the closure runs;
    // moving it earlier would leave the recorded changelist name unreliable.
    app.submit({"task_reconcile_workspace",
                {{"root", root},
                 {"changelist", options.target_changelist},
                 {"auto_lock", options.auto_lock ? "true" : "false"},
                 {"title", title}},
                app::TaskCount::None},
               [&] {
                 app.bridge.spawn(ui::task_reconcile_workspace(std::move(root), std::move(options), std::move(title)));
               });
    close_requested = true;
  }
  if (close) close_requested = true;
}

// ---- merge preview ----

void merge_preview_modal_content(ModalEnv& env, const std::optional<vesk_client::ops::MergePreview>& preview,
                                 bool& close_requested) {
  app::ClientApp& app = env.app;
  const bool pt = app.portuguese;
  // Without a preview only the button row is drawn. The merge button may then look usable, but a
  // press does nothing because the action below also asks for a preview.
  if (preview) {
    const vesk_client::ops::MergePreview& p = *preview;
    (void)md::basic::badge(env.ctx, env.theme, modal_rules::merge_branches_badge(p), md::basic::Tone::Info, 0, false,
                           false, env.measurer);
    (void)md::basic::badge(env.ctx, env.theme, modal_rules::merge_counts_badge(p, pt),
                           modal_rules::merge_needs_attention(p) ? md::basic::Tone::Warning : md::basic::Tone::Success,
                           0, false, false, env.measurer);
    // The lock line appears only when merge_lock_line has something to report, and it stands above
    // the file rows in the error tone.
    if (const std::optional<std::string> locks = modal_rules::merge_lock_line(p, pt))
      md::text_line(env, *locks, 11.5f, md::tone_dot(env.theme, md::basic::Tone::Error));
    const std::vector<std::string> rows = modal_rules::merge_file_rows(p);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Pairs each text with the preview row of the same index. This holds only while
      // merge_file_rows returns its texts in the order of p.rows and no more of them than there
      // are rows; an added heading would shift the colours and read past the end.
      const bool conflict = p.rows[i].changed_on_both;
      md::text_line(env, rows[i], 11.5f,
                    conflict ? md::tone_dot(env.theme, md::basic::Tone::Warning) : env.theme.ink_secondary);
    }
  }

  md::begin_row(env.ctx, 8);
  const bool merge = md::pressed(
      env, md::with_reason(md::kit::ActionButton::make(app.localized("Execute 3-Way Merge", "Executar Merge 3-Way"))
                               .variant(md::kit::ButtonVariant::Pearl)
                               .size(md::kit::ButtonSize::Large),
                           modal_rules::merge_reason(app.busy, pt)));
  const bool cancel = md::plain_button(env, app.localized("Cancel", "Cancelar"));
  env.ctx.end_container();

  // The target is the open workspace and the source is the branch of the preview on screen, so
  // what gets merged is the branch the user has just looked at.
  if (merge && preview && app.workspace_root) {
    std::string root = *app.workspace_root;
    std::string branch = preview->source_branch;
    // Gives the same text as merging_busy_label, for example "Merging art...", so both ways to
    // start a merge show one wording as long as the two are changed together.
    app.begin_busy_owned(fmt::format("{} {}...", app.localized("Merging", "Fazendo merge de"), branch));
    // The title is the fixed "Merge" in either language because task_merge_branch_from_preview
    // sets that word itself and takes no title argument.
    app.submit({"task_merge_branch_from_preview", {{"root", root}, {"branch", branch}, {"title", "Merge"}},
                app::TaskCount::None},
               [&] {
                 app.bridge.spawn(
                     ui::task_merge_branch_from_preview(app.bridge.runtime(), std::move(root), std::move(branch)));
               });
    // Closes as soon as the task is submitted, without waiting for the merge; the result arrives
    // later as an event.
    close_requested = true;
  }
  if (cancel) close_requested = true;
}

}  // namespace vesk_client_ui::ui::modal_bodies
