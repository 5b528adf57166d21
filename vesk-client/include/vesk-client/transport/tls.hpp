#pragma once
// TLS trust for server links, and the connector of a TLS-over-TCP channel.
//
// Three trust modes follow from a connection's settings:
//
//   cert_pem_path  insecure_tls  mode                certificate check                        fingerprint kept
//   set            either        PEM file            chain, name, validity against the file   no
//   not set        off           public roots        chain, name, validity against the roots  no
//   not set        on            trust on first use  SHA-256 of the leaf against the pin      yes
//
// A pin is only enforced on first use's mode. The fingerprint of every leaf
// the trust-on-first-use check sees goes into the connection's
// ObservedCertSlot, before the comparison, so callers can pin it after a
// successful sign-in (or see what a mismatching server presented).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/net/tls_stream.hpp"
#include "vesk-client/transport/log_target.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::transport {

// ALPN lists of the two link kinds, in offer order.
inline constexpr std::array<std::string_view, 1> kTcpAlpn = {"h2"};
inline constexpr std::array<std::string_view, 3> kQuicAlpn = {"vesk-quic/2", "vesk-quic", "h2"};

inline constexpr std::string_view kPinMismatchWarning = "TLS certificate pin mismatch detected";

// A mutex-guarded optional text shared by the connection and its verifier:
// the SHA-256 fingerprint of the last leaf the verifier was shown. Copies
// share one slot.
class ObservedCertSlot {
 public:
  ObservedCertSlot() : state_(std::make_shared<State>()) {}

  void store(std::string fingerprint) const;
  std::optional<std::string> load() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<std::string> value;
  };
  std::shared_ptr<State> state_;
};

// SHA-256 of the DER bytes, as 64 lower-case hex digits.
std::string certificate_sha256(std::span<const std::uint8_t> der);

// Equal length and equal bytes after ASCII lower-casing; every byte pair of
// the shorter length and the length difference are folded into the result,
// so the time taken does not tell where a difference is.
bool pins_match(std::string_view expected, std::string_view actual);

// The trust-on-first-use verifier: accepts any leaf while no pin is
// expected, else only the pinned one. A mismatch logs the pin mismatch
// warning (origin, expected, actual) and rejects with the re-authenticate
// text. GnuTLS still checks the handshake signature with the leaf's key.
struct TofuPinnedCertVerifier {
  std::string server_origin;
  std::optional<std::string> expected_sha256;
  ObservedCertSlot observed_sha256;

  std::expected<void, std::string> verify_server_cert(std::span<const std::uint8_t> leaf_der) const;
  std::string describe() const;
};

struct TlsTrustSettings {
  std::optional<std::filesystem::path> cert_pem_path;
  bool insecure_tls = false;
  // "{scheme}://{host}:{port}", shown in the pin-mismatch text and warning:
  // never the configured address itself, which may hold a password.
  std::string server_origin;
  std::optional<std::string> pinned_sha256;  // trimmed and lower-cased; empty counts as none
  bool trust_new_cert = false;
  ObservedCertSlot observed;
  std::vector<std::string> alpn;
};

// The client configuration of one connection. Io when the PEM file cannot
// be opened; Network "Invalid CA cert: {}" when a section of it is malformed
// or reading fails midway, "Cert add failed: {}" when a certificate cannot
// be a trust anchor. A file without certificates configures, and every
// handshake then fails.
[[nodiscard]] vesk_core::CoreResult<std::shared_ptr<const net::TlsClientConfig>> build_tls_config(
    const TlsTrustSettings& settings);

// The DER bodies of the file's CERTIFICATE sections, in order; other
// sections are skipped. The error is the reason a section is malformed.
class PemCertificateScanner {
 public:
  // Feeds the next bytes of the text (any split).
  std::expected<void, std::string> feed(std::string_view bytes);
  // Ends the text; fails when a section is still open.
  std::expected<std::vector<std::vector<std::uint8_t>>, std::string> finish();

 private:
  std::expected<void, std::string> line(std::string_view text);

  std::string pending_;  // an incomplete last line
  std::optional<std::string> label_;  // the open section's label
  std::string section_;               // the open CERTIFICATE section's text
  std::vector<std::vector<std::uint8_t>> certificates_;
};

// The public trust anchors compiled in (PEM, from the ca-certificates
// bundle at build time) and how many there are.
std::string_view public_roots_pem();
std::size_t public_root_count();

struct TlsConnectLimits {
  std::chrono::steady_clock::duration tcp_connect = std::chrono::seconds(10);
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
};

// One TCP connection and one TLS handshake per call, each within its limit.
// The host is bare (an IPv6 address without brackets).
struct TcpTlsConnector {
  std::string host;
  std::shared_ptr<const net::TlsClientConfig> tls;
  std::uint16_t port = 0;
  TlsConnectLimits limits{};

  asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> tls_connect(asio::any_io_executor ex) const;
  // The connector a channel calls for every connection it opens.
  net::Connector connector() const;
};

}  // namespace vesk_client::transport
