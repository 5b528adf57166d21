#include "vesk-client/grpc/channel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "channel_core.hpp"

namespace vesk_client::grpc {

namespace detail {

namespace {

// The channel's own strand on the context that runs `executor`: every
// executor of the runtime (its context's, a strand of it, a tracked copy)
// runs on the Runtime's io_context.
//
// What a worker hands the strand (a call it starts, the waiters a response
// wakes) continues on that worker once its current handler returns, rather
// than waking another worker to take the strand and the connection's state
// into its cache: a response read from the socket completes its call, and
// the caller's next request, on the thread that read it. Workers never
// block, so nothing waits behind a handler that does; asio::post still
// forks.
runtime::Strand strand_on(const runtime::Executor& executor) {
  asio::io_context::executor_type io = [&] {
    if (const auto* io = executor.target<asio::io_context::executor_type>()) return *io;
    return static_cast<asio::io_context&>(asio::query(executor, asio::execution::context)).get_executor();
  }();
  return asio::make_strand(asio::require(io, asio::execution::relationship.continuation));
}

}  // namespace

ChannelCore::ChannelCore(runtime::Executor executor, net::Connector connector, ChannelOptions opts)
    : strand(strand_on(executor)),
      options(std::move(opts)),
      connector_(std::move(connector)),
      connected_(strand) {}

std::shared_ptr<ChannelCore> ChannelCore::sibling() const {
  return std::make_shared<ChannelCore>(strand.get_inner_executor(),
                                       options.own_connection_connector ? options.own_connection_connector() : connector_,
                                       options);
}

ChannelCore::~ChannelCore() {
  if (connection_) {
    asio::post(strand, [c = std::move(connection_)] { c->close(); });
  }
}

runtime::Task<net::NetResult<std::unique_ptr<net::ByteStream>>> ChannelCore::connect_once() {
  if (!options.connect_timeout) co_return co_await connector_(strand);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(strand, *options.connect_timeout);
  auto raced =
      co_await (connector_(strand) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (raced.index() == 1) co_return std::unexpected(net::NetError{net::NetErrorKind::Timeout, std::string(kConnectLimitExpired)});
  co_return std::move(std::get<0>(raced));
}

runtime::Task<std::expected<std::shared_ptr<H2Connection>, net::NetError>> ChannelCore::ready() {
  for (;;) {
    if (connection_ && connection_->usable()) {
      if (connection_->open_streams() < connection_->max_concurrent_streams()) co_return connection_;
      co_await connection_->capacity_signal().wait();
    } else if (connecting_) {
      // Another call is connecting: share its outcome.
      const std::uint64_t attempt = attempts_;
      co_await connected_.wait();
      if (attempts_ != attempt && !connecting_ && !(connection_ && connection_->usable())) {
        co_return std::unexpected(last_error_);
      }
    } else {
      connecting_ = true;
      auto stream = co_await connect_once();
      connecting_ = false;
      ++attempts_;
      if (!stream) {
        last_error_ = stream.error();
        connected_.notify();
        co_return std::unexpected(last_error_);
      }
      auto connection = std::make_shared<H2Connection>(
          strand, std::move(*stream), H2Settings{options.stream_window, options.connection_window});
      if (auto started = connection->start(); !started) {
        last_error_ = started.error();
        connected_.notify();
        co_return std::unexpected(last_error_);
      }
      // A connection that got GOAWAY lets its open streams finish; one that
      // carries none has nothing left to do.
      if (connection_ && connection_->open_streams() == 0) connection_->close();
      connection_ = std::move(connection);
      connected_.notify();
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return std::unexpected(net::NetError{net::NetErrorKind::Closed, "cancelled"});
  }
}

}  // namespace detail

Channel::Channel(runtime::Executor executor, net::Connector connector, ChannelOptions options)
    : core_(std::make_shared<detail::ChannelCore>(std::move(executor), std::move(connector), std::move(options))) {}

Channel Channel::with_interceptor(RequestInterceptor interceptor) const {
  Channel copy = *this;
  copy.interceptor_ = std::move(interceptor);
  return copy;
}

Channel Channel::with_own_connection() const {
  Channel copy = *this;
  copy.core_ = core_->sibling();
  return copy;
}

const ChannelOptions& Channel::options() const { return core_->options; }

namespace {

runtime::Task<std::expected<void, net::NetError>> ready_on_strand(std::shared_ptr<detail::ChannelCore> core) {
  auto r = co_await core->ready();
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::expected<void, net::NetError>{};
}

runtime::Task<std::expected<void, net::NetError>> ready_via_strand(std::shared_ptr<detail::ChannelCore> core) {
  auto strand = core->strand;
  co_return co_await asio::co_spawn(strand, ready_on_strand(std::move(core)), asio::use_awaitable);
}

}  // namespace

// Not a coroutine itself: the task must not read `this` after it starts.
runtime::Task<std::expected<void, net::NetError>> Channel::ready() const { return ready_via_strand(core_); }

}  // namespace vesk_client::grpc
