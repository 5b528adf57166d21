/*
 * Holds the compile-time list of message types and the two ways to walk it: whole, or by a range
 * of indices. Both call a templated callable once per type with the package prefix that completes
 * the protobuf name, and the range form adds the position in the list. The types are only named,
 * so no message is created by the walk. List order matters, because the round-trip test takes both
 * its slices and its seeds from the position: inserting a type in the middle changes the random
 * data of the types after it, while adding one at the end of IpcMessages keeps the earlier seeds.
 */
#pragma once
// Every message with a field table, for the tests that compare the tables
// with the .proto schemas and with libprotobuf.

#include <cstddef>
#include <tuple>
#include <utility>

#include "vesk-core/ipc/ipc.hpp"
#include "vesk-core/rpc/admin.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/peer_swarm.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace pb_test {

namespace rpc = vesk_core::rpc;
namespace ipc = vesk_core::ipc;

using RpcMessages = std::tuple<
    rpc::ChunkDescriptor, rpc::FileManifest, rpc::TreeMutation, rpc::BranchProtectionRule,
    rpc::PresenceInfo, rpc::EvictionMetadata, rpc::PropertyEntry, rpc::NodeEntry,
    rpc::LoginRequest, rpc::WhoAmIRequest, rpc::GetUserAvatarRequest, rpc::SetUserAvatarRequest,
    rpc::RepoUndoRequest, rpc::RedeemInviteLinkRequest,
    rpc::GetHeadRequest, rpc::GetNodeInfoRequest, rpc::GetFileManifestRequest,
    rpc::GetFileManifestsBatchRequest, rpc::GetFileRangeRequest, rpc::ListDirectoryRequest,
    rpc::GetLogRequest, rpc::DiffRevisionsRequest, rpc::BlameFileRequest, rpc::SetRevPropRequest,
    rpc::StreamTreeSnapshotRequest, rpc::StreamTreeDeltaRequest, rpc::TreeSnapshotChunk,
    rpc::ResolveRefRequest, rpc::CreateBranchRequest, rpc::DeleteBranchRequest,
    rpc::CreateTagRequest, rpc::GetCommitGraphRequest, rpc::FindMergeBaseRequest,
    rpc::ListTrashRefsRequest, rpc::RestoreTrashRefRequest,
    rpc::CreateShelfRequest, rpc::GetShelfRequest, rpc::ListShelvesRequest,
    rpc::PromoteShelfRequest, rpc::DeleteShelfRequest,
    rpc::AcquireLockRequest, rpc::ReleaseLockRequest, rpc::ListLocksRequest,
    rpc::WatchLockRequest, rpc::ListTeamPresenceRequest, rpc::PublishPresenceRequest,
    rpc::NegotiateHaveWantRequest, rpc::UploadChunk, rpc::UploadChunkBatchRequest,
    rpc::DownloadChunksRequest, rpc::CommitSessionRequest,
    rpc::SwarmFileRef, rpc::FindPeersForChunksRequest, rpc::ReportSwarmTransferRequest,
    // answers and the records they nest
    rpc::GetHeadResponse, rpc::GetNodeInfoResponse, rpc::ListDirectoryResponse,
    rpc::GetFileManifestsBatchResponse, rpc::FileRangeChunk, rpc::TreeDeltaChunk, rpc::TreeDeltaItem,
    rpc::RevisionInfo, rpc::GetLogResponse, rpc::DiffChange, rpc::DiffRevisionsResponse,
    rpc::BlameLine, rpc::BlameFileResponse, rpc::SetRevPropResponse,
    rpc::ResolveRefResponse, rpc::BranchInfo, rpc::DeleteRefResponse, rpc::TagInfo,
    rpc::GetCommitGraphResponse, rpc::FindMergeBaseResponse, rpc::TrashRefInfo,
    rpc::ListTrashRefsResponse, rpc::RestoreTrashRefResponse,
    rpc::ShelfRecord, rpc::ShelfDetail, rpc::ListShelvesResponse, rpc::DeleteShelfResponse,
    rpc::LoginResponse, rpc::WhoAmIResponse, rpc::GetUserAvatarResponse, rpc::SetUserAvatarResponse,
    rpc::RedeemInviteLinkResponse,
    rpc::LockInfo, rpc::AcquireLockResponse, rpc::ReleaseLockResponse, rpc::ListLocksResponse,
    rpc::WatchLockResponse, rpc::ListTeamPresenceResponse, rpc::PublishPresenceResponse,
    rpc::NegotiateHaveWantResponse, rpc::UploadChunkBatchResponse, rpc::DownloadedChunkFrame,
    rpc::CommitResponse, rpc::PeerEndpoint, rpc::PeerChunkAssignment, rpc::SwarmDownloadTicket,
    rpc::FindPeersForChunksResponse, rpc::ReportSwarmTransferResponse>;

using IpcMessages = std::tuple<
    ipc::IpcRequest, ipc::QueryOverlaysRequest, ipc::GetContextMenuRequest, ipc::VfsControlRequest,
    ipc::AgentStatusRequest, ipc::PollNotificationsRequest, ipc::PathFlagRequest,
    ipc::NotifyPathsChangedRequest, ipc::QueryDirtyPathsRequest, ipc::QueryWorkspaceSummaryRequest,
    ipc::QueryDetailedStatusRequest, ipc::QueryTeamPresenceRequest,
    ipc::IpcResponse, ipc::QueryOverlayBatchResponse, ipc::PathOverlayInfo,
    ipc::GetContextMenuResponse, ipc::ContextMenuAction, ipc::VfsControlResponse,
    ipc::AgentStatusResponse, ipc::WorkspaceMountInfo, ipc::PollNotificationsResponse,
    ipc::AgentNotification, ipc::QueryDirtyPathsResponse, ipc::QueryWorkspaceSummaryResponse,
    ipc::QueryDetailedStatusResponse, ipc::DetailedFileStatus, ipc::QueryTeamPresenceResponse,
    ipc::TeamPresenceEntry>;

// Follows the two lists by itself: 102 rpc types and 28 ipc types give 130. The round-trip parts
// take their bounds from it, so a type added to either tuple is covered without further edits.
inline constexpr std::size_t message_count =
    std::tuple_size_v<RpcMessages> + std::tuple_size_v<IpcMessages>;

// Calls fn.template operator()<T>(package, index) for the messages at
// [Begin, End) of the list above (RpcMessages, then IpcMessages).
template <std::size_t Begin, std::size_t End, class Fn>
void for_each_message_in(Fn&& fn) {
  // Rejects a reversed or overlong range at compile time. Without it, End - Begin could wrap
  // around to a huge unsigned count. An empty range, with Begin equal to End, is allowed and calls
  // nothing.
  static_assert(Begin <= End && End <= message_count);
  constexpr std::size_t rpc_count = std::tuple_size_v<RpcMessages>;
  // Expands to one call per index, in rising order, because a fold over the comma operator runs
  // left to right. The inner lambda is there because a fold takes expressions, while the choice of
  // tuple needs statements.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr std::size_t i = Begin + I;
          // This has to be if constexpr: the discarded branch is not instantiated, and it would
          // otherwise ask a tuple for an element out of range. For i below rpc_count the
          // subtraction in the second branch would also wrap around.
          if constexpr (i < rpc_count) {
            fn.template operator()<std::tuple_element_t<i, RpcMessages>>("vesk.rpc.v1.", i);
          } else {
            fn.template operator()<std::tuple_element_t<i - rpc_count, IpcMessages>>("vesk.ipc.v1.", i);
          }
        }(),
        ...);
  }(std::make_index_sequence<End - Begin>{});
}

// Calls fn.template operator()<T>(package) for every message.
template <class Fn>
void for_each_message(Fn&& fn) {
  // The null pointer serves only to deduce Ts from the tuple type and is never dereferenced, so
  // the messages need not be built. Calls follow the list order, rpc types first, and each passes
  // the package alone, without an index.
  [&]<class... Ts>(std::tuple<Ts...>*) { (fn.template operator()<Ts>("vesk.rpc.v1."), ...); }(
      static_cast<RpcMessages*>(nullptr));
  [&]<class... Ts>(std::tuple<Ts...>*) { (fn.template operator()<Ts>("vesk.ipc.v1."), ...); }(
      static_cast<IpcMessages*>(nullptr));
}

}  // namespace pb_test
