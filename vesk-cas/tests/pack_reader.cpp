// Reading packs back: headers, trailers, frame reads with their checks,
// scans of sealed and unsealed packs (torn and corrupt tails), probes.

#include "vesk-cas/pack_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "oslayer/file.hpp"
#include "pack_fixture.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace pack_reader_test {

namespace fs = std::filesystem;
using namespace pack_fixture;
using oslayer::file::File;
using oslayer::file::OpenMode;
using vesk_cas::location::ChunkLocation;
using vesk_core::hash::Compression;
using vesk_core::error::CoreError;
using vesk_core::error::CoreErrorKind;

// Events are matched by this exact text, so it has to change together with the message that the
// scan logs.
constexpr std::string_view kTruncationMessage =
    "Truncating incomplete/corrupt trailing bytes from unsealed Packfile";

// Opened read-only, so the functions tested through this handle cannot alter the pack. Throws
// because a helper that returns a value cannot use ASSERT.
File open_ro(const fs::path& p) {
  auto f = File::open(p, OpenMode::ReadOnly);
  if (!f) throw std::runtime_error(f.error().text);
  return std::move(*f);
}

// Overwrites eight bytes in place, lowest byte first, so 12 becomes 0c followed by seven zeros.
// The buffer does not grow: at + 8 must lie within it.
void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// Both texts are compared in full, so these tests pin the exact wording of the errors.
void expect_mismatch(const CoreError& e, std::string_view expected, std::string_view actual) {
  const auto* m = e.get<CoreError::IntegrityMismatch>();
  ASSERT_NE(m, nullptr) << e.to_string();
  EXPECT_EQ(m->expected, expected);
  EXPECT_EQ(m->actual, actual);
}

// A sealed pack's bytes with its digest recomputed, so only the change made
// by the caller is wrong.
void reseal_digest(Bytes& b) {
  // The digest is the last 32 bytes and covers everything before it: header, frames, index, count
  // and index_offset. Call this after the last edit, as a later one would make the digest wrong
  // again.
  const auto d = vesk_core::hash::blake3_digest(std::span<const std::uint8_t>(b).first(b.size() - 32));
  std::memcpy(b.data() + b.size() - 32, d.bytes.data(), 32);
}

TEST(PackHeader, ChecksMagicAndVersion) {
  vesk_testing::TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    // Empty when the header must be refused; expected and actual then give the error texts.
    std::optional<std::uint16_t> version;
    std::string expected;
    std::string actual;
  } cases[] = {
      {"version 2", from_hex("5645534b5041434b02000000"), 2, "", ""},
      {"version 1, reserved ignored", from_hex("5645534b5041434b0100ffff"), 1, "", ""},
      {"11 bytes", from_hex("5645534b5041434b020000"), std::nullopt,
       "at least 12-byte VESKPACK header", "11 bytes"},
      {"other magic", from_hex("5645534b5041435802000000"), std::nullopt, "VESKPACK magic",
       "VESKPACX"},
      {"magic not UTF-8", from_hex("5645ff4b5041434b02000000"), std::nullopt, "VESKPACK magic",
       "VE\xEF\xBF\xBDKPACK"},
      {"version 0", from_hex("5645534b5041434b00000000"), std::nullopt, "pack version 1..=2",
       "version 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(dir / "p", c.bytes);
    File f = open_ro(dir / "p");
    // The length is passed in by the caller, and a file of 11 bytes is refused by it before the
    // magic or version is judged.
    auto v = vesk_cas::pack::parse_pack_header(f, c.bytes.size());
    if (c.version) {
      ASSERT_TRUE(v) << v.error().to_string();
      EXPECT_EQ(*v, *c.version);
    } else {
      ASSERT_FALSE(v);
      expect_mismatch(v.error(), c.expected, c.actual);
    }
  }

  // A version above the supported range is a different error from version 0:
  // UnsupportedFormatVersion, which carries the range 1 to 2, so a caller can tell a newer pack
  // from a broken one.
  vesk_testing::write_file(dir / "v3", from_hex("5645534b5041434b03000000"));
  File f = open_ro(dir / "v3");
  auto v = vesk_cas::pack::parse_pack_header(f, 12);
  ASSERT_FALSE(v);
  const auto* u = v.error().get<CoreError::UnsupportedFormatVersion>();
  ASSERT_NE(u, nullptr) << v.error().to_string();
  EXPECT_EQ(u->what, "CAS packfile");
  EXPECT_EQ(u->found, 3u);
  EXPECT_EQ(u->min_supported, 1u);
  EXPECT_EQ(u->max_supported, 2u);
}

TEST(PackTrailer, SealedOnlyWhenTheLengthRuleHolds) {
  vesk_testing::TempDir dir;
  const WrittenPack sealed = write_pack(dir / "packs", chunks(3), true);
  const Bytes good = vesk_testing::read_bytes(sealed.path);
  // The tail is 48 bytes: count at tail, index_offset at tail + 8 and the digest at tail + 16. A
  // pack reads as sealed when index_offset + 53 x count + 48 equals the file length, here 186 +
  // 159 + 48 = 393.
  const std::size_t tail = good.size() - 48;

  struct Case {
    const char* name;
    Bytes bytes;
    bool sealed;
  } cases[] = {
      {"as written", good, true},
      {"one byte longer", [&] { Bytes b = good; b.push_back(0); return b; }(), false},
      {"count one more", [&] { Bytes b = good; put_u64(b, tail, 4); return b; }(), false},
      {"count overflows", [&] { Bytes b = good; put_u64(b, tail, ~0ull / 53 + 1); return b; }(),
       false},
      {"index_offset overflows", [&] { Bytes b = good; put_u64(b, tail + 8, ~0ull - 10); return b; }(),
       false},
      {"empty sealed pack", from_hex(
           "5645534b5041434b02000000" "0000000000000000" "0c00000000000000"
           "2f9a02a3ebb4800c2ebf82193c199762d5cbc27777e87b79c656b174735489a9"), true},
      // 0 + 53 x 1 + 48 = 101 = the length, but no index can start inside
      // the header.
      {"index_offset below 12",
       [&] {
         Bytes b(101, 0);
         std::memcpy(b.data(), good.data(), 12);
         put_u64(b, 101 - 48, 1);
         put_u64(b, 101 - 40, 0);
         return b;
       }(),
       false},
  };
  // The two overflow cases pick values whose product or sum passes 2^64. With wrapping arithmetic
  // such a count or offset could appear to satisfy the length rule.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(dir / "t", c.bytes);
    File f = open_ro(dir / "t");
    auto t = vesk_cas::pack::read_pack_trailer(f, c.bytes.size());
    // Failing the length rule is an ordinary answer, sealed = false, and not an error.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sealed, c.sealed);
  }
}

// The order of the checks is offset, raw_len, comp_len and then equal lengths for raw frames.
// Several cases break more than one rule at once, and the error must name the first. For example,
// offset 0 with raw_len 16,777,217 and comp_len 1 reports the offset.
TEST(PackFrameMeta, LimitsInOrder) {
  struct Case {
    Compression k;
    std::uint32_t raw;
    std::uint32_t comp;
    std::uint64_t offset;
    const char* expected;  // nullptr: accepted
    const char* actual;
  } cases[] = {
      {Compression::Raw, 5, 5, 12, nullptr, nullptr},
      {Compression::Zstd, 16'777'216, 134'217'728, 12, nullptr, nullptr},
      {Compression::Raw, 5, 5, 11, "frame_offset >= 12", "frame_offset=11"},
      {Compression::Raw, 16'777'217, 1, 0, "frame_offset >= 12", "frame_offset=0"},
      {Compression::Zstd, 16'777'217, 134'217'729, 12, "raw_len <= 16777216", "raw_len=16777217"},
      {Compression::Zstd, 1, 134'217'729, 12, "comp_len <= 134217728", "comp_len=134217729"},
      {Compression::Raw, 5, 4, 12, "raw comp_len == raw_len (5)", "comp_len=4"},
  };
  // Both limits are inclusive: 16,777,216 raw bytes and 134,217,728 stored bytes are accepted, one
  // more is refused. Offset 12 is the lowest possible because the header fills the bytes before
  // it.
  for (const Case& c : cases) {
    auto r = vesk_cas::pack::check_frame_meta(c.k, c.raw, c.comp, c.offset);
    if (!c.expected) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      expect_mismatch(r.error(), c.expected, c.actual);
    }
  }
}

TEST(PackFrameRead, ReturnsEveryStoredPayload) {
  vesk_testing::TempDir dir;
  // Six chunks include one zstd frame, at index 3, so both codecs go through the same loop.
  const auto cs = chunks(6);
  const WrittenPack p = write_pack(dir / "packs", cs, true);
  File f = open_ro(p.path);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    // Gives back the payload as stored, still compressed for a zstd frame. Decoding is a separate
    // step that needs the codec and raw_len from the location. The version is the caller's to pass
    // and decides how the frame header is laid out.
    auto payload = vesk_cas::pack::read_pack_frame(f, 2, p.locations[i]);
    ASSERT_TRUE(payload) << payload.error().to_string();
    const Compression k = cs[i].zstd ? Compression::Zstd : Compression::Raw;
    EXPECT_EQ(*payload, cs[i].zstd ? zstd_abc_frame() : cs[i].raw);
    auto raw = vesk_cas::pack::decode_frame_payload(k, *payload, p.locations[i].raw_len);
    ASSERT_TRUE(raw) << raw.error().to_string();
    EXPECT_EQ(*raw, cs[i].raw);
  }
}

TEST(PackFrameRead, DamageGivesIntegrityErrorsNeverBytes) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(2), true);
  const Bytes good = vesk_testing::read_bytes(p.path);
  // Inside a version-2 frame the tag is at +0, the codec at +4, raw_len at +5, comp_len at +9, the
  // checksum at +13 and the payload at +17. The flip positions in the table are counted from this
  // frame's start.
  const ChunkLocation loc = p.locations[1];  // 41 raw bytes at offset 12 + 17 + 40
  ASSERT_EQ(loc.frame_offset, 69u);

  struct Case {
    const char* name;
    // SIZE_MAX leaves the file intact; the fault then lies in the location or the version that is
    // passed in.
    std::size_t flip_at;  // byte xor-ed with 0x01; SIZE_MAX: none
    ChunkLocation loc;
    std::uint16_t version;
    std::string expected;
    std::string actual;  // empty: only the expected text is compared
  } cases[] = {
      {"raw_len differs", SIZE_MAX, [&] { auto l = loc; l.raw_len = 40; l.comp_len = 40; return l; }(), 2,
       "frame metadata comp=0, raw=40, len=40", "comp=0, raw=41, len=41"},
      {"codec differs", SIZE_MAX, [&] { auto l = loc; l.compressed = true; return l; }(), 2,
       "frame metadata comp=1, raw=41, len=41", "comp=0, raw=41, len=41"},
      {"offset 11", SIZE_MAX, [&] { auto l = loc; l.frame_offset = 11; return l; }(), 2,
       "frame_offset >= 12", "frame_offset=11"},
      {"unknown version", SIZE_MAX, loc, 3, "pack version 1..=2", "version 3"},
      {"tag damaged", 69, loc, 2, "VKF2 frame magic", "WKF2"},
      {"payload byte flipped", 69 + 17 + 20, loc, 2, "", ""},
      {"stored checksum flipped", 69 + 13, loc, 2, "", ""},
      {"past the end", SIZE_MAX,
       [&] { auto l = loc; l.frame_offset = good.size() - 10; return l; }(), 2,
       // 10 header bytes are there, the other 7 were due at the end.
       fmt::format("7 bytes at offset {}", good.size()), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    // One flipped bit is enough: in the tag it turns V into W, which is why that case expects
    // "WKF2".
    if (c.flip_at != SIZE_MAX) b[c.flip_at] ^= 0x01;
    vesk_testing::write_file(dir / "damaged", b);
    File f = open_ro(dir / "damaged");
    auto r = vesk_cas::pack::read_pack_frame(f, c.version, c.loc);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch) << r.error().to_string();
    // For the two checksum cases the message depends on computed values, so here the kind of error
    // is enough; the exact form is checked after the loop.
    if (!c.expected.empty()) {
      expect_mismatch(r.error(), c.expected, c.actual);
    }
  }

  // A checksum mismatch names both values as eight hex digits.
  Bytes b = good;
  b[69 + 17 + 20] ^= 0x01;
  vesk_testing::write_file(dir / "damaged", b);
  File f = open_ro(dir / "damaged");
  auto r = vesk_cas::pack::read_pack_frame(f, 2, loc);
  ASSERT_FALSE(r);
  const auto* m = r.error().get<CoreError::IntegrityMismatch>();
  ASSERT_NE(m, nullptr);
  std::uint32_t stored = 0;
  // Reads the stored checksum from the undamaged bytes, lowest byte first. The payload was changed
  // and not the checksum, so this value must come back as the expected side and the recomputed one
  // as the actual side.
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t(good[69 + 13 + i]) << (8 * i);
  EXPECT_EQ(m->expected, fmt::format("frame tag 0x{:08x}", stored));
  // "0x" and eight digits: leading zeros have to be kept.
  EXPECT_EQ(m->actual.size(), 10u);
  EXPECT_TRUE(m->actual.starts_with("0x"));
  EXPECT_NE(m->actual, fmt::format("0x{:08x}", stored));
}

TEST(PackFrameDecode, PayloadMustDecodeToRawLen) {
  const Bytes five = {1, 2, 3, 4, 5};
  struct Case {
    Compression k;
    Bytes payload;
    std::uint32_t raw_len;
    std::string expected;
    std::string actual;
  } cases[] = {
      {Compression::Raw, five, 4, "4 raw bytes", "5 bytes"},
      {Compression::Raw, five, 16'777'217, "chunk <= 16777216 bytes", "16777217 bytes"},
      {Compression::Zstd, zstd_abc_frame(), 16'777'217, "chunk <= 16777216 bytes", "16777217 bytes"},
  };
  // The chunk limit is tested before the payload is looked at. Five raw bytes with raw_len
  // 16,777,217 therefore report the limit and not the wrong length.
  for (const Case& c : cases) {
    auto r = vesk_cas::pack::decode_frame_payload(c.k, c.payload, c.raw_len);
    ASSERT_FALSE(r);
    expect_mismatch(r.error(), c.expected, c.actual);
  }
  // A zstd frame that decodes to a different length is refused too.
  for (std::uint32_t n : {149u, 151u}) {
    // The frame decodes to 150 bytes, so 149 is one too few and 151 one too many. The text of the
    // error is left open here.
    auto r = vesk_cas::pack::decode_frame_payload(Compression::Zstd, zstd_abc_frame(), n);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch);
  }
}

TEST(PackScan, SealedPackListsItsIndex) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(5), true);
  const Bytes before = vesk_testing::read_bytes(p.path);
  vesk_testing::CapturedEvents events;
  auto scan = vesk_cas::pack::scan_pack(p.path);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_TRUE(scan->sealed);
  EXPECT_EQ(scan->version, 2u);
  EXPECT_EQ(scan->entries, p.entries);
  // Scanning a sealed pack must not write to it, and a sound pack must not log anything.
  EXPECT_EQ(vesk_testing::read_bytes(p.path), before);
  EXPECT_EQ(events.size(), 0u);

  auto probe = vesk_cas::pack::probe_pack(p.path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->version, 2u);
  // The probe names just the first and last hash, while the scan lists the whole index. The two
  // must agree on the ends.
  const auto* ends = std::get_if<vesk_cas::pack::ProbeSealedWithEntries>(&probe->state);
  ASSERT_NE(ends, nullptr);
  EXPECT_EQ(ends->first_hash, p.entries.front().hash);
  EXPECT_EQ(ends->last_hash, p.entries.back().hash);
  auto state = vesk_cas::pack::pack_seal_state(p.path);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->sealed);
  EXPECT_EQ(state->version, 2u);
}

TEST(PackScan, EmptySealedPack) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", {}, true);
  // 12 header bytes, no index and the 48-byte tail.
  ASSERT_EQ(fs::file_size(p.path), 60u);
  File f = open_ro(p.path);
  auto t = vesk_cas::pack::read_pack_trailer(f, 60);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->sealed);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(t->index_offset, 12u);
  auto probe = vesk_cas::pack::probe_pack(p.path);
  ASSERT_TRUE(probe);
  // An empty pack has no first or last hash to give, so the probe has a state of its own for it.
  EXPECT_TRUE(std::holds_alternative<vesk_cas::pack::ProbeSealedEmpty>(probe->state));
  auto scan = vesk_cas::pack::scan_pack(p.path);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->sealed);
  EXPECT_TRUE(scan->entries.empty());
}

TEST(PackScan, AnyChangedByteOfASealedPackFailsTheDigest) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(4), true);
  const Bytes good = vesk_testing::read_bytes(p.path);
  // The digest as stored in the file. None of the changes below touches it, so it must appear as
  // the expected value while the recomputed one differs.
  const std::string stored_hex =
      vesk_core::hash::Blake3Hash::from_slice(std::span(good).last(32))->to_hex();
  // Header, a frame tag, a payload, the zstd frame, an index entry's hash and
  // its offset; never the count, index_offset or digest (those are below).
  const std::size_t positions[] = {10, 12, 40, p.locations[3].frame_offset + 20,
                                   p.index_offset + 5, p.index_offset + 53 + 33};
  // Offset 10 lies in the reserved part of the header, which the header check ignores, so the
  // digest is what catches it. The last position is the second byte of the second entry's frame
  // offset: 32 hash bytes come before that field.
  for (std::size_t at : positions) {
    SCOPED_TRACE(at);
    Bytes b = good;
    b[at] ^= 0x80;
    vesk_testing::write_file(dir / "bad.pack", b);
    auto scan = vesk_cas::pack::scan_pack(dir / "bad.pack");
    ASSERT_FALSE(scan);
    const auto* m = scan.error().get<CoreError::IntegrityMismatch>();
    ASSERT_NE(m, nullptr) << scan.error().to_string();
    EXPECT_EQ(m->expected, stored_hex);
    EXPECT_EQ(m->actual.size(), 64u);
    EXPECT_NE(m->actual, stored_hex);
    // The file is left alone, and the cheap probe still calls it sealed.
    EXPECT_EQ(vesk_testing::read_bytes(dir / "bad.pack"), b);
    {
      // The probe goes by the length rule and does not verify the digest, so a sealed answer from
      // it does not mean that the content is intact.
      auto probe = vesk_cas::pack::probe_pack(dir / "bad.pack");
      ASSERT_TRUE(probe) << probe.error().to_string();
      EXPECT_TRUE(probe->sealed());
    }
  }
}

TEST(PackScan, SealedIndexEntriesAreChecked) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(2), true);
  const Bytes good = vesk_testing::read_bytes(p.path);
  // An entry is 53 bytes: the hash at +0, the frame offset at +32, raw_len at +40, comp_len at +44
  // and the codec at +48. The table writes at +32 and +48.
  const std::size_t e1 = p.index_offset + 53;  // second entry
  struct Case {
    const char* name;
    std::size_t at;
    Bytes bytes;
    std::string expected;
    std::string actual;
  } cases[] = {
      {"codec byte 7", e1 + 48, {7}, "0 or 1", ""},
      {"offset below 12", e1 + 32, {5, 0, 0, 0, 0, 0, 0, 0}, "frame_offset >= 12", "frame_offset=5"},
      {"frame runs into the index", e1 + 32, {std::uint8_t(p.index_offset - 57), 0, 0, 0, 0, 0, 0, 0},
       fmt::format("frame end <= index_offset ({})", p.index_offset),
       fmt::format("frame_end={}", p.index_offset + 1)},
      {"bounds overflow", e1 + 32, {0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "non-overflowing frame bounds", fmt::format("offset={}, comp_len=41", ~0ull - 15)},
  };
  // The second frame takes 17 + 41 = 58 bytes and the index starts at 127. Moved to offset 127 -
  // 57 = 70, it would end at 128, one byte inside the index. In the overflow case the offset is
  // 2^64 - 16, and adding 58 would wrap round to a small, plausible end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    std::memcpy(b.data() + c.at, c.bytes.data(), c.bytes.size());
    // Without a fresh digest the scan would stop at the digest mismatch and the entry checks would
    // not be reached.
    reseal_digest(b);
    vesk_testing::write_file(dir / "bad.pack", b);
    auto scan = vesk_cas::pack::scan_pack(dir / "bad.pack");
    ASSERT_FALSE(scan);
    const auto* m = scan.error().get<CoreError::IntegrityMismatch>();
    ASSERT_NE(m, nullptr) << scan.error().to_string();
    EXPECT_EQ(m->expected, c.expected);
    if (!c.actual.empty()) {
      EXPECT_EQ(m->actual, c.actual);
    }
  }
}

TEST(PackScan, BrokenLengthRuleMakesThePackUnsealed) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(4), true);
  const Bytes good = vesk_testing::read_bytes(p.path);
  for (std::size_t field : {good.size() - 48, good.size() - 40}) {  // count, index_offset
    SCOPED_TRACE(field);
    Bytes b = good;
    // The count goes from 4 to 0, or the low byte of index_offset changes. Either way index_offset
    // + 53 x count + 48 no longer equals the file length, so the scan walks the frames instead of
    // reading the index.
    b[field] ^= 0x04;
    vesk_testing::write_file(dir / "p.pack", b);
    // The damaged tail is more than a torn frame: without a place to set the
    // pack aside nothing is cut.
    auto kept = vesk_cas::pack::scan_pack(dir / "p.pack");
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_TRUE(kept->damaged);
    EXPECT_EQ(kept->entries, p.entries);
    EXPECT_EQ(vesk_testing::read_bytes(dir / "p.pack"), b);

    vesk_testing::CapturedEvents events;
    int set_aside = 0;
    // The callback runs before the cut, so it still sees the whole file and can keep a copy.
    // valid_end tells it where the cut will be made, here at the end of the last good frame.
    auto scan = vesk_cas::pack::scan_pack(dir / "p.pack", [&](const vesk_cas::pack::PackScan& s) {
      ++set_aside;
      EXPECT_EQ(vesk_testing::read_bytes(dir / "p.pack"), b);
      EXPECT_EQ(s.valid_end, p.index_offset);
      // Returning success is what lets the scan go on and truncate.
      return vesk_core::CoreResult<void>{};
    });
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_EQ(set_aside, 1);
    EXPECT_FALSE(scan->sealed);
    EXPECT_EQ(scan->entries, p.entries);
    // Index region and tail are cut off, the frames stay.
    EXPECT_EQ(fs::file_size(dir / "p.pack"), p.index_offset);
    EXPECT_EQ(events.matching(kTruncationMessage, "vesk_cas::pack").size(), 1u);
  }
}

TEST(PackScan, TornLastFrameIsCutAtEveryLength) {
  vesk_testing::TempDir dir;
  const auto cs = chunks(3);  // the last frame is 17 + 42 bytes
  const WrittenPack p = write_pack(dir / "packs", cs, false);
  const Bytes full = vesk_testing::read_bytes(p.path);
  // The third frame starts at 12 + 57 + 58 = 127 and the file ends at 186.
  const std::uint64_t last = p.locations[2].frame_offset;
  ASSERT_EQ(full.size(), last + 17 + 42);

  auto whole = vesk_cas::pack::scan_pack(p.path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->entries, p.entries);

  // Starts one byte into the last frame, because a cut at exactly its start leaves a complete pack
  // with nothing torn. It runs through lengths 128 to 185, so it stops inside the header as well
  // as inside the payload.
  for (std::uint64_t cut = last + 1; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    vesk_testing::write_file(dir / "torn.pack", std::span(full).first(cut));
    vesk_testing::CapturedEvents events;
    // No set-aside function is passed, and the tail is cut all the same: a frame that simply ends
    // too early is the normal trace of an interrupted write and holds nothing worth keeping.
    auto scan = vesk_cas::pack::scan_pack(dir / "torn.pack");
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_FALSE(scan->sealed);
    ASSERT_EQ(scan->entries.size(), 2u);
    EXPECT_EQ(scan->entries[1], p.entries[1]);
    EXPECT_EQ(fs::file_size(dir / "torn.pack"), last);
    const auto warned = events.matching(kTruncationMessage, "vesk_cas::pack");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, oslayer::events::Level::Warn);
    // valid_bytes is the length after the cut and file_len the one before it, so the log shows how
    // much was lost.
    EXPECT_EQ(*warned[0].field("valid_bytes"), std::to_string(last));
    EXPECT_EQ(*warned[0].field("file_len"), std::to_string(cut));
  }

  // A second scan has nothing left to cut.
  vesk_testing::CapturedEvents events;
  // Takes the file as the last pass of the loop left it, already cut back to 127 bytes.
  auto again = vesk_cas::pack::scan_pack(dir / "torn.pack");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries.size(), 2u);
  EXPECT_EQ(events.size(), 0u);
}

// Sets nothing aside but counts the calls, and checks the pack was not cut yet.
struct CountingSetAside {
  fs::path path;
  // The exact bytes the file must still have when the callback runs.
  Bytes before;
  int calls = 0;
  vesk_cas::pack::SetAside fn() {
    // The function captures this, so the object has to stay alive and in place until the scan has
    // finished.
    return [this](const vesk_cas::pack::PackScan&) {
      ++calls;
      EXPECT_EQ(vesk_testing::read_bytes(path), before);
      return vesk_core::CoreResult<void>{};
    };
  }
};

TEST(PackScan, UnsealedWalkSkipsADamagedFrameAndKeepsTheFramesAfterIt) {
  vesk_testing::TempDir dir;
  const auto cs = chunks(5);
  const WrittenPack p = write_pack(dir / "packs", cs, false);
  const Bytes good = vesk_testing::read_bytes(p.path);
  const std::uint64_t third = p.locations[2].frame_offset;
  const std::uint64_t last = p.locations[4].frame_offset;
  // The frames around the damaged one keep their offsets, so the expected entries are the original
  // ones with just the third taken out.
  const std::vector<vesk_cas::pack::PackEntry> without_third = {p.entries[0], p.entries[1], p.entries[3],
                                                          p.entries[4]};
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t xor_with;
    bool last_frame;  // the damaged frame is the pack's last
  } cases[] = {
      {"checksum", third + 13, 0x01, false},
      {"payload", third + 17 + 3, 0x10, false},
      {"tag", third + 1, 0x20, false},
      {"codec byte 2", third + 4, 0x02, false},
      {"raw_len differs from comp_len", third + 5, 0x01, false},
      // The length cannot be trusted: the walk finds the next frame by its tag.
      {"comp_len past the end", third + 12, 0x40, false},
      {"comp_len shorter", third + 9, 0x01, false},
      {"last frame's payload", last + 17, 0x01, true},
  };
  // The positions follow the version-2 frame header: tag from +0, codec at +4, the two lengths at
  // +5 and +9, checksum at +13, payload at +17. Setting 0x40 in the highest length byte claims
  // more than a gigabyte, far past the end of the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    b[c.at] ^= c.xor_with;
    vesk_testing::write_file(dir / "p.pack", b);
    CountingSetAside aside{dir / "p.pack", b};
    auto scan = vesk_cas::pack::scan_pack(dir / "p.pack", aside.fn());
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_TRUE(scan->damaged);
    // The callback runs once for a damaged pack even when nothing is cut afterwards.
    EXPECT_EQ(aside.calls, 1);
    if (c.last_frame) {
      // With no good frame behind it, the damaged last frame is cut off and the file ends where
      // that frame began. Damage in the middle has to stay, because removing it would move the
      // later frames away from their recorded offsets.
      EXPECT_EQ(scan->entries, std::vector(p.entries.begin(), p.entries.begin() + 4));
      EXPECT_EQ(fs::file_size(dir / "p.pack"), last);
    } else {
      // Nothing is cut: the frames after the damage keep their offsets.
      EXPECT_EQ(scan->entries, without_third);
      EXPECT_EQ(vesk_testing::read_bytes(dir / "p.pack"), b);
    }
  }

  // A zstd frame whose payload does not decode to raw_len, with a checksum
  // that matches, is skipped too: the walk decodes every chunk.
  const std::uint64_t zstd_at = p.locations[3].frame_offset;
  Bytes b = good;
  b[zstd_at + 5] ^= 0x01;  // raw_len 150 -> 151
  // The checksum covers the first 13 header bytes, up to the end of comp_len, and the payload. It
  // is computed after raw_len was changed, so it matches, and the decoded length is the one thing
  // that can give the frame away.
  const std::uint32_t sum = vesk_cas::pack::pack_frame_checksum(
      std::span<const std::uint8_t, 13>(b.data() + zstd_at, 13),
      std::span<const std::uint8_t>(b).subspan(zstd_at + 17, zstd_abc_frame().size()));
  for (int i = 0; i < 4; ++i) b[zstd_at + 13 + i] = std::uint8_t(sum >> (8 * i));
  vesk_testing::write_file(dir / "p.pack", b);
  auto scan = vesk_cas::pack::scan_pack(dir / "p.pack");
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->entries,
            (std::vector{p.entries[0], p.entries[1], p.entries[2], p.entries[4]}));
  // A good frame follows the skipped one, so the file keeps its full length.
  EXPECT_EQ(fs::file_size(dir / "p.pack"), good.size());
}

TEST(PackScan, TornSealIsCutWithoutSettingAside) {
  // A seal cut short by a crash: the index region (or the digest) is only
  // partly there. That is a torn tail, not damage.
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(3), true);
  const Bytes sealed = vesk_testing::read_bytes(p.path);
  // The three cuts leave one byte of the index, the whole index with 3 bytes of the count, and a
  // file lacking just the last digest byte. In each case the length rule fails and the frames are
  // intact.
  for (std::uint64_t cut : {p.index_offset + 1, p.index_offset + 53 * 3 + 3,
                            std::uint64_t(sealed.size() - 1)}) {
    SCOPED_TRACE(cut);
    vesk_testing::write_file(dir / "t.pack", std::span(sealed).first(cut));
    // Called without a set-aside function and cut even so, unlike a complete tail with a wrong
    // count. What is lost can be written again by sealing.
    auto scan = vesk_cas::pack::scan_pack(dir / "t.pack");
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_FALSE(scan->damaged);
    EXPECT_EQ(scan->entries, p.entries);
    EXPECT_EQ(fs::file_size(dir / "t.pack"), p.index_offset);
  }
}

TEST(PackScan, NoCutLeavesWhatReadsAsASealedPack) {
  // Damage after the header holds a count of 0 and an index offset of 12:
  // cut after the good frame behind it, the file would be 60 bytes ending in
  // the tail of a sealed empty pack with a wrong digest, and the frame lost.
  vesk_testing::TempDir dir;
  Bytes b = from_hex(
      "5645534b5041434b02000000"
      "0000000000000000"
      "0c00000000000000"
      "2f9a5041434b02000000"
      "564b46320005000000050000"
      "00a16fbd7568656c6c6f");
  // The count is at offset 12 and index_offset at 20, and the good frame runs from 38 to 38 + 17 +
  // 5 = 60. Cut there, the file would satisfy the length rule: 12 + 53 x 0 + 48 = 60.
  ASSERT_EQ(b.size(), 60u);
  // Junk behind the good frame gives the scan a tail that it would otherwise cut off.
  b.resize(100, 0xAB);
  vesk_testing::write_file(dir / "p.pack", b);
  // The second pass shows that the result is stable: a file left alone must be read the same way
  // again, with the frame still found.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    CountingSetAside aside{dir / "p.pack", b};
    auto scan = vesk_cas::pack::scan_pack(dir / "p.pack", aside.fn());
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_FALSE(scan->sealed);
    ASSERT_EQ(scan->entries.size(), 1u);
    EXPECT_EQ(scan->entries[0].frame_offset, 38u);
    EXPECT_EQ(vesk_testing::read_bytes(dir / "p.pack"), b);
    const File f = open_ro(dir / "p.pack");
    const auto& e = scan->entries[0];
    // Reads the frame through its reported offset, which shows that the entry is usable and not
    // merely listed.
    auto payload = vesk_cas::pack::read_pack_frame(
        f, 2, ChunkLocation{e.frame_offset, 1, 1, e.raw_len, e.comp_len, false});
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::string(payload->begin(), payload->end()), "hello");
  }
}

TEST(PackScan, HeaderOnlyAndGarbageAfterHeader) {
  vesk_testing::TempDir dir;
  const Bytes header = from_hex("5645534b5041434b02000000");
  Bytes garbage = header;
  garbage.resize(100, 0xAB);
  vesk_testing::write_file(dir / "h.pack", header);
  vesk_testing::write_file(dir / "g.pack", garbage);
  for (const char* name : {"h.pack", "g.pack"}) {
    // For the garbage file the callback must see all 100 bytes, before the 88 behind the header
    // are cut.
    CountingSetAside aside{dir / name, vesk_testing::read_bytes(dir / name)};
    auto scan = vesk_cas::pack::scan_pack(dir / name, aside.fn());
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->entries.empty());
    // A bare header is a valid, empty, unsealed pack with nothing to set aside. Garbage is damage
    // and not a torn frame, so the callback is called once.
    EXPECT_EQ(aside.calls, std::string(name) == "g.pack" ? 1 : 0);
    EXPECT_EQ(fs::file_size(dir / name), 12u);
  }
  // A file too short for a header is an error, not something to cut.
  vesk_testing::write_file(dir / "short.pack", std::span(header).first(11));
  auto scan = vesk_cas::pack::scan_pack(dir / "short.pack");
  ASSERT_FALSE(scan);
  expect_mismatch(scan.error(), "at least 12-byte VESKPACK header", "11 bytes");
  EXPECT_EQ(fs::file_size(dir / "short.pack"), 11u);
  auto missing = vesk_cas::pack::scan_pack(dir / "missing.pack");
  ASSERT_FALSE(missing);
  // A file that cannot be opened gives an Io error, which keeps it apart from one whose content is
  // wrong.
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::Io);
}

TEST(PackSalvage, FindsEveryIntactFrameOfADamagedPack) {
  vesk_testing::TempDir dir;
  const WrittenPack p = write_pack(dir / "packs", chunks(5), true);
  Bytes b = vesk_testing::read_bytes(p.path);
  // With the magic broken a scan would refuse the file. Salvage does not depend on the header or
  // the digest, and reports the version it found the frames to be in.
  b[0] ^= 0xFF;                                   // header
  b[p.locations[1].frame_offset + 20] ^= 0x01;    // second frame's payload
  b[b.size() - 1] ^= 0x01;                        // digest
  vesk_testing::write_file(dir / "s.pack", b);
  File f = open_ro(dir / "s.pack");
  std::uint16_t version = 0;
  auto found = vesk_cas::pack::salvage_pack_frames(f, &version);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(version, 2u);
  // Just the frame with the changed payload is missing. The entries equal the written ones, hash
  // and offset included, and the zstd frame at index 3 is among them.
  EXPECT_EQ(*found, (std::vector{p.entries[0], p.entries[2], p.entries[3], p.entries[4]}));
}

// Version-1 packs are read and scanned (never written): 9-byte frame headers
// without tag or checksum.
TEST(PackVersion1, FramesReadAndScan) {
  vesk_testing::TempDir dir;
  Bytes b = from_hex("5645534b5041434b01000000");
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  // Appends one frame by hand: the codec byte, then both lengths with the lowest byte first, then
  // the payload. The writer creates version-2 packs, so an old one has to be put together here.
  const auto frame = [&](std::uint8_t codec, std::uint32_t raw, const Bytes& payload) {
    b.push_back(codec);
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(raw >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(payload.size() >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
  };
  frame(0, 5, hello);
  frame(1, 150, zstd_abc_frame());
  // 12 + 14 + 28 = 54, the end of the second frame and the length expected after the cut.
  const std::size_t end = b.size();
  b.push_back(0);  // a torn third frame
  vesk_testing::write_file(dir / "v1.pack", b);

  {
    File f = open_ro(dir / "v1.pack");
    // The second frame starts at 12 + 9 + 5 = 26. Version 1 must be passed, or the 9-byte header
    // would be read as a 17-byte one.
    auto p = vesk_cas::pack::read_pack_frame(f, 1, ChunkLocation{26, 1, 1, 150, 19, true});
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(*p, zstd_abc_frame());
  }
  auto scan = vesk_cas::pack::scan_pack(dir / "v1.pack");
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(scan->version, 1u);
  ASSERT_EQ(scan->entries.size(), 2u);
  EXPECT_EQ(scan->entries[0],
            (vesk_cas::pack::PackEntry{vesk_core::hash::blake3_digest(hello), 12, 5, 5, Compression::Raw}));
  // The frame holds no hash, so the scan has to decode the payload and hash the 150 raw bytes.
  EXPECT_EQ(scan->entries[1].hash, vesk_core::hash::blake3_digest(abc50()));
  EXPECT_EQ(fs::file_size(dir / "v1.pack"), end);
  auto state = vesk_cas::pack::pack_seal_state(dir / "v1.pack");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->version, 1u);
  EXPECT_FALSE(state->sealed);
}

// Past damage a version-1 walk goes on at the next recorded frame whose
// chunk hashes to its record (and from there frame by frame); without a
// record it stops. A recorded frame holding another chunk is damage too.
TEST(PackVersion1, WalkGoesOnPastDamageAtTheNextConfirmedRecord) {
  vesk_testing::TempDir dir;
  Bytes b = from_hex("5645534b5041434b01000000");
  std::vector<vesk_cas::pack::FrameHint> recorded;
  std::vector<std::uint64_t> offsets;
  for (const char* text : {"first", "second", "third", "fourth"}) {
    const Bytes payload(text, text + std::strlen(text));
    offsets.push_back(b.size());
    // The record is taken before the frame is added, so b.size() is its start. The frames begin at
    // 12, 26, 41 and 55.
    recorded.push_back({b.size(), vesk_core::hash::blake3_digest(payload)});
    b.push_back(0);
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(payload.size() >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(payload.size() >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
  }
  const auto offsets_of = [](const vesk_cas::pack::PackScan& scan) {
    std::vector<std::uint64_t> out;
    for (const auto& e : scan.entries) out.push_back(e.frame_offset);
    return out;
  };
  struct Case {
    const char* name;
    std::size_t at;  // byte flipped
    // The offsets expected without records and with them.
    std::vector<std::uint64_t> without, with;
  };
  const Case cases[] = {
      // A length byte of the second frame: its end cannot be trusted.
      {"second header", std::size_t(offsets[1] + 1), {offsets[0]}, {offsets[0], offsets[2], offsets[3]}},
      // The second frame's raw payload: it still reads, as another chunk.
      {"second payload", std::size_t(offsets[1] + 10), {offsets[0], offsets[1], offsets[2], offsets[3]},
       {offsets[0], offsets[2], offsets[3]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = b;
    // In the first case the low byte of raw_len turns 6 into 70, which cannot agree with comp_len
    // 6 in a raw frame. In the second a payload byte changes, and with no checksum in version 1
    // only a recorded hash can show it.
    damaged[c.at] ^= 0x40;
    vesk_testing::write_file(dir / "v1.pack", damaged);
    auto without = vesk_cas::pack::inspect_pack(dir / "v1.pack");
    ASSERT_TRUE(without) << without.error().to_string();
    EXPECT_EQ(offsets_of(*without), c.without);
    auto with = vesk_cas::pack::inspect_pack(dir / "v1.pack", recorded);
    ASSERT_TRUE(with) << with.error().to_string();
    EXPECT_EQ(offsets_of(*with), c.with);
    EXPECT_TRUE(with->damaged);
  }

  // Sealed, with its version field and a frame damaged: the frames are
  // found by the version they read as, past the damage through the pack's
  // own index.
  {
    vesk_testing::write_file(dir / "s.pack", b);
    auto frames = vesk_cas::pack::inspect_pack(dir / "s.pack");
    ASSERT_TRUE(frames);
    // Resuming the hand-made pack is how a sealed version-1 file is obtained. The scope ends the
    // writer before the file is read and damaged.
    auto old = vesk_cas::pack::PackWriter::resume(dir / "s.pack", 1, 1, frames->entries, false);
    ASSERT_TRUE(old) << old.error().to_string();
    ASSERT_TRUE(old->seal());
  }
  Bytes sealed = vesk_testing::read_bytes(dir / "s.pack");
  sealed[8] = 7;                      // version field
  // Neither the version field nor the second frame can be relied on now, and the digest no longer
  // matches. The index is untouched, and its offsets and hashes play the part that the records had
  // above.
  sealed[offsets[1] + 2] ^= 0x40;     // the second frame's length
  vesk_testing::write_file(dir / "s.pack", sealed);
  File f = open_ro(dir / "s.pack");
  std::uint16_t version = 0;
  auto found = vesk_cas::pack::salvage_pack_frames(f, &version);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(version, 1u);
  std::vector<std::uint64_t> at;
  for (const auto& e : *found) at.push_back(e.frame_offset);
  // The second frame is passed over and the walk goes on at 41 and 55, the places the index gives
  // for the last two.
  EXPECT_EQ(at, (std::vector<std::uint64_t>{offsets[0], offsets[2], offsets[3]}));
}

}  // namespace pack_reader_test
