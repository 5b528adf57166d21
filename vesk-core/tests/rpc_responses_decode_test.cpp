// Decoding the server's answers: every answer and nested record reads from
// empty input as its all-default value, skips fields it does not define
// whatever their wire type, and refuses a known field sent with the wrong
// wire type with the message and field named in the error. Then the merge,
// packing and hostile-input cases that the readers rely on.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rpc_responses_wire.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace rpc_responses_decode_test {

using namespace vesk_core;
using namespace rpc_responses_test;
namespace pb = vesk_core::pb;

using Answers = std::tuple<
    rpc::GetHeadResponse, rpc::GetNodeInfoResponse, rpc::NodeEntry, rpc::ListDirectoryResponse,
    rpc::PropertyEntry, rpc::EvictionMetadata, rpc::ChunkDescriptor, rpc::FileManifest,
    rpc::GetFileManifestsBatchResponse, rpc::FileRangeChunk, rpc::TreeSnapshotChunk,
    rpc::TreeDeltaChunk, rpc::TreeDeltaItem,
    rpc::GetLogResponse, rpc::RevisionInfo, rpc::DiffRevisionsResponse, rpc::DiffChange,
    rpc::BlameFileResponse, rpc::BlameLine, rpc::SetRevPropResponse,
    rpc::ResolveRefResponse, rpc::BranchInfo, rpc::BranchProtectionRule, rpc::DeleteRefResponse,
    rpc::TagInfo, rpc::GetCommitGraphResponse, rpc::FindMergeBaseResponse, rpc::ListTrashRefsResponse,
    rpc::TrashRefInfo, rpc::RestoreTrashRefResponse,
    rpc::ShelfRecord, rpc::ShelfDetail, rpc::ListShelvesResponse, rpc::DeleteShelfResponse,
    rpc::TreeMutation,
    rpc::LoginResponse, rpc::WhoAmIResponse, rpc::GetUserAvatarResponse, rpc::SetUserAvatarResponse,
    rpc::RedeemInviteLinkResponse,
    rpc::LockInfo, rpc::AcquireLockResponse, rpc::ReleaseLockResponse, rpc::ListLocksResponse,
    rpc::WatchLockResponse, rpc::PresenceInfo, rpc::ListTeamPresenceResponse,
    rpc::PublishPresenceResponse,
    rpc::NegotiateHaveWantResponse, rpc::UploadChunkBatchResponse, rpc::DownloadedChunkFrame,
    rpc::CommitResponse, rpc::FindPeersForChunksResponse, rpc::PeerEndpoint,
    rpc::PeerChunkAssignment, rpc::SwarmDownloadTicket, rpc::ReportSwarmTransferResponse>;

// Success yields "decoded", which cannot be mistaken for an error text, so an input that should
// fail but does not is seen as a plain mismatch.
template <class T>
std::string decode_error(const Buffer& bytes) {
  auto r = T::decode(bytes);
  if (r) return "decoded";
  return r.error().to_string();
}

// One answer type behind plain function pointers: the checks below are then
// compiled once instead of once per answer type.
struct Answer {
  // Serves as the trace label and also as the message part of the expected error text, so it has
  // to be the same name the decoder puts in its errors.
  std::string_view name;
  std::vector<pb::FieldInfo> (*fields)();
  // The error text when the input does not decode.
  std::optional<std::string> (*decode_failure)(const Buffer&);
  // Whether the input decodes to the all-default message.
  bool (*decodes_to_default)(const Buffer&);
};

// The lambdas capture nothing and use only the type T, which is what lets them convert to the
// plain function pointers in Answer.
template <class T>
Answer answer_of() {
  return {pb::message_name<T>(), &pb::field_infos<T>,
          [](const Buffer& bytes) -> std::optional<std::string> {
            auto r = T::decode(bytes);
            if (r) return std::nullopt;
            return r.error().to_string();
          },
          [](const Buffer& bytes) {
            // A failed decode also gives false here. Callers look at decode_failure first so that
            // the error text is reported and not just a false.
            auto r = T::decode(bytes);
            return r && *r == T{};
          }};
}

const std::vector<Answer>& answers() {
  // The null pointer to the tuple only carries the type list into the lambda; no tuple is ever
  // created or read. The vector is built on the first call and keeps the order of Answers, so a
  // type added to that list is picked up by every loop below.
  static const std::vector<Answer> all = []<class... Ts>(std::tuple<Ts...>*) {
    return std::vector<Answer>{answer_of<Ts>()...};
  }(static_cast<Answers*>(nullptr));
  return all;
}

TEST(RpcResponsesDecode, EmptyInputIsTheAllDefaultMessage) {
  for (const Answer& a : answers()) {
    SCOPED_TRACE(std::string(a.name));
    const auto failure = a.decode_failure(Buffer{});
    ASSERT_FALSE(failure) << *failure;
    EXPECT_TRUE(a.decodes_to_default(Buffer{}));
  }
  // The answers whose consumers test presence: nothing is present.
  auto info = rpc::GetNodeInfoResponse::decode(Buffer{});
  // The results are used without a check of their own because these types are in the list above,
  // where a failed decode of empty input would already have ended the test.
  EXPECT_FALSE(info->entry);
  EXPECT_FALSE(info->lock);
  EXPECT_FALSE(rpc::ShelfDetail::decode(Buffer{})->record);
  EXPECT_FALSE(rpc::BranchInfo::decode(Buffer{})->protection);
  EXPECT_FALSE(rpc::FindPeersForChunksResponse::decode(Buffer{})->ticket);
}

TEST(RpcResponsesDecode, UndefinedFieldsOfEveryWireTypeAreSkipped) {
  // Field 99 as varint, 64-bit, length-delimited, a group with content, and 32-bit.
  const Buffer unknown = cat({vf(99, 300), key(99, 1), filled(8, 0xAB), ld(99, "xyz"), key(99, 3),
                              vf(5, 1), key(99, 4), key(99, 5), filled(4, 0xCD)});
  // The group contains a field 5, which some of these messages define themselves. A reader that
  // skipped only the group's start key would take that inner field for its own, and the comparison
  // with the default message would catch it.
  for (const Answer& a : answers()) {
    SCOPED_TRACE(std::string(a.name));
    const auto failure = a.decode_failure(unknown);
    ASSERT_FALSE(failure) << *failure;
    EXPECT_TRUE(a.decodes_to_default(unknown));
  }
  // The known fields around them are kept.
  const auto head = rpc::GetHeadResponse::decode(cat({vf(1, 42), unknown, ld(4, "main"), unknown}));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->head_rev, 42u);
  EXPECT_EQ(head->branch, "main");
}

TEST(RpcResponsesDecode, EveryKnownFieldRefusesTheWrongWireType) {
  for (const Answer& a : answers()) {
    // The fields come from the message's own description, so a newly added field is tested without
    // any change here.
    for (const pb::FieldInfo& f : a.fields()) {
      // Texts, bytes and nested messages all travel with a length in front. The remaining kinds
      // are expected as varints, which decides both the wrong input to send and the wording of the
      // error.
      const bool delimited = f.kind == pb::Kind::String || f.kind == pb::Kind::Bytes ||
                             f.kind == pb::Kind::Message;
      Buffer input;
      std::string actual;
      std::string expected = delimited ? "LengthDelimited" : "Varint";
      if (delimited) {
        input = vf(f.number, 1);
        actual = "Varint";
      } else if (f.label == pb::Label::Packed) {
        // Packed numbers take both varint and length-delimited entries; 32-bit fits neither.
        input = cat({key(f.number, 5), filled(4, 0)});
        // The expected type still reads "Varint" here: the error names the type of a single
        // element even though the packed form would be taken too.
        actual = "ThirtyTwoBit";
      } else {
        // The length is 0, so there is no content to object to and the refusal has to come from
        // the wire type alone.
        input = ld(f.number, Buffer{});
        actual = "LengthDelimited";
      }
      // These fields sit directly in the decoded message, so the path has just one "message.field"
      // part. Nested paths are covered by the next test.
      const std::string want = "failed to decode Protobuf message: " + std::string(a.name) +
                               "." + std::string(f.name) + ": invalid wire type: " + actual +
                               " (expected " + expected + ")";
      EXPECT_EQ(a.decode_failure(input).value_or("decoded"), want);
    }
  }
}

// Each enclosing level adds its own name behind the inner one, which is why NodeEntry.path comes
// before GetNodeInfoResponse.entry. The reason for the failure follows after the last name.
TEST(RpcResponsesDecode, FailuresNameTheEnclosingMessagesInnermostFirst) {
  struct Case {
    const char* what;
    // std::function is used because some of the lambdas capture bad_utf8 by reference; those would
    // not fit a plain function pointer.
    std::function<std::string()> run;
    const char* expected;
  };
  const Buffer bad_utf8{0xFF, 0xFE};
  // In the packed rows 0x80 announces another byte. If the input ends there, the varint itself is
  // broken. If a field follows, its key byte 08 completes the varint, but the reader has then gone
  // past the packed length, which is a different error. In the last row the eviction record claims
  // five bytes and one is there, so the error names only the outer field: the record is never
  // entered.
  const Case cases[] = {
      {"head_rev length-delimited", [] { return decode_error<rpc::GetHeadResponse>(ld(1, "7")); },
       "failed to decode Protobuf message: GetHeadResponse.head_rev: invalid wire type: LengthDelimited "
       "(expected Varint)"},
      {"node path not UTF-8",
       [&] { return decode_error<rpc::GetNodeInfoResponse>(ld(2, ld(1, bad_utf8))); },
       "failed to decode Protobuf message: NodeEntry.path: GetNodeInfoResponse.entry: invalid string "
       "value: data is not UTF-8 encoded"},
      {"tag target_rev length-delimited", [] { return decode_error<rpc::TagInfo>(ld(2, "1")); },
       "failed to decode Protobuf message: TagInfo.target_rev: invalid wire type: LengthDelimited "
       "(expected Varint)"},
      {"trash name not UTF-8",
       [&] { return decode_error<rpc::ListTrashRefsResponse>(ld(1, ld(3, bad_utf8))); },
       "failed to decode Protobuf message: TrashRefInfo.name: ListTrashRefsResponse.items: invalid "
       "string value: data is not UTF-8 encoded"},
      {"blame text not UTF-8",
       [&] { return decode_error<rpc::BlameFileResponse>(ld(2, ld(5, bad_utf8))); },
       "failed to decode Protobuf message: BlameLine.text: BlameFileResponse.lines: invalid string "
       "value: data is not UTF-8 encoded"},
      {"packed parent_revs cut by the end of the input",
       [] { return decode_error<rpc::GetLogResponse>(ld(1, ld(13, Buffer{0x05, 0x80}))); },
       "failed to decode Protobuf message: RevisionInfo.parent_revs: GetLogResponse.revisions: "
       "invalid varint"},
      {"packed parent_revs whose last varint runs past its length",
       [] { return decode_error<rpc::GetLogResponse>(ld(1, cat({ld(13, Buffer{0x05, 0x80}), vf(1, 1)}))); },
       "failed to decode Protobuf message: RevisionInfo.parent_revs: GetLogResponse.revisions: "
       "delimited length exceeded"},
      {"eviction inside a download frame, truncated",
       [] { return decode_error<rpc::DownloadedChunkFrame>(cat({key(6, 2), Buffer{0x05, 0x08}})); },
       "failed to decode Protobuf message: DownloadedChunkFrame.eviction: buffer underflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(RpcResponsesDecode, BytesFieldsTakeAnyBytes) {
  // Property values, payloads and avatars are bytes: invalid UTF-8 is no error.
  const Buffer bad_utf8{0xFF, 0xFE};
  // Field 5 is a property entry whose key is text and whose value is bytes. Only the key has to be
  // valid UTF-8.
  auto rev = rpc::RevisionInfo::decode(ld(5, cat({ld(1, "k"), ld(2, bad_utf8)})));
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->rev_props.at(0).value.span().size(), 2u);
  auto avatar = rpc::GetUserAvatarResponse::decode(ld(5, bad_utf8));
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->png_bytes, pb::Bytes(bad_utf8));
}

TEST(RpcResponsesDecode, RepeatedNestedMessagesMergeAndListsAppend) {
  // entry twice: the later path replaces, explicit_props of both are kept in order.
  const Buffer first = cat({ld(1, "a"), ld(13, ld(1, "p1")), vf(4, 1)});
  const Buffer second = cat({ld(1, "b"), ld(13, ld(1, "p2"))});
  // The revision is placed between the two entries, so the merge may not depend on them being next
  // to each other.
  auto info = rpc::GetNodeInfoResponse::decode(cat({ld(2, first), vf(1, 5), ld(2, second)}));
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->entry);
  EXPECT_EQ(info->entry->path, "b");
  EXPECT_EQ(info->entry->kind, 1);
  ASSERT_EQ(info->entry->explicit_props.size(), 2u);
  EXPECT_EQ(info->entry->explicit_props[0].key, "p1");
  EXPECT_EQ(info->entry->explicit_props[1].key, "p2");
  EXPECT_EQ(info->rev, 5u);

  // protection twice: flags of the first stay unless replaced, writers append.
  auto branch = rpc::BranchInfo::decode(cat({ld(6, cat({vf(1, 1), ld(5, "a")})), ld(6, ld(5, "b"))}));
  ASSERT_TRUE(branch && branch->protection);
  EXPECT_TRUE(branch->protection->protected_);
  EXPECT_EQ(branch->protection->allowed_writers, (std::vector<std::string>{"a", "b"}));

  // ShelfDetail.record twice merges too.
  auto shelf = rpc::ShelfDetail::decode(cat({ld(1, ld(1, "s1")), ld(1, vf(3, 9))}));
  ASSERT_TRUE(shelf && shelf->record);
  EXPECT_EQ(shelf->record->shelf_id, "s1");
  EXPECT_EQ(shelf->record->base_rev, 9u);

  // A later scalar replaces, repeated strings keep every entry in order.
  auto login = rpc::LoginResponse::decode(
      cat({ld(2, "old"), ld(3, "g1"), ld(3, ""), ld(3, "g3"), ld(2, "new"), vf(4, 100)}));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "new");
  // The empty group in the middle is an element like the others and keeps its place.
  EXPECT_EQ(login->groups, (std::vector<std::string>{"g1", "", "g3"}));
  EXPECT_EQ(login->expires_at_utc, 100);
}

TEST(RpcResponsesDecode, ParentRevisionsReadPackedAndUnpackedMixed) {
  // Two single entries come first and then one packed entry with 11 and 12. All of them go to the
  // end of the same list, so the packed entry must not replace what was read before it.
  auto rev = rpc::RevisionInfo::decode(cat({vf(13, 7), vf(13, 9), ld(13, Buffer{11, 12})}));
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->parent_revs, (std::vector<std::uint64_t>{7, 9, 11, 12}));
}

TEST(RpcResponsesDecode, OptionalFieldsReadAbsentUnlessSent) {
  auto plain = rpc::RevisionInfo::decode(vf(1, 3));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->reverts_rev);
  EXPECT_FALSE(plain->amended_at_utc);
  EXPECT_FALSE(plain->amended_by);

  // Zero and empty values sent on the wire are present.
  auto amended = rpc::RevisionInfo::decode(cat({vf(6, 0), vf(10, 0), ld(11, "")}));
  ASSERT_TRUE(amended);
  // Comparing an optional with a plain value is true only if it holds something, so these lines
  // check presence and value at once; an absent field would not equal 0.
  EXPECT_EQ(amended->reverts_rev, 0u);
  EXPECT_EQ(amended->amended_at_utc, 0);
  EXPECT_EQ(amended->amended_by, "");

  auto change = rpc::DiffRevisionsResponse::decode(ld(1, ld(3, "old/name")));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->changes.at(0).old_path, "old/name");
}

TEST(RpcResponsesDecode, IntegerKindsKeepTheirWidths) {
  const std::uint64_t all_ones = ~std::uint64_t{0};
  // int64 and uint64 keep all 64 bits; uint32 and int32 the low 32; any nonzero varint is true.
  auto rev = rpc::RevisionInfo::decode(cat({vf(1, all_ones), vf(3, all_ones), vf(9, 0x1'0000'0005)}));
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->rev, all_ones);
  EXPECT_EQ(rev->timestamp_utc, -1);
  EXPECT_EQ(rev->amend_count, 5u);

  // The 32-bit kind reads all ones as -1, just as the 64-bit timestamp does. Field 16 is also the
  // first number whose key needs two bytes.
  auto node = rpc::NodeEntry::decode(cat({vf(4, all_ones), vf(9, 2), vf(16, 0x1'0000'0003)}));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->kind, -1);
  EXPECT_TRUE(node->executable);
  EXPECT_EQ(node->effective_lock_policy, 3);
}

TEST(RpcResponsesDecode, HostileLengthsFailWithoutAllocating) {
  // A length near 2^63 for a bytes field, a repeated message and a nested message.
  const Buffer huge{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(decode_error<rpc::DownloadedChunkFrame>(cat({key(4, 2), huge})),
            "failed to decode Protobuf message: DownloadedChunkFrame.payload: buffer underflow");
  EXPECT_EQ(decode_error<rpc::TreeSnapshotChunk>(cat({key(2, 2), huge})),
            "failed to decode Protobuf message: TreeSnapshotChunk.entries: buffer underflow");
  // The length 5 is harmless in size but only two bytes follow, so the check is against the
  // remaining input and not against some upper limit.
  EXPECT_EQ(decode_error<rpc::ListLocksResponse>(cat({key(1, 2), Buffer{0x05}, vf(1, 1)})),
            "failed to decode Protobuf message: ListLocksResponse.locks: buffer underflow");
  // An over-long varint count.
  EXPECT_EQ(decode_error<rpc::NegotiateHaveWantResponse>(cat({key(3, 0), filled(10, 0xFF), Buffer{0x01}})),
            "failed to decode Protobuf message: NegotiateHaveWantResponse.needed_count: invalid varint");
}

TEST(RpcResponsesDecode, SharedInputBacksDecodedBytes) {
  // Decoding from shared bytes keeps payloads as views of the received buffer.
  const Buffer frame = cat({ld(1, filled(32, 7)), ld(4, filled(1000, 9))});
  // The frame is copied once to give the input storage of its own. After that, no further copy of
  // the payload is expected.
  const pb::Bytes input{Buffer(frame)};
  auto decoded = pb::decode<rpc::DownloadedChunkFrame>(input);
  ASSERT_TRUE(decoded);
  // The same owner means that the payload points into the received buffer; a copied payload would
  // have an owner of its own. The size check below shows that the view covers just the field and
  // not the whole frame.
  EXPECT_EQ(decoded->payload.owner(), input.owner());
  EXPECT_EQ(decoded->payload.size(), 1000u);
}

}  // namespace rpc_responses_decode_test
