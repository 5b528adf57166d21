/*
 * Pins down when a chunk is stored compressed and what the decoder refuses. compress_chunk keeps
 * zstd output if the chunk is not flagged raw, is long enough, has no known signature, samples low
 * in entropy and shrinks below 94 percent; otherwise the payload is a view of the caller's buffer.
 * decode_chunk_payload and verify_chunk_hash are the way back, and compress_chunks and
 * decode_and_verify_frames do the work for lists. Inputs come from fixed seeds or formulas, so
 * verdicts repeat. Since raw payloads and frames are views, the vectors behind them must outlive
 * the checks.
 */
#include "vesk-cdc/compress.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The largest single allocation while a watch is open: decoding must never
// reserve more than the chunk's announced length.
#include "vesk-testing/counting_allocator.hpp"

namespace vesk_cdc::compress {
namespace compress_test {

using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreError;
using vesk_core::error::CoreErrorKind;
using Bytes = std::vector<std::uint8_t>;

// Opening a watch resets a record shared by the whole program, so build the inputs first and read
// largest() before doing other work that allocates. A second watch would wipe the first one's
// record.
struct AllocationWatch {
  AllocationWatch() { vesk_testing::allocations::reset_largest(); }
  std::size_t largest() const { return vesk_testing::allocations::largest(); }
};

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // Keeps the low 8 bits of each output. The sequence of mt19937 is fixed by the standard, so a
  // seed gives the same bytes everywhere.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Text-like bytes that zstd shrinks well but whose entropy stays low.
Bytes text_bytes(std::size_t n) {
  const std::string words = "the quick brown fox jumps over the lazy dog; ";
  Bytes out(n);
  // Steps through the sentence 7 characters at a time and slips one further every 13 bytes: i = 1
  // takes index 7, i = 13 takes (91 + 1) % 45 = 2. The sentence has 28 distinct characters, so the
  // entropy cannot exceed log2(28), about 4.8 bits.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(words[(i * 7 + i / 13) % words.size()]);
  return out;
}

// The zeros around the prefix would shrink to almost nothing, so a raw verdict on such a chunk
// points to its signature. offset plus the prefix length must not exceed n, as the copy is
// unchecked.
Bytes with_prefix(std::string_view prefix, std::size_t offset, std::size_t n) {
  Bytes out(n, 0);
  std::memcpy(out.data() + offset, prefix.data(), prefix.size());
  return out;
}

// A failure is recorded without stopping the test, and the caller goes on with an empty frame.
Bytes zstd_frame(const Bytes& data) {
  auto frame = compress_with_thread_ctx(data);
  EXPECT_TRUE(frame.has_value());
  return frame.value_or(Bytes{});
}

// A frame without a content size in its header, as a streaming writer makes it.
Bytes zstd_frame_unknown_size(const Bytes& data) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  Bytes out(ZSTD_compressBound(data.size()) + 64);
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{data.data(), data.size(), 0};
  // With all input present and ZSTD_e_end on the first call, zstd knows the total size and would
  // write it in the header. The flag has to be cleared before compression starts.
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  std::size_t left;
  do {
    // The return value is what is still to be flushed: 0 means the frame is complete. Error codes
    // are not 0 either, so they need their own test to end the loop.
    left = ZSTD_compressStream2(c, &o, &i, ZSTD_e_end);
  } while (left != 0 && !ZSTD_isError(left));
  ZSTD_freeCCtx(c);
  out.resize(o.pos);
  return out;
}

// ASSERT macros return from this helper alone; the calling test runs on after a failure here.
void expect_integrity(const CoreError& e, std::string_view expected, std::string_view actual) {
  ASSERT_EQ(e.kind(), CoreErrorKind::IntegrityMismatch) << e.to_string();
  const auto* m = e.get<CoreError::IntegrityMismatch>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->expected, expected);
  EXPECT_EQ(m->actual, actual);
}

Bytes cycle_bytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

TEST(CompressChunk, KeepOrNotPolicy) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool raw_only;
    bool compressed;
  };
  // Most bodies are 4096 bytes and nearly all zeros, so their verdict turns on the signature; the
  // near misses (ftyp at 0, RIFF without WEBP, a PNG signature one byte short) must compress.
  // Signatures containing zero bytes are given with an explicit length, since a plain literal
  // would end at the first zero.
  const Case cases[] = {
      {"127 zeros", Bytes(127, 0), false, false},
      {"128 zeros", Bytes(128, 0), false, true},
      {"raw-only flag", Bytes(4096, 0), true, false},
      {"text", text_bytes(65536), false, true},
      {"random", random_bytes(65536, 1), false, false},
      {"LZ4", with_prefix("\x04\x22\x4D\x18", 0, 4096), false, false},
      {"gzip", with_prefix("\x1F\x8B\x08", 0, 4096), false, false},
      {"zstd", with_prefix("\x28\xB5\x2F\xFD", 0, 4096), false, false},
      {"7z", with_prefix("\x37\x7A\xBC\xAF", 0, 4096), false, false},
      {"bzip2", with_prefix("BZh", 0, 4096), false, false},
      {"DDS", with_prefix("DDS ", 0, 4096), false, false},
      {"Ogg", with_prefix("OggS", 0, 4096), false, false},
      {"ZIP", with_prefix("PK\x03\x04", 0, 4096), false, false},
      {"RAR", with_prefix("Rar!", 0, 4096), false, false},
      {"FLAC", with_prefix("fLaC", 0, 4096), false, false},
      {"PNG", with_prefix("\x89PNG\x0D\x0A\x1A\x0A", 0, 4096), false, false},
      {"xz", with_prefix(std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6), 0, 4096), false, false},
      {"JPEG", with_prefix("\xFF\xD8\xFF", 0, 4096), false, false},
      {"ftyp at 4", with_prefix("ftyp", 4, 4096), false, false},
      {"ftyp at 0 is no signature", with_prefix("ftyp", 0, 4096), false, true},
      {"RIFF WEBP", with_prefix(std::string_view("RIFF\0\0\0\0WEBP", 12), 0, 4096), false, false},
      {"RIFF alone is no signature", with_prefix(std::string_view("RIFF\0\0\0\0WAVE", 12), 0, 4096), false, true},
      {"PNG signature cut short", with_prefix("\x89PNG\x0D\x0A\x1A", 0, 4096), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkPayload p = compress_chunk(c.bytes, c.raw_only);
    EXPECT_EQ(p.compressed, c.compressed);
    if (!p.compressed) {
      // A raw payload is the caller's own buffer, not a copy.
      EXPECT_EQ(p.payload().data(), c.bytes.data());
      EXPECT_EQ(p.payload().size(), c.bytes.size());
    } else {
      // The limit is 94 percent, rounded down: for 128 bytes 128 * 47 / 50 is 120, so at most 119
      // bytes may be kept.
      EXPECT_LT(p.payload().size(), c.bytes.size() * 47 / 50);
      auto decoded = decode_chunk_payload(true, p.payload(), static_cast<std::uint32_t>(c.bytes.size()));
      ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
      EXPECT_EQ(*decoded, c.bytes);
    }
  }
}

TEST(CompressChunk, JudgesEntropyFromTheSampleHistogramOnly) {
  // 511 bytes are never judged; 512 or 1024 bytes running through every byte
  // value have a sample entropy of exactly 8 bits and stay raw, although zstd
  // would shrink them.
  EXPECT_FALSE(looks_incompressible(cycle_bytes(511)));
  EXPECT_FALSE(looks_incompressible(random_bytes(511, 2)));
  for (std::size_t n : {512u, 1024u}) {
    SCOPED_TRACE(n);
    // With 512 bytes every value occurs twice and with 1024 four times, so each has probability
    // 1/256 and the sum is 8 bits.
    const Bytes b = cycle_bytes(n);
    EXPECT_TRUE(looks_incompressible(b));
    EXPECT_LT(zstd_frame(b).size(), n * 47 / 50);
    EXPECT_FALSE(compress_chunk(b, false).compressed);
  }
  // Large inputs are sampled with a stride: constant bytes at the sampled
  // positions make the sample look compressible whatever lies between.
  Bytes strided = random_bytes(8192, 3);
  // 8192 / 1024 gives a stride of 8, so the 1024 sampled positions are exactly the ones zeroed
  // here and the sample entropy is 0, though seven bytes in eight are random.
  for (std::size_t i = 0; i < strided.size(); i += 8) strided[i] = 0;
  EXPECT_FALSE(looks_incompressible(strided));
  // 2000 random bytes are all sampled: their entropy lies near 7.9 bits.
  EXPECT_TRUE(looks_incompressible(random_bytes(2000, 4)));
}

// The stated rule, one logarithm per count.
double stated_sample_entropy(const Bytes& bytes) {
  // The integer division rounds down, so the sample is often larger than 1024: 2047 bytes have
  // stride 1 and are all sampled, while 100000 bytes have stride 97 and give 1031 samples. Hence m
  // is counted, not assumed.
  const std::size_t step = std::max<std::size_t>(1, bytes.size() / 1024);
  std::array<std::uint32_t, 256> counts{};
  std::size_t m = 0;
  for (std::size_t i = 0; i < bytes.size(); i += step, ++m) ++counts[bytes[i]];
  double entropy = 0.0;
  for (std::uint32_t c : counts) {
    // An absent value adds nothing to the sum, but log2(0) is minus infinity and 0 times that is
    // NaN, which would spoil the total.
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(m);
    entropy -= p * std::log2(p);
  }
  return entropy;
}

// Random 64 KiB chunks sample about 7.82 bits a byte, right at the
// threshold, so they land on both sides of it; skewed bytes give counts of 64
// and more, and other lengths other sample sizes. Every verdict is the
// stated sum's.
TEST(CompressChunk, EntropyVerdictIsTheStatedSumsAtTheThreshold) {
  std::size_t above = 0, below = 0;
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    Bytes b = random_bytes(std::size_t{64} << 10, seed);
    const double stated = stated_sample_entropy(b);
    EXPECT_EQ(looks_incompressible(b), stated > 7.82) << stated;
    (stated > 7.82 ? above : below) += 1;
  }
  // Without seeds on both sides of 7.82, a function with one fixed verdict could pass the loop
  // above.
  EXPECT_GT(above, 0u);
  EXPECT_GT(below, 0u);
  for (const std::size_t n : {512u, 1500u, 2047u, 100'000u}) {
    for (std::uint32_t alphabet : {2u, 16u, 200u, 256u}) {
      SCOPED_TRACE(::testing::Message() << n << " bytes of " << alphabet << " values");
      // The alphabet size doubles as the seed. Reducing by 200 is uneven on purpose of the check:
      // values 0 to 55 come from two source bytes, the rest from one.
      Bytes b = random_bytes(n, alphabet);
      for (auto& x : b) x = static_cast<std::uint8_t>(x % alphabet);
      EXPECT_EQ(looks_incompressible(b), stated_sample_entropy(b) > 7.82);
    }
  }
}

TEST(CompressChunk, KeepsOnlyOutputStrictlyBelowNinetyFourPercent) {
  // Zeros followed by a random tail: the frame length barely moves as zeros are
  // added while the 94 % limit climbs by about one byte per byte, so some
  // length meets the limit exactly and the one before stays just under it.
  const Bytes tail = random_bytes(300, 5);
  bool saw_equal = false;
  bool saw_below = false;
  // Chunks run from 300 to 499 bytes, below the 512 from which entropy is judged, so the size rule
  // alone decides. The limit starts at 300 * 47 / 50 = 282 and reaches 376 at 100 zeros. The loop
  // stops once both cases have turned up.
  for (std::size_t zeros = 0; zeros < 200 && !(saw_equal && saw_below); ++zeros) {
    Bytes chunk(zeros, 0);
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    const std::size_t limit = chunk.size() * 47 / 50;
    const std::size_t frame_len = zstd_frame(chunk).size();
    const ChunkPayload p = compress_chunk(chunk, false);
    if (frame_len == limit) {
      saw_equal = true;
      // Output that exactly meets the limit is dropped; one byte less is kept.
      EXPECT_FALSE(p.compressed) << chunk.size();
    } else if (frame_len == limit - 1) {
      saw_below = true;
      EXPECT_TRUE(p.compressed) << chunk.size();
      EXPECT_EQ(p.payload().size(), frame_len);
    }
  }
  // Guards against a loop that found neither length and so checked nothing.
  EXPECT_TRUE(saw_equal);
  EXPECT_TRUE(saw_below);
}

TEST(DecodeChunkPayload, RefusesWhatDoesNotDecodeToTheAnnouncedLength) {
  const Bytes data = text_bytes(1000);
  const Bytes frame = zstd_frame(data);
  const Bytes frame_short = zstd_frame(Bytes(data.begin(), data.end() - 1));
  // A frame without its last block end; a flipped byte inside a block may
  // decode to other bytes of the same length, which only the hash catches.
  const Bytes cut(frame.begin(), frame.end() - 3);
  struct Case {
    const char* name;
    bool compressed;
    Bytes payload;
    std::uint32_t raw_len;
    std::string expected;
    std::string actual;  // empty: only the expected text is checked
  };
  // The first row pairs a 10-byte payload with a length above the limit and expects the limit's
  // message, so that check comes before the comparison of lengths. An empty zstd payload counts as
  // 0 decoded bytes, not as an invalid frame.
  const Case cases[] = {
      {"raw over the limit", false, Bytes(10, 0), kMaxDecompressedChunkBytes + 1, "chunk <= 16777216 bytes",
       "16777217 bytes"},
      {"zstd over the limit", true, frame, kMaxDecompressedChunkBytes + 1, "chunk <= 16777216 bytes",
       "16777217 bytes"},
      {"frame one byte longer", true, frame, 999, "valid Zstd frame of 999 bytes", ""},
      {"frame one byte shorter", true, frame_short, 1000, "1000 decompressed Zstd bytes", "999 bytes"},
      {"cut frame", true, cut, 1000, "valid Zstd frame of 1000 bytes", ""},
      {"empty zstd payload", true, Bytes{}, 1000, "1000 decompressed Zstd bytes", "0 bytes"},
      {"raw payload too short", false, Bytes(999, 1), 1000, "1000 raw bytes", "999 bytes"},
      {"raw payload too long", false, Bytes(1001, 1), 1000, "1000 raw bytes", "1001 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_chunk_payload(c.compressed, c.payload, c.raw_len);
    ASSERT_FALSE(r.has_value());
    ASSERT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch);
    const auto* m = r.error().get<CoreError::IntegrityMismatch>();
    EXPECT_EQ(m->expected, c.expected);
    if (!c.actual.empty()) {
      EXPECT_EQ(m->actual, c.actual);
    } else {
      // Here the actual text is left open, apart from having to say something.
      EXPECT_FALSE(m->actual.empty());
    }
  }
}

TEST(DecodeChunkPayload, DecodesUpToTheLimit) {
  // The limit itself is still allowed, compressed or raw; the test above refuses one byte more.
  const Bytes big(kMaxDecompressedChunkBytes, 0x5A);
  auto decoded = decode_chunk_payload(true, zstd_frame(big), kMaxDecompressedChunkBytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, big);

  auto raw = decode_chunk_payload(false, big, kMaxDecompressedChunkBytes);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), big.size());

  // Zero is a valid announced length. The frame for empty input is not empty itself, as it still
  // carries a header.
  auto empty = decode_chunk_payload(true, zstd_frame(Bytes{}), 0);
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
}

TEST(DecodeChunkPayload, NeverAllocatesPastTheAnnouncedLength) {
  // 64 MiB of zeros in a few kilobytes: a decompression bomb for a 4 KiB chunk.
  const Bytes huge(64u << 20, 0);
  const Bytes bomb = zstd_frame(huge);
  const Bytes bomb_unknown = zstd_frame_unknown_size(huge);
  ASSERT_LT(bomb.size(), 64u << 10);
  // Makes sure the second payload really hides its size; otherwise both cases would test the same
  // path.
  ASSERT_EQ(ZSTD_getFrameContentSize(bomb_unknown.data(), bomb_unknown.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  constexpr std::uint32_t announced = 4096;
  struct Case {
    const char* name;
    const Bytes* payload;
    std::uint32_t raw_len;
    std::string expected;
  };
  const Case cases[] = {
      {"bomb with its size in the header", &bomb, announced, "valid Zstd frame of 4096 bytes"},
      {"bomb without a size in the header", &bomb_unknown, announced, "valid Zstd frame of 4096 bytes"},
      {"announced length over the limit", &bomb, 0xFFFFFFFFu, "chunk <= 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t largest = 0;
    {
      // Opened after the payloads exist, so their own large buffers do not count.
      AllocationWatch watch;
      auto r = decode_chunk_payload(true, *c.payload, c.raw_len);
      // Read before the checks below, which may allocate for their messages.
      largest = watch.largest();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().get<CoreError::IntegrityMismatch>()->expected, c.expected);
    }
    // The bound is 5120 bytes for all three cases, also where the announced length is close to 4
    // GiB: that one must be refused before any buffer of that size is reserved. The extra 1024
    // bytes leave room for small allocations.
    EXPECT_LE(largest, std::size_t{announced} + 1024);
  }
}

TEST(VerifyChunkHash, ReportsBothDigestsInHex) {
  const Bytes data = text_bytes(300);
  EXPECT_TRUE(verify_chunk_hash(blake3_digest(data), data).has_value());
  // The claimed digest is reported as expected and the one computed from the data as actual.
  const auto wrong = blake3_digest("other");
  auto r = verify_chunk_hash(wrong, data);
  ASSERT_FALSE(r.has_value());
  expect_integrity(r.error(), wrong.to_hex(), blake3_digest(data).to_hex());
}

TEST(CompressChunks, PreparesEveryChunkInInputOrder) {
  std::vector<Bytes> bodies;
  // Mixes random bodies, text and short runs of one value. The runs are 2 to 149 bytes long, since
  // i % 150 keeps the remainder 2 of i % 3, and so fall on both sides of the 128-byte minimum.
  for (std::uint32_t i = 0; i < 200; ++i) {
    if (i % 3 == 0) bodies.push_back(random_bytes(1000 + i, i));
    else if (i % 3 == 1) bodies.push_back(text_bytes(2000 + i));
    else bodies.push_back(Bytes(i % 150, static_cast<std::uint8_t>(i)));
  }
  std::vector<ChunkToPrepare> chunks;
  // The entries view the bodies, which therefore stay in place until the end of the test.
  for (const Bytes& b : bodies) chunks.push_back({blake3_digest(b), b});

  for (bool raw_only : {false, true}) {
    SCOPED_TRACE(raw_only);
    auto prepared = compress_chunks(chunks, raw_only);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    ASSERT_EQ(prepared->size(), chunks.size());
    std::vector<ReceivedFrame> frames;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const PreparedChunk& p = (*prepared)[i];
      EXPECT_EQ(p.hash, chunks[i].hash);
      EXPECT_EQ(p.raw_len, bodies[i].size());
      // The batch must reach the same verdict for a chunk as a single call does.
      EXPECT_EQ(p.compressed, compress_chunk(bodies[i], raw_only).compressed);
      if (raw_only) {
        EXPECT_FALSE(p.compressed);
      }
      if (!p.compressed) {
        EXPECT_EQ(p.payload().data(), bodies[i].data());
      }
      // The frame borrows its payload from prepared, or from bodies for a raw chunk, so both must
      // live until the frames are verified.
      frames.push_back({p.hash, p.raw_len, p.compressed, p.payload()});
    }
    auto verified = decode_and_verify_frames(frames);
    EXPECT_TRUE(verified.has_value()) << verified.error().to_string();
  }
}

TEST(CompressChunks, KeepsAChunkRawWhenItsOwnFlagIsSet) {
  // One list mixing chunks of a compressed format with others: only the
  // flagged chunks stay raw, however well they would compress.
  const Bytes text = text_bytes(65536);
  const auto hash = blake3_digest(text);
  // All three entries share one hash and one buffer, yet three results are expected: duplicates
  // are not merged, and the flag counts for its own entry.
  const std::vector<ChunkToPrepare> chunks = {
      {hash, text, false}, {hash, text, true}, {hash, text, false}};
  auto prepared = compress_chunks(chunks, false);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  ASSERT_EQ(prepared->size(), 3u);
  EXPECT_TRUE((*prepared)[0].compressed);
  EXPECT_FALSE((*prepared)[1].compressed);
  EXPECT_EQ((*prepared)[1].payload().data(), text.data());
  EXPECT_TRUE((*prepared)[2].compressed);
}

TEST(CompressChunks, RefusesChunksOfFourGibibytes) {
  // Only the length is looked at before the refusal, so the span may claim
  // more than the buffer holds.
  const Bytes small(16, 0);
  const auto hash = blake3_digest("huge");
  // A length of 1 << 32 is one more than a 32-bit length can express. The valid chunk in front
  // shows that one bad entry refuses the whole call and that the message names the right one.
  const std::vector<ChunkToPrepare> chunks = {
      {blake3_digest(small), small},
      {hash, std::span<const std::uint8_t>(small.data(), std::size_t{1} << 32)},
  };
  auto r = compress_chunks(chunks, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument);
  EXPECT_EQ(r.error().message(),
            "Chunk " + hash.short_hex() + " exceeds maximum 4 GiB length (4294967296 bytes)");
}

TEST(DecodeAndVerifyFrames, FailsOnAnyBadFrame) {
  std::vector<Bytes> bodies;
  for (int i = 0; i < 64; ++i) bodies.push_back(text_bytes(4096 + i));
  std::vector<Bytes> payloads;
  for (const Bytes& b : bodies) payloads.push_back(zstd_frame(b));
  // Builds 64 good frames and lets the caller spoil number 37, whose body has 4096 + 37 = 4133
  // bytes. An error must surface from the middle of the list.
  auto frames_with = [&](auto&& spoil) {
    std::vector<ReceivedFrame> frames;
    for (std::size_t i = 0; i < bodies.size(); ++i)
      frames.push_back({blake3_digest(bodies[i]), static_cast<std::uint32_t>(bodies[i].size()), true, payloads[i]});
    spoil(frames[37]);
    return frames;
  };
  EXPECT_TRUE(decode_and_verify_frames(frames_with([](ReceivedFrame&) {})).has_value());

  auto wrong_hash = decode_and_verify_frames(frames_with([](ReceivedFrame& f) { f.hash = blake3_digest("x"); }));
  ASSERT_FALSE(wrong_hash.has_value());
  // The payload still decodes to its announced length, so this error can come only from the hash
  // comparison.
  expect_integrity(wrong_hash.error(), blake3_digest("x").to_hex(), blake3_digest(bodies[37]).to_hex());

  // 4134 bytes are announced but the frame holds 4133, so the length check fails before any hash
  // matters.
  auto wrong_len = decode_and_verify_frames(frames_with([](ReceivedFrame& f) { f.raw_len += 1; }));
  ASSERT_FALSE(wrong_len.has_value());
  EXPECT_EQ(wrong_len.error().get<CoreError::IntegrityMismatch>()->expected, "4134 decompressed Zstd bytes");

  // Taken as raw, the payload is measured as it stands, and the compressed frame is shorter than
  // 4133 bytes.
  auto claimed_raw = decode_and_verify_frames(frames_with([](ReceivedFrame& f) { f.compressed = false; }));
  ASSERT_FALSE(claimed_raw.has_value());
  EXPECT_EQ(claimed_raw.error().get<CoreError::IntegrityMismatch>()->expected, "4133 raw bytes");

  // An empty list has nothing to refuse and succeeds.
  EXPECT_TRUE(decode_and_verify_frames({}).has_value());
}

}  // namespace compress_test
}  // namespace vesk_cdc::compress
