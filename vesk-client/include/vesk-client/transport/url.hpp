#pragma once
// Server addresses. A user, a workspace or an invite link names a server by a
// URL; its origin "{scheme}://{host}:{port}" is the server's identity in the
// client (saved sign-ins, workspaces and the channel cache are keyed by it),
// and connecting to an origin reaches the same transport, host and port.
//
//   scheme                        transport     default port
//   "https", "vesk", "vesk+tls"   TLS over TCP  7443 (not 443, even for https)
//   "quic", "vesk+quic"           QUIC          7444
//
// The URL is read by vesk_core::url, as a browser would: "HTTPS://Host:443"
// is "https://host:7443", "quic://Host" keeps the host's case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_client::transport {

inline constexpr std::uint16_t kTlsDefaultPort = 7443;
inline constexpr std::uint16_t kQuicDefaultPort = 7444;

struct VeskScheme {
  bool is_quic = false;
  std::uint16_t default_port = kTlsDefaultPort;
};

// The scheme table above; nothing for any other (lower-case) scheme.
std::optional<VeskScheme> find_vesk_scheme(std::string_view scheme);

struct ServerEndpoint {
  std::string origin;     // "{scheme}://{host}:{port}", the port always written
  std::string repo_path;  // the URL's path as a normal repository path; "/" when it has none
  bool is_quic = false;
};

struct RepoEndpoint : ServerEndpoint {
  // A validated, lower-case repository slug, from the query pair "repo" or
  // a path "/@slug/..." or "/repos/slug/..." (then `repo_path` is what follows it).
  std::optional<std::string> repo_slug;
};

// InvalidArgument "Invalid Vesk URL '{}': {}" when the text is no URL,
// "Unsupported Vesk URL scheme '{}' (use https:// or quic://)", or "Missing
// host in Vesk URL" (also for an empty host, "quic:///x"); the path's
// InvalidPath error as validate_repo_path gives it.
[[nodiscard]] vesk_core::CoreResult<ServerEndpoint> parse_server_url(std::string_view text);

// parse_server_url and the slug. A first "repo" query pair (name compared
// without regard to ASCII case) with a non-blank value wins over the path;
// the slug's InvalidArgument error as validate_repo_slug gives it.
[[nodiscard]] vesk_core::CoreResult<RepoEndpoint> parse_repo_url(std::string_view text);

// True when the text is a URL with a host that is "localhost", "127.0.0.1",
// "::1" or "[::1]" once ASCII letters are lowered (the URL parser has then
// already read "127.1" as 127.0.0.1 and "[0::1]" as "[::1]").
bool is_loopback_url(std::string_view url);

}  // namespace vesk_client::transport
