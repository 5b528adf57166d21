#pragma once
// The nine collapsible advanced-option groups that pages of the client
// place in their layouts. Each is one collapsing section with the sliders
// icon and a summary badge worked out from the current values in the same
// frame; its open flag is a ClientApp field that starts false and is never
// saved (the register and join pages share one). Every id inside is scoped
// under the section's id.
//
// The summaries are pure functions of the values they show, so the pages
// and the tests compute the same texts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/onboarding/clone_mode.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::context_dialog {

// The leading icon of every section: the adjustment sliders.
inline constexpr std::uint8_t kSectionIcon = 38;
// Below this viewport width the branch section carries the description field.
inline constexpr float kBranchDescriptionBelowWidth = 960.0f;

inline constexpr std::string_view kRegisterSectionId = "reg_adv_opts";
inline constexpr std::string_view kJoinSectionId = "inv_adv_opts";
inline constexpr std::string_view kLockSectionId = "locks_adv_opts";
inline constexpr std::string_view kNotificationsSectionId = "prefs_adv_resilience";
inline constexpr std::string_view kShelfSectionId = "shelves_adv_opts";
inline constexpr std::string_view kPolicySandboxSectionId = "rules_pbac_sandbox";
inline constexpr std::string_view kBranchSectionId = "branch_adv_opts";
inline constexpr std::string_view kCommitSectionId = "ws_commit_adv";
inline constexpr std::string_view kCheckoutSectionId = "co_adv_opts";

// ---- summaries ----
// Only exactly "full" is a full download; "FULL" and "full " are on-demand.
[[nodiscard]] std::string_view clone_mode_summary(std::string_view clone_mode, bool portuguese) noexcept;
[[nodiscard]] std::string_view lock_override_summary(bool steal_force, bool portuguese) noexcept;
// n of 3 set notification kinds; Focus Assist is not counted among them.
[[nodiscard]] std::string notifications_summary(bool focus_assist, bool lock_conflicts, bool watched_unlocks,
                                                bool heal_contributions, bool portuguese);
[[nodiscard]] std::string_view shelf_options_summary(bool local_only, bool portuguese) noexcept;
[[nodiscard]] std::string_view policy_sandbox_summary(bool portuguese) noexcept;
// English in both languages.
[[nodiscard]] std::string_view branch_options_summary(bool auto_stash) noexcept;
[[nodiscard]] std::string_view commit_options_summary(bool amend, bool keep_locks, bool portuguese) noexcept;
// Sparse means the prefixes text is not blank after trimming.
[[nodiscard]] std::string_view checkout_options_summary(bool mount_vfs, std::string_view sparse_text,
                                                        bool portuguese) noexcept;
// The tag form's disabled reason, the first that applies: no workspace,
// busy, a blank tag name; none when the form may run.
[[nodiscard]] std::optional<std::string_view> tag_form_reason(bool has_workspace, bool busy, std::string_view tag_name,
                                                              bool portuguese) noexcept;

// ---- sections ----
// `fingerprint` is the invite's verified server fingerprint as the page
// shortened it; empty draws no fingerprint row.
void register_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                               welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                               std::string_view fingerprint, const onboarding::CloneCardImages& images);
void join_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                           std::string_view fingerprint);
void lock_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app);
void notifications_focus_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                 welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app);
void shelf_options_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app);
// Header and summary; `body` draws the sandbox while the section is shown.
void policy_sandbox_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                            welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                            const std::function<void()>& body);
// `workspace_root` is the open workspace's root, none without one.
void branch_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                             const std::optional<std::string>& workspace_root);
void commit_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app);
void checkout_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                               welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app);

}  // namespace vesk_client_ui::ui::context_dialog
