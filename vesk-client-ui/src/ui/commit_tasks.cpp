/*
 * Wraps the commit, update and checkout commands as coroutines that turn each outcome into an
 * event for the interface. Every task awaits its command through caught, then stores either a
 * short result text or the moved error in the event, so a failed command still yields an event.
 * Small helpers supply the titles, busy labels and the parsing of a typed revision. The runtime
 * and transport are held by reference and must outlive the task.
 */
#include "vesk-client-ui/ui/commit_tasks.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/submit.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;

}  // namespace

std::string_view commit_task_title(bool amend, bool portuguese) {
  if (amend) return portuguese ? "Emendar" : "Amend";
  return portuguese ? "Commitar" : "Commit";
}

std::string_view commit_busy_label(bool amend, bool portuguese) {
  if (amend) return portuguese ? "Emendando último commit..." : "Amending last commit...";
  return portuguese ? "Enviando commit para o servidor..." : "Committing changes to server...";
}

// A nonzero amend_count selects the amend wording: revision 12 with a count of 2 gives "Amended
// r12 [x2]", and with a count of 0 "Committed r12".
std::string commit_result_text(const vesk_client::ops::CommitOutcome& outcome) {
  if (outcome.amend_count != 0) return fmt::format("Amended r{} [x{}]", outcome.new_rev, outcome.amend_count);
  return fmt::format("Committed r{}", outcome.new_rev);
}

Task<BridgeEvent> task_commit(vesk_client::runtime::Runtime& runtime, CommitTaskInputs inputs,
                              vesk_client::transport::Transport& transport) {
  commands::CommandResult<vesk_client::ops::CommitOutcome> committed;
  // An empty selection means commit everything, not commit nothing. The test has to come before
  // selected_paths is moved into the command.
  if (!inputs.selected_paths.empty()) {
    committed = co_await caught(commands::cmd_commit(runtime, inputs.root, std::move(inputs.message), inputs.amend,
                                                     std::move(inputs.changelist), inputs.keep_locks,
                                                     std::move(inputs.selected_paths), transport));
  } else {
    committed = co_await caught(commands::cmd_commit_all(runtime, inputs.root, std::move(inputs.message), inputs.amend,
                                                         std::move(inputs.changelist), inputs.keep_locks, transport));
  }
  // The refresh flag is set before the outcome is known, so a failed commit requests a refresh as
  // well.
  event::OperationFinished done{.refresh = true, .title = std::move(inputs.title), .outcome = {}};
  if (committed) {
    done.outcome = commit_result_text(*committed);
  } else {
    done.outcome = std::unexpected(std::move(committed).error());
  }
  co_return done;
}

// Turns typed text into a revision: " +42 " is trimmed, loses one plus sign and gives 42. Blank
// text and malformed text such as "4a" or "++4" both give nullopt, so a caller that must tell them
// apart has to look at the field itself.
std::optional<std::uint64_t> parse_sync_target(std::string_view field) {
  std::string_view digits = oslayer::text::trim_unicode_space(field);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t target = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), target);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum, so
  // from_chars reports an error and the result is nullopt.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return target;
}

// No target is worded as a sync to the latest revision, while a target of 0 is a real value and
// prints "r0".
std::string sync_busy_label(std::optional<std::uint64_t> target, bool portuguese) {
  if (!target)
    return portuguese ? "Sincronizando workspace para última revisão..." : "Syncing workspace to latest HEAD...";
  return fmt::format("{} r{}...", portuguese ? "Sincronizando workspace para" : "Syncing workspace to", *target);
}

std::string_view sync_task_title(bool portuguese) { return portuguese ? "Atualizar" : "Update"; }

Task<BridgeEvent> task_sync_to_head(vesk_client::runtime::Runtime& runtime, std::optional<std::uint64_t> target,
                                    std::string root, std::string title, vesk_client::transport::Transport& transport) {
  auto updated = co_await caught(commands::cmd_update(runtime, std::move(root), target, transport));
  event::OperationFinished done{.refresh = true, .title = std::move(title), .outcome = {}};
  if (updated) {
    // The pair holds the revision first and the file count second.
    done.outcome = fmt::format("Updated to r{} ({} files)", updated->first, updated->second);
  } else {
    done.outcome = std::unexpected(std::move(updated).error());
  }
  co_return done;
}

std::string_view checkout_busy_label(bool portuguese) {
  return portuguese ? "Clonando / fazendo checkout do repositório..." : "Cloning / checking out repository...";
}

// Takes the folder twice: one string is handed to the command, the other travels in the finished
// event so the receiver knows which checkout ended, even on failure. The command expects the
// opposite flag, full, hence the negation of on_demand.
Task<BridgeEvent> task_checkout(vesk_client::runtime::Runtime& runtime, std::string server_url, std::string folder,
                                bool on_demand, std::vector<std::string> sparse_prefixes, std::string event_folder,
                                vesk_client::transport::Transport& transport) {
  auto checked_out = co_await caught(commands::cmd_checkout(runtime, std::move(server_url), std::move(folder),
                                                            /*full=*/!on_demand, std::move(sparse_prefixes), transport));
  event::CheckoutFinished done{.folder = std::move(event_folder), .outcome = {}};
  if (checked_out) {
    done.outcome = fmt::format("Checked out r{} ({} files)", checked_out->base_rev, checked_out->files);
  } else {
    done.outcome = std::unexpected(std::move(checked_out).error());
  }
  co_return done;
}

Task<BridgeEvent> task_dialog_checkout(vesk_client::runtime::Runtime& runtime, std::string server_url,
                                       std::string folder, bool on_demand,
                                       vesk_client::transport::Transport& transport) {
  // Copied before the call because both strings are moved in the same argument list, and one
  // string can't supply two moves. The empty braces pass no sparse prefixes.
  std::string command_folder = folder;
  co_return co_await task_checkout(runtime, std::move(server_url), std::move(command_folder), on_demand, {},
                                   std::move(folder), transport);
}

}  // namespace vesk_client_ui::ui
