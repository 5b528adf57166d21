/*
 * Checks a pack's parity file, and the Galois-field multiply-accumulate, against a slow scalar
 * model built here. The table-driven field gf feeds reference_parity, which recomputes P and Q for
 * each group of 16 blocks, and expect_parity_file walks a written file from its header to its
 * closing digest and compares it with that model. The fixture's tests put a pack into a temporary
 * folder, call write_parity and inspect the result, and one of them arms oslayer faults to see
 * what a failed write leaves behind. The model's arithmetic calls none of the code under test, so
 * a mistake there cannot cancel itself out.
 */
#include "vesk-cas/parity.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/bytes.hpp"
#include "oslayer/fault.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cas::parity {
namespace parity_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreErrorKind;
using vesk_testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 65'536;

// Scalar GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1 with generator 2, written out
// from the field's definition: the oracle for what ISA-L computes.
struct Gf {
  std::uint8_t exp[512];
  std::uint8_t log[256];
  Gf() {
    // Walks the 255 nonzero elements as successive powers of 2, filling both tables in one pass.
    // Doubling 128 gives 256, whose bit 8 is then folded back by the polynomial: 0x100 ^ 0x11D =
    // 0x1D, so exp[8] is 29.
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = std::uint8_t(x);
      log[x] = std::uint8_t(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    // Repeats the cycle so mul can add two logarithms without a modulo: each is at most 254, and
    // their sum of at most 508 stays inside the 512 entries.
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    // Zero has no logarithm; the entry only gives the table a defined value, since mul returns
    // before looking it up.
    log[0] = 0;
  }
  // Multiplies by adding logarithms: mul(2, 128) looks up exp[1 + 7], which is 29. Zero operands
  // need the separate test, because log[0] would otherwise pass for the logarithm of 1.
  std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
    return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]];
  }
};
const Gf gf;

// Both blocks start as zeros because reference_parity XORs each data block into them.
struct Pq {
  Bytes p = Bytes(kBlock, 0);
  Bytes q = Bytes(kBlock, 0);
};

// P and Q of every group of a pack, block by block, byte by byte.
std::vector<Pq> reference_parity(const Bytes& pack) {
  // Both divisions round up, so a partial block or group counts as a whole one: 17 blocks give (17
  // + 15) / 16 = 2 groups. An empty pack has no blocks and yields no groups.
  const std::size_t blocks = (pack.size() + kBlock - 1) / kBlock;
  std::vector<Pq> groups((blocks + 15) / 16);
  for (std::size_t b = 0; b < blocks; ++b) {
    Pq& g = groups[b / 16];
    // The coefficient depends on the place inside the group and starts again at 1 with each group:
    // block 17 is place 1 of group 1 and is multiplied by 2.
    const std::uint8_t coefficient = gf.exp[b % 16];
    for (std::size_t i = 0; i < kBlock; ++i) {
      const std::size_t at = b * kBlock + i;
      // Bytes past the end of the pack count as zeros, so a short last block is padded rather than
      // left out.
      const std::uint8_t d = at < pack.size() ? pack[at] : 0;
      g.p[i] ^= d;
      g.q[i] ^= gf.mul(coefficient, d);
    }
  }
  return groups;
}

// The fixed seed makes every run see the same bytes; the low eight bits of each draw are kept.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = std::uint8_t(rng());
  return out;
}

std::uint64_t u64_at(const Bytes& b, std::size_t at) { return oslayer::bytes::load_le64(b.data() + at); }
std::uint32_t u32_at(const Bytes& b, std::size_t at) { return oslayer::bytes::load_le32(b.data() + at); }
// Copies n bytes from at without a bounds check, so the caller must have made sure of the length
// first; the file tests assert the size before slicing.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}
Bytes hash_bytes(std::span<const std::uint8_t> data) {
  const auto h = blake3_digest(data);
  return Bytes(h.bytes.begin(), h.bytes.end());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // Directory order is unspecified, so the names are sorted before a test compares them with a
  // literal list.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GfMulAccumulate, MatchesTheScalarFieldForEveryCoefficient) {
  // The listed Q coefficients are the first powers of the generator.
  const std::uint8_t powers[16] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232, 205, 135, 19, 38};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(gf.exp[j], powers[j]) << j;

  // Lengths on both sides of the vector paths' minimum and of their strides.
  const std::size_t lengths[] = {0, 1, 15, 31, 32, 33, 63, 64, 65, 127, 200, 4099, kBlock + 7};
  for (std::size_t len : lengths) {
    const Bytes src = random_bytes(len, 11 + static_cast<std::uint32_t>(len));
    const Bytes start = random_bytes(len, 99);
    for (unsigned c = 0; c < 256; ++c) {
      // For the one length above 4099 this leaves 0, 1, 2 and the multiples of 17, which are 18
      // coefficients instead of 256.
      if (len > 4099 && c % 17 != 0 && c > 2) continue;  // keep the big length quick
      // The destination starts with random bytes, not zeros, so a routine that overwrote instead
      // of XORing would be caught.
      Bytes dst = start;
      gf_mul_accumulate(dst, src, std::uint8_t(c));
      Bytes want = start;
      for (std::size_t i = 0; i < len; ++i) want[i] ^= gf.mul(std::uint8_t(c), src[i]);
      ASSERT_EQ(dst, want) << "len " << len << " c " << c;
    }
  }
}

TEST(GfMulAccumulate, StopsAtTheShorterSide) {
  const Bytes src = random_bytes(100, 1);
  Bytes dst(130, 0x5A);
  gf_mul_accumulate(dst, src, 7);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(dst[i], 0x5A ^ gf.mul(7, src[i])) << i;
  // The 30 bytes beyond the source must keep their fill value; the second half of the test turns
  // the lengths round, with the destination the shorter side.
  EXPECT_TRUE(std::all_of(dst.begin() + 100, dst.end(), [](std::uint8_t b) { return b == 0x5A; }));

  Bytes short_dst(70, 0);
  gf_mul_accumulate(short_dst, src, 3);
  for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ(short_dst[i], gf.mul(3, src[i])) << i;
}

TEST(ParityPath, AppendsToTheWholeFileName) {
  EXPECT_EQ(parity_path_for("/s/packs/pack-000001-00000002-0123456789ab.pack"),
            fs::path("/s/packs/pack-000001-00000002-0123456789ab.pack.parity"));
  // The suffix is added after the existing extension and does not replace it.
  EXPECT_EQ(parity_path_for("a.b"), fs::path("a.b.parity"));
}

class ParityFileTest : public ::testing::Test {
 protected:
  // The file name is fixed, so a later pack in the same test replaces the earlier one, and its
  // parity file goes to the same path.
  fs::path write_pack(const Bytes& bytes) const {
    const auto path = dir_ / "pack-000001-00000002-0123456789ab.pack";
    vesk_testing::write_file(path, bytes);
    return path;
  }

  // Checks every byte of the parity file of `pack` against its definition.
  void expect_parity_file(const Bytes& pack, const fs::path& parity_path) const {
    const Bytes file = vesk_testing::read_bytes(parity_path);
    const std::uint64_t blocks = (pack.size() + kBlock - 1) / kBlock;
    const std::uint64_t groups = (blocks + 15) / 16;
    // The layout is a 44-byte header, 32 bytes of hash per block, 131,136 bytes per group (two
    // hashes and two 65,536-byte blocks) and a 32-byte digest. It is asserted first because the
    // slices below rely on the length.
    ASSERT_EQ(file.size(), 44 + 32 * blocks + 131'136 * groups + 32);
    ASSERT_EQ(file.size(), parity_file_len(pack.size()));

    EXPECT_EQ(slice(file, 0, 8), (Bytes{'V', 'S', 'K', 'P', 'A', 'R', '0', '2'}));
    EXPECT_EQ(u64_at(file, 8), pack.size());
    EXPECT_EQ(u32_at(file, 16), 65'536u);
    EXPECT_EQ(u32_at(file, 20), 16u);
    EXPECT_EQ(u32_at(file, 24), 2u);
    EXPECT_EQ(u64_at(file, 28), blocks);
    EXPECT_EQ(u64_at(file, 36), groups);

    std::size_t at = 44;
    for (std::uint64_t b = 0; b < blocks; ++b, at += 32) {
      // The hash of a short last block covers its zero padding too, so the comparison block is
      // always full size.
      Bytes block(kBlock, 0);
      const std::size_t from = b * kBlock;
      std::copy(pack.begin() + static_cast<std::ptrdiff_t>(from),
                pack.begin() + static_cast<std::ptrdiff_t>(std::min(pack.size(), from + kBlock)),
                block.begin());
      ASSERT_EQ(slice(file, at, 32), hash_bytes(block)) << "block " << b;
    }
    const auto reference = reference_parity(pack);
    // Here at stands just past the block hashes. Each group record holds the hash of P, the hash
    // of Q, then P and Q themselves, which puts P 64 bytes in.
    for (std::uint64_t g = 0; g < groups; ++g) {
      const Bytes p = slice(file, at + 64, kBlock);
      const Bytes q = slice(file, at + 64 + kBlock, kBlock);
      EXPECT_EQ(slice(file, at, 32), hash_bytes(p)) << "group " << g;
      EXPECT_EQ(slice(file, at + 32, 32), hash_bytes(q)) << "group " << g;
      ASSERT_TRUE(p == reference[g].p) << "P of group " << g;
      ASSERT_TRUE(q == reference[g].q) << "Q of group " << g;
      at += 131'136;
    }
    // After the last group at marks the closing digest, which covers every byte before it, header
    // included.
    EXPECT_EQ(slice(file, at, 32), hash_bytes(std::span(file).first(at)));
  }

  TempDir dir_;
  oslayer::fault::Guard faults_;
};

TEST_F(ParityFileTest, RandomPacksMatchTheScalarReference) {
  struct Case {
    const char* name;
    std::size_t len;
  };
  // The lengths sit on the rounding edges: 1,000,000 bytes make 16 blocks with a short last one,
  // and 53 blocks plus 123 bytes make 54 blocks in four groups, the last holding six.
  const Case cases[] = {
      {"empty file", 0},
      {"empty sealed pack", 60},
      {"one block exactly", kBlock},
      {"full group", 16 * kBlock},
      {"one byte into a second group", 16 * kBlock + 1},
      {"1,000,000 bytes", 1'000'000},
      {"three groups and a short one", 53 * kBlock + 123},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pack = random_bytes(c.len, seed++);
    const auto path = write_pack(pack);
    auto written = write_parity(path);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, parity_path_for(path));
    expect_parity_file(pack, *written);
  }
}

TEST_F(ParityFileTest, KnownSizesAndSyndromes) {
  // An empty sealed pack: one block, P = Q = the 60 bytes then zeros.
  {
    const Bytes pack = random_bytes(60, 5);
    auto written = write_parity(write_pack(pack));
    ASSERT_TRUE(written);
    const Bytes file = vesk_testing::read_bytes(*written);
    ASSERT_EQ(file.size(), 131'244u);
    Bytes padded = pack;
    padded.resize(kBlock, 0);
    // The only block has coefficient 1, so P and Q both equal the padded data. They begin after
    // the header, one block hash and the two group hashes.
    EXPECT_EQ(slice(file, 44 + 32 + 64, kBlock), padded);
    EXPECT_EQ(slice(file, 44 + 32 + 64 + kBlock, kBlock), padded);
  }
  // A full group whose blocks all hold 1 at one place: P is 0 there and Q the
  // XOR of the 16 coefficients, 59.
  {
    Bytes pack(16 * kBlock, 0);
    for (std::size_t b = 0; b < 16; ++b) pack[b * kBlock + 1000] = 1;
    auto written = write_parity(write_pack(pack));
    ASSERT_TRUE(written);
    const Bytes file = vesk_testing::read_bytes(*written);
    const std::size_t p_at = 44 + 16 * 32 + 64;
    EXPECT_EQ(file[p_at + 1000], 0);
    EXPECT_EQ(file[p_at + kBlock + 1000], 59);
    // The neighbouring byte is zero in all blocks, so a nonzero value here would mean data from
    // another offset had leaked in.
    EXPECT_EQ(file[p_at + 999], 0);
    EXPECT_EQ(file[p_at + kBlock + 999], 0);
  }
  // One byte past a full group: the second group's P and Q are that byte.
  {
    Bytes pack = random_bytes(16 * kBlock + 1, 8);
    auto written = write_parity(write_pack(pack));
    ASSERT_TRUE(written);
    const Bytes file = vesk_testing::read_bytes(*written);
    // Skips the header, 17 block hashes and the first group's record. Block 16 is place 0 of the
    // second group, so its coefficient is 1 again and Q equals P.
    const std::size_t second = 44 + 17 * 32 + 131'136;
    Bytes expected(kBlock, 0);
    expected[0] = pack.back();
    EXPECT_EQ(slice(file, second + 64, kBlock), expected);
    EXPECT_EQ(slice(file, second + 64 + kBlock, kBlock), expected);
  }
}

TEST_F(ParityFileTest, RewriteReplacesTheOldFileWithIdenticalBytes) {
  const Bytes pack = random_bytes(3 * kBlock + 17, 21);
  const auto path = write_pack(pack);
  // The planted file is far shorter than a real one, so the first write must replace it whole; the
  // second must reproduce the first byte for byte.
  vesk_testing::write_file(parity_path_for(path), std::string_view("stale parity"));

  ASSERT_TRUE(write_parity(path));
  const Bytes first = vesk_testing::read_bytes(parity_path_for(path));
  expect_parity_file(pack, parity_path_for(path));
  ASSERT_TRUE(write_parity(path));
  EXPECT_EQ(vesk_testing::read_bytes(parity_path_for(path)), first);
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{path.filename().string(), parity_path_for(path).filename().string()}));
}

TEST_F(ParityFileTest, FailureLeavesTheOlderFileAndNoTemporary) {
  struct Case {
    const char* name;
    Op op;
    Script script;
  };
  const Case cases[] = {
      {"a write fails", Op::Write, Script().on_path(".tmp").pass(2).fail(oslayer::win_error::kDiskFull)},
      {"a write stalls", Op::Write, Script().on_path(".tmp").short_write(0)},
      {"the flush to disk fails", Op::Fsync, Script().on_path(".tmp").fail(oslayer::win_error::kDiskFull)},
      {"the replacement fails", Op::Rename, Script().fail(oslayer::win_error::kDiskFull)},
  };
  // Twenty blocks span two groups, so the parity file under construction is 262,988 bytes long.
  const Bytes pack = random_bytes(20 * kBlock, 3);
  const auto path = write_pack(pack);
  const auto parity = parity_path_for(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so every failure is judged against a known older file.
    vesk_testing::write_file(parity, std::string_view("older parity"));
    faults_.arm(c.op, c.script);
    auto written = write_parity(path);
    // Disarmed before the checks, so no script stays active when an ASSERT returns early or the
    // next case writes its older file.
    oslayer::fault::disarm_all();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), CoreErrorKind::Io);
    EXPECT_EQ(vesk_testing::read_file(parity), "older parity");
    EXPECT_EQ(names_in(dir_.path()),
              (std::vector<std::string>{path.filename().string(), parity.filename().string()}));
  }
}

TEST_F(ParityFileTest, MissingPackIsAnIoError) {
  auto written = write_parity(dir_ / "absent.pack");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CoreErrorKind::Io);
  // A missing pack must leave neither a parity file nor a temporary behind.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace parity_test
}  // namespace vesk_cas::parity
