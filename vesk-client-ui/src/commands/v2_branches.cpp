// The branch commands: create, switch, merge and resolve, each one
// operation with its outcome put into the text the user reads.

#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client/ops/branch.hpp"
#include "vesk-client/workspace/conflicts.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
namespace ops = vesk_client::ops;
using vesk_client::runtime::Task;

}  // namespace

std::string merge_outcome_text(const ops::MergeOutcome& outcome) {
  if (!outcome.conflicts.empty()) {
    return fmt::format("Merge completed with {} conflict(s) — open Conflicts Workbench to resolve",
                       outcome.conflicts.size());
  }
  const std::string at = outcome.committed_rev ? fmt::format(" at r{}", *outcome.committed_rev) : std::string();
  return fmt::format("Merged '{}' (r{}) cleanly{}", outcome.source_branch, outcome.source_rev, at);
}

Task<CommandResult<ops::BranchRecord>> cmd_create_branch(std::string root, std::string name,
                                                         std::optional<std::string> base, std::string description,
                                                         vesk_client::transport::Transport& transport) {
  // A base is used as typed, once it is more than white space.
  if (base && !optional_name(*base)) base.reset();
  auto created = co_await ops::create_branch(fs::path(std::move(root)), trimmed_name(name), std::move(base),
                                             trimmed_name(description), transport);
  co_return command_result(std::move(created));
}

Task<CommandResult<std::string>> cmd_switch_branch(vesk_client::runtime::Runtime& runtime, std::string root,
                                                   std::string branch, bool create, bool auto_stash,
                                                   vesk_client::transport::Transport& transport) {
  ops::SwitchBranchOptions options;
  options.create = create;
  options.park_local_edits = auto_stash;
  auto switched = co_await ops::create_and_switch_branch(runtime, fs::path(std::move(root)), trimmed_name(branch),
                                                         std::move(options), transport);
  if (!switched) co_return std::unexpected(core_error_message(std::move(switched).error()));
  co_return fmt::format("Switched to '{}' (r{} -> r{}, +{} ~{} -{})", switched->branch, switched->from_rev,
                        switched->to_rev, switched->added, switched->modified, switched->removed);
}

Task<CommandResult<std::string>> cmd_merge_branch(vesk_client::runtime::Runtime& runtime, std::string root,
                                                  std::string source, bool squash,
                                                  vesk_client::transport::Transport& transport) {
  ops::MergeOptions options;
  options.squash = squash;
  auto merged = co_await ops::merge_branch(runtime, fs::path(std::move(root)), trimmed_name(source),
                                           std::move(options), transport);
  if (!merged) co_return std::unexpected(core_error_message(std::move(merged).error()));
  co_return merge_outcome_text(*merged);
}

Task<CommandResult<std::string>> cmd_resolve_conflict(std::string root, std::string path, std::string mode) {
  const fs::path root_path(std::move(root));
  const fs::path local = normalize_target_path(root_path, path);
  // Only the exact word: "Working" is not checked here, and resolve_conflict
  // reads it as it reads any mode.
  // The workbench's own rule, so that what it offers is never refused: a
  // path that is not a regular file, or cannot be read, has nothing to refuse.
  if (mode == "working" && vesk_client::workspace::file_has_conflict_markers(local)) {
    co_return std::unexpected(
        fmt::format("Refusing to mark `{}` resolved: residual conflict markers (`<<<<<<<`) detected!", path));
  }
  auto resolved = vesk_client::workspace::resolve_conflict(root_path, local.native(), mode);
  if (!resolved) co_return std::unexpected(core_error_message(std::move(resolved).error()));
  co_return fmt::format("Resolved `{}` using `{}`", path, mode);
}

}  // namespace vesk_client_ui::commands
