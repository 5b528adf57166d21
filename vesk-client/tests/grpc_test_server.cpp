// The grpc++ test server's own knobs, driven through the project's client:
// handlers with typed (libprotobuf) messages, delays, streams that end with a
// status, and held calls that a client gives up on.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "pb_test_proto.hpp"
#include "support/grpc_test_server.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace {

using namespace vesk_client;
using test_support::GrpcReply;
using test_support::GrpcTestServer;
using test_support::RecordedCall;

class GrpcTestServerKnobs : public ::testing::Test {
 protected:
  grpc::Channel channel() {
    grpc::ChannelOptions options;
    options.authority = server_.authority();
    return grpc::Channel(rt_.executor(), net::tcp_connector("127.0.0.1", server_.port()), options);
  }

  runtime::Runtime rt_{2};
  GrpcTestServer server_;
};

TEST_F(GrpcTestServerKnobs, TypedHandlersSeeTheRequest) {
  server_.handle("/vesk.rpc.v1.RefService/ResolveRef", [](const RecordedCall& call) {
    auto request = test_support::parse_request<vesk::rpc::v1::ResolveRefRequest>(call);
    if (!request) return GrpcReply::status(3, "bad request");
    vesk::rpc::v1::ResolveRefResponse response;
    response.set_resolved_name("resolved:" + request->ref_name());
    response.set_rev(42);
    return GrpcReply::message(test_support::serialized(response));
  });
  rpc::RefServiceClient refs(channel());
  vesk_core::rpc::ResolveRefRequest request;
  request.ref_name = "main";
  auto r = rt_.block_on(refs.resolve_ref(request));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->message.resolved_name, "resolved:main");
  EXPECT_EQ(r->message.rev, 42u);
}

TEST_F(GrpcTestServerKnobs, DelayedAndStreamedAnswers) {
  GrpcReply delayed = GrpcReply::message({});
  delayed.delay = std::chrono::milliseconds(20);
  server_.script("/vesk.rpc.v1.AuthService/WhoAmI", delayed);
  rpc::AuthServiceClient auth(channel());
  ASSERT_TRUE(rt_.block_on(auth.who_am_i({})).has_value());

  vesk::rpc::v1::FileRangeChunk chunk;
  chunk.set_data("abc");
  server_.script("/vesk.rpc.v1.RepoService/GetFileRange",
                 GrpcReply::stream(3, test_support::serialized(chunk), 9));
  rpc::RepoServiceClient repo(channel());
  auto read = [](rpc::RepoServiceClient c) -> runtime::Task<std::pair<int, grpc::StatusCode>> {
    const vesk_core::rpc::GetFileRangeRequest request;
    auto s = co_await c.get_file_range(request);
    if (!s) co_return std::pair{0, s.error().code()};
    int messages = 0;
    for (;;) {
      auto m = co_await s->message();
      if (!m) co_return std::pair{messages, m.error().code()};
      if (!*m) co_return std::pair{messages, grpc::StatusCode::Ok};
      EXPECT_EQ((*m)->data.as_chars(), "abc");
      ++messages;
    }
  };
  EXPECT_EQ(rt_.block_on(read(repo)), (std::pair{3, grpc::StatusCode::FailedPrecondition}));
}

// A held call is answered only once released; later calls are answered as
// scripted again.
TEST_F(GrpcTestServerKnobs, HeldCallsAnswerOnRelease) {
  const std::string path = "/vesk.rpc.v1.LockService/WatchLock";
  GrpcReply held = GrpcReply::message({});
  held.hold = true;
  server_.script(path, held);
  {
    grpc::Client raw(channel());
    auto pending = rt_.spawn(raw.server_streaming({"vesk.rpc.v1.LockService", "WatchLock"}, {}));
    ASSERT_TRUE(server_.wait_for_held(path, 1));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    server_.release(path);
    auto stream = pending.get();
    ASSERT_TRUE(stream.has_value());
  }
  server_.script(path, GrpcReply::message({}));
  rpc::LockServiceClient locks(channel());
  ASSERT_TRUE(rt_.block_on(locks.watch_lock({})).has_value());
  EXPECT_EQ(server_.calls(path), 2u);
}

}  // namespace
