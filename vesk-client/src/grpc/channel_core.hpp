#pragma once
// The state behind every copy of a Channel: its strand, its connector and the
// current connection. Used on the strand only (except construction and the
// destructor, which hands the connection to the strand to close).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <asio/strand.hpp>

#include "h2_connection.hpp"
#include "vesk-client/grpc/channel.hpp"

namespace vesk_client::grpc::detail {

class ChannelCore {
 public:
  ChannelCore(runtime::Executor executor, net::Connector connector, ChannelOptions options);
  ~ChannelCore();

  // On the strand: a connection that can take one more stream.
  runtime::Task<std::expected<std::shared_ptr<H2Connection>, net::NetError>> ready();

  // A core of its own (strand and connection) with the same connector and
  // options; it connects on first use.
  std::shared_ptr<ChannelCore> sibling() const;

  // A strand over the runtime's io_context itself: it fits the small buffer
  // of an any_io_executor, so the calls, waits and posts that carry it as
  // one allocate nothing for it.
  runtime::Strand strand;
  const ChannelOptions options;

 private:
  net::Connector connector_;
  std::shared_ptr<H2Connection> connection_;
  bool connecting_ = false;
  std::uint64_t attempts_ = 0;
  // One connector call, within the options' connect limit.
  runtime::Task<net::NetResult<std::unique_ptr<net::ByteStream>>> connect_once();

  net::NetError last_error_;
  runtime::Signal connected_;
};

}  // namespace vesk_client::grpc::detail
