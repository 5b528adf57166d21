/*
 * Wraps the merge, cherry-pick and shelf commands as coroutines that each end in one BridgeEvent,
 * and supplies the matching titles and busy labels. Each task awaits its command through caught
 * and passes the result or its error on inside the event. The merge preview has an event of its
 * own; the other tasks finish through refreshing, which also asks for a refresh. Strings are taken
 * by value so that they live in the coroutine frame across suspension, while the runtime and
 * transport are references that must outlive the task.
 */
#include "vesk-client-ui/ui/merge_tasks.hpp"

#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/submit.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;

// The refresh flag is set whatever the outcome holds, so a failed command asks for a refresh just
// as a successful one does.
event::OperationFinished refreshing(std::string title, commands::CommandResult<std::string> outcome) {
  return event::OperationFinished{.refresh = true, .title = std::move(title), .outcome = std::move(outcome)};
}

}  // namespace

std::string_view merge_task_title(bool portuguese) { return portuguese ? "Mesclar" : "Merge"; }
std::string_view promote_shelf_title(bool portuguese) { return portuguese ? "Promover Shelf" : "Promote Shelf"; }
std::string_view delete_shelf_title(bool portuguese) { return portuguese ? "Excluir Shelf" : "Delete Shelf"; }

std::string merge_preview_busy_label(std::string_view branch, bool portuguese) {
  return fmt::format("{} {}...", portuguese ? "Calculando prévia de merge para" : "Computing merge preview for", branch);
}

// For a branch named "art" this gives "Merging art..." or "Fazendo merge de art...". The merge
// preview modal formats the same words itself, so a change of wording has to be made in both
// places.
std::string merging_busy_label(std::string_view branch, bool portuguese) {
  return fmt::format("{} {}...", portuguese ? "Fazendo merge de" : "Merging", branch);
}

Task<BridgeEvent> task_merge_preview(std::string root, std::string branch,
                                     vesk_client::transport::Transport& transport) {
  // The outcome is stored in the event unexamined, so a failed preview also arrives as
  // MergePreviewLoaded and the receiver must test it before reading.
  auto preview = co_await caught(commands::cmd_merge_preview(std::move(root), std::move(branch), transport));
  co_return event::MergePreviewLoaded{std::move(preview)};
}

Task<BridgeEvent> task_merge_branch(vesk_client::runtime::Runtime& runtime, std::string root, std::string branch,
                                    std::string title, vesk_client::transport::Transport& transport) {
  auto merged = co_await caught(
      commands::cmd_merge_branch(runtime, std::move(root), std::move(branch), /*squash=*/false, transport));
  co_return refreshing(std::move(title), std::move(merged));
}

Task<BridgeEvent> task_merge_branch_from_preview(vesk_client::runtime::Runtime& runtime, std::string root,
                                                 std::string branch, vesk_client::transport::Transport& transport) {
  // The title is the fixed word "Merge" in both languages, not merge_task_title. The task record
  // written by the preview modal carries the same word and has to stay equal to it.
  co_return co_await task_merge_branch(runtime, std::move(root), std::move(branch), "Merge", transport);
}

Task<BridgeEvent> task_cherry_pick(vesk_client::runtime::Runtime& runtime, std::string root, std::uint64_t rev,
                                   vesk_client::transport::Transport& transport) {
  auto picked = co_await caught(commands::cmd_cherry_pick(runtime, std::move(root), rev, transport));
  co_return refreshing("Cherry-Pick", std::move(picked));
}

Task<BridgeEvent> task_promote_shelf(std::string root, std::string shelf_id, std::string message, std::string title,
                                     bool delete_after, vesk_client::transport::Transport& transport) {
  auto promoted = co_await caught(commands::cmd_promote_shelf(std::move(root), std::move(shelf_id), std::move(message),
                                                              delete_after, transport));
  commands::CommandResult<std::string> text;
  // The command yields a revision number while the event carries text, so success is turned into a
  // sentence, for example "Promoted shelf -> r42", and an error is moved over unchanged.
  if (promoted) {
    text = fmt::format("Promoted shelf -> r{}", *promoted);
  } else {
    text = std::unexpected(std::move(promoted).error());
  }
  co_return refreshing(std::move(title), std::move(text));
}

Task<BridgeEvent> task_delete_shelf(std::string root, std::string shelf_id, std::string title,
                                    vesk_client::transport::Transport& transport) {
  // shelf_id is passed without std::move because the success text below still needs it after the
  // command has finished.
  auto deleted = co_await caught(commands::cmd_delete_shelf(std::move(root), shelf_id, transport));
  commands::CommandResult<std::string> text;
  if (deleted) {
    text = fmt::format("Deleted shelf '{}'", shelf_id);
  } else {
    text = std::unexpected(std::move(deleted).error());
  }
  co_return refreshing(std::move(title), std::move(text));
}

}  // namespace vesk_client_ui::ui
