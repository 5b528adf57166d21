#pragma once
// Merging another branch into the workspace's branch, and the preview the
// user sees before it.
//
// merge_branch resolves the source head and the merge base, applies every
// file change between them to the workspace (three-way where both sides
// changed a file), records "vesk merge {}" and, when nothing conflicted,
// commits with the source head as second parent (none for a squash).
//
// merge_preview only reads: both heads and their merge base one after the
// other, then the two sides' changes and every lock of the repository at
// the same time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"

namespace vesk_client::ops {

inline constexpr const char* kMergeIntoItself = "Cannot merge branch '{}' into itself";
inline constexpr const char* kMergeMessage = "Merge branch '{}' (r{}) into '{}'";
inline constexpr const char* kSquashMergeMessage = "Squash merge branch '{}' (r{}) into '{}'";
inline constexpr const char* kMergeCommand = "vesk merge {}";
// Files above this size are never held in memory: the source version goes
// to a file beside the target and is compared by hash, as a binary.
inline constexpr std::uint64_t kMergeInMemoryLimit = 64ull * 1024 * 1024;

struct MergeOptions {
  std::optional<std::string> message{};
  bool squash = false;
  bool no_commit = false;
};

struct MergeOutcome {
  std::optional<std::uint64_t> committed_rev;
  std::string source_branch;
  std::vector<std::string> conflicts;  // workspace paths, in the order processed
  std::uint64_t source_rev = 0;
  std::uint64_t merge_base = 0;        // 0: the server found none
  bool squash = false;
};

[[nodiscard]] runtime::Task<vesk_core::CoreResult<MergeOutcome>> merge_branch(
    runtime::Runtime& runtime, std::filesystem::path root, std::string source_branch, MergeOptions options,
    transport::Transport& transport = transport::Transport::process());

inline constexpr const char* kCherryPickCommand = "vesk cherry-pick r{}";
inline constexpr const char* kCherryPickMessage = "Cherry-pick r{}: {}";

struct CherryPickOutcome {
  std::vector<std::string> conflicts;  // workspace paths, in the order processed
  std::optional<std::uint64_t> committed_rev;
  // Why the final commit made no revision (none when it did or none was
  // tried); the applied files stay applied either way.
  std::optional<vesk_core::error::CoreError> commit_error;
};

// Applies the changes of revision `rev` (against its first parent, else
// rev - 1) to the workspace, as a merge applies a branch's: every path is
// checked before the first file changes, a deleted file is removed, a
// change on top of a local edit is merged three-way, and one operation-log
// record "vesk cherry-pick r{rev}" follows. Without conflicts and unless
// `no_commit`, the default changelist is committed with "Cherry-pick
// r{rev}: {message}". r0 is refused before anything opens.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<CherryPickOutcome>> cherry_pick(
    runtime::Runtime& runtime, std::filesystem::path root, std::uint64_t rev, bool no_commit,
    transport::Transport& transport = transport::Transport::process());

struct MergePreviewRow {
  std::string path;         // as the server sent it
  std::string change_kind;  // as the server sent it
  std::optional<std::string> lock_owner;
  bool is_binary = false;
  bool changed_on_both = false;
  friend bool operator==(const MergePreviewRow&, const MergePreviewRow&) = default;
};

struct MergePreview {
  std::string source_branch;
  std::string current_branch;
  std::vector<MergePreviewRow> rows;
  std::uint64_t merge_base = 0;
  std::uint64_t source_rev = 0;
  std::uint64_t current_rev = 0;  // the server's head of the workspace's branch
  std::uint64_t revs_ahead = 0;   // source_rev - merge_base, never below 0
  std::uint64_t overlap_count = 0;
  std::uint64_t locked_by_others = 0;
};

using DiffCallResult = grpc::RpcResult<rpc::Response<vesk_core::rpc::DiffRevisionsResponse>>;
using LockListCallResult = grpc::RpcResult<rpc::Response<vesk_core::rpc::ListLocksResponse>>;
using MergePreviewOutcomes = std::tuple<runtime::MemberOutcome<DiffCallResult>, runtime::MemberOutcome<DiffCallResult>,
                                        runtime::MemberOutcome<LockListCallResult>>;

// The source side, the current side and the locks, in flight together; no
// member cancels another, outcomes in that order.
[[nodiscard]] runtime::Task<MergePreviewOutcomes> merge_preview_join(runtime::Task<DiffCallResult> source_side,
                                                                     runtime::Task<DiffCallResult> current_side,
                                                                     runtime::Task<LockListCallResult> locks);

[[nodiscard]] runtime::Task<vesk_core::CoreResult<MergePreview>> merge_preview(
    std::filesystem::path root, std::string source_branch,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
