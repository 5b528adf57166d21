#pragma once
// The GoogleTest side of the reference server: each test gets its own
// folders (the server's repository, the client's config, cache and
// workspace; VESK_CONFIG_DIR and VESK_CACHE_DIR point at them), a server on
// loopback with TLS, and typed service clients over TLS or over QUIC through
// the front. Test-only: the benchmarks start the server without it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/collect_stream.hpp"
#include "support/quic_test_server.hpp"
#include "support/reference_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/metadata.hpp"
#include "vesk-client/transport/quic.hpp"
#include "vesk-client/transport/service_clients.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::test_support {

enum class Link { Tls, Quic };

inline std::string link_name(const ::testing::TestParamInfo<Link>& info) {
  return info.param == Link::Tls ? "Tls" : "Quic";
}

class ReferenceFixture : public ::testing::Test {
 public:
  ReferenceFixture() {
    std::filesystem::create_directories(workspace_dir());
    start();
  }

  std::filesystem::path repository_dir() const { return dir_ / "server"; }
  std::filesystem::path workspace_dir() const { return dir_ / "workspace"; }

  // (Re)starts the server on the repository folder; a restart keeps both
  // ports, also after stop(). With tls_second_loopback_ set, the TLS port
  // also answers on 127.0.0.2.
  void start(const TestCertificate& cert = TestCertificates::get().self_signed) {
    auto [port, tls_port] = stopped_ports_;
    if (server_) {
      port = server_->port();
      tls_port = server_->tls_port();
    }
    quic_.reset();
    front_.reset();
    server_.reset();
    ReferenceServer::Options o;
    o.root = repository_dir();
    o.port = port;
    o.tls = TlsServerIdentity{cert.cert_pem, cert.key_pem};
    o.tls_port = tls_port;
    o.tls_second_loopback = tls_second_loopback_;
    server_ = std::make_unique<ReferenceServer>(std::move(o));
    cert_ = cert;
  }

  // The server goes away; start() brings it back on the same folder and ports.
  void stop() {
    stopped_ports_ = {server_->port(), server_->tls_port()};
    quic_.reset();
    front_.reset();
    server_.reset();
  }

  transport::TlsTrustSettings trust(std::vector<std::string> alpn) const {
    transport::TlsTrustSettings s;
    s.insecure_tls = true;  // trust on first use, no pin yet
    s.server_origin = "https://127.0.0.1";
    s.alpn = std::move(alpn);
    s.observed = observed_;
    return s;
  }

  grpc::Channel channel(Link link) {
    auto config = transport::build_tls_config(
        trust(link == Link::Tls ? std::vector<std::string>{"h2"}
                                : std::vector<std::string>(transport::kQuicAlpn.begin(), transport::kQuicAlpn.end())));
    EXPECT_TRUE(config.has_value());
    if (link == Link::Tls) {
      transport::TcpTlsConnector c{"127.0.0.1", *config, server_->tls_port()};
      grpc::ChannelOptions options;
      options.authority = "127.0.0.1:" + std::to_string(server_->tls_port());
      return grpc::Channel(rt_.executor(), c.connector(), options);
    }
    if (!front_) {
      QuicTestServer::Options o;
      o.identity = cert_;
      front_ = std::make_unique<QuicFront>(server_->port(), std::move(o));
    }
    if (!quic_) {
      auto c = rt_.block_on(transport::quic_connect(rt_.executor(), "127.0.0.1", front_->port(), *config));
      EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
      quic_ = *c;
    }
    return grpc::Channel(rt_.executor(), transport::QuicStreamConnector{quic_}.connector(),
                         transport::quic_channel_options("127.0.0.1:" + std::to_string(front_->port())));
  }

  transport::ServiceClients clients(Link link, std::optional<std::string> token = std::nullopt) {
    if (!token) token = server_->issue_token();
    return transport::ServiceClients(channel(link), transport::MetadataInterceptor{*token, kReferenceSlug});
  }

  template <class T>
  auto run(T task) {
    return rt_.block_on(std::move(task));
  }

  // Every message of a server stream, or the status it failed with.
  template <class M>
  grpc::RpcResult<std::vector<M>> drain(runtime::Task<grpc::RpcResult<rpc::MessageStream<M>>> call) {
    return rt_.block_on(collect_stream(std::move(call)));
  }

  vesk_testing::TempDir dir_{"vesk-reference"};
  // The peer phase's local-address probe aims at loopback, never off this
  // machine; the tokens' protection key is kept in the test's own folder.
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                               {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                               {"LOCALAPPDATA", (dir_ / "local").string()},
                                                               {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}}};
  transport::ObservedCertSlot observed_ = transport::ObservedCertSlot();
  runtime::Runtime rt_{2};
  TestCertificate cert_;
  std::unique_ptr<ReferenceServer> server_;
  std::pair<std::uint16_t, std::uint16_t> stopped_ports_{};
  bool tls_second_loopback_ = false;
  std::unique_ptr<QuicFront> front_;
  std::shared_ptr<net::QuicConnection> quic_;
};

}  // namespace vesk_client::test_support
