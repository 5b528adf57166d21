// The agent protocol: request bytes, answer decoding with its oneof rules, and
// the exact text of every decode failure.

#include <gtest/gtest.h>

#include "vesk-testing/bytes.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "vesk-core/ipc/ipc.hpp"

namespace ipc_messages_test {

using namespace vesk_core;
using ipc::IpcRequest;
using ipc::IpcResponse;
using Buffer = std::vector<std::uint8_t>;

using vesk_testing::hex;

using vesk_testing::cat;

// Uses EXPECT because ASSERT needs a function that returns void. After a failed decode the test is
// already marked as failed, and the default answer returned here just lets the caller go on
// without reading an empty result.
IpcResponse decode_ok(const Buffer& bytes) {
  auto result = IpcResponse::decode(bytes);
  EXPECT_TRUE(result) << result.error().to_string();
  return result ? *result : IpcResponse{};
}

// ---- requests ---------------------------------------------------------------

TEST(IpcRequestEncode, MatchesTheWireForm) {
  struct Case {
    const char* name;
    IpcRequest request;
    Buffer expected;
  };
  // A key is the field number times 8 plus the wire type. In the first row 08 01 is field 1 with
  // value 1, 2A 00 is field 5 as an empty message, A0 01 is the key of field 20 and AA 01 that of
  // field 21. Plain fields are left out at their default, but a chosen payload is written even
  // when empty, as in 22 00, and so is an empty list element, as in 0A 00. Request id 300 becomes
  // AC 02: 44 plus 2 times 128.
  const Case cases[] = {
      {"agent status, id 1",
       {.request_id = 1, .payload = ipc::AgentStatusRequest{}, .protocol_version = 2,
        .client_version = "1.0.0"},
       hex("08 01 2A 00 A0 01 02 AA 01 05 31 2E 30 2E 30")},
      {"vfs control prune without paths",
       {.payload = ipc::VfsControlRequest{.op = ipc::VfsOp::Prune}},
       hex("22 02 08 05")},
      {"vfs control with no op is an empty member",
       {.payload = ipc::VfsControlRequest{}},
       hex("22 00")},
      {"vfs control keeps path order",
       {.payload = ipc::VfsControlRequest{.op = ipc::VfsOp::Hydrate, .paths = {"b", "a"}}},
       hex("22 08 08 03 12 01 62 12 01 61")},
      {"query overlays with one empty path",
       {.payload = ipc::QueryOverlaysRequest{.paths = {""}}},
       hex("12 02 0A 00")},
      {"request id 0 is not written",
       {.request_id = 0, .payload = ipc::QueryDirtyPathsRequest{.workspace_root = "C"}},
       hex("4A 03 0A 01 43")},
      {"path flag writes only a true flag",
       {.payload = ipc::PathFlagRequest{.path = "", .flag = true}},
       hex("3A 02 10 01")},
      {"poll notifications writes a non-zero seq",
       {.request_id = 300, .payload = ipc::PollNotificationsRequest{.seq = 1}},
       hex("08 AC 02 32 02 08 01")},
      {"no payload at all",
       {.request_id = 5},
       hex("08 05")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request.encode(), c.expected) << c.name;
    // Length prefixes come before the message they measure, so encoded_len has to agree exactly
    // with the bytes that encode writes.
    EXPECT_EQ(c.request.encoded_len(), c.expected.size()) << c.name;
  }
}

// ---- answers ----------------------------------------------------------------

TEST(IpcResponseDecode, EmptyInputIsTheDefaultAnswer) {
  // A message with no bytes is valid: missing fields keep their defaults. The answer then reads as
  // not ok and without a payload.
  const IpcResponse r = decode_ok({});
  EXPECT_EQ(r, IpcResponse{});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.payload));
}

TEST(IpcResponseDecode, OkAloneLeavesEverythingElseDefault) {
  EXPECT_EQ(decode_ok(hex("10 01")), (IpcResponse{.ok = true}));
}

TEST(IpcResponseDecode, ReadsEveryKnownField) {
  // Designated initializers must follow the declaration order of the members, which here is also
  // the order of the fields on the wire.
  IpcResponse expected{.request_id = 9,
                       .ok = true,
                       .error = "é",
                       .payload = ipc::VfsControlResponse{.files_affected = 3},
                       .protocol_version = 2,
                       .binary_version = "x"};
  const Buffer bytes = hex("08 09 10 01 1A 02 C3 A9 32 02 08 03 A0 01 02 AA 01 01 78");
  EXPECT_EQ(decode_ok(bytes), expected);
  // Encoding gives back the same bytes because the input lists its fields in ascending order and
  // holds no default values. "é" takes two bytes, hence the length 02 before C3 A9.
  EXPECT_EQ(pb::encode_to_vector(expected), bytes);
}

TEST(IpcResponseDecode, SkipsUndefinedFieldsOfEveryWireType) {
  // Field 1 is 7 here, while the group among the extras contains 08 01, a field 1 of its own. If
  // skipping leaked the group's content, request_id would turn into 1 when the extra comes last.
  const Buffer base = hex("08 07 10 01");
  const Buffer extras[] = {
      hex("68 05"),                          // 13, varint
      hex("69 01 02 03 04 05 06 07 08"),     // 13, 64-bit
      hex("6A 02 FF FF"),                    // 13, length-delimited (not UTF-8: never looked at)
      hex("6B 08 01 6C"),                    // 13, a group holding a varint
      hex("6D 01 02 03 04"),                 // 13, 32-bit
      hex("B0 01 2A"),                       // 22, varint
      hex("B2 01 00"),                       // 22, length-delimited
  };
  for (const Buffer& extra : extras) {
    EXPECT_EQ(decode_ok(cat({extra, base})), decode_ok(base));
    EXPECT_EQ(decode_ok(cat({base, extra})), decode_ok(base));
  }
}

TEST(IpcResponseDecode, LaterScalarsReplaceEarlierOnes) {
  // In order: id 1, error "a", id 2, empty error, ok from 2, ok from 0. A default value that is
  // present on the wire still overwrites, unlike a missing field.
  const IpcResponse r = decode_ok(hex("08 01 1A 01 61 08 02 1A 00 10 02 10 00"));
  EXPECT_EQ(r.request_id, 2u);
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.ok);  // the last occurrence was 0
}

TEST(IpcResponseDecode, WidensAndNarrowsVarintsLikeTheWire) {
  // Any nonzero varint is true; 32-bit fields keep the low 32 bits; ten-byte
  // varints carry the full 64 bits.
  const IpcResponse r =
      decode_ok(hex("10 80 01 A0 01 85 80 80 80 10 08 FF FF FF FF FF FF FF FF FF 01"));
  // 80 01 is 128, whose low seven bits are zero, so the truth value has to come from the whole
  // number.
  EXPECT_TRUE(r.ok);
  // 85 80 80 80 10 is 4294967296 + 5, and the low 32 bits leave 5.
  EXPECT_EQ(r.protocol_version, 5u);
  // Nine bytes of seven bits give 63 bits, and the final 01 supplies the 64th.
  EXPECT_EQ(r.request_id, UINT64_MAX);
}

TEST(IpcResponseDecode, AnotherKindReplacesThePayload) {
  // 32 is the key of field 6, a VFS control answer, and 3A that of field 7, an agent status. The
  // later member wins and nothing of the earlier one remains.
  const IpcResponse r = decode_ok(hex("32 02 08 01 3A 02 08 07"));
  ASSERT_TRUE(std::holds_alternative<ipc::AgentStatusResponse>(r.payload));
  EXPECT_EQ(std::get<ipc::AgentStatusResponse>(r.payload).pid, 7u);
}

TEST(IpcResponseDecode, TheSameKindMergesIntoThePayload) {
  // Two agent-status members: scalars of the second replace, lists are joined.
  const Buffer first = hex("3A 09 08 01 32 03 0A 01 61 32 00");
  const Buffer second = hex("3A 07 08 02 32 03 0A 01 62");
  const IpcResponse r = decode_ok(cat({first, second}));
  ASSERT_TRUE(std::holds_alternative<ipc::AgentStatusResponse>(r.payload));
  const auto& status = std::get<ipc::AgentStatusResponse>(r.payload);
  EXPECT_EQ(status.pid, 2u);
  // The 32 00 in the first part is an empty workspace and still counts, so the joined list is "a",
  // "", "b". The size must be asserted before the elements are indexed.
  ASSERT_EQ(status.workspaces.size(), 3u);
  EXPECT_EQ(status.workspaces[0].root_path, "a");
  EXPECT_EQ(status.workspaces[1].root_path, "");
  EXPECT_EQ(status.workspaces[2].root_path, "b");
}

TEST(IpcResponseDecode, ReadsNestedAnswers) {
  ipc::QueryOverlayBatchResponse overlays;
  overlays.items.push_back({.fs_path = "C:\\w\\a.psd", .state = 5, .lock_owner = "ana",
                            .changelist_summary = "cl", .is_dehydrated = true});
  // A negative state checks that the sign survives the trip through an unsigned varint.
  overlays.items.push_back({.state = -1});
  const IpcResponse sent{.request_id = 4, .ok = true, .payload = overlays};
  const Buffer bytes = pb::encode_to_vector(sent);
  // A round trip shows that encoder and decoder agree with each other; fixed bytes are what the
  // other tests pin.
  EXPECT_EQ(decode_ok(bytes), sent);

  const IpcResponse back = decode_ok(bytes);
  ASSERT_TRUE(std::holds_alternative<ipc::QueryOverlayBatchResponse>(back.payload));
  EXPECT_EQ(std::get<ipc::QueryOverlayBatchResponse>(back.payload).items[1].state, -1);
}

TEST(IpcResponseDecode, AcceptsOneHundredNestedGroupsInAnUnknownField) {
  Buffer bytes;
  // 6B opens and 6C closes field 13. One hundred levels are the deepest accepted, and the failure
  // table holds the case of 101. The field 2 appended after them shows that reading resumes at the
  // right byte.
  for (int i = 0; i < 100; ++i) bytes.push_back(0x6B);
  for (int i = 0; i < 100; ++i) bytes.push_back(0x6C);
  bytes.insert(bytes.end(), {0x10, 0x01});
  EXPECT_TRUE(decode_ok(bytes).ok);
}

struct Failure {
  const char* name;
  Buffer bytes;
  // Holds the text after the common "failed to decode Protobuf message: " prefix, which the test
  // adds.
  const char* message;
};

// Opens field 13 depth times and closes it as often, so the groups are balanced and depth is the
// one thing that can make decoding fail.
Buffer nested_groups(int depth) {
  Buffer bytes(static_cast<std::size_t>(depth), 0x6B);
  bytes.insert(bytes.end(), static_cast<std::size_t>(depth), 0x6C);
  return bytes;
}

// Locations run from the innermost field outwards. In the first row 22 04 opens the payload, 0A 02
// an item, and 10 80 starts a state varint that promises another byte. Errors in a key or an
// unknown field name no location. 3A 02 12 03 61 62 63 has enough bytes, but its text runs past
// the two-byte message, so it is no underflow. The tenth varint byte has room for one bit, so 02
// there goes beyond 64.
const Failure failures[] = {
    {"cut-off varint inside an overlay item", hex("22 04 0A 02 10 80"),
     "PathOverlayInfo.state: QueryOverlayBatchResponse.items: IpcResponse.payload: invalid varint"},
    {"error text not UTF-8", hex("1A 02 C3 28"),
     "IpcResponse.error: invalid string value: data is not UTF-8 encoded"},
    {"nested text not UTF-8", hex("3A 03 12 01 FF"),
     "AgentStatusResponse.cache_dir: IpcResponse.payload: invalid string value: data is not UTF-8 encoded"},
    {"ok sent length-delimited", hex("12 00"),
     "IpcResponse.ok: invalid wire type: LengthDelimited (expected Varint)"},
    {"payload sent as a varint", hex("20 01"),
     "IpcResponse.payload: invalid wire type: Varint (expected LengthDelimited)"},
    {"payload sent as 32-bit", hex("4D 00 00 00 00"),
     "IpcResponse.payload: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
    {"nested list sent as 64-bit", hex("3A 09 31 00 00 00 00 00 00 00 00"),
     "AgentStatusResponse.workspaces: IpcResponse.payload: invalid wire type: SixtyFourBit (expected LengthDelimited)"},
    {"text sent as a group", hex("AB 01 AC 01"),
     "IpcResponse.binary_version: invalid wire type: StartGroup (expected LengthDelimited)"},
    {"request id sent as an end group", hex("0C"),
     "IpcResponse.request_id: invalid wire type: EndGroup (expected Varint)"},
    {"key above 32 bits", hex("80 80 80 80 10"), "invalid key value: 4294967296"},
    {"wire type 6", hex("0E 00"), "invalid wire type value: 6"},
    {"wire type 7", hex("10 01 0F"), "invalid wire type value: 7"},
    {"field number 0", hex("00"), "invalid tag value: 0"},
    {"field number 0, length-delimited", hex("02 00"), "invalid tag value: 0"},
    {"text longer than the input", hex("1A 05 61 62"), "IpcResponse.error: buffer underflow"},
    {"payload longer than the input", hex("3A 05 08 01"), "IpcResponse.payload: buffer underflow"},
    {"unknown field longer than the input", hex("6A 03 00"), "buffer underflow"},
    {"unknown 64-bit field cut off", hex("69 00 00 00"), "buffer underflow"},
    {"nested field running past its message", hex("3A 02 12 03 61 62 63"),
     "IpcResponse.payload: delimited length exceeded"},
    {"key cut off", hex("80"), "invalid varint"},
    {"eleven-byte varint", hex("08 FF FF FF FF FF FF FF FF FF FF 01"),
     "IpcResponse.request_id: invalid varint"},
    {"ten-byte varint beyond 64 bits", hex("08 FF FF FF FF FF FF FF FF FF 02"),
     "IpcResponse.request_id: invalid varint"},
    {"length cut off", hex("1A"), "IpcResponse.error: invalid varint"},
    {"groups nested 101 deep", nested_groups(101), "recursion limit reached"},
    {"end group without a start", hex("6C"), "unexpected end group tag"},
    {"group closed by another number", hex("6B 74"), "unexpected end group tag"},
    {"group never closed", hex("6B"), "invalid varint"},
};

// Adds nothing to the fixture; it exists so that TEST_P can receive a Failure through GetParam.
class IpcResponseFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(IpcResponseFailure, GivesTheExactText) {
  const auto result = IpcResponse::decode(GetParam().bytes);
  ASSERT_FALSE(result) << GetParam().name;
  EXPECT_EQ(result.error().to_string(),
            std::string("failed to decode Protobuf message: ") + GetParam().message);
  // The conversion files decode failures under Serialization and keeps the text, prefix included,
  // unchanged.
  const vesk_core::error::CoreError core = result.error().to_core_error();
  EXPECT_EQ(core.kind(), vesk_core::error::CoreErrorKind::Serialization);
  EXPECT_EQ(core.message(), result.error().to_string());
}

// Turns the table rows into separate tests, so a failed assertion in one row does not keep the
// others from running.
INSTANTIATE_TEST_SUITE_P(Malformed, IpcResponseFailure, ::testing::ValuesIn(failures));

TEST(OverlayBadges, NameSlotsOneToNineOnly) {
  // Values on both sides of 1 to 9 give an empty label. The negative ones matter because the state
  // is a signed number taken from the wire, and a check of the upper bound alone would let them
  // through.
  const std::pair<std::int32_t, std::string_view> cases[] = {
      {0, ""},           {1, "Synced"},  {2, "Online-Only Placeholder"},
      {3, "Modified"},   {4, "Locked by Me"}, {5, "Locked by Teammate"},
      {6, "Needs Lock (Read-Only)"}, {7, "Added"}, {8, "Conflicted"},
      {9, "Ignored"},    {10, ""},       {-1, ""}, {INT32_MIN, ""},
  };
  for (const auto& [state, label] : cases) EXPECT_EQ(ipc::overlay_badge_label(state), label) << state;
}

}  // namespace ipc_messages_test
