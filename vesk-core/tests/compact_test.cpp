// Compact binary codec: the integer forms, width rules, bounded reservations
// and error kinds that every stored record and content hash relies on.

#include "vesk-core/codec/compact.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace compact_test {

using namespace vesk_core::codec;
using Bytes = std::vector<std::uint8_t>;
using u128 = unsigned __int128;

// The first value that no longer fits 64 bits, and so the smallest one that needs the FE form.
constexpr u128 kTwo64 = static_cast<u128>(1) << 64;

// Sample record with an integer and a text. Its fields are written in the order describe() lists
// them, without names or a field count: Pair{1, "ab"} becomes 01 02 'a' 'b', where 02 is the
// length of the text.
struct Pair {
  std::uint32_t a = 0;
  std::string b;
  static constexpr auto describe() {
    return record<Pair>("Pair", field("a", &Pair::a), field("b", &Pair::b));
  }
  friend bool operator==(const Pair&, const Pair&) = default;
};

// An alternative without content. It adds no bytes of its own, so a Three that holds it is just
// the index byte 00.
struct Unit1 {
  static constexpr auto describe() { return unit(); }
  friend bool operator==(const Unit1&, const Unit1&) = default;
};
// The position in the variant is the index on the wire: 0 for Unit1, 1 for Pair, 2 for the text.
// Reordering the alternatives would change the stored bytes; the names "A", "B" and "C" do not
// appear in them.
struct Three {
  std::variant<Unit1, Pair, std::string> value;
  static constexpr auto describe() { return tagged_union<Three>("Three", &Three::value, "A", "B", "C"); }
  friend bool operator==(const Three&, const Three&) = default;
};

template <class T>
Bytes enc(const T& v) {
  return to_compact(v);
}

// Keeps the value or the error and drops the consumed count, so a test using this does not notice
// bytes left over after the value. The test of consumed bytes calls decode_compact directly for
// that reason.
template <class T>
CompactResult<T> dec(const Bytes& b) {
  auto r = decode_compact<T>(b);
  if (!r) return std::unexpected(r.error());
  return r->value;
}

// Whether reading `b` as a T saw only the writer's own integer forms.
template <class T>
bool read_canonically(const Bytes& b) {
  CompactReader r(b);
  T value{};
  // The reader gathers the canonical flag while it reads, so the flag is asked for only
  // afterwards. EXPECT is used because a gtest ASSERT cannot return from a function that has a
  // result.
  EXPECT_TRUE(read_compact_into(r, value).has_value());
  return r.canonical();
}

// Values up to 250 are a single byte. Above that a marker names the width of the little-endian
// number behind it: FB for 2 bytes, FC for 4, FD for 8, FE for 16. For example, 70000 is 0x11170
// and becomes FC 70 11 01 00. The cases sit on both sides of each change of form.
TEST(CompactVarint, ShortestFormsByValue) {
  struct Case {
    u128 value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {250, {0xFA}},
      {251, {0xFB, 0xFB, 0x00}},
      {300, {0xFB, 0x2C, 0x01}},
      {65535, {0xFB, 0xFF, 0xFF}},
      {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
      {70000, {0xFC, 0x70, 0x11, 0x01, 0x00}},
      {0xFFFFFFFFu, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
      {static_cast<u128>(1) << 32, {0xFD, 0, 0, 0, 0, 1, 0, 0, 0}},
      {kTwo64 - 1, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kTwo64, {0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The trace shows the low 64 bits only, so the 2^64 case appears as 0.
    SCOPED_TRACE(static_cast<std::uint64_t>(c.value));
    EXPECT_EQ(enc(c.value), c.bytes);
    auto back = dec<u128>(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_TRUE(*back == c.value);
    EXPECT_TRUE(read_canonically<u128>(c.bytes));
    if (c.value < kTwo64) {
      // The form depends on the value only, never on the declared width.
      EXPECT_EQ(enc(static_cast<std::uint64_t>(c.value)), c.bytes);
      auto as64 = dec<std::uint64_t>(c.bytes);
      ASSERT_TRUE(as64.has_value());
      EXPECT_EQ(*as64, static_cast<std::uint64_t>(c.value));
    }
  }
  // The largest value takes the marker and 16 bytes, 17 in total.
  EXPECT_EQ(enc(~static_cast<u128>(0)).size(), 17u);
  EXPECT_EQ(dec<u128>(enc(~static_cast<u128>(0))).value(), ~static_cast<u128>(0));
}

// Signed values are mapped to unsigned ones first, n to 2n and negative n to -2n - 1, so that
// small magnitudes stay short. 125 becomes 250 and still fits one byte, while -126 becomes 251 and
// needs the FB form.
TEST(CompactVarint, ZigzagSignedValues) {
  struct Case {
    std::int64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}}, {-1, {0x01}}, {1, {0x02}}, {-2, {0x03}}, {2, {0x04}},
      {125, {0xFA}}, {-126, {0xFB, 0xFB, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(enc(c.value), c.bytes);
    EXPECT_EQ(dec<std::int64_t>(c.bytes).value(), c.value);
  }
  // The extremes use the whole unsigned range: the minimum maps to 2^64 - 1 and the maximum to
  // 2^64 - 2, so neither may overflow on the way.
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(dec<std::int64_t>(enc(v)).value(), v);
  }
  // The last value, -(2^70), maps to 2^71 - 1, which needs the 16-byte form without being an
  // extreme.
  for (__int128 v : {std::numeric_limits<__int128>::min(), std::numeric_limits<__int128>::max(),
                     -(static_cast<__int128>(1) << 70)}) {
    auto back = dec<__int128>(enc(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == v);
  }
}

TEST(CompactVarint, AcceptsLongerFormsThanNecessary) {
  EXPECT_EQ(dec<std::uint64_t>({0xFB, 0x05, 0x00}).value(), 5u);
  EXPECT_EQ(enc(std::uint64_t{5}), Bytes{0x05});
  EXPECT_EQ(dec<std::uint32_t>({0xFC, 0x05, 0, 0, 0}).value(), 5u);
  // Read, but not as the writer would give them: one byte wider than the
  // value needs is enough.
  const Bytes longer[] = {{0xFB, 0x05, 0x00},
                          {0xFB, 0xFA, 0x00},
                          {0xFC, 0xFF, 0xFF, 0, 0},
                          {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
                          {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}};
  // After the first, each input holds the largest value that the next shorter form can carry, such
  // as 250 behind FB or 65535 behind FC. An off-by-one in the reader's limits would let one of
  // them pass as canonical.
  for (const Bytes& b : longer) {
    SCOPED_TRACE(b.size());
    EXPECT_FALSE(read_canonically<u128>(b));
  }
  // A later integer in the writer's form does not make the record canonical again.
  EXPECT_FALSE(read_canonically<std::vector<std::uint64_t>>({0x02, 0xFB, 0x05, 0x00, 0x01}));
  // The same list, a count of 2 and then 5 and 1, with the 5 in its short form.
  EXPECT_TRUE(read_canonically<std::vector<std::uint64_t>>({0x02, 0x05, 0x01}));
}

// The marker is checked against the field's type, not the value against its range. A longer form
// is accepted only up to the width of the field.
TEST(CompactVarint, MarkerWiderThanFieldIsRefused) {
  // Both inputs carry the value 1, which would fit every field here, so a refusal can come only
  // from the marker.
  const Bytes fd = {0xFD, 1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes fe = {0xFE, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets one table hold
    // readers for different types.
    CompactResult<void> (*read)(const Bytes&);
    Bytes input;
    IntegerKind expected;
    IntegerKind found;
  };
  auto r16 = [](const Bytes& b) -> CompactResult<void> { auto r = dec<std::uint16_t>(b); if (!r) return std::unexpected(r.error()); return {}; };
  auto r32 = [](const Bytes& b) -> CompactResult<void> { auto r = dec<std::uint32_t>(b); if (!r) return std::unexpected(r.error()); return {}; };
  auto r64 = [](const Bytes& b) -> CompactResult<void> { auto r = dec<std::uint64_t>(b); if (!r) return std::unexpected(r.error()); return {}; };
  auto r128 = [](const Bytes& b) -> CompactResult<void> { auto r = dec<u128>(b); if (!r) return std::unexpected(r.error()); return {}; };
  auto ri64 = [](const Bytes& b) -> CompactResult<void> { auto r = dec<std::int64_t>(b); if (!r) return std::unexpected(r.error()); return {}; };
  auto rstr = [](const Bytes& b) -> CompactResult<void> { auto r = dec<std::string>(b); if (!r) return std::unexpected(r.error()); return {}; };
  // The error names the field's own kind, so the same FE marker is reported as U128 for a u64 but
  // as I128 for an i64, and a text length counts as Usize. FF is refused by itself: no bytes
  // follow it here, yet the error is not a missing-bytes one.
  const Case cases[] = {
      {"u16 FC", r16, {0xFC, 1, 0, 0, 0}, IntegerKind::U16, IntegerKind::U32},
      {"u32 FD", r32, fd, IntegerKind::U32, IntegerKind::U64},
      {"u32 FE", r32, fe, IntegerKind::U32, IntegerKind::U128},
      {"u64 FE", r64, fe, IntegerKind::U64, IntegerKind::U128},
      {"i64 FE", ri64, fe, IntegerKind::I64, IntegerKind::I128},
      {"length FE", rstr, fe, IntegerKind::Usize, IntegerKind::U128},
      {"u32 FF", r32, {0xFF}, IntegerKind::U32, IntegerKind::Reserved},
      {"u64 FF", r64, {0xFF}, IntegerKind::U64, IntegerKind::Reserved},
      {"u128 FF", r128, {0xFF}, IntegerKind::U128, IntegerKind::Reserved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.read(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CompactDecodeError::invalid_integer_type(c.expected, c.found)) << r.error().to_string();
  }
  // The same FD bytes are a valid u64.
  EXPECT_EQ(dec<std::uint64_t>(fd).value(), 1u);
  EXPECT_EQ(dec<u128>(fe).value(), 1u);
}

// The reported number is what the failing read still lacked, not what the whole value would need.
TEST(CompactReader, TruncatedInputReportsMissingBytes) {
  // FC announces 4 bytes, 2 are there.
  EXPECT_EQ(dec<std::uint32_t>({0xFC, 1, 2}).error(), CompactDecodeError::unexpected_end(2));
  EXPECT_EQ(dec<std::uint64_t>({}).error(), CompactDecodeError::unexpected_end(1));
  // The reader stops at the first byte of the first field, so the count is 1 even though a Pair
  // takes at least two bytes.
  EXPECT_EQ(dec<Pair>({}).error(), CompactDecodeError::unexpected_end(1));
  EXPECT_EQ(dec<bool>({}).error(), CompactDecodeError::unexpected_end(1));
  // A text announcing 10 bytes with 4 left names the 6 missing.
  EXPECT_EQ(dec<std::string>({10, 'a', 'b', 'c', 'd'}).error(), CompactDecodeError::unexpected_end(6));
  EXPECT_EQ(dec<std::vector<std::uint8_t>>({3, 1}).error(), CompactDecodeError::unexpected_end(2));
  // Fixed arrays are read element by element.
  EXPECT_EQ((dec<std::array<std::uint8_t, 32>>(Bytes(31, 0)).error()), CompactDecodeError::unexpected_end(1));
}

TEST(CompactReader, HugeLengthFailsWithoutAllocating) {
  // Length 2^40 in a 20-byte buffer: refused before any storage is reserved
  // (an attempt to reserve a terabyte would abort under the sanitizers).
  Bytes text = {0xFD, 0, 0, 0, 0, 0, 1, 0, 0};
  // The length takes 9 of the 20 bytes and leaves 11 of text, which is where the 11 subtracted
  // below comes from.
  text.resize(20, 'x');
  auto r = dec<std::string>(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CompactDecodeError::Kind::UnexpectedEnd);
  EXPECT_EQ(r.error().additional, (std::uint64_t{1} << 40) - 11);

  // A sequence count of 2^40 followed by two elements: both decode, then the
  // input ends; the reservation stayed within 1 MiB.
  Bytes seq = {0xFD, 0, 0, 0, 0, 0, 1, 0, 0};
  for (int i = 0; i < 2; ++i) {
    auto e = enc(Pair{7, "ab"});
    seq.insert(seq.end(), e.begin(), e.end());
  }
  CompactReader reader(seq);
  // Reading into a vector owned by the test keeps the elements decoded before the failure; dec
  // would return only the error.
  std::vector<Pair> out;
  auto res = read_compact_into(reader, out);
  ASSERT_FALSE(res.has_value());
  // The third Pair finds no byte for its first integer, so one byte is missing, not the rest of
  // the announced sequence.
  EXPECT_EQ(res.error(), CompactDecodeError::unexpected_end(1));
  EXPECT_EQ(out.size(), 2u);
  // The capacity is what shows that the announced count was not trusted for the reservation; the
  // size alone would not reveal it.
  EXPECT_LE(out.capacity() * sizeof(Pair), std::size_t{1} << 20);
}

// Each kind of malformed input has its own error, with the offending value or position inside it.
TEST(CompactReader, BoolOptionVariantAndUtf8Errors) {
  EXPECT_EQ(dec<bool>({2}).error(), CompactDecodeError::invalid_boolean_value(2));
  // The presence byte of an optional may be 0 or 1 only, and the error carries that range together
  // with the 2 it found.
  EXPECT_EQ(dec<std::optional<std::uint8_t>>({2}).error(),
            CompactDecodeError::unexpected_variant("Option<T>", 0, 1, 2));
  auto v = dec<Three>({3});
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().kind, CompactDecodeError::Kind::Message);
  EXPECT_EQ(v.error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A variant index is a u32: FD is refused before the range test.
  EXPECT_EQ(dec<Three>({0xFD, 0, 0, 0, 0, 0, 0, 0, 0}).error(),
            CompactDecodeError::invalid_integer_type(IntegerKind::U32, IntegerKind::U64));
  // C3 opens a two-byte character, but 28 cannot continue it: one valid byte, then a bad sequence
  // of length 1.
  EXPECT_EQ(dec<std::string>({3, 'a', 0xC3, 0x28}).error(), CompactDecodeError::utf8(1, 1));
  // E2 opens a three-byte character and the text ends there. The sequence is incomplete rather
  // than wrong, so there is no error length.
  EXPECT_EQ(dec<std::string>({2, 'a', 0xE2}).error(), CompactDecodeError::utf8(1, std::nullopt));
}

TEST(CompactCodec, ValuesRoundTripInDeclarationOrder) {
  EXPECT_EQ(enc(true), Bytes{0x01});
  EXPECT_EQ(enc(std::optional<std::uint64_t>{}), Bytes{0x00});
  // One presence byte, then the value in its usual form: 300 is 0x012C, hence FB 2C 01.
  EXPECT_EQ(enc(std::optional<std::uint64_t>{300}), (Bytes{0x01, 0xFB, 0x2C, 0x01}));
  EXPECT_EQ(enc(std::string("abc")), (Bytes{0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(enc(std::vector<Pair>{}), Bytes{0x00});
  EXPECT_EQ(enc(std::uint8_t{0xFF}), Bytes{0xFF});  // a u8 is one raw byte, markers do not apply
  EXPECT_EQ(dec<std::uint8_t>({0xFF}).value(), 0xFF);
  EXPECT_EQ(enc(Pair{251, "x"}), (Bytes{0xFB, 0xFB, 0x00, 0x01, 'x'}));

  const Three values[] = {Three{Unit1{}}, Three{Pair{1, "q"}}, Three{std::string("s")}};
  // In the second entry the three 01 bytes are the variant index, the field a and the length of
  // "q".
  const Bytes expected[] = {{0x00}, {0x01, 0x01, 0x01, 'q'}, {0x02, 0x01, 's'}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(enc(values[i]), expected[i]);
    EXPECT_EQ(dec<Three>(expected[i]).value(), values[i]);
  }
}

TEST(CompactCodec, MapsInKeyOrderAndLaterDuplicateWins) {
  std::map<std::string, std::vector<std::uint8_t>> m;
  // Inserted in reverse, so that the expected bytes show key order and not insertion order.
  m["b"] = {};
  m["a"] = {9};
  EXPECT_EQ(enc(m), (Bytes{0x02, 0x01, 'a', 0x01, 0x09, 0x01, 'b', 0x00}));
  // Two entries with the same key "k", the first holding the byte 1 and the second the byte 2. The
  // repeat is not an error: one entry remains, with the later value.
  const Bytes dup = {0x02, 0x01, 'k', 0x01, 0x01, 0x01, 'k', 0x01, 0x02};
  auto back = dec<std::map<std::string, std::vector<std::uint8_t>>>(dup);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->at("k"), Bytes{0x02});
}

TEST(CompactCodec, EncodeAppendsAndDecodeReportsConsumed) {
  Bytes buf = {0xAA};
  // The result counts the bytes added, 4, and not the buffer's new size of 5. What was already in
  // the buffer stays in front.
  EXPECT_EQ(encode_compact(Pair{1, "ab"}, buf), 4u);
  EXPECT_EQ(buf, (Bytes{0xAA, 0x01, 0x02, 'a', 'b'}));
  Bytes with_tail = {0x01, 0x02, 'a', 'b', 0x99, 0x98};
  auto r = decode_compact<Pair>(with_tail);
  ASSERT_TRUE(r.has_value());
  // Bytes after the value are not an error. The count of 4 tells the caller where the two
  // remaining bytes begin.
  EXPECT_EQ(r->consumed, 4u);
  EXPECT_EQ(r->value, (Pair{1, "ab"}));
}

// The texts are compared whole, so any change in spacing, field names or quoting fails here.
TEST(CompactDecodeError, DebugTextsNameKindAndFields) {
  struct Case {
    CompactDecodeError error;
    const char* text;
  };
  const Case cases[] = {
      {CompactDecodeError::unexpected_end(1), "UnexpectedEnd { additional: 1 }"},
      {CompactDecodeError::invalid_integer_type(IntegerKind::U32, IntegerKind::U64),
       "InvalidIntegerType { expected: U32, found: U64 }"},
      {CompactDecodeError::invalid_integer_type(IntegerKind::U64, IntegerKind::Reserved),
       "InvalidIntegerType { expected: U64, found: Reserved }"},
      {CompactDecodeError::invalid_boolean_value(2), "InvalidBooleanValue(2)"},
      {CompactDecodeError::unexpected_variant("Option<T>", 0, 1, 2),
       "UnexpectedVariant { type_name: \"Option<T>\", allowed: Range { min: 0, max: 1 }, found: 2 }"},
      {CompactDecodeError::utf8(1, 1), "Utf8 { inner: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"},
      {CompactDecodeError::variant_index(4, 4),
       "OtherString(\"invalid value: integer `4`, expected variant index 0 <= i < 4\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace compact_test
