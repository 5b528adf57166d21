/*
 * Exercises file mappings from creation to release: writable and read-only views, unaligned
 * ranges, moves, read-ahead, and the ways of giving pages back while a large file is read. A
 * Mapping owns its view and becomes empty when moved from or fully consumed. consume and read_once
 * both hand the bytes to a callback piece by piece, in file order. Several tests cut the file
 * short while it is mapped, since touching a page beyond the new end raises SIGBUS. Sizes are
 * chosen around 4096-byte pages, so that starts and ends fall inside a page.
 */
#include "oslayer/mmap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <stdexcept>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/resident.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace mmap_test {

using oslayer::IoErrorKind;
using oslayer::file::File;
using oslayer::file::OpenMode;
using oslayer::mmap::Mapping;

TEST(Mmap, WritableMapRoundTripsThroughTheFile) {
  vesk_testing::TempDir dir;
  const auto p = dir / "index.tmp";
  const auto payload = vesk_testing::pattern_bytes(10000);
  {
    auto f = File::open(p, OpenMode::CreateNew);
    ASSERT_TRUE(f);
    // The file was just created and is empty, so map_write has to grow it to the requested size;
    // the read-back below would differ if it ended up shorter or longer.
    auto m = Mapping::map_write(*f, payload.size());
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_EQ(m->size(), payload.size());
    ASSERT_TRUE(m->writable());
    std::copy(payload.begin(), payload.end(), m->mutable_bytes().begin());
    // Offset 4097 is one byte into the second page, so the range to flush does not start on a page
    // boundary.
    ASSERT_TRUE(m->flush_range(4097, 100));
    ASSERT_TRUE(m->flush());
    // 9990 + 11 = 10001, one byte more than the mapping holds, so the range is refused.
    EXPECT_FALSE(m->flush_range(9990, 11));
  }
  EXPECT_EQ(vesk_testing::read_bytes(p), payload);

  // The read map outlives the handle it came from.
  auto m = Mapping::map_path(p);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->writable());
  // A read-only mapping gives out an empty span here, so a caller must check writable() or the
  // span's size before storing through it.
  EXPECT_TRUE(m->mutable_bytes().empty());
  EXPECT_TRUE(std::equal(m->bytes().begin(), m->bytes().end(), payload.begin(), payload.end()));
}

TEST(Mmap, RangesAtUnalignedOffsetsAndBounds) {
  vesk_testing::TempDir dir;
  const auto payload = vesk_testing::pattern_bytes(3 * 4096 + 17);
  vesk_testing::write_file(dir / "f", payload);
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);

  // The system maps from page boundaries only, and 5000 is 904 bytes into the second page, so the
  // view has to start inside the mapped page.
  auto part = Mapping::map_read(*f, 5000, 100);
  ASSERT_TRUE(part);
  EXPECT_TRUE(std::equal(part->bytes().begin(), part->bytes().end(), payload.begin() + 5000));

  // The file has 3 * 4096 + 17 = 12305 bytes, so this range covers 12300 to 12304 and ends exactly
  // at the end of the file. One byte more is an error, as the next case shows.
  auto tail = Mapping::map_read(*f, payload.size() - 5, 5);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->bytes()[4], payload.back());

  // Past the end would fault on access, so it is refused.
  auto beyond = Mapping::map_read(*f, payload.size() - 5, 6);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(Mmap, EmptyFilesGiveEmptyMappings) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "empty", "");
  // mmap refuses a length of zero, so an empty file is a case of its own: it gives a valid mapping
  // without bytes, and flushing it succeeds.
  auto m = Mapping::map_path(dir / "empty");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  EXPECT_TRUE(m->flush());
}

TEST(Mmap, MovedMappingKeepsTheView) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "abcdef");
  auto m = Mapping::map_path(dir / "f");
  ASSERT_TRUE(m);
  Mapping moved = std::move(*m);
  // The source must be left empty, or two objects would own and unmap the same view.
  EXPECT_TRUE(m->empty());
  ASSERT_EQ(moved.size(), 6u);
  EXPECT_EQ(std::memcmp(moved.data(), "abcdef", 6), 0);
}

TEST(Mmap, SequentialMappingsReadTheFileWhateverTheReadAheadDoes) {
  // Below and above the size that gets a read-ahead thread; the large one is
  // read while that thread runs, moved, and dropped before it could finish.
  vesk_testing::TempDir dir;
  for (const std::size_t size : {std::size_t{5000}, std::size_t{40} << 20}) {
    SCOPED_TRACE(size);
    const auto payload = vesk_testing::pattern_bytes(size);
    vesk_testing::write_file(dir / "f", payload);
    auto m = Mapping::map_path(dir / "f", oslayer::mmap::Access::Sequential);
    ASSERT_TRUE(m) << m.error().text;
    Mapping moved = std::move(*m);
    ASSERT_EQ(moved.size(), size);
    EXPECT_TRUE(std::equal(moved.bytes().begin(), moved.bytes().end(), payload.begin(), payload.end()));
    auto early = Mapping::map_path(dir / "f", oslayer::mmap::Access::Sequential);
    ASSERT_TRUE(early);
    // Reads the last byte straight away, when a read-ahead of the large file may not have got
    // there yet.
    EXPECT_EQ(early->bytes()[size - 1], payload.back());
    *early = std::move(moved);  // the first read-ahead is stopped as its map goes
    EXPECT_EQ(early->bytes()[size / 2], payload[size / 2]);
  }
}

TEST(Mmap, ConsumeHandsOverEveryByteInOrderAndEmptiesTheMapping) {
  // Small maps unmap their pieces inline, large ones on their own thread (a
  // sequential one after its read-ahead); a range that starts inside a page,
  // and a window that is not whole pages, still give every byte once.
  vesk_testing::TempDir dir;
  // The extra 4097 bytes are one page and one byte, so the last piece does not end on a page
  // boundary.
  const auto payload = vesk_testing::pattern_bytes((std::size_t{40} << 20) + 4097);
  vesk_testing::write_file(dir / "f", payload);
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t len;
    oslayer::mmap::Access access;
    std::size_t window;
  };
  const Case cases[] = {
      {"small", 0, 100000, oslayer::mmap::Access::Random, 3 * 4096},
      {"large", 0, payload.size(), oslayer::mmap::Access::Random, std::size_t{4} << 20},
      {"large sequential", 0, payload.size(), oslayer::mmap::Access::Sequential, std::size_t{8} << 20},
      {"range inside a page", 5000, payload.size() - 6000, oslayer::mmap::Access::Random, 5000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the whole-file overload takes the access hint, so the access column matters for the two
    // large cases alone.
    auto m = c.offset == 0 && c.len == payload.size() ? Mapping::map_read(*f, c.access)
                                                      : Mapping::map_read(*f, c.offset, c.len);
    ASSERT_TRUE(m) << m.error().text;
    std::vector<std::uint8_t> got;
    std::size_t pieces = 0;
    m->consume(c.window, [&](std::span<const std::uint8_t> piece) {
      // The bytes are copied out because consume unmaps pieces as it goes; a span must not be kept
      // after the callback returns.
      got.insert(got.end(), piece.begin(), piece.end());
      ++pieces;
    });
    EXPECT_TRUE(m->empty());
    ASSERT_EQ(got.size(), c.len);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    // Each window is smaller than its range, so a single piece would mean that the window was
    // ignored.
    EXPECT_GT(pieces, 1u);
  }

  // A reader that gives up keeps the rest of the mapping.
  auto m = Mapping::map_read(*f, oslayer::mmap::Access::Random);
  ASSERT_TRUE(m);
  std::size_t seen = 0;
  EXPECT_THROW(m->consume(std::size_t{8} << 20,
                          [&](std::span<const std::uint8_t> piece) {
                            // Thrown on the second call, before that piece is added, so seen holds
                            // the size of the first piece only. The piece that was refused stays
                            // in the mapping, which now begins at payload[seen].
                            if (seen > 0) throw std::runtime_error("enough");
                            seen += piece.size();
                          }),
               std::runtime_error);
  ASSERT_EQ(m->size(), payload.size() - seen);
  EXPECT_EQ(m->bytes().back(), payload.back());
  EXPECT_EQ(m->bytes().front(), payload[seen]);
}

TEST(Mmap, ReadOnceHandsOutTheFileFromAnOffsetInOrder) {
  vesk_testing::TempDir dir;
  const auto payload = vesk_testing::pattern_bytes((std::size_t{70} << 20) + 123);
  vesk_testing::write_file(dir / "f", payload);
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  struct Case {
    std::uint64_t offset;
    oslayer::mmap::Readers readers;
  };
  for (const Case& c : {Case{0, oslayer::mmap::Readers::One}, Case{5000, oslayer::mmap::Readers::One},
                        Case{5000, oslayer::mmap::Readers::AllCores},
                        Case{payload.size(), oslayer::mmap::Readers::One}}) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint8_t> got;
    auto n = oslayer::mmap::read_once(*f, c.offset, c.readers,
                                      [&](std::span<const std::uint8_t> piece) { got.insert(got.end(), piece.begin(), piece.end()); });
    ASSERT_TRUE(n) << n.error().text;
    // The result counts the bytes handed out, not the file size. Starting exactly at the end, as
    // the last case does, is a success with 0 bytes.
    EXPECT_EQ(*n, payload.size() - c.offset);
    ASSERT_EQ(got.size(), payload.size() - c.offset);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin() + static_cast<std::ptrdiff_t>(c.offset)));
  }
}

// Another program truncating the file mid-read must not crash the reader
// (SIGBUS on the lost pages): the read says the file changed.
TEST(Mmap, ReadOnceOfAFileCutShortMeanwhileSaysItChanged) {
  vesk_testing::TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t cut_to;
    oslayer::mmap::Readers readers;
    // How many times the callback is expected to run; in the first case the second piece is still
    // delivered after the cut.
    std::size_t pieces;
  };
  for (const Case& c : {Case{"pages lost, later pieces too", (std::size_t{80} << 20) + 9, 4096 * 3 + 5,
                             oslayer::mmap::Readers::One, 2},
                        Case{"pages lost, one piece", std::size_t{20} << 20, 100, oslayer::mmap::Readers::AllCores, 1},
                        Case{"cut inside the last page", 10000, 9000, oslayer::mmap::Readers::One, 1}}) {
    SCOPED_TRACE(c.name);
    const auto payload = vesk_testing::pattern_bytes(c.size);
    vesk_testing::write_file(dir / "f", payload);
    auto f = File::open(dir / "f", OpenMode::ReadOnly);
    ASSERT_TRUE(f);
    std::size_t pieces = 0;
    std::uint64_t sum = 0;
    auto n = oslayer::mmap::read_once(*f, 0, c.readers, [&](std::span<const std::uint8_t> piece) {
      // The cut happens inside the first callback, so the loop below then reads pages that are
      // already gone. Going from 10000 to 9000 bytes loses no page, as both ends lie in the third
      // one, so that change has to be noticed without a SIGBUS.
      if (pieces++ == 0) std::filesystem::resize_file(dir / "f", c.cut_to);
      for (const std::uint8_t b : piece) sum += b;
    });
    // The callback has already seen bytes by the time the error comes back, so whatever it
    // gathered counts only when read_once succeeds.
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(n.error().text, "file changed while it was read");
    EXPECT_EQ(pieces, c.pieces);
  }
  // Afterwards a read of what is there now succeeds.
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  // 9000 is the length left behind by the last case above.
  EXPECT_EQ(oslayer::mmap::read_once(*f, 0, oslayer::mmap::Readers::One, [](auto) {}).value(), 9000u);
}

// The guard only owns what read_once maps: a lost page of any other mapping
// still ends the process, as it did before the guard.
TEST(MmapDeathTest, LostPagesOutsideTheGuardStillRaiseSigbus) {
  // The threadsafe style runs the test again from its start in a new process, so the guard is
  // installed there as well before the fatal read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", vesk_testing::pattern_bytes(5 * 4096));
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  // Install the guard first.
  ASSERT_TRUE(oslayer::mmap::read_once(*f, 0, oslayer::mmap::Readers::One, [](auto) {}));
  // This plain mapping covers five pages. After the cut to 10 bytes, offset 4 * 4096 = 16384 lies
  // in a page wholly past the end; a read within the first page would still succeed.
  auto m = Mapping::map_read(*f);
  ASSERT_TRUE(m);
  EXPECT_DEATH(
      {
        std::filesystem::resize_file(dir / "f", 10);
        volatile std::uint8_t b = m->bytes()[4 * 4096];
        (void)b;
      },
      "");
}

TEST(Mmap, ReleasedReadPagesLeaveTheResidentSizeAndReadTheSameAgain) {
  vesk_testing::TempDir dir;
  const auto payload = vesk_testing::pattern_bytes((std::size_t{32} << 20) + 123);
  vesk_testing::write_file(dir / "f", payload);
  auto m = Mapping::map_path(dir / "f");
  ASSERT_TRUE(m);
  std::uint64_t sum = 0;
  // One read in each page is enough to make it resident. The sum is printed on failure, which also
  // keeps the loop from being optimised away.
  for (std::size_t i = 0; i < m->size(); i += 4096) sum += m->data()[i];
  const std::size_t touched = vesk_testing::resident_file_kib();
  // From inside a page: the whole first page goes too.
  oslayer::mmap::release_read_pages(m->data() + 10, m->size() - 10);
  const std::size_t released = vesk_testing::resident_file_kib();
  // About 32768 KiB were touched and a drop of more than 24576 KiB is required, which leaves room
  // for other file pages that come and go meanwhile.
  EXPECT_GT(touched, released + (24 << 10)) << "sum " << sum;
  // Releasing drops the pages but not the mapping, so the same addresses read the contents from
  // the file again.
  EXPECT_TRUE(std::equal(m->bytes().begin(), m->bytes().end(), payload.begin(), payload.end()));
  oslayer::mmap::release_read_pages(nullptr, 100);  // nothing to do
}

TEST(Mmap, ErrorsAndInjectedFailures) {
  vesk_testing::TempDir dir;
  auto missing = Mapping::map_path(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  vesk_testing::write_file(dir / "f", "abc");
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Mmap,
             oslayer::fault::Script().fail(oslayer::win_error::kSharingViolation));
  auto busy = Mapping::map_path(dir / "f");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().os_code, oslayer::win_error::kSharingViolation);
  // The script held a single failure, so the same call now goes through.
  EXPECT_TRUE(Mapping::map_path(dir / "f"));
}

}  // namespace mmap_test
