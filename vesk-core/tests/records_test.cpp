// Repository records: their exact compact bytes and the strict JSON family.

#include "vesk-core/records.hpp"

#include <gtest/gtest.h>

#include "vesk-core/rpc/transfer_responses.hpp"

#include <string>
#include <vector>

namespace records_test {

using namespace vesk_core;
using Bytes = std::vector<std::uint8_t>;

// Every byte of the hash is the same, so a test can give each hash field its own value and a swap
// of two fields shows up in the encoded bytes.
vesk_core::hash::Blake3Hash filled(std::uint8_t b) {
  vesk_core::hash::Blake3Hash h;
  h.bytes.fill(b);
  return h;
}

// Joins the parts in the given order with nothing between them, so counts and lengths have to be
// spelled out by the caller as parts of their own.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The round parentheses matter: Bytes(32, b) is 32 copies of b, whereas Bytes{32, b} would be a
// two-byte vector.
Bytes hash_bytes(std::uint8_t b) { return Bytes(32, b); }

// Yields "[0,0,...,0]" with 32 zeros and no spaces, the exact form the writer is expected to
// produce for a zero hash. The manifest reader test also cuts it with substr(1) and substr(2), so
// the text has to keep starting with "[0,".
std::string zeros_json() {
  std::string s = "[";
  for (int i = 0; i < 32; ++i) s += i ? ",0" : "0";
  return s + "]";
}

// Returns only the message part of the error, not the full to_string() text. Success gives "<ok>",
// so a case that was expected to fail but parsed shows up as a plain string mismatch.
template <class T>
std::string json_error(std::string_view text) {
  auto r = codec::read_json<T>(text);
  return r ? "<ok>" : r.error().message;
}

TEST(RecordsCompact, ManifestLayouts) {
  // 35 bytes: variant index 0, total size 0, the 32 hash bytes and a chunk count of 0. The two
  // leading zeros are different fields that happen to look alike.
  const vesk_core::records::FileManifest empty_flat{vesk_core::records::FileManifest::Flat{}};
  EXPECT_EQ(codec::to_compact(empty_flat), cat({{0x00, 0x00}, hash_bytes(0), {0x00}}));

  // A 5-byte file of one chunk: 69 bytes.
  const vesk_core::records::FileManifest one_chunk{vesk_core::records::FileManifest::Flat{5, filled(0xAA), {vesk_core::records::ChunkDescriptor{filled(0xBB), 0, 5}}}};
  const Bytes expected = cat({{0x00, 0x05}, hash_bytes(0xAA), {0x01}, hash_bytes(0xBB), {0x00, 0x05}});
  EXPECT_EQ(expected.size(), 69u);
  EXPECT_EQ(codec::to_compact(one_chunk), expected);

  // Small integers take a single byte, but 70000 is 0x00011170 and is written as the marker FC
  // followed by four little-endian bytes, 70 11 01 00. The slice starts at offset 1 to step over
  // the variant index and covers marker and value, five bytes in all.
  const vesk_core::records::FileManifest large{vesk_core::records::FileManifest::Flat{70000, filled(0), {}}};
  const Bytes large_bytes = codec::to_compact(large);
  EXPECT_EQ(Bytes(large_bytes.begin() + 1, large_bytes.begin() + 6), (Bytes{0xFC, 0x70, 0x11, 0x01, 0x00}));

  // TwoLevel has the same layout as Flat up to the list, so only the leading index 1 tells the two
  // apart. The 9 shows that the total size is stored as given, even when the list is empty.
  const vesk_core::records::FileManifest empty_two{vesk_core::records::FileManifest::TwoLevel{9, filled(1), {}}};
  const Bytes two_bytes = cat({{0x01, 0x09}, hash_bytes(1), {0x00}});
  EXPECT_EQ(codec::to_compact(empty_two), two_bytes);
  EXPECT_EQ(codec::decode_compact<vesk_core::records::FileManifest>(two_bytes).value().value, empty_two);

  // The two leaves put 70000 in different fields and leave the second one's last two at 0, so both
  // the wide and the one-byte integer forms are read back in the middle of a list. A reader that
  // took the wrong width once would misread everything after it.
  const vesk_core::records::FileManifest two{vesk_core::records::FileManifest::TwoLevel{
      70000, filled(2), {vesk_core::records::ChunkTreeLeafRef{filled(3), 0, 70000, 2}, vesk_core::records::ChunkTreeLeafRef{filled(4), 70000, 0, 0}}}};
  auto back = codec::decode_compact<vesk_core::records::FileManifest>(codec::to_compact(two));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->value, two);
  EXPECT_TRUE(back->value.is_two_level());
  // total_size() has to answer for whichever alternative is held, not just for Flat.
  EXPECT_EQ(back->value.total_size(), 70000u);
}

TEST(RecordsCompact, NodeKindLockPolicyAndEviction) {
  // Traced: index 0, the hash, 300 as marker FB plus 2C 01, executable as 01, then 01 for a
  // present eviction record. Inside that record, "cold" has length 4, the signed -1 is
  // zigzag-mapped to 01, and the 10 is written plainly as 0A, where zigzag would have given 14.
  const vesk_core::records::NodeKind file{vesk_core::records::NodeKind::File{filled(7), 300, true,
                                     vesk_core::records::EvictionMetadata{"cold", -1, 10, filled(8)}}};
  const Bytes file_bytes = cat({{0x00}, hash_bytes(7), {0xFB, 0x2C, 0x01, 0x01, 0x01},
                                {0x04, 'c', 'o', 'l', 'd', 0x01, 0x0A}, hash_bytes(8)});
  EXPECT_EQ(codec::to_compact(file), file_bytes);
  EXPECT_EQ(codec::decode_compact<vesk_core::records::NodeKind>(file_bytes).value().value, file);

  // A default NodeKind is a File. Its last three zeros are the logical size, the executable flag
  // and the marker for an absent eviction record, after which nothing more is written.
  EXPECT_EQ(codec::to_compact(vesk_core::records::NodeKind{}), cat({{0x00}, hash_bytes(0), {0x00, 0x00, 0x00}}));
  EXPECT_EQ(codec::to_compact(vesk_core::records::NodeKind{vesk_core::records::NodeKind::Directory{filled(5)}}), cat({{0x01}, hash_bytes(5)}));
  EXPECT_EQ(codec::to_compact(vesk_core::records::NodeKind{vesk_core::records::NodeKind::Symlink{"a/b"}}), (Bytes{0x02, 0x03, 'a', '/', 'b'}));

  // A unit enum is just its variant index, so the bytes depend on the order of the policies.
  // Moving Auto from 2 or Required from 3 would change the meaning of records already encoded.
  EXPECT_EQ(codec::to_compact(vesk_core::records::LockPolicy::Auto), Bytes{0x02});
  EXPECT_EQ(codec::decode_compact<vesk_core::records::LockPolicy>(Bytes{0x03}).value().value, vesk_core::records::LockPolicy::Required);
}

// Each instantiation has the same signature whatever T is, which lets the table below hold
// decoders for different record types as plain function pointers.
template <class T>
std::string compact_error(const Bytes& b) {
  auto r = codec::decode_compact<T>(b);
  return r ? "<ok>" : r.error().message;
}

TEST(RecordsCompact, VariantIndexOutOfRange) {
  struct Case {
    std::string (*decode)(const Bytes&);
    Bytes input;
    const char* message;
  };
  // Each input is the first index past the last variant, and it is the only byte. The index
  // therefore has to be refused before the body is read; otherwise the error would be about
  // missing input instead.
  const Case cases[] = {
      {compact_error<vesk_core::records::FileManifest>, {0x02}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {compact_error<vesk_core::records::NodeKind>, {0x03}, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {compact_error<vesk_core::records::LockPolicy>, {0x04}, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message);
}

TEST(RecordsCompact, ChunkFieldWidths) {
  // uncompressed_len is a u32: FD is refused; logical_offset is a u64: FE is refused.
  const Bytes u32_too_wide = cat({hash_bytes(0), {0x00, 0xFD, 1, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(codec::decode_compact<vesk_core::records::ChunkDescriptor>(u32_too_wide).error(),
            vesk_core::codec::CompactDecodeError::invalid_integer_type(codec::IntegerKind::U32, codec::IntegerKind::U64));
  // The sixteen bytes after FE are all zero, again a value that would fit. The trailing 00 stands
  // for the uncompressed length and is not reached.
  const Bytes u64_too_wide = cat({hash_bytes(0), {0xFE}, Bytes(16, 0), {0x00}});
  EXPECT_EQ(codec::decode_compact<vesk_core::records::ChunkDescriptor>(u64_too_wide).error(),
            vesk_core::codec::CompactDecodeError::invalid_integer_type(codec::IntegerKind::U64, codec::IntegerKind::U128));
  // The input ends right after the hash, and the next integer needs at least its first byte, hence
  // the reported shortage of 1.
  EXPECT_EQ(codec::decode_compact<vesk_core::records::ChunkDescriptor>(hash_bytes(0)).error(), vesk_core::codec::CompactDecodeError::unexpected_end(1));
}

TEST(RecordsCompact, SwarmWireFrame) {
  const vesk_core::records::SwarmWireFrame frame{1, filled(9), 1, 70000, {1, 2, 3}};
  // The fields follow each other without names or padding: 1, the hash, 1, then 70000 in its
  // five-byte form, and last the payload with its count of 3 in front. Reordering the struct's
  // fields in the codec would change this frame for every peer.
  const Bytes bytes = cat({{0x01}, hash_bytes(9), {0x01, 0xFC, 0x70, 0x11, 0x01, 0x00, 0x03, 1, 2, 3}});
  EXPECT_EQ(codec::to_compact(frame), bytes);
  EXPECT_EQ(codec::decode_compact<vesk_core::records::SwarmWireFrame>(bytes).value().value, frame);
  auto json = codec::to_json(frame);
  EXPECT_EQ(codec::read_json<vesk_core::records::SwarmWireFrame>(json).value(), frame);
  // The array form needs one element per field, so [1] stops after the first of five.
  EXPECT_EQ(json_error<vesk_core::records::SwarmWireFrame>("[1]"), "invalid length 1, expected struct SwarmWireFrame with 5 elements");
}

// The request a client sends a peer: the ticket's digest is a bare 32-byte
// hash, the lists are counted.
TEST(RecordsCompact, PeerChunkRequest) {
  const records::PeerChunkRequest request{{"r", "u", 0, filled(0), {}}, {filled(0xA1)}, {filled(0xB2)}};
  // The ticket is written inline with no length of its own. In {0x00, 0x01} the first byte is the
  // empty signature's count and closes the ticket, while the second is already the count of the
  // first hash list. The sum is 5 + 32 + 2 + 32 + 1 + 32 = 104.
  const Bytes bytes = cat({{0x01, 'r', 0x01, 'u', 0x00}, hash_bytes(0), {0x00, 0x01}, hash_bytes(0xA1), {0x01},
                           hash_bytes(0xB2)});
  ASSERT_EQ(bytes.size(), 104u);
  EXPECT_EQ(codec::to_compact(request), bytes);
  EXPECT_EQ(codec::decode_compact<records::PeerChunkRequest>(bytes).value().value, request);
  // A negative expiry is zigzag-mapped; the signature is a counted byte string.
  const records::SwarmTicket ticket{"", "", -1, filled(7), {9, 8}};
  EXPECT_EQ(codec::to_compact(ticket), cat({{0x00, 0x00, 0x01}, hash_bytes(7), {0x02, 9, 8}}));
}

TEST(RecordsSwarmTicket, FromWireNeedsA32ByteDigest) {
  // Empty, one short and one over: the wire digest is a byte string of any length while the record
  // holds exactly 32 bytes, so the conversion has to check the length and neither pad nor cut it.
  for (const std::size_t size : {0u, 31u, 33u}) {
    rpc::SwarmDownloadTicket wire;
    wire.chunks_digest = pb::Bytes::copy_of(Bytes(size, 1));
    auto r = records::SwarmTicket::from_wire(wire);
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().to_string(), "Invalid argument: SwarmDownloadTicket chunks_digest must be 32 bytes");
  }
  // With a digest of the right length the other fields carry over unchanged, including a negative
  // expiry, which is not judged here.
  rpc::SwarmDownloadTicket wire{"repo", "ann", -5, pb::Bytes::copy_of(hash_bytes(3)), pb::Bytes::copy_of(Bytes{4, 5})};
  auto r = records::SwarmTicket::from_wire(wire);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (records::SwarmTicket{"repo", "ann", -5, filled(3), {4, 5}}));
}

TEST(RecordsJson, ManifestWrittenExternallyTagged) {
  const vesk_core::records::FileManifest m{vesk_core::records::FileManifest::Flat{}};
  // The variant name is the single key of an outer object. Fields come in declaration order
  // without spaces, and the hash is an array of numbers rather than hex text; the comparison is on
  // the whole string, so all of that is fixed.
  const std::string expected = R"({"Flat":{"total_size":0,"whole_file_blake3":)" + zeros_json() + R"(,"chunks":[]}})";
  EXPECT_EQ(codec::to_json(m), expected);
  EXPECT_EQ(codec::to_json(vesk_core::records::LockPolicy::Advisory), "\"Advisory\"");
}

TEST(RecordsJson, ManifestReaderAcceptsAndRefuses) {
  const std::string z = zeros_json();
  const vesk_core::records::FileManifest empty{vesk_core::records::FileManifest::Flat{}};
  struct Case {
    std::string text;
    const char* error;
  };
  // One element short of a hash. It is built apart from zeros_json() because that helper always
  // writes 32.
  std::string hash31 = "[";
  for (int i = 0; i < 31; ++i) hash31 += i ? ",0" : "0";
  hash31 += "]";
  // Fields may come in any order, unknown ones are skipped with their whole value, and a plain
  // array stands for the fields by position. The hash rows reuse z: "[256" plus z.substr(2)
  // replaces the first zero and keeps 32 elements, while "[0," plus z.substr(1) makes 33. Too few
  // elements give a length error, but too many give "trailing characters", because the reader
  // stops after the 32nd and finds more.
  const Case cases[] = {
      {R"({"Flat":{"total_size":0,"whole_file_blake3":)" + z + R"(,"chunks":[]}})", "<ok>"},
      {R"({"Flat":{"chunks":[],"whole_file_blake3":)" + z + R"(,"total_size":0}})", "<ok>"},
      {R"({"Flat":{"total_size":0,"extra":{"x":[1]},"whole_file_blake3":)" + z + R"(,"chunks":[]}})", "<ok>"},
      {R"( { "Flat" : [ 0 , )" + z + R"( , [ ] ] } )", "<ok>"},
      {R"({"Flat":{"total_size":0,"total_size":0,"whole_file_blake3":)" + z + R"(,"chunks":[]}})",
       "duplicate field `total_size`"},
      {R"({"Flat":{"total_size":0,"whole_file_blake3":)" + z + "}}", "missing field `chunks`"},
      {R"({"Flat":[0,)" + z + "]}", "invalid length 2, expected struct variant FileManifest::Flat with 3 elements"},
      {R"({"Flat":{"total_size":0,"whole_file_blake3":)" + z + R"(,"chunks":[]},"TwoLevel":{}})",
       "invalid type: map with more than one key, expected enum FileManifest"},
      {R"("Flat")", "invalid type: unit variant, expected struct variant"},
      {R"({"Deep":{}})", "unknown variant `Deep`, expected `Flat` or `TwoLevel`"},
      {R"({"Flat":"x"})", "invalid type: string \"x\", expected struct variant FileManifest::Flat"},
      {R"({"Flat":{"total_size":0,"whole_file_blake3":)" + hash31 + R"(,"chunks":[]}})",
       "invalid length 31, expected an array of length 32"},
      {R"({"Flat":{"total_size":0,"whole_file_blake3":[256)" + z.substr(2) + R"(,"chunks":[]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"Flat":{"total_size":0,"whole_file_blake3":"00ff","chunks":[]}})",
       "invalid type: string \"00ff\", expected an array of length 32"},
      {R"({"Flat":{"total_size":0,"whole_file_blake3":[0,)" + z.substr(1) + R"(,"chunks":[]}})",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = codec::read_json<vesk_core::records::FileManifest>(c.text);
    // c.error is a const char*, so it is wrapped in a std::string first; comparing it directly
    // with the literal would compare addresses.
    if (std::string(c.error) == "<ok>") {
      // The streamed part is evaluated only when the assertion fails, so r.error() is not touched
      // on a successful result.
      ASSERT_TRUE(r.has_value()) << c.text << "\n" << r.error().to_string();
      EXPECT_EQ(*r, empty);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(RecordsJson, NodeKindEvictionIsTheOneOptionalField) {
  const std::string z = zeros_json();
  // The text leaves the eviction record out, which reads as absent. Writing it back gives an
  // explicit null, so reading and writing does not reproduce a text that omitted the field.
  auto kind = codec::read_json<vesk_core::records::NodeKind>(R"({"File":{"manifest_hash":)" + z +
                                         R"(,"logical_size":4,"executable":true}})");
  ASSERT_TRUE(kind.has_value()) << kind.error().to_string();
  const auto& file = std::get<vesk_core::records::NodeKind::File>(kind->value);
  EXPECT_FALSE(file.evicted_by_retention.has_value());
  EXPECT_EQ(codec::to_json(*kind), R"({"File":{"manifest_hash":)" + z +
                                       R"(,"logical_size":4,"executable":true,"evicted_by_retention":null}})");
  EXPECT_EQ(json_error<vesk_core::records::NodeKind>(R"({"File":{"manifest_hash":)" + z + R"(,"executable":true}})"),
            "missing field `logical_size`");
  // The positional form has the same asymmetry as the hash arrays: one element too many is
  // trailing input, none at all is a length error.
  EXPECT_EQ(json_error<vesk_core::records::NodeKind>(R"({"Symlink":["a","b"]})"), "trailing characters");
  EXPECT_EQ(json_error<vesk_core::records::NodeKind>(R"({"Directory":[]})"),
            "invalid length 0, expected struct variant NodeKind::Directory with 1 element");

  // The quote inside the text makes the writer escape it and the reader undo that. In JSON the
  // timestamp stays a plain -1; the zigzag mapping belongs to the compact form only.
  const vesk_core::records::NodeKind evicted{vesk_core::records::NodeKind::File{filled(1), 2, false, vesk_core::records::EvictionMetadata{"r\"1", -1, 3, filled(2)}}};
  const std::string text = codec::to_json(evicted);
  EXPECT_NE(text.find(R"("evicted_at_timestamp":-1)"), std::string::npos);
  EXPECT_EQ(codec::read_json<vesk_core::records::NodeKind>(text).value(), evicted);
  EXPECT_EQ(codec::to_json(codec::read_json<vesk_core::records::NodeKind>(text).value()), text);
}

TEST(RecordsJson, LockPolicyForms) {
  EXPECT_EQ(codec::read_json<vesk_core::records::LockPolicy>(R"("Auto")").value(), vesk_core::records::LockPolicy::Auto);
  // A unit variant may also come as an object whose value is null. Any other value is refused, as
  // the integer 1 shows below.
  EXPECT_EQ(codec::read_json<vesk_core::records::LockPolicy>(R"({"Auto":null})").value(), vesk_core::records::LockPolicy::Auto);
  EXPECT_EQ(json_error<vesk_core::records::LockPolicy>(R"("Sometimes")"),
            "unknown variant `Sometimes`, expected one of `None`, `Advisory`, `Auto`, `Required`");
  EXPECT_EQ(json_error<vesk_core::records::LockPolicy>(R"({"Auto":1})"), "invalid type: integer `1`, expected unit");
  // Variant indexes are not accepted in JSON, although 2 is how the compact form writes Auto.
  EXPECT_EQ(json_error<vesk_core::records::LockPolicy>(R"(2)"), "invalid type: integer `2`, expected enum LockPolicy");
}

TEST(RecordsJson, ChunkDescriptorRangesAndTypes) {
  const std::string z = zeros_json();
  // 4294967296 is 2^32, the first value that no longer fits a u32. It has to be an error and not
  // wrap around to 0.
  EXPECT_EQ(json_error<vesk_core::records::ChunkDescriptor>(R"({"chunk_hash":)" + z + R"(,"logical_offset":0,"uncompressed_len":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_error<vesk_core::records::ChunkDescriptor>(R"({"chunk_hash":)" + z + R"(,"logical_offset":-1,"uncompressed_len":1})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json_error<vesk_core::records::ChunkDescriptor>("[]"), "invalid length 0, expected struct ChunkDescriptor with 3 elements");
  EXPECT_EQ(json_error<vesk_core::records::ChunkDescriptor>("null"), "invalid type: null, expected struct ChunkDescriptor");
  // An empty object is judged by field name and an empty array by length, so the same lack of data
  // gives two different messages.
  EXPECT_EQ(json_error<vesk_core::records::ChunkTreeLeaf>("{}"), "missing field `chunks`");
  EXPECT_EQ(json_error<vesk_core::records::ChunkTreeLeaf>("[]"), "invalid length 0, expected struct ChunkTreeLeaf with 1 element");
  EXPECT_EQ(json_error<vesk_core::records::ChunkTreeLeafRef>("[]"), "invalid length 0, expected struct ChunkTreeLeafRef with 4 elements");
  EXPECT_EQ(json_error<vesk_core::records::EvictionMetadata>("[]"), "invalid length 0, expected struct EvictionMetadata with 4 elements");
  EXPECT_EQ(codec::expecting<vesk_core::records::EvictionMetadata>(), "struct EvictionMetadata");
}

TEST(RecordsJson, RoundTripsAreByteIdentical) {
  // 123456789012 lies above 2^32, so a size or offset squeezed through 32 bits would not survive.
  // The hash bytes 0x7F and 0xFF come out as 127 and 255.
  const vesk_core::records::FileManifest two{vesk_core::records::FileManifest::TwoLevel{
      123456789012ull, filled(0x7F), {vesk_core::records::ChunkTreeLeafRef{filled(0xFF), 0, 123456789012ull, 4096}}}};
  const std::string text = codec::to_json(two);
  auto back = codec::read_json<vesk_core::records::FileManifest>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, two);
  EXPECT_EQ(codec::to_json(*back), text);
  // The byte-buffer writer has to give the same text as to_json; here it starts from an empty
  // buffer.
  std::vector<std::uint8_t> buf;
  codec::write_json(two, buf);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), text);
}

}  // namespace records_test
