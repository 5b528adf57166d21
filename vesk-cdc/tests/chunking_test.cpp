/*
 * Checks the file and stream cutters against other answers: committed offsets and hashes, the
 * in-memory fastcdc::chunk_buffer, or a second run by another route or thread count. A test
 * generates bytes from a fixed seed, puts them in a temporary file or behind a ChunkSource, and
 * lets chunk_file or chunk_stream fill a ChunkSink. The sink gathers descriptors in chunks and
 * chunks_copy and the digest state in whole_file, which the tests then compare. The thread limit
 * is process-wide, so the lifetime of a tbb::global_control decides which runs it covers.
 */
#include "vesk-cdc/chunking.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "cdc_reference.hpp"
#include "oslayer/file.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cdc::chunking {
namespace chunking_test {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::IoResult;
using vesk_testing::splitmix_bytes;
using vesk_core::hash::blake3_digest;

struct ReferenceChunk {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string hash;
};
// The bytes themselves are not stored: seed and length are enough for splitmix_bytes to make them
// again.
struct ReferenceData {
  std::string name;
  std::uint64_t seed = 0;
  std::size_t length = 0;
  std::string whole_hash;
  std::vector<ReferenceChunk> chunks;
};

// A "data" row opens a new entry and the "chunk" rows after it belong to that entry. Chunk rows
// before the first data row, and rows of another kind, are skipped.
std::vector<ReferenceData> load_reference() {
  std::ifstream in(std::string(VESK_TEST_DATA_DIR) + "/fastcdc-reference.txt");
  std::vector<ReferenceData> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "data") {
      out.emplace_back();
      words >> out.back().name >> out.back().seed >> out.back().length >> out.back().whole_hash;
    } else if (kind == "chunk" && !out.empty()) {
      ReferenceChunk c;
      words >> c.offset >> c.length >> c.hash;
      out.back().chunks.push_back(c);
    }
  }
  return out;
}

// Writes `data` to `path`, then cuts the file.
IoResult<std::uint64_t> write_and_chunk(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                                        ChunkSink& sink) {
  vesk_testing::write_file(path, data);
  return chunk_file(path, sink);
}

// Offsets and hashes of generated data, computed outside this code base: a
// change of any cutting constant or of the hashing shows up here.
TEST(ChunkingReference, CommittedCutsAndHashesStillHold) {
  const auto reference = load_reference();
  // A file that cannot be opened yields an empty list, and the loop below would then check
  // nothing; the fixed count turns that into a failure.
  ASSERT_EQ(reference.size(), 2u);
  vesk_testing::TempDir dir;
  for (const auto& ref : reference) {
    SCOPED_TRACE(ref.name);
    const auto data = splitmix_bytes(ref.length, ref.seed);
    EXPECT_EQ(blake3_digest(data).to_hex(), ref.whole_hash);
    std::vector<ChunkDescriptor> got;
    if (ref.name == "medium") {
      // The medium class through the whole file path.
      ChunkSink sink;
      auto n = write_and_chunk(dir / "medium.bin", data, sink);
      ASSERT_TRUE(n) << n.error().text;
      EXPECT_EQ(*n, ref.length);
      EXPECT_EQ(sink.whole_file.finalize().to_hex(), ref.whole_hash);
      got = sink.chunks;
    } else {
      // The large class needs 64 MiB files; cut the data in memory instead.
      for (const auto& s : fastcdc::fastcdc_cut(data, 0, data.size(), fastcdc::kLargeParams)) {
        got.push_back({blake3_digest(std::span(data).subspan(s.offset, s.length)), s.offset,
                       static_cast<std::uint32_t>(s.length)});
      }
    }
    ASSERT_EQ(got.size(), ref.chunks.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].logical_offset, ref.chunks[k].offset);
      EXPECT_EQ(got[k].uncompressed_len, ref.chunks[k].length);
      EXPECT_EQ(got[k].chunk_hash.to_hex(), ref.chunks[k].hash);
    }
  }
}

TEST(ChunkFile, DescribesFilesOfEverySizeClass) {
  vesk_testing::TempDir dir;
  const auto random = splitmix_bytes(3 << 20, 17);
  struct Case {
    std::size_t size;
    std::size_t chunks;  // 0: many, checked only for coverage
  };
  // By the cutting rule a remainder of up to min_size is one chunk, and so is one of min_size + 1,
  // because the earliest cut that can be found there falls after its last byte.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{16383, 1}, Case{16384, 1}, Case{16385, 1},
                       Case{3 << 20, 0}}) {
    SCOPED_TRACE(c.size);
    const auto data = std::span(random).first(c.size);
    ChunkSink sink;
    auto n = write_and_chunk(dir / ("f" + std::to_string(c.size)), data, sink);
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, c.size);
    EXPECT_EQ(sink.whole_file.finalize(), blake3_digest(data));
    // The sink keeps the descriptors in two lists, which have to agree entry by entry.
    EXPECT_EQ(sink.chunks, sink.chunks_copy);
    if (c.size == 0) {
      // An empty file yields no chunk at all, not one of length zero, while its digest is still
      // that of empty input, as checked above.
      EXPECT_TRUE(sink.chunks.empty());
      continue;
    }
    if (c.chunks != 0) {
      EXPECT_EQ(sink.chunks.size(), c.chunks);
    }
    const auto expected = fastcdc::chunk_buffer(data);
    ASSERT_EQ(sink.chunks.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const auto& d = sink.chunks[k];
      EXPECT_EQ(d.logical_offset, expected[k].offset);
      EXPECT_EQ(d.uncompressed_len, expected[k].length);
      EXPECT_EQ(d.chunk_hash, blake3_digest(data.subspan(d.logical_offset, d.uncompressed_len)));
    }
  }
}

TEST(ChunkFile, OpenErrorsComeBackUnchanged) {
  vesk_testing::TempDir dir;
  // Both failing calls share this sink, so the final check shows that neither left a descriptor
  // behind.
  ChunkSink sink;
  auto missing = chunk_file(dir / "missing.bin", sink);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  // A folder opens but cannot be read.
  std::filesystem::create_directory(dir / "folder");
  std::ofstream(dir / "folder" / "x") << std::string(20000, 'x');
  auto folder = chunk_file(dir / "folder", sink);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(sink.chunks.empty());
}

// With one thread the sink hashes chunk by chunk instead of in two parallel
// activities; the descriptors and the whole-file hash must not change.
TEST(ChunkFile, OneThreadGivesTheSameDescriptorsAsThePool) {
  vesk_testing::TempDir dir;
  const auto data = splitmix_bytes(5 << 20, 29);
  vesk_testing::write_file(dir / "f", data);
  ChunkSink pooled;
  ASSERT_TRUE(chunk_file(dir / "f", pooled));
  ChunkSink alone;
  {
    // The limit holds while this object lives, so the pooled run above is over before it starts
    // and the inner scope ends it again.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    ASSERT_TRUE(chunk_file(dir / "f", alone));
  }
  // Keeps the comparison meaningful: with one or two chunks there would be little to hash in
  // parallel.
  EXPECT_GT(alone.chunks.size(), 20u);
  EXPECT_EQ(alone.chunks, pooled.chunks);
  EXPECT_EQ(alone.chunks_copy, pooled.chunks_copy);
  EXPECT_EQ(alone.whole_file.finalize(), pooled.whole_file.finalize());
  EXPECT_EQ(alone.whole_file.finalize(), blake3_digest(data));
}

// Files of 2 MiB and more are cut where they are mapped; the descriptors and
// the whole-file hash must be those of the buffered stream that read them
// before, also where a file spans more than one piece of the mapping's read
// (64 MiB with one thread).
TEST(ChunkFile, MappedCutEqualsTheBufferedStream) {
  vesk_testing::TempDir dir;
  // 70 MiB and 9 bytes is more than one 64 MiB piece, so with one thread a second piece of 6 MiB
  // and 9 bytes remains. The sizes 2 MiB - 1 and 2 MiB lie on either side of the switch to
  // mapping.
  const auto random = splitmix_bytes((70 << 20) + 9, 33);
  struct Case {
    std::size_t size;
    bool alone;
  };
  for (const Case c : {Case{(2 << 20) - 1, false}, Case{2 << 20, false}, Case{6 << 20, false}, Case{6 << 20, true},
                       Case{random.size(), true}, Case{random.size(), false}}) {
    SCOPED_TRACE(::testing::Message() << c.size << (c.alone ? " one thread" : " pool"));
    // Held in an optional so that a one-thread case stays limited to the end of the iteration,
    // through both the mapped and the streamed run.
    std::optional<tbb::global_control> one;
    if (c.alone) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
    const auto data = std::span(random).first(c.size);
    const auto path = dir / "f";
    ChunkSink mapped;
    auto n = write_and_chunk(path, data, mapped);
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, c.size);
    auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
    ASSERT_TRUE(file);
    ChunkSink streamed;
    // The same file is now read through the stream route, with parameters and buffer length
    // derived from its size, to give the answer the mapped route has to match.
    stream::FileSource source(*file);
    ASSERT_TRUE(chunk_stream(source, c.size, fastcdc::params_for_len(c.size), stream::stream_buffer_len(c.size),
                             streamed));
    EXPECT_EQ(mapped.chunks, streamed.chunks);
    EXPECT_EQ(mapped.chunks_copy, streamed.chunks_copy);
    EXPECT_EQ(mapped.whole_file.finalize(), streamed.whole_file.finalize());
  }
}

// Serves a view of the caller's bytes, which must outlive it. The position only moves forward, so
// a second run needs a new object.
class MemorySource final : public stream::ChunkSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  // The cap on a read moves with the position: 40000 bytes at 0, then 80000 at 40000, then 89999
  // at 120000, as 120000 % 70001 is 49999. At the end of the data the result is 0.
  IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
    // Short reads of varying length, as a pipe or a busy disk gives them.
    const std::size_t n = std::min<std::size_t>({into.size(), data_.size() - pos_, 40000 + pos_ % 70001});
    std::memcpy(into.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Small read buffers make many batches, each split between the bytes hashed
// beside the cutting and the rest: the split must not show in the results.
TEST(ChunkStream, ManyBatchesHashTheSameWithOneThreadAndWithThePool) {
  const auto data = splitmix_bytes(3 << 20, 31);
  const auto expected = fastcdc::chunk_buffer(data);
  // The smallest buffer holds a twelfth of the 3 MiB. The odd 4099 extra bytes shift where the
  // buffer ends fall, so batches do not split at the same places in every case.
  for (const std::size_t buffer_len : {std::size_t{262144}, std::size_t{262144 + 4099},
                                       std::size_t{1} << 20}) {
    SCOPED_TRACE(buffer_len);
    ChunkSink pooled;
    MemorySource pooled_source(data);
    ASSERT_TRUE(chunk_stream(pooled_source, data.size(), fastcdc::kMediumParams, buffer_len, pooled));
    ChunkSink alone;
    {
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      MemorySource alone_source(data);
      ASSERT_TRUE(chunk_stream(alone_source, data.size(), fastcdc::kMediumParams, buffer_len, alone));
    }
    EXPECT_EQ(alone.chunks, pooled.chunks);
    EXPECT_EQ(alone.whole_file.finalize(), blake3_digest(data));
    EXPECT_EQ(pooled.whole_file.finalize(), blake3_digest(data));
    ASSERT_EQ(pooled.chunks.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(pooled.chunks[k].logical_offset, expected[k].offset);
      EXPECT_EQ(pooled.chunks[k].chunk_hash,
                blake3_digest(std::span(data).subspan(expected[k].offset, expected[k].length)));
    }
  }
}

// Delivers exactly fail_at bytes and then fails with EIO. If the data ends before fail_at, it
// reports 0 at the end and no error.
class FailingSource final : public stream::ChunkSource {
 public:
  FailingSource(std::span<const std::uint8_t> data, std::uint64_t fail_at)
      : data_(data), fail_at_(fail_at) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
    if (pos_ >= fail_at_) return std::unexpected(IoError::from_errno(EIO));
    // Capping by fail_at_ - pos_ makes the last good read stop at the failure point. pos_
    // therefore cannot pass fail_at_, and the unsigned subtraction cannot wrap.
    const std::size_t n = std::min<std::uint64_t>({into.size(), data_.size() - pos_, fail_at_ - pos_});
    std::memcpy(into.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t fail_at_;
  std::uint64_t pos_ = 0;
};

TEST(ChunkStream, ReadErrorMidFileEndsTheRunWithThatError) {
  const auto data = splitmix_bytes(4 << 20, 23);
  FailingSource source(data, 3 << 20);
  ChunkSink sink;
  // The announced length is the full 4 MiB although the source fails at 3 MiB, so the run has to
  // end through the read error and not by reaching the length.
  auto n = chunk_stream(source, data.size(), fastcdc::kMediumParams, 1 << 20, sink);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().os_code, IoError::from_errno(EIO).os_code);
  // Batches before the failure were consumed, in order, and nothing beyond it.
  ASSERT_FALSE(sink.chunks.empty());
  EXPECT_EQ(sink.chunks.front().logical_offset, 0u);
  // No byte past 3 MiB was delivered, so a descriptor ending later would describe data that was
  // not read.
  EXPECT_LE(sink.chunks.back().logical_offset + sink.chunks.back().uncompressed_len, 3u << 20);
}

// The digest must still be that of no input, so an empty batch may not feed anything into
// whole_file.
TEST(ChunkSinkConsume, EmptyBatchChangesNothing) {
  ChunkSink sink;
  ASSERT_TRUE(sink.consume({}, {}));
  EXPECT_TRUE(sink.chunks.empty());
  EXPECT_EQ(sink.whole_file.finalize(), blake3_digest(std::span<const std::uint8_t>{}));
}

}  // namespace chunking_test
}  // namespace vesk_cdc::chunking
