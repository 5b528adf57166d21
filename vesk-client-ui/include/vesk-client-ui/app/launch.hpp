#pragma once
// What the program entry prepares before the window exists: the targets
// (command line, then the shell's hand-over file), the first workspace, the
// window of the mode (full client or a focused dialog) and its options, and
// the folders the client proposes and keeps its UI memory in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-welmo-common/studio/prefs.hpp"
#include "welmo/run_options.hpp"

namespace vesk_client_ui::app {

// What ClientApp::make starts from; the application keeps it whole.
struct LaunchOptions {
  std::vector<std::string> targets;            // command line, then the new lines of the targets file
  std::string locale = "en";
  std::optional<std::string> dialog;           // as given (not upper-cased); none: the full client
  std::optional<std::string> first_target;     // a copy of targets.front()
  std::optional<std::string> workspace_root;   // resolve_initial_workspace(first_target)
};

// The file the shell hands many targets over in, one per line.
inline constexpr std::string_view kTargetsFileVariable = "VESK_TARGETS_FILE";

// `targets` followed by the targets file's lines: each trimmed of Unicode
// white space, empty ones and ones already listed (byte for byte) skipped.
// The file is deleted once read, also when it could not be read or is not
// UTF-8 (then nothing is added). A variable that is unset, not Unicode or
// blank leaves everything alone.
[[nodiscard]] std::vector<std::string> collect_targets(std::vector<std::string> targets);

// The targets with every relative path made absolute against `base` (the
// folder the command line was given in), once, before anything reads them:
// every later use (the workspace it opens, a dialog's listing and its
// changes) then names the same file. Absolute paths, links of a scheme
// ("vesk://join/...") and empty texts stay as they are.
[[nodiscard]] std::vector<std::string> absolute_targets(std::vector<std::string> targets,
                                                        const std::filesystem::path& base);

// The targets of a start as the program takes them: collect_targets, then
// absolute_targets against the current folder (as they are when that cannot
// be read).
[[nodiscard]] std::vector<std::string> launch_targets(std::vector<std::string> targets);

// The root of the workspace the window opens first: the workspace holding
// `first_target`, else the one holding the current folder, else the first
// registered workspace; none when there is no such workspace. As display
// text (invalid UTF-8 becomes U+FFFD).
[[nodiscard]] std::optional<std::string> resolve_initial_workspace(const std::optional<std::string>& first_target);

// The launch record of a parsed command line's targets and dialog.
[[nodiscard]] LaunchOptions make_launch_options(std::vector<std::string> targets, std::optional<std::string> dialog,
                                                std::optional<std::string> workspace_root);

// The window of a mode.
struct WindowMode {
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::string_view memory_file;
};

inline constexpr std::string_view kFullClientTitle = "Vesk Client";
inline constexpr std::string_view kMemoryFile = "client-ui.ini";
inline constexpr std::string_view kDialogMemoryFile = "client-dialog-ui.ini";
inline constexpr std::string_view kWindowStateKey = "window";

// "Vesk Client" 1360 x 860 (at least 980 x 640), or for a dialog "Vesk — "
// with the kind's ASCII letters upper-cased, 760 x 600 (at least 560 x 440).
[[nodiscard]] WindowMode window_mode(const std::optional<std::string>& dialog);

// "Vesk" in the local application-data folder ("." when that is unknown):
// the UI memory files live there, wherever VESK_CONFIG_DIR points.
[[nodiscard]] std::filesystem::path ui_memory_dir();

// The run options of the window: WindowOptions::from_env, then the mode's
// title and sizes, the backdrop and theme of the UI preferences (theme 1
// when light, plus 2 when high-contrast; a dark frame unless light), the UI
// memory file under its "window" key, the client-drawn frame with the
// native maximise button, the deferred GPU renderer, and the icon.
[[nodiscard]] welmo::run_options::WindowOptions client_window_options(
    const WindowMode& mode, const vesk_welmo_common::studio::VeskUiPrefs& prefs,
    const std::filesystem::path& memory_file, std::optional<welmo::run_options::WindowIcon> icon);

// Where new workspaces are proposed: "VeskWorkspaces" in the profile
// folder, else in Documents, else in "."; computed only, never created.
[[nodiscard]] std::filesystem::path default_workspaces_dir();

}  // namespace vesk_client_ui::app
