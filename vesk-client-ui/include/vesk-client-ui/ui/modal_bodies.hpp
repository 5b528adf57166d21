#pragma once
// The form modals' contents, each drawn into its modal frame's column by the
// modal layer every frame the modal is open. Each reports what the user
// asked for through its out-values; the modal layer applies them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk-client/ops/merge.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::modal_bodies {

// What every content is lent for the frame.
struct ModalEnv {
  welmo_core::context::Context& ctx;
  const welmo_theme::tokens::ThemeTokens& theme;
  welmo_layout::text_sizer::TextSizer& measurer;
  app::ClientApp& app;
};

// The checkout modal's out-values: the error card's recovery action (10:
// none), "Use Invite Link" and Cancel.
struct CheckoutOut {
  std::uint8_t action = 10;
  bool use_invite = false;
  bool cancel = false;
};

void checkout_modal_content(ModalEnv& env, CheckoutOut& out);
void sign_in_modal_content(ModalEnv& env, bool& close_requested);
void shell_modal_content(ModalEnv& env);
void update_modal_content(ModalEnv& env);
void promote_shelf_modal_content(ModalEnv& env, std::string_view shelf_id, bool& close_requested);
void commit_all_modal_content(ModalEnv& env, std::uint64_t pending_files, bool& close_requested);
void reconcile_modal_content(ModalEnv& env, const std::optional<vesk_client::workspace::StatusSummary>& scan,
                             bool& close_requested);
void new_changelist_modal_content(ModalEnv& env, bool& close_requested);
void merge_preview_modal_content(ModalEnv& env, const std::optional<vesk_client::ops::MergePreview>& preview,
                                 bool& close_requested);
// ---- the sign-in surfaces' shared retry ----
// What the error card's recovery asks of a sign-in form: nothing (yet), the
// same form again, or the form again trusting the server's certificate.
enum class SignInRetry : std::uint8_t { None, Plain, Trusted };
using vesk_welmo_common::widgets::ErrorSummary;

// The row of the server-error table that a changed pinned certificate (the
// transport's pin-mismatch text) falls in.
inline constexpr int kPinMismatchErrorRow = 8;
inline constexpr std::string_view kTrustConfirmId = "login_trust_confirm";

// The recovery of `error` on a sign-in form: a plain retry for any kind but
// the certificate-trust one; a trusted retry at once for an untrusted
// certificate; for a changed pinned certificate none, but the danger
// confirmation is raised (app.sign_in_trust_confirm), so that one click
// never sends the password to whoever now answers.
[[nodiscard]] SignInRetry sign_in_recovery(app::ClientApp& app, const ErrorSummary& error);
// The confirmation while app.sign_in_trust_confirm is set (the error's
// title, its details as the body, the recovery's label on the confirm
// button): Trusted in the frame it was confirmed; its cancel, Escape or a
// press outside drop it and answer None.
[[nodiscard]] SignInRetry sign_in_trust_confirmation(ModalEnv& env);
// Which form sends the sign-in: the modal starts task_sign_in, the sign-in
// stage task_onboarding_sign_in (the same command).
enum class SignInFrom : std::uint8_t { Modal, Stage };
// The sign-in fields as the task's request (URL and user name trimmed, the
// password as typed) when they give no disabled reason: clears the error,
// pushes "Signing in to Vesk server..." and spawns; false when refused.
bool submit_sign_in(app::ClientApp& app, bool trust, SignInFrom from = SignInFrom::Modal);

}  // namespace vesk_client_ui::ui::modal_bodies
