#pragma once
// The platform's file-open and folder-picker dialogs. There is no desktop
// dialog here: a dialog returns the next scripted answer (tests), else
// nothing, as when the user cancels.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oslayer::dialogs {

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // "png", "tga"
};

// The chosen files (one at most unless `multiple`); empty when cancelled.
std::vector<std::filesystem::path> pick_files(std::string_view title,
                                              const std::optional<std::filesystem::path>& initial_dir,
                                              const std::vector<FileFilter>& filters, bool multiple);
std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& initial_dir);

// The answers the next dialogs give, oldest first (an empty list answers
// one dialog with a cancel).
void script_answers(std::vector<std::vector<std::filesystem::path>> answers);
// The next scripted answer, counted as a dialog shown; empty is a cancel.
// The window layer's file dialog answers from here too.
std::vector<std::filesystem::path> take_next_answer();
// How many dialogs were shown since the last call.
std::size_t take_shown_count();

}  // namespace oslayer::dialogs
