#pragma once
// The small synchronous calls the screens and blocking tasks make directly:
// starting the agent, writing an ignore preset, the client preferences and
// the diff-tool presets, the invite preview of the join forms, the
// access-rule sandbox, the offline classification and the hex digest text.
// Each wraps one operation and hands back its value or one error text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/shell/shell_actions.hpp"
#include "vesk-client-ui/shell/shell_status.hpp"
#include "vesk-client/records/difftool_config.hpp"
#include "vesk-client/records/prefs.hpp"
#include "vesk-client/workspace/status.hpp"

namespace vesk_client_ui::commands {

// ---- the agent ------------------------------------------------------------------

// The agent's program: the one beside the client, else this name on PATH.
inline constexpr const char* kAgentProgramName = "vesk.exe";

// Starts "vesk.exe agent start" detached, its standard streams on /dev/null:
// the "vesk.exe" beside the running client when that is a regular file, else
// the bare name through PATH (never through the current folder).
// "Started Vesk VFS Agent in background.", or "Failed starting VFS agent via
// `{program}`: {system error}".
[[nodiscard]] CommandResult<std::string> start_vfs_agent();
// The same with the client's folder given (none: unknown).
[[nodiscard]] CommandResult<std::string> start_vfs_agent(const std::optional<std::filesystem::path>& client_dir);

// ---- presets and preferences ---------------------------------------------------------

// Replaces `{root}/.veskignore` atomically with the preset's ignore text:
// "Applied `{preset}` .veskignore preset to {path}", or the write error's
// text with the old file kept.
[[nodiscard]] CommandResult<std::string> apply_ignore_preset(std::string root, std::string preset);

// The saved client preferences, or the defaults; never fails.
[[nodiscard]] vesk_client::records::ClientPreferences load_preferences_for_ui();
// "Saved preferences to {path}", or the write error's text.
[[nodiscard]] CommandResult<std::string> save_preferences_for_ui(vesk_client::records::ClientPreferences prefs);

// The named diff-tool preset, saved as the diff-tool settings (a non-blank
// binary replaces the preset's own).
[[nodiscard]] CommandResult<vesk_client::records::DiffToolConfig> diff_tool_preset_config(
    std::string name, std::optional<std::string> binary);

// ---- the join forms -------------------------------------------------------------------

// What the register-by-invite and join-by-invite forms show of an invite
// link, in the payload's order. The link's authentication code is not
// checked: only the server can.
struct InvitePreview {
  std::string server_url;
  std::string repo_slug;
  std::string default_branch;
  std::string tls_cert_sha256;
  std::string workspace_preset;
  std::string suggested_role;
  std::string label;
  std::int64_t expires_at_utc = 0;
  friend bool operator==(const InvitePreview&, const InvitePreview&) = default;
};

[[nodiscard]] CommandResult<InvitePreview> parse_invite_for_form(std::string link);

// ---- the access-rule sandbox -----------------------------------------------------------

struct PathAccessSimulation {
  std::string effective;  // "-", "r", "rls", "rwl" or "rwla"
  bool can_read = false;
  bool can_lock = false;
  bool can_shelve = false;  // the lock rule: "rls" or higher
  bool can_write = false;
  bool is_admin = false;
  friend bool operator==(const PathAccessSimulation&, const PathAccessSimulation&) = default;
};

// The level `user` gets on `path` under the rules text being edited; the
// text's parse error (shown under "Policy Syntax Error") or a path without a
// repository form fails. Neither the user nor the path is trimmed here.
[[nodiscard]] CommandResult<PathAccessSimulation> simulate_path_access(std::string rules, std::string user,
                                                                       std::string path);

// ---- the offline scan -------------------------------------------------------------------

// The reconcile's classification of the workspace at `root` (blocking).
[[nodiscard]] CommandResult<vesk_client::workspace::StatusSummary> classify_entries_for_ui(
    std::string root, std::optional<std::string> scope);

// ---- the shell extension (blocking pool) ------------------------------------------------

// shell_install and shell_uninstall with the flags as given; a failure is
// only its outermost message, which is what the screens show.
[[nodiscard]] CommandResult<shell::ShellActionResult> shell_install_blocking(bool restart_explorer,
                                                                             bool essential_overlays);
[[nodiscard]] CommandResult<shell::ShellActionResult> shell_uninstall_blocking(bool restart_explorer);
[[nodiscard]] shell::ShellStatus shell_status_thunk();

// ---- the update download ---------------------------------------------------------------

// 64 lower-case hex digits.
[[nodiscard]] std::string hex_lower(const std::array<std::uint8_t, 32>& digest);

}  // namespace vesk_client_ui::commands
