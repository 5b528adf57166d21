#include "vesk-client/ops/tracked_context.hpp"

#include <utility>

#include "vesk-client/workspace/db.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;

CoreResult<TrackedOperationContext> open_tracked_operation_context(const std::filesystem::path& root,
                                                                  vesk_core::oplog_records::DirtyBlobMap dirty_blobs) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) return std::unexpected(std::move(store).error());
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  auto pre = workspace::encode_tracked_snapshot_record(loaded->state, loaded->tracked, dirty_blobs);
  return TrackedOperationContext{std::move(*store), std::move(loaded->state), std::move(loaded->tracked),
                                 std::move(pre)};
}

CoreResult<void> record_tracked_operation(const TrackedOperationContext& context, std::string_view command) {
  if (!context.pre_snapshot) return std::unexpected(context.pre_snapshot.error());
  const workspace::EncodedSnapshot& pre = *context.pre_snapshot;
  const workspace::EncodedSnapshot post = VESK_TRY(workspace::encode_tracked_snapshot_record(context.state, context.tracked));
  VESK_TRY(workspace::record_tracked_operation(*context.store->oplog, command, pre, post));
  return {};
}

}  // namespace vesk_client::ops
