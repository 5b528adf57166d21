#pragma once
// Commit and amend of a workspace's changes, and the notice to the
// file-system agent that paths changed.
//
//   ops::CommitOptions o;
//   o.message = "Hero pass";
//   auto outcome = co_await ops::commit_changelist(runtime, root, std::move(o));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/oplog_records.hpp"

namespace vesk_client::ops {

inline constexpr std::chrono::milliseconds kNotifyStatusBound{35};

inline constexpr const char* kAmendInitialRevision =
    "Cannot amend initial revision r0; create r1 with a normal commit first";
inline constexpr const char* kResolveConflictFirst = "Resolve conflict before committing";
inline constexpr const char* kTrackedFileMissingOnCommit =
    "Tracked file is missing on disk; run `vesk reconcile` or `vesk rm` to delete it, or `vesk revert` to restore it";
inline constexpr const char* kNothingToAmend = "Nothing to amend: modify files or provide a new commit message (-m)";
inline constexpr const char* kNothingToCommit = "Nothing modified or scheduled to commit";

struct CommitOptions {
  std::optional<std::uint64_t> push_option;  // the push's interrupt_after, handed through
  std::vector<std::uint64_t> parent_revs;    // extra parents (a merge passes the merged revision)
  std::optional<std::string> message;        // trimmed; none counts as empty
  std::optional<std::string> changelist;     // only entries of this changelist id
  std::optional<std::vector<std::string>> paths;  // local paths; an empty list filters nothing
  bool amend = false;
  bool keep_locks = false;
};

struct CommitOutcome {
  std::string hook_output;
  std::vector<std::string> committed_paths;  // workspace paths, in status order
  std::string new_root_node_rev_id;          // 64 hex digits; zeros when the server sent no root
  std::uint64_t new_rev = 0;
  std::uint32_t amend_count = 0;
};

// True when the workspace path is selected by the filter: some given path
// is empty, equal to it, or a folder above it.
[[nodiscard]] bool commit_path_selected(std::string_view path, const std::vector<std::string>& filter);

// Refusals come before any server contact; once the server made the
// revision the workspace database follows it, then one operation-log
// record, then (without a filter) the agent is told.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<CommitOutcome>> commit_changelist(
    runtime::Runtime& runtime, std::filesystem::path root, CommitOptions options,
    transport::Transport& transport = transport::Transport::process());

// Tells the file-system agent that the paths (workspace-relative; none:
// the whole workspace) changed. Waits at most kNotifyStatusBound and ignores
// every outcome.
runtime::Task<void> notify_status_paths(std::filesystem::path root, std::vector<std::string> paths);

// The command an undo or redo record reverses, as the history shows it: the
// reversed operation's own command text, else (an ordinary record, or the
// reversed one no longer readable) the record's own.
[[nodiscard]] std::string describe_reversed_operation(const std::filesystem::path& root,
                                                      const vesk_core::oplog_records::WorkspaceOperation& operation);

}  // namespace vesk_client::ops
