#pragma once
// The workspace root and the three forms of a file's location:
//   local path          on disk, absolute or relative to the current folder
//   workspace-relative  "art/hero.psd": '/' between segments, no leading '/', "" = the root
//   repository path     "/art/hero.psd": leading '/', every segment validated
//
// Windows-form texts ("\\?\C:\ws", "C:\ws\art", "\\server\share\ws") are
// understood as text: drive letters and share names are path prefixes and both
// '\' and '/' separate names. They name nothing on this platform, so they are
// canonicalised lexically and never looked up on disk.

#include <filesystem>
#include <string>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreResult;

// The workspace metadata folder and the database file that marks a root.
inline constexpr const char* kMetadataDirName = ".vesk";
inline constexpr const char* kWorkspaceDbFileName = "workspace.mdb";

// The nearest folder at or above `start` that holds ".vesk/workspace.mdb".
// NotFound "Not inside a Vesk workspace (from {start})".
CoreResult<std::filesystem::path> find_workspace_root(std::string_view start);

// The local path of a workspace-relative path (not validated). The relative
// text is appended below the root even when it starts with a separator.
std::filesystem::path workspace_abs_path(const std::filesystem::path& root, std::string_view rel);

// The workspace-relative path of a local path; a different letter case of the
// drive or folder names is accepted. InvalidPath
// "Path '{local}' is outside workspace '{root}'" (both canonical).
CoreResult<std::string> local_to_repo_path(const std::filesystem::path& root, std::string_view local);

// Whether the text is an absolute path in its own form ("C:\x",
// "\\server\share\x", "/x"), read lexically.
bool is_absolute_path_text(std::string_view text);

// Whether the names of `root` begin those of `path`, compared exactly and
// lexically in the texts' own forms (a Windows-form text never lies under a
// native one); nothing is looked up on disk.
bool path_begins_with(std::string_view path, std::string_view root);

// "/" followed by the validated segments; empty pieces are skipped.
CoreResult<std::string> normalize_rel_path(std::string_view rel);

// "\\?\UNC\server\share\x" -> "\\server\share\x", "\\?\C:\x" -> "C:\x".
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The canonical form of a path that need not exist: folded lexically, then
// resolved through its deepest existing ancestor.
std::filesystem::path weak_canonicalize(const std::filesystem::path& path);

}  // namespace vesk_client::workspace
