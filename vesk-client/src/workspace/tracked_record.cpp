#include "vesk-client/workspace/tracked_record.hpp"

#include <utility>

namespace vesk_client::workspace {

CoreResult<EncodedSnapshot> encode_snapshot_record(const WorkspaceSnapshot& snapshot) {
  EncodedSnapshot encoded;
  encoded.value = VESK_TRY(vesk_oplog::oplog::encode_oplog_value(snapshot));
  encoded.preserved = vesk_oplog::oplog::preserved_backups(snapshot.dirty_blobs);
  return encoded;
}

WorkspaceSnapshot snapshot_taking_state(WorkspaceState state) {
  WorkspaceSnapshot snapshot;
  snapshot.base_rev = state.base_rev;
  snapshot.branch_path = std::move(state.branch_path);
  snapshot.entries = std::move(state.entries);
  snapshot.changelists = std::move(state.changelists);
  return snapshot;
}

CoreResult<vesk_core::oplog_records::WorkspaceOperation> record_after(vesk_oplog::oplog::OpLog& log, std::string_view command,
                                            const CoreResult<EncodedSnapshot>& pre, const WorkspaceState& state,
                                            const TrackedTable& tracked, std::optional<std::uint64_t> reverses_op_id,
                                            bool is_redo) {
  if (!pre) return std::unexpected(pre.error());
  const EncodedSnapshot post = VESK_TRY(encode_tracked_snapshot_record(state, tracked));
  return record_tracked_operation(log, command, *pre, post, reverses_op_id, is_redo);
}

CoreResult<vesk_core::oplog_records::WorkspaceOperation> record_after(vesk_oplog::oplog::OpLog& log, std::string_view command,
                                            const CoreResult<EncodedSnapshot>& pre, const WorkspaceSnapshot& post,
                                            std::optional<std::uint64_t> reverses_op_id, bool is_redo) {
  if (!pre) return std::unexpected(pre.error());
  const EncodedSnapshot encoded = VESK_TRY(encode_snapshot_record(post));
  return record_tracked_operation(log, command, *pre, encoded, reverses_op_id, is_redo);
}

}  // namespace vesk_client::workspace
