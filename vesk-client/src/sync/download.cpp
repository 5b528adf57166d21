/*
 * Fetches chunks by hash from the server and puts them into the local store. download_chunks
 * removes repeated hashes and splits the rest with download_parts, then awaits a single
 * stream_part or runs four at once, each inside run_part. A stream sends its hashes in bounded
 * requests, checks that each frame was asked for, and hands batches to store_chunks_blocking,
 * which verifies a whole batch before inserting it. Parallel parts share one atomic flag, which
 * tells a part's real failure apart from the cancellations that follow from it. The store is
 * flushed once, after the last part has succeeded.
 */
#include "vesk-client/sync/download.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "vesk-cdc/compress.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/transport/server_error.hpp"

namespace vesk_client::sync {

namespace {

using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::rpc::ReceivedChunk;

// Carries a part's failure through the parallel wait, which cancels the
// other parts only for an exception; caught again in download_chunks.
struct PartFailed {
  CoreError error;
};

// The spans point into the payloads of the batch, so the batch must outlive the returned views and
// stay unmodified while they are in use.
std::vector<vesk_cdc::compress::ReceivedFrame> frame_views(const std::vector<ReceivedChunk>& batch) {
  std::vector<vesk_cdc::compress::ReceivedFrame> views;
  views.reserve(batch.size());
  for (const ReceivedChunk& c : batch) {
    views.push_back({c.hash, c.raw_len, c.compression == vesk_core::hash::Compression::Zstd, c.payload.span()});
  }
  return views;
}

runtime::Task<CoreResult<void>> stream_part(DownloadTarget target, transport::ServerClient client,
                                            std::vector<Blake3Hash> hashes,
                                            std::shared_ptr<std::atomic<bool>> abandoned);

runtime::Task<void> run_part(DownloadTarget target, transport::ServerClient client, std::vector<Blake3Hash> hashes,
                             std::shared_ptr<std::atomic<bool>> abandoned) {
  CoreResult<void> r;
  try {
    r = co_await stream_part(target, std::move(client), std::move(hashes), abandoned);
  } catch (const asio::system_error& e) {
    // Cancelled because another part failed: that failure is the download's.
    if (e.code() == asio::error::operation_aborted && abandoned->load()) co_return;
    // An abort while the flag is unset was not caused by a part's reported failure, for example
    // when the caller cancels the download, so it has to travel on.
    throw;
  }
  if (!r) {
    // Set before the throw: the throw makes the parallel wait cancel the other parts, and they
    // read the flag to decide whether their abort may be swallowed.
    abandoned->store(true);
    throw PartFailed{std::move(r.error())};
  }
}

runtime::Task<CoreResult<void>> stream_part(DownloadTarget target, transport::ServerClient client,
                                            std::vector<Blake3Hash> hashes,
                                            std::shared_ptr<std::atomic<bool>> abandoned) {
  // Calls running at the same time each take their own copy of a client.
  rpc::TransferServiceClient transfer = client.services().transfer;
  // Spans all requests of this call, while awaited covers one request. It only picks the error
  // text: a hash from the first request that turns up again in the second is reported as repeated,
  // not as unrequested.
  std::unordered_set<Blake3Hash> received;
  for (std::size_t start = 0; start < hashes.size(); start += kHashesPerDownloadRequest) {
    const std::size_t end = std::min(hashes.size(), start + kHashesPerDownloadRequest);
    vesk_core::rpc::DownloadChunksRequest request;
    request.option_flag = true;
    request.chunk_hashes.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      request.chunk_hashes.push_back(vesk_core::pb::Bytes::of(hashes[i]));
    }
    auto stream = co_await transfer.download_chunks(request);
    if (!stream) co_return vesk_core::fail(transport::classify_server_error(std::move(stream.error())));

    // The stream is done once every hash it was asked for came; a frame for
    // a hash it was not asked for, or for one already received, is refused.
    std::unordered_set<Blake3Hash> awaited(hashes.begin() + static_cast<std::ptrdiff_t>(start),
                                           hashes.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<ReceivedChunk> batch;
    std::uint64_t pending = 0;
    while (!awaited.empty()) {
      // Another part failed: this one's stream is dropped unread.
      if (abandoned && abandoned->load()) co_return CoreResult<void>{};
      auto message = co_await stream->message();
      if (!message) co_return vesk_core::fail(transport::classify_server_error(std::move(message.error())));
      if (!*message) break;
      auto chunk = vesk_core::rpc::check_downloaded_frame(**message);
      if (!chunk) co_return vesk_core::fail(std::move(chunk.error()));
      // The erase is both the membership test and the mark that this hash has come, so a second
      // frame for the same hash finds nothing to erase.
      if (awaited.erase(chunk->hash) == 0) {
        const std::string hex = chunk->hash.to_hex();
        co_return vesk_core::fail(received.contains(chunk->hash)
                                      ? CoreError::integrity_mismatch(fmt::format(kChunkOnceText, hex),
                                                                      fmt::format(kChunkAgainText, hex))
                                      : CoreError::integrity_mismatch(kRequestedChunkText,
                                                                      fmt::format(kUnrequestedChunkText, hex)));
      }
      received.insert(chunk->hash);
      // The limiter is charged with the payload size as received, not with raw_len. The frame is
      // already in memory here, so waiting holds back the next read of the stream.
      co_await target.limiter.acquire(chunk->payload.size());
      pending += chunk->payload.size();
      batch.push_back(std::move(*chunk));
      if (pending >= kDownloadBatchBytes) {
        // The exchange leaves an empty batch behind for the following frames; pending is reset
        // along with it. A batch can pass the byte limit by part of its last frame, since the size
        // is tested after adding.
        auto stored = co_await store_chunks_blocking(target, std::exchange(batch, {}));
        if (!stored) co_return stored;
        pending = 0;
      }
    }
    if (!batch.empty()) {
      auto stored = co_await store_chunks_blocking(target, std::move(batch));
      if (!stored) co_return stored;
    }
  }
  co_return CoreResult<void>{};
}

}  // namespace

std::vector<std::vector<Blake3Hash>> download_parts(std::span<const Blake3Hash> hashes) {
  // Repeats must go before the split: the same hash in two parts would be fetched twice, and
  // within one request it is awaited once, so a second frame for it would be refused. The input
  // order is lost.
  std::unordered_set<Blake3Hash> distinct(hashes.begin(), hashes.end());
  std::vector<Blake3Hash> all(distinct.begin(), distinct.end());
  std::vector<std::vector<Blake3Hash>> parts;
  if (all.empty()) return parts;
  if (all.size() < kParallelDownloadThreshold) {
    parts.push_back(std::move(all));
    return parts;
  }
  // Rounded up so that the remainder does not open an extra part. With 10 hashes and 4 parts this
  // gives 3 per part, split as 3, 3, 3 and 1; rounding down would give 2 per part and five parts.
  const std::size_t per_part = (all.size() + kDownloadParts - 1) / kDownloadParts;
  for (std::size_t start = 0; start < all.size(); start += per_part) {
    const std::size_t end = std::min(all.size(), start + per_part);
    parts.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return parts;
}

// One stream without the splitting, the removal of repeats or the final flush of download_chunks,
// so the hashes passed in should be distinct. The null flag means there are no sibling parts to
// watch.
runtime::Task<CoreResult<void>> download_chunk_stream(DownloadTarget target, transport::ServerClient client,
                                                      std::vector<Blake3Hash> hashes) {
  return stream_part(target, std::move(client), std::move(hashes), nullptr);
}

runtime::Task<CoreResult<void>> download_chunks(DownloadTarget target, transport::ServerClient client,
                                                std::vector<Blake3Hash> hashes) {
  auto parts = download_parts(hashes);
  if (parts.empty()) co_return CoreResult<void>{};
  if (parts.size() == 1) {
    auto r = co_await stream_part(target, client, std::move(parts[0]), nullptr);
    if (!r) co_return r;
  } else {
    using namespace asio::experimental::awaitable_operators;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // Each part owns its own copy of the client (one shared connection).
    auto p0 = run_part(target, client, std::move(parts[0]), abandoned);
    auto p1 = run_part(target, client, std::move(parts[1]), abandoned);
    auto p2 = run_part(target, client, std::move(parts[2]), abandoned);
    auto p3 = run_part(target, client, std::move(parts[3]), abandoned);
    std::optional<CoreError> failed;
    try {
      co_await runtime::on_strand(std::move(p0) && std::move(p1) && std::move(p2) && std::move(p3));
    } catch (const PartFailed& e) {
      failed = e.error;
    } catch (const asio::multiple_exceptions& e) {
      // Two parts failed on their own at once: either failure is the
      // download's.
      try {
        // Rethrown inside its own try so that a PartFailed can be unwrapped into a plain error; an
        // exception of another type leaves the coroutine as it is.
        std::rethrow_exception(e.first_exception());
      } catch (const PartFailed& first) {
        failed = first.error;
      }
    }
    if (failed) co_return vesk_core::fail(std::move(*failed));
  }
  co_return target.store.flush();
}

runtime::Task<CoreResult<void>> download_chunks(runtime::Runtime& runtime, transport::ServerClient client,
                                                vesk_cas::store::CasStore& store, std::vector<Blake3Hash> hashes) {
  const auto seam = vesk_oplog::backup::chunk_store_of(store);
  // Awaited here instead of returning the inner task, which keeps seam alive in this frame until
  // the download ends. The store is held by reference and must outlive the task too.
  co_return co_await download_chunks(DownloadTarget{runtime, seam, prefs::bandwidth_caps()}, std::move(client),
                                     std::move(hashes));
}

runtime::Task<CoreResult<void>> store_chunks_blocking(DownloadTarget target, std::vector<ReceivedChunk> batch) {
  if (batch.empty()) co_return CoreResult<void>{};
  // The views refer to the received message buffers, which the batch keeps
  // alive until the insert below is done.
  auto views = frame_views(batch);
  // The job copies the views, not the bytes, because the same views are needed again for the
  // insert.
  auto job = [views] { return vesk_cdc::compress::decode_and_verify_frames(views); };
  auto verified = co_await target.runtime.run_blocking(std::move(job));
  // Two layers of failure: the outer one means the blocking task itself did not complete, the
  // inner one that a frame did not decode or verify. Either way nothing of this batch is inserted.
  if (!verified) {
    co_return vesk_core::fail(CoreError::network(fmt::format(fmt::runtime(kVerificationTaskFailed), verified.error())));
  }
  if (!*verified) co_return vesk_core::fail(std::move(verified->error()));
  co_return target.store.insert_frames(views);
}

}  // namespace vesk_client::sync
