#pragma once
// Where the shell extension is installed for the current user and whether
// its registration is complete. Queried on the UI thread at start-up (file
// metadata and registry reads only) and by the `shell status` subcommand.

#include <filesystem>

#include "vesk-client-ui/ui/shell_status.hpp"

namespace vesk_client_ui::shell {

using ui::ShellStatus;

inline constexpr std::string_view kInstallFolderName = "Vesk";
inline constexpr std::string_view kBinFolderName = "bin";
inline constexpr std::string_view kIconsFolderName = "icons";
inline constexpr std::string_view kLibraryName = "vesk-shell.dll";

// VESK_CONFIG_DIR as given when it is set to valid Unicode (even empty: the
// working folder), else the local application-data folder's "Vesk", else
// "./Vesk".
[[nodiscard]] std::filesystem::path shell_install_dir();
[[nodiscard]] std::filesystem::path shell_bin_dir();
[[nodiscard]] std::filesystem::path shell_icons_dir();
[[nodiscard]] std::filesystem::path shell_library_path();

// The library's metadata and the registry keys; every failure is a field.
[[nodiscard]] ShellStatus shell_status();

}  // namespace vesk_client_ui::shell
