// BLAKE3 against the b3sum tool, for every compressor this CPU has, through
// the one-shot, parallel and incremental entry points.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blake3_impl.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_core::hash {
namespace blake3_test {

using blake3::Backend;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;
constexpr std::size_t chunk_bytes = 1024;

// Around every block, chunk and subtree boundary, plus the parallel threshold.
constexpr std::size_t lengths[] = {
    0,         1,        63,       64,       65,       1023,     1024,    1025,
    2048,      2049,     3072,     3073,     4096,     4097,     5120,    5121,
    6144,      6145,     7168,     7169,     8192,     8193,     16384,   31744,
    31745,     65536,    65537,    102400,   131072,   131073,   mib - 1, mib,
    mib + 1,   3 * mib + 17, 16 * mib + 3,
};

const std::vector<std::uint8_t>& pattern() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(16 * mib + 3);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i % 251);
    return d;
  }();
  return data;
}

std::span<const std::uint8_t> prefix(std::size_t n) { return std::span(pattern()).first(n); }

// Digest of prefix(n) per b3sum, or empty when the tool is missing.
std::string b3sum_hex(std::size_t n) {
  static std::map<std::size_t, std::string> cache;
  if (auto it = cache.find(n); it != cache.end()) return it->second;
  vesk_testing::TempDir dir("vesk-b3");
  const auto file = dir / "input";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pattern().data()), static_cast<std::streamsize>(n));
  }
  const std::string cmd = "b3sum --no-names '" + file.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    if (::pclose(p) != 0) text.clear();
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.size() != 64) text.clear();
  return cache[n] = text;
}

// Feeds data in random pieces, zero-length ones included.
Blake3Hash hash_in_pieces(std::span<const std::uint8_t> data, std::uint32_t seed, bool parallel) {
  std::mt19937 rng(seed);
  // Mostly small and odd pieces, now and then a piece long enough for a subtree.
  std::uniform_int_distribution<std::size_t> small(0, 130), medium(0, 5000), large(0, 300000);
  std::uniform_int_distribution<int> pick(0, 9);
  Blake3Hasher h;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const int k = pick(rng);
    std::size_t n = k < 5 ? small(rng) : k < 9 ? medium(rng) : large(rng);
    n = std::min(n, data.size() - pos);
    if (parallel)
      h.update_parallel(data.subspan(pos, n));
    else
      h.update(data.subspan(pos, n));
    pos += n;
  }
  return h.finalize();
}

std::string backend_name(Backend b) {
  switch (b) {
    case Backend::Portable: return "Portable";
    case Backend::Sse41: return "Sse41";
    case Backend::Avx2: return "Avx2";
    case Backend::Avx512: return "Avx512";
  }
  return "Unknown";
}

class Blake3PerBackend : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!blake3::force_backend(GetParam()))
      GTEST_SKIP() << "not run: this CPU (or its OS) lacks " << backend_name(GetParam());
  }
  void TearDown() override { blake3::force_backend(blake3::detected_backend()); }
};

TEST_P(Blake3PerBackend, EveryEntryPointMatchesB3sum) {
  for (const std::size_t n : lengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::string expected = b3sum_hex(n);
    if (expected.empty()) GTEST_SKIP() << "b3sum not available";
    const auto data = prefix(n);
    EXPECT_EQ(blake3_digest(data).to_hex(), expected);
    EXPECT_EQ(blake3_digest_parallel(data).to_hex(), expected);
    Blake3Hasher whole;
    whole.update(data);
    EXPECT_EQ(whole.finalize().to_hex(), expected);
    // Whole-chunk pieces end updates exactly on subtree edges.
    for (const std::size_t piece : {chunk_bytes, 2 * chunk_bytes, 3 * chunk_bytes, 64 * kib}) {
      Blake3Hasher h;
      for (std::size_t pos = 0; pos < n; pos += piece)
        h.update(data.subspan(pos, std::min(piece, n - pos)));
      EXPECT_EQ(h.finalize().to_hex(), expected) << "pieces of " << piece;
    }
    // A first update that leaves the counter off a batch edge, then all the
    // rest at once, as a header before a payload does.
    for (const std::size_t first : {std::size_t{13}, chunk_bytes, chunk_bytes + 1, 3 * chunk_bytes,
                                    255 * chunk_bytes + 7, 300 * chunk_bytes}) {
      if (first > n) continue;
      Blake3Hasher h;
      h.update(data.first(first));
      h.update(data.subspan(first));
      EXPECT_EQ(h.finalize().to_hex(), expected) << "first update of " << first;
    }
    // The pool's side of the hasher: blocks as the workspace hash feeds them
    // (4 MiB), blocks that each split into pool subtrees of two sizes, and
    // the rest at once after a first update that leaves the counter off
    // every large subtree edge, so the pool hashes subtrees that start
    // mid-file.
    for (const std::size_t piece : {4 * mib, 6 * mib}) {
      Blake3Hasher h;
      for (std::size_t pos = 0; pos < n; pos += piece)
        h.update_parallel(data.subspan(pos, std::min(piece, n - pos)));
      EXPECT_EQ(h.finalize().to_hex(), expected) << "parallel pieces of " << piece;
    }
    for (const std::size_t first : {std::size_t{13}, 3 * chunk_bytes, mib + 5 * chunk_bytes}) {
      if (first > n) continue;
      Blake3Hasher h;
      h.update(data.first(first));
      h.update_parallel(data.subspan(first));
      EXPECT_EQ(h.finalize().to_hex(), expected) << "parallel rest after " << first;
    }
    EXPECT_EQ(hash_in_pieces(data, static_cast<std::uint32_t>(n), false).to_hex(), expected);
    EXPECT_EQ(hash_in_pieces(data, static_cast<std::uint32_t>(n) + 7, true).to_hex(), expected);
  }
}

// The published digests of byte i = i mod 251 (taken from b3sum, so the test
// needs no tool where it runs).
struct Vector {
  std::size_t length;
  const char* hex;
};
constexpr Vector vectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST_P(Blake3PerBackend, PublishedVectorsAtEveryInputOffset) {
  // Every start offset within a cache line: the kernels' loads are unaligned.
  std::vector<std::uint8_t> buf(102400 + 64);
  for (const Vector& v : vectors)
    for (std::size_t offset = 0; offset < 64; ++offset) {
      for (std::size_t i = 0; i < v.length; ++i) buf[offset + i] = static_cast<std::uint8_t>(i % 251);
      const auto data = std::span<const std::uint8_t>(buf).subspan(offset, v.length);
      ASSERT_EQ(blake3_digest(data).to_hex(), v.hex) << "length " << v.length << " offset " << offset;
      Blake3Hasher h;
      h.update(data);
      ASSERT_EQ(h.finalize().to_hex(), v.hex) << "hasher, length " << v.length << " offset " << offset;
    }
}

TEST_P(Blake3PerBackend, SingleBlockCompressionMatchesPortable) {
  // Lengths, counters that use or carry into the high word, and every flag.
  std::mt19937 rng(11);
  for (const std::uint8_t len : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{63}, std::uint8_t{64}})
    for (const std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{0xFFFFFFFFu},
                                        std::uint64_t{0x123456789ABCDEF0u}})
      for (std::uint8_t flags = 0; flags < 16; ++flags) {
        std::uint8_t block[blake3::block_len];
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        std::uint32_t got[8], want[8];
        for (std::size_t i = 0; i < 8; ++i) got[i] = want[i] = static_cast<std::uint32_t>(rng());
        blake3::compress_in_place(got, block, len, counter, flags);
        blake3::compress_portable(want, block, len, counter, flags);
        ASSERT_TRUE(std::equal(got, got + 8, want))
            << "len " << int{len} << " counter " << counter << " flags " << int{flags};
      }
}

TEST_P(Blake3PerBackend, AgreesWithPortableOnRandomData) {
  // Without b3sum this still ties each SIMD path to the portable one, on
  // content other than the repeating pattern.
  std::mt19937 rng(42);
  std::vector<std::uint8_t> data(2 * mib + 333);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<Blake3Hash> got;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1000}, 9 * kib + 1, 64 * kib + 5,
                              data.size()})
    got.push_back(blake3_digest(std::span(data).first(n)));
  ASSERT_TRUE(blake3::force_backend(Backend::Portable));
  std::size_t i = 0;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1000}, 9 * kib + 1, 64 * kib + 5,
                              data.size()})
    EXPECT_EQ(blake3_digest(std::span(data).first(n)), got[i++]) << "length " << n;
}

TEST_P(Blake3PerBackend, HashManyMatchesPortableForEveryBatchShape) {
  // Counts around every lane width, chunks and parent blocks, and counters that
  // carry into the high word inside a batch. A one-block input with both the
  // start and end flags, and a few-block one, check that the first and last
  // blocks get their own flags whatever the length.
  struct Shape {
    std::size_t blocks;
    std::uint8_t flags, start, end;
  };
  constexpr Shape shapes[] = {
      {1, blake3::parent, 0, 0},
      {1, 0, blake3::chunk_start, blake3::chunk_end},
      {3, 0, blake3::chunk_start, blake3::chunk_end},
      {blake3::blocks_per_chunk, 0, blake3::chunk_start, blake3::chunk_end},
  };
  std::mt19937 rng(7);
  std::vector<std::uint8_t> input(40 * chunk_bytes);
  for (auto& b : input) b = static_cast<std::uint8_t>(rng());
  const auto wide = blake3::active_hash_many();
  for (const Shape& shape : shapes)
    for (const std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{0xFFFFFFF9u}})
      for (const bool increment : {true, false})
        for (std::size_t count = 1; count * shape.blocks * blake3::block_len <= input.size();
             ++count) {
          if (count > 40) break;
          SCOPED_TRACE(::testing::Message()
                       << "blocks " << shape.blocks << " flags " << int{shape.flags} << " counter "
                       << counter << " increment " << increment << " count " << count);
          std::vector<std::uint8_t> got(32 * count), want(32 * count);
          wide(input.data(), count, shape.blocks, blake3::iv.data(), counter, increment,
               shape.flags, shape.start, shape.end, got.data());
          blake3::hash_many_portable(input.data(), count, shape.blocks, blake3::iv.data(),
                                     counter, increment, shape.flags, shape.start, shape.end,
                                     want.data());
          ASSERT_EQ(got, want);
        }
}

INSTANTIATE_TEST_SUITE_P(, Blake3PerBackend,
                         ::testing::Values(Backend::Portable, Backend::Sse41, Backend::Avx2,
                                           Backend::Avx512),
                         [](const auto& info) { return backend_name(info.param); });

TEST(Blake3, PinnedDigests) {
  // Published values, so the test keeps its meaning where b3sum is missing.
  EXPECT_EQ(blake3_digest(std::string_view{}).to_hex(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_digest(std::string_view("abc")).to_hex(),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3Hasher, FinalizeLeavesStateAndCopiesAreIndependent) {
  // Stops inside a chunk and exactly after a whole subtree.
  for (const std::size_t cut : {std::size_t{2000}, 4 * chunk_bytes}) {
    SCOPED_TRACE(cut);
    const auto data = prefix(9000);
    Blake3Hasher h;
    h.update(data.first(cut));
    EXPECT_EQ(h.finalize(), blake3_digest(data.first(cut)));
    EXPECT_EQ(h.finalize(), blake3_digest(data.first(cut)));
    Blake3Hasher copy = h;
    h.update(data.subspan(cut));
    EXPECT_EQ(h.finalize(), blake3_digest(data));
    EXPECT_EQ(copy.finalize(), blake3_digest(data.first(cut)));
  }
  Blake3Hasher h;
  h.update(prefix(3000));
  h.reset();
  EXPECT_EQ(h.finalize(), blake3_digest(std::string_view{}));
}

}  // namespace blake3_test
}  // namespace vesk_core::hash
