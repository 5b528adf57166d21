// Missing-chunk fetch: the peer groups as a table, and the fetch against the
// reference server (dedup across files, the store re-checked, no traffic when
// nothing is missing).
#include "vesk-client/sync/fetch.hpp"

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::sync {
namespace sync_fetch_test {

using namespace std::chrono_literals;
using vesk_core::hash::Blake3Hash;
using ByteVec = std::vector<std::uint8_t>;

// The index sits in bytes 1 to 4 behind a fixed first byte and the rest stay zero, so two
// different values of i can't give the same hash.
Blake3Hash fake_hash(std::uint32_t i) {
  Blake3Hash h{};
  h.bytes[0] = 0xab;
  std::memcpy(h.bytes.data() + 1, &i, sizeof i);
  return h;
}

// The chunks are fake_hash(first) up to fake_hash(first + count - 1), so two files whose ranges
// overlap share chunks. Manifest hashes start at 1'000'000, well above the chunk numbers used in
// this file, so the two kinds don't collide.
ChunkFetchFile file_of(const std::string& path, std::uint32_t first, std::uint32_t count) {
  ChunkFetchFile f;
  f.revision = 3;
  f.path = path;
  f.manifest_hash = fake_hash(1'000'000 + first);
  for (std::uint32_t i = 0; i < count; ++i) f.chunk_hashes.push_back(fake_hash(first + i));
  return f;
}

// A failed open is recorded with EXPECT, because ASSERT can't be used in a function that returns a
// value. The caller gets null then and has to check the pointer before using it.
std::shared_ptr<vesk_cas::store::CasStore> open_store(const std::filesystem::path& root) {
  auto opened = vesk_cas::store::CasStore::open(root, vesk_cas::store::CasConfig{}, 5s);
  EXPECT_TRUE(opened.has_value());
  return opened ? *opened : nullptr;
}

// The store is freshly opened and gets no chunks here, so each hash counts as missing and the
// group sizes follow from the file lists alone.
TEST(PeerFetchGroups, Table) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  // Expected outcome for one group: its entries' paths in order, and how many hashes it lists.
  struct Group {
    std::vector<std::string> paths;
    std::size_t hashes;
  };
  struct Case {
    const char* name;
    std::vector<ChunkFetchFile> files;
    std::vector<Group> groups;
  };
  // 513 files of one chunk each stay far below the hash limit, so it is the limit of 512 entries
  // that pushes m512 into a second group.
  std::vector<ChunkFetchFile> many;
  for (std::uint32_t i = 0; i < 513; ++i) many.push_back(file_of("m" + std::to_string(i), i, 1));
  std::vector<std::string> first_512;
  for (std::uint32_t i = 0; i < 512; ++i) first_512.push_back("m" + std::to_string(i));
  ChunkFetchFile repeated = file_of("rep", 0, 3000);
  // 2,999 distinct hashes in a list of 3,000. The expected slices add up to 2048 + 952 = 3000, so
  // the repeat is kept.
  repeated.chunk_hashes[2999] = repeated.chunk_hashes[0];  // a large file's slices keep repeats

  // A group takes at most 2,048 hashes: 1,500 + 600 would be 2,100, so b opens a new group, and
  // 5,000 splits into 2048 + 2048 + 904. The slices of the large file come out ahead of the group
  // that gathers the small files on both sides of it. x covers 0 to 9 and y covers 5 to 14, which
  // makes 15 distinct hashes out of 20 listed.
  const Case cases[] = {
      {"1,500 then 600", {file_of("a", 0, 1500), file_of("b", 10'000, 600)}, {{{"a"}, 1500}, {{"b"}, 600}}},
      {"513 files", many, {{first_512, 512}, {{"m512"}, 1}}},
      {"large file between small ones",
       {file_of("small1", 50'000, 3), file_of("big", 0, 5000), file_of("small2", 60'000, 4)},
       {{{"big"}, 2048}, {{"big"}, 2048}, {{"big"}, 904}, {{"small1", "small2"}, 7}}},
      {"shared hashes listed once", {file_of("x", 0, 10), file_of("y", 5, 10)}, {{{"x", "y"}, 15}}},
      {"large file slices as they are", {repeated}, {{{"rep"}, 2048}, {{"rep"}, 952}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto groups = peer_fetch_groups(c.files, *store);
    ASSERT_EQ(groups.size(), c.groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::vector<std::string> paths;
      for (const auto& e : groups[g].entries) paths.push_back(e.path);
      // The group index is printed with a failure, since SCOPED_TRACE names just the case.
      EXPECT_EQ(paths, c.groups[g].paths) << g;
      EXPECT_EQ(groups[g].hashes.size(), c.groups[g].hashes) << g;
      EXPECT_LE(groups[g].entries.size(), kPeerGroupEntries);
    }
  }
  // Entries carry the file's revision and manifest hash.
  const auto one = peer_fetch_groups(std::vector<ChunkFetchFile>{file_of("a", 0, 2)}, *store);
  ASSERT_EQ(one.size(), 1u);
  // The file starts at chunk 0, so its manifest hash is fake_hash(1'000'000 + 0).
  EXPECT_EQ(one[0].entries[0], (p2p::PeerFetchEntry{3, "a", fake_hash(1'000'000)}));
}

// A stored chunk is dropped from the hashes, and a file left with no missing chunk is dropped from
// the entries too, instead of appearing with nothing to fetch.
TEST(PeerFetchGroups, ChunksInTheStoreAreLeftOut) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const ByteVec bytes(300, 7);
  const Blake3Hash present = vesk_core::hash::blake3_digest(bytes);
  ASSERT_TRUE(store->put(std::vector<vesk_cas::store::ChunkToPut>{{present, bytes}}, false));
  ChunkFetchFile only_present{.revision = 1, .path = "p", .manifest_hash = fake_hash(9), .chunk_hashes = {present}};
  // Two missing chunks and the stored one: the file stays in the group, but the group lists 2
  // hashes and not 3.
  ChunkFetchFile mixed = file_of("q", 0, 2);
  mixed.chunk_hashes.push_back(present);
  const auto groups = peer_fetch_groups(std::vector<ChunkFetchFile>{only_present, mixed}, *store);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].entries.size(), 1u);
  EXPECT_EQ(groups[0].entries[0].path, "q");
  EXPECT_EQ(groups[0].hashes.size(), 2u);
}

// Runs real fetches against the fixture's server, with a chunk store of its own under the
// fixture's directory. What a fetch did is read from two places: the calls the server recorded and
// the chunks now in store_.
class FetchTest : public test_support::ReferenceFixture {
 protected:
  FetchTest() : store_(open_store(dir_ / "cas")) {}

  vesk_core::CoreResult<p2p::SwarmFetchReport> fetch(std::vector<ChunkFetchFile> files, bool peers = true) {
    // Cleared before each fetch, so that calls() and the loops over recorded() see this fetch
    // alone and not the traffic of an earlier one.
    server_->grpc().clear_recorded();
    records::P2pConfig config;
    config.enabled = peers;
    return run(fetch_chunks(rt_, client_, *store_, std::move(files), config, "ws-1"));
  }

  std::size_t calls(std::string_view method) {
    std::size_t n = 0;
    for (const auto& c : server_->grpc().recorded()) n += c.method == method;
    return n;
  }

  // The token is issued while members are being initialised, so the base fixture must already have
  // its server running at that point.
  transport::ServerClient client_{channel(test_support::Link::Tls), "https://127.0.0.1", server_->issue_token(),
                                  std::string(test_support::kReferenceSlug), observed_};
  std::shared_ptr<vesk_cas::store::CasStore> store_;
};

TEST_F(FetchTest, DownloadsWhatIsMissingOnceAndNothingWhenComplete) {
  std::vector<ByteVec> a, b;
  // Length and fill byte both change with i, so the six chunks have six different hashes.
  for (std::uint8_t i = 0; i < 6; ++i) a.push_back(ByteVec(400 + i, i));
  b = {a[1], a[2], ByteVec(900, 77)};  // shares two chunks with a
  server_->seed_revision({{.path = "a.bin", .chunks = a}, {.path = "b.bin", .chunks = b}});
  auto hashes = [](const std::vector<ByteVec>& v) {
    std::vector<Blake3Hash> out;
    for (const auto& c : v) out.push_back(vesk_core::hash::blake3_digest(c));
    return out;
  };
  // One chunk is already here and must not be asked for.
  ASSERT_TRUE(store_->put(std::vector<vesk_cas::store::ChunkToPut>{{vesk_core::hash::blake3_digest(a[0]), a[0]}}, false));

  // The two files list 6 + 3 = 9 chunks, of which 7 are distinct. With a[0] already stored, 6 are
  // left to ask for.
  std::vector<ChunkFetchFile> files{{3, "a.bin", {}, hashes(a)}, {3, "b.bin", {}, hashes(b)}};
  auto r = fetch(files, /*peers=*/false);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->received.empty());
  // One call serves both files, which is how a chunk they share can be asked for just once.
  EXPECT_EQ(calls("/vesk.rpc.v1.TransferService/DownloadChunks"), 1u);
  EXPECT_EQ(calls("/vesk.rpc.v1.TransferService/FindPeersForChunks"), 0u);
  std::size_t asked = 0;
  for (const auto& c : server_->grpc().recorded()) {
    if (c.method != "/vesk.rpc.v1.TransferService/DownloadChunks") continue;
    // The request is the first message recorded for the call. It is decoded to count the hashes
    // asked for, as the number of calls alone would not show a repeated chunk.
    auto req = vesk_core::pb::decode<vesk_core::rpc::DownloadChunksRequest>(
        vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(c.messages.at(0))));
    ASSERT_TRUE(req.has_value());
    asked += req->chunk_hashes.size();
  }
  EXPECT_EQ(asked, 6u);  // 5 of a and the one of b's own, once each
  for (const auto& c : a) EXPECT_TRUE(store_->contains(vesk_core::hash::blake3_digest(c)));
  EXPECT_TRUE(store_->contains(vesk_core::hash::blake3_digest(b[2])));

  // Everything is here now: no traffic at all, peers enabled or not.
  for (bool peers : {true, false}) {
    auto again = fetch(files, peers);
    ASSERT_TRUE(again);
    EXPECT_TRUE(server_->grpc().recorded().empty());
  }
  // An empty file list succeeds without a call as well, here with peers left on by default.
  auto empty = fetch({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(server_->grpc().recorded().empty());
}

// Peers are enabled here, and the fetch still has to end in an error when the server can't supply
// the chunk. The kind of error is left open.
TEST_F(FetchTest, ServerFailureIsTheResult) {
  const ByteVec chunk(500, 3);
  std::vector<ChunkFetchFile> files{{1, "ghost.bin", {}, {vesk_core::hash::blake3_digest(chunk)}}};
  auto r = fetch(files);  // the server never had the chunk
  ASSERT_FALSE(r);
}

// Flat: the manifest's own list, no GetFileManifest. Two-level: exactly one.
// Either way every chunk is downloaded, also those already in the store.
TEST_F(FetchTest, HydratesFlatAndTwoLevelManifests) {
  struct Case {
    const char* name;
    std::size_t chunks;
    bool two_level;
  };
  // The second count is three chunks past what one leaf holds, which forces the manifest into two
  // levels.
  const Case cases[] = {
      {"flat", 5, false},
      {"two-level", vesk_cdc::manifest::kLeafMaxChunks + 3, true},
  };
  // Runs on across both cases, so the second file shares no chunk with the first, whose chunks may
  // be in the store by then.
  std::uint32_t tag = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ByteVec> pieces;
    ByteVec whole;
    std::vector<vesk_core::records::ChunkDescriptor> descriptors;
    for (std::size_t i = 0; i < c.chunks; ++i, ++tag) {
      // The fill byte repeats after 256 pieces. The full tag copied over the first four bytes is
      // what keeps the pieces distinct.
      ByteVec piece(24, static_cast<std::uint8_t>(tag));
      std::memcpy(piece.data(), &tag, sizeof tag);
      // whole.size() is the piece's offset only as long as the piece has not been appended, so the
      // descriptor has to come first. The third piece, for example, gets offset 48.
      descriptors.push_back({vesk_core::hash::blake3_digest(piece), whole.size(), static_cast<std::uint32_t>(piece.size())});
      whole.insert(whole.end(), piece.begin(), piece.end());
      pieces.push_back(std::move(piece));
    }
    const std::string path = std::string(c.name) + ".bin";
    server_->seed_revision({{.path = path, .chunks = pieces}});
    auto refs = vesk_cdc::manifest::build_leaf_refs(descriptors, whole.size(), vesk_core::hash::blake3_digest(whole));
    ASSERT_TRUE(refs.has_value());
    // Guards the case itself: with the wrong shape, the count of GetFileManifest calls below would
    // prove nothing.
    ASSERT_EQ(refs->manifest.is_two_level(), c.two_level);
    // One chunk is here already and is asked for all the same.
    ASSERT_TRUE(store_->put(std::vector<vesk_cas::store::ChunkToPut>{{descriptors[0].chunk_hash, pieces[0]}}, false));

    server_->grpc().clear_recorded();
    const auto target = workspace_dir() / path;
    auto r = run(hydrate_file(rt_, client_, *store_, refs->manifest, target, false));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(vesk_testing::read_bytes(target), whole);
    EXPECT_EQ(calls("/vesk.rpc.v1.RepoService/GetFileManifest"), c.two_level ? 1u : 0u);
    std::size_t asked = 0;
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != "/vesk.rpc.v1.TransferService/DownloadChunks") continue;
      auto req = vesk_core::pb::decode<vesk_core::rpc::DownloadChunksRequest>(
          vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(call.messages.at(0))));
      ASSERT_TRUE(req.has_value());
      asked += req->chunk_hashes.size();
    }
    // Summed over the DownloadChunks calls, so the test doesn't fix how many calls a large file
    // takes. The stored chunk is part of the count.
    EXPECT_EQ(asked, c.chunks);
  }
}

}  // namespace sync_fetch_test
}  // namespace vesk_client::sync
