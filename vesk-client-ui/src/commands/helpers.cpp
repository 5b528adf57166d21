// The synchronous helpers of the screens: each is one call of the layer that
// owns the work, with its failure as text.

#include "vesk-client-ui/commands/helpers.hpp"

#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/process.hpp"
#include "vesk-authz/authz.hpp"
#include "vesk-client/difftool/presets.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Without a known executable folder the other overload gets nullopt and launches the agent by its
// bare name.
CommandResult<std::string> start_vfs_agent() {
  auto dir = oslayer::env::current_exe_dir();
  return start_vfs_agent(dir ? std::optional<fs::path>(std::move(*dir)) : std::nullopt);
}

// Prefers the agent program beside the client and otherwise leaves the bare name for the launch to
// resolve.
CommandResult<std::string> start_vfs_agent(const std::optional<fs::path>& client_dir) {
  fs::path program = kAgentProgramName;
  if (client_dir && !client_dir->empty()) {
    const fs::path sibling = *client_dir / kAgentProgramName;
    // Only a regular file counts, so a folder of that name, or a status that cannot be read, keeps
    // the bare name.
    if (const auto st = oslayer::file::status(sibling); st && st->is_regular()) program = sibling;
  }
  const std::vector<std::string> args = {"agent", "start"};
  oslayer::process::LaunchOptions options;
  options.creation_flags = oslayer::process::kCreateNoWindow;
  // The agent gets null standard streams, so it neither writes into the client's output nor holds
  // its pipes open.
  options.null_stdio = true;
  // Detached: nothing of the agent stays with the client.
  if (auto started = oslayer::process::launch_detached(program, args, options); !started)
    return std::unexpected(
        fmt::format("Failed starting VFS agent via `{}`: {}", program.string(), io_error_message(started.error())));
  // Success means the process was launched; whether the agent then came up is not checked here.
  return std::string("Started Vesk VFS Agent in background.");
}

// The template becomes the whole file: an ignore file already in root is neither read nor merged,
// so its own rules are not carried over. The preset name is not checked here either.
CommandResult<std::string> apply_ignore_preset(std::string root, std::string preset) {
  const fs::path target = fs::path(std::move(root)) / vesk_client::workspace::kIgnoreFileName;
  const std::string_view text = vesk_client::prefs::ignore_template_for_preset(preset);
  if (auto written = vesk_core::fs_atomic::write_file_atomic(target, text, /*harden=*/false); !written)
    return std::unexpected(core_error_message(std::move(written).error()));
  return fmt::format("Applied `{}` .veskignore preset to {}", preset, target.string());
}

// Returns plain preferences with no error beside them, so the screens cannot learn from this call
// that a load failed.
vesk_client::records::ClientPreferences load_preferences_for_ui() {
  return vesk_client::prefs::load_client_preferences();
}

// On success the result holds the path written to, which the message shows.
CommandResult<std::string> save_preferences_for_ui(vesk_client::records::ClientPreferences prefs) {
  auto saved = vesk_client::prefs::save_client_preferences(prefs);
  if (!saved) return std::unexpected(core_error_message(std::move(saved).error()));
  return fmt::format("Saved preferences to {}", saved->string());
}

CommandResult<vesk_client::records::DiffToolConfig> diff_tool_preset_config(std::string name,
                                                                            std::optional<std::string> binary) {
  // A view into binary, which is a by-value parameter and so outlives the call below. An absent
  // binary is passed on as nullopt.
  std::optional<std::string_view> override_binary;
  if (binary) override_binary = *binary;
  return command_result(vesk_client::difftool::diff_tool_preset(name, override_binary));
}

// The strings are moved out of the parsed record, which is not used afterwards.
CommandResult<InvitePreview> parse_invite_for_form(std::string link) {
  auto parsed = vesk_client::ops::parse_invite_link_record(link);
  if (!parsed) return std::unexpected(core_error_message(std::move(parsed).error()));
  auto& p = *parsed;
  // The members are filled by position and most are strings, so two swapped ones could still
  // compile. Keep this order in step with InvitePreview.
  return InvitePreview{std::move(p.server_url),      std::move(p.repo_slug),        std::move(p.default_branch),
                       std::move(p.tls_cert_sha256), std::move(p.workspace_preset), std::move(p.suggested_role),
                       std::move(p.label),           p.expires_at_utc};
}

// Fails in two places: when the rules do not load, and when the access level for this user and
// path cannot be worked out.
CommandResult<PathAccessSimulation> simulate_path_access(std::string rules, std::string user, std::string path) {
  auto loaded = vesk_authz::load_authz(rules);
  if (!loaded) return std::unexpected(core_error_message(std::move(loaded).error()));
  // The level is turned into flags by position: read, lock, shelve, write, admin. A level that can
  // read and lock but not write starts true, true, true, false.
  auto level = loaded->access_for(user, path);
  if (!level) return std::unexpected(core_error_message(std::move(level).error()));
  // Shelving asks what locking asks.
  return PathAccessSimulation{std::string(level->as_str()), level->can_read(),  level->can_lock(),
                              level->can_lock(),            level->can_write(), level->is_admin()};
}

CommandResult<vesk_client::workspace::StatusSummary> classify_entries_for_ui(std::string root,
                                                                            std::optional<std::string> scope) {
  return command_result(vesk_client::workspace::classify_entries(fs::path(std::move(root)), scope));
}

// Two characters for each byte, so 64 in all.
std::string hex_lower(const std::array<std::uint8_t, 32>& digest) {
  return vesk_client::updater::to_hex(std::span<const std::uint8_t>(digest));
}

// Runs the install on the calling thread and returns when it is done, with the error report
// flattened to text.
CommandResult<shell::ShellActionResult> shell_install_blocking(bool restart_explorer, bool essential_overlays) {
  auto done = shell::shell_install(restart_explorer, essential_overlays);
  if (!done) return std::unexpected(error_report_message(std::move(done).error()));
  return std::move(*done);
}

// Uninstalling has no error path: the plain result converts to a successful CommandResult, which
// gives it the same return type as the install.
CommandResult<shell::ShellActionResult> shell_uninstall_blocking(bool restart_explorer) {
  return shell::shell_uninstall(restart_explorer);
}

shell::ShellStatus shell_status_thunk() { return shell::shell_status(); }

}  // namespace vesk_client_ui::commands
