#include "vesk-core/invite.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-core/base64url.hpp"
#include "vesk-core/codec/json.hpp"

namespace vesk_core::invite {
namespace {

using oslayer::text::hex_value;

error::CoreError malformed() {
  return error::CoreError::invalid_argument("Malformed invite URI: invalid payload or MAC encoding");
}

}  // namespace

CoreResult<InviteUri> parse_invite_uri(std::string_view text) {
  const std::string_view trimmed = oslayer::text::trim_unicode_space(text);
  if (!trimmed.starts_with(kInviteUriPrefix)) {
    return fail(error::CoreError::invalid_argument(fmt::format("Invite URI must start with '{}'", kInviteUriPrefix)));
  }
  const std::string_view body = trimmed.substr(kInviteUriPrefix.size());
  const std::size_t dot = body.find('.');
  if (dot == std::string_view::npos) {
    return fail(error::CoreError::invalid_argument("Malformed invite URI: missing signature separator '.'"));
  }
  const std::string_view payload = body.substr(0, dot);
  const std::string_view mac_text = body.substr(dot + 1);
  // Refused before anything is decoded, so a huge paste costs nothing.
  if (payload.empty() || payload.size() > kMaxInvitePayloadChars || mac_text.size() != 64) {
    return fail(malformed());
  }
  InviteUri out;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_value(mac_text[2 * i]);
    const int lo = hex_value(mac_text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail(malformed());
    out.mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out.payload.assign(payload);
  return out;
}

CoreResult<InvitePayload> deserialize_invite_payload(std::span<const std::uint8_t> json) {
  auto payload = codec::read_json<InvitePayload>(json);
  if (!payload) return fail(error::CoreError::serialization(payload.error().to_string()));
  return std::move(*payload);
}

CoreResult<InvitePayload> decode_invite_payload(std::string_view text) {
  const InviteUri uri = VESK_TRY(parse_invite_uri(text));
  auto bytes = base64url::decode(uri.payload);
  if (!bytes) {
    return fail(error::CoreError::invalid_argument(fmt::format("Invalid base64 invite payload: {}", bytes.error())));
  }
  auto payload = deserialize_invite_payload(*bytes);
  if (!payload) {
    return fail(error::CoreError::invalid_argument(
        fmt::format("Invalid JSON invite payload: {}", payload.error().message())));
  }
  return std::move(*payload);
}

}  // namespace vesk_core::invite
