// Server handles and the channel cache, against the grpc++ test server's
// TLS port and the QUIC front: reuse by age and key, pruning, invalidation,
// a closed QUIC connection, the schemes and addresses, the texts of failed
// TLS connects, and the token and pin of an open workspace.

#include "vesk-client/transport/connection.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/grpc_test_server.hpp"
#include "support/quic_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace transport_connection_test {

using namespace vesk_client;
using namespace std::chrono_literals;
using test_support::GrpcReply;
using test_support::GrpcTestServer;
using test_support::QuicFront;
using test_support::QuicTestServer;
using test_support::RawListener;
using test_support::TestCertificates;
using transport::ConnectionSettings;
using transport::ServerClient;
using transport::Transport;
using transport::TransportOptions;

// The full gRPC method path, used both to script the reply and to count the calls.
constexpr const char* kWhoAmI = "/vesk.rpc.v1.AuthService/WhoAmI";

const TestCertificates& certs() { return TestCertificates::get(); }

std::string upper(std::string s) {
  // The cast to unsigned char matters: std::toupper is undefined for a negative char other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using vesk_testing::eventually;

// A monotonic clock the test moves by hand.
struct ManualClock {
  // Held by shared pointer so that every copy of the clock function reads the same counter, and
  // atomic so that other threads may read it while the test moves it.
  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1000);
  void advance(std::int64_t s) const { *seconds += s; }
  std::function<oslayer::clock::MonotonicTime()> fn() const {
    // Captures the pointer by value, so the function stays valid even after the ManualClock itself
    // is gone.
    return [s = seconds] { return oslayer::clock::MonotonicTime{} + std::chrono::seconds(s->load()); };
  }
};

QuicTestServer::Options front_options(std::string bind = "127.0.0.1") {
  QuicTestServer::Options o;
  o.identity = certs().self_signed;
  o.bind_address = std::move(bind);
  o.alpn = {"vesk-quic/2"};
  return o;
}

// Fixture with one gRPC server reached in two ways: by its own TLS port and through a QUIC front.
// Member order matters: front_ needs the port of server_, and transport_ needs the clock.
// Destruction runs in reverse, so the transport goes before the servers and the runtime.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    // tls_port() is read by tls_url(), so the TLS port has to be up before a test builds an
    // address.
    server_.serve_tls({certs().self_signed.cert_pem, certs().self_signed.key_pem});
    server_.script(kWhoAmI, GrpcReply::message({}));
  }

  // A different scheme or suffix gives a different cache key while still reaching the same server.
  std::string tls_url(std::string scheme = "https", std::string suffix = "") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, server_.tls_port(), suffix);
  }
  std::string quic_url() const { return fmt::format("quic://127.0.0.1:{}", front_.port()); }

  // Trust on first use, so the self-signed test certificate is accepted.
  static ConnectionSettings settings(std::string url, std::optional<std::string> pin = std::nullopt) {
    ConnectionSettings s;
    s.server_url = std::move(url);
    s.insecure_tls = true;
    s.pinned_cert_sha256 = std::move(pin);
    return s;
  }

  // A null transport means the fixture's own; tests that need other time limits pass theirs, which
  // has a separate cache.
  vesk_core::CoreResult<ServerClient> connect(ConnectionSettings s, std::optional<std::string> slug = std::nullopt,
                                              Transport* transport = nullptr) {
    Transport& t = transport ? *transport : transport_;
    return rt_.block_on(t.connect(std::move(s), std::move(slug)));
  }
  // The channel behind a successful connect, as an identity.
  const void* channel_of(ConnectionSettings s, std::optional<std::string> slug = std::nullopt) {
    // Returns null after recording the failure. The raw pointer serves only for comparison and
    // keeps no channel alive.
    auto c = connect(std::move(s), std::move(slug));
    EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
    return c ? c->channel().core().get() : nullptr;
  }
  // One WhoAmI call: empty on success, else the status text.
  std::string who_am_i(const ServerClient& client) {
    auto auth = client.services().auth;
    const vesk_core::rpc::WhoAmIRequest request;
    auto r = rt_.block_on(auth.who_am_i(request));
    // Returning the text rather than a bool lets a failed comparison with "" print the reason.
    return r ? std::string() : r.error().message();
  }
  std::string self_signed_pin() const { return transport::certificate_sha256(certs().self_signed.der); }

  runtime::Runtime rt_{2};
  GrpcTestServer server_;
  QuicFront front_{server_.port(), front_options()};
  ManualClock clock_;
  Transport transport_{TransportOptions{.clock = clock_.fn()}};
};

TEST_F(Connection, ChannelIsReusedBelow300SecondsAndReplacedFrom300) {
  const void* first = channel_of(settings(tls_url()));
  ASSERT_NE(first, nullptr);
  clock_.advance(299);
  EXPECT_EQ(channel_of(settings(tls_url())), first);
  // The age is now exactly 300 seconds, counted from the store. The reuse at 299 did not renew it,
  // or the entry would be one second old here and would be kept.
  clock_.advance(1);
  const void* second = channel_of(settings(tls_url()));
  EXPECT_NE(second, first);
  // The new channel took the place of the old entry under the same key, so the count stays at one.
  EXPECT_EQ(transport_.cached_channels(), 1u);
  EXPECT_EQ(channel_of(settings(tls_url())), second);
}

// Two clients in one process, each on a runtime of its own (a window
// closed and another opened): a channel runs on the runtime that made it,
// so no other runtime is ever given it, and it goes when that runtime goes.
TEST_F(Connection, EachRuntimeGetsItsOwnChannelsAndTheyGoWithIt) {
  // Optional, so that reset() can end this runtime in the middle of the test.
  std::optional<runtime::Runtime> first(std::in_place, 2);
  {
    // The inner scope drops both clients and the service handle before their runtime is destroyed.
    auto a = first->block_on(transport_.connect(settings(tls_url()), std::nullopt));
    ASSERT_TRUE(a) << a.error().to_string();
    auto b = connect(settings(tls_url()));
    ASSERT_TRUE(b) << b.error().to_string();
    // Transport and settings are the same, so only the runtime can account for two channels.
    EXPECT_NE(a->channel().core(), b->channel().core());
    EXPECT_EQ(transport_.cached_channels(), 2u);
    auto auth = a->services().auth;
    EXPECT_TRUE(first->block_on(auth.who_am_i(vesk_core::rpc::WhoAmIRequest{})));
  }
  first.reset();
  // The entry of the destroyed runtime left the cache by itself; the one made on rt_ stays.
  EXPECT_EQ(transport_.cached_channels(), 1u);

  // The next connect on a new runtime makes a channel of its own and calls
  // through it.
  runtime::Runtime second(2);
  auto c = second.block_on(transport_.connect(settings(tls_url()), std::nullopt));
  ASSERT_TRUE(c) << c.error().to_string();
  auto auth = c->services().auth;
  EXPECT_TRUE(second.block_on(auth.who_am_i(vesk_core::rpc::WhoAmIRequest{})));
  // One entry belongs to rt_ and one to the new runtime.
  EXPECT_EQ(transport_.cached_channels(), 2u);
}

// The differing paths make each address a key of its own, though all lead to one server. Pruning
// is tied to a store that finds at least 32 entries, not to time passing or to lookups.
TEST_F(Connection, StoreIntoThirtyTwoEntriesPrunesOnlyTheAgedOnes) {
  // 16 entries stored at t, 16 more at t+300: the 32nd store found 31 and
  // pruned nothing, though half were aged.
  for (int i = 0; i < 16; ++i) ASSERT_NE(channel_of(settings(tls_url("https", fmt::format("/old{}", i)))), nullptr);
  clock_.advance(300);
  for (int i = 0; i < 16; ++i) ASSERT_NE(channel_of(settings(tls_url("https", fmt::format("/new{}", i)))), nullptr);
  EXPECT_EQ(transport_.cached_channels(), 32u);
  // The old entries are now 301 seconds old and the new ones 1 second.
  clock_.advance(1);
  // This is a hit and stores nothing, so it cannot set off the pruning that the next connect is to
  // show.
  const void* young = channel_of(settings(tls_url("https", "/new0")));
  ASSERT_NE(channel_of(settings(tls_url("https", "/one-more"))), nullptr);
  // The store found 32 entries, dropped the 16 aged ones and added its own: 32 - 16 + 1 = 17.
  EXPECT_EQ(transport_.cached_channels(), 17u);
  EXPECT_EQ(channel_of(settings(tls_url("https", "/new0"))), young);
}

TEST_F(Connection, TokensAndSlugsShareOneChannelAndEachClientSendsItsOwn) {
  auto a = connect([&] {
    auto s = settings(tls_url());
    s.access_token = "token-a";
    return s;
  }(), "repo-a");
  auto b = connect([&] {
    auto s = settings(tls_url());
    s.access_token = "token-b";
    return s;
  }());
  ASSERT_TRUE(a && b);
  // Neither token nor slug is part of the cache key. They belong to the client, which adds them to
  // its own calls.
  EXPECT_EQ(a->channel().core(), b->channel().core());
  EXPECT_EQ(a->repo_slug(), "repo-a");
  EXPECT_EQ(b->repo_slug(), std::nullopt);
  EXPECT_EQ(a->origin(), tls_url());

  ASSERT_EQ(who_am_i(*a), "");
  ASSERT_EQ(who_am_i(*b), "");
  // The calls ran one after the other, so index 0 is from a and index 1 from b.
  const auto calls = server_.recorded();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_NE(calls[0].header("authorization"), nullptr);
  EXPECT_EQ(*calls[0].header("authorization"), "Bearer token-a");
  ASSERT_NE(calls[0].header("x-vesk-repo"), nullptr);
  EXPECT_EQ(*calls[0].header("x-vesk-repo"), "repo-a");
  ASSERT_NE(calls[1].header("authorization"), nullptr);
  EXPECT_EQ(*calls[1].header("authorization"), "Bearer token-b");
  // Without a slug the header is left out altogether, not sent empty.
  EXPECT_EQ(calls[1].header("x-vesk-repo"), nullptr);
}

TEST_F(Connection, ClientsOfOneChannelShareItsObservedFingerprint) {
  auto a = connect(settings(tls_url()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->observed_cert_sha256(), self_signed_pin());
  auto other_token = settings(tls_url());
  other_token.access_token = "t";
  auto b = connect(other_token, "repo");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->channel().core(), a->channel().core());
  EXPECT_EQ(b->observed_cert_sha256(), self_signed_pin()) << "a reused channel made no handshake of its own";

  // A changed certificate seen by the channel's next connection reaches
  // every handle on it.
  server_.serve_tls({certs().rotated.cert_pem, certs().rotated.key_pem});
  // Calls go through a while the result is read from b. A call may fail while the connection is
  // being replaced, so its result is ignored and the check is repeated. No pin is set, so the
  // rotated certificate can be accepted.
  EXPECT_TRUE(eventually([&] {
    (void)who_am_i(*a);
    return b->observed_cert_sha256() == transport::certificate_sha256(certs().rotated.der);
  }));
}

TEST_F(Connection, KeyTakesTheUrlAsGivenAndThePinNormalised) {
  const std::string pin = self_signed_pin();
  const void* bare = channel_of(settings(tls_url()));
  // The address is compared as text: a trailing slash or an upper-case scheme makes a separate
  // entry, even though the server is the same.
  EXPECT_NE(channel_of(settings(tls_url("https", "/"))), bare);
  EXPECT_NE(channel_of(settings(tls_url("HTTPS"))), bare);
  EXPECT_EQ(channel_of(settings(tls_url(), "   ")), bare) << "a pin of spaces is no pin";

  // Spaces are trimmed and letters lowered before the pin enters the key, so this form and the
  // plain one below find the same entry.
  const void* pinned = channel_of(settings(tls_url(), " " + upper(pin) + " "));
  EXPECT_NE(pinned, bare);
  EXPECT_EQ(channel_of(settings(tls_url(), pin)), pinned);

  auto flags = settings(tls_url());
  flags.trust_new_cert = true;
  EXPECT_NE(channel_of(flags), bare);
  // The five are the bare address, the one with a slash, the upper-case scheme, the pinned one and
  // the one that trusts a new certificate.
  EXPECT_EQ(transport_.cached_channels(), 5u);
}

TEST_F(Connection, InvalidateDropsEveryEntryOfTheUrlAndKeepsOthers) {
  const void* plain = channel_of(settings(tls_url()));
  const void* pinned = channel_of(settings(tls_url(), self_signed_pin()));
  const void* other = channel_of(settings(tls_url("vesk")));
  ASSERT_EQ(transport_.cached_channels(), 3u);

  // Takes a hold on the plain channel before it leaves the cache. This also keeps its address in
  // use, so the comparison with plain further down cannot meet a new channel at the old address.
  auto held = connect(settings(tls_url()));
  ASSERT_TRUE(held);
  // Matches on the address alone, so the entries with and without a pin both go. The vesk address
  // reaches the same port but is a different text, so it stays.
  transport::invalidate_cached_channel(tls_url(), transport_);
  EXPECT_EQ(transport_.cached_channels(), 1u);
  EXPECT_EQ(channel_of(settings(tls_url("vesk"))), other);
  EXPECT_NE(channel_of(settings(tls_url())), plain);
  EXPECT_NE(channel_of(settings(tls_url(), self_signed_pin())), pinned);
  // A channel out of the cache keeps serving its holders.
  EXPECT_EQ(who_am_i(*held), "");
}

TEST_F(Connection, QuicConnectionClosedByTheServerMakesTheNextConnectBuildAChannel) {
  auto first = connect(settings(quic_url()));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(who_am_i(*first), "");
  const void* before = first->channel().core().get();
  // While the connection is open a second connect reuses the channel. The manual clock never moves
  // in this test, so age cannot explain the later replacement.
  EXPECT_EQ(channel_of(settings(quic_url())), before);

  front_.server().close_connections(0, "restart");
  std::optional<ServerClient> next;
  // The client learns of the close only some time after the server sends it, and until then a
  // connect may still return the old channel. Since first still holds that one, a different
  // pointer really means a different channel.
  EXPECT_TRUE(eventually([&] {
    auto c = connect(settings(quic_url()));
    if (c && c->channel().core().get() != before) next = std::move(*c);
    return next.has_value();
  }));
  ASSERT_TRUE(next);
  EXPECT_EQ(who_am_i(*next), "");
  // The new channel replaced the closed one instead of joining it.
  EXPECT_EQ(transport_.cached_channels(), 1u);
}

// A client of its own over QUIC gets a QUIC connection of its own (as over
// TCP it gets a TCP connection of its own); its copies share that one.
TEST_F(Connection, OwnConnectionOverQuicIsASecondQuicConnection) {
  auto client = connect(settings(quic_url()));
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(who_am_i(*client), "");
  EXPECT_EQ(front_.server().connections_accepted(), 1u);

  // The detached client must open a connection the shared one does not use. The counts below show
  // one extra connection for own and its copy together, and none for later calls on the original.
  const ServerClient own = client->with_own_connection();
  EXPECT_EQ(who_am_i(own), "");
  EXPECT_EQ(who_am_i(own), "");
  const ServerClient copy = own;
  EXPECT_EQ(who_am_i(copy), "");
  EXPECT_EQ(front_.server().connections_accepted(), 2u);
  EXPECT_EQ(who_am_i(*client), "");
  EXPECT_EQ(front_.server().connections_accepted(), 2u);
  // Two calls by client, two by own and one by copy.
  EXPECT_EQ(server_.calls(kWhoAmI), 5u);

  // Once the server closes it, the next call connects again.
  front_.server().close_connections(0, "restart");
  // Calls may fail until the close is noticed, so they are repeated until one succeeds on a new
  // connection.
  EXPECT_TRUE(eventually([&] { return who_am_i(own).empty(); }));
  // A lower bound, because the test does not fix how many connections the retries make.
  EXPECT_GE(front_.server().connections_accepted(), 3u);
}

// Three failures at different stages: no listener, a certificate that does not match the pin, and
// a roots file that cannot be read. None may add an entry or push out the good one.
TEST_F(Connection, FailedConnectLeavesTheCacheAsItWas) {
  const void* good = channel_of(settings(tls_url()));
  auto refused = connect(settings(fmt::format("https://127.0.0.1:{}", test_support::refused_port())));
  ASSERT_FALSE(refused);
  auto bad_pin = connect(settings(tls_url(), std::string(64, '0')));
  ASSERT_FALSE(bad_pin);
  auto no_roots = settings(tls_url());
  no_roots.cert_pem_path = "/nonexistent/roots.pem";
  auto unreadable = connect(no_roots);
  ASSERT_FALSE(unreadable);
  // The Io kind separates a local file problem from a failure of the network.
  EXPECT_EQ(unreadable.error().kind(), vesk_core::error::CoreErrorKind::Io) << unreadable.error().to_string();
  EXPECT_EQ(transport_.cached_channels(), 1u);
  EXPECT_EQ(channel_of(settings(tls_url())), good);
}

TEST_F(Connection, ConnectsThatMissTogetherBothWorkAndOneEntryStays) {
  std::vector<std::future<vesk_core::CoreResult<ServerClient>>> running;
  // All four are started before any is awaited, so several can miss the empty cache and build a
  // channel each.
  for (int i = 0; i < 4; ++i) running.push_back(rt_.spawn(transport_.connect(settings(tls_url()), std::nullopt)));
  std::vector<const void*> channels;
  for (auto& f : running) {
    auto c = f.get();
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(who_am_i(*c), "");
    channels.push_back(c->channel().core().get());
  }
  EXPECT_EQ(transport_.cached_channels(), 1u);
  const void* stored = channel_of(settings(tls_url()));
  // The surviving entry is one of the channels already handed out, not a fifth made by this
  // lookup. Clients whose channel was not kept still work, as the calls above show.
  EXPECT_NE(std::find(channels.begin(), channels.end(), stored), channels.end());
}

TEST_F(Connection, SchemesChooseTheTransport) {
  for (const char* scheme : {"vesk", "vesk+tls", "https"}) {
    auto c = connect(settings(tls_url(scheme)));
    ASSERT_TRUE(c) << scheme << ": " << c.error().to_string();
    EXPECT_EQ(who_am_i(*c), "") << scheme;
  }
  for (const std::string& url : {quic_url(), fmt::format("vesk+quic://127.0.0.1:{}", front_.port())}) {
    auto c = connect(settings(url));
    ASSERT_TRUE(c) << url << ": " << c.error().to_string();
    EXPECT_EQ(who_am_i(*c), "") << url;
  }
  // The TLS port speaks no QUIC and the front no TCP.
  EXPECT_FALSE(connect(settings(fmt::format("https://127.0.0.1:{}", front_.port()))));
}

TEST_F(Connection, Ipv6LoopbackIsReachedWithoutBracketsAndTextsKeepThem) {
  QuicFront front6(server_.port(), front_options("::1"));
  // The brackets belong to the address syntax and must be removed before connecting, yet the error
  // text below has to show them so that the port stays readable.
  auto c = connect(settings(fmt::format("quic://[::1]:{}", front6.port())));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(who_am_i(*c), "");

  const std::uint16_t port = test_support::refused_port();
  auto refused = connect(settings(fmt::format("https://[::1]:{}", port)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      fmt::format("Network / RPC error: Cannot connect to [::1]:{}: connection refused (", port)))
      << refused.error().to_string();
}

TEST(ServerAddress, SchemesPortsAndHosts) {
  // host is the form for texts and authority(), with brackets around an IPv6 address; bare is the
  // form without them.
  struct Case {
    const char* url;
    bool quic;
    const char* host;
    const char* bare;
    std::uint16_t port;
  };
  // The default port is 7443 for TLS and 7444 for QUIC. An explicit :443 on https counts as no
  // port, so it gives 7443 too, while :8443 is kept. Host names are lowered and IPv6 addresses
  // shortened, as with [0:0::1] becoming [::1].
  const Case cases[] = {
      {"https://h.example", false, "h.example", "h.example", 7443},
      {"https://h.example:443", false, "h.example", "h.example", 7443},
      {"HTTPS://H.Example:8443/", false, "h.example", "h.example", 8443},
      {"vesk://h", false, "h", "h", 7443},
      {"vesk+tls://h:1", false, "h", "h", 1},
      {"quic://h", true, "h", "h", 7444},
      {"vesk+quic://h:9", true, "h", "h", 9},
      {"quic://[::1]", true, "[::1]", "::1", 7444},
      {"https://[0:0::1]:5", false, "[::1]", "::1", 5},
      {"ftp://h", false, "h", "h", 7443},  // not refused here: TLS on the default port
  };
  for (const Case& c : cases) {
    auto a = transport::server_address(c.url);
    ASSERT_TRUE(a) << c.url << ": " << a.error().to_string();
    EXPECT_EQ(a->is_quic, c.quic) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->bare_host, c.bare) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->authority(), fmt::format("{}:{}", c.host, c.port)) << c.url;
  }

  struct Bad {
    const char* url;
    const char* text;
  };
  // "vesk:h" does parse as an address but has no host part, so it fails later and with a different
  // text than "not a url". Port 99999 is above the limit of 65535.
  const Bad bad[] = {
      {"not a url", "Invalid argument: Bad server origin: relative URL without a base"},
      {"https://h:99999", "Invalid argument: Bad server origin: invalid port number"},
      {"vesk:h", "Invalid argument: Missing host"},
      {"quic:///x", "Invalid argument: Missing host"},
  };
  for (const Bad& b : bad) {
    auto a = transport::server_address(b.url);
    ASSERT_FALSE(a) << b.url;
    EXPECT_EQ(a.error().to_string(), b.text) << b.url;
  }
}

// A pin left empty by trimming becomes nullopt. Separators stay, so "ab:12:cd" and "ab12cd"-style
// pins are not made equal here.
TEST(NormalizePin, TrimsLowersAndKeepsSeparators) {
  EXPECT_EQ(transport::normalize_pin(std::nullopt), std::nullopt);
  EXPECT_EQ(transport::normalize_pin(" \t "), std::nullopt);
  EXPECT_EQ(transport::normalize_pin(""), std::nullopt);
  EXPECT_EQ(transport::normalize_pin(" AB:12:Cd\n"), "ab:12:cd");
}

TEST(ConnectFailureText, FirstMatchingMarkerDecidesAndTheDetailStaysAsItWas) {
  struct Case {
    net::NetError error;
    const char* text;
  };
  // Markers are sought in the whole chain of messages, ignoring case, with refusal before timeout
  // before handshake. So "Actively Refused it timed out" counts as refused, and "TLS handshake
  // timed out" as a timeout. The words decide, not the error kind: the connect limit has kind
  // Timeout but lacks the marker, so it gets the general text. Repeated and empty causes are left
  // out of the detail.
  const Case cases[] = {
      {{net::NetErrorKind::ConnectFailed, "Connection Refused", {"os error 111"}},
       "Cannot connect to h:1: connection refused (Connection Refused: os error 111). Make sure Vesk Server is "
       "running and listening on this address."},
      {{net::NetErrorKind::ConnectFailed, "connect failed", {"No connection could be made (os error 10061)"}},
       "Cannot connect to h:1: connection refused (connect failed: No connection could be made (os error 10061)). "
       "Make sure Vesk Server is running and listening on this address."},
      {{net::NetErrorKind::ConnectFailed, "target machine Actively Refused it timed out"},
       "Cannot connect to h:1: connection refused (target machine Actively Refused it timed out). Make sure Vesk "
       "Server is running and listening on this address."},
      {{net::NetErrorKind::Timeout, "TLS handshake timed out"},
       "Connection to h:1 timed out (TLS handshake timed out). Verify server address, port, and firewall."},
      {{net::NetErrorKind::ConnectFailed, "TLS handshake failed", {"TLS certificate SHA-256 pin mismatch for x"}},
       "TLS handshake with h:1 failed (TLS handshake failed: TLS certificate SHA-256 pin mismatch for x)."},
      {{net::NetErrorKind::ConnectFailed, "peer said UnknownIssuer"},
       "TLS handshake with h:1 failed (peer said UnknownIssuer)."},
      {{net::NetErrorKind::ConnectFailed, "InvalidPeerCertificate"},
       "TLS handshake with h:1 failed (InvalidPeerCertificate)."},
      {{net::NetErrorKind::Io, "GnuTLS error -9"}, "TLS handshake with h:1 failed (GnuTLS error -9)."},
      {{net::NetErrorKind::Timeout, std::string(grpc::kConnectLimitExpired)},
       "Network connection to h:1 failed (gRPC channel connect deadline exceeded)."},
      {{net::NetErrorKind::Closed, "stream closed", {"stream closed", ""}},
       "Network connection to h:1 failed (stream closed)."},
  };
  for (const Case& c : cases) {
    const auto e = transport::classify_tls_connect_failure("h", 1, c.error);
    EXPECT_EQ(e.kind(), vesk_core::error::CoreErrorKind::Network);
    EXPECT_EQ(e.message(), c.text);
  }
}

// Adds nothing to the fixture; it only gives the failure tests a suite name of their own.
class ConnectFailure : public Connection {};

TEST_F(ConnectFailure, NothingListening) {
  const std::uint16_t port = test_support::refused_port();
  auto r = connect(settings(fmt::format("vesk://127.0.0.1:{}", port)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Network);
  const std::string text(r.error().message());
  // Only the start and end are compared, because the detail between the parentheses depends on the
  // system.
  EXPECT_TRUE(text.starts_with(fmt::format("Cannot connect to 127.0.0.1:{}: connection refused (", port))) << text;
  EXPECT_TRUE(text.ends_with("). Make sure Vesk Server is running and listening on this address.")) << text;
}

TEST_F(ConnectFailure, SilentListenerFailsByWhicheverLimitEndsFirst) {
  RawListener silent(RawListener::Mode::Silent);
  const std::string url = fmt::format("https://127.0.0.1:{}", silent.port());

  // The channel's limit covers TCP and TLS together and names no cause.
  Transport channel_first(TransportOptions{.clock = clock_.fn(), .channel_connect_timeout = 300ms});
  auto r = connect(settings(url), std::nullopt, &channel_first);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("Network connection to 127.0.0.1:{} failed ({}).", silent.port(),
                                             grpc::kConnectLimitExpired));

  Transport handshake_first(TransportOptions{.clock = clock_.fn(), .tls_limits = {.handshake = 300ms}});
  r = connect(settings(url), std::nullopt, &handshake_first);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("Connection to 127.0.0.1:{} timed out (TLS handshake timed out). Verify server address, port, "
                        "and firewall.",
                        silent.port()));
  // Both counts must be zero for the sum to be zero: a failed connect is not stored in either
  // cache.
  EXPECT_EQ(channel_first.cached_channels() + handshake_first.cached_channels(), 0u);
}

TEST_F(ConnectFailure, PinMismatchIsAHandshakeFailure) {
  // 64 characters is the length of a SHA-256 in hex, so the pin has the right form and simply does
  // not match.
  auto r = connect(settings(tls_url(), std::string(64, 'a')));
  ASSERT_FALSE(r);
  const std::string text(r.error().message());
  EXPECT_TRUE(text.starts_with(fmt::format("TLS handshake with 127.0.0.1:{} failed (", server_.tls_port()))) << text;
  EXPECT_NE(text.find("pin mismatch"), std::string::npos) << text;
}

// An address with a user name and password in it: the mismatch text and
// its warning name the server by its origin only.
TEST_F(ConnectFailure, PinMismatchNeverShowsAPasswordOfTheAddress) {
  const std::string origin = fmt::format("https://127.0.0.1:{}", server_.tls_port());
  for (const std::string userinfo : {"u:p", "vesk-user:5ecret-pass"}) {
    SCOPED_TRACE(userinfo);
    vesk_testing::CapturedEvents events;
    auto r =
        connect(settings(fmt::format("https://{}@127.0.0.1:{}", userinfo, server_.tls_port()), std::string(64, 'a')));
    ASSERT_FALSE(r);
    const std::string text(r.error().message());
    EXPECT_NE(text.find("pin mismatch for " + origin + ": expected"), std::string::npos) << text;
    const auto warnings = events.warnings("vesk_client::transport");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(*warnings[0].field("origin"), origin);
    // Joins every captured event with all its fields, whatever its target, so a password in some
    // other log line would be found as well.
    std::string logged;
    for (const auto& e : events.events()) {
      logged += e.message;
      for (const auto& f : e.fields) logged += " " + f.name + "=" + f.value;
    }
    for (const std::string& shown : {text, logged}) {
      EXPECT_EQ(shown.find(userinfo), std::string::npos) << shown;
      // Looks for the password followed by "@", which would remain if only the user name were
      // removed. The "@" is needed for the short pair, since a lone "p" occurs in ordinary words.
      EXPECT_EQ(shown.find(userinfo.substr(userinfo.find(':') + 1) + "@"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("5ecret"), std::string::npos) << shown;
    }
  }
}

TEST(WorkspaceSettings, TokenAndPinPrecedence) {
  constexpr const char* kOrigin = "https://srv:7443";
  struct Case {
    const char* name;
    const char* ws_user;
    const char* ws_token;
    std::optional<records::SavedCredential> saved;
    const char* token;
  };
  auto saved = [](const char* user, const char* token) {
    records::SavedCredential c;
    c.username = user;
    c.access_token = token;
    return std::optional(c);
  };
  // The saved token wins if it is not empty and the workspace names the same user or none.
  // Otherwise the workspace token is used, and a saved token of another user serves only when the
  // workspace has none. With "bo" in the workspace and "ana" saved, "ws-tok" is chosen, but an
  // empty workspace token gives "saved-tok".
  const Case cases[] = {
      {"same user: saved wins", "ana", "ws-tok", saved("ana", "saved-tok"), "saved-tok"},
      {"no workspace user: saved wins", "", "ws-tok", saved("ana", "saved-tok"), "saved-tok"},
      {"other user: workspace wins", "bo", "ws-tok", saved("ana", "saved-tok"), "ws-tok"},
      {"other user, no workspace token: saved", "bo", "", saved("ana", "saved-tok"), "saved-tok"},
      {"empty saved token: workspace", "ana", "ws-tok", saved("ana", ""), "ws-tok"},
      {"empty saved token, none in workspace", "ana", "", saved("ana", ""), ""},
      {"no saved login", "ana", "ws-tok", std::nullopt, "ws-tok"},
      {"neither", "", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    workspace::WorkspaceState ws;
    ws.server_origin = kOrigin;
    ws.username = c.ws_user;
    ws.auth_token = c.ws_token;
    records::CredentialsFile file;
    // Without a saved login the file has no entry for the server at all, which differs from an
    // entry with an empty token.
    if (c.saved) file.servers[kOrigin] = *c.saved;
    EXPECT_EQ(transport::workspace_connection_settings(ws, file).access_token, c.token) << c.name;
  }

  workspace::WorkspaceState ws;
  ws.server_origin = kOrigin;
  ws.auth_token = "ws-tok";
  ws.pinned_cert_sha256 = "ws-pin";
  ws.ca_cert_path = "/etc/roots.pem";
  ws.accept_self_signed = true;
  ws.repo_slug = "game";
  records::CredentialsFile file;
  // The saved login differs from the workspace in every field checked below, so each value shows
  // where it came from.
  auto login = *saved("ana", "saved-tok");
  login.pinned_cert_sha256 = "saved-pin";
  login.cert_pem_path = "/other.pem";
  login.insecure_tls = false;
  file.servers[kOrigin] = login;

  auto s = transport::workspace_connection_settings(ws, file);
  EXPECT_EQ(s.server_url, kOrigin);
  // The pin follows the saved login first, unlike the roots file and the self-signed flag, which
  // come from the workspace.
  EXPECT_EQ(s.pinned_cert_sha256, "saved-pin");
  EXPECT_EQ(s.cert_pem_path, std::filesystem::path("/etc/roots.pem")) << "the saved login's file is not used";
  EXPECT_TRUE(s.insecure_tls);
  EXPECT_FALSE(s.trust_new_cert);

  file.servers[kOrigin].pinned_cert_sha256.reset();
  EXPECT_EQ(transport::workspace_connection_settings(ws, file).pinned_cert_sha256, "ws-pin");

  // The saved login is found by the origin's exact text.
  ws.server_origin = "https://SRV:7443";
  // Upper-case SRV finds no saved login although host names ignore case, so both token and pin
  // fall back to the workspace.
  s = transport::workspace_connection_settings(ws, file);
  EXPECT_EQ(s.access_token, "ws-tok");
  EXPECT_EQ(s.pinned_cert_sha256, "ws-pin");
}

// The client configuration folder and the user profile of one test.
struct ScopedConfigDir {
  // Members are built before the constructor body runs, so the path exists when the variables are
  // set. On the way out the destructor body clears the variables before the folder is removed.
  vesk_testing::TempDir dir{"vesk-config"};
  ScopedConfigDir() {
    ::setenv("VESK_CONFIG_DIR", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "profile").c_str(), 1);
  }
  ~ScopedConfigDir() {
    ::unsetenv("VESK_CONFIG_DIR");
    ::unsetenv("XDG_DATA_HOME");
  }
};

TEST_F(Connection, WorkspaceConnectsWithTheSavedLoginOfItsServer) {
  // Must come before save_credential, so that the login and its protection key land in the
  // temporary folder.
  const ScopedConfigDir config;
  records::SavedCredential login;
  login.username = "ana";
  login.access_token = "saved-token";
  // Saved under the same text that server_origin gets below, because the lookup compares the
  // origin exactly.
  ASSERT_TRUE(transport::save_credential(tls_url(), login));

  workspace::WorkspaceState ws;
  ws.server_origin = tls_url();
  ws.username = "ana";
  ws.auth_token = "workspace-token";
  ws.accept_self_signed = true;
  ws.repo_slug = "game";
  auto c = rt_.block_on(transport::connect_for_workspace(ws, transport_));
  ASSERT_TRUE(c) << c.error().to_string();
  ASSERT_EQ(who_am_i(*c), "");
  const auto calls = server_.recorded();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_NE(calls[0].header("authorization"), nullptr);
  // The workspace token was set as well, so this header shows that the saved login was read back
  // from disk and preferred.
  EXPECT_EQ(*calls[0].header("authorization"), "Bearer saved-token");
  ASSERT_NE(calls[0].header("x-vesk-repo"), nullptr);
  EXPECT_EQ(*calls[0].header("x-vesk-repo"), "game");
}

}  // namespace transport_connection_test
