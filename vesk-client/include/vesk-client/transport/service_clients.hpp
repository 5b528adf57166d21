#pragma once
// The nine service clients a server handle holds: all on one server channel
// (one connection), each on its own copy of it wrapped by the request
// metadata interceptor.

#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/transport/metadata.hpp"

namespace vesk_client::transport {

struct ServiceClients {
  ServiceClients(const grpc::Channel& channel, const MetadataInterceptor& metadata)
      : auth(wrapped(channel, metadata)),
        admin(wrapped(channel, metadata)),
        repo_admin(wrapped(channel, metadata)),
        repo(wrapped(channel, metadata)),
        refs(wrapped(channel, metadata)),
        shelves(wrapped(channel, metadata)),
        locks(wrapped(channel, metadata)),
        transfer(wrapped(channel, metadata)),
        peer_swarm(wrapped(channel, metadata)) {}

  rpc::AuthServiceClient auth;
  rpc::AdminServiceClient admin;
  rpc::RepoAdminServiceClient repo_admin;
  rpc::RepoServiceClient repo;
  rpc::RefServiceClient refs;
  rpc::ShelfServiceClient shelves;
  rpc::LockServiceClient locks;
  rpc::TransferServiceClient transfer;
  rpc::PeerSwarmServiceClient peer_swarm;

 private:
  static grpc::Channel wrapped(const grpc::Channel& channel, const MetadataInterceptor& metadata) {
    return channel.with_interceptor(attach_request_metadata(metadata));
  }
};

}  // namespace vesk_client::transport
