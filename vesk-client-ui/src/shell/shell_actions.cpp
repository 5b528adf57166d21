#include "vesk-client-ui/shell/shell_actions.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/process.hpp"
#include "vesk-client-ui/shell/overlay_icons.hpp"
#include "vesk-client/shell/integration.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client_ui::shell {

namespace {

namespace fs = std::filesystem;
using commands::ErrorReport;

std::string shown_path(const fs::path& path) { return vesk_core::codec::utf8::to_lossy(path.native()); }

bool file_present(const fs::path& path) {
  auto meta = oslayer::file::status(path);
  return meta && meta->exists();
}

ErrorReport install_error(std::string message, std::string cause) { return {std::move(message), {std::move(cause)}}; }

// Relative to the current folder when the root is: the registration must
// never name a path that Explorer would resolve against a folder of its own.
std::expected<fs::path, ErrorReport> absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path.lexically_normal();
  auto cwd = oslayer::dirs::current_dir();
  if (!cwd)
    return std::unexpected(
        install_error(fmt::format("Failed to resolve the shell extension path '{}'", shown_path(path)),
                      commands::io_error_message(cwd.error())));
  return (*cwd / path).lexically_normal();
}

// The library in place of a set-aside one: written beside it under a
// temporary name and renamed, so the path holds the old library or the new
// one, never a part of either. When the new one cannot be written, the one
// set aside for it goes back.
std::expected<void, ErrorReport> write_library(const ShellInstallLayout& layout, bool set_aside) {
  auto written = vesk_core::fs_atomic::write_file_atomic(layout.library, embedded_shell_library(), false);
  if (written) return {};
  if (set_aside && !file_present(layout.library))
    (void)oslayer::file::rename_replace(layout.set_aside_library, layout.library);
  return std::unexpected(
      install_error(fmt::format("Failed to write the shell extension library '{}'", shown_path(layout.library)),
                    commands::core_error_message(std::move(written).error())));
}

// The running program copied to where the extension starts it from; skipped
// when this is that copy or the program cannot be found or read.
void copy_client(const ShellInstallLayout& layout) {
  auto exe = oslayer::env::current_exe();
  if (!exe) return;
  auto target = absolute_path(layout.client_copy);
  if (!target || exe->lexically_normal() == *target) return;
  auto source = oslayer::file::File::open(*exe, oslayer::file::OpenMode::ReadOnly);
  if (!source) return;
  auto bytes = source->read_to_end();
  if (!bytes) return;
  (void)vesk_core::fs_atomic::write_program_atomic(layout.client_copy, *bytes);
}

}  // namespace

ShellInstallLayout ShellInstallLayout::at(const fs::path& root) {
  ShellInstallLayout layout;
  layout.bin_dir = root / kBinFolderName;
  layout.icons_dir = root / kIconsFolderName;
  layout.library = layout.bin_dir / kLibraryName;
  layout.set_aside_library = layout.bin_dir / kSetAsideLibraryName;
  layout.client_copy = layout.bin_dir / kClientCopyName;
  return layout;
}

std::expected<ShellActionResult, ErrorReport> shell_install_at(const fs::path& root, bool restart,
                                                               bool essential_overlays) {
  const ShellInstallLayout layout = ShellInstallLayout::at(root);
  for (const fs::path& dir : {layout.bin_dir, layout.icons_dir}) {
    if (auto made = oslayer::dirs::create_dir_all(dir); !made)
      return std::unexpected(install_error(fmt::format("Failed to create the folder '{}'", shown_path(dir)),
                                           commands::io_error_message(made.error())));
  }
  // All nine, also for the essential registration: the extension loads
  // them by name.
  for (std::size_t slot = 0; slot < kOverlayIcons.size(); ++slot) {
    const fs::path path = layout.icons_dir / kOverlayIcons[slot].file_name;
    if (auto written = vesk_core::fs_atomic::write_file_atomic(path, overlay_icon_file(slot), false); !written)
      return std::unexpected(install_error(fmt::format("Failed to write the overlay icon '{}'", shown_path(path)),
                                           commands::core_error_message(std::move(written).error())));
  }
  for (std::string_view name : kLegacyIconNames) (void)oslayer::file::remove_file(layout.icons_dir / name);
  for (std::string_view name : kLegacyBinNames) (void)oslayer::file::remove_file(layout.bin_dir / name);

  // A library Explorer has loaded can be moved away but not replaced.
  bool set_aside = false;
  if (file_present(layout.library)) {
    (void)oslayer::file::remove_file(layout.set_aside_library);
    set_aside = static_cast<bool>(oslayer::file::rename_replace(layout.library, layout.set_aside_library));
  }
  if (auto written = write_library(layout, set_aside); !written) return std::unexpected(std::move(written).error());

  copy_client(layout);

  auto registered_path = absolute_path(layout.library);
  if (!registered_path) return std::unexpected(std::move(registered_path).error());
  if (auto registered = vesk_client::shell::install_shell_integration(shown_path(*registered_path), essential_overlays);
      !registered)
    return std::unexpected(install_error("Failed to register the shell extension", std::move(registered).error()));

  if (restart) restart_explorer();
  ShellActionResult result;
  result.action = "install";
  result.dll_path = shown_path(layout.library);
  result.explorer_restarted = restart;
  result.message = std::string(restart ? kInstalledRestartedMessage : kInstalledMessage);
  return result;
}

std::expected<ShellActionResult, ErrorReport> shell_install(bool restart, bool essential_overlays) {
  return shell_install_at(shell_install_dir(), restart, essential_overlays);
}

ShellActionResult shell_uninstall(bool restart) { return shell_uninstall_at(shell_install_dir(), restart); }

ShellActionResult shell_uninstall_at(const fs::path& root, bool restart) {
  const ShellInstallLayout layout = ShellInstallLayout::at(root);
  vesk_client::shell::uninstall_shell_integration();
  for (std::size_t i = 0; i < kLegacyLibraryCount; ++i)
    (void)oslayer::file::remove_file(layout.bin_dir / kLegacyBinNames[i]);
  if (file_present(layout.library) && !oslayer::file::remove_file(layout.library))
    (void)oslayer::file::rename_replace(layout.library, layout.set_aside_library);
  if (restart) restart_explorer();
  ShellActionResult result;
  result.action = "uninstall";
  result.dll_path = shown_path(layout.library);
  result.explorer_restarted = restart;
  result.message = std::string(kUninstalledMessage);
  return result;
}

void restart_explorer() {
  oslayer::process::LaunchOptions quiet;
  quiet.null_stdio = true;
  const std::vector<std::string> kill_args{"/F", "/IM", "explorer.exe"};
  if (auto taskkill = oslayer::process::Child::launch("taskkill", kill_args, quiet)) (void)taskkill->wait();
  (void)oslayer::process::launch_detached("explorer.exe", std::span<const std::string>(), quiet);
}

std::string shell_action_output(const ShellActionResult& result, bool json) {
  if (json) return vesk_core::codec::to_json(result, vesk_core::codec::JsonStyle::Pretty) + "\n";
  if (result.action == "install") return fmt::format("{} (DLL: {})\n", result.message, result.dll_path);
  return result.message + "\n";
}

std::string shell_status_output(const ShellStatus& status, bool json) {
  if (json) return vesk_core::codec::to_json(status, vesk_core::codec::JsonStyle::Pretty) + "\n";
  return fmt::format("Platform: {} | Installed: {} | DLL: {} ({} bytes) | Overlays: {} | ContextMenu: {}\n",
                     status.platform, status.installed, status.dll_path, status.dll_size_bytes,
                     status.registry_overlays_count, status.registry_context_menu_ok);
}

std::string shell_error_line(const ErrorReport& error) {
  std::string line = "Error: " + error.message;
  for (const std::string& cause : error.causes) line += ": " + cause;
  return line + "\n";
}

}  // namespace vesk_client_ui::shell
