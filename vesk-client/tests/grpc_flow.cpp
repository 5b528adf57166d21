// Receive flow control: a slow reader of a large server stream holds at most
// one stream window of unread bytes, because stream credit returns only as
// messages are read; connection credit returns as bytes arrive, so streams
// left unread never stall the other calls on the connection.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "support/h2_script_server.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace grpc_flow_test {

using namespace vesk_client;
using test_support::H2ScriptServer;
namespace step = test_support::step;

constexpr grpc::MethodIdentity kDownload{"vesk.rpc.v1.TransferService", "DownloadChunks"};
constexpr grpc::MethodIdentity kResolve{"vesk.rpc.v1.RefService", "ResolveRef"};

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

// Reads the stream to its end; with `pause_every`, the reader is slower than
// the network and naps now and then.
runtime::Task<Outcome> drain(std::shared_ptr<grpc::ResponseStream> stream, std::uint64_t pause_every = 0) {
  Outcome out;
  for (;;) {
    auto m = co_await stream->message();
    if (!m) {
      out.failure = m.error();
      break;
    }
    if (!m->has_value()) break;
    note_message(out, **m);
    if (pause_every > 0 && out.messages % pause_every == 0) {
      co_await runtime::sleep_for(std::chrono::milliseconds(2));
    }
  }
  out.max_buffered = stream->max_buffered_bytes();
  co_return out;
}

runtime::Task<Outcome> read_slowly(std::shared_ptr<grpc::Client> client, std::uint64_t pause_every) {
  auto stream = co_await client->server_streaming(kDownload, grpc::Bytes(1, 1));
  if (!stream) {
    Outcome out;
    out.failure = stream.error();
    co_return out;
  }
  co_return co_await drain(std::make_shared<grpc::ResponseStream>(std::move(*stream)), pause_every);
}

// The outcome of a task that must not hang; nothing when it did not finish
// within a limit far above its normal time (a flow-control stall).
template <class T>
std::optional<T> unless_stalled(std::future<T> future) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void expect_whole(const Outcome& out, std::uint64_t count, std::uint32_t size) {
  ASSERT_FALSE(out.failure.has_value()) << out.failure->to_string();
  EXPECT_EQ(out.messages, count);
  EXPECT_EQ(out.bytes, count * size);
  EXPECT_TRUE(out.pattern_ok);
}

grpc::Channel channel_to(runtime::Runtime& rt, const H2ScriptServer& server, std::uint32_t stream_window,
                         std::uint32_t connection_window) {
  grpc::ChannelOptions options;
  options.authority = server.authority();
  options.stream_window = stream_window;
  options.connection_window = connection_window;
  return grpc::Channel(rt.executor(), net::tcp_connector("127.0.0.1", server.port()), options);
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
    expect_whole(out, c.count, c.size);
    EXPECT_GT(out.max_buffered, 0u);
    // A message above the window is held whole while the next one's first
    // window of bytes arrives; otherwise the window is the bound.
    EXPECT_LE(out.max_buffered, c.size > c.window ? std::size_t{c.size} + c.window : std::size_t{c.window});
  }
}

// Four downloads fill their stream windows, which together are the whole
// connection window, and nobody reads them: other calls on the connection
// still get their answers, and every stream still arrives intact.
TEST(GrpcFlow, UnreadStreamsDoNotStallTheConnection) {
  constexpr std::uint32_t kStreamWindow = 8u << 20;
  constexpr std::uint64_t kCount = 12;
  constexpr std::uint32_t kSize = 1u << 20;
  const test_support::H2Script download = {step::grpc_head(), step::generate(kCount, kSize),
                                           step::trailers({{"grpc-status", "0"}})};
  runtime::Runtime rt(2);
  H2ScriptServer server;
  server.set_script(download);
  auto client = std::make_shared<grpc::Client>(channel_to(rt, server, kStreamWindow, 32u << 20));

  std::vector<std::shared_ptr<grpc::ResponseStream>> unread;
  for (int i = 0; i < 4; ++i) {
    auto stream = rt.block_on(client->server_streaming(kDownload, grpc::Bytes(1, 1)));
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    unread.push_back(std::make_shared<grpc::ResponseStream>(std::move(*stream)));
  }
  ASSERT_TRUE(server.wait_until([&](const std::vector<test_support::RecordedRequest>& requests) {
    return requests.size() == 4 && std::all_of(requests.begin(), requests.end(), [&](const auto& r) {
             return r.data_sent >= kStreamWindow;
           });
  }));

  server.set_script({step::grpc_head(), step::message({'p', 'o', 'n', 'g'}), step::trailers({{"grpc-status", "0"}})});
  auto pong = unless_stalled(rt.spawn(client->unary(kResolve, grpc::Bytes(1, 2))));
  ASSERT_TRUE(pong.has_value()) << "the unary call stalled behind the unread streams";
  ASSERT_TRUE(pong->has_value()) << pong->error().to_string();
  EXPECT_EQ((*pong)->message, (grpc::Bytes{'p', 'o', 'n', 'g'}));

  // A fifth download, started while the four are still unread.
  server.set_script(download);
  auto fifth = rt.block_on(client->server_streaming(kDownload, grpc::Bytes(1, 1)));
  ASSERT_TRUE(fifth.has_value()) << fifth.error().to_string();
  auto out = unless_stalled(rt.spawn(drain(std::make_shared<grpc::ResponseStream>(std::move(*fifth)))));
  ASSERT_TRUE(out.has_value()) << "the fifth stream stalled";
  expect_whole(*out, kCount, kSize);

  for (auto& stream : unread) {
    out = unless_stalled(rt.spawn(drain(stream)));
    ASSERT_TRUE(out.has_value()) << "an unread stream stalled";
    expect_whole(*out, kCount, kSize);
    EXPECT_LE(out->max_buffered, std::size_t{kStreamWindow});
  }
  EXPECT_EQ(server.connections(), 1u);
}

// Several downloads whose messages are each larger than the stream window,
// read one message at a time from each in turn: partly assembled messages
// and unread windows together exceed the connection window.
TEST(GrpcFlow, InterleavedStreamsOfMessagesAboveTheWindowAllComplete) {
  constexpr std::size_t kStreams = 6;
  constexpr std::uint64_t kCount = 5;
  constexpr std::uint32_t kSize = 96u << 10;
  constexpr std::uint32_t kStreamWindow = 64u << 10;
  runtime::Runtime rt(2);
  H2ScriptServer server;
  server.set_script({step::grpc_head(), step::generate(kCount, kSize), step::trailers({{"grpc-status", "0"}})});
  auto client = std::make_shared<grpc::Client>(channel_to(rt, server, kStreamWindow, 256u << 10));

  auto interleaved = [](std::shared_ptr<grpc::Client> c) -> runtime::Task<std::vector<Outcome>> {
    std::vector<grpc::ResponseStream> streams;
    std::vector<Outcome> outs(kStreams);
    for (std::size_t i = 0; i < kStreams; ++i) {
      auto stream = co_await c->server_streaming(kDownload, grpc::Bytes(1, 1));
      if (!stream) {
        outs[i].failure = stream.error();
        co_return outs;
      }
      streams.push_back(std::move(*stream));
    }
    std::vector<bool> ended(kStreams, false);
    for (std::size_t open = kStreams; open > 0;) {
      for (std::size_t i = 0; i < kStreams; ++i) {
        if (ended[i]) continue;
        auto m = co_await streams[i].message();
        if (!m || !m->has_value()) {
          if (!m) outs[i].failure = m.error();
          ended[i] = true;
          --open;
          continue;
        }
        note_message(outs[i], **m);
      }
    }
    co_return outs;
  };
  auto outs = unless_stalled(rt.spawn(interleaved(client)));
  ASSERT_TRUE(outs.has_value()) << "the interleaved reads stalled";
  for (const Outcome& out : *outs) expect_whole(out, kCount, kSize);
}

// A message that fits the stream window but not what a small earlier message
// left of it: the credit for the small one must go back before the reader
// waits, however little it is.
TEST(GrpcFlow, CreditForReadBytesReturnsBeforeTheReaderWaits) {
  constexpr std::uint32_t kStreamWindow = 64u << 10;
  struct Case {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
  };
  const Case cases[] = {
      {"a frame as large as the window", 100, kStreamWindow - 5},
      {"a frame just over what is left", 1024, kStreamWindow - 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt(2);
    H2ScriptServer server;
    server.set_script({step::grpc_head(), step::generate(1, c.first), step::generate(3, c.second),
                       step::trailers({{"grpc-status", "0"}})});
    auto client = std::make_shared<grpc::Client>(channel_to(rt, server, kStreamWindow, 32u << 20));
    auto out = unless_stalled(rt.spawn(read_slowly(client, 0)));
    ASSERT_TRUE(out.has_value()) << "the stream stalled";
    ASSERT_FALSE(out->failure.has_value()) << out->failure->to_string();
    EXPECT_EQ(out->messages, 4u);
    EXPECT_EQ(out->bytes, std::uint64_t{c.first} + 3 * std::uint64_t{c.second});
    EXPECT_LE(out->max_buffered, std::size_t{kStreamWindow});
  }
}

// Reads the first message, then waits for a second one that never comes
// until the wait is given up (the stream is reset then); the first's size.
runtime::Task<std::size_t> read_one_then_give_up(std::shared_ptr<grpc::Client> client) {
  using namespace asio::experimental::awaitable_operators;
  auto stream = co_await client->server_streaming(kDownload, grpc::Bytes(1, 1));
  if (!stream) co_return 0;
  auto first = co_await stream->message();
  if (!first || !first->has_value()) co_return 0;
  auto second = stream->message();
  co_await (std::move(second) || runtime::sleep_for(std::chrono::milliseconds(20)));
  co_return (*first)->size();
}

// A small message read before the rest of its response leaves nearly the
// whole window open: the reader waits on without returning credit for it
// (on a unary call, a WINDOW_UPDATE per call is all the peer would gain).
TEST(GrpcFlow, SmallMessageReadReturnsNoCreditBeforeItsEnd) {
  runtime::Runtime rt(2);
  H2ScriptServer server;
  server.set_script({step::grpc_head(), step::message(grpc::Bytes(100, 7)), step::hold()});
  auto client = std::make_shared<grpc::Client>(channel_to(rt, server, 64u << 10, 32u << 20));
  auto read = unless_stalled(rt.spawn(read_one_then_give_up(client)));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, 100u);
  // The reset follows any credit the reader sent before its wait.
  ASSERT_TRUE(server.wait_until([](const auto& requests) { return requests.size() == 1 && requests[0].reset; }));
  EXPECT_EQ(server.requests()[0].credit_received, 0u);
}

}  // namespace grpc_flow_test
