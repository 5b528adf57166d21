/*
 * Pairs a workspace's loaded state and tracked table with a snapshot of both, so that a later
 * change can be recorded against what was there before. The context must therefore be opened
 * before the change and recorded after it. The two other helpers only read the tracked table: one
 * compares it with the disk, the other collects its keys under a path.
 */
#include "vesk-client/ops/tracked_context.hpp"

#include <utility>

#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;

CoreResult<TrackedOperationContext> open_tracked_operation_context(const std::filesystem::path& root,
                                                                  vesk_core::oplog_records::DirtyBlobMap dirty_blobs) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) return std::unexpected(std::move(store).error());
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  // Encoded before the return below moves the state and the table away. The result is not checked
  // here but travels on in the context.
  auto pre = workspace::encode_tracked_snapshot_record(loaded->state, loaded->tracked, dirty_blobs);
  return TrackedOperationContext{std::move(*store), std::move(loaded->state), std::move(loaded->tracked),
                                 std::move(pre)};
}

CoreResult<void> record_tracked_operation(const TrackedOperationContext& context, std::string_view command) {
  VESK_TRY(workspace::record_after(*context.store->oplog, command, context.pre_snapshot, context.state, context.tracked));
  return {};
}

CoreResult<std::vector<workspace::StatusEntry>> scan_tracked_status(const workspace::WorkspaceStore& store,
                                                                   const std::filesystem::path& root,
                                                                   const workspace::TrackedTable& tracked) {
  const workspace::TrackedStatCache cache = VESK_TRY(workspace::load_stat_cache(store, tracked));
  return VESK_TRY(workspace::scan_tracked_entries(root, tracked, cache, std::nullopt, workspace::unix_now_nanos()))
      .entries;
}

void tracked_keys_at_or_below(const workspace::TrackedTable& tracked, const std::string& rel,
                              std::vector<std::string>& out) {
  // The slash keeps siblings out: "art" takes "art/a.png" but not "art2/a.png".
  const std::string prefix = rel + "/";
  const auto below = [&](std::string_view path) { return rel.empty() || path == rel || path.starts_with(prefix); };
  // The range walk further down relies on ids in path order, so other tables are filtered view by
  // view.
  if (!tracked.compacted()) {
    tracked.for_each([&](const workspace::TrackedTable::View& v) {
      if (v.has_entry() && below(v.path())) out.emplace_back(v.path());
    });
    return;
  }
  // The path itself, then the run of paths under its folder ('/' sorts
  // before most bytes, so other names can stand between the two).
  workspace::TrackedTable::Reader reader(tracked);
  const auto n = static_cast<std::uint32_t>(tracked.size());
  std::uint32_t id = 0;
  if (!rel.empty()) {
    id = tracked.lower_bound(rel);
    if (id < n) {
      const workspace::TrackedTable::View v = reader.at(id);
      if (v.path() == rel && v.has_entry()) out.emplace_back(v.path());
    }
    // "art-old" sorts between "art" and "art/a.png", hence a second search. An empty rel skips
    // both and starts at id 0.
    id = tracked.lower_bound(prefix);
  }
  for (; id < n; ++id) {
    const workspace::TrackedTable::View v = reader.at(id);
    // Paths sharing the prefix are adjacent, so the first one outside ends the walk.
    if (!below(v.path())) return;
    if (v.has_entry()) out.emplace_back(v.path());
  }
}

}  // namespace vesk_client::ops
