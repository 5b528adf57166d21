/*
 * Sets pending workspace changes aside as a shelf, either a JSON file under the metadata folder or
 * a record on the server, and later applies, promotes or deletes it. create_shelf scans for
 * changes, backs up their contents, stores the shelf, saves the state, reverts the files unless
 * told to keep them, and writes an operation-log record last. unshelve backs up current edits,
 * then tries a local shelf file before asking the server, whose manifests and paths are checked
 * ahead of the first change. Both encode the "before" snapshot ahead of their changes and record
 * it with the state found afterwards, so these steps cannot be reordered freely.
 */
#include "vesk-client/ops/shelves.hpp"

#include "vesk-client/ops/branch_util.hpp"

#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/ops/revert.hpp"
#include "vesk-client/sync/fetch.hpp"
#include "vesk-client/sync/push.hpp"
#include "vesk-client/sync/server_manifest.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-oplog/backup.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;
using vesk_core::oplog_records::DirtyBlobMap;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::records::FileManifest;
using vesk_core::records::NodeKind;
using vesk_core::rpc::ShelfAction;

constexpr std::string_view kModified = "modified";
constexpr std::string_view kClean = "clean";

// A new local shelf file never replaces an existing one: an id that names a
// file already there is drawn again.
constexpr int kShelfIdDraws = 64;

// Uses the commit's own matching, so a change to that rule carries over to shelving.
bool path_selected(std::string_view path, const std::vector<std::string>& filter) {
  return commit_path_selected(path, filter);
}

// Scans the workspace and keeps the changes that pass both filters. Without a changelist, changes
// of every changelist count; without `paths`, the path test is left out. An empty result is an
// error, so the caller can rely on at least one path. The scan uses up loaded.stat_cache.
CoreResult<std::vector<std::string>> select_paths(const fs::path& root, workspace::TrackedState& loaded,
                                                  const std::optional<std::string>& changelist,
                                                  const std::optional<std::vector<std::string>>& paths) {
  std::optional<std::vector<std::string>> filter;
  if (paths) {
    filter.emplace();
    // The given paths are converted once, ahead of the scan, so one that cannot be converted fails
    // the call before the scan starts.
    for (const auto& local : *paths) filter->push_back(VESK_TRY(workspace::local_to_repo_path(root, local)));
  }
  const auto scanned = VESK_TRY(
      workspace::scan_tracked_entries(root, loaded.tracked, loaded.stat_cache, std::nullopt, workspace::unix_now_nanos()));
  // The scan was the one user of these rows here; dropping them keeps them out of memory during
  // the backup and the upload.
  loaded.stat_cache = {};
  std::vector<std::string> selection;
  for (const auto& entry : scanned.entries) {
    if (changelist && entry.changelist_id != *changelist) continue;
    if (filter && !path_selected(entry.path, *filter)) continue;
    selection.push_back(entry.path);
  }
  if (selection.empty()) return fail(CoreError::invalid_argument(kNoChangesToShelve));
  return selection;
}

// Saves the backup records as JSON under a fresh id and returns that id. The id is the prefix plus
// the first 8 characters of a uuid, so "3f2a9c41d0..." adds "3f2a9c41". The file holds just this
// map; apply_local_shelf needs the chunk store as well to bring the files back.
CoreResult<std::string> write_local_shelf(const fs::path& root, const DirtyBlobMap& backups, const ShelfHooks& hooks) {
  const std::string json = vesk_core::codec::to_json(backups);
  for (int draw = 0; draw < kShelfIdDraws; ++draw) {
    // A caller can supply its own ids through the hook. A hook that keeps returning one taken id
    // uses up all the draws and ends in the error below.
    const std::string uuid = hooks.uuid ? hooks.uuid() : oslayer::random::uuid_v4_simple();
    std::string id = kLocalShelfPrefix + uuid.substr(0, 8);
    const auto path = local_shelf_path(root, id);
    if (exists_entry(path)) continue;
    VESK_TRY(vesk_core::fs_atomic::write_file_atomic(path, json, /*harden=*/false));
    return id;
  }
  return fail(CoreError::already_exists("No free local shelf id"));
}

// The first non-empty text wins: the one given, then the changelist's own, then a fallback naming
// the workspace. With nothing given and a changelist described as "Fix door", the shelf is called
// "Fix door"; if that text is empty too, it becomes "Shelf from" and the workspace id.
std::string shelf_description(const workspace::WorkspaceState& state, const std::string& given,
                              const std::string& changelist_id) {
  if (!given.empty()) return given;
  if (const auto found = state.changelists.find(changelist_id);
      found != state.changelists.end() && !found->second.empty())
    return found->second;
  return fmt::format("Shelf from {}", state.workspace_id);
}

// Loads the state again instead of taking the caller's, because create_shelf has emptied its table
// by now and the revert may have saved changes of its own. `pre` comes in as a result, so a
// snapshot that failed to encode earlier is dealt with here rather than stopping the shelving.
CoreResult<void> record_operation(const fs::path& root, const std::string& command,
                                  const CoreResult<workspace::EncodedSnapshot>& pre) {
  const auto store = VESK_TRY(workspace::open_workspace_store_shared(root));
  const workspace::TrackedState again = VESK_TRY(workspace::load_tracked_state(*store));
  VESK_TRY(workspace::record_after(*store->oplog, command, pre, again.state, again.tracked));
  return {};
}

}  // namespace

// The id becomes part of the file name as it stands, so an id that comes from outside goes through
// valid_shelf_id first, as in unshelve.
fs::path local_shelf_path(const fs::path& root, std::string_view shelf_id) {
  return root / workspace::kMetadataDirName / kLocalShelvesDirName / fmt::format("{}.json", shelf_id);
}

// Returns the id of the new shelf. The revert and the record run after the shelf is stored, so an
// error from either of them does not mean that no shelf was made.
runtime::Task<CoreResult<std::string>> create_shelf(runtime::Runtime& runtime, fs::path root,
                                                    std::optional<std::string> changelist, std::string description,
                                                    bool local_only, bool keep_files,
                                                    std::optional<std::vector<std::string>> paths,
                                                    transport::Transport& transport, ShelfHooks hooks) {
  auto opened_store = workspace::open_workspace_store_shared(root);
  if (!opened_store) co_return fail(std::move(opened_store).error());
  auto& store = **opened_store;
  auto opened = workspace::load_tracked_state(store, /*with_stat_cache=*/true);
  if (!opened) co_return fail(std::move(opened).error());
  auto& state = opened->state;
  auto& tracked = opened->tracked;
  // Serves the description alone. The selection below gets the optional itself, so leaving out the
  // changelist shelves the changes of all changelists, not just those of the default one.
  const std::string changelist_id = changelist.value_or(workspace::kDefaultChangelistId);

  auto selected = select_paths(root, *opened, changelist, paths);
  if (!selected) co_return fail(std::move(selected).error());
  const auto& selection = *selected;

  auto cas = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cas) co_return fail(std::move(cas).error());
  // Needed for both kinds of shelf: a local shelf is this very map written to a file, and for
  // either kind it goes into the snapshot that lets undo restore the edits.
  auto backups = vesk_oplog::backup::backup_dirty_files(root, selection, **cas);
  if (!backups) co_return fail(std::move(backups).error());
  // Encoded now, from the table; a failure is the record's, at the end.
  const auto pre = workspace::encode_tracked_snapshot_record(state, tracked, *backups);

  std::string shelf_id;
  if (local_only) {
    auto written = write_local_shelf(root, *backups, hooks);
    if (!written) co_return fail(std::move(written).error());
    shelf_id = std::move(*written);
  } else {
    auto client = co_await transport::connect_for_workspace(state, transport);
    if (!client) co_return fail(std::move(client).error());
    // Shelving leaves the workspace's recorded manifests as they were: the
    // ones the push prepares are put back to what the table held.
    std::vector<std::pair<std::string, std::optional<FileManifest>>> kept_manifests;
    kept_manifests.reserve(selection.size());
    // Taken before the push, while the table still has the old values. A path without a manifest
    // is stored as nullopt, which tells the loop after the push to erase what the push added
    // instead of putting something back.
    for (const auto& path : selection) kept_manifests.emplace_back(path, tracked.manifest(path));
    // The push sends the contents ahead of the shelf itself; the session id, mutations and
    // manifests it returns are what the request below is built from.
    auto pushed = co_await sync::push_chunks(runtime, std::nullopt, *client, store, state, tracked, selection);
    if (!pushed) co_return fail(std::move(pushed).error());
    for (auto& [path, manifest] : kept_manifests) {
      if (manifest)
        tracked.put_manifest(path, std::move(*manifest));
      else
        tracked.erase_manifest(path);
    }

    vesk_core::rpc::CreateShelfRequest request;
    request.upload_session_id = std::move(pushed->upload_session_id);
    request.base_rev = state.base_rev;
    request.branch_path = state.branch_path;
    request.description = shelf_description(state, description, changelist_id);
    request.mutations = std::move(pushed->mutations);
    request.manifests = std::move(pushed->manifests);
    auto shelves = client->services().shelves;
    auto answered = co_await shelves.create_shelf(request);
    // The session is spent (or dead) once the shelf call ends, as after a
    // commit: a stale one would meet the next commit's negotiation.
    if (!answered) {
      // The error is settled while it is still whole: settle_upload_session gets a pointer to it,
      // and the next line moves it away. On success a null pointer is passed instead.
      auto error = transport::classify_server_error(std::move(answered.error()));
      sync::settle_upload_session(store, state, &error);
      co_return fail(std::move(error));
    }
    sync::settle_upload_session(store, state, nullptr);
    shelf_id = answered->message.shelf_id;
  }

  if (auto saved = workspace::save_state(store, state, tracked); !saved) co_return fail(std::move(saved).error());
  // The revert and the record read the state afresh.
  opened->tracked = {};

  // With keep_files the edits stay on disk and stay scheduled, so they can still be committed
  // after being shelved.
  if (!keep_files) {
    std::vector<std::string> locals;
    locals.reserve(selection.size());
    for (const auto& path : selection) locals.push_back(workspace::workspace_abs_path(root, path).string());
    auto reverted = co_await revert_files(runtime, root, std::move(locals), /*revert_all=*/false, transport);
    if (!reverted) co_return fail(std::move(reverted).error());
  }

  // Recorded after the revert, so the "after" side shows the workspace as the command leaves it,
  // and shelving and reverting form a single entry in the log.
  if (auto recorded =
          record_operation(root, fmt::format("vesk shelve {}", vesk_oplog::oplog::command_argument(shelf_id)), pre);
      !recorded)
    co_return fail(std::move(recorded).error());
  co_return shelf_id;
}

// The common form of create_shelf: no path filter, and the files are reverted once the shelf is
// stored.
runtime::Task<CoreResult<std::string>> shelve(runtime::Runtime& runtime, fs::path root,
                                              std::optional<std::string> changelist, std::string description,
                                              bool local_only, transport::Transport& transport, ShelfHooks hooks) {
  co_return co_await create_shelf(runtime, std::move(root), std::move(changelist), std::move(description), local_only,
                                  /*keep_files=*/false, std::nullopt, transport, std::move(hooks));
}

namespace {

// ---- unshelve ----------------------------------------------------------------

WorkspaceEntrySnapshot new_entry(std::string rel, std::string repo_path, NodeKind kind) {
  // Meant for paths the table does not know yet, hence "added" and the default changelist. Callers
  // look the path up first, since putting a new entry over a known one would lose its lock token,
  // properties and other fields.
  WorkspaceEntrySnapshot entry;
  entry.rel_path = std::move(rel);
  entry.repo_path = std::move(repo_path);
  entry.changelist_id = workspace::kDefaultChangelistId;
  entry.scheduled_state = "added";
  entry.kind = std::move(kind);
  return entry;
}

NodeKind new_file_kind(std::uint64_t size, bool executable) {
  NodeKind::File file;
  file.logical_size = size;
  file.executable = executable;
  return NodeKind(file);
}

// Open and read failures carry the path and the step that failed; text that does not parse as a
// backup map is reported as a serialization error.
CoreResult<DirtyBlobMap> read_local_shelf(const fs::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return fail(vesk_core::error::io_error_with_context("open", path.string(), std::move(file).error()));
  auto bytes = file->read_to_end();
  if (!bytes) return fail(vesk_core::error::io_error_with_context("read", path.string(), std::move(bytes).error()));
  auto parsed = vesk_core::codec::read_json<DirtyBlobMap>(std::span<const std::uint8_t>(*bytes));
  if (!parsed) return fail(CoreError::serialization(parsed.error().to_string()));
  return std::move(*parsed);
}

// Restores all the files first and touches the table afterwards, so a failed restore leaves the
// entries as they were. Returns the restored paths in the order of the map. The caller has to save
// the table.
CoreResult<std::vector<std::string>> apply_local_shelf(const fs::path& root, workspace::TrackedTable& tracked,
                                                       vesk_cas::store::CasStore& cas, DirtyBlobMap records) {
  // Only the backups of the snapshot are read.
  vesk_core::oplog_records::WorkspaceSnapshot files;
  files.dirty_blobs = std::move(records);
  VESK_TRY(vesk_oplog::backup::restore_dirty_files(root, files, cas));
  std::vector<std::string> applied;
  for (const auto& [key, record] : files.dirty_blobs) {
    if (auto found = tracked.entry(key)) {
      // The entry keeps its changelist, lock and properties. It stops being dehydrated because the
      // restore has put real content where a placeholder may have been.
      found->scheduled_state = kModified;
      found->is_dehydrated = false;
      tracked.put_entry(key, std::move(*found));
    } else {
      auto repo_path = VESK_TRY(workspace::normalize_rel_path(key));
      const auto st = oslayer::file::status(workspace::workspace_abs_path(root, key));
      // The size is read from the file just restored: a file of 12 bytes gets 12, and one whose
      // status cannot be read gets 0.
      const std::uint64_t size = st ? st->size : 0;
      tracked.put_entry(key, new_entry(key, std::move(repo_path), new_file_kind(size, false)));
    }
    applied.push_back(key);
  }
  return applied;
}

// A shelf manifest in the core form, its chunks given by `chunks`; refused
// unless it hashes to `expected`, the hash the shelf names it by.
CoreResult<FileManifest> core_manifest(const vesk_core::rpc::FileManifest& wire,
                                       std::vector<vesk_core::rpc::ChunkDescriptor> chunks,
                                       const Blake3Hash& expected) {
  // `wire.chunks` must not be read here. Callers move that list into `chunks` in the same call, so
  // just the other fields of `wire` still hold their values.
  vesk_core::rpc::FileManifest joined;
  joined.total_size = wire.total_size;
  joined.chunks = std::move(chunks);
  joined.whole_file_blake3 = wire.whole_file_blake3;
  auto read = VESK_TRY(vesk_cdc::wire_manifest::from_wire(joined, expected));
  return std::move(read.manifest);
}

// One mutation with its paths checked: the workspace path, and the source
// of a move.
struct CheckedMutation {
  // Points into the list given to check_mutations, so that list has to outlive the item. In
  // unshelve it belongs to the server's answer, which is kept until the end.
  const vesk_core::rpc::TreeMutation* mutation = nullptr;
  // Use this rather than asking shelf_action again: check_mutations may have turned the action
  // into Skip.
  ShelfAction action = ShelfAction::Skip;
  std::string key;
  // Empty unless the action is Move.
  std::string source;
};

// Replaced goes to the actions that put a new item at the path, Followed to the rest.
// put_file_content and the Symlink and Move cases ask for Replaced again when they write, so a
// change here has to be matched there.
workspace::LastName last_name_rule(ShelfAction action) {
  switch (action) {
    case ShelfAction::FileContent:
    case ShelfAction::Symlink:
    case ShelfAction::Move:
      return workspace::LastName::Replaced;
    default:
      return workspace::LastName::Followed;
  }
}

// Every path of the shelf, checked before the first change: a shelf that
// names a path outside the workspace, inside its metadata folder or through
// a symbolic link touches nothing. A mutation on the root is skipped.
CoreResult<std::vector<CheckedMutation>> check_mutations(const fs::path& root,
                                                         const std::vector<vesk_core::rpc::TreeMutation>& mutations) {
  // Gives one item per mutation in the same order, skipped ones included.
  std::vector<CheckedMutation> checked;
  checked.reserve(mutations.size());
  for (const auto& mutation : mutations) {
    CheckedMutation item;
    item.mutation = &mutation;
    item.action = vesk_core::rpc::shelf_action(mutation);
    if (item.action != ShelfAction::Skip) {
      item.key = VESK_TRY(workspace::server_rel_path(mutation.path));
      if (item.key.empty()) item.action = ShelfAction::Skip;
    }
    if (item.action == ShelfAction::Move) {
      item.source = VESK_TRY(workspace::server_rel_path(*mutation.source_path));
      // Moving the root away is skipped just like moving something onto it.
      if (item.source.empty()) item.action = ShelfAction::Skip;
    }
    // Property changes touch the table and the store but not the item on disk, so they have no
    // target to check.
    if (item.action != ShelfAction::Skip && item.action != ShelfAction::SetProperty &&
        item.action != ShelfAction::DeleteProperty) {
      // The resulting path is dropped and worked out again when the mutation is applied, because
      // by then earlier mutations may have changed what is on disk.
      VESK_TRY(workspace::server_path_target(root, item.key, last_name_rule(item.action)));
      if (item.action == ShelfAction::Move)
        VESK_TRY(workspace::server_path_target(root, item.source, workspace::LastName::Replaced));
    }
    checked.push_back(std::move(item));
  }
  return checked;
}

// Makes the missing folders on disk; no table entry is added for them.
CoreResult<void> create_parents(const fs::path& local) {
  if (auto made = oslayer::dirs::create_dir_all(local.parent_path()); !made)
    return fail(vesk_core::error::io_error_with_context("create folder", local.parent_path().string(),
                                                        std::move(made).error()));
  return {};
}

// What the steps of applying a server shelf share. Nearly all of it is borrowed from the locals of
// unshelve, so a run must not outlive that call. Changes to `state` and `tracked` stay in memory
// until finish_unshelve saves them.
struct ServerShelfRun {
  runtime::Runtime& runtime;
  const fs::path& root;
  workspace::WorkspaceStore& store;
  workspace::WorkspaceState& state;
  workspace::TrackedTable& tracked;
  vesk_cas::store::CasStore& cas;
  transport::ServerClient& client;
  // Filled by fill_manifest_table before the first mutation is applied. put_file_content looks
  // here first and asks the server for a manifest that is not in it.
  std::unordered_map<Blake3Hash, FileManifest> manifests;
  // Workspace paths in the order they were applied, returned to the caller of unshelve. Skipped
  // mutations and property changes that had nothing to act on are left out.
  std::vector<std::string> applied;
};

// Writes the content first and updates the table after it, so a failed download leaves the entry
// untouched. A mutation without a manifest hash writes no content and goes straight to the table.
runtime::Task<CoreResult<void>> put_file_content(ServerShelfRun& run, const CheckedMutation& item) {
  const auto& mutation = *item.mutation;
  if (mutation.manifest_hash) {
    auto hash = mutation.manifest_hash->to_hash();
    if (!hash) co_return fail(std::move(hash).error());
    FileManifest manifest;
    if (const auto found = run.manifests.find(*hash); found != run.manifests.end()) {
      // Copied, not moved out: two files with equal content name the same hash, and the second
      // must still find the manifest here.
      manifest = found->second;
    } else {
      vesk_core::rpc::GetFileManifestRequest request;
      request.manifest_hash = *mutation.manifest_hash;
      request.option_flag = true;
      rpc::RepoServiceClient repo = run.client.services().repo;
      auto answer = co_await repo.get_file_manifest(request);
      if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
      auto whole = co_await sync::complete_server_manifest(run.client, std::move(answer->message), mutation.path);
      if (!whole) co_return fail(std::move(whole).error());
      // Checked against the hash the mutation names, so an answer holding some other manifest is
      // refused before anything is written.
      auto built = core_manifest(*whole, std::move(whole->chunks), *hash);
      if (!built) co_return fail(std::move(built).error());
      manifest = std::move(*built);
    }
    // Resolved after the awaits above and right before the write, so it reflects the disk as
    // earlier mutations left it.
    auto local = workspace::server_path_target(run.root, item.key, workspace::LastName::Replaced);
    if (!local) co_return fail(std::move(local).error());
    auto written = co_await sync::hydrate_file(run.runtime, run.client, run.cas, std::move(manifest), *local, false);
    if (!written) co_return fail(std::move(written).error());
  }
  if (auto found = run.tracked.entry(item.key)) {
    found->scheduled_state = kModified;
    found->is_dehydrated = false;
    run.tracked.put_entry(item.key, std::move(*found));
  } else {
    run.tracked.put_entry(item.key, new_entry(item.key, workspace::repo_path_form(item.key),
                                              new_file_kind(mutation.logical_size.value_or(0), mutation.executable)));
  }
  run.applied.push_back(item.key);
  co_return CoreResult<void>{};
}

// Handles the mutations that need no download. Each case changes the disk or the table by itself;
// `break` leads to the end, where the path is reported as applied, while an early `return {}`
// means nothing was done and the path is not reported.
CoreResult<void> apply_local_mutation(ServerShelfRun& run, const CheckedMutation& item) {
  const auto& mutation = *item.mutation;
  workspace::TrackedTable& tracked = run.tracked;
  switch (item.action) {
    case ShelfAction::Directory: {
      const auto local = VESK_TRY(workspace::server_path_target(run.root, item.key));
      if (auto made = oslayer::dirs::create_dir_all(local); !made)
        return fail(vesk_core::error::io_error_with_context("create folder", local.string(), std::move(made).error()));
      // A folder already in the table keeps its entry, so it is not turned into an added one.
      if (!tracked.contains_entry(item.key)) {
        NodeKind::Directory dir;
        tracked.put_entry(item.key, new_entry(item.key, workspace::repo_path_form(item.key), NodeKind(dir)));
      }
      break;
    }
    case ShelfAction::Symlink: {
      const std::string target = mutation.symlink_target.value_or(std::string());
      const auto local = VESK_TRY(workspace::server_path_target(run.root, item.key, workspace::LastName::Replaced));
      VESK_TRY(create_parents(local));
      (void)workspace::write_symlink(local, target);
      NodeKind::Symlink link;
      link.target_utf8 = target;
      if (auto found = tracked.entry(item.key)) {
        // The kind is replaced as well, since the path may have been tracked as a regular file
        // until now.
        found->kind = NodeKind(link);
        found->scheduled_state = kModified;
        tracked.put_entry(item.key, std::move(*found));
      } else {
        tracked.put_entry(item.key, new_entry(item.key, workspace::repo_path_form(item.key), NodeKind(link)));
      }
      break;
    }
    case ShelfAction::Delete: {
      const auto local = VESK_TRY(workspace::server_path_target(run.root, item.key));
      const auto st = oslayer::file::status(local, /*follow_links=*/false);
      // Links are not followed, so a symbolic link is removed itself and its target stays. A
      // folder is left on disk, and just its entry is marked below.
      if (st && st->exists() && !st->is_directory()) {
        (void)workspace::set_file_readonly(local, false);
        (void)oslayer::file::remove_file(local);
      }
      // The entry is marked instead of erased, because the deletion is still a pending change. A
      // path without an entry counts as applied all the same.
      if (auto found = tracked.entry(item.key)) {
        found->scheduled_state = "deleted";
        tracked.put_entry(item.key, std::move(*found));
      }
      break;
    }
    case ShelfAction::Move: {
      const auto source_local = VESK_TRY(workspace::server_path_target(run.root, item.source, workspace::LastName::Replaced));
      const auto local = VESK_TRY(workspace::server_path_target(run.root, item.key, workspace::LastName::Replaced));
      // With no source on disk, the move still goes through in the table.
      if (exists_entry(source_local)) {
        VESK_TRY(create_parents(local));
        (void)oslayer::file::move_replace(source_local, local);
      }
      if (auto entry = tracked.entry(item.source)) {
        // The manifest and lock policy are stored beside the entry under the same path, so both
        // are taken out before the erase and put back under the new path. Without this they would
        // be lost or stay behind under the old name.
        auto manifest = tracked.manifest(item.source);
        auto policy = run.state.lock_policies.extract(item.source);
        tracked.erase(item.source);
        entry->rel_path = item.key;
        entry->repo_path = workspace::repo_path_form(item.key);
        entry->scheduled_state = "moved";
        // The first origin is kept. After a move from a to b and then from b to c, moved_from
        // still says a, not b.
        if (!entry->moved_from) entry->moved_from = item.source;
        tracked.put_entry(item.key, std::move(*entry));
        if (manifest) tracked.put_manifest(item.key, std::move(*manifest));
        if (policy) run.state.lock_policies.insert_or_assign(item.key, policy.mapped());
      }
      break;
    }
    case ShelfAction::SetProperty: {
      auto found = tracked.entry(item.key);
      // Without an entry, a name or a value there is nothing to set, and the path is not reported
      // as applied.
      if (!found || !mutation.prop_key || !mutation.prop_value) return {};
      const auto value = mutation.prop_value->span();
      found->properties.insert_or_assign(*mutation.prop_key, std::vector<std::uint8_t>(value.begin(), value.end()));
      // Just a clean entry becomes modified. One that is already added, moved or deleted keeps
      // that state, which says more than "modified" would.
      if (found->scheduled_state == kClean) found->scheduled_state = kModified;
      tracked.put_entry(item.key, std::move(*found));
      (void)workspace::remove_deleted_props(run.store, item.key, *mutation.prop_key);
      break;
    }
    case ShelfAction::DeleteProperty: {
      // Mirrors SetProperty. The name also goes into the store's record of deleted properties,
      // from which SetProperty removes it, as an entry without the property cannot show that it
      // was once there.
      auto found = tracked.entry(item.key);
      if (!found || !mutation.prop_key) return {};
      found->properties.erase(*mutation.prop_key);
      if (found->scheduled_state == kClean) found->scheduled_state = kModified;
      tracked.put_entry(item.key, std::move(*found));
      (void)workspace::put_deleted_props(run.store, item.key, *mutation.prop_key);
      break;
    }
    // FileContent is sent to put_file_content by unshelve, since it has to await a download.
    // Neither case here reports a path.
    case ShelfAction::Skip:
    case ShelfAction::FileContent:
      return {};
  }
  run.applied.push_back(item.key);
  return {};
}

// The shelf's manifests by hash, their leaves joined; each names the file
// that uses it in a failure, so a broken leaf list fails before anything is
// written.
runtime::Task<CoreResult<void>> fill_manifest_table(ServerShelfRun& run, const vesk_core::rpc::ShelfDetail& detail) {
  std::unordered_map<Blake3Hash, std::string> users;
  for (const auto& mutation : detail.mutations) {
    if (!mutation.manifest_hash) continue;
    // The first file to name a hash is the one shown in a failure when several share it. A hash
    // that does not convert is passed over here; unshelve refuses it later if it belongs to a
    // file's content.
    if (auto hash = mutation.manifest_hash->to_hash(); hash) users.try_emplace(*hash, mutation.path);
  }
  for (const auto& wire : detail.manifests) {
    auto key = wire.manifest_hash.to_hash();
    if (!key) co_return fail(std::move(key).error());
    const auto user = users.find(*key);
    // A named text, not a conditional expression: g++ 12 mishandles the
    // temporary of one as a coroutine argument.
    std::string file = key->to_hex();
    if (user != users.end()) file = user->second;
    auto whole = co_await sync::complete_server_manifest(run.client, wire, std::move(file));
    if (!whole) co_return fail(std::move(whole).error());
    auto built = core_manifest(*whole, std::move(whole->chunks), *key);
    if (!built) co_return fail(std::move(built).error());
    // Should a hash be listed twice, overwriting does no harm: both copies had to match that same
    // hash.
    run.manifests.insert_or_assign(*key, std::move(*built));
  }
  co_return CoreResult<void>{};
}

// Saves before recording, so the log does not describe a state that was not stored. It takes the
// table in hand as the "after" side, and it also runs after a mutation fails, with whatever was
// applied up to then.
CoreResult<void> finish_unshelve(workspace::WorkspaceStore& store, const workspace::WorkspaceState& state,
                                 const workspace::TrackedTable& tracked, const std::string& shelf_id,
                                 const CoreResult<workspace::EncodedSnapshot>& pre) {
  VESK_TRY(workspace::save_state(store, state, tracked));
  VESK_TRY(workspace::record_after(
      *store.oplog, fmt::format("vesk unshelve {}", vesk_oplog::oplog::command_argument(shelf_id)), pre, state,
      tracked));
  return {};
}

// Keeps local_shelf_path inside the shelves folder: the id may not be empty, hold either kind of
// slash, or contain ".." at any position. "shelf7" passes; "a/b", ".." and even "a..b" are
// refused.
bool valid_shelf_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

}  // namespace

// Returns the paths that were changed. The shelf itself is left where it is, so it can be applied
// again.
runtime::Task<CoreResult<std::vector<std::string>>> unshelve(runtime::Runtime& runtime, fs::path root,
                                                             std::string shelf_id, transport::Transport& transport) {
  if (!valid_shelf_id(shelf_id)) co_return fail(CoreError::invalid_path(fmt::format(kInvalidShelfId, shelf_id)));
  auto opened_store = workspace::open_workspace_store_shared(root);
  if (!opened_store) co_return fail(std::move(opened_store).error());
  auto& store = **opened_store;
  auto opened = workspace::load_tracked_state(store, /*with_stat_cache=*/true);
  if (!opened) co_return fail(std::move(opened).error());
  auto& state = opened->state;
  auto& tracked = opened->tracked;
  auto cas = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cas) co_return fail(std::move(cas).error());

  DirtyBlobMap backups;
  {
    // Edits already in the workspace are found and backed up first, since the shelf may overwrite
    // them and undo has to bring them back. With nothing changed, `backups` stays empty and the
    // snapshot is encoded without any.
    auto scanned =
        workspace::scan_tracked_entries(root, tracked, opened->stat_cache, std::nullopt, workspace::unix_now_nanos());
    opened->stat_cache = {};
    if (!scanned) co_return fail(std::move(scanned).error());
    if (!scanned->entries.empty()) {
      std::vector<std::string> paths;
      paths.reserve(scanned->entries.size());
      for (const auto& entry : scanned->entries) paths.push_back(entry.path);
      auto saved = vesk_oplog::backup::backup_dirty_files(root, paths, **cas);
      if (!saved) co_return fail(std::move(saved).error());
      backups = std::move(*saved);
    }
  }
  // Encoded now, from the table; a failure is the record's, at the end.
  const auto pre = workspace::encode_tracked_snapshot_record(state, tracked, backups);
  backups = {};

  // A local file wins over a server shelf of the same id, and applying it needs no connection.
  if (const auto local_file = local_shelf_path(root, shelf_id); exists_entry(local_file)) {
    auto records = read_local_shelf(local_file);
    if (!records) co_return fail(std::move(records).error());
    auto applied = apply_local_shelf(root, tracked, **cas, std::move(*records));
    if (!applied) co_return fail(std::move(applied).error());
    if (auto finished = finish_unshelve(store, state, tracked, shelf_id, pre); !finished)
      co_return fail(std::move(finished).error());
    co_return std::move(*applied);
  }

  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return fail(std::move(client).error());
  vesk_core::rpc::GetShelfRequest request;
  request.shelf_id = shelf_id;
  auto shelves = client->services().shelves;
  auto answered = co_await shelves.get_shelf(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  const auto& detail = answered->message;

  ServerShelfRun run{runtime, root, store, state, tracked, **cas, *client, {}, {}};
  if (auto filled = co_await fill_manifest_table(run, detail); !filled) co_return fail(std::move(filled).error());
  // File mutations name their manifests by 32-byte hashes: another length
  // fails before anything is written.
  for (const auto& mutation : detail.mutations) {
    if (vesk_core::rpc::shelf_action(mutation) != ShelfAction::FileContent || !mutation.manifest_hash) continue;
    if (auto hash = mutation.manifest_hash->to_hash(); !hash) co_return fail(std::move(hash).error());
  }
  auto checked = check_mutations(root, detail.mutations);
  if (!checked) co_return fail(std::move(checked).error());

  // The order of the shelf is kept because later mutations build on earlier ones: a property set
  // on b after a move from a to b finds its entry under b only once the move is done.
  for (const auto& item : *checked) {
    CoreResult<void> done;
    if (item.action == ShelfAction::FileContent) {
      done = co_await put_file_content(run, item);
    } else {
      done = apply_local_mutation(run, item);
    }
    if (!done) {
      // What was applied stays recorded, so undo brings back the edits it
      // overwrote; the failure is still reported.
      (void)finish_unshelve(store, state, tracked, shelf_id, pre);
      co_return fail(std::move(done).error());
    }
  }
  if (auto finished = finish_unshelve(store, state, tracked, shelf_id, pre); !finished)
    co_return fail(std::move(finished).error());
  co_return std::move(run.applied);
}

// Has the server commit the shelf and returns the new revision. Nothing is saved on this side, so
// the workspace's files, tracked entries and base revision stay as they are.
runtime::Task<CoreResult<std::uint64_t>> promote_shelf(fs::path root, std::string shelf_id, std::string message,
                                                       bool delete_after, transport::Transport& transport) {
  auto store = workspace::open_workspace_store(root);
  if (!store) co_return fail(std::move(store).error());
  // Only the entries' lock tokens are read: the tracked rows go compact.
  auto loaded = workspace::load_tracked_state(*store);
  if (!loaded) co_return fail(std::move(loaded).error());
  auto client = co_await transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return fail(std::move(client).error());
  vesk_core::rpc::PromoteShelfRequest request;
  request.shelf_id = std::move(shelf_id);
  request.message = std::move(message);
  request.delete_after = delete_after;
  // Several entries may carry the same lock token, and each token is sent once: T1, T1, T2 becomes
  // T1, T2. Tokens of the whole workspace go along, without regard to which paths the shelf
  // touches.
  std::set<std::string, std::less<>> seen;
  loaded->tracked.for_each([&](const workspace::TrackedTable::View& view) {
    if (!view.has_entry()) return;
    const auto& token = view.lock_token();
    if (token && seen.insert(*token).second) request.lock_tokens.push_back(*token);
  });
  request.workspace_id = loaded->state.workspace_id;
  auto shelves = client->services().shelves;
  auto answered = co_await shelves.promote_shelf(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  co_return answered->message.new_rev;
}

// Works on server shelves alone; unlike unshelve, it does not look for a local shelf file. A
// returned value is always true, as a shelf the server did not delete comes back as an error.
runtime::Task<CoreResult<bool>> delete_shelf(fs::path root, std::string shelf_id, transport::Transport& transport) {
  auto loaded = load_workspace_settings(root);
  if (!loaded) co_return fail(std::move(loaded).error());
  auto client = co_await transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return fail(std::move(client).error());
  vesk_core::rpc::DeleteShelfRequest request;
  request.shelf_id = shelf_id;
  auto shelves = client->services().shelves;
  auto answered = co_await shelves.delete_shelf(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  // The server keeping the shelf is no success to report.
  if (!answered->message.deleted) {
    co_return fail(vesk_core::error::CoreError::not_found(fmt::format("Server did not delete shelf '{}'", shelf_id)));
  }
  co_return true;
}

}  // namespace vesk_client::ops
