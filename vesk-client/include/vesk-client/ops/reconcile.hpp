#pragma once
// Reconcile of offline edits: what was edited, added, deleted or moved on
// disk without the client is recorded as scheduled changes in one
// changelist, so it can be committed like any other change. Optionally the
// edited and moved files are then locked through the lock queue. Files on
// disk are never written, deleted or moved.
//
//   auto outcome = co_await ops::reconcile_workspace(root, ops::ReconcileOptions::default_view());

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vesk-client/lock_queue/retry.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kReconcileCommand = "vesk reconcile";
inline constexpr const char* kReconciledChangelistDescription = "Reconciled offline work ({})";
inline constexpr const char* kReconcileLockComment = "Reconcile auto-lock";
inline constexpr const char* kAutoLockWarning = "Auto-lock warning: {}";

// The reconcile dialog's record: `selected_paths` are the paths to
// reconcile (exact match), `include_untracked` takes new files and
// `include_missing` files gone from disk.
using ReconcileOptions = workspace::ChangelistView;

struct ReconcileOutcome {
  std::string changelist_id;
  std::vector<std::string> warnings;  // at most the one auto-lock warning
  std::uint64_t modified = 0;
  std::uint64_t added = 0;
  std::uint64_t deleted = 0;
  std::uint64_t moved = 0;
  std::uint64_t locked = 0;  // 0 when the auto-lock did not run or failed
  friend bool operator==(const ReconcileOutcome&, const ReconcileOutcome&) = default;
};

// The state after the classification is applied, and the local files the
// auto-lock is to take.
struct ReconcileApplied {
  ReconcileOutcome outcome;
  std::vector<std::filesystem::path> to_lock;
};

// Applies a classification to `state` as the options select it, in the
// order modified, moved, deleted, added. A path listed without the entry
// it needs (or, when added, with one) is passed over. The untracked folders
// a new or moved path lies in get "added" folder entries first (counted as
// added), since the scan lists files only. A new path that is
// not a valid workspace path is the error; `state` is then half changed and
// must not be saved.
[[nodiscard]] vesk_core::CoreResult<ReconcileApplied> apply_reconcile(const std::filesystem::path& root,
                                                                     workspace::WorkspaceState& state,
                                                                     const workspace::StatusSummary& summary,
                                                                     const ReconcileOptions& options);
// The same for a state whose entries and manifests are in `tracked` (its
// maps are not read).
[[nodiscard]] vesk_core::CoreResult<ReconcileApplied> apply_reconcile(const std::filesystem::path& root,
                                                                     workspace::WorkspaceState& state,
                                                                     workspace::TrackedTable& tracked,
                                                                     const workspace::StatusSummary& summary,
                                                                     const ReconcileOptions& options);

// Classifies the workspace (below `scope`), applies it, saves the state and
// records "vesk reconcile" even when nothing was found; then, with the
// store handle given up, locks the files the auto-lock names. A failed
// auto-lock is the outcome's one warning, never the operation's failure.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<ReconcileOutcome>> reconcile_workspace(
    std::filesystem::path root, ReconcileOptions options,
    transport::Transport& transport = transport::Transport::process(), lock_queue::RetrySettings settings = {});

}  // namespace vesk_client::ops
