#pragma once
// The metadata every server request carries: the access token, the
// repository, the machine's identity and the client and protocol versions.
// One interceptor per service client adds it after the request is built and
// before it is sent:
//
//   "authorization"           "Bearer {token}"   when the token is not empty
//   "x-vesk-repo"             the slug, untrimmed when it is not blank
//   "x-vesk-machine-id"       machine_identity().machine_id
//   "x-vesk-machine-label"    machine_identity().machine_label
//   "x-vesk-client-version"   "1.0.0"
//   "x-vesk-protocol-version" "2"
//
// in that order, each replacing an entry of the same key. A slug or identity
// text that is not a valid metadata value is left out; an unusable token
// refuses the request with InvalidArgument "Invalid token format", and then
// nothing is sent.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/grpc/status.hpp"
#include "vesk-client/machine/identity.hpp"

namespace vesk_client::transport {

inline constexpr std::string_view kClientVersion = "1.0.0";
inline constexpr std::string_view kProtocolVersion = "2";
inline constexpr std::string_view kInvalidTokenFormat = "Invalid token format";

// Fixed when the server handle is made; a new token or repository needs a
// new handle.
struct MetadataInterceptor {
  std::string access_token;
  std::optional<std::string> repo_slug;
};

// Adds the entries to `metadata` with the given machine identity.
std::expected<void, grpc::RpcStatus> add_request_metadata(const MetadataInterceptor& state,
                                                          const machine::MachineIdentity& identity,
                                                          grpc::Metadata& metadata);

// The interceptor for a service client's channel; reads the process's
// machine identity on its first request.
grpc::RequestInterceptor attach_request_metadata(MetadataInterceptor state);

}  // namespace vesk_client::transport
