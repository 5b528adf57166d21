#pragma once
// Operation records of a state whose entries are kept in a compact table:
// the before-snapshot is encoded from the table when the operation starts,
// and a failure to encode it is the record's, as OpLog::record reports it
// after the operation's own work.

#include <optional>
#include <string_view>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::workspace {

// Records the operation with `pre` (encoded before it ran) and the snapshot
// after it: of `state` with the entries of `tracked`.
CoreResult<vesk_core::oplog_records::WorkspaceOperation> record_after(vesk_oplog::oplog::OpLog& log, std::string_view command,
                                            const CoreResult<EncodedSnapshot>& pre, const WorkspaceState& state,
                                            const TrackedTable& tracked,
                                            std::optional<std::uint64_t> reverses_op_id = std::nullopt,
                                            bool is_redo = false);

}  // namespace vesk_client::workspace
