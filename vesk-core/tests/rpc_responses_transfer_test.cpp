// Reading rules of the lock, sign-in, transfer and peer-swarm answers: the
// acquire outcome, the invite join's choices, the want bitmap, the download
// frame checks, commit results and the peer-fetch gate.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rpc_responses_wire.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace rpc_responses_transfer_test {

using namespace vesk_core;
using namespace rpc_responses_test;
using pb::Bytes;

// The length is a parameter so that one helper yields both proper 32-byte hashes and the 31-byte
// and 33-byte ones that the length checks must refuse.
Bytes hash_bytes(std::uint8_t fill, std::size_t n = 32) { return Bytes(filled(n, fill)); }

rpc::LockInfo lock_of(std::string owner, std::string workspace, std::int64_t since) {
  rpc::LockInfo l;
  l.owner = std::move(owner);
  l.workspace_id = std::move(workspace);
  l.acquired_at_utc = since;
  // Reads l.owner because the parameter has already been moved from. Deriving the token from the
  // owner lets the grant check rebuild it: owner "me" must come back with "tok-me".
  l.token = "tok-" + l.owner;
  return l;
}

// The acquired flag alone picks the branch. A grant reads only the granted lock and fails without
// it; a refusal reads only the holder and falls back to "unknown" and 0 when there is none. Thus a
// refusal that also carries a lock for "me" still reports an unknown holder.
TEST(RpcResponsesLocks, AcquireOutcomes) {
  struct Case {
    const char* what;
    // Rows fill this by position: the acquired flag, the granted lock, the current holder, then a
    // string that stays empty in these rows.
    rpc::AcquireLockResponse response;
    std::optional<std::string> granted_owner;  // else the error text
    std::string error;
  };
  const Case cases[] = {
      {"granted", {true, lock_of("me", "ws", 5), std::nullopt, ""}, "me", ""},
      {"granted, held_by ignored", {true, lock_of("me", "ws", 5), lock_of("bob", "w2", 9), ""}, "me", ""},
      {"granted without metadata", {true, std::nullopt, std::nullopt, ""}, std::nullopt,
       "Network / RPC error: Server reported lock acquired without lock metadata"},
      {"refused by a holder", {false, std::nullopt, lock_of("bob", "art-ws", 1700000000), ""}, std::nullopt,
       "Path is locked by bob in workspace 'art-ws' (since 1700000000)"},
      {"refused, holder unnamed", {false, std::nullopt, std::nullopt, ""}, std::nullopt,
       "Path is locked by unknown in workspace 'unknown' (since 0)"},
      {"refused, a lock sent anyway", {false, lock_of("me", "ws", 5), std::nullopt, ""}, std::nullopt,
       "Path is locked by unknown in workspace 'unknown' (since 0)"},
  };
  for (const Case& c : cases) {
    auto r = rpc::acquired_lock(c.response);
    // A row without an owner expects a failure, so the optional chooses which half of the row is
    // compared.
    if (c.granted_owner) {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->owner, *c.granted_owner) << c.what;
      EXPECT_EQ(r->token, "tok-" + *c.granted_owner) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    }
  }
  // The refusal is the Locked variant with its fields in order.
  auto refused = rpc::acquired_lock({false, std::nullopt, lock_of("bob", "art-ws", 12), ""});
  // Fatal on purpose: the lines below read error(), which is meaningful only for a refused result.
  ASSERT_FALSE(refused);
  // Asking for the variant as a pointer lets the next line catch another error type before any
  // field is read.
  const auto* locked = refused.error().get<vesk_core::error::CoreError::Locked>();
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->owner, "bob");
  EXPECT_EQ(locked->workspace, "art-ws");
  EXPECT_EQ(locked->since, 12);
  // Code that loops while an error is retryable stops at the first refusal instead of polling a
  // held lock.
  EXPECT_FALSE(refused.error().is_retryable());
}

TEST(RpcResponsesLocks, ResultTexts) {
  // The whole string is compared, so a flag printed as 1 or 0 would fail here.
  EXPECT_EQ(rpc::watch_lock_text({true}), "Watch registered: true");
  EXPECT_EQ(rpc::watch_lock_text({false}), "Watch registered: false");
  EXPECT_EQ(rpc::unlocked_paths_text(2), "Unlocked 2 path(s)");
}

// Mode "full" forces a full checkout, while "vfs" and "sparse" rule it out even against a "full"
// preset. An absent, empty or unrecognised mode leaves the choice to the preset, which must be
// exactly "full": "Full" and "full " do not count. So mode "other" gives true with preset "full"
// and false with "sparse".
TEST(RpcResponsesAuth, InviteJoinChoosesFullCheckoutByModeThenPreset) {
  struct Case {
    std::optional<std::string_view> mode;
    const char* preset;
    bool full;
  };
  const Case cases[] = {
      {std::nullopt, "full", true},   {std::nullopt, "Full", false}, {std::nullopt, "full ", false},
      {std::nullopt, "", false},      {std::nullopt, "vfs", false},  {"full", "", true},
      {"vfs", "full", false},         {"sparse", "full", false},     {"other", "full", true},
      {"other", "sparse", false},     {"", "full", true},
  };
  for (const Case& c : cases) {
    rpc::RedeemInviteLinkResponse r;
    r.workspace_preset = c.preset;
    EXPECT_EQ(rpc::invite_checkout_is_full(c.mode, r), c.full)
        << (c.mode ? std::string(*c.mode) : "<none>") << " / '" << c.preset << "'";
  }
}

TEST(RpcResponsesAuth, InvitePinPrefersTheObservedFingerprint) {
  rpc::RedeemInviteLinkResponse r;
  // With no fingerprint observed and none set in the answer, the result is no pin at all rather
  // than an empty one. The steps below build on the same response, so their order matters.
  EXPECT_EQ(rpc::invite_certificate_pin(std::nullopt, r), std::nullopt);
  r.tls_cert_sha256 = "ab12";
  EXPECT_EQ(rpc::invite_certificate_pin(std::nullopt, r), "ab12");
  // The response still holds "ab12" here, which is what makes this a test of precedence.
  EXPECT_EQ(rpc::invite_certificate_pin(std::string("cd34"), r), "cd34");
}

// The hash is cut to 12 characters and an ellipsis, the bytes E2 80 A6, marks the cut. A hash of
// exactly 12 is shown whole with no mark. The limit counts characters and not bytes: thirteen
// two-byte letters keep twelve of them, 24 bytes, where a cut at 12 bytes would keep six.
TEST(RpcResponsesAuth, AvatarTextsShortenTheHash) {
  const std::string hash64(64, 'a');
  EXPECT_EQ(rpc::avatar_changed_text({"ann", hash64, false}),
            "Updated avatar for `ann` (aaaaaaaaaaaa\xE2\x80\xA6)");
  EXPECT_EQ(rpc::avatar_changed_text({"ann", "abcdef012345", false}), "Updated avatar for `ann` (abcdef012345)");
  // The third field selects the removal text, which shows no hash.
  EXPECT_EQ(rpc::avatar_changed_text({"ann", "", true}), "Removed avatar for `ann`");
  // A hostile hash is cut on a character boundary.
  EXPECT_EQ(rpc::avatar_changed_text({"ann", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                             "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false}),
            "Updated avatar for `ann` (\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6)");
}

// Chunk i is bit i % 8 of byte i / 8, counted from the least significant bit. With 9 chunks
// offered, {0x01, 0x01} selects chunk 0 from the first byte and chunk 8 from the second, and
// {0x80, 0x00} selects chunk 7.
TEST(RpcResponsesTransfer, WantBitmapSelectsOfferedChunksInOrder) {
  struct Case {
    Buffer bitmap;
    std::size_t offered;
    std::vector<std::size_t> wanted;
  };
  const Case cases[] = {
      {{}, 0, {}},
      {{0xFF}, 0, {}},                   // nothing offered: any bitmap is fine
      {{0x01, 0x01}, 9, {0, 8}},
      {{0x80, 0x00}, 9, {7}},
      {{0xFF, 0xFF}, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // bits past chunk 8 ignored
      {{0x00, 0x01, 0xFF, 0xFF}, 9, {8}},              // extra bytes ignored
      {{0x05}, 3, {0, 2}},
      {{0x00}, 8, {}},
  };
  for (const Case& c : cases) {
    auto r = rpc::wanted_chunks(Bytes(c.bitmap), c.offered);
    // Success and an empty list are different things: a bitmap of 0x00 for 8 chunks is a valid
    // answer that wants nothing.
    ASSERT_TRUE(r) << c.offered;
    EXPECT_EQ(*r, c.wanted) << c.offered;
  }
}

// The bitmap needs the offered count divided by 8, rounded up: 2 bytes for 9 chunks, 1 for 1, 125
// for 1000. The row with 124 bytes is one short of that limit. Treating absent bits as zero would
// quietly read as "not wanted", so the call fails and reports both counts.
TEST(RpcResponsesTransfer, ShortWantBitmapFailsTheStepWithItsCounts) {
  struct Case {
    std::size_t bytes;
    std::size_t offered;
    const char* text;
  };
  const Case cases[] = {
      {1, 9, "Network / RPC error: Server returned truncated want_bitmap (1 bytes for 9 chunks, expected >= 2)"},
      {0, 1, "Network / RPC error: Server returned truncated want_bitmap (0 bytes for 1 chunks, expected >= 1)"},
      {124, 1000, "Network / RPC error: Server returned truncated want_bitmap (124 bytes for 1000 chunks, expected >= 125)"},
  };
  for (const Case& c : cases) {
    auto r = rpc::wanted_chunks(Bytes(filled(c.bytes, 0xFF)), c.offered);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Network);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

// Only the hash length and codec vary, since those are what the rows test. The raw length of 5
// differs from the 3 payload bytes, and frames with codec 0 still pass, so comparing the two is
// not part of this check.
rpc::DownloadedChunkFrame frame_of(std::size_t hash_len, std::uint32_t comp_type) {
  rpc::DownloadedChunkFrame f;
  f.chunk_hash = hash_bytes(7, hash_len);
  f.comp_type = comp_type;
  f.raw_len = 5;
  f.payload = Bytes(Buffer{1, 2, 3});
  return f;
}

// The checks run as eviction flag, hash length, then codec, and the first failure decides the
// error. The codec is taken from the low byte of comp_type: 258 is 0x102 and reads as 2, which is
// refused, while 256 is 0x100 and reads as 0, which is raw.
TEST(RpcResponsesTransfer, DownloadedFramesAreCheckedInOrder) {
  struct Case {
    const char* what;
    rpc::DownloadedChunkFrame frame;
    // Rows that expect acceptance put Io here only to fill the field; the loop looks at the kind
    // only when a text is given.
    vesk_core::error::CoreErrorKind kind;
    std::string text;  // empty: accepted
  };
  auto evicted = frame_of(31, 9);  // eviction wins over the bad hash and codec
  evicted.missing_evicted = true;
  evicted.eviction = rpc::EvictionMetadata{"keep-90-days", 5, 6, {}};
  auto evicted_bare = frame_of(32, 0);
  // The flag is enough to report an eviction; without metadata the rule name in the message is
  // simply empty.
  evicted_bare.missing_evicted = true;
  // The reverse case: metadata without the flag does not make a frame evicted, so this one must be
  // accepted.
  auto eviction_info_only = frame_of(32, 1);
  eviction_info_only.eviction = rpc::EvictionMetadata{"r", 0, 0, {}};
  const Case cases[] = {
      {"evicted", evicted, vesk_core::error::CoreErrorKind::Evicted,
       "Binary content of r0 evicted under retention rule 'keep-90-days': Content evicted by retention policy"},
      {"evicted without details", evicted_bare, vesk_core::error::CoreErrorKind::Evicted,
       "Binary content of r0 evicted under retention rule '': Content evicted by retention policy"},
      {"31-byte hash before a bad codec", frame_of(31, 2), vesk_core::error::CoreErrorKind::InvalidArgument,
       "Invalid argument: Expected 32-byte BLAKE3 hash, got 31 bytes"},
      {"codec 2", frame_of(32, 2), vesk_core::error::CoreErrorKind::IntegrityMismatch, "Integrity mismatch: expected 0 or 1, got 2"},
      {"codec 258 reads its low byte", frame_of(32, 258), vesk_core::error::CoreErrorKind::IntegrityMismatch,
       "Integrity mismatch: expected 0 or 1, got 2"},
      {"eviction details on an ordinary chunk", eviction_info_only, vesk_core::error::CoreErrorKind::Io, ""},
      {"raw", frame_of(32, 0), vesk_core::error::CoreErrorKind::Io, ""},
      {"codec 256 is raw", frame_of(32, 256), vesk_core::error::CoreErrorKind::Io, ""},
  };
  for (const Case& c : cases) {
    auto r = rpc::check_downloaded_frame(c.frame);
    if (c.text.empty()) {
      // The streamed message is evaluated only if the assertion fails, so error() is not touched
      // on an accepted frame.
      ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
      EXPECT_EQ(r->hash.bytes[0], 7) << c.what;
      EXPECT_EQ(r->raw_len, 5u);
      EXPECT_EQ(r->payload, c.frame.payload);
      // The comparison above would also hold for a copy; only equal data pointers show that both
      // refer to the same bytes.
      EXPECT_EQ(r->payload.data(), c.frame.payload.data()) << "payload shared, not copied";
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind(), c.kind) << c.what;
      EXPECT_EQ(r.error().to_string(), c.text) << c.what;
    }
  }
  // The loop does not look at the compression, so codec 1 and the low-byte reading of 256 are
  // checked here.
  EXPECT_EQ(rpc::check_downloaded_frame(frame_of(32, 1))->compression, vesk_core::hash::Compression::Zstd);
  EXPECT_EQ(rpc::check_downloaded_frame(frame_of(32, 256))->compression, vesk_core::hash::Compression::Raw);
}

// One response is changed step by step, so each expectation depends on the assignments before it.
TEST(RpcResponsesTransfer, CommitAnswers) {
  rpc::CommitResponse r;
  r.new_rev = 12;
  EXPECT_EQ(rpc::commit_result_text(r), "Committed r12");
  // A set amend count switches the wording from "Committed" to "Amended". The shelf and undo texts
  // below get the same response and do not show the count.
  r.amend_count = 3;
  EXPECT_EQ(rpc::commit_result_text(r), "Amended r12 [x3]");
  EXPECT_EQ(rpc::promoted_shelf_text(r), "Promoted shelf -> r12");
  EXPECT_EQ(rpc::repo_undo_text(7, r), "Reverted r7 as new r12");

  // The root hash is taken only when it is a real 32-byte value.
  EXPECT_FALSE(rpc::committed_root_hash(r));
  // The right length is not enough: 32 zero bytes also count as no root hash.
  r.new_root_node_rev_id = hash_bytes(0);
  EXPECT_FALSE(rpc::committed_root_hash(r));
  r.new_root_node_rev_id = hash_bytes(5, 31);
  EXPECT_FALSE(rpc::committed_root_hash(r));
  r.new_root_node_rev_id = hash_bytes(5);
  ASSERT_TRUE(rpc::committed_root_hash(r));
  // Looking at the last byte shows that the value was filled to its end.
  EXPECT_EQ(rpc::committed_root_hash(r)->bytes[31], 5);
}

// Returns a fresh answer that passes the gate, with two traps for the matching: "p1" is listed
// twice and "ghost" has work but no peer entry. Assignments come in a different order from the
// peers, so the tests can tell which order the plan follows.
rpc::FindPeersForChunksResponse swarm_answer() {
  rpc::FindPeersForChunksResponse r;
  r.swarm_enabled = true;
  r.peers.push_back({"p1", {"10.0.0.2:7500"}, hash_bytes(1), "10.0.0.0/24", 0, "desk-1"});
  r.peers.push_back({"p2", {"10.0.0.3:7500"}, hash_bytes(2), "", 0, ""});
  // Differs from the first "p1" in address, hash and label, so the label alone reveals which entry
  // was used.
  r.peers.push_back({"p1", {"10.9.9.9:1"}, hash_bytes(9), "", 0, "shadow"});
  r.assignments.push_back({"p2", {hash_bytes(0xA)}});
  r.assignments.push_back({"ghost", {hash_bytes(0xB)}});
  r.assignments.push_back({"p1", {hash_bytes(0xC), hash_bytes(0xD)}});
  r.ticket = rpc::SwarmDownloadTicket{"repo", "ann", 100, hash_bytes(0xEE), Bytes(Buffer{1, 2})};
  return r;
}

TEST(RpcResponsesPeers, FetchPlanMatchesAssignmentsToListedPeers) {
  // The answer is a temporary that is gone before the plan is read, so the plan must own its
  // peers, hashes and ticket.
  const auto plan = rpc::plan_peer_fetch(swarm_answer());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->ticket, *swarm_answer().ticket);
  ASSERT_EQ(plan->assignments.size(), 2u);  // "ghost" left for the server download
  // The plan follows assignment order: "p2" comes first although "p1" leads the peer list.
  EXPECT_EQ(plan->assignments[0].peer.peer_id, "p2");
  EXPECT_EQ(plan->assignments[0].chunk_hashes.size(), 1u);
  EXPECT_EQ(plan->assignments[1].peer.machine_label, "shadow");  // the later "p1" wins
  EXPECT_EQ(plan->assignments[1].chunk_hashes.size(), 2u);
}

TEST(RpcResponsesPeers, FetchPlanDropsExcludedPeersBeforeMatching) {
  // The predicate returns true for a peer to leave out, and it goes by id, so both "p1" entries
  // drop out and the later one cannot stand in for the first.
  const auto plan = rpc::plan_peer_fetch(swarm_answer(), [](std::string_view id) { return id == "p1"; });
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->assignments.size(), 1u);
  EXPECT_EQ(plan->assignments[0].peer.peer_id, "p2");
  const auto none = rpc::plan_peer_fetch(swarm_answer(), [](std::string_view) { return true; });
  // Excluding everyone still gives a plan, only without assignments, whereas an answer that lists
  // no peers gives no plan. Callers have to handle both outcomes.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->assignments.empty());
}

TEST(RpcResponsesPeers, FetchGateClosesOnAnyMissingPiece) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each one breaks a
    // single part of a good answer.
    void (*change)(rpc::FindPeersForChunksResponse&);
  };
  const Case cases[] = {
      {"swarm off", [](rpc::FindPeersForChunksResponse& r) { r.swarm_enabled = false; }},
      {"no peers", [](rpc::FindPeersForChunksResponse& r) { r.peers.clear(); }},
      {"no assignments", [](rpc::FindPeersForChunksResponse& r) { r.assignments.clear(); }},
      {"no ticket", [](rpc::FindPeersForChunksResponse& r) { r.ticket.reset(); }},
      {"31-byte digest", [](rpc::FindPeersForChunksResponse& r) { r.ticket->chunks_digest = hash_bytes(1, 31); }},
      {"empty digest", [](rpc::FindPeersForChunksResponse& r) { r.ticket->chunks_digest = Bytes(); }},
  };
  for (const Case& c : cases) {
    // Rebuilt for each row so that damage from one row cannot close the gate for the next.
    auto r = swarm_answer();
    c.change(r);
    EXPECT_FALSE(rpc::plan_peer_fetch(r)) << c.what;
  }
  rpc::SwarmDownloadTicket t;
  // One byte too many is refused as well. Unlike the gate, which just returns no plan, this call
  // gives the reason.
  t.chunks_digest = hash_bytes(1, 33);
  auto digest = rpc::check_ticket_digest(t);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().to_string(), "Invalid argument: SwarmDownloadTicket chunks_digest must be 32 bytes");
}

}  // namespace rpc_responses_transfer_test
