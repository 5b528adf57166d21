// The form modals' bodies are not drawn yet: each modal opens as an empty
// card that Escape or a press outside closes.
#include "vesk-client-ui/ui/modal_bodies.hpp"

namespace vesk_client_ui::ui::modal_bodies {

void checkout_modal_content(ModalEnv& /*env*/, CheckoutOut& /*out*/) {}
void sign_in_modal_content(ModalEnv& /*env*/, bool& /*close_requested*/) {}
void shell_modal_content(ModalEnv& /*env*/) {}
void update_modal_content(ModalEnv& /*env*/) {}
void promote_shelf_modal_content(ModalEnv& /*env*/, std::string_view /*shelf_id*/, bool& /*close_requested*/) {}
void commit_all_modal_content(ModalEnv& /*env*/, std::uint64_t /*pending_files*/, bool& /*close_requested*/) {}
void reconcile_modal_content(ModalEnv& /*env*/, const std::optional<vesk_client::workspace::StatusSummary>& /*scan*/,
                             bool& /*close_requested*/) {}
void new_changelist_modal_content(ModalEnv& /*env*/, bool& /*close_requested*/) {}
void merge_preview_modal_content(ModalEnv& /*env*/, const std::optional<vesk_client::ops::MergePreview>& /*preview*/,
                                 bool& /*close_requested*/) {}
void invite_form_content(ModalEnv& /*env*/, bool& /*close_requested*/) {}

}  // namespace vesk_client_ui::ui::modal_bodies
