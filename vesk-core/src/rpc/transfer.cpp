#include "vesk-core/rpc/transfer.hpp"

namespace vesk_core::rpc {

std::vector<UploadChunkBatchRequest> split_upload_batches(std::string_view upload_session_id,
                                                          std::vector<UploadChunk> chunks) {
  std::vector<UploadChunkBatchRequest> batches;
  UploadChunkBatchRequest batch;
  std::size_t batch_bytes = 0;
  auto close = [&] {
    batch.upload_session_id = std::string(upload_session_id);
    batches.push_back(std::move(batch));
    batch = {};
    batch_bytes = 0;
  };
  for (UploadChunk& chunk : chunks) {
    const std::size_t size = chunk.payload.size();
    // Compared as "size > limit - held" so a huge payload cannot overflow the sum.
    if (!batch.chunks.empty() &&
        (batch_bytes > kUploadBatchPayloadLimit || size > kUploadBatchPayloadLimit - batch_bytes))
      close();
    batch_bytes += size;
    batch.chunks.push_back(std::move(chunk));
  }
  if (!batch.chunks.empty()) close();
  return batches;
}

}  // namespace vesk_core::rpc
