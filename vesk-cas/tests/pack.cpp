// The pack writer: byte layout, buffering, argument checks, poisoning and
// roll-back after injected write failures, release, and pack names.

#include "vesk-cas/pack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace pack_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_cas::pack::PackWriter;
using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreErrorKind;
using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, so "5645" gives 0x56 and 0x45. The i + 1 bound silently drops an odd
// last digit. std::stoi throws on a pair that holds no number, and for the constant kZstdAbc that
// happens while statics are being set up, before a test has started.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// "abc" x 50 as one zstd frame (level 3, no content checksum).
const Bytes kZstdAbc = from_hex("28b52ffd005855000018616263010010293704");

// These 150 bytes are the raw chunk behind kZstdAbc. Appends of that frame pass the hash of this
// text and raw_len 150, although the payload handed over is 19 bytes long.
std::string abc50() {
  std::string s;
  for (int i = 0; i < 50; ++i) s += "abc";
  return s;
}

// Epoch 1, pack 2: "hello" raw, then "abc" x 50 as zstd, sealed. Worked out by
// hand from the layout, with checksums and the digest from b3sum.
constexpr std::string_view kGoldenSealedPack =
    "5645534b5041434b02000000"                                  // header
    "564b4632000500000005000000a16fbd7568656c6c6f"              // frame at 12
    "564b46320196000000130000008201033a"                        // frame at 34
    "28b52ffd005855000018616263010010293704"
    "ea8f163db38682925e4491c5e58d4bb3506ef8c14eb78a86e908c5624a67200f"  // entry 1
    "0c00000000000000" "05000000" "05000000" "00" "00000000"
    "5ca74785c422232a3e6025101466e4763feda891266c349cdf655cb38d04e3cc"  // entry 2
    "2200000000000000" "96000000" "13000000" "01" "00000000"
    "0200000000000000" "4600000000000000"                       // count, index_offset
    "657e826e93dae70f2beb68f8778ddd979312be7d76931c8e1b1675e252eb9994";  // digest

// With no frames the index would start right behind the header, so index_offset is 12 and count is
// 0. The size is 12 + 8 + 8 + 32 = 60 bytes.
constexpr std::string_view kEmptySealedPack =
    "5645534b5041434b02000000"
    "0000000000000000" "0c00000000000000"
    "2f9a02a3ebb4800c2ebf82193c199762d5cbc27777e87b79c656b174735489a9";

// Throws on failure because gtest's ASSERT macros need a function returning void; gtest reports
// the exception as a failure of the running test. The defaults, epoch 1 and pack 2, are the ones
// the expected locations carry, with the pack id before the epoch: {12, 2, 1, ...}.
PackWriter create(const fs::path& dir, bool sync = false, std::uint32_t epoch = 1,
                  std::uint32_t id = 2) {
  auto w = PackWriter::create(dir, epoch, id, sync);
  if (!w) throw std::runtime_error(w.error().to_string());
  return std::move(*w);
}

std::uint64_t file_len(const fs::path& p) { return fs::file_size(p); }

// The text is searched for inside the whole message, so wording around it may change without
// breaking callers, but the error kind must match exactly.
void expect_error(const vesk_core::error::CoreError& e, CoreErrorKind kind, std::string_view text) {
  EXPECT_EQ(e.kind(), kind) << e.to_string();
  EXPECT_NE(e.to_string().find(text), std::string::npos) << e.to_string();
}

// Compares both strings in full. It fits append and flush_buffer after an earlier failure; seal
// reports its own wording, without "prior", and has to be checked separately. The ASSERT leaves
// this helper, not the calling test.
void expect_poisoned_prior(const vesk_core::error::CoreError& e) {
  const auto* m = e.get<vesk_core::error::CoreError::IntegrityMismatch>();
  ASSERT_NE(m, nullptr) << e.to_string();
  EXPECT_EQ(m->expected, "healthy PackWriter stream");
  EXPECT_EQ(m->actual, "poisoned after prior partial write failure");
}

// The file is read while the writer is still open, so the header has to be on disk when create
// returns and not wait in the buffer. The synced case also names a nested directory that does not
// exist yet, which create must make.
TEST(PackWriter, FreshPackIsTwelveHeaderBytes) {
  vesk_testing::TempDir dir;
  for (bool sync : {false, true}) {
    PackWriter w = create(dir / (sync ? "synced/packs" : "packs"), sync);
    EXPECT_EQ(w.offset(), 12u);
    EXPECT_EQ(vesk_testing::read_bytes(w.path()), from_hex("5645534b5041434b02000000"));
  }
}

// Pins the on-disk layout. The first frame takes 17 + 5 bytes from offset 12, the second 17 + 19
// from offset 34, so the index starts at 70. A change that moves one byte here makes a different
// pack format.
TEST(PackWriter, SealedPackMatchesGoldenBytes) {
  vesk_testing::TempDir dir;
  PackWriter w = create(dir / "packs");
  const Bytes hello = text_bytes("hello");
  const Bytes abc = text_bytes(abc50());

  // The arguments are the hash of the raw chunk, the codec byte, the raw length and the stored
  // payload. For a raw frame the chunk and the payload are the same bytes.
  auto a = w.append(blake3_digest(hello), 0, 5, hello);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, (vesk_cas::location::ChunkLocation{12, 2, 1, 5, 5, false}));
  auto b = w.append(blake3_digest(abc), 1, 150, kZstdAbc);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*b, (vesk_cas::location::ChunkLocation{34, 2, 1, 150, 19, true}));
  // 34 + 17 + 19 = 70. offset() counts frames that are still in the buffer, so it is the logical
  // end of the pack and can be ahead of the file's length.
  EXPECT_EQ(w.offset(), 70u);

  auto entries = w.seal();
  ASSERT_TRUE(entries) << entries.error().to_string();
  const Bytes golden = from_hex(kGoldenSealedPack);
  EXPECT_EQ(vesk_testing::read_bytes(w.path()), golden);
  // After sealing, offset() covers the index and the tail too: 70 + 2 x 53 + 48 = 224 bytes.
  EXPECT_EQ(w.offset(), golden.size());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1], (vesk_cas::pack::PackEntry{blake3_digest(abc), 34, 150, 19,
                                                vesk_core::hash::Compression::Zstd}));

  // Sealing again writes nothing and hands back the same entries.
  auto again = w.seal();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *entries);
  EXPECT_EQ(vesk_testing::read_bytes(w.path()), golden);
  auto late = w.append(blake3_digest(hello), 0, 5, hello);
  ASSERT_FALSE(late);
  expect_error(late.error(), CoreErrorKind::InvalidArgument, "PackWriter already sealed");
  // With nothing left to write, flush_buffer on a sealed writer succeeds; it is append that is
  // refused.
  EXPECT_TRUE(w.flush_buffer());
}

// Builds a frame as append_frames expects it, header included. The hash and raw_len come from the
// uncompressed chunk, while the header is made from the codec, that length and the stored payload.
// For kZstdAbc this means the hash of 150 bytes beside a payload of 19.
vesk_cas::pack::HeadedFrame headed(const Bytes& raw, std::uint8_t codec, const Bytes& payload) {
  return vesk_cas::pack::HeadedFrame{
      .hash = blake3_digest(raw),
      .codec_byte = codec,
      .raw_len = std::uint32_t(raw.size()),
      .payload = payload,
      .header = vesk_cas::pack::pack_frame_header(codec, std::uint32_t(raw.size()), payload)};
}

TEST(PackWriter, FramesWrittenTogetherSealToTheSameBytes) {
  // Frames with headers built beforehand, written in one go (after a buffered
  // frame or not, synced or not), make the same pack as one append each.
  const Bytes hello = text_bytes("hello");
  const Bytes abc = text_bytes(abc50());
  struct Case {
    const char* name;
    bool first_buffered;
    bool sync;
  };
  // Each case ends in the same two frames in the same order, so one golden pack and one set of
  // offsets serve for the three of them.
  for (const Case c : {Case{"all together", false, false}, Case{"after a buffered frame", true, false},
                       Case{"synced", false, true}}) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    PackWriter w = create(dir / "packs", c.sync);
    std::vector<vesk_cas::pack::HeadedFrame> frames;
    // In the buffered case "hello" already waits in the buffer when append_frames runs. It has to
    // reach the file ahead of the new frame, or "abc" would not land at offset 34.
    if (c.first_buffered) {
      ASSERT_TRUE(w.append(blake3_digest(hello), 0, 5, hello));
    } else {
      frames.push_back(headed(hello, 0, hello));
    }
    frames.push_back(headed(abc, 1, kZstdAbc));
    std::vector<vesk_cas::location::ChunkLocation> out;
    auto r = w.append_frames(frames, out);
    ASSERT_TRUE(r) << r.error().to_string();
    // append_frames leaves nothing behind in the buffer, neither its own frames nor the one
    // appended before.
    EXPECT_EQ(w.buffered_bytes(), 0u);
    EXPECT_EQ(out.back(), (vesk_cas::location::ChunkLocation{34, 2, 1, 150, 19, true}));
    // out gets a location for each frame of this call and none for the earlier append, so it holds
    // one entry in the buffered case and two otherwise.
    EXPECT_EQ(out.size(), frames.size());
    if (!c.first_buffered) {
      EXPECT_EQ(out.front(), (vesk_cas::location::ChunkLocation{12, 2, 1, 5, 5, false}));
    }
    EXPECT_EQ(w.offset(), 70u);
    ASSERT_TRUE(w.seal());
    EXPECT_EQ(vesk_testing::read_bytes(w.path()), from_hex(kGoldenSealedPack));
  }
}

TEST(PackWriter, ResumedPackSealsToTheSameBytes) {
  // A pack left unsealed by a writer that went away, taken up again and
  // sealed in place, is byte for byte the pack its own writer would have sealed.
  vesk_testing::TempDir dir;
  const Bytes hello = text_bytes("hello");
  std::filesystem::path path;
  std::vector<vesk_cas::pack::PackEntry> entries;
  {
    // The inner scope ends the first writer before the file is taken up again. Path and entries
    // are read out of it beforehand, because resume needs both.
    PackWriter w = create(dir / "packs");
    ASSERT_TRUE(w.append(blake3_digest(hello), 0, 5, hello));
    ASSERT_TRUE(w.append(blake3_digest(text_bytes(abc50())), 1, 150, kZstdAbc));
    // Both frames are small enough to still sit in the buffer, so flush is what puts them on disk.
    ASSERT_TRUE(w.flush());
    path = w.path();
    entries = w.entries();
  }
  // The arguments are path, epoch, pack id, the known entries and the sync flag. The entries
  // become the index that seal writes, so they must describe the frames in the file, in order.
  auto resumed = PackWriter::resume(path, 1, 2, entries, false);
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  // The writer goes on at the end of the last frame, 34 + 17 + 19 = 70, which is where the index
  // has to start.
  EXPECT_EQ(resumed->offset(), 70u);
  ASSERT_TRUE(resumed->seal());
  EXPECT_EQ(vesk_testing::read_bytes(path), from_hex(kGoldenSealedPack));

  // A version-1 pack (one raw frame "hello") is taken up to be sealed in
  // place, its frames as they are; it takes no new frame of the other form.
  const Bytes v1 = from_hex("5645534b5041434b01000000" "00" "05000000" "05000000" "68656c6c6f");
  vesk_testing::write_file(dir / "v1.pack", v1);
  auto scanned = vesk_cas::pack::inspect_pack(dir / "v1.pack");
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  ASSERT_EQ(scanned->entries.size(), 1u);
  auto old = PackWriter::resume(dir / "v1.pack", 1, 3, scanned->entries, false);
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_EQ(old->version(), 1);
  // A refused append must leave the file untouched, since the same pack is sealed a few lines
  // further down.
  auto appended = old->append(blake3_digest(hello), 0, 5, hello);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), CoreErrorKind::InvalidArgument);
  EXPECT_EQ(vesk_testing::read_bytes(dir / "v1.pack"), v1);
  ASSERT_TRUE(old->seal());
  auto sealed = vesk_cas::pack::inspect_pack(dir / "v1.pack");
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  EXPECT_TRUE(sealed->sealed);
  EXPECT_EQ(sealed->version, 1);
  EXPECT_EQ(sealed->entries, scanned->entries);
  // Compares the old 26 bytes with the start of the sealed file. The header is among them, so the
  // version field stays 1 as well; index and tail come after. std::equal takes no end for the
  // second range and relies on the sealed file being at least as long.
  const Bytes after = vesk_testing::read_bytes(dir / "v1.pack");
  EXPECT_TRUE(std::equal(v1.begin(), v1.end(), after.begin())) << "the frames stay as they were";
}

// Sealing without a frame is allowed and gives the same bytes with and without sync.
TEST(PackWriter, EmptySealIsSixtyBytes) {
  vesk_testing::TempDir dir;
  for (bool sync : {false, true}) {
    PackWriter w = create(dir / (sync ? "s" : "n"), sync);
    auto entries = w.seal();
    ASSERT_TRUE(entries) << entries.error().to_string();
    EXPECT_TRUE(entries->empty());
    EXPECT_EQ(vesk_testing::read_bytes(w.path()), from_hex(kEmptySealedPack));
  }
}

TEST(PackWriter, RejectsBadArgumentsWithoutChangingAnything) {
  vesk_testing::TempDir dir;
  PackWriter w = create(dir / "packs");
  // One byte over the payload limit, 134,217,729 in total. Since the limit itself is allowed, this
  // is the smallest size that is refused.
  const Bytes big(vesk_cas::pack::kMaxPackFrameBytes + 1u);
  const Bytes four(4);
  struct Case {
    std::uint8_t codec;
    std::uint32_t raw_len;
    // A span onto four or big, so those two vectors must outlive the table.
    std::span<const std::uint8_t> payload;
    std::string text;
  } cases[] = {
      {1, 16'777'217, four,
       "Chunk raw_len 16777217 exceeds MAX_DECOMPRESSED_CHUNK_BYTES (16777216)"},
      // raw_len is checked before the payload size.
      {1, 16'777'217, big,
       "Chunk raw_len 16777217 exceeds MAX_DECOMPRESSED_CHUNK_BYTES (16777216)"},
      {1, 100, big, "Chunk frame payload 134217729 exceeds MAX_PACK_FRAME_BYTES (134217728)"},
      {0, 5, four, "Raw chunk comp_len (4) must equal raw_len (5)"},
  };
  // The first three cases use codec 1 so that the raw rule, comp_len equal to raw_len, cannot be
  // what refuses them. The last case breaks just that rule, with 4 bytes against 5.
  for (const Case& c : cases) {
    auto r = w.append(blake3_digest(c.payload), c.codec, c.raw_len, c.payload);
    ASSERT_FALSE(r) << c.text;
    expect_error(r.error(), CoreErrorKind::InvalidArgument, c.text);
  }
  // Four refusals must leave no trace in the offset, entries or buffer, and a bad argument must
  // not poison the writer: the append that follows has to work.
  EXPECT_EQ(w.offset(), 12u);
  EXPECT_TRUE(w.entries().empty());
  EXPECT_EQ(w.buffered_bytes(), 0u);
  EXPECT_FALSE(w.is_poisoned());
  // Any non-zero codec byte counts as compressed, whatever the lengths.
  auto ok = w.append(blake3_digest(four), 7, 9, four);
  // Four zero bytes under codec 7 with raw_len 9 are taken as they come. append does not
  // decompress the payload or compare its decoded length with raw_len; that is found out on
  // reading.
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->compressed);
}

TEST(PackWriter, LargeFramesBypassTheBuffer) {
  vesk_testing::TempDir dir;
  PackWriter w = create(dir / "packs");
  const Bytes small = vesk_testing::pattern_bytes(100);
  // Together with its 17-byte header this frame is exactly 262,144 bytes, the size of the buffer.
  // The next one is a single byte larger, 262,145, and so can never fit, even in an empty buffer.
  const Bytes fits = vesk_testing::pattern_bytes(262'127);
  const Bytes direct = vesk_testing::pattern_bytes(262'128);

  ASSERT_TRUE(w.append(blake3_digest(fits), 0, 262'127, fits));
  // 17 + 262,127 fills the buffer exactly; nothing reached the file yet.
  EXPECT_EQ(w.buffered_bytes(), 262'144u);
  EXPECT_EQ(file_len(w.path()), 12u);

  // A frame that does not fit makes room by flushing first.
  ASSERT_TRUE(w.append(blake3_digest(small), 0, 100, small));
  // The buffer now holds just the new frame, 17 + 100 bytes; the full buffer before it went to the
  // file in one piece.
  EXPECT_EQ(w.buffered_bytes(), 117u);
  EXPECT_EQ(file_len(w.path()), 12u + 262'144u);

  // The direct write flushes what is buffered, then goes straight out.
  auto loc = w.append(blake3_digest(direct), 0, 262'128, direct);
  ASSERT_TRUE(loc);
  // The small frame was buffered first and must come first in the file, so the direct frame starts
  // behind both: 12 + 262,144 + 117 = 262,273.
  EXPECT_EQ(loc->frame_offset, 12u + 262'144u + 117u);
  EXPECT_EQ(w.buffered_bytes(), 0u);
  EXPECT_EQ(file_len(w.path()), w.offset());

  ASSERT_TRUE(w.seal());
  // Reading the pack back shows that buffered and direct writes left no gap between frames and
  // that the digest covers both kinds.
  auto scan = vesk_cas::pack::scan_pack(w.path());
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(scan->entries, w.entries());
}

// Appends three small buffered frames; returns the file length before them.
std::uint64_t buffer_three(PackWriter& w) {
  // Payloads of 50, 51 and 52 bytes make frames of 67, 68 and 69, together 204 bytes and far below
  // the buffer size. The returned length is therefore still 12 on a fresh pack, although offset()
  // is already 216.
  for (int i = 0; i < 3; ++i) {
    const Bytes b = vesk_testing::pattern_bytes(50 + i);
    if (!w.append(blake3_digest(b), 0, std::uint32_t(b.size()), b))
      throw std::runtime_error("append");
  }
  return file_len(w.path());
}

TEST(PackWriterFaults, FailedBufferWritePoisonsAndCutsBack) {
  // Whether or not part of the buffer reached the file, it is cut back to the
  // last good length and the writer refuses further work.
  struct Case {
    const char* name;
    Script script;
  } cases[] = {
      {"write fails", Script().fail(oslayer::win_error::kDiskFull)},
      {"short write, then fails", Script().short_write(40).fail(oslayer::win_error::kDiskFull)},
      {"fails, truncation fails too",
       Script().short_write(40).fail(oslayer::win_error::kDiskFull, 2)},
  };
  // Truncation uses up a step of the Op::Write script as well. fail(error, 2) therefore makes both
  // the write and the cut that follows it fail, while a single fail lets the cut succeed.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    oslayer::fault::Guard faults;
    PackWriter w = create(dir / "packs");
    const std::uint64_t good = buffer_three(w);
    // Armed after create and the appends; otherwise the header write would use up the script.
    faults.arm(Op::Write, c.script);
    auto r = w.flush_buffer();
    // Disarmed before the checks, so that what they see comes from the poisoned state and not from
    // another injected error.
    oslayer::fault::disarm_all();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
    EXPECT_TRUE(w.is_poisoned());
    // Where truncation failed, the 40 torn bytes may remain and the length says nothing. The test
    // picks this out by the word "truncation" in the case name, so renaming the case changes what
    // is checked.
    if (std::string_view(c.name).find("truncation") == std::string_view::npos) {
      EXPECT_EQ(file_len(w.path()), good);
    }

    const Bytes b = vesk_testing::pattern_bytes(8);
    // Eight bytes would fit in the buffer without touching the disk. The append is refused all the
    // same, because the frames before it are not safely in the file.
    auto a = w.append(blake3_digest(b), 0, 8, b);
    ASSERT_FALSE(a);
    expect_poisoned_prior(a.error());
    auto f = w.flush_buffer();  // the failed frames are still buffered
    ASSERT_FALSE(f);
    expect_poisoned_prior(f.error());
    auto s = w.seal();
    ASSERT_FALSE(s);
    const auto* m = s.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->actual, "poisoned after partial write failure");
  }
}

TEST(PackWriterFaults, DirectWriteRollsBackAndStaysHealthy) {
  vesk_testing::TempDir dir;
  oslayer::fault::Guard faults;
  PackWriter w = create(dir / "packs");
  // 300,017 bytes with the header exceed the 262,144-byte buffer, so the frame is written
  // directly. No earlier frame depends on that write, which is why a successful cut is enough to
  // stay healthy.
  const Bytes big = vesk_testing::pattern_bytes(300'000);
  ASSERT_TRUE(w.append(blake3_digest(big), 0, 300'000, big));
  const std::uint64_t good = w.offset();

  // After 5,000 bytes and one failure the script has no steps left, so the truncation goes
  // through.
  faults.arm(Op::Write, Script().short_write(5000).fail(oslayer::win_error::kDiskFull));
  auto r = w.append(blake3_digest(big), 0, 300'000, big);
  oslayer::fault::disarm_all();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
  EXPECT_FALSE(w.is_poisoned());
  EXPECT_EQ(w.offset(), good);
  EXPECT_EQ(file_len(w.path()), good);
  EXPECT_EQ(w.entries().size(), 1u);

  // The writer carries on as if the failed frame had never been offered.
  auto again = w.append(blake3_digest(big), 0, 300'000, big);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frame_offset, good);
  ASSERT_TRUE(w.seal());
  auto scan = vesk_cas::pack::scan_pack(w.path());
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_TRUE(scan->sealed);
  // The same chunk is listed twice: the writer does not look for duplicates.
  EXPECT_EQ(scan->entries.size(), 2u);
}

TEST(PackWriterFaults, TornFramesWrittenTogetherAreCutOffAndTheWriterCarriesOn) {
  // A syncing writer writes a long run in slices and starts writeback after
  // each: a tear in a later slice cuts off the slices before it too.
  struct Case {
    const char* name;
    bool sync;
    std::size_t frames;
    std::size_t frame_len;  // odd, so that slices end inside pages
    Script faults;
  };
  // The first case writes 2 x 100,017 = 200,034 bytes and tears at 150,000, inside the second
  // frame. In the other, pass() lets the first slice through whole so that the tear falls in a
  // later one.
  const Case cases[] = {
      {"one write", false, 2, 100'000, Script().short_write(150'000).fail(oslayer::win_error::kDiskFull)},
      {"second slice of a synced run", true, 24, 100'001,
       Script().pass().short_write(500'000).fail(oslayer::win_error::kDiskFull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    oslayer::fault::Guard faults;
    PackWriter w = create(dir / "packs", c.sync);
    std::vector<Bytes> chunks;
    for (std::size_t i = 0; i < c.frames; ++i) {
      chunks.push_back(vesk_testing::pattern_bytes(c.frame_len));
      // Makes the chunks differ in their first byte, so that a mix-up of frames would show in the
      // hashes.
      chunks.back()[0] = std::uint8_t(i);
    }
    std::vector<vesk_cas::pack::HeadedFrame> frames;
    for (const Bytes& b : chunks) frames.push_back(headed(b, 0, b));
    std::vector<vesk_cas::location::ChunkLocation> out;
    faults.arm(Op::Write, c.faults);
    auto r = w.append_frames(frames, out);
    oslayer::fault::disarm_all();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
    EXPECT_FALSE(w.is_poisoned());
    // The call is all or nothing. In the first case frame one had reached the disk completely, yet
    // no location is given out for it, because the cut goes back to where the call began.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(w.entries().empty());
    EXPECT_EQ(w.offset(), 12u);
    EXPECT_EQ(file_len(w.path()), 12u);

    // Offered again, the frames go where the failed ones would have gone, and
    // the pack seals with a digest over exactly what is in it: the bytes of
    // a writer that never failed.
    ASSERT_TRUE(w.append_frames(frames, out));
    ASSERT_EQ(out.size(), c.frames);
    for (std::size_t i = 0; i < c.frames; ++i) {
      // Frames lie end to end, so with payloads of 100,000 bytes the second one starts at 12 +
      // 100,017 = 100,029.
      EXPECT_EQ(out[i].frame_offset, 12u + i * (17u + c.frame_len));
    }
    ASSERT_TRUE(w.seal());
    auto scan = vesk_cas::pack::scan_pack(w.path());
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_TRUE(scan->sealed);
    EXPECT_EQ(scan->entries, w.entries());

    // The comparison writer does not sync, so the match also shows that slicing and syncing leave
    // no mark in the bytes.
    PackWriter clean = create(dir / "clean", false);
    std::vector<vesk_cas::location::ChunkLocation> clean_out;
    ASSERT_TRUE(clean.append_frames(frames, clean_out));
    ASSERT_TRUE(clean.seal());
    EXPECT_EQ(vesk_testing::read_bytes(w.path()), vesk_testing::read_bytes(clean.path()));
  }
}

// A direct write poisons the writer only when the torn bytes cannot be removed: offset() would no
// longer match the end of the file, and a next frame would land in the wrong place.
TEST(PackWriterFaults, DirectWriteWithFailedRollbackPoisons) {
  vesk_testing::TempDir dir;
  oslayer::fault::Guard faults;
  PackWriter w = create(dir / "packs");
  const Bytes big = vesk_testing::pattern_bytes(300'000);
  // Part of the frame lands, then the write and the truncation both fail.
  faults.arm(Op::Write, Script().short_write(5000).fail(oslayer::win_error::kDiskFull, 2));
  auto r = w.append(blake3_digest(big), 0, 300'000, big);
  oslayer::fault::disarm_all();
  ASSERT_FALSE(r);
  EXPECT_TRUE(w.is_poisoned());
  auto a = w.append(blake3_digest(big), 0, 300'000, big);
  ASSERT_FALSE(a);
  expect_poisoned_prior(a.error());

  // The torn frame on disk is what the next scan cuts off.
  const fs::path path = w.path();
  // The 5,000 torn bytes are still behind the 12-byte header, since a poisoned writer does not try
  // the cut again.
  EXPECT_EQ(file_len(path), 12u + 5000u);
  auto scan = vesk_cas::pack::scan_pack(path);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->entries.empty());
  EXPECT_EQ(file_len(path), 12u);
}

TEST(PackWriterFaults, FailedSealLeavesAnUnsealedPackWithAllFrames) {
  struct Case {
    const char* name;
    bool sync;
    Op op;
    Script script;
  } cases[] = {
      {"index write fails", false, Op::Write, Script().fail(oslayer::win_error::kDiskFull)},
      {"index write torn", false, Op::Write,
       Script().short_write(20).fail(oslayer::win_error::kDiskFull)},
      {"digest write fails", false, Op::Write,
       Script().pass().fail(oslayer::win_error::kDiskFull)},
      {"sync fails", true, Op::Fsync, Script().fail(oslayer::win_error::kDiskFull)},
  };
  // The digest case lets one write pass before failing, as the index and the digest go out in
  // separate writes. The sync case fails at Op::Fsync, after the bytes themselves were written.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    oslayer::fault::Guard faults;
    PackWriter w = create(dir / "packs", c.sync);
    buffer_three(w);
    // Puts the frames on disk before the faults are armed, so that the script meets the writes of
    // seal and not the flush of the buffer.
    ASSERT_TRUE(w.flush());
    const std::uint64_t index_offset = w.offset();

    faults.arm(c.op, c.script);
    auto s = w.seal();
    oslayer::fault::disarm_all();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), CoreErrorKind::Io);
    // The file is back at its frames, but the writer stays unusable. The pack can be picked up by
    // a scan, which finds it unsealed with its entries complete.
    EXPECT_TRUE(w.is_poisoned());
    EXPECT_FALSE(w.is_sealed());
    EXPECT_EQ(w.offset(), index_offset);
    EXPECT_EQ(file_len(w.path()), index_offset);

    auto scan = vesk_cas::pack::scan_pack(w.path());
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_FALSE(scan->sealed);
    EXPECT_EQ(scan->entries, w.entries());
  }
}

TEST(PackWriterFaults, FailedHeaderLeavesNoFile) {
  struct Case {
    const char* name;
    bool sync;
    Op op;
    bool removal_fails;
  } cases[] = {
      {"header write fails", false, Op::Write, false},
      {"header sync fails", true, Op::Fsync, false},
      {"header write and removal fail", false, Op::Write, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    oslayer::fault::Guard faults;
    vesk_testing::CapturedEvents events;
    // Armed before create, because writing and syncing the header happen inside that call.
    faults.arm(c.op, Script().fail(oslayer::win_error::kDiskFull));
    if (c.removal_fails) faults.arm(Op::Remove, Script().fail(oslayer::win_error::kAccessDenied));
    auto w = PackWriter::create(dir / "packs", 1, 2, c.sync);
    oslayer::fault::disarm_all();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind(), CoreErrorKind::Io);
    const auto warned = events.matching("Failed to remove partial Packfile after header write failure",
                                        "vesk_cas::pack");
    // A failed removal is reported as a warning with the pack and the error as fields; the caller
    // still gets an Io error from create.
    if (c.removal_fails) {
      ASSERT_EQ(warned.size(), 1u);
      ASSERT_NE(warned[0].field("pack"), nullptr);
      EXPECT_NE(warned[0].field("pack")->find("pack-000001-00000002-"), std::string::npos);
      EXPECT_NE(warned[0].field("error"), nullptr);
    } else {
      EXPECT_TRUE(warned.empty());
      // The file is gone, but the directory that create made remains.
      EXPECT_TRUE(fs::is_empty(dir / "packs"));
    }
  }
}

TEST(PackWriter, ReleaseFlushesBufferedFrames) {
  vesk_testing::TempDir dir;
  fs::path path;
  std::vector<vesk_cas::pack::PackEntry> entries;
  {
    PackWriter w = create(dir / "packs");
    buffer_three(w);
    path = w.path();
    entries = w.entries();
    // Shows that the frames are still in memory just before the scope ends, so whatever the scan
    // finds was written by the destructor. Release does not seal the pack.
    EXPECT_EQ(file_len(path), 12u);
  }
  auto scan = vesk_cas::pack::scan_pack(path);
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->sealed);
  EXPECT_EQ(scan->entries, entries);
}

TEST(PackWriterFaults, ReleaseWarnsWhenTheLastFlushFails) {
  vesk_testing::TempDir dir;
  oslayer::fault::Guard faults;
  vesk_testing::CapturedEvents events;
  fs::path path;
  {
    PackWriter w = create(dir / "packs");
    buffer_three(w);
    path = w.path();
    // The last statement in the scope, so the destructor's flush is the first write to meet the
    // fault. A destructor has no result to return, which leaves the event as the one sign of the
    // loss.
    faults.arm(Op::Write, Script().fail(oslayer::win_error::kDiskFull));
  }
  oslayer::fault::disarm_all();
  const auto warned =
      events.matching("Failed to flush buffered PackWriter frames on drop", "vesk_cas::pack");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("pack"), path.string());
  EXPECT_EQ(file_len(path), 12u);
}

TEST(PackNames, FormatAndParse) {
  const std::string name = vesk_cas::pack::pack_file_name(1, 2);
  // 21 characters of prefix, a 12-character suffix and ".pack" make 38.
  ASSERT_EQ(name.size(), std::string("pack-000001-00000002-").size() + 12 + 5);
  EXPECT_TRUE(name.starts_with("pack-000001-00000002-"));
  EXPECT_TRUE(name.ends_with(".pack"));
  EXPECT_EQ(vesk_cas::pack::parse_pack_file_name(name), (vesk_cas::pack::PackName{1, 2}));
  // The suffix differs from call to call, so the same epoch and id do not give the same file name
  // twice.
  EXPECT_NE(vesk_cas::pack::pack_file_name(1, 2), name);
  // Six and eight digits are minimum widths; larger numbers are written in full and not cut.
  EXPECT_TRUE(vesk_cas::pack::pack_file_name(1234567, 4294967295u).starts_with("pack-1234567-4294967295-"));

  struct Case {
    const char* name;
    std::optional<vesk_cas::pack::PackName> parsed;
  } cases[] = {
      {"pack-1-2-a.pack", vesk_cas::pack::PackName{1, 2}},
      {"pack-000007-00000009-ABCDEF012345.pack", vesk_cas::pack::PackName{7, 9}},
      {"pack-0000000000000000001-4294967295-0.pack", vesk_cas::pack::PackName{1, 4294967295u}},
      {"pack-1-2.pack", std::nullopt},
      {"pack-1-2-xyz.pack", std::nullopt},
      {"pack-+1-2-ab.pack", std::nullopt},
      {"pack-1-4294967296-ab.pack", std::nullopt},
      {"pack-1-2-ab-cd.pack", std::nullopt},
      {"pack--2-ab.pack", std::nullopt},
      {"pack-1-2-.pack", std::nullopt},
      {"pack-1-2-ab.pack.parity", std::nullopt},
      {"Pack-1-2-ab.pack", std::nullopt},
      {"pack-.pack", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vesk_cas::pack::parse_pack_file_name(c.name), c.parsed) << c.name;
}

}  // namespace pack_test
