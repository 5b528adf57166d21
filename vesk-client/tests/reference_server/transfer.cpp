// The transfer methods through the typed clients: have/want, verified
// upload, commit (conflicts and amends), download and its faults, and the
// knobs the client flows' tests set the server up with.

#include <algorithm>
#include <fstream>
#include <future>
#include <map>

#include "reference_server/smoke.hpp"

namespace reference_smoke {
namespace {

// Runs chunk transfer against the reference server, once over TLS and once over QUIC. Chunks are
// hashed and compressed, offered under an upload session, uploaded in batches, committed through a
// manifest and read back. The fixture's helpers wrap the negotiate, upload and commit calls and
// share one lazily made set of clients, which is dropped before the server is restarted. Results
// are checked both in the replies and in the server's state. Faults set on `server_` stay in force
// until they are cleared, restored or replaced, so their order against the calls matters.
template <class Req>
rpc::MessageSource<Req> source_of(std::vector<Req> list) {
  // The list and its cursor sit behind a shared pointer because the returned function may be
  // copied, and copies must go on from the same position. Requests are moved out as they are
  // handed over, so a source can be read through once.
  auto state = std::make_shared<std::pair<std::vector<Req>, std::size_t>>(std::move(list), 0);
  return [state]() -> runtime::Task<std::optional<Req>> {
    // The state is passed as a parameter, which the coroutine frame keeps for itself. A capture
    // would live in the lambda object, a temporary that is gone by the time a suspended coroutine
    // resumes.
    return [](std::shared_ptr<std::pair<std::vector<Req>, std::size_t>> s) -> runtime::Task<std::optional<Req>> {
      // An empty optional ends the stream; an empty list gives it on the first pull.
      if (s->second == s->first.size()) co_return std::nullopt;
      co_return s->first[s->second++];
    }(state);
  };
}

// A chunk as the client uploads it: zstd when that pays, raw otherwise.
vr::UploadChunk upload_of(const ByteVec& chunk) {
  const auto payload = vesk_cdc::compress::compress_chunk(chunk, false);
  const auto bytes = payload.payload();
  // Hash and `raw_len` describe the uncompressed chunk whichever form the payload takes, so the
  // server can check them only after decoding.
  return vr::UploadChunk{.chunk_hash = pb(hash_of(chunk)),
                         .comp_type = payload.compressed ? 1u : 0u,
                         .raw_len = static_cast<std::uint32_t>(chunk.size()),
                         .payload = vesk_core::pb::Bytes::copy_of(bytes)};
}

// The wire manifest the client sends for a file made of the chunks.
vr::FileManifest manifest_of(const std::vector<ByteVec>& chunks) {
  // Descriptors, offsets and the whole-file hash all follow the order of the chunks. Chunks of
  // 4000, 300 and 500 bytes get the offsets 0, 4000 and 4300, and the final offset, 4800, is the
  // file size.
  std::vector<vesk_core::records::ChunkDescriptor> descriptors;
  vesk_core::hash::Blake3Hasher whole;
  std::uint64_t offset = 0;
  for (const auto& c : chunks) {
    descriptors.push_back({vesk_core::hash::blake3_digest(c), offset, static_cast<std::uint32_t>(c.size())});
    whole.update(c);
    offset += c.size();
  }
  auto refs = vesk_cdc::manifest::build_leaf_refs(descriptors, offset, whole.finalize());
  EXPECT_TRUE(refs.has_value());
  return vr::wire_manifest(refs->manifest, descriptors);
}

// `upload` and `commit_file` return the raw result so that a test can inspect a refusal, while
// `negotiate` expects success itself. Tests that want a refused negotiation call the client
// directly.
class ReferenceTransfer : public Smoke {
 protected:
  // An empty session id asks the server to open a new session; a known id resumes that one. On
  // failure the test is marked failed and an empty response comes back.
  vr::NegotiateHaveWantResponse negotiate(std::string session, const std::vector<ByteVec>& hashes) {
    vr::NegotiateHaveWantRequest req{.upload_session_id = std::move(session)};
    for (const auto& h : hashes) req.chunk_hashes.push_back(pb(h));
    auto r = run(api().transfer.negotiate_have_want(req));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->message : vr::NegotiateHaveWantResponse{};
  }
  grpc::RpcResult<rpc::Response<vr::UploadChunkBatchResponse>> upload(const std::string& session,
                                                                       std::vector<std::vector<vr::UploadChunk>> batches) {
    std::vector<vr::UploadChunkBatchRequest> requests;
    // Each inner list becomes one message of the stream, so `{{a}, {b}}` sends two batches and
    // `{{a, b}}` one. All of them carry the same session id.
    for (auto& b : batches) requests.push_back({.upload_session_id = session, .chunks = std::move(b)});
    return run(api().transfer.upload_chunk_batch(source_of(std::move(requests))));
  }
  grpc::RpcResult<rpc::Response<vr::CommitResponse>> commit_file(const std::string& session, std::uint64_t base,
                                                                 const std::string& path,
                                                                 const std::vector<ByteVec>& chunks) {
    // The manifest is computed locally and does not depend on what the server holds, which lets a
    // test commit chunks that were never uploaded.
    const auto m = manifest_of(chunks);
    vr::CommitSessionRequest req{.upload_session_id = session, .base_rev = base, .message = "add " + path};
    std::uint64_t size = 0;
    for (const auto& c : chunks) size += c.size();
    // The slash is added here, so callers pass "new.bin". The mutation names the manifest by hash,
    // and the manifest itself travels in the same request.
    req.mutations.push_back({.op = 1, .path = "/" + path, .manifest_hash = m.manifest_hash, .logical_size = size});
    req.manifests.push_back(m);
    return run(api().transfer.commit_session(req));
  }
};

TEST_P(ReferenceTransfer, UploadedChunksCommitIntoANewRevision) {
  const ByteVec compressible(4000, 'a');
  const ByteVec plain = tagged_chunk(1, 300);
  const ByteVec present = tagged_chunk(2, 500);
  server_->seed_revision({{.path = "old.bin", .chunks = std::vector<ByteVec>{present}}});
  // Read after seeding, because the seed itself moves the head. The seed is also how `present`
  // gets into the store without an upload.
  const std::uint64_t base = server_->head();

  // Bit i is set when the server lacks chunk i, least significant bit first.
  const auto offer = negotiate("", {hash_of(compressible), hash_of(present), hash_of(plain)});
  ASSERT_FALSE(offer.upload_session_id.empty());
  // Chunks 0 and 2 are missing and chunk 1 is stored, so the byte is 1 + 4 = 5.
  EXPECT_EQ(vec(offer.want_bitmap), ByteVec{0x05});
  EXPECT_EQ(offer.needed_count, 2u);
  EXPECT_EQ(offer.total_count, 3u);

  const auto zstd = upload_of(compressible);
  ASSERT_EQ(zstd.comp_type, 1u);
  auto sent = upload(offer.upload_session_id, {{zstd}, {upload_of(plain)}});
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->message.received_chunks, 2u);

  // The resumed session has both now.
  const auto resumed = negotiate(offer.upload_session_id, {hash_of(compressible), hash_of(plain)});
  EXPECT_EQ(resumed.upload_session_id, offer.upload_session_id);
  EXPECT_EQ(vec(resumed.want_bitmap), ByteVec{0x00});
  // Nothing is wanted any more, but the bitmap still has its one byte, now zero. The staged list
  // is what tells the client that these chunks came from its own session.
  EXPECT_EQ(resumed.already_staged_hashes.size(), 2u);

  // The file mixes chunks staged in the session with one that only the repository holds; a commit
  // may draw on both.
  auto made = commit_file(offer.upload_session_id, base, "new.bin", {compressible, plain, present});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->message.new_rev, base + 1);
  EXPECT_EQ(made->message.new_root_node_rev_id.size(), 32u);
  EXPECT_EQ(made->message.amend_count, 0u);
  EXPECT_EQ(server_->head(), base + 1);
  EXPECT_EQ(server_->paths(base + 1), (std::vector<std::string>{"new.bin", "old.bin"}));

  auto range = drain(api().repo.get_file_range(vr::GetFileRangeRequest{.path = "/new.bin"}));
  ASSERT_TRUE(range.has_value()) << range.error().message();
  ByteVec got;
  // The pieces are joined in arrival order, so this checks the order of the stream as well as its
  // bytes.
  for (const auto& r : *range) got.insert(got.end(), r.data.data(), r.data.data() + r.data.size());
  ByteVec expected = compressible;
  expected.insert(expected.end(), plain.begin(), plain.end());
  expected.insert(expected.end(), present.begin(), present.end());
  EXPECT_EQ(got, expected);

  // A commit on a stale base names both revisions.
  auto stale = commit_file("", base, "late.bin", {present});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), StatusCode::FailedPrecondition);
  EXPECT_EQ(stale.error().metadata().get("x-vesk-err-kind"), "revision_conflict");
  EXPECT_EQ(stale.error().metadata().get("x-vesk-expected-rev"), std::to_string(base));
  EXPECT_EQ(stale.error().metadata().get("x-vesk-actual-rev"), std::to_string(base + 1));

  // An amend replaces the head and counts itself.
  vr::CommitSessionRequest amend{.base_rev = base + 1, .message = "reworded", .commit_mode = 1};
  auto amended = run(api().transfer.commit_session(amend));
  ASSERT_TRUE(amended.has_value()) << amended.error().message();
  EXPECT_EQ(amended->message.amend_count, 1u);
  EXPECT_EQ(server_->head(), amended->message.new_rev);
  // The amend carries no mutations, so the tree keeps its root id even though the commit was
  // replaced.
  EXPECT_EQ(vec(amended->message.new_root_node_rev_id), vec(made->message.new_root_node_rev_id));
}

TEST_P(ReferenceTransfer, RefusedUploadsStageNothing) {
  const ByteVec good = tagged_chunk(10, 600);
  const ByteVec other = tagged_chunk(11, 600);
  struct Case {
    const char* name;
    std::function<void(vr::UploadChunk&)> spoil;
    StatusCode code;
  };
  // `other` is as long as `good`, so in the first case the length fits and only the hash
  // disagrees, which gives DataLoss. The remaining cases are malformed requests and give
  // InvalidArgument.
  const std::vector<Case> cases = {
      {"payload of another chunk", [&](vr::UploadChunk& c) { c.payload = pb(other); }, StatusCode::DataLoss},
      {"raw_len too long (raw)", [](vr::UploadChunk& c) { c.raw_len += 1; }, StatusCode::InvalidArgument},
      {"raw_len too short (zstd)",
       [](vr::UploadChunk& c) {
         // `good` travels raw, so this case swaps in a whole new chunk that compresses, and then
         // claims 4999 bytes for a payload that decodes to 5000.
         const ByteVec big(5000, 'z');
         c = upload_of(big);
         c.raw_len -= 1;
       },
       StatusCode::InvalidArgument},
      {"comp_type 2", [](vr::UploadChunk& c) { c.comp_type = 2; }, StatusCode::InvalidArgument},
      {"31-byte hash", [](vr::UploadChunk& c) { c.chunk_hash = c.chunk_hash.slice(0, 31); }, StatusCode::InvalidArgument},
      {"zstd flag on raw bytes", [](vr::UploadChunk& c) { c.comp_type = 1; }, StatusCode::InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vr::UploadChunk bad = upload_of(good);
    // The raw length and zstd flag cases only mean what their names say if the chunk starts out
    // uncompressed.
    ASSERT_EQ(bad.comp_type, 0u);
    c.spoil(bad);
    // A new session for each case keeps the staged check below free of earlier cases.
    const auto offer = negotiate("", {hash_of(good)});
    // The good chunk of an earlier batch of the same call is not kept either.
    auto sent = upload(offer.upload_session_id, {{upload_of(other)}, {bad}});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().code(), c.code) << sent.error().message();
    EXPECT_TRUE(server_->staged(offer.upload_session_id).empty());
    EXPECT_FALSE(server_->has_chunk(hash_of(good)));
    EXPECT_FALSE(server_->has_chunk(hash_of(other)));
    // The hash is read from the spoilt chunk because two cases change it: one cuts it short and
    // one replaces the chunk altogether.
    EXPECT_FALSE(server_->has_chunk(vec(bad.chunk_hash)));
  }

  // A later batch naming another session refuses the whole call.
  const auto first = negotiate("", {hash_of(good)});
  const auto second = negotiate("", {hash_of(good)});
  std::vector<vr::UploadChunkBatchRequest> mixed;
  mixed.push_back({.upload_session_id = first.upload_session_id, .chunks = {upload_of(other)}});
  mixed.push_back({.upload_session_id = second.upload_session_id, .chunks = {upload_of(good)}});
  auto sent = run(api().transfer.upload_chunk_batch(source_of(std::move(mixed))));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().code(), StatusCode::InvalidArgument);
  // The text is compared as well, since malformed chunks are refused with the same code.
  EXPECT_EQ(sent.error().message(), "one upload call carries one session");
  EXPECT_TRUE(server_->staged(first.upload_session_id).empty());
  EXPECT_TRUE(server_->staged(second.upload_session_id).empty());
  EXPECT_FALSE(server_->has_chunk(hash_of(other)));
  EXPECT_FALSE(server_->has_chunk(hash_of(good)));
}

TEST_P(ReferenceTransfer, CommitsAndSessionsTheServerDoesNotKnowAreRefused) {
  const std::uint64_t base = server_->head();
  // The chunk was never uploaded. The base is current, so the failed precondition comes from the
  // missing chunk, and the head must not move.
  auto missing = commit_file("", base, "ghost.bin", {tagged_chunk(20, 100)});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), StatusCode::FailedPrecondition);
  EXPECT_EQ(server_->head(), base);

  auto negotiated = run(api().transfer.negotiate_have_want(vr::NegotiateHaveWantRequest{.upload_session_id = "us-nope"}));
  ASSERT_FALSE(negotiated.has_value());
  EXPECT_EQ(negotiated.error().code(), StatusCode::NotFound);
  auto sent = upload("us-nope", {{upload_of(tagged_chunk(21, 100))}});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().code(), StatusCode::NotFound);
  EXPECT_FALSE(server_->has_chunk(hash_of(tagged_chunk(21, 100))));
  auto committed = commit_file("us-nope", base, "x.bin", {tagged_chunk(21, 100)});
  ASSERT_FALSE(committed.has_value());
  // This chunk is missing too, yet the answer is NotFound and not the FailedPrecondition seen
  // above: the unknown session decides the status.
  EXPECT_EQ(committed.error().code(), StatusCode::NotFound);

  // 31-byte hashes from a client get a status.
  vr::NegotiateHaveWantRequest short_hash;
  short_hash.chunk_hashes.push_back(pb(ByteVec(31, 1)));
  auto refused = run(api().transfer.negotiate_have_want(short_hash));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), StatusCode::InvalidArgument);
  vr::DownloadChunksRequest short_download;
  short_download.chunk_hashes.push_back(pb(ByteVec(31, 1)));
  // The download is a stream, so the refusal shows up as the error of draining it.
  auto frames = drain(api().transfer.download_chunks(short_download));
  ASSERT_FALSE(frames.has_value());
  EXPECT_EQ(frames.error().code(), StatusCode::InvalidArgument);
}

// Uploaded chunks outlive a restart; a torn index record and a pack tail
// that no record names (a crash between the two writes) are passed over, and
// what is stored after them reads back whole.
TEST_P(ReferenceTransfer, StoredChunksSurviveARestartAfterATornWrite) {
  // One chunk stays raw and the other compresses, so both stored forms have to survive the
  // restart.
  const std::vector<ByteVec> first = {tagged_chunk(50, 900), ByteVec(4000, 'q')};
  const auto offer = negotiate("", {hash_of(first[0]), hash_of(first[1])});
  ASSERT_TRUE(upload(offer.upload_session_id, {{upload_of(first[0])}, {upload_of(first[1])}}).has_value());
  ASSERT_TRUE(server_->has_chunk(hash_of(first[1])));
  // Clients belong to the running server. Dropping them makes `api()` build new ones on its next
  // use, after `start()`.
  api_.reset();
  auto append = [&](const char* name, std::size_t n) {
    // Append mode leaves the real records in front untouched, and the temporary stream is closed,
    // and so flushed, at the end of the statement, before the server reads the files again.
    std::ofstream(repository_dir() / name, std::ios::binary | std::ios::app) << std::string(n, '\x5a');
  };
  append("chunks.pack", 700);
  append("chunks.idx", 20);
  start();
  const ByteVec later = tagged_chunk(51, 800);
  const auto again = negotiate("", {hash_of(first[0]), hash_of(later)});
  // One needed chunk out of two means the first was found again in spite of the damaged tail.
  ASSERT_EQ(again.needed_count, 1u);
  ASSERT_TRUE(upload(again.upload_session_id, {{upload_of(later)}}).has_value());
  // The second restart makes the server find `later` again from its files, which fails if the new
  // record was written where the torn one hides it.
  api_.reset();
  start();
  vr::DownloadChunksRequest want{.option_flag = true};
  for (const auto& c : {first[0], first[1], later}) want.chunk_hashes.push_back(pb(hash_of(c)));
  auto frames = drain(api().transfer.download_chunks(want));
  ASSERT_TRUE(frames.has_value()) << frames.error().message();
  ASSERT_EQ(frames->size(), 3u);
  // Keyed by hash, so the test does not depend on the order in which frames arrive.
  std::map<ByteVec, ByteVec> got;
  for (const auto& f : *frames) {
    auto raw = vesk_cdc::compress::decode_chunk_payload(f.comp_type == 1, f.payload.span(), f.raw_len);
    ASSERT_TRUE(raw.has_value());
    got[vec(f.chunk_hash)] = *raw;
  }
  for (const auto& c : {first[0], first[1], later}) EXPECT_EQ(got.at(hash_of(c)), c);
}

TEST_P(ReferenceTransfer, DownloadSendsOneFramePerChunkAndTheFaultsAsked) {
  std::vector<ByteVec> pieces;
  // Even pieces are runs of one letter that compress well, odd ones tagged chunks. The downloads
  // and the faults below therefore meet both kinds.
  for (std::uint32_t i = 0; i < 6; ++i) pieces.push_back(i % 2 ? tagged_chunk(30 + i, 700) : ByteVec(3000, char('a' + i)));
  std::vector<ByteVec> gone = {tagged_chunk(40, 200)};
  server_->seed_revision({{.path = "kept.bin", .chunks = pieces}, {.path = "gone.bin", .chunks = gone}});
  server_->mark_evicted("gone.bin");

  vr::DownloadChunksRequest want{.option_flag = true};
  for (const auto& p : pieces) want.chunk_hashes.push_back(pb(hash_of(p)));
  want.chunk_hashes.push_back(pb(hash_of(gone[0])));
  auto frames = drain(api().transfer.download_chunks(want));
  ASSERT_TRUE(frames.has_value()) << frames.error().message();
  // An evicted chunk still gets a frame, marked as missing, so seven hashes bring seven frames.
  ASSERT_EQ(frames->size(), pieces.size() + 1);
  // The map points into `frames`, which must stay alive and unchanged while the map is used.
  std::map<ByteVec, const vr::DownloadedChunkFrame*> by_hash;
  for (const auto& f : *frames) by_hash[vec(f.chunk_hash)] = &f;
  for (const auto& p : pieces) {
    const auto* f = by_hash.at(hash_of(p));
    EXPECT_FALSE(f->missing_evicted);
    auto raw = vesk_cdc::compress::decode_chunk_payload(f->comp_type == 1, f->payload.span(), f->raw_len);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*raw, p);
  }
  EXPECT_TRUE(by_hash.at(hash_of(gone[0]))->missing_evicted);
  EXPECT_TRUE(by_hash.at(hash_of(gone[0]))->eviction.has_value());

  // The evicted node says so in the tree.
  auto node = run(api().repo.get_node_info(vr::GetNodeInfoRequest{.path = "/gone.bin"}));
  ASSERT_TRUE(node.has_value() && node->message.entry);
  EXPECT_TRUE(node->message.entry->evicted.has_value());

  // Each of the first five pieces gets a different fault. The sixth piece and the evicted chunk
  // are left alone.
  server_->fault_frame(hash_of(pieces[0]), FrameFault::WrongCompType);
  server_->fault_frame(hash_of(pieces[1]), FrameFault::WrongHash);
  server_->fault_frame(hash_of(pieces[2]), FrameFault::ShortHash);
  server_->fault_frame(hash_of(pieces[3]), FrameFault::Drop);
  server_->fault_frame(hash_of(pieces[4]), FrameFault::CorruptPayload);
  auto spoilt = drain(api().transfer.download_chunks(want));
  ASSERT_TRUE(spoilt.has_value()) << spoilt.error().message();
  // Seven chunks were asked for and one frame is dropped, which leaves six. The frames with a
  // wrong or short hash still arrive and count.
  EXPECT_EQ(spoilt->size(), pieces.size());
  std::map<ByteVec, const vr::DownloadedChunkFrame*> seen;
  for (const auto& f : *spoilt) seen[vec(f.chunk_hash)] = &f;
  EXPECT_EQ(seen.at(hash_of(pieces[0]))->comp_type, 7u);
  // This frame did arrive, but under another hash, whereas `pieces[3]` below sent none. Looking up
  // by hash cannot tell the two apart; the frame count above does.
  EXPECT_FALSE(seen.contains(hash_of(pieces[1])));
  EXPECT_FALSE(seen.contains(hash_of(pieces[3])));
  EXPECT_EQ(std::count_if(spoilt->begin(), spoilt->end(), [](const auto& f) { return f.chunk_hash.size() == 31; }), 1);
  const auto* corrupt = seen.at(hash_of(pieces[4]));
  auto raw = vesk_cdc::compress::decode_chunk_payload(corrupt->comp_type == 1, corrupt->payload.span(), corrupt->raw_len);
  // Corruption may make decoding fail or may yield other bytes. Both are accepted; only getting
  // the original chunk back is wrong.
  EXPECT_TRUE(!raw.has_value() || *raw != pieces[4]);

  // A stream that breaks after two frames.
  server_->clear_faults();
  server_->fail_stream_after("/vesk.rpc.v1.TransferService/DownloadChunks", 2);
  auto broken = drain(api().transfer.download_chunks(want));
  // Draining reports the broken stream as a failure even though two frames came through before it.
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code(), StatusCode::Unavailable);
  server_->restore("/vesk.rpc.v1.TransferService/DownloadChunks");
  EXPECT_TRUE(drain(api().transfer.download_chunks(want)).has_value());
}

TEST_P(ReferenceTransfer, KnobsSetUpTheClientFlowsScenarios) {
  std::vector<ByteVec> pieces = {tagged_chunk(50, 100), tagged_chunk(51, 100), tagged_chunk(52, 100)};
  std::vector<ByteVec> hashes;
  for (const auto& p : pieces) hashes.push_back(hash_of(p));

  // A want bitmap one byte short.
  server_->truncate_want_bitmap(1);
  const auto offer = negotiate("", hashes);
  // Three hashes need one bitmap byte, so cutting one byte leaves none.
  EXPECT_TRUE(offer.want_bitmap.empty());
  server_->clear_faults();

  // An upload that fails after its first batch keeps that batch only.
  server_->fail_upload_after(1);
  auto sent = upload(offer.upload_session_id, {{upload_of(pieces[0])}, {upload_of(pieces[1])}});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().code(), StatusCode::Unavailable);
  // Unlike a refused chunk, which discards the whole call, this interruption keeps what came
  // before it. That is the state a client resumes from.
  EXPECT_EQ(server_->staged(offer.upload_session_id), std::vector<ByteVec>{hashes[0]});
  server_->clear_faults();

  // A manifest left out of a batch answer.
  server_->seed_revision({{.path = "a.bin", .chunks = std::vector<ByteVec>{pieces[0]}},
                          {.path = "b.bin", .chunks = std::vector<ByteVec>{pieces[1]}}});
  const auto a = server_->file(server_->head(), "a.bin");
  const auto b = server_->file(server_->head(), "b.bin");
  ASSERT_TRUE(a && b);
  server_->omit_manifest(a->manifest_hash);
  auto batch = run(api().repo.get_file_manifests_batch(
      vr::GetFileManifestsBatchRequest{.manifest_hashes = {pb(a->manifest_hash), pb(b->manifest_hash)}}));
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->message.manifests.size(), 1u);
  // "b.bin" was asked for second but sits at index 0. The answer succeeds without saying that one
  // is missing, so a reader has to match manifests by hash and not by position.
  EXPECT_EQ(vec(batch->message.manifests[0].manifest_hash), b->manifest_hash);

  // Error kinds with their detail keys, a draining server, fixed codes.
  const std::string get_head = "/vesk.rpc.v1.RepoService/GetHead";
  server_->fail_with_kind(get_head, 9, "ERR_SERVER_UPDATING: try again", "lock_conflict",
                          {{"x-vesk-lock-owner", "bob"}});
  auto failed = run(api().repo.get_head(vr::GetHeadRequest{}));
  ASSERT_FALSE(failed.has_value());
  // The number 9 passed above is the gRPC status code that the client reads as FailedPrecondition.
  EXPECT_EQ(failed.error().code(), StatusCode::FailedPrecondition);
  EXPECT_EQ(failed.error().message(), "ERR_SERVER_UPDATING: try again");
  EXPECT_EQ(failed.error().metadata().get("x-vesk-err-kind"), "lock_conflict");
  EXPECT_EQ(failed.error().metadata().get("x-vesk-lock-owner"), "bob");
  // Takes the place of the error set above; no `restore` is needed between them.
  server_->drain(get_head);
  auto draining = run(api().repo.get_head(vr::GetHeadRequest{}));
  ASSERT_FALSE(draining.has_value());
  EXPECT_EQ(draining.error().code(), StatusCode::Unavailable);
  EXPECT_EQ(draining.error().metadata().get("x-vesk-server-draining"), "true");
  server_->restore(get_head);
  EXPECT_TRUE(run(api().repo.get_head(vr::GetHeadRequest{})).has_value());

  // No peers until the swarm is taught some.
  auto peers = run(api().peer_swarm.find_peers_for_chunks(vr::FindPeersForChunksRequest{.max_peers = 1}));
  ASSERT_TRUE(peers.has_value()) << peers.error().message();
  // The call itself succeeds; having no swarm is an ordinary answer, not an error.
  EXPECT_FALSE(peers->message.swarm_enabled);

  // A held answer waits for its release.
  server_->hold(get_head, true);
  // The call blocks until it is released, so it runs on a thread of its own. The clients were
  // already made by the calls above, so that thread does not create them.
  auto held = std::async(std::launch::async, [&] { return run(api().repo.get_head(vr::GetHeadRequest{})); });
  // Waiting until the server holds the call ensures that the release meets a waiting call and does
  // not come before it.
  ASSERT_TRUE(server_->grpc().wait_for_held(get_head, 1));
  server_->grpc().release(get_head);
  EXPECT_TRUE(held.get().has_value());
  // Four calls were made: one failed, one drained, one after the restore and the held one. Refused
  // calls count too.
  EXPECT_GE(server_->grpc().calls(get_head), 4u);
}

// Each parameterised test above runs once per link, and `link_name` puts the link into the test's
// name.
INSTANTIATE_TEST_SUITE_P(Links, ReferenceTransfer, ::testing::Values(Link::Tls, Link::Quic), link_name);

}  // namespace
}  // namespace reference_smoke
