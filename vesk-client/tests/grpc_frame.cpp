// The pure pieces of the call frame: message framing and reassembly, and the
// wire rules that make a status.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include "vesk-client/grpc/framing.hpp"
#include "vesk-client/grpc/status.hpp"
#include "../src/grpc/h2_connection.hpp"

namespace grpc_frame_test {

using namespace vesk_client::grpc;
using Kind = MessageReader::Step::Kind;

Bytes frame_of(std::size_t size, std::uint8_t fill) { return *encode_frame(Bytes(size, fill)); }

// The frames of messages of these sizes one after another, the i-th message
// filled with `fill + i`.
Bytes wire_of(const std::vector<std::size_t>& sizes, std::uint8_t fill) {
  Bytes wire;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Bytes f = frame_of(sizes[i], static_cast<std::uint8_t>(fill + i));
    wire.insert(wire.end(), f.begin(), f.end());
  }
  return wire;
}

// Every message the reader yields now, with a window no frame here exceeds;
// returns the bytes consumed.
std::size_t take_all(MessageReader& reader, std::vector<Bytes>& got) {
  std::size_t consumed = 0;
  for (;;) {
    auto step = reader.next(8u << 20);
    consumed += step.consumed;
    EXPECT_NE(step.kind, Kind::Error);
    if (step.kind != Kind::Message) return consumed;
    got.push_back(std::move(step.message));
  }
}

void expect_messages(const std::vector<Bytes>& got, const std::vector<std::size_t>& sizes, std::uint8_t fill) {
  ASSERT_EQ(got.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(got[i], Bytes(sizes[i], static_cast<std::uint8_t>(fill + i))) << i;
  }
}

TEST(GrpcFrame, EncodesFlagAndBigEndianLengthWithinTheLimit) {
  const Bytes frame = frame_of(0x010203, 9);
  ASSERT_EQ(frame.size(), 0x010203u + 5);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), (Bytes{0, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(frame.back(), 9);
  EXPECT_EQ(*encode_frame(Bytes{}), (Bytes{0, 0, 0, 0, 0}));

  EXPECT_TRUE(encode_frame(Bytes(10, 0), 10).has_value());
  auto refused = encode_frame(Bytes(11, 0), 10);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), StatusCode::OutOfRange);
  EXPECT_NE(refused.error().message().find("11"), std::string::npos);
}

// Frames arrive split at every possible size; the messages and the credit
// given back must not depend on the split.
TEST(GrpcFrame, ReassemblesFramesSplitAnyWay) {
  const std::vector<std::size_t> sizes = {0, 3, 300, 1, 70000};
  const Bytes wire = wire_of(sizes, 1);
  for (const std::size_t split : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7},
                                  std::size_t{1000}, wire.size()}) {
    SCOPED_TRACE(split);
    MessageReader reader;
    std::vector<Bytes> got;
    std::size_t consumed = 0;
    for (std::size_t at = 0; at < wire.size(); at += split) {
      const std::size_t n = std::min(split, wire.size() - at);
      reader.push({wire.data() + at, n});
      consumed += take_all(reader, got);
    }
    expect_messages(got, sizes, 1);
    EXPECT_EQ(consumed, wire.size());
    EXPECT_FALSE(reader.mid_frame());
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// The transport reuses its read buffer once a push returns: each layout of
// frames over buffers must still yield the messages as sent, whatever the
// buffer holds afterwards.
TEST(GrpcFrame, MessagesSurviveTheReuseOfEachPushedBuffer) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // of the messages, one after another
    std::vector<std::size_t> cuts;   // the buffers' sizes over the frames
  };
  const Case cases[] = {
      {"a message exactly one buffer", {300}, {305}},
      {"a message across 2 buffers", {300}, {100, 205}},
      {"a message across 3 buffers", {300}, {100, 100, 105}},
      {"a header split after its flag", {300}, {1, 304}},
      {"a header split across 3 buffers", {300}, {2, 2, 301}},
      {"a zero-length message split in its header", {0}, {3, 2}},
      {"a zero-length message between two others", {10, 0, 10}, {15, 5, 15}},
      {"two whole messages and a third begun in one buffer", {3, 4, 300}, {67, 255}},
      {"every buffer ends inside a header", {7, 7, 7}, {3, 9, 12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = wire_of(c.sizes, 0x10);
    std::size_t cut_total = 0;
    for (const std::size_t n : c.cuts) cut_total += n;
    ASSERT_EQ(cut_total, wire.size());

    MessageReader reader;
    Bytes buffer;
    std::vector<Bytes> got;
    std::size_t consumed = 0;
    std::size_t at = 0;
    for (const std::size_t n : c.cuts) {
      buffer.assign(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      reader.push(buffer);
      std::fill(buffer.begin(), buffer.end(), 0xEE);  // the next read lands here
      consumed += take_all(reader, got);
      EXPECT_EQ(consumed + reader.unconsumed(), at);
    }
    expect_messages(got, c.sizes, 0x10);
    EXPECT_EQ(consumed, wire.size());
    EXPECT_FALSE(reader.mid_frame());
  }
}

// A refused frame comes after every message that was whole before it, and
// ends the stream: nothing after it is read.
TEST(GrpcFrame, MessagesBeforeARefusedFrameAreHandedOutFirst) {
  struct Case {
    const char* name;
    Bytes refused;  // the frame (or its start) after one good message
    StatusCode code;
  };
  const Case cases[] = {
      {"the limit plus one", {0, 0, 0, 0, 101}, StatusCode::OutOfRange},
      {"a compressed frame", {1, 0, 0, 0, 1, 7}, StatusCode::Internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReader reader(100);
    Bytes wire = frame_of(100, 3);  // exactly the limit: taken
    wire.insert(wire.end(), c.refused.begin(), c.refused.end());
    const Bytes after = frame_of(2, 4);
    wire.insert(wire.end(), after.begin(), after.end());
    reader.push(wire);
    auto step = reader.next(1000);
    ASSERT_EQ(step.kind, Kind::Message);
    EXPECT_EQ(step.message, Bytes(100, 3));
    EXPECT_EQ(step.consumed, 105u);
    for (int i = 0; i < 2; ++i) {
      step = reader.next(1000);
      ASSERT_EQ(step.kind, Kind::Error);
      ASSERT_TRUE(step.error.has_value());
      EXPECT_EQ(step.error->code(), c.code);
      EXPECT_EQ(step.consumed, 0u);
    }
    EXPECT_TRUE(reader.mid_frame());
  }
}

TEST(GrpcFrame, CreditReturnsWhenAFrameCompletesOrAsABigOneArrives) {
  const Bytes small = frame_of(100, 1);
  MessageReader reader;
  reader.push({small.data(), 60});
  auto step = reader.next(1000);
  EXPECT_EQ(step.kind, Kind::NeedMore);
  EXPECT_EQ(step.consumed, 0u);  // no credit for an unfinished frame that fits the window
  EXPECT_TRUE(reader.mid_frame());
  reader.push({small.data() + 60, small.size() - 60});
  step = reader.next(1000);
  EXPECT_EQ(step.kind, Kind::Message);
  EXPECT_EQ(step.consumed, small.size());

  // Larger than the window: taken as it comes, or it could never complete.
  const Bytes big = frame_of(5000, 2);
  std::size_t consumed = 0;
  for (std::size_t at = 0; at < big.size(); at += 1000) {
    reader.push({big.data() + at, std::min<std::size_t>(1000, big.size() - at)});
    step = reader.next(1000);
    consumed += step.consumed;
    EXPECT_EQ(reader.unconsumed(), 0u);
  }
  EXPECT_EQ(step.kind, Kind::Message);
  EXPECT_EQ(step.message, Bytes(5000, 2));
  EXPECT_EQ(consumed, big.size());
}

TEST(GrpcFrame, RefusesBadFlagsAndOversizedLengthsFromThePrefix) {
  struct Case {
    const char* name;
    Bytes prefix;
    Kind kind;
    StatusCode code;
  };
  const Case cases[] = {
      {"flag 1, judged on the first byte", {1}, Kind::Error, StatusCode::Internal},
      {"flag 0x80", {0x80, 0, 0, 0, 1}, Kind::Error, StatusCode::Internal},
      {"64 MiB + 1", {0, 0x04, 0x00, 0x00, 0x01}, Kind::Error, StatusCode::OutOfRange},
      {"4 GiB - 1", {0, 0xFF, 0xFF, 0xFF, 0xFF}, Kind::Error, StatusCode::OutOfRange},
      {"exactly 64 MiB waits for its body", {0, 0x04, 0x00, 0x00, 0x00}, Kind::NeedMore, StatusCode::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReader reader;
    reader.push(c.prefix);
    auto step = reader.next(8u << 20);
    EXPECT_EQ(step.kind, c.kind);
    if (c.kind == Kind::Error) {
      ASSERT_TRUE(step.error.has_value());
      EXPECT_EQ(step.error->code(), c.code);
    }
  }
}

TEST(GrpcStatus, ReadsStatusCodes) {
  const std::pair<const char*, StatusCode> cases[] = {
      {"0", StatusCode::Ok},       {"5", StatusCode::NotFound}, {"16", StatusCode::Unauthenticated},
      {"17", StatusCode::Unknown}, {"-1", StatusCode::Unknown}, {"", StatusCode::Unknown},
      {"abc", StatusCode::Unknown}, {"5 ", StatusCode::Unknown}, {"99999999999", StatusCode::Unknown},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(parse_status_code(text), code) << text;
}

TEST(GrpcStatus, PercentDecodesMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},       {"100%25", "100%"},    {"caf%C3%A9", "caf\xC3\xA9"},
      {"%zz", "%zz"},           {"trailing %", "trailing %"}, {"%4", "%4"},
      {"%41%42", "AB"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(GrpcStatus, DecodesBase64WithOrWithoutPadding) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"AA", Bytes{0}},
      {"AA==", Bytes{0}},
      {"AAEC/w", (Bytes{0, 1, 2, 0xFF})},
      {"AAEC/w==", (Bytes{0, 1, 2, 0xFF})},
      {"+/+/", (Bytes{0xFB, 0xFF, 0xBF})},
      {"A", std::nullopt},
      {"AA=", std::nullopt},
      {"A*B=", std::nullopt},
      {"AAEC/w=", std::nullopt},
      {"=AAA", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(GrpcStatus, MapsHttpStatusesResetsAndTransportFailures) {
  const std::pair<int, StatusCode> http[] = {
      {400, StatusCode::Internal},   {401, StatusCode::Unauthenticated}, {403, StatusCode::PermissionDenied},
      {404, StatusCode::Unimplemented}, {429, StatusCode::Unavailable}, {502, StatusCode::Unavailable},
      {503, StatusCode::Unavailable}, {504, StatusCode::Unavailable},  {200, StatusCode::Unknown},
      {500, StatusCode::Unknown},
  };
  for (const auto& [status, code] : http) EXPECT_EQ(status_from_http(status).code(), code) << status;

  const std::pair<std::uint32_t, StatusCode> resets[] = {
      {NGHTTP2_NO_ERROR, StatusCode::Internal},
      {NGHTTP2_PROTOCOL_ERROR, StatusCode::Internal},
      {NGHTTP2_REFUSED_STREAM, StatusCode::Unavailable},
      {NGHTTP2_CANCEL, StatusCode::Cancelled},
      {NGHTTP2_ENHANCE_YOUR_CALM, StatusCode::ResourceExhausted},
      {NGHTTP2_INADEQUATE_SECURITY, StatusCode::PermissionDenied},
      {NGHTTP2_HTTP_1_1_REQUIRED, StatusCode::Internal},
  };
  for (const auto& [h2, code] : resets) EXPECT_EQ(status_from_reset(h2).code(), code) << h2;

  using vesk_client::net::NetError;
  using vesk_client::net::NetErrorKind;
  const std::pair<NetErrorKind, StatusCode> transport[] = {
      {NetErrorKind::ConnectFailed, StatusCode::Unavailable},
      {NetErrorKind::Timeout, StatusCode::Cancelled},
      {NetErrorKind::Overloaded, StatusCode::ResourceExhausted},
      {NetErrorKind::Closed, StatusCode::Unknown},
      {NetErrorKind::Io, StatusCode::Unknown},
  };
  for (const auto& [kind, code] : transport) {
    const RpcStatus s = status_from_transport(NetError{kind, "the display text"});
    EXPECT_EQ(s.code(), code);
    EXPECT_NE(s.message().find("the display text"), std::string::npos);
  }
}

TEST(GrpcStatus, StatusFieldsSplitFromMetadata) {
  Metadata fields;
  fields.add("x-vesk-err-kind", "locked");
  fields.add("grpc-status", "10");
  fields.add("grpc-message", "held%20by%20ana");
  fields.add("grpc-status-details-bin", "AQI");
  const auto status = status_from_fields(fields);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), StatusCode::Aborted);
  EXPECT_EQ(status->message(), "held by ana");
  EXPECT_EQ(status->details(), (Bytes{1, 2}));
  ASSERT_EQ(status->metadata().size(), 1u);
  EXPECT_EQ(status->metadata().get("x-vesk-err-kind"), "locked");

  Metadata none;
  none.add("x-other", "1");
  EXPECT_FALSE(status_from_fields(none).has_value());
}

// Entries of unequal lengths (empty ones, a NUL inside a value, a value past
// any small-string size) share one buffer: removing from the middle, setting,
// appending and copying keep every other entry whole and in order.
TEST(GrpcStatus, MetadataKeepsEntriesWholeAsItChanges) {
  using Entries = std::vector<Metadata::Entry>;
  const std::string long_value(300, 'v');
  const std::string with_nul("a\0b", 3);
  Metadata m;
  m.add("a", "1");
  m.add("dup", long_value);
  m.add("", "");
  m.add("b", with_nul);
  m.add("dup", "second");
  m.add("c", "");
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(m.get("dup"), long_value);  // the first of the name
  EXPECT_EQ(m.get("b"), with_nul);
  EXPECT_EQ(m.get("c"), "");
  EXPECT_FALSE(m.get("d").has_value());

  m.remove("dup");
  EXPECT_EQ(m.entries(), (Entries{{"a", "1"}, {"", ""}, {"b", with_nul}, {"c", ""}}));
  m.set("a", "2");
  m.remove("absent");
  EXPECT_EQ(m.entries(), (Entries{{"", ""}, {"b", with_nul}, {"c", ""}, {"a", "2"}}));

  Metadata copy = m;
  m.remove("");
  m.remove("b");
  m.remove("c");
  m.remove("a");
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
  EXPECT_EQ(copy.size(), 4u);

  // Appending to an empty one takes the other's entries; to a full one adds
  // them behind its own. Either way the other is left empty.
  Metadata tail;
  tail.add("t", long_value);
  Metadata head;
  head.append(Metadata(tail));
  EXPECT_EQ(head.entries(), (Entries{{"t", long_value}}));
  Metadata moved = tail;
  copy.append(std::move(moved));
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(copy.size(), 5u);
  EXPECT_EQ(copy.get("t"), long_value);
  std::vector<std::string> names;
  for (const auto [name, value] : copy) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "b", "c", "a", "t"}));
}

// A connection's memory hands out blocks of its kept sizes and of any size
// past them: a block grown or shrunk keeps its bytes, wherever it moves.
TEST(ConnectionMemory, BlocksKeepTheirBytesAcrossSizes) {
  using detail::ConnectionMemory;
  struct Step {
    std::size_t from;
    std::size_t to;
  };
  const Step steps[] = {{1, 64}, {10, 65}, {64, 300}, {500, 4'096}, {4'000, 4'097}, {3'000, 50'000},
                        {50'000, 70'000}, {70'000, 100}, {2'000, 8}, {0, 16}};
  ConnectionMemory memory;
  std::vector<void*> live;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.from << " -> " << step.to);
    auto* block = static_cast<std::uint8_t*>(memory.allocate(step.from));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    for (std::size_t i = 0; i < step.from; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + step.from);
    auto* moved = static_cast<std::uint8_t*>(memory.reallocate(block, step.to));
    ASSERT_NE(moved, nullptr);
    const std::size_t kept = std::min(step.from, step.to);
    for (std::size_t i = 0; i < kept; ++i) {
      ASSERT_EQ(moved[i], static_cast<std::uint8_t>(i * 7 + step.from)) << "byte " << i;
    }
    // The whole new size is writable (the sanitizer sees any overrun).
    std::fill(moved, moved + step.to, std::uint8_t{0xAB});
    live.push_back(moved);
    // Every other block goes back to be kept, so later steps take kept ones.
    if (live.size() % 2 == 0) {
      memory.release(live.front());
      live.erase(live.begin());
    }
  }
  for (void* block : live) memory.release(block);
  memory.release(nullptr);
  void* fresh = memory.reallocate(nullptr, 32);  // a new block
  EXPECT_NE(fresh, nullptr);
  memory.release(fresh);
}

}  // namespace grpc_frame_test
