#pragma once
// Revert of unchanged files: tracked files whose content on disk is still
// the base version's go back to clean in the default changelist, without
// writing any file content; optionally their locks are then given back
// through the lock queue, so a release that fails for a passing reason
// waits in the queue and is retried.
//
//   auto outcome = co_await ops::revert_unchanged(root, std::nullopt, true);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/lock_queue/retry.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kRevertUnchangedCommand = "vesk revert --unchanged";
inline constexpr const char* kRevertUnchangedReason = "revert --unchanged";

struct RevertUnchangedOutcome {
  std::vector<std::string> reverted;  // workspace paths returned to clean, in key order
  std::vector<std::string> released;  // workspace paths whose lock the server released
  std::uint64_t kept = 0;             // looked-at entries left alone (scheduled, changed or missing)
  friend bool operator==(const RevertUnchangedOutcome&, const RevertUnchangedOutcome&) = default;
};

// Only entries of `changelist` are looked at when it is given. The files
// are hashed only when their size on disk equals the recorded, non-zero
// size and a manifest is known. Nothing is written when nothing is
// unchanged. The workspace is saved and recorded before any lock is
// released, with the store handle given up, and a failed release never
// undoes the revert: `released` then stays empty.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<RevertUnchangedOutcome>> revert_unchanged(
    std::filesystem::path root, std::optional<std::string> changelist, bool release_locks,
    transport::Transport& transport = transport::Transport::process(), lock_queue::RetrySettings settings = {});

}  // namespace vesk_client::ops
