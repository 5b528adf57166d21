#pragma once
// Answers of RefService (vesk.rpc.v1): resolved refs, branches, tags, the
// commit graph, merge bases and the trash bin, with their result texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/history_responses.hpp"

namespace vesk_core::rpc {

struct ResolveRefResponse {
  std::string resolved_kind{};
  std::string resolved_name{};
  std::uint64_t rev = 0;
  pb::Bytes root_node_rev_id{};
  static constexpr auto pb_fields() {
    using M = ResolveRefResponse;
    return pb::message<M>("ResolveRefResponse",
        pb::field(1, "resolved_kind", &M::resolved_kind),
        pb::field(2, "resolved_name", &M::resolved_name),
        pb::field(3, "rev", &M::rev),
        pb::field(4, "root_node_rev_id", &M::root_node_rev_id));
  }
  VESK_PB_MESSAGE(ResolveRefResponse)
};

// One branch; the answer of CreateBranch and an element of the commit graph.
// An absent `protection` means unprotected.
struct BranchInfo {
  std::string name{};
  std::uint64_t head_rev = 0;
  pb::Bytes head_root_node_rev_id{};
  std::string description{};
  bool is_default = false;
  std::optional<BranchProtectionRule> protection{};
  std::string created_by{};
  std::int64_t created_at_utc = 0;
  std::int64_t updated_at_utc = 0;
  static constexpr auto pb_fields() {
    using M = BranchInfo;
    return pb::message<M>("BranchInfo",
        pb::field(1, "name", &M::name),
        pb::field(2, "head_rev", &M::head_rev),
        pb::field(3, "head_root_node_rev_id", &M::head_root_node_rev_id),
        pb::field(4, "description", &M::description),
        pb::field(5, "is_default", &M::is_default),
        pb::field(6, "protection", &M::protection),
        pb::field(7, "created_by", &M::created_by),
        pb::field(8, "created_at_utc", &M::created_at_utc),
        pb::field(9, "updated_at_utc", &M::updated_at_utc));
  }
  VESK_PB_MESSAGE(BranchInfo)
};

struct DeleteRefResponse {
  bool deleted = false;
  std::string trash_id{};
  static constexpr auto pb_fields() {
    using M = DeleteRefResponse;
    return pb::message<M>("DeleteRefResponse",
        pb::field(1, "deleted", &M::deleted),
        pb::field(2, "trash_id", &M::trash_id));
  }
  VESK_PB_MESSAGE(DeleteRefResponse)
};

struct TagInfo {
  std::string name{};
  std::uint64_t target_rev = 0;
  std::string message{};
  std::string tagger{};
  std::int64_t created_at_utc = 0;
  bool immutable = false;
  static constexpr auto pb_fields() {
    using M = TagInfo;
    return pb::message<M>("TagInfo",
        pb::field(1, "name", &M::name),
        pb::field(2, "target_rev", &M::target_rev),
        pb::field(3, "message", &M::message),
        pb::field(4, "tagger", &M::tagger),
        pb::field(5, "created_at_utc", &M::created_at_utc),
        pb::field(6, "immutable", &M::immutable));
  }
  VESK_PB_MESSAGE(TagInfo)
};

struct GetCommitGraphResponse {
  std::string default_branch{};
  std::vector<BranchInfo> branches{};
  std::vector<TagInfo> tags{};
  std::vector<RevisionInfo> revisions{};
  static constexpr auto pb_fields() {
    using M = GetCommitGraphResponse;
    return pb::message<M>("GetCommitGraphResponse",
        pb::field(1, "default_branch", &M::default_branch),
        pb::field(2, "branches", &M::branches),
        pb::field(3, "tags", &M::tags),
        pb::field(4, "revisions", &M::revisions));
  }
  VESK_PB_MESSAGE(GetCommitGraphResponse)
};

// `base_rev` is meaningful only when `found` is true.
struct FindMergeBaseResponse {
  bool found = false;
  std::uint64_t base_rev = 0;
  std::uint64_t rev_a = 0;
  std::uint64_t rev_b = 0;
  static constexpr auto pb_fields() {
    using M = FindMergeBaseResponse;
    return pb::message<M>("FindMergeBaseResponse",
        pb::field(1, "found", &M::found),
        pb::field(2, "base_rev", &M::base_rev),
        pb::field(3, "rev_a", &M::rev_a),
        pb::field(4, "rev_b", &M::rev_b));
  }
  VESK_PB_MESSAGE(FindMergeBaseResponse)
};

struct TrashRefInfo {
  std::string trash_id{};
  std::string kind{};
  std::string name{};
  std::uint64_t target_rev = 0;
  std::string deleted_by{};
  std::int64_t deleted_at_utc = 0;
  std::int64_t expires_at_utc = 0;
  static constexpr auto pb_fields() {
    using M = TrashRefInfo;
    return pb::message<M>("TrashRefInfo",
        pb::field(1, "trash_id", &M::trash_id),
        pb::field(2, "kind", &M::kind),
        pb::field(3, "name", &M::name),
        pb::field(4, "target_rev", &M::target_rev),
        pb::field(5, "deleted_by", &M::deleted_by),
        pb::field(6, "deleted_at_utc", &M::deleted_at_utc),
        pb::field(7, "expires_at_utc", &M::expires_at_utc));
  }
  VESK_PB_MESSAGE(TrashRefInfo)
};

struct ListTrashRefsResponse {
  std::vector<TrashRefInfo> items{};
  static constexpr auto pb_fields() {
    using M = ListTrashRefsResponse;
    return pb::message<M>("ListTrashRefsResponse",
        pb::field(1, "items", &M::items));
  }
  VESK_PB_MESSAGE(ListTrashRefsResponse)
};

struct RestoreTrashRefResponse {
  bool restored = false;
  std::string kind{};
  std::string name{};
  std::uint64_t target_rev = 0;
  static constexpr auto pb_fields() {
    using M = RestoreTrashRefResponse;
    return pb::message<M>("RestoreTrashRefResponse",
        pb::field(1, "restored", &M::restored),
        pb::field(2, "kind", &M::kind),
        pb::field(3, "name", &M::name),
        pb::field(4, "target_rev", &M::target_rev));
  }
  VESK_PB_MESSAGE(RestoreTrashRefResponse)
};

// ---- reading rules ----------------------------------------------------------

// A resolved ref is a branch only when its kind is exactly "branch".
bool resolves_to_branch(const ResolveRefResponse& response);

// The branch's protection, or the all-default rule when the server sent none.
BranchProtectionRule effective_protection(const BranchInfo& branch);

// A branch is the workspace's current one when the names match byte for byte.
bool is_current_branch(const BranchInfo& branch, std::string_view workspace_branch_name);

// The base a merge uses: `base_rev` when found, else revision 0 (the empty
// initial revision). The merge preview takes `base_rev` as it comes.
std::uint64_t merge_base_or_initial(const FindMergeBaseResponse& response);

// "Created branch `{}` at r{}" and "Branch created at r{}".
std::string created_branch_text(const BranchInfo& branch);
std::string branch_created_at_text(const BranchInfo& branch);
// "Moved branch `{}` to Trash Bin (id: {})".
std::string moved_branch_to_trash_text(std::string_view branch_name, const DeleteRefResponse& response);
// "Created tag `{}` -> r{}".
std::string created_tag_text(const TagInfo& tag);
// "Restored {} `{}` at r{}".
std::string restored_ref_text(const RestoreTrashRefResponse& response);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_REF_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::ResolveRefResponse) \
  X(vesk_core::rpc::BranchInfo) \
  X(vesk_core::rpc::DeleteRefResponse) \
  X(vesk_core::rpc::TagInfo) \
  X(vesk_core::rpc::GetCommitGraphResponse) \
  X(vesk_core::rpc::FindMergeBaseResponse) \
  X(vesk_core::rpc::TrashRefInfo) \
  X(vesk_core::rpc::ListTrashRefsResponse) \
  X(vesk_core::rpc::RestoreTrashRefResponse)
VESK_RPC_REF_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
