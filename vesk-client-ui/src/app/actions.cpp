// The actions screens, menus and error cards call: each checks what it
// needs, pushes its busy label, hands one task to the bridge and changes
// the little state that must change at once. Also the busy bookkeeping and
// the language pick every screen text goes through.

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/preview/slot.hpp"
#include "vesk-client-ui/ui/agent_tasks.hpp"
#include "vesk-client-ui/ui/avatar_tasks.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/busy.hpp"
#include "vesk-client-ui/ui/commit_tasks.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/merge_tasks.hpp"
#include "vesk-client-ui/ui/preview_task.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-client-ui/ui/shell_tasks.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"

namespace vesk_client_ui::app {

namespace app_actions {

namespace notifications = vesk_welmo_common::widgets::notifications;
using vesk_welmo_common::widgets::Severity;


// An absent value and an empty one both come out as empty text, so a caller that must tell them
// apart tests the optional itself.
std::string optional_text(const std::optional<std::string>& value) { return value.value_or(""); }

// The busy fields as the shared bookkeeping keeps them, moved out and back.
template <class Change>
void change_busy(ClientApp& app, Change&& change) {
  // The labels are out of the app until the change returns, and all three fields are then written
  // back. So the change works on the state it is given: whatever it wrote to the app's own busy
  // fields would be overwritten.
  ui::BusyState state{std::move(app.busy_labels), app.busy_count, app.busy};
  change(state);
  app.busy_labels = std::move(state.labels);
  app.busy_count = state.count;
  app.busy = state.busy;
}

// What the screens show of one workspace's (and one user's) data: the
// status, the lists, the selections in them and both comparison previews.
void drop_workspace_data(ClientApp& app) {
  // Shared by sign_out and open_workspace. It leaves the root, the watch and the commit selection
  // to them and submits nothing, so the lists stay empty until a later load fills them.
  app.status.reset();
  app.status_error.reset();
  app.server_contact.reset();
  app.status_refreshed_at = 0;
  app.history.clear();
  app.history_spark.clear();
  app.conflict_selection.clear();
  app.drop_depot();
  app.shelves.clear();
  app.locks.clear();
  app.conflicts.clear();
  // The map the conflict cards fill themselves: previews of the files of the
  // workspace being left.
  app.snapshot_columns.clear();
  app.trash_refs.clear();
  app.revision_changes.clear();
  app.blame_lines.clear();
  app.oplog_entries.clear();
  app.commit_graph.reset();
  app.node_info.reset();
  app.target_entries.clear();
  app.offline_scan.reset();
  app.merge_preview.reset();
  app.selected_revision.reset();
  preview::clear_slot(app.preview_a, app.slot_images);
  preview::clear_slot(app.preview_b, app.slot_images);
  app.preview_path_a.reset();
  app.artist_tree_seen_key.reset();
}

// Whether an update is downloaded or installing: the refresh and the lock
// drain then stay off.
bool update_waits(const ClientApp& app) {
  // Asked the other way round: every state except "no update" and "still downloading" counts as
  // waiting, so an alternative added to the variant later would hold the refresh and the drain off
  // too.
  return !std::holds_alternative<std::monostate>(app.pending_update) &&
         !std::holds_alternative<UpdateDownloading>(app.pending_update);
}

// refresh_workspace's loads; with the label on the status line, or (after
// an operation's result) with the result kept there.
void refresh_loads(ClientApp& app, bool label_on_status_line);

// The label for a task that has no wording of its own; begin_busy_task picks the language.
constexpr std::string_view kRunningTaskEn = "Running background task...";
constexpr std::string_view kRunningTaskPt = "Executando tarefa...";

}  // namespace app_actions

using namespace app_actions;

// ---- busy ----

void ClientApp::begin_busy(const std::string& label) {
  change_busy(*this, [&](ui::BusyState& state) { state.begin(label, portuguese); });
}

void ClientApp::begin_busy_owned(std::string label) {
  // The label is moved through to the state, so the caller's string is spent afterwards; callers
  // that still need the text take begin_busy, which leaves it alone.
  change_busy(*this, [&](ui::BusyState& state) { state.begin_owned(std::move(label), portuguese); });
}

void ClientApp::begin_busy_task() { begin_busy_owned(std::string(localized(kRunningTaskEn, kRunningTaskPt))); }

void ClientApp::end_busy() {
  change_busy(*this, [](ui::BusyState& state) { state.end(); });
}

void ClientApp::sign_out() {
  // A removal that fails leaves the file as it was and the sign-out goes on,
  // but the notification then says the saved login is still there: the next
  // start would sign in with it again.
  const vesk_core::CoreResult<void> cleared = vesk_client::transport::clear_credentials();
  signed_in_account.reset();
  signed_in_override = false;
  // Without a root the actions that need a workspace return at once, so from here on none of them
  // starts a task for the session being left.
  workspace_root.reset();
  workspace_watch.reset();
  // Cleared along with the watch, so that neither a running nor a repeated rescan is carried over
  // into the next session.
  rescan_running = false;
  rescan_again = false;

  drop_workspace_data(*this);
  // drop_workspace_data resets the first side's path alone, so a sign-out resets the second side's
  // here.
  preview_path_b.reset();

  profile_modal_open = false;
  checkout_modal_open = false;
  sign_in_modal_open = false;
  palette.open = false;
  register_screen = false;

  status_text = std::string(localized("Signed out — sign in to continue", "Desconectado — faça login para continuar"));
  // Tested after all the local state is gone: the failure changes which notification is shown, not
  // what is cleared. Exactly one of the two is pushed.
  if (!cleared) {
    notifications::push(notifications, localized("Signed Out", "Desconectado"),
                        fmt::format("{}: {}",
                                    localized("The saved login could not be removed", "O login salvo não pôde ser removido"),
                                    cleared.error().to_string()),
                        Severity::Error);
    return;
  }
  notifications::push(notifications, localized("Signed Out", "Desconectado"),
                      localized("Your local session has been cleared.", "Sua sessão local foi encerrada."),
                      Severity::Neutral);
}

// Returns one of its two arguments, not a copy, so the result lives no longer than the text passed
// in. Literals last for the whole run; callers that hand the text to a task or keep it build a
// std::string from it.
std::string_view ClientApp::localized(std::string_view english, std::string_view portuguese_text) const noexcept {
  return portuguese ? portuguese_text : english;
}

// ---- the actions that start one task ----

void ClientApp::start_commit(std::string message) {
  if (!workspace_root) return;
  const std::string_view title = localized("Commit", "Commitar");
  // A blank message stops a new commit but not an amend, which then goes out with no message set.
  // Trimming serves the test alone; the typed text is kept.
  if (!amend_last_commit && oslayer::text::trim_unicode_space(message).empty()) {
    notifications::push(notifications, title,
                        localized("Enter a commit message first", "Digite uma mensagem de commit primeiro"),
                        Severity::Warning);
    return;
  }
  // Runs when a status is loaded; without one the commit goes ahead unchecked. Three untracked
  // files and nothing else stop here, three untracked and one modified pass, and an empty change
  // list passes too.
  if (!amend_last_commit && status) {
    std::size_t untracked = 0;
    std::size_t others = 0;
    // The conditional picks one of the two counters itself, so the += lands in that counter.
    for (const auto& change : status->changes) (change.status == "untracked" ? untracked : others) += 1;
    if (untracked > 0 && others == 0) {
      notifications::push(
          notifications, title,
          localized("Only untracked files exist — click 'Add All New Files' before committing.",
                    "Existem apenas arquivos novos — clique em 'Adicionar Todos os Novos' antes de commitar."),
          Severity::Warning);
      return;
    }
  }
  ui::CommitTaskInputs inputs;
  // Copied before the selection is cleared below; from then on the inputs hold the one list of
  // what was checked.
  inputs.selected_paths.assign(commit_selection.begin(), commit_selection.end());
  inputs.root = *workspace_root;
  inputs.title = std::string(ui::commit_task_title(amend_last_commit, portuguese));
  // The message is moved as typed, outer spaces included. A blank one leaves the field unset, so
  // the record below has no "message" entry either.
  if (!oslayer::text::trim_unicode_space(message).empty()) inputs.message = std::move(message);
  inputs.changelist = selected_changelist;
  inputs.amend = amend_last_commit;
  inputs.keep_locks = keep_locks;
  // Cleared at submission, whatever the commit's result turns out to be; a failure does not bring
  // the check marks back here.
  commit_selection.clear();
  begin_busy_owned(std::string(ui::commit_busy_label(inputs.amend, portuguese)));

  // The record is filled completely before submit, because the lambda moves the inputs away and
  // would leave nothing to copy.
  TaskRecord record{"task_commit", {}, TaskCount::None};
  std::string paths;
  // The newline goes before every path but the first, so "a" and "b" give "a", a newline and "b",
  // and an empty selection gives empty text.
  for (const std::string& path : inputs.selected_paths) paths += (paths.empty() ? "" : "\n") + path;
  record.args = {{"paths", paths}, {"root", inputs.root}, {"title", inputs.title}};
  if (inputs.message) record.args.emplace_back("message", *inputs.message);
  record.args.emplace_back("amend", inputs.amend ? "true" : "false");
  if (inputs.changelist) record.args.emplace_back("changelist", *inputs.changelist);
  record.args.emplace_back("keep_locks", inputs.keep_locks ? "true" : "false");
  // The lambda refers to locals of this function, so it is valid only while submit runs and must
  // not be kept for later. The task itself gets the inputs by move and owns them. The other
  // actions here follow the same pattern.
  submit(std::move(record), [&] { bridge.spawn(ui::task_commit(bridge.runtime(), std::move(inputs))); });
}

void ClientApp::start_sync_to_head() {
  if (!workspace_root) return;
  // Read from the input field once, so the busy label, the record and the task all speak of the
  // same revision even if the field is edited afterwards.
  const std::optional<std::uint64_t> target = ui::parse_sync_target(checkout_revision_input.buffer.text());
  begin_busy_owned(ui::sync_busy_label(target, portuguese));
  std::string root = *workspace_root;
  std::string title(ui::sync_task_title(portuguese));
  TaskRecord record{"task_sync_to_head", {}, TaskCount::None};
  // With a target of 42 the record starts with "target" as "42"; with none the entry is left out,
  // while the task still gets the empty optional.
  if (target) record.args.emplace_back("target", fmt::format("{}", *target));
  record.args.emplace_back("root", root);
  record.args.emplace_back("title", title);
  submit(std::move(record), [&] {
    bridge.spawn(ui::task_sync_to_head(bridge.runtime(), target, std::move(root), std::move(title)));
  });
}

void ClientApp::start_undo() {
  if (!workspace_root) return;
  begin_busy_owned(std::string(localized("Undoing last workspace action...", "Desfazendo última ação do workspace...")));
  std::string root = *workspace_root;
  std::string title(ui::undo_task_title(portuguese));
  // Both arguments are complete before submit's body runs, so the record already holds its copies
  // of the root and the title when the lambda moves the originals.
  submit({"task_undo", {{"root", root}, {"title", title}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_undo(bridge.runtime(), std::move(root), std::move(title))); });
}

void ClientApp::start_redo() {
  if (!workspace_root) return;
  begin_busy_owned(std::string(localized("Redoing workspace action...", "Refazendo ação do workspace...")));
  std::string root = *workspace_root;
  std::string title(ui::redo_task_title(portuguese));
  submit({"task_redo", {{"root", root}, {"title", title}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_redo(bridge.runtime(), std::move(root), std::move(title))); });
}

void ClientApp::load_revision_diff(std::uint64_t rev) {
  if (!workspace_root) return;
  begin_busy_owned(ui::revision_diff_busy_label(rev, portuguese));
  std::string root = *workspace_root;
  submit({"task_revision_diff", {{"root", root}, {"rev", fmt::format("{}", rev)}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_revision_diff(std::move(root), rev)); });
}

void ClientApp::start_revert_unchanged() {
  if (!workspace_root) return;
  begin_busy_owned(std::string(localized("Reverting unchanged files...", "Revertendo arquivos sem alteração...")));
  std::string root = *workspace_root;
  std::string title(ui::revert_unchanged_task_title(portuguese));
  // A copy of the selection at this moment: choosing another changelist while the task runs does
  // not change what it reverts. With none selected the record has no "changelist" entry.
  std::optional<std::string> changelist = selected_changelist;
  TaskRecord record{"task_revert_unchanged", {{"root", root}, {"title", title}}, TaskCount::None};
  if (changelist) record.args.emplace_back("changelist", *changelist);
  submit(std::move(record), [&] {
    bridge.spawn(ui::task_revert_unchanged(std::move(root), std::move(title), std::move(changelist)));
  });
}

void ClientApp::start_merge_preview(std::string branch) {
  if (!workspace_root) return;
  begin_busy_owned(ui::merge_preview_busy_label(branch, portuguese));
  // Source and result change together, before the task answers, so the former branch's preview is
  // not left standing under the new branch's name.
  merge_source = branch;
  merge_preview.reset();
  std::string root = *workspace_root;
  submit({"task_merge_preview", {{"root", root}, {"branch", branch}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_merge_preview(std::move(root), std::move(branch))); });
}

void ClientApp::start_offline_scan() {
  if (!workspace_root) return;
  begin_busy_owned(std::string(localized("Scanning workspace for offline edits...", "Escaneando alterações offline...")));
  // The former result goes at once, so it cannot be taken for the outcome of the scan that starts
  // now.
  offline_scan.reset();
  // Replaces whatever the field held: the selected changelist's name, or "default" when none is
  // selected.
  changelist_name_input.set_text(selected_changelist ? std::string_view(*selected_changelist) : "default");
  std::string root = *workspace_root;
  // The scan has no scope: the classification of every entry.
  submit({"task_offline_scan", {{"root", root}, {"scoped", "false"}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_offline_scan(bridge.runtime(), std::move(root))); });
}

void ClientApp::start_local_diff(std::string path) {
  if (!workspace_root) return;
  // The path is copied into the app first, since the task takes the original by move below. No
  // busy label is begun; the placeholder text in the opened view shows that the diff is under way.
  local_diff_path = path;
  local_diff_open = true;
  // Replaces the former file's text at once, so that it does not appear under the new path while
  // the task runs.
  local_diff_view = local_diff_view.with_new_text(localized("# Loading local diff...", "# Carregando diff local..."));
  std::string root = *workspace_root;
  submit({"task_local_diff", {{"path", path}, {"root", root}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_local_diff(bridge.runtime(), std::move(path), std::move(root))); });
}

// Unlike the actions above it runs without an open workspace: the root goes to the task as an
// optional. The chosen side's path and loading mark are set before the task is submitted.
void ClientApp::load_preview(bool first_side, std::string path) {
  (first_side ? preview_path_a : preview_path_b) = path;
  (first_side ? preview_a : preview_b).loading = true;
  std::optional<std::string> root = workspace_root;
  TaskRecord record{"task_load_preview", {{"path", path}}, TaskCount::None};
  if (root) record.args.emplace_back("root", *root);
  record.args.emplace_back("first_side", first_side ? "true" : "false");
  submit(std::move(record), [&] {
    bridge.spawn(ui::task_load_preview(bridge.runtime(), std::move(path), std::move(root), first_side));
  });
}

// Loads the graph alone, with no busy label and outside the read count. The full refresh loads it
// as one of its counted reads, under another record name.
void ClientApp::load_commit_graph() {
  if (!workspace_root) return;
  std::string root = *workspace_root;
  submit({"task_load_commit_graph", {{"root", root}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_load_commit_graph(std::move(root))); });
}

// ---- workspace ----

void ClientApp::refresh_workspace() { refresh_loads(*this, /*label_on_status_line=*/true); }

void ClientApp::refresh_after_result() { refresh_loads(*this, /*label_on_status_line=*/false); }

void ClientApp::note_server_contact(bool reached) {
  ServerContact contact = server_contact.value_or(ServerContact{});
  contact.reached = reached;
  contact.checked_at = now_seconds;
  // The time of the last answer survives a failed check. Reached at 100 and not reached at 160
  // leaves checked_at at 160 and answered_at at 100.
  if (reached) contact.answered_at = now_seconds;
  server_contact = contact;
}

namespace app_actions {

void refresh_loads(ClientApp& app, bool label_on_status_line) {
  // Leaves before anything is touched: while an update waits, a refresh starts no load, begins no
  // busy label and keeps the status line.
  if (update_waits(app)) return;
  ui::ClientBridge& bridge = app.bridge;
  const auto& reads = app.reads_in_flight;
  // These three take no root and come before the root check, so they also run when no workspace is
  // open. They are outside the read count.
  app.submit({"task_mounted_workspaces", {}, TaskCount::None},
             [&] { bridge.spawn(ui::task_mounted_workspaces(bridge.runtime())); });
  app.submit({"task_shell_status", {}, TaskCount::None}, [&] { bridge.spawn(ui::task_shell_status(bridge.runtime())); });
  app.submit({"task_agent_status", {}, TaskCount::None}, [&] { bridge.spawn(ui::task_agent_status(bridge.runtime())); });
  if (!app.workspace_root) return;

  // Stamped before the loads are submitted, so that an operation logged while they run does not
  // pass for one already seen.
  app.oplog_seen = oplog_stamp(*app.workspace_root);
  const std::string label = ui::refresh_busy_label(*app.workspace_root, app.portuguese);
  // One label is begun for the nine reads below together, also when the status line keeps a
  // result.
  app.begin_busy(label);
  if (label_on_status_line) {
    app.status_text = label;
    // The line now holds the refresh label, so it must no longer be marked as holding an
    // operation's result.
    app.status_line_holds_result = false;
  }
  const std::string root = *app.workspace_root;
  // Builds the record of one counted read. TaskCount::Reads belongs with the submit functions that
  // are handed the reads counter; a new load added below needs both.
  const auto read = [&](std::string_view name) { return TaskRecord{std::string(name), {{"root", root}}, TaskCount::Reads}; };
  app.submit(read("task_status_scan"), [&] { ui::submit_status_scan(bridge, reads, root); });
  app.submit(read("task_load_history"), [&] { ui::submit_history(bridge, reads, root); });
  app.submit(read("task_load_depot_listing"), [&] { ui::submit_depot_listing(bridge, reads, root); });
  app.submit(read("task_list_shelves"), [&] { ui::submit_list_shelves(bridge, reads, root); });
  app.submit(read("task_list_locks"), [&] { ui::submit_list_locks(bridge, reads, root); });
  app.submit(read("task_refresh_commit_graph"), [&] { ui::submit_commit_graph(bridge, reads, root); });
  app.submit(read("task_refresh_conflicts"), [&] { ui::submit_refresh_conflicts(bridge, reads, root); });
  app.submit(read("task_lock_queue_snapshot"), [&] { ui::submit_lock_queue_refresh(bridge, reads, root); });
  app.submit(read("task_load_oplog"), [&] { ui::submit_oplog_load(bridge, reads, root); });
}

}  // namespace app_actions

void ClientApp::open_workspace(std::string root) {
  // Set first, because the drain and the refresh further down read the root from the member. The
  // parameter is a copy of its own, so reopening the current root works too.
  workspace_root = std::move(root);
  start_notice.reset();
  // The selections here and below name paths, rows and changelists of the workspace being left;
  // kept, they could reach a commit or a revert in the new one.
  commit_selection.clear();

  drop_workspace_data(*this);
  page_errors.clear();
  page_error_details_open.clear();
  selected_change_row.reset();
  selected_change_path.reset();
  selected_changelist.reset();
  local_diff_path.reset();
  local_diff_open = false;

  // Rules that fail to load are reported and the workspace still opens.
  if (auto loaded = load_ignore_rules(); !loaded) {
    notifications::push(notifications, localized("Ignore Rules", "Regras de Ignore"), loaded.error(), Severity::Error);
  }
  watch_workspace();
  load_lock_queue();
  // While an update waits the workspace opens without a drain, and the refresh at the end turns
  // back as well, so the lists dropped above stay empty until a later refresh.
  if (!update_waits(*this)) {
    last_lock_drain_seconds = now_seconds;
    std::string drain_root = *workspace_root;
    // Counted as a write, with the writes counter handed on, where the loads of the refresh count
    // as reads.
    submit({"task_lock_queue_drain", {{"root", drain_root}}, TaskCount::Writes},
           [&] { ui::submit_lock_queue_drain(bridge, writes_in_flight, std::move(drain_root)); });
  }
  // Comes last, after the old data is dropped; an earlier refresh would have its status text and
  // log stamp set among state that is still being replaced.
  refresh_workspace();
}

void ClientApp::pick_workspace_folder() {
  // Stays empty when no workspace is open, so the dialog gets no start folder from here.
  std::optional<std::filesystem::path> start;
  if (workspace_root) start = std::filesystem::path(*workspace_root);
  // The callback captures nothing and gets the app as an argument when a folder has been chosen,
  // so it holds no pointer to this object while the dialog is open.
  ask_for_path({true, std::string(localized("Select Vesk Workspace", "Selecionar Workspace Vesk")), start, {},
                [](ClientApp& app, const std::filesystem::path& chosen) {
                  const std::string folder = vesk_core::codec::utf8::to_lossy(chosen.native());
                  // Only the workspace holding the chosen folder: no fallback
                  // to the current folder's workspace or a registered one.
                  if (auto root = vesk_client::workspace::find_workspace_root(folder)) {
                    // Choosing a folder inside a workspace opens the whole workspace: "game/art"
                    // within the workspace "game" opens "game".
                    app.open_workspace(vesk_core::codec::utf8::to_lossy(root->native()));
                  } else {
                    // No workspace holds the folder, so the folder itself becomes the root as
                    // chosen.
                    app.open_workspace(folder);
                  }
                }});
}

// The number is the action's kind, not a page: kind 5 opens page 6, kind 7 page 9 and kind 8 page
// 8. A new kind needs a case here, since unknown numbers do nothing.
void ClientApp::run_error_action(std::uint8_t kind) {
  switch (kind) {
    case 1:
      refresh_workspace();
      return;
    case 2:
      reset_login_form();
      return;
    case 3: {
      std::string server;
      // The origin the status reports comes first; a missing status or a blank origin falls back
      // to the address typed in the sign-in form.
      if (status && !oslayer::text::trim_unicode_space(status->server_origin).empty()) {
        server = status->server_origin;
      } else {
        server = sign_in_url_input.buffer.text();
      }
      server = std::string(oslayer::text::trim_unicode_space(server));
      // The task needs both a server and a root. When either is missing the button still does
      // something: it refreshes, which without a root means the three loads that need none.
      if (!workspace_root || server.empty()) {
        refresh_workspace();
        return;
      }
      begin_busy_task();
      std::string root = *workspace_root;
      submit({"task_trust_server_and_rescan", {{"server", server}, {"root", root}}, TaskCount::None}, [&] {
        bridge.spawn(ui::task_trust_server_and_rescan(bridge.runtime(), std::move(server), std::move(root)));
      });
      return;
    }
    case 4:
      // Goes through the ordinary sync, so a revision typed in the checkout field applies here
      // too.
      start_sync_to_head();
      return;
    case 5:
      artist_mode = false;
      page = 6;
      return;
    case 7:
      artist_mode = false;
      page = 9;
      return;
    case 8:
      artist_mode = false;
      page = 8;
      return;
    case 9:
      pick_workspace_folder();
      return;
    default:
      // 0 has no action; 6 ("Open Integrity") has a button and no view yet.
      return;
  }
}

std::optional<std::uint32_t> ClientApp::fetch_avatar(std::string_view user_text,
                                                     welmo_text::image_store::ImageStore& images) {
  // The trimmed name is the key of both the texture map and the request set, so " user1 " and
  // "user1" share one picture and one request.
  const std::string_view user = oslayer::text::trim_unicode_space(user_text);
  if (user.empty()) return std::nullopt;
  auto cached = avatar_textures.find(user);
  if (cached == avatar_textures.end()) {
    const vesk_client::avatars::AvatarImage drawn = vesk_client::avatars::generate_default_avatar(user);
    const welmo_text::image_store::Registered registered = images.insert_rgba8(drawn.width, drawn.height, drawn.rgba);
    // Stored with an empty hash, which marks the picture as drawn here. A failed registration
    // stores nothing, so the next call draws and tries again.
    if (registered.ok)
      cached = avatar_textures.emplace(std::string(user), std::pair{std::string(), registered.image_id}).first;
  }
  // Marked before the task is submitted, so repeated calls ask once per user. Without a workspace
  // the user is not marked, and the request goes out at the first call after one is open.
  if (workspace_root && !avatar_requested.contains(user)) {
    avatar_requested.emplace(user);
    std::optional<std::string> known;
    // A hash is passed on when the stored picture has one; for a picture drawn here the task gets
    // none and the record has no "known_hash".
    if (cached != avatar_textures.end() && !cached->second.first.empty()) known = cached->second.first;
    std::string root = *workspace_root;
    // The name is a view into the caller's text, so the task gets a string of its own.
    std::string name(user);
    TaskRecord record{"task_fetch_avatar", {{"root", root}, {"user", name}}, TaskCount::None};
    if (known) record.args.emplace_back("known_hash", *known);
    submit(std::move(record),
           [&] { bridge.spawn(ui::task_fetch_avatar(std::move(root), std::move(name), std::move(known))); });
  }
  // Reached without a picture when the registration failed; the request above may have gone out
  // all the same.
  if (cached == avatar_textures.end()) return std::nullopt;
  return cached->second.second;
}

}  // namespace vesk_client_ui::app
