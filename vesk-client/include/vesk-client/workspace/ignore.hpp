#pragma once
// What a workspace ignores, and the properties a path inherits.
//
// `.veskignore` sits directly in the workspace root, one glob per line
// (property-glob dialect: case-sensitive, "*" and "?" cross "/"). Lines are
// trimmed of Unicode white space; empty and "#" lines are skipped. A leading
// "/" roots the line; all leading slashes are removed. A line ending in "/"
// names a folder: "build/" adds build/, build, build/**, **/build and
// **/build/**; the rooted "/build/" only the first three. A rooted glob is
// tested against the workspace-relative path only, so it matches at the root
// alone; every other glob against that path and against the bare file name.
//
// The six reserved properties ("vesk:ignore", "vesk:retention", ...) of a
// tracked entry apply to every path below it; nearer entries win.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/glob.hpp"
#include "vesk-core/props.hpp"

namespace vesk_client::workspace {

inline constexpr const char* kIgnoreFileName = ".veskignore";

// The compiled globs of one ignore file. Safe to use from many threads.
class IgnoreMatcher {
 public:
  IgnoreMatcher(vesk_core::glob::GlobSet rooted, vesk_core::glob::GlobSet anywhere)
      : rooted_(std::move(rooted)), anywhere_(std::move(anywhere)) {}

  // True when a rooted glob matches the workspace-relative path, or another
  // glob matches that path or the bare file name.
  bool matches(std::string_view rel_path, std::string_view file_name) const;
  std::size_t size() const { return rooted_.size() + anywhere_.size(); }

 private:
  vesk_core::glob::GlobSet rooted_;    // from lines that begin with "/"
  vesk_core::glob::GlobSet anywhere_;  // from every other line
};

// The globs the lines of an ignore file's text stand for, in order (before
// compiling; a glob that does not compile is dropped later).
std::vector<std::string> ignore_globs(std::string_view text);

// The matcher of an ignore text; none when no glob compiles or the set
// cannot be built.
std::optional<IgnoreMatcher> compile_ignore_text(std::string_view text);

// The matcher of `root`/.veskignore; none when the file is missing,
// unreadable, not UTF-8 or holds no usable pattern. Never fails.
std::optional<IgnoreMatcher> build_ignore_matcher(const std::filesystem::path& root);

// The reserved properties that apply to a workspace-relative path: those of
// the root entry "", then of every tracked prefix, the path's own entry last.
vesk_core::props::PropertyMap inherited_properties(const WorkspaceState& state, std::string_view rel_path);
vesk_core::props::PropertyMap inherited_properties(const TrackedTable& tracked, std::string_view rel_path);

// Every property of the path's own entry over (when `include_inherited`) its
// inherited reserved ones. `tracked` holds the loaded entries of `root`; the
// local path must lie inside the workspace (InvalidPath otherwise).
CoreResult<vesk_core::props::PropertyMap> local_path_properties(const std::filesystem::path& root,
                                                                const TrackedTable& tracked,
                                                                std::string_view local_path,
                                                                bool include_inherited);

// The same on the state loaded from the workspace database of `root` (its
// tracked rows into the compact table).
CoreResult<vesk_core::props::PropertyMap> local_path_properties(const std::filesystem::path& root,
                                                                std::string_view local_path,
                                                                bool include_inherited);

}  // namespace vesk_client::workspace
