#include "vesk-client-ui/shell/shell_status.hpp"

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "vesk-client/shell/integration.hpp"
#include "vesk-core/shell_registration.hpp"

namespace vesk_client_ui::shell {

std::filesystem::path shell_install_dir() {
  if (std::optional<std::string> dir = oslayer::env::unicode_variable("VESK_CONFIG_DIR"))
    return std::filesystem::path(*dir);
  const std::filesystem::path local = oslayer::env::local_app_data();
  if (local.empty()) return std::filesystem::path(".") / kInstallFolderName;
  return local / kInstallFolderName;
}

std::filesystem::path shell_bin_dir() { return shell_install_dir() / kBinFolderName; }
std::filesystem::path shell_icons_dir() { return shell_install_dir() / kIconsFolderName; }
std::filesystem::path shell_library_path() { return shell_bin_dir() / kLibraryName; }

ShellStatus shell_status() {
  ShellStatus status;
  const std::filesystem::path library = shell_library_path();
  status.dll_path = library.string();
  status.icons_dir = shell_icons_dir().string();
  if (auto meta = oslayer::file::status(library); meta && meta->exists()) {
    status.dll_exists = true;
    status.dll_size_bytes = meta->size;
  }
  // The files' handler key stands for the registration's context menu.
  status.registry_context_menu_ok =
      vesk_client::shell::shell_integration_installed(vesk_core::shell_registration::kContextMenuHandlerKeys[0]);
  status.registry_overlays_count = vesk_client::shell::installed_overlay_count();
  const bool overlays_ok = status.registry_overlays_count == vesk_core::shell_registration::kEssentialOverlayCount ||
                           status.registry_overlays_count == vesk_core::shell_registration::kOverlays.size();
  status.installed = status.registry_context_menu_ok && status.dll_exists && overlays_ok;
  return status;
}

}  // namespace vesk_client_ui::shell
