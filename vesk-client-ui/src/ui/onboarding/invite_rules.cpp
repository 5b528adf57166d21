// The onboarding rules: the invite check and its prefill, the stepper and
// the two forms' reasons, and the hand-over of a request.
#include "vesk-client-ui/ui/onboarding/invite.hpp"

#include <filesystem>
#include <utility>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client-ui/ui/account_tasks.hpp"
#include "vesk-client-ui/ui/engineering/commit_rules.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/path.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "vesk-welmo-common/widgets/text.hpp"

namespace vesk_client_ui::ui::onboarding {
namespace invite_rules_impl {

using oslayer::text::trim_unicode_space;

constexpr std::size_t kMinPassword = 4;
constexpr std::size_t kFingerprintChars = 20;
constexpr std::string_view kDeviceFolderSuffix = "-repo";

std::string_view pick(bool pt, std::string_view en, std::string_view pt_text) noexcept { return pt ? pt_text : en; }

// The folder a valid invite proposes, or the slug's refusal: only a plain
// repository name may become one component under the workspaces folder.
std::expected<std::string, std::string> prefill_folder(std::string_view slug) {
  auto normal = vesk_core::path::validate_repo_slug(slug);
  if (!normal) return std::unexpected(commands::core_error_message(std::move(normal).error()));
  // The slug as the invite spells it when that is the plain name, else its
  // normal form (never one with a separator in it).
  std::string component = oslayer::text::eq_ignore_ascii_case(slug, *normal) ? std::string(slug) : std::move(*normal);
  // "con", "nul", "com1" and the other device names would open the device,
  // not a folder: such a repository gets a folder of a plain name.
  if (!vesk_core::path::validate_path_segment(component, component)) component += kDeviceFolderSuffix;
  return vesk_core::codec::utf8::to_lossy((app::default_workspaces_dir() / component).native());
}

}  // namespace invite_rules_impl

namespace ir = invite_rules_impl;

const InviteForm* valid_invite(const InviteCheck& check) noexcept {
  const auto* valid = std::get_if<InviteValid>(&check);
  return valid != nullptr ? &valid->form : nullptr;
}

std::optional<std::string_view> invite_error(const InviteCheck& check) noexcept {
  const auto* invalid = std::get_if<InviteInvalid>(&check);
  if (invalid == nullptr) return std::nullopt;
  return std::string_view(invalid->text);
}

std::string_view clone_mode_for_preset(std::string_view preset) noexcept {
  return oslayer::text::eq_ignore_ascii_case(preset, "vfs") ? std::string_view("vfs") : std::string_view("full");
}

void check_invite_text(app::ClientApp& app, const InviteParser& parse) {
  const std::string text = app.invite_link_input.buffer.text();
  const std::string_view trimmed = ir::trim_unicode_space(text);
  if (trimmed == app.invite_check_text) return;
  if (trimmed.empty()) {
    app.invite_check_text.clear();
    app.invite_check = InviteEmpty{};
    return;
  }
  app.invite_check_text = std::string(trimmed);
  const bool pt = app.portuguese;
  if (!trimmed.starts_with(app::kInviteScheme)) {
    app.invite_check = InviteInvalid{std::string(ir::pick(pt, "Invite links must start with vesk://join/...",
                                                          "Links de convite devem começar com vesk://join/..."))};
    return;
  }
  auto parsed = parse(app.invite_check_text);
  if (!parsed) {
    app.invite_check =
        InviteInvalid{vesk_welmo_common::widgets::describe_server_error(parsed.error(), pt ? 1 : 0).details};
    return;
  }
  auto folder = ir::prefill_folder(parsed->repo_slug);
  if (!folder) {
    app.invite_check = InviteInvalid{std::move(folder).error()};
    return;
  }
  if (!app.invite_folder_edited && app.invite_path_input.buffer.text() != *folder) app.invite_path_input.set_text(*folder);
  app.workspace_mode = std::string(clone_mode_for_preset(parsed->workspace_preset));
  app.invite_check = InviteValid{std::move(*parsed)};
}

bool invite_expired(const InviteForm& form, std::int64_t now) noexcept {
  return form.expires_at_utc > 0 && form.expires_at_utc < now;
}

std::string fingerprint_text(const InviteCheck& check) {
  const InviteForm* form = valid_invite(check);
  if (form == nullptr) return {};
  return vesk_welmo_common::widgets::ellipsize(form->tls_cert_sha256, ir::kFingerprintChars);
}

std::size_t password_characters(std::string_view password) noexcept {
  return engineering::message_characters(password);
}

bool password_too_short(std::string_view password) noexcept {
  const std::size_t n = password_characters(password);
  return n >= 1 && n < ir::kMinPassword;
}

std::size_t register_step(const InviteCheck& check, const InviteTexts& texts, bool clone_after) noexcept {
  if (valid_invite(check) == nullptr) return 0;
  if (ir::trim_unicode_space(texts.user).empty() || password_characters(texts.password) < ir::kMinPassword ||
      texts.confirm != texts.password)
    return 1;
  if (clone_after && ir::trim_unicode_space(texts.folder).empty()) return 2;
  return 3;
}

std::optional<std::string_view> register_reason(bool busy, const InviteCheck& check, bool expired,
                                                const InviteTexts& texts, bool clone_after, bool pt) noexcept {
  using ir::pick;
  if (busy) return pick(pt, "Creating account...", "Criando conta...");
  if (ir::trim_unicode_space(texts.link).empty())
    return pick(pt, "Paste a studio invite link (vesk://join/...) to register",
                "Cole um link de convite do estúdio (vesk://join/...) para se registrar");
  if (valid_invite(check) == nullptr)
    return pick(pt, "Fix the invalid invite link above before continuing",
                "Corrija o link de convite inválido acima para continuar");
  if (expired)
    return pick(pt, "This invite link has expired — ask your admin for a new one",
                "Este link de convite expirou — peça um novo ao administrador");
  if (ir::trim_unicode_space(texts.user).empty())
    return pick(pt, "Choose a username to continue", "Escolha um usuário para continuar");
  if (password_characters(texts.password) < ir::kMinPassword)
    return pick(pt, "Password must be at least 4 characters", "A senha deve ter pelo menos 4 caracteres");
  if (texts.confirm != texts.password)
    return pick(pt, "Confirm your password — both fields must match",
                "Confirme sua senha — os dois campos precisam coincidir");
  if (clone_after && ir::trim_unicode_space(texts.folder).empty())
    return pick(pt, "Choose a local destination folder (or uncheck automatic clone)",
                "Escolha uma pasta local de destino (ou desmarque o clone automático)");
  return std::nullopt;
}

std::optional<std::string_view> join_reason(bool busy, const InviteCheck& check, bool expired,
                                            const InviteTexts& texts, bool pt) noexcept {
  using ir::pick;
  if (busy) return pick(pt, "Connecting and cloning workspace...", "Conectando e clonando workspace...");
  if (ir::trim_unicode_space(texts.link).empty())
    return pick(pt, "Paste a studio invite link (vesk://join/...) to continue",
                "Cole um link de convite do estúdio (vesk://join/...) para continuar");
  if (valid_invite(check) == nullptr)
    return pick(pt, "Fix the invalid invite link above before continuing",
                "Corrija o link de convite inválido acima para continuar");
  if (expired)
    return pick(pt, "This invite link has expired — request a new one from your admin",
                "Este link de convite expirou — peça um novo ao administrador");
  if (ir::trim_unicode_space(texts.user).empty())
    return pick(pt, "Enter your username to continue", "Informe seu usuário para continuar");
  if (texts.password.empty()) return pick(pt, "Enter your password to continue", "Informe sua senha para continuar");
  if (password_characters(texts.password) < ir::kMinPassword)
    return pick(pt, "Password must be at least 4 characters", "A senha deve ter pelo menos 4 caracteres");
  if (ir::trim_unicode_space(texts.folder).empty())
    return pick(pt, "Choose a local destination folder to continue",
                "Escolha uma pasta local de destino para continuar");
  return std::nullopt;
}

InviteSubmission invite_submission(const app::ClientApp& app, bool clone) {
  const std::string link = app.invite_link_input.buffer.text();
  const std::string user = app.register_user_input.buffer.text();
  const std::string folder = app.invite_path_input.buffer.text();
  return InviteSubmission{std::string(ir::trim_unicode_space(link)), std::string(ir::trim_unicode_space(user)),
                          app.register_password_input.buffer.text(),
                          clone ? std::string(ir::trim_unicode_space(folder)) : std::string(), app.workspace_mode};
}

void submit_invite(app::ClientApp& app, InviteSubmission s, std::string label, InviteTask task) {
  app.account_error.reset();
  app.begin_busy_owned(std::move(label));
  const bool join = task == InviteTask::Join;
  app::TaskRecord record{join ? "task_join_by_invite" : "task_register_by_invite",
                         {{"link", s.invite_link},
                          {"username", s.username},
                          {"password", s.password},
                          {"folder", s.folder},
                          {"clone_mode", s.clone_mode}},
                         app::TaskCount::None};
  app.submit(std::move(record), [&] {
    auto& runtime = app.bridge.runtime();
    if (join) {
      app.bridge.spawn(ui::task_join_by_invite(runtime, std::move(s.invite_link), std::move(s.username),
                                               std::move(s.password), std::move(s.folder), std::move(s.clone_mode)));
    } else {
      const bool clone = !s.folder.empty();
      app.bridge.spawn(ui::task_register_by_invite(runtime, std::move(s.invite_link), std::move(s.username),
                                                   std::move(s.password), std::move(s.folder),
                                                   std::move(s.clone_mode), clone));
    }
  });
}

std::optional<std::string> pasted_link(const std::optional<std::string>& clipboard) {
  if (!clipboard) return std::nullopt;
  const std::string_view trimmed = ir::trim_unicode_space(*clipboard);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace vesk_client_ui::ui::onboarding
