/*
 * Brings the changes of a branch or of a single revision into the workspace, and previews a merge
 * without changing anything. Merge and cherry-pick take the same path: back up and snapshot the
 * workspace, diff two revisions on the server, check the paths, settle the files one by one, then
 * save the state and log the operation once. Conflicts are collected along the way in the caller's
 * outcome, and a commit follows only when there are none and the caller did not decline it. That
 * commit loads the workspace from disk again, so the save has to come first.
 */
#include "vesk-client/ops/merge.hpp"

#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/file_content.hpp"
#include "vesk-client/ops/items.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/sync/fetch.hpp"
#include "vesk-client/sync/server_manifest.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-oplog/backup.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::records::FileManifest;
using vesk_core::records::NodeKind;
using Bytes = std::vector<std::uint8_t>;

// Nodes of another kind are skipped, both as the source of a change and as its base.
constexpr std::int32_t kFileNode = 1;

// Anything at the path, a link included, counts as a local file.
CoreResult<void> write_theirs(const fs::path& local, std::span<const std::uint8_t> bytes) {
  // The source may bring a file in a folder that does not exist locally yet.
  if (auto made = oslayer::dirs::create_dir_all(local.parent_path()); !made)
    return fail(vesk_core::error::io_error_with_context("create folder", local.parent_path().string(), made.error()));
  return vesk_core::fs_atomic::write_file_atomic(local, bytes, /*harden=*/false);
}

CoreResult<Bytes> read_local(const fs::path& local) {
  auto file = oslayer::file::File::open(local, oslayer::file::OpenMode::ReadOnly);
  if (!file) return fail(vesk_core::error::io_error_with_context("open", local.string(), std::move(file).error()));
  auto bytes = file->read_to_end();
  if (!bytes) return fail(vesk_core::error::io_error_with_context("read", local.string(), std::move(bytes).error()));
  return std::move(*bytes);
}

// The manifest hash stays unset here; a later commit fills it in from the table's manifest.
WorkspaceEntrySnapshot added_entry(const std::string& rel, std::string repo_path, std::uint64_t size) {
  WorkspaceEntrySnapshot entry;
  entry.rel_path = rel;
  entry.repo_path = std::move(repo_path);
  NodeKind::File file;
  file.logical_size = size;
  entry.kind = NodeKind(file);
  entry.changelist_id = workspace::kDefaultChangelistId;
  entry.scheduled_state = "added";
  return entry;
}

// Such an entry has no local edit to protect, so callers take the source version without
// comparing. All three conditions count: an entry that is dehydrated but already scheduled for
// something does not qualify.
bool dehydrated_clean(const workspace::TrackedTable& tracked, const std::string& rel) {
  const auto found = tracked.find(rel);
  return found && found->has_entry() && found->is_dehydrated() && found->scheduled_state() == "clean";
}

// The file takes the source version outright. A dehydrated clean entry
// keeps its identity, properties and lock and becomes a local change; any
// other path gets a new "added" entry.
CoreResult<void> take_source(workspace::TrackedTable& tracked, const std::string& rel, std::uint64_t size) {
  if (dehydrated_clean(tracked, rel)) {
    auto entry = tracked.entry(rel);
    entry->is_dehydrated = false;
    entry->scheduled_state = "modified";
    tracked.put_entry(rel, std::move(*entry));
    return {};
  }
  // The path is normalized before the table is touched, so a refused path leaves the table as it
  // was.
  auto repo_path = VESK_TRY(workspace::normalize_rel_path(rel));
  tracked.put_entry(rel, added_entry(rel, std::move(repo_path), size));
  return {};
}

// An existing entry of the path takes the scheduled state; no entry: nothing.
void set_state(workspace::TrackedTable& tracked, const std::string& rel, const char* scheduled) {
  if (auto entry = tracked.entry(rel)) {
    entry->scheduled_state = scheduled;
    tracked.put_entry(rel, std::move(*entry));
  }
}

// A change whose path passed the server-path rules.
struct CheckedChange {
  // Points into the diff answer's list of changes, which must stay alive and unchanged until the
  // last change is applied.
  const vesk_core::rpc::DiffChange* change = nullptr;
  std::string rel;
};

// Every path is checked before the first file is written, so a hostile
// answer changes nothing.
CoreResult<std::vector<CheckedChange>> check_changes(const fs::path& root,
                                                     const std::vector<vesk_core::rpc::DiffChange>& changes,
                                                     bool removes_deleted = false) {
  std::vector<CheckedChange> out;
  out.reserve(changes.size());
  for (const auto& change : changes) {
    auto rel = VESK_TRY(workspace::server_rel_path(change.path));
    // An empty result stands for the workspace root itself, which is no file to merge.
    if (rel.empty()) continue;
    // The modes match those used later: Replaced where a file is written, Followed where
    // remove_regular_file deletes one. Deletions are checked only for a cherry-pick, since a merge
    // marks the entry and does not touch the disk for them.
    if (!vesk_core::rpc::is_deletion(change))
      VESK_TRY(workspace::server_path_target(root, rel, workspace::LastName::Replaced));
    else if (removes_deleted)
      VESK_TRY(workspace::server_path_target(root, rel, workspace::LastName::Followed));
    out.push_back({&change, std::move(rel)});
  }
  return out;
}

// A deleted file leaves the disk when it is a regular file; a link or a
// folder at the path stays. Failures are ignored: the entry is marked.
void remove_regular_file(const fs::path& root, const std::string& rel) {
  // Resolved again at the moment of use, because server calls have passed since check_changes and
  // the folders may have changed.
  const auto local = workspace::server_path_target(root, rel, workspace::LastName::Followed);
  if (!local) return;
  // Links are not followed, so a link is seen as a link and left in place even when it points to a
  // regular file.
  const auto status = oslayer::file::status(*local, /*follow_links=*/false);
  if (!status || !status->is_regular()) return;
  (void)oslayer::attributes::set_readonly(*local, false);
  (void)oslayer::file::remove_file(*local);
}

// What applying changes starts from: the workspace loaded, the shared chunk
// store, and the picture before anything changes, with the saved contents
// of every file the status scan reports.
// The entries stay in the compact table; the snapshot is encoded from it
// (a failure to encode is the record's, at the end).
struct Application {
  std::shared_ptr<workspace::WorkspaceStore> store;
  workspace::TrackedState loaded;
  // Takes the backups made at the start and later serves as the chunk store when large source
  // files are written out.
  std::shared_ptr<vesk_cas::store::CasStore> cache;
  // Kept as a result instead of being unwrapped, so a failed encoding does not stop the changes
  // from being applied.
  CoreResult<workspace::EncodedSnapshot> pre;
};

// Loads, scans, backs up and encodes, in that order and before any file changes. Each step needs
// the one before it: the scan reads the stat cache, the backup needs the changed paths, and the
// snapshot refers to the backups.
CoreResult<Application> start_application(const fs::path& root) {
  auto store = VESK_TRY(workspace::open_workspace_store_shared(root));
  auto loaded = VESK_TRY(workspace::load_tracked_state(*store, /*with_stat_cache=*/true));
  auto cache = VESK_TRY(vesk_cas::chunk_cache::open_chunk_cache());
  auto scanned = VESK_TRY(workspace::scan_tracked_entries(root, loaded.tracked, loaded.stat_cache, std::nullopt,
                                                          workspace::unix_now_nanos()));
  // Only the scan needs these rows; they are dropped here so they do not take up memory during the
  // downloads.
  loaded.stat_cache = {};
  std::vector<std::string> changed;
  changed.reserve(scanned.entries.size());
  for (const auto& entry : scanned.entries) changed.push_back(entry.path);
  // Has to happen before the first write, or the saved contents would already be the merged ones.
  const auto backups = VESK_TRY(vesk_oplog::backup::backup_dirty_files(root, changed, *cache));
  auto pre = workspace::encode_tracked_snapshot_record(loaded.state, loaded.tracked, backups);
  return Application{std::move(store), std::move(loaded), std::move(cache), std::move(pre)};
}

// What each file's merge needs, mostly as references into the coroutine that started the run, so
// it must not outlive that frame. It is filled by position, so the order of the fields matters to
// both callers.
struct MergeRun {
  runtime::Runtime& runtime;
  const fs::path& root;
  transport::ServerClient& client;
  vesk_cas::store::CasStore& cache;
  workspace::TrackedTable& tracked;
  // The revision whose content is taken: the source branch's head for a merge, the picked revision
  // itself for a cherry-pick.
  std::uint64_t head = 0;
  // Revision 0 means there is no base: no base content is fetched and base_rev() is empty.
  std::uint64_t merge_base = 0;
  // Refers to the outcome's own list, so the caller sees the conflicts without copying them back.
  std::vector<std::string>& conflicts;
  // A cherry-pick removes deleted files and keeps the entries of files it
  // writes, marking them modified; a merge only marks deletions and gives a
  // missing file a new entry.
  bool picking = false;

  std::optional<std::uint64_t> base_rev() const {
    return merge_base == 0 ? std::nullopt : std::optional<std::uint64_t>(merge_base);
  }
};

// An empty optional in a successful result means the server has no node at that path and revision,
// which is different from a failed call.
runtime::Task<CoreResult<std::optional<vesk_core::rpc::NodeEntry>>> node_info(transport::ServerClient client,
                                                                              std::string path, std::uint64_t rev) {
  vesk_core::rpc::GetNodeInfoRequest request;
  request.rev = rev;
  request.path = std::move(path);
  rpc::RepoServiceClient repo = client.services().repo;
  auto answer = co_await repo.get_node_info(request);
  if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
  co_return std::move(answer->message.entry);
}

// The core manifest of a node, its chunk list from GetFileManifest.
runtime::Task<CoreResult<FileManifest>> node_manifest(transport::ServerClient client,
                                                      const vesk_core::rpc::NodeEntry& node) {
  // The node is held by reference, so it must live until the task ends; the callers await it
  // directly. Without a manifest hash there is no chunk list to ask for.
  if (!node.manifest_hash) co_return fail(CoreError::invalid_argument(fmt::format("No content for {}", node.path)));
  vesk_core::rpc::GetFileManifestRequest request;
  request.manifest_hash = *node.manifest_hash;
  request.option_flag = true;
  rpc::RepoServiceClient repo = client.services().repo;
  auto answer = co_await repo.get_file_manifest(request);
  if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
  auto whole = co_await sync::complete_server_manifest(client, std::move(answer->message), node.path);
  if (!whole) co_return fail(std::move(whole).error());
  auto expected = node.manifest_hash->to_hash();
  if (!expected) co_return fail(std::move(expected).error());
  // Read against the hash that the node named, not against one taken from the answer.
  auto read = vesk_cdc::wire_manifest::from_wire(*whole, *expected);
  if (!read) co_return fail(std::move(read).error());
  co_return std::move(read->manifest);
}

// A source version too large to hold: written to a file beside the target
// through its manifest and compared by hash; a change on both sides is a
// binary conflict (local kept, ".theirs" beside it, the conflict folder).
runtime::Task<CoreResult<void>> merge_large_file(MergeRun& run, const CheckedChange& item,
                                                 const vesk_core::rpc::NodeEntry& node) {
  const auto& change = *item.change;
  auto manifest = co_await node_manifest(run.client, node);
  if (!manifest) co_return fail(std::move(manifest).error());
  auto local = workspace::server_path_target(run.root, item.rel, workspace::LastName::Replaced);
  if (!local) co_return fail(std::move(local).error());
  if (auto made = oslayer::dirs::create_dir_all(local->parent_path()); !made)
    co_return fail(vesk_core::error::io_error_with_context("create folder", local->parent_path().string(), made.error()));
  // Placed in the target's own folder, with a random part so that two runs do not collide:
  // "tree.bin" may become ".tree.bin.vesk-merge-1a2b3c4d". Each way out from here on has to move
  // or remove this file.
  const fs::path incoming =
      local->parent_path() / fmt::format(".{}.vesk-merge-{}", local->filename().string(),
                                         oslayer::random::uuid_v4_simple().substr(0, 8));
  auto written = co_await sync::hydrate_file(run.runtime, run.client, run.cache, *manifest, incoming, false);
  // A failed download may have left part of the file behind, so it is removed here as well.
  if (!written) {
    (void)oslayer::file::remove_file(incoming);
    co_return fail(std::move(written).error());
  }
  // True when the change is settled without the base.
  auto settle = [&]() -> CoreResult<bool> {
    // There is no local content to keep in these cases, so the source version is moved into place
    // at once.
    if (dehydrated_clean(run.tracked, item.rel) || !exists_entry(*local)) {
      (void)oslayer::attributes::set_readonly(*local, false);
      VESK_TRY(move_file(incoming, *local));
      // For a cherry-pick, a tracked file that is missing on disk keeps its entry and is only
      // marked modified. The dehydrated case is left to take_source, which also clears the
      // dehydrated flag.
      if (run.picking && !dehydrated_clean(run.tracked, item.rel) && run.tracked.contains_entry(item.rel))
        set_state(run.tracked, item.rel, "modified");
      else
        VESK_TRY(take_source(run.tracked, item.rel, node.logical_size));
      return true;
    }
    // Equal hashes mean the local file already has the source's content, so the entry keeps its
    // state and the download is dropped.
    const auto mine = VESK_TRY(workspace::hash_file_blake3(*local));
    const auto theirs = VESK_TRY(workspace::hash_file_blake3(incoming));
    if (mine != theirs) return false;
    (void)oslayer::file::remove_file(incoming);
    return true;
  };
  auto settled = settle();
  if (!settled) {
    (void)oslayer::file::remove_file(incoming);
    co_return fail(std::move(settled).error());
  }
  if (*settled) co_return CoreResult<void>{};

  // Both differ: the base decides whether only one side changed.
  std::optional<FileManifest> base_manifest;
  // Failures to read the base are not returned. Without a base manifest neither one-sided case
  // below can apply, so the file ends as a conflict and the local content stays.
  if (run.merge_base != 0) {
    auto base_node = co_await node_info(run.client, change.path, run.merge_base);
    if (base_node && *base_node && (*base_node)->kind == kFileNode) {
      auto read = co_await node_manifest(run.client, **base_node);
      if (read) base_manifest = std::move(*read);
    }
  }
  auto decide = [&]() -> CoreResult<void> {
    // Hashed again rather than carried over, as the local file may have changed during the server
    // calls for the base.
    const auto mine = VESK_TRY(workspace::hash_file_blake3(*local));
    // The local file still equals the base, so only the source changed and its version replaces
    // it.
    if (base_manifest && base_manifest->whole_file_blake3() == mine) {
      VESK_TRY(move_file(incoming, *local));
      set_state(run.tracked, item.rel, "modified");
      return {};
    }
    const auto theirs = VESK_TRY(workspace::hash_file_blake3(incoming));
    // The source equals the base, so only the local file changed and it is kept.
    if (base_manifest && base_manifest->whole_file_blake3() == theirs) {
      (void)oslayer::file::remove_file(incoming);
      set_state(run.tracked, item.rel, "modified");
      return {};
    }
    // Appends to the whole name, so "tree.bin" gets "tree.bin.theirs" beside it.
    fs::path theirs_path = *local;
    theirs_path += ".theirs";
    VESK_TRY(move_file(incoming, theirs_path));
    (void)oslayer::attributes::set_readonly(*local, false);
    // Runs after the move because it is given the path of the file in its final place. Only when
    // it succeeds does the path count as conflicted; that state makes select_entries refuse a
    // commit which includes it.
    VESK_TRY(record_binary_conflict(run.root, item.rel, run.base_rev(), run.cache, base_manifest, *local, theirs_path));
    set_state(run.tracked, item.rel, "conflicted");
    run.conflicts.push_back(item.rel);
    return {};
  };
  auto decided = decide();
  if (!decided) {
    (void)oslayer::file::remove_file(incoming);
    co_return fail(std::move(decided).error());
  }
  co_return CoreResult<void>{};
}

// Settles one change: deletions first, then large files through a file on disk, then the rest in
// memory. Only the table and the files change here; apply_all does the saving.
runtime::Task<CoreResult<void>> merge_one(MergeRun& run, const CheckedChange& item) {
  const auto& change = *item.change;
  if (vesk_core::rpc::is_deletion(change)) {
    // A merge only marks it: the local file stays for the user to look at.
    set_state(run.tracked, item.rel, "deleted");
    if (run.picking) remove_regular_file(run.root, item.rel);
    co_return CoreResult<void>{};
  }
  auto node = co_await node_info(run.client, change.path, run.head);
  if (!node) co_return fail(std::move(node).error());
  // The path may be gone at the head or be something other than a file; neither has content to
  // merge, and this is not an error.
  if (!*node || (*node)->kind != kFileNode) co_return CoreResult<void>{};
  // Decided by the size in the node's entry before any content is fetched, so a large file is
  // never loaded whole.
  if ((*node)->logical_size > kMergeInMemoryLimit) co_return co_await merge_large_file(run, item, **node);

  auto theirs = co_await fetch_file_content(run.client, change.path, run.head);
  if (!theirs) co_return fail(std::move(theirs).error());
  Bytes base;
  // With no base revision the base stays empty, and record_conflict receives it as the common
  // version.
  if (run.merge_base != 0) {
    auto fetched = co_await fetch_file_content(run.client, change.path, run.merge_base);
    if (fetched) base = std::move(*fetched);  // not there at the base: empty
  }
  // The local steps are gathered in a plain lambda because VESK_TRY leaves by return, which a
  // coroutine body cannot contain.
  auto apply = [&]() -> CoreResult<void> {
    // Checked again after the downloads, since the folders on disk may have changed since
    // check_changes.
    const auto local = VESK_TRY(workspace::server_path_target(run.root, item.rel, workspace::LastName::Replaced));
    if (dehydrated_clean(run.tracked, item.rel) || !exists_entry(local)) {
      (void)oslayer::attributes::set_readonly(local, false);
      VESK_TRY(write_theirs(local, *theirs));
      // Same rule as for large files: a cherry-pick keeps the entry of a tracked file that was
      // missing on disk.
      if (run.picking && !dehydrated_clean(run.tracked, item.rel) && run.tracked.contains_entry(item.rel)) {
        set_state(run.tracked, item.rel, "modified");
        return {};
      }
      return take_source(run.tracked, item.rel, theirs->size());
    }
    const auto mine = VESK_TRY(read_local(local));
    // Gets all three versions and the table. Its answer decides here only whether the path joins
    // the conflict list, which in turn holds back the automatic commit.
    const bool conflicted = VESK_TRY(
        workspace::record_conflict(run.root, run.base_rev(), run.tracked, item.rel, local, base, mine, *theirs));
    if (conflicted) run.conflicts.push_back(item.rel);
    return {};
  };
  co_return apply();
}

// Each change in turn (the first failure ends it, with the files handled
// so far changed and nothing saved), then the state saved once and one
// operation-log record.
runtime::Task<CoreResult<void>> apply_all(MergeRun& run, const std::vector<CheckedChange>& checked,
                                          Application& started, std::string command) {
  for (const auto& item : checked) {
    auto applied = co_await merge_one(run, item);
    if (!applied) co_return fail(std::move(applied).error());
  }
  auto& store = *started.store;
  const auto& state = started.loaded.state;
  // The same table that the run refers to, so it already holds the changes made by merge_one.
  const auto& tracked = started.loaded.tracked;
  if (auto saved = workspace::save_state(store, state, tracked); !saved) co_return fail(std::move(saved).error());
  // Pairs the snapshot taken before any change with the state as it is now. It follows the save,
  // so an operation is recorded only for a state that was stored.
  if (auto recorded = workspace::record_after(*store.oplog, command, started.pre, state, tracked); !recorded)
    co_return fail(std::move(recorded).error());
  co_return CoreResult<void>{};
}

}  // namespace

// Works in two phases: the first finds the source revision and the merge base, the second loads
// the whole workspace and applies the changes. Errors found in the first phase leave the files
// untouched.
runtime::Task<CoreResult<MergeOutcome>> merge_branch(runtime::Runtime& runtime, fs::path root,
                                                     std::string source_branch, MergeOptions options,
                                                     transport::Transport& transport) {
  // Resolution: the source head and the merge base. Only the settings are
  // read; the tracked rows go compact.
  auto first = load_workspace_settings(root);
  if (!first) co_return fail(std::move(first).error());
  const std::string current(first->state.branch_name());
  // Normalized before the comparison, so another spelling of the current branch's name is still
  // recognized as merging into itself.
  auto source = vesk_core::path::normalize_ref_name(source_branch);
  if (!source) co_return fail(std::move(source).error());
  if (*source == current) co_return fail(CoreError::invalid_argument(fmt::format(kMergeIntoItself, *source)));

  MergeOutcome outcome;
  outcome.source_branch = *source;
  outcome.squash = options.squash;
  {
    // The block ends this client's life before the workspace is loaded in full; the second phase
    // opens its own connection.
    auto client = co_await transport::connect_for_workspace(first->state, transport);
    if (!client) co_return fail(std::move(client).error());
    rpc::RefServiceClient refs = client->services().refs;
    vesk_core::rpc::ResolveRefRequest resolve;
    resolve.ref_name = *source;
    auto resolved = co_await refs.resolve_ref(resolve);
    if (!resolved) co_return fail(transport::classify_server_error(std::move(resolved.error())));
    outcome.source_rev = resolved->message.rev;
    vesk_core::rpc::FindMergeBaseRequest base_request;
    base_request.ref_a = current;
    base_request.ref_b = *source;
    // The workspace's own base revision is sent, so the merge base fits what is checked out here
    // even when the branch has moved on at the server.
    base_request.rev_a = first->state.base_rev;
    base_request.rev_b = outcome.source_rev;
    auto base = co_await refs.find_merge_base(base_request);
    if (!base) co_return fail(transport::classify_server_error(std::move(base.error())));
    outcome.merge_base = vesk_core::rpc::merge_base_or_initial(base->message);
  }

  // Application, on a state loaded afresh.
  auto started = start_application(root);
  if (!started) co_return fail(std::move(started).error());
  auto& state = started->loaded.state;
  auto& cache = started->cache;

  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return fail(std::move(client).error());
  rpc::RefServiceClient refs = client->services().refs;
  vesk_core::rpc::ResolveRefRequest resolve;
  resolve.ref_name = *source;
  auto resolved = co_await refs.resolve_ref(resolve);
  if (!resolved) co_return fail(transport::classify_server_error(std::move(resolved.error())));
  const std::uint64_t head = resolved->message.rev;

  vesk_core::rpc::DiffRevisionsRequest diff_request;
  diff_request.path = "/";
  diff_request.from_rev = outcome.merge_base;
  diff_request.to_rev = head;
  rpc::RepoServiceClient repo = client->services().repo;
  auto diff = co_await repo.diff_revisions(diff_request);
  if (!diff) co_return fail(transport::classify_server_error(std::move(diff.error())));
  // The whole list is checked before the run begins. Deleted paths are not resolved on disk,
  // because a merge leaves their files in place.
  auto checked = check_changes(root, diff->message.changes);
  if (!checked) co_return fail(std::move(checked).error());

  // The picking flag keeps its default, so deletions are only marked.
  MergeRun run{runtime, root, *client, *cache, started->loaded.tracked, head, outcome.merge_base, outcome.conflicts};
  auto applied = co_await apply_all(run, *checked, *started,
                                    fmt::format(kMergeCommand, vesk_oplog::oplog::command_argument(*source)));
  if (!applied) co_return fail(std::move(applied).error());

  // The merged files and the saved state stay as they are; the outcome merely has no committed
  // revision, and the user can commit later.
  if (!outcome.conflicts.empty() || options.no_commit) co_return outcome;
  // Neither changelist nor paths is set here, so the commit is not narrowed to the files this
  // merge touched.
  CommitOptions commit;
  // The pattern is chosen at run time, so it needs fmt::runtime; fmt otherwise checks format
  // strings when compiling.
  commit.message = options.message ? *options.message
                                   : fmt::format(fmt::runtime(options.squash ? kSquashMergeMessage : kMergeMessage), *source,
                                                 outcome.source_rev, current);
  // The source revision becomes an extra parent only for a regular merge. A squash leaves it out,
  // so the new revision has no recorded link to the source.
  if (!options.squash) commit.parent_revs = {outcome.source_rev};
  // Opens the workspace anew from disk, and so depends on apply_all having saved the table.
  auto committed = co_await commit_changelist(runtime, root, std::move(commit), transport);
  if (!committed) co_return fail(std::move(committed).error());
  outcome.committed_rev = committed->new_rev;
  co_return outcome;
}

// Applies the difference between a revision and its parent as a merge with that parent as the
// base. A failed commit at the end does not fail the call.
runtime::Task<CoreResult<CherryPickOutcome>> cherry_pick(runtime::Runtime& runtime, fs::path root, std::uint64_t rev,
                                                         bool no_commit, transport::Transport& transport) {
  if (rev == 0) co_return fail(CoreError::invalid_argument("Cannot cherry-pick initial revision r0"));
  auto started = start_application(root);
  if (!started) co_return fail(std::move(started).error());
  auto& state = started->loaded.state;
  auto& cache = started->cache;

  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return fail(std::move(client).error());
  rpc::RepoServiceClient repo = client->services().repo;
  vesk_core::rpc::GetLogRequest log_request;
  log_request.path = "/";
  // Both ends are the same revision, so the log answers with that one or with nothing.
  log_request.from_rev = rev;
  log_request.to_rev = rev;
  log_request.limit = 1;
  auto log = co_await repo.get_log(log_request);
  if (!log) co_return fail(transport::classify_server_error(std::move(log.error())));
  if (log->message.revisions.empty()) co_return fail(CoreError::not_found(fmt::format("Revision r{} not found", rev)));
  // Refers into the log answer, which stays alive until the commit message is built from it.
  const auto& picked = log->message.revisions.front();
  // The first parent is the base: for revision 42 with parents 37 and 40 it is 37, and with no
  // parents listed it is 41. Revision 0 was refused above, so the subtraction cannot wrap;
  // revision 1 gives 0, which the run treats as no base.
  const std::uint64_t base = picked.parent_revs.empty() ? rev - 1 : picked.parent_revs.front();

  vesk_core::rpc::DiffRevisionsRequest diff_request;
  diff_request.path = "/";
  diff_request.from_rev = base;
  diff_request.to_rev = rev;
  auto diff = co_await repo.diff_revisions(diff_request);
  if (!diff) co_return fail(transport::classify_server_error(std::move(diff.error())));
  // Deleted paths are checked as well, since a cherry-pick removes those files from disk.
  auto checked = check_changes(root, diff->message.changes, /*removes_deleted=*/true);
  if (!checked) co_return fail(std::move(checked).error());

  CherryPickOutcome outcome;
  MergeRun run{runtime, root, *client, *cache, started->loaded.tracked, rev, base, outcome.conflicts, /*picking=*/true};
  auto applied = co_await apply_all(run, *checked, *started, fmt::format(kCherryPickCommand, rev));
  if (!applied) co_return fail(std::move(applied).error());

  if (!outcome.conflicts.empty() || no_commit) co_return outcome;
  CommitOptions commit;
  commit.message = fmt::format(kCherryPickMessage, rev, picked.message);
  // Keeps changes in other changelists out of the commit. New entries made by the run are placed
  // in the default changelist.
  commit.changelist = workspace::kDefaultChangelistId;
  auto committed = co_await commit_changelist(runtime, root, std::move(commit), transport);
  // The picked changes are already applied and saved, so the error travels inside the outcome,
  // beside the result. merge_branch returns it as its own failure instead.
  if (committed) {
    outcome.committed_rev = committed->new_rev;
  } else {
    outcome.commit_error = std::move(committed).error();
  }
  co_return outcome;
}

runtime::Task<MergePreviewOutcomes> merge_preview_join(runtime::Task<DiffCallResult> source_side,
                                                       runtime::Task<DiffCallResult> current_side,
                                                       runtime::Task<LockListCallResult> locks) {
  co_return co_await runtime::join_all(std::move(source_side), std::move(current_side), std::move(locks));
}

namespace {

// The member's call status, or the text of what escaped it as Unknown.
template <class T>
grpc::RpcResult<T> member_result(runtime::MemberOutcome<grpc::RpcResult<T>>&& outcome) {
  // Unlike the joined depot queries, this keeps the call's status and leaves turning it into a
  // core error to the caller.
  if (!outcome) return std::unexpected(grpc::RpcStatus(grpc::StatusCode::Unknown, outcome.error()));
  return std::move(*outcome);
}

}  // namespace

// Shows what a merge would bring in, using server calls and the local settings only; no file,
// table or log is written.
runtime::Task<CoreResult<MergePreview>> merge_preview(fs::path root, std::string source_branch,
                                                      transport::Transport& transport) {
  auto source = vesk_core::path::normalize_ref_name(source_branch);
  if (!source) co_return fail(std::move(source).error());
  // Only the settings are read; the tracked rows go compact.
  auto loaded = load_workspace_settings(root);
  if (!loaded) co_return fail(std::move(loaded).error());
  const auto& state = loaded->state;
  MergePreview preview;
  preview.source_branch = *source;
  preview.current_branch = std::string(state.branch_name());

  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return fail(std::move(client).error());
  rpc::RefServiceClient refs = client->services().refs;
  vesk_core::rpc::ResolveRefRequest resolve;
  resolve.ref_name = preview.source_branch;
  auto source_head = co_await refs.resolve_ref(resolve);
  if (!source_head) co_return fail(transport::classify_server_error(std::move(source_head.error())));
  preview.source_rev = source_head->message.rev;
  // The request is reused for the current branch. This asks for its head on the server, which may
  // be newer than the workspace's base revision that merge_branch works from.
  resolve.ref_name = preview.current_branch;
  auto current_head = co_await refs.resolve_ref(resolve);
  if (!current_head) co_return fail(transport::classify_server_error(std::move(current_head.error())));
  preview.current_rev = current_head->message.rev;
  vesk_core::rpc::FindMergeBaseRequest base_request;
  base_request.ref_a = preview.current_branch;
  base_request.ref_b = preview.source_branch;
  auto base = co_await refs.find_merge_base(base_request);
  if (!base) co_return fail(transport::classify_server_error(std::move(base.error())));
  preview.merge_base = base->message.base_rev;  // as sent: `found` is not read here

  // Each member calls through its own copy of its service client.
  vesk_core::rpc::DiffRevisionsRequest source_diff;
  source_diff.path = "/";
  source_diff.from_rev = preview.merge_base;
  source_diff.to_rev = preview.source_rev;
  // Both diffs start at the merge base and differ only in where they end, which makes their paths
  // comparable below.
  vesk_core::rpc::DiffRevisionsRequest current_diff = source_diff;
  current_diff.to_rev = preview.current_rev;
  vesk_core::rpc::ListLocksRequest lock_request;
  lock_request.path = "/";
  rpc::RepoServiceClient repo_a = client->services().repo;
  rpc::RepoServiceClient repo_b = client->services().repo;
  rpc::LockServiceClient locks = client->services().locks;
  auto [a, b, c] = co_await merge_preview_join(repo_a.diff_revisions(source_diff), repo_b.diff_revisions(current_diff),
                                               locks.list_locks(lock_request));

  // The source diff is the only one of the three that must succeed. If the current side's diff or
  // the lock list fails, its set stays empty and the rows show no overlap or no owner.
  auto source_changes = member_result(std::move(a));
  if (!source_changes) co_return fail(transport::classify_server_error(std::move(source_changes.error())));
  std::set<std::string> current_paths;
  if (auto current_changes = member_result(std::move(b)); current_changes)
    for (const auto& change : current_changes->message.changes) current_paths.insert(change.path);
  // Keyed by repository path; if a path is listed twice, the later lock wins.
  std::map<std::string, std::string> owners;
  if (auto listed = member_result(std::move(c)); listed)
    for (const auto& lock : listed->message.locks) owners.insert_or_assign(lock.repo_path, lock.owner);

  for (const auto& change : source_changes->message.changes) {
    if (!vesk_core::rpc::counts_in_merge_preview(change)) continue;
    MergePreviewRow row;
    row.path = change.path;
    row.change_kind = change.change_kind;
    row.changed_on_both = current_paths.contains(change.path);
    if (const auto owner = owners.find(change.path); owner != owners.end()) row.lock_owner = owner->second;
    // A lock held by the user still shows as the row's owner but is not counted.
    if (row.lock_owner && *row.lock_owner != state.username) ++preview.locked_by_others;
    row.is_binary = workspace::is_binary_asset_path(change.path);
    if (row.changed_on_both) ++preview.overlap_count;
    preview.rows.push_back(std::move(row));
  }
  // The difference of the two revision numbers: source 120 and base 100 give 20. The comparison
  // guards the unsigned subtraction, so a source below the base gives 0 instead of a huge number.
  preview.revs_ahead = preview.source_rev >= preview.merge_base ? preview.source_rev - preview.merge_base : 0;
  co_return preview;
}

}  // namespace vesk_client::ops
