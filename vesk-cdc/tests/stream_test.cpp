#include "vesk-cdc/stream.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "cdc_reference.hpp"
#include "vesk-core/hash.hpp"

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
  void begin_batch(std::span<const std::uint8_t>) override {}
  void cut(std::span<const std::uint8_t> chunk, const fastcdc::ChunkSpan& span,
           const vesk_core::hash::Blake3Hash* hash) override {
    spans.push_back(span);
    if (std::memcmp(chunk.data(), data_.data() + span.offset, span.length) != 0) bytes_match = false;
    if (hash == nullptr) return;
    ++hashed;
    if (*hash != vesk_core::hash::blake3_digest(data_.subspan(span.offset, span.length))) ++wrong;
  }
  IoResult<void> end_batch(std::span<const std::uint8_t>, std::span<const fastcdc::ChunkSpan>) override {
    return {};
  }

  std::vector<fastcdc::ChunkSpan> spans;
  std::size_t hashed = 0;
  std::size_t wrong = 0;
  bool bytes_match = true;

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

}  // namespace stream_test
}  // namespace vesk_cdc::stream
