#include "vesk-core/rpc/auth_responses.hpp"

#include <fmt/format.h>

namespace vesk_core::rpc {

bool invite_checkout_is_full(std::optional<std::string_view> join_mode,
                             const RedeemInviteLinkResponse& response) {
  if (join_mode) {
    if (*join_mode == "full") return true;
    if (*join_mode == "vfs" || *join_mode == "sparse") return false;
  }
  return response.workspace_preset == "full";
}

std::optional<std::string> invite_certificate_pin(const std::optional<std::string>& observed,
                                                  const RedeemInviteLinkResponse& response) {
  if (observed) return observed;
  if (!response.tls_cert_sha256.empty()) return response.tls_cert_sha256;
  return std::nullopt;
}

std::string avatar_changed_text(const SetUserAvatarResponse& response) {
  if (response.removed) return fmt::format("Removed avatar for `{}`", response.username);
  // The hash is hexadecimal in practice, but the server's text is cut by code
  // points so that a hostile value cannot leave a broken sequence behind.
  std::string_view hash = response.avatar_hash;
  std::size_t cut = 0;
  std::size_t points = 0;
  while (cut < hash.size() && points < 12) {
    ++cut;
    while (cut < hash.size() && (static_cast<unsigned char>(hash[cut]) & 0xC0) == 0x80) ++cut;
    ++points;
  }
  const std::string shown =
      cut < hash.size() ? std::string(hash.substr(0, cut)) + "\xE2\x80\xA6" : std::string(hash);
  return fmt::format("Updated avatar for `{}` ({})", response.username, shown);
}

}  // namespace vesk_core::rpc
