#pragma once
// Answers of LockService (vesk.rpc.v1) and LockInfo, the held lock that
// GetNodeInfoResponse also carries, with the rules by which the client reads
// an acquire answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// One exclusive lock as the server holds it; `scope` is the server's and never interpreted here.
struct LockInfo {
  std::string repo_path{};
  std::string token{};
  std::string owner{};
  std::string workspace_id{};
  std::int64_t acquired_at_utc = 0;
  std::string comment{};
  pb::Bytes node_id{};
  std::string machine_id{};
  std::int32_t scope = 0;
  std::string branch{};
  static constexpr auto pb_fields() {
    using M = LockInfo;
    return pb::message<M>("LockInfo",
        pb::field(1, "repo_path", &M::repo_path),
        pb::field(2, "token", &M::token),
        pb::field(3, "owner", &M::owner),
        pb::field(4, "workspace_id", &M::workspace_id),
        pb::field(5, "acquired_at_utc", &M::acquired_at_utc),
        pb::field(6, "comment", &M::comment),
        pb::field(7, "node_id", &M::node_id),
        pb::field(8, "machine_id", &M::machine_id),
        pb::field(9, "scope", &M::scope),
        pb::field(10, "branch", &M::branch));
  }
  VESK_PB_MESSAGE(LockInfo)
};

struct AcquireLockResponse {
  bool acquired = false;
  std::optional<LockInfo> lock{};
  std::optional<LockInfo> held_by{};
  std::string hook_output{};
  static constexpr auto pb_fields() {
    using M = AcquireLockResponse;
    return pb::message<M>("AcquireLockResponse",
        pb::field(1, "acquired", &M::acquired),
        pb::field(2, "lock", &M::lock),
        pb::field(3, "held_by", &M::held_by),
        pb::field(4, "hook_output", &M::hook_output));
  }
  VESK_PB_MESSAGE(AcquireLockResponse)
};

// `released` false is not an error: the lock record simply stays.
struct ReleaseLockResponse {
  bool released = false;
  std::string hook_output{};
  static constexpr auto pb_fields() {
    using M = ReleaseLockResponse;
    return pb::message<M>("ReleaseLockResponse",
        pb::field(1, "released", &M::released),
        pb::field(2, "hook_output", &M::hook_output));
  }
  VESK_PB_MESSAGE(ReleaseLockResponse)
};

struct ListLocksResponse {
  std::vector<LockInfo> locks{};
  static constexpr auto pb_fields() {
    using M = ListLocksResponse;
    return pb::message<M>("ListLocksResponse",
        pb::field(1, "locks", &M::locks));
  }
  VESK_PB_MESSAGE(ListLocksResponse)
};

struct WatchLockResponse {
  bool registered = false;
  static constexpr auto pb_fields() {
    using M = WatchLockResponse;
    return pb::message<M>("WatchLockResponse",
        pb::field(1, "registered", &M::registered));
  }
  VESK_PB_MESSAGE(WatchLockResponse)
};

struct ListTeamPresenceResponse {
  std::vector<PresenceInfo> items{};
  static constexpr auto pb_fields() {
    using M = ListTeamPresenceResponse;
    return pb::message<M>("ListTeamPresenceResponse",
        pb::field(1, "items", &M::items));
  }
  VESK_PB_MESSAGE(ListTeamPresenceResponse)
};

// Publishing is best effort: neither `ok` nor a failed call changes the caller's result.
struct PublishPresenceResponse {
  bool ok = false;
  static constexpr auto pb_fields() {
    using M = PublishPresenceResponse;
    return pb::message<M>("PublishPresenceResponse",
        pb::field(1, "ok", &M::ok));
  }
  VESK_PB_MESSAGE(PublishPresenceResponse)
};

// The granted lock of an acquire answer. A refusal is CoreError Locked with the
// holder's owner, workspace and time ("unknown", "unknown", 0 when the server
// names no holder); a grant without lock metadata is a Network error.
CoreResult<LockInfo> acquired_lock(const AcquireLockResponse& response);

// "Watch registered: true" / "Watch registered: false".
std::string watch_lock_text(const WatchLockResponse& response);

// "Unlocked {} path(s)".
std::string unlocked_paths_text(std::size_t count);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_LOCK_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::LockInfo) \
  X(vesk_core::rpc::AcquireLockResponse) \
  X(vesk_core::rpc::ReleaseLockResponse) \
  X(vesk_core::rpc::ListLocksResponse) \
  X(vesk_core::rpc::WatchLockResponse) \
  X(vesk_core::rpc::ListTeamPresenceResponse) \
  X(vesk_core::rpc::PublishPresenceResponse)
VESK_RPC_LOCK_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
