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

// ---- trash bin, tags, merge preview and cherry-pick --------------------------------

#include <cstdint>
#include <optional>
#include <string>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-client/ops/refs.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::commands {

// Moves the branch (trimmed) to the server's trash bin: "Moved branch
// `{name}` to Trash Bin (id: {trash_id})".
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_delete_branch(
    std::string root, std::string name,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Tags the revision, or the head of the workspace's branch; name and message
// trimmed. The server's tag.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::TagView>> cmd_create_tag(
    std::string root, std::string name, std::optional<std::uint64_t> target_rev, std::string message,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Restores the trash entry (id trimmed): "Restored {kind} `{name}` at r{rev}".
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_restore_trash_ref(
    std::string root, std::string trash_id,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// What merging the source branch into the workspace's branch would bring.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::MergePreview>> cmd_merge_preview(
    std::string root, std::string source,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Applies the revision's changes to the workspace and commits them:
//   "Cherry-picked r{rev} with {n} conflict(s) — resolve in Conflicts Workbench"
//   "Cherry-picked r{rev} cleanly[ as r{committed}]"
// A commit that fails for any reason but there being nothing to commit is
// "Cherry-picked r{rev}, but the commit failed: {text}"; the applied files
// stay applied.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_cherry_pick(
    vesk_client::runtime::Runtime& runtime, std::string root, std::uint64_t rev,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::commands
