#include "vesk-cdc/chunking.hpp"

#include <limits>

#include "oslayer/file.hpp"
#include "pool.hpp"

namespace vesk_cdc::chunking {

namespace {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::IoResult;

constexpr std::uint64_t kMaxDescribedChunk = std::numeric_limits<std::uint32_t>::max();

}  // namespace

IoResult<void> ChunkSink::consume(std::span<const std::uint8_t> bytes,
                                  std::span<const fastcdc::ChunkSpan> spans) {
  if (spans.empty()) return {};
  const std::uint64_t first = spans.front().offset;
  const std::uint64_t batch_len = spans.back().offset + spans.back().length - first;
  std::vector<vesk_core::Blake3Hash> hashes(spans.size());
  const auto chunk_bytes = [&](std::size_t k) {
    return bytes.subspan(static_cast<std::size_t>(spans[k].offset - first),
                         static_cast<std::size_t>(spans[k].length));
  };
  if (pool::single_threaded()) {
    // One thread runs the two activities one after the other anyway; taking
    // them chunk by chunk hashes each chunk twice while it is still in cache.
    for (std::size_t k = 0; k < spans.size(); ++k) {
      if (spans[k].length <= kMaxDescribedChunk) hashes[k] = vesk_core::blake3_digest(chunk_bytes(k));
      whole_file.update(chunk_bytes(k));
    }
  } else {
    IoResult<void> hashed;
    auto done = pool::run_both(
        [&] { whole_file.update_parallel(bytes.first(static_cast<std::size_t>(batch_len))); },
        [&] {
          hashed = pool::for_each_index(spans.size(), [&](std::size_t k) {
            if (spans[k].length <= kMaxDescribedChunk) hashes[k] = vesk_core::blake3_digest(chunk_bytes(k));
          });
        });
    if (!done) return std::unexpected(std::move(done).error());
    if (!hashed) return std::unexpected(std::move(hashed).error());
  }
  for (std::size_t k = 0; k < spans.size(); ++k) {
    if (spans[k].length > kMaxDescribedChunk) {
      return std::unexpected(IoError::with_text(IoErrorKind::Other, "Chunk exceeds u32 length"));
    }
    const ChunkDescriptor d{hashes[k], spans[k].offset,
                            static_cast<std::uint32_t>(spans[k].length)};
    chunks.push_back(d);
    chunks_copy.push_back(d);
  }
  return {};
}

IoResult<std::uint64_t> chunk_stream(stream::ChunkSource& file, std::uint64_t len_at_open,
                                     const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                     ChunkSink& sink) {
  return stream::stream_chunks(
      file, len_at_open, params, buffer_len,
      [&sink](std::span<const std::uint8_t> bytes, std::span<const fastcdc::ChunkSpan> spans) {
        return sink.consume(bytes, spans);
      });
}

IoResult<std::uint64_t> chunk_file(const std::filesystem::path& path, ChunkSink& sink) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(std::move(file).error());
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size).error());
  const std::uint64_t len = *size;
  if (len == 0) return 0;

  if (len <= fastcdc::kSingleChunkMaxLen) {
    // Read to the end: a file that grew since it was opened is cut in full.
    auto bytes = file->read_to_end();
    if (!bytes) return std::unexpected(std::move(bytes).error());
    const std::uint64_t n = bytes->size();
    if (n == 0) return 0;
    const auto spans = fastcdc::chunk_buffer(*bytes);
    auto consumed = sink.consume(*bytes, spans);
    if (!consumed) return std::unexpected(std::move(consumed).error());
    return n;
  }

  stream::FileSource source(*file);
  return chunk_stream(source, len, fastcdc::params_for_len(len), stream::stream_buffer_len(len),
                      sink);
}

}  // namespace vesk_cdc::chunking
