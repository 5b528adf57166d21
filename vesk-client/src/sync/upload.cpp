/*
 * Turns a list of file chunks into one streamed upload call. Chunks are sorted and cut into
 * groups, and each group is read from disk, checked against its hashes, compressed where allowed
 * and packed into batches. That work runs as a blocking job, which hands the batches through a
 * bounded channel to the coroutine that feeds the call. An empty optional in the channel marks the
 * end of the stream. The job's own outcome comes back on a second channel, and the coroutine looks
 * at it before the server's response.
 */
#include "vesk-client/sync/upload.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "oslayer/text.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-client/sync/rate_limiter.hpp"
#include "vesk-client/transport/server_error.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include "vesk-core/pb/bytes.hpp"

namespace vesk_client::sync {
namespace {

using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::pb::Bytes;
using vesk_core::rpc::UploadChunk;
using vesk_core::rpc::UploadChunkBatchRequest;

// Keep the size equal to the number of entries: a larger one would pad the list with empty names,
// and a path ending in a dot would match them.
constexpr std::array<std::string_view, 25> kRawUploadExtensions = {
    "png", "jpg", "jpeg", "webp", "avif", "mp4", "mkv", "mov", "webm", "avi", "mp3", "ogg", "flac",
    "aac", "zip", "7z",   "gz",   "zst",  "bz2", "xz",  "pak", "dds", "bk2", "br",  "lz4"};


}  // namespace

// Only the last extension of the last path component counts: "a/b.tar.gz" is tested as "gz", while
// "a.zip/readme" has no extension and returns false.
bool skip_compression_for(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::ranges::any_of(kRawUploadExtensions,
                             [&](std::string_view known) { return oslayer::text::eq_ignore_ascii_case(ext, known); });
}

// A group closes once it has reached the byte limit, so it can overshoot by part of a chunk. With
// chunks of 0.6 of the limit, the first two share a group (1.2) and the third starts the next. No
// chunks give no groups.
std::vector<std::vector<UploadRead>> plan_upload_reads(std::vector<UploadChunkRef> chunks) {
  // Sorting puts a file's chunks side by side in rising offset order, so a group opens each of its
  // files just once.
  std::ranges::stable_sort(chunks, [](const UploadChunkRef& a, const UploadChunkRef& b) {
    return std::pair(a.file_index, a.offset) < std::pair(b.file_index, b.offset);
  });
  std::vector<std::vector<UploadRead>> groups;
  std::uint64_t group_bytes = 0;
  for (const UploadChunkRef& c : chunks) {
    if (groups.empty() || group_bytes >= kUploadReadGroupBytes) {
      groups.emplace_back();
      group_bytes = 0;
    }
    std::vector<UploadRead>& group = groups.back();
    // The first read of a group is flagged even when the previous group ended in the same file,
    // because groups share no open handle.
    const bool opens = group.empty() || group.back().chunk.file_index != c.file_index;
    group.push_back({.chunk = c, .opens_file = opens});
    group_bytes += c.length;
  }
  return groups;
}

// The first failure of any step drops the whole group; no partial batches are returned.
CoreResult<std::vector<UploadChunkBatchRequest>> prepare_upload_group(std::span<const std::filesystem::path> files,
                                                                      std::span<const UploadRead> group,
                                                                      std::string_view upload_session_id) {
  // One buffer for the whole group; every payload left raw shares it.
  std::uint64_t total = 0;
  for (const UploadRead& r : group) total += r.chunk.length;
  // The full size is set up front because spans into this buffer are taken below; growing it later
  // would leave them dangling.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(total);

  {
    oslayer::file::File file;
    std::uint64_t at = 0;
    for (const UploadRead& r : group) {
      if (r.opens_file || !file.is_open()) {
        if (r.chunk.file_index >= files.size()) {
          return fail(CoreError::invalid_argument(
              fmt::format("Upload chunk names file {} of {}", r.chunk.file_index, files.size())));
        }
        file = oslayer::file::File();  // one file open at a time
        file = VESK_TRY_IO(oslayer::file::File::open(files[r.chunk.file_index], oslayer::file::OpenMode::ReadOnly));
      }
      VESK_TRY_IO(file.read_exact_at(std::span(buffer->data() + at, r.chunk.length), r.chunk.offset));
      at += r.chunk.length;
    }
  }

  std::vector<vesk_cdc::compress::ChunkToPrepare> prepare;
  prepare.reserve(group.size());
  // This walk must add the same lengths in the same order as the read loop. Lengths 10, 20 and 5
  // sit at positions 0, 10 and 30 in both.
  std::uint64_t at = 0;
  for (const UploadRead& r : group) {
    prepare.push_back({.hash = r.chunk.chunk_hash,
                       .bytes = std::span<const std::uint8_t>(buffer->data() + at, r.chunk.length),
                       .raw_only = r.chunk.skip_compression});
    at += r.chunk.length;
  }

  // The file may have changed since it was chunked: hash what was read.
  auto hashed = oslayer::parallel::map_index(prepare.size(), [&](std::size_t i) -> CoreResult<void> {
    const Blake3Hash actual = vesk_core::hash::blake3_digest(prepare[i].bytes);
    if (actual != prepare[i].hash) {
      return fail(CoreError::integrity_mismatch(prepare[i].hash.to_hex(), actual.to_hex()));
    }
    return {};
  });
  // Two levels of failure: the outer one is the parallel run itself, the inner ones are hash
  // mismatches of single chunks. Both are cleared before anything is compressed.
  if (!hashed) return fail(CoreError::from_io(std::move(hashed).error()));
  for (CoreResult<void>& h : *hashed) {
    if (!h) return fail(std::move(h).error());
  }

  auto prepared = VESK_TRY(vesk_cdc::compress::compress_chunks(prepare, false));
  std::vector<UploadChunk> uploads;
  uploads.reserve(prepared.size());
  for (vesk_cdc::compress::PreparedChunk& p : prepared) {
    // A compressed payload owns its frame. A raw one holds a share of the buffer, so a single raw
    // payload still queued keeps the whole group's memory alive.
    Bytes payload = p.compressed ? Bytes(std::move(p.frame)) : Bytes(buffer, p.raw);
    uploads.push_back({.chunk_hash = Bytes::of(p.hash),
                       .comp_type = p.compressed ? 1u : 0u,
                       .raw_len = p.raw_len,
                       .payload = std::move(payload)});
  }
  return vesk_core::rpc::split_upload_batches(upload_session_id, std::move(uploads));
}

// Blocks on disk, on the rate limiter and on a full channel, so it must not run on the executor's
// thread. It returns success both after the end mark and when the stream is gone, and an error
// without sending an end mark.
CoreResult<void> upload_chunk_reader(std::vector<UploadChunkRef> chunks, std::string upload_session_id,
                                     UploadFileList files, UploadBatchChannel& sender) {
  // False once the stream is gone.
  auto send = [&](std::optional<UploadChunkBatchRequest> message) {
    try {
      // Waiting on the future holds the reader back while the channel is full, which bounds the
      // batches in memory. A closed channel surfaces here as an exception.
      sender.async_send(asio::error_code{}, std::move(message), asio::use_future).get();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const auto& group : plan_upload_reads(std::move(chunks))) {
    auto batches = VESK_TRY(prepare_upload_group(*files, group, upload_session_id));
    for (UploadChunkBatchRequest& batch : batches) {
      std::uint64_t bytes = 0;
      for (const UploadChunk& c : batch.chunks) bytes += c.payload.size();
      // Charged by payload size after compression: a chunk of 100 bytes sent as a 40 byte frame
      // costs 40.
      upload_rate_limiter().wait(bytes);
      if (!send(std::move(batch))) return {};
    }
  }
  send(std::nullopt);
  return {};
}

runtime::Task<CoreResult<void>> upload_chunks(runtime::Runtime& runtime, rpc::TransferServiceClient transfer,
                                              std::string upload_session_id, UploadFileList files,
                                              std::vector<UploadChunkRef> chunks) {
  const auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<UploadBatchChannel>(executor, kUploadQueueBatches);
  // However this task ends (also when abandoned), the reader's next send fails.
  struct CloseOnExit {
    std::shared_ptr<UploadBatchChannel> channel;
    ~CloseOnExit() { channel->close(); }
  } close_on_exit{channel};

  using ReaderResult = runtime::BlockingResult<CoreResult<void>>;
  using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, ReaderResult)>;
  auto done = std::make_shared<DoneChannel>(executor, 1);
  // The job owns or shares all it uses, since this coroutine may be destroyed while the job still
  // runs.
  runtime.post_blocking([channel, done, files, session = upload_session_id, chunks = std::move(chunks)]() mutable {
    auto job = [&] { return upload_chunk_reader(std::move(chunks), std::move(session), std::move(files), *channel); };
    ReaderResult r = runtime::invoke_catching(job);
    // A reader that failed sent no end mark: end the stream so the call returns.
    if (!r || !*r) channel->close();
    // The capacity of one lets this single result be stored without a waiting receiver, so the job
    // never blocks here.
    done->try_send(asio::error_code{}, std::move(r));
  });

  rpc::MessageSource<UploadChunkBatchRequest> source =
      [channel]() -> runtime::Task<std::optional<UploadChunkBatchRequest>> {
    auto [ec, message] = co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    // A closed channel ends the stream just like the end mark, so the call cannot tell a failed
    // reader from a finished one. The reader's result below makes that distinction.
    if (ec) co_return std::nullopt;
    co_return std::move(message);
  };
  auto response = co_await transfer.upload_chunk_batch(std::move(source));
  // The call can return before every batch was sent. Sends started after this fail, so the reader
  // stops early.
  channel->close();

  auto [ec, reader] = co_await done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(CoreError::network(fmt::format(fmt::runtime(kUploadReaderPanicked), ec.message())));
  if (!reader) co_return fail(CoreError::network(fmt::format(fmt::runtime(kUploadReaderPanicked), reader.error())));
  // The reader's error goes first, as it explains a stream that was cut short. If the server ended
  // the call early, the reader reports success and the response's error is returned instead.
  if (!*reader) co_return fail(std::move(*reader).error());
  if (!response) co_return fail(transport::classify_server_error(std::move(response.error())));
  co_return CoreResult<void>{};
}

}  // namespace vesk_client::sync
