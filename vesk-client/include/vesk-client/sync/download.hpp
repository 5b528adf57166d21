#pragma once
// Chunk download: brings chunks the local store lacks from the server's
// DownloadChunks stream into the store, paced by the download limit,
// verified on the blocking pool in batches, and flushed at the end. Nothing
// is retried: the first failure ends the whole download.
//
//   auto r = co_await download_chunks(rt, client, store, hashes);

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/rate_limiter.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"
#include "vesk-oplog/backup.hpp"

namespace vesk_client::sync {

// From this many distinct hashes on, the download runs in parallel parts.
inline constexpr std::size_t kParallelDownloadThreshold = 64;
inline constexpr std::size_t kDownloadParts = 4;
inline constexpr std::size_t kHashesPerDownloadRequest = 16'384;
// Pending payload bytes at which a batch is verified and stored mid-stream.
inline constexpr std::uint64_t kDownloadBatchBytes = 33'554'432;

inline constexpr std::string_view kVerificationTaskFailed = "Chunk verification task failed: {}";
// The two sides of the IntegrityMismatch of a frame the stream must not carry.
inline constexpr const char* kRequestedChunkText = "a requested chunk";
inline constexpr const char* kUnrequestedChunkText = "unrequested chunk {}";
inline constexpr const char* kChunkOnceText = "chunk {} once";
inline constexpr const char* kChunkAgainText = "chunk {} again";

// What a download needs besides the server: the blocking pool for
// verification, the store (the CasStore's operations, or a test's seam) and
// the limiter it paces itself on (the process-wide download limiter).
struct DownloadTarget {
  runtime::Runtime& runtime;
  const vesk_oplog::backup::BackupChunkStore& store;
  RateLimiter& limiter;
};

// The distinct hashes cut into the parts that run at once: one part below the
// threshold, else parts of ceil(n / 4) hashes, the last taking what is left.
std::vector<std::vector<vesk_core::hash::Blake3Hash>> download_parts(std::span<const vesk_core::hash::Blake3Hash> hashes);

// Every requested chunk the server sent, verified and inserted, then the store
// flushed. An empty list sends nothing and flushes nothing. A stream is left
// once every hash it asked for arrived; a frame for a hash it did not ask for
// or already received fails the download with IntegrityMismatch.
runtime::Task<vesk_core::CoreResult<void>> download_chunks(DownloadTarget target, transport::ServerClient client,
                                                           std::vector<vesk_core::hash::Blake3Hash> hashes);

// The same on a CasStore, paced by the process-wide download limiter.
runtime::Task<vesk_core::CoreResult<void>> download_chunks(runtime::Runtime& runtime,
                                                           transport::ServerClient client,
                                                           vesk_cas::store::CasStore& store,
                                                           std::vector<vesk_core::hash::Blake3Hash> hashes);

// One sequential pass over distinct hashes, in requests of at most 16,384.
runtime::Task<vesk_core::CoreResult<void>> download_chunk_stream(DownloadTarget target,
                                                                 transport::ServerClient client,
                                                                 std::vector<vesk_core::hash::Blake3Hash> hashes);

// Verifies the batch on the blocking pool and inserts it with one call on the
// calling task; nothing of a batch that fails verification is inserted.
runtime::Task<vesk_core::CoreResult<void>> store_chunks_blocking(DownloadTarget target,
                                                                 std::vector<vesk_core::rpc::ReceivedChunk> batch);

}  // namespace vesk_client::sync
