#include "vesk-client/transport/connection.hpp"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client/net/quic.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/quic.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/transport/url.hpp"
#include "vesk-core/url.hpp"

namespace vesk_client::transport {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::fail;

namespace {

constexpr std::string_view kBadServerOrigin = "Bad server origin: {}";
constexpr std::string_view kMissingHost = "Missing host";
constexpr std::string_view kInvalidUri = "Invalid URI: {}";
constexpr std::string_view kQuicChannelFailed = "QUIC gRPC channel failed: {}";

constexpr std::string_view kRefusedText =
    "Cannot connect to {}:{}: connection refused ({}). Make sure Vesk Server is running and listening on this "
    "address.";
constexpr std::string_view kTimedOutText =
    "Connection to {}:{} timed out ({}). Verify server address, port, and firewall.";
constexpr std::string_view kHandshakeText = "TLS handshake with {}:{} failed ({}).";
constexpr std::string_view kOtherText = "Network connection to {}:{} failed ({}).";

constexpr std::array<std::string_view, 4> kRefusedMarkers = {"connection refused", "os error 10061",
                                                             "os error 111", "actively refused"};
constexpr std::array<std::string_view, 1> kTimedOutMarkers = {"timed out"};
// "gnutls" is how the TLS library names itself in its own descriptions.
constexpr std::array<std::string_view, 6> kHandshakeMarkers = {"pin mismatch", "certificate", "unknownissuer",
                                                               "invalidpeer",  "handshake",   "gnutls"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  for (std::string_view m : markers) {
    if (text.find(m) != std::string_view::npos) return true;
  }
  return false;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = oslayer::text::ascii_lower(c);
  return out;
}

// The five fields that make two links different. Token and repository are
// not among them: they travel in each request's metadata.
struct ChannelKey {
  std::string server_url;
  std::optional<std::filesystem::path> cert_pem_path;
  std::optional<std::string> pin;
  bool insecure_tls = false;
  bool trust_new_cert = false;

  bool operator==(const ChannelKey& other) const {
    const bool same_file = cert_pem_path.has_value() == other.cert_pem_path.has_value() &&
                           (!cert_pem_path || cert_pem_path->compare(*other.cert_pem_path) == 0);
    return server_url == other.server_url && same_file && pin == other.pin && insecure_tls == other.insecure_tls &&
           trust_new_cert == other.trust_new_cert;
  }
};

struct CachedChannel {
  ChannelKey key;
  // The runtime's context the channel runs on: a channel is only ever given
  // to a connect on that same runtime, and goes when it shuts down.
  const asio::execution_context* owner = nullptr;
  grpc::Channel channel;
  oslayer::clock::MonotonicTime created;
  ObservedCertSlot observed;
  std::weak_ptr<net::QuicConnection> quic;  // empty for a TLS channel
  bool is_quic = false;
};

struct NewChannel {
  grpc::Channel channel;
  std::weak_ptr<net::QuicConnection> quic;
};

CoreResult<std::string> channel_address(const ServerAddress& address) {
  const std::string text = fmt::format("http://{}", address.authority());
  if (auto parsed = vesk_core::url::parse(text); !parsed) {
    return fail(CoreError::network(fmt::format(kInvalidUri, vesk_core::url::describe(parsed.error()))));
  }
  return text;
}

runtime::Task<CoreResult<NewChannel>> quic_channel(runtime::Executor ex, ServerAddress address,
                                                   std::shared_ptr<const net::TlsClientConfig> tls) {
  auto connection = co_await quic_connect(ex, address.host, address.port, tls);
  if (!connection) co_return fail(std::move(connection.error()));
  if (auto uri = channel_address(address); !uri) co_return fail(std::move(uri.error()));
  grpc::ChannelOptions options = quic_channel_options(address.authority());
  // Streams on one QUIC connection share its congestion window and strand:
  // a channel of its own gets a connection of its own, as over TCP.
  options.own_connection_connector = [host = address.host, port = address.port, tls] {
    return own_quic_connection_connector(host, port, tls);
  };
  // The connector holds the connection (and so its UDP socket); the cache
  // only watches it.
  grpc::Channel channel(ex, QuicStreamConnector{*connection}.connector(), std::move(options));
  if (auto ready = co_await channel.ready(); !ready) {
    co_return fail(CoreError::network(fmt::format(kQuicChannelFailed, error_chain_messages(ready.error()))));
  }
  co_return NewChannel{std::move(channel), *connection};
}

runtime::Task<CoreResult<NewChannel>> tls_channel(runtime::Executor ex, ServerAddress address,
                                                  std::shared_ptr<const net::TlsClientConfig> tls,
                                                  TransportOptions options) {
  if (auto uri = channel_address(address); !uri) co_return fail(std::move(uri.error()));
  const TcpTlsConnector connector{address.bare_host, std::move(tls), address.port, options.tls_limits};
  grpc::ChannelOptions channel_options;
  channel_options.authority = address.authority();
  channel_options.connect_timeout = options.channel_connect_timeout;
  grpc::Channel channel(ex, connector.connector(), std::move(channel_options));
  // Connecting now makes the first TCP connection and handshake, so a
  // server that cannot be reached fails the connect rather than the first call.
  if (auto ready = co_await channel.ready(); !ready) {
    co_return fail(classify_tls_connect_failure(address.host, address.port, ready.error()));
  }
  co_return NewChannel{std::move(channel), {}};
}

}  // namespace

struct Transport::State {
  explicit State(TransportOptions o) : options(std::move(o)) {}

  const TransportOptions options;
  mutable std::mutex mutex;
  std::vector<CachedChannel> entries;  // few: pruned from 32 on

  // A usable entry's channel and slot; stale entries stay until replaced.
  std::optional<std::pair<grpc::Channel, ObservedCertSlot>> lookup(const ChannelKey& key,
                                                                   const asio::execution_context* owner) const {
    const auto now = options.clock();
    std::lock_guard lock(mutex);
    for (const auto& e : entries) {
      if (!(e.key == key) || e.owner != owner) continue;
      if (!young(e, now)) return std::nullopt;
      if (e.is_quic) {
        const auto connection = e.quic.lock();
        if (!connection || !connection->is_open()) return std::nullopt;
      }
      return std::pair{e.channel, e.observed};
    }
    return std::nullopt;
  }

  void store(CachedChannel entry) {
    std::lock_guard lock(mutex);
    entry.created = options.clock();
    if (entries.size() >= kChannelPruneThreshold) {
      std::erase_if(entries, [&](const CachedChannel& e) { return !young(e, entry.created); });
    }
    std::erase_if(entries, [&](const CachedChannel& e) { return e.key == entry.key && e.owner == entry.owner; });
    entries.push_back(std::move(entry));
  }

  // The entries of a context that is shutting down, taken out to be
  // destroyed outside the lock.
  std::vector<CachedChannel> take_owned_by(const asio::execution_context* owner) {
    std::vector<CachedChannel> taken;
    std::lock_guard lock(mutex);
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->owner == owner) {
        taken.push_back(std::move(*it));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  // Whole seconds of age below 300: 299.9 s still counts as 299.
  static bool young(const CachedChannel& e, oslayer::clock::MonotonicTime now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.created) < kChannelReuseAge;
  }
};

namespace {

// A service of each runtime's context that holds cached channels: when the
// context shuts down (the runtime goes), every transport drops the channels
// made on it, while the sockets and timers they hold are still alive. Only
// a channel of the connecting task's own runtime is ever reused, so a
// second client in the process, on a runtime of its own, never reaches a
// channel of one that has gone.
class CachedChannelsOfContext : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit CachedChannelsOfContext(asio::execution_context& context) : service(context) {}

  void watch(const std::shared_ptr<Transport::State>& state) {
    std::lock_guard lock(mutex_);
    std::erase_if(states_, [](const std::weak_ptr<Transport::State>& w) { return w.expired(); });
    for (const auto& w : states_)
      if (!w.owner_before(state) && !state.owner_before(w)) return;
    states_.push_back(state);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Transport::State>> states;
    {
      std::lock_guard lock(mutex_);
      states.swap(states_);
    }
    for (const auto& w : states)
      if (const auto state = w.lock()) (void)state->take_owned_by(&context());
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Transport::State>> states_;
};

runtime::Task<CoreResult<ServerClient>> connect_with(std::shared_ptr<Transport::State> state,
                                                     ConnectionSettings settings,
                                                     std::optional<std::string> repo_slug) {
  // GnuTLS sets up its process-wide state when it is loaded: nothing to do first.
  auto address = server_address(settings.server_url);
  if (!address) co_return fail(std::move(address.error()));
  ChannelKey key{settings.server_url, settings.cert_pem_path, normalize_pin(settings.pinned_cert_sha256),
                 settings.insecure_tls, settings.trust_new_cert};

  auto ex = co_await asio::this_coro::executor;
  asio::execution_context& owner = asio::query(ex, asio::execution::context);
  auto cached = state->lookup(key, &owner);
  if (!cached) {
    ObservedCertSlot observed;
    TlsTrustSettings trust;
    trust.cert_pem_path = settings.cert_pem_path;
    trust.insecure_tls = settings.insecure_tls;
    // The origin, not the address as given: the pin-mismatch warning and
    // error would otherwise carry a password written into it.
    trust.server_origin = address->origin;
    trust.pinned_sha256 = key.pin;
    trust.trust_new_cert = settings.trust_new_cert;
    trust.observed = observed;
    if (address->is_quic) {
      trust.alpn.assign(kQuicAlpn.begin(), kQuicAlpn.end());
    } else {
      trust.alpn.assign(kTcpAlpn.begin(), kTcpAlpn.end());
    }
    auto tls = build_tls_config(trust);
    if (!tls) co_return fail(std::move(tls.error()));

    // Not a conditional expression: g++ 12 mishandles co_await inside one.
    CoreResult<NewChannel> built = fail(CoreError::network(""));
    if (address->is_quic) {
      built = co_await quic_channel(ex, *address, std::move(*tls));
    } else {
      built = co_await tls_channel(ex, *address, std::move(*tls), state->options);
    }
    if (!built) co_return fail(std::move(built.error()));
    asio::use_service<CachedChannelsOfContext>(owner).watch(state);
    state->store(CachedChannel{std::move(key), &owner, built->channel, {}, observed, built->quic, address->is_quic});
    cached.emplace(std::move(built->channel), std::move(observed));
  }
  ObservedCertSlot reported = state->options.report_observed_cert ? std::move(cached->second) : ObservedCertSlot();
  co_return ServerClient(std::move(cached->first), std::move(settings.server_url), std::move(settings.access_token),
                         std::move(repo_slug), std::move(reported));
}

}  // namespace

ServerClient::ServerClient(grpc::Channel channel, std::string origin, std::string access_token,
                           std::optional<std::string> repo_slug, ObservedCertSlot observed) {
  ServiceClients services(channel, MetadataInterceptor{access_token, repo_slug});
  state_ = std::make_shared<const State>(State{std::move(channel), std::move(services), std::move(origin),
                                               std::move(access_token), std::move(repo_slug), std::move(observed)});
}

ServerClient ServerClient::with_own_connection() const {
  return ServerClient(state_->channel.with_own_connection(), state_->origin, state_->access_token, state_->repo_slug,
                      state_->observed);
}

std::string ServerAddress::authority() const { return fmt::format("{}:{}", host, port); }

CoreResult<ServerAddress> server_address(std::string_view server_url) {
  auto url = vesk_core::url::parse(server_url);
  if (!url) {
    return fail(CoreError::invalid_argument(fmt::format(kBadServerOrigin, vesk_core::url::describe(url.error()))));
  }
  if (!url->host || url->host->empty()) return fail(CoreError::invalid_argument(std::string(kMissingHost)));
  ServerAddress address;
  address.is_quic = url->scheme == "quic" || url->scheme == "vesk+quic";
  address.host = *url->host;
  address.bare_host = address.host;
  if (address.bare_host.size() >= 2 && address.bare_host.front() == '[' && address.bare_host.back() == ']') {
    address.bare_host = address.bare_host.substr(1, address.bare_host.size() - 2);
  }
  // The parser drops a port equal to the scheme's own default (https:443),
  // which then becomes the server's default.
  address.port = url->port.value_or(address.is_quic ? kQuicDefaultPort : kTlsDefaultPort);
  address.origin = fmt::format("{}://{}:{}", url->scheme, address.host, address.port);
  return address;
}

std::optional<std::string> normalize_pin(const std::optional<std::string>& pin) {
  if (!pin) return std::nullopt;
  std::string out = lowered(oslayer::text::trim_unicode_space(*pin));
  if (out.empty()) return std::nullopt;
  return out;
}

CoreError classify_tls_connect_failure(std::string_view host, std::uint16_t port, const net::NetError& failure) {
  const std::string detail = error_chain_messages(failure);
  const std::string lower = lowered(detail);
  std::string_view text = kOtherText;
  if (contains_any(lower, kRefusedMarkers)) {
    text = kRefusedText;
  } else if (contains_any(lower, kTimedOutMarkers)) {
    // Before the handshake markers: "TLS handshake timed out" is a time-out.
    text = kTimedOutText;
  } else if (contains_any(lower, kHandshakeMarkers)) {
    text = kHandshakeText;
  }
  return CoreError::network(fmt::format(fmt::runtime(text), host, port, detail));
}

Transport::Transport(TransportOptions options) : state_(std::make_shared<State>(std::move(options))) {}

Transport& Transport::process() {
  // Never destroyed: its channels belong to a runtime that may be gone by
  // the time static objects are torn down.
  static Transport* const transport = new Transport();
  return *transport;
}

runtime::Task<CoreResult<ServerClient>> Transport::connect(ConnectionSettings settings,
                                                           std::optional<std::string> repo_slug) {
  return connect_with(state_, std::move(settings), std::move(repo_slug));
}

runtime::Task<CoreResult<ServerClient>> Transport::connect_unscoped(ConnectionSettings settings) {
  return connect_with(state_, std::move(settings), std::nullopt);
}

std::size_t Transport::cached_channels() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

void invalidate_cached_channel(std::string_view server_url, Transport& transport) {
  auto& state = *transport.state_;
  std::lock_guard lock(state.mutex);
  std::erase_if(state.entries, [&](const CachedChannel& e) { return e.key.server_url == server_url; });
}

ConnectionSettings workspace_connection_settings(const workspace::WorkspaceState& state,
                                                 const records::CredentialsFile& saved) {
  const auto found = saved.servers.find(state.server_origin);
  const records::SavedCredential* login = found == saved.servers.end() ? nullptr : &found->second;

  ConnectionSettings settings;
  settings.server_url = state.server_origin;
  if (login && !login->access_token.empty() && (state.username.empty() || state.username == login->username)) {
    settings.access_token = login->access_token;
  } else if (!state.auth_token.empty()) {
    settings.access_token = state.auth_token;
  } else if (login) {
    // A saved login of another user name still beats no token at all: a
    // workspace made before its user name was recorded signs in with it.
    settings.access_token = login->access_token;
  }
  settings.pinned_cert_sha256 = login && login->pinned_cert_sha256 ? login->pinned_cert_sha256
                                                                   : state.pinned_cert_sha256;
  if (state.ca_cert_path) settings.cert_pem_path = std::filesystem::path(*state.ca_cert_path);
  settings.insecure_tls = state.accept_self_signed;
  settings.trust_new_cert = false;
  return settings;
}

runtime::Task<CoreResult<ServerClient>> connect_for_workspace(const workspace::WorkspaceState& state,
                                                              Transport& transport) {
  // Read before the task starts, so the task holds nothing of the caller's.
  return transport.connect(workspace_connection_settings(state, load_credentials()), state.repo_slug);
}

}  // namespace vesk_client::transport
