#pragma once
// What the Changes screen's diff viewer and the conflicts workbench show,
// from local state alone (workspace database, chunk store, files): the
// server is never contacted. Both are blocking calls for the runtime's pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client-ui/commands/mod.hpp"

namespace vesk_client_ui::commands {

// Neither side of a local diff is read beyond this size.
inline constexpr std::uint64_t kLocalDiffMaxBytes = 2 * 1024 * 1024;

// The unified diff of a tracked file's base content (rebuilt from the local
// chunk store) against its working copy, labelled "a/{path} (r{base})" and
// "b/{path} (working)", or a one-line bracketed notice:
//   a working copy over 2 MiB         "[File '{}' is {:.2f} MiB — open in external diff tool for large files]"
//   a base that cannot be rebuilt     "[Base of '{}' (r{}) is not available locally — open in external diff tool]"
//     here (over 2 MiB, two-level, a chunk missing or unreadable)
//   neither side has content          "[No local diff available for '{}']"
//   no text diff (equal, binary,      "[Binary or unchanged text content: baseline {} bytes -> working {} bytes]"
//     not UTF-8)
// `path` is the repository-relative path; "\" is read as "/". A path without
// a base is a new file (every line added), a missing working copy a removed
// one. Errors: the store or state, and reading the working copy.
[[nodiscard]] CommandResult<std::string> local_diff_for_ui(std::string root, std::string path);

// One conflicted file of the workbench. The three copies are present exactly
// when has_side_files is.
struct ConflictRow {
  std::optional<std::uint64_t> base_rev;  // from the side files' meta.json
  std::string path;                       // the entry's workspace path
  std::string merge_tool;                 // the preferences' tool for the extension, else the default one
  std::string local_path;                 // the working copy
  std::optional<std::string> base_copy;
  std::optional<std::string> local_copy;
  std::optional<std::string> remote_copy;
  bool has_side_files = false;  // a complete side-file set was found
  bool has_markers = false;     // the working copy is UTF-8 text that still holds a conflict marker line
  friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
};

// The entries that are "conflicted" or have a complete side-file set, in the
// order of the entry table (by path). An incomplete or unreadable side-file
// set is no error: the entry is listed without copies.
[[nodiscard]] CommandResult<std::vector<ConflictRow>> list_conflicts_for_ui(std::string root);

}  // namespace vesk_client_ui::commands
