/*
 * Records an operation whose earlier snapshot the caller has already tried to take. If that
 * attempt failed, its error is returned and nothing is recorded; otherwise the given state is
 * encoded as the later snapshot and both are logged.
 */
#include "vesk-client/workspace/tracked_record.hpp"


namespace vesk_client::workspace {

CoreResult<vesk_core::oplog_records::WorkspaceOperation> record_after(vesk_oplog::oplog::OpLog& log, std::string_view command,
                                            const CoreResult<EncodedSnapshot>& pre, const WorkspaceState& state,
                                            const TrackedTable& tracked, std::optional<std::uint64_t> reverses_op_id,
                                            bool is_redo) {
  if (!pre) return std::unexpected(pre.error());
  const EncodedSnapshot post = VESK_TRY(encode_tracked_snapshot_record(state, tracked));
  return record_tracked_operation(log, command, *pre, post, reverses_op_id, is_redo);
}

}  // namespace vesk_client::workspace
