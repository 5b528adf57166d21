// The status, property and add entry points that open the workspace
// database themselves, on top of the in-memory forms.

#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"

namespace vesk_client::workspace {

namespace fs = std::filesystem;

namespace {

// Each lambda holds its own copy of the store, so the callbacks still work after the caller's
// `store` goes out of scope, and the copy's database and log handles stay open with them.
StatCacheIo store_cache_io(const WorkspaceStore& store) {
  return {.load = [store]() { return load_stat_cache(store); },
          .save = [store](const StatCacheUpdates& updates) { return save_stat_cache(store, updates, {}); }};
}

}  // namespace

CoreResult<std::vector<StatusEntry>> status_scan_with(const fs::path& root, const WorkspaceState& state,
                                                      bool update_cache,
                                                      const std::optional<std::set<std::string>>& dirty_hint) {
  // The store opens before anything is scanned, so a missing workspace comes back as an error and
  // no scan starts.
  const WorkspaceStore store = VESK_TRY(open_workspace_store(root));
  // The fifth argument selects the in-memory form, which reaches the stat cache only through these
  // two callbacks.
  return status_scan_with(root, state, update_cache, dirty_hint, store_cache_io(store));
}

CoreResult<std::vector<StatusEntry>> status_scan(const fs::path& root, const WorkspaceState& state,
                                                 bool update_cache) {
  // With no hint given, the scan is not told of any particular dirty paths.
  return status_scan_with(root, state, update_cache, std::nullopt);
}

CoreResult<StatusSummary> classify_entries(const fs::path& root, const std::optional<std::string>& scope) {
  const WorkspaceStore store = VESK_TRY(open_workspace_store(root));
  const TrackedState state = VESK_TRY(load_tracked_state(store));
  // The tracked state has to be loaded first, because the cache is read against its table of
  // paths.
  const TrackedStatCache cache = VESK_TRY(load_stat_cache(store, state.tracked));
  return classify_entries(root, state.tracked, cache, scope);
}

CoreResult<vesk_core::props::PropertyMap> local_path_properties(const fs::path& root, std::string_view local_path,
                                                                bool include_inherited) {
  const WorkspaceStore store = VESK_TRY(open_workspace_store(root));
  const TrackedState state = VESK_TRY(load_tracked_state(store));
  return local_path_properties(root, state.tracked, local_path, include_inherited);
}

CoreResult<std::vector<std::string>> add_files(const fs::path& root, std::span<const fs::path> paths, bool force) {
  const WorkspaceStore store = VESK_TRY(open_workspace_store(root));
  // Not const, unlike in the read-only calls above: the state and table are handed on for the add
  // to work on.
  TrackedState loaded = VESK_TRY(load_tracked_state(store));
  // The hooks refer to the local `store`, so they are good only while this function runs.
  const TrackedAddHooks hooks{
      .save_state = [&](const WorkspaceState& s, const TrackedTable& t) { return save_state(store, s, t); },
      .record_operation = [&](std::string_view command, const EncodedSnapshot& before,
                              const EncodedSnapshot& after) -> CoreResult<void> {
        // The recorded operation itself is dropped, and only success or the error goes back to the
        // add.
        VESK_TRY(record_tracked_operation(*store.oplog, command, before, after));
        return {};
      }};
  return add_files(root, loaded.state, loaded.tracked, paths, force, hooks);
}

}  // namespace vesk_client::workspace
