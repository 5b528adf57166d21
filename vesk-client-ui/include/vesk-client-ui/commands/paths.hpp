#pragma once
// How the path texts the screens and the shell hand to a command become
// local paths. Windows-form texts ("C:\ws\a.png", "\\server\share\a") are
// read lexically, as workspace/paths.hpp does: they name nothing here.
//
// On this platform a repository path ("/art/a.png") and an absolute local
// path look alike: a "/" text that lies under the workspace root is local,
// any other "/" text is a repository path.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vesk_client_ui::commands {

// The local path of a target given by a screen or the shell:
//   blank (after trimming) or "/"                 the root
//   "\\..." or "//...", or a drive letter and ":"  unchanged
//   one leading "/" or "\"                        unchanged when it lies under
//                                                 the root, else the rest is a
//                                                 repository path
//   an absolute path                               unchanged
//   anything else                                  a repository path
// A repository path is joined below the root with the root's separator
// (workspace::workspace_abs_path). Never fails; never touches the disk.
[[nodiscard]] std::filesystem::path normalize_target_path(const std::filesystem::path& root, std::string_view target);

// The separator a plain join writes.
enum class PathStyle : std::uint8_t {
  Windows,  // "\": every "/" of the text becomes "\"
  Native,   // "/"
};

// The plain join of a commit or shelve path: the text below the root, unless
// the text is itself absolute, which replaces the root as path joining does.
[[nodiscard]] std::filesystem::path join_plain_path(const std::filesystem::path& root, std::string_view text,
                                                    PathStyle style = PathStyle::Native);

}  // namespace vesk_client_ui::commands
