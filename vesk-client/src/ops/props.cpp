#include "vesk-client/ops/props.hpp"

#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/pb/bytes.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;

namespace {

using EntrySlot = std::map<std::string, WorkspaceEntrySnapshot>::value_type;

// The entry of the repository path: the one under its workspace key, else
// any entry that names that repository path; null without one.
EntrySlot* find_entry(workspace::WorkspaceState& state, const std::string& repo_path) {
  const auto at_key = state.entries.find(repo_path.substr(1));
  if (at_key != state.entries.end() && at_key->second.repo_path == repo_path) return &*at_key;
  for (auto& slot : state.entries)
    if (slot.second.repo_path == repo_path) return &slot;
  return nullptr;
}

// find_entry's entry, else a new "modified" one.
EntrySlot& entry_for(workspace::WorkspaceState& state, const std::string& repo_path) {
  if (EntrySlot* found = find_entry(state, repo_path)) return *found;
  const std::string key = repo_path.substr(1);
  const auto at_key = state.entries.find(key);
  // An entry already under the key keeps its identity rather than being
  // replaced by an empty one.
  if (at_key != state.entries.end()) return *at_key;
  WorkspaceEntrySnapshot fresh;
  fresh.rel_path = key;
  fresh.repo_path = repo_path;
  fresh.changelist_id = workspace::kDefaultChangelistId;
  fresh.scheduled_state = "modified";
  return *state.entries.emplace(key, std::move(fresh)).first;
}

// The local half: everything but the server call, run without waiting.
CoreResult<void> set_versioned_property(const std::filesystem::path& root, const workspace::WorkspaceStore& store,
                                        workspace::WorkspaceState& state, const std::optional<std::string>& path,
                                        const std::string& key, const std::string& value) {
  auto pre = state.take_snapshot();
  std::string rel;
  if (path) rel = VESK_TRY(workspace::local_to_repo_path(root, *path));
  const std::string repo_path = VESK_TRY(workspace::normalize_rel_path(rel));
  auto& [entry_key, entry] = entry_for(state, repo_path);
  entry.properties.insert_or_assign(key, std::vector<std::uint8_t>(value.begin(), value.end()));
  if (entry.scheduled_state == workspace::kStateClean) entry.scheduled_state = "modified";
  VESK_TRY(workspace::save_state(store, state));
  VESK_TRY(workspace::remove_deleted_props(store, entry_key, key));
  VESK_TRY(store.oplog->record(fmt::format("{}{}", kPropsetCommandPrefix, vesk_oplog::oplog::command_argument(key)),
                               pre, state.take_snapshot(), std::nullopt, false));
  return {};
}

}  // namespace

CoreResult<void> delete_property(const std::filesystem::path& root, std::string_view path, const std::string& key) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) return vesk_core::fail(std::move(store).error());
  auto state = workspace::load_state(**store);
  if (!state) return vesk_core::fail(std::move(state).error());
  auto pre = state->take_snapshot();
  const std::string rel = VESK_TRY(workspace::local_to_repo_path(root, path));
  const std::string repo_path = VESK_TRY(workspace::normalize_rel_path(rel));
  std::string entry_key = repo_path.substr(1);
  if (EntrySlot* slot = find_entry(*state, repo_path)) {
    entry_key = slot->first;
    slot->second.properties.erase(key);
    if (slot->second.scheduled_state == workspace::kStateClean) slot->second.scheduled_state = "modified";
  }
  VESK_TRY(workspace::save_state(**store, *state));
  VESK_TRY(workspace::put_deleted_props(**store, entry_key, key));
  VESK_TRY((*store)->oplog->record(fmt::format("{}{}", kPropdelCommandPrefix, key), pre, state->take_snapshot(),
                                   std::nullopt, false));
  return {};
}

runtime::Task<CoreResult<void>> set_property(std::filesystem::path root, std::optional<std::uint64_t> revision,
                                             std::optional<std::string> path, std::string key, std::string value,
                                             transport::Transport& transport) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) co_return vesk_core::fail(std::move(store).error());
  if (!revision) {
    auto state = workspace::load_state(**store);
    if (!state) co_return vesk_core::fail(std::move(state).error());
    co_return set_versioned_property(root, **store, *state, path, key, value);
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
