#pragma once
// Scheduling new files, folders and links for addition ("vesk add").
//
// Each given path is walked (links not followed, a folder before its
// contents); what the ignore rules leave gets an entry scheduled "added",
// and so does every untracked ancestor folder, before its contents. New
// entries receive the properties of the inherited "vesk:auto-props" rules.
// The state changes in memory only; the hooks save it whole and record the
// operation with its before and after snapshots, in that order, so an error
// before the save leaves the workspace as it was.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

inline constexpr std::string_view kAddCommandText = "vesk add";

struct AddFilesHooks {
  // The full save of the workspace state (unset: nothing is saved).
  std::function<CoreResult<void>(const WorkspaceState&)> save_state;
  // Records the operation in the operation log (unset: nothing is recorded).
  std::function<CoreResult<void>(std::string_view command, const WorkspaceSnapshot& before,
                                 const WorkspaceSnapshot& after)>
      record_operation;
};

// Adds the paths (absolute; a relative path is taken from the current folder
// when it exists there inside the workspace, else from the root) to `state`
// and returns the workspace-relative paths that received an entry, in the
// order added. A tracked path gets no new entry, unless a folder now stands
// where a file or link was tracked, or a file or link where a folder was:
// then a new "added" entry of what is on disk replaces the old one. `force`
// turns the ignore rules (and the ".git" exclusion) off.
// `state` changes only when the state was saved. NotFound "{path}" for a
// path where nothing exists, before anything is saved.
CoreResult<std::vector<std::string>> add_files(const std::filesystem::path& root, WorkspaceState& state,
                                               std::span<const std::filesystem::path> paths, bool force,
                                               const AddFilesHooks& hooks);

// The same for a state whose entries and manifests are in `tracked` (its
// maps are not read): the table changes in place and is put back as it was
// when the add fails or the save does; the hooks get the state with the
// table, and the snapshots in stored form.
struct TrackedAddHooks {
  std::function<CoreResult<void>(const WorkspaceState&, const TrackedTable&)> save_state;
  std::function<CoreResult<void>(std::string_view command, const EncodedSnapshot& before,
                                 const EncodedSnapshot& after)>
      record_operation;
};
CoreResult<std::vector<std::string>> add_files(const std::filesystem::path& root, WorkspaceState& state,
                                               TrackedTable& tracked, std::span<const std::filesystem::path> paths,
                                               bool force, const TrackedAddHooks& hooks);

// The ancestor folders of the workspace path `rel` (outermost first) that
// need an entry of their own before it: those with none, and those where a
// real folder now stands where a file or link was tracked. Adding files and
// the reconcile of offline work give each an "added" folder entry.
std::vector<std::string> folders_needing_entries(const std::filesystem::path& root, const WorkspaceState& state,
                                                 std::string_view rel);
std::vector<std::string> folders_needing_entries(const std::filesystem::path& root, const TrackedTable& tracked,
                                                 std::string_view rel);

// The whole "vesk add" on the workspace database of `root`: loads the state,
// adds, saves the state in full and records the operation in the log.
CoreResult<std::vector<std::string>> add_files(const std::filesystem::path& root,
                                               std::span<const std::filesystem::path> paths, bool force);

}  // namespace vesk_client::workspace
