#pragma once
// The form modals' contents, each drawn into its modal frame's column by the
// modal layer every frame the modal is open. Each reports what the user
// asked for through its out-values; the modal layer applies them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk-client/ops/merge.hpp"
#include "vesk-client/workspace/status.hpp"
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
// The join-by-invite form inside the invite modal.
void invite_form_content(ModalEnv& env, bool& close_requested);

}  // namespace vesk_client_ui::ui::modal_bodies
