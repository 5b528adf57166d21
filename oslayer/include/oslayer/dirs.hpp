#pragma once
// Folders: creating a folder chain, listing and removing a folder, and reading
// the process's current folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/io_error.hpp"

namespace oslayer::dirs {

// Creates the folder and every missing ancestor; an existing folder is fine,
// an existing non-folder at any level is an error.
IoResult<void> create_dir_all(const std::filesystem::path& path);

// The process's current folder (getcwd).
IoResult<std::filesystem::path> current_dir();

// One name in a folder, with the kind of the entry itself: a link is Symlink,
// whatever it points at.
struct DirEntry {
  std::filesystem::path path;  // the folder's path joined with the name
  file::FileStatus::Kind kind = file::FileStatus::Kind::Other;
};

// The entries of a folder ("." and ".." left out), in the order the file
// system lists them.
IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

// One name in a folder, with the kind of the entry itself (a link is
// Symlink), without the folder's path: for walks over many entries.
struct DirName {
  std::string name;
  file::FileStatus::Kind kind = file::FileStatus::Kind::Other;
};

// The names of a folder ("." and ".." left out), in the order the file system
// lists them; the listing's own file type where the file system gives one,
// else an lstat of the name relative to the open folder.
IoResult<std::vector<DirName>> list_names(const std::filesystem::path& dir);

// Removes a file, a link or a folder with everything inside it (links are
// removed, never followed); returns how many entries went. Nothing at the
// path removes nothing.
IoResult<std::uint64_t> remove_all(const std::filesystem::path& path);

// Removes a folder only when it is empty (a link is not followed: it fails).
IoResult<void> remove_empty_dir(const std::filesystem::path& path);

// A folder only this user may enter: it must be a folder (not a link), owned
// by this user, with mode 0700; `what` names it in the refusal ("pipe folder").
IoResult<void> check_private_dir(const std::filesystem::path& dir, std::string_view what);
// The same folder, made with mode 0700 first when it is missing.
IoResult<void> ensure_private_dir(const std::filesystem::path& dir, std::string_view what);

}  // namespace oslayer::dirs
