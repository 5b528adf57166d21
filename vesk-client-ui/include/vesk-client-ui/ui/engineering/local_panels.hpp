#pragma once
// The Local pages' panels beside the agent card and the ignore editor: the
// Explorer integration panel and the offline policy sandbox.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vesk-client-ui/commands/helpers.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::engineering {

// ---- Explorer integration ----

// The shell extension's status tiles, the restart toggle and the install,
// uninstall and open-workspace actions, drawn into the current card.
void shell_integration_panel(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app);

// ---- policy sandbox ----

// The last offline simulation: none yet, the policy's error text, or the
// access it grants.
struct PolicySyntaxError {
  std::string message;
  friend bool operator==(const PolicySyntaxError&, const PolicySyntaxError&) = default;
};
using PolicySandboxResult = std::variant<std::monostate, PolicySyntaxError, commands::PathAccessSimulation>;

// The user and path fields and Simulate (disabled with `hint`); a click
// simulates the whole policy text for `user` and `path` as typed and
// replaces the app's result.
struct SandboxFormArgs {
  std::string user;
  std::string path;
  std::optional<std::string_view> hint;
};
void authz_sandbox_form(welmo_core::context::Context& ctx, float gap, std::uint8_t align,
                        const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                        app::ClientApp& app, const SandboxFormArgs& args);

// The sandbox's collapsing section "rules_pbac_sandbox": while open, the
// explanation, the form, the last result and the policy editor.
void policy_sandbox(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    welmo_layout::text_sizer::TextEngine& measurer, app::ClientApp& app);

}  // namespace vesk_client_ui::ui::engineering
