// Invite links of any shape give a value or one of the link errors, never a
// crash; an accepted link splits into pieces that rebuild an equal link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vesk-core/invite.hpp"

namespace {

bool known_link_error(std::string_view m) {
  return m == "Invite URI must start with 'vesk://join/'" ||
         m == "Malformed invite URI: missing signature separator '.'" ||
         m == "Malformed invite URI: invalid payload or MAC encoding";
}

void check(std::string_view text) {
  using namespace vesk_core::invite;
  const auto uri = parse_invite_uri(text);
  if (uri) {
    if (uri->payload.empty() || uri->payload.size() > kMaxInvitePayloadChars) std::abort();
    if (uri->payload.find('.') != std::string::npos) std::abort();
    std::string mac;
    for (std::uint8_t b : uri->mac) mac += fmt::format("{:02x}", b);
    const auto again = parse_invite_uri(std::string(kInviteUriPrefix) + uri->payload + "." + mac);
    if (!again || again->payload != uri->payload || again->mac != uri->mac) std::abort();
  } else if (uri.error().kind() != vesk_core::error::CoreErrorKind::InvalidArgument ||
             !known_link_error(uri.error().message())) {
    std::abort();
  }

  const auto payload = decode_invite_payload(text);
  if (!payload) {
    const std::string_view m = payload.error().message();
    if (payload.error().kind() != vesk_core::error::CoreErrorKind::InvalidArgument) std::abort();
    if (!known_link_error(m) && !m.starts_with("Invalid base64 invite payload: ") &&
        !m.starts_with("Invalid JSON invite payload: ")) {
      std::abort();
    }
    if (!uri && m != uri.error().message()) std::abort();
  } else if (!uri) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // Most random texts stop at the prefix; also try them as the link's body,
  // which reaches the base64 and JSON readers.
  check(std::string(vesk_core::invite::kInviteUriPrefix) + std::string(text));
  return 0;
}
