/*
 * Exercises the client's upload path stage by stage, then end to end. Chunk references are sorted
 * and cut into read groups, each group is read, hashed and packed into batches, and the batches
 * are streamed to a reference server under a negotiated session. A reference names its file by
 * index into a path list, so the fixtures add the path to that list before they build its
 * references. The pure planning tests use references with no real file behind them, while the
 * later ones write files and compare results with hashes taken at write time.
 */
#include "vesk-client/sync/upload.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/splitmix.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::sync {
namespace sync_upload_test {

using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreErrorKind;
using Buffer = std::vector<std::uint8_t>;

constexpr std::uint32_t kMiB = 1'048'576;

// The hash stays zeroed because the planning tests compare only file index, offset, group size and
// the open flag. Such a reference would not pass the hash comparison done when a group is
// prepared.
UploadChunkRef ref(std::uint64_t file, std::uint64_t offset, std::uint32_t length) {
  return {.chunk_hash = {}, .file_index = file, .offset = offset, .length = length, .skip_compression = false};
}

TEST(SkipCompressionFor, MatchesTheWholeExtensionOfTheFileName) {
  // Only the last extension of the last path component counts, in any letter case: backup.tar.gz
  // matches through gz, movie.mp4.txt does not match through mp4, and the dot in dir.zip/readme
  // belongs to a directory. A leading dot, as in .png, starts a name and not an extension.
  const struct {
    const char* path;
    bool raw;
  } cases[] = {
      {"Photo.PNG", true},       {"archive.tar", false},      {"art/tex.DdS", true},
      {"backup.tar.gz", true},   {"movie.mp4.txt", false},    {"x.pngx", false},
      {"x.pn", false},           {".png", false},             {"noext", false},
      {"dir.zip/readme", false}, {"C:\\in\\clip.webm", true}, {"a.7Z", true},
      {"trailing.", false},      {"sound.flac", true},        {"pak", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(skip_compression_for(c.path), c.raw);
  }
}

TEST(PlanUploadReads, ReadsEachFileFrontToBackOneFileAtATime) {
  // Offered out of order; read file 0 at 0, then at 65,536, then file 1
  // (opened once file 0 is done).
  const auto groups = plan_upload_reads({ref(1, 0, 100), ref(0, 65'536, 10), ref(0, 0, 65'536)});
  ASSERT_EQ(groups.size(), 1u);
  const auto& g = groups[0];
  ASSERT_EQ(g.size(), 3u);
  const struct {
    std::uint64_t file, offset;
    bool opens;
  } want[] = {{0, 0, true}, {0, 65'536, false}, {1, 0, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g[i].chunk.file_index, want[i].file);
    EXPECT_EQ(g[i].chunk.offset, want[i].offset);
    EXPECT_EQ(g[i].opens_file, want[i].opens);
  }
  // No chunks gives no groups, rather than one empty group, so code that walks the groups can take
  // the front of each.
  EXPECT_TRUE(plan_upload_reads({}).empty());
}

TEST(PlanUploadReads, CutsGroupsAtThirtyTwoMebibytesTakingTheChunkThatReachesTheMark) {
  const struct {
    const char* name;
    std::size_t count;
    std::uint32_t length;
    // Expected number of chunks in each group. A group closes after the chunk that brings it to
    // 33,554,432 bytes or more, so it may exceed the mark: 55 chunks of 600,000 B make 33,000,000,
    // and the 56th is still taken, for 33,600,000.
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"32 x 1 MiB reach the mark exactly", 33, kMiB, {32, 1}},
      {"the 56th of 600,000 B crosses it", 57, 600'000, {56, 1}},
      {"below the mark stays one group", 31, kMiB, {31}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UploadChunkRef> chunks;
    // Alternating the file index makes the cut fall inside file 1. With 33 chunks, file 0 has 17
    // and file 1 has 16, so the first group takes 17 + 15 and the last chunk of file 1 starts the
    // second group, where the file has to be opened again.
    for (std::size_t i = 0; i < c.count; ++i) chunks.push_back(ref(i % 2, i * std::uint64_t{c.length}, c.length));
    const auto groups = plan_upload_reads(chunks);
    std::vector<std::size_t> sizes;
    for (const auto& g : groups) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.sizes);
    // A new group reopens its first file.
    for (const auto& g : groups) EXPECT_TRUE(g.front().opens_file);
  }
}

class PrepareUploadGroup : public ::testing::Test {
 protected:
  // Writes the file and returns refs to consecutive chunks of the given lengths.
  std::vector<UploadChunkRef> add_file(const std::string& name, const Buffer& bytes,
                                       const std::vector<std::uint32_t>& lengths) {
    const auto path = dir_ / name;
    vesk_testing::write_file(path, bytes);
    // Must come before the references are built, since they take the index of the last path in the
    // list.
    files_.push_back(path);
    std::vector<UploadChunkRef> refs;
    std::uint64_t at = 0;
    for (std::uint32_t len : lengths) {
      // The lengths may not add up to more than the buffer, because subspan does not check its
      // range.
      refs.push_back({.chunk_hash = blake3_digest(std::span(bytes).subspan(at, len)),
                      .file_index = files_.size() - 1,
                      .offset = at,
                      .length = len,
                      .skip_compression = skip_compression_for(name)});
      at += len;
    }
    return refs;
  }

  // Takes only references that fit in one read group. EXPECT does not stop the function, so at(0)
  // is what ends the test, by throwing, if the plan is empty.
  auto prepare(std::vector<UploadChunkRef> refs) {
    auto groups = plan_upload_reads(std::move(refs));
    EXPECT_EQ(groups.size(), 1u);
    return prepare_upload_group(files_, groups.at(0), "session-1");
  }

  vesk_testing::TempDir dir_{"vesk-upload"};
  std::vector<std::filesystem::path> files_;
};

TEST_F(PrepareUploadGroup, CutsBatchesAtFourMebibytesOfPayload) {
  // The batch limit is inclusive but, unlike the read group mark, is not crossed by adding one
  // more chunk: after 3 MiB + 1 MiB a single byte starts a new batch. A payload above the limit is
  // still sent, in a batch that nothing before or after it joins.
  const struct {
    const char* name;
    std::vector<std::uint32_t> lengths;
    std::vector<std::vector<std::uint32_t>> batches;  // raw lengths per batch
  } cases[] = {
      {"3 MiB + 1 MiB fill one batch exactly", {3 * kMiB, kMiB, 1}, {{3 * kMiB, kMiB}, {1}}},
      {"a 5 MiB payload goes alone", {1, 5 * kMiB, 1}, {{1}, {5 * kMiB}, {1}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t total = 0;
    for (auto l : c.lengths) total += l;
    // Incompressible, so payload lengths are raw lengths.
    const Buffer bytes = vesk_testing::splitmix_bytes(total, 7 + n);
    // The increment comes after the seed was computed, so each case has its own seed and file
    // name. Earlier files stay in the list, which gives the second case file index 1.
    auto refs = add_file("noise" + std::to_string(n++) + ".bin", bytes, c.lengths);
    auto batches = prepare(refs);
    ASSERT_TRUE(batches.has_value()) << batches.error().to_string();
    std::vector<std::vector<std::uint32_t>> got;
    for (const auto& b : *batches) {
      EXPECT_EQ(b.upload_session_id, "session-1");
      auto& lens = got.emplace_back();
      for (const auto& ch : b.chunks) {
        lens.push_back(ch.raw_len);
        EXPECT_EQ(ch.comp_type, 0u);
        EXPECT_EQ(ch.payload.size(), ch.raw_len);
      }
    }
    EXPECT_EQ(got, c.batches);
    // Every payload is the chunk's bytes under its own hash.
    std::size_t i = 0;
    for (const auto& b : *batches) {
      for (const auto& ch : b.chunks) {
        // One index runs across all batches. This works because the references are already in
        // offset order within one file, so planning leaves their order unchanged.
        EXPECT_EQ(ch.chunk_hash.to_hash().value(), refs[i++].chunk_hash);
        EXPECT_EQ(blake3_digest(ch.payload.span()), ch.chunk_hash.to_hash().value());
      }
    }
  }
}

TEST_F(PrepareUploadGroup, SendsCompressedFormatsRawWhateverTheirContent) {
  // Highly repetitive on purpose: the PNG chunks would shrink if they were compressed, so only the
  // extension can explain why they stay raw. All four chunks also share one hash and are still
  // expected separately.
  const Buffer text(200'000, 'a');
  auto refs = add_file("Photo.PNG", text, {100'000, 100'000});
  auto tar = add_file("archive.tar", text, {100'000, 100'000});
  refs.insert(refs.end(), tar.begin(), tar.end());
  auto batches = prepare(refs);
  ASSERT_TRUE(batches.has_value()) << batches.error().to_string();
  ASSERT_EQ(batches->size(), 1u);
  const auto& chunks = (*batches)[0].chunks;
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].comp_type, 0u);
  EXPECT_EQ(chunks[1].comp_type, 0u);
  EXPECT_EQ(chunks[2].comp_type, 1u);
  EXPECT_EQ(chunks[3].comp_type, 1u);
  EXPECT_LT(chunks[2].payload.size(), 100'000u);
}

TEST_F(PrepareUploadGroup, RefusesFilesChangedSinceChunking) {
  const Buffer bytes = vesk_testing::splitmix_bytes(4096, 3);
  const auto refs = add_file("asset.bin", bytes, {2048, 2048});

  // Truncated: the second chunk cannot be read whole.
  vesk_testing::write_file(files_[0], std::span(bytes).first(3000));
  // With 3000 bytes left, the second chunk at offset 2048 finds only 952 of its 2048 bytes.
  auto truncated = prepare(refs);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind(), CoreErrorKind::Io);

  // Rewritten in place, same size: its bytes no longer have the recorded hash.
  Buffer changed = bytes;
  // Offset 3000 lies in the second chunk, and XOR with 0xFF changes any byte value. The first
  // chunk still matches, so the error must name the hash of refs[1].
  changed[3000] ^= 0xFF;
  vesk_testing::write_file(files_[0], changed);
  auto rewritten = prepare(refs);
  ASSERT_FALSE(rewritten.has_value());
  EXPECT_EQ(rewritten.error().kind(), CoreErrorKind::IntegrityMismatch);
  EXPECT_EQ(rewritten.error().to_string(),
            "Integrity mismatch: expected " + refs[1].chunk_hash.to_hex() + ", got " +
                blake3_digest(std::span(changed).subspan(2048)).to_hex());

  // A missing file is an I/O error too.
  std::filesystem::remove(files_[0]);
  auto missing = prepare(refs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::Io);
}

// Streams against the reference server, which checks every chunk it is sent.
class UploadChunks : public test_support::ReferenceFixture {
 protected:
  // A session offering the chunks' hashes.
  std::string negotiate(const std::vector<UploadChunkRef>& chunks) {
    vesk_core::rpc::NegotiateHaveWantRequest req;
    for (const auto& c : chunks) req.chunk_hashes.push_back(vesk_core::pb::Bytes::of(c.chunk_hash));
    auto r = run(clients_.transfer.negotiate_have_want(req));
    // A function that returns a value cannot use ASSERT, so a failed negotiation is recorded here
    // and the caller receives an empty session id.
    EXPECT_TRUE(r.has_value());
    return r ? r->message.upload_session_id : std::string();
  }
  // Files of random bytes cut into chunks of the given lengths.
  std::vector<UploadChunkRef> add_file(const std::string& name, const std::vector<std::uint32_t>& lengths) {
    std::uint64_t total = 0;
    for (auto l : lengths) total += l;
    // The seed is read before the path is added: 11 for the first file, 12 for the second, so
    // files do not repeat each other's bytes.
    const Buffer bytes = vesk_testing::splitmix_bytes(total, files_->size() + 11);
    const auto path = workspace_dir() / name;
    vesk_testing::write_file(path, bytes);
    files_->push_back(path);
    std::vector<UploadChunkRef> refs;
    std::uint64_t at = 0;
    for (auto len : lengths) {
      refs.push_back({.chunk_hash = blake3_digest(std::span(bytes).subspan(at, len)),
                      .file_index = files_->size() - 1,
                      .offset = at,
                      .length = len,
                      .skip_compression = false});
      at += len;
    }
    return refs;
  }
  vesk_core::CoreResult<void> upload(const std::string& session, std::vector<UploadChunkRef> chunks) {
    return run(upload_chunks(rt_, clients_.transfer, session, files_, std::move(chunks)));
  }
  static std::vector<std::uint8_t> hash_bytes(const UploadChunkRef& c) {
    return {c.chunk_hash.bytes.begin(), c.chunk_hash.bytes.end()};
  }

  transport::ServiceClients clients_ = clients(test_support::Link::Tls);
  // Uploads receive this shared pointer and not a copy of the paths, so add files before an upload
  // starts and leave the list alone while it runs.
  std::shared_ptr<std::vector<std::filesystem::path>> files_ = std::make_shared<std::vector<std::filesystem::path>>();
};

TEST_F(UploadChunks, StagesEveryChunkOfSeveralFilesAndGroups) {
  // Two read groups of a.bin (the eighth 4 MiB chunk reaches the mark).
  auto chunks = add_file("a.bin", {4 * kMiB, 4 * kMiB, 4 * kMiB, 4 * kMiB, 4 * kMiB, 4 * kMiB, 4 * kMiB, 4 * kMiB, 100});
  const auto more = add_file("b.bin", {3 * kMiB, 65'536});
  // b.bin has file index 1 but is placed first, so the planner has to reorder. The first group is
  // then eight 4 MiB chunks of a.bin, and the second holds its last 100 bytes plus both chunks of
  // b.bin.
  chunks.insert(chunks.begin(), more.begin(), more.end());
  const std::string session = negotiate(chunks);
  auto r = upload(session, chunks);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto staged = server_->staged(session);
  EXPECT_EQ(staged.size(), chunks.size());
  for (const auto& c : chunks) EXPECT_TRUE(server_->has_chunk(hash_bytes(c)));
}

TEST(UploadChunkReader, AnEmptyListSendsOnlyTheEndMark) {
  asio::io_context io;
  UploadBatchChannel channel(io.get_executor(), kUploadQueueBatches);
  auto files = std::make_shared<const std::vector<std::filesystem::path>>();
  auto r = upload_chunk_reader({}, "session-1", files, channel);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  int received = 0;
  std::optional<vesk_core::rpc::UploadChunkBatchRequest> last;
  // try_receive hands over only what is already queued and returns false when nothing is left, so
  // the loop ends without running the io context.
  while (channel.try_receive([&](asio::error_code, std::optional<vesk_core::rpc::UploadChunkBatchRequest> m) {
    ++received;
    last = std::move(m);
  })) {
  }
  // The count is needed because last starts out empty: the check below would also pass if the
  // reader had sent nothing.
  EXPECT_EQ(received, 1);
  EXPECT_FALSE(last.has_value());
}

TEST_F(UploadChunks, ReportsTheReaderErrorOverTheStreamsAndTheServersOtherwise) {
  auto chunks = add_file("c.bin", {1000, 1000});
  const std::string session = negotiate(chunks);

  // The reader throws (an unexpected failure inside it): caught at the
  // reader's boundary, the upload fails with its text.
  {
    // The guard lives only in this block, as the next upload has to fail on a file that is really
    // missing.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Open, oslayer::fault::Script().raise("the disk went away").on_path("c.bin"));
    auto thrown = upload(session, chunks);
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().to_string(), "Network / RPC error: Upload chunk reader panicked: the disk went away");
  }

  // The reader fails: its error, not the call's.
  std::filesystem::remove(files_->at(0));
  auto gone = upload(session, chunks);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), CoreErrorKind::Io);

  // The server refuses the stream while the reader still has more batches
  // than the queue holds (one chunk per batch): its classified error, and the
  // reader, finding the stream gone, ends.
  chunks = add_file("d.bin", std::vector<std::uint32_t>(12, 2 * kMiB + 1));
  // Two chunks of 2,097,153 bytes exceed the 4,194,304-byte batch limit by two, which is why each
  // travels alone. All twelve together stay below 32 MiB, so they form one read group.
  server_->fail_upload_after(0);
  auto refused = upload(session, chunks);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().kind(), CoreErrorKind::Io);
  // The two failed uploads above used the same session, so this also shows that neither of them
  // staged a chunk.
  EXPECT_TRUE(server_->staged(session).empty());

  // An unknown session is the server's refusal too.
  auto unknown = upload("no-such-session", add_file("e.bin", {10}));
  ASSERT_FALSE(unknown.has_value());
  // Matching the text ties the failure to the session id, where a bare failure check would accept
  // any error.
  EXPECT_NE(unknown.error().to_string().find("unknown upload session"), std::string::npos)
      << unknown.error().to_string();
}

}  // namespace sync_upload_test
}  // namespace vesk_client::sync
