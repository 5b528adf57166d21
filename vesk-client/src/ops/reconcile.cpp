/*
 * Turns the differences found between the workspace folder and its tracked entries into scheduled
 * changes. A status scan gives lists of modified, moved, missing and untracked paths; one template
 * applies them to either the state's maps or the compact table through two small adapters. The
 * changes are made in memory, then saved and recorded as one operation. Locks come last, after the
 * store handle is released, and a failure there becomes a warning instead of undoing the
 * reconcile.
 */
#include "vesk-client/ops/reconcile.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/lock_queue/queue.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::records::NodeKind;
using Entry = vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::records::FileManifest;

// The kind of a new item on disk, or none when its metadata cannot be read.
std::optional<NodeKind> kind_on_disk(const fs::path& local) {
  // Links are not followed, so a link whose target is gone still has attributes and can be added.
  const auto attributes = oslayer::attributes::get_attributes(local, /*follow_links=*/false);
  if (!attributes) return std::nullopt;
  // Tested before the directory flag so that a link is recorded as a link with its target,
  // whatever it points to.
  if (auto target = workspace::read_symlink_target(local)) return NodeKind(NodeKind::Symlink{std::move(*target)});
  if (!attributes->directory) {
    NodeKind::File file;
    file.logical_size = attributes->size;  // the hash stays zero until the commit cuts the file
    return NodeKind(std::move(file));
  }
  return NodeKind(NodeKind::Directory{});
}

}  // namespace

namespace reconcile_apply {

// The entries a reconcile reads and changes: the state's maps.
struct MapEntries {
  // Both members are references, so an adapter must not outlive the state it was built on. It is
  // copied into apply_to, and the copy still changes the caller's data.
  const fs::path& root;
  workspace::WorkspaceState& state;

  // Hands out a copy. A change takes effect only when the entry is given back through put.
  std::optional<Entry> get(const std::string& path) const {
    const auto found = state.entries.find(path);
    if (found == state.entries.end()) return std::nullopt;
    return found->second;
  }
  bool contains(const std::string& path) const { return state.entries.contains(path); }
  void put(const std::string& path, Entry entry) { state.entries.insert_or_assign(path, std::move(entry)); }
  // The path's entry and manifest, both taken out.
  std::optional<std::pair<Entry, std::optional<FileManifest>>> take(const std::string& path) {
    auto entry = state.entries.extract(path);
    if (!entry) return std::nullopt;
    std::optional<FileManifest> manifest;
    // The manifest is looked for only once an entry was found; a path with a manifest but no entry
    // is left untouched.
    if (auto found = state.manifests.extract(path)) manifest = std::move(found.mapped());
    return std::pair{std::move(entry.mapped()), std::move(manifest)};
  }
  void put_manifest(const std::string& path, FileManifest manifest) {
    state.manifests.insert_or_assign(path, std::move(manifest));
  }
  std::vector<std::string> folders_needing_entries(const std::string& path) const {
    return workspace::folders_needing_entries(root, state, path);
  }
};

// The same over the compact table.
struct TableEntries {
  const fs::path& root;
  workspace::TrackedTable& tracked;

  std::optional<Entry> get(const std::string& path) const { return tracked.entry(path); }
  bool contains(const std::string& path) const { return tracked.contains_entry(path); }
  void put(const std::string& path, Entry entry) { tracked.put_entry(path, std::move(entry)); }
  std::optional<std::pair<Entry, std::optional<FileManifest>>> take(const std::string& path) {
    auto entry = tracked.entry(path);
    if (!entry) return std::nullopt;
    // Read before the erase, which takes the path out of the table; afterwards there would be
    // nothing to hand back.
    auto manifest = tracked.manifest(path);
    tracked.erase(path);
    return std::pair{std::move(*entry), std::move(manifest)};
  }
  void put_manifest(const std::string& path, FileManifest manifest) { tracked.put_manifest(path, std::move(manifest)); }
  std::vector<std::string> folders_needing_entries(const std::string& path) const {
    return workspace::folders_needing_entries(root, tracked, path);
  }
};

// Runs up to four passes in a fixed order: modified, moved, missing, untracked. Each pass works
// from the summary, which was made before any change, so it looks its paths up again and skips
// those that no longer fit. An error returns at once with earlier changes still in the entries, so
// the caller must not save after a failure.
template <class Entries>
CoreResult<ReconcileApplied> apply_to(const fs::path& root, workspace::WorkspaceState& state, Entries entries,
                                      const workspace::StatusSummary& summary, const ReconcileOptions& options) {
  // A path written with either separator is one candidate.
  std::optional<std::set<std::string, std::less<>>> selected;
  // No selection means every path is wanted, while a selection that is present but empty matches
  // none.
  if (options.selected_paths) {
    selected.emplace();
    // Taken by value because the separators are rewritten: "src\a.txt" and "src/a.txt" both become
    // "src/a.txt" and fill one place in the set.
    for (std::string path : *options.selected_paths) {
      std::ranges::replace(path, '\\', '/');
      selected->insert(std::move(path));
    }
  }
  // The set's transparent comparison lets a string_view be looked up without building a string.
  const auto wanted = [&](std::string_view path) { return !selected || selected->contains(path); };

  ReconcileApplied applied;
  ReconcileOutcome& out = applied.outcome;
  const std::string_view trimmed = oslayer::text::trim_unicode_space(options.target_changelist);
  out.changelist_id = trimmed.empty() ? std::string(workspace::kDefaultChangelistId) : std::string(trimmed);
  // An existing changelist keeps its description. A new one is created here even if no path ends
  // up in it.
  if (!state.changelists.contains(out.changelist_id))
    state.changelists.emplace(out.changelist_id, fmt::format(kReconciledChangelistDescription, out.changelist_id));
  // Only collects the path; locking needs the server and happens after the state is saved. An
  // entry that already holds a token is left out. Modified and moved files pass through here,
  // added and deleted ones do not.
  const auto lock_later = [&](const Entry& entry, const std::string& path) {
    if (options.auto_lock && !entry.lock_token) applied.to_lock.push_back(workspace::workspace_abs_path(root, path));
  };
  // The untracked folders a new or moved path lies in: the scan lists only
  // files, so they come from the paths, as "vesk add" finds them.
  const auto add_folders = [&](const std::string& path) -> CoreResult<void> {
    // Each folder is put at once, so a later file in the same folder finds it already tracked.
    // With "a/b/x.txt" and "a/b/y.txt" both new and neither folder tracked, "a" and "a/b" are
    // added for the first file only. These folders count in the added total.
    for (std::string& folder : entries.folders_needing_entries(path)) {
      Entry entry;
      entry.repo_path = VESK_TRY(workspace::normalize_rel_path(folder));
      entry.rel_path = folder;
      entry.kind = NodeKind(NodeKind::Directory{});
      entry.changelist_id = out.changelist_id;
      entry.scheduled_state = "added";
      entries.put(folder, std::move(entry));
      ++out.added;
    }
    return {};
  };

  if (options.include_modified) {
    for (const auto& path : summary.modified) {
      if (!wanted(path)) continue;
      auto entry = entries.get(path);
      if (!entry) continue;
      entry->scheduled_state = "modified";
      entry->changelist_id = out.changelist_id;
      // A locally modified file has its content on disk, so the entry can no longer be marked as
      // dehydrated.
      entry->is_dehydrated = false;
      ++out.modified;
      lock_later(*entry, path);
      entries.put(path, std::move(*entry));
    }
  }

  if (options.include_moved) {
    for (const auto& move : summary.moved) {
      // Either end is enough to select a move. With "a.txt" moved to "b.txt", choosing just one of
      // them still applies the whole move, since half a move would leave an entry without its
      // file.
      if (!wanted(move.from) && !wanted(move.to)) continue;
      // Taken out rather than copied, so the old path does not remain as a second entry for the
      // same file.
      auto taken = entries.take(move.from);
      if (!taken) continue;
      auto& [entry, old_manifest] = *taken;
      entry.repo_path = VESK_TRY(workspace::normalize_rel_path(move.to));
      entry.rel_path = move.to;
      entry.scheduled_state = "moved";
      entry.moved_from = move.from;
      entry.changelist_id = out.changelist_id;
      entry.is_dehydrated = false;
      lock_later(entry, move.to);
      VESK_TRY(add_folders(move.to));
      entries.put(move.to, std::move(entry));
      // The old manifest follows the entry, so the content known before the move stays available
      // under the new path.
      if (old_manifest) entries.put_manifest(move.to, std::move(*old_manifest));
      ++out.moved;
    }
  }

  if (options.include_missing) {
    for (const auto& path : summary.missing) {
      if (!wanted(path)) continue;
      auto entry = entries.get(path);
      if (!entry) continue;
      // The entry stays, marked "deleted", instead of being erased, so the deletion remains on
      // record as a scheduled change.
      entry->scheduled_state = "deleted";
      entry->changelist_id = out.changelist_id;
      entries.put(path, std::move(*entry));
      ++out.deleted;
    }
  }

  if (options.include_untracked) {
    for (const auto& path : summary.untracked) {
      // The entries are checked again because an earlier pass, or add_folders for an earlier path,
      // may have put one here; it must not be overwritten by a plain "added" entry.
      if (!wanted(path) || entries.contains(path)) continue;
      auto kind = kind_on_disk(workspace::workspace_abs_path(root, path));
      // An item that vanished or became unreadable since the scan is passed over without failing
      // the run.
      if (!kind) continue;
      VESK_TRY(add_folders(path));
      Entry entry;
      entry.repo_path = VESK_TRY(workspace::normalize_rel_path(path));
      entry.rel_path = path;
      entry.kind = std::move(*kind);
      entry.changelist_id = out.changelist_id;
      entry.scheduled_state = "added";
      entries.put(path, std::move(entry));
      ++out.added;
    }
  }
  return applied;
}

}  // namespace reconcile_apply

CoreResult<ReconcileApplied> apply_reconcile(const fs::path& root, workspace::WorkspaceState& state,
                                             const workspace::StatusSummary& summary,
                                             const ReconcileOptions& options) {
  return reconcile_apply::apply_to(root, state, reconcile_apply::MapEntries{root, state}, summary, options);
}

// Entries and manifests come from the table here, but changelists are still read and created in
// the state, so both must belong to the same workspace.
CoreResult<ReconcileApplied> apply_reconcile(const fs::path& root, workspace::WorkspaceState& state,
                                             workspace::TrackedTable& tracked,
                                             const workspace::StatusSummary& summary,
                                             const ReconcileOptions& options) {
  return reconcile_apply::apply_to(root, state, reconcile_apply::TableEntries{root, tracked}, summary, options);
}

namespace {

// Everything up to the operation-log record, with the store handle held
// only inside: it is given up before the auto-lock opens the store again.
CoreResult<ReconcileApplied> reconcile_locally(const fs::path& root, const ReconcileOptions& options) {
  const auto store = VESK_TRY(workspace::open_workspace_store_shared(root));
  workspace::TrackedState loaded = VESK_TRY(workspace::load_tracked_state(*store, /*with_stat_cache=*/true));
  workspace::WorkspaceState& state = loaded.state;
  // The classification reads the same state the changes are applied to.
  const auto summary = VESK_TRY(workspace::classify_entries(root, loaded.tracked, loaded.stat_cache, options.scope));
  // The cache is needed only for the classification, so its contents are let go before the changes
  // are applied.
  loaded.stat_cache = {};

  // Encoded now, from the table; a failure is the record's, at the end.
  const auto pre_snapshot = workspace::encode_tracked_snapshot_record(state, loaded.tracked);
  // A failure returns before save_state, so a half-applied reconcile stays in memory and is
  // dropped with the loaded state.
  ReconcileApplied applied = VESK_TRY(apply_reconcile(root, state, loaded.tracked, summary, options));
  VESK_TRY(workspace::save_state(*store, state, loaded.tracked));
  VESK_TRY(workspace::record_after(*store->oplog, kReconcileCommand, pre_snapshot, state, loaded.tracked));
  return applied;
}

}  // namespace

runtime::Task<CoreResult<ReconcileOutcome>> reconcile_workspace(fs::path root, ReconcileOptions options,
                                                                transport::Transport& transport,
                                                                lock_queue::RetrySettings settings) {
  // Runs to its end without suspending. By the time it returns, the changes are stored and
  // recorded and the store handle is gone.
  auto applied = reconcile_locally(root, options);
  if (!applied) co_return fail(std::move(applied).error());
  ReconcileOutcome outcome = std::move(applied->outcome);
  if (options.auto_lock && !applied->to_lock.empty()) {
    // No time limit and no flags: passing failures wait in the queue. A
    // refusal or any other failure leaves the reconciled entries standing.
    auto locks = co_await lock_queue::lock_paths(root, std::move(applied->to_lock), kReconcileLockComment,
                                                 /*steal=*/false, {}, {}, transport, std::move(settings));
    if (locks)
      outcome.locked = locks->size();
    else
      outcome.warnings.push_back(fmt::format(kAutoLockWarning, locks.error().to_string()));
  }
  co_return outcome;
}

}  // namespace vesk_client::ops
