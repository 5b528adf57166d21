// The workspace-changing commands of the commit, update, undo, changelist,
// reconcile and property tasks: each adapts its arguments to one version
// operation and turns its failure into text.

#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/admin.hpp"
#include "vesk-client/ops/items.hpp"
#include "vesk-client/ops/props.hpp"
#include "vesk-client/ops/shelves.hpp"
#include "vesk-client/prefs/prefs.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
using vesk_client::runtime::Task;

}  // namespace

// The same commit as cmd_commit without a path list: nullopt restricts nothing, so the changelist
// argument alone narrows it. Errors arrive already worded as text and are passed through
// untouched.
Task<CommandResult<vesk_client::ops::CommitOutcome>> cmd_commit_all(vesk_client::runtime::Runtime& runtime,
                                                                    std::string root,
                                                                    std::optional<std::string> message, bool amend,
                                                                    std::optional<std::string> changelist,
                                                                    bool keep_locks,
                                                                    vesk_client::transport::Transport& transport) {
  co_return co_await cmd_commit(runtime, std::move(root), std::move(message), amend, std::move(changelist), keep_locks,
                                std::nullopt, transport);
}

Task<CommandResult<vesk_client::ops::SwitchResult>> cmd_update(vesk_client::runtime::Runtime& runtime,
                                                               std::string root, std::optional<std::uint64_t> target,
                                                               vesk_client::transport::Transport& transport) {
  // An absent target is forwarded as absent rather than replaced by a revision here, leaving that
  // choice to sync_to_head.
  co_return command_result(co_await vesk_client::ops::sync_to_head(runtime, fs::path(std::move(root)), target, transport));
}

// Succeeds with no value; a failure carries the operation's error as text. Target and key are
// handed over as typed, without trimming or checks at this level.
Task<CommandResult<void>> cmd_set_property(std::string root, std::string target, std::string key, std::string value,
                                           vesk_client::transport::Transport& transport) {
  co_return command_result(co_await vesk_client::ops::set_property(fs::path(std::move(root)), std::nullopt,
                                                                   std::move(target), std::move(key),
                                                                   std::move(value), transport));
}

Task<CommandResult<void>> cmd_delete_property(std::string root, std::string target, std::string key) {
  // The operation is an ordinary call, not an awaited one, and takes no transport. It runs to its
  // end on the thread that resumes this task, without suspending in between.
  co_return command_result(vesk_client::ops::delete_property(fs::path(std::move(root)), target, key));
}

// Expands a named preset into its rules, joins them into one text and stores that as a single
// property, so applying a preset writes one value and not one per rule.
Task<CommandResult<std::uint64_t>> cmd_apply_lock_policy_preset(std::string root, std::string preset,
                                                                vesk_client::transport::Transport& transport) {
  const auto rules = vesk_client::prefs::lock_policy_rules_for_preset(preset);
  std::string value;
  for (const auto& rule : rules) {
    // The newline goes before every rule but the first, so the value has no trailing line break.
    // Two rules with patterns `*.a` and `*.b` and policies `x` and `y` give `*.a=x`, a newline,
    // then `*.b=y`.
    if (!value.empty()) value.push_back('\n');
    value += fmt::format("{}={}", rule.pattern, rule.policy);
  }
  // No target is passed, where cmd_set_property passes the caller's. If the preset yields no
  // rules, the property is still written, with an empty value.
  auto set = co_await vesk_client::ops::set_property(fs::path(std::move(root)), std::nullopt, std::nullopt,
                                                     std::string(kLockPolicyRulesKey), std::move(value), transport);
  if (!set) co_return std::unexpected(core_error_message(std::move(set).error()));
  // Counts the rules that were put into the value, so a preset without rules returns 0 as a
  // success. It is not read back from the stored property.
  co_return static_cast<std::uint64_t>(rules.size());
}

Task<CommandResult<vesk_client::ops::RevertUnchangedOutcome>> cmd_revert_unchanged(
    std::string root, std::optional<std::string> changelist, vesk_client::transport::Transport& transport) {
  // Without a changelist the argument stays absent, and the operation decides what that covers.
  co_return command_result(co_await vesk_client::ops::revert_unchanged(fs::path(std::move(root)),
                                                                       std::move(changelist), true, transport));
}

Task<CommandResult<vesk_client::ops::ReconcileOutcome>> cmd_reconcile(std::string root,
                                                                      vesk_client::ops::ReconcileOptions options,
                                                                      vesk_client::transport::Transport& transport) {
  // The options are moved through whole, so a field added to ReconcileOptions reaches the
  // operation without a change here.
  co_return command_result(
      co_await vesk_client::ops::reconcile_workspace(fs::path(std::move(root)), std::move(options), transport));
}

// The shorter form of cmd_shelve: it calls a different operation, one that takes neither a path
// list nor a choice to keep local edits. A change made to cmd_shelve therefore does not carry over
// to this command.
Task<CommandResult<std::string>> cmd_shelve_basic(vesk_client::runtime::Runtime& runtime, std::string root,
                                                  std::optional<std::string> changelist, std::string description,
                                                  bool local_only, vesk_client::transport::Transport& transport) {
  co_return command_result(co_await vesk_client::ops::shelve(runtime, fs::path(std::move(root)), std::move(changelist),
                                                             std::move(description), local_only, transport));
}

Task<CommandResult<std::uint64_t>> cmd_repo_undo(std::string root, std::uint64_t revision, std::string reason,
                                                 vesk_client::transport::Transport& transport) {
  // The number returned is the one the operation reports, not the revision passed in.
  co_return command_result(
      co_await vesk_client::ops::repo_undo(fs::path(std::move(root)), revision, false, std::move(reason), transport));
}

Task<CommandResult<std::string>> cmd_create_changelist(std::string root, std::string description) {
  // Like deleting a property, this is a plain call without a transport, so it finishes before the
  // task can suspend. The string returned on success comes from the operation.
  co_return command_result(vesk_client::ops::create_changelist(fs::path(std::move(root)), std::move(description)));
}

}  // namespace vesk_client_ui::commands
