#include "vesk-cdc/stream.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/mmap.hpp"
#include "oslayer/invariant.hpp"
#include "pool.hpp"

namespace vesk_cdc::stream {

namespace {

using oslayer::IoErrorKind;
using oslayer::IoResult;

// A read buffer. One of 2 MiB or more comes in whole 2 MiB pages that the
// kernel is asked to back with huge pages: copying the file out of the page
// cache into 4 KiB pages cost about three times as much CPU, a quarter of all
// of it when cutting on every core. The advice is only a hint; without it the
// buffer works the same. Smaller ones (small files) keep their exact size.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer() { std::free(data_); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::size_t size() const { return size_; }

  // Grows only, without keeping the contents.
  std::uint8_t* at_least(std::size_t n) {
    if (size_ >= n) return data_;
    const bool huge = n >= kPageLen;
    const std::size_t len = huge ? (n + kPageLen - 1) / kPageLen * kPageLen : n;
    void* p = huge ? std::aligned_alloc(kPageLen, len) : std::malloc(len);
    if (p == nullptr) throw std::bad_alloc();
    if (huge) oslayer::mmap::advise_huge_pages(p, len);
    std::free(data_);
    data_ = static_cast<std::uint8_t*>(p);
    size_ = len;
    return data_;
  }

 private:
  static constexpr std::size_t kPageLen = std::size_t{2} << 20;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The thread's reusable read buffer. A run takes it out of the slot for its
// duration: a thread waiting for pool work inside a run may pick up another
// file's run, which then finds the slot empty and uses a buffer of its own.
thread_local std::unique_ptr<ReadBuffer> t_read_buffer;

class BorrowedBuffer {
 public:
  BorrowedBuffer() : buf_(std::move(t_read_buffer)) {
    if (!buf_) buf_ = std::make_unique<ReadBuffer>();
  }
  ~BorrowedBuffer() {
    if (!t_read_buffer || t_read_buffer->size() < buf_->size()) t_read_buffer = std::move(buf_);
  }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;

  std::uint8_t* at_least(std::size_t n) { return buf_->at_least(n); }

 private:
  std::unique_ptr<ReadBuffer> buf_;
};

IoResult<std::size_t> read_retrying(ChunkSource& source, std::span<std::uint8_t> into) {
  for (;;) {
    auto n = source.read(into);
    if (n || n.error().kind != IoErrorKind::Interrupted) return n;
  }
}

}  // namespace

IoResult<std::size_t> ChunkSource::read_at(std::span<std::uint8_t> /*into*/, std::uint64_t /*offset*/) {
  return std::unexpected(oslayer::IoError::with_text(IoErrorKind::Other, "source reads in order only"));
}

IoResult<std::size_t> FileSource::read(std::span<std::uint8_t> into) { return file_.read(into); }

IoResult<std::size_t> FileSource::read_at(std::span<std::uint8_t> into, std::uint64_t offset) {
  return file_.read_at(into, offset);
}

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
    void cut(std::span<const std::uint8_t>, const fastcdc::ChunkSpan&,
             const vesk_core::hash::Blake3Hash*) override {}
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

namespace {

// The rules of one cut at buf[q] (file position base + q), shared by every
// route through a batch.
class BatchCutter {
 public:
  BatchCutter(const std::uint8_t* buf, std::size_t filled, std::uint64_t base, bool at_eof,
              const fastcdc::ChunkerParams& params, const std::deque<std::uint64_t>& boundaries)
      : buf_(buf), filled_(filled), base_(base), at_eof_(at_eof), params_(params),
        boundaries_(boundaries.begin(), boundaries.end()) {}

  std::size_t filled() const { return filled_; }
  const std::uint8_t* at(std::size_t q) const { return buf_ + q; }

  // Length of the chunk at q < filled, or 0 when it cannot be cut before
  // more data is read.
  std::size_t cut_at(std::size_t q) const {
    const std::uint64_t file_pos = base_ + q;
    const auto next = std::upper_bound(boundaries_.begin(), boundaries_.end(), file_pos);
    const std::uint64_t to_boundary = next == boundaries_.end() ? UINT64_MAX : *next - file_pos;
    const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(to_boundary, filled_ - q));
    if (!at_eof_ && to_boundary > avail && avail < params_.max_size) return 0;
    return fastcdc::next_chunk_len(std::span(buf_ + q, avail), params_);
  }

 private:
  const std::uint8_t* buf_;
  std::size_t filled_;
  std::uint64_t base_;
  bool at_eof_;
  const fastcdc::ChunkerParams& params_;
  std::vector<std::uint64_t> boundaries_;
};

using vesk_core::hash::Blake3Hash;

// A run of cuts from some position of a batch: where each chunk ends and,
// when asked, each chunk's hash.
struct Chain {
  std::size_t from = 0;
  std::vector<std::size_t> ends;   // cut on the chain's own piece
  std::vector<std::size_t> more;   // cut past it, until it meets the next chain
  // Of the chunks ending at ends and more, when hashing; a deque keeps each
  // slot in place while its hash task fills it.
  std::deque<Blake3Hash> end_hashes;
  std::deque<Blake3Hash> more_hashes;
  // A chain from inside the batch starts where the file has no cut as a
  // rule, so its first chunk is hardly ever adopted and is not hashed.
  bool first_hashed = true;
  bool stopped = false;  // no chunk can be cut at its last position

  std::size_t last() const {
    if (!more.empty()) return more.back();
    return ends.empty() ? from : ends.back();
  }
  // Whether the chain has a chunk start (or its last position) at q; cuts
  // past its piece only when asked, as they may still be growing.
  bool knows(std::size_t q, bool with_more) const {
    if (q == from || std::binary_search(ends.begin(), ends.end(), q)) return true;
    return with_more && std::binary_search(more.begin(), more.end(), q);
  }
  // Cuts onto `into` (ends or more) until the last position reaches
  // `until` or one `next` knows; stops for good at the end of the data or
  // where no chunk can be cut yet. With `hashes`, each chunk is hashed right
  // after its cut (but for the first of `into` without `hash_first`).
  void run(const BatchCutter& cutter, std::size_t until, std::vector<std::size_t>& into,
           std::deque<Blake3Hash>* hashes, bool hash_first, pool::Tasks* tasks, const Chain* next = nullptr) {
    std::size_t q = last();
    for (;;) {
      if (q >= cutter.filled()) {
        stopped = true;
        return;
      }
      if (q >= until || (next != nullptr && next->knows(q, false))) return;
      const std::size_t len = cutter.cut_at(q);
      if (len == 0) {
        stopped = true;
        return;
      }
      if (hashes != nullptr) {
        Blake3Hash& slot = hashes->emplace_back();
        if (hash_first || !into.empty()) {
          const std::span<const std::uint8_t> chunk(cutter.at(q), len);
          tasks->run([&slot, chunk] { slot = vesk_core::hash::blake3_digest(chunk); });
        }
      }
      q += len;
      into.push_back(q);
    }
  }
};

// Pieces of a batch cut at once. A cut depends only on where its chunk
// starts, so a chain started anywhere cuts exactly as the file's own chain
// from the first position they share on; on real data they meet within a
// chunk or two.
constexpr std::size_t kCutPieceMin = 2097152;

std::size_t cut_piece_len(const fastcdc::ChunkerParams& params) {
  return std::max<std::size_t>(kCutPieceMin, 2 * static_cast<std::size_t>(params.max_size));
}

// Reports report(end, hash) for the chunk ends of buf[0, filled), as the
// chunk-by-chunk loop finds them, from chains cut on the pool and joined where
// they meet. With `hashing`, the chains hash their chunks as they cut them and
// hash is the adopted chunk's hash, or null where no chain hashed it (cut by
// the join itself, or the first chunk of a chain the join met at its start).
template <class Report>
void cut_in_pieces(const BatchCutter& cutter, std::size_t piece_len, bool hashing, Report&& report) {
  const std::size_t filled = cutter.filled();
  const std::size_t count = (filled + piece_len - 1) / piece_len;
  std::vector<Chain> chains(count);
  pool::Tasks hash_tasks;
  auto ran = pool::for_each_index(count, [&](std::size_t k) {
    Chain& chain = chains[k];
    chain.from = k * piece_len;
    chain.first_hashed = k == 0;
    chain.run(cutter, std::min(filled, (k + 1) * piece_len), chain.ends, hashing ? &chain.end_hashes : nullptr,
              chain.first_hashed, &hash_tasks);
  });
  // Each chain goes on until it reaches a position the next one knows.
  if (ran) {
    ran = pool::for_each_index(count - 1, [&](std::size_t k) {
      Chain& chain = chains[k];
      const Chain& next = chains[k + 1];
      if (!chain.stopped) {
        chain.run(cutter, next.ends.empty() ? next.from : next.ends.back(), chain.more,
                  hashing ? &chain.more_hashes : nullptr, true, &hash_tasks, &next);
      }
    });
  }
  // The tasks only fail when our own code throws (out of memory): nothing
  // sensible can continue from there.
  if (auto hashed = hash_tasks.wait(); !hashed && ran) ran = std::move(hashed);
  if (!ran) oslayer::invariant::fail(ran.error().text);

  std::size_t p = 0;
  std::size_t j = 0;
  const auto adopt = [&](const std::vector<std::size_t>& from, const std::deque<Blake3Hash>& hashes,
                         bool first_hashed) {
    for (auto it = std::upper_bound(from.begin(), from.end(), p); it != from.end(); ++it) {
      const std::size_t i = static_cast<std::size_t>(it - from.begin());
      const bool hashed = hashing && (i > 0 || first_hashed);
      report(*it, hashed ? &hashes[i] : nullptr);
    }
    if (!from.empty() && from.back() > p) p = from.back();
  };
  for (;;) {
    // p is a position of chain j: from here on its cuts are the file's.
    adopt(chains[j].ends, chains[j].end_hashes, chains[j].first_hashed);
    adopt(chains[j].more, chains[j].more_hashes, true);
    if (p >= filled || (chains[j].stopped && p == chains[j].last())) return;
    // Find a later chain that knows p, cutting on here until one does.
    for (;;) {
      std::size_t found = 0;
      for (std::size_t k = j + 1; k < count && chains[k].from <= p; ++k) {
        if (chains[k].knows(p, true)) found = k;
      }
      if (found != 0) {
        j = found;
        break;
      }
      const std::size_t len = cutter.cut_at(p);
      if (len == 0) return;
      p += len;
      report(p, nullptr);
      if (p >= filled) return;
    }
  }
}

// Cuts buf[0, filled) (file position `base` at buf[0]) as far as the rules
// allow and reports every cut; returns the number of bytes cut. Short of the
// end of the file it stops only with fewer than max_size bytes left uncut.
// With `piece_len`, a batch of two pieces or more is cut in pieces on the
// pool, and the consumer hears of the cuts once they are all known.
std::size_t cut_batch(const std::uint8_t* buf, std::size_t filled, std::uint64_t base, bool at_eof,
                      const fastcdc::ChunkerParams& params, std::size_t piece_len,
                      std::deque<std::uint64_t>& boundaries, std::vector<fastcdc::ChunkSpan>& spans,
                      CutConsumer& consumer) {
  const BatchCutter cutter(buf, filled, base, at_eof, params, boundaries);
  spans.clear();
  std::size_t t = 0;
  const auto report = [&](std::size_t end, const Blake3Hash* hash) {
    spans.push_back({base + t, end - t});
    consumer.cut(std::span<const std::uint8_t>(buf + t, end - t), spans.back(), hash);
    t = end;
  };
  if (piece_len > 0 && filled >= 2 * piece_len) {
    cut_in_pieces(cutter, piece_len, consumer.wants_chunk_hashes(), report);
  } else {
    // One chunk after the other, each reported while it is still in cache.
    while (t < filled) {
      const std::size_t len = cutter.cut_at(t);
      if (len == 0) break;
      report(t + len, nullptr);
    }
  }
  // No chunk crosses a boundary, so every boundary passed was reached.
  while (!boundaries.empty() && boundaries.front() <= base + t) boundaries.pop_front();
  OSLAYER_INVARIANT(at_eof ? t == filled : filled - t < params.max_size,
                    "a batch stopped short of what it could cut");
  return t;
}

// One fill of a read buffer: up to `want` bytes, fed to the splitter as they
// come in.
struct Fill {
  std::size_t n = 0;
  bool at_eof = false;
  std::deque<std::uint64_t> boundaries;
  IoResult<void> status;
};

// Pieces of a fill read at once from a source that reads at positions: one
// reader alone cannot keep up with the hashing.
constexpr std::size_t kReadPieceLen = 2097152;

IoResult<std::size_t> read_at_retrying(ChunkSource& source, std::span<std::uint8_t> into,
                                       std::uint64_t offset) {
  for (;;) {
    auto n = source.read_at(into, offset);
    if (n || n.error().kind != IoErrorKind::Interrupted) return n;
  }
}

// Reads into[0, want) from file position `offset` in pieces on the pool. The
// fill ends at the first piece that met the end of the file, as one reader
// going front to back would have stopped there.
void fill_at(ChunkSource& source, std::uint64_t offset, std::uint8_t* into, std::size_t want, Fill& out) {
  struct Piece {
    std::size_t n = 0;
    bool at_eof = false;
    IoResult<void> status;
  };
  const std::size_t count = (want + kReadPieceLen - 1) / kReadPieceLen;
  std::vector<Piece> pieces(count);
  auto ran = pool::for_each_index(count, [&](std::size_t k) {
    const std::size_t from = k * kReadPieceLen;
    const std::size_t len = std::min(kReadPieceLen, want - from);
    Piece& piece = pieces[k];
    while (piece.n < len) {
      auto n = read_at_retrying(source, std::span(into + from + piece.n, len - piece.n),
                                offset + from + piece.n);
      if (!n) {
        piece.status = std::unexpected(std::move(n).error());
        return;
      }
      if (*n == 0) {
        piece.at_eof = true;
        return;
      }
      piece.n += *n;
    }
  });
  if (!ran) {
    out.status = std::unexpected(std::move(ran).error());
    return;
  }
  for (Piece& piece : pieces) {
    out.n += piece.n;
    if (!piece.status) {
      out.status = std::move(piece.status);
      return;
    }
    if (piece.at_eof) {
      out.at_eof = true;
      return;
    }
  }
}

// Reads into[0, want), file position `offset` at into[0], and feeds what came
// in to the splitter in file order.
void fill(ChunkSource& source, fastcdc::SegmentSplitter& splitter, std::uint64_t offset, std::uint8_t* into,
          std::size_t want, bool pieces_at_once, Fill& out) {
  if (pieces_at_once && source.reads_at_positions()) {
    fill_at(source, offset, into, want, out);
    if (out.n > 0) splitter.feed(std::span<const std::uint8_t>(into, out.n), out.boundaries);
    return;
  }
  while (out.n < want) {
    auto n = read_retrying(source, std::span(into + out.n, want - out.n));
    if (!n) {
      out.status = std::unexpected(std::move(n).error());
      return;
    }
    if (*n == 0) {
      out.at_eof = true;
      return;
    }
    splitter.feed(std::span<const std::uint8_t>(into + out.n, *n), out.boundaries);
    out.n += *n;
  }
}

// One buffer: read, cut, hand on, move the uncut tail to the front, repeat.
IoResult<std::uint64_t> stream_in_turn(ChunkSource& source, std::uint64_t len_at_open,
                                       const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                       CutConsumer& consumer) {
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
    const std::size_t fresh_from = filled;
    if (!at_eof) {
      Fill got;
      fill(source, splitter, base + filled, buf + filled, buffer_len - filled, false, got);
      if (!got.status) return std::unexpected(std::move(got.status).error());
      filled += got.n;
      at_eof = got.at_eof;
      boundaries.insert(boundaries.end(), got.boundaries.begin(), got.boundaries.end());
    }
    consumer.begin_batch(std::span<const std::uint8_t>(buf + fresh_from, filled - fresh_from));
    const std::size_t t = cut_batch(buf, filled, base, at_eof, params, 0, boundaries, spans, consumer);
    auto consumed = consumer.end_batch(std::span<const std::uint8_t>(buf, t), spans);
    if (!consumed) return std::unexpected(std::move(consumed).error());
    if (t > 0 && t < filled) std::memmove(buf, buf + t, filled - t);
    filled -= t;
    base += t;
    if (at_eof && filled == 0) return base;
  }
}

// Two buffers: the next one is read on the pool while this one is cut. Each
// buffer keeps max_size bytes free at its front, where the uncut tail of the
// batch before is copied, so a batch is contiguous without moving the bytes
// just read.
IoResult<std::uint64_t> stream_overlapped(ChunkSource& source, std::uint64_t len_at_open,
                                          const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                          CutConsumer& consumer) {
  const std::size_t front = static_cast<std::size_t>(params.max_size);
  const std::size_t half = front + buffer_len;
  // The thread keeps one buffer; the second lives for this run only, and
  // only once a file needs more than one fill, so what threads keep between
  // files hardly grows.
  BorrowedBuffer borrowed;
  ReadBuffer second;
  std::uint8_t* halves[2] = {borrowed.at_least(half), nullptr};
  fastcdc::SegmentSplitter splitter(len_at_open);
  std::deque<std::uint64_t> boundaries;
  std::vector<fastcdc::ChunkSpan> spans;
  spans.reserve(buffer_len / params.avg_size + 8);
  const std::size_t piece_len = cut_piece_len(params);

  Fill got;
  fill(source, splitter, 0, halves[0] + front, buffer_len, true, got);
  if (!got.status) return std::unexpected(std::move(got.status).error());
  std::size_t cur = 0;
  std::size_t start = front;  // the batch is halves[cur][start, end)
  std::size_t end = front + got.n;
  bool at_eof = got.at_eof;
  boundaries.insert(boundaries.end(), got.boundaries.begin(), got.boundaries.end());
  std::uint64_t base = 0;  // file position of halves[cur][start]
  for (;;) {
    std::uint8_t* const buf = halves[cur] + start;
    const std::size_t filled = end - start;
    consumer.begin_batch(std::span<const std::uint8_t>(halves[cur] + front, end - front));

    Fill ahead;
    IoResult<void> read_done;
    std::size_t t = 0;
    {
      // The reader touches only the other buffer and the splitter; this
      // thread, only this buffer and the boundaries found so far.
      pool::Tasks reader;
      if (!at_eof) {
        if (halves[1] == nullptr) halves[1] = second.at_least(half);
        reader.run([&] { fill(source, splitter, base + filled, halves[cur ^ 1] + front, buffer_len, true, ahead); });
      }
      t = cut_batch(buf, filled, base, at_eof, params, piece_len, boundaries, spans, consumer);
      read_done = reader.wait();
    }
    auto consumed = consumer.end_batch(std::span<const std::uint8_t>(buf, t), spans);
    if (!consumed) return std::unexpected(std::move(consumed).error());
    if (!read_done) return std::unexpected(std::move(read_done).error());
    base += t;
    if (at_eof) return base;
    if (!ahead.status) return std::unexpected(std::move(ahead.status).error());

    const std::size_t tail = filled - t;
    std::uint8_t* const next = halves[cur ^ 1];
    if (tail > 0) std::memcpy(next + front - tail, buf + t, tail);
    cur ^= 1;
    start = front - tail;
    end = front + ahead.n;
    at_eof = ahead.at_eof;
    boundaries.insert(boundaries.end(), ahead.boundaries.begin(), ahead.boundaries.end());
  }
}

}  // namespace

struct PieceCutter::State {
  State(std::uint64_t len_, const fastcdc::ChunkerParams& params_, std::size_t batch_len_, CutConsumer& consumer_)
      : len(len_), params(params_), batch_len(batch_len_), consumer(consumer_), alone(pool::single_threaded()),
        piece_len(alone ? 0 : cut_piece_len(params_)), splitter(len_) {
    spans.reserve(batch_len / params.avg_size + 8);
  }

  // Cuts buf[0, filled), file position `base` at buf[0], whose bytes `fresh`
  // the consumer has not seen yet (the tail of buf); the bytes cut, or none
  // when the consumer failed.
  std::optional<std::size_t> batch(const std::uint8_t* buf, std::size_t filled,
                                   std::span<const std::uint8_t> fresh, bool at_eof) {
    consumer.begin_batch(fresh);
    const std::size_t t = cut_batch(buf, filled, base, at_eof, params, piece_len, boundaries, spans, consumer);
    auto consumed = consumer.end_batch(std::span<const std::uint8_t>(buf, t), spans);
    if (!consumed) {
      status = std::unexpected(std::move(consumed).error());
      return std::nullopt;
    }
    base += t;
    return t;
  }

  void changed() {
    status = std::unexpected(
        oslayer::IoError::with_text(IoErrorKind::InvalidData, std::string(oslayer::mmap::kChangedWhileRead)));
  }

  void feed(std::span<const std::uint8_t> piece) {
    if (!status || piece.empty()) return;
    if (piece.size() > len - fed) {
      changed();
      return;
    }
    const std::uint64_t piece_at = fed;
    fed += piece.size();
    std::size_t fresh_from = 0;  // piece[0, fresh_from) has been in a batch
    std::size_t at = 0;          // where the next cut starts, once the carry is gone
    if (!carry.empty()) {
      // Chunks that start in the tail of the piece before end within
      // max_size bytes: those, copied behind the tail, are all they need.
      const std::size_t old = carry.size();
      const std::size_t take = std::min<std::size_t>(piece.size(), params.max_size);
      carry.insert(carry.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
      splitter.feed(piece.first(take), boundaries);
      fresh_from = take;
      const auto t = batch(carry.data(), carry.size(), std::span<const std::uint8_t>(carry).subspan(old),
                           piece_at + take == len);
      if (!t) return;
      if (take == piece.size()) {
        // A piece shorter than max_size: all of it waits for the next.
        carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(*t));
        return;
      }
      // With max_size bytes of the piece behind it, the batch stops only
      // once a chunk ends inside the piece: the cut goes on there.
      OSLAYER_INVARIANT(*t > old, "a tail left uncut with the next piece behind it");
      at = *t - old;
      carry.clear();
    }
    // Segment boundaries come from a pass over every byte, run for the next
    // batch beside the cutting of this one.
    const bool segmenting = len >= fastcdc::kSegmentMinDataLen && !alone;
    std::size_t end = std::min(piece.size(), fresh_from + batch_len);
    if (end > fresh_from) splitter.feed(piece.subspan(fresh_from, end - fresh_from), boundaries);
    for (;;) {
      const std::size_t next_end = std::min(piece.size(), end + batch_len);
      const auto next = piece.subspan(end, next_end - end);
      std::deque<std::uint64_t> ahead;
      std::optional<std::size_t> t;
      {
        pool::Tasks feeder;
        if (segmenting && !next.empty()) feeder.run([&] { splitter.feed(next, ahead); });
        t = batch(piece.data() + at, end - at, piece.subspan(fresh_from, end - fresh_from), piece_at + end == len);
        // The task only fails when our own code throws (out of memory).
        if (auto done = feeder.wait(); !done) oslayer::invariant::fail(done.error().text);
      }
      if (!t) return;
      if (!segmenting && !next.empty()) splitter.feed(next, ahead);
      boundaries.insert(boundaries.end(), ahead.begin(), ahead.end());
      at += *t;
      fresh_from = end;
      if (end == piece.size()) break;
      end = next_end;
    }
    carry.assign(piece.begin() + static_cast<std::ptrdiff_t>(at), piece.end());
  }

  const std::uint64_t len;
  const fastcdc::ChunkerParams params;
  const std::size_t batch_len;
  CutConsumer& consumer;
  const bool alone;
  const std::size_t piece_len;  // of cutting in pieces on the pool; 0 with one thread
  fastcdc::SegmentSplitter splitter;
  std::deque<std::uint64_t> boundaries;
  std::vector<fastcdc::ChunkSpan> spans;
  // The file's bytes [base, fed) between pieces: less than max_size.
  std::vector<std::uint8_t> carry;
  std::uint64_t fed = 0;   // bytes handed in
  std::uint64_t base = 0;  // file position of the first byte not cut
  IoResult<void> status;
};

PieceCutter::PieceCutter(std::uint64_t len, const fastcdc::ChunkerParams& params, std::size_t batch_len,
                         CutConsumer& consumer)
    : s_(std::make_unique<State>(len, params, batch_len, consumer)) {
  // A smaller batch could never hold a full-size chunk and would stall.
  OSLAYER_INVARIANT(batch_len >= params.max_size, "batch below max_size");
}

PieceCutter::~PieceCutter() = default;

void PieceCutter::feed(std::span<const std::uint8_t> piece) { s_->feed(piece); }

IoResult<std::uint64_t> PieceCutter::finish() {
  if (!s_->status) return std::unexpected(s_->status.error());
  // Fewer bytes than at opening: cut short before it was mapped.
  if (s_->fed != s_->len) s_->changed();
  if (!s_->status) return std::unexpected(s_->status.error());
  OSLAYER_INVARIANT(s_->base == s_->len && s_->carry.empty(), "bytes left uncut at the end of the file");
  return s_->len;
}

namespace {
constexpr std::uint64_t kMappedBatchLen = 134217728;  // 128 MiB
}  // namespace

IoResult<std::uint64_t> stream_mapped(const oslayer::file::File& file, CutConsumer& consumer) {
  // A write through another handle shows in the mapping at once, so a file
  // written to meanwhile fails: no chunk hash and whole-file hash that saw
  // different bytes ever describe it.
  auto before = oslayer::mmap::stamp(file);
  if (!before) return std::unexpected(std::move(before).error());
  const std::uint64_t len = before->size;
  if (len == 0) return 0;
  const fastcdc::ChunkerParams& params = fastcdc::params_for_len(len);
  // Batches cost no memory here, and every batch ends in a wait for its
  // slowest task: large ones ran 4-10 % faster on every core than 16 MiB.
  const std::size_t batch_len =
      static_cast<std::size_t>(std::max(params.max_size, std::min<std::uint64_t>(len, kMappedBatchLen)));
  PieceCutter cutter(len, params, batch_len, consumer);
  // Cut and hashed on every core (unless the pool has one thread), each
  // core faults in the pages it reads.
  const auto readers = pool::single_threaded() ? oslayer::mmap::Readers::One : oslayer::mmap::Readers::AllCores;
  auto read = oslayer::mmap::read_once(file, 0, readers, [&](std::span<const std::uint8_t> piece) { cutter.feed(piece); });
  if (!read) return std::unexpected(std::move(read).error());
  auto cut = cutter.finish();
  if (!cut) return cut;
  auto after = oslayer::mmap::stamp(file);
  if (!after) return std::unexpected(std::move(after).error());
  if (*after != *before) {
    return std::unexpected(
        oslayer::IoError::with_text(IoErrorKind::InvalidData, std::string(oslayer::mmap::kChangedWhileRead)));
  }
  return cut;
}

IoResult<std::uint64_t> stream_chunks(ChunkSource& source, std::uint64_t len_at_open,
                                      const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                      CutConsumer& consumer) {
  // A smaller buffer could never hold a full-size chunk and would stall.
  OSLAYER_INVARIANT(buffer_len >= params.max_size, "buffer below max_size");
  // With one pool thread there is nobody to read ahead: one buffer, one
  // streaming pass.
  if (pool::single_threaded()) return stream_in_turn(source, len_at_open, params, buffer_len, consumer);
  return stream_overlapped(source, len_at_open, params, buffer_len, consumer);
}

}  // namespace vesk_cdc::stream
