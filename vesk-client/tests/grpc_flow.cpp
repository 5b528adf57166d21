// Receive flow control: a slow reader of a large server stream holds at most
// one window of unread bytes, because credit returns only as messages are read.

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/h2_script_server.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace {

using namespace vesk_client;
using test_support::H2ScriptServer;
namespace step = test_support::step;

constexpr grpc::MethodIdentity kDownload{"vesk.rpc.v1.TransferService", "DownloadChunks"};

struct Outcome {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
  bool pattern_ok = true;
  std::optional<grpc::RpcStatus> failure;
  std::size_t max_buffered = 0;
};

void note_message(Outcome& out, const grpc::Bytes& msg) {
  const std::uint8_t want = test_support::generated_byte(out.messages);
  if (msg.empty() || msg.front() != want || msg.back() != want) out.pattern_ok = false;
  out.bytes += msg.size();
  ++out.messages;
}

runtime::Task<Outcome> read_slowly(std::shared_ptr<grpc::Client> client, std::uint64_t pause_every) {
  Outcome out;
  auto stream = co_await client->server_streaming(kDownload, grpc::Bytes(1, 1));
  if (!stream) {
    out.failure = stream.error();
    co_return out;
  }
  for (;;) {
    auto m = co_await stream->message();
    if (!m) {
      out.failure = m.error();
      break;
    }
    if (!m->has_value()) break;
    note_message(out, **m);
    // The reader is slower than the network: it naps now and then.
    if (out.messages % pause_every == 0) co_await runtime::sleep_for(std::chrono::milliseconds(2));
  }
  out.max_buffered = stream->max_buffered_bytes();
  co_return out;
}

struct FlowCase {
  const char* name;
  std::uint64_t count;
  std::uint32_t size;
  std::uint32_t window;
  std::uint64_t pause_every;
};

TEST(GrpcFlow, SlowReaderBuffersAtMostOneWindow) {
  const FlowCase cases[] = {
      // 1 GiB in 1 MiB messages through the default 8 MiB stream window.
      {"1 GiB of 1 MiB messages", 1024, 1u << 20, 8u << 20, 16},
      // Messages larger than the window are assembled as they arrive.
      {"messages above the window", 24, 3u << 20, 1u << 20, 2},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt(2);
    H2ScriptServer server;
    server.set_script({step::grpc_head(), step::generate(c.count, c.size), step::trailers({{"grpc-status", "0"}})});
    grpc::ChannelOptions options;
    options.authority = server.authority();
    options.stream_window = c.window;
    grpc::Channel channel(rt.executor(), net::tcp_connector("127.0.0.1", server.port()), options);
    const Outcome out = rt.block_on(read_slowly(std::make_shared<grpc::Client>(channel), c.pause_every));
    ASSERT_FALSE(out.failure.has_value()) << out.failure->to_string();
    EXPECT_EQ(out.messages, c.count);
    EXPECT_EQ(out.bytes, c.count * c.size);
    EXPECT_TRUE(out.pattern_ok);
    EXPECT_GT(out.max_buffered, 0u);
    // A message above the window is held whole while the next one's first
    // window of bytes arrives; otherwise the window is the bound.
    EXPECT_LE(out.max_buffered, c.size > c.window ? std::size_t{c.size} + c.window : std::size_t{c.window});
  }
}

}  // namespace
