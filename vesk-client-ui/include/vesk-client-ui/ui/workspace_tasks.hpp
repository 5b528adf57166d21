#pragma once
// The tasks that change what a workspace holds without committing: undo and
// redo of the last local operation, the reverts, adding files, a new
// changelist, the offline-edit scan and its reconcile, versioned properties,
// the lock-policy presets, shelving and unshelving. Each owns copies of what
// its submitter captured on the UI thread (the localized title included),
// runs one command and yields one event with the refresh flag set; none
// takes the activity lock or a counter.
//
//   app.busy.begin("Undoing last workspace action...", pt);
//   app.bridge.spawn(task_undo(app.bridge.runtime(), root, std::string(undo_task_title(pt))));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/ops/reconcile.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

// ---- titles chosen at submission ------------------------------------------------------

[[nodiscard]] std::string_view undo_task_title(bool portuguese);              // "Undo"
[[nodiscard]] std::string_view redo_task_title(bool portuguese);              // "Redo"
[[nodiscard]] std::string_view revert_task_title(bool portuguese);            // "Revert"
[[nodiscard]] std::string_view revert_unchanged_task_title(bool portuguese);  // "Revert Unchanged"
[[nodiscard]] std::string_view add_task_title(bool portuguese);               // "Add"
[[nodiscard]] std::string_view changelist_task_title(bool portuguese);        // "Changelist" in both
[[nodiscard]] std::string_view reconcile_task_title(bool portuguese);         // "Reconcile"
[[nodiscard]] std::string_view lock_policy_task_title(bool portuguese);       // "Lock Policy"
[[nodiscard]] std::string_view shelve_task_title(bool portuguese);            // "Shelve"
// The shelves page's "Unshelve" / "Restaurar Shelf"; the shelve dialog's
// list says "Unshelve" / "Restaurar".
[[nodiscard]] std::string_view unshelve_task_title(bool portuguese, bool from_dialog);

// The fixed English titles of the focused dialogs' tasks.
inline constexpr std::string_view kWorkspaceUndoTitle = "Workspace Undo";
inline constexpr std::string_view kWorkspaceRedoTitle = "Workspace Redo";
inline constexpr std::string_view kRepoUndoTitle = "Repo Undo";
inline constexpr std::string_view kPropsSetTitle = "Props Set";
inline constexpr std::string_view kPropsDeleteTitle = "Props Del";
inline constexpr std::string_view kDialogShelveTitle = "Shelve";

// ---- undo, redo, revert -------------------------------------------------------------

// undo_operation of the newest operation, on the blocking pool: "Undid
// '{label}' (op #{op})", {label} describing the operation taken back and
// {op} its number.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_undo(vesk_client::runtime::Runtime& runtime,
                                                                std::string root, std::string title);
// "Redid '{label}' (op #{op})".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_redo(vesk_client::runtime::Runtime& runtime,
                                                                std::string root, std::string title);
// The undo dialog's pair, number first: "Undid op #{op} ({label})" under
// "Workspace Undo", "Redid op #{op} ({label})" under "Workspace Redo".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_undo(vesk_client::runtime::Runtime& runtime,
                                                                       std::string root);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_redo(vesk_client::runtime::Runtime& runtime,
                                                                       std::string root);

// cmd_repo_undo: "Reverted r{revision} as new r{new_rev}" under "Repo Undo".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_repo_undo(
    std::string root, std::uint64_t revision, std::string reason,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_revert of every change: "Reverted {n} file(s)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_revert(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_revert of the one file.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_modal_revert(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string path, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_revert_unchanged of the changelist (none: "All"): "Reverted {n}
// unchanged file(s), released {m} lock(s)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_revert_unchanged(
    std::string root, std::string title, std::optional<std::string> changelist,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- add, changelist, offline edits, properties, presets ---------------------------

// The add tasks' shared end: "Added {n} path(s)" with the number of paths
// the add reports, or its failure text; an exception escaping `adding`
// becomes the failure text too.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_add_outcome(
    vesk_client::runtime::Task<Outcome<std::vector<std::string>>> adding, std::string title);

// ops::add_files_blocking with each screen path joined to the root (a
// relative path is never read from the current folder).
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_add_files(vesk_client::runtime::Runtime& runtime,
                                                                     std::string root, std::string path,
                                                                     std::string title);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_add_file_from_row(vesk_client::runtime::Runtime& runtime,
                                                                             std::string root, std::string path,
                                                                             std::string title);
// The commit page's "Add All New Files": every untracked path in one add.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_commit_page_add_files(
    vesk_client::runtime::Runtime& runtime, std::string root, std::vector<std::string> paths, std::string title);

// cmd_create_changelist: "Created changelist '{id}'".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_create_changelist(std::string root,
                                                                             std::string description,
                                                                             std::string title);

// The workspace's offline edits, classified (workspace::classify_entries
// with no scope) on the blocking pool: OfflineScanFinished.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_offline_scan(vesk_client::runtime::Runtime& runtime,
                                                                        std::string root);

// "Apply Reconcile"'s options: the defaults with the target field trimmed
// (blank: "default") and the auto-lock check box.
[[nodiscard]] vesk_client::ops::ReconcileOptions reconcile_options(std::string_view target_field, bool auto_lock);

// cmd_reconcile: "Reconciled into '{changelist}': {m}M {a}A {d}D {r}R ({l} locks)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_reconcile_workspace(
    std::string root, vesk_client::ops::ReconcileOptions options, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_set_property with the key trimmed: "Set property `{key}`" under "Props Set".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_set_property(
    std::string root, std::string target, std::string key, std::string value,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_delete_property: "Deleted property `{key}`" under "Props Del".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_delete_property(std::string root,
                                                                                  std::string target,
                                                                                  std::string key);

// cmd_apply_lock_policy_preset: "Applied `{preset}` lock-policy preset ({n} rules)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_apply_lock_policy_preset(
    std::string root, std::string preset, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- shelve and unshelve -------------------------------------------------------------

// What a shelving task hands cmd_shelve, in its order.
struct ShelveInputs {
  std::string root;
  std::optional<std::string> changelist;  // absent: every changelist
  std::string description;
  bool local_only = false;
  bool keep_local_edits = true;
  std::optional<std::vector<std::string>> paths;  // absent: no restriction
  friend bool operator==(const ShelveInputs&, const ShelveInputs&) = default;
};

// The commit page's action bar: the chosen changelist, the commit message
// trimmed (blank: "WIP shelf"), shared on the server, the checked paths
// (none checked: no list).
[[nodiscard]] ShelveInputs shelve_changes_inputs(std::string root, std::optional<std::string> changelist,
                                                 std::string_view message, bool keep_local_edits,
                                                 std::vector<std::string> checked_paths);
// The shelves page: its description field as typed and its local-only choice.
[[nodiscard]] ShelveInputs shelve_from_page_inputs(std::string root, std::string description, bool local_only,
                                                   bool keep_local_edits);
// Artist mode: "Artist WIP shelf", always shared on the server.
[[nodiscard]] ShelveInputs artist_wip_shelf_inputs(std::string root, bool keep_local_edits);

// cmd_shelve: "Created shelf {id}". task_shelve_changes, task_shelve_from_page
// and task_artist_wip_shelf are this with the inputs above.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shelve(
    vesk_client::runtime::Runtime& runtime, ShelveInputs inputs, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shelve_changes(
    vesk_client::runtime::Runtime& runtime, std::string root, std::optional<std::string> changelist,
    std::string message, bool keep_local_edits, std::vector<std::string> checked_paths, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shelve_from_page(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string description, bool local_only,
    bool keep_local_edits, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_artist_wip_shelf(
    vesk_client::runtime::Runtime& runtime, std::string root, bool keep_local_edits, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The shelve dialog's: cmd_shelve_basic with the description as typed, under "Shelve".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_shelve(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string description, bool local_only,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_unshelve: "Unshelved {n} file(s)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_unshelve(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string shelf_id, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_unshelve(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string shelf_id, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::ui
