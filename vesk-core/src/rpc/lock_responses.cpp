#include "vesk-core/rpc/lock_responses.hpp"

#include <fmt/format.h>

namespace vesk_core::rpc {

CoreResult<LockInfo> acquired_lock(const AcquireLockResponse& response) {
  if (!response.acquired) {
    if (!response.held_by) return fail(error::CoreError::locked("unknown", "unknown", 0));
    const LockInfo& holder = *response.held_by;
    return fail(error::CoreError::locked(holder.owner, holder.workspace_id, holder.acquired_at_utc));
  }
  // A grant the client cannot record (no token, no owner) must not look like success.
  if (!response.lock) return fail(error::CoreError::network("Server reported lock acquired without lock metadata"));
  return *response.lock;
}

std::string watch_lock_text(const WatchLockResponse& response) {
  return fmt::format("Watch registered: {}", response.registered ? "true" : "false");
}

std::string unlocked_paths_text(std::size_t count) { return fmt::format("Unlocked {} path(s)", count); }

}  // namespace vesk_core::rpc
