#pragma once
// The workspace repository's refs as the branches page reads and changes
// them: creating a branch, the commit graph, and the trash bin of deleted
// refs. Each opens the workspace store of the root (no walking up), reads
// its state, connects with the workspace's saved settings and makes one
// RefService call; nothing local is written.
//
//   auto graph = co_await ops::get_commit_graph(root, std::nullopt, 120);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/ref_responses.hpp"

namespace vesk_client::ops {

struct TagView {
  std::string name;
  std::uint64_t target_rev = 0;
  std::string message;
  std::string tagger;
  std::int64_t created_at_utc = 0;
  bool immutable = false;

  [[nodiscard]] static TagView from_wire(vesk_core::rpc::TagInfo wire);
  friend bool operator==(const TagView&, const TagView&) = default;
};

// A revision without its properties, reverted revision and amend details.
struct RevisionView {
  std::uint64_t rev = 0;
  std::string author;
  std::int64_t timestamp_utc = 0;
  std::string message;
  std::string branch;
  std::vector<std::uint64_t> parent_revs;  // none for a first revision, every parent of a merge
  std::vector<std::string> branch_heads;
  std::vector<std::string> tags;
  std::vector<std::string> sample_paths;
  std::uint64_t changed_paths_count = 0;
  std::uint32_t amend_count = 0;

  [[nodiscard]] static RevisionView from_wire(vesk_core::rpc::RevisionInfo wire);
  friend bool operator==(const RevisionView&, const RevisionView&) = default;
};

struct TrashRefView {
  std::string trash_id;
  std::string kind;
  std::string name;
  std::uint64_t target_rev = 0;
  std::string deleted_by;
  std::int64_t deleted_at_utc = 0;
  std::int64_t expires_at_utc = 0;

  [[nodiscard]] static TrashRefView from_wire(vesk_core::rpc::TrashRefInfo wire);
  friend bool operator==(const TrashRefView&, const TrashRefView&) = default;
};

// What the branches page draws. Every list keeps the server's order; the
// layout of lanes and edges is the page's.
struct CommitGraphView {
  std::string default_branch;  // as the server reports it
  std::string current_branch;  // WorkspaceState::branch_name
  std::vector<BranchRecord> branches;  // is_current against current_branch
  std::vector<TagView> tags;
  std::vector<RevisionView> revisions;
  std::vector<TrashRefView> trash_refs;  // filled by list_trash_refs, not by get_commit_graph
  friend bool operator==(const CommitGraphView&, const CommitGraphView&) = default;
};

// CreateBranch of `name` from `base` (none: the workspace's current
// branch), both sent as given; no protection rule, no base revision. The
// server's answer, marked current when its name is the current branch's.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<BranchRecord>> create_branch(
    std::filesystem::path root, std::string name, std::optional<std::string> base, std::string description,
    transport::Transport& transport = transport::Transport::process());

// GetCommitGraph with the filter (none: the empty text) and the limit: the
// graph without trash refs.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<CommitGraphView>> get_commit_graph(
    std::filesystem::path root, std::optional<std::string> branch_filter, std::uint32_t limit,
    transport::Transport& transport = transport::Transport::process());

[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<TrashRefView>>> list_trash_refs(
    std::filesystem::path root, transport::Transport& transport = transport::Transport::process());

// DeleteBranch of `name` (sent as given) with the flag: the trash id the
// server filed it under. A reply that says nothing was deleted is NotFound
// "Server did not move branch `{name}` to Trash Bin".
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::string>> delete_branch(
    std::filesystem::path root, std::string name, bool flag,
    transport::Transport& transport = transport::Transport::process());

// CreateTag of `name`: on `target_rev` when given (the branch field then
// empty), else on the head of `branch` (none: WorkspaceState::branch_name).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<TagView>> create_tag(
    std::filesystem::path root, std::string name, std::optional<std::uint64_t> target_rev, std::string message,
    std::optional<std::string> branch, bool flag, transport::Transport& transport = transport::Transport::process());

struct RestoredRef {
  std::string kind;
  std::string name;
  std::uint64_t target_rev = 0;
  friend bool operator==(const RestoredRef&, const RestoredRef&) = default;
};

// RestoreTrashRef of the id with the second text (none: empty). A reply that
// says nothing was restored is NotFound "Server did not restore trash entry
// `{id}`".
[[nodiscard]] runtime::Task<vesk_core::CoreResult<RestoredRef>> restore_trash_ref(
    std::filesystem::path root, std::string trash_id, std::optional<std::string> second_text,
    transport::Transport& transport = transport::Transport::process());

// CreateBranch on the server at `server_address` (no workspace): from
// `source_rev` when given (the source field then empty), else from
// `source_branch` or "main"; the message as given, no protection rule.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<BranchRecord>> create_branch_at_url(
    std::string server_address, std::string name, std::optional<std::string> source_branch,
    std::optional<std::uint64_t> source_rev, std::string message,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
