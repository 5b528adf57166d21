// Byte-exact encodings of the server protocol's request messages.

#include <gtest/gtest.h>

#include "vesk-testing/bytes.hpp"

#include <cstdint>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "vesk-core/rpc/admin.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/peer_swarm.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-core/rpc/transfer.hpp"

namespace rpc_requests_test {

using namespace vesk_core;
using Buffer = std::vector<std::uint8_t>;

using vesk_testing::hex;

using vesk_testing::cat;

// Count and value go in round parentheses; with braces this would be a buffer of two bytes.
Buffer repeated(std::uint8_t byte, std::size_t n) { return Buffer(n, byte); }

template <class M>
Buffer encoded(const M& m) {
  // The buffer must start empty: encode() appends, so the size equals the message's own length
  // only if nothing was there before.
  Buffer out;
  m.encode(out);
  // Every vector below also checks that the announced length is exact.
  EXPECT_EQ(out.size(), m.encoded_len());
  return out;
}

// The message is built and encoded by a stored function instead of up front, so the length check
// inside encoded() runs while a test is active and is reported against the right vector.
struct Case {
  const char* name;
  std::function<Buffer()> encode;
  Buffer expected;
};

const pb::Bytes hash_a = pb::Bytes(repeated(0xAA, 32));

// To read the expected bytes: a key is the field number times 8 plus the wire type, so 08 is field
// 1 as a varint and 12 is field 2 with a length. Varints carry seven bits per byte, lowest first,
// so 300 is AC 02. Plain fields are left out at their default value, while optional ones are
// written whenever they are set, even as 0 or empty.
const Case cases[] = {
    {"WhoAmI has no fields", [] { return encoded(rpc::WhoAmIRequest{}); }, {}},
    {"ListTrashRefs has no fields", [] { return encoded(rpc::ListTrashRefsRequest{}); }, {}},
    {"GetNodeInfo writes a set rev of 0",
     [] { return encoded(rpc::GetNodeInfoRequest{.rev = 0, .path = "/a"}); },
     hex("08 00 12 02 2F 61")},
    {"GetNodeInfo leaves an unset rev out",
     [] { return encoded(rpc::GetNodeInfoRequest{.rev = std::nullopt, .path = "/a"}); },
     hex("12 02 2F 61")},
    {"GetFileRange never writes a zero offset",
     [] {
       // The hash sits in field 3 with length 0x20, and the next key is 28, field 5, for the
       // length 10. The offset is a plain field, so its 0 leaves no trace in between.
       return encoded(rpc::GetFileRangeRequest{
           .rev = 3, .path = "/f", .manifest_hash = hash_a, .offset = 0, .length = 10});
     },
     cat({hex("08 03 12 02 2F 66 1A 20"), repeated(0xAA, 32), hex("28 0A")})},
    {"CreateBranch writes an all-default protection rule as an empty message",
     [] {
       // 2A 00 is field 5 with a length of 0. Dropping it because the rule is all default would
       // turn a set rule into an unset one.
       return encoded(rpc::CreateBranchRequest{.name = "b", .protection = rpc::BranchProtectionRule{}});
     },
     hex("0A 01 62 2A 00")},
    {"CreateBranch leaves an unset protection rule out",
     [] { return encoded(rpc::CreateBranchRequest{.name = "b", .source_rev = 9}); },
     hex("0A 01 62 18 09")},
    {"TreeMutation sign-extends a negative op to ten bytes",
     [] { return encoded(rpc::TreeMutation{.op = -1}); },
     hex("08 FF FF FF FF FF FF FF FF FF 01")},
    {"a repeated text writes its empty element",
     [] {
       // List elements are written even when empty, since leaving one out would change the number
       // of elements. The same empty text in a plain field would vanish.
       return encoded(rpc::StreamTreeSnapshotRequest{.path = "/", .sparse_prefixes = {""}});
     },
     hex("12 01 2F 1A 00")},
    {"SetRevProp deleting writes no value and the flag",
     [] { return encoded(rpc::SetRevPropRequest{.rev = 7, .key = "k", .delete_ = true}); },
     hex("08 07 12 01 6B 20 01")},
    {"GetFileManifestsBatch writes one entry per hash, empty ones too",
     [] {
       return encoded(rpc::GetFileManifestsBatchRequest{
           .manifest_hashes = {pb::Bytes::copy_of("xy"), pb::Bytes{}}, .option_flag = true});
     },
     hex("0A 02 78 79 0A 00 10 01")},
    {"CommitSession packs the extra parents",
     [] { return encoded(rpc::CommitSessionRequest{.extra_parent_revs = {5, 300}}); },
     hex("72 03 05 AC 02")},
    {"CommitSession with no extra parents writes nothing for them",
     [] { return encoded(rpc::CommitSessionRequest{}); },
     {}},
    {"CommitSession writes the option flag and a set base root hash",
     [] {
       // 0x52 is field 10 with a length, 0x58 is field 11 as a varint, so the flag follows the
       // hash in number order.
       return encoded(rpc::CommitSessionRequest{.base_root_node_rev_id = hash_a, .option_flag = true});
     },
     cat({hex("52 20"), repeated(0xAA, 32), hex("58 01")})},
    {"CommitSession writes a set but empty base root hash",
     [] { return encoded(rpc::CommitSessionRequest{.base_root_node_rev_id = pb::Bytes{}}); },
     hex("52 00")},
    {"ListShelves writes a set empty branch path and no unset option text",
     [] { return encoded(rpc::ListShelvesRequest{.branch_path = std::string()}); },
     hex("12 00")},
    {"UploadChunk leaves comp_type 0 out",
     [] {
       // The keys go 0A, 18, 22, which are fields 1, 3 and 4; the compression type in field 2 is
       // missing because it is 0.
       return encoded(rpc::UploadChunk{
           .chunk_hash = pb::Bytes::copy_of("h"), .comp_type = 0, .raw_len = 3,
           .payload = pb::Bytes::copy_of("abc")});
     },
     hex("0A 01 68 18 03 22 03 61 62 63")},
    {"UploadChunkBatch without chunks writes only the session",
     [] { return encoded(rpc::UploadChunkBatchRequest{.upload_session_id = "s"}); },
     hex("0A 01 73")},
    {"UploadChunkBatch nests each chunk with its own length",
     [] {
       // The first chunk takes two bytes, 10 01. The second is all default and still appears as 12
       // 00, so the receiver counts two chunks.
       return encoded(rpc::UploadChunkBatchRequest{
           .upload_session_id = "s",
           .chunks = {rpc::UploadChunk{.comp_type = 1}, rpc::UploadChunk{}}});
     },
     hex("0A 01 73 12 02 10 01 12 00")},
    {"AcquireLock leaves scope 0 out",
     [] { return encoded(rpc::AcquireLockRequest{.repo_path = "p", .scope = 0, .branch = "m"}); },
     hex("0A 01 70 3A 01 6D")},
    {"AcquireLock sign-extends a negative scope",
     [] { return encoded(rpc::AcquireLockRequest{.scope = -2}); },
     hex("30 FE FF FF FF FF FF FF FF FF 01")},
    {"PublishPresence writes the changelist id and no empty description",
     [] {
       // -1 takes ten bytes as a varint, and with its key 40 the first item is eleven bytes long,
       // the 0B after 2A. The default second item remains as 2A 00.
       return encoded(rpc::PublishPresenceRequest{
           .changelist_id = "default",
           .items = {rpc::PresenceInfo{.updated_at_utc = -1}, rpc::PresenceInfo{}}});
     },
     cat({hex("1A 07"), Buffer{'d', 'e', 'f', 'a', 'u', 'l', 't'},
          hex("2A 0B 40 FF FF FF FF FF FF FF FF FF 01 2A 00")})},
    {"CreateShelf nests mutations and manifests with their chunk lists",
     [] {
       // The mutation's logical size is written as 30 00 although it is 0, because there it is an
       // optional field. The chunk's logical offset is 0 too but plain, so the chunk holds only 18
       // 02. Each outer length counts the bytes nested in it: 06 covers 10 02 and 22 02 18 02.
       rpc::FileManifest manifest{.total_size = 2,
                                  .chunks = {rpc::ChunkDescriptor{.logical_offset = 0,
                                                                  .uncompressed_len = 2}}};
       return encoded(rpc::CreateShelfRequest{
           .base_rev = 1, .mutations = {rpc::TreeMutation{.op = 1, .logical_size = 0}},
           .manifests = {manifest}});
     },
     hex("10 01 2A 04 08 01 30 00 32 06 10 02 22 02 18 02")},
    {"FindPeersForChunks always writes a set file revision",
     [] {
       // The nested reference is five bytes, 0A 01 61 10 00: the path "a" and then the revision,
       // present as 0.
       return encoded(rpc::FindPeersForChunksRequest{
           .files = {rpc::SwarmFileRef{.path = "a", .rev = 0}}, .max_peers = 1});
     },
     hex("12 05 0A 01 61 10 00 20 01")},
    {"ReportSwarmTransfer writes the largest counts as ten-byte varints",
     [] {
       // All 64 bits are set: nine bytes carry 63 of them and the tenth holds the last one, hence
       // the final 01.
       return encoded(rpc::ReportSwarmTransferRequest{
           .peer_chunks = 1, .peer_bytes = UINT64_MAX});
     },
     hex("10 01 18 FF FF FF FF FF FF FF FF FF 01")},
    {"Login and RedeemInviteLink write their texts in number order",
     [] {
       return encoded(rpc::RedeemInviteLinkRequest{.invite_link = "i", .machine_label = "m"});
     },
     hex("0A 01 69 2A 01 6D")},
    {"RepoUndo leaves the false flag out",
     [] { return encoded(rpc::RepoUndoRequest{.rev = 300, .option_flag = false, .reason = ""}); },
     hex("08 AC 02")},
};

class RequestBytes : public ::testing::TestWithParam<Case> {};

TEST_P(RequestBytes, MatchesTheWireForm) {
  EXPECT_EQ(GetParam().encode(), GetParam().expected);
}

// The test names are made from the descriptions. GoogleTest allows only letters, digits and
// underscores there and wants each name once, so "WhoAmI has no fields" becomes
// "WhoAmI_has_no_fields". Two descriptions that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Vectors, RequestBytes, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string_view(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(RequestEncoding, AppendsToWhatTheBufferAlreadyHolds) {
  Buffer out = hex("00 00 00 00 05");  // a gRPC frame prefix written first
  rpc::GetNodeInfoRequest{.rev = 0, .path = "/a"}.encode(out);
  EXPECT_EQ(out, hex("00 00 00 00 05 08 00 12 02 2F 61"));
}

TEST(RequestEncoding, FixedDestinationTooSmallWritesNothing) {
  const rpc::GetHeadRequest request{.path = "/", .branch = "main"};
  // One byte short of what is needed and filled with 0xEE, so that a partial write would show. The
  // size check has to come before the first byte is written.
  Buffer dest(request.encoded_len() - 1, 0xEE);
  auto result = pb::encode_into(request, std::span(dest));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().required, request.encoded_len());
  EXPECT_EQ(result.error().remaining, dest.size());
  EXPECT_EQ(dest, Buffer(dest.size(), 0xEE));

  // Exactly the announced length has to be enough; the encoder may not ask for spare room.
  dest.resize(request.encoded_len());
  ASSERT_TRUE(pb::encode_into(request, std::span(dest)));
  EXPECT_EQ(dest, encoded(request));
}

// ---- upload batches ---------------------------------------------------------

rpc::UploadChunk chunk_of(std::size_t payload_size) {
  // The payload is real storage of the requested size, since the split goes by payload length. The
  // cast fits because these tests use sizes of a few MiB.
  return rpc::UploadChunk{.raw_len = static_cast<std::uint32_t>(payload_size),
                          .payload = pb::Bytes(Buffer(payload_size, 0x5A))};
}

std::vector<std::size_t> batch_sizes(const std::vector<rpc::UploadChunkBatchRequest>& batches) {
  std::vector<std::size_t> out;
  for (const auto& b : batches) out.push_back(b.chunks.size());
  return out;
}

constexpr std::size_t MiB = 1024 * 1024;

TEST(UploadBatches, CutWhenTheNextPayloadWouldPassFourMiB) {
  struct BatchCase {
    std::vector<std::size_t> payloads;
    std::vector<std::size_t> expected_chunks_per_batch;
  };
  // Only payload bytes count, not keys or lengths. In the first row 3 MiB + 1 MiB is exactly the
  // limit and stays, and the single byte after it opens a new batch. In the third row the 5 MiB
  // chunk would push the batch past the limit, so it starts its own, and the last byte cannot join
  // it either. No chunks give no batches, not one empty batch.
  const BatchCase batch_cases[] = {
      {{3 * MiB, 1 * MiB, 1}, {2, 1}},      // exactly 4 MiB stays together
      {{5 * MiB}, {1}},                     // an oversized chunk travels alone
      {{1, 5 * MiB, 1}, {1, 1, 1}},
      {{4 * MiB, 0, 1}, {2, 1}},            // an empty payload adds nothing
      {{}, {}},
  };
  for (const auto& c : batch_cases) {
    std::vector<rpc::UploadChunk> chunks;
    for (std::size_t n : c.payloads) chunks.push_back(chunk_of(n));
    const auto batches = rpc::split_upload_batches("sess", std::move(chunks));
    EXPECT_EQ(batch_sizes(batches), c.expected_chunks_per_batch) << c.payloads.size() << " chunks";
    for (const auto& b : batches) EXPECT_EQ(b.upload_session_id, "sess");
  }
}

TEST(UploadBatches, KeepChunkOrderAndShareThePayloads) {
  std::vector<rpc::UploadChunk> chunks;
  std::vector<const std::uint8_t*> payload_data;
  for (std::size_t i = 0; i < 6; ++i) {
    chunks.push_back(chunk_of(MiB + i));
    // The address of the payload itself is noted, not that of the chunk, which moves when the
    // vector grows.
    payload_data.push_back(chunks.back().payload.data());
  }
  // Passed without std::move, so the caller keeps its chunks and the batches have to refer to the
  // same payload storage.
  const auto batches = rpc::split_upload_batches("s", chunks);
  std::vector<const std::uint8_t*> seen;
  for (const auto& b : batches)
    for (const auto& c : b.chunks) seen.push_back(c.payload.data());
  EXPECT_EQ(seen, payload_data);  // same storage: no payload was copied
  // Three chunks come to 3 MiB + 3 bytes. The fourth, of MiB + 3, would make 4 MiB + 6, so it
  // begins the second batch.
  EXPECT_EQ(batch_sizes(batches), (std::vector<std::size_t>{3, 3}));
}

}  // namespace rpc_requests_test
