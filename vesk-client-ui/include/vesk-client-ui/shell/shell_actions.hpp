#pragma once
// Installing and removing the Explorer shell extension for the current user
// (no elevation): the library this build carries, the nine overlay icons, a
// copy of the client for the extension to start, and the registration below
// HKEY_CURRENT_USER. Run by the `shell` subcommands and, on a blocking-pool
// thread, by the client window's shell-integration screens; running two at
// once is not supported.
//
//   auto done = shell_install_at(root, /*restart_explorer=*/false, /*essential_overlays=*/true);
//   if (!done) std::cerr << shell_error_line(done.error());
//
// Every file is written to a temporary sibling and renamed into place, so a
// failed write never leaves a torn library, icon or program where the
// registration points; a library that was set aside for the new one is put
// back when the new one cannot be written.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/shell/shell_status.hpp"
#include "vesk-core/codec/describe.hpp"

namespace vesk_client_ui::shell {

struct ShellActionResult {
  std::string action;               // "install" or "uninstall"
  bool ok = true;                   // a failure is an error instead
  std::string dll_path;             // display form
  bool explorer_restarted = false;  // the restart was asked for, whether or not it worked
  std::string message;

  friend bool operator==(const ShellActionResult&, const ShellActionResult&) = default;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ShellActionResult>("ShellActionResult", field("action", &ShellActionResult::action),
                                     field("ok", &ShellActionResult::ok),
                                     field("dll_path", &ShellActionResult::dll_path),
                                     field("explorer_restarted", &ShellActionResult::explorer_restarted),
                                     field("message", &ShellActionResult::message));
  }
};

inline constexpr std::string_view kInstalledMessage =
    "Installed Vesk shell extension per-user (HKCU). New Explorer windows pick it up automatically (or pass "
    "--restart-explorer).";
inline constexpr std::string_view kInstalledRestartedMessage =
    "Installed Vesk shell extension (HKCU) and restarted Explorer.";
inline constexpr std::string_view kUninstalledMessage = "Removed Vesk per-user HKCU shell extension entries.";

inline constexpr std::string_view kSetAsideLibraryName = "vesk-shell.dll.old";
inline constexpr std::string_view kClientCopyName = "vesk-client.exe";

// The files of an installation below its root.
struct ShellInstallLayout {
  std::filesystem::path bin_dir;
  std::filesystem::path icons_dir;
  std::filesystem::path library;            // bin/vesk-shell.dll
  std::filesystem::path set_aside_library;  // bin/vesk-shell.dll.old
  std::filesystem::path client_copy;        // bin/vesk-client.exe

  [[nodiscard]] static ShellInstallLayout at(const std::filesystem::path& root);
};

// Names earlier releases used, removed by an install. The bin folder's last
// one, the old client copy, stays on uninstall.
inline constexpr std::array<std::string_view, 9> kLegacyIconNames{
    "overlay_01_synced.ico",    "overlay_02_cloud.ico",        "overlay_03_modified.ico",
    "overlay_04_locked_me.ico", "overlay_05_locked_other.ico", "overlay_06_needs_lock.ico",
    "overlay_07_added.ico",     "overlay_08_conflicted.ico",   "overlay_09_ignored.ico",
};
inline constexpr std::array<std::string_view, 7> kLegacyBinNames{
    "vesk_shell_ext.dll", "vesk_shell_ext.dll.old", "vesk-shell-ext.dll", "vesk-shell-ext.dll.old",
    "vesk_shell.dll",     "vesk_shell.dll.old",     "vesk-gui.exe",
};
inline constexpr std::size_t kLegacyLibraryCount = 6;

// The extension library this build produced, byte for byte.
[[nodiscard]] std::span<const std::uint8_t> embedded_shell_library();

// Below `root`: the folders, the nine icons, the legacy names removed, the
// library (a present one set aside as ".old" first, an older ".old" deleted),
// the client copy (unless this process runs from it), the registration with
// the library's absolute path (5 or 9 overlays), then Explorer's restart
// when asked. Failures of the folders, an icon, the library or the
// registration end it with an error; the rest are ignored.
[[nodiscard]] std::expected<ShellActionResult, commands::ErrorReport> shell_install_at(
    const std::filesystem::path& root, bool restart_explorer, bool essential_overlays);

// The registration removed, the legacy libraries and the library deleted (a
// library that cannot be deleted is renamed to ".old"), then Explorer's
// restart when asked. Never fails; icons and the client copy stay.
[[nodiscard]] ShellActionResult shell_uninstall_at(const std::filesystem::path& root, bool restart_explorer);

// The same below shell_install_dir(): what the subcommands and the window run.
[[nodiscard]] std::expected<ShellActionResult, commands::ErrorReport> shell_install(bool restart_explorer,
                                                                                   bool essential_overlays);
[[nodiscard]] ShellActionResult shell_uninstall(bool restart_explorer);

// "taskkill /F /IM explorer.exe", awaited, then "explorer.exe", not awaited;
// either may be missing. Their output never reaches ours.
void restart_explorer();

// What the subcommands print, each ending in a line end: the record as
// pretty JSON, or "{message} (DLL: {dll_path})" for an install and the
// message for an uninstall.
[[nodiscard]] std::string shell_action_output(const ShellActionResult& result, bool json);
// The status as pretty JSON, or "Platform: {} | Installed: {} | DLL: {} ({}
// bytes) | Overlays: {} | ContextMenu: {}".
[[nodiscard]] std::string shell_status_output(const ShellStatus& status, bool json);
// "Error: " with the message and each cause, joined by ": ".
[[nodiscard]] std::string shell_error_line(const commands::ErrorReport& report);

}  // namespace vesk_client_ui::shell
