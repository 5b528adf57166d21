// The client window's modal layer: every open modal in its fixed order, each
// answer applied right after its modal; the profile card and its no-user
// notice; the title bar's two popovers and their deferred actions; the
// palette's commands and the language switch.

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oslayer/dialogs.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/ui/avatar_tasks.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/menus.hpp"
#include "vesk-client-ui/ui/merge_tasks.hpp"
#include "vesk-client-ui/ui/modal_bodies.hpp"
#include "vesk-client-ui/ui/modals.hpp"
#include "vesk-client-ui/ui/onboarding/screens.hpp"
#include "vesk-client-ui/ui/shell_tasks.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-client-ui/ui/update_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/studio/prefs.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "vesk-welmo-common/widgets/about.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/modal_frame.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/virtual_views/command_palette.hpp"

namespace vesk_client_ui::app {
namespace modal_layer {

using ui::modal_bodies::ModalEnv;
using ui::modals::ClientModal;
using ui::modals::Confirmation;
using ui::modals::ConfirmationTarget;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using vesk_welmo_common::widgets::Severity;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::tokens::ThemeTokens;
namespace notifications = vesk_welmo_common::widgets::notifications;

// Shown in the profile card for a role or server that neither the status nor the signed-in account
// supplies.
constexpr std::string_view kNoValue = "—";
constexpr std::string_view kProductName = "Vesk Client";
constexpr std::string_view kClientVersion = "1.0.0";


// Notifications and the about box take a language code, while the app keeps a single flag; this is
// the one place in this file that maps between them.
std::uint8_t language_of(const ClientApp& app) { return app.portuguese ? kLanguagePortuguese : kLanguageEnglish; }

// ---- profile card and notice ----

struct ProfileInputs {
  // The card dereferences this without a check, so show_modal tests it first and draws the notice
  // instead when there is no user.
  std::optional<std::string> user;
  std::optional<std::uint32_t> avatar;
  // This view and the server view borrow from the app's status or signed-in account, or from a
  // constant. They hold only while those objects are unchanged, which is why requests are carried
  // out after the card is drawn.
  std::string_view role;
  std::string_view server;
  std::optional<std::string_view> busy_reason;
  bool workspace_open = false;
};

// Button presses are only recorded here while the modal is being drawn. show_modal acts on them
// once the frame is closed, so signing out or starting a task can't change the data the card is
// still reading.
struct ProfileRequests {
  bool change_photo = false;
  bool remove_photo = false;
  bool switch_account = false;
  bool sign_out = false;
};

// Rounds to whole units and never goes below 9. A base of 16 at scale 1.25 gives 20; a base of 12
// at scale 0.5 gives 6, which is raised to 9. A scale that is NaN or infinite gives 9 as well.
float scaled_font(const ThemeTokens& theme, float base) {
  return std::isfinite(theme.text_scale) ? std::max(9.0f, std::round(base * theme.text_scale)) : 9.0f;
}

// Leaves the container open: what is added next becomes its content, and the caller must close it
// with one end_container. The same holds for begin_column.
void begin_row(Context& ctx, float gap) {
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = gap;
  row.align_items = welmo_layout::style::Align::Center;
  ctx.begin_container("", WidgetKind::Row, row, welmo_core::context::kInheritLayer);
}

void begin_column(Context& ctx, float gap) {
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  column.gap = gap;
  ctx.begin_container("", WidgetKind::Column, column, welmo_core::context::kInheritLayer);
}

// One text line: a Label of the size, weight, spacing and colour given.
void text_line(Context& ctx, std::string_view text, float size, std::uint16_t weight, float spacing,
               std::uint32_t colour, float padding, TextSizer& m) {
  welmo_core::context::LeafOptions lo;
  lo.kind = WidgetKind::Label;
  lo.style.padding = {padding, padding, padding, padding};
  lo.font_size = size;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, text, lo, m);
  // The leaf may come back without a valid node index. The text is then left unstyled, since
  // indexing the node list below would run out of bounds.
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_text_style(r.node, weight, size, spacing, 0, m);
  ctx.nodes[r.node].text_colour = colour;
}

bool kit_button(ModalEnv& env, ActionButton b) {
  return vesk_welmo_common::widgets::action_button(env.ctx, env.theme, b.size(ButtonSize::Regular), env.measurer).clicked;
}

// Draws the picture, name, role, server and account buttons, and reports presses through the
// request flags. It changes no app state itself. Each begin call has its own end_container, with
// the name column closed before the row around it.
void profile_card(ModalEnv& env, welmo_text::image_store::ImageStore& images, const ProfileInputs& in,
                  ProfileRequests& out) {
  Context& ctx = env.ctx;
  const ThemeTokens& theme = env.theme;
  const ClientApp& app = env.app;
  begin_row(ctx, 14);
  if (in.avatar) {
    // An avatar id the store doesn't know leaves the card without a picture, and the rest is drawn
    // as usual.
    if (const auto info = images.lookup(*in.avatar)) {
      // The image source below points at this local registry, so the registry has to stay alive
      // until image_view returns.
      welmo_widgets::basic::ImageRegistry registry;
      registry.entries[*in.avatar] = {{info->uv.u_min, info->uv.v_min, info->uv.u_max, info->uv.v_max},
                                      info->texture, info->w, info->h};
      welmo_widgets::basic::ImageSource source;
      source.tag = welmo_widgets::basic::ImageSource::Tag::Registered;
      source.image = {*in.avatar, &registry};
      (void)welmo_widgets::image_view::image_view(ctx, theme, "profile_modal_avatar_img", source, 96, 96,
                                                  welmo_widgets::image_view::ImageFit::Cover, 0xFFFFFFFFu, 48,
                                                  env.measurer);
    }
  }
  begin_column(ctx, 6);
  text_line(ctx, *in.user, scaled_font(theme, 16), 2, -0.01f, theme.ink_primary, 2, env.measurer);
  (void)welmo_widgets::basic::badge(ctx, theme, in.role, welmo_widgets::basic::BadgeTone::Info, 0, false, false,
                                    env.measurer);
  ctx.end_container();
  ctx.end_container();

  (void)welmo_widgets::property_list::property_row(ctx, theme, app.localized("Server", "Servidor"), in.server,
                                                   env.measurer);

  // A running operation is named before a missing workspace, because it blocks the buttons in
  // either case. With neither, the reason is empty and both photo buttons work. For example, busy
  // without a workspace shows the busy text.
  const std::optional<std::string_view> photo_reason =
      in.busy_reason ? in.busy_reason
                     : (in.workspace_open ? std::nullopt
                                          : std::optional<std::string_view>(
                                                app.localized("Open a workspace first to update your profile avatar",
                                                              "Abra um workspace primeiro para atualizar seu avatar")));
  // Attaches a reason only when there is one, so a button without a reason stays enabled.
  const auto with_reason = [](ActionButton b, std::optional<std::string_view> reason) {
    return reason ? b.disabled_reason(*reason) : b;
  };
  begin_row(ctx, 8);
  if (kit_button(env, with_reason(ActionButton::make(app.localized("Change Photo...", "Alterar Foto..."))
                                      .variant(ButtonVariant::Pearl),
                                  photo_reason)))
    out.change_photo = true;
  if (kit_button(env, with_reason(ActionButton::make(app.localized("Remove Photo", "Remover Foto"))
                                      .variant(ButtonVariant::Danger),
                                  photo_reason)))
    out.remove_photo = true;
  ctx.end_container();
  begin_row(ctx, 8);
  // Switching accounts takes no disabling reason, so it stays available during an operation and
  // without a workspace, unlike the sign-out button, which is blocked while busy.
  if (kit_button(env, ActionButton::make(app.localized("Switch Account...", "Trocar Conta..."))
                          .variant(ButtonVariant::Glass)
                          .theme_icon(40)))
    out.switch_account = true;
  if (kit_button(env, with_reason(ActionButton::make(app.localized("Sign Out", "Sair da Conta"))
                                      .variant(ButtonVariant::Danger)
                                      .icon(vesk_welmo_common::icons::AppIcon::SignOut),
                                  in.busy_reason)))
    out.sign_out = true;
  ctx.end_container();
}

// The profile modal without a user: one line and the way to sign in.
void profile_notice(ModalEnv& env, std::string_view explanation, std::string_view button, bool& pressed) {
  begin_column(env.ctx, 8);
  text_line(env.ctx, explanation, scaled_font(env.theme, 12), 0, 0.0f, env.theme.ink_secondary, 0, env.measurer);
  if (kit_button(env, ActionButton::make(button).variant(ButtonVariant::Pearl).theme_icon(40))) pressed = true;
  env.ctx.end_container();
}

// ---- confirmations ----

std::uint8_t confirm(ModalEnv& env, bool& open, const ui::modals::ConfirmationTexts& t) {
  // The flag is passed by reference, so the widget can close the confirmation itself. The result
  // is one of three: undecided, confirmed, or another answer that callers treat as a refusal.
  const welmo_widgets::overlays::ConfirmTexts texts{t.title, t.message, t.confirm, t.cancel};
  return welmo_widgets::overlays::confirm_modal(env.ctx, env.theme, t.id, open, texts, t.danger, env.measurer);
}

ConfirmationTarget target_of(std::string_view text) {
  ConfirmationTarget t;
  t.text = text;
  return t;
}

// A confirmation with a text target: the target is taken out once the user
// decided; `start` runs with it (and the root) when confirmed with a
// workspace open, after the busy label is up.
template <class Start>
void text_confirmation(ClientApp& app, ModalEnv& env, bool& open, std::optional<std::string>& pending,
                       Confirmation kind, Start&& start) {
  if (!open) return;
  // The texts are built while the target is still pending, because they name it. A missing target
  // gives an empty name here, and confirming then does nothing.
  const auto texts = ui::modals::confirmation_texts(kind, app.portuguese, target_of(pending ? std::string_view(*pending) : std::string_view()));
  const std::uint8_t r = confirm(env, open, texts);
  // Undecided is the usual result while the question is on screen. Returning here keeps the
  // pending target for the next frame.
  if (r == welmo_widgets::overlays::kConfirmUndecided) return;
  // Taking the target out on any decision means a cancelled one can't be picked up by a later
  // confirmation.
  std::optional<std::string> target = std::exchange(pending, std::nullopt);
  if (r != welmo_widgets::overlays::kConfirmConfirmed || !target || !app.workspace_root) return;
  // The task gets its own strings, so it doesn't depend on app fields that may change while it
  // runs.
  std::string root = *app.workspace_root;
  std::string title(texts.operation);
  app.begin_busy_task();
  std::forward<Start>(start)(std::move(root), std::move(*target), std::move(title));
}

}  // namespace modal_layer

using namespace modal_layer;

// Runs once per frame and draws the open modals in a fixed order. An answer is applied right after
// its own modal, so a flag set there shows a later modal in the same pass, while one for an
// earlier modal waits for the next. Pending targets live in the app between frames; the local
// flags below start afresh each time.
void ClientApp::show_modal(welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  Context& ctx = env.ctx;
  TextSizer& m = env.measurer;
  ModalEnv menv{ctx, theme, m, *this};
  const auto frame_of = [&](ClientModal modal, bool& open, auto&& content) {
    (void)ui::modals::client_modal_frame(ctx, theme, m, modal, portuguese, open, content);
  };

  // The effective user, and the avatar the profile modal shows.
  const std::optional<std::string> user = current_user_name();
  std::optional<std::uint32_t> avatar;
  // The avatar is looked up only while the profile modal is open and a user is known, so other
  // frames cause no request.
  if (profile_modal_open && user) avatar = fetch_avatar(*user, env.images);

  if (checkout_modal_open) {
    // The modals with a frame share this pattern: a local flag starts true, the frame or the
    // content may ask to close, and the app's flag is written back only after drawing.
    bool open = true;
    ui::modal_bodies::CheckoutOut out;
    frame_of(ClientModal::Checkout, open, [&](Context&) { ui::modal_bodies::checkout_modal_content(menv, out); });
    // Choosing the invite closes this modal and sets the flag of the invite modal, which is
    // handled further down and so appears in the same frame.
    checkout_modal_open = open && !out.use_invite && !out.cancel;
    if (out.use_invite) invite_modal_open = true;
    switch (out.action) {
      case 2: {
        // The address typed for the checkout is carried over to the sign-in form, without
        // surrounding spaces. An empty one leaves whatever the sign-in field already holds.
        const std::string url(oslayer::text::trim_unicode_space(server_url_input.buffer.text()));
        if (!url.empty()) sign_in_url_input.set_text(url);
        reset_login_form();
        break;
      }
      case 9:
        // The folder arrives later through the callback, which gets the app as a parameter and
        // captures nothing from this frame. A chosen folder also clears the previous checkout
        // error.
        ask_for_path({true, std::string(localized("Select Checkout Folder", "Selecionar Pasta de Clone")), std::nullopt,
                      {}, [](ClientApp& app, const std::filesystem::path& chosen) {
                        app.checkout_path_input.set_text(vesk_core::codec::utf8::to_lossy(chosen.native()));
                        app.checkout_error.reset();
                      }});
        break;
      // Nothing is left to do for this value, but it needs its own case: the default would hand it
      // to run_error_action.
      case 10:
        break;
      default:
        run_error_action(out.action);
        break;
    }
  }

  // The changed-certificate confirmation stands in for the sign-in form
  // until it is answered: a press on it must not count as outside the form.
  if (sign_in_trust_confirm) {
    // Only a Trusted answer submits the sign-in again, with the second argument true; for any
    // other answer the loop of frames just goes on.
    if (ui::modal_bodies::sign_in_trust_confirmation(menv) == ui::modal_bodies::SignInRetry::Trusted)
      (void)ui::modal_bodies::submit_sign_in(*this, true);
  } else if (sign_in_modal_open) {
    bool open = true;
    bool close = false;
    frame_of(ClientModal::SignIn, open, [&](Context&) { ui::modal_bodies::sign_in_modal_content(menv, close); });
    sign_in_modal_open = open && !close;
  }

  if (invite_modal_open) {
    bool open = true;
    bool close = false;
    frame_of(ClientModal::InviteOnboarding, open,
             [&](Context& c) { ui::onboarding::join_invite_form(*this, c, theme, m, close); });
    invite_modal_open = open && !close;
  }

  if (shell_modal_open) {
    bool open = true;
    frame_of(ClientModal::ShellIntegration, open, [&](Context&) { ui::modal_bodies::shell_modal_content(menv); });
    shell_modal_open = open;
  }

  if (show_update_check) {
    bool open = true;
    frame_of(ClientModal::Updates, open, [&](Context&) { ui::modal_bodies::update_modal_content(menv); });
    show_update_check = open;
  }

  if (profile_modal_open) {
    bool open = true;
    ProfileRequests req;
    ProfileInputs in;
    in.user = user;
    in.avatar = avatar;
    const auto pick = [&](const std::string* from_status, const std::string* from_account) -> std::string_view {
      // The live status wins when its text is not empty, then the account, then the dash. An empty
      // role in the status and "admin" in the account give "admin"; an empty role without an
      // account gives the dash.
      if (from_status != nullptr && !from_status->empty()) return *from_status;
      if (from_account != nullptr) return *from_account;
      return kNoValue;
    };
    in.role = pick(status ? &status->effective_role : nullptr, signed_in_account ? &signed_in_account->role : nullptr);
    in.server =
        pick(status ? &status->server_origin : nullptr, signed_in_account ? &signed_in_account->server : nullptr);
    if (busy) in.busy_reason = localized("Operation in progress...", "Operação em andamento...");
    in.workspace_open = workspace_root.has_value();
    frame_of(ClientModal::Profile, open, [&](Context&) {
      // Without a user the notice replaces the card, and its single button sets the same request
      // flag as the card's account switch, so both are handled below alike.
      if (in.user) {
        profile_card(menv, env.images, in, req);
      } else {
        profile_notice(menv,
                       localized("Open a workspace first to manage your profile avatar.",
                                 "Abra um workspace primeiro para gerenciar sua foto de perfil."),
                       localized("Switch Account...", "Trocar Conta..."), req.switch_account);
      }
    });
    // Switching accounts or signing out also closes the profile, which would otherwise go on
    // showing a user who is leaving.
    profile_modal_open = open && !req.switch_account && !req.sign_out;
    if (req.switch_account) reset_login_form();
    if (req.sign_out) sign_out();
    // A new picture is fetched again: the user leaves the avatar cache.
    const auto forget_avatar = [&] {
      // Both records are keyed by the trimmed name, so the name is trimmed the same way here. Both
      // must go: the texture is the old picture, and the request mark says that it was already
      // asked for.
      if (!user) return;
      const std::string name(oslayer::text::trim_unicode_space(*user));
      avatar_textures.erase(name);
      avatar_requested.erase(name);
    };
    if (req.change_photo && workspace_root) {
      // The old picture is dropped inside the callback, once a file was chosen, and not when the
      // button is pressed. The user name is captured by value because the callback runs after this
      // frame's locals are gone.
      ask_for_path({false, std::string(localized("Select Profile Avatar Image", "Selecionar Foto de Perfil")),
                    std::nullopt, {{"Images (PNG, JPG, WebP)", {"png", "jpg", "jpeg", "webp"}}},
                    [user](ClientApp& app, const std::filesystem::path& chosen) {
                      // The workspace may have been closed while the picker was open, so it is
                      // tested again before anything starts.
                      if (!app.workspace_root) return;
                      if (user) {
                        const std::string name(oslayer::text::trim_unicode_space(*user));
                        app.avatar_textures.erase(name);
                        app.avatar_requested.erase(name);
                      }
                      app.begin_busy_task();
                      std::string root = *app.workspace_root;
                      std::string path = vesk_core::codec::utf8::to_lossy(chosen.native());
                      // The record copies both strings before submit is entered; the lambda then
                      // moves the originals into the task. It captures locals by reference, so it
                      // is only valid while submit is running. The other submit calls in this file
                      // work the same way.
                      app.submit({"task_set_avatar", {{"root", root}, {"image_path", path}}, TaskCount::None}, [&] {
                        app.bridge.spawn(ui::task_set_avatar(std::move(root), std::move(path)));
                      });
                    }});
    }
    if (req.remove_photo && workspace_root) {
      // Removal needs no file, so the cached picture goes at once, before the task is started.
      forget_avatar();
      begin_busy_task();
      std::string root = *workspace_root;
      submit({"task_remove_avatar", {{"root", root}}, TaskCount::None},
             [&] { bridge.spawn(ui::task_remove_avatar(std::move(root))); });
    }
  }

  if (confirm_revert_all_open) {
    const auto texts = ui::modals::confirmation_texts(Confirmation::RevertAll, portuguese, {});
    const std::uint8_t r = confirm(menv, confirm_revert_all_open, texts);
    // This confirmation has no pending target to take out, so undecided and cancelled need no
    // separate handling; confirm itself updates the open flag.
    if (r == welmo_widgets::overlays::kConfirmConfirmed && workspace_root) {
      std::string root = *workspace_root;
      std::string title(texts.operation);
      begin_busy_task();
      submit({"task_revert", {{"root", root}, {"title", title}}, TaskCount::None},
             [&] { bridge.spawn(ui::task_revert(bridge.runtime(), std::move(root), std::move(title))); });
    }
  }
  // The helper has already checked the answer, the target and the workspace and raised the busy
  // label, so the callback has only to submit the task. The shelf and branch confirmations below
  // rely on the same order.
  text_confirmation(*this, menv, confirm_revert_file_open, pending_revert_path, Confirmation::RevertFile,
                    [&](std::string root, std::string path, std::string title) {
                      submit({"task_modal_revert", {{"root", root}, {"path", path}, {"title", title}}, TaskCount::None},
                             [&] {
                               bridge.spawn(ui::task_modal_revert(bridge.runtime(), std::move(root), std::move(path),
                                                                  std::move(title)));
                             });
                    });
  text_confirmation(*this, menv, confirm_delete_shelf_open, pending_delete_shelf, Confirmation::DeleteShelf,
                    [&](std::string root, std::string shelf, std::string title) {
                      submit({"task_delete_shelf", {{"root", root}, {"shelf_id", shelf}, {"title", title}},
                              TaskCount::None},
                             [&] {
                               bridge.spawn(ui::task_delete_shelf(std::move(root), std::move(shelf), std::move(title)));
                             });
                    });
  // Written out instead of using text_confirmation because the unlock carries a force flag and a
  // reason besides its path.
  if (confirm_unlock_open) {
    ConfirmationTarget t = target_of(pending_unlock_path ? std::string_view(*pending_unlock_path) : std::string_view());
    t.force = pending_unlock_force;
    const auto texts = ui::modals::confirmation_texts(Confirmation::Unlock, portuguese, t);
    const std::uint8_t r = confirm(menv, confirm_unlock_open, texts);
    if (r != welmo_widgets::overlays::kConfirmUndecided) {
      std::optional<std::string> path = std::exchange(pending_unlock_path, std::nullopt);
      // The force flag is reset together with the path on any decision; if it stayed set, a later
      // ordinary unlock would be sent as a forced one.
      const bool force = std::exchange(pending_unlock_force, false);
      if (r == welmo_widgets::overlays::kConfirmConfirmed && path && workspace_root) {
        std::string root = *workspace_root;
        // The reason is read when the user confirms, so it is the text in the input at that
        // moment.
        std::string reason = lock_reason_input.buffer.text();
        std::string title(texts.operation);
        begin_busy_task();
        submit({"task_modal_unlock",
                {{"root", root}, {"path", *path}, {"reason", reason}, {"force", force ? "true" : "false"},
                 {"title", title}},
                TaskCount::None},
               [&] {
                 bridge.spawn(ui::task_modal_unlock(std::move(root), std::move(*path), std::move(reason), force,
                                                    std::move(title)));
               });
      }
    }
  }
  text_confirmation(*this, menv, confirm_trash_branch_open, pending_trash_branch, Confirmation::TrashBranch,
                    [&](std::string root, std::string branch, std::string title) {
                      submit({"task_delete_branch", {{"root", root}, {"name", branch}, {"title", title}},
                              TaskCount::None},
                             [&] {
                               bridge.spawn(ui::task_delete_branch(std::move(root), std::move(branch), std::move(title)));
                             });
                    });
  if (confirm_cherry_pick_open) {
    ConfirmationTarget t;
    // Zero stands in for a missing revision in the question only. The task below runs with the
    // real value, and not at all when there is none.
    t.revision = pending_cherry_pick_rev.value_or(0);
    const auto texts = ui::modals::confirmation_texts(Confirmation::CherryPick, portuguese, t);
    const std::uint8_t r = confirm(menv, confirm_cherry_pick_open, texts);
    if (r != welmo_widgets::overlays::kConfirmUndecided) {
      const std::optional<std::uint64_t> rev = std::exchange(pending_cherry_pick_rev, std::nullopt);
      if (r == welmo_widgets::overlays::kConfirmConfirmed && rev && workspace_root) {
        std::string root = *workspace_root;
        begin_busy_task();
        // The record holds text, so the revision is formatted for it, while the task gets the
        // number itself.
        submit({"task_cherry_pick", {{"root", root}, {"rev", fmt::format("{}", *rev)}}, TaskCount::None},
               [&] { bridge.spawn(ui::task_cherry_pick(bridge.runtime(), std::move(root), *rev)); });
      }
    }
  }

  if (promote_shelf_modal_open) {
    bool open = true;
    bool close = false;
    // A copy, so the content keeps a valid name even if the pending value changes while it is
    // drawn.
    const std::string shelf = pending_promote_shelf.value_or("");
    frame_of(ClientModal::PromoteShelf, open,
             [&](Context&) { ui::modal_bodies::promote_shelf_modal_content(menv, shelf, close); });
    promote_shelf_modal_open = open && !close;
    // The pending shelf lasts exactly as long as the modal is open, so the next opening can't show
    // an old one.
    if (!promote_shelf_modal_open) pending_promote_shelf.reset();
  }

  if (confirm_conflict_open) {
    ConfirmationTarget t;
    // Path and side are kept in one optional, so the question can't name a path from one choice
    // and the side of another. Without a choice, both stay at their defaults.
    if (pending_conflict_choice) {
      t.text = pending_conflict_choice->path;
      t.side = pending_conflict_choice->side;
    }
    const auto texts = ui::modals::confirmation_texts(Confirmation::Conflict, portuguese, t);
    const std::uint8_t r = confirm(menv, confirm_conflict_open, texts);
    if (r != welmo_widgets::overlays::kConfirmUndecided) {
      // The whole choice is taken out at once. The record copies its path and side, and the task
      // then moves them from this local.
      std::optional<ConflictChoice> choice = std::exchange(pending_conflict_choice, std::nullopt);
      if (r == welmo_widgets::overlays::kConfirmConfirmed && choice && workspace_root) {
        std::string root = *workspace_root;
        std::string title(texts.operation);
        begin_busy_task();
        submit({"task_modal_resolve_conflict",
                {{"root", root}, {"path", choice->path}, {"mode", choice->side}, {"title", title}},
                TaskCount::None},
               [&] {
                 bridge.spawn(ui::task_modal_resolve_conflict(std::move(root), std::move(choice->path),
                                                              std::move(choice->side), std::move(title)));
               });
      }
    }
  }
  if (confirm_ignore_preset_open) {
    const auto texts = ui::modals::confirmation_texts(
        Confirmation::IgnorePreset, portuguese, target_of(pending_ignore_preset ? std::string_view(*pending_ignore_preset) : std::string_view()));
    const std::uint8_t r = confirm(menv, confirm_ignore_preset_open, texts);
    if (r != welmo_widgets::overlays::kConfirmUndecided) {
      const std::optional<std::string> preset = std::exchange(pending_ignore_preset, std::nullopt);
      if (r == welmo_widgets::overlays::kConfirmConfirmed && preset && workspace_root) {
        // Unlike the other confirmed actions, this one runs right here on the calling thread,
        // without a busy label or a submitted task, and its result is reported at once.
        commands::CommandResult<std::string> applied = commands::apply_ignore_preset(*workspace_root, *preset);
        if (!applied) {
          notifications::push_error(notifications, applied.error(), language_of(*this));
        } else {
          notifications::push(notifications, localized("Ignore Preset", "Preset de Ignore"), *applied,
                              Severity::Success);
          // Both steps follow a successful change only: the rules shown are reloaded, then the
          // workspace status, which depends on what is ignored. A failed reload is reported but
          // doesn't stop the refresh.
          if (auto loaded = load_ignore_rules(); !loaded)
            notifications::push_error(notifications, loaded.error(), language_of(*this));
          refresh_workspace();
        }
      }
    }
  }

  if (commit_all_modal_open) {
    bool open = true;
    bool close = false;
    // Without a status the modal is given zero pending changes.
    const std::uint64_t pending = status ? status->changes.size() : 0;
    frame_of(ClientModal::ArtistCommit, open,
             [&](Context&) { ui::modal_bodies::commit_all_modal_content(menv, pending, close); });
    commit_all_modal_open = open && !close;
  }
  if (show_reconcile) {
    bool open = true;
    bool close = false;
    // The content gets a copy, because it can also reach the app through menv and may change the
    // original while it is being drawn. The merge preview below is copied for the same reason.
    const std::optional<vesk_client::workspace::StatusSummary> scan = offline_scan;
    frame_of(ClientModal::ReconcileOffline, open,
             [&](Context&) { ui::modal_bodies::reconcile_modal_content(menv, scan, close); });
    show_reconcile = open && !close;
  }
  if (new_changelist_modal_open) {
    bool open = true;
    bool close = false;
    frame_of(ClientModal::NewChangelist, open,
             [&](Context&) { ui::modal_bodies::new_changelist_modal_content(menv, close); });
    new_changelist_modal_open = open && !close;
  }
  if (show_merge) {
    bool open = true;
    bool close = false;
    const std::optional<vesk_client::ops::MergePreview> preview = merge_preview;
    frame_of(ClientModal::MergePreview, open,
             [&](Context&) { ui::modal_bodies::merge_preview_modal_content(menv, preview, close); });
    show_merge = open && !close;
  }

  // The palette comes after the modals, so one opened by a command is drawn in the next frame. The
  // about box follows it and can still react in this one.
  if (std::optional<std::string> chosen =
          welmo_widgets::virtual_views::command_palette::command_palette(ctx, palette, theme, palette_entries, m))
    run_palette_command(*chosen);

  vesk_welmo_common::widgets::about_modal(
      appearance, ctx, theme, kProductName,
      {"Centralized Version Control Workstation for Massive Binaries",
       "Estação de Controle de Versão Centralizado para Binários Massivos"},
      kClientVersion, language_of(*this), m);
}

// Draws the title bar menu below its button and applies the choice after the popover is finished.
// The menu content only fills in the input struct. Folder picking and the update check are left as
// flags for run_menu_deferred.
void ClientApp::compact_menu(Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                             const welmo_widgets::overlays::AnchorRect& anchor) {
  if (!compact_menu_open) return;
  const bool usable = std::isfinite(anchor[0]) && std::isfinite(anchor[1]) && std::isfinite(anchor[2]) &&
                      std::isfinite(anchor[3]) && anchor[2] > 0 && anchor[3] > 0;
  // An anchor with a NaN, an infinity or no extent can't place a popover: {10, 8, 0, 24} is
  // refused for its third value. The open flag stays set, so the menu appears once a usable anchor
  // arrives.
  if (!usable) return;
  bool still_open = true;
  ui::menus::CompactMenuInputs in;
  const bool full = past_sign_in();
  in.past_sign_in = full;
  in.theme = &theme;
  in.measurer = &measurer;
  in.texts = ui::menus::compact_menu_texts(portuguese);
  // Bounded by both the list and the menu's limit, so a short list is not overrun and a long one
  // is cut to its first entries.
  for (std::size_t i = 0; i < mounted_roots.size() && i < ui::menus::kMenuRecentRoots; ++i)
    in.recent_roots.push_back(mounted_roots[i]);
  in.app = this;
  (void)welmo_widgets::overlays::anchored_popover(ctx, theme, ui::menus::kCompactMenuPopover, still_open, anchor,
                                                  ui::menus::title_bar_popup_options(),
                                                  [&](Context& c) { ui::menus::workspace_menu(in, c); });
  // Written back before the choice is applied, so the actions below run with the menu already
  // closed.
  compact_menu_open = !in.root_chosen && !in.entry_chosen && still_open;
  if (in.root_chosen) {
    // The settings screen is left first, so the workspace just opened is what the user sees.
    settings_open = false;
    open_workspace(std::move(*in.root_chosen));
  }
  if (!in.entry_chosen) return;
  using ui::menus::CompactMenuEntry;
  switch (in.entry) {
    case CompactMenuEntry::OpenWorkspace: menu_pick_folder = true; break;
    case CompactMenuEntry::CheckoutClone: checkout_modal_open = true; break;
    case CompactMenuEntry::ReloadStatus: refresh_workspace(); break;
    case CompactMenuEntry::SyncToLatest: start_sync_to_head(); break;
    case CompactMenuEntry::ShellIntegration:
      // The status task is submitted before the modal opens. The modal is drawn without waiting
      // for the result.
      submit({"task_shell_status_menu", {}, TaskCount::None},
             [&] { bridge.spawn(ui::task_shell_status_menu(bridge.runtime())); });
      shell_modal_open = true;
      break;
    case CompactMenuEntry::CheckForUpdates: menu_check_updates = true; break;
    case CompactMenuEntry::Settings:
      settings_open = true;
      // The about box and the palette are closed too, so that neither covers the settings.
      appearance.about_open = false;
      palette.open = false;
      break;
    case CompactMenuEntry::About: appearance.about_open = true; break;
    case CompactMenuEntry::ProfileAvatar: profile_modal_open = true; break;
    case CompactMenuEntry::JoinInvite: invite_modal_open = true; break;
    case CompactMenuEntry::SignIn:
      // Past sign-in, the login form is opened afresh by resetting it. Before that, the sign-in
      // screen is already the main view, so it is enough to leave the registration and settings
      // screens.
      if (full) {
        reset_login_form();
      } else {
        register_screen = false;
        settings_open = false;
      }
      break;
    case CompactMenuEntry::Register:
      register_screen = true;
      settings_open = false;
      break;
    case CompactMenuEntry::SignOut: sign_out(); break;
  }
}

// Works like compact_menu, with the same anchor rule and the same write-back before acting, but
// for the workspace switcher. Its action is an optional, so no separate flag tells whether one was
// chosen.
void ClientApp::workspace_switcher(Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                                   const welmo_widgets::overlays::AnchorRect& anchor) {
  if (!switcher_open) return;
  const bool usable = std::isfinite(anchor[0]) && std::isfinite(anchor[1]) && std::isfinite(anchor[2]) &&
                      std::isfinite(anchor[3]) && anchor[2] > 0 && anchor[3] > 0;
  if (!usable) return;
  bool still_open = true;
  ui::menus::WorkspaceSwitcherInputs in;
  in.workspace_root = workspace_root;
  in.theme = &theme;
  in.measurer = &measurer;
  in.app = this;
  for (std::size_t i = 0; i < mounted_roots.size() && i < ui::menus::kSwitcherRecentRoots; ++i)
    in.recent_roots.push_back(mounted_roots[i]);
  (void)welmo_widgets::overlays::anchored_popover(ctx, theme, ui::menus::kSwitcherPopover, still_open, anchor,
                                                  ui::menus::title_bar_popup_options(),
                                                  [&](Context& c) { ui::menus::workspace_context_menu(in, c); });
  switcher_open = !in.root_chosen && !in.action && still_open;
  if (in.root_chosen) {
    settings_open = false;
    open_workspace(std::move(*in.root_chosen));
  }
  if (!in.action) return;
  using ui::menus::SwitcherAction;
  switch (*in.action) {
    case SwitcherAction::OpenLocalFolder: menu_pick_folder = true; break;
    case SwitcherAction::CloneRepository: checkout_modal_open = true; break;
    case SwitcherAction::JoinByInvite: invite_modal_open = true; break;
    case SwitcherAction::OpenInExplorer:
    case SwitcherAction::OpenTerminal: {
      // Both actions need a folder, so without a workspace they do nothing. The chosen one is
      // called directly, and its failure becomes an error notification.
      if (!workspace_root) break;
      const std::filesystem::path root(*workspace_root);
      const vesk_client::shell::ActionResult done = *in.action == SwitcherAction::OpenInExplorer
                                                        ? vesk_client::shell::open_in_explorer(root)
                                                        : vesk_client::shell::open_terminal(root);
      if (!done) notifications::push_error(notifications, done.error(), language_of(*this));
      break;
    }
  }
}

void ClientApp::run_menu_deferred() {
  // The exchange clears each flag before the work starts, so a request runs once, even if the work
  // leads back here. Both requests may be served in the same call, the folder first.
  if (std::exchange(menu_pick_folder, false)) pick_workspace_folder();
  if (std::exchange(menu_check_updates, false)) {
    begin_busy_task();
    submit({"task_check_updates_menu", {}, TaskCount::None},
           [&] { bridge.spawn(ui::task_check_updates_menu()); });
  }
}

// Switches between the two languages and saves the choice. The flag changes first, because
// everything after it reads the new value, including the notification, which is therefore written
// in the language just chosen.
void ClientApp::toggle_locale() {
  portuguese = !portuguese;
  appearance.prefs.set_locale(portuguese);
  vesk_welmo_common::studio::save_ui_prefs(appearance.prefs);
  // The record of the applied language is cleared before the texts are applied again, so it can't
  // pass for the current one.
  applied_language = kLanguageNone;
  apply_language_texts();
  notifications::push(notifications, portuguese ? "Idioma" : "Language", portuguese ? "Português (BR)" : "English",
                      Severity::Info);
}

void ClientApp::run_palette_command(std::string_view id) {
  // Leaves settings and artist mode for engineering page `page_index`.
  const auto engineering = [&](std::uint8_t page_index) {
    // Both modes are left first, so the chosen page is the one on screen.
    settings_open = false;
    artist_mode = false;
    page = page_index;
  };
  // Opens settings on the given tab and closes the about box and the palette. The "settings"
  // command uses tab 0 and "prefs_v2" tab 1.
  const auto settings_tab_page = [&](std::uint32_t tab) {
    settings_tab = tab;
    settings_open = true;
    appearance.about_open = false;
    palette.open = false;
  };
  // The position in this list is the page number: "workspace" is 0, "history" is 2 and "vfs" is 8.
  // Reordering or inserting a name would send commands to the wrong page.
  constexpr std::array<std::string_view, 9> kPages{"workspace", "branches", "history", "depot", "shelves",
                                                   "locks",     "conflicts", "rules",  "vfs"};
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    if (id == kPages[i]) {
      engineering(static_cast<std::uint8_t>(i));
      return;
    }
  }
  // The remaining ids are compared one by one. An id that matches none of them falls through the
  // chain and has no effect.
  if (id == "refresh") {
    refresh_workspace();
  } else if (id == "commit") {
    // The Commit button's rule, as for Ctrl+Enter: a commit while one runs
    // would take every pending change.
    if (!ui::engineering::commit_page_reason(*this)) start_commit(commit_message_input.buffer.text());
  } else if (id == "update") {
    start_sync_to_head();
  } else if (id == "undo") {
    start_undo();
  } else if (id == "redo") {
    start_redo();
  } else if (id == "open_ws") {
    pick_workspace_folder();
  } else if (id == "checkout") {
    checkout_modal_open = true;
  } else if (id == "join_invite") {
    invite_modal_open = true;
  } else if (id == "sign_in") {
    reset_login_form();
  } else if (id == "toggle_locale") {
    toggle_locale();
  } else if (id == "prefs_v2") {
    settings_tab_page(1);
  } else if (id == "shell") {
    // Same shape as the menu's shell entry, but with its own task: the status is asked for first,
    // and the modal opens without waiting for it.
    submit({"task_shell_status", {}, TaskCount::None}, [&] { bridge.spawn(ui::task_shell_status(bridge.runtime())); });
    shell_modal_open = true;
  } else if (id == "mode") {
    settings_open = false;
    // Toggles the mode, so the command leads into artist mode and back out again. Settings are
    // closed in both directions, since they would hide the change.
    artist_mode = !artist_mode;
  } else if (id == "theme") {
    // The cycle functions change the appearance and return the new name, which is copied into a
    // string for the notification.
    const std::string name(vesk_welmo_common::studio::cycle_theme(appearance));
    notifications::push(notifications, localized("Theme", "Tema"), name, Severity::Info);
  } else if (id == "glass") {
    const std::string name(vesk_welmo_common::studio::cycle_glass_preset(appearance));
    notifications::push(notifications, "DavazeZirov", name, Severity::Info);
  } else if (id == "backdrop") {
    const std::string name(vesk_welmo_common::studio::cycle_backdrop(appearance));
    notifications::push(notifications, localized("Backdrop", "Fundo"), name, Severity::Info);
  } else if (id == "updates") {
    // Starts at once instead of setting the menu's deferred flag, and uses the modal's own check
    // task.
    begin_busy_task();
    submit({"task_check_updates_modal", {}, TaskCount::None},
           [&] { bridge.spawn(ui::task_check_updates_modal()); });
  } else if (id == "profile") {
    profile_modal_open = true;
  } else if (id == "settings") {
    settings_tab_page(0);
  } else if (id == "about") {
    appearance.about_open = true;
  }
}

}  // namespace vesk_client_ui::app
