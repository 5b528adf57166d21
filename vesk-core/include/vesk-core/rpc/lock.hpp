/*
 * Carries the data of calls that take, release, list and watch locks, and that list or publish
 * team presence. The structs hold values and check nothing: each pairs its members, in
 * pb_fields(), with the field numbers and names of its protobuf message, and the codec built on
 * that table does the encoding. Published presence nests PresenceInfo from common.hpp, while the
 * matching answers are declared in lock_responses.hpp. The list macro at the end must name each
 * message defined here.
 */
#pragma once
// Request messages of LockService (vesk.rpc.v1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// `scope` is the enumeration of LockInfo.scope.
struct AcquireLockRequest {
  std::string repo_path{};
  std::string workspace_id{};
  std::string comment{};
  // Independent of steal_reason as far as this struct goes: a reason can be filled in while this
  // stays false, and no check here asks for one when it is true.
  bool steal = false;
  std::string steal_reason{};
  // Kept as a plain int32, so the struct takes any number and does not limit it to known scopes.
  std::int32_t scope = 0;
  // A plain string, so a branch that was not given and an empty name look the same here;
  // ListLocksRequest.branch can tell them apart.
  std::string branch{};
  // The numbers are the identity of each field on the wire. Renumbering one, or giving its number
  // to another member, makes the two ends of a call misread each other, whereas reordering the C++
  // members changes nothing there.
  static constexpr auto pb_fields() {
    using M = AcquireLockRequest;
    return pb::message<M>("AcquireLockRequest",
        pb::field(1, "repo_path", &M::repo_path),
        pb::field(2, "workspace_id", &M::workspace_id),
        pb::field(3, "comment", &M::comment),
        pb::field(4, "steal", &M::steal),
        pb::field(5, "steal_reason", &M::steal_reason),
        pb::field(6, "scope", &M::scope),
        pb::field(7, "branch", &M::branch));
  }
  VESK_PB_MESSAGE(AcquireLockRequest)
};

struct ReleaseLockRequest {
  std::string repo_path{};
  std::string token{};
  bool force_break = false;
  std::string reason{};
  static constexpr auto pb_fields() {
    using M = ReleaseLockRequest;
    return pb::message<M>("ReleaseLockRequest",
        pb::field(1, "repo_path", &M::repo_path),
        pb::field(2, "token", &M::token),
        pb::field(3, "force_break", &M::force_break),
        pb::field(4, "reason", &M::reason));
  }
  VESK_PB_MESSAGE(ReleaseLockRequest)
};

struct ListLocksRequest {
  std::string path{};
  // Unset and an empty string are two different states, so assign it only when a branch is really
  // meant.
  std::optional<std::string> branch{};
  static constexpr auto pb_fields() {
    using M = ListLocksRequest;
    return pb::message<M>("ListLocksRequest",
        pb::field(1, "path", &M::path),
        pb::field(2, "branch", &M::branch));
  }
  VESK_PB_MESSAGE(ListLocksRequest)
};

struct WatchLockRequest {
  std::string repo_path{};
  std::string workspace_id{};
  static constexpr auto pb_fields() {
    using M = WatchLockRequest;
    return pb::message<M>("WatchLockRequest",
        pb::field(1, "repo_path", &M::repo_path),
        pb::field(2, "workspace_id", &M::workspace_id));
  }
  VESK_PB_MESSAGE(WatchLockRequest)
};

struct ListTeamPresenceRequest {
  std::string path{};
  static constexpr auto pb_fields() {
    using M = ListTeamPresenceRequest;
    return pb::message<M>("ListTeamPresenceRequest",
        pb::field(1, "path", &M::path));
  }
  VESK_PB_MESSAGE(ListTeamPresenceRequest)
};

struct PublishPresenceRequest {
  std::string workspace_id{};
  std::string branch_path{};
  std::string changelist_id{};
  std::string changelist_description{};
  // Each item has its own workspace, branch and changelist fields beside the ones above, and
  // nothing here makes the two levels agree.
  std::vector<PresenceInfo> items{};
  static constexpr auto pb_fields() {
    using M = PublishPresenceRequest;
    return pb::message<M>("PublishPresenceRequest",
        pb::field(1, "workspace_id", &M::workspace_id),
        pb::field(2, "branch_path", &M::branch_path),
        pb::field(3, "changelist_id", &M::changelist_id),
        pb::field(4, "changelist_description", &M::changelist_description),
        pb::field(5, "items", &M::items));
  }
  VESK_PB_MESSAGE(PublishPresenceRequest)
};
}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_LOCK_MESSAGES(X) \
  X(vesk_core::rpc::AcquireLockRequest) \
  X(vesk_core::rpc::ReleaseLockRequest) \
  X(vesk_core::rpc::ListLocksRequest) \
  X(vesk_core::rpc::WatchLockRequest) \
  X(vesk_core::rpc::ListTeamPresenceRequest) \
  X(vesk_core::rpc::PublishPresenceRequest)
// Expands to one VESK_PB_EXTERN_CODEC per listed request. PresenceInfo is left out because
// common.hpp already lists it.
VESK_RPC_LOCK_MESSAGES(VESK_PB_EXTERN_CODEC)
