#pragma once
// The onboarding screens' rules, kept apart from their drawing: the cached
// invite link check with its folder and clone-mode prefill, the expiry rule,
// the register page's stepper, the disabled reasons of the register page and
// the join form, and the hand-over of a submission to the redeem task.
//
//   onboarding::check_invite_text(app);                  // once a frame, after the link field
//   if (const InviteForm* form = valid_invite(app.invite_check)) ...

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/commands/mod.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::onboarding {

// What the screens use of an invite payload, under the payload's names.
using InviteForm = commands::InvitePreview;

// The last check of the trimmed link: nothing to check, not a usable invite
// (the text is the link field's error), or a parsed invite.
struct InviteEmpty {
  friend bool operator==(const InviteEmpty&, const InviteEmpty&) = default;
};
struct InviteInvalid {
  std::string text;
  friend bool operator==(const InviteInvalid&, const InviteInvalid&) = default;
};
struct InviteValid {
  InviteForm form;
  friend bool operator==(const InviteValid&, const InviteValid&) = default;
};
using InviteCheck = std::variant<InviteEmpty, InviteInvalid, InviteValid>;

// The parsed invite of a Valid check; null otherwise.
[[nodiscard]] const InviteForm* valid_invite(const InviteCheck& check) noexcept;
// The error text of an Invalid check; none otherwise.
[[nodiscard]] std::optional<std::string_view> invite_error(const InviteCheck& check) noexcept;

// The parser the check calls; the tests count its calls.
using InviteParser = std::function<commands::CommandResult<InviteForm>(std::string)>;

// Re-checks the link only when its trimmed text differs from
// invite_check_text. A newly valid link prefills the folder (unless the
// user edited it) with the default workspaces folder and the repository
// slug, and sets the clone mode from the preset. A slug that is no plain
// repository name ("../x", "a/b") makes the link Invalid: it would aim the
// folder outside the workspaces folder.
void check_invite_text(app::ClientApp& app, const InviteParser& parse = commands::parse_invite_for_form);

// "vfs" when the preset is "vfs" in any ASCII case, else "full".
[[nodiscard]] std::string_view clone_mode_for_preset(std::string_view preset) noexcept;
// An expiry above 0 that lies before `now` (seconds since the epoch).
[[nodiscard]] bool invite_expired(const InviteForm& form, std::int64_t now) noexcept;
// The certificate fingerprint cut to 20 characters and "…"; empty unless
// the check is Valid.
[[nodiscard]] std::string fingerprint_text(const InviteCheck& check);
// Characters (Unicode scalar values) of a password.
[[nodiscard]] std::size_t password_characters(std::string_view password) noexcept;
// A password of 1 to 3 characters: the "Minimum 4 characters" caption.
[[nodiscard]] bool password_too_short(std::string_view password) noexcept;

// The texts of the register and join forms as typed (the rules trim the
// link, user name and folder; the passwords count as typed).
struct InviteTexts {
  std::string_view link;
  std::string_view user;
  std::string_view password;
  std::string_view confirm;
  std::string_view folder;
};

// The register page's stepper: 0 Invite, 1 Account, 2 Folder, 3 Clone. An
// expired but valid invite passes step 0.
[[nodiscard]] std::size_t register_step(const InviteCheck& check, const InviteTexts& texts, bool clone_after) noexcept;
// The Create button's reason: busy, then the seven rules in order.
[[nodiscard]] std::optional<std::string_view> register_reason(bool busy, const InviteCheck& check, bool expired,
                                                              const InviteTexts& texts, bool clone_after,
                                                              bool portuguese) noexcept;
// The join button's reason: busy, then the seven rules in order.
[[nodiscard]] std::optional<std::string_view> join_reason(bool busy, const InviteCheck& check, bool expired,
                                                          const InviteTexts& texts, bool portuguese) noexcept;

// What a register or join request hands to the redeem task.
struct InviteSubmission {
  std::string invite_link;
  std::string username;
  std::string password;
  std::string folder;
  std::string clone_mode;
  friend bool operator==(const InviteSubmission&, const InviteSubmission&) = default;
};
enum class InviteTask : std::uint8_t { Register, Join };

// The submission of the forms' current texts: link, user name and folder
// trimmed, the password as typed, no folder without a clone.
[[nodiscard]] InviteSubmission invite_submission(const app::ClientApp& app, bool clone);
// Clears the onboarding error, pushes the busy label and starts the task.
void submit_invite(app::ClientApp& app, InviteSubmission submission, std::string label, InviteTask task);

// A clipboard text for the link field: trimmed, none when nothing is left.
[[nodiscard]] std::optional<std::string> pasted_link(const std::optional<std::string>& clipboard);

}  // namespace vesk_client_ui::ui::onboarding
