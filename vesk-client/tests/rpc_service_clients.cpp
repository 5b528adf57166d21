// The typed service clients against the grpc++ test server over h2c: the
// method table against the schema, every method's round trip, the request
// metadata on every call, and what a bad answer from the server becomes.

#include "rpc_service_clients/clients_test.hpp"

namespace rpc_clients_test {

// The descriptors compiled into the test binary. new_message() looks its types up here and the
// method table test reads the services from here, so both are held to the generated schema rather
// than to the client's own types.
const gp::DescriptorPool& pool() { return pb_test::generated_pool(); }

// Fills every field of a libprotobuf message (the first member of each oneof,
// two elements of each repeated field) with values that are not defaults.
void fill(gp::Message& m, int depth) {
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    // Setting a second member of a oneof would clear the first, so the later members are skipped.
    // real_containing_oneof() leaves out the synthetic oneof behind a proto3 optional field, so
    // optional fields are still filled.
    if (const auto* oneof = f->real_containing_oneof(); oneof && oneof->field(0) != f) continue;
    const int count = f->is_repeated() ? 2 : 1;
    for (int k = 0; k < count; ++k) {
      // The value comes from the field number and the element index, so swapped fields or
      // reordered elements show up as a difference. The second element of field 3 gives 3 * 10 + 1
      // + 1 = 32, the first element of field 4 gives 41.
      const int v = f->number() * 10 + k + 1;
      switch (f->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_INT32:
          // Negative, so that the sign has to survive the trip as well.
          f->is_repeated() ? r->AddInt32(&m, f, -v) : r->SetInt32(&m, f, -v);
          break;
        case gp::FieldDescriptor::CPPTYPE_INT64:
          f->is_repeated() ? r->AddInt64(&m, f, -v * 1000) : r->SetInt64(&m, f, -v * 1000);
          break;
        case gp::FieldDescriptor::CPPTYPE_UINT32:
          f->is_repeated() ? r->AddUInt32(&m, f, v) : r->SetUInt32(&m, f, v);
          break;
        case gp::FieldDescriptor::CPPTYPE_UINT64:
          f->is_repeated() ? r->AddUInt64(&m, f, 1000u + v) : r->SetUInt64(&m, f, 1000u + v);
          break;
        case gp::FieldDescriptor::CPPTYPE_BOOL:
          f->is_repeated() ? r->AddBool(&m, f, true) : r->SetBool(&m, f, true);
          break;
        case gp::FieldDescriptor::CPPTYPE_ENUM:
          f->is_repeated() ? r->AddEnumValue(&m, f, 1) : r->SetEnumValue(&m, f, 1);
          break;
        case gp::FieldDescriptor::CPPTYPE_STRING: {
          // Bytes fields get 32 copies of one byte and need not be valid UTF-8; string fields get
          // readable text, such as "name-11" for a field called name with number 1.
          const std::string s = f->type() == gp::FieldDescriptor::TYPE_BYTES ? std::string(32, static_cast<char>(v))
                                                                             : f->name() + "-" + std::to_string(v);
          f->is_repeated() ? r->AddString(&m, f, s) : r->SetString(&m, f, s);
          break;
        }
        case gp::FieldDescriptor::CPPTYPE_MESSAGE:
          // The depth limit ends the recursion for types that contain themselves. The outermost
          // message is depth 0 and nested ones are filled down to depth 3, where a message field
          // is not even created.
          if (depth < 3) fill(f->is_repeated() ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), depth + 1);
          break;
        default:
          break;
      }
    }
  }
}

std::unique_ptr<gp::Message> new_message(std::string_view name) {
  const auto* d = pool().FindMessageTypeByName("vesk.rpc.v1." + std::string(name));
  // An unknown name gives null. filled_bytes() and same_message() use the result without looking,
  // so the names passed to them must exist in the schema.
  if (!d) return nullptr;
  return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

GrpcBytes filled_bytes(std::string_view name) {
  auto m = new_message(name);
  // The values depend only on the descriptor, so the same type name gives an equal message each
  // time.
  fill(*m, 0);
  const std::string s = m->SerializeAsString();
  return GrpcBytes(s.begin(), s.end());
}

// True when the bytes parse (by libprotobuf) to a message equal to `expected`'s.
::testing::AssertionResult same_message(std::string_view name, const GrpcBytes& expected,
                                        const std::vector<std::uint8_t>& actual) {
  auto a = new_message(name);
  auto b = new_message(name);
  // Both sides go through libprotobuf's parser, so the client's encoder is judged by an
  // independent reader and not by its own decoder.
  if (!a->ParseFromArray(expected.data(), static_cast<int>(expected.size())) ||
      !b->ParseFromArray(actual.data(), static_cast<int>(actual.size()))) {
    return ::testing::AssertionFailure() << name << " does not parse";
  }
  // Compares the messages and not the bytes, because two encoders may lay out equal messages
  // differently, for example in another field order.
  if (!gp::util::MessageDifferencer::Equals(*a, *b)) {
    return ::testing::AssertionFailure() << name << " differs:\n" << a->DebugString() << "vs\n" << b->DebugString();
  }
  return ::testing::AssertionSuccess();
}

const rpc::MethodInfo& info_of(std::string_view service, std::string_view method) {
  // A linear search over the whole table. The result is a reference into kMethods, so there is
  // nothing to return for a missing pair and the test program aborts instead.
  for (const auto& m : rpc::kMethods) {
    if (m.service == service && m.method == method) return m;
  }
  std::abort();
}

void RpcServiceClients::check_round_trip(const rpc::MethodInfo& info, rpc::CallKind kind, const GrpcBytes& request,
                                         const GrpcBytes& response,
                                         const std::vector<std::vector<std::uint8_t>>& received) {
  const std::string path = info.identity.path();
  // Must agree with the number of answers round_trip() scripts: three for a server stream,
  // otherwise one.
  const std::size_t answers = kind == rpc::CallKind::server_streaming ? 3 : 1;
  ASSERT_EQ(received.size(), answers);
  for (const auto& r : received) EXPECT_TRUE(same_message(info.response, response, r));

  const auto calls = server_.recorded();
  // Exactly one call may be on record, which holds only because the previous round trip cleared
  // the list. A failing ASSERT here leaves this function alone, not the test that called it.
  ASSERT_EQ(calls.size(), 1u);
  const RecordedCall& c = calls[0];
  EXPECT_EQ(c.method, path);
  // A client-streaming call draws its requests from two_of(), which yields the same request twice,
  // so both recorded messages are compared with the one original.
  const std::size_t sent = kind == rpc::CallKind::client_streaming ? 2 : 1;
  ASSERT_EQ(c.messages.size(), sent);
  for (const auto& m : c.messages) EXPECT_TRUE(same_message(info.request, request, m));
  expect_metadata(c);
  EXPECT_EQ(server_.calls(path), 1u);
  // Without this the next method's check would find two calls on record and fail.
  server_.clear_recorded();
}

}  // namespace rpc_clients_test

namespace {

using namespace rpc_clients_test;

std::string snake_case(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    const char c = camel[i];
    // The cast to unsigned char is needed because std::isupper is undefined for negative char
    // values.
    if (std::isupper(static_cast<unsigned char>(c))) {
      // Each capital starts a new word, except at the very beginning: WhoAmI becomes who_am_i. A
      // run of capitals would be split letter by letter.
      if (i > 0) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

TEST(RpcMethodTable, MatchesTheSchema) {
  std::set<std::string> listed;
  for (const auto& m : rpc::kMethods) {
    SCOPED_TRACE(std::string(m.service) + "/" + std::string(m.method));
    const auto* service = pool().FindServiceByName("vesk.rpc.v1." + std::string(m.service));
    ASSERT_NE(service, nullptr);
    const auto* method = service->FindMethodByName(std::string(m.method));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->input_type()->full_name(), "vesk.rpc.v1." + std::string(m.request));
    EXPECT_EQ(method->output_type()->full_name(), "vesk.rpc.v1." + std::string(m.response));
    // Together the two checks also rule out a method that streams both ways, since a table entry
    // has a single kind and one of the two comparisons would then fail.
    EXPECT_EQ(method->client_streaming(), m.kind == rpc::CallKind::client_streaming);
    EXPECT_EQ(method->server_streaming(), m.kind == rpc::CallKind::server_streaming);
    EXPECT_EQ(m.identity.path(), "/vesk.rpc.v1." + std::string(m.service) + "/" + std::string(m.method));
    EXPECT_EQ(m.identity.service, service->full_name());
    EXPECT_EQ(m.function, snake_case(m.method));
    // insert() reports false for a path already in the set, which catches a duplicate row. The set
    // is then used for the reverse check below.
    EXPECT_TRUE(listed.insert(m.identity.path()).second) << "listed twice";
  }
  // Every method of every service in the schema is listed.
  std::size_t in_schema = 0;
  // The service names are written out by hand, so a service added to the schema has to be added
  // here before its methods are looked for.
  for (const char* name : {"AuthService", "AdminService", "RepoAdminService", "RepoService", "RefService",
                           "ShelfService", "LockService", "TransferService", "PeerSwarmService"}) {
    const auto* service = pool().FindServiceByName(std::string("vesk.rpc.v1.") + name);
    ASSERT_NE(service, nullptr) << name;
    for (int i = 0; i < service->method_count(); ++i) {
      ++in_schema;
      const std::string path = "/" + service->full_name() + "/" + service->method(i)->name();
      EXPECT_TRUE(listed.contains(path)) << path << " is not in the method table";
    }
  }
  // The loop above shows that the schema's methods are in the table; equal counts show that the
  // table has no rows from a service outside the list.
  EXPECT_EQ(in_schema, listed.size());
}

TEST_F(RpcServiceClients, EveryMethodRoundTripsWithTheMetadata) {
  // One set of clients serves all four parts, which run one after the other because each round
  // trip expects to find only its own call recorded.
  auto all = clients();
  round_trip_auth_admin(*this, all);
  round_trip_repo(*this, all);
  round_trip_refs_shelves(*this, all);
  round_trip_locks_transfer(*this, all);
}

TEST_F(RpcServiceClients, EmptyRequestsSendAFrameOfLengthZero) {
  auto all = clients();
  server_.script("/vesk.rpc.v1.AuthService/WhoAmI", GrpcReply::message({}));
  server_.script("/vesk.rpc.v1.RefService/ListTrashRefs", GrpcReply::message({}));
  // A request with every field at its default encodes to no bytes at all, and the empty scripted
  // answer decodes to a default response.
  ASSERT_TRUE(rt_.block_on(all.auth.who_am_i({})).has_value());
  ASSERT_TRUE(rt_.block_on(all.refs.list_trash_refs({})).has_value());
  const auto calls = server_.recorded();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    // One message of length zero is different from no message: the frame must still be sent, or
    // the server would see a unary call without a request.
    ASSERT_EQ(c.messages.size(), 1u) << c.method;
    EXPECT_TRUE(c.messages[0].empty()) << c.method;
  }
}

TEST_F(RpcServiceClients, AMisspelledPathReachesNoMethod) {
  grpc::Client raw(channel());
  // The final "s" of the method name is missing. The raw client takes any identity, so the call
  // can be made without the typed clients, which have no such method.
  const grpc::MethodIdentity wrong{"vesk.rpc.v1.PeerSwarmService", "FindPeersForChunk"};
  // The correct path is scripted to succeed, so a server that matched loosely would answer and
  // fail the test.
  server_.script("/vesk.rpc.v1.PeerSwarmService/FindPeersForChunks", GrpcReply::message({}));
  auto r = rt_.block_on(raw.unary(wrong, {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::Unimplemented);
  EXPECT_EQ(server_.calls("/vesk.rpc.v1.PeerSwarmService/FindPeersForChunks"), 0u);
  // The call is recorded under the wrong path, which shows that it did travel to the server and
  // was not refused by the client.
  EXPECT_EQ(server_.calls("/vesk.rpc.v1.PeerSwarmService/FindPeersForChunk"), 1u);
}

TEST_F(RpcServiceClients, UnusableTokensSendNothing) {
  // One token holds a control character and the other bytes outside ASCII; a gRPC text metadata
  // value may carry neither.
  for (const std::string token : {"line\nbreak", "caf\xc3\xa9"}) {
    auto all = clients({token, std::nullopt});
    server_.script("/vesk.rpc.v1.AuthService/WhoAmI", GrpcReply::message({}));
    auto r = rt_.block_on(all.auth.who_am_i({}));
    ASSERT_FALSE(r.has_value());
    // The server is scripted to succeed, so this status can only come from the client's side.
    EXPECT_EQ(r.error().code(), StatusCode::InvalidArgument);
    EXPECT_EQ(r.error().message(), "Invalid token format");
    // A later good call reaches the server; the refused one never did.
    auto good = clients({"", std::nullopt});
    ASSERT_TRUE(rt_.block_on(good.auth.who_am_i({})).has_value());
    const auto calls = server_.recorded();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("authorization"), nullptr);  // an empty token sends none
    EXPECT_EQ(calls[0].header("x-vesk-repo"), nullptr);
    // The second token's pass expects a single recorded call again.
    server_.clear_recorded();
  }
}

TEST_F(RpcServiceClients, BlankSlugsAreLeftOut) {
  auto all = clients({kToken, "   "});
  server_.script("/vesk.rpc.v1.AuthService/WhoAmI", GrpcReply::message({}));
  ASSERT_TRUE(rt_.block_on(all.auth.who_am_i({})).has_value());
  const auto calls = server_.recorded();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("x-vesk-repo"), nullptr);
  // The version header is still there, so the missing slug header is due to the blank value and
  // not to metadata being left off altogether.
  ASSERT_NE(calls[0].header("x-vesk-client-version"), nullptr);
}

// A response that does not decode ends the call with Internal and the
// decoder's text, for unary and streaming calls alike.
TEST_F(RpcServiceClients, UndecodableAnswersEndTheCallWithInternal) {
  auto all = clients();
  // Tag 0x12 means field 2, length-delimited. It announces five bytes and only one follows.
  const GrpcBytes garbage = {0x12, 0x05, 'a'};  // a length running past the input
  server_.script("/vesk.rpc.v1.RefService/ResolveRef", GrpcReply::message(garbage));
  auto r = rt_.block_on(all.refs.resolve_ref({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::Internal);
  EXPECT_EQ(r.error().message(), "failed to decode Protobuf message: ResolveRefResponse.resolved_name: buffer underflow");

  const GrpcBytes good = filled_bytes("TreeSnapshotChunk");
  GrpcReply stream;
  stream.messages = {good, {0x08}, good};  // the second is a truncated varint
  server_.script("/vesk.rpc.v1.RepoService/StreamTreeSnapshot", stream);
  auto got = rt_.block_on(collect_stream(all.repo.stream_tree_snapshot({})));
  // One bad message fails the collected result as a whole, although the first message was good.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), StatusCode::Internal);
  EXPECT_TRUE(got.error().message().starts_with("failed to decode Protobuf message: ")) << got.error().message();

  // After a failed message every further read is the end.
  auto second = rt_.block_on([](rpc::RepoServiceClient repo) -> runtime::Task<std::vector<int>> {
    std::vector<int> kinds;  // 0 message, 1 end, 2 status
    const vesk_core::rpc::StreamTreeSnapshotRequest request;  // g++ 12 mishandles a braced temporary here
    auto s = co_await repo.stream_tree_snapshot(request);
    // If the stream does not open, the list stays empty and cannot match the expected one.
    if (!s) co_return kinds;
    for (int i = 0; i < 4; ++i) {
      auto m = co_await s->message();
      kinds.push_back(!m ? 2 : (*m ? 0 : 1));
    }
    co_return kinds;
  }(all.repo));
  // The first message decodes (0), the truncated one gives the status (2), and the two reads after
  // it report the end (1, 1). The third scripted message is never handed out, although it is good.
  EXPECT_EQ(second, (std::vector<int>{0, 2, 1, 1}));
}

// Server statuses pass through with their metadata.
TEST_F(RpcServiceClients, StatusesKeepTheirMetadata) {
  auto all = clients();
  GrpcReply reply = GrpcReply::status(5, "no such ref", {{"x-vesk-err-kind", "locked"}});
  // One pair travels ahead in the initial metadata and the other comes with the status; the
  // error's metadata must hold both.
  reply.initial_metadata = {{"x-vesk-server-draining", "1"}};
  server_.script("/vesk.rpc.v1.RefService/ResolveRef", reply);
  auto r = rt_.block_on(all.refs.resolve_ref({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::NotFound);
  EXPECT_EQ(r.error().message(), "no such ref");
  EXPECT_EQ(r.error().metadata().get("x-vesk-err-kind"), "locked");
  EXPECT_EQ(r.error().metadata().get("x-vesk-server-draining"), "1");
}

// Copies of a client run their calls at the same time on the shared channel.
TEST_F(RpcServiceClients, CopiesRunTheirCallsAtOnce) {
  auto all = clients();
  const std::string path = "/vesk.rpc.v1.LockService/WatchLock";
  GrpcReply held = GrpcReply::message(filled_bytes("WatchLockResponse"));
  // The server keeps each answer back until release(), so the calls stay open together.
  held.hold = true;
  server_.script(path, held);
  std::vector<std::future<grpc::RpcResult<rpc::Response<vesk_core::rpc::WatchLockResponse>>>> calls;
  for (int i = 0; i < 4; ++i) {
    // The copy is gone at the end of each pass while its call is still running, so the task must
    // not depend on the client object it was started from.
    rpc::LockServiceClient copy = all.locks;
    calls.push_back(rt_.spawn(copy.watch_lock({})));
  }
  // Four calls held at the same moment prove the overlap: calls run one after another would stop
  // at the first. The runtime has two workers, so a waiting call cannot be occupying a thread
  // either.
  ASSERT_TRUE(server_.wait_for_held(path, 4));
  server_.release(path);
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }
  EXPECT_EQ(server_.calls(path), 4u);
}

}  // namespace
