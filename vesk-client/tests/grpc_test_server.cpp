// The grpc++ test server's own knobs, driven through the project's client:
// handlers with typed (libprotobuf) messages, delays, streams that end with a
// status, and held calls that a client gives up on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pb_test_proto.hpp"
#include "support/grpc_test_server.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace grpc_test_server_test {

using namespace vesk_client;
using test_support::GrpcBytes;
using test_support::GrpcReply;
using test_support::GrpcStreamHandler;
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

constexpr grpc::MethodIdentity kUpload{"vesk.rpc.v1.TransferService", "UploadChunkBatch"};
const std::string kUploadPath = "/vesk.rpc.v1.TransferService/UploadChunkBatch";

GrpcBytes text_bytes(std::string_view s) { return GrpcBytes(s.begin(), s.end()); }

// What the stream handlers of a test were handed. A closed gate holds every
// handler in message() until it opens.
struct Taken {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GrpcBytes> messages;
  std::vector<RecordedCall> finished;  // as each finish() saw its call
  bool gate_open = true;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex);
      gate_open = true;
    }
    changed.notify_all();
  }
};

// Keeps each message; answers with the number it was handed.
class TakingHandler : public GrpcStreamHandler {
 public:
  explicit TakingHandler(Taken& taken) : taken_(taken) {}
  void message(const GrpcBytes& bytes) override {
    std::unique_lock lock(taken_.mutex);
    taken_.changed.wait(lock, [&] { return taken_.gate_open; });
    taken_.messages.push_back(bytes);
    ++count_;
  }
  GrpcReply finish(const RecordedCall& call) override {
    std::lock_guard lock(taken_.mutex);
    taken_.finished.push_back(call);
    return GrpcReply::message(text_bytes(std::to_string(count_)));
  }

 private:
  Taken& taken_;
  std::size_t count_ = 0;
};

test_support::GrpcStreamHandlerFactory taking(Taken& taken) {
  return [&taken](const RecordedCall&) { return std::make_unique<TakingHandler>(taken); };
}

// How far a gated source got: messages pulled, and whether a wait ran out.
struct SourceProgress {
  std::atomic<std::size_t> pulled{0};
  std::atomic<bool> gave_up{false};
};

// A request source over a list. Before message i (i > 0) it waits, without
// blocking the runtime, until `ready(i)` holds (a generous limit guards it).
grpc::RequestSource gated_source(std::vector<GrpcBytes> items, std::function<bool(std::size_t)> ready,
                                 std::shared_ptr<SourceProgress> progress) {
  auto list = std::make_shared<std::vector<GrpcBytes>>(std::move(items));
  auto next = std::make_shared<std::size_t>(0);
  return [list, next, ready, progress]() -> runtime::Task<std::optional<GrpcBytes>> {
    return [](std::shared_ptr<std::vector<GrpcBytes>> list, std::shared_ptr<std::size_t> next,
              std::function<bool(std::size_t)> ready,
              std::shared_ptr<SourceProgress> progress) -> runtime::Task<std::optional<GrpcBytes>> {
      const std::size_t i = *next;
      if (i >= list->size()) co_return std::nullopt;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (i > 0 && !ready(i)) {
        if (std::chrono::steady_clock::now() >= limit) {
          progress->gave_up = true;
          break;
        }
        co_await runtime::sleep_for(std::chrono::milliseconds(1));
      }
      ++*next;
      ++progress->pulled;
      co_return (*list)[i];
    }(list, next, ready, progress);
  };
}

// Waits (up to a generous limit) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each message reaches the stream handler while the stream is still open
// (the source sends the next one only once the handler holds the last); the
// answer comes from finish(), and the recording holds every message.
TEST_F(GrpcTestServerKnobs, StreamHandlersTakeEachMessageWhileTheStreamGoesOn) {
  Taken taken;
  server_.handle_stream(kUploadPath, taking(taken));
  const std::vector<GrpcBytes> sent = {text_bytes("batch-0"), GrpcBytes{}, GrpcBytes(300 * 1024, 7),
                                       text_bytes("batch-3")};
  auto progress = std::make_shared<SourceProgress>();
  auto ready = [&](std::size_t i) { return taken.count() >= i; };
  grpc::Client client(channel());
  auto r = rt_.block_on(client.client_streaming(kUpload, gated_source(sent, ready, progress)));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->message, text_bytes("4"));
  EXPECT_FALSE(progress->gave_up);
  EXPECT_EQ(taken.messages, sent);
  ASSERT_EQ(taken.finished.size(), 1u);
  EXPECT_EQ(taken.finished[0].method, kUploadPath);
  EXPECT_TRUE(taken.finished[0].messages.empty());
  const auto recorded = server_.recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].messages, sent);
  EXPECT_EQ(server_.calls(kUploadPath), 1u);
}

// A handler slower than the wire: the server stops reading once its queue is
// full (here after every message) and reads on as the handler catches up;
// nothing is lost or reordered.
TEST_F(GrpcTestServerKnobs, ASlowStreamHandlerHoldsTheStreamBackAndLosesNothing) {
  server_.set_stream_queue_limit(1);
  Taken taken;
  taken.gate_open = false;
  server_.handle_stream(kUploadPath, taking(taken));
  std::vector<GrpcBytes> sent;
  for (std::uint8_t i = 0; i < 20; ++i) sent.emplace_back(64 * 1024, static_cast<std::uint8_t>(i + 1));
  auto progress = std::make_shared<SourceProgress>();
  grpc::Client client(channel());
  auto call =
      rt_.spawn(client.client_streaming(kUpload, gated_source(sent, [](std::size_t) { return true; }, progress)));
  // Every message is out of the source while the handler still holds the first.
  EXPECT_TRUE(eventually([&] { return progress->pulled == sent.size(); }));
  EXPECT_EQ(taken.count(), 0u);
  taken.open_gate();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = call.get();
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->message, text_bytes("20"));
  EXPECT_TRUE(taken.messages == sent);
}

// A registration changed while a call is on the wire: the answer comes from
// what is set when the stream ends, and a handler that needs the messages
// gets all of them.
TEST_F(GrpcTestServerKnobs, AnswersFollowTheRegistrationSetWhenTheStreamEnds) {
  enum class Set { StreamHandler, Handler, Script };
  struct Case {
    const char* name;
    bool streamed_at_start;
    Set then;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a stream handler set meanwhile takes the whole stream", false, Set::StreamHandler, "2"},
      {"a handler set meanwhile sees every message", true, Set::Handler, "handler:2:b"},
      {"a script set meanwhile answers", true, Set::Script, "scripted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Taken taken;
    std::atomic<bool> go{false};
    auto plain = [](const RecordedCall& call) {
      const auto& last = call.messages.back();
      return GrpcReply::message(
          text_bytes("handler:" + std::to_string(call.messages.size()) + ":" + std::string(last.begin(), last.end())));
    };
    if (c.streamed_at_start) {
      server_.handle_stream(kUploadPath, taking(taken));
    } else {
      server_.handle(kUploadPath, plain);
    }
    auto progress = std::make_shared<SourceProgress>();
    grpc::Client client(channel());
    auto call = rt_.spawn(client.client_streaming(
        kUpload, gated_source({text_bytes("a"), text_bytes("b")}, [&](std::size_t) { return go.load(); }, progress)));
    // The call has begun at the server (a plain handler gives no sign: the
    // first message being out is as near as the test gets).
    EXPECT_TRUE(eventually([&] { return c.streamed_at_start ? taken.count() == 1 : progress->pulled == 1; }));
    switch (c.then) {
      case Set::StreamHandler: server_.handle_stream(kUploadPath, taking(taken)); break;
      case Set::Handler: server_.handle(kUploadPath, plain); break;
      case Set::Script: server_.script(kUploadPath, GrpcReply::message(text_bytes("scripted"))); break;
    }
    go = true;
    ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = call.get();
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->message, text_bytes(c.answer));
    server_.clear_recorded();
  }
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

}  // namespace grpc_test_server_test
