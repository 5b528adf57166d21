#pragma once
// Paths the server sends, made safe to join to a workspace root.
//
// A server path is trimmed of Unicode white space and of "/" at both ends,
// then must already be a plain relative path in normal form: it passes the
// repository-path rules and equals its normal form without the leading "/".
// So "..", NUL, ":", reserved device names, a backslash, an empty or a "."
// segment are refused rather than reinterpreted, and no segment may name
// the workspace metadata folder (see names_metadata_dir): a ".vesk" below the
// root would make its folder a workspace of the server's choosing.
// Right before each disk change the caller asks server_path_target, which
// refuses a path whose existing names below the root include a symbolic link.
// Every refusal is InvalidPath and quotes the path as sent.

#include <filesystem>
#include <string>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreResult;

// Whether a file name opens the workspace metadata folder where workspaces
// live: names compare after full Unicode case folding (".veſk", ".vesK" with
// the Kelvin sign), trailing dots and spaces are dropped, and the folder's
// short (8.3) names ("VESK~1") open it too.
[[nodiscard]] bool names_metadata_dir(std::string_view segment);

// Unicode white space, then "/" removed at both ends; "" means the root.
[[nodiscard]] std::string_view trim_repo_path(std::string_view server_path);

// The workspace-relative path of a server path ("" for the root, which the
// callers skip). InvalidPath "Refused server path '{}'" (not in normal form)
// or "Server path '{}' names the workspace metadata folder".
[[nodiscard]] CoreResult<std::string> server_rel_path(std::string_view server_path);

// A checked path in the normal form of a repository path, as entries keep
// it and requests carry it: "/" and the segments. The server may name its
// paths without the leading "/", and entries stored by older clients may
// lack it; it is added, and nothing else changes (the path is checked
// already).
[[nodiscard]] std::string repo_path_form(std::string_view path);

// Whether the disk change acts on what the last name leads to (a folder
// created, a flag set, a file removed) or puts something new in its place
// (a rename over it, a new link), which never follows a link there.
enum class LastName : std::uint8_t { Followed, Replaced };

// The local path of a checked relative path, refused when an existing name
// below `root` on the way is a symbolic link (even one that stays inside).
[[nodiscard]] CoreResult<std::filesystem::path> server_path_target(const std::filesystem::path& root,
                                                                   std::string_view rel,
                                                                   LastName last = LastName::Followed);

}  // namespace vesk_client::workspace
