#pragma once
// Chunk batch upload, the reading side: the chunks the server wants are read
// back from the working files in file order, one file open at a time, in
// read groups of about 32 MiB; each group is hashed again and compressed on
// the data-parallel pool and cut into batches of at most 4 MiB of payload.
//
//   for (const auto& group : plan_upload_reads(chunks))
//     auto batches = prepare_upload_group(files, group, session_id);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>
#include <optional>
#include <string>

#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/transfer.hpp"

namespace vesk_client::sync {

// Raw bytes a read group collects; the chunk that reaches the mark is still taken.
inline constexpr std::uint64_t kUploadReadGroupBytes = 33'554'432;
// Batches queued between a reader and its stream.
inline constexpr std::size_t kUploadQueueBatches = 8;

// One chunk to upload, located by file and offset.
struct UploadChunkRef {
  vesk_core::hash::Blake3Hash chunk_hash{};
  std::uint64_t file_index = 0;  // into the push's shared file list
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool skip_compression = false;  // an already-compressed format: sent raw
};

// The local files of one push, shared read-only by every stream and reader.
using UploadFileList = std::shared_ptr<const std::vector<std::filesystem::path>>;

// True when the path's extension (after the last '.' of its file name, ASCII
// case-insensitive, whole) names an already-compressed format.
[[nodiscard]] bool skip_compression_for(std::string_view path);

// One read of a group; `opens_file` when it is the first read of its file in
// the group (the file read before it is closed first).
struct UploadRead {
  UploadChunkRef chunk;
  bool opens_file = false;
};

// The chunks sorted by (file, offset) and cut into read groups: a group takes
// chunks while it is empty or holds fewer than kUploadReadGroupBytes raw bytes.
[[nodiscard]] std::vector<std::vector<UploadRead>> plan_upload_reads(std::vector<UploadChunkRef> chunks);

// Reads, re-hashes and compresses one group and cuts it into batches of the
// session. A file that cannot be opened or read (also one now shorter than a
// chunk's end) fails with Io; a chunk whose bytes no longer hash to its
// recorded hash fails with IntegrityMismatch (recorded, then actual), so no
// chunk is ever sent under a hash its bytes do not have.
[[nodiscard]] vesk_core::CoreResult<std::vector<vesk_core::rpc::UploadChunkBatchRequest>> prepare_upload_group(
    std::span<const std::filesystem::path> files, std::span<const UploadRead> group,
    std::string_view upload_session_id);

inline constexpr std::string_view kUploadReaderPanicked = "Upload chunk reader panicked: {}";

// The link between a reader and its stream: batches, then nothing at the end.
// Closing it (the stream is gone) makes the reader's next send fail.
using UploadBatchChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, std::optional<vesk_core::rpc::UploadChunkBatchRequest>)>;

// The blocking reader of one stream: every chunk read in plan order, batched,
// paced by the upload limiter and sent into the channel, then the end mark.
// A send that fails because the stream is gone ends it quietly.
[[nodiscard]] vesk_core::CoreResult<void> upload_chunk_reader(std::vector<UploadChunkRef> chunks,
                                                              std::string upload_session_id, UploadFileList files,
                                                              UploadBatchChannel& sender);

// One UploadChunkBatch stream fed by a reader on the blocking pool. A reader
// error wins over the call's; otherwise the call's classified failure.
runtime::Task<vesk_core::CoreResult<void>> upload_chunks(runtime::Runtime& runtime, rpc::TransferServiceClient transfer,
                                                         std::string upload_session_id, UploadFileList files,
                                                         std::vector<UploadChunkRef> chunks);

}  // namespace vesk_client::sync
