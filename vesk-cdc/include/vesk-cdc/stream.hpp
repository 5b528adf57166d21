#pragma once
// Streaming FastCDC: cuts a file as it is read, through one reusable read
// buffer per thread or where the pieces of its mapping lie, and hands every
// batch of cut chunks to a consumer. For the same bytes it cuts exactly as
// chunk_buffer does in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "oslayer/io_error.hpp"
#include "vesk-cdc/fastcdc.hpp"
#include "vesk-core/hash.hpp"

namespace oslayer::file {
class File;
}

namespace vesk_cdc::stream {

// Where the bytes come from: the open file, or a test's scripted reader.
// read() returns 0 at the end of the data; an Interrupted error is retried.
// A source that can also read at a file position (counted from the data's
// start) without a shared cursor says so; a run then reads each fill in
// several pieces at once and uses read_at only.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual oslayer::IoResult<std::size_t> read(std::span<std::uint8_t> into) = 0;
  virtual bool reads_at_positions() const { return false; }
  // Safe to call from several threads at once when reads_at_positions().
  virtual oslayer::IoResult<std::size_t> read_at(std::span<std::uint8_t> into, std::uint64_t offset);
};

// Reads `file` from its start.
class FileSource final : public ChunkSource {
 public:
  explicit FileSource(oslayer::file::File& file) : file_(file) {}
  oslayer::IoResult<std::size_t> read(std::span<std::uint8_t> into) override;
  bool reads_at_positions() const override { return true; }
  oslayer::IoResult<std::size_t> read_at(std::span<std::uint8_t> into, std::uint64_t offset) override;

 private:
  oslayer::file::File& file_;
};

// bytes holds the file from the first span's offset on; every span lies in it
// at its offset relative to that of the first span.
using BatchConsumer = std::function<oslayer::IoResult<void>(std::span<const std::uint8_t> bytes,
                                                            std::span<const fastcdc::ChunkSpan> spans)>;

// A run's receiver, called on the calling thread for every batch in file
// order: begin_batch once the batch is buffered, with the bytes read for it
// (each byte of the file comes exactly once over a run, in file order, and a
// batch may also hold the uncut tail of the one before), so work on them can
// run beside the cutting; cut for every cut in file order, right after it
// while the chunk is still in cache (or, where a batch is cut in pieces on
// the pool, as soon as all its cuts are known); end_batch once the batch is
// cut, with the buffer from the first span's offset on and the batch's spans
// (possibly none). All bytes passed stay untouched from begin_batch until
// end_batch returns. With more than one pool thread the next batch is read on
// the pool meanwhile, into a second buffer.
// A consumer that asks for chunk hashes gets, where a batch is cut in pieces,
// the BLAKE3 digest of most chunks with their cut: each was hashed by the pool
// task that cut it, while it was still in cache. A chunk without one (hash
// null) is left to the consumer.
class CutConsumer {
 public:
  virtual ~CutConsumer() = default;
  virtual bool wants_chunk_hashes() const { return false; }
  virtual void begin_batch(std::span<const std::uint8_t> fresh) = 0;
  virtual void cut(std::span<const std::uint8_t> chunk, const fastcdc::ChunkSpan& span,
                   const vesk_core::hash::Blake3Hash* hash) = 0;
  virtual oslayer::IoResult<void> end_batch(std::span<const std::uint8_t> bytes,
                                            std::span<const fastcdc::ChunkSpan> spans) = 0;
};

// B for a file of `len_at_open` bytes: 16 MiB for the large class, else
// min(16 MiB, len) but at least max_size.
std::size_t stream_buffer_len(std::uint64_t len_at_open);

// Reads `source` to its end with a buffer of `buffer_len` bytes (at least
// params.max_size; max_size + buffer_len when reading ahead, plus a second
// such buffer for the run once the file needs more than one fill),
// segmenting by `len_at_open`, and returns the number of bytes cut. A read
// error ends the run with that error unchanged.
oslayer::IoResult<std::uint64_t> stream_chunks(ChunkSource& source, std::uint64_t len_at_open,
                                               const fastcdc::ChunkerParams& params,
                                               std::size_t buffer_len,
                                               const BatchConsumer& consume);

// The same run, reporting every cut and batch to `consumer`.
oslayer::IoResult<std::uint64_t> stream_chunks(ChunkSource& source, std::uint64_t len_at_open,
                                               const fastcdc::ChunkerParams& params,
                                               std::size_t buffer_len, CutConsumer& consumer);

// The same cut of a file handed over as pieces of memory in file order, each
// readable only while feed() runs on it (a mapping read once, each piece
// unmapped as soon as it is read): the pieces are cut and hashed where they
// lie, in batches of at most `batch_len` new bytes, and only the uncut tail of
// a piece (less than max_size) is copied, to be cut together with the head of
// the next. The consumer hears of the run exactly as from stream_chunks. The
// file is `len` bytes, its length at opening, segmented and classed by it;
// pieces that hold more or fewer bytes than that fail the run with
// InvalidData "file changed while it was read".
class PieceCutter {
 public:
  PieceCutter(std::uint64_t len, const fastcdc::ChunkerParams& params, std::size_t batch_len,
              CutConsumer& consumer);
  ~PieceCutter();
  PieceCutter(const PieceCutter&) = delete;
  PieceCutter& operator=(const PieceCutter&) = delete;

  // The next bytes of the file. After a failure, pieces are let go unread.
  void feed(std::span<const std::uint8_t> piece);
  // Once every piece is in: the number of bytes cut, or the run's first
  // failure (the consumer's, or the file's change).
  oslayer::IoResult<std::uint64_t> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Cuts the open `file`, from its start to its length now, through one read
// of its mapping (oslayer::mmap::read_once) with a PieceCutter; the number of
// bytes cut. A file cut short, grown or written to while it is read fails
// with InvalidData "file changed while it was read" (what the consumer was
// handed then describes no file); other read errors come back unchanged.
oslayer::IoResult<std::uint64_t> stream_mapped(const oslayer::file::File& file, CutConsumer& consumer);

}  // namespace vesk_cdc::stream
