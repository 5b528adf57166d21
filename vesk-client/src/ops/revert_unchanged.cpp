#include "vesk-client/ops/revert_unchanged.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "oslayer/attributes.hpp"
#include "vesk-client/lock_queue/queue.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/ops/tracked_context.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::records::LockPolicy;
using vesk_core::records::NodeKind;
using Entry = vesk_core::oplog_records::WorkspaceEntrySnapshot;

bool is_scheduled_change(std::string_view state) {
  return state == "added" || state == "deleted" || state == "moved" || state == "conflicted";
}

// Whether the item on disk still holds the entry's base content. Any read
// or hash failure counts as changed.
// `whole_hash` is the whole-file hash of the entry's manifest, when it has one.
bool unchanged_on_disk(const std::optional<vesk_core::hash::Blake3Hash>& whole_hash, const Entry& entry,
                       const fs::path& local, const oslayer::attributes::FileAttributes& attributes) {
  if (const auto* link = std::get_if<NodeKind::Symlink>(&entry.kind.value)) {
    const auto target = workspace::read_symlink_target(local);
    return target && *target == link->target_utf8;
  }
  if (std::holds_alternative<NodeKind::Directory>(entry.kind.value)) return true;
  const auto& file = std::get<NodeKind::File>(entry.kind.value);
  // A placeholder still on disk has not been edited.
  if (entry.is_dehydrated && workspace::FileMeta::from_attributes(attributes).is_placeholder_or_readonly())
    return true;
  if (attributes.size != file.logical_size) return false;
  if (attributes.size == 0) return true;
  if (!whole_hash) return false;
  const auto hash = workspace::hash_file_blake3(local);
  return hash && *hash == *whole_hash;
}

// What the local part of the run hands to the releases.
struct LocalRevert {
  RevertUnchangedOutcome outcome;
  std::vector<fs::path> to_release;
};

// Everything up to the operation-log record, with the store handle held
// only inside: it is given up before any lock is released.
CoreResult<LocalRevert> revert_locally(const fs::path& root, const std::optional<std::string>& changelist,
                                       bool release_locks) {
  const std::shared_ptr<workspace::WorkspaceStore> store = VESK_TRY(workspace::open_workspace_store_shared(root));
  workspace::TrackedState loaded = VESK_TRY(workspace::load_tracked_state(*store));
  workspace::WorkspaceState& state = loaded.state;
  workspace::TrackedTable& tracked = loaded.tracked;

  LocalRevert run;
  workspace::StatCacheUpdates stat_rows;
  // Read before any file is looked at: a file written since is never settled.
  const unsigned __int128 now = workspace::unix_now_nanos();
  tracked.for_each([&](const workspace::TrackedTable::View& v) {
    if (!v.has_entry()) return;
    if (changelist && v.changelist_id() != *changelist) return;
    if (is_scheduled_change(v.scheduled_state())) {
      ++run.outcome.kept;
      return;
    }
    const bool clean_unlocked = v.scheduled_state() == workspace::kStateClean && !v.lock_token();
    // Already where a revert would put it, whatever the disk holds.
    if (clean_unlocked && v.changelist_id() == workspace::kDefaultChangelistId) return;
    const std::string key(v.path());
    const fs::path local = workspace::workspace_abs_path(root, key);
    const auto attributes = oslayer::attributes::get_attributes(local, /*follow_links=*/false);
    if (!attributes) {
      if (!clean_unlocked) ++run.outcome.kept;
      return;
    }
    std::optional<vesk_core::hash::Blake3Hash> whole_hash;
    if (v.has_manifest()) whole_hash = v.manifest_whole_hash();
    if (!unchanged_on_disk(whole_hash, v.entry(), local, *attributes)) {
      ++run.outcome.kept;
      return;
    }
    run.outcome.reverted.push_back(key);
    if (release_locks && v.lock_token()) run.to_release.push_back(local);
    if (whole_hash) {
      auto row = workspace::stat_cache_entry_from_metadata(*attributes);
      row.manifest_whole_hash = *whole_hash;
      if (auto settled = workspace::settled_stat_row(row, now)) stat_rows.emplace_back(key, *settled);
    }
  });
  if (run.outcome.reverted.empty()) return run;

  const auto pre_snapshot = workspace::encode_tracked_snapshot_record(state, tracked);
  for (const auto& key : run.outcome.reverted) {
    auto found = tracked.entry(key);
    if (!found) continue;
    auto& entry = *found;
    entry.scheduled_state = workspace::kStateClean;
    entry.changelist_id = workspace::kDefaultChangelistId;
    const auto policy = state.lock_policies.find(key);
    // Folders are left writable: a read-only folder would refuse new files.
    if (policy != state.lock_policies.end() && policy->second == LockPolicy::Required &&
        !std::holds_alternative<NodeKind::Directory>(entry.kind.value) && (release_locks || !entry.lock_token))
      (void)workspace::set_file_readonly(workspace::workspace_abs_path(root, key), true);
    tracked.put_entry(key, std::move(entry));
  }
  VESK_TRY(workspace::save_state(*store, state, tracked));
  // A missing row only costs the next scan a hash.
  (void)workspace::save_stat_cache(*store, stat_rows, {});
  if (!pre_snapshot) return std::unexpected(pre_snapshot.error());
  const auto post_snapshot = VESK_TRY(workspace::encode_tracked_snapshot_record(state, tracked));
  VESK_TRY(workspace::record_tracked_operation(*store->oplog, kRevertUnchangedCommand, *pre_snapshot, post_snapshot));
  return run;
}

}  // namespace

runtime::Task<CoreResult<RevertUnchangedOutcome>> revert_unchanged(fs::path root, std::optional<std::string> changelist,
                                                                   bool release_locks, transport::Transport& transport,
                                                                   lock_queue::RetrySettings settings) {
  auto local = revert_locally(root, changelist, release_locks);
  if (!local) co_return fail(std::move(local).error());
  RevertUnchangedOutcome outcome = std::move(local->outcome);
  if (release_locks && !local->to_release.empty()) {
    // No time limit and no flags: the release waits in the queue until the
    // server answers or the user takes the request out of the queue. Its
    // failure leaves the reverts as they are.
    auto released = co_await lock_queue::unlock_paths(root, std::move(local->to_release), /*force_break=*/false,
                                                      kRevertUnchangedReason, {}, transport, std::move(settings));
    if (released) outcome.released = std::move(*released);
  }
  co_return outcome;
}

}  // namespace vesk_client::ops
