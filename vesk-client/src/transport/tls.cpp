#include "vesk-client/transport/tls.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"

namespace vesk_client::transport {

namespace events = oslayer::events;

namespace {

constexpr std::size_t kPemReadBuffer = 8 * 1024;

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

using oslayer::text::ascii_lower;

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The label of a "-----BEGIN X-----" or "-----END X-----" line.
std::optional<std::string_view> marker_label(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix) || !line.ends_with(kDashes) || line.size() < prefix.size() + kDashes.size()) {
    return std::nullopt;
  }
  return line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
}

}  // namespace

void ObservedCertSlot::store(std::string fingerprint) const {
  std::lock_guard lock(state_->mutex);
  state_->value = std::move(fingerprint);
}

std::optional<std::string> ObservedCertSlot::load() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

std::string certificate_sha256(std::span<const std::uint8_t> der) {
  std::array<std::uint8_t, 32> digest{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

bool pins_match(std::string_view expected, std::string_view actual) {
  const std::size_t n = std::min(expected.size(), actual.size());
  unsigned diff = expected.size() == actual.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(ascii_lower(expected[i])) ^ static_cast<unsigned char>(ascii_lower(actual[i]));
  }
  return diff == 0;
}

std::expected<void, std::string> TofuPinnedCertVerifier::verify_server_cert(
    std::span<const std::uint8_t> leaf_der) const {
  std::string actual = certificate_sha256(leaf_der);
  // Written before the comparison: a caller sees what a mismatching server
  // presented, too.
  observed_sha256.store(actual);
  if (!expected_sha256) return {};
  if (pins_match(*expected_sha256, actual)) return {};
  events::warn(kTransportTarget, kPinMismatchWarning,
               {events::field("origin", server_origin), events::field("expected", *expected_sha256),
                events::field("actual", actual)});
  return std::unexpected(fmt::format(
      "TLS certificate SHA-256 pin mismatch for {}: expected {}, server presented {}. If the server certificate "
      "was intentionally rotated, re-authenticate with --trust-new-cert.",
      server_origin, *expected_sha256, actual));
}

std::string TofuPinnedCertVerifier::describe() const {
  const auto observed = observed_sha256.load();
  const auto quoted = [](const std::optional<std::string>& v) {
    return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
  };
  return fmt::format("TofuPinnedCertVerifier {{ server_origin: \"{}\", expected_sha256: {}, observed_sha256: {} }}",
                     server_origin, quoted(expected_sha256), quoted(observed));
}

std::expected<void, std::string> PemCertificateScanner::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(bytes);
      return {};
    }
    std::expected<void, std::string> r;
    if (pending_.empty()) {
      r = line(bytes.substr(0, nl));
    } else {
      pending_.append(bytes.substr(0, nl));
      r = line(pending_);
      pending_.clear();
    }
    if (!r) return r;
    bytes.remove_prefix(nl + 1);
  }
  return {};
}

std::expected<void, std::string> PemCertificateScanner::line(std::string_view raw) {
  const std::string_view text = trim_line_end(raw);
  if (!label_) {
    if (auto label = marker_label(text, kBegin)) {
      label_ = std::string(*label);
      if (*label_ == "CERTIFICATE") section_.assign(text).push_back('\n');
    }
    return {};
  }
  if (auto label = marker_label(text, kEnd)) {
    if (*label != *label_) {
      return std::unexpected(fmt::format("section end \"-----END {}-----\" missing", *label_));
    }
    if (*label_ == "CERTIFICATE") {
      section_.append(text).push_back('\n');
      gnutls_datum_t in{reinterpret_cast<unsigned char*>(section_.data()), static_cast<unsigned>(section_.size())};
      gnutls_datum_t der{};
      const int rc = gnutls_pem_base64_decode2("CERTIFICATE", &in, &der);
      section_.clear();
      if (rc < 0) return std::unexpected(std::string(gnutls_strerror(rc)));
      certificates_.emplace_back(der.data, der.data + der.size);
      gnutls_free(der.data);
    }
    label_.reset();
    return {};
  }
  if (text.starts_with(kBegin)) {
    return std::unexpected(fmt::format("section end \"-----END {}-----\" missing", *label_));
  }
  if (*label_ == "CERTIFICATE") section_.append(text).push_back('\n');
  return {};
}

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> PemCertificateScanner::finish() {
  if (!pending_.empty()) {
    std::string last = std::exchange(pending_, {});
    if (auto r = line(last); !r) return std::unexpected(std::move(r.error()));
  }
  if (label_) return std::unexpected(fmt::format("section end \"-----END {}-----\" missing", *label_));
  return std::move(certificates_);
}

namespace {

vesk_core::CoreResult<std::vector<std::vector<std::uint8_t>>> read_pem_file(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(vesk_core::error::CoreError::from_io(std::move(file.error())));
  PemCertificateScanner scanner;
  std::vector<std::uint8_t> buffer(kPemReadBuffer);
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return std::unexpected(vesk_core::error::CoreError::network(fmt::format("Invalid CA cert: {}", n.error().text)));
    if (*n == 0) break;
    auto fed = scanner.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
    if (!fed) return std::unexpected(vesk_core::error::CoreError::network(fmt::format("Invalid CA cert: {}", fed.error())));
  }
  auto certs = scanner.finish();
  if (!certs) return std::unexpected(vesk_core::error::CoreError::network(fmt::format("Invalid CA cert: {}", certs.error())));
  return std::move(*certs);
}

// The compiled-in roots as DER, scanned once per process.
const std::vector<std::vector<std::uint8_t>>& public_roots_der() {
  static const std::vector<std::vector<std::uint8_t>> roots = [] {
    PemCertificateScanner scanner;
    std::vector<std::vector<std::uint8_t>> out;
    if (scanner.feed(public_roots_pem())) {
      if (auto certs = scanner.finish()) out = std::move(*certs);
    }
    return out;
  }();
  return roots;
}

}  // namespace

vesk_core::CoreResult<std::shared_ptr<const net::TlsClientConfig>> build_tls_config(const TlsTrustSettings& settings) {
  auto config = std::make_shared<net::TlsClientConfig>();
  if (settings.cert_pem_path) {
    auto certs = read_pem_file(*settings.cert_pem_path);
    if (!certs) return std::unexpected(std::move(certs.error()));
    for (const auto& der : *certs) {
      if (auto added = config->add_trust_anchor(der); !added) {
        return std::unexpected(vesk_core::error::CoreError::network(fmt::format("Cert add failed: {}", added.error())));
      }
    }
  } else if (!settings.insecure_tls) {
    for (const auto& der : public_roots_der()) {
      if (auto added = config->add_trust_anchor(der); !added) {
        return std::unexpected(vesk_core::error::CoreError::network(fmt::format("Cert add failed: {}", added.error())));
      }
    }
  } else {
    TofuPinnedCertVerifier verifier;
    verifier.server_origin = settings.server_origin;
    if (settings.pinned_sha256 && !settings.pinned_sha256->empty() && !settings.trust_new_cert) {
      verifier.expected_sha256 = settings.pinned_sha256;
    }
    verifier.observed_sha256 = settings.observed;
    config->set_certificate_check(
        [verifier = std::move(verifier)](std::span<const std::uint8_t> leaf) { return verifier.verify_server_cert(leaf); });
  }
  config->set_alpn(settings.alpn);
  return std::shared_ptr<const net::TlsClientConfig>(std::move(config));
}

namespace {

// Takes its arguments by value: the connector object may be gone once the
// coroutine first suspends.
asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> open_tls(asio::any_io_executor ex,
                                                                           TcpTlsConnector c) {
  if (!net::server_name_kind(c.host)) {
    co_return std::unexpected(
        net::NetError{net::NetErrorKind::ConnectFailed, fmt::format("invalid TLS server name: {}", c.host)});
  }
  auto tcp = co_await net::TcpStream::connect(ex, c.host, c.port, c.limits.tcp_connect);
  if (!tcp) co_return std::unexpected(std::move(tcp.error()));
  auto tls = co_await net::TlsStream::handshake(std::move(*tcp), std::move(c.tls), c.host, c.limits.handshake);
  if (!tls) co_return std::unexpected(std::move(tls.error()));
  co_return std::unique_ptr<net::ByteStream>(std::move(*tls));
}

}  // namespace

asio::awaitable<net::NetResult<std::unique_ptr<net::ByteStream>>> TcpTlsConnector::tls_connect(
    asio::any_io_executor ex) const {
  return open_tls(std::move(ex), *this);
}

net::Connector TcpTlsConnector::connector() const {
  return [c = *this](asio::any_io_executor ex) { return open_tls(std::move(ex), c); };
}

}  // namespace vesk_client::transport
