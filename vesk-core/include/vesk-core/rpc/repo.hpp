/*
 * Describes each request as a plain struct whose pb_fields() ties a field number and wire name to
 * a member; the shared codec works from that table, so the structs hold no encoding logic of their
 * own. A caller fills the members and sends the request, and the replies are mostly the types in
 * repo_responses.hpp. The snapshot reply is declared here and arrives as a stream of chunks.
 * Optional members keep "not given" apart from a real zero. The list macro at the end passes every
 * message to the codec declarations, so a new struct has to be added there as well.
 */
#pragma once
// Messages of RepoService (vesk.rpc.v1): its requests, and the tree snapshot
// answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

struct GetHeadRequest {
  std::string path{};
  std::string branch{};
  static constexpr auto pb_fields() {
    using M = GetHeadRequest;
    // The number identifies the field on the wire, so it must stay the same once peers use it,
    // while the order of the C++ members is free to change. In protobuf encoding, `path` as string
    // field 1 starts with tag byte 0x0A (1 << 3 | 2) and `branch` as field 2 with 0x12.
    return pb::message<M>("GetHeadRequest",
        pb::field(1, "path", &M::path),
        pb::field(2, "branch", &M::branch));
  }
  VESK_PB_MESSAGE(GetHeadRequest)
};

// `rev` unset asks the server's choice of revision.
struct GetNodeInfoRequest {
  // Revision 0 is the empty initial revision, a valid thing to ask for, so 0 cannot double as "no
  // choice". The optional keeps the two apart: nullopt leaves the revision open, while a held 0
  // names that revision.
  std::optional<std::uint64_t> rev{};
  std::string path{};
  static constexpr auto pb_fields() {
    using M = GetNodeInfoRequest;
    return pb::message<M>("GetNodeInfoRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "path", &M::path));
  }
  VESK_PB_MESSAGE(GetNodeInfoRequest)
};

struct GetFileManifestRequest {
  pb::Bytes manifest_hash{};
  bool option_flag = false;
  static constexpr auto pb_fields() {
    using M = GetFileManifestRequest;
    return pb::message<M>("GetFileManifestRequest",
        pb::field(1, "manifest_hash", &M::manifest_hash),
        pb::field(2, "option_flag", &M::option_flag));
  }
  VESK_PB_MESSAGE(GetFileManifestRequest)
};

// The answers are matched to the hashes by hash, not by position.
struct GetFileManifestsBatchRequest {
  // Hashes A, B may be answered as B, A, so callers index the reply with manifests_by_hash()
  // instead of pairing by position. That index keeps one manifest per hash, so listing a hash
  // twice gains nothing.
  std::vector<pb::Bytes> manifest_hashes{};
  bool option_flag = false;
  static constexpr auto pb_fields() {
    using M = GetFileManifestsBatchRequest;
    return pb::message<M>("GetFileManifestsBatchRequest",
        pb::field(1, "manifest_hashes", &M::manifest_hashes),
        pb::field(2, "option_flag", &M::option_flag));
  }
  VESK_PB_MESSAGE(GetFileManifestsBatchRequest)
};

// The reply is a stream of FileRangeChunk pieces joined in arrival order without relying on their
// own `offset`. The caller therefore has to remember the offset it asked for in order to place the
// bytes.
struct GetFileRangeRequest {
  std::optional<std::uint64_t> rev{};
  std::string path{};
  pb::Bytes manifest_hash{};
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  static constexpr auto pb_fields() {
    using M = GetFileRangeRequest;
    return pb::message<M>("GetFileRangeRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "path", &M::path),
        pb::field(3, "manifest_hash", &M::manifest_hash),
        pb::field(4, "offset", &M::offset),
        pb::field(5, "length", &M::length));
  }
  VESK_PB_MESSAGE(GetFileRangeRequest)
};

struct ListDirectoryRequest {
  std::optional<std::uint64_t> rev{};
  std::string path{};
  bool option_flag = false;
  std::uint32_t option_number = 0;
  static constexpr auto pb_fields() {
    using M = ListDirectoryRequest;
    return pb::message<M>("ListDirectoryRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "path", &M::path),
        pb::field(3, "option_flag", &M::option_flag),
        pb::field(4, "option_number", &M::option_number));
  }
  VESK_PB_MESSAGE(ListDirectoryRequest)
};

struct GetLogRequest {
  std::string path{};
  // Each bound can be left out on its own, and an omitted bound differs from one holding 0, which
  // names the initial revision.
  std::optional<std::uint64_t> from_rev{};
  std::optional<std::uint64_t> to_rev{};
  std::uint32_t limit = 0;
  bool include_details = false;
  std::string option_text{};
  static constexpr auto pb_fields() {
    using M = GetLogRequest;
    return pb::message<M>("GetLogRequest",
        pb::field(1, "path", &M::path),
        pb::field(2, "from_rev", &M::from_rev),
        pb::field(3, "to_rev", &M::to_rev),
        pb::field(4, "limit", &M::limit),
        pb::field(5, "include_details", &M::include_details),
        pb::field(6, "option_text", &M::option_text));
  }
  VESK_PB_MESSAGE(GetLogRequest)
};

struct DiffRevisionsRequest {
  std::string path{};
  // Both ends are plain numbers with no unset state. A request that fills only `to_rev` with 7
  // still names revision 0, the empty initial one, as its start.
  std::uint64_t from_rev = 0;
  std::uint64_t to_rev = 0;
  bool include_text_diff = false;
  static constexpr auto pb_fields() {
    using M = DiffRevisionsRequest;
    return pb::message<M>("DiffRevisionsRequest",
        pb::field(1, "path", &M::path),
        pb::field(2, "from_rev", &M::from_rev),
        pb::field(3, "to_rev", &M::to_rev),
        pb::field(4, "include_text_diff", &M::include_text_diff));
  }
  VESK_PB_MESSAGE(DiffRevisionsRequest)
};

struct BlameFileRequest {
  std::optional<std::uint64_t> rev{};
  std::string path{};
  static constexpr auto pb_fields() {
    using M = BlameFileRequest;
    return pb::message<M>("BlameFileRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "path", &M::path));
  }
  VESK_PB_MESSAGE(BlameFileRequest)
};

// `delete_` true deletes the property (then `value` is empty).
struct SetRevPropRequest {
  std::uint64_t rev = 0;
  std::string key{};
  pb::Bytes value{};
  // The trailing underscore is there because `delete` is a C++ keyword; the wire name below stays
  // "delete". A separate flag is needed because an empty `value` alone could equally mean a
  // property set to no bytes.
  bool delete_ = false;
  static constexpr auto pb_fields() {
    using M = SetRevPropRequest;
    return pb::message<M>("SetRevPropRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "key", &M::key),
        pb::field(3, "value", &M::value),
        pb::field(4, "delete", &M::delete_));
  }
  VESK_PB_MESSAGE(SetRevPropRequest)
};

struct StreamTreeSnapshotRequest {
  std::optional<std::uint64_t> rev{};
  std::string path{};
  std::vector<std::string> sparse_prefixes{};
  static constexpr auto pb_fields() {
    using M = StreamTreeSnapshotRequest;
    return pb::message<M>("StreamTreeSnapshotRequest",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "path", &M::path),
        pb::field(3, "sparse_prefixes", &M::sparse_prefixes));
  }
  VESK_PB_MESSAGE(StreamTreeSnapshotRequest)
};

struct StreamTreeDeltaRequest {
  std::uint64_t from_rev = 0;
  // The reply chunks carry `to_rev` as a plain number, so a caller that leaves it unset here reads
  // the end revision from the answer.
  std::optional<std::uint64_t> to_rev{};
  std::string branch{};
  std::vector<std::string> sparse_prefixes{};
  static constexpr auto pb_fields() {
    using M = StreamTreeDeltaRequest;
    return pb::message<M>("StreamTreeDeltaRequest",
        pb::field(1, "from_rev", &M::from_rev),
        pb::field(2, "to_rev", &M::to_rev),
        pb::field(3, "branch", &M::branch),
        pb::field(4, "sparse_prefixes", &M::sparse_prefixes));
  }
  VESK_PB_MESSAGE(StreamTreeDeltaRequest)
};

// ---- answers ----------------------------------------------------------------

// One message of the StreamTreeSnapshot answer stream.
struct TreeSnapshotChunk {
  std::uint64_t rev = 0;
  // One snapshot can be spread over several messages, so a reader adds up the entries of the whole
  // stream; a single chunk is not the full tree.
  std::vector<NodeEntry> entries{};
  bool is_last = false;
  static constexpr auto pb_fields() {
    using M = TreeSnapshotChunk;
    return pb::message<M>("TreeSnapshotChunk",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "entries", &M::entries),
        pb::field(3, "is_last", &M::is_last));
  }
  VESK_PB_MESSAGE(TreeSnapshotChunk)
};

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_REPO_MESSAGES(X) \
  X(vesk_core::rpc::GetHeadRequest) \
  X(vesk_core::rpc::GetNodeInfoRequest) \
  X(vesk_core::rpc::GetFileManifestRequest) \
  X(vesk_core::rpc::GetFileManifestsBatchRequest) \
  X(vesk_core::rpc::GetFileRangeRequest) \
  X(vesk_core::rpc::ListDirectoryRequest) \
  X(vesk_core::rpc::GetLogRequest) \
  X(vesk_core::rpc::DiffRevisionsRequest) \
  X(vesk_core::rpc::BlameFileRequest) \
  X(vesk_core::rpc::SetRevPropRequest) \
  X(vesk_core::rpc::StreamTreeSnapshotRequest) \
  X(vesk_core::rpc::StreamTreeDeltaRequest) \
  X(vesk_core::rpc::TreeSnapshotChunk)
// The expansion happens outside the namespace, which is why the list spells every type with its
// full qualification.
VESK_RPC_REPO_MESSAGES(VESK_PB_EXTERN_CODEC)
