#include "vesk-client/net/tls_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "tls_session.hpp"
#include "vesk-client/runtime/signal.hpp"

namespace vesk_client::net {

namespace {

// One socket read: several records, so a large transfer wakes the reader
// once per read rather than once per record.
constexpr std::size_t kReadChunk = 256 * 1024;
// Non-fatal results (warning alerts, a renegotiation request we decline) in
// a row before a session counts as stuck: each retry runs without a wait.
constexpr int kMaxNonFatalInARow = 64;
constexpr std::string_view kVersions = "-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

using detail::gnutls_text;

}  // namespace

namespace detail {

std::string gnutls_text(int rc) { return fmt::format("gnutls: {}", gnutls_strerror(rc)); }

int run_certificate_check(gnutls_session_t handle, CertificateCheckState& state) {
  if (!state.check || !*state.check) return GNUTLS_E_CERTIFICATE_ERROR;
  if (gnutls_certificate_type_get2(handle, GNUTLS_CTYPE_SERVER) != GNUTLS_CRT_X509) {
    state.error = "the server presented no X.509 certificate";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(handle, &count);
  if (!certs || count == 0) {
    state.error = "the server presented no certificate";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  auto checked = (*state.check)(std::span<const std::uint8_t>(certs[0].data, certs[0].size));
  if (!checked) {
    state.error = std::move(checked.error());
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

int configure_client_session(gnutls_session_t session, const TlsClientConfig& config, const std::string& host,
                             CertificateCheckState& state, gnutls_certificate_verify_function* verify) {
  int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, config.credentials().handle);
  if (rc == GNUTLS_E_SUCCESS && server_name_kind(host) == ServerNameKind::Dns) {
    rc = gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
  }
  std::vector<gnutls_datum_t> alpn;
  for (const std::string& p : config.alpn()) {
    alpn.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())),
                                  static_cast<unsigned>(p.size())});
  }
  if (rc == GNUTLS_E_SUCCESS && !alpn.empty()) {
    rc = gnutls_alpn_set_protocols(session, alpn.data(), static_cast<unsigned>(alpn.size()), 0);
  }
  if (rc != GNUTLS_E_SUCCESS) return rc;
  if (config.standard_verification()) {
    // Chain to the configured anchors, validity, and the name: DNS names
    // against DNS SANs, addresses against IP SANs.
    gnutls_session_set_verify_cert(session, host.c_str(), 0);
  } else {
    state.check = &config.certificate_check();
    gnutls_session_set_verify_function(session, verify);
  }
  return GNUTLS_E_SUCCESS;
}

std::vector<std::string> handshake_causes(gnutls_session_t session, int rc) {
  std::vector<std::string> causes{gnutls_text(rc)};
  if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
    gnutls_datum_t out{};
    const unsigned status = gnutls_session_get_verify_cert_status(session);
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == GNUTLS_E_SUCCESS) {
      causes.push_back(fmt::format("gnutls: {}", std::string_view(reinterpret_cast<char*>(out.data), out.size)));
      gnutls_free(out.data);
    }
  }
  return causes;
}

}  // namespace detail


TlsClientConfig::TlsClientConfig() : credentials_(std::make_unique<Credentials>()) {}
TlsClientConfig::~TlsClientConfig() = default;

std::expected<void, std::string> TlsClientConfig::add_trust_anchor(std::span<const std::uint8_t> der) {
  if (!credentials_->handle) return std::unexpected(std::string(gnutls_strerror(GNUTLS_E_MEMORY_ERROR)));
  gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  const int rc = gnutls_certificate_set_x509_trust_mem(credentials_->handle, &datum, GNUTLS_X509_FMT_DER);
  if (rc < 0) return std::unexpected(std::string(gnutls_strerror(rc)));
  if (rc == 0) return std::unexpected(std::string("no certificate was found"));
  ++anchors_;
  return {};
}

std::optional<ServerNameKind> server_name_kind(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  if (!ec) return ServerNameKind::Ip;
  // A DNS name: ASCII labels of letters, digits, '-' and '_', 1 to 63 bytes,
  // not starting or ending with '-', at most 253 bytes with one optional
  // trailing dot; the last label is not all digits (that would be an IPv4
  // address the parser refused).
  std::string_view name = host;
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::nullopt;
  bool last_all_digits = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    last_all_digits = true;
    for (const char c : label) {
      const bool digit = c >= '0' && c <= '9';
      const bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
      if (!ok) return std::nullopt;
      last_all_digits = last_all_digits && digit;
    }
    start = end + 1;
  }
  if (last_all_digits) return std::nullopt;
  return ServerNameKind::Dns;
}

// The session and the buffers its push and pull functions work on.
struct TlsStream::Session {
  explicit Session(asio::any_io_executor ex) : flushed(std::move(ex)) {}
  ~Session() {
    if (handle) gnutls_deinit(handle);
  }

  gnutls_session_t handle = nullptr;
  detail::CertificateCheckState check;

  std::vector<std::uint8_t> rx;  // [rx_pos, rx_end): received, not yet pulled
  std::size_t rx_pos = 0;
  std::size_t rx_end = 0;
  bool rx_eof = false;
  std::optional<NetError> rx_error;
  // What a record read after the first of one read_some call returned, held
  // for the next call (an alert, the end, an error).
  std::optional<ssize_t> held_rc;

  std::vector<std::uint8_t> tx;  // pushed, not yet written
  std::vector<std::uint8_t> spare;
  bool flushing = false;
  runtime::Signal flushed;
  std::optional<NetError> tx_error;

  // Bytes received and not yet pulled.
  bool has_input() const { return rx_pos < rx_end; }

  static ssize_t pull(gnutls_transport_ptr_t ptr, void* data, std::size_t len) {
    auto* s = static_cast<Session*>(ptr);
    if (s->rx_pos < s->rx_end) {
      const std::size_t n = std::min(len, s->rx_end - s->rx_pos);
      std::memcpy(data, s->rx.data() + s->rx_pos, n);
      s->rx_pos += n;
      return static_cast<ssize_t>(n);
    }
    if (s->rx_error) {
      gnutls_transport_set_errno(s->handle, ECONNRESET);
      return -1;
    }
    if (s->rx_eof) return 0;
    gnutls_transport_set_errno(s->handle, EAGAIN);
    return -1;
  }

  static ssize_t push(gnutls_transport_ptr_t ptr, const void* data, std::size_t len) {
    auto* s = static_cast<Session*>(ptr);
    if (s->tx_error) {
      gnutls_transport_set_errno(s->handle, EPIPE);
      return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    s->tx.insert(s->tx.end(), bytes, bytes + len);
    return static_cast<ssize_t>(len);
  }

  // Never waits: the session is non-blocking, so this only tells whether a
  // pull would find something now.
  static int pull_timeout(gnutls_transport_ptr_t ptr, unsigned /*ms*/) {
    auto* s = static_cast<Session*>(ptr);
    return (s->has_input() || s->rx_eof || s->rx_error) ? 1 : 0;
  }

  // The leaf check in place of the standard verification.
  static int verify(gnutls_session_t handle) {
    auto* s = static_cast<Session*>(gnutls_session_get_ptr(handle));
    if (!s) return GNUTLS_E_CERTIFICATE_ERROR;
    return detail::run_certificate_check(handle, s->check);
  }
};

TlsStream::TlsStream(std::unique_ptr<TcpStream> tcp, std::shared_ptr<const TlsClientConfig> config)
    : tcp_(std::move(tcp)), config_(std::move(config)), session_(std::make_unique<Session>(tcp_->get_executor())) {}

TlsStream::~TlsStream() = default;

namespace {

NetError handshake_failed(std::string message, std::vector<std::string> causes) {
  return NetError{NetErrorKind::ConnectFailed, std::move(message), std::move(causes)};
}

}  // namespace

asio::awaitable<NetResult<std::unique_ptr<TlsStream>>> TlsStream::handshake(
    std::unique_ptr<TcpStream> tcp, std::shared_ptr<const TlsClientConfig> config, std::string host,
    std::chrono::steady_clock::duration limit) {
  if (!server_name_kind(host)) {
    co_return std::unexpected(
        handshake_failed(fmt::format("invalid TLS server name: {}", host), {}));
  }
  if (!config || !config->credentials().handle) {
    co_return std::unexpected(handshake_failed("TLS handshake failed", {gnutls_text(GNUTLS_E_MEMORY_ERROR)}));
  }
  auto ex = tcp->get_executor();
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(tcp), std::move(config)));

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(ex, limit);
  auto raced = co_await (stream->run_handshake(std::move(host)) ||
                         timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (raced.index() == 1) {
    stream->close();
    co_return std::unexpected(NetError{NetErrorKind::Timeout, "TLS handshake timed out"});
  }
  auto done = std::move(std::get<0>(raced));
  if (!done) {
    stream->close();
    co_return std::unexpected(std::move(done.error()));
  }
  co_return std::move(stream);
}

asio::awaitable<NetResult<void>> TlsStream::run_handshake(std::string host) {
  Session& s = *session_;
  const TlsClientConfig& config = *config_;

  int rc = gnutls_init(&s.handle, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
  const char* err_pos = nullptr;
  if (rc == GNUTLS_E_SUCCESS) rc = gnutls_set_default_priority_append(s.handle, kVersions.data(), &err_pos, 0);
  if (rc == GNUTLS_E_SUCCESS) rc = detail::configure_client_session(s.handle, config, host, s.check, &Session::verify);
  if (rc != GNUTLS_E_SUCCESS) co_return std::unexpected(handshake_failed("TLS handshake failed", {gnutls_text(rc)}));

  gnutls_session_set_ptr(s.handle, &s);
  gnutls_transport_set_ptr(s.handle, &s);
  gnutls_transport_set_push_function(s.handle, &Session::push);
  gnutls_transport_set_pull_function(s.handle, &Session::pull);
  gnutls_transport_set_pull_timeout_function(s.handle, &Session::pull_timeout);
  // The caller's timer bounds the handshake.
  gnutls_handshake_set_timeout(s.handle, 0);

  int non_fatal = 0;
  for (;;) {
    rc = gnutls_handshake(s.handle);
    auto flushed = co_await flush();
    if (rc == GNUTLS_E_SUCCESS && flushed) co_return NetResult<void>{};
    if (!flushed) {
      co_return std::unexpected(handshake_failed("TLS handshake failed", {flushed.error().message}));
    }
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
      if (!s.has_input()) {
        co_await fill();
        non_fatal = 0;
        continue;
      }
    }
    if (!gnutls_error_is_fatal(rc) && ++non_fatal < kMaxNonFatalInARow) continue;

    std::vector<std::string> causes = detail::handshake_causes(s.handle, rc);
    if (s.rx_error) causes.push_back(s.rx_error->message);
    std::string message = s.check.error.empty() ? std::string("TLS handshake failed") : s.check.error;
    co_return std::unexpected(handshake_failed(std::move(message), std::move(causes)));
  }
}

asio::awaitable<NetResult<void>> TlsStream::fill() {
  Session& s = *session_;
  if (s.rx_eof || s.rx_error) co_return NetResult<void>{};
  // Only called once the session has pulled everything: the buffer starts
  // over, so nothing received is ever moved.
  if (s.has_input()) co_return NetResult<void>{};
  s.rx_pos = 0;
  s.rx_end = 0;
  if (s.rx.size() < kReadChunk) s.rx.resize(kReadChunk);
  auto n = co_await tcp_->read_some(std::span<std::uint8_t>(s.rx.data(), s.rx.size()));
  if (!n) {
    s.rx_error = std::move(n.error());
  } else {
    s.rx_end = *n;
    if (*n == 0) s.rx_eof = true;
  }
  co_return NetResult<void>{};
}

asio::awaitable<NetResult<void>> TlsStream::flush() {
  Session& s = *session_;
  while (!s.tx.empty()) {
    if (s.tx_error) co_return std::unexpected(*s.tx_error);
    if (s.flushing) {
      co_await s.flushed.wait();
      continue;
    }
    s.flushing = true;
    std::vector<std::uint8_t> out = std::exchange(s.tx, std::move(s.spare));
    auto written = co_await tcp_->write(out);
    out.clear();
    s.spare = std::move(out);
    s.flushing = false;
    s.flushed.notify();
    if (!written) {
      s.tx_error = written.error();
      s.tx.clear();
      co_return std::unexpected(std::move(written.error()));
    }
  }
  if (s.tx_error) co_return std::unexpected(*s.tx_error);
  co_return NetResult<void>{};
}

asio::awaitable<NetResult<std::size_t>> TlsStream::read_some(std::span<std::uint8_t> buffer) {
  Session& s = *session_;
  int non_fatal = 0;
  for (;;) {
    ssize_t rc = 0;
    if (s.held_rc) {
      rc = *s.held_rc;
      s.held_rc.reset();
    } else {
      rc = gnutls_record_recv(s.handle, buffer.data(), buffer.size());
    }
    if (rc > 0) {
      // Every record already received fills the same buffer: one wake of
      // the reader for a socket read, not one for each record.
      std::size_t got = static_cast<std::size_t>(rc);
      while (got < buffer.size() && (s.has_input() || gnutls_record_check_pending(s.handle) > 0)) {
        const ssize_t more = gnutls_record_recv(s.handle, buffer.data() + got, buffer.size() - got);
        if (more > 0) {
          got += static_cast<std::size_t>(more);
          continue;
        }
        // Whatever ended the run is this call's next answer.
        if (more != GNUTLS_E_AGAIN && more != GNUTLS_E_INTERRUPTED) s.held_rc = more;
        break;
      }
      rc = static_cast<ssize_t>(got);
    }
    if (!s.tx.empty()) {
      // The session answered something while reading (a key update).
      if (auto flushed = co_await flush(); !flushed) co_return std::unexpected(std::move(flushed.error()));
    }
    if (rc >= 0) co_return static_cast<std::size_t>(rc);
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
      // The session also says "again" after taking in a post-handshake
      // message (a session ticket) with more records still buffered: those
      // are read before waiting on the socket.
      if (!s.has_input()) {
        co_await fill();
        non_fatal = 0;
        continue;
      }
      if (++non_fatal < kMaxNonFatalInARow) continue;
    }
    if (rc == GNUTLS_E_PULL_ERROR && s.rx_error) co_return std::unexpected(*s.rx_error);
    if (rc == GNUTLS_E_PREMATURE_TERMINATION) {
      co_return std::unexpected(NetError{NetErrorKind::Closed, "the server closed the connection without a TLS close",
                                         {gnutls_text(static_cast<int>(rc))}});
    }
    // A warning alert, or a renegotiation request we decline by ignoring it.
    if (!gnutls_error_is_fatal(static_cast<int>(rc)) && ++non_fatal < kMaxNonFatalInARow) continue;
    co_return std::unexpected(NetError{NetErrorKind::Io, gnutls_text(static_cast<int>(rc))});
  }
}

asio::awaitable<NetResult<void>> TlsStream::write(std::span<const std::uint8_t> buffer) {
  Session& s = *session_;
  std::size_t offset = 0;
  int again = 0;
  while (offset < buffer.size()) {
    const ssize_t rc = gnutls_record_send(s.handle, buffer.data() + offset, buffer.size() - offset);
    if (rc > 0) {
      offset += static_cast<std::size_t>(rc);
      again = 0;
      continue;
    }
    if ((rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) && ++again < kMaxNonFatalInARow) {
      // Retried with the same data once the pushed bytes are out.
      if (auto flushed = co_await flush(); !flushed) co_return std::unexpected(std::move(flushed.error()));
      continue;
    }
    if (s.tx_error) co_return std::unexpected(*s.tx_error);
    co_return std::unexpected(NetError{NetErrorKind::Io, gnutls_text(static_cast<int>(rc))});
  }
  // Every record of the buffer goes out in one socket write.
  co_return co_await flush();
}

asio::awaitable<NetResult<void>> TlsStream::shutdown() {
  Session& s = *session_;
  int rc = GNUTLS_E_AGAIN;
  for (int i = 0; i < kMaxNonFatalInARow && (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED); ++i) {
    rc = gnutls_bye(s.handle, GNUTLS_SHUT_WR);
  }
  if (auto flushed = co_await flush(); !flushed) co_return std::unexpected(std::move(flushed.error()));
  if (rc != GNUTLS_E_SUCCESS) co_return std::unexpected(NetError{NetErrorKind::Io, gnutls_text(rc)});
  co_return co_await tcp_->shutdown();
}

void TlsStream::close() { tcp_->close(); }

std::string TlsStream::negotiated_alpn() const {
  gnutls_datum_t p{};
  if (!session_->handle || gnutls_alpn_get_selected_protocol(session_->handle, &p) != GNUTLS_E_SUCCESS) return {};
  return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

}  // namespace vesk_client::net
