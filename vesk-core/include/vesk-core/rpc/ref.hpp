/*
 * Carries the data of calls that resolve names, create and delete branches, create tags, read the
 * commit graph, find a merge base, and list or restore trashed refs. Optional members mark values
 * a caller may leave out, so absence is not confused with zero or with a default record. The
 * structs neither validate nor interpret what they hold; pb_fields() maps them to the wire, and
 * the list at the end hands each one to the codec macro.
 */
#pragma once
// Request messages of RefService (vesk.rpc.v1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// A branch name, or "r" and a revision number.
struct ResolveRefRequest {
  std::string ref_name{};
  static constexpr auto pb_fields() {
    using M = ResolveRefRequest;
    return pb::message<M>("ResolveRefRequest",
        pb::field(1, "ref_name", &M::ref_name));
  }
  VESK_PB_MESSAGE(ResolveRefRequest)
};

struct CreateBranchRequest {
  std::string name{};
  std::string source_branch{};
  // Unset means no revision was named, which differs from naming revision 0.
  std::optional<std::uint64_t> source_rev{};
  std::string description{};
  // An unset rule is not the same as a present one whose flags are all false and whose writer list
  // is empty. Assigning a default BranchProtectionRule therefore changes the request.
  std::optional<BranchProtectionRule> protection{};
  static constexpr auto pb_fields() {
    using M = CreateBranchRequest;
    return pb::message<M>("CreateBranchRequest",
        pb::field(1, "name", &M::name),
        pb::field(2, "source_branch", &M::source_branch),
        pb::field(3, "source_rev", &M::source_rev),
        pb::field(4, "description", &M::description),
        pb::field(5, "protection", &M::protection));
  }
  VESK_PB_MESSAGE(CreateBranchRequest)
};

struct DeleteBranchRequest {
  std::string name{};
  bool option_flag = false;
  static constexpr auto pb_fields() {
    using M = DeleteBranchRequest;
    return pb::message<M>("DeleteBranchRequest",
        pb::field(1, "name", &M::name),
        pb::field(2, "option_flag", &M::option_flag));
  }
  VESK_PB_MESSAGE(DeleteBranchRequest)
};

struct CreateTagRequest {
  std::string name{};
  std::string branch{};
  // Optional like CreateBranchRequest.source_rev: leave it unset instead of writing 0 when no
  // revision is meant.
  std::optional<std::uint64_t> target_rev{};
  std::string message{};
  bool immutable = false;
  static constexpr auto pb_fields() {
    using M = CreateTagRequest;
    return pb::message<M>("CreateTagRequest",
        pb::field(1, "name", &M::name),
        pb::field(2, "branch", &M::branch),
        pb::field(3, "target_rev", &M::target_rev),
        pb::field(4, "message", &M::message),
        pb::field(5, "immutable", &M::immutable));
  }
  VESK_PB_MESSAGE(CreateTagRequest)
};

struct GetCommitGraphRequest {
  std::string option_text{};
  std::uint32_t limit = 0;
  static constexpr auto pb_fields() {
    using M = GetCommitGraphRequest;
    return pb::message<M>("GetCommitGraphRequest",
        pb::field(1, "option_text", &M::option_text),
        pb::field(2, "limit", &M::limit));
  }
  VESK_PB_MESSAGE(GetCommitGraphRequest)
};

struct FindMergeBaseRequest {
  std::string ref_a{};
  std::string ref_b{};
  // Each side has a name and an optional revision. The struct allows both to be filled and does
  // not say which one wins.
  std::optional<std::uint64_t> rev_a{};
  std::optional<std::uint64_t> rev_b{};
  // Numbers are grouped by kind, not by side: side a is fields 1 and 3, side b is fields 2 and 4.
  // Keep that pairing in mind when editing, since swapping only 1 and 2 would join the name of one
  // side to the revision of the other.
  static constexpr auto pb_fields() {
    using M = FindMergeBaseRequest;
    return pb::message<M>("FindMergeBaseRequest",
        pb::field(1, "ref_a", &M::ref_a),
        pb::field(2, "ref_b", &M::ref_b),
        pb::field(3, "rev_a", &M::rev_a),
        pb::field(4, "rev_b", &M::rev_b));
  }
  VESK_PB_MESSAGE(FindMergeBaseRequest)
};

// No fields; encodes to nothing.
struct ListTrashRefsRequest {
  static constexpr auto pb_fields() {
    // With no members to point at, the message is built from its name alone and the type is given
    // directly, without the M alias. The empty struct still needs this function and its list
    // entry, like the others.
    return pb::message<ListTrashRefsRequest>("ListTrashRefsRequest");
  }
  VESK_PB_MESSAGE(ListTrashRefsRequest)
};

struct RestoreTrashRefRequest {
  std::string trash_id{};
  std::string option_text{};
  static constexpr auto pb_fields() {
    using M = RestoreTrashRefRequest;
    return pb::message<M>("RestoreTrashRefRequest",
        pb::field(1, "trash_id", &M::trash_id),
        pb::field(2, "option_text", &M::option_text));
  }
  VESK_PB_MESSAGE(RestoreTrashRefRequest)
};
}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_REF_MESSAGES(X) \
  X(vesk_core::rpc::ResolveRefRequest) \
  X(vesk_core::rpc::CreateBranchRequest) \
  X(vesk_core::rpc::DeleteBranchRequest) \
  X(vesk_core::rpc::CreateTagRequest) \
  X(vesk_core::rpc::GetCommitGraphRequest) \
  X(vesk_core::rpc::FindMergeBaseRequest) \
  X(vesk_core::rpc::ListTrashRefsRequest) \
  X(vesk_core::rpc::RestoreTrashRefRequest)
// Stands outside the namespace, which is why the list spells each type with its full
// qualification. BranchProtectionRule, nested above, is listed in common.hpp.
VESK_RPC_REF_MESSAGES(VESK_PB_EXTERN_CODEC)
