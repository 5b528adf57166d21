#pragma once
// The system's common file-open dialog, in file or folder mode. It is modal
// to the application's main window and blocks the UI thread until the user
// closes it; the Shell pumps messages meanwhile. Every failure, like a
// cancel, gives an empty list. Headless runs never get here: the
// application's wrappers skip the dialog.

#include <optional>
#include <string>
#include <vector>

namespace welmo_platform::win32::file_dialog {

// A display name and its extensions, each with or without leading dots
// ("png", ".png"). The dialog shows the filters in order and starts with
// the first; one without extensions is not shown.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The dialog's filter pattern of one filter ("*.png;*.jpg"); empty when it
// has no extensions.
[[nodiscard]] std::string filter_pattern(const FileFilter& filter);

// The chosen paths in the Shell's order; empty when cancelled or failed.
[[nodiscard]] std::vector<std::string> show_file_dialog(const std::string& title,
                                                        const std::optional<std::string>& initial_folder,
                                                        const std::vector<FileFilter>& filters, bool allow_multiple,
                                                        bool pick_folders);
[[nodiscard]] std::vector<std::string> pick_file_paths(const std::string& title,
                                                       const std::optional<std::string>& initial_folder,
                                                       const std::vector<FileFilter>& filters, bool allow_multiple);
[[nodiscard]] std::optional<std::string> pick_files(const std::string& title,
                                                    const std::optional<std::string>& initial_folder,
                                                    const std::vector<FileFilter>& filters);
[[nodiscard]] std::optional<std::string> pick_folder(const std::string& title,
                                                     const std::optional<std::string>& initial_folder);

}  // namespace welmo_platform::win32::file_dialog
