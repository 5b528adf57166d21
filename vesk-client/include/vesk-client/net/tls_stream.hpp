#pragma once
// TLS (1.3 or 1.2, GnuTLS) over a TcpStream, as a ByteStream.
//
// The GnuTLS session runs non-blocking on push and pull functions over two
// buffers: what it pushes is written to the socket after each call, and a
// pull that finds nothing buffered makes the caller await one socket read
// and try again. The handshake and every record read and write are thus
// coroutine suspensions on the stream's executor; no thread blocks.
//
// A TlsClientConfig is built once per connection setting and shared by every
// stream it makes: trust anchors with the standard chain, name and validity
// checks, or a caller's leaf check in their place; the ALPN list; never a
// client certificate.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/net/tcp_stream.hpp"

namespace vesk_client::net {

// Checks the server's leaf certificate (DER) in place of the standard
// verification; an error text rejects it and becomes the handshake's message.
using CertificateCheck = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> leaf_der)>;

class TlsClientConfig {
 public:
  // No trust anchors yet, standard verification, no ALPN.
  TlsClientConfig();
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  // Adds one trust anchor (a DER certificate); the error is GnuTLS's text.
  std::expected<void, std::string> add_trust_anchor(std::span<const std::uint8_t> der);
  std::size_t trust_anchor_count() const { return anchors_; }

  // Replaces the standard verification by the check (trust on first use).
  void set_certificate_check(CertificateCheck check) { check_ = std::move(check); }
  const CertificateCheck& certificate_check() const { return check_; }
  bool standard_verification() const { return !check_; }

  void set_alpn(std::vector<std::string> protocols) { alpn_ = std::move(protocols); }
  const std::vector<std::string>& alpn() const { return alpn_; }

  struct Credentials;
  const Credentials& credentials() const { return *credentials_; }

 private:
  std::unique_ptr<Credentials> credentials_;
  std::size_t anchors_ = 0;
  CertificateCheck check_;
  std::vector<std::string> alpn_;
};

// How a host names the server in TLS: a DNS name (sent as SNI and checked
// against DNS names) or an IP address (checked against IP addresses, never
// sent as SNI). Nothing for a host that is neither.
enum class ServerNameKind : std::uint8_t { Dns, Ip };
std::optional<ServerNameKind> server_name_kind(std::string_view host);

class TlsStream final : public ByteStream {
 public:
  ~TlsStream() override;

  // Runs the client handshake over the TCP stream within the limit. `host`
  // is the bare server name (no brackets). Failures: ConnectFailed for an
  // unusable name or a failed handshake (message: the certificate check's
  // text, or "TLS handshake failed"; causes: "gnutls: " and the library's
  // own texts, then the socket's), Timeout "TLS handshake timed out".
  static asio::awaitable<NetResult<std::unique_ptr<TlsStream>>> handshake(
      std::unique_ptr<TcpStream> tcp, std::shared_ptr<const TlsClientConfig> config, std::string host,
      std::chrono::steady_clock::duration limit);

  asio::any_io_executor get_executor() override { return tcp_->get_executor(); }
  asio::awaitable<NetResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<NetResult<void>> write(std::span<const std::uint8_t> buffer) override;
  asio::awaitable<NetResult<void>> shutdown() override;
  void close() override;

  // The protocol ALPN settled on, empty when none.
  std::string negotiated_alpn() const;

  struct Session;

 private:
  TlsStream(std::unique_ptr<TcpStream> tcp, std::shared_ptr<const TlsClientConfig> config);

  asio::awaitable<NetResult<void>> run_handshake(std::string host);
  // Awaits one socket read into the receive buffer.
  asio::awaitable<NetResult<void>> fill();
  // Writes what the session pushed; one writer at a time.
  asio::awaitable<NetResult<void>> flush();

  std::unique_ptr<TcpStream> tcp_;
  std::shared_ptr<const TlsClientConfig> config_;
  std::unique_ptr<Session> session_;
};

}  // namespace vesk_client::net
