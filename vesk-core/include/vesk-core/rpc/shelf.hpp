/*
 * Describes the requests that store, look up, list, promote and delete shelves, each as a struct
 * with a pb_fields() table for the shared codec. Creating a shelf sends the changes and manifests
 * together; later requests name it only by the `shelf_id` from the returned ShelfRecord. Promotion
 * is answered like a commit, with CommitResponse.
 */
#pragma once
// Request messages of ShelfService (vesk.rpc.v1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

struct CreateShelfRequest {
  std::string upload_session_id{};
  std::uint64_t base_rev = 0;
  std::string branch_path{};
  std::string description{};
  // Order matters: a shelf's mutations are kept in the order they are applied. File mutations
  // refer to entries of `manifests` by their 32-byte manifest hash, not by index.
  std::vector<TreeMutation> mutations{};
  std::vector<FileManifest> manifests{};
  static constexpr auto pb_fields() {
    using M = CreateShelfRequest;
    return pb::message<M>("CreateShelfRequest",
        pb::field(1, "upload_session_id", &M::upload_session_id),
        pb::field(2, "base_rev", &M::base_rev),
        pb::field(3, "branch_path", &M::branch_path),
        pb::field(4, "description", &M::description),
        pb::field(5, "mutations", &M::mutations),
        pb::field(6, "manifests", &M::manifests));
  }
  VESK_PB_MESSAGE(CreateShelfRequest)
};

struct GetShelfRequest {
  std::string shelf_id{};
  static constexpr auto pb_fields() {
    using M = GetShelfRequest;
    return pb::message<M>("GetShelfRequest",
        pb::field(1, "shelf_id", &M::shelf_id));
  }
  VESK_PB_MESSAGE(GetShelfRequest)
};

struct ListShelvesRequest {
  // Being optional, an unset filter stays distinct from one set to empty text.
  std::optional<std::string> option_text{};
  std::optional<std::string> branch_path{};
  static constexpr auto pb_fields() {
    using M = ListShelvesRequest;
    return pb::message<M>("ListShelvesRequest",
        pb::field(1, "option_text", &M::option_text),
        pb::field(2, "branch_path", &M::branch_path));
  }
  VESK_PB_MESSAGE(ListShelvesRequest)
};

struct PromoteShelfRequest {
  std::string shelf_id{};
  std::string message{};
  bool delete_after = false;
  std::vector<std::string> lock_tokens{};
  std::string workspace_id{};
  static constexpr auto pb_fields() {
    using M = PromoteShelfRequest;
    return pb::message<M>("PromoteShelfRequest",
        pb::field(1, "shelf_id", &M::shelf_id),
        pb::field(2, "message", &M::message),
        pb::field(3, "delete_after", &M::delete_after),
        pb::field(4, "lock_tokens", &M::lock_tokens),
        pb::field(5, "workspace_id", &M::workspace_id));
  }
  VESK_PB_MESSAGE(PromoteShelfRequest)
};

// The answer holds only a `deleted` flag, so the caller keeps the id for deleted_shelf_text().
struct DeleteShelfRequest {
  std::string shelf_id{};
  static constexpr auto pb_fields() {
    using M = DeleteShelfRequest;
    return pb::message<M>("DeleteShelfRequest",
        pb::field(1, "shelf_id", &M::shelf_id));
  }
  VESK_PB_MESSAGE(DeleteShelfRequest)
};
}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_SHELF_MESSAGES(X) \
  X(vesk_core::rpc::CreateShelfRequest) \
  X(vesk_core::rpc::GetShelfRequest) \
  X(vesk_core::rpc::ListShelvesRequest) \
  X(vesk_core::rpc::PromoteShelfRequest) \
  X(vesk_core::rpc::DeleteShelfRequest)
// A request type added above also needs a line in this list to get its codec declaration.
VESK_RPC_SHELF_MESSAGES(VESK_PB_EXTERN_CODEC)
