#pragma once
// Invite links: "vesk://join/" + base64url(JSON of InvitePayload) + "." + a
// 64-hex-digit message authentication code.
//
// The client checks the form of the code only: it has no key, and the server
// verifies the whole link when the invite is redeemed. The code is not kept.
//
//   auto invite = decode_invite_payload(pasted_text);   // InvalidArgument on any fault

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_core::invite {

inline constexpr std::string_view kInviteUriPrefix = "vesk://join/";
inline constexpr std::size_t kMaxInvitePayloadChars = 16384;

// What an invite offers. The client only reads it, from JSON (an object in
// any member order, or an array of the eleven values); every member except
// `sparse_prefixes` and `label` is required, none may be null.
struct InvitePayload {
  std::string invite_id;
  std::string server_url;
  std::string repo_slug;
  std::string default_branch;
  std::string tls_cert_sha256;  // hex SHA-256 of the server certificate, pinned when redeemed
  std::string workspace_preset;
  std::vector<std::string> sparse_prefixes;
  std::string suggested_role;
  std::string label;
  std::int64_t expires_at_utc = 0;  // seconds since 1970 UTC; 0 or less: never expires
  std::uint32_t max_uses = 0;

  static constexpr auto describe() {
    using namespace codec;
    return record<InvitePayload>("InvitePayload",
                                 field("invite_id", &InvitePayload::invite_id),
                                 field("server_url", &InvitePayload::server_url),
                                 field("repo_slug", &InvitePayload::repo_slug),
                                 field("default_branch", &InvitePayload::default_branch),
                                 field("tls_cert_sha256", &InvitePayload::tls_cert_sha256),
                                 field("workspace_preset", &InvitePayload::workspace_preset),
                                 field("sparse_prefixes", &InvitePayload::sparse_prefixes, Missing::Default),
                                 field("suggested_role", &InvitePayload::suggested_role),
                                 field("label", &InvitePayload::label, Missing::Default),
                                 field("expires_at_utc", &InvitePayload::expires_at_utc),
                                 field("max_uses", &InvitePayload::max_uses));
  }
  friend bool operator==(const InvitePayload&, const InvitePayload&) = default;
};

// The two pieces of a link whose form is right.
struct InviteUri {
  std::string payload;                 // still base64url-encoded
  std::array<std::uint8_t, 32> mac{};  // decoded, not verified
};

// Splits and checks a link (surrounding white space ignored).
CoreResult<InviteUri> parse_invite_uri(std::string_view text);

// The payload of a link: parse_invite_uri, base64url, then the JSON reader.
CoreResult<InvitePayload> decode_invite_payload(std::string_view text);

// Reads the decoded payload bytes. The error is a Serialization error whose
// text is the JSON reader's (it names the member or value at fault and its
// place).
CoreResult<InvitePayload> deserialize_invite_payload(std::span<const std::uint8_t> json);

}  // namespace vesk_core::invite
