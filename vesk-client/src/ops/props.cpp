/*
 * Sets and deletes properties: versioned ones live in the workspace's tracked entries, revision
 * properties on the server. Both local operations take the same path: load the tracked state,
 * encode it as the "before" snapshot, change one entry, save the state, update the
 * deleted-property marks under that entry's key, then write the operation-log record. The snapshot
 * has to come before the change and the record after it. Deleting works on local data alone, and
 * setting contacts the server only when a revision is given.
 */
#include "vesk-client/ops/props.hpp"

#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/pb/bytes.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;

namespace {

// A tracked entry and the key it is kept under.
struct KeyedEntry {
  std::string key;
  WorkspaceEntrySnapshot entry;
};

// The entry of the repository path: the one under its workspace key, else
// the first entry in path order that names that repository path.
std::optional<KeyedEntry> find_entry(const workspace::TrackedTable& tracked, const std::string& repo_path) {
  // The key is the repository path without its first character, so "/src/a.txt" gives "src/a.txt".
  // substr(1) throws on an empty string, so the path must hold at least one character.
  std::string key = repo_path.substr(1);
  // The entry under this key may name a different repository path, so a hit counts only when both
  // agree. Otherwise the whole table is searched.
  if (auto at_key = tracked.entry(key); at_key && at_key->repo_path == repo_path)
    return KeyedEntry{std::move(key), std::move(*at_key)};
  std::optional<KeyedEntry> found;
  tracked.for_each([&](const workspace::TrackedTable::View& v) {
    if (!v.has_entry()) return true;
    WorkspaceEntrySnapshot entry = v.entry();
    if (entry.repo_path != repo_path) return true;
    // The view's path is copied into a string of its own, so the result does not lean on the view
    // once the scan has ended.
    found = KeyedEntry{std::string(v.path()), std::move(entry)};
    return false;
  });
  return found;
}

// find_entry's entry, else a new "modified" one.
KeyedEntry entry_for(const workspace::TrackedTable& tracked, const std::string& repo_path) {
  // The order matters: a match by repository path wins over whatever happens to sit under the
  // workspace key.
  if (auto found = find_entry(tracked, repo_path)) return std::move(*found);
  std::string key = repo_path.substr(1);
  // An entry already under the key keeps its identity rather than being
  // replaced by an empty one.
  if (auto at_key = tracked.entry(key)) return KeyedEntry{std::move(key), std::move(*at_key)};
  // Only paths, changelist and state are filled in. The kind keeps its default, as the disk is not
  // looked at here.
  WorkspaceEntrySnapshot fresh;
  fresh.rel_path = key;
  fresh.repo_path = repo_path;
  fresh.changelist_id = workspace::kDefaultChangelistId;
  fresh.scheduled_state = "modified";
  return KeyedEntry{std::move(key), std::move(fresh)};
}

// The local half: everything but the server call, run without waiting.
CoreResult<void> set_versioned_property(const std::filesystem::path& root, const workspace::WorkspaceStore& store,
                                        workspace::TrackedState& loaded, const std::optional<std::string>& path,
                                        const std::string& key, const std::string& value) {
  // Encoded before the entry changes, or the record would show the same state on both sides. The
  // result is passed on unopened, so a failed encoding is not handled here.
  const auto pre = workspace::encode_tracked_snapshot_record(loaded.state, loaded.tracked);
  std::string rel;
  // Without a path, rel stays empty and the property goes on the workspace root.
  if (path) rel = VESK_TRY(workspace::local_to_repo_path(root, *path));
  const std::string repo_path = VESK_TRY(workspace::normalize_rel_path(rel));
  auto [entry_key, entry] = entry_for(loaded.tracked, repo_path);
  entry.properties.insert_or_assign(key, std::vector<std::uint8_t>(value.begin(), value.end()));
  // Only a clean entry changes state. One scheduled as "added" or "moved" keeps that, since
  // "modified" would lose what is already planned for it.
  if (entry.scheduled_state == workspace::kStateClean) entry.scheduled_state = "modified";
  loaded.tracked.put_entry(entry_key, std::move(entry));
  VESK_TRY(workspace::save_state(store, loaded.state, loaded.tracked));
  // Drops the mark that delete_property stores for the same entry key and property, so a property
  // that is set again no longer counts as deleted.
  VESK_TRY(workspace::remove_deleted_props(store, entry_key, key));
  VESK_TRY(workspace::record_after(*store.oplog,
                                   fmt::format("{}{}", kPropsetCommandPrefix, vesk_oplog::oplog::command_argument(key)),
                                   pre, loaded.state, loaded.tracked));
  return {};
}

}  // namespace

CoreResult<void> delete_property(const std::filesystem::path& root, std::string_view path, const std::string& key) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) return vesk_core::fail(std::move(store).error());
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) return vesk_core::fail(std::move(loaded).error());
  const auto pre = workspace::encode_tracked_snapshot_record(loaded->state, loaded->tracked);
  const std::string rel = VESK_TRY(workspace::local_to_repo_path(root, path));
  const std::string repo_path = VESK_TRY(workspace::normalize_rel_path(rel));
  // Used for the deletion mark when no entry matches; a match found under another key replaces it
  // below.
  std::string entry_key = repo_path.substr(1);
  if (auto found = find_entry(loaded->tracked, repo_path)) {
    entry_key = found->key;
    // Erasing a property the entry does not have changes nothing in the map, yet a clean entry
    // still becomes "modified" and the deletion is still marked and recorded.
    found->entry.properties.erase(key);
    if (found->entry.scheduled_state == workspace::kStateClean) found->entry.scheduled_state = "modified";
    loaded->tracked.put_entry(found->key, std::move(found->entry));
  }
  VESK_TRY(workspace::save_state(**store, loaded->state, loaded->tracked));
  VESK_TRY(workspace::put_deleted_props(**store, entry_key, key));
  VESK_TRY(workspace::record_after(*(*store)->oplog, fmt::format("{}{}", kPropdelCommandPrefix, key), pre,
                                   loaded->state, loaded->tracked));
  return {};
}

runtime::Task<CoreResult<void>> set_property(std::filesystem::path root, std::optional<std::uint64_t> revision,
                                             std::optional<std::string> path, std::string key, std::string value,
                                             transport::Transport& transport) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) co_return vesk_core::fail(std::move(store).error());
  // A versioned property is finished here without any co_await, so this branch neither suspends
  // nor uses the transport.
  if (!revision) {
    auto loaded = workspace::load_tracked_state(**store);
    if (!loaded) co_return vesk_core::fail(std::move(loaded).error());
    co_return set_versioned_property(root, **store, *loaded, path, key, value);
  }
  // A revision property needs only the settings to connect.
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) co_return vesk_core::fail(std::move(loaded).error());
  auto client = co_await transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return vesk_core::fail(std::move(client).error());
  vesk_core::rpc::SetRevPropRequest request;
  request.rev = *revision;
  request.key = std::move(key);
  request.value = vesk_core::pb::Bytes::copy_of(std::string_view(value));
  rpc::RepoServiceClient repo = client->services().repo;
  auto answered = co_await repo.set_rev_prop(request);
  if (!answered) co_return vesk_core::fail(transport::classify_server_error(std::move(answered.error())));
  co_return CoreResult<void>{};
}

}  // namespace vesk_client::ops
