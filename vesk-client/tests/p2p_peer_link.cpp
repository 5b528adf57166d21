// The peer link against the test peer on loopback: the transfer's verdict for
// every way a peer can answer, the frame bounds and body forms, the request
// bodies of both link versions, the certificate pin and the connection cache.
#include "vesk-client/p2p/peer_link.hpp"

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "support/test_peer.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-core/envelope.hpp"

namespace vesk_client::p2p {
namespace p2p_peer_link_test {

using namespace std::chrono_literals;
using test_support::TestCertificates;
using test_support::TestPeer;
using vesk_core::hash::Blake3Hash;
using vesk_core::records::SwarmWireFrame;
using ByteVec = std::vector<std::uint8_t>;
using Misbehaviour = TestPeer::Misbehaviour;

ByteVec chunk_bytes(std::uint32_t tag, std::size_t size) {
  ByteVec out(size);
  // Letters: zstd shrinks these, so transfers carry compressed payloads.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + (i / 5 + tag) % 20);
  std::memcpy(out.data(), &tag, std::min(sizeof tag, size));
  return out;
}

vesk_core::rpc::PeerEndpoint endpoint(const std::string& id, std::vector<std::string> addrs,
                                      const std::array<std::uint8_t, 32>& pin) {
  vesk_core::rpc::PeerEndpoint p;
  p.peer_id = id;
  p.addrs = std::move(addrs);
  p.cert_sha256 = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(pin));
  return p;
}

class PeerLinkTest : public ::testing::Test {
 protected:
  PeerLinkTest() {
    for (std::uint32_t i = 0; i < 3; ++i) {
      chunks_.push_back(chunk_bytes(i + 1, 3000 + i * 100));
      hashes_.push_back(vesk_core::hash::blake3_digest(chunks_.back()));
      peer_.add_chunk(chunks_.back());
    }
    ticket_.repo_uuid = "repo";
    ticket_.username = "alice";
    ticket_.expires_at_utc = 1'900'000'000;
    ticket_.chunks_digest.bytes.fill(0xD1);
    ticket_.signature = {1, 2, 3};
  }

  vesk_core::rpc::PeerEndpoint good_endpoint(const std::string& id = "peer-a") const {
    return endpoint(id, {peer_.address()}, pin_);
  }

  PeerTransferResult transfer(vesk_core::rpc::PeerEndpoint peer, std::vector<Blake3Hash> requested,
                              bool lan_only = false, PeerLinkOptions options = {}) {
    auto task = peer_transfer_task(ticket_, hashes_, std::move(requested), std::move(peer), cache_, lan_only,
                                   options);
    return rt_.block_on(std::move(task));
  }

  runtime::Runtime rt_{2};
  std::array<std::uint8_t, 32> pin_ = TestPeer::fingerprint(TestCertificates::get().self_signed);
  TestPeer peer_{{.identity = TestCertificates::get().self_signed}};
  std::shared_ptr<PeerConnectionCache> cache_ = std::make_shared<PeerConnectionCache>();
  vesk_core::records::SwarmTicket ticket_;
  std::vector<ByteVec> chunks_;
  std::vector<Blake3Hash> hashes_;
};

TEST_F(PeerLinkTest, VerdictForEachWayAPeerAnswers) {
  struct Case {
    const char* what;
    Misbehaviour misbehaviour;
    std::size_t chunks;
    std::uint64_t bad_frames;
    bool failed;
  };
  const Case cases[] = {
      {"every chunk", Misbehaviour::None, 3, 0, false},
      {"status 1 only", Misbehaviour::StatusOne, 0, 0, false},
      {"duplicate hash: first copy kept", Misbehaviour::DuplicateHash, 1, 1, true},
      {"one frame more than requested", Misbehaviour::ExtraFrames, 3, 1, true},
      {"status 2", Misbehaviour::StatusTwo, 1, 0, true},
      {"comp_type 2: the others still returned", Misbehaviour::CompTypeTwo, 2, 1, true},
      {"corrupt payload", Misbehaviour::CorruptPayload, 2, 1, true},
      {"length-0 frame", Misbehaviour::ZeroLength, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.set_misbehaviour(c.misbehaviour);
    const auto r = transfer(good_endpoint(), hashes_);
    EXPECT_EQ(r.peer_id, "peer-a");
    EXPECT_EQ(r.chunks.size(), c.chunks);
    EXPECT_EQ(r.bad_frames, c.bad_frames);
    EXPECT_EQ(r.failed, c.failed);
    for (const auto& chunk : r.chunks) {
      const auto at = std::find(hashes_.begin(), hashes_.end(), chunk.chunk_hash) - hashes_.begin();
      ASSERT_LT(static_cast<std::size_t>(at), chunks_.size());
      auto decoded = vesk_cdc::compress::decode_chunk_payload(chunk.compressed, chunk.payload, chunk.raw_len);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, chunks_[static_cast<std::size_t>(at)]);
    }
    // A failed transfer's connection leaves the cache; a clean one stays.
    EXPECT_EQ(cache_->size(), c.failed ? 0u : 1u);
  }
}

TEST_F(PeerLinkTest, ChunksTheBodyFormsCarryAreTheSame) {
  for (const auto form : {TestPeer::Form::Envelope, TestPeer::Form::Json, TestPeer::Form::Compact}) {
    SCOPED_TRACE(static_cast<int>(form));
    peer_.set_form(form);
    const auto r = transfer(good_endpoint(), hashes_);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.bad_frames, 0u);
    ASSERT_EQ(r.chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.chunks[i].chunk_hash, hashes_[i]);
  }
}

TEST_F(PeerLinkTest, PeerThatHoldsOnlySomeChunksIsNotHeldToTheRest) {
  TestPeer partial({.identity = TestCertificates::get().self_signed});
  partial.add_chunk(chunks_[0]);
  const auto r = transfer(endpoint("partial", {partial.address()}, pin_), hashes_);
  EXPECT_FALSE(r.failed);
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0].chunk_hash, hashes_[0]);
}

TEST_F(PeerLinkTest, SilentPeerFailsAtTheFrameLimit) {
  peer_.set_misbehaviour(Misbehaviour::Silence);
  const auto r = transfer(good_endpoint(), hashes_, false, {.frame_timeout = 300ms});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.bad_frames, 0u);
  EXPECT_TRUE(r.chunks.empty());
}

ByteVec body_with_schema(std::uint16_t schema, const SwarmWireFrame& frame) {
  ByteVec body = vesk_core::envelope::encode_peer_frame(frame);
  body[4] = static_cast<std::uint8_t>(schema);
  body[5] = static_cast<std::uint8_t>(schema >> 8);
  return body;
}

TEST_F(PeerLinkTest, FrameBoundsAndBodyVersions) {
  SwarmWireFrame good;
  good.chunk_hash = hashes_[0];
  good.raw_len = static_cast<std::uint32_t>(chunks_[0].size());
  good.payload = chunks_[0];
  // A compact body may carry bytes after the frame: pad one to the limit.
  ByteVec at_limit = vesk_core::codec::to_compact(good);
  at_limit.resize(kMaxPeerFrameBytes, 0xEE);
  const ByteVec legacy5{0x71, 0x9E, 0x02, 0x42, 0x00};

  auto prefixed = [](const ByteVec& body) {
    return test_support::length_prefixed(static_cast<std::uint32_t>(body.size()), body);
  };
  struct Case {
    const char* what;
    ByteVec script;
    std::size_t chunks;
    bool failed;
  };
  const Case cases[] = {
      {"schema 1 reads like 2", prefixed(body_with_schema(1, good)), 1, false},
      {"schema 3", prefixed(body_with_schema(3, good)), 0, true},
      {"5-byte legacy body", prefixed(legacy5), 0, true},
      {"length 20,971,520", prefixed(at_limit), 1, false},
      {"length 20,971,521", test_support::length_prefixed(kMaxPeerFrameBytes + 1, {}), 0, true},
      {"length 0", test_support::length_prefixed(0, {}), 0, true},
      {"ends inside the length", {0x05, 0x00}, 0, true},
      {"ends inside the body", test_support::length_prefixed(100, ByteVec(10, 1)), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.set_misbehaviour(Misbehaviour::Scripted);
    peer_.set_script(c.script);
    const auto r = transfer(good_endpoint(), {hashes_[0]});
    EXPECT_EQ(r.chunks.size(), c.chunks);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.bad_frames, 0u);
  }
}

TEST(PeerFrames, SchemaThreeIsAnUnsupportedVersionOfTheP2pFormat) {
  SwarmWireFrame frame;
  const ByteVec body = body_with_schema(3, frame);
  auto r = vesk_core::envelope::decode_peer_frame<SwarmWireFrame>(body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::UnsupportedFormatVersion);
  EXPECT_NE(r.error().to_string().find("vesk-p2p"), std::string::npos);
}

TEST_F(PeerLinkTest, RequestBodyFollowsTheNegotiatedProtocol) {
  struct Case {
    std::vector<std::string> alpn;
    bool v2;
  };
  const Case cases[] = {{{"vesk-p2p/2", "vesk-p2p/1"}, true}, {{"vesk-p2p/1"}, false}, {{}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpn.empty() ? "none" : c.alpn[0]);
    TestPeer peer({.identity = TestCertificates::get().self_signed, .alpn = c.alpn});
    for (const auto& chunk : chunks_) peer.add_chunk(chunk);
    const auto r = transfer(endpoint("alpn-" + std::to_string(c.alpn.size()), {peer.address()}, pin_), hashes_);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.chunks.size(), 3u);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ByteVec& body = requests[0].body;
    const ByteVec ticket = vesk_core::codec::to_compact(ticket_);
    const ByteVec header{0x71, 0x9E, 0x02, 0x42, 0x02, 0x00};
    if (c.v2) {
      ASSERT_GE(body.size(), 6u);
      EXPECT_EQ(ByteVec(body.begin(), body.begin() + 6), header);
      EXPECT_EQ(ByteVec(body.begin() + 6, body.end()),
                serialize_peer_request({ticket_, hashes_, hashes_}));
    } else {
      EXPECT_EQ(body, serialize_peer_request({ticket_, hashes_, hashes_}));
    }
    EXPECT_EQ(requests[0].ticket_bytes, ticket);
    ASSERT_TRUE(requests[0].decoded);
    EXPECT_EQ(requests[0].decoded->requested_chunks, hashes_);
    EXPECT_EQ(requests[0].decoded->authorized_chunks, hashes_);
  }
}

TEST_F(PeerLinkTest, AddressesAreTriedInOrderUntilThePinnedPeerAnswers) {
  TestPeer impostor({.identity = TestCertificates::get().rotated});
  const auto r = transfer(endpoint("pinned", {"not an address", "[::1", impostor.address(), peer_.address()}, pin_),
                          hashes_);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.chunks.size(), 3u);
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(PeerLinkTest, PeersThatCannotBeReachedFailWithoutTraffic) {
  struct Case {
    const char* what;
    vesk_core::rpc::PeerEndpoint peer;
    bool lan_only;
  };
  auto short_pin = endpoint("short", {peer_.address()}, pin_);
  short_pin.cert_sha256 = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(pin_.data(), 31));
  auto long_pin = endpoint("long", {peer_.address()}, pin_);
  ByteVec thirty_three(pin_.begin(), pin_.end());
  thirty_three.push_back(0);
  long_pin.cert_sha256 = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(thirty_three));
  const Case cases[] = {
      {"31-byte fingerprint", short_pin, false},
      {"33-byte fingerprint", long_pin, false},
      {"no addresses", endpoint("none", {}, pin_), false},
      {"only unparseable addresses", endpoint("garbage", {"host:1", "1.2.3.4", "[zz]:5"}, pin_), false},
      {"only public addresses under lan_only", endpoint("public", {"203.0.113.7:7000"}, pin_), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = transfer(c.peer, hashes_, c.lan_only);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(r.bad_frames, 0u);
  }
  EXPECT_EQ(peer_.server().connections_accepted(), 0u);
}

TEST_F(PeerLinkTest, ConnectionIsReusedWithinAFetchAndClosedWhenThePeerFails) {
  EXPECT_FALSE(transfer(good_endpoint(), {hashes_[0]}).failed);
  EXPECT_FALSE(transfer(good_endpoint(), {hashes_[1]}).failed);
  EXPECT_EQ(peer_.server().connections_accepted(), 1u);
  auto cached = cache_->find_open("peer-a");
  ASSERT_TRUE(cached);
  peer_.set_misbehaviour(Misbehaviour::CorruptPayload);
  EXPECT_TRUE(transfer(good_endpoint(), {hashes_[2]}).failed);
  EXPECT_EQ(cache_->size(), 0u);  // and closed (asynchronously) with "quarantine"
  peer_.set_misbehaviour(Misbehaviour::None);
  EXPECT_FALSE(transfer(good_endpoint(), {hashes_[2]}).failed);
  EXPECT_EQ(peer_.server().connections_accepted(), 2u);
}

// Kept frames wait for the end of the stream; a peer sending 20 MiB frames
// without end is cut off before they exceed what the request can carry.
TEST_F(PeerLinkTest, EndlessLargeFramesAreCutAtTheKeptBytesBound) {
  peer_.set_misbehaviour(Misbehaviour::EndlessLarge);
  const auto r = transfer(good_endpoint(), hashes_);
  EXPECT_TRUE(r.failed);
  EXPECT_LE(r.kept_bytes, peer_kept_bytes_bound(3));
  // Two frames fit under the bound of three chunks, the third does not.
  EXPECT_EQ(r.kept_bytes, 2u * (kMaxPeerFrameBytes - 64));
  EXPECT_TRUE(r.chunks.empty());  // none of the big frames hashes right
  EXPECT_EQ(r.bad_frames, 2u);
}

TEST(PeerFrames, VerificationRows) {
  const ByteVec raw = chunk_bytes(9, 5000);
  const Blake3Hash hash = vesk_core::hash::blake3_digest(raw);
  const auto packed = vesk_cdc::compress::compress_chunk(raw, false);
  ASSERT_TRUE(packed.compressed);
  const ByteVec zstd(packed.payload().begin(), packed.payload().end());
  struct Case {
    const char* what;
    SwarmWireFrame frame;
    bool ok;
  };
  const Case cases[] = {
      {"raw", {0, hash, 0, 5000, raw}, true},
      {"zstd", {0, hash, 1, 5000, zstd}, true},
      {"codec byte 2", {0, hash, 2, 5000, raw}, false},
      {"raw of the wrong length", {0, hash, 0, 4999, raw}, false},
      {"zstd to the wrong length", {0, hash, 1, 4999, zstd}, false},
      {"raw_len above 16 MiB", {0, hash, 1, 16'777'217, zstd}, false},
      {"another hash", {0, vesk_core::hash::blake3_digest(zstd), 0, 5000, raw}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = verify_peer_frame(c.frame);
    ASSERT_EQ(v.has_value(), c.ok);
    if (!v) continue;
    EXPECT_EQ(v->chunk_hash, hash);
    EXPECT_EQ(v->compressed, c.frame.comp_type == 1);
    EXPECT_EQ(v->payload, c.frame.payload);  // as received
  }
}

TEST(PeerFrames, PinnedVerifierComparesEveryByte) {
  const auto& cert = TestCertificates::get().self_signed;
  const auto pin = TestPeer::fingerprint(cert);
  PinnedCertVerifier verifier{pin};
  EXPECT_NE(verifier.describe().find("expected_sha256"), std::string::npos);
  auto config = build_peer_client_config(pin);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->link.alpn, (std::vector<std::string>{"vesk-p2p/2", "vesk-p2p/1"}));
  EXPECT_EQ(config->link.max_remote_bidi_streams, 32u);
  EXPECT_EQ(config->link.stream_window, 4'194'304u);
  EXPECT_EQ(config->link.connection_window, 16'777'216u);
  EXPECT_EQ(config->link.idle_timeout, std::chrono::milliseconds(15'000));
  EXPECT_FALSE(config->link.keep_alive);
  EXPECT_TRUE(config->tls->certificate_check());
  const ByteVec der = TestPeer::der(cert);
  EXPECT_TRUE(verifier.verify_server_cert(der));
  for (const std::size_t flip : {std::size_t{0}, std::size_t{31}}) {
    auto other = pin;
    other[flip] ^= 1;
    EXPECT_FALSE((PinnedCertVerifier{other}.verify_server_cert(der))) << flip;
  }
}

// The send side refuses a body over the limit before writing anything.
class NullStream final : public net::ByteStream {
 public:
  explicit NullStream(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  asio::any_io_executor get_executor() override { return ex_; }
  asio::awaitable<net::NetResult<std::size_t>> read_some(std::span<std::uint8_t>) override { co_return 0; }
  asio::awaitable<net::NetResult<void>> write(std::span<const std::uint8_t> b) override {
    written += b.size();
    co_return net::NetResult<void>{};
  }
  asio::awaitable<net::NetResult<void>> shutdown() override { co_return net::NetResult<void>{}; }
  void close() override {}
  std::size_t written = 0;

 private:
  asio::any_io_executor ex_;
};

TEST(PeerFrames, WriteRefusesABodyOverTheLimit) {
  runtime::Runtime rt(1);
  NullStream stream(rt.executor());
  const ByteVec too_big(kMaxPeerFrameBytes + 1);
  auto r = rt.block_on(write_peer_frame(stream, too_big));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid argument: P2P wire frame exceeds 20971520 bytes");
  EXPECT_EQ(stream.written, 0u);
  const ByteVec at_limit(kMaxPeerFrameBytes);
  ASSERT_TRUE(rt.block_on(write_peer_frame(stream, at_limit)));
  EXPECT_EQ(stream.written, 4 + at_limit.size());
}

}  // namespace p2p_peer_link_test
}  // namespace vesk_client::p2p
