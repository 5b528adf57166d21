#pragma once
// Answers of AuthService and RepoAdminService (vesk.rpc.v1): sign-in,
// identity, avatars and invite redemption, with the join's choices.
// The access tokens they carry are secrets: callers store them only through
// the protected credential store and never show or log them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace vesk_core::rpc {

// Every access token the server issues begins with these 9 characters, so a
// token that leaks into an error text can be recognised and masked.
inline constexpr std::string_view kAccessTokenPrefix = "vesk_tok_";

struct LoginResponse {
  std::string access_token{};
  std::string username{};
  std::vector<std::string> groups{};
  std::int64_t expires_at_utc = 0;
  std::string effective_role{};
  std::string server_org{};
  std::string avatar_hash{};
  static constexpr auto pb_fields() {
    using M = LoginResponse;
    return pb::message<M>("LoginResponse",
        pb::field(1, "access_token", &M::access_token),
        pb::field(2, "username", &M::username),
        pb::field(3, "groups", &M::groups),
        pb::field(4, "expires_at_utc", &M::expires_at_utc),
        pb::field(5, "effective_role", &M::effective_role),
        pb::field(6, "server_org", &M::server_org),
        pb::field(8, "avatar_hash", &M::avatar_hash));
  }
  VESK_PB_MESSAGE(LoginResponse)
};

struct WhoAmIResponse {
  std::string username{};
  std::vector<std::string> groups{};
  bool is_admin = false;
  std::string effective_role{};
  std::string server_org{};
  std::string avatar_hash{};
  static constexpr auto pb_fields() {
    using M = WhoAmIResponse;
    return pb::message<M>("WhoAmIResponse",
        pb::field(1, "username", &M::username),
        pb::field(2, "groups", &M::groups),
        pb::field(3, "is_admin", &M::is_admin),
        pb::field(4, "effective_role", &M::effective_role),
        pb::field(5, "server_org", &M::server_org),
        pb::field(7, "avatar_hash", &M::avatar_hash));
  }
  VESK_PB_MESSAGE(WhoAmIResponse)
};

struct GetUserAvatarResponse {
  std::string username{};
  bool has_avatar = false;
  bool not_modified = false;
  std::string avatar_hash{};
  pb::Bytes png_bytes{};
  static constexpr auto pb_fields() {
    using M = GetUserAvatarResponse;
    return pb::message<M>("GetUserAvatarResponse",
        pb::field(1, "username", &M::username),
        pb::field(2, "has_avatar", &M::has_avatar),
        pb::field(3, "not_modified", &M::not_modified),
        pb::field(4, "avatar_hash", &M::avatar_hash),
        pb::field(5, "png_bytes", &M::png_bytes));
  }
  VESK_PB_MESSAGE(GetUserAvatarResponse)
};

struct SetUserAvatarResponse {
  std::string username{};
  std::string avatar_hash{};
  bool removed = false;
  static constexpr auto pb_fields() {
    using M = SetUserAvatarResponse;
    return pb::message<M>("SetUserAvatarResponse",
        pb::field(1, "username", &M::username),
        pb::field(2, "avatar_hash", &M::avatar_hash),
        pb::field(3, "removed", &M::removed));
  }
  VESK_PB_MESSAGE(SetUserAvatarResponse)
};

struct RedeemInviteLinkResponse {
  std::string access_token{};
  std::string username{};
  std::string repo_slug{};
  std::string default_branch{};
  std::string workspace_preset{};
  std::vector<std::string> sparse_prefixes{};
  std::string effective_role{};
  std::string tls_cert_sha256{};
  static constexpr auto pb_fields() {
    using M = RedeemInviteLinkResponse;
    return pb::message<M>("RedeemInviteLinkResponse",
        pb::field(1, "access_token", &M::access_token),
        pb::field(2, "username", &M::username),
        pb::field(3, "repo_slug", &M::repo_slug),
        pb::field(4, "default_branch", &M::default_branch),
        pb::field(5, "workspace_preset", &M::workspace_preset),
        pb::field(6, "sparse_prefixes", &M::sparse_prefixes),
        pb::field(7, "effective_role", &M::effective_role),
        pb::field(8, "tls_cert_sha256", &M::tls_cert_sha256));
  }
  VESK_PB_MESSAGE(RedeemInviteLinkResponse)
};

// ---- reading rules ----------------------------------------------------------

// Whether the join checks out the full tree: the mode it was started with
// decides when that is "full" (yes) or "vfs" / "sparse" (no); with no mode or
// any other text, the invite's `workspace_preset` must be exactly "full".
bool invite_checkout_is_full(std::optional<std::string_view> join_mode,
                             const RedeemInviteLinkResponse& response);

// The certificate pin saved with the joined login: the fingerprint observed
// while connecting, else a non-empty `tls_cert_sha256`, else none.
std::optional<std::string> invite_certificate_pin(const std::optional<std::string>& observed,
                                                  const RedeemInviteLinkResponse& response);

// "Updated avatar for `{}` ({})" with the hash's first 12 characters and an
// ellipsis when it is longer, or "Removed avatar for `{}`".
std::string avatar_changed_text(const SetUserAvatarResponse& response);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_AUTH_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::LoginResponse) \
  X(vesk_core::rpc::WhoAmIResponse) \
  X(vesk_core::rpc::GetUserAvatarResponse) \
  X(vesk_core::rpc::SetUserAvatarResponse) \
  X(vesk_core::rpc::RedeemInviteLinkResponse)
VESK_RPC_AUTH_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
