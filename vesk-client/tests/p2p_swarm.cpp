// The peer swarm fetch against the reference server (which names the peers
// and signs the ticket) and the test peer on loopback: what each server
// answer starts, how delivered chunks are stored and reported, quarantine
// between requests, and the missing-chunk fetch taking from a peer first and
// from the server for the rest.
#include "vesk-client/p2p/swarm.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "support/reference_server_fixture.hpp"
#include "support/test_peer.hpp"
#include "vesk-client/p2p/peer_config.hpp"
#include "vesk-client/sync/fetch.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/peer_swarm.hpp"
#include "vesk-core/rpc/transfer.hpp"

namespace vesk_client::p2p {
namespace p2p_swarm_test {

using namespace std::chrono_literals;
using test_support::SwarmAnswerSeed;
using test_support::SwarmAssignmentSeed;
using test_support::SwarmPeerSeed;
using test_support::TestCertificates;
using test_support::TestPeer;
using vesk_core::hash::Blake3Hash;
using ByteVec = std::vector<std::uint8_t>;

// Full gRPC method paths. requests_of() compares them with the method of each recorded call, and
// the find path is also the key under which a test makes the server fail, so a changed service or
// method name has to be changed here too.
constexpr const char* kFindPeers = "/vesk.rpc.v1.PeerSwarmService/FindPeersForChunks";
constexpr const char* kReport = "/vesk.rpc.v1.PeerSwarmService/ReportSwarmTransfer";
constexpr const char* kDownload = "/vesk.rpc.v1.TransferService/DownloadChunks";

// Builds test content that differs for each tag: the tag itself overwrites the first four bytes,
// so size must be at least 4. The rest is runs of five equal letters out of twenty; with tag 1,
// bytes 5 to 9 are 'a' + (1 + 1) % 20 = 'c'.
ByteVec chunk_bytes(std::uint32_t tag, std::size_t size) {
  ByteVec out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + (i / 5 + tag) % 20);
  std::memcpy(out.data(), &tag, sizeof tag);
  return out;
}

ByteVec vec(const Blake3Hash& h) { return ByteVec(h.bytes.begin(), h.bytes.end()); }

// Decodes the first message of every recorded call to one method, in recorded order. Calls without
// a message are skipped; one that does not decode fails the test and is left out, so a count taken
// from the result covers decoded requests only.
template <class M>
std::vector<M> requests_of(test_support::ReferenceServer& server, const char* method) {
  std::vector<M> out;
  for (const auto& call : server.grpc().recorded()) {
    if (call.method != method || call.messages.empty()) continue;
    auto m = vesk_core::pb::decode<M>(
        vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(call.messages.at(0))));
    EXPECT_TRUE(m.has_value());
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

// Sets up a server whose revision holds two files of three chunks, an empty local store, and a
// peer that has no chunks until a test adds some. chunks_ and hashes_ run in parallel: index i is
// the same chunk in both, 0 to 2 in a.bin and 3 to 5 in b.bin.
class SwarmTest : public test_support::ReferenceFixture {
 protected:
  SwarmTest() {
    // EXPECT is used here because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    auto opened = vesk_cas::store::CasStore::open(dir_ / "cas", vesk_cas::store::CasConfig{}, 5s);
    EXPECT_TRUE(opened.has_value());
    store_ = *opened;
    // Sizes run from 4000 to 4050 bytes and tags from 1 to 6, so no two chunks share content or
    // length and a mix-up shows in both.
    for (std::uint32_t i = 0; i < 6; ++i) chunks_.push_back(chunk_bytes(i + 1, 4000 + 10 * i));
    server_->seed_revision({{.path = "a.bin", .chunks = std::vector<ByteVec>(chunks_.begin(), chunks_.begin() + 3)},
                            {.path = "b.bin", .chunks = std::vector<ByteVec>(chunks_.begin() + 3, chunks_.end())}});
    for (const auto& c : chunks_) hashes_.push_back(vesk_core::hash::blake3_digest(c));
  }

  // A peer id no other test of this program uses: quarantine is process-wide.
  std::string peer_id(const std::string& what) const {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + what;
  }

  // Publishes the fingerprint of the self-signed test certificate, the one peer_ presents. A
  // TestPeer built with the rotated certificate therefore does not match a record made here,
  // whatever address the record carries.
  SwarmPeerSeed peer_seed(const std::string& id, std::vector<std::string> addrs) const {
    const auto pin = TestPeer::fingerprint(TestCertificates::get().self_signed);
    return {id, std::move(addrs), ByteVec(pin.begin(), pin.end())};
  }

  // One group per file: a.bin with chunks 0..2, b.bin with 3..5.
  std::vector<PeerFetchGroup> groups(bool both = true) const {
    std::vector<PeerFetchGroup> out;
    out.push_back({{{1, "a.bin", {}}}, {hashes_[0], hashes_[1], hashes_[2]}});
    if (both) out.push_back({{{1, "b.bin", {}}}, {hashes_[3], hashes_[4], hashes_[5]}});
    return out;
  }

  // Runs only the peer phase, without the server download that follows it in sync::fetch_chunks().
  // The server's record is cleared first, so requests_of() afterwards sees the calls of this run
  // and not those of an earlier one in the same test.
  SwarmFetchReport fetch(std::vector<PeerFetchGroup> g, records::P2pConfig config = {}) {
    server_->grpc().clear_recorded();
    return run(peer_swarm_fetch(client_, *store_, std::move(g), config, "ws-1"));
  }

  // Turns the received list into a set, because the order in which peers deliver is not fixed.
  std::set<Blake3Hash> received(const SwarmFetchReport& r) const { return {r.received.begin(), r.received.end()}; }

  transport::ServerClient client_{channel(test_support::Link::Tls), "https://127.0.0.1", server_->issue_token(),
                                  std::string(test_support::kReferenceSlug), observed_};
  std::shared_ptr<vesk_cas::store::CasStore> store_;
  // Has to present the same certificate that peer_seed() publishes, or every fetch from it would
  // end as in the wrong-certificate test.
  TestPeer peer_{{.identity = TestCertificates::get().self_signed}};
  std::vector<ByteVec> chunks_;
  std::vector<Blake3Hash> hashes_;
};

// IPv4 addresses are cut to a /24 and IPv6 ones to a /64. The IPv6 prefix is written as four
// groups without shortening zeros: fe80::1:2:3:4 has the groups fe80, 0, 0, 0 in front, which
// gives fe80:0:0:0::/64.
TEST(SwarmSubnet, LanSubnetAndLocalAddress) {
  struct Case {
    const char* address;
    const char* subnet;
  };
  const Case cases[] = {
      {"192.168.1.77", "192.168.1.0/24"},
      {"10.0.0.1", "10.0.0.0/24"},
      {"fe80::1:2:3:4", "fe80:0:0:0::/64"},
      {"2001:db8:a0b:12f0::1", "2001:db8:a0b:12f0::/64"},
  };
  for (const Case& c : cases) EXPECT_EQ(lan_subnet_of(asio::ip::make_address(c.address)), c.subnet) << c.address;
  // The argument is an address with a port. A loopback target yields a loopback local address,
  // while the same address without its port yields nothing.
  const auto local = probe_local_address("127.0.0.1:9");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->is_loopback());
  EXPECT_FALSE(probe_local_address("not an address"));
  EXPECT_FALSE(probe_local_address("127.0.0.1"));
}

TEST_F(SwarmTest, NothingToAskSendsNothing) {
  server_->set_swarm_answer(SwarmAnswerSeed{.peers = {peer_seed(peer_id("p"), {peer_.address()})},
                                            .assignments = {{peer_id("p")}}});
  records::P2pConfig off;
  off.enabled = false;
  EXPECT_TRUE(fetch(groups(), off).received.empty());
  EXPECT_TRUE(fetch({}).received.empty());
  EXPECT_TRUE(server_->grpc().recorded().empty());
  // Every hash of the group already stored: no request for it.
  for (const auto& c : chunks_) {
    // The frames are stored uncompressed: the flag is false, and the payload is the chunk itself,
    // so its size is also the raw length.
    ASSERT_TRUE(store_->insert_frame(std::vector<vesk_cas::store::ReceivedFrame>{
        {vesk_core::hash::blake3_digest(c), static_cast<std::uint32_t>(c.size()), false, c}}));
  }
  const auto r = fetch(groups());
  EXPECT_TRUE(r.received.empty());
  EXPECT_TRUE(requests_of<vesk_core::rpc::FindPeersForChunksRequest>(*server_, kFindPeers).empty());
}

// The peer holds every chunk and is reachable, so an empty result can come only from the server's
// answer. The cases share one peer id, which works as long as none of them gets as far as a
// failing peer.
TEST_F(SwarmTest, AnswersThatStartNoPeerTask) {
  for (const auto& c : chunks_) peer_.add_chunk(c);
  const std::string id = peer_id("p");
  struct Case {
    const char* what;
    SwarmAnswerSeed answer;
    bool error_status = false;
  };
  // Apart from the error status, each case is a usable answer with one thing wrong. The 31 and 33
  // byte digests sit on both sides of 32, so neither a short nor an over-long digest may be
  // accepted.
  const Case cases[] = {
      {"error status", {}, true},
      {"swarm off with peers", {.swarm_enabled = false, .peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}}},
      {"31-byte digest", {.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}, .digest_size = 31}},
      {"33-byte digest", {.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}, .digest_size = 33}},
      {"16-byte assignment hashes",
       {.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id, {ByteVec(16, 1), ByteVec(16, 2)}}}}},
      {"assignment to an unknown peer", {.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{"ghost"}}}},
      {"no ticket", {.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}, .ticket = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes back the failure set by the first case; without this the later cases would still get
    // the error status instead of their own answer.
    server_->restore(kFindPeers);
    if (c.error_status) {
      // 12 is the gRPC status code UNIMPLEMENTED, as a server without the swarm service would
      // answer.
      server_->fail_with_kind(kFindPeers, 12, "unimplemented", "Unsupported");
    } else {
      server_->set_swarm_answer(c.answer);
    }
    const auto r = fetch(groups());
    EXPECT_EQ(r.peer_tasks, 0u);
    EXPECT_TRUE(r.received.empty());
    EXPECT_EQ(r.bytes_from_peers, 0u);
    // Each group is still asked; nothing came, so nothing is reported.
    EXPECT_EQ(requests_of<vesk_core::rpc::FindPeersForChunksRequest>(*server_, kFindPeers).size(), 2u);
    EXPECT_TRUE(requests_of<vesk_core::rpc::ReportSwarmTransferRequest>(*server_, kReport).empty());
  }
  // Checked once after all cases: the peer accepted no connection at all, so the answers were
  // turned down before any dialling.
  EXPECT_EQ(peer_.server().connections_accepted(), 0u);
}

TEST_F(SwarmTest, DeliveredChunksAreStoredOnceAndReported) {
  for (std::size_t i = 0; i < 4; ++i) peer_.add_chunk(chunks_[i]);  // not 4 and 5
  const std::string a = peer_id("a"), b = peer_id("b");
  // Two ids on one peer, both assigned everything: each chunk arrives twice.
  server_->set_swarm_answer(SwarmAnswerSeed{
      .peers = {peer_seed(a, {peer_.address()}), peer_seed(b, {peer_.address()})}, .assignments = {{a}, {b}}});
  records::P2pConfig config;
  // The limit is only passed on to the server as a wish. Although 1 is sent, the answer below
  // assigns two peers and both are used.
  config.max_download_peers = 0;
  const auto r = fetch(groups(), config);
  // Two peer ids times two groups. Chunks 4 and 5, which the peer lacks, and the second copies of
  // the others do not count as bad frames.
  EXPECT_EQ(r.peer_tasks, 4u);
  EXPECT_EQ(r.bad_frames, 0u);
  EXPECT_EQ(received(r), (std::set<Blake3Hash>{hashes_[0], hashes_[1], hashes_[2], hashes_[3]}));
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    auto read = store_->read_chunk(hashes_[i]);
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(*read, chunks_[i]);
    // Transferred bytes are counted as the payload that goes over the wire, compressed where
    // compress_chunk() chose so, and not as the raw chunk size.
    bytes += vesk_cdc::compress::compress_chunk(chunks_[i], false).payload().size();
  }
  EXPECT_EQ(r.bytes_from_peers, bytes);  // counted once although sent twice
  EXPECT_FALSE(store_->contains(hashes_[4]));

  const auto asked = requests_of<vesk_core::rpc::FindPeersForChunksRequest>(*server_, kFindPeers);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].max_peers, 1u);  // 0 is sent as 1
  EXPECT_EQ(asked[0].workspace_id, "ws-1");
  EXPECT_EQ(asked[0].lan_subnet, "127.0.0.0/24");
  ASSERT_EQ(asked[0].files.size(), 1u);
  EXPECT_EQ(asked[0].files[0].path, "a.bin");
  EXPECT_EQ(asked[0].files[0].rev, std::optional<std::uint64_t>(1));
  EXPECT_EQ(asked[0].chunk_hashes.size(), 3u);

  const auto reports = requests_of<vesk_core::rpc::ReportSwarmTransferRequest>(*server_, kReport);
  // One report covers the whole phase, not one for each request: three chunks from the first group
  // and one from the second make 4.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].workspace_id, "ws-1");
  EXPECT_EQ(reports[0].peer_chunks, 4u);
  EXPECT_EQ(reports[0].peer_bytes, bytes);
  // The peer saw the ticket the server signed for exactly the asked chunks.
  const auto seen = peer_.requests();
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(seen[0].decoded);
  EXPECT_EQ(seen[0].decoded->ticket.repo_uuid, server_->repo_uuid());
  EXPECT_EQ(seen[0].decoded->ticket.username, test_support::kReferenceUser);
  EXPECT_EQ(seen[0].decoded->authorized_chunks.size(), 3u);
}

// Two records carry the same id. The first points to a port the test peer does not use, so
// receiving the chunks proves that the second was taken. Its unreadable address is skipped in
// favour of the next one and does not bring the peer into quarantine.
TEST_F(SwarmTest, LaterPeerUnderOneIdIsUsed) {
  for (const auto& c : chunks_) peer_.add_chunk(c);
  const std::string id = peer_id("dup");
  server_->set_swarm_answer(SwarmAnswerSeed{
      .peers = {peer_seed(id, {"127.0.0.1:1"}), peer_seed(id, {"bad entry", peer_.address()})}, .assignments = {{id}}});
  const auto r = fetch(groups(false));
  EXPECT_EQ(received(r), (std::set<Blake3Hash>{hashes_[0], hashes_[1], hashes_[2]}));
  EXPECT_FALSE(PeerQuarantine::process().is_quarantined(id));
}

// The groups are requested one after the other, and quarantine takes effect between them. The peer
// fails on a.bin, so although the server assigns it again for b.bin, no second task starts.
TEST_F(SwarmTest, FailedPeerIsLeftOutOfTheNextRequest) {
  for (const auto& c : chunks_) peer_.add_chunk(c);
  peer_.set_misbehaviour(TestPeer::Misbehaviour::CorruptPayload);
  const std::string id = peer_id("bad");
  server_->set_swarm_answer(SwarmAnswerSeed{.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}});
  const auto r = fetch(groups());
  EXPECT_EQ(r.peer_tasks, 1u);  // the second request finds the peer quarantined
  EXPECT_EQ(r.bad_frames, 1u);
  // Its two good chunks (the first frame was spoilt) are kept all the same.
  EXPECT_EQ(r.received.size(), 2u);
  // Which chunk was spoilt depends on the order in which the peer sends them, so the test accepts
  // any two of a.bin.
  for (const auto& h : r.received) EXPECT_TRUE(h == hashes_[0] || h == hashes_[1] || h == hashes_[2]);
  EXPECT_TRUE(PeerQuarantine::process().is_quarantined(id));
  EXPECT_EQ(peer_.requests().size(), 1u);
}

// Chunks from the first request are stored before the second one fails, yet the result must list
// none of them as received, so that the caller asks the server for everything. The bytes already
// transferred stay counted.
TEST_F(SwarmTest, InsertFailureInTheSecondRequestSendsEverythingToTheServer) {
  for (const auto& c : chunks_) peer_.add_chunk(c);
  const std::string id = peer_id("p");
  server_->set_swarm_answer(SwarmAnswerSeed{.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}});
  const std::string cas = (dir_ / "cas").string();
  // How many store writes the first request's insert makes: the same three
  // frames inserted into a store of their own.
  std::uint64_t first_writes = 0;
  {
    auto other = vesk_cas::store::CasStore::open(dir_ / "probe", vesk_cas::store::CasConfig{}, 5s);
    ASSERT_TRUE(other);
    std::vector<vesk_cdc::compress::ChunkPayload> payloads;
    std::vector<vesk_cas::store::ReceivedFrame> frames;
    // All payloads are built before the first frame, so that a growing vector cannot move a
    // payload that a frame may still point into.
    for (std::size_t i = 0; i < 3; ++i) payloads.push_back(vesk_cdc::compress::compress_chunk(chunks_[i], false));
    for (std::size_t i = 0; i < 3; ++i) {
      frames.push_back({hashes_[i], static_cast<std::uint32_t>(chunks_[i].size()), payloads[i].compressed,
                        payloads[i].payload()});
    }
    oslayer::fault::Guard faults;
    // A script that lets a million writes pass never fails here; it is armed only to count the
    // writes under this path. The store was opened before, so its own setup writes are not
    // included.
    faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script().pass(1'000'000).on_path("probe"));
    ASSERT_TRUE((*other)->insert_frame(frames));
    first_writes = oslayer::fault::hits(oslayer::fault::Op::Write);
  }
  // With a count of zero the script below would already fail the first insert, and the test would
  // no longer show what happens to chunks stored earlier.
  ASSERT_GT(first_writes, 0u);
  oslayer::fault::Guard faults;
  // Lets exactly the writes of the first insert through and fails the following ones with a full
  // disk. If that insert makes 7 writes, the 8th, which belongs to the second request, is the
  // first to fail. The path keeps other files out of the count.
  faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script()
                                            .pass(static_cast<std::uint32_t>(first_writes))
                                            .fail(oslayer::win_error::kDiskFull, 1000)
                                            .on_path(cas));
  const auto r = fetch(groups());
  oslayer::fault::disarm_all();
  EXPECT_TRUE(r.received.empty());
  std::uint64_t first_bytes = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    first_bytes += vesk_cdc::compress::compress_chunk(chunks_[i], false).payload().size();
  }
  EXPECT_GT(r.bytes_from_peers, first_bytes);  // never reduced: both requests count
  const auto reports = requests_of<vesk_core::rpc::ReportSwarmTransferRequest>(*server_, kReport);
  ASSERT_EQ(reports.size(), 1u);
  // The report is still sent after the failure. It names zero chunks, in line with the empty
  // received list, together with the full byte count.
  EXPECT_EQ(reports[0].peer_chunks, 0u);
  EXPECT_EQ(reports[0].peer_bytes, r.bytes_from_peers);
}

// The phase flushes the store once, after its last insert, and not at all
// when no peer delivered. Store syncs are counted: a probe store given the
// same two inserts tells how many syncs the inserts make and how many one
// flush adds.
TEST_F(SwarmTest, TheStoreIsFlushedOnceAfterTheLastInsert) {
  // Returns the number of syncs for two inserts of three chunks, grouped as groups() does, with or
  // without a flush. Each call needs a store name of its own: chunks already present from an
  // earlier probe could change the count.
  const auto probe_syncs = [&](const char* name, bool flush) -> std::uint64_t {
    auto other = vesk_cas::store::CasStore::open(dir_ / name, vesk_cas::store::CasConfig{}, 5s);
    EXPECT_TRUE(other);
    // ASSERT cannot be used in a lambda that returns a value, so the failure is recorded above and
    // the lambda is left by hand.
    if (!other) return 0;
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script().pass(1'000'000).on_path(name));
    for (std::size_t first : {0u, 3u}) {
      std::vector<vesk_cdc::compress::ChunkPayload> payloads;
      std::vector<vesk_cas::store::ReceivedFrame> frames;
      for (std::size_t i = first; i < first + 3; ++i) {
        payloads.push_back(vesk_cdc::compress::compress_chunk(chunks_[i], false));
      }
      for (std::size_t i = 0; i < 3; ++i) {
        frames.push_back({hashes_[first + i], static_cast<std::uint32_t>(chunks_[first + i].size()),
                          payloads[i].compressed, payloads[i].payload()});
      }
      EXPECT_TRUE((*other)->insert_frame(frames));
    }
    if (flush) {
      EXPECT_TRUE((*other)->flush());
    }
    return oslayer::fault::hits(oslayer::fault::Op::Fsync);
  };
  const std::uint64_t inserts_only = probe_syncs("probe-a", false);
  const std::uint64_t with_flush = probe_syncs("probe-b", true);
  // The premise of the test: if a flush added no syncs, the equality at the end could not tell a
  // flushed store from an unflushed one.
  ASSERT_GT(with_flush, inserts_only) << "a flush syncs the store";

  const std::string cas = (dir_ / "cas").string();
  const std::string id = peer_id("p");
  server_->set_swarm_answer(SwarmAnswerSeed{.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}});
  {
    // The peer holds nothing: no insert, no flush, no report.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script().pass(1'000'000).on_path(cas));
    const auto r = fetch(groups());
    EXPECT_EQ(r.bytes_from_peers, 0u);
    EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::Fsync), 0u);
    EXPECT_TRUE(requests_of<vesk_core::rpc::ReportSwarmTransferRequest>(*server_, kReport).empty());
  }
  // The same peer id is used again. That all six chunks arrive this time also shows that a peer is
  // not quarantined merely for having nothing.
  for (const auto& c : chunks_) peer_.add_chunk(c);
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script().pass(1'000'000).on_path(cas));
  const auto r = fetch(groups());
  const std::uint64_t syncs = oslayer::fault::hits(oslayer::fault::Op::Fsync);
  ASSERT_EQ(r.received.size(), 6u);
  // Equality rules out both a missing flush and one after every request. If the inserts made 4
  // syncs and a flush 1, the expected count would be 5, and flushing per request would give 6.
  EXPECT_EQ(syncs, with_flush) << "two inserts and one flush";
  EXPECT_EQ(requests_of<vesk_core::rpc::ReportSwarmTransferRequest>(*server_, kReport).size(), 1u);
}

// The whole fetch: the peer holds half of the missing chunks and is assigned
// all; the server sends only the other half. An impostor listed first at
// another address is passed over.
TEST_F(SwarmTest, MissingChunksComeFromThePeerFirstAndTheServerForTheRest) {
  // Adds chunks 0, 2 and 4, so each file is split between the two sources: a.bin lacks one chunk
  // at the peer, b.bin lacks two.
  for (std::size_t i = 0; i < 6; i += 2) peer_.add_chunk(chunks_[i]);
  TestPeer impostor({.identity = TestCertificates::get().rotated});
  const std::string id = peer_id("p");
  server_->set_swarm_answer(
      SwarmAnswerSeed{.peers = {peer_seed(id, {impostor.address(), peer_.address()})}, .assignments = {{id}}});
  std::vector<sync::ChunkFetchFile> files;
  const auto a = server_->file(server_->head(), "a.bin");
  const auto b = server_->file(server_->head(), "b.bin");
  ASSERT_TRUE(a && b);
  Blake3Hash ma{}, mb{};
  std::memcpy(ma.bytes.data(), a->manifest_hash.data(), 32);
  std::memcpy(mb.bytes.data(), b->manifest_hash.data(), 32);
  files.push_back({server_->head(), "a.bin", ma, {hashes_[0], hashes_[1], hashes_[2]}});
  files.push_back({server_->head(), "b.bin", mb, {hashes_[3], hashes_[4], hashes_[5]}});
  // This test calls sync::fetch_chunks() directly and not through fetch(), so the record has to be
  // cleared by hand.
  server_->grpc().clear_recorded();
  auto r = run(sync::fetch_chunks(rt_, client_, *store_, files, {}, "ws-1"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(received(*r), (std::set<Blake3Hash>{hashes_[0], hashes_[2], hashes_[4]}));
  for (std::size_t i = 0; i < 6; ++i) {
    auto read = store_->read_chunk(hashes_[i]);
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(*read, chunks_[i]);
  }
  // Collects hashes over all download calls, so the check holds however the server requests are
  // split by file or batch.
  std::set<ByteVec> downloaded;
  for (const auto& d : requests_of<vesk_core::rpc::DownloadChunksRequest>(*server_, kDownload)) {
    for (const auto& h : d.chunk_hashes) downloaded.insert(ByteVec(h.span().begin(), h.span().end()));
  }
  EXPECT_EQ(downloaded, (std::set<ByteVec>{vec(hashes_[1]), vec(hashes_[3]), vec(hashes_[5])}));
  const auto reports = requests_of<vesk_core::rpc::ReportSwarmTransferRequest>(*server_, kReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].peer_chunks, 3u);
  // The impostor never received a request, and so never saw the ticket: the certificate is checked
  // before anything is asked.
  EXPECT_TRUE(impostor.requests().empty());
}

// A peer that shows another certificate than the published one gives
// nothing; the server download covers every chunk.
TEST_F(SwarmTest, WrongCertificateFallsBackToTheServer) {
  TestPeer impostor({.identity = TestCertificates::get().rotated});
  // The impostor holds every chunk, so nothing but its certificate can be the reason that it
  // delivers none.
  for (const auto& c : chunks_) impostor.add_chunk(c);
  const std::string id = peer_id("impostor");
  server_->set_swarm_answer(SwarmAnswerSeed{.peers = {peer_seed(id, {impostor.address()})}, .assignments = {{id}}});
  std::vector<sync::ChunkFetchFile> files{{1, "a.bin", {}, {hashes_[0], hashes_[1], hashes_[2]}}};
  server_->grpc().clear_recorded();
  auto r = run(sync::fetch_chunks(rt_, client_, *store_, files, {}, "ws-1"));
  ASSERT_TRUE(r) << r.error().to_string();
  // The received list names peer deliveries only. The three chunks end up in the store through the
  // server and do not appear here.
  EXPECT_TRUE(r->received.empty());
  // The task counts as started even though it fails at the certificate; with no other address to
  // try, the peer is then quarantined.
  EXPECT_EQ(r->peer_tasks, 1u);
  EXPECT_TRUE(PeerQuarantine::process().is_quarantined(id));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(store_->contains(hashes_[i]));
  EXPECT_EQ(requests_of<vesk_core::rpc::DownloadChunksRequest>(*server_, kDownload).size(), 1u);
  EXPECT_TRUE(impostor.requests().empty());
}

// A peer streaming 20 MiB frames without end is cut at the kept-bytes bound,
// quarantined, and its chunks come from the server.
TEST_F(SwarmTest, EndlessPeerIsCutAndTheServerCovers) {
  peer_.set_misbehaviour(TestPeer::Misbehaviour::EndlessLarge);
  const std::string id = peer_id("endless");
  server_->set_swarm_answer(SwarmAnswerSeed{.peers = {peer_seed(id, {peer_.address()})}, .assignments = {{id}}});
  std::vector<sync::ChunkFetchFile> files{{1, "a.bin", {}, {hashes_[0], hashes_[1], hashes_[2]}}};
  auto r = run(sync::fetch_chunks(rt_, client_, *store_, files, {}, "ws-1"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->received.empty());
  // Two frames make 40 MiB and stay under the bound, while a third would bring the total to 60
  // MiB. Frames kept before the cut are still verified, which is why they show up as bad instead
  // of vanishing.
  EXPECT_EQ(r->bad_frames, 2u);  // the two frames kept under the bound fail verification
  EXPECT_TRUE(PeerQuarantine::process().is_quarantined(id));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(store_->contains(hashes_[i]));
}

}  // namespace p2p_swarm_test
}  // namespace vesk_client::p2p
