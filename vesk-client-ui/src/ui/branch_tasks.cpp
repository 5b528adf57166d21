/*
 * Turns branch, tag, trash and commit graph commands into coroutine tasks that end in a
 * BridgeEvent. Tasks that change something await their command through `caught` and wrap its text
 * or error with `finished`, whereas graph loading delivers its result in a CommitGraphLoaded. The
 * strings are taken by value and so live in the coroutine frame, but the transport and runtime are
 * references and must outlive the task.
 */
#include "vesk-client-ui/ui/branch_tasks.hpp"

#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/v2.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;

// The refreshing OperationFinished of a text outcome.
event::OperationFinished finished(std::string title, commands::CommandResult<std::string> outcome) {
  // The refresh flag is set for errors as well as successes, so a failed operation also asks for a
  // refresh.
  return event::OperationFinished{.refresh = true, .title = std::move(title), .outcome = std::move(outcome)};
}

// Takes the result by const reference, so the error is copied out rather than moved. A record
// named `dev` with head 7 gives "Created branch `dev` at r7".
commands::CommandResult<std::string> created_text(
    const commands::CommandResult<vesk_client::ops::BranchRecord>& created) {
  if (!created) return std::unexpected(created.error());
  return fmt::format("Created branch `{}` at r{}", created->name, created->head_rev);
}

// "{server}/{field}" unless the field is a URL already.
std::string dialog_url(std::string_view server, std::string_view field) {
  // A full URL is returned untouched, ignoring the server. Otherwise leading slashes go first so
  // the join has exactly one from the format string: `srv` with `//trunk` gives `srv/trunk`, and
  // an empty field gives `srv/`.
  if (contains_url_scheme(field)) return std::string(field);
  while (!field.empty() && field.front() == '/') field.remove_prefix(1);
  return fmt::format("{}/{}", server, field);
}

}  // namespace

// Matches the separator at any position and does not check which scheme precedes it, or that there
// is one.
bool contains_url_scheme(std::string_view text) noexcept { return text.find("://") != std::string_view::npos; }

// This and the title functions below return views of string literals, which stay valid for the
// whole program. Tasks take their title as an owned string, so callers have to make a copy.
std::string_view create_branch_title(bool portuguese) { return portuguese ? "Criar Branch" : "Create Branch"; }
std::string_view switch_branch_title(bool portuguese) { return portuguese ? "Trocar Branch" : "Switch"; }
std::string_view trash_branch_title(bool portuguese) { return portuguese ? "Lixeira de Branch" : "Trash Branch"; }
std::string_view create_tag_title(bool portuguese) { return portuguese ? "Criar Tag" : "Create Tag"; }
std::string_view restore_branch_title(bool portuguese) { return portuguese ? "Restaurar Branch" : "Restore Branch"; }

Task<BridgeEvent> task_graph_create_branch(std::string root, std::string name, std::string description,
                                           std::string title, vesk_client::transport::Transport& transport) {
  // No base is given here, and the name goes to the command as received, unlike the dialog
  // variant, which trims it.
  auto created = co_await caught(
      commands::cmd_create_branch(std::move(root), std::move(name), std::nullopt, std::move(description), transport));
  co_return finished(std::move(title), created_text(created));
}

Task<BridgeEvent> task_graph_switch_branch(vesk_client::runtime::Runtime& runtime, std::string root, std::string name,
                                           std::string title, bool auto_stash,
                                           vesk_client::transport::Transport& transport) {
  // The create flag is the only difference from the row variant below, which switches with it off.
  // The command supplies the success text itself, so its result goes straight into the event.
  auto switched = co_await caught(commands::cmd_switch_branch(runtime, std::move(root), std::move(name),
                                                              /*create=*/true, auto_stash, transport));
  co_return finished(std::move(title), std::move(switched));
}

Task<BridgeEvent> task_graph_switch_branch_row(vesk_client::runtime::Runtime& runtime, std::string root,
                                               std::string branch, std::string title, bool auto_stash,
                                               vesk_client::transport::Transport& transport) {
  auto switched = co_await caught(commands::cmd_switch_branch(runtime, std::move(root), std::move(branch),
                                                              /*create=*/false, auto_stash, transport));
  co_return finished(std::move(title), std::move(switched));
}

Task<BridgeEvent> task_dialog_switch_branch(vesk_client::runtime::Runtime& runtime, std::string root,
                                            std::string branch, bool auto_stash,
                                            vesk_client::transport::Transport& transport) {
  // Reuses the row task, so the create flag is off here too. The title is a fixed "Switch" and
  // does not follow the language choice of `switch_branch_title`.
  co_return co_await task_graph_switch_branch_row(runtime, std::move(root), std::move(branch), "Switch", auto_stash,
                                                  transport);
}

Task<BridgeEvent> task_dialog_create_branch(std::string root, std::string name, std::string description,
                                            std::optional<std::string> base,
                                            vesk_client::transport::Transport& transport) {
  // A base that is empty after trimming becomes nullopt, so a blank dialog field reaches the
  // command just as an absent base does.
  std::optional<std::string> trimmed_base;
  if (base) {
    std::string b = commands::trimmed_name(*base);
    if (!b.empty()) trimmed_base = std::move(b);
  }
  auto created = co_await caught(commands::cmd_create_branch(std::move(root), commands::trimmed_name(name),
                                                             std::move(trimmed_base), std::move(description),
                                                             transport));
  co_return finished("Branch", created_text(created));
}

// Resolves the dialog fields to full URLs without any I/O. With server `srv/`, base `trunk`, name
// `/dev` and a blank description, the result is source `srv/trunk`, target `srv/dev` and message
// "Create branch srv/dev".
BranchDialogUrls branch_dialog_urls(std::string_view server_address, std::string_view base_field,
                                    std::string_view name_field, std::string_view description) {
  // Trailing slashes are removed because `dialog_url` adds its own.
  std::string_view server = server_address;
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  // The blank test comes after the slashes are stripped, so an address of only slashes also falls
  // back to the default server. Trimming serves the test alone; a non-blank address is used with
  // its spaces kept.
  std::string server_text = oslayer::text::trim_unicode_space(server).empty() ? std::string(app::kDefaultServerUrl)
                                                                               : std::string(server);
  BranchDialogUrls urls;
  urls.source_url = dialog_url(server_text, base_field);
  urls.target_url = dialog_url(server_text, name_field);
  // The target URL must be set before this line, since the default message quotes it. A non-blank
  // description is kept exactly as typed, including outer spaces.
  urls.message = oslayer::text::trim_unicode_space(description).empty() ? fmt::format("Create branch {}", urls.target_url)
                                                                         : std::string(description);
  return urls;
}

// Takes the URLs by value so that each member can be moved into the command. It works from URLs
// alone and needs no workspace root, unlike the other branch tasks.
Task<BridgeEvent> task_dialog_branch_op(BranchDialogUrls urls, vesk_client::transport::Transport& transport) {
  auto created = co_await caught(commands::cmd_create_branch_from_urls(
      std::move(urls.source_url), std::move(urls.target_url), std::nullopt, std::move(urls.message), transport));
  commands::CommandResult<std::string> text;
  // The command yields just a revision here, not a branch record, so `created_text` does not fit;
  // a value of 12 reads "Branch created at r12".
  if (created) {
    text = fmt::format("Branch created at r{}", *created);
  } else {
    text = std::unexpected(std::move(created).error());
  }
  co_return finished("Branch", std::move(text));
}

Task<BridgeEvent> task_delete_branch(std::string root, std::string name, std::string title,
                                     vesk_client::transport::Transport& transport) {
  auto moved = co_await caught(commands::cmd_delete_branch(std::move(root), std::move(name), transport));
  co_return finished(std::move(title), std::move(moved));
}

Task<BridgeEvent> task_create_tag(std::string root, std::string name, std::string title,
                                  vesk_client::transport::Transport& transport) {
  // The name is trimmed, the optional argument is left unset, and the message is the fixed
  // `kTagMessage`.
  auto tagged = co_await caught(commands::cmd_create_tag(std::move(root), commands::trimmed_name(name), std::nullopt,
                                                         std::string(kTagMessage), transport));
  commands::CommandResult<std::string> text;
  if (tagged) {
    // The text uses the name and revision from the returned record rather than the input, for
    // example "Created tag `v1` -> r40".
    text = fmt::format("Created tag `{}` -> r{}", tagged->name, tagged->target_rev);
  } else {
    text = std::unexpected(std::move(tagged).error());
  }
  co_return finished(std::move(title), std::move(text));
}

Task<BridgeEvent> task_restore_trash_ref(std::string root, std::string trash_id, std::string title,
                                         vesk_client::transport::Transport& transport) {
  // The entry is identified by its trash id, not by a branch name, and the command's own text
  // becomes the outcome.
  auto restored = co_await caught(commands::cmd_restore_trash_ref(std::move(root), std::move(trash_id), transport));
  co_return finished(std::move(title), std::move(restored));
}

Task<BridgeEvent> task_load_commit_graph(std::string root, vesk_client::transport::Transport& transport) {
  auto graph = co_await caught(commands::cmd_load_commit_graph(std::move(root), kCommitGraphLimit, transport));
  // The whole result is handed over, error included, so whoever receives the event has to check it
  // before using the graph. No refresh flag or title is involved.
  co_return event::CommitGraphLoaded{std::move(graph)};
}

// Wraps the load in `counted_task`, which takes over the guard by move, and passes the load's
// event through unchanged.
Task<BridgeEvent> task_refresh_commit_graph(vesk_client::runtime::Runtime& runtime, InFlightGuard reads,
                                            std::string root, vesk_client::transport::Transport& transport) {
  co_return co_await counted_task(runtime, std::move(reads), task_load_commit_graph(std::move(root), transport));
}

void submit_commit_graph(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                         vesk_client::transport::Transport& transport) {
  // The guard is created here, before the task is spawned, and then travels by value through the
  // coroutine. The counter is only borrowed for this call.
  bridge.spawn(task_refresh_commit_graph(bridge.runtime(), InFlightGuard(reads), std::move(root), transport));
}

}  // namespace vesk_client_ui::ui
