#include "vesk-client/ops/revert.hpp"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cas/materialize.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/tracked_context.hpp"
#include "vesk-client/sync/download.hpp"
#include "vesk-client/sync/server_manifest.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-oplog/backup.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;
using vesk_core::records::ChunkDescriptor;
using vesk_core::records::FileManifest;
using vesk_core::records::LockPolicy;
using vesk_core::records::NodeKind;

constexpr std::string_view kAdded = "added";
constexpr std::string_view kMoved = "moved";

// A file's content as the local data can give it: the manifest and its
// chunks in file order.
struct PlannedContent {
  FileManifest manifest;
  std::vector<ChunkDescriptor> chunks;
};
using ContentPlan = std::unordered_map<std::string, PlannedContent>;

CoreResult<std::vector<std::string>> choose_targets(const fs::path& root, const workspace::WorkspaceStore& store,
                                                    const workspace::TrackedTable& tracked,
                                                    const std::vector<std::string>& paths, bool revert_all) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  const auto add = [&](const std::string& path) {
    if (seen.insert(path).second) targets.push_back(path);
  };
  if (revert_all || paths.empty()) {
    const auto scanned = VESK_TRY(scan_tracked_status(store, root, tracked));
    for (const auto& entry : scanned) add(entry.path);
    return targets;
  }
  for (const auto& local : paths) {
    const std::string rel = VESK_TRY(workspace::local_to_repo_path(root, local));
    std::vector<std::string> matched;
    tracked_keys_at_or_below(tracked, rel, matched);
    for (const auto& key : matched) add(key);
    // Dropped later when it has no entry: an untracked file reverts nothing.
    if (matched.empty() && !rel.empty()) add(rel);
  }
  return targets;
}

// Which targets the local data can restore, and whether any needs the server.
struct LocalPlan {
  ContentPlan content;
  bool needs_server = false;
};

LocalPlan plan_local_content(const workspace::TrackedTable& tracked, const std::vector<std::string>& targets,
                             const vesk_cas::store::CasStore& cas) {
  LocalPlan plan;
  for (const auto& target : targets) {
    const auto found = tracked.entry(target);
    if (!found || found->scheduled_state == kAdded || target.empty()) continue;
    const auto* file = std::get_if<NodeKind::File>(&found->kind.value);
    if (!file) continue;
    const auto manifest = tracked.manifest(target);
    if (manifest && manifest->flat()) {
      const auto& chunks = manifest->flat()->chunks;
      for (const auto& chunk : chunks) {
        if (!cas.contains(chunk.chunk_hash)) {
          plan.needs_server = true;
          break;
        }
      }
      plan.content.insert_or_assign(target, PlannedContent{*manifest, chunks});
    } else if (file->logical_size != 0) {
      plan.needs_server = true;
    } else {
      FileManifest::Flat empty;
      empty.whole_file_blake3 = vesk_core::hash::blake3_digest(std::string_view());
      plan.content.insert_or_assign(target, PlannedContent{FileManifest(std::move(empty)), {}});
    }
  }
  return plan;
}

void remove_item(const fs::path& local) {
  const auto status = oslayer::file::status(local, /*follow_links=*/false);
  if (!status || !status->exists()) return;
  if (status->is_directory()) {
    (void)oslayer::dirs::remove_empty_dir(local);
    return;
  }
  (void)workspace::set_file_readonly(local, false);
  (void)oslayer::file::remove_file(local);
}

bool is_undone_move(const workspace::TrackedTable& tracked, const std::string& key) {
  const auto found = tracked.entry(key);
  return found && found->scheduled_state == kMoved && found->moved_from && *found->moved_from != key;
}

// Clears what stands at the moved-to path of an undone move. A folder goes
// only with what this revert moves back out of it (deepest first) and only
// once it is empty: an untracked file, a scheduled add or an entry that is
// not reverted keeps it, rather than being deleted without a backup.
void remove_moved_item(const fs::path& root, const std::string& target, const workspace::TrackedTable& tracked,
                       const std::set<std::string>& targets) {
  const auto local = workspace::workspace_abs_path(root, target);
  const auto status = oslayer::file::status(local, /*follow_links=*/false);
  if (!status || !status->exists()) return;
  if (status->is_directory()) {
    std::vector<std::string> below;
    tracked_keys_at_or_below(tracked, target, below);
    std::set<std::string> ordered;
    for (auto& key : below)
      if (key != target && targets.contains(key) && is_undone_move(tracked, key)) ordered.insert(std::move(key));
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) remove_item(workspace::workspace_abs_path(root, *it));
  }
  remove_item(local);
}

// One target's stat-cache row after its file was written, when it had
// settled by `now_ns` (read before the revert wrote anything).
void collect_stat_row(const fs::path& local, const std::string& path, const FileManifest& manifest,
                      unsigned __int128 now_ns, workspace::StatCacheUpdates& updates) {
  auto attributes = oslayer::attributes::get_attributes(local, /*follow_links=*/false);
  if (!attributes) return;
  auto row = workspace::stat_cache_entry_from_metadata(*attributes);
  row.manifest_whole_hash = manifest.whole_file_blake3();
  if (auto settled = workspace::settled_stat_row(row, now_ns)) updates.emplace_back(path, *settled);
}

// What the restore of one target needs to know beyond the state.
struct RestoreTarget {
  std::string target;       // the path as chosen
  std::string restore;      // where the content goes back (the source of an undone move)
  std::string server_path;  // the repository path at the base revision
  fs::path local;
  bool readonly = false;
};

// Turns an undone move back in the state: the entry, its manifest and lock
// policy go back under the source path.
CoreResult<void> undo_move(const fs::path& root, workspace::WorkspaceState& state, workspace::TrackedTable& tracked,
                           RestoreTarget& item,
                           const std::set<std::string>& targets, workspace::WorkspaceEntrySnapshot entry,
                           std::vector<std::string>& stat_removals) {
  const std::string source = *entry.moved_from;
  // Checked before anything is deleted: a source that is no valid path
  // leaves the moved file where it is.
  const std::string repo_path = VESK_TRY(workspace::normalize_rel_path(source));
  // Names are compared exactly: on a case-sensitive file system a case-only
  // move made two distinct files, so the moved-to one goes like any other.
  if (source != item.target) remove_moved_item(root, item.target, tracked, targets);
  auto manifest = tracked.manifest(item.target);
  tracked.erase(item.target);
  if (manifest) tracked.put_manifest(source, std::move(*manifest));
  if (auto policy = state.lock_policies.extract(item.target))
    state.lock_policies.insert_or_assign(source, policy.mapped());
  stat_removals.push_back(item.target);
  entry.rel_path = source;
  entry.repo_path = repo_path;
  entry.moved_from.reset();
  tracked.put_entry(source, std::move(entry));
  item.restore = source;
  item.server_path = repo_path;
  return {};
}

CoreResult<void> restore_non_file(const workspace::WorkspaceEntrySnapshot& entry, const fs::path& local) {
  if (const auto* link = std::get_if<NodeKind::Symlink>(&entry.kind.value))
    return workspace::write_symlink(local, link->target_utf8);
  VESK_TRY_IO(oslayer::dirs::create_dir_all(local));
  return {};
}

// Everything one run holds from the opening to the end.
struct RevertRun {
  runtime::Runtime& runtime;
  fs::path root;
  std::shared_ptr<workspace::WorkspaceStore> store;
  workspace::WorkspaceState state;  // its entries and manifests in `tracked`
  workspace::TrackedTable tracked;
  std::shared_ptr<vesk_cas::store::CasStore> cas;
  std::optional<transport::ServerClient> client;
  ContentPlan plan;
  std::vector<std::string> reverted;
  workspace::StatCacheUpdates stat_updates;
  std::vector<std::string> stat_removals;
  unsigned __int128 now = workspace::unix_now_nanos();  // before anything is written
};

// The clean content of a file the local plan lacks: its node at the base
// revision, then its manifest.
runtime::Task<CoreResult<PlannedContent>> fetch_clean_content(RevertRun& run, const RestoreTarget& item) {
  if (!run.client) co_return fail(CoreError::not_found(fmt::format(kOfflineMissingManifest, item.restore)));
  rpc::RepoServiceClient repo = run.client->services().repo;
  vesk_core::rpc::GetNodeInfoRequest node_request;
  node_request.rev = run.state.base_rev;
  node_request.path = item.server_path;
  auto node = co_await repo.get_node_info(node_request);
  if (!node) co_return fail(transport::classify_server_error(std::move(node.error())));
  const auto& entry = node->message.entry;
  if (!entry)
    co_return fail(CoreError::not_found(fmt::format(kNoCleanServerEntry, item.server_path, run.state.base_rev)));
  if (!entry->manifest_hash)
    co_return fail(CoreError::not_found(fmt::format(kServerEntryMissingManifest, item.restore)));
  vesk_core::rpc::GetFileManifestRequest manifest_request;
  manifest_request.manifest_hash = *entry->manifest_hash;
  manifest_request.option_flag = true;
  auto manifest = co_await repo.get_file_manifest(manifest_request);
  if (!manifest) co_return fail(transport::classify_server_error(std::move(manifest.error())));
  auto whole = co_await sync::complete_server_manifest(*run.client, std::move(manifest->message), item.restore);
  if (!whole) co_return fail(std::move(whole).error());
  auto expected = entry->manifest_hash->to_hash();
  if (!expected) co_return fail(std::move(expected).error());
  auto wire = vesk_cdc::wire_manifest::from_wire(*whole, *expected);
  if (!wire) co_return fail(std::move(wire).error());
  co_return PlannedContent{std::move(wire->manifest), std::move(wire->chunks)};
}

runtime::Task<CoreResult<void>> restore_file(RevertRun& run, const RestoreTarget& item) {
  const PlannedContent* planned = nullptr;
  if (const auto found = run.plan.find(item.target); found != run.plan.end()) {
    planned = &found->second;
  } else if (const auto at_restore = run.plan.find(item.restore); at_restore != run.plan.end()) {
    planned = &at_restore->second;
  }
  std::optional<PlannedContent> fetched;
  if (!planned) {
    auto content = co_await fetch_clean_content(run, item);
    if (!content) co_return fail(std::move(content).error());
    fetched = std::move(*content);
    planned = &*fetched;
  }

  std::vector<Blake3Hash> missing;
  for (const auto& chunk : planned->chunks)
    if (!run.cas->contains(chunk.chunk_hash)) missing.push_back(chunk.chunk_hash);
  if (!missing.empty()) {
    if (!run.client) co_return fail(CoreError::not_found(fmt::format(kOfflineMissingChunks, item.restore)));
    auto downloaded = co_await sync::download_chunks(run.runtime, *run.client, *run.cas, std::move(missing));
    if (!downloaded) co_return fail(std::move(downloaded).error());
  }

  if (auto written = vesk_cas::materialize::materialize_file(*run.cas, planned->chunks,
                                                             planned->manifest.whole_file_blake3(), item.local,
                                                             item.readonly);
      !written)
    co_return fail(std::move(written).error());
  run.tracked.put_manifest(item.restore, planned->manifest);
  collect_stat_row(item.local, item.restore, planned->manifest, run.now, run.stat_updates);
  co_return CoreResult<void>{};
}

}  // namespace

runtime::Task<CoreResult<std::vector<std::string>>> revert_files(runtime::Runtime& runtime, fs::path root,
                                                                 std::vector<std::string> paths, bool revert_all,
                                                                 transport::Transport& transport,
                                                                 RevertHooks hooks) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) co_return fail(std::move(store).error());
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) co_return fail(std::move(loaded).error());
  RevertRun run{.runtime = runtime,
                .root = root,
                .store = std::move(*store),
                .state = std::move(loaded->state),
                .tracked = std::move(loaded->tracked),
                .cas = nullptr,
                .client = std::nullopt,
                .plan = {},
                .reverted = {},
                .stat_updates = {},
                .stat_removals = {}};

  auto chosen = choose_targets(root, *run.store, run.tracked, paths, revert_all);
  if (!chosen) co_return fail(std::move(chosen).error());
  const auto& targets = *chosen;
  if (targets.empty()) co_return std::vector<std::string>{};
  const std::set<std::string> target_set(targets.begin(), targets.end());

  auto cas = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cas) co_return fail(std::move(cas).error());
  run.cas = std::move(*cas);
  auto backups = vesk_oplog::backup::backup_dirty_files(root, targets, *run.cas);
  if (!backups) co_return fail(std::move(backups).error());
  // A failure to encode is the record's, reported where it records.
  const auto pre_snapshot = workspace::encode_tracked_snapshot_record(run.state, run.tracked, *backups);
  backups->clear();

  auto local_plan = plan_local_content(run.tracked, targets, *run.cas);
  run.plan = std::move(local_plan.content);
  // The one connection of the run, made before any file is touched.
  if (local_plan.needs_server) {
    auto client = co_await transport::connect_for_workspace(run.state, transport);
    if (!client) co_return fail(std::move(client).error());
    run.client = std::move(*client);
  }
  if (hooks.after_plan) hooks.after_plan();

  for (const auto& target : targets) {
    auto found = run.tracked.entry(target);
    if (!found) continue;
    if (found->scheduled_state == kAdded) {
      // Forgotten, not deleted: the file stays on disk, untracked.
      run.tracked.erase(target);
      run.stat_removals.push_back(target);
      run.reverted.push_back(target);
      continue;
    }
    RestoreTarget item{.target = target,
                       .restore = target,
                       .server_path = workspace::repo_path_form(found->repo_path),
                       .local = {},
                       .readonly = false};
    if (found->scheduled_state == kMoved && found->moved_from) {
      if (auto undone = undo_move(root, run.state, run.tracked, item, target_set, *found, run.stat_removals); !undone)
        co_return fail(std::move(undone).error());
    }
    item.local = workspace::workspace_abs_path(root, item.restore);
    // Where the entry is now: at its target, or back at an undone move's source.
    const workspace::WorkspaceEntrySnapshot entry = *run.tracked.entry(item.restore);
    const auto policy = run.state.lock_policies.find(item.restore);
    item.readonly =
        policy != run.state.lock_policies.end() && policy->second == LockPolicy::Required && !entry.lock_token;

    // The root is the workspace folder whatever kind its entry records: a
    // property set on it makes an entry that never had content of its own.
    if (!item.restore.empty() && std::holds_alternative<NodeKind::File>(entry.kind.value)) {
      auto restored = co_await restore_file(run, item);
      if (!restored) co_return fail(std::move(restored).error());
    } else if (auto restored = restore_non_file(entry, item.local); !restored) {
      co_return fail(std::move(restored).error());
    }

    auto done = *run.tracked.entry(item.restore);
    done.scheduled_state = workspace::kStateClean;
    done.changelist_id = workspace::kDefaultChangelistId;
    done.is_dehydrated = false;
    done.moved_from.reset();
    run.tracked.put_entry(item.restore, std::move(done));
    run.reverted.push_back(item.restore);
  }

  auto& db = *run.store;
  if (auto saved = workspace::save_state(db, run.state, run.tracked); !saved) co_return fail(std::move(saved).error());
  if (auto cleared = workspace::clear_deleted_props(db, run.reverted); !cleared)
    co_return fail(std::move(cleared).error());
  // A stale row only costs the next scan a hash.
  (void)workspace::save_stat_cache(db, run.stat_updates, run.stat_removals);
  if (!pre_snapshot) co_return fail(pre_snapshot.error());
  auto post_snapshot = workspace::encode_tracked_snapshot_record(run.state, run.tracked);
  if (!post_snapshot) co_return fail(std::move(post_snapshot).error());
  if (auto recorded = workspace::record_tracked_operation(*db.oplog, kRevertCommand, *pre_snapshot, *post_snapshot);
      !recorded)
    co_return fail(std::move(recorded).error());
  if (revert_all || paths.empty()) co_await notify_status_paths(root, {});
  co_return std::move(run.reverted);
}

}  // namespace vesk_client::ops
