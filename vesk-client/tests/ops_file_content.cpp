/*
 * Checks fetch_file_content against the reference server, both by the bytes or error it returns
 * and by the requests that reached the server. A fetch first asks GetNodeInfo for the node, then
 * streams GetFileRange, and the tests either seed real revisions or script one or both of those
 * replies. Scripts must be in place before the fetch, while the recorded calls are read after it.
 * The last two tests also measure the largest single allocation, so the order of setup, reset,
 * call and reading matters there.
 */
#include "vesk-client/ops/file_content.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/counting_allocator.hpp"

namespace vesk_client::ops {
namespace ops_file_content_test {

namespace vr = vesk_core::rpc;
using ByteVec = std::vector<std::uint8_t>;

const std::string kNodeInfo = "/vesk.rpc.v1.RepoService/GetNodeInfo";
const std::string kFileRange = "/vesk.rpc.v1.RepoService/GetFileRange";

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }
std::string text_of(const ByteVec& b) { return std::string(b.begin(), b.end()); }

class FileContentTest : public test_support::ReferenceFixture {
 public:
  transport::ServerClient client() {
    return transport::ServerClient(channel(test_support::Link::Tls), "https://127.0.0.1", server_->issue_token(),
                                   std::string(test_support::kReferenceSlug), observed_);
  }
  // The log is cleared just before the call, so calls() and range_requests() afterwards speak of
  // this one fetch. Replies scripted earlier still apply, which lets a test script first and fetch
  // second.
  vesk_core::CoreResult<ByteVec> fetch(std::string path, std::optional<std::uint64_t> rev) {
    auto c = client();
    server_->grpc().clear_recorded();
    return run(fetch_file_content(c, std::move(path), rev));
  }
  std::size_t calls(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& c : server_->grpc().recorded()) n += c.method == method;
    return n;
  }
  // Decodes the first message of each recorded GetFileRange call, in call order. A bad decode is
  // reported with EXPECT and skipped, because the ASSERT macros can only be used in functions that
  // return void.
  std::vector<vr::GetFileRangeRequest> range_requests() const {
    std::vector<vr::GetFileRangeRequest> out;
    for (const auto& c : server_->grpc().recorded()) {
      if (c.method != kFileRange) continue;
      auto r = vesk_core::pb::decode<vr::GetFileRangeRequest>(vesk_core::pb::Bytes::copy_of(c.messages.at(0)));
      EXPECT_TRUE(r.has_value());
      if (r) out.push_back(*r);
    }
    return out;
  }
  // GetNodeInfo answers this entry (none: no entry at all).
  void answer_node(std::optional<vr::NodeEntry> entry) {
    // The answer carries revision 4, the number the scripted tests also pass to fetch.
    vr::GetNodeInfoResponse resp;
    resp.rev = 4;
    resp.entry = std::move(entry);
    server_->grpc().script(kNodeInfo, test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(resp)));
  }
  // GetFileRange streams these pieces, then ends with the status.
  void answer_range(const std::vector<std::pair<std::uint64_t, std::string>>& pieces, int code = 0) {
    test_support::GrpcReply reply;
    for (const auto& [offset, data] : pieces) {
      vr::FileRangeChunk chunk;
      chunk.offset = offset;
      chunk.data = vesk_core::pb::Bytes::copy_of(std::string_view(data));
      reply.messages.push_back(vesk_core::pb::encode_to_vector(chunk));
    }
    // With a non-zero code the pieces are still queued ahead of the status, so the client has
    // taken in data before it learns of the failure.
    reply.status_code = code;
    if (code != 0) reply.status_message = "range stream broke";
    server_->grpc().script(kFileRange, std::move(reply));
  }
  // The manifest hash of these bytes, as the client computes it for a file.
  static vesk_core::hash::Blake3Hash manifest_hash_of(std::string_view content) {
    // The hash is that of the manifest built over the bytes, not of the bytes themselves, so a
    // test can't replace it with a plain BLAKE3 of the content.
    const ByteVec bytes = bytes_of(content);
    return vesk_cdc::manifest::build_bytes_manifest(bytes).value().hash();
  }
  // A file node of `size` bytes whose manifest hash names `named` (none: no hash).
  static vr::NodeEntry file_node(std::uint64_t size, std::optional<std::string> named) {
    // Size and hash are set independently, so a case can declare a size that disagrees with what
    // the hash names or with what is streamed.
    vr::NodeEntry e;
    e.path = "/art/a.txt";
    e.kind = 1;
    e.created_rev = 3;
    e.logical_size = size;
    if (named) e.manifest_hash = vesk_core::pb::Bytes::of(manifest_hash_of(*named));
    return e;
  }
};

TEST_F(FileContentTest, ReadsARevisionFromTheServer) {
  const std::string big(300'000, 'q');
  const auto r1 = server_->seed_revision({{"art/a.txt", test_support::SeedKind::File, false, bytes_of("version one\n")},
                                          {"art/big.bin", test_support::SeedKind::File, false, bytes_of(big)}});
  // The second seed changes the same path, so reading r1 below must give the old text and not the
  // newest one.
  server_->seed_revision({{"art/a.txt", test_support::SeedKind::File, false, bytes_of("version two\n")}});
  auto one = fetch("/art/a.txt", r1.rev);
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(text_of(*one), "version one\n");
  EXPECT_EQ(calls(kNodeInfo), 1u);
  const auto requests = range_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rev, r1.rev);
  EXPECT_EQ(requests[0].path, "/art/a.txt");
  EXPECT_EQ(requests[0].manifest_hash.size(), 32u);
  EXPECT_EQ(requests[0].offset, 0u);
  // "version one\n" is 12 bytes, so the length asked for is the node's whole size.
  EXPECT_EQ(requests[0].length, 12u);

  auto two = fetch("/art/a.txt", r1.rev + 1);
  ASSERT_TRUE(two);
  EXPECT_EQ(text_of(*two), "version two\n");
  auto whole = fetch("/art/big.bin", r1.rev);
  ASSERT_TRUE(whole);
  EXPECT_EQ(text_of(*whole), big);
}

TEST_F(FileContentTest, RefusalsAskForNoContent) {
  answer_node(std::nullopt);
  auto missing = fetch("/no/such.txt", 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Not found: /no/such.txt");
  EXPECT_EQ(calls(kFileRange), 0u);

  auto evicted_node = file_node(10, "0123456789");
  // The refusal names r3, the node's created_rev, although revision 4 was asked for.
  evicted_node.evicted = vr::EvictionMetadata{"keep-90-days", 1, 10, {}};
  answer_node(evicted_node);
  auto evicted = fetch("/art/a.txt", 4);
  ASSERT_FALSE(evicted);
  EXPECT_EQ(evicted.error().kind(), vesk_core::error::CoreErrorKind::Evicted);
  EXPECT_EQ(evicted.error().to_string(),
            "Binary content of r3 evicted under retention rule 'keep-90-days': Content evicted by retention policy");
  EXPECT_EQ(calls(kFileRange), 0u);

  // Status 7 is PERMISSION_DENIED in gRPC; it must surface as AccessDenied and end the fetch
  // before the range call.
  server_->grpc().script(kNodeInfo, test_support::GrpcReply::status(7, "no access"));
  auto denied = fetch("/art/a.txt", 4);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), vesk_core::error::CoreErrorKind::AccessDenied);
  EXPECT_EQ(calls(kFileRange), 0u);
}

TEST_F(FileContentTest, StreamTable) {
  using vesk_core::error::CoreErrorKind;
  struct Case {
    const char* name;
    std::uint64_t logical_size;
    std::optional<std::string> named;  // what the manifest hash names; none: no hash
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    int code;
    std::optional<std::string> content;  // none: an error of `kind`
    CoreErrorKind kind = CoreErrorKind::Network;
  };
  // Empty chunks: a few between data are nothing, a run that never ends
  // (here a long one) is refused rather than read for ever.
  const auto with_empties = [](std::size_t count, std::vector<std::pair<std::uint64_t, std::string>> around) {
    // The run goes right after the first piece, so `around` must hold at least one. The empties
    // carry offset 0 even though data came before them.
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    pieces.push_back(around.front());
    for (std::size_t i = 0; i < count; ++i) pieces.emplace_back(0, "");
    pieces.insert(pieces.end(), around.begin() + 1, around.end());
    return pieces;
  };
  // A run one short of the limit passes, while 5000 empties fail. With a hash, both too few and
  // too many bytes are mismatches; without one, only exceeding the declared size is. Bytes are
  // joined in arrival order: offsets 3 then 0 give "defabc", and the hash is checked against that.
  // Status 14 after 6 of 9 bytes yields a Network error and no partial content.
  const Case cases[] = {
      {"size 0, no chunks", 0, "", {}, 0, ""},
      {"empty chunks in between", 6, "abcdef", with_empties(kFileContentEmptyRunLimit - 1, {{0, "abc"}, {3, "def"}}),
       0, "abcdef"},
      {"a run of empty chunks", 6, "abcdef", with_empties(5000, {{0, "abc"}, {3, "def"}}), 0, std::nullopt},
      {"no manifest hash", 3, std::nullopt, {{0, "abc"}}, 0, "abc"},
      {"fewer bytes than the hash names", 10, "abcdefghij", {{0, "abc"}}, 0, std::nullopt,
       CoreErrorKind::IntegrityMismatch},
      {"more bytes than declared", 2, "ab", {{0, "abc"}, {3, "def"}}, 0, std::nullopt,
       CoreErrorKind::IntegrityMismatch},
      {"more bytes than declared, no hash", 2, std::nullopt, {{0, "ab"}, {2, "c"}}, 0, std::nullopt,
       CoreErrorKind::IntegrityMismatch},
      {"other bytes than the hash names", 3, "abc", {{0, "abd"}}, 0, std::nullopt, CoreErrorKind::IntegrityMismatch},
      {"arrival order, offsets not ascending", 6, "defabc", {{3, "def"}, {0, "abc"}}, 0, "defabc"},
      {"error after some chunks", 9, "abcdefghi", {{0, "abc"}, {3, "def"}}, 14, std::nullopt},
  };
  for (const auto& c : cases) {
    answer_node(file_node(c.logical_size, c.named));
    answer_range(c.pieces, c.code);
    auto got = fetch("/art/a.txt", 4);
    if (c.content) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
      EXPECT_EQ(text_of(*got), *c.content) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind(), c.kind) << c.name << ": " << got.error().to_string();
      // Comparing as string_view compares the characters; two const char* would compare addresses.
      // The message names 64, so reading stopped long before the 5000 scripted empties were used
      // up.
      if (std::string_view(c.name) == "a run of empty chunks") {
        EXPECT_EQ(got.error().to_string(), "Network / RPC error: Server sent 64 empty chunks in a row for /art/a.txt");
      }
    }
    const auto requests = range_requests();
    // Exactly one range call goes out in every case, also for size 0 and for streams that fail, so
    // a broken stream is not retried.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].length, c.logical_size) << c.name;
    EXPECT_EQ(requests[0].manifest_hash.empty(), !c.named) << c.name;
    // Left out when 0 / empty: the raw request carries no field 5 / 3 then.
    const auto recorded = server_->grpc().recorded();
    const auto& raw = recorded.back().messages.at(0);
    // A protobuf tag is the field number shifted left by three plus the wire type, so field 5 as a
    // varint is 5 * 8 + 0 = 40, or 0x28.
    const bool has_length_tag = std::find(raw.begin(), raw.end(), std::uint8_t{0x28}) != raw.end();
    if (c.logical_size == 0) {
      EXPECT_FALSE(has_length_tag) << c.name;
    }
  }
}

TEST_F(FileContentTest, DeclaredSizeNeverDrivesTheAllocation) {
  // The node claims 1 TiB but only 3 bytes arrive. Without a hash the short stream is accepted, so
  // the call succeeds and the allocation can be judged. The 64-bit operand is needed, as a shift
  // by 40 does not fit an int.
  answer_node(file_node(std::uint64_t{1} << 40, std::nullopt));
  answer_range({{0, "xyz"}});
  auto c = client();
  server_->grpc().clear_recorded();
  // Reset directly before the call, with the client already built, so that setup is not counted;
  // this is why fetch() is not used here.
  vesk_testing::allocations::reset_largest();
  auto got = run(fetch_file_content(c, "/art/a.txt", 4));
  // Read before the assertions, whose own strings could allocate.
  const std::size_t largest = vesk_testing::allocations::largest();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(text_of(*got), "xyz");
  EXPECT_LE(largest, kFileContentReserveCap);
}

// A node of 3 bytes answered with message after message of 1 MiB: the first
// message that passes the size ends the call, so nothing near the stream's
// length is ever held; the mismatch names both sizes.
TEST_F(FileContentTest, StreamPastTheDeclaredSizeIsRefusedAtOnce) {
  constexpr std::size_t kMessage = 1'048'576;
  answer_node(file_node(3, "abc"));
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
  // 24 messages of 1 MiB make 24 MiB in all, far above the bound checked at the end.
  for (std::uint64_t i = 0; i < 24; ++i) pieces.emplace_back(i * kMessage, std::string(kMessage, 'z'));
  answer_range(pieces);
  auto c = client();
  // The reset has to follow the building of the pieces, or their 1 MiB strings would count towards
  // the client.
  vesk_testing::allocations::reset_largest();
  auto got = run(fetch_file_content(c, "/art/a.txt", 4));
  const std::size_t largest = vesk_testing::allocations::largest();
  ASSERT_FALSE(got);
  ASSERT_EQ(got.error().kind(), vesk_core::error::CoreErrorKind::IntegrityMismatch) << got.error().to_string();
  const auto* mismatch = got.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->expected, "3 bytes");
  // The first message counts in full, giving "at least 1048576 bytes"; the true total stays
  // unknown because the rest is not read.
  EXPECT_EQ(mismatch->actual, fmt::format("at least {} bytes", kMessage));
  // The script server holds its own copies; the client's largest buffer is
  // one message and its framing.
  EXPECT_LE(largest, 3 + kMessage + 64 * 1024);
}

}  // namespace ops_file_content_test
}  // namespace vesk_client::ops
