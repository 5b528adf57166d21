/*
 * Runs workspace operations as coroutines that each end in one BridgeEvent, holding either a
 * result or an error text. Command tasks prepare their inputs, then pass the command to
 * finish_with, which words its result through a small formatter. Undo, redo and the offline scan
 * instead run a file job on the blocking pool and unpack two layers of failure, the pool's and the
 * job's. The coroutines take their strings by value, so these live in the coroutine frame across
 * suspensions; the runtime and the transport are references and must outlive the task.
 */
#include "vesk-client-ui/ui/workspace_tasks.hpp"

#include <filesystem>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/items.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/undo.hpp"

namespace vesk_client_ui::ui {

namespace {

namespace fs = std::filesystem;
using vesk_client::runtime::Task;

constexpr std::string_view kWipShelf = "WIP shelf";
constexpr std::string_view kArtistWipShelf = "Artist WIP shelf";

// The operation an undo or redo took back or re-applied: its number and the
// text that describes it.
struct Reversed {
  std::uint64_t op = 0;
  std::string label;
};

// A named job for the blocking pool: the operation log and the snapshot
// restore are file work.
struct ReverseJob {
  // Owned by the job, since it is read on another thread after the coroutine has suspended.
  fs::path root;
  bool redo = false;
  vesk_core::CoreResult<Reversed> operator()() const {
    auto record = redo ? vesk_client::workspace::redo_operation(root)
                       : vesk_client::workspace::undo_operation(root, std::nullopt);
    // Nothing was reversed, so there is no operation to describe and the error goes back as it is.
    if (!record) return std::unexpected(std::move(record).error());
    if (redo) {
      // A redo record reverses the undo record; the operation it re-applied
      // is the one that undo took back, so that is what the text names
      // (never "Redid 'vesk undo #5'").
      if (auto undo = undo_record_of(*record)) {
        // Example: operation 4 is undone by record 5 and redone by record 6. Record 6 reverses 5,
        // the lookup finds 5, and 5 reverses 4, so the text names op #4.
        return Reversed{.op = undo->reverses_op_id.value_or(0),
                        .label = vesk_client::ops::describe_reversed_operation(root, *undo)};
      }
    }
    // An undo record points straight at the operation it took back. A redo also lands here when
    // its undo record can't be found, and then names that undo record's number instead; a record
    // with no number gives 0.
    return Reversed{.op = record->reverses_op_id.value_or(0),
                    .label = vesk_client::ops::describe_reversed_operation(root, *record)};
  }
  // The undo record a redo record reverses, when the log still has it.
  std::optional<vesk_core::oplog_records::WorkspaceOperation> undo_record_of(
      const vesk_core::oplog_records::WorkspaceOperation& redo_record) const {
    // Each failed lookup here ends in nullopt and not in an error: the redo has already been done
    // by now, so a missing record may only make the text less exact, not turn the result into a
    // failure.
    if (!redo_record.reverses_op_id) return std::nullopt;
    auto store = vesk_client::workspace::open_workspace_store(root);
    if (!store) return std::nullopt;
    auto undo = store->oplog->get_operation(*redo_record.reverses_op_id);
    // An undo record without a target of its own can't name the re-applied operation, so it counts
    // as not found.
    if (!undo || !undo->reverses_op_id) return std::nullopt;
    return std::move(*undo);
  }
};

// For operation 4 labelled 'x', LabelFirst gives "Undid 'x' (op #4)" and NumberFirst gives "Undid
// op #4 (x)". The dialog tasks use the second form.
enum class ReversedText { LabelFirst, NumberFirst };

Task<BridgeEvent> reverse_task(vesk_client::runtime::Runtime& runtime, std::string root, std::string title,
                               bool redo, ReversedText form) {
  // A named job, not a temporary inside the co_await (g++ 12 destroys such
  // a temporary's members twice).
  ReverseJob job{fs::path(std::move(root)), redo};
  // The result is nested: the outer layer fails when the pool could not deliver a result, the
  // inner one when the undo or redo itself failed. The outer must be tested first, because reading
  // the inner one needs a value there.
  auto done = co_await runtime.run_blocking(std::move(job));
  // The refresh flag is set before the outcome is known, so a failed undo or redo carries it too.
  event::OperationFinished finished{.refresh = true, .title = std::move(title), .outcome = {}};
  if (!done) {
    finished.outcome = std::unexpected(std::move(done).error());
  } else if (!*done) {
    // The inner error is a core error and has to be turned into text first; the pool's error above
    // is assigned directly.
    finished.outcome = std::unexpected(commands::core_error_message(std::move(*done).error()));
  } else {
    const std::string_view verb = redo ? "Redid" : "Undid";
    // The first star opens the pool's layer and the second the job's; both were checked above. The
    // reference stays valid because done lives until the coroutine ends.
    const Reversed& r = **done;
    finished.outcome = form == ReversedText::LabelFirst ? fmt::format("{} '{}' (op #{})", verb, r.label, r.op)
                                                        : fmt::format("{} op #{} ({})", verb, r.op, r.label);
  }
  co_return finished;
}

// The event of a command that yields a value: the text made from it, or the
// command's failure text, under the title with the refresh flag set.
template <class T, class Format>
Task<BridgeEvent> finish_with(Task<commands::CommandResult<T>> command, std::string title, Format format) {
  // The formatter is a by-value parameter, so it stays in this coroutine's frame, with its
  // captures, while the command is awaited.
  auto result = co_await caught(std::move(command));
  event::OperationFinished finished{.refresh = true, .title = std::move(title), .outcome = {}};
  if (result) {
    // A command without a value has nothing to pass on, so its formatter takes no arguments. The
    // choice has to be made at compile time, as the other call would not compile for void.
    if constexpr (std::is_void_v<T>) {
      finished.outcome = format();
    } else {
      finished.outcome = format(*result);
    }
  } else {
    // The formatter is not called on failure; the command's own text becomes the outcome
    // unchanged.
    finished.outcome = std::unexpected(std::move(result).error());
  }
  co_return finished;
}

// Counts the files the command returned, not the ones asked for, so a revert that touched nothing
// reads "Reverted 0 file(s)".
std::string reverted_text(const std::vector<std::string>& files) {
  return fmt::format("Reverted {} file(s)", files.size());
}

std::string shelf_text(const std::string& id) { return fmt::format("Created shelf {}", id); }

std::string unshelved_text(const std::vector<std::string>& files) {
  return fmt::format("Unshelved {} file(s)", files.size());
}

// The screen's paths joined to the root, so that add_files never reads a
// relative one from the process's current folder.
Task<Outcome<std::vector<std::string>>> add_paths(vesk_client::runtime::Runtime& runtime, std::string root,
                                                  std::vector<std::string> paths) {
  fs::path root_path(std::move(root));
  std::vector<fs::path> joined;
  joined.reserve(paths.size());
  // This loop must finish before root_path is moved into the call below, since each join still
  // reads it.
  for (const auto& p : paths) joined.push_back(commands::join_plain_path(root_path, p));
  co_return co_await vesk_client::ops::add_files_blocking(runtime, std::move(root_path), std::move(joined));
}

// A named job for the blocking pool.
struct OfflineScanJob {
  fs::path root;
  // Runs on the blocking pool, so it works only from the root it owns.
  vesk_core::CoreResult<vesk_client::workspace::StatusSummary> operator()() const {
    return vesk_client::workspace::classify_entries(root, std::nullopt);
  }
};

}  // namespace

std::string_view undo_task_title(bool portuguese) { return portuguese ? "Desfazer" : "Undo"; }
std::string_view redo_task_title(bool portuguese) { return portuguese ? "Refazer" : "Redo"; }
std::string_view revert_task_title(bool portuguese) { return portuguese ? "Reverter" : "Revert"; }
std::string_view revert_unchanged_task_title(bool portuguese) {
  return portuguese ? "Reverter Sem Alterações" : "Revert Unchanged";
}
std::string_view add_task_title(bool portuguese) { return portuguese ? "Adicionar" : "Add"; }
// The word is the same in both languages; the unused parameter keeps the signature in line with
// the other titles.
std::string_view changelist_task_title(bool) { return "Changelist"; }
std::string_view reconcile_task_title(bool portuguese) { return portuguese ? "Reconciliar" : "Reconcile"; }
std::string_view lock_policy_task_title(bool portuguese) { return portuguese ? "Política de Trava" : "Lock Policy"; }
std::string_view shelve_task_title(bool portuguese) { return portuguese ? "Salvar em Shelf" : "Shelve"; }
// The caller's place matters in Portuguese only: the dialog gets the shorter "Restaurar", other
// places "Restaurar Shelf", and English has one title for both.
std::string_view unshelve_task_title(bool portuguese, bool from_dialog) {
  if (!portuguese) return "Unshelve";
  return from_dialog ? "Restaurar" : "Restaurar Shelf";
}

// ---- undo, redo, revert -------------------------------------------------------------

Task<BridgeEvent> task_undo(vesk_client::runtime::Runtime& runtime, std::string root, std::string title) {
  // False selects undo in reverse_task; the title is the caller's, already in the wanted language.
  co_return co_await reverse_task(runtime, std::move(root), std::move(title), false, ReversedText::LabelFirst);
}

Task<BridgeEvent> task_redo(vesk_client::runtime::Runtime& runtime, std::string root, std::string title) {
  // Differs from task_undo only in the flag, which also makes the job look up the undo record for
  // its text.
  co_return co_await reverse_task(runtime, std::move(root), std::move(title), true, ReversedText::LabelFirst);
}

Task<BridgeEvent> task_dialog_undo(vesk_client::runtime::Runtime& runtime, std::string root) {
  // The dialog has a fixed title, whatever the UI language, and puts the number first.
  co_return co_await reverse_task(runtime, std::move(root), std::string(kWorkspaceUndoTitle), false,
                                  ReversedText::NumberFirst);
}

Task<BridgeEvent> task_dialog_redo(vesk_client::runtime::Runtime& runtime, std::string root) {
  // The redo twin of task_dialog_undo, with its own fixed title and the same wording order.
  co_return co_await reverse_task(runtime, std::move(root), std::string(kWorkspaceRedoTitle), true,
                                  ReversedText::NumberFirst);
}

Task<BridgeEvent> task_repo_undo(std::string root, std::uint64_t revision, std::string reason,
                                 vesk_client::transport::Transport& transport) {
  // Named, not a temporary inside the co_await (g++ 12).
  auto text = [revision](std::uint64_t new_rev) { return fmt::format("Reverted r{} as new r{}", revision, new_rev); };
  co_return co_await finish_with(commands::cmd_repo_undo(std::move(root), revision, std::move(reason), transport),
                                 std::string(kRepoUndoTitle), text);
}

Task<BridgeEvent> task_revert(vesk_client::runtime::Runtime& runtime, std::string root, std::string title,
                              vesk_client::transport::Transport& transport) {
  // An empty path list together with all=true asks for the whole workspace; task_modal_revert
  // below passes the opposite pair, one path and all=false.
  co_return co_await finish_with(commands::cmd_revert(runtime, std::move(root), {}, /*all=*/true, transport),
                                 std::move(title), reverted_text);
}

Task<BridgeEvent> task_modal_revert(vesk_client::runtime::Runtime& runtime, std::string root, std::string path,
                                    std::string title, vesk_client::transport::Transport& transport) {
  // The command takes a list, so the single path is wrapped. Keep all=false below, or the request
  // would no longer be limited to this path.
  std::vector<std::string> one{std::move(path)};
  co_return co_await finish_with(
      commands::cmd_revert(runtime, std::move(root), std::move(one), /*all=*/false, transport), std::move(title),
      reverted_text);
}

Task<BridgeEvent> task_revert_unchanged(std::string root, std::string title, std::optional<std::string> changelist,
                                        vesk_client::transport::Transport& transport) {
  // The optional changelist is handed on as it came, so an unset one reaches the command unset.
  co_return co_await finish_with(
      commands::cmd_revert_unchanged(std::move(root), std::move(changelist), transport), std::move(title),
      [](const vesk_client::ops::RevertUnchangedOutcome& o) {
        // The two counts come from separate lists and need not agree: three files reverted with
        // one lock released reads "Reverted 3 unchanged file(s), released 1 lock(s)".
        return fmt::format("Reverted {} unchanged file(s), released {} lock(s)", o.reverted.size(), o.released.size());
      });
}

// ---- add, changelist, offline edits, properties, presets ---------------------------

Task<BridgeEvent> task_add_outcome(Task<Outcome<std::vector<std::string>>> adding, std::string title) {
  // The shared end of the add tasks: the caller supplies the add as a task, and this awaits it and
  // counts the paths it returned, which may differ from the number requested.
  co_return co_await finish_with(std::move(adding), std::move(title), [](const std::vector<std::string>& added) {
    return fmt::format("Added {} path(s)", added.size());
  });
}

Task<BridgeEvent> task_add_files(vesk_client::runtime::Runtime& runtime, std::string root, std::string path,
                                 std::string title) {
  // Wrapped in a list so that one file takes the same route through add_paths, and gets its path
  // joined to the root, as a whole selection does.
  std::vector<std::string> one{std::move(path)};
  co_return co_await task_add_outcome(add_paths(runtime, std::move(root), std::move(one)), std::move(title));
}

Task<BridgeEvent> task_add_file_from_row(vesk_client::runtime::Runtime& runtime, std::string root, std::string path,
                                         std::string title) {
  // A plain forward, so a change to task_add_files also changes what the row does.
  co_return co_await task_add_files(runtime, std::move(root), std::move(path), std::move(title));
}

Task<BridgeEvent> task_commit_page_add_files(vesk_client::runtime::Runtime& runtime, std::string root,
                                             std::vector<std::string> paths, std::string title) {
  // Like task_add_files but for many paths at once, which gives one event with one total instead
  // of one event per file.
  co_return co_await task_add_outcome(add_paths(runtime, std::move(root), std::move(paths)), std::move(title));
}

Task<BridgeEvent> task_create_changelist(std::string root, std::string description, std::string title) {
  // The text shows the id the command returned, not the description that was typed.
  co_return co_await finish_with(commands::cmd_create_changelist(std::move(root), std::move(description)),
                                 std::move(title),
                                 [](const std::string& id) { return fmt::format("Created changelist '{}'", id); });
}

Task<BridgeEvent> task_offline_scan(vesk_client::runtime::Runtime& runtime, std::string root) {
  // Named before it is moved into the await, as in reverse_task.
  OfflineScanJob job{fs::path(std::move(root))};
  auto scanned = co_await runtime.run_blocking(std::move(job));
  // This task sends its own event type, which carries the whole summary for the receiver to show,
  // instead of a title and a finished sentence.
  event::OfflineScanFinished finished;
  // The same two layers as in reverse_task, tested in the same order: the pool's failure, then the
  // scan's, then the summary, which is moved out and not copied.
  if (!scanned) {
    finished.scan = std::unexpected(std::move(scanned).error());
  } else if (!*scanned) {
    finished.scan = std::unexpected(commands::core_error_message(std::move(*scanned).error()));
  } else {
    finished.scan = std::move(**scanned);
  }
  co_return finished;
}

vesk_client::ops::ReconcileOptions reconcile_options(std::string_view target_field, bool auto_lock) {
  auto options = vesk_client::workspace::ChangelistView::default_view();
  const std::string_view target = oslayer::text::trim_unicode_space(target_field);
  // A field that is empty or holds only spaces means the default changelist; " art " becomes
  // "art". The view points into the caller's text, so it is copied into the options here.
  options.target_changelist = target.empty() ? std::string(vesk_client::workspace::kDefaultChangelistId)
                                             : std::string(target);
  options.auto_lock = auto_lock;
  return options;
}

Task<BridgeEvent> task_reconcile_workspace(std::string root, vesk_client::ops::ReconcileOptions options,
                                           std::string title, vesk_client::transport::Transport& transport) {
  co_return co_await finish_with(
      commands::cmd_reconcile(std::move(root), std::move(options), transport), std::move(title),
      [](const vesk_client::ops::ReconcileOutcome& o) {
        // The letters stand for modified, added, deleted and moved, in that order: "Reconciled
        // into 'art': 2M 1A 0D 3R (2 locks)" has three moved files. The changelist name is the one
        // in the outcome, not the one requested.
        return fmt::format("Reconciled into '{}': {}M {}A {}D {}R ({} locks)", o.changelist_id, o.modified, o.added,
                           o.deleted, o.moved, o.locked);
      });
}

Task<BridgeEvent> task_dialog_set_property(std::string root, std::string target, std::string key, std::string value,
                                           vesk_client::transport::Transport& transport) {
  // Only the key is trimmed; target and value go to the command exactly as given, so spaces in a
  // value are kept.
  std::string trimmed(oslayer::text::trim_unicode_space(key));
  // The sentence is made now, because the key is moved into the command below and could not be
  // read afterwards. It takes no argument, as the command yields no value.
  auto text = [done = fmt::format("Set property `{}`", trimmed)] { return done; };
  co_return co_await finish_with(
      commands::cmd_set_property(std::move(root), std::move(target), std::move(trimmed), std::move(value), transport),
      std::string(kPropsSetTitle), text);
}

Task<BridgeEvent> task_dialog_delete_property(std::string root, std::string target, std::string key) {
  // Trimmed the same way as when setting, so a key typed with stray spaces names the same property
  // in both dialogs.
  std::string trimmed(oslayer::text::trim_unicode_space(key));
  auto text = [done = fmt::format("Deleted property `{}`", trimmed)] { return done; };
  co_return co_await finish_with(commands::cmd_delete_property(std::move(root), std::move(target), std::move(trimmed)),
                                 std::string(kPropsDeleteTitle), text);
}

Task<BridgeEvent> task_apply_lock_policy_preset(std::string root, std::string preset, std::string title,
                                                vesk_client::transport::Transport& transport) {
  // Captures a copy of the name, because preset itself is moved into the command; the rule count
  // arrives later as the command's result.
  auto text = [name = preset](std::uint64_t rules) {
    return fmt::format("Applied `{}` lock-policy preset ({} rules)", name, rules);
  };
  co_return co_await finish_with(commands::cmd_apply_lock_policy_preset(std::move(root), std::move(preset), transport),
                                 std::move(title), text);
}

// ---- shelve and unshelve -------------------------------------------------------------

ShelveInputs shelve_changes_inputs(std::string root, std::optional<std::string> changelist, std::string_view message,
                                   bool keep_local_edits, std::vector<std::string> checked_paths) {
  const std::string_view trimmed = oslayer::text::trim_unicode_space(message);
  std::optional<std::vector<std::string>> paths;
  // With nothing checked the paths stay unset, which is not the same as an empty list: the command
  // gets no path list at all.
  if (!checked_paths.empty()) paths = std::move(checked_paths);
  return ShelveInputs{.root = std::move(root),
                      .changelist = std::move(changelist),
                      .description = std::string(trimmed.empty() ? kWipShelf : trimmed),
                      .local_only = false,
                      .keep_local_edits = keep_local_edits,
                      .paths = std::move(paths)};
}

ShelveInputs shelve_from_page_inputs(std::string root, std::string description, bool local_only,
                                     bool keep_local_edits) {
  // The page's description is used as typed, with no trimming and no fallback, and neither a
  // changelist nor a path list narrows the shelf.
  return ShelveInputs{.root = std::move(root),
                      .changelist = std::nullopt,
                      .description = std::move(description),
                      .local_only = local_only,
                      .keep_local_edits = keep_local_edits,
                      .paths = std::nullopt};
}

ShelveInputs artist_wip_shelf_inputs(std::string root, bool keep_local_edits) {
  // No text is asked for, so the description is fixed and the shelf is not local-only; keeping the
  // local edits is the one choice left to the caller.
  return ShelveInputs{.root = std::move(root),
                      .changelist = std::nullopt,
                      .description = std::string(kArtistWipShelf),
                      .local_only = false,
                      .keep_local_edits = keep_local_edits,
                      .paths = std::nullopt};
}

Task<BridgeEvent> task_shelve(vesk_client::runtime::Runtime& runtime, ShelveInputs inputs, std::string title,
                              vesk_client::transport::Transport& transport) {
  // The common end for the three input builders above. The inputs are owned here, so their members
  // can be moved out one by one; inputs must not be read after this call.
  co_return co_await finish_with(
      commands::cmd_shelve(runtime, std::move(inputs.root), std::move(inputs.changelist),
                           std::move(inputs.description), inputs.local_only, inputs.keep_local_edits,
                           std::move(inputs.paths), transport),
      std::move(title), shelf_text);
}

Task<BridgeEvent> task_shelve_changes(vesk_client::runtime::Runtime& runtime, std::string root,
                                      std::optional<std::string> changelist, std::string message,
                                      bool keep_local_edits, std::vector<std::string> checked_paths, std::string title,
                                      vesk_client::transport::Transport& transport) {
  // The message is passed as a view of this coroutine's own parameter, and the builder copies what
  // it needs before returning.
  ShelveInputs inputs = shelve_changes_inputs(std::move(root), std::move(changelist), message, keep_local_edits,
                                              std::move(checked_paths));
  co_return co_await task_shelve(runtime, std::move(inputs), std::move(title), transport);
}

Task<BridgeEvent> task_shelve_from_page(vesk_client::runtime::Runtime& runtime, std::string root,
                                        std::string description, bool local_only, bool keep_local_edits,
                                        std::string title, vesk_client::transport::Transport& transport) {
  // Only the way the inputs are built sets this apart from the other shelve tasks; the command,
  // the event and the wording are those of task_shelve.
  co_return co_await task_shelve(
      runtime, shelve_from_page_inputs(std::move(root), std::move(description), local_only, keep_local_edits),
      std::move(title), transport);
}

Task<BridgeEvent> task_artist_wip_shelf(vesk_client::runtime::Runtime& runtime, std::string root,
                                        bool keep_local_edits, std::string title,
                                        vesk_client::transport::Transport& transport) {
  // Goes through task_shelve too, so its success text shows the new shelf's id and not the fixed
  // description.
  co_return co_await task_shelve(runtime, artist_wip_shelf_inputs(std::move(root), keep_local_edits),
                                 std::move(title), transport);
}

Task<BridgeEvent> task_dialog_shelve(vesk_client::runtime::Runtime& runtime, std::string root,
                                     std::string description, bool local_only,
                                     vesk_client::transport::Transport& transport) {
  // The dialog uses the basic command, which has no keep-local-edits argument, so it does not pass
  // through ShelveInputs. Its title is fixed, but the success text is shared with task_shelve.
  co_return co_await finish_with(commands::cmd_shelve_basic(runtime, std::move(root), std::nullopt,
                                                            std::move(description), local_only, transport),
                                 std::string(kDialogShelveTitle), shelf_text);
}

Task<BridgeEvent> task_unshelve(vesk_client::runtime::Runtime& runtime, std::string root, std::string shelf_id,
                                std::string title, vesk_client::transport::Transport& transport) {
  // The text counts the files the command returned, so the shelf id does not appear in it.
  co_return co_await finish_with(commands::cmd_unshelve(runtime, std::move(root), std::move(shelf_id), transport),
                                 std::move(title), unshelved_text);
}

Task<BridgeEvent> task_dialog_unshelve(vesk_client::runtime::Runtime& runtime, std::string root,
                                       std::string shelf_id, std::string title,
                                       vesk_client::transport::Transport& transport) {
  // Unlike the shelve dialog, this one gets its title from the caller, so it can simply forward.
  co_return co_await task_unshelve(runtime, std::move(root), std::move(shelf_id), std::move(title), transport);
}

}  // namespace vesk_client_ui::ui
