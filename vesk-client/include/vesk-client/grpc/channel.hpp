#pragma once
// Channel: the shared HTTP/2 channel to one server endpoint. Copies share one
// connection, which lives on the channel's strand and is (re)opened through
// the connector whenever a call finds none that can take a stream.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/grpc/status.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client::grpc {

namespace detail {
class ChannelCore;
}

struct ChannelOptions {
  std::string scheme = "http";  // security comes from the connector, not the scheme
  std::string authority;        // host:port as written (IPv6 in brackets)
  std::string user_agent = "vesk-client/1.0.0";
  std::uint32_t stream_window = 8u << 20;       // SETTINGS_INITIAL_WINDOW_SIZE
  std::uint32_t connection_window = 32u << 20;  // connection receive window
  // Bounds each connector call as a whole (TCP connect and TLS handshake
  // together); none: the connector's own limits alone.
  std::optional<std::chrono::steady_clock::duration> connect_timeout;
  // Makes the connector of a with_own_connection copy. None: the same
  // connector, which must then make a new connection on every call (as a
  // TCP connector does).
  std::function<net::Connector()> own_connection_connector;
};

// The failure of a connector call that outlived the channel's connect
// limit. It names no cause (refused, timed out, handshake): the connector
// had not reported one yet.
inline constexpr std::string_view kConnectLimitExpired = "gRPC channel connect deadline exceeded";

// Runs on every request after it is built and before it is sent; may add
// request metadata or refuse the request with a status (then nothing is sent).
using RequestInterceptor = std::function<std::expected<void, RpcStatus>(Metadata& request_metadata)>;

class Channel {
 public:
  Channel(runtime::Executor executor, net::Connector connector, ChannelOptions options);

  // A copy of this channel (same connection) whose requests pass through the
  // interceptor.
  Channel with_interceptor(RequestInterceptor interceptor) const;

  // A channel with the same connector, options and interceptor but a
  // connection of its own (opened on its first call), so that streams which
  // each move a lot of bytes do not share one connection's encryption and
  // framing. Its copies share that connection.
  Channel with_own_connection() const;

  // Waits, without blocking a thread, until the channel can take one more
  // request: a live connection (connecting when there is none) with fewer
  // open streams than the server allows. Fails with the connector's error,
  // causes included.
  runtime::Task<std::expected<void, net::NetError>> ready() const;

  const ChannelOptions& options() const;
  const RequestInterceptor& interceptor() const { return interceptor_; }
  const std::shared_ptr<detail::ChannelCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::ChannelCore> core_;
  RequestInterceptor interceptor_;
};

}  // namespace vesk_client::grpc
