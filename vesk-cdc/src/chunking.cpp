#include "vesk-cdc/chunking.hpp"

#include <deque>
#include <limits>

#include "oslayer/file.hpp"
#include "pool.hpp"

namespace vesk_cdc::chunking {

namespace {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::IoResult;

constexpr std::uint64_t kMaxDescribedChunk = std::numeric_limits<std::uint32_t>::max();

// Smaller files are read into the stream's buffers. Mapping them cost no less
// per file, and every map and unmap takes the process's address-space lock:
// ten thousand files of up to 420 KiB, chunked on every core, took 2.5 times
// as long mapped; from 2 MiB on, mapped files went 10-25 % faster.
constexpr std::uint64_t kMappedMinLen = 2097152;

// Hashes a run into a sink. With one thread each chunk is hashed, and fed to
// the whole-file hasher, right after its cut while it is still in cache: one
// pass over the data. With more, the whole-file hasher takes each batch's
// newly read bytes in file order on its own task beside the cutting; chunks
// come hashed from the pool tasks that cut them where the run cuts in pieces,
// and any other chunk is hashed on a task of its own once its cut is reported.
class SinkHashing final : public stream::CutConsumer {
 public:
  // `alone` runs everything on the calling thread, as with one pool thread.
  SinkHashing(ChunkSink& sink, bool alone) : sink_(sink), alone_(alone || pool::single_threaded()) {}

  bool wants_chunk_hashes() const override { return !alone_; }

  void begin_batch(std::span<const std::uint8_t> fresh) override {
    pending_.clear();
    if (alone_ || fresh.empty()) return;
    whole_.run([this, fresh] { sink_.whole_file.update_parallel(fresh); });
  }

  void cut(std::span<const std::uint8_t> chunk, const fastcdc::ChunkSpan& span,
           const vesk_core::hash::Blake3Hash* hash) override {
    if (too_long_) return;
    if (span.length > kMaxDescribedChunk) {
      // Descriptors up to here still go out, as for a chunk that fits.
      too_long_ = true;
      return;
    }
    vesk_core::hash::Blake3Hash& slot = pending_.emplace_back(Pending{span, {}}).hash;
    if (hash != nullptr) {
      slot = *hash;
    } else if (alone_) {
      slot = vesk_core::hash::blake3_digest(chunk);
      sink_.whole_file.update(chunk);
    } else {
      chunks_.run([&slot, chunk] { slot = vesk_core::hash::blake3_digest(chunk); });
    }
  }

  IoResult<void> end_batch(std::span<const std::uint8_t> bytes,
                           std::span<const fastcdc::ChunkSpan> /*spans*/) override {
    IoResult<void> whole_done;
    if (!alone_) {
      whole_done = whole_.wait();
    } else if (too_long_) {
      // The cut that stopped the hashing left the rest of the batch out.
      std::uint64_t hashed = 0;
      for (const Pending& p : pending_) hashed += p.span.length;
      if (bytes.size() > hashed) sink_.whole_file.update(bytes.subspan(hashed));
    }
    auto chunks_done = chunks_.wait();
    if (!whole_done) return whole_done;
    if (!chunks_done) return chunks_done;
    for (const Pending& p : pending_) {
      const ChunkDescriptor d{p.hash, p.span.offset, static_cast<std::uint32_t>(p.span.length)};
      sink_.chunks.push_back(d);
      sink_.chunks_copy.push_back(d);
    }
    pending_.clear();
    if (too_long_) {
      return std::unexpected(IoError::with_text(IoErrorKind::Other, "Chunk exceeds u32 length"));
    }
    return {};
  }

 private:
  struct Pending {
    fastcdc::ChunkSpan span;
    vesk_core::hash::Blake3Hash hash;
  };

  ChunkSink& sink_;
  const bool alone_;
  bool too_long_ = false;
  // A deque keeps every slot in place while later cuts add theirs.
  std::deque<Pending> pending_;
  pool::Tasks whole_;
  pool::Tasks chunks_;
};

}  // namespace

IoResult<void> ChunkSink::consume(std::span<const std::uint8_t> bytes,
                                  std::span<const fastcdc::ChunkSpan> spans) {
  if (spans.empty()) return {};
  const std::uint64_t first = spans.front().offset;
  const std::uint64_t batch_len = spans.back().offset + spans.back().length - first;
  const auto batch = bytes.first(static_cast<std::size_t>(batch_len));
  // A single chunk has nothing to run beside: both hashes on this thread.
  SinkHashing hashing(*this, spans.size() == 1);
  hashing.begin_batch(batch);
  for (const fastcdc::ChunkSpan& span : spans) {
    hashing.cut(batch.subspan(static_cast<std::size_t>(span.offset - first),
                              static_cast<std::size_t>(span.length)),
                span, nullptr);
  }
  return hashing.end_batch(batch, spans);
}

IoResult<std::uint64_t> chunk_stream(stream::ChunkSource& file, std::uint64_t len_at_open,
                                     const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                     ChunkSink& sink) {
  SinkHashing hashing(sink, false);
  return stream::stream_chunks(file, len_at_open, params, buffer_len, hashing);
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

  if (len < kMappedMinLen) {
    stream::FileSource source(*file);
    return chunk_stream(source, len, fastcdc::params_for_len(len), stream::stream_buffer_len(len), sink);
  }
  return chunk_open_file(*file, sink);
}

IoResult<std::uint64_t> chunk_open_file(const oslayer::file::File& file, ChunkSink& sink) {
  SinkHashing hashing(sink, false);
  return stream::stream_mapped(file, hashing);
}

}  // namespace vesk_cdc::chunking
