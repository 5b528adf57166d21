/*
 * Follows an invite link from text to its fields, layer by layer. parse_invite_uri trims the text,
 * checks the prefix and splits the rest into an encoded payload and a 32-byte MAC.
 * decode_invite_payload runs that split, then decodes the payload as base64url and reads the bytes
 * as JSON. A link that fails gets the message of the layer that refused it, so most tests build
 * input that passes the earlier layers and breaks one. The helpers link and encode_standard
 * produce such input.
 */
#include "vesk-core/invite.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vesk-core/base64url.hpp"

namespace vesk_core::invite {
namespace invite_test {

using namespace std::string_literals;

// Canonical unpadded base64url, the form the server issues.
// The standard alphabet's "+" and "/" in place of "-" and "_".
std::string encode_standard(std::string_view bytes) {
  std::string out = vesk_core::base64url::encode(bytes);
  // The two alphabets differ in just these two characters; the rest passes through unchanged.
  for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
  return out;
}

// 64 hex digits make a 32-byte MAC. It is filler that is not computed from any payload:
// decode_invite_payload is given no key and takes the link as long as the digits are well formed.
const std::string mac_lower(64, 'a');

// Sets all eleven members, including the optional ones, in the order that the positional array
// form uses.
constexpr const char* full_payload =
    R"({"invite_id":"inv-1","server_url":"https://vesk.studio:7443","repo_slug":"game",)"
    R"("default_branch":"main","tls_cert_sha256":"AB12","workspace_preset":"artist",)"
    R"("sparse_prefixes":["/art","/audio"],"suggested_role":"rwl","label":"Art team",)"
    R"("expires_at_utc":1767225600,"max_uses":5})";

// Encodes whatever bytes it is given, valid JSON or not, so failures of links built here come from
// the JSON reader. Tests of bad base64 must put their link together by hand.
std::string link(std::string_view json, std::string_view mac = mac_lower) {
  return "vesk://join/" + vesk_core::base64url::encode(json) + "." + std::string(mac);
}

TEST(Base64Url, DecodesCanonicalTextsOnly) {
  struct Case {
    std::string text;
    bool ok;
    // Holds the decoded bytes when ok is true and the exact error text when it is false.
    std::string bytes_or_error;
  };
  // Two characters carry 12 bits, of which 8 form the byte and the last 4 must be zero. "g" is 32,
  // or 100000, and passes; "h" is 33, or 100001, and is refused. Three characters leave 2 spare
  // bits: "8" is 60, or 111100, while "9" is 61, or 111101. This way a byte sequence has one
  // accepted spelling. A single leftover character has 6 bits, too few for a byte.
  const Case cases[] = {
      {"", true, ""},
      {"Zg", true, "f"},
      {"Zm8", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYg", true, "foob"},
      {"Zm9vYmE", true, "fooba"},
      {"Zm9vYmFy", true, "foobar"},
      {"-_-_", true, "\xFB\xFF\xBF"},
      {"AA", true, "\0"s},
      {"Zg==", false, "padding '=' at offset 2 is not allowed"},
      {"Zm9v+A", false, "invalid character '+' at offset 4"},
      {"Zm9v/A", false, "invalid character '/' at offset 4"},
      {"Zm 9v", false, "invalid character ' ' at offset 2"},
      {"Zm\n9v", false, "invalid character byte 0x0a at offset 2"},
      {"Zm\xC3\xA9", false, "invalid character byte 0xc3 at offset 2"},
      {"Z", false, "invalid length 1: one character left over"},
      {"Zm9vY", false, "invalid length 5: one character left over"},
      // "Zh" and "Zm9" differ from "Zg" and "Zm8" only in bits that carry no byte.
      {"Zh", false, "non-zero unused bits in the last character at offset 1"},
      {"Zm9", false, "non-zero unused bits in the last character at offset 2"},
  };
  for (const Case& c : cases) {
    const auto got = base64url::decode(c.text);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      // Compared as std::string with its length, so the single NUL byte decoded from "AA" differs
      // from an empty result.
      EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes_or_error) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.bytes_or_error) << c.text;
    }
  }
}

TEST(InviteUri, SplitsPayloadAndMac) {
  // 12 digits in mixed case plus 52 zeros give the 64 that a MAC needs.
  const std::string mac = "00ff10AbcdEF" + std::string(52, '0');
  const auto uri = parse_invite_uri(" \t vesk://join/eyJ9." + mac + "\r\n");
  ASSERT_TRUE(uri.has_value()) << uri.error().to_string();
  // The split hands the payload on still encoded; it is not decoded at this stage.
  EXPECT_EQ(uri->payload, "eyJ9");
  EXPECT_EQ(uri->mac[0], 0x00);
  EXPECT_EQ(uri->mac[1], 0xFF);
  EXPECT_EQ(uri->mac[2], 0x10);
  EXPECT_EQ(uri->mac[3], 0xAB);
  EXPECT_EQ(uri->mac[4], 0xCD);
  EXPECT_EQ(uri->mac[5], 0xEF);
  EXPECT_EQ(uri->mac[31], 0x00);
}

TEST(InviteUri, MalformedLinksGiveTheirError) {
  const std::string prefix_msg = "Invite URI must start with 'vesk://join/'";
  const std::string separator_msg = "Malformed invite URI: missing signature separator '.'";
  const std::string encoding_msg = "Malformed invite URI: invalid payload or MAC encoding";
  // Exactly at the limit. The table adds one more "A" to go over it, and the check after the loop
  // uses it as it is.
  const std::string max_payload(kMaxInvitePayloadChars, 'A');
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", prefix_msg},
      {"VESK://JOIN/abc." + mac_lower, prefix_msg},
      {"https://vesk://join/abc." + mac_lower, prefix_msg},
      {"xvesk://join/abc." + mac_lower, prefix_msg},
      {"vesk://join", prefix_msg},
      {"vesk://join/", separator_msg},
      {"vesk://join/abc" + mac_lower, separator_msg},
      {"vesk://join/." + mac_lower, encoding_msg},
      {"vesk://join/abc." + std::string(63, 'a'), encoding_msg},
      {"vesk://join/abc." + std::string(65, 'a'), encoding_msg},
      {"vesk://join/abc." + std::string(63, 'a') + "g", encoding_msg},
      {"vesk://join/abc.", encoding_msg},
      // The first "." ends the payload, so a second one lands in the MAC.
      {"vesk://join/ab.c." + mac_lower, encoding_msg},
      {"vesk://join/abc." + mac_lower + " x", encoding_msg},
      {"vesk://join/" + max_payload + "A." + mac_lower, encoding_msg},
  };
  for (const Case& c : cases) {
    const auto got = parse_invite_uri(c.text);
    // Cut to 80 characters because the over-long row would print more than 16,000.
    ASSERT_FALSE(got.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(got.error().kind(), error::CoreErrorKind::InvalidArgument);
    EXPECT_EQ(got.error().message(), c.message) << c.text.substr(0, 80);
    // decode_invite_payload returns the split's failure unchanged.
    const auto decoded = decode_invite_payload(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
  }

  // 16,384 characters pass the length rule (and then fail as base64 text
  // that is not JSON, not as a malformed link).
  const auto at_limit = parse_invite_uri("vesk://join/" + max_payload + "." + std::string(64, 'F'));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->payload.size(), kMaxInvitePayloadChars);
}

TEST(InvitePayload, DecodesAFullLink) {
  // Outer whitespace and an upper-case MAC must make no difference to the decoded fields.
  const auto p = decode_invite_payload("  " + link(full_payload, std::string(64, 'C')) + "\n");
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(p->invite_id, "inv-1");
  EXPECT_EQ(p->server_url, "https://vesk.studio:7443");
  EXPECT_EQ(p->repo_slug, "game");
  EXPECT_EQ(p->default_branch, "main");
  EXPECT_EQ(p->tls_cert_sha256, "AB12");
  EXPECT_EQ(p->workspace_preset, "artist");
  EXPECT_EQ(p->sparse_prefixes, (std::vector<std::string>{"/art", "/audio"}));
  EXPECT_EQ(p->suggested_role, "rwl");
  EXPECT_EQ(p->label, "Art team");
  EXPECT_EQ(p->expires_at_utc, 1767225600);
  EXPECT_EQ(p->max_uses, 5u);

  // The positional form of the same eleven values reads the same.
  const auto arr = decode_invite_payload(link(
      R"(["inv-1","https://vesk.studio:7443","game","main","AB12","artist",["/art","/audio"],"rwl","Art team",1767225600,5])"));
  ASSERT_TRUE(arr.has_value()) << arr.error().to_string();
  EXPECT_EQ(*arr, *p);
}

TEST(InvitePayload, MemberRules) {
  // Seven members that must be present. It leaves out expires_at_utc and max_uses, which are also
  // required, so that a row can drop or spoil them, and sparse_prefixes and label, which may be
  // absent.
  constexpr const char* minimal_members =
      R"("invite_id":"i","server_url":"s","repo_slug":"r","default_branch":"b","tls_cert_sha256":"",)"
      R"("workspace_preset":"w","suggested_role":"r")";
  // The extra text goes in before the closing brace and has to bring its own leading comma. An
  // extra that contains "}" closes the object early, which leaves " x}" as trailing text in one
  // row.
  const auto with = [&](std::string extra) {
    return std::string("{") + minimal_members + extra + "}";
  };
  struct Case {
    std::string json;
    bool ok;
    std::string error_part;  // a part of the reader's text that must appear
  };
  // 4294967295 is the largest u32 and passes; one more fails. 1e3 is a whole number in value but
  // is refused for i64 because of how it is written. An unknown member is skipped, a repeated one
  // is an error, and null does not count as absent. The array form needs exactly eleven values:
  // ten are an invalid length, and a twelfth is trailing text.
  const Case cases[] = {
      {with(R"(,"expires_at_utc":0,"max_uses":0)"), true, ""},
      {with(R"(,"expires_at_utc":-5,"max_uses":4294967295,"extra":{"a":[1,null]})"), true, ""},
      {with(R"(,"expires_at_utc":0)"), false, "missing field `max_uses`"},
      {with(R"(,"max_uses":1)"), false, "missing field `expires_at_utc`"},
      {R"({"expires_at_utc":0,"max_uses":1})", false, "missing field `invite_id`"},
      {with(R"(,"expires_at_utc":0,"max_uses":-1)"), false, "u32"},
      {with(R"(,"expires_at_utc":0,"max_uses":4294967296)"), false, "u32"},
      {with(R"(,"expires_at_utc":1.5,"max_uses":1)"), false, "i64"},
      {with(R"(,"expires_at_utc":1e3,"max_uses":1)"), false, "i64"},
      {with(R"(,"expires_at_utc":0,"max_uses":1,"label":null)"), false, "expected a string"},
      {with(R"(,"expires_at_utc":0,"max_uses":1,"sparse_prefixes":null)"), false, "expected a sequence"},
      {with(R"(,"expires_at_utc":0,"max_uses":1,"sparse_prefixes":[1])"), false, "expected a string"},
      {with(R"(,"expires_at_utc":0,"max_uses":1,"invite_id":"again")"), false, "duplicate field `invite_id`"},
      {with(R"(,"expires_at_utc":0,"max_uses":1} x)"), false, "trailing"},
      {"[\"i\",\"s\",\"r\",\"b\",\"\",\"w\",[],\"r\",\"\",0]", false, "invalid length 10"},
      {"[\"i\",\"s\",\"r\",\"b\",\"\",\"w\",[],\"r\",\"\",0,1,2]", false, "trailing"},
      {"\"just text\"", false, "expected struct InvitePayload"},
      {"{\"invite_id\":\"\xFF\"}", false, "invalid unicode"},
  };
  for (const Case& c : cases) {
    // link supplies valid base64url and a well-formed MAC, so the split and the base64 step
    // succeed for these rows. Even the 0xFF byte gets through as far as the JSON reader.
    const auto got = decode_invite_payload(link(c.json));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().to_string();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().kind(), error::CoreErrorKind::InvalidArgument);
    const std::string msg(got.error().message());
    EXPECT_TRUE(msg.starts_with("Invalid JSON invite payload: ")) << msg;
    // Looks for a fragment, because the reader's full text may say more than the part that matters
    // here.
    EXPECT_NE(msg.find(c.error_part), std::string::npos) << c.json << " gave: " << msg;
  }

  const auto defaults = decode_invite_payload(link(with(R"(,"expires_at_utc":0,"max_uses":3)")));
  ASSERT_TRUE(defaults.has_value());
  // An absent list reads as empty and an absent label as "", whereas an explicit null was refused
  // above.
  EXPECT_TRUE(defaults->sparse_prefixes.empty());
  EXPECT_EQ(defaults->label, "");
  EXPECT_EQ(defaults->expires_at_utc, 0);
}

TEST(InvitePayload, BadBase64GivesItsOwnError) {
  // The six bytes before 0xFB fill two whole groups, so FB FF 22 is encoded as a group of its own:
  // "-_8i" in the URL alphabet, "+/8i" here.
  const std::string standard = encode_standard("{\"a\":\"\xFB\xFF\"}");  // holds "+" or "/"
  // If the sample text were edited and lost these characters, the first link below would be valid
  // base64url and would no longer test the alphabet.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
  // These links pass the split, which does not look at the payload's alphabet, padding or spare
  // bits. Their failure therefore carries the base64 message and not the one for a malformed link.
  const std::string texts[] = {
      "vesk://join/" + standard + "." + mac_lower,
      "vesk://join/" + vesk_core::base64url::encode("{}") + "==." + mac_lower,
      "vesk://join/Z." + mac_lower,
      "vesk://join/Zh." + mac_lower,
  };
  for (const auto& t : texts) {
    const auto got = decode_invite_payload(t);
    ASSERT_FALSE(got.has_value()) << t;
    EXPECT_EQ(got.error().kind(), error::CoreErrorKind::InvalidArgument);
    EXPECT_TRUE(got.error().message().starts_with("Invalid base64 invite payload: ")) << got.error().message();
  }
}

}  // namespace invite_test
}  // namespace vesk_core::invite
