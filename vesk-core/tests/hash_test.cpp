/*
 * Checks the 32-byte hash value and the compression byte, both of which turn untrusted input into
 * a typed value or a CoreError. The hash is built from raw bytes and from hex, written back as
 * hex, and compared, ordered and hashed. One fixed value, held as text in lower and as bytes by
 * counting_hash, links the hex tests. Failures are compared down to kind and full message, so a
 * change of wording in the library breaks these tests.
 */
#include "vesk-core/hash.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk_core::hash {
namespace hash_test {

// Must stay in step with counting_hash: bytes 0x00 to 0x1e, then 0xff. The rejection cases cut
// pieces from this text and rely on its 64 digits.
const std::string lower = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eff";

Blake3Hash counting_hash() {
  Blake3Hash h;
  for (std::size_t i = 0; i < 31; ++i) h.bytes[i] = static_cast<std::uint8_t>(i);
  h.bytes[31] = 0xFF;
  return h;
}

TEST(Blake3Hash, FromSliceTakesExactly32Bytes) {
  // One byte longer than a hash, so that spans of 31, 32 and 33 bytes can be taken from the same
  // buffer; first(n) requires n to be within its size.
  const std::vector<std::uint8_t> bytes(33, 7);
  for (const std::size_t n : {0, 31, 33}) {
    const auto r = Blake3Hash::from_slice(std::span(bytes).first(n));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), error::CoreErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().message(), "Expected 32-byte BLAKE3 hash, got " + std::to_string(n) + " bytes");
  }
  const auto ok = Blake3Hash::from_slice(std::span(bytes).first(32));
  ASSERT_TRUE(ok.has_value());
  std::string sevens;
  // A byte below 0x10 keeps its leading zero, so 7 becomes "07" and the text has 64 digits.
  for (int i = 0; i < 32; ++i) sevens += "07";
  EXPECT_EQ(ok->to_hex(), sevens);
}

TEST(Blake3Hash, HexFormsRoundTrip) {
  const Blake3Hash h = counting_hash();
  EXPECT_EQ(h.to_hex(), lower);
  // Twelve digits are the first six bytes, here "000102030405".
  EXPECT_EQ(h.short_hex(), lower.substr(0, 12));
  EXPECT_EQ(Blake3Hash::from_hex(lower).value(), h);
  std::string upper = lower;
  // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast to unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Guards the test itself: without letters in the text, the upper-case checks would repeat the
  // lower-case ones.
  ASSERT_NE(upper, lower);
  EXPECT_EQ(Blake3Hash::from_hex(upper).value(), h);
  EXPECT_EQ(Blake3Hash::from_hex(upper)->to_hex(), lower);
}

// The text is a std::string so that a row can start with a NUL byte and still have its full
// length.
struct HexFailure {
  std::string text;
  std::string message;
};

TEST(Blake3Hash, FromHexRejectsWithDecoderTexts) {
  const std::string d62 = lower.substr(0, 62);
  // The byte count is judged last, on digits that decoded: 62 digits give 31 bytes, 66 give 33,
  // and empty text is valid hex for 0 bytes.
  const HexFailure cases[] = {
      {lower.substr(0, 63), "Invalid BLAKE3 hex: Odd number of digits"},
      // The length is judged before the characters.
      {"g" + lower.substr(0, 62), "Invalid BLAKE3 hex: Odd number of digits"},
      {d62, "Expected 32-byte BLAKE3 hash, got 31 bytes"},
      {lower + "ab", "Expected 32-byte BLAKE3 hash, got 33 bytes"},
      {"", "Expected 32-byte BLAKE3 hash, got 0 bytes"},
      {"g" + lower.substr(1), "Invalid BLAKE3 hex: Invalid character 'g' at position 0"},
      // The first bad byte is named, even when the length is also wrong.
      {"00zz", "Invalid BLAKE3 hex: Invalid character 'z' at position 2"},
      {" " + lower.substr(1), "Invalid BLAKE3 hex: Invalid character ' ' at position 0"},
      {"0x" + lower.substr(2), "Invalid BLAKE3 hex: Invalid character 'x' at position 1"},
      {lower.substr(0, 63) + "\n", "Invalid BLAKE3 hex: Invalid character '\\n' at position 63"},
      {std::string("\0", 1) + "0", "Invalid BLAKE3 hex: Invalid character '\\0' at position 0"},
      {"\x01" "0", "Invalid BLAKE3 hex: Invalid character '\\u{1}' at position 0"},
      {"\x7f" "0", "Invalid BLAKE3 hex: Invalid character '\\u{7f}' at position 0"},
      {"'0", "Invalid BLAKE3 hex: Invalid character '\\'' at position 0"},
      // A byte above 0x7F is shown as the character of that value, in UTF-8.
      {"0\xe9", "Invalid BLAKE3 hex: Invalid character '\xc3\xa9' at position 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = Blake3Hash::from_hex(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), error::CoreErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().to_string(), "Invalid argument: " + c.message);
  }
}

TEST(Blake3Hash, OrdersAndHashesByBytes) {
  Blake3Hash a, b;
  b.bytes[0] = 1;
  // Holds because a default hash starts with byte 0 equal to 0, against 1 in b.
  EXPECT_LT(a, b);
  EXPECT_NE(a, b);
  // Equal values must give equal std::hash results, or lookups in unordered containers would miss.
  EXPECT_EQ(std::hash<Blake3Hash>{}(a), std::hash<Blake3Hash>{}(Blake3Hash{}));
}

TEST(Compression, FromByte) {
  EXPECT_EQ(compression_from_byte(0).value(), Compression::Raw);
  EXPECT_EQ(compression_from_byte(1).value(), Compression::Zstd);
  for (const int byte : {2, 7, 255}) {
    const auto r = compression_from_byte(static_cast<std::uint8_t>(byte));
    ASSERT_FALSE(r.has_value());
    const auto* m = r.error().get<error::CoreError::IntegrityMismatch>();
    // get yields a null pointer when the error is of another kind, so this has to stop the test
    // before m is read.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(r.error().kind(), error::CoreErrorKind::IntegrityMismatch);
    EXPECT_EQ(m->expected, "0 or 1");
    // The rejected byte is reported as a decimal number, for example "255".
    EXPECT_EQ(m->actual, std::to_string(byte));
  }
}

}  // namespace hash_test
}  // namespace vesk_core::hash
