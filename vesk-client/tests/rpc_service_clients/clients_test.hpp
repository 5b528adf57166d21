/*
 * Runs the methods of the typed clients one by one against a local gRPC server and checks both
 * ends of each call. VESK_ROUND_TRIP turns an entry of a method list into a call of round_trip(),
 * which scripts the server, decodes a libprotobuf-filled request into the client's own type, makes
 * the call and encodes the answers again. check_round_trip() then compares those answers, and what
 * the server recorded, through libprotobuf. The fixture's server is shared by the calls of a test,
 * so round trips must not overlap and each clears the records behind it.
 */
#pragma once
// What the typed service clients' tests share: the grpc++ test server
// fixture, libprotobuf-filled messages and the collectors of typed answers.
// The round trip of every method is cut by service into the parts beside
// this header, so their template instances compile side by side.

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "pb_test_proto.hpp"
#include "support/collect_stream.hpp"
#include "support/grpc_test_server.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/metadata.hpp"
#include "vesk-client/transport/service_clients.hpp"

namespace rpc_clients_test {

using namespace vesk_client;
namespace gp = google::protobuf;
using grpc::StatusCode;
using test_support::GrpcBytes;
using test_support::GrpcReply;
using test_support::GrpcTestServer;
using test_support::RecordedCall;

const gp::DescriptorPool& pool();
std::unique_ptr<gp::Message> new_message(std::string_view name);
GrpcBytes filled_bytes(std::string_view name);
::testing::AssertionResult same_message(std::string_view name, const GrpcBytes& expected,
                                        const std::vector<std::uint8_t>& actual);
const rpc::MethodInfo& info_of(std::string_view service, std::string_view method);

template <class M>
M decoded(const GrpcBytes& bytes) {
  auto m = vesk_core::pb::decode<M>(std::span<const std::uint8_t>(bytes));
  // A failed decode is recorded without stopping the test, and the caller goes on with a default
  // message. The error text is read only when the check fails.
  EXPECT_TRUE(m.has_value()) << m.error().to_string();
  return m ? std::move(*m) : M{};
}

inline constexpr const char* kToken = "tok-123";
// The spaces around the word are deliberate test data: expect_metadata() wants the slug back
// exactly as given, untrimmed.
inline constexpr const char* kSlug = " team ";

class RpcServiceClients : public ::testing::Test {
 public:
  RpcServiceClients() : rt_(2) {}

  // Each call builds a new channel to the test server's loopback port. Clients that are to share a
  // channel must come from the same clients() call.
  grpc::Channel channel() {
    grpc::ChannelOptions options;
    options.authority = server_.authority();
    return grpc::Channel(rt_.executor(), net::tcp_connector("127.0.0.1", server_.port()), options);
  }

  // The default token and slug are the ones expect_metadata() looks for, so a round trip needs
  // clients made with the defaults.
  transport::ServiceClients clients(transport::MetadataInterceptor metadata = {kToken, kSlug}) {
    return transport::ServiceClients(channel(), metadata);
  }

  template <class Client, class Req, class Resp, class Call>
  void round_trip(const rpc::MethodInfo& info, rpc::CallKind kind, Client client, Call call) {
    const std::string path = info.identity.path();
    SCOPED_TRACE(path);
    const GrpcBytes request = filled_bytes(info.request);
    const GrpcBytes response = filled_bytes(info.response);
    const std::size_t answers = kind == rpc::CallKind::server_streaming ? 3 : 1;
    // The answer has to be scripted before the call starts. A server stream gets three equal
    // messages, other kinds one.
    server_.script(path, GrpcReply::stream(answers, response));

    std::vector<std::vector<std::uint8_t>> received;
    // A named variable, because the call takes the request by reference and the task may read it
    // until block_on() returns.
    const Req typed_request = decoded<Req>(request);
    auto outcome = rt_.block_on(call(client, typed_request));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    // The client's own encoder writes the answers back to bytes, so that a field lost in decoding
    // shows up when libprotobuf compares them.
    for (const auto& m : *outcome) received.push_back(vesk_core::pb::encode_to_vector(m));

    check_round_trip(info, kind, request, response, received);
  }

  // The checks of a round trip, once for every method (not per message type).
  void check_round_trip(const rpc::MethodInfo& info, rpc::CallKind kind, const GrpcBytes& request,
                        const GrpcBytes& response, const std::vector<std::vector<std::uint8_t>>& received);

  static void expect_metadata(const RecordedCall& c) {
    const auto& id = machine::machine_identity();
    // An absent header becomes a readable placeholder, so the comparison fails with a message
    // instead of following a null pointer.
    auto value = [&](const char* key) { return c.header(key) ? *c.header(key) : std::string("<missing>"); };
    EXPECT_EQ(value("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(value("x-vesk-repo"), kSlug);
    EXPECT_EQ(value("x-vesk-machine-id"), id.machine_id);
    EXPECT_EQ(value("x-vesk-machine-label"), id.machine_label);
    EXPECT_EQ(value("x-vesk-client-version"), "1.0.0");
    EXPECT_EQ(value("x-vesk-protocol-version"), "2");
  }

  // Declared before server_, so it is built first and destroyed last.
  runtime::Runtime rt_;
  GrpcTestServer server_;
};

// Runs a typed call and hands back the decoded answers as a list.
template <class Resp>
runtime::Task<grpc::RpcResult<std::vector<Resp>>> collect_unary(runtime::Task<grpc::RpcResult<rpc::Response<Resp>>> t) {
  auto r = co_await std::move(t);
  if (!r) co_return std::unexpected(std::move(r.error()));
  // A list of one, so that round_trip() can treat unary answers and collected streams alike.
  co_return std::vector<Resp>{std::move(r->message)};
}

using test_support::collect_stream;

template <class Req>
rpc::MessageSource<Req> two_of(Req request) {
  // Shared, because copies of the source must count down together and the lambda's const call
  // operator could not change a captured int. The pulls see 2, then 1, then 0, which gives the
  // request twice and then the end.
  auto left = std::make_shared<int>(2);
  return [left, request]() -> runtime::Task<std::optional<Req>> {
    // The inner lambda captures nothing and takes its state as parameters, which a coroutine
    // copies into its own frame. Captures would live in the lambda object, which may be gone
    // before the task runs.
    return [](std::shared_ptr<int> n, Req r) -> runtime::Task<std::optional<Req>> {
      if (*n == 0) co_return std::nullopt;
      --*n;
      co_return r;
    }(left, request);
  };
}

// One method's round trip through its typed client, for the method lists of
// vesk-client/rpc/methods.hpp (`f` the fixture, `all` the clients).
#define VESK_CLIENT_OF_AuthService all.auth
#define VESK_CLIENT_OF_AdminService all.admin
#define VESK_CLIENT_OF_RepoAdminService all.repo_admin
#define VESK_CLIENT_OF_RepoService all.repo
#define VESK_CLIENT_OF_RefService all.refs
#define VESK_CLIENT_OF_ShelfService all.shelves
#define VESK_CLIENT_OF_LockService all.locks
#define VESK_CLIENT_OF_TransferService all.transfer
#define VESK_CLIENT_OF_PeerSwarmService all.peer_swarm
#define VESK_COLLECT_unary(client, snake, Req, r) collect_unary(client.snake(r))
#define VESK_COLLECT_server_streaming(client, snake, Req, r) collect_stream(client.snake(r))
// The collector is picked by pasting the method's kind onto the macro name. A client stream has a
// single answer, so it shares collect_unary().
#define VESK_COLLECT_client_streaming(client, snake, Req, r) collect_unary(client.snake(two_of(r)))
// Expects names f and all in the calling function. For AuthService the client macro gives
// all.auth, whose declared type becomes the Client argument, so round_trip() works on its own
// copy. The closing semicolon belongs to the macro, since the method lists place the entries one
// after another.
#define VESK_ROUND_TRIP(Service, Method, snake, Req, Resp, kind)                                         \
  f.round_trip<decltype(VESK_CLIENT_OF_##Service), vesk_core::rpc::Req, vesk_core::rpc::Resp>(           \
      info_of(#Service, #Method), rpc::CallKind::kind, VESK_CLIENT_OF_##Service,                         \
      [](auto& client, const vesk_core::rpc::Req& r) { return VESK_COLLECT_##kind(client, snake, Req, r); });

// The round trips of the methods of some services each (one part each).
void round_trip_auth_admin(RpcServiceClients& f, transport::ServiceClients& all);
void round_trip_repo(RpcServiceClients& f, transport::ServiceClients& all);
void round_trip_refs_shelves(RpcServiceClients& f, transport::ServiceClients& all);
void round_trip_locks_transfer(RpcServiceClients& f, transport::ServiceClients& all);

}  // namespace rpc_clients_test
