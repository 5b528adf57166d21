/*
 * Defines two plain request structs and ties each member to a protobuf field number through
 * pb_fields(), the table the shared message codec works from. The closing macro list then applies
 * the extern codec declaration to each message, so a new struct needs an entry there as well.
 */
#pragma once
// Request messages of AdminService and RepoAdminService (vesk.rpc.v1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace vesk_core::rpc {

// Reverts `rev` as a new revision.
struct RepoUndoRequest {
  std::uint64_t rev = 0;
  bool option_flag = false;
  std::string reason{};
  static constexpr auto pb_fields() {
    using M = RepoUndoRequest;
    // The numbers identify fields on the wire, so renumbering breaks peers while reordering
    // members does not. As a string, reason is length-delimited, giving key (3 << 3) | 2 = 26.
    return pb::message<M>("RepoUndoRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "option_flag", &M::option_flag),
        pb::field(3, "reason", &M::reason));
  }
  VESK_PB_MESSAGE(RepoUndoRequest)
};

struct RedeemInviteLinkRequest {
  std::string invite_link{};
  std::string username{};
  std::string password{};
  std::string machine_id{};
  std::string machine_label{};
  static constexpr auto pb_fields() {
    using M = RedeemInviteLinkRequest;
    return pb::message<M>("RedeemInviteLinkRequest",
        pb::field(1, "invite_link", &M::invite_link),
        pb::field(2, "username", &M::username),
        pb::field(3, "password", &M::password),
        pb::field(4, "machine_id", &M::machine_id),
        pb::field(5, "machine_label", &M::machine_label));
  }
  VESK_PB_MESSAGE(RedeemInviteLinkRequest)
};
}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_ADMIN_MESSAGES(X) \
  X(vesk_core::rpc::RepoUndoRequest) \
  X(vesk_core::rpc::RedeemInviteLinkRequest)
VESK_RPC_ADMIN_MESSAGES(VESK_PB_EXTERN_CODEC)
