#pragma once
// Jobs handed to the operating system: the file and folder dialogs, a
// terminal in a folder, a web page in the default browser, a file or folder
// in Explorer. Programs are started directly with argument vectors (never a
// shell) and found on PATH only; nothing waits for them. Failures are the
// texts the screens show.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/dialogs.hpp"
#include "vesk-client/shell/integration.hpp"

namespace vesk_client::shell {

using ActionResult = oslayer::Result<void, std::string>;

// WELMO_HEADLESS is exactly "1", or an argument of the program is exactly
// "--headless": no window, no dialogs.
bool is_headless();

// None when cancelled or headless.
std::optional<std::filesystem::path> pick_file_dialog(std::string_view title,
                                                      const std::optional<std::filesystem::path>& initial_dir,
                                                      const std::vector<oslayer::dialogs::FileFilter>& filters);
std::optional<std::filesystem::path> pick_folder_dialog(std::string_view title,
                                                        const std::optional<std::filesystem::path>& initial_dir);

// "wt.exe -d {folder}", else PowerShell with Set-Location; a file's folder
// stands for the file.
ActionResult open_terminal(const std::filesystem::path& dir);
// Only "https://" and "http://" (lower case), no control or quote characters.
ActionResult open_url(std::string_view url);
// "explorer /select,{file}" or "explorer {folder}".
ActionResult open_in_explorer(const std::filesystem::path& path);

}  // namespace vesk_client::shell
