// A file far above what a merge or a cherry-pick holds in memory, changed
// on both sides: it becomes a binary conflict without any allocation near
// its size.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_merge_large_test {

namespace fs = std::filesystem;
using test_support::seed_put;

// The size is an exact multiple of the 64 KiB block in big(): 104857600 / 65536 = 1600 copies. A
// size that is no multiple would make the last memcpy there run past the end of the buffer.
constexpr std::size_t kBigSize = 100u * 1024 * 1024;

// One pseudo-random 64 KiB block, repeated with each copy's number in front.
std::vector<std::uint8_t> big(std::uint8_t tag) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::uint8_t> block(kBlock);
  // The tag goes into the seed, so two tags give different block contents. The shifts below would
  // keep a zero state at zero forever; the tags 1 to 4 change only low bits and leave the seed
  // nonzero.
  std::uint32_t x = 0x9e3779b9u ^ tag;
  for (auto& b : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  std::vector<std::uint8_t> out(kBigSize);
  for (std::size_t at = 0, n = 0; at < out.size(); at += kBlock, ++n) {
    std::memcpy(out.data() + at, block.data(), kBlock);
    // Overwrites the first bytes of the copy with its index, 0 to 1599, so no two blocks of a file
    // are equal.
    std::memcpy(out.data() + at, &n, sizeof n);
  }
  return out;
}

using MergeLargeTest = test_support::CheckoutFixture;

TEST_F(MergeLargeTest, AHugeFileChangedOnBothSidesIsABinaryConflict) {
  server_->seed_revision({seed_put("big.bin", "small base\n"), seed_put("a.txt", "a\n")});
  auto ws = checkout("ws");
  // Only the hashes outlive the block below. The full contents are freed or handed over before the
  // merge is measured.
  vesk_core::hash::Blake3Hash theirs_hash, mine_hash;
  {
    auto theirs = big(1);
    // Hashed before the move on the next statement, which gives the buffer away.
    theirs_hash = vesk_core::hash::blake3_digest(theirs);
    server_->seed_revision({test_support::SeedChange{"big.bin", test_support::SeedKind::File, false, std::move(theirs)}},
                           "dev");
    const auto mine = big(2);
    mine_hash = vesk_core::hash::blake3_digest(mine);
    vesk_testing::write_file(ws / "big.bin", std::string(mine.begin(), mine.end()));
  }

  // Building and writing the contents made allocations of 100 MiB, so the record is reset after
  // them and read right after the merge, before the checks allocate anything themselves.
  vesk_testing::allocations::reset_largest();
  auto merged = run(merge_branch(rt_, ws.root, "dev", {}, transport_));
  const std::size_t largest = vesk_testing::allocations::largest();
  ASSERT_TRUE(merged) << merged.error().to_string();
  // The limit is 25 MiB. A single buffer with either side whole would be 100 MiB and fail here.
  EXPECT_LT(largest, kBigSize / 4);

  EXPECT_EQ(merged->conflicts, (std::vector<std::string>{"big.bin"}));
  EXPECT_FALSE(merged->committed_rev);
  auto local = workspace::hash_file_blake3(ws / "big.bin");
  ASSERT_TRUE(local);
  // The local bytes stay under the file's own name, and the incoming ones go beside it with a
  // .theirs suffix.
  EXPECT_EQ(*local, mine_hash);
  auto incoming = workspace::hash_file_blake3(ws / "big.bin.theirs");
  ASSERT_TRUE(incoming);
  EXPECT_EQ(*incoming, theirs_hash);
  EXPECT_EQ(ws.scheduled("big.bin"), "conflicted");
  EXPECT_TRUE(workspace::load_conflict_meta(ws.root, "big.bin"));
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ws.root)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before the exact comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".vesk", "a.txt", "big.bin", "big.bin.theirs"}));
}

// The cherry-pick of such a revision takes the same road: hydrated beside
// the file, compared by hash, never held.
TEST_F(MergeLargeTest, AHugeFilePickedOverALocalEditIsABinaryConflict) {
  // Here main gets no second revision: the local side is just the uncommitted edit written below.
  server_->seed_revision({seed_put("big.bin", "small base\n")});
  auto ws = checkout("ws");
  vesk_core::hash::Blake3Hash mine_hash;
  std::uint64_t picked = 0;
  {
    picked = server_->seed_revision({test_support::SeedChange{"big.bin", test_support::SeedKind::File, false, big(3)}},
                                    "dev")
                 .rev;
    const auto mine = big(4);
    mine_hash = vesk_core::hash::blake3_digest(mine);
    vesk_testing::write_file(ws / "big.bin", std::string(mine.begin(), mine.end()));
  }

  vesk_testing::allocations::reset_largest();
  // With no_commit false the pick would normally commit, so the missing committed_rev below comes
  // from the conflict and not from the flag.
  auto outcome = run(cherry_pick(rt_, ws.root, picked, /*no_commit=*/false, transport_));
  const std::size_t largest = vesk_testing::allocations::largest();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_LT(largest, kBigSize / 4);
  EXPECT_EQ(outcome->conflicts, (std::vector<std::string>{"big.bin"}));
  EXPECT_FALSE(outcome->committed_rev);
  auto local = workspace::hash_file_blake3(ws / "big.bin");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, mine_hash);
  EXPECT_EQ(ws.scheduled("big.bin"), "conflicted");
}

}  // namespace ops_merge_large_test
}  // namespace vesk_client::ops
