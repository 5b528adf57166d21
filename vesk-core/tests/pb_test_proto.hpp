#pragma once
// The libprotobuf classes generated from the .proto schemas (tests only).

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include "vesk/ipc/v1/ipc.pb.h"
#include "vesk/rpc/v1/admin.pb.h"
#include "vesk/rpc/v1/auth.pb.h"
#include "vesk/rpc/v1/common.pb.h"
#include "vesk/rpc/v1/lock.pb.h"
#include "vesk/rpc/v1/peer_swarm.pb.h"
#include "vesk/rpc/v1/ref.pb.h"
#include "vesk/rpc/v1/repo.pb.h"
#include "vesk/rpc/v1/shelf.pb.h"
#include "vesk/rpc/v1/transfer.pb.h"

namespace pb_test {

// The generated descriptors register themselves when their object files are
// linked in; touching one message per file makes sure they are.
inline const google::protobuf::DescriptorPool& generated_pool() {
  static const bool linked = [] {
    (void)vesk::ipc::v1::IpcRequest::descriptor();
    (void)vesk::rpc::v1::RepoUndoRequest::descriptor();
    (void)vesk::rpc::v1::LoginRequest::descriptor();
    (void)vesk::rpc::v1::FileManifest::descriptor();
    (void)vesk::rpc::v1::AcquireLockRequest::descriptor();
    (void)vesk::rpc::v1::SwarmFileRef::descriptor();
    (void)vesk::rpc::v1::ResolveRefRequest::descriptor();
    (void)vesk::rpc::v1::GetHeadRequest::descriptor();
    (void)vesk::rpc::v1::CreateShelfRequest::descriptor();
    (void)vesk::rpc::v1::UploadChunk::descriptor();
    return true;
  }();
  (void)linked;
  return *google::protobuf::DescriptorPool::generated_pool();
}

}  // namespace pb_test
