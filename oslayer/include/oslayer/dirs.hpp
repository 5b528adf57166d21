#pragma once
// Folders: creating a folder chain and reading the process's current folder.

#include <filesystem>

#include "oslayer/io_error.hpp"

namespace oslayer::dirs {

// Creates the folder and every missing ancestor; an existing folder is fine,
// an existing non-folder at any level is an error.
IoResult<void> create_dir_all(const std::filesystem::path& path);

// The process's current folder (getcwd).
IoResult<std::filesystem::path> current_dir();

}  // namespace oslayer::dirs
