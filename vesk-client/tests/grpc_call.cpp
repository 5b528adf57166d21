// The call frame against the scripted h2c server: each case is a raw frame
// sequence the server sends and the outcome the caller must see.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include "support/h2_script_server.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace grpc_call_test {

using namespace vesk_client;
using grpc::Bytes;
using grpc::StatusCode;
using test_support::H2Script;
using test_support::H2ScriptServer;
namespace step = test_support::step;

// An identity supplies only the request path: kResolve goes out as
// /vesk.rpc.v1.RefService/ResolveRef. Whether a call is unary or streaming depends on the client
// function it is passed to.
constexpr grpc::MethodIdentity kResolve{"vesk.rpc.v1.RefService", "ResolveRef"};
constexpr grpc::MethodIdentity kStream{"vesk.rpc.v1.RepoService", "StreamTreeSnapshot"};
constexpr grpc::MethodIdentity kUpload{"vesk.rpc.v1.TransferService", "UploadChunkBatch"};

// The view over a literal ends at its first zero byte and leaves the terminator out, so payloads
// that contain zeros are written as Bytes{...} instead.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// GoogleTest builds a new fixture for each test, so connection and request counts start fresh.
// Within one test they add up over its calls, which is what the count checks rely on.
class GrpcCall : public ::testing::Test {
 protected:
  // Both parameters have defaults because TEST_F needs a fixture it can construct without
  // arguments. The derived fixtures below pass their own server options or thread count.
  explicit GrpcCall(H2ScriptServer::Options options = {}, std::size_t threads = 2)
      : rt_(threads), server_(options) {}

  // Builds a separate channel on every call. A test that counts connections must therefore call
  // this once and copy the result, since copies of a channel share its connection.
  grpc::Channel channel() {
    grpc::ChannelOptions options;
    options.authority = server_.authority();
    return grpc::Channel(rt_.executor(), net::tcp_connector("127.0.0.1", server_.port()), options);
  }

  // The script is in place before the call starts. The client and its channel last for this one
  // call, so a case that ends in GOAWAY or a reset does not hand its connection to the next case.
  grpc::RpcResult<grpc::UnaryResponse> unary(H2Script script, Bytes request = bytes("req")) {
    server_.set_script(std::move(script));
    grpc::Client client(channel());
    return rt_.block_on(client.unary(kResolve, std::move(request)));
  }

  // Members are destroyed in reverse order, so the server goes before the runtime. Clients and
  // streams are locals of the test body and are gone before either of them.
  runtime::Runtime rt_;
  H2ScriptServer server_;
};

// An empty text has two meanings. In a failing case it matches any status message, because
// find("") returns 0; in a succeeding case it stands for the 64 MiB response, which is checked by
// size.
struct UnaryCase {
  const char* name;
  H2Script script;
  StatusCode code;            // Ok: the call succeeds
  std::string text;           // the response message, or a part of the status message
};

// A received message counts only when the status is OK: "m" followed by status 5 gives NotFound
// and no message, while OK with no message at all becomes Internal. Without a grpc-status the HTTP
// status decides, so 503 reads as Unavailable; on HTTP 200 the result is Unknown. A reset is
// mapped from its HTTP/2 error code.
std::vector<UnaryCase> unary_cases() {
  // 67,108,864 is 64 * 1024 * 1024, the largest response accepted here. The row before the one
  // that uses it declares 67,108,865, sends no payload and holds the stream, so that refusal has
  // to come from the declared length alone; a client that waited for the body would hang.
  const Bytes big(67'108'864, 0);
  // raw_frame(0, 10, "abc") promises ten bytes and delivers three, which must be a protocol error
  // whether the body ends there or trailers follow. In the percent-decoding row %C3%A9 becomes the
  // two UTF-8 bytes of an accented e and %25 becomes a percent sign, while %zz is not hexadecimal
  // and stays as it is.
  return {
      {"one message then OK", {step::grpc_head(), step::message(bytes("pong")), step::trailers({{"grpc-status", "0"}})},
       StatusCode::Ok, "pong"},
      {"OK without a message", {step::grpc_head(), step::trailers({{"grpc-status", "0"}})},
       StatusCode::Internal, "Missing response message."},
      {"two messages then OK keep the first",
       {step::grpc_head(), step::message(bytes("first")), step::message(bytes("second")),
        step::trailers({{"grpc-status", "0"}})},
       StatusCode::Ok, "first"},
      {"a message then NotFound drops the message",
       {step::grpc_head(), step::message(bytes("m")), step::trailers({{"grpc-status", "5"}, {"grpc-message", "no ref"}})},
       StatusCode::NotFound, "no ref"},
      {"trailers-only PermissionDenied",
       {step::headers({{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-status", "7"},
                       {"grpc-message", "denied"}},
                      true)},
       StatusCode::PermissionDenied, "denied"},
      {"trailers-only OK has no message",
       {step::headers({{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-status", "0"}}, true)},
       StatusCode::Internal, "Missing response message."},
      {"identity encoding is uncompressed",
       {step::grpc_head({{"grpc-encoding", "identity"}}), step::message(bytes("plain")),
        step::trailers({{"grpc-status", "0"}})},
       StatusCode::Ok, "plain"},
      {"zstd encoding is refused",
       {step::grpc_head({{"grpc-encoding", "zstd"}}), step::message(bytes("x")), step::trailers({{"grpc-status", "0"}})},
       StatusCode::Unimplemented, "zstd"},
      {"frame flag 1 is a protocol error",
       {step::grpc_head(), step::raw_frame(1, 3, bytes("abc")), step::trailers({{"grpc-status", "0"}})},
       StatusCode::Internal, "protocol error"},
      {"body ending inside a frame", {step::grpc_head(), step::raw_frame(0, 10, bytes("abc"), true)},
       StatusCode::Internal, "protocol error"},
      {"frame cut before the trailers",
       {step::grpc_head(), step::raw_frame(0, 10, bytes("abc")), step::trailers({{"grpc-status", "0"}})},
       StatusCode::Internal, "protocol error"},
      {"declared length above 64 MiB", {step::grpc_head(), step::raw_frame(0, 67'108'865), step::hold()},
       StatusCode::OutOfRange, "67108865"},
      {"declared length of exactly 64 MiB",
       {step::grpc_head(), step::message(big), step::trailers({{"grpc-status", "0"}})}, StatusCode::Ok, ""},
      {"trailers without grpc-status on HTTP 200",
       {step::grpc_head(), step::message(bytes("m")), step::trailers({{"x-other", "1"}})},
       StatusCode::Unknown, "grpc-status"},
      {"HTTP 503 without grpc-status", {step::headers({{":status", "503"}}, true)}, StatusCode::Unavailable,
       "503"},
      {"HTTP 404 without grpc-status", {step::headers({{":status", "404"}}, true)}, StatusCode::Unimplemented,
       "404"},
      {"HTTP 401 without grpc-status", {step::headers({{":status", "401"}}, true)},
       StatusCode::Unauthenticated, "401"},
      {"status code out of range reads Unknown",
       {step::grpc_head(), step::trailers({{"grpc-status", "99"}, {"grpc-message", "odd"}})}, StatusCode::Unknown,
       "odd"},
      {"grpc-message is percent-decoded",
       {step::grpc_head(), step::trailers({{"grpc-status", "9"}, {"grpc-message", "caf%C3%A9 100%25 %zz"}})},
       StatusCode::FailedPrecondition, "caf\xC3\xA9 100% %zz"},
      {"GOAWAY lets the call in flight finish",
       {step::grpc_head(), step::goaway(NGHTTP2_NO_ERROR), step::message(bytes("done")),
        step::trailers({{"grpc-status", "0"}})},
       StatusCode::Ok, "done"},
      {"reset REFUSED_STREAM before the head", {step::reset(NGHTTP2_REFUSED_STREAM)}, StatusCode::Unavailable,
       "REFUSED_STREAM"},
      {"reset CANCEL after the head", {step::grpc_head(), step::reset(NGHTTP2_CANCEL)}, StatusCode::Cancelled,
       "CANCEL"},
      {"reset ENHANCE_YOUR_CALM", {step::grpc_head(), step::reset(NGHTTP2_ENHANCE_YOUR_CALM)},
       StatusCode::ResourceExhausted, ""},
      {"reset INADEQUATE_SECURITY", {step::reset(NGHTTP2_INADEQUATE_SECURITY)}, StatusCode::PermissionDenied, ""},
      {"reset PROTOCOL_ERROR mid-body",
       {step::grpc_head(), step::raw_frame(0, 10, bytes("ab")), step::reset(NGHTTP2_PROTOCOL_ERROR)},
       StatusCode::Internal, ""},
  };
}

TEST_F(GrpcCall, UnaryScriptedExchanges) {
  for (const UnaryCase& c : unary_cases()) {
    // The trace adds the row's name to a failure message, which would otherwise show only the
    // shared line in this loop.
    SCOPED_TRACE(c.name);
    auto r = unary(c.script);
    if (c.code == StatusCode::Ok) {
      // An ASSERT leaves the whole test, so later rows do not run after a row with the wrong kind
      // of outcome. The text after << is evaluated only on failure, so error() is not called on a
      // result that holds a value.
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      if (c.text.empty()) {
        EXPECT_EQ(r->message.size(), 67'108'864u);
      } else {
        EXPECT_EQ(r->message, bytes(c.text));
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), c.code) << r.error().to_string();
      // Only part of the message has to match, because some rows name just the telling piece, such
      // as "67108865" or "REFUSED_STREAM", and leave the wording around it free.
      EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().to_string();
    }
  }
}

TEST_F(GrpcCall, StatusKeepsTrailersAndMergesResponseHeaders) {
  // The draining field is sent in the response head and the others in the trailers, so finding
  // them together below shows that a failed call merges both blocks into the metadata of its
  // status.
  auto r = unary({step::grpc_head({{"x-vesk-server-draining", "1"}}),
                  step::trailers({{"grpc-status", "10"},
                                  {"grpc-message", "held"},
                                  {"x-vesk-err-kind", "locked"},
                                  {"x-vesk-path", "art/hero.psd"}})});
  ASSERT_FALSE(r.has_value());
  // This refers into r, so it describes the first call only until r is assigned again below.
  const auto& md = r.error().metadata();
  EXPECT_EQ(r.error().code(), StatusCode::Aborted);
  EXPECT_EQ(md.get("x-vesk-err-kind"), "locked");
  EXPECT_EQ(md.get("x-vesk-path"), "art/hero.psd");
  EXPECT_EQ(md.get("x-vesk-server-draining"), "1");
  // The code and message are already fields of the status. They are taken out of the metadata so
  // that a caller who walks it meets only the server's additional fields.
  EXPECT_FALSE(md.contains("grpc-status"));
  EXPECT_FALSE(md.contains("grpc-message"));

  // A trailers-only status carries the other fields of its own head.
  r = unary({step::headers({{":status", "200"}, {"grpc-status", "7"}, {"x-vesk-err-kind", "denied"}}, true)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().metadata().get("x-vesk-err-kind"), "denied");
}

TEST_F(GrpcCall, StatusDetailsAreBase64AndInvalidOnesAreDropped) {
  // The value has no base64 padding, and the decoder must accept that. Six characters carry 36
  // bits, which give four whole bytes and four spare bits.
  auto r = unary({step::grpc_head(), step::trailers({{"grpc-status", "3"}, {"grpc-status-details-bin", "AAEC/w"}})});
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().details().has_value());
  EXPECT_EQ(*r.error().details(), (Bytes{0x00, 0x01, 0x02, 0xFF}));

  r = unary({step::grpc_head(), step::trailers({{"grpc-status", "3"}, {"grpc-status-details-bin", "**not base64"}})});
  ASSERT_FALSE(r.has_value());
  // Details that cannot be decoded must not hide the error itself: status 3 still arrives as
  // InvalidArgument, just with no details.
  EXPECT_EQ(r.error().code(), StatusCode::InvalidArgument);
  EXPECT_FALSE(r.error().details().has_value());
}

TEST_F(GrpcCall, SuccessMetadataIsHeadersWithTrailersMerged) {
  // A unary response returns both blocks as one map. A server stream keeps headers and trailers
  // apart on success, which a later test checks.
  auto r = unary({step::grpc_head({{"x-head", "h"}}), step::message(bytes("m")),
                  step::trailers({{"grpc-status", "0"}, {"x-trail", "t"}})});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->metadata.get("x-head"), "h");
  EXPECT_EQ(r->metadata.get("x-trail"), "t");
}

// The interceptor adds more entries than the headers a request builds on
// the stack: every one still goes out, after the fixed headers and in order.
TEST_F(GrpcCall, RequestCarriesTheGrpcHeadAndOneFrame) {
  // With the seven fixed headers and the authorization entry, 24 more make a request of 32 fields.
  constexpr int kExtra = 24;
  // with_interceptor returns the channel to use, and the interceptor edits the request metadata in
  // place. An empty return value lets the call go on; an error would end it.
  grpc::Client client(channel().with_interceptor([](grpc::Metadata& md) -> std::expected<void, grpc::RpcStatus> {
    md.add("authorization", "Bearer t0k");
    for (int i = 0; i < kExtra; ++i) md.add(fmt::format("x-entry-{}", i), fmt::format("value-{}", i));
    return {};
  }));
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  auto r = rt_.block_on(client.unary(kResolve, bytes("hello")));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // This is a local copy of what the server recorded, and req refers into it, so both stay
  // unchanged for the rest of the test.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(*req.header(":method"), "POST");
  EXPECT_EQ(*req.header(":path"), "/vesk.rpc.v1.RefService/ResolveRef");
  EXPECT_EQ(*req.header(":scheme"), "http");
  EXPECT_EQ(*req.header(":authority"), server_.authority());
  EXPECT_EQ(*req.header("te"), "trailers");
  EXPECT_EQ(*req.header("content-type"), "application/grpc");
  EXPECT_EQ(*req.header("authorization"), "Bearer t0k");
  // header returns null for a field that was not sent. These three checks require that a plain
  // call announces neither compression nor a deadline.
  EXPECT_EQ(req.header("grpc-encoding"), nullptr);
  EXPECT_EQ(req.header("grpc-accept-encoding"), nullptr);
  EXPECT_EQ(req.header("grpc-timeout"), nullptr);
  EXPECT_TRUE(req.body_ended);
  EXPECT_EQ(req.messages(), (std::vector<Bytes>{bytes("hello")}));
  // Comparing the whole list also catches extra, repeated or reordered fields, which the lookups
  // by name above would miss. The order matters on the wire too, since HTTP/2 requires the fields
  // starting with a colon to come before the regular ones.
  test_support::HeaderList expected = {{":method", "POST"},
                                       {":scheme", "http"},
                                       {":path", "/vesk.rpc.v1.RefService/ResolveRef"},
                                       {":authority", server_.authority()},
                                       {"te", "trailers"},
                                       {"content-type", "application/grpc"},
                                       {"user-agent", "vesk-client/1.0.0"},
                                       {"authorization", "Bearer t0k"}};
  for (int i = 0; i < kExtra; ++i) expected.emplace_back(fmt::format("x-entry-{}", i), fmt::format("value-{}", i));
  EXPECT_EQ(req.headers, expected);
}

TEST_F(GrpcCall, ChannelNotReadyEndsTheCallBeforeTheInterceptor) {
  // The interceptor captures this counter by reference, so the test can tell afterwards whether it
  // ran at all.
  int intercepted = 0;
  auto interceptor = [&](grpc::Metadata&) -> std::expected<void, grpc::RpcStatus> {
    ++intercepted;
    return {};
  };
  grpc::ChannelOptions options;
  options.authority = "example:1";
  // The connector decides where a connection goes, and this one fails without touching the
  // network. The authority set above therefore does not need to name a real host.
  net::Connector failing = [](asio::any_io_executor) -> runtime::Task<net::NetResult<std::unique_ptr<net::ByteStream>>> {
    co_return std::unexpected(net::NetError{net::NetErrorKind::ConnectFailed, "no route to host"});
  };
  grpc::Client client(grpc::Channel(rt_.executor(), failing, options).with_interceptor(interceptor));
  auto r = rt_.block_on(client.unary(kResolve, bytes("x")));
  ASSERT_FALSE(r.has_value());
  // A failure to connect is reported as Unknown, not Unavailable, and the connector's own text
  // follows a fixed prefix. Code that tells errors apart by their status has to allow for this.
  EXPECT_EQ(r.error().code(), StatusCode::Unknown);
  EXPECT_EQ(r.error().message(), "Service was not ready: no route to host");
  // The channel has to be ready before the interceptor runs, so a failed connection leaves the
  // count at 0.
  EXPECT_EQ(intercepted, 0);

  // A real refused connection takes the same road.
  std::uint16_t dead_port = 0;
  {
    asio::io_context io;
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of this
    // block, after its port has been read, so nothing is listening there when the client connects.
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    dead_port = probe.local_endpoint().port();
  }
  grpc::Client refused(grpc::Channel(rt_.executor(), net::tcp_connector("127.0.0.1", dead_port), options));
  r = rt_.block_on(refused.unary(kResolve, bytes("x")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::Unknown);
  // Only the prefix is compared, because the rest is the system's error text and differs between
  // platforms.
  EXPECT_TRUE(r.error().message().starts_with("Service was not ready: ")) << r.error().message();
}

TEST_F(GrpcCall, InterceptorRefusalSendsNothing) {
  // The script would let the call succeed, so an error can only come from the client's side of the
  // exchange.
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  grpc::Client client(channel().with_interceptor([](grpc::Metadata&) -> std::expected<void, grpc::RpcStatus> {
    return std::unexpected(grpc::RpcStatus(StatusCode::InvalidArgument, "Invalid token format"));
  }));
  auto r = rt_.block_on(client.unary(kResolve, bytes("x")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::InvalidArgument);
  // The interceptor's status reaches the caller with its code and text unchanged.
  EXPECT_EQ(r.error().message(), "Invalid token format");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GrpcCall, RequestAbove64MiBIsRefusedUnsent) {
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  grpc::Client client(channel());
  // One byte above 64 MiB. The server is scripted to answer OK, so the refusal must come from the
  // client, and the empty request list below shows that not even the headers went out.
  auto r = rt_.block_on(client.unary(kResolve, Bytes(67'108'865, 1)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::OutOfRange);
  EXPECT_NE(r.error().message().find("67108865"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GrpcCall, ServerStreamYieldsMessagesThenStatusThenEnd) {
  server_.set_script({step::grpc_head({{"x-head", "1"}}), step::message(bytes("a")), step::message(bytes("b")),
                      step::message(bytes("c")),
                      step::trailers({{"grpc-status", "14"}, {"grpc-message", "draining"}, {"x-vesk-err-kind", "k"}})});
  grpc::Client client(channel());
  // This returns once the response head has arrived, so headers() can be read before the first
  // message. The messages are then pulled one at a time.
  auto stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  EXPECT_EQ(stream->headers().get("x-head"), "1");
  for (const char* expected : {"a", "b", "c"}) {
    // message() has three outcomes: an error carries the final status, a value holding bytes is a
    // message, and a value holding nothing is the normal end. Both layers must be checked before
    // the double dereference below.
    auto m = rt_.block_on(stream->message());
    ASSERT_TRUE(m.has_value()) << m.error().to_string();
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ(**m, bytes(expected));
  }
  // The three messages are delivered before the failure that follows them. Status 14 appears only
  // on the fourth read, with the fields of head and trailers merged.
  auto status = rt_.block_on(stream->message());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code(), StatusCode::Unavailable);
  EXPECT_EQ(status.error().message(), "draining");
  EXPECT_EQ(status.error().metadata().get("x-vesk-err-kind"), "k");
  EXPECT_EQ(status.error().metadata().get("x-head"), "1");
  // The error is reported once. Reading on after it gives the normal end again and again, so a
  // loop that ignores the error still stops.
  for (int i = 0; i < 2; ++i) {
    auto end = rt_.block_on(stream->message());
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
}

TEST_F(GrpcCall, ServerStreamEndsNormallyWithItsTrailersAndTrailersOnlyStatuses) {
  grpc::Client client(channel());
  server_.set_script({step::grpc_head({{"x-head", "h"}}), step::message(bytes("only")),
                      step::trailers({{"grpc-status", "0"}, {"x-vesk-trail", "t"}})});
  auto stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
  ASSERT_TRUE(stream.has_value());
  auto m = rt_.block_on(stream->message());
  ASSERT_TRUE(m.has_value() && m->has_value());
  EXPECT_EQ(stream->trailers().size(), 0u);  // not before the end
  // Reading the end is what makes the trailers available, so a caller who stops after the last
  // message does not see them.
  auto end = rt_.block_on(stream->message());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(stream->trailers().get("x-vesk-trail"), "t");
  // On a stream that ends with OK the two blocks stay separate, unlike the metadata of a failed
  // status or of a unary response.
  EXPECT_FALSE(stream->trailers().contains("x-head"));
  EXPECT_EQ(stream->headers().get("x-head"), "h");

  // Trailers-only OK: a stream with no messages, whose one head is its trailers.
  server_.set_script({step::headers({{":status", "200"}, {"grpc-status", "0"}, {"x-vesk-trail", "only"}}, true)});
  stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
  ASSERT_TRUE(stream.has_value());
  end = rt_.block_on(stream->message());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(stream->trailers().get("x-vesk-trail"), "only");

  // Trailers-only failure: the call itself fails and no stream is returned.
  server_.set_script({step::headers({{":status", "200"}, {"grpc-status", "5"}}, true)});
  stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
  // Status 0 in a lone head still gives a stream, as above, but status 5 in the same place makes
  // the opening call fail, so the caller must check the call before reading from it.
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().code(), StatusCode::NotFound);
}

// A request source over a fixed list; counts how many messages were pulled.
// With a pause before each message, earlier ones are on the wire first.
grpc::RequestSource list_source(std::vector<Bytes> items, std::shared_ptr<std::size_t> pulled,
                                std::chrono::milliseconds pause = {}) {
  // The list is held by shared ownership, so the source can be copied and its tasks can still be
  // running after this function returns.
  auto shared = std::make_shared<std::vector<Bytes>>(std::move(items));
  return [shared, pulled, pause]() -> runtime::Task<std::optional<Bytes>> {
    // The captures are passed on as parameters because a coroutine's frame keeps copies of its
    // parameters, while a lambda's captures stay in the closure object. Using them directly would
    // tie the running task to the lifetime of that closure.
    return [](std::shared_ptr<std::vector<Bytes>> list, std::shared_ptr<std::size_t> n,
              std::chrono::milliseconds pause) -> runtime::Task<std::optional<Bytes>> {
      if (pause.count() > 0) co_await runtime::sleep_for(pause);
      // The counter moves only when an item is handed out. A pull past the end gives nullopt again
      // and leaves the count at the length of the list.
      if (*n >= list->size()) co_return std::nullopt;
      co_return (*list)[(*n)++];
    }(shared, pulled, pause);
  };
}

// Thousands of small messages after the large one queue up faster than the
// connection sends them: each still goes out once, whole and in order.
TEST_F(GrpcCall, ClientStreamSendsEachMessageInOrderInItsOwnFrame) {
  // Odd sizes put frame headers across DATA frames.
  std::vector<Bytes> batches = {bytes("batch-0"), Bytes{}, Bytes(300 * 1024, 7), Bytes(4067, 9), Bytes(1, 2),
                                Bytes{}, bytes("batch-6")};
  // The seven hand-picked messages take indexes 0 to 6, so this fills 7 to 4999 and brings the
  // total to 5,000.
  for (int i = static_cast<int>(batches.size()); i < 5000; ++i) {
    // The index is written in decimal over the start of the 300 filler bytes. No two of these
    // messages are equal, so a lost, doubled or swapped one shows up in the final comparison.
    Bytes b(300, test_support::generated_byte(i));
    const std::string n = std::to_string(i);
    std::copy(n.begin(), n.end(), b.begin());
    batches.push_back(std::move(b));
  }
  // The server answers only after the request body has ended. An earlier answer would stop the
  // client from feeding the rest of the messages.
  server_.set_script({step::wait_request_end(), step::grpc_head(), step::message(bytes("committed")),
                      step::trailers({{"grpc-status", "0"}})});
  grpc::Client client(channel());
  auto pulled = std::make_shared<std::size_t>(0);
  // list_source takes its list by value, so batches stays intact here for the comparison at the
  // end.
  auto r = rt_.block_on(client.client_streaming(kUpload, list_source(batches, pulled)));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->message, bytes("committed"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(*requests[0].header(":path"), "/vesk.rpc.v1.TransferService/UploadChunkBatch");
  // This also requires the two empty messages to arrive as frames of their own, and the message of
  // 307,200 bytes to be put together again from many DATA frames, whose default limit is 16,384
  // bytes.
  EXPECT_EQ(requests[0].messages(), batches);
}

TEST_F(GrpcCall, ClientStreamStopsFeedingWhenTheServerAnswersEarly) {
  // The script does not wait for the end of the request, so the answer is sent while the client is
  // still feeding messages.
  server_.set_script({step::headers({{":status", "200"}, {"grpc-status", "9"}, {"grpc-message", "no session"}}, true)});
  grpc::Client client(channel());
  auto pulled = std::make_shared<std::size_t>(0);
  // An endless source: only the server's answer can end this call.
  grpc::RequestSource endless = [pulled]() -> runtime::Task<std::optional<Bytes>> {
    return [](std::shared_ptr<std::size_t> n) -> runtime::Task<std::optional<Bytes>> {
      ++*n;
      // The pause suspends the source without blocking its thread, so the server's answer can be
      // handled between two messages.
      co_await runtime::sleep_for(std::chrono::milliseconds(1));
      co_return Bytes(1024, 1);
    }(pulled);
  };
  // block_on returns only if the call watches for the response while it sends. A call that first
  // drained the source would run forever.
  auto r = rt_.block_on(client.client_streaming(kUpload, endless));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::FailedPrecondition);
  EXPECT_EQ(r.error().message(), "no session");
}

TEST_F(GrpcCall, ClientStreamRefusesAnOversizedMessage) {
  server_.set_script({step::wait_request_end(), step::grpc_head(), step::message(bytes("x")),
                      step::trailers({{"grpc-status", "0"}})});
  grpc::Client client(channel());
  // The limit counts message bytes without the five-byte frame prefix. The second message below
  // has 1,025 bytes, one too many.
  client.set_max_encoding_message_size(1024);
  auto pulled = std::make_shared<std::size_t>(0);
  // The 30 ms pause before each pull gives "small" time to reach the server before the second
  // message is refused. Without it the reset could overtake the first frame, and the body check
  // below would fail.
  auto r = rt_.block_on(client.client_streaming(
      kUpload, list_source({bytes("small"), Bytes(1025, 0)}, pulled, std::chrono::milliseconds(30))));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::OutOfRange);
  // The refused message never reached the server; the stream was reset.
  ASSERT_TRUE(server_.wait_until([](const auto& reqs) { return reqs.size() == 1 && reqs[0].reset; }));
  EXPECT_EQ(server_.requests()[0].reset_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  // One flag byte of 0, then the length 5 as four big-endian bytes, then the payload. Nothing of
  // the refused message follows, not even its prefix.
  EXPECT_EQ(server_.requests()[0].body, (Bytes{0, 0, 0, 0, 5, 's', 'm', 'a', 'l', 'l'}));
}

TEST_F(GrpcCall, DroppingAStreamResetsIt) {
  server_.set_script({step::grpc_head(), step::message(bytes("a")), step::hold()});
  grpc::Client client(channel());
  {
    // The stream lives only inside this block. The script holds it open on the server's side, so
    // leaving the block is what ends it.
    auto stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
    ASSERT_TRUE(stream.has_value());
    auto m = rt_.block_on(stream->message());
    ASSERT_TRUE(m.has_value() && m->has_value());
  }
  // The reset is sent in the background after the stream object is gone, so the test waits for the
  // server to see it instead of checking at once.
  ASSERT_TRUE(server_.wait_until([](const auto& reqs) { return reqs.size() == 1 && reqs[0].reset; }));
  EXPECT_EQ(server_.requests()[0].reset_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
}

TEST_F(GrpcCall, AbandonedUnaryCallResetsItsStream) {
  using namespace asio::experimental::awaitable_operators;
  server_.set_script({step::grpc_head(), step::hold()});
  grpc::Client client(channel());
  auto race = [&]() -> runtime::Task<bool> {
    // The || operator finishes with whichever side completes first and cancels the other. The
    // server sends a head and then holds, so the call cannot complete and the 50 ms sleep wins
    // with index 1.
    auto winner = co_await (client.unary(kResolve, bytes("x")) ||
                            runtime::sleep_for(std::chrono::milliseconds(50)));
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(rt_.block_on(race()));
  ASSERT_TRUE(server_.wait_until([](const auto& reqs) { return reqs.size() == 1 && reqs[0].reset; }));
  EXPECT_EQ(server_.requests()[0].reset_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
}

TEST_F(GrpcCall, CallsShareOneConnection) {
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  // Both clients take copies of this one channel. Calling channel() for each of them would open
  // two connections.
  grpc::Channel shared = channel();
  grpc::Client a(shared);
  grpc::Client b(shared);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rt_.block_on(a.unary(kResolve, bytes("x"))).has_value());
    ASSERT_TRUE(rt_.block_on(b.unary(kResolve, bytes("x"))).has_value());
  }
  EXPECT_EQ(server_.connections(), 1u);
  // Three rounds with one call from each client make six requests, all over the single connection
  // counted above.
  EXPECT_EQ(server_.requests().size(), 6u);
}

// Calls on one connection reuse the blocks earlier streams freed: fields of
// every size, from a few bytes to well past the largest block kept, arrive
// whole both ways, in the order that grows and then shrinks each buffer.
TEST_F(GrpcCall, FieldsOfEverySizeArriveWholeOnOneConnection) {
  const std::size_t sizes[] = {1, 70, 300, 1'100, 4'200, 20'000, 900, 5};
  // The interceptor reads this string by reference on each call. It changes only between calls,
  // once block_on has returned.
  std::string request_value;
  grpc::Client client(channel().with_interceptor([&](grpc::Metadata& md) -> std::expected<void, grpc::RpcStatus> {
    md.add("x-request-field", request_value);
    return {};
  }));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    // The letter changes with the round: the first uses a, k and A, the last h, r and H. The three
    // ranges do not overlap, so bytes left over from another field or an earlier round would show
    // up as a mismatch.
    const std::string head(sizes[i], static_cast<char>('a' + i));
    const std::string trail(sizes[i], static_cast<char>('k' + i));
    request_value.assign(sizes[i], static_cast<char>('A' + i));
    server_.set_script({step::grpc_head({{"x-head-field", head}}), step::message(bytes(head)),
                        step::trailers({{"grpc-status", "0"}, {"x-trail-field", trail}})});
    auto r = rt_.block_on(client.unary(kResolve, bytes(trail)));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->metadata.get("x-head-field"), head);
    EXPECT_EQ(r->metadata.get("x-trail-field"), trail);
    EXPECT_EQ(r->message, bytes(head));
    const auto requests = server_.requests();
    // The server keeps the requests of earlier rounds, so after round i there are i + 1 of them
    // and requests[i] belongs to the current one.
    ASSERT_EQ(requests.size(), i + 1);
    ASSERT_NE(requests[i].header("x-request-field"), nullptr);
    EXPECT_EQ(*requests[i].header("x-request-field"), request_value);
    EXPECT_EQ(requests[i].messages(), (std::vector<Bytes>{bytes(trail)}));
  }
  EXPECT_EQ(server_.connections(), 1u);
}

// A copy with a connection of its own connects once more, keeps the
// interceptor, and its own copies share that second connection.
TEST_F(GrpcCall, OwnConnectionCopyConnectsAgainAndKeepsTheInterceptor) {
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  grpc::Channel shared = channel().with_interceptor([](grpc::Metadata& m) -> std::expected<void, grpc::RpcStatus> {
    m.add("x-part", "1");
    return {};
  });
  grpc::Channel own = shared.with_own_connection();
  grpc::Client a(shared);
  grpc::Client b(own);
  grpc::Client c(own);
  // The order shows both kinds of sharing: a opens the first connection, b the second, c reuses
  // the second, and the last call returns to the first. That makes four requests over two
  // connections.
  ASSERT_TRUE(rt_.block_on(a.unary(kResolve, bytes("x"))).has_value());
  ASSERT_TRUE(rt_.block_on(b.unary(kResolve, bytes("x"))).has_value());
  ASSERT_TRUE(rt_.block_on(c.unary(kResolve, bytes("x"))).has_value());
  ASSERT_TRUE(rt_.block_on(a.unary(kResolve, bytes("x"))).has_value());
  EXPECT_EQ(server_.connections(), 2u);
  ASSERT_EQ(server_.requests().size(), 4u);
  for (const auto& request : server_.requests()) {
    // The field is checked on all four requests, so the copy with its own connection must have
    // kept the interceptor as well.
    const std::string* part = request.header("x-part");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(*part, "1");
  }
}

TEST_F(GrpcCall, GoawayMakesTheNextCallReconnect) {
  grpc::Client client(channel());
  // The GOAWAY follows the complete response, so this call still succeeds and only later calls are
  // affected.
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}}),
                      step::goaway(NGHTTP2_NO_ERROR)});
  ASSERT_TRUE(rt_.block_on(client.unary(kResolve, bytes("x"))).has_value());
  ASSERT_TRUE(server_.wait_until([](const auto& reqs) { return reqs.size() == 1; }));
  server_.set_script({step::grpc_head(), step::message(bytes("again")), step::trailers({{"grpc-status", "0"}})});
  // The GOAWAY may still be in flight; a refused stream is the only other outcome.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto r = rt_.block_on(client.unary(kResolve, bytes("x")));
    if (r) {
      EXPECT_EQ(r->message, bytes("again"));
      break;
    }
    ASSERT_EQ(r.error().code(), StatusCode::Unavailable) << r.error().to_string();
  }
  EXPECT_EQ(server_.connections(), 2u);
}

TEST_F(GrpcCall, LostConnectionFailsTheCallAndTheNextOneReconnects) {
  grpc::Client client(channel());
  // The connection closes after a message but before any status. Receiving the message is not
  // enough, so the call has to fail.
  server_.set_script({step::grpc_head({{"x-head", "1"}}), step::message(bytes("m")), step::close_connection()});
  auto r = rt_.block_on(client.unary(kResolve, bytes("x")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), StatusCode::Unknown);
  // A clean close or a reset, depending on what the server's socket still held.
  EXPECT_TRUE(r.error().message().starts_with("transport error: ")) << r.error().message();
  // The fields of a head that had already arrived are kept even though the transport broke
  // afterwards.
  EXPECT_EQ(r.error().metadata().get("x-head"), "1");

  server_.set_script({step::grpc_head(), step::message(bytes("back")), step::trailers({{"grpc-status", "0"}})});
  // The same client is used again without being rebuilt, so the channel itself must replace the
  // lost connection.
  r = rt_.block_on(client.unary(kResolve, bytes("x")));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(server_.connections(), 2u);
}

// One worker thread carries a held server stream and further calls at once:
// nothing waits by blocking the thread.
class GrpcCallOneThread : public GrpcCall {
 protected:
  GrpcCallOneThread() : GrpcCall(H2ScriptServer::Options{}, 1) {}
};

TEST_F(GrpcCallOneThread, HeldStreamDoesNotStallOtherCalls) {
  server_.set_script({step::grpc_head(), step::hold()});
  grpc::Channel shared = channel();
  grpc::Client client(shared);
  auto stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
  ASSERT_TRUE(stream.has_value());
  // spawn starts the read in the background and returns a future. block_on would wait here
  // forever, because the held stream sends no message.
  auto pending = rt_.spawn(stream->message());  // waits on the held stream
  // The new script applies to the requests that follow. The stream already open stays held, which
  // the poll after the loop confirms.
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  for (int i = 0; i < 3; ++i) {
    auto r = rt_.block_on(client.unary(kResolve, bytes("x")));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }
  // A wait of zero seconds only polls. A timeout means that the read is still pending after three
  // other calls have finished on the same worker thread.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  stream = grpc::RpcResult<grpc::ResponseStream>(grpc::ResponseStream());  // drop it: the read is cancelled
  // The server sends nothing more on this stream, so get() can return only because dropping the
  // stream woke the pending read.
  auto dropped = pending.get();
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().code(), StatusCode::Cancelled);
  ASSERT_TRUE(server_.wait_until([](const auto& reqs) { return !reqs.empty() && reqs[0].reset; }));
}

class GrpcCallOneStream : public GrpcCall {
 protected:
  GrpcCallOneStream() : GrpcCall(H2ScriptServer::Options{1}, 2) {}
};

// With the server allowing one stream, readiness holds the next call back
// until the open stream is gone.
TEST_F(GrpcCallOneStream, ReadinessWaitsForAFreeStream) {
  server_.set_script({step::grpc_head(), step::hold()});
  grpc::Channel shared = channel();
  grpc::Client client(shared);
  // A first call lets the client learn the server's SETTINGS.
  auto stream = rt_.block_on(client.server_streaming(kStream, bytes("q")));
  ASSERT_TRUE(stream.has_value());
  server_.set_script({step::grpc_head(), step::message(bytes("ok")), step::trailers({{"grpc-status", "0"}})});
  // The call is spawned because it cannot finish while the held stream takes up the only slot.
  // Blocking on it here would keep the test from ever dropping that stream.
  auto waiting = rt_.spawn(client.unary(kResolve, bytes("x")));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Still one request after 100 ms, so the second call is waiting inside the client and has not
  // been sent to the server to be refused there.
  EXPECT_EQ(server_.requests().size(), 1u);
  // Assigning an empty stream destroys the held one. That frees its slot, and the waiting call can
  // then go out and complete.
  stream = grpc::RpcResult<grpc::ResponseStream>(grpc::ResponseStream());
  auto r = waiting.get();
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace grpc_call_test
