/*
 * Keeps a remote protocol as macro lists of rows, each handed to a macro X that the user supplies,
 * so the same row can turn into different code. Here the rows become a compile-time table of
 * MethodInfo; in service_clients.hpp they become path constants and member functions. The lists
 * are split by service because each client class expands just its own, and VESK_RPC_METHODS chains
 * them for the table. The kind column is a bare token pasted into other names, so its spelling
 * must match on both sides.
 */
#pragma once
// The methods of the server protocol vesk.rpc.v1, listed once: service,
// method, client method name, request, response and call kind. The service
// clients (service_clients.hpp) and the method table below are both derived
// from these lists; nothing else names a method path.
//
// Each entry: X(Service, Method, snake_name, Request, Response, kind) with
// kind one of unary, server_streaming, client_streaming.

#include <array>
#include <cstddef>
#include <string_view>

#include "vesk-client/grpc/call.hpp"
#include "vesk-core/rpc/admin.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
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

// clang-format off
#define VESK_RPC_AUTH_SERVICE(X) \
  X(AuthService, Login,         login,           LoginRequest,         LoginResponse,         unary) \
  X(AuthService, WhoAmI,        who_am_i,        WhoAmIRequest,        WhoAmIResponse,        unary) \
  X(AuthService, GetUserAvatar, get_user_avatar, GetUserAvatarRequest, GetUserAvatarResponse, unary) \
  X(AuthService, SetUserAvatar, set_user_avatar, SetUserAvatarRequest, SetUserAvatarResponse, unary)

// CommitResponse also answers PromoteShelf and CommitSession, so a response name does not identify
// a method; service and method together do.
#define VESK_RPC_ADMIN_SERVICE(X) \
  X(AdminService, RepoUndo, repo_undo, RepoUndoRequest, CommitResponse, unary)

// The list a row stands in decides which client class gets the member function, while its first
// column decides the path that is called. Nothing checks that the two agree, so change both when
// moving a row.
#define VESK_RPC_REPO_ADMIN_SERVICE(X) \
  X(RepoAdminService, RedeemInviteLink, redeem_invite_link, RedeemInviteLinkRequest, RedeemInviteLinkResponse, unary)

// For a server_streaming row the response column names one message of the stream: get_file_range
// yields a MessageStream of FileRangeChunk. Each row but the last needs its closing backslash, and
// a // comment inside a list would swallow the rows after it, because lines are joined before
// comments are removed.
#define VESK_RPC_REPO_SERVICE(X) \
  X(RepoService, GetHead,               get_head,                 GetHeadRequest,               GetHeadResponse,               unary) \
  X(RepoService, GetNodeInfo,           get_node_info,            GetNodeInfoRequest,           GetNodeInfoResponse,           unary) \
  X(RepoService, GetFileManifest,       get_file_manifest,        GetFileManifestRequest,       FileManifest,                  unary) \
  X(RepoService, GetFileManifestsBatch, get_file_manifests_batch, GetFileManifestsBatchRequest, GetFileManifestsBatchResponse, unary) \
  X(RepoService, GetFileRange,          get_file_range,           GetFileRangeRequest,          FileRangeChunk,                server_streaming) \
  X(RepoService, ListDirectory,         list_directory,           ListDirectoryRequest,         ListDirectoryResponse,         unary) \
  X(RepoService, GetLog,                get_log,                  GetLogRequest,                GetLogResponse,                unary) \
  X(RepoService, DiffRevisions,         diff_revisions,           DiffRevisionsRequest,         DiffRevisionsResponse,         unary) \
  X(RepoService, BlameFile,             blame_file,               BlameFileRequest,             BlameFileResponse,             unary) \
  X(RepoService, SetRevProp,            set_rev_prop,             SetRevPropRequest,            SetRevPropResponse,            unary) \
  X(RepoService, StreamTreeSnapshot,    stream_tree_snapshot,     StreamTreeSnapshotRequest,    TreeSnapshotChunk,             server_streaming) \
  X(RepoService, StreamTreeDelta,       stream_tree_delta,        StreamTreeDeltaRequest,       TreeDeltaChunk,                server_streaming)

// Response types follow no naming rule (CreateBranch gives BranchInfo, DeleteBranch gives
// DeleteRefResponse), which is why each row spells them out.
#define VESK_RPC_REF_SERVICE(X) \
  X(RefService, ResolveRef,      resolve_ref,       ResolveRefRequest,      ResolveRefResponse,      unary) \
  X(RefService, CreateBranch,    create_branch,     CreateBranchRequest,    BranchInfo,              unary) \
  X(RefService, DeleteBranch,    delete_branch,     DeleteBranchRequest,    DeleteRefResponse,       unary) \
  X(RefService, CreateTag,       create_tag,        CreateTagRequest,       TagInfo,                 unary) \
  X(RefService, GetCommitGraph,  get_commit_graph,  GetCommitGraphRequest,  GetCommitGraphResponse,  unary) \
  X(RefService, FindMergeBase,   find_merge_base,   FindMergeBaseRequest,   FindMergeBaseResponse,   unary) \
  X(RefService, ListTrashRefs,   list_trash_refs,   ListTrashRefsRequest,   ListTrashRefsResponse,   unary) \
  X(RefService, RestoreTrashRef, restore_trash_ref, RestoreTrashRefRequest, RestoreTrashRefResponse, unary)

// Message names are written unqualified because the expansions prefix vesk_core::rpc. A row with a
// new message type also needs the header declaring it among the includes above.
#define VESK_RPC_SHELF_SERVICE(X) \
  X(ShelfService, CreateShelf,  create_shelf,  CreateShelfRequest,  ShelfRecord,         unary) \
  X(ShelfService, GetShelf,     get_shelf,     GetShelfRequest,     ShelfDetail,         unary) \
  X(ShelfService, ListShelves,  list_shelves,  ListShelvesRequest,  ListShelvesResponse, unary) \
  X(ShelfService, PromoteShelf, promote_shelf, PromoteShelfRequest, CommitResponse,      unary) \
  X(ShelfService, DeleteShelf,  delete_shelf,  DeleteShelfRequest,  DeleteShelfResponse, unary)

// WatchLock is unary despite its name: one call gives one WatchLockResponse, so a caller that
// wants to go on watching has to call again.
#define VESK_RPC_LOCK_SERVICE(X) \
  X(LockService, AcquireLock,      acquire_lock,       AcquireLockRequest,      AcquireLockResponse,      unary) \
  X(LockService, ReleaseLock,      release_lock,       ReleaseLockRequest,      ReleaseLockResponse,      unary) \
  X(LockService, ListLocks,        list_locks,         ListLocksRequest,        ListLocksResponse,        unary) \
  X(LockService, WatchLock,        watch_lock,         WatchLockRequest,        WatchLockResponse,        unary) \
  X(LockService, ListTeamPresence, list_team_presence, ListTeamPresenceRequest, ListTeamPresenceResponse, unary) \
  X(LockService, PublishPresence,  publish_presence,   PublishPresenceRequest,  PublishPresenceResponse,  unary)

// For the client_streaming row the request column names one message of the upload:
// upload_chunk_batch takes a MessageSource of UploadChunkBatchRequest and gives a single response.
#define VESK_RPC_TRANSFER_SERVICE(X) \
  X(TransferService, NegotiateHaveWant, negotiate_have_want, NegotiateHaveWantRequest, NegotiateHaveWantResponse, unary) \
  X(TransferService, UploadChunkBatch,  upload_chunk_batch,  UploadChunkBatchRequest,  UploadChunkBatchResponse,  client_streaming) \
  X(TransferService, DownloadChunks,    download_chunks,     DownloadChunksRequest,    DownloadedChunkFrame,      server_streaming) \
  X(TransferService, CommitSession,     commit_session,      CommitSessionRequest,     CommitResponse,            unary)

// The third column becomes both a member function and a constant in the client's Methods struct,
// so it must be unique within its list.
#define VESK_RPC_PEER_SWARM_SERVICE(X) \
  X(PeerSwarmService, FindPeersForChunks,  find_peers_for_chunks,  FindPeersForChunksRequest,  FindPeersForChunksResponse,  unary) \
  X(PeerSwarmService, ReportSwarmTransfer, report_swarm_transfer, ReportSwarmTransferRequest, ReportSwarmTransferResponse, unary)

// The order here is the order of kMethods: Login is at index 0, RepoUndo at 4, GetHead at 6. A new
// service list left out here could still have a working client but would be absent from the table.
#define VESK_RPC_METHODS(X)     \
  VESK_RPC_AUTH_SERVICE(X)       \
  VESK_RPC_ADMIN_SERVICE(X)      \
  VESK_RPC_REPO_ADMIN_SERVICE(X) \
  VESK_RPC_REPO_SERVICE(X)       \
  VESK_RPC_REF_SERVICE(X)        \
  VESK_RPC_SHELF_SERVICE(X)      \
  VESK_RPC_LOCK_SERVICE(X)       \
  VESK_RPC_TRANSFER_SERVICE(X)   \
  VESK_RPC_PEER_SWARM_SERVICE(X)
// clang-format on

namespace vesk_client::rpc {

// The macros repeat this text as a literal, since joining adjacent string literals cannot use a
// constexpr variable. A change of package must therefore also reach the table below and the path
// macro in service_clients.hpp.
inline constexpr std::string_view kPackage = "vesk.rpc.v1";

// Enumerators must match the kind tokens of the rows letter for letter. A new kind also needs a
// VESK_RPC_MEMBER_ macro of that name in service_clients.hpp.
enum class CallKind { unary, server_streaming, client_streaming };

// One method of the protocol, for checks against the schema and for tools.
struct MethodInfo {
  // Without the package; the qualified name is in identity.
  std::string_view service;   // "AuthService"
  std::string_view method;    // "WhoAmI"
  std::string_view function;  // "who_am_i"
  // Asked of the message type rather than stringised from the row, so it stays right where the C++
  // name differs.
  std::string_view request;   // message names as the schema spells them
  std::string_view response;
  CallKind kind;
  // Built from two strings here, while the Methods constants of the clients pass the full path as
  // a third.
  grpc::MethodIdentity identity;  // {"vesk.rpc.v1.AuthService", "WhoAmI"}
};

// The array's size is deduced from the rows, so adding one needs no count to be updated. The
// DownloadChunks row, for example, becomes "TransferService", "DownloadChunks", "download_chunks",
// the two message names, CallKind::server_streaming and the identity
// {"vesk.rpc.v1.TransferService", "DownloadChunks"}. Being constexpr, the table requires
// message_name to be usable at compile time for each listed type.
inline constexpr auto kMethods = std::to_array<MethodInfo>({
#define VESK_RPC_METHOD_INFO(Service, Method, snake, Request, Response, kind)                               \
  MethodInfo{#Service,                                                                                    \
             #Method,                                                                                     \
             #snake,                                                                                      \
             vesk_core::pb::message_name<vesk_core::rpc::Request>(),                                      \
             vesk_core::pb::message_name<vesk_core::rpc::Response>(),                                     \
             CallKind::kind,                                                                              \
             {"vesk.rpc.v1." #Service, #Method}},
    VESK_RPC_METHODS(VESK_RPC_METHOD_INFO)
#undef VESK_RPC_METHOD_INFO
});

}  // namespace vesk_client::rpc
