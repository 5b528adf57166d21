#pragma once
// Server handles: every call to the server goes through a ServerClient, the
// nine service clients on one shared channel (over TLS on TCP, or over
// QUIC streams), each adding its own request metadata.
//
// The transport keeps a process-wide cache of channels, keyed by what makes
// a link different: the URL as given (byte for byte), the trust-root file,
// the pin (trimmed, lower-cased) and the two trust flags. The token and the
// repository are not part of the key, so every sign-in and repository of a
// server shares one channel. A cached channel is reused below 300 s of age
// (a QUIC channel only while its connection is open); a store into 32 or
// more entries first drops those aged 300 s or more. The cache's lock is
// held only to look up, store or invalidate, never across a network wait,
// so two connects that miss at once both build a channel and the later
// store wins. A channel that leaves the cache keeps serving its holders.
//
// Connect failures over TLS read as one of four texts, chosen by marker
// texts in the failure's causes (first match wins):
//
//   "connection refused", "os error 10061", "os error 111", "actively refused"
//       "Cannot connect to {}:{}: connection refused ({}). Make sure ..."
//   "timed out"
//       "Connection to {}:{} timed out ({}). Verify server address, ..."
//   "pin mismatch", "certificate", "unknownissuer", "invalidpeer",
//   "handshake", "gnutls"
//       "TLS handshake with {}:{} failed ({})."
//   anything else (the channel's own connect limit among them)
//       "Network connection to {}:{} failed ({})."

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oslayer/clock.hpp"
#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/records/credentials.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/service_clients.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::transport {

inline constexpr std::chrono::seconds kChannelReuseAge{300};
inline constexpr std::size_t kChannelPruneThreshold = 32;
inline constexpr std::chrono::seconds kChannelConnectTimeout{10};

// What a connect needs besides the repository slug.
struct ConnectionSettings {
  std::string server_url;    // as a rule an origin "{scheme}://{host}:{port}"
  std::string access_token;  // may be empty
  std::optional<std::filesystem::path> cert_pem_path;
  std::optional<std::string> pinned_cert_sha256;
  bool insecure_tls = false;    // trust on first use instead of trust roots
  bool trust_new_cert = false;  // the pin is not enforced; a changed certificate is observed anew
};

// A connected server handle. Copies are cheap and share the channel, the
// service clients and the observed-certificate slot.
class ServerClient {
 public:
  // An empty handle, only for result slots that need one before a connect
  // fills them; it must be assigned before use.
  ServerClient() = default;
  ServerClient(grpc::Channel channel, std::string origin, std::string access_token,
               std::optional<std::string> repo_slug, ObservedCertSlot observed);

  // Each service client carries this handle's token and slug. Calls that run
  // at the same time each take their own copy of a client.
  const ServiceClients& services() const { return state_->services; }
  const grpc::Channel& channel() const { return state_->channel; }
  const std::string& origin() const { return state_->origin; }
  const std::string& access_token() const { return state_->access_token; }
  const std::optional<std::string>& repo_slug() const { return state_->repo_slug; }

  // The same server, token and repository over a connection of its own
  // (grpc::Channel::with_own_connection), outside the transport's cache.
  ServerClient with_own_connection() const;

  // The fingerprint the trust-on-first-use check saw at the channel's last
  // handshake; callers pin it after a successful call.
  std::optional<std::string> observed_cert_sha256() const { return state_->observed.load(); }

 private:
  struct State {
    grpc::Channel channel;
    ServiceClients services;
    std::string origin;
    std::string access_token;
    std::optional<std::string> repo_slug;
    ObservedCertSlot observed;
  };
  std::shared_ptr<const State> state_;
};

// Where a connect goes, from the settings' URL alone.
struct ServerAddress {
  bool is_quic = false;
  std::string host;       // as the URL serialises it (an IPv6 address in brackets)
  std::string bare_host;  // without the brackets: looked up, and the TLS server name
  std::uint16_t port = 0;
  // "{scheme}://{host}:{port}": the address without a user name, password,
  // path or query, so that a warning or an error text never shows a
  // password written into the address.
  std::string origin;

  // "{host}:{port}", the channel's authority.
  std::string authority() const;
};

// InvalidArgument "Bad server origin: {}" when the text is no URL, "Missing
// host" when it has none. QUIC for "quic" and "vesk+quic", TLS for every
// other scheme; the URL's port, else 7443 (TLS) or 7444 (QUIC).
[[nodiscard]] vesk_core::CoreResult<ServerAddress> server_address(std::string_view server_url);

// Trimmed and ASCII lower-cased; nothing when that leaves nothing.
// Separators such as ":" stay.
std::optional<std::string> normalize_pin(const std::optional<std::string>& pin);

// The Network error of a failed TLS channel connect (the table above); the
// detail is shown as it was.
vesk_core::error::CoreError classify_tls_connect_failure(std::string_view host, std::uint16_t port,
                                                  const net::NetError& failure);

struct TransportOptions {
  std::function<oslayer::clock::MonotonicTime()> clock = oslayer::clock::monotonic_now;
  // Bounds TCP connect and TLS handshake together, beside the connector's
  // own limit on each.
  std::chrono::steady_clock::duration channel_connect_timeout = kChannelConnectTimeout;
  TlsConnectLimits tls_limits{};
  // Off only in tests: handles then report no observed fingerprint, as over
  // a link whose handshake recorded none (the check itself is unchanged).
  bool report_observed_cert = true;
};

class Transport {
 public:
  explicit Transport(TransportOptions options = {});

  // The one the client uses, created on first use and never torn down.
  static Transport& process();

  // A ServerClient for the settings: a cached channel when one is usable,
  // else a new one (stored only when it connected). The repository slug goes
  // into the request metadata, not into the channel.
  [[nodiscard]] runtime::Task<vesk_core::CoreResult<ServerClient>> connect(ConnectionSettings settings,
                                                                           std::optional<std::string> repo_slug);
  // The same without a repository (sign-in, invite redemption).
  [[nodiscard]] runtime::Task<vesk_core::CoreResult<ServerClient>> connect_unscoped(ConnectionSettings settings);

  // Channels the cache holds (stale ones included until they are replaced,
  // pruned or invalidated).
  std::size_t cached_channels() const;

  struct State;

 private:
  friend void invalidate_cached_channel(std::string_view server_url, Transport& transport);
  std::shared_ptr<State> state_;
};

// Drops every cached channel whose key has exactly this URL, whatever its
// trust settings, so that the next connect builds a fresh one. Handles that
// hold one of them keep working.
void invalidate_cached_channel(std::string_view server_url, Transport& transport = Transport::process());

// The settings of an open workspace: its server and trust settings, the
// saved login of its server (by exact origin text) for the token and pin.
ConnectionSettings workspace_connection_settings(const workspace::WorkspaceState& state,
                                                 const records::CredentialsFile& saved);

// Connects with workspace_connection_settings (the saved logins read from
// the client configuration folder) and the workspace's repository.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<ServerClient>> connect_for_workspace(
    const workspace::WorkspaceState& state, Transport& transport = Transport::process());

}  // namespace vesk_client::transport
