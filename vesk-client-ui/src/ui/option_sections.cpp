#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/branches/tag_form.hpp"
#include "vesk-client-ui/ui/engineering/commit_options.hpp"
#include "vesk-client-ui/ui/preferences/notification_toggles.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/collapsing_section.hpp"
#include "welmo-widgets/property_list.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace option_sections_detail {

using welmo_core::context::Context;
using welmo_theme::tokens::ThemeTokens;
using welmo_widgets::collapsing_section::collapsing_section;
namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;

bool blank(std::string_view text) { return oslayer::text::trim_unicode_space(text).empty(); }

// The header every section shares: the sliders icon and never disabled.
welmo_widgets::collapsing_section::SectionHeaderOptions header(std::string_view summary) {
  return {.summary = summary, .theme_icon = kSectionIcon, .disabled = false};
}

bool checkbox(Context& ctx, const ThemeTokens& theme, std::string_view label, bool& value,
              welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::Response r;
  (void)basic::checkbox(r, ctx, theme, label, value, basic::CheckboxOptions::defaults(), measurer);
  return r.clicked;
}

// The register and join sections: the page's clone-mode cards, then the
// invite's fingerprint when the page has one.
template <class Cards>
void clone_section(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                   app::ClientApp& app, std::string_view id, std::string_view title, std::string_view fingerprint,
                   Cards&& cards) {
  const bool pt = app.portuguese;
  (void)collapsing_section(ctx, theme, id, title, app.onboarding_adv_opts_open,
                           header(clone_mode_summary(app.workspace_mode, pt)), measurer, [&] {
                             cards();
                             if (fingerprint.empty()) return;
                             const std::string value = fmt::format(
                                 "{} ({})", fingerprint, pt ? "Verificado pelo convite" : "Auto-verified by invite");
                             (void)welmo_widgets::property_list::property_row(
                                 ctx, theme, pt ? "Impressão Digital TLS" : "Verified Server Fingerprint", value,
                                 measurer);
                           });
}

}  // namespace option_sections_detail

std::string_view clone_mode_summary(std::string_view clone_mode, bool portuguese) noexcept {
  if (clone_mode == onboarding::kFullMode) return portuguese ? "Download Completo" : "Full Download";
  return portuguese ? "VFS Sob Demanda" : "On-Demand VFS";
}

std::string_view lock_override_summary(bool steal_force, bool portuguese) noexcept {
  if (steal_force) return portuguese ? "Forçar/Quebrar ON" : "Steal/Force ON";
  return portuguese ? "Modo Seguro" : "Safe Mode";
}

std::string notifications_summary(bool focus_assist, bool lock_conflicts, bool watched_unlocks,
                                  bool heal_contributions, bool portuguese) {
  const int n = int{lock_conflicts} + int{watched_unlocks} + int{heal_contributions};
  if (focus_assist) return fmt::format("{} · {}/3", portuguese ? "Modo Foco" : "Focus Assist", n);
  return fmt::format("{}/3 {}", n, portuguese ? "alertas ativos" : "alerts active");
}

std::string_view shelf_options_summary(bool local_only, bool portuguese) noexcept {
  if (local_only) return portuguese ? "Somente Local" : "Local Only";
  return portuguese ? "Compartilhada no Servidor" : "Shared on Server";
}

std::string_view policy_sandbox_summary(bool portuguese) noexcept {
  return portuguese ? "Teste Offline" : "Offline Test Tool";
}

std::string_view branch_options_summary(bool auto_stash) noexcept {
  return auto_stash ? "Auto-Stash ON · Tags" : "Auto-Stash OFF · Tags";
}

std::string_view commit_options_summary(bool amend, bool keep_locks, bool portuguese) noexcept {
  if (amend && keep_locks) return portuguese ? "Emendar · Manter Travas" : "Amend · Keep Locks";
  if (amend) return portuguese ? "Emendar HEAD" : "Amend HEAD";
  if (keep_locks) return portuguese ? "Manter Travas" : "Keep Locks";
  return portuguese ? "Padrão" : "Standard";
}

std::string_view checkout_options_summary(bool mount_vfs, std::string_view sparse_text, bool portuguese) noexcept {
  const bool sparse = !option_sections_detail::blank(sparse_text);
  if (mount_vfs && sparse) return portuguese ? "VFS · Sparse" : "On-Demand VFS · Sparse";
  if (sparse) return portuguese ? "Completo · Sparse" : "Full · Sparse";
  if (mount_vfs) return portuguese ? "VFS Sob Demanda" : "On-Demand VFS";
  return portuguese ? "Download Completo" : "Full Download";
}

std::optional<std::string_view> tag_form_reason(bool has_workspace, bool busy, std::string_view tag_name,
                                                bool portuguese) noexcept {
  if (!has_workspace) return portuguese ? "Abra um workspace primeiro" : "Open a workspace first";
  if (busy) return portuguese ? "Ocupado..." : "Busy...";
  if (!option_sections_detail::blank(tag_name)) return std::nullopt;
  return portuguese ? "Digite o nome da tag (ex.: v2.0.0) primeiro" : "Enter a tag name (e.g. v2.0.0) first";
}

void register_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                               welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                               std::string_view fingerprint, const onboarding::CloneCardImages& images) {
  const bool pt = app.portuguese;
  option_sections_detail::clone_section(
      ctx, theme, measurer, app, kRegisterSectionId, pt ? "Opções Avançadas de Clone" : "Advanced Clone Options",
      fingerprint, [&] {
        onboarding::clone_mode_options_register(ctx, 8.0f, 3, theme, images, measurer, pt, app.workspace_mode,
                                                app.busy);
      });
}

void join_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                           std::string_view fingerprint) {
  const bool pt = app.portuguese;
  option_sections_detail::clone_section(
      ctx, theme, measurer, app, kJoinSectionId, pt ? "Opções Avançadas" : "Advanced Options", fingerprint, [&] {
        onboarding::clone_mode_options_join(ctx, 8.0f, 3, theme, measurer, pt, app.workspace_mode, app.busy);
      });
}

void lock_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  (void)d::collapsing_section(
      ctx, theme, kLockSectionId, pt ? "Opções Avançadas de Trava" : "Advanced Lock Override", app.lock_adv_opts_open,
      d::header(lock_override_summary(app.lock_steal_force, pt)), measurer, [&] {
        (void)d::checkbox(ctx, theme,
                          pt ? "Forçar / Quebrar trava existente de outro colega (use com cuidado)"
                             : "Steal / Force Break existing lock held by another teammate (use with caution)",
                          app.lock_steal_force, measurer);
      });
}

void notifications_focus_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                 welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  // These are the preferences' working copy, which Save writes.
  vesk_client::records::ClientPreferences& prefs = app.client_prefs;
  const std::string summary =
      notifications_summary(prefs.focus_assist_notifications, prefs.notify_on_lock_conflict,
                            prefs.notify_on_watched_unlock, prefs.notify_on_heal_contribution, pt);
  (void)d::collapsing_section(
      ctx, theme, kNotificationsSectionId, pt ? "Notificações & Modo Foco" : "Notifications & Focus Assist",
      app.prefs_resilience_open, d::header(summary), measurer, [&] {
        if (d::checkbox(ctx, theme,
                        pt ? "Modo Foco (silenciar notificações não críticas em tela cheia)"
                           : "Focus Assist (suppress non-critical notifications in fullscreen)",
                        prefs.focus_assist_notifications, measurer))
          app.preferences_dirty = true;
        preferences::notification_kind_toggles(ctx, 12.0f, 1, theme, pt, app.preferences_dirty,
                                               prefs.notify_on_lock_conflict, prefs.notify_on_watched_unlock,
                                               prefs.notify_on_heal_contribution, measurer);
      });
}

void shelf_options_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  (void)d::collapsing_section(
      ctx, theme, kShelfSectionId, pt ? "Opções da Shelf" : "Shelf Options", app.shelf_adv_opts_open,
      d::header(shelf_options_summary(app.shelf_local_only, pt)), measurer, [&] {
        (void)d::checkbox(ctx, theme,
                          pt ? "Somente local (manter neste computador sem enviar ao servidor)"
                             : "Local only (keep shelf on this computer instead of uploading to server)",
                          app.shelf_local_only, measurer);
      });
}

void policy_sandbox_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                            welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                            const std::function<void()>& body) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  (void)d::collapsing_section(ctx, theme, kPolicySandboxSectionId,
                              pt ? "Avançado: Simulador Offline de Permissões (PBAC)"
                                 : "Advanced: Offline Permission (PBAC) Policy Sandbox",
                              app.policy_sandbox_open, d::header(policy_sandbox_summary(pt)), measurer, [&] {
                                if (body) body();
                              });
}

void branch_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                             const std::optional<std::string>& workspace_root) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  (void)d::collapsing_section(
      ctx, theme, kBranchSectionId,
      pt ? "Avançado: Descrição, Auto-Stash & Tags de Versão" : "Advanced: Description, Auto-Stash & Release Tags",
      app.branch_adv_opts_open, d::header(branch_options_summary(app.auto_stash)), measurer, [&] {
        // Wide windows show the description beside the branch name instead.
        if (ctx.viewport[0] < kBranchDescriptionBelowWidth)
          (void)d::kit::form_text_field(ctx, theme, "v2_branch_desc",
                                        pt ? "Descrição da Branch (opcional)" : "Branch Description (optional)",
                                        app.branch_description_input, /*required=*/false, "", {}, measurer);
        (void)d::checkbox(ctx, theme,
                          pt ? "Salvar alterações pendentes automaticamente ao trocar de branch (Auto-Stash)"
                             : "Auto-save uncommitted edits when switching branches (Auto-Stash)",
                          app.auto_stash, measurer);
        const std::string tag = app.tag_name_input.buffer.text();
        bool submit = false;
        branches::create_tag_form(ctx, 8.0f, 2, theme, pt, app, measurer, submit,
                                  tag_form_reason(workspace_root.has_value(), app.busy, tag, pt), workspace_root, tag);
      });
}

void commit_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  (void)d::collapsing_section(ctx, theme, kCommitSectionId, pt ? "Opções Avançadas" : "Advanced Options",
                              app.commit_adv_opts_open,
                              d::header(commit_options_summary(app.amend_last_commit, app.keep_locks, pt)), measurer,
                              [&] {
                                engineering::commit_options_section(ctx, 8.0f, 3, theme, pt, app.keep_locks,
                                                                    app.amend_last_commit, measurer);
                              });
}

void checkout_advanced_section(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                               welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app) {
  namespace d = option_sections_detail;
  const bool pt = app.portuguese;
  const std::string sparse = app.sparse_paths_input.buffer.text();
  (void)d::collapsing_section(
      ctx, theme, kCheckoutSectionId, pt ? "Opções Avançadas" : "Advanced Options", app.checkout_adv_opts_open,
      d::header(checkout_options_summary(app.checkout_mount_vfs, sparse, pt)), measurer, [&] {
        welmo_core::context::Response r;
        (void)d::basic::toggle_switch(r, ctx, theme,
                                      pt ? "Montar como VFS Sob Demanda (baixa arquivos só ao abrir)"
                                         : "Mount as On-Demand VFS (downloads files only when opened)",
                                      app.checkout_mount_vfs, d::basic::SwitchOptions::defaults(), measurer);
        (void)d::kit::form_text_field(
            ctx, theme, "co_sparse", pt ? "Prefixos de Pasta Sparse (opcional)" : "Sparse Folder Prefixes (optional)",
            app.sparse_paths_input, /*required=*/false,
            pt ? "Caminhos separados por vírgula para baixar só pastas específicas, ex.: /Art, /Code"
               : "Comma-separated depot paths to sync only selected folders, e.g. /Art, /Code",
            {}, measurer);
      });
}

}  // namespace vesk_client_ui::ui::context_dialog
