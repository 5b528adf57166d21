// Rules of the message codec that the protocol messages share, shown on small
// test messages: presence, merging, packed lists, nesting depth and shared bytes.

#include <gtest/gtest.h>

#include "vesk-testing/bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace pb_codec_test {

using namespace vesk_core;
using Buffer = std::vector<std::uint8_t>;

using vesk_testing::hex;

// The fixed underlying type lets the enum hold any 32-bit value, so a number without an
// enumerator, such as -3 below, can be kept and written back.
enum class Colour : std::int32_t { Unset = 0, Red = 1 };

// The names given to pb_fields are the ones that error texts show, as in 'Leaf.list', so renaming
// one here changes the expected messages below.
struct Leaf {
  std::int32_t a = 0;
  std::vector<std::uint64_t> list{};
  static constexpr auto pb_fields() {
    return pb::message<Leaf>("Leaf", pb::field(1, "a", &Leaf::a), pb::field(2, "list", &Leaf::list));
  }
  VESK_PB_MESSAGE(Leaf)
};

struct Holder {
  // The optional tells an absent message from one that is present but empty; the round trip below
  // depends on that difference.
  std::optional<Leaf> leaf{};
  std::vector<Leaf> leaves{};
  std::optional<std::int64_t> when{};
  Colour colour = Colour::Unset;
  pb::Bytes blob{};
  static constexpr auto pb_fields() {
    return pb::message<Holder>("Holder",
        pb::field(1, "leaf", &Holder::leaf),
        pb::field(2, "leaves", &Holder::leaves),
        pb::field(3, "when", &Holder::when),
        pb::field(4, "colour", &Holder::colour),
        pb::field(5, "blob", &Holder::blob));
  }
  VESK_PB_MESSAGE(Holder)
};

// A message that can nest itself, to reach the depth limit.
struct Node {
  // A vector may be declared with the still incomplete Node as its element; an optional or a plain
  // member of the same type could not.
  std::vector<Node> children{};
  std::uint32_t tag = 0;
  static constexpr auto pb_fields() {
    return pb::message<Node>("Node", pb::field(1, "children", &Node::children),
                             pb::field(2, "tag", &Node::tag));
  }
  VESK_PB_MESSAGE(Node)
};

// Builds from the inside out, wrapping the previous bytes in one more element of field 1. Depth 0
// gives an empty buffer, depth 1 gives 0A 00 and depth 2 gives 0A 02 0A 00.
Buffer nested_nodes(int depth) {
  // Node{children: [Node{children: [...]}]}, `depth` levels below the top.
  Buffer inner;
  for (int i = 0; i < depth; ++i) {
    Buffer outer{0x0A};
    // Ten bytes hold the longest varint of a 64-bit number; write_varint returns the end of what
    // it wrote, which bounds the insert.
    std::uint8_t len[10];
    outer.insert(outer.end(), len, pb::write_varint(len, inner.size()));
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = std::move(outer);
  }
  return inner;
}

TEST(PbCodec, NestingStopsAtOneHundredLevels) {
  EXPECT_TRUE(Node::decode(nested_nodes(100)));
  const auto deep = Node::decode(nested_nodes(101));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().description(), "recursion limit reached");
  EXPECT_EQ(deep.error().path().size(), 101u);  // one "Node.children" per level passed
}

TEST(PbCodec, ASecondSingularMessageMergesIntoTheFirst) {
  // leaf {a: 1, list: [7]} then leaf {list: [8]}: a stays, lists join.
  const auto h = Holder::decode(hex("0A 04 08 01 10 07 0A 02 10 08"));
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->leaf);
  EXPECT_EQ(h->leaf->a, 1);
  EXPECT_EQ(h->leaf->list, (std::vector<std::uint64_t>{7, 8}));
}

TEST(PbCodec, RepeatedNumbersReadPackedAndUnpackedAlike) {
  // AC 02 is the varint of 300: 0x2C is 44, plus 2 * 128. Key 12 announces a packed run of list,
  // key 10 a single element.
  const Buffer packed = hex("12 03 05 AC 02");
  const Buffer unpacked = hex("10 05 10 AC 02");
  const Buffer mixed = hex("10 05 12 02 AC 02");
  for (const Buffer& bytes : {packed, unpacked, mixed}) {
    const auto leaf = Leaf::decode(bytes);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->list, (std::vector<std::uint64_t>{5, 300}));
  }
  EXPECT_EQ(pb::encode_to_vector(Leaf{.list = {5, 300}}), packed);
}

TEST(PbCodec, PackedRunsAreBoundedByTheirLength) {
  // The first run declares one byte, but its varint needs two. The second declares four with one
  // left, and the third ends inside a varint. Key 15 is field 2 with wire type 5, which a list of
  // varints cannot take.
  const struct {
    Buffer bytes;
    const char* text;
  } cases[] = {
      {hex("12 01 AC 02"), "Leaf.list: delimited length exceeded"},
      {hex("12 04 01"), "Leaf.list: buffer underflow"},
      {hex("12 01 80"), "Leaf.list: invalid varint"},
      {hex("15 00 00 00 00"), "Leaf.list: invalid wire type: ThirtyTwoBit (expected Varint)"},
  };
  for (const auto& c : cases) {
    const auto leaf = Leaf::decode(c.bytes);
    ASSERT_FALSE(leaf);
    EXPECT_EQ(leaf.error().to_string(), std::string("failed to decode Protobuf message: ") + c.text);
  }
}

TEST(PbCodec, PresenceAndSignedValuesSurviveARoundTrip) {
  // A negative number is widened to 64 bits and takes ten varint bytes, so the first list entry is
  // 11 bytes long with its key: the 0B in the expected bytes.
  const Holder h{.leaf = Leaf{}, .leaves = {Leaf{.a = -5}, Leaf{}}, .when = 0,
                 .colour = static_cast<Colour>(-3), .blob = pb::Bytes::copy_of("z")};
  const Buffer bytes = pb::encode_to_vector(h);
  // leaf set but empty; two list entries; `when` set to 0; negative enum in ten bytes.
  EXPECT_EQ(bytes, hex("0A 00 12 0B 08 FB FF FF FF FF FF FF FF FF 01 12 00 18 00 "
                       "20 FD FF FF FF FF FF FF FF FF 01 2A 01 7A"));
  const auto back = Holder::decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
  EXPECT_EQ(*Holder::decode({}), Holder{});  // absent message and optional stay absent
}

TEST(PbCodec, NestedErrorsNameEachMessageOnTheWayOut) {
  // The three bytes of the list entry are a Leaf whose packed run is the lone byte 80, an
  // unfinished varint. The innermost field comes first in the text.
  const auto h = Holder::decode(hex("12 03 12 01 80"));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(),
            "failed to decode Protobuf message: Leaf.list: Holder.leaves: invalid varint");
}

TEST(PbCodec, BytesShareASharedInputAndCopyAPlainOne) {
  const pb::Bytes frame(hex("2A 03 61 62 63"));
  const auto shared = pb::decode<Holder>(frame);
  ASSERT_TRUE(shared);
  // The blob starts after one key byte and one length byte, so an equal address proves that
  // nothing was copied; the shared owner keeps the frame's memory alive.
  EXPECT_EQ(shared->blob.data(), frame.data() + 2);
  EXPECT_EQ(shared->blob.owner(), frame.owner());

  const Buffer plain = hex("2A 03 61 62 63");
  const auto copied = Holder::decode(plain);
  ASSERT_TRUE(copied);
  // A plain buffer has no owner to share, so the blob must hold its own copy or it would dangle
  // once the buffer is gone.
  EXPECT_NE(copied->blob.data(), plain.data() + 2);
  EXPECT_EQ(copied->blob, shared->blob);
}

TEST(PbCodec, HashesConvertOnlyFromThirtyTwoBytes) {
  EXPECT_TRUE(pb::Bytes(Buffer(32, 1)).to_hash());
  // The empty value and the lengths just below and above 32.
  for (std::size_t n : {0u, 31u, 33u}) {
    const auto hash = pb::Bytes(Buffer(n, 1)).to_hash();
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().to_string(),
              "Invalid argument: Expected 32-byte BLAKE3 hash, got " + std::to_string(n) + " bytes");
  }
}

TEST(PbCodec, FieldTablesDescribeKindAndPresence) {
  const auto infos = pb::field_infos<Holder>();
  ASSERT_EQ(infos.size(), 5u);
  EXPECT_EQ(infos[0].kind, pb::Kind::Message);
  // A single message is labelled Plain although its member is an optional; the Optional label is
  // seen on the number `when`.
  EXPECT_EQ(infos[0].label, pb::Label::Plain);
  EXPECT_EQ(infos[0].type_name, "Leaf");
  EXPECT_EQ(infos[1].label, pb::Label::Repeated);
  EXPECT_EQ(infos[2].label, pb::Label::Optional);
  EXPECT_EQ(infos[2].kind, pb::Kind::Int64);
  EXPECT_EQ(infos[3].kind, pb::Kind::Enum);
  EXPECT_EQ(infos[4].kind, pb::Kind::Bytes);
  // A list of numbers is Packed, whereas the list of messages above is Repeated.
  EXPECT_EQ(pb::field_infos<Leaf>()[1].label, pb::Label::Packed);
}

}  // namespace pb_codec_test
