#pragma once
// Request messages of TransferService (vesk.rpc.v1): the have/want offer,
// the client-streamed upload batches, the chunk download and the commit that
// closes an upload session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// The answer's want bitmap follows the order of `chunk_hashes`.
struct NegotiateHaveWantRequest {
  std::string upload_session_id{};
  std::vector<pb::Bytes> chunk_hashes{};
  std::vector<FileManifest> manifests{};
  static constexpr auto pb_fields() {
    using M = NegotiateHaveWantRequest;
    return pb::message<M>("NegotiateHaveWantRequest",
        pb::field(1, "upload_session_id", &M::upload_session_id),
        pb::field(2, "chunk_hashes", &M::chunk_hashes),
        pb::field(3, "manifests", &M::manifests));
  }
  VESK_PB_MESSAGE(NegotiateHaveWantRequest)
};

// One chunk inside an upload batch; `comp_type` 0 raw, 1 zstd.
struct UploadChunk {
  pb::Bytes chunk_hash{};
  std::uint32_t comp_type = 0;
  std::uint32_t raw_len = 0;
  pb::Bytes payload{};
  static constexpr auto pb_fields() {
    using M = UploadChunk;
    return pb::message<M>("UploadChunk",
        pb::field(1, "chunk_hash", &M::chunk_hash),
        pb::field(2, "comp_type", &M::comp_type),
        pb::field(3, "raw_len", &M::raw_len),
        pb::field(4, "payload", &M::payload));
  }
  VESK_PB_MESSAGE(UploadChunk)
};

// One message of the client-streamed upload.
struct UploadChunkBatchRequest {
  std::string upload_session_id{};
  std::vector<UploadChunk> chunks{};
  static constexpr auto pb_fields() {
    using M = UploadChunkBatchRequest;
    return pb::message<M>("UploadChunkBatchRequest",
        pb::field(1, "upload_session_id", &M::upload_session_id),
        pb::field(2, "chunks", &M::chunks));
  }
  VESK_PB_MESSAGE(UploadChunkBatchRequest)
};

struct DownloadChunksRequest {
  std::vector<pb::Bytes> chunk_hashes{};
  bool option_flag = false;
  static constexpr auto pb_fields() {
    using M = DownloadChunksRequest;
    return pb::message<M>("DownloadChunksRequest",
        pb::field(1, "chunk_hashes", &M::chunk_hashes),
        pb::field(2, "option_flag", &M::option_flag));
  }
  VESK_PB_MESSAGE(DownloadChunksRequest)
};

// `commit_mode` 0 makes a new revision, 1 amends the head.
struct CommitSessionRequest {
  std::string upload_session_id{};
  std::uint64_t base_rev = 0;
  std::string message{};
  std::vector<TreeMutation> mutations{};
  std::vector<FileManifest> manifests{};
  std::vector<std::string> lock_tokens{};
  bool keep_locks = false;
  std::string workspace_id{};
  std::int32_t commit_mode = 0;
  std::optional<pb::Bytes> base_root_node_rev_id{};
  bool option_flag = false;
  bool keep_message = false;
  std::string branch{};
  std::vector<std::uint64_t> extra_parent_revs{};
  static constexpr auto pb_fields() {
    using M = CommitSessionRequest;
    return pb::message<M>("CommitSessionRequest",
        pb::field(1, "upload_session_id", &M::upload_session_id),
        pb::field(2, "base_rev", &M::base_rev),
        pb::field(3, "message", &M::message),
        pb::field(4, "mutations", &M::mutations),
        pb::field(5, "manifests", &M::manifests),
        pb::field(6, "lock_tokens", &M::lock_tokens),
        pb::field(7, "keep_locks", &M::keep_locks),
        pb::field(8, "workspace_id", &M::workspace_id),
        pb::field(9, "commit_mode", &M::commit_mode),
        pb::field(10, "base_root_node_rev_id", &M::base_root_node_rev_id),
        pb::field(11, "option_flag", &M::option_flag),
        pb::field(12, "keep_message", &M::keep_message),
        pb::field(13, "branch", &M::branch),
        pb::field(14, "extra_parent_revs", &M::extra_parent_revs));
  }
  VESK_PB_MESSAGE(CommitSessionRequest)
};
// Payload bytes one upload batch may hold; only a single chunk larger than
// this makes a larger batch.
inline constexpr std::size_t kUploadBatchPayloadLimit = 4 * 1024 * 1024;

// Cuts the chunks, in order, into upload batches of the given session: a
// chunk starts a new batch when adding its payload to a non-empty batch
// would pass upload_batch_payload_limit. No payload is copied.
std::vector<UploadChunkBatchRequest> split_upload_batches(std::string_view upload_session_id,
                                                          std::vector<UploadChunk> chunks);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_TRANSFER_MESSAGES(X) \
  X(vesk_core::rpc::NegotiateHaveWantRequest) \
  X(vesk_core::rpc::UploadChunk) \
  X(vesk_core::rpc::UploadChunkBatchRequest) \
  X(vesk_core::rpc::DownloadChunksRequest) \
  X(vesk_core::rpc::CommitSessionRequest)
VESK_RPC_TRANSFER_MESSAGES(VESK_PB_EXTERN_CODEC)
