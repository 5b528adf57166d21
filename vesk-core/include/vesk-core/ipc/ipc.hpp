/*
 * Describes each message as plain members plus a constexpr table that ties every member to a field
 * number and name, from which the pb layer encodes and decodes it. A caller puts one request kind
 * into the payload of an IpcRequest and calls encode(); the answer is an IpcResponse whose ok,
 * error and payload are read together. Both envelopes hold their kind in a variant, matched by
 * position to a list of field numbers, so the variant and its list have to change together. The
 * messages share no state. Types used as list elements are declared before the messages that hold
 * them, and the macro list at the end has to name every message.
 */
#pragma once
// The agent protocol vesk.ipc.v1: one IpcRequest to the on-demand file-system
// agent, one IpcResponse back, each whole in one pipe frame. The client and
// the shell extension share these definitions; the framing and the matching of
// request ids belong to their pipe clients.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace vesk_core::ipc {

// The file-system control operation of VfsControlRequest.
enum class VfsOp : std::int32_t {
  // Zero is also the initial value of VfsControlRequest.op, so a request whose operation was never
  // set does not pass for a Pin. The enum has a fixed underlying type, so any 32-bit number is a
  // legal value in C++ and a switch over it needs a default branch.
  Unspecified = 0,
  Pin = 1,
  Unpin = 2,
  Hydrate = 3,
  Dehydrate = 4,
  Prune = 5,
};

// The values of PathOverlayInfo.state; value n is overlay slot n.
enum class OverlayState : std::int32_t {
  // The numbers are shared by the wire, the overlay slots and overlay_badge_label, so renumbering
  // one entry changes all three. A path carries a single state: a file that is both modified and
  // locked has to be reported as 3 or as 4, not as both.
  None = 0,
  Synced = 1,
  Cloud = 2,
  Modified = 3,
  LockedByMe = 4,
  LockedByOther = 5,
  NeedsLock = 6,
  Added = 7,
  Conflicted = 8,
  Ignored = 9,
};

// The English badge label of an overlay state; empty for 0 and for any value
// outside 1..9, which show no overlay.
std::string_view overlay_badge_label(std::int32_t state);

// ---- request kinds ----------------------------------------------------------

struct QueryOverlaysRequest {
  // An ordered list with no uniqueness rule in the type. Each item of the answer carries its own
  // fs_path, so results can be matched by path instead of by position.
  std::vector<std::string> paths{};
  // The table sits in a function because a member function's body is compiled with the struct
  // complete, which lets it take pointers to the members. The number identifies a field on the
  // wire, as in Protocol Buffers: members may be reordered freely, but a changed or reused number
  // makes the two ends of the pipe misread each other.
  static constexpr auto pb_fields() {
    return pb::message<QueryOverlaysRequest>("QueryOverlaysRequest",
        pb::field(1, "paths", &QueryOverlaysRequest::paths));
  }
  // The struct's name appears in the macro, the template argument, the text name and the member
  // pointers; a message copied from another needs all four changed.
  VESK_PB_MESSAGE(QueryOverlaysRequest)
};

// Takes a whole selection at once, and the answer holds one list of actions for it, not one list
// per path.
struct GetContextMenuRequest {
  std::vector<std::string> paths{};
  static constexpr auto pb_fields() {
    return pb::message<GetContextMenuRequest>("GetContextMenuRequest",
        pb::field(1, "paths", &GetContextMenuRequest::paths));
  }
  VESK_PB_MESSAGE(GetContextMenuRequest)
};

// One operation is applied to a list of paths. The answer gives totals only and does not repeat
// the operation, so the caller has to remember what it asked for in order to interpret the
// figures.
struct VfsControlRequest {
  VfsOp op = VfsOp::Unspecified;
  std::vector<std::string> paths{};
  static constexpr auto pb_fields() {
    return pb::message<VfsControlRequest>("VfsControlRequest",
        pb::field(1, "op", &VfsControlRequest::op),
        pb::field(2, "paths", &VfsControlRequest::paths));
  }
  VESK_PB_MESSAGE(VfsControlRequest)
};

// A kind without fields, still different from an empty payload: the variant then holds
// AgentStatusRequest and not std::monostate. In the Protocol Buffers encoding it is sent as field
// 5 with length zero, the two bytes 2A 00 (5 * 8 + 2 = 42), so the receiver can see which kind was
// chosen.
struct AgentStatusRequest {
  static constexpr auto pb_fields() { return pb::message<AgentStatusRequest>("AgentStatusRequest"); }
  VESK_PB_MESSAGE(AgentStatusRequest)
};

struct PollNotificationsRequest {
  // Has the same width as AgentNotification.seq, so a number taken from a received event can be
  // sent back here without narrowing.
  std::uint64_t seq = 0;
  static constexpr auto pb_fields() {
    return pb::message<PollNotificationsRequest>("PollNotificationsRequest",
        pb::field(1, "seq", &PollNotificationsRequest::seq));
  }
  VESK_PB_MESSAGE(PollNotificationsRequest)
};

// The response has no payload kind for this request, so ok and error in IpcResponse are what
// report its outcome. The same holds for NotifyPathsChangedRequest.
struct PathFlagRequest {
  std::string path{};
  bool flag = false;
  static constexpr auto pb_fields() {
    return pb::message<PathFlagRequest>("PathFlagRequest",
        pb::field(1, "path", &PathFlagRequest::path),
        pb::field(2, "flag", &PathFlagRequest::flag));
  }
  VESK_PB_MESSAGE(PathFlagRequest)
};

struct NotifyPathsChangedRequest {
  // The root is sent once and the paths are relative to it, so all paths in one request belong to
  // the same workspace; changes in two workspaces need two requests.
  std::string workspace_root{};
  std::vector<std::string> rel_paths{};
  static constexpr auto pb_fields() {
    return pb::message<NotifyPathsChangedRequest>("NotifyPathsChangedRequest",
        pb::field(1, "workspace_root", &NotifyPathsChangedRequest::workspace_root),
        pb::field(2, "rel_paths", &NotifyPathsChangedRequest::rel_paths));
  }
  VESK_PB_MESSAGE(NotifyPathsChangedRequest)
};

struct QueryDirtyPathsRequest {
  // The answer lists relative paths and does not repeat this root. The caller has to keep it to
  // build full paths from dirty_rel_paths.
  std::string workspace_root{};
  static constexpr auto pb_fields() {
    return pb::message<QueryDirtyPathsRequest>("QueryDirtyPathsRequest",
        pb::field(1, "workspace_root", &QueryDirtyPathsRequest::workspace_root));
  }
  VESK_PB_MESSAGE(QueryDirtyPathsRequest)
};

struct QueryWorkspaceSummaryRequest {
  std::string path{};
  static constexpr auto pb_fields() {
    return pb::message<QueryWorkspaceSummaryRequest>("QueryWorkspaceSummaryRequest",
        pb::field(1, "path", &QueryWorkspaceSummaryRequest::path));
  }
  VESK_PB_MESSAGE(QueryWorkspaceSummaryRequest)
};

struct QueryDetailedStatusRequest {
  // The single path and the list are separate fields and the type does not make them exclude each
  // other: one, both or neither may be filled.
  std::string path{};
  std::vector<std::string> paths{};
  static constexpr auto pb_fields() {
    return pb::message<QueryDetailedStatusRequest>("QueryDetailedStatusRequest",
        pb::field(1, "path", &QueryDetailedStatusRequest::path),
        pb::field(2, "paths", &QueryDetailedStatusRequest::paths));
  }
  VESK_PB_MESSAGE(QueryDetailedStatusRequest)
};

struct QueryTeamPresenceRequest {
  std::string path{};
  static constexpr auto pb_fields() {
    return pb::message<QueryTeamPresenceRequest>("QueryTeamPresenceRequest",
        pb::field(1, "path", &QueryTeamPresenceRequest::path));
  }
  VESK_PB_MESSAGE(QueryTeamPresenceRequest)
};

// The request's payload: empty, or exactly one kind (fields 2 to 12).
using IpcRequestPayload =
    std::variant<std::monostate, QueryOverlaysRequest, GetContextMenuRequest, VfsControlRequest,
                 AgentStatusRequest, PollNotificationsRequest, PathFlagRequest,
                 NotifyPathsChangedRequest, QueryDirtyPathsRequest, QueryWorkspaceSummaryRequest,
                 QueryDetailedStatusRequest, QueryTeamPresenceRequest>;

struct IpcRequest {
  // Each request starts at 0, so the sender has to assign a distinct number if answers are to be
  // told apart.
  std::uint64_t request_id = 0;
  // Starts as std::monostate, so a request encoded before a kind is assigned names no kind at all.
  // Assigning a second kind replaces the first.
  IpcRequestPayload payload{};
  std::uint32_t protocol_version = 0;
  std::string client_version{};

  // pb::member gives a number and a name but no type, so position is the link to the variant:
  // alternative i has field number i + 1. VfsControlRequest is alternative 3 and so field 4. A new
  // kind goes at the end of both lists; inserting it in one of them alone would shift later kinds
  // onto their neighbours' numbers. Numbers 13 to 19 are unused in this message.
  static constexpr auto pb_fields() {
    return pb::message<IpcRequest>("IpcRequest",
        pb::field(1, "request_id", &IpcRequest::request_id),
        pb::oneof("payload", &IpcRequest::payload,
                  pb::member(2, "query_overlays"), pb::member(3, "get_context_menu"),
                  pb::member(4, "vfs_control"), pb::member(5, "agent_status"),
                  pb::member(6, "poll_notifications"), pb::member(7, "path_flag"),
                  pb::member(8, "notify_paths_changed"), pb::member(9, "query_dirty_paths"),
                  pb::member(10, "query_workspace_summary"), pb::member(11, "query_detailed_status"),
                  pb::member(12, "query_team_presence")),
        pb::field(20, "protocol_version", &IpcRequest::protocol_version),
        pb::field(21, "client_version", &IpcRequest::client_version));
  }
  VESK_PB_MESSAGE(IpcRequest)

  // The request's bytes, sized exactly before writing; cannot fail.
  template <class Self = IpcRequest>
  std::vector<std::uint8_t> encode() const {
    // The cast to the template parameter makes the call depend on Self, so the encoder is looked
    // up and instantiated where encode() is used, not while this struct is being read. By then the
    // codec declarations at the end of the header have been seen. Callers leave Self at its
    // default.
    return pb::encode_to_vector(static_cast<const Self&>(*this));
  }
};

// ---- answer kinds -----------------------------------------------------------

struct PathOverlayInfo {
  // Names the path this item is about; the batch has no other key.
  std::string fs_path{};
  std::int32_t state = 0;  // an OverlayState value; others show nothing
  // A plain string cannot tell "absent" from "empty", so a reader has to take empty as no owner
  // given. The same applies to the changelist text.
  std::string lock_owner{};
  std::string changelist_summary{};
  // Kept apart from state, so a file can be reported as a placeholder and have another state, such
  // as LockedByOther, at the same time.
  bool is_dehydrated = false;
  static constexpr auto pb_fields() {
    return pb::message<PathOverlayInfo>("PathOverlayInfo",
        pb::field(1, "fs_path", &PathOverlayInfo::fs_path),
        pb::field(2, "state", &PathOverlayInfo::state),
        pb::field(3, "lock_owner", &PathOverlayInfo::lock_owner),
        pb::field(4, "changelist_summary", &PathOverlayInfo::changelist_summary),
        pb::field(5, "is_dehydrated", &PathOverlayInfo::is_dehydrated));
  }
  VESK_PB_MESSAGE(PathOverlayInfo)
};

struct QueryOverlayBatchResponse {
  // A vector of its own message type: each element is a nested PathOverlayInfo, which therefore
  // has to be complete before this point.
  std::vector<PathOverlayInfo> items{};
  static constexpr auto pb_fields() {
    return pb::message<QueryOverlayBatchResponse>("QueryOverlayBatchResponse",
        pb::field(1, "items", &QueryOverlayBatchResponse::items));
  }
  VESK_PB_MESSAGE(QueryOverlayBatchResponse)
};

struct ContextMenuAction {
  std::string action_id{};
  std::string label{};
  std::string dialog_cmd{};
  // Both flags start false, so an action built with only its texts set is disabled and not marked
  // as a direct agent operation. Code that fills the menu has to set enabled explicitly.
  bool direct_agent_op = false;
  bool enabled = false;
  static constexpr auto pb_fields() {
    return pb::message<ContextMenuAction>("ContextMenuAction",
        pb::field(1, "action_id", &ContextMenuAction::action_id),
        pb::field(2, "label", &ContextMenuAction::label),
        pb::field(3, "dialog_cmd", &ContextMenuAction::dialog_cmd),
        pb::field(4, "direct_agent_op", &ContextMenuAction::direct_agent_op),
        pb::field(5, "enabled", &ContextMenuAction::enabled));
  }
  VESK_PB_MESSAGE(ContextMenuAction)
};

struct GetContextMenuResponse {
  // Sent beside the list because an empty list alone could mean either a path outside any
  // workspace or one inside with nothing to offer.
  bool inside_workspace = false;
  std::vector<ContextMenuAction> actions{};
  static constexpr auto pb_fields() {
    return pb::message<GetContextMenuResponse>("GetContextMenuResponse",
        pb::field(1, "inside_workspace", &GetContextMenuResponse::inside_workspace),
        pb::field(2, "actions", &GetContextMenuResponse::actions));
  }
  VESK_PB_MESSAGE(GetContextMenuResponse)
};

struct VfsControlResponse {
  std::uint64_t files_affected = 0;
  // One unsigned counter serves both directions and carries no sign. Whether 4096 means bytes
  // freed or bytes fetched follows from the operation in the request, for example Dehydrate or
  // Hydrate.
  std::uint64_t bytes_reclaimed_or_fetched = 0;
  std::uint64_t cache_used_bytes = 0;
  // Starts at 0, so code that shows used / max as a percentage has to handle a zero maximum before
  // dividing.
  std::uint64_t cache_max_bytes = 0;
  static constexpr auto pb_fields() {
    return pb::message<VfsControlResponse>("VfsControlResponse",
        pb::field(1, "files_affected", &VfsControlResponse::files_affected),
        pb::field(2, "bytes_reclaimed_or_fetched", &VfsControlResponse::bytes_reclaimed_or_fetched),
        pb::field(3, "cache_used_bytes", &VfsControlResponse::cache_used_bytes),
        pb::field(4, "cache_max_bytes", &VfsControlResponse::cache_max_bytes));
  }
  VESK_PB_MESSAGE(VfsControlResponse)
};

struct WorkspaceMountInfo {
  std::string root_path{};
  std::string server_url{};
  std::string branch_path{};
  std::uint64_t base_rev = 0;
  // The two file counts are independent unsigned numbers, and the type does not keep
  // hydrated_files at or below tracked_files. Compare them before subtracting: 3 - 5 in 64
  // unsigned bits wraps to a huge value.
  std::uint64_t tracked_files = 0;
  std::uint64_t hydrated_files = 0;
  bool vfs_active = false;
  static constexpr auto pb_fields() {
    return pb::message<WorkspaceMountInfo>("WorkspaceMountInfo",
        pb::field(1, "root_path", &WorkspaceMountInfo::root_path),
        pb::field(2, "server_url", &WorkspaceMountInfo::server_url),
        pb::field(3, "branch_path", &WorkspaceMountInfo::branch_path),
        pb::field(4, "base_rev", &WorkspaceMountInfo::base_rev),
        pb::field(5, "tracked_files", &WorkspaceMountInfo::tracked_files),
        pb::field(6, "hydrated_files", &WorkspaceMountInfo::hydrated_files),
        pb::field(7, "vfs_active", &WorkspaceMountInfo::vfs_active));
  }
  VESK_PB_MESSAGE(WorkspaceMountInfo)
};

struct AgentStatusResponse {
  std::uint32_t pid = 0;
  std::string cache_dir{};
  std::uint64_t cache_used_bytes = 0;
  std::uint64_t cache_max_bytes = 0;
  std::uint64_t cached_chunks = 0;
  // One entry per reported workspace; an empty list is a valid status.
  std::vector<WorkspaceMountInfo> workspaces{};
  // This pair repeats the version fields of the IpcResponse envelope, also as 20 and 21. There is
  // no clash, since each message has its own number space. Numbers 7 to 19 are unused here.
  std::uint32_t protocol_version = 0;
  std::string binary_version{};
  static constexpr auto pb_fields() {
    return pb::message<AgentStatusResponse>("AgentStatusResponse",
        pb::field(1, "pid", &AgentStatusResponse::pid),
        pb::field(2, "cache_dir", &AgentStatusResponse::cache_dir),
        pb::field(3, "cache_used_bytes", &AgentStatusResponse::cache_used_bytes),
        pb::field(4, "cache_max_bytes", &AgentStatusResponse::cache_max_bytes),
        pb::field(5, "cached_chunks", &AgentStatusResponse::cached_chunks),
        pb::field(6, "workspaces", &AgentStatusResponse::workspaces),
        pb::field(20, "protocol_version", &AgentStatusResponse::protocol_version),
        pb::field(21, "binary_version", &AgentStatusResponse::binary_version));
  }
  VESK_PB_MESSAGE(AgentStatusResponse)
};

struct AgentNotification {
  std::uint64_t seq = 0;
  // Severity is text and not an enum, so a reader compares strings and needs a fallback for a
  // value it does not know.
  std::string severity{};
  std::string title{};
  std::string message{};
  // The local path and the repository path are separate fields. Either may be empty, so a reader
  // has to check the one it needs.
  std::string fs_path{};
  std::string repo_path{};
  std::string lock_owner{};
  std::string lock_workspace{};
  std::int64_t timestamp_utc = 0;
  static constexpr auto pb_fields() {
    return pb::message<AgentNotification>("AgentNotification",
        pb::field(1, "seq", &AgentNotification::seq),
        pb::field(2, "severity", &AgentNotification::severity),
        pb::field(3, "title", &AgentNotification::title),
        pb::field(4, "message", &AgentNotification::message),
        pb::field(5, "fs_path", &AgentNotification::fs_path),
        pb::field(6, "repo_path", &AgentNotification::repo_path),
        pb::field(7, "lock_owner", &AgentNotification::lock_owner),
        pb::field(8, "lock_workspace", &AgentNotification::lock_workspace),
        pb::field(9, "timestamp_utc", &AgentNotification::timestamp_utc));
  }
  VESK_PB_MESSAGE(AgentNotification)
};

struct PollNotificationsResponse {
  // Events carry their own seq, so a reader can order them or recognise one it has already seen
  // without relying on list position. An empty list means there was nothing to deliver and is not
  // an error.
  std::vector<AgentNotification> events{};
  static constexpr auto pb_fields() {
    return pb::message<PollNotificationsResponse>("PollNotificationsResponse",
        pb::field(1, "events", &PollNotificationsResponse::events));
  }
  VESK_PB_MESSAGE(PollNotificationsResponse)
};

struct QueryDirtyPathsResponse {
  // Read the two flags before the list. A default answer has tracked false and an empty list, and
  // that same empty list with tracked true would mean that no path is dirty. Since overflowed
  // travels beside the list, paths may be present even when it is set.
  bool tracked = false;
  bool overflowed = false;
  std::vector<std::string> dirty_rel_paths{};
  static constexpr auto pb_fields() {
    return pb::message<QueryDirtyPathsResponse>("QueryDirtyPathsResponse",
        pb::field(1, "tracked", &QueryDirtyPathsResponse::tracked),
        pb::field(2, "overflowed", &QueryDirtyPathsResponse::overflowed),
        pb::field(3, "dirty_rel_paths", &QueryDirtyPathsResponse::dirty_rel_paths));
  }
  VESK_PB_MESSAGE(QueryDirtyPathsResponse)
};

struct QueryWorkspaceSummaryResponse {
  // Has to be read first: in a default answer the counts are 0 and the strings empty, so without
  // this flag a workspace that was not found looks like one with no changes, no conflicts and no
  // locks.
  bool found = false;
  std::string workspace_root{};
  std::string server_url{};
  std::string repo_slug{};
  std::string branch{};
  std::string username{};
  std::uint64_t base_rev = 0;
  // Revisions are 64-bit while the counts below are 32-bit, so a difference of two revisions has
  // to be range-checked before it is stored in a count.
  std::uint64_t head_rev = 0;
  std::uint32_t ahead_count = 0;
  std::uint32_t behind_count = 0;
  std::uint32_t dirty_count = 0;
  std::uint32_t conflict_count = 0;
  std::uint32_t locked_by_me_count = 0;
  std::uint32_t locked_by_other_count = 0;
  bool vfs_active = false;
  // False is also the initial value, so an answer that leaves this out reads as offline, not as
  // unknown.
  bool server_online = false;
  bool emergency_readonly = false;
  std::uint64_t p2p_heals_contributed = 0;
  std::int64_t updated_utc = 0;
  // The numbers run from 1 to 19 without a gap, so a new field takes 20 or higher. In this message
  // 20 and 21 have no version meaning, unlike in the envelopes.
  static constexpr auto pb_fields() {
    using S = QueryWorkspaceSummaryResponse;
    return pb::message<S>("QueryWorkspaceSummaryResponse",
        pb::field(1, "found", &S::found),
        pb::field(2, "workspace_root", &S::workspace_root),
        pb::field(3, "server_url", &S::server_url),
        pb::field(4, "repo_slug", &S::repo_slug),
        pb::field(5, "branch", &S::branch),
        pb::field(6, "username", &S::username),
        pb::field(7, "base_rev", &S::base_rev),
        pb::field(8, "head_rev", &S::head_rev),
        pb::field(9, "ahead_count", &S::ahead_count),
        pb::field(10, "behind_count", &S::behind_count),
        pb::field(11, "dirty_count", &S::dirty_count),
        pb::field(12, "conflict_count", &S::conflict_count),
        pb::field(13, "locked_by_me_count", &S::locked_by_me_count),
        pb::field(14, "locked_by_other_count", &S::locked_by_other_count),
        pb::field(15, "vfs_active", &S::vfs_active),
        pb::field(16, "server_online", &S::server_online),
        pb::field(17, "emergency_readonly", &S::emergency_readonly),
        pb::field(18, "p2p_heals_contributed", &S::p2p_heals_contributed),
        pb::field(19, "updated_utc", &S::updated_utc));
  }
  VESK_PB_MESSAGE(QueryWorkspaceSummaryResponse)
};

struct DetailedFileStatus {
  std::string fs_path{};
  std::string rel_path{};
  // A bare number, as in PathOverlayInfo, so the reader has to cope with values it does not know.
  std::int32_t state = 0;
  std::string lock_owner{};
  // Lock, placeholder and conflict each have a flag of their own, so a file that is locked by the
  // user and in conflict can show both. The single state of PathOverlayInfo has to choose one.
  bool locked_by_me = false;
  bool is_dehydrated = false;
  std::string changelist{};
  bool has_conflict = false;
  static constexpr auto pb_fields() {
    return pb::message<DetailedFileStatus>("DetailedFileStatus",
        pb::field(1, "fs_path", &DetailedFileStatus::fs_path),
        pb::field(2, "rel_path", &DetailedFileStatus::rel_path),
        pb::field(3, "state", &DetailedFileStatus::state),
        pb::field(4, "lock_owner", &DetailedFileStatus::lock_owner),
        pb::field(5, "locked_by_me", &DetailedFileStatus::locked_by_me),
        pb::field(6, "is_dehydrated", &DetailedFileStatus::is_dehydrated),
        pb::field(7, "changelist", &DetailedFileStatus::changelist),
        pb::field(8, "has_conflict", &DetailedFileStatus::has_conflict));
  }
  VESK_PB_MESSAGE(DetailedFileStatus)
};

struct QueryDetailedStatusResponse {
  // Separates "no such workspace" from "found, but no files to list", which an empty files list
  // cannot do alone. Branch and revision are given once for the whole answer, not per file.
  bool found = false;
  std::string branch{};
  std::uint64_t base_rev = 0;
  bool server_online = false;
  std::vector<DetailedFileStatus> files{};
  static constexpr auto pb_fields() {
    return pb::message<QueryDetailedStatusResponse>("QueryDetailedStatusResponse",
        pb::field(1, "found", &QueryDetailedStatusResponse::found),
        pb::field(2, "branch", &QueryDetailedStatusResponse::branch),
        pb::field(3, "base_rev", &QueryDetailedStatusResponse::base_rev),
        pb::field(4, "server_online", &QueryDetailedStatusResponse::server_online),
        pb::field(5, "files", &QueryDetailedStatusResponse::files));
  }
  VESK_PB_MESSAGE(QueryDetailedStatusResponse)
};

struct TeamPresenceEntry {
  // The user name is not a unique key: entries also carry a workspace id and a path, and the list
  // type allows several entries for one user.
  std::string username{};
  std::string workspace_id{};
  std::string repo_path{};
  std::string activity{};
  std::string avatar_hash{};
  std::int64_t updated_utc = 0;
  static constexpr auto pb_fields() {
    return pb::message<TeamPresenceEntry>("TeamPresenceEntry",
        pb::field(1, "username", &TeamPresenceEntry::username),
        pb::field(2, "workspace_id", &TeamPresenceEntry::workspace_id),
        pb::field(3, "repo_path", &TeamPresenceEntry::repo_path),
        pb::field(4, "activity", &TeamPresenceEntry::activity),
        pb::field(5, "avatar_hash", &TeamPresenceEntry::avatar_hash),
        pb::field(6, "updated_utc", &TeamPresenceEntry::updated_utc));
  }
  VESK_PB_MESSAGE(TeamPresenceEntry)
};

struct QueryTeamPresenceResponse {
  // Entries come as a plain list without a found flag, so an empty one does not say why it is
  // empty; ok and error in the envelope tell a failure apart.
  std::vector<TeamPresenceEntry> entries{};
  static constexpr auto pb_fields() {
    return pb::message<QueryTeamPresenceResponse>("QueryTeamPresenceResponse",
        pb::field(1, "entries", &QueryTeamPresenceResponse::entries));
  }
  VESK_PB_MESSAGE(QueryTeamPresenceResponse)
};

// The answer's payload: absent, or one kind (fields 4 to 12).
using IpcResponsePayload =
    std::variant<std::monostate, QueryOverlayBatchResponse, GetContextMenuResponse,
                 VfsControlResponse, AgentStatusResponse, PollNotificationsResponse,
                 QueryDirtyPathsResponse, QueryWorkspaceSummaryResponse,
                 QueryDetailedStatusResponse, QueryTeamPresenceResponse>;

// The numbering differs from the request's because ok and error take 2 and 3: vfs_control is field
// 4 in a request but field 6 here, while query_dirty_paths is 9 in both. Code must not carry a
// kind's number from one envelope to the other.
struct IpcResponse {
  std::uint64_t request_id = 0;
  // Starts false, so a response that nobody filled in reads as a failure. The type does not link
  // ok to the payload; a reader checks ok first and then still tests which alternative is held,
  // since a successful answer may hold std::monostate.
  bool ok = false;
  std::string error{};
  IpcResponsePayload payload{};
  std::uint32_t protocol_version = 0;
  std::string binary_version{};

  // Here alternative i has field number i + 3: AgentStatusResponse is alternative 4 and so field
  // 7. As in IpcRequest, the order of the pb::member entries has to follow the variant exactly.
  static constexpr auto pb_fields() {
    return pb::message<IpcResponse>("IpcResponse",
        pb::field(1, "request_id", &IpcResponse::request_id),
        pb::field(2, "ok", &IpcResponse::ok),
        pb::field(3, "error", &IpcResponse::error),
        pb::oneof("payload", &IpcResponse::payload,
                  pb::member(4, "query_overlays"), pb::member(5, "get_context_menu"),
                  pb::member(6, "vfs_control"), pb::member(7, "agent_status"),
                  pb::member(8, "poll_notifications"), pb::member(9, "query_dirty_paths"),
                  pb::member(10, "query_workspace_summary"),
                  pb::member(11, "query_detailed_status"),
                  pb::member(12, "query_team_presence")),
        pb::field(20, "protocol_version", &IpcResponse::protocol_version),
        pb::field(21, "binary_version", &IpcResponse::binary_version));
  }
  VESK_PB_MESSAGE(IpcResponse)
};

}  // namespace vesk_core::ipc

// Every message above; their codec is compiled once, in vesk-core src/ipc/codec.cpp.
#define VESK_IPC_MESSAGES(X) \
  X(vesk_core::ipc::QueryOverlaysRequest) \
  X(vesk_core::ipc::GetContextMenuRequest) \
  X(vesk_core::ipc::VfsControlRequest) \
  X(vesk_core::ipc::AgentStatusRequest) \
  X(vesk_core::ipc::PollNotificationsRequest) \
  X(vesk_core::ipc::PathFlagRequest) \
  X(vesk_core::ipc::NotifyPathsChangedRequest) \
  X(vesk_core::ipc::QueryDirtyPathsRequest) \
  X(vesk_core::ipc::QueryWorkspaceSummaryRequest) \
  X(vesk_core::ipc::QueryDetailedStatusRequest) \
  X(vesk_core::ipc::QueryTeamPresenceRequest) \
  X(vesk_core::ipc::IpcRequest) \
  X(vesk_core::ipc::PathOverlayInfo) \
  X(vesk_core::ipc::QueryOverlayBatchResponse) \
  X(vesk_core::ipc::ContextMenuAction) \
  X(vesk_core::ipc::GetContextMenuResponse) \
  X(vesk_core::ipc::VfsControlResponse) \
  X(vesk_core::ipc::WorkspaceMountInfo) \
  X(vesk_core::ipc::AgentStatusResponse) \
  X(vesk_core::ipc::AgentNotification) \
  X(vesk_core::ipc::PollNotificationsResponse) \
  X(vesk_core::ipc::QueryDirtyPathsResponse) \
  X(vesk_core::ipc::QueryWorkspaceSummaryResponse) \
  X(vesk_core::ipc::DetailedFileStatus) \
  X(vesk_core::ipc::QueryDetailedStatusResponse) \
  X(vesk_core::ipc::TeamPresenceEntry) \
  X(vesk_core::ipc::QueryTeamPresenceResponse) \
  X(vesk_core::ipc::IpcResponse)
// Applies the declaration macro to each listed type. It stands after the last struct and outside
// the namespace, which is why the list uses fully qualified names and all types are complete here.
// Another macro can be passed to the same list to generate something else per message, so a new
// message needs just one more entry in it.
VESK_IPC_MESSAGES(VESK_PB_EXTERN_CODEC)
