// ClientApp::poll_bridge: every result the background tasks delivered,
// applied in arrival order on the UI thread. A failure never clears the
// data it would have replaced; every error text shown goes through the
// kit's description (its detail redacted) or redact_secrets.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/watch.hpp"
#include "app/update_flow.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client-ui/ui/pick_tasks.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/redact.hpp"
#include "vesk-welmo-common/widgets/text.hpp"

namespace vesk_client_ui::app {

namespace app_events {

namespace event = ui::event;
namespace notifications = vesk_welmo_common::widgets::notifications;
using vesk_welmo_common::widgets::Severity;

// A server's refusal of outdated clients.
constexpr std::string_view kVersionTooOld = "ERR_CLIENT_VERSION_TOO_OLD";

// Page keys of page_errors.
constexpr std::uint8_t kGraphPage = 1;
constexpr std::uint8_t kHistoryPage = 2;
// Two handlers write under this key: the workspace listing through page_result, and
// DepotFoldersLoaded directly when a single folder fails. Keys must stay distinct, since one
// page's success erases whatever error is stored under its key.
constexpr std::uint8_t kDepotPage = 3;
constexpr std::uint8_t kShelvesPage = 4;
constexpr std::uint8_t kLocksPage = 5;
constexpr std::uint8_t kConflictsPage = 6;

// The most history rows sparkline draws; a shorter history gives fewer values, without padding.
constexpr std::size_t kSparkValues = 12;


std::uint8_t language(const ClientApp& app) { return app.portuguese ? kLanguagePortuguese : kLanguageEnglish; }

// The user reading the error, for the lock refusals that name them.
struct Reader {
  // With nobody signed in the name is empty. The clock is read once here, so one description works
  // with one moment.
  explicit Reader(const ClientApp& app) : user(app.current_user_name().value_or("")), now(now_signed(app)) {}
  [[nodiscard]] vesk_welmo_common::widgets::ErrorReader of() const { return {user, now}; }
  std::string user;
  std::int64_t now;
};

// The Reader is a temporary that lives until the end of this full expression, so its user string
// is still there while the description is built.
ErrorSummary describe(const ClientApp& app, std::string_view error) {
  return vesk_welmo_common::widgets::describe_error_for_reader(error, language(app), Reader(app).of());
}

// "{title}: {detail}" of a failure, the title the operation's own when given.
std::string failure_text(const ErrorSummary& description, std::optional<std::string_view> title = std::nullopt) {
  // Given the title "Commit" and the details "nothing staged", the text is "Commit: nothing
  // staged"; without a title the description's own comes first.
  return fmt::format("{}: {}", title ? *title : std::string_view(description.title), description.details);
}

// The code may stand anywhere in the error text, so a prefix or suffix around it does not matter.
// This only starts the update check; callers still handle the error themselves afterwards, and
// must call this before they move the error away.
void version_gate(ClientApp& app, std::string_view error) {
  if (error.find(kVersionTooOld) != std::string_view::npos) app.begin_update_check();
}

void notify(ClientApp& app, std::string_view title, std::string_view body, Severity severity = Severity::Success) {
  notifications::push(app.notifications, title, body, severity);
}

void notify_error(ClientApp& app, std::string_view error) {
  notifications::push_error(app.notifications, describe(app, error));
}

// A result of a call to the open workspace's server: its outcome is the
// server's last answer (a failure that got through is an answer too).
void note_contact(ClientApp& app, const std::optional<std::string_view>& error) {
  app.note_server_contact(!error || !vesk_welmo_common::widgets::is_unreachable_error(*error));
}

// A page's list result: the key goes on success, maps to the description
// on failure; the data is replaced only on success.
template <class T, class Apply>
void page_result(ClientApp& app, std::uint8_t key, ui::Outcome<T>& outcome, Apply&& apply) {
  // Every page but the conflicts (a local scan) asks the server.
  if (key != kConflictsPage)
    note_contact(app, outcome ? std::nullopt : std::optional<std::string_view>(outcome.error()));
  if (!outcome) {
    // A repeated failure replaces the earlier description, so a page holds one error at most: the
    // latest.
    app.page_errors.insert_or_assign(key, describe(app, outcome.error()));
    return;
  }
  app.page_errors.erase(key);
  // The value is moved out here, so callers must take all they need from it inside their callback;
  // the event holds a moved-from value afterwards.
  apply(std::move(*outcome));
}

// Takes the first rows of the history and reverses them, so that the first row becomes the last
// value. A revision that lists no changed paths counts as 1, not 0. Example: counts of 5, 0 and 3
// give 3, 1, 5.
std::vector<float> sparkline(const std::vector<commands::HistoryRow>& rows) {
  const std::size_t n = std::min(rows.size(), kSparkValues);
  std::vector<float> spark;
  spark.reserve(n);
  // The test compares before it decrements, so the unsigned index runs from n - 1 down to 0, and
  // an empty history never enters the loop.
  for (std::size_t i = n; i-- > 0;)
    spark.push_back(rows[i].changed_paths_count == 0 ? 1.0f : static_cast<float>(rows[i].changed_paths_count));
  return spark;
}

// Every top-level folder of the listing starts expanded in both views.
void expand_top_level(ClientApp& app) {
  // Runs only while nothing is expanded in the depot view, so a reload keeps the folders that are
  // open there. The depot's set alone is tested, though both sets are filled below.
  if (!app.depot_expanded.empty() || app.depot_entries.empty()) return;
  for (const commands::DepotRow& entry : app.depot_entries) {
    std::string_view rest = entry.path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Stays empty for a file at the top. "/art/a.png" gives "art", a "dir" row "art" gives "art"
    // through the second branch, and "readme.txt" gives nothing and is skipped.
    std::string_view folder;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
      folder = rest.substr(0, slash);
    } else if (entry.kind == "dir") {
      // A folder whose content is not listed yet has no path below it in the entries, so its own
      // row is the one that names it.
      folder = rest;
    }
    if (folder.empty()) continue;
    // The expanded sets hold hashes of folder paths, not the paths, and DepotFoldersLoaded hashes
    // with the same function. Many entries share one top folder; inserting its id again changes
    // nothing.
    const std::uint64_t id = ui::depot_tree::fnv1a64(folder);
    app.depot_expanded.insert(id);
    app.assets_expanded.insert(id);
  }
  // The sets were filled without note_toggled for each folder, so both trees are told that the
  // whole set changed. Expand All and Collapse do the same for the depot tree.
  app.depot_tree.note_expanded_reset();
  app.assets_tree.note_expanded_reset();
}

// Joins the rows into one text, each with a header line, its diff and a blank line after it.
std::string revision_diff_text(const std::vector<commands::RevisionDiffRow>& rows) {
  std::string text;
  for (const commands::RevisionDiffRow& row : rows) {
    fmt::format_to(std::back_inserter(text), "=== [{}] {} ({} -> {}) ===\n", row.change_kind, row.path,
                   vesk_welmo_common::widgets::format_byte_size(row.old_size),
                   vesk_welmo_common::widgets::format_byte_size(row.new_size));
    if (row.unified_text_diff.empty()) {
      text += "(binary or metadata change)\n\n";
      continue;
    }
    text += row.unified_text_diff;
    // A diff without a final newline gets one, or the blank line would be lost and the next header
    // would follow directly on the diff's last line.
    if (!row.unified_text_diff.ends_with('\n')) text += '\n';
    text += '\n';
  }
  // Each row writes at least its header, so the text is empty only when there are no rows.
  if (text.empty()) text = "# No changes found for selected revision.";
  return text;
}

std::string blame_text(const std::vector<commands::BlameRow>& lines) {
  std::string text;
  for (const commands::BlameRow& line : lines)
    fmt::format_to(std::back_inserter(text), "{:>4} | r{:<5} | {:<12} | {}\n", line.line_number, line.rev, line.author,
                   line.text);
  if (text.empty()) text = "# No blame lines available.";
  return text;
}

// The form fields an operation's success empties, by its title.
void clear_inputs_for(ClientApp& app, std::string_view title) {
  // Operations are recognised by the title they were shown with, in either language. A title
  // reworded where the operation starts must be reworded here too, or its fields keep their text;
  // an unlisted title clears nothing.
  if (title == "Commit" || title == "Amend" || title == "Commitar" || title == "Emendar") {
    app.commit_message_input.set_text("");
    app.commit_all_message_input.set_text("");
  } else if (title == "Create Branch" || title == "Criar Branch") {
    app.branch_name_input.set_text("");
    app.branch_description_input.set_text("");
  } else if (title == "Create Tag" || title == "Criar Tag") {
    app.tag_name_input.set_text("");
  } else if (title == "Shelve" || title == "Salvar em Shelf") {
    app.shelve_description_input.set_text("");
  }
}

// A role that is blank, or that a token leaked into, shows as "member".
std::string shown_role(std::string_view role) {
  if (oslayer::text::trim_unicode_space(role).empty() || role.starts_with(vesk_core::rpc::kAccessTokenPrefix)) return "member";
  return std::string(role);
}

// The status rescan's two flags as the gate keeps them, moved out and back.
template <class Step>
std::optional<std::string> rescan_step(ClientApp& app, Step&& step) {
  // The gate is a temporary copy of the two flags, so they must be written back before the caller
  // submits anything. The result is the root to scan, or nothing when no task should start now.
  ui::RescanGate gate{app.rescan_running, app.rescan_again};
  std::optional<std::string> root = step(gate);
  app.rescan_running = gate.running;
  app.rescan_again = gate.wanted;
  return root;
}

// ---- per event ----

// A workspace whose status loaded is one of the user's: listed under Recent
// Workspaces from now on, also after a restart.
void remember_workspace(ClientApp& app) {
  // Nothing is submitted without a workspace, for the root remembered last, or for one already
  // among the mounted roots.
  if (!app.workspace_root || app.remembered_root == app.workspace_root ||
      app.mounted_root_set.contains(*app.workspace_root))
    return;
  // Set before the task is submitted, not when it ends, so a status load that arrives in between
  // does not submit the same root again.
  app.remembered_root = app.workspace_root;
  std::string root = *app.workspace_root;
  app.submit({"task_remember_workspace", {{"root", root}}, TaskCount::None},
             [&] { app.bridge.spawn(ui::task_remember_workspace(app.bridge.runtime(), std::move(root))); });
}

void apply(ClientApp& app, event::StatusLoaded& e) {
  app.end_busy();
  if (!e.status) version_gate(app, e.status.error());
  // Read before the status is moved away below. The outcome can succeed and still hold no status;
  // that counts as not loaded, and the workspace is not remembered.
  const bool loaded = e.status && *e.status;
  app.apply_status_loaded(std::move(e.status));
  if (loaded) remember_workspace(app);
}

void apply(ClientApp& app, event::HistoryLoaded& e) {
  page_result(app, kHistoryPage, e.rows, [&](std::vector<commands::HistoryRow> rows) {
    // Keeps a revision already selected, even if the new rows lack it. This and the sparkline read
    // the rows, so both must come before the move into history.
    if (!app.selected_revision && !rows.empty()) app.selected_revision = rows.front().rev;
    app.history_spark = sparkline(rows);
    app.history = std::move(rows);
  });
}

void apply(ClientApp& app, event::DepotListingLoaded& e) {
  page_result(app, kDepotPage, e.rows, [&](std::vector<commands::DepotRow> rows) {
    (void)app.merge_depot_listing("", std::move(rows));
    // Order matters: the merge fills depot_entries, this reads them to open the top folders, and
    // the two filter calls then build the rows from the expanded sets.
    expand_top_level(app);
    app.apply_depot_filter();
    app.apply_assets_filter();
  });
}

void apply(ClientApp& app, event::PathChosen& e) { app.path_chosen(e); }

void apply(ClientApp& app, event::DepotFoldersLoaded& e) {
  // drop_depot raises the generation and sets the task count to 0. If tasks of generation 4 are
  // running when it becomes 5, their late answers stop here; otherwise they would lower the count
  // of the new generation's tasks and merge old rows.
  if (e.generation != app.depot_generation || app.workspace_root != e.root) return;
  if (app.depot_folder_tasks > 0) --app.depot_folder_tasks;
  // load_depot_folders clears this flag when it runs. A finished task frees a place for folders
  // that did not fit, and the merged listings may name new ones.
  app.depot_folders_check = true;
  for (commands::DepotFolderListing& listing : e.folders) {
    // Taken off the asked set in both outcomes. On failure depot_folder_failed marks the folder as
    // listed, which keeps it from being requested again at once.
    app.depot_folders_asked.erase(listing.folder);
    if (!listing.rows) {
      // One folder's failure does not stop the others of the same answer, which are still merged.
      // Their success does not erase the error; a good listing of the whole workspace does.
      app.page_errors.insert_or_assign(kDepotPage, describe(app, listing.rows.error()));
      app.depot_folder_failed(listing.folder);
      continue;
    }
    if (app.depot_expand_all_running) {
      // Expand All opens the folders it finds on its way down.
      for (const commands::DepotRow& row : *listing.rows) {
        if (row.kind != "dir") continue;
        const std::uint64_t id = ui::depot_tree::fnv1a64(ui::depot_tree::tree_path_of(row.path));
        // The tree hears of a toggle only if the folder was not open yet, since insert reports
        // whether the id is new. This has to run before the merge, which receives the rows by
        // move.
        if (app.depot_expanded.insert(id).second) app.depot_tree.note_toggled(id);
      }
    }
    (void)app.merge_depot_listing(listing.folder, std::move(*listing.rows));
  }
  // Both views are brought up to date once, after all folders of the answer, instead of once per
  // folder.
  app.apply_depot_filter();
  app.apply_assets_filter();
}

void apply(ClientApp& app, event::ShelvesLoaded& e) {
  page_result(app, kShelvesPage, e.shelves, [&](auto shelves) { app.shelves = std::move(shelves); });
}

void apply(ClientApp& app, event::LocksLoaded& e) {
  page_result(app, kLocksPage, e.locks, [&](auto locks) { app.locks = std::move(locks); });
}

void apply(ClientApp& app, event::RevisionDiffLoaded& e) {
  app.end_busy();
  if (!e.rows) return notify_error(app, e.rows.error());
  // The text is made from the rows before they are moved into revision_changes. On failure neither
  // is touched, so text and rows keep matching.
  app.revision_diff_view = app.revision_diff_view.with_new_text(revision_diff_text(*e.rows));
  app.revision_changes = std::move(*e.rows);
}

void apply(ClientApp& app, event::NodeInfoLoaded& e) {
  app.end_busy();
  if (!e.info) return notify_error(app, e.info.error());
  app.node_info = std::move(*e.info);
}

void apply(ClientApp& app, event::BlameLoaded& e) {
  app.end_busy();
  if (!e.lines) return notify_error(app, e.lines.error());
  app.blame_view = app.blame_view.with_new_text(blame_text(*e.lines));
  app.blame_lines = std::move(*e.lines);
}

void apply(ClientApp& app, event::TargetEntriesLoaded& e) {
  app.end_busy();
  if (!e.properties) return notify_error(app, e.properties.error());
  app.target_entries = std::move(*e.properties);
}

void apply(ClientApp& app, event::OplogLoaded& e) {
  // Not every oplog load was started as a busy operation, so the event says whether there is one
  // to end. A failed load is silent and leaves the old entries.
  if (e.ends_busy) app.end_busy();
  if (e.operations) app.oplog_entries = std::move(*e.operations);
}

void apply(ClientApp& app, event::AgentStatusLoaded& e) {
  if (e.status.online) {
    app.agent_status = std::move(e.status);
  } else {
    app.agent_status.reset();
  }
}

void apply(ClientApp& app, event::OperationFinished& e) {
  app.end_busy();
  // Set for failures as well, so either outcome's text counts as a result on the status line.
  app.status_line_holds_result = true;
  if (!e.outcome) {
    version_gate(app, e.outcome.error());
    // Local operations never fail unreachable: such a failure was the server's.
    if (vesk_welmo_common::widgets::is_unreachable_error(e.outcome.error())) app.note_server_contact(false);
    app.status_failed = true;
    app.status_text = failure_text(describe(app, e.outcome.error()), e.title);
    notify_error(app, e.outcome.error());
    return;
  }
  // Reached only after success: a commit that fails leaves the typed message in its field for
  // another try.
  clear_inputs_for(app, e.title);
  app.status_ok = true;
  app.status_failed = false;
  app.status_text = *e.outcome;
  notify(app, e.title, *e.outcome);
  // The result stays on the status line through the refresh it asks for.
  if (e.refresh) app.refresh_after_result();
}

void apply(ClientApp& app, event::SignInFinished& e) {
  app.end_busy();
  app.sign_in_details_open = false;
  app.status_line_holds_result = true;
  if (!e.outcome) {
    ErrorSummary description = describe(app, e.outcome.error());
    // The text must be built first, because the description is moved into sign_in_error on the
    // next line.
    app.status_text = failure_text(description);
    app.sign_in_error = std::move(description);
    return;
  }
  app.sign_in_error.reset();
  // A failed sign-in returns earlier, so there the password stays in its field and the dialog is
  // not closed.
  app.sign_in_password_input.set_text("");
  app.sign_in_modal_open = false;
  // The server the request went to, not what the address field holds now:
  // the field stays editable while the sign-in runs.
  const std::string server(oslayer::text::trim_unicode_space(e.server_url));
  const std::string role = shown_role(e.outcome->role);
  app.signed_in_account = SignedInAccount{server, e.outcome->username, role};
  if (!server.empty()) app.server_url_input.set_text(server);
  app.reload_saved_accounts(server);
  // The role is read again because the reload above can have replaced the account. This is a view
  // into that account, so it must be used before anything changes it; without an account it is
  // empty and the server's answer is used.
  const std::string_view stored = app.signed_in_account ? std::string_view(app.signed_in_account->role) : "";
  const std::string role_shown =
      oslayer::text::trim_unicode_space(stored).empty() || stored.starts_with(vesk_core::rpc::kAccessTokenPrefix) ? role : std::string(stored);
  const std::string signed_in = fmt::format("{} ({})", e.outcome->username, role_shown);
  // An earlier failure's text must not outlive the good sign-in.
  app.status_text = fmt::format("{}: {}", app.localized("Signed In", "Conectado"), signed_in);
  notify(app, app.localized("Signed In", "Conectado"), signed_in);
  if (app.workspace_root) app.refresh_after_result();
}

void apply(ClientApp& app, event::ShellActionFinished& e) {
  app.end_busy();
  // Taken whatever the outcome, so the status shown is the one that came with the result even if
  // the action failed.
  app.shell_status = std::move(e.status);
  app.status_line_holds_result = true;
  if (!e.outcome) {
    app.status_text = failure_text(describe(app, e.outcome.error()), e.title);
    notify_error(app, e.outcome.error());
    return;
  }
  app.status_text = *e.outcome;
  notify(app, e.title, *e.outcome);
}

void apply(ClientApp& app, event::UpdateCheckFinished& e) {
  app.end_busy();
  if (!e.result) return notify_error(app, e.result.error());
  app.update_check = std::move(*e.result);
  app.show_update_check = true;
}

void apply(ClientApp& app, event::AvatarLoaded& e) { app.pending_avatars.push_back(std::move(e)); }

void apply(ClientApp& app, event::CommitGraphLoaded& e) {
  page_result(app, kGraphPage, e.graph, [&](vesk_client::ops::CommitGraphView graph) {
    // Copied out before the graph itself is moved into place. The load counter below rises with
    // successful loads only.
    app.trash_refs = graph.trash_refs;
    app.commit_graph = std::move(graph);
    ++app.commit_graph_loads;
  });
}

void apply(ClientApp& app, event::AccountReady& e) {
  app.end_busy();
  app.account_details_open = false;
  if (!e.outcome) {
    ErrorSummary description = describe(app, e.outcome.error());
    app.status_text = failure_text(description);
    app.status_line_holds_result = true;
    app.account_error = std::move(description);
    return;
  }
  // An empty root means that there is no workspace to open, so the current view is refreshed
  // instead.
  auto [root, message] = std::move(*e.outcome);
  app.account_error.reset();
  app.register_password_input.set_text("");
  app.register_confirm_input.set_text("");
  app.invite_modal_open = false;
  // The account of the server just joined, not the first one saved.
  app.reload_saved_accounts(e.server);
  if (!root.empty()) {
    // Copies the root, which the next line moves away.
    app.last_checkout = std::pair(root, message);
    app.open_workspace(std::move(root));
  } else {
    app.refresh_after_result();
  }
  // Written after the workspace is opened or refreshed, so that this message is what the status
  // line ends up with. CheckoutFinished keeps the same order.
  app.status_text = message;
  app.status_line_holds_result = true;
  notify(app, app.localized("Account Ready", "Conta Pronta"), message);
}

void apply(ClientApp& app, event::CheckoutFinished& e) {
  app.end_busy();
  app.checkout_details_open = false;
  if (!e.outcome) {
    ErrorSummary description = describe(app, e.outcome.error());
    app.status_text = failure_text(description);
    app.status_line_holds_result = true;
    app.status_failed = true;
    app.checkout_error = std::move(description);
    return;
  }
  app.checkout_error.reset();
  app.checkout_modal_open = false;
  app.status_ok = true;
  app.status_failed = false;
  app.last_checkout = std::pair(e.folder, *e.outcome);
  app.open_workspace(e.folder);
  app.status_text = *e.outcome;
  app.status_line_holds_result = true;
  notify(app, app.localized("Checkout Complete", "Clone Concluído"), *e.outcome);
}

void apply(ClientApp& app, event::ConflictsLoaded& e) {
  page_result(app, kConflictsPage, e.conflicts, [&](std::vector<commands::ConflictRow> conflicts) {
    // Selection and columns belong to the old list, so they go together with it. A failed scan
    // does not reach this callback and leaves all three as they were.
    app.conflict_selection.clear();
    app.snapshot_columns.clear();
    app.conflicts = std::move(conflicts);
  });
}

void apply(ClientApp& app, event::LocalDiffLoaded& e) {
  // A slow answer for an earlier request never overwrites a newer one.
  if (!app.local_diff_path || *app.local_diff_path != e.path) return;
  if (e.diff) {
    app.local_diff_view = app.local_diff_view.with_new_text(*e.diff);
  } else {
    // The failure is shown in the diff view itself, as a line starting with "#", not as a
    // notification.
    app.local_diff_view = app.local_diff_view.with_new_text(
        fmt::format("# {}: {}", app.localized("Error loading local diff", "Erro ao carregar diff local"),
                    vesk_welmo_common::widgets::redact_secrets(e.diff.error())));
  }
}

void apply(ClientApp& app, event::PreviewLoaded& e) { app.pending_previews.emplace_back(std::move(e.preview), e.side); }

void apply(ClientApp& app, event::ShellStatusLoaded& e) { app.shell_status = std::move(e.status); }

void apply(ClientApp& app, event::MountedWorkspacesLoaded& e) {
  app.mounted_roots = std::move(e.roots);
  // The same roots as a set, for the lookup in remember_workspace; the two must be replaced
  // together.
  app.mounted_root_set = {app.mounted_roots.begin(), app.mounted_roots.end()};
  app.recent_is_dir.clear();
  for (const std::string& root : app.mounted_roots) {
    auto found = oslayer::file::status(std::filesystem::path(root));
    // A root whose status can't be read is recorded as false, not left out.
    app.recent_is_dir.insert_or_assign(root, found && found->is_directory());
  }
}

void apply(ClientApp& app, event::WorkspaceChanged& e) {
  // Limits and lost events matter for the open workspace only; for another root they are passed
  // over.
  if (app.workspace_root && *app.workspace_root == e.root) {
    if (e.watch_limit)
      app.poll_unwatched_workspace(fmt::format("{} {}: {}", e.root,
                                               app.localized("has folders that are not watched",
                                                             "tem pastas que não são monitoradas"),
                                               oslayer::watch::kWatchLimitText));
    // What the lost events changed is unknown: one full refresh, not a rescan.
    if (e.events_lost) return app.refresh_workspace();
  }
  // The stamp is read only for a bookkeeping change in the open workspace. If it equals
  // oplog_seen, the operation is already known here and the event goes on as a plain file change,
  // if it is one.
  if (e.bookkeeping && app.workspace_root == e.root && oplog_stamp(e.root) != app.oplog_seen) {
    // Another window's operation (this one's own refreshes after it): the
    // whole view, as after an operation here.
    app.refresh_workspace();
    return;
  }
  // A change to the bookkeeping alone needs no status scan.
  if (!e.files) return;
  const std::optional<std::string> root =
      rescan_step(app, [&](ui::RescanGate& gate) { return gate.on_changed(app.workspace_root, e.root); });
  if (!root) return;
  std::string copy = *root;
  app.submit({"task_status_rescan", {{"root", copy}}, TaskCount::None},
             [&] { app.bridge.spawn(ui::task_status_rescan(app.bridge.runtime(), std::move(copy))); });
}

void apply(ClientApp& app, event::StatusRescanned& e) {
  // A failed rescan is dropped without a trace; a success is a status load's.
  if (e.status) app.apply_status_loaded(std::move(e.status));
  // The gate is told that the scan ended even when it failed; otherwise rescan_running would not
  // be updated. A root returned here starts one more scan.
  const std::optional<std::string> root =
      rescan_step(app, [&](ui::RescanGate& gate) { return gate.on_rescanned(app.workspace_root); });
  if (!root) return;
  std::string copy = *root;
  app.submit({"task_status_rescan_again", {{"root", copy}}, TaskCount::None},
             [&] { app.bridge.spawn(ui::task_status_rescan_again(app.bridge.runtime(), std::move(copy))); });
}

void apply(ClientApp& app, event::OfflineScanFinished& e) {
  app.end_busy();
  if (!e.scan) return notify_error(app, e.scan.error());
  app.offline_scan = std::move(*e.scan);
  app.show_reconcile = true;
}

void apply(ClientApp& app, event::MergePreviewLoaded& e) {
  app.end_busy();
  if (!e.preview) return notify_error(app, e.preview.error());
  // Copied before the preview is moved on the next line.
  app.merge_source = e.preview->source_branch;
  app.merge_preview = std::move(*e.preview);
  app.show_merge = true;
}

void apply(ClientApp& app, event::LockQueueLoaded& e) { app.lock_queue = std::move(e.requests); }

void apply(ClientApp& app, event::LockQueueProcessed& e) {
  // The list is replaced even if nothing completed; the notification and the refresh follow only
  // when something did.
  app.lock_queue = std::move(e.pending);
  if (e.completed == 0) return;
  notify(app, app.localized("Lock Queue", "Fila de Travas"),
         fmt::format("{} {}", e.completed,
                     app.localized("queued lock operation(s) completed automatically",
                                   "operação(ões) de trava na fila concluída(s) automaticamente")));
  app.refresh_workspace();
}

void apply(ClientApp& app, event::UpdateAvailable& e) { update_flow::on_available(app, std::move(e.result)); }
void apply(ClientApp& app, event::UpdateDownloadProgress& e) { update_flow::on_progress(app, e.percent, e.version); }
void apply(ClientApp& app, event::UpdateDownloaded& e) { update_flow::on_downloaded(app, std::move(e.update)); }
void apply(ClientApp& app, event::UpdateFailed& e) { update_flow::on_failed(app, e.version, e.error); }
// Only raises a flag, so the events still left in this batch are applied as usual.
void apply(ClientApp& app, event::UpdateInstallerLaunched&) { app.quit_requested = true; }

}  // namespace app_events

// Picks the handler by the event's type through overloading, so an event type without an apply
// overload does not compile. Events are passed as mutable references because the handlers move
// their contents out.
void ClientApp::poll_bridge() {
  for (ui::BridgeEvent& event : bridge.drain()) {
    std::visit([this](auto& e) { app_events::apply(*this, e); }, event);
  }
}

}  // namespace vesk_client_ui::app
