#include "vesk-cdc/stream.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "cdc_reference.hpp"
#include "oslayer/file.hpp"
#include "oslayer/mmap.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cdc::stream {
namespace stream_test {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::IoResult;
using vesk_testing::splitmix_bytes;
using testing::zeros_with_candidates;

// Serves `data` in reads whose sizes cycle through `pattern` (0 = as much as
// asked); can fail once at a given position.
class ScriptedSource final : public ChunkSource {
 public:
  ScriptedSource(std::span<const std::uint8_t> data, std::vector<std::size_t> pattern)
      : data_(data), pattern_(std::move(pattern)) {}

  void fail_at(std::uint64_t pos, IoError error) {
    fail_at_ = pos;
    error_ = std::move(error);
  }

  IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
    if (pos_ >= fail_at_ && error_) {
      IoError e = *error_;
      if (e.kind == IoErrorKind::Interrupted) error_.reset();
      return std::unexpected(std::move(e));
    }
    std::size_t n = std::min<std::size_t>(into.size(), data_.size() - pos_);
    const std::size_t want = pattern_.empty() ? 0 : pattern_[calls_++ % pattern_.size()];
    if (want != 0) n = std::min(n, want);
    if (fail_at_ > pos_) n = std::min<std::uint64_t>(n, fail_at_ - pos_);
    std::memcpy(into.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::vector<std::size_t> pattern_;
  std::size_t calls_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t fail_at_ = UINT64_MAX;
  std::optional<IoError> error_;
};

struct Collected {
  std::vector<fastcdc::ChunkSpan> spans;
  std::size_t batches = 0;
  bool bytes_match = true;
};

// Runs the stream and checks that every batch carries the file's own bytes
// at its spans.
IoResult<std::uint64_t> run(ChunkSource& source, std::span<const std::uint8_t> data,
                            std::uint64_t len_at_open, std::size_t buffer_len, Collected& out) {
  return stream_chunks(
      source, len_at_open, fastcdc::params_for_len(len_at_open), buffer_len,
      [&](std::span<const std::uint8_t> bytes, std::span<const fastcdc::ChunkSpan> spans) -> IoResult<void> {
        const std::uint64_t first = spans.front().offset;
        const std::uint64_t len = spans.back().offset + spans.back().length - first;
        if (bytes.size() != len || std::memcmp(bytes.data(), data.data() + first, len) != 0) {
          out.bytes_match = false;
        }
        out.spans.insert(out.spans.end(), spans.begin(), spans.end());
        ++out.batches;
        return {};
      });
}

TEST(StreamChunks, EqualsInMemoryCutForEverySplitOfTheInput) {
  const auto random = splitmix_bytes(6 << 20, 21);
  struct Case {
    const char* name;
    std::size_t len;
    std::size_t buffer_len;  // 0: the length chunk_file would use
    std::vector<std::size_t> reads;
  };
  const Case cases[] = {
      {"whole reads", 6 << 20, 0, {}},
      {"one byte at a time", 700000, 0, {1}},
      {"odd read sizes", 6 << 20, 0, {7, 65536, 1, 300001, 4093}},
      {"buffer of exactly max_size", 6 << 20, 262144, {}},
      {"max_size buffer and odd reads", 6 << 20, 262144, {99991, 13, 262144}},
      {"file shorter than the buffer minimum", 20000, 0, {3000}},
      {"just above min_size", 16385, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = std::span(random).first(c.len);
    ScriptedSource source(data, c.reads);
    Collected got;
    const std::size_t b = c.buffer_len ? c.buffer_len : stream_buffer_len(c.len);
    auto n = run(source, data, c.len, b, got);
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, c.len);
    EXPECT_TRUE(got.bytes_match);
    EXPECT_EQ(got.spans, fastcdc::chunk_buffer(data));
  }
}

TEST(StreamChunks, ClassFollowsTheLengthAtOpening) {
  for (std::size_t len : {std::size_t{67108863}, std::size_t{67108864}}) {
    SCOPED_TRACE(len);
    const auto data = splitmix_bytes(len, 8);
    ScriptedSource source(data, {});
    Collected got;
    ASSERT_TRUE(run(source, data, len, stream_buffer_len(len), got));
    EXPECT_EQ(got.spans, fastcdc::fastcdc_cut(data, 0, len, fastcdc::params_for_len(len)));
    EXPECT_GT(got.batches, 1u);
  }
  EXPECT_EQ(stream_buffer_len(67108864), 16777216u);
  EXPECT_EQ(stream_buffer_len(67108863), 16777216u);
  EXPECT_EQ(stream_buffer_len(100000), 262144u);
  EXPECT_EQ(stream_buffer_len(1000000), 1000000u);
}

TEST(StreamChunks, SegmentBoundariesEndChunksWhileStreaming) {
  constexpr std::uint64_t D = fastcdc::kSegmentMinDistance;
  // Zeros never hit a mask, so every boundary falls inside a max_size chunk.
  const auto data = zeros_with_candidates(4 * D + 5, {D + 1, 2 * D + 1, 3 * D + 5});
  const auto expected = fastcdc::chunk_buffer(data);
  ASSERT_EQ(fastcdc::segment_boundaries(data).size(), 3u);
  for (std::size_t buffer_len : {std::size_t{1048576}, stream_buffer_len(data.size())}) {
    SCOPED_TRACE(buffer_len);
    ScriptedSource source(data, {777777, 1048576});
    Collected got;
    ASSERT_TRUE(run(source, data, data.size(), buffer_len, got));
    EXPECT_TRUE(got.bytes_match);
    EXPECT_EQ(got.spans, expected);
  }
}

TEST(StreamChunks, InterruptedReadsAreRetriedAndOtherErrorsEndTheRun) {
  const auto data = splitmix_bytes(3 << 20, 4);
  {
    ScriptedSource source(data, {100000});
    source.fail_at(1 << 20, IoError::with_text(IoErrorKind::Interrupted, "interrupted"));
    Collected got;
    auto n = run(source, data, data.size(), 262144, got);
    ASSERT_TRUE(n);
    EXPECT_EQ(got.spans, fastcdc::chunk_buffer(data));
  }
  {
    ScriptedSource source(data, {100000});
    source.fail_at(2 << 20, IoError::from_os_code(5, "Access is denied."));
    Collected got;
    auto n = run(source, data, data.size(), 262144, got);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(n.error().os_code, 5);
    // What was cut before the failure has been handed on; nothing past it.
    ASSERT_FALSE(got.spans.empty());
    EXPECT_LE(got.spans.back().offset + got.spans.back().length, std::uint64_t{2} << 20);
  }
}

TEST(StreamChunks, ConsumerFailureEndsTheRun) {
  const auto data = splitmix_bytes(2 << 20, 6);
  ScriptedSource source(data, {});
  std::size_t calls = 0;
  auto n = stream_chunks(source, data.size(), fastcdc::kMediumParams, 262144,
                         [&](auto, auto) -> IoResult<void> {
                           ++calls;
                           return std::unexpected(
                               IoError::with_text(IoErrorKind::Other, "Chunk exceeds u32 length"));
                         });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "Chunk exceeds u32 length");
  EXPECT_EQ(calls, 1u);
}

TEST(StreamChunks, FileThatGrewIsCutToItsEnd) {
  const auto data = splitmix_bytes(1 << 20, 12);
  ScriptedSource source(data, {});
  Collected got;
  auto n = run(source, data, 500000, stream_buffer_len(500000), got);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, data.size());
  EXPECT_EQ(got.spans, fastcdc::chunk_buffer(data));
}

// A file-like source that also reads at positions, as the open file does:
// short reads whose length follows the position, an optional failure from a
// position on. Safe for reads from several threads at once.
class PositionalSource final : public ChunkSource {
 public:
  explicit PositionalSource(std::span<const std::uint8_t> data, std::uint64_t fail_at = UINT64_MAX)
      : data_(data), fail_at_(fail_at) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
    auto n = read_at(into, cursor_);
    if (n) cursor_ += *n;
    return n;
  }
  bool reads_at_positions() const override { return true; }
  IoResult<std::size_t> read_at(std::span<std::uint8_t> into, std::uint64_t offset) override {
    ++positional_reads;
    if (offset >= fail_at_) return std::unexpected(IoError::from_os_code(5, "Access is denied."));
    if (offset >= data_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(
        {into.size(), data_.size() - offset, 40000 + offset % 70001, fail_at_ - offset});
    std::memcpy(into.data(), data_.data() + offset, n);
    return n;
  }

  std::atomic<std::size_t> positional_reads = 0;

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t fail_at_;
  std::uint64_t cursor_ = 0;
};

// Blocks read ahead in pieces at positions and cut in pieces joined where
// their cuts meet must cut as one pass over the file does, with one pool
// thread and with all of them, whatever the data does to the meeting points.
TEST(StreamChunks, ReadingAheadAndCuttingInPiecesCutsAsOnePass) {
  const auto random = splitmix_bytes((9 << 20) + 12345, 41);
  // Random bytes, then zeros: no mask ever hits again, so the cuts run on
  // max_size apart from wherever the last hit was, and a piece's own cuts
  // never meet the file's.
  auto prefix_then_zeros = splitmix_bytes(6 << 20, 42);
  std::fill(prefix_then_zeros.begin() + 100000, prefix_then_zeros.end(), 0);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> data;
    std::uint64_t len_at_open;
    std::size_t buffer_len;  // 0: the length chunk_file would use
  };
  const Case cases[] = {
      {"random, one block", std::span(random).first(6 << 20), 6 << 20, 0},
      {"random, many blocks with tails", random, random.size(), 1 << 20},
      {"blocks too small to cut in pieces", random, random.size(), 262144 + 4099},
      {"pieces that never meet the file's cuts", prefix_then_zeros, prefix_then_zeros.size(), 0},
      {"file that grew since it was opened", random, 3 << 20, 0},
  };
  const auto zeros_cuts = fastcdc::chunk_buffer(prefix_then_zeros);
  ASSERT_NE(zeros_cuts.back().offset % fastcdc::kMediumParams.max_size, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = fastcdc::chunk_buffer(c.data);
    const std::size_t b = c.buffer_len ? c.buffer_len : stream_buffer_len(c.len_at_open);
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(alone ? "one thread" : "pool");
      std::optional<tbb::global_control> one;
      if (alone) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
      PositionalSource source(c.data);
      Collected got;
      auto n = run(source, c.data, c.len_at_open, b, got);
      ASSERT_TRUE(n) << n.error().text;
      EXPECT_EQ(*n, c.data.size());
      EXPECT_TRUE(got.bytes_match);
      EXPECT_EQ(got.spans, expected);
      if (!alone) {
        EXPECT_GT(source.positional_reads.load(), 0u);
      }
    }
  }
}

// Asks for chunk hashes and checks every hash the run hands over against the
// chunk's own bytes.
class HashCheckingConsumer final : public CutConsumer {
 public:
  explicit HashCheckingConsumer(std::span<const std::uint8_t> data) : data_(data) {}

  bool wants_chunk_hashes() const override { return true; }
  // Every byte of the file comes fresh exactly once, in order.
  void begin_batch(std::span<const std::uint8_t> fresh) override {
    if (fresh_seen + fresh.size() > data_.size() ||
        std::memcmp(fresh.data(), data_.data() + fresh_seen, fresh.size()) != 0) {
      bytes_match = false;
    }
    fresh_seen += fresh.size();
  }
  void cut(std::span<const std::uint8_t> chunk, const fastcdc::ChunkSpan& span,
           const vesk_core::hash::Blake3Hash* hash) override {
    spans.push_back(span);
    if (std::memcmp(chunk.data(), data_.data() + span.offset, span.length) != 0) bytes_match = false;
    if (hash == nullptr) return;
    ++hashed;
    if (*hash != vesk_core::hash::blake3_digest(data_.subspan(span.offset, span.length))) ++wrong;
  }
  IoResult<void> end_batch(std::span<const std::uint8_t> bytes, std::span<const fastcdc::ChunkSpan> batch) override {
    ++batches;
    if (batch.empty()) return {};
    const std::uint64_t first = batch.front().offset;
    if (bytes.size() != batch.back().offset + batch.back().length - first ||
        std::memcmp(bytes.data(), data_.data() + first, bytes.size()) != 0) {
      bytes_match = false;
    }
    if (fail_after != 0 && batches >= fail_after) {
      return std::unexpected(IoError::with_text(IoErrorKind::Other, "Chunk exceeds u32 length"));
    }
    return {};
  }

  std::vector<fastcdc::ChunkSpan> spans;
  std::size_t hashed = 0;
  std::size_t wrong = 0;
  bool bytes_match = true;
  std::uint64_t fresh_seen = 0;
  std::size_t batches = 0;
  std::size_t fail_after = 0;  // end_batch fails from this batch on (0: never)

 private:
  std::span<const std::uint8_t> data_;
};

// Chunks hashed by the tasks that cut them in pieces must carry their own
// hash wherever the join takes them from: a piece's own cuts, the cuts past
// it, or, where the pieces never meet the file's cuts, the join's own cuts.
TEST(StreamChunks, ChunksHashedWhileCutInPiecesCarryTheirOwnHashes) {
  const auto random = splitmix_bytes((9 << 20) + 12345, 44);
  auto prefix_then_zeros = splitmix_bytes(6 << 20, 45);
  std::fill(prefix_then_zeros.begin() + 100000, prefix_then_zeros.end(), 0);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> data;
    std::size_t buffer_len;  // 0: the length chunk_file would use
  };
  const Case cases[] = {
      {"random, one block", random, 0},
      {"random, many blocks with tails", random, 5 << 20},
      {"pieces that never meet the file's cuts", prefix_then_zeros, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t b = c.buffer_len ? c.buffer_len : stream_buffer_len(c.data.size());
    PositionalSource source(c.data);
    HashCheckingConsumer got(c.data);
    auto n = stream_chunks(source, c.data.size(), fastcdc::params_for_len(c.data.size()), b, got);
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(got.spans, fastcdc::chunk_buffer(c.data));
    EXPECT_TRUE(got.bytes_match);
    EXPECT_EQ(got.wrong, 0u);
    // Where the pieces meet, nearly every chunk comes hashed (given a pool
    // to cut in pieces on).
    if (c.data.data() == random.data() && tbb::this_task_arena::max_concurrency() > 1) {
      EXPECT_GT(got.hashed, got.spans.size() / 2);
    }
  }
}

TEST(StreamChunks, ReadErrorWhileReadingAheadEndsTheRunAfterTheBlockBefore) {
  const auto data = splitmix_bytes(9 << 20, 43);
  for (const std::uint64_t fail_at : {std::uint64_t{1} << 20, (std::uint64_t{5} << 20) + 777}) {
    SCOPED_TRACE(fail_at);
    PositionalSource source(data, fail_at);
    Collected got;
    auto n = run(source, data, data.size(), 1 << 20, got);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().os_code, 5);
    ASSERT_FALSE(got.spans.empty());
    EXPECT_EQ(got.spans.front().offset, 0u);
    EXPECT_LE(got.spans.back().offset + got.spans.back().length, fail_at);
  }
}

// Piece ends from cycling through `sizes` (0: the rest) until `len`.
std::vector<std::size_t> cycled_ends(std::size_t len, std::vector<std::size_t> sizes) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  for (std::size_t k = 0; at < len; ++k) {
    const std::size_t n = sizes[k % sizes.size()];
    at = n == 0 ? len : std::min(len, at + n);
    ends.push_back(at);
  }
  return ends;
}

// Piece ends at every third cut of `cuts`, moved by `shift` bytes.
std::vector<std::size_t> ends_at_cuts(const std::vector<fastcdc::ChunkSpan>& cuts, std::size_t len, int shift) {
  std::vector<std::size_t> ends;
  for (std::size_t k = 0; k + 1 < cuts.size(); k += 3) {
    ends.push_back(static_cast<std::size_t>(static_cast<std::int64_t>(cuts[k].offset + cuts[k].length) + shift));
  }
  ends.push_back(len);
  return ends;
}

void feed_pieces(PieceCutter& cutter, std::span<const std::uint8_t> data, const std::vector<std::size_t>& ends) {
  std::size_t at = 0;
  for (const std::size_t end : ends) {
    // Each piece lives only while it is fed, as a piece of a mapping does.
    std::vector<std::uint8_t> piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                                    data.begin() + static_cast<std::ptrdiff_t>(end));
    cutter.feed(piece);
    std::fill(piece.begin(), piece.end(), 0xA5);
    at = end;
  }
}

// A file handed over in pieces that are gone once fed must cut as one pass
// over it, wherever the pieces end: before, at or after a cut, shorter than
// max_size, a byte long, across segment boundaries.
TEST(PieceCutter, CutsAsOnePassWhereverThePiecesEnd) {
  const auto random = splitmix_bytes((6 << 20) + 12345, 51);
  auto prefix_then_zeros = splitmix_bytes(6 << 20, 52);
  std::fill(prefix_then_zeros.begin() + 100000, prefix_then_zeros.end(), 0);
  const auto large = splitmix_bytes((70 << 20) + 3, 53);
  constexpr std::uint64_t D = fastcdc::kSegmentMinDistance;
  const auto segmented = zeros_with_candidates(4 * D + 5, {D + 1, 2 * D + 1, 3 * D + 5});
  const auto random_cuts = fastcdc::chunk_buffer(random);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> data;
    std::vector<std::size_t> ends;
    std::size_t batch_len;  // 0: the length chunk_file would use
  };
  const Case cases[] = {
      {"one piece", random, {random.size()}, 0},
      {"1 MiB pieces", random, cycled_ends(random.size(), {1 << 20}), 0},
      {"odd pieces, some of a byte", random, cycled_ends(random.size(), {7, 300001, 65536, 1, 4093, 2000000}), 0},
      {"pieces shorter than max_size", random, cycled_ends(random.size(), {100000}), 0},
      {"pieces ending at cuts", random, ends_at_cuts(random_cuts, random.size(), 0), 0},
      {"pieces ending a byte past cuts", random, ends_at_cuts(random_cuts, random.size(), 1), 0},
      {"pieces ending a byte before cuts", random, ends_at_cuts(random_cuts, random.size(), -1), 0},
      {"last piece a byte long", random, {random.size() - 1, random.size()}, 0},
      {"batches of max_size", random, cycled_ends(random.size(), {3000000}), 262144},
      {"cuts that never meet the pieces'", prefix_then_zeros, cycled_ends(prefix_then_zeros.size(), {4 << 20}), 0},
      {"large class, one mapping piece across", large, cycled_ends(large.size(), {64 << 20}), 0},
      {"segment boundaries inside and across pieces", segmented,
       {std::size_t{D}, std::size_t{D + 1}, std::size_t{64 << 20}, std::size_t{3 * D + 4}, segmented.size()}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = fastcdc::chunk_buffer(c.data);
    const std::size_t b = c.batch_len ? c.batch_len : stream_buffer_len(c.data.size());
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(alone ? "one thread" : "pool");
      std::optional<tbb::global_control> one;
      if (alone) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
      HashCheckingConsumer got(c.data);
      PieceCutter cutter(c.data.size(), fastcdc::params_for_len(c.data.size()), b, got);
      feed_pieces(cutter, c.data, c.ends);
      auto n = cutter.finish();
      ASSERT_TRUE(n) << n.error().text;
      EXPECT_EQ(*n, c.data.size());
      EXPECT_EQ(got.spans, expected);
      EXPECT_TRUE(got.bytes_match);
      EXPECT_EQ(got.fresh_seen, c.data.size());
      EXPECT_EQ(got.wrong, 0u);
    }
  }
}

TEST(PieceCutter, MoreOrFewerBytesThanAtOpeningSayTheFileChanged) {
  const auto data = splitmix_bytes(3 << 20, 54);
  const std::size_t n = data.size();
  struct Case {
    const char* name;
    std::uint64_t len_at_open;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {"fewer", n + 1, {1 << 20, n}},
      {"more, within a piece", n - 1, {1 << 20, n}},
      {"more, after a piece that ended the file", 1 << 20, {1 << 20, n}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HashCheckingConsumer got(data);
    PieceCutter cutter(c.len_at_open, fastcdc::params_for_len(c.len_at_open), stream_buffer_len(c.len_at_open), got);
    feed_pieces(cutter, data, c.ends);
    auto cut = cutter.finish();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(cut.error().text, oslayer::mmap::kChangedWhileRead);
  }
}

TEST(PieceCutter, ConsumerFailureEndsTheRunAndLaterPiecesGoUnread) {
  const auto data = splitmix_bytes(6 << 20, 55);
  HashCheckingConsumer got(data);
  got.fail_after = 1;
  PieceCutter cutter(data.size(), fastcdc::kMediumParams, 1 << 20, got);
  feed_pieces(cutter, data, cycled_ends(data.size(), {1500000}));
  auto cut = cutter.finish();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text, "Chunk exceeds u32 length");
  EXPECT_EQ(got.batches, 1u);
}

// Hands everything on to `inner`, running `once` before the first batch.
class HookedConsumer final : public CutConsumer {
 public:
  HookedConsumer(CutConsumer& inner, std::function<void()> once) : inner_(inner), once_(std::move(once)) {}
  bool wants_chunk_hashes() const override { return inner_.wants_chunk_hashes(); }
  void begin_batch(std::span<const std::uint8_t> fresh) override {
    if (once_) std::exchange(once_, nullptr)();
    inner_.begin_batch(fresh);
  }
  void cut(std::span<const std::uint8_t> chunk, const fastcdc::ChunkSpan& span,
           const vesk_core::hash::Blake3Hash* hash) override {
    inner_.cut(chunk, span, hash);
  }
  IoResult<void> end_batch(std::span<const std::uint8_t> bytes, std::span<const fastcdc::ChunkSpan> spans) override {
    return inner_.end_batch(bytes, spans);
  }

 private:
  CutConsumer& inner_;
  std::function<void()> once_;
};

// The mapping shows another program's writes as they happen, so a file that
// changes while it is cut fails the run instead of describing bytes it
// never held at once.
TEST(StreamMapped, FileChangedWhileItIsCutFails) {
  vesk_testing::TempDir dir;
  const auto path = dir / "f";
  const auto data = splitmix_bytes(20 << 20, 56);
  const auto write_at = [&](std::uint64_t at, std::size_t n) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(std::string(n, 'x').data(), static_cast<std::streamsize>(n));
  };
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"cut short", [&] { std::filesystem::resize_file(path, 100); }},
      {"grown", [&] { write_at(data.size(), 5000); }},
      {"written in place",
       [&] {
         write_at(15 << 20, 10);
         // A write within the clock's grain of the opening would not show:
         // this one is dated later, as a slower writer's would be.
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(alone ? "one thread" : "pool");
      std::optional<tbb::global_control> one;
      if (alone) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
      vesk_testing::write_file(path, data);
      auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
      ASSERT_TRUE(file);
      HashCheckingConsumer inner(data);
      HookedConsumer got(inner, c.change);
      auto n = stream_mapped(*file, got);
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().kind, IoErrorKind::InvalidData);
      EXPECT_EQ(n.error().text, oslayer::mmap::kChangedWhileRead);
    }
  }
  // Left alone, the same file cuts as in memory.
  vesk_testing::write_file(path, data);
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  ASSERT_TRUE(file);
  HashCheckingConsumer got(data);
  auto n = stream_mapped(*file, got);
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(got.spans, fastcdc::chunk_buffer(data));
  EXPECT_TRUE(got.bytes_match);
}

}  // namespace stream_test
}  // namespace vesk_cdc::stream
