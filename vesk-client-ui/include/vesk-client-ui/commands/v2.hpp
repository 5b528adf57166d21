#pragma once
// The branch and history commands: branches, tags, trash refs, merges,
// conflicts, invite redemption and lock-policy presets.

namespace vesk_client_ui::commands {}  // namespace vesk_client_ui::commands

// ---- branches, commit graph, conflicts and invites -------------------------------

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-client/ops/refs.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::commands {

// A new branch on the workspace's server, named as trimmed (the server
// judges the name). A base that is blank after trimming is no base: the
// branch starts from the workspace's current branch; any other base is sent
// as typed, spaces and all.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::BranchRecord>> cmd_create_branch(
    std::string root, std::string name, std::optional<std::string> base, std::string description,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Moves the workspace to the branch (trimmed), creating it first from the
// current branch with `create`, and shelving local edits first with
// `auto_stash`: "Switched to '{}' (r{} -> r{}, +{} ~{} -{})".
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_switch_branch(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string branch, bool create, bool auto_stash,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// What a merge reports: "Merge completed with {} conflict(s) — open
// Conflicts Workbench to resolve" while files are left in conflict, else
// "Merged '{}' (r{}) cleanly", with " at r{}" when it committed.
[[nodiscard]] std::string merge_outcome_text(const vesk_client::ops::MergeOutcome& outcome);

// Merges the source branch (trimmed) into the workspace with the default
// message: merge_outcome_text, a success also when files are left in
// conflict.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_merge_branch(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string source, bool squash,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Ends the conflict on the path (normalize_target_path) with the mode word
// as given: "Resolved `{}` using `{}`". Resolving with exactly "working" a
// file that still has a "<<<<<<<" line and a ">>>>>>>" line, in whatever
// encoding, is refused and nothing is resolved.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_resolve_conflict(std::string root,
                                                                                          std::string path,
                                                                                          std::string mode);

// The branches page's graph: GetCommitGraph with no filter and the limit,
// then the trash bin. A failed graph is the command's failure (and the trash
// is not asked); a failed trash listing leaves no trash refs.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::CommitGraphView>> cmd_load_commit_graph(
    std::string root, std::uint32_t limit,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Redeems an invite link: connects to the link's server (pinning the link's
// fingerprint, else trusting the first certificate), redeems it with the
// name (trimmed) and the password as typed, saves the login, and checks the
// repository out into the destination (trimmed) unless it is blank. The
// mode "vfs" or "sparse" checks out on demand, "full" everything; any other
// text leaves it to the invite's workspace preset. The workspace root
// (empty without a checkout) and the message:
//   "Authenticated on `{}` ({}) as {} ({})"             without a destination
//   "Joined `{}` ({}/{}) as {} — checked out r{} ({} files)"
// A failed checkout keeps the saved login.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::pair<std::string, std::string>>> cmd_redeem_invite(
    vesk_client::runtime::Runtime& runtime, std::string link, std::string username, std::string password,
    std::string destination, std::string mode,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::commands
