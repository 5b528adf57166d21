#include "vesk-cdc/stream.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/invariant.hpp"

namespace vesk_cdc::stream {

namespace {

using oslayer::IoErrorKind;
using oslayer::IoResult;

// The thread's reusable read buffer. A run takes it out of the slot for its
// duration: a thread waiting for pool work inside a run may pick up another
// file's run, which then finds the slot empty and uses a buffer of its own.
thread_local std::unique_ptr<std::vector<std::uint8_t>> t_read_buffer;

class BorrowedBuffer {
 public:
  BorrowedBuffer() : buf_(std::move(t_read_buffer)) {
    if (!buf_) buf_ = std::make_unique<std::vector<std::uint8_t>>();
  }
  ~BorrowedBuffer() {
    if (!t_read_buffer || t_read_buffer->size() < buf_->size()) t_read_buffer = std::move(buf_);
  }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;

  // Grows only; new space is zero-filled.
  std::uint8_t* at_least(std::size_t n) {
    if (buf_->size() < n) buf_->resize(n);
    return buf_->data();
  }

 private:
  std::unique_ptr<std::vector<std::uint8_t>> buf_;
};

IoResult<std::size_t> read_retrying(ChunkSource& source, std::span<std::uint8_t> into) {
  for (;;) {
    auto n = source.read(into);
    if (n || n.error().kind != IoErrorKind::Interrupted) return n;
  }
}

}  // namespace

IoResult<std::size_t> FileSource::read(std::span<std::uint8_t> into) { return file_.read(into); }

std::size_t stream_buffer_len(std::uint64_t len_at_open) {
  const fastcdc::ChunkerParams& params = fastcdc::params_for_len(len_at_open);
  const std::uint64_t cap = std::max<std::uint64_t>(16 * params.max_size, 16777216);
  return static_cast<std::size_t>(std::max(std::min(cap, len_at_open), params.max_size));
}

IoResult<std::uint64_t> stream_chunks(ChunkSource& source, std::uint64_t len_at_open,
                                      const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                      const BatchConsumer& consume) {
  // Whole batches only: nothing to do per cut.
  class Batches final : public CutConsumer {
   public:
    explicit Batches(const BatchConsumer& consume) : consume_(consume) {}
    void begin_batch(std::span<const std::uint8_t>) override {}
    void cut(std::span<const std::uint8_t>, const fastcdc::ChunkSpan&) override {}
    IoResult<void> end_batch(std::span<const std::uint8_t> bytes,
                             std::span<const fastcdc::ChunkSpan> spans) override {
      if (spans.empty()) return {};
      return consume_(bytes, spans);
    }

   private:
    const BatchConsumer& consume_;
  };
  Batches batches(consume);
  return stream_chunks(source, len_at_open, params, buffer_len, batches);
}

IoResult<std::uint64_t> stream_chunks(ChunkSource& source, std::uint64_t len_at_open,
                                      const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                      CutConsumer& consumer) {
  // A smaller buffer could never hold a full-size chunk and would stall.
  OSLAYER_INVARIANT(buffer_len >= params.max_size, "buffer below max_size");
  BorrowedBuffer borrowed;
  std::uint8_t* buf = borrowed.at_least(buffer_len);
  fastcdc::SegmentSplitter splitter(len_at_open);
  std::deque<std::uint64_t> boundaries;
  std::vector<fastcdc::ChunkSpan> spans;
  spans.reserve(buffer_len / params.avg_size + 8);

  std::uint64_t base = 0;  // file position of buf[0]
  std::size_t filled = 0;
  bool at_eof = false;
  for (;;) {
    while (!at_eof && filled < buffer_len) {
      auto n = read_retrying(source, std::span(buf + filled, buffer_len - filled));
      if (!n) return std::unexpected(std::move(n).error());
      if (*n == 0) {
        at_eof = true;
        break;
      }
      splitter.feed(std::span<const std::uint8_t>(buf + filled, *n), boundaries);
      filled += *n;
    }

    spans.clear();
    // Short of the end of the file, the loop below stops only with fewer than
    // max_size bytes left uncut, so everything before them is cut this batch.
    const std::size_t settled =
        at_eof ? filled : filled - std::min<std::size_t>(filled, params.max_size);
    consumer.begin_batch(std::span<const std::uint8_t>(buf, settled));
    std::size_t t = 0;
    while (t < filled) {
      const std::uint64_t file_pos = base + t;
      const std::uint64_t to_boundary =
          boundaries.empty() ? UINT64_MAX : boundaries.front() - file_pos;
      // A boundary acts as the end of the data: no chunk crosses it.
      const std::size_t avail =
          static_cast<std::size_t>(std::min<std::uint64_t>(to_boundary, filled - t));
      // Without the end of the file or a boundary in sight, a chunk can only
      // be cut once max_size bytes are buffered: the cut never looks further.
      if (!at_eof && to_boundary > avail && avail < params.max_size) break;
      const std::size_t len = fastcdc::next_chunk_len(std::span(buf + t, avail), params);
      spans.push_back({file_pos, len});
      consumer.cut(std::span<const std::uint8_t>(buf + t, len), spans.back());
      t += len;
      if (!boundaries.empty() && base + t == boundaries.front()) boundaries.pop_front();
    }
    OSLAYER_INVARIANT(t >= settled, "a batch stopped short of its settled bytes");
    auto consumed = consumer.end_batch(std::span<const std::uint8_t>(buf, t), spans);
    if (!consumed) return std::unexpected(std::move(consumed).error());
    if (t > 0 && t < filled) std::memmove(buf, buf + t, filled - t);
    filled -= t;
    base += t;
    if (at_eof && filled == 0) return base;
  }
}

}  // namespace vesk_cdc::stream
