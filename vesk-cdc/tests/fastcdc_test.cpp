/*
 * Tests content-defined chunking at two levels: segment boundaries split a large buffer first, and
 * the gear-hash cutter then cuts each segment into chunks. Expected values come from slower
 * reference functions run on the same bytes, from candidates placed by hand, or from properties
 * such as size limits and stability under an insertion. Random-looking input is generated from
 * fixed seeds, so a failure repeats exactly. The last test joins both levels by rebuilding the
 * result of chunk_buffer from reference boundaries and per-segment reference cuts.
 */
#include "vesk-cdc/fastcdc.hpp"

#include <bit>
#include <cstring>
#include <deque>
#include <set>

#include <gtest/gtest.h>

#include "cdc_reference.hpp"

namespace vesk_cdc::fastcdc {
namespace fastcdc_test {

using testing::check_spans;
using vesk_testing::splitmix_bytes;
using testing::reference_boundaries;
using testing::reference_cut;
using testing::zeros_with_candidates;

TEST(FastCdcTables, GearValuesAreDistinctAndMasksHaveTheirBitCounts) {
  std::set<std::uint64_t> distinct(kGear.begin(), kGear.end());
  EXPECT_EQ(distinct.size(), 256u);
  // The number of set bits decides how often a mask matches: on evenly spread hash values, 18 bits
  // match about once in 262144 positions and 14 bits about once in 16384. A changed count would
  // therefore move cuts in unchanged data.
  EXPECT_EQ(std::popcount(kMediumParams.mask_s), 18);
  EXPECT_EQ(std::popcount(kMediumParams.mask_l), 14);
  EXPECT_EQ(std::popcount(kLargeParams.mask_s), 20);
  EXPECT_EQ(std::popcount(kLargeParams.mask_l), 16);
  EXPECT_EQ(std::popcount(kSegmentMask), 21);
}

TEST(FastCdcClass, ChosenByLengthWithSixtyFourMiBLarge) {
  EXPECT_EQ(params_for_len(0), kMediumParams);
  // 67108863 is 64 MiB minus one byte, the last length of the medium class; the limit itself
  // already belongs to the large one.
  EXPECT_EQ(params_for_len(67108863), kMediumParams);
  EXPECT_EQ(params_for_len(67108864), kLargeParams);
}

// The unrolled cutter against the byte-at-a-time transcription, over lengths
// that end the data at every phase of a chunk (inside min_size, the strict
// mask, the loose mask, at max_size) and at every remainder of the unrolling.
TEST(FastCdcCut, MatchesByteAtATimeReference) {
  const auto data = splitmix_bytes(3 << 20, 7);
  for (const ChunkerParams* p : {&kMediumParams, &kLargeParams}) {
    // Both parameter sets run on every length, whatever params_for_len would choose. 16384 to
    // 16388 take each remainder modulo 4, and each later group of three ends the data one byte
    // before, on and after a power of two.
    for (std::uint64_t len : {0ull, 1ull, 16384ull, 16385ull, 16386ull, 16387ull, 16388ull,
                              65535ull, 65536ull, 65537ull, 262143ull, 262144ull, 262145ull,
                              1048575ull, 1048576ull, 1048577ull, 3ull << 20}) {
      SCOPED_TRACE(len);
      EXPECT_EQ(fastcdc_cut(data, 0, len, *p), reference_cut(data, 0, len, *p));
    }
    // A range that does not start at 0 keeps data positions as offsets.
    EXPECT_EQ(fastcdc_cut(data, 12345, 2000000, *p), reference_cut(data, 12345, 2000000, *p));
  }
}

TEST(FastCdcCut, ChunkSizesHonourMinAndMaxOnVariedData) {
  // Random bytes hit the masks; constant bytes never do and force max_size cuts.
  std::vector<std::vector<std::uint8_t>> inputs{splitmix_bytes(8 << 20, 1),
                                                std::vector<std::uint8_t>(5 << 20, 0),
                                                std::vector<std::uint8_t>(5 << 20, 0xAB)};
  for (const auto& data : inputs) {
    for (const ChunkerParams* p : {&kMediumParams, &kLargeParams}) {
      const auto spans = fastcdc_cut(data, 0, data.size(), *p);
      EXPECT_EQ(check_spans(spans, data.size(), *p), "");
    }
  }
  // On random data the normalised cut centres around avg_size.
  const auto& random = inputs[0];
  const auto spans = fastcdc_cut(random, 0, random.size(), kMediumParams);
  const double mean = double(random.size()) / double(spans.size());
  EXPECT_GT(mean, 0.5 * kMediumParams.avg_size);
  EXPECT_LT(mean, 2.0 * kMediumParams.avg_size);
}

TEST(FastCdcBuffer, SmallInputsGiveOneChunk) {
  const auto data = splitmix_bytes(20000, 3);
  struct Case {
    std::size_t len;
    std::size_t chunks;
  };
  // No bytes give no chunk at all, not one chunk of length zero.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{16383, 1}, Case{16384, 1}, Case{16385, 1}}) {
    SCOPED_TRACE(c.len);
    const auto spans = chunk_buffer(std::span(data).first(c.len));
    ASSERT_EQ(spans.size(), c.chunks);
    if (c.chunks == 1) {
      EXPECT_EQ(spans[0], (ChunkSpan{0, c.len}));
    }
  }
}

TEST(FastCdcBuffer, InsertingNearTheStartChangesOnlyNearbyChunks) {
  const auto original = splitmix_bytes(4 << 20, 11);
  auto edited = original;
  const std::vector<std::uint8_t> inserted(100, 0x5A);
  edited.insert(edited.begin() + 20000, inserted.begin(), inserted.end());

  const auto before = chunk_buffer(original);
  const auto after = chunk_buffer(edited);
  ASSERT_GT(before.size(), 20u);
  // Chunks behind the edit reappear, shifted by the insert; only the chunks
  // around the edit differ.
  const std::uint64_t shift = inserted.size();
  std::set<std::pair<std::uint64_t, std::uint64_t>> old_chunks;
  for (const auto& s : before) old_chunks.insert({s.offset, s.length});
  std::set<std::pair<std::uint64_t, std::uint64_t>> new_chunks;
  for (const auto& s : after) {
    // Offsets are unsigned, so taking 100 from the chunk at offset 0 would wrap to a huge value.
    // Moved back, an edited chunk at 100100 lines up with an original one at 100000 if the lengths
    // agree.
    if (s.offset >= shift) new_chunks.insert({s.offset - shift, s.length});
  }
  std::size_t added = 0;
  for (const auto& s : after) {
    // The first edited chunk starts below the shift and cannot be moved back, so it counts as
    // added whatever its length.
    if (!(s.offset >= shift && old_chunks.contains({s.offset - shift, s.length}))) ++added;
  }
  std::size_t removed = 0;
  for (const auto& s : before) {
    if (!new_chunks.contains({s.offset, s.length})) ++removed;
  }
  EXPECT_GE(added, 1u);
  EXPECT_LE(added, 2u);
  EXPECT_LE(removed, 2u);
}

std::vector<std::uint64_t> streamed_boundaries(std::span<const std::uint8_t> data,
                                               std::size_t piece) {
  // The splitter needs the full size up front because a hit too close to the end is refused, and a
  // single piece cannot show how much follows. Pieces go in order without gaps, the last one
  // shorter: 10 bytes in pieces of 4 arrive as 4, 4 and 2. The piece size must not be 0, or the
  // loop would not advance.
  SegmentSplitter splitter(data.size());
  std::deque<std::uint64_t> found;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    splitter.feed(data.subspan(at, std::min(piece, data.size() - at)), found);
  }
  return {found.begin(), found.end()};
}

// Zero bytes never produce a candidate, so a zero-filled file with planted
// hit windows has candidates exactly where the test puts them.
TEST(FastCdcSegments, AcceptanceRulesAtTheirEdges) {
  constexpr std::uint64_t D = kSegmentMinDistance;
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::uint64_t> candidates;  // positions p + 1 of planted hits
    std::vector<std::uint64_t> accepted;
  };
  // With size 4 * D + 5, a hit at 3 * D + 5 leaves exactly D bytes and is kept, while 3 * D + 6
  // leaves D - 1 and is refused. Distance counts from the last accepted boundary, so a refused hit
  // at 2 * D does not hold back the next one.
  const Case cases[] = {
      {"a hit before 32 MiB is refused", 4 * D + 5, {D, 2 * D + 1}, {2 * D + 1}},
      {"boundaries at 32 MiB + 1 and exactly 32 MiB apart", 4 * D + 5, {D + 1, 2 * D + 1, 3 * D + 5},
       {D + 1, 2 * D + 1, 3 * D + 5}},
      {"a hit 1 byte short of 32 MiB after the last boundary is refused", 4 * D + 5,
       {D + 1, 2 * D, 3 * D + 5}, {D + 1, 3 * D + 5}},
      {"a hit 1 byte short of 32 MiB before the end is refused", 4 * D + 5, {D + 1, 3 * D + 6},
       {D + 1}},
      {"just below the segmentation size nothing is split", 4 * D - 1, {D + 1, 2 * D + 1}, {}},
      {"exactly the segmentation size is split", 4 * D, {D + 1, 3 * D}, {D + 1, 3 * D}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = zeros_with_candidates(c.size, c.candidates);
    ASSERT_EQ(reference_boundaries(data), c.accepted);
    EXPECT_EQ(segment_boundaries(data), c.accepted);
    // The first piece size is not a round number, so piece edges drift against the data; the
    // second is larger than any case and feeds everything in one call.
    for (std::size_t piece : {(std::size_t{1} << 20) + 7, std::size_t{999999937}}) {
      EXPECT_EQ(streamed_boundaries(data, piece), c.accepted) << "piece " << piece;
    }
  }
}

TEST(FastCdcSegments, SegmentedBufferMatchesReferenceAndNeverCrossesABoundary) {
  const auto data = splitmix_bytes(160 << 20, 5);
  const auto boundaries = reference_boundaries(data);
  ASSERT_GE(boundaries.size(), 2u);
  std::uint64_t last = 0;
  for (std::uint64_t b : boundaries) {
    EXPECT_GE(b, kSegmentMinDistance + 1);
    EXPECT_GE(b - last, kSegmentMinDistance);
    EXPECT_GE(data.size() - b, kSegmentMinDistance);
    last = b;
  }
  EXPECT_EQ(segment_boundaries(data), boundaries);
  EXPECT_EQ(streamed_boundaries(data, 3 << 20), boundaries);

  std::vector<ChunkSpan> expected;
  std::uint64_t start = 0;
  auto ends = boundaries;
  ends.push_back(data.size());
  for (std::uint64_t end : ends) {
    // The cutter restarts at each segment start, so no chunk spans a boundary. The class follows
    // the whole 160 MiB buffer: a segment shorter than 64 MiB is still cut with kLargeParams.
    const auto part = reference_cut(data, start, end, kLargeParams);
    expected.insert(expected.end(), part.begin(), part.end());
    start = end;
  }
  const auto spans = chunk_buffer(data);
  EXPECT_EQ(spans, expected);
  EXPECT_EQ(check_spans(spans, data.size(), kLargeParams, boundaries), "");
}

}  // namespace fastcdc_test
}  // namespace vesk_cdc::fastcdc
