// Chunk download end to end against the reference server over TLS: request
// splitting, batches handed to the store, and every refusal of a frame.
#include "vesk-client/sync/download.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-core/pb/message.hpp"

namespace vesk_client::sync {
namespace sync_download_test {

using namespace std::chrono_literals;
using test_support::FrameFault;
using test_support::kReferenceSlug;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreErrorKind;
using ByteVec = std::vector<std::uint8_t>;

// Used both to pick out recorded calls and to script a reply, so it has to equal the path the
// client calls.
constexpr const char* kDownloadMethod = "/vesk.rpc.v1.TransferService/DownloadChunks";

// Reproducible bytes; `noise` makes them incompressible so that payload
// sizes equal chunk sizes.
ByteVec chunk_bytes(std::uint32_t tag, std::size_t size, bool noise = false) {
  ByteVec out(size);
  // The + 1 gives tag 0 a nonzero state; a xorshift generator started at zero would yield zeros
  // forever.
  std::uint64_t x = tag * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (noise) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out[i] = static_cast<std::uint8_t>(x);
    } else {
      // Repeats every 251 bytes, which compresses well. For tag 1, byte 10 is 131 + 70 = 201.
      out[i] = static_cast<std::uint8_t>((tag * 131u + (i % 251) * 7u) & 0xff);
    }
  }
  // The tag, low byte first, overwrites the start, so chunks of at least four bytes with different
  // tags differ and have different hashes: tag 1000 begins E8 03 00 00.
  for (std::size_t i = 0; i < 4 && i < size; ++i) out[i] = static_cast<std::uint8_t>(tag >> (8 * i));
  return out;
}

Blake3Hash hash_of(const ByteVec& v) { return vesk_core::hash::blake3_digest(v); }
ByteVec vec(const Blake3Hash& h) { return ByteVec(h.bytes.begin(), h.bytes.end()); }

// Downloads run from the reference server through client_ into seam_, which counts each call and
// passes it on to the real store. Tests read batches_ and flushes_ for what the downloader did,
// and store_ for what arrived.
class DownloadTest : public test_support::ReferenceFixture {
 protected:
  DownloadTest() {
    auto opened = vesk_cas::store::CasStore::open(dir_ / "cas", vesk_cas::store::CasConfig{}, 5s);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
    store_ = *opened;
    // Captured by value in both lambdas: they have to call these original functions, as going
    // through seam_ would call themselves again.
    auto real = vesk_oplog::backup::chunk_store_of(*store_);
    seam_ = real;
    seam_.insert_frames = [this, real](std::span<const vesk_cas::store::ReceivedFrame> frames) {
      {
        // Parallel parts may insert at the same time. The lock covers just the counting, not the
        // store's work, and a batch is counted even if storing it then fails.
        std::lock_guard lock(mutex_);
        batches_.push_back(frames.size());
      }
      return real.insert_frames(frames);
    };
    seam_.flush = [this, real] {
      flushes_.fetch_add(1);
      return real.flush();
    };
  }

  // Seeds one file whose chunks are exactly `chunks`; their hashes.
  std::vector<Blake3Hash> seed(const std::vector<ByteVec>& chunks, const std::string& path = "f.bin") {
    // The returned hashes keep the order of the chunks, so hashes[i] belongs to chunks[i] in the
    // tests.
    server_->seed_revision({{.path = path, .chunks = chunks}});
    std::vector<Blake3Hash> out;
    for (const auto& c : chunks) out.push_back(hash_of(c));
    return out;
  }

  vesk_core::CoreResult<void> download(std::vector<Blake3Hash> hashes) {
    // Makes request_sizes() describe the latest download alone. batches_ and flushes_ keep
    // growing, so tests with several downloads clear them or compare with an earlier count.
    server_->grpc().clear_recorded();
    return run(download_chunks(DownloadTarget{rt_, seam_, limiter_}, client_, std::move(hashes)));
  }

  // Hashes per DownloadChunks request, sorted; every request's flag is set.
  std::vector<std::size_t> request_sizes() {
    std::vector<std::size_t> sizes;
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != kDownloadMethod) continue;
      EXPECT_EQ(call.messages.size(), 1u);
      auto request = vesk_core::pb::decode<vesk_core::rpc::DownloadChunksRequest>(
          vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(call.messages.at(0))));
      EXPECT_TRUE(request.has_value());
      if (!request) continue;
      EXPECT_TRUE(request->option_flag);
      sizes.push_back(request->chunk_hashes.size());
    }
    // Parallel requests can be recorded in any order; sorting makes the result comparable.
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }

  // Issued up front: the server writes its own files for a new token, and
  // some tests fail every file write while they download.
  transport::ServerClient client_{channel(test_support::Link::Tls), "https://127.0.0.1", server_->issue_token(),
                                  std::string(kReferenceSlug), observed_};
  std::shared_ptr<vesk_cas::store::CasStore> store_;
  vesk_oplog::backup::BackupChunkStore seam_;
  RateLimiter limiter_{0};
  // Guards batches_, which the tests read only after download() has returned; flushes_ is atomic
  // instead.
  std::mutex mutex_;
  std::vector<std::size_t> batches_;
  std::atomic<int> flushes_{0};
};

TEST(DownloadParts, SplitsDistinctHashesIntoFourFromSixtyFour) {
  struct Case {
    std::size_t distinct;
    std::size_t copies;
    std::vector<std::size_t> parts;
  };
  // A part holds a quarter of the distinct hashes, rounded up, and the last takes what is left: 65
  // gives 17, since 65 / 4 is 16.25, and 65 - 3 * 17 = 14 remain. The two largest cases show that
  // a part's size keeps growing with the list.
  const Case cases[] = {
      {0, 1, {}},
      {1, 1, {1}},
      {63, 1, {63}},
      {63, 3, {63}},  // duplicates are not counted toward the threshold
      {64, 1, {16, 16, 16, 16}},
      {65, 1, {17, 17, 17, 14}},
      {40'000, 1, {10'000, 10'000, 10'000, 10'000}},
      {70'000, 1, {17'500, 17'500, 17'500, 17'500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distinct);
    std::vector<Blake3Hash> hashes;
    for (std::size_t copy = 0; copy < c.copies; ++copy) {
      for (std::uint32_t i = 0; i < c.distinct; ++i) {
        Blake3Hash h{};
        // The counter fills the first four bytes and the rest stay zero, so each i gives a
        // different hash and each copy repeats the same ones.
        std::memcpy(h.bytes.data(), &i, sizeof i);
        hashes.push_back(h);
      }
    }
    const auto parts = download_parts(hashes);
    std::vector<std::size_t> sizes;
    std::set<Blake3Hash> seen;
    for (const auto& p : parts) {
      sizes.push_back(p.size());
      seen.insert(p.begin(), p.end());
    }
    EXPECT_EQ(sizes, c.parts);
    // Together with the sizes, which add up to the same number, this proves that no hash is lost
    // or placed in two parts.
    EXPECT_EQ(seen.size(), c.distinct);
  }
}

TEST_F(DownloadTest, EmptyListSendsNothingAndDoesNotFlush) {
  ASSERT_TRUE(download({}));
  EXPECT_TRUE(request_sizes().empty());
  EXPECT_EQ(flushes_.load(), 0);
}

TEST_F(DownloadTest, RequestsFollowTheDistinctCount) {
  std::vector<ByteVec> chunks;
  for (std::uint32_t i = 0; i < 65; ++i) chunks.push_back(chunk_bytes(i + 1, 200 + i));
  const auto hashes = seed(chunks);

  struct Case {
    std::size_t take;
    std::vector<std::size_t> requests;
  };
  // Smallest first, because request_sizes() sorts: the 65 case reads 14, 17, 17, 17 although the
  // short part is the last one cut.
  const Case cases[] = {
      {63, {63}},
      {64, {16, 16, 16, 16}},
      {65, {14, 17, 17, 17}},
  };
  // The later cases ask again for chunks the earlier ones have stored, and the requests still
  // carry all of them: the downloader leaves it to its caller to drop what is already there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.take);
    std::vector<Blake3Hash> asked(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(c.take));
    asked.insert(asked.end(), asked.begin(), asked.begin() + 10);  // duplicates
    const int flushes_before = flushes_.load();
    auto r = download(asked);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(request_sizes(), c.requests);
    // One flush per download, also when four requests shared the work.
    EXPECT_EQ(flushes_.load(), flushes_before + 1);
  }
  // The last case asked for all 65 chunks, so each of them has to be readable now.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto read = store_->read_chunk(hashes[i]);
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(*read, chunks[i]);
  }
}

// Batches close at the first frame that brings the pending payload to
// 32 MiB; the rest is stored at the end of the stream.
TEST_F(DownloadTest, LargeStreamIsStoredInBatches) {
  std::vector<ByteVec> chunks;
  // 17 chunks of 2 MiB: the 16th reaches 32 MiB, the 17th waits for the end.
  for (std::uint32_t i = 0; i < 17; ++i) chunks.push_back(chunk_bytes(1000 + i, 2 * 1'048'576, true));
  const auto hashes = seed(chunks);
  // 17 hashes are below the threshold of 64, so one stream carries them all and the batch sizes do
  // not depend on timing.
  auto r = download(hashes);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(batches_, (std::vector<std::size_t>{16, 1}));
  EXPECT_EQ(flushes_.load(), 1);
  for (std::size_t i = 0; i < chunks.size(); i += 5) EXPECT_EQ(store_->read_chunk(hashes[i]).value(), chunks[i]);
}

// Five chunks of 3000 bytes travel in one request and stay far below a full batch. The frames that
// arrive before the faulty one are therefore still pending and have to be dropped with it.
TEST_F(DownloadTest, RefusedFrameStoresNothingOfItsBatchAndDoesNotFlush) {
  struct Case {
    const char* name;
    FrameFault fault;  // None: the chunk is evicted instead
    CoreErrorKind kind;
  };
  const Case cases[] = {
      {"evicted", FrameFault::None, CoreErrorKind::Evicted},
      {"short hash", FrameFault::ShortHash, CoreErrorKind::InvalidArgument},
      {"codec byte", FrameFault::WrongCompType, CoreErrorKind::IntegrityMismatch},
      {"payload does not hash", FrameFault::CorruptPayload, CoreErrorKind::IntegrityMismatch},
      {"a hash not asked for", FrameFault::WrongHash, CoreErrorKind::IntegrityMismatch},
      {"the same frame twice", FrameFault::Repeat, CoreErrorKind::IntegrityMismatch},
  };
  // Runs on across the cases, so each gets fresh chunks, and a path of its own as well: the first
  // one uses bad-5005.bin.
  std::uint32_t tag = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ByteVec> chunks;
    for (int i = 0; i < 5; ++i) chunks.push_back(chunk_bytes(tag++, 3000));
    const std::string path = std::string("bad-") + std::to_string(tag) + ".bin";
    const auto hashes = seed(chunks, path);
    if (c.fault == FrameFault::None) {
      // Eviction applies to the whole file, while the other faults hit only the frame of the third
      // chunk.
      server_->mark_evicted(path);
    } else {
      server_->fault_frame(vec(hashes[2]), c.fault);
    }
    batches_.clear();
    const int flushes_before = flushes_.load();
    auto r = download(hashes);
    // Comes before the assertions, so a fault cannot carry over into the next case.
    server_->clear_faults();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    if (c.fault == FrameFault::None) {
      const auto* evicted = r.error().get<vesk_core::error::CoreError::Evicted>();
      ASSERT_NE(evicted, nullptr);
      EXPECT_EQ(evicted->rev, 0u);
      EXPECT_EQ(evicted->reason, "Content evicted by retention policy");
    }
    // Stricter than looking into the store: the downloader must not even have tried to insert.
    EXPECT_TRUE(batches_.empty());
    EXPECT_EQ(flushes_.load(), flushes_before);
    for (const auto& h : hashes) EXPECT_FALSE(store_->contains(h));
  }
}

// In the parallel form the first failing part is the result, and the store
// is not flushed.
TEST_F(DownloadTest, FailingPartFailsTheParallelDownload) {
  std::vector<ByteVec> chunks;
  // 80 distinct hashes make four requests of 20, and just one of them meets the corrupt frame.
  for (int i = 0; i < 80; ++i) chunks.push_back(chunk_bytes(6000 + i, 500));
  const auto hashes = seed(chunks);
  server_->fault_frame(vec(hashes[41]), FrameFault::CorruptPayload);
  auto r = download(hashes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch) << r.error().to_string();
  EXPECT_EQ(flushes_.load(), 0);
  // Nothing is said about the other chunks, since parts that finished before the failure may have
  // stored theirs.
  EXPECT_FALSE(store_->contains(hashes[41]));
}

// The frames of every asked hash end the stream for the client: a frame the
// server sends after them (here a valid chunk nobody asked for) is never
// read, let alone stored.
TEST_F(DownloadTest, StreamIsLeftOnceEveryAskedHashArrived) {
  std::vector<ByteVec> chunks;
  for (int i = 0; i < 3; ++i) chunks.push_back(chunk_bytes(9000 + i, 700));
  const ByteVec extra = chunk_bytes(9100, 700);
  std::vector<Blake3Hash> hashes;
  test_support::GrpcReply reply;
  // Builds a frame the client accepts: the payload is the raw chunk, so raw_len equals its size
  // and the hash is taken over the same bytes.
  auto frame_of = [](const ByteVec& bytes) {
    vesk_core::rpc::DownloadedChunkFrame frame;
    frame.chunk_hash = vesk_core::pb::Bytes::of(hash_of(bytes));
    frame.payload = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(bytes));
    frame.raw_len = static_cast<std::uint32_t>(bytes.size());
    return vesk_core::pb::encode_to_vector(frame);
  };
  for (const auto& c : chunks) {
    hashes.push_back(hash_of(c));
    reply.messages.push_back(frame_of(c));
  }
  // Scripted behind the three wanted frames in the same reply.
  for (int i = 0; i < 1000; ++i) reply.messages.push_back(frame_of(extra));
  server_->grpc().script(kDownloadMethod, std::move(reply));
  auto r = download(hashes);
  // Success is the proof: reading an extra frame would end in IntegrityMismatch, as the case "a
  // hash not asked for" shows.
  ASSERT_TRUE(r) << r.error().to_string();
  for (const auto& h : hashes) EXPECT_TRUE(store_->contains(h));
  EXPECT_FALSE(store_->contains(hash_of(extra)));
  EXPECT_EQ(flushes_.load(), 1);
}

TEST_F(DownloadTest, OmittedChunkStillSucceeds) {
  std::vector<ByteVec> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(chunk_bytes(7000 + i, 1000));
  const auto hashes = seed(chunks);
  server_->fault_frame(vec(hashes[1]), FrameFault::Drop);
  // A stream that ends without some asked chunk is no error, so a caller who needs them all has to
  // check the store afterwards.
  ASSERT_TRUE(download(hashes));
  EXPECT_FALSE(store_->contains(hashes[1]));
  EXPECT_TRUE(store_->contains(hashes[0]));
  EXPECT_EQ(flushes_.load(), 1);
}

TEST_F(DownloadTest, PackWriteFailureFailsTheDownload) {
  std::vector<ByteVec> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(chunk_bytes(8000 + i, 1000));
  const auto hashes = seed(chunks);
  oslayer::fault::Guard faults;
  // Armed after seed(), because the server writes files in this same process. The count of 1000
  // makes repeated writes fail too, not just the first.
  faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script().fail(oslayer::win_error::kDiskFull, 1000));
  auto r = download(hashes);
  // Lets writes work again before the assertions and the teardown run.
  oslayer::fault::disarm_all();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Io) << r.error().to_string();
}

}  // namespace sync_download_test
}  // namespace vesk_client::sync
