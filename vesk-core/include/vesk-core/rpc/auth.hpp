/*
 * Defines the sign-in, identity and avatar requests as plain structs whose pb_fields() tables pair
 * protobuf field numbers with members. The message codec works from those tables, and the list at
 * the end declares that codec extern for each type.
 */
#pragma once
// Request messages of AuthService (vesk.rpc.v1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace vesk_core::rpc {

struct LoginRequest {
  std::string username{};
  std::string password{};
  std::string option_text{};
  static constexpr auto pb_fields() {
    using M = LoginRequest;
    return pb::message<M>("LoginRequest",
        pb::field(1, "username", &M::username),
        pb::field(2, "password", &M::password),
        pb::field(3, "option_text", &M::option_text));
  }
  VESK_PB_MESSAGE(LoginRequest)
};

// No fields; encodes to nothing.
struct WhoAmIRequest {
  static constexpr auto pb_fields() {
    // With no fields listed, any field that arrives is unknown to this message and is skipped on
    // decoding.
    return pb::message<WhoAmIRequest>("WhoAmIRequest");
  }
  VESK_PB_MESSAGE(WhoAmIRequest)
};

struct GetUserAvatarRequest {
  std::string username{};
  std::string known_avatar_hash{};
  static constexpr auto pb_fields() {
    using M = GetUserAvatarRequest;
    return pb::message<M>("GetUserAvatarRequest",
        pb::field(1, "username", &M::username),
        pb::field(2, "known_avatar_hash", &M::known_avatar_hash));
  }
  VESK_PB_MESSAGE(GetUserAvatarRequest)
};

// `png_bytes` empty removes the avatar.
struct SetUserAvatarRequest {
  std::string option_text{};
  pb::Bytes png_bytes{};
  static constexpr auto pb_fields() {
    using M = SetUserAvatarRequest;
    // PNG data starts with byte 0x89, which cannot begin valid UTF-8, so the image needs a bytes
    // field rather than a string.
    return pb::message<M>("SetUserAvatarRequest",
        pb::field(1, "option_text", &M::option_text),
        pb::field(2, "png_bytes", &M::png_bytes));
  }
  VESK_PB_MESSAGE(SetUserAvatarRequest)
};
}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_AUTH_MESSAGES(X) \
  X(vesk_core::rpc::LoginRequest) \
  X(vesk_core::rpc::WhoAmIRequest) \
  X(vesk_core::rpc::GetUserAvatarRequest) \
  X(vesk_core::rpc::SetUserAvatarRequest)
// Expanded outside the namespace, which is why the list spells out fully qualified type names.
VESK_RPC_AUTH_MESSAGES(VESK_PB_EXTERN_CODEC)
