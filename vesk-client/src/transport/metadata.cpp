#include "vesk-client/transport/metadata.hpp"

#include "oslayer/text.hpp"

namespace vesk_client::transport {

std::expected<void, grpc::RpcStatus> add_request_metadata(const MetadataInterceptor& state,
                                                          const machine::MachineIdentity& identity,
                                                          grpc::Metadata& metadata) {
  if (!state.access_token.empty()) {
    std::string value = "Bearer " + state.access_token;
    if (!grpc::is_valid_metadata_value(value)) {
      return std::unexpected(grpc::RpcStatus(grpc::StatusCode::InvalidArgument, std::string(kInvalidTokenFormat)));
    }
    metadata.set("authorization", std::move(value));
  }
  if (state.repo_slug && !oslayer::text::trim_unicode_space(*state.repo_slug).empty() &&
      grpc::is_valid_metadata_value(*state.repo_slug)) {
    metadata.set("x-vesk-repo", *state.repo_slug);
  }
  if (grpc::is_valid_metadata_value(identity.machine_id)) metadata.set("x-vesk-machine-id", identity.machine_id);
  if (grpc::is_valid_metadata_value(identity.machine_label)) {
    metadata.set("x-vesk-machine-label", identity.machine_label);
  }
  metadata.set("x-vesk-client-version", std::string(kClientVersion));
  metadata.set("x-vesk-protocol-version", std::string(kProtocolVersion));
  return {};
}

grpc::RequestInterceptor attach_request_metadata(MetadataInterceptor state) {
  return [state = std::move(state)](grpc::Metadata& metadata) {
    return add_request_metadata(state, machine::machine_identity(), metadata);
  };
}

}  // namespace vesk_client::transport
