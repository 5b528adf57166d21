#pragma once
// Opening one of the desktop client's dialogs on the selection: where the
// client program is, its command line under a byte budget, and the targets
// file that carries the whole selection when the command line cannot.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_shell_ext::client_launch {

inline constexpr std::string_view kClientExeName = "vesk-client.exe";
inline constexpr std::string_view kTargetsFileVariable = "VESK_TARGETS_FILE";
inline constexpr std::size_t kCommandLineBudget = 24'000;

// The client program: next to this library, else under the user's data
// folder (where the client installs itself), else the bare name for the
// program search (which never looks in the current folder).
[[nodiscard]] std::filesystem::path find_client_exe();

// The "--dialog=" argument and as many "--target=" arguments as fit the
// budget, in selection order; and whether the selection needs a file.
struct CommandLine {
  std::vector<std::string> args;
  bool needs_targets_file = false;
};
[[nodiscard]] CommandLine plan_command_line(std::string_view dialog_cmd, std::span<const std::string> paths);

// The per-user folder of the targets files, made private on first use.
[[nodiscard]] std::expected<std::filesystem::path, std::string> targets_folder();

// A new targets file holding the paths (UTF-8, one "\n" between two, none at
// the end), named after this process and the next counter value. A file or
// link already at that name is removed first and the new one is made
// exclusively, so no link is ever followed.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_targets_file(std::span<const std::string> paths);

// Starts the client on the dialog and the selection and forgets it. On
// failure the message to show ("Failed to launch ..." or the targets file's
// failure) and no targets file left behind.
[[nodiscard]] std::expected<void, std::string> launch_client(std::string_view dialog_cmd,
                                                             std::span<const std::string> paths);

}  // namespace vesk_shell_ext::client_launch
