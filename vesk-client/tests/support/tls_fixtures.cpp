/*
 * Makes the X.509 certificates that the TLS tests share and runs loopback TCP listeners that fail
 * in a chosen way. The certificates are generated together on the first TestCertificates::get()
 * and stay unchanged afterwards. A RawListener that accepts does so in a coroutine on its own
 * thread, which alone touches the accepted sockets. The test's thread learns of connections
 * through a counter under a mutex and closes them by posting work to that thread. In FullBacklog
 * mode there is no thread and the io_context never runs.
 */
#include "support/tls_fixtures.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <ctime>
#include <list>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace vesk_client::test_support {

namespace {

// A fixture that cannot be made leaves the test program nothing to test.
void check(int rc) {
  // GnuTLS reports errors as negative codes; zero and positive results count as success.
  if (rc < 0) std::abort();
}

// Owns one newly generated private key. Copying is deleted because two owners would release the
// same handle.
struct Key {
  gnutls_x509_privkey_t key = nullptr;
  Key() {
    check(gnutls_x509_privkey_init(&key));
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
  }
  ~Key() { gnutls_x509_privkey_deinit(key); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

struct Crt {
  gnutls_x509_crt_t crt = nullptr;
  Crt() { check(gnutls_x509_crt_init(&crt)); }
  ~Crt() { gnutls_x509_crt_deinit(crt); }
  Crt(const Crt&) = delete;
  Crt& operator=(const Crt&) = delete;
};

std::string export_text(int (*fn)(gnutls_x509_crt_t, gnutls_x509_crt_fmt_t, gnutls_datum_t*), gnutls_x509_crt_t crt,
                        gnutls_x509_crt_fmt_t format) {
  gnutls_datum_t out{};
  check(fn(crt, format, &out));
  // Built with an explicit size because DER data can contain zero bytes.
  std::string s(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return s;
}

struct Spec {
  const char* common_name;
  bool ca = false;
  bool expired = false;
  bool names = true;  // SAN localhost and 127.0.0.1
  // Only the low byte reaches the certificate, so values from 0 to 255 stay distinct.
  unsigned serial = 1;
};

// Makes a certificate for `key`, signed by the issuer (self-signed when none).
TestCertificate make(const Spec& spec, Key& key, Crt& crt, gnutls_x509_crt_t issuer, gnutls_x509_privkey_t issuer_key) {
  const std::time_t now = std::time(nullptr);
  constexpr std::time_t kDay = 24 * 3600;
  check(gnutls_x509_crt_set_version(crt.crt, 3));
  // A spec serial of 5 gives the bytes 01 05 5e 11. The clear top bit of the first byte keeps the
  // number positive.
  const std::array<unsigned char, 4> serial = {0x01, static_cast<unsigned char>(spec.serial), 0x5e, 0x11};
  check(gnutls_x509_crt_set_serial(crt.crt, serial.data(), serial.size()));
  if (spec.expired) {
    // Valid from two years ago until one year ago, so the period is well formed but over.
    check(gnutls_x509_crt_set_activation_time(crt.crt, now - 730 * kDay));
    check(gnutls_x509_crt_set_expiration_time(crt.crt, now - 365 * kDay));
  } else {
    // Starts a day in the past, so a small clock difference cannot make the certificate not yet
    // valid.
    check(gnutls_x509_crt_set_activation_time(crt.crt, now - kDay));
    check(gnutls_x509_crt_set_expiration_time(crt.crt, now + 365 * kDay));
  }
  check(gnutls_x509_crt_set_dn_by_oid(crt.crt, GNUTLS_OID_X520_COMMON_NAME, 0, spec.common_name,
                                      static_cast<unsigned>(std::char_traits<char>::length(spec.common_name))));
  check(gnutls_x509_crt_set_key(crt.crt, key.key));
  if (spec.names) {
    check(gnutls_x509_crt_set_subject_alt_name(crt.crt, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_APPEND));
    const std::array<unsigned char, 4> loopback = {127, 0, 0, 1};
    // An address name holds the four raw bytes, not the dotted text.
    check(gnutls_x509_crt_set_subject_alt_name(crt.crt, GNUTLS_SAN_IPADDRESS, loopback.data(), 4, GNUTLS_FSAN_APPEND));
  }
  // The -1 leaves the path length unlimited.
  check(gnutls_x509_crt_set_basic_constraints(crt.crt, spec.ca ? 1 : 0, -1));
  if (spec.ca) {
    check(gnutls_x509_crt_set_key_usage(crt.crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN));
  } else {
    check(gnutls_x509_crt_set_key_usage(crt.crt, GNUTLS_KEY_DIGITAL_SIGNATURE));
    check(gnutls_x509_crt_set_key_purpose_oid(crt.crt, GNUTLS_KP_TLS_WWW_SERVER, 0));
  }
  std::array<unsigned char, 64> key_id{};
  // Passed in as the buffer's capacity and set by the call to the length used. The key must
  // already be in the certificate, since the id is computed from it.
  std::size_t key_id_size = key_id.size();
  check(gnutls_x509_crt_get_key_id(crt.crt, 0, key_id.data(), &key_id_size));
  check(gnutls_x509_crt_set_subject_key_id(crt.crt, key_id.data(), key_id_size));
  if (issuer) {
    std::array<unsigned char, 64> issuer_id{};
    std::size_t issuer_id_size = issuer_id.size();
    // The issuer needs a subject key id of its own, which it has once it has been through make.
    check(gnutls_x509_crt_get_subject_key_id(issuer, issuer_id.data(), &issuer_id_size, nullptr));
    check(gnutls_x509_crt_set_authority_key_id(crt.crt, issuer_id.data(), issuer_id_size));
  }
  // Signing comes last because the signature covers the fields set above. Without an issuer the
  // certificate names itself as issuer and signs with its own key.
  check(gnutls_x509_crt_sign2(crt.crt, issuer ? issuer : crt.crt, issuer ? issuer_key : key.key, GNUTLS_DIG_SHA256, 0));

  TestCertificate out;
  out.cert_pem = export_text(&gnutls_x509_crt_export2, crt.crt, GNUTLS_X509_FMT_PEM);
  const std::string der = export_text(&gnutls_x509_crt_export2, crt.crt, GNUTLS_X509_FMT_DER);
  out.der.assign(der.begin(), der.end());
  gnutls_datum_t key_pem{};
  // The null password and the PLAIN flag write the key unencrypted.
  check(gnutls_x509_privkey_export2_pkcs8(key.key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &key_pem));
  out.key_pem.assign(reinterpret_cast<const char*>(key_pem.data), key_pem.size);
  gnutls_free(key_pem.data);
  return out;
}

TestCertificate self_signed(const Spec& spec) {
  Key key;
  Crt crt;
  return make(spec, key, crt, nullptr, nullptr);
}

TestCertificates generate() {
  TestCertificates c;
  c.self_signed = self_signed({.common_name = "vesk-test-server", .serial = 1});
  c.rotated = self_signed({.common_name = "vesk-test-server-rotated", .serial = 2});
  c.expired = self_signed({.common_name = "vesk-test-expired", .expired = true, .serial = 3});
  Key ca_key;
  Crt ca_crt;
  // The CA comes before the leaf, and its key and certificate stay in scope, because signing the
  // leaf reads both handles.
  c.ca = make({.common_name = "Vesk Test CA", .ca = true, .names = false, .serial = 4}, ca_key, ca_crt, nullptr,
              nullptr);
  Key leaf_key;
  Crt leaf_crt;
  c.ca_leaf = make({.common_name = "vesk-test-ca-leaf", .serial = 5}, leaf_key, leaf_crt, ca_crt.crt, ca_key.key);
  c.pem_without_certificates = "Some text before.\n" + c.self_signed.key_pem;
  c.malformed_pem = "-----BEGIN CERTIFICATE-----\nthis is *not* base64!\n-----END CERTIFICATE-----\n";
  return c;
}

}  // namespace

const TestCertificates& TestCertificates::get() {
  // A function-local static is initialised once even when threads race to it, and the reference
  // stays valid until the program exits.
  static const TestCertificates certificates = generate();
  return certificates;
}

struct RawListener::Impl {
  explicit Impl(Mode m) : mode(m), acceptor(context) {}

  // Handles one connection at a time. Outside Silent mode, a client that sends nothing holds up
  // the accept of the next one.
  asio::awaitable<void> serve() {
    for (;;) {
      std::error_code ec;
      auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // A list keeps this reference valid as sockets are added, and storing the socket keeps the
      // connection open.
      auto& kept = sockets.emplace_back(std::move(socket));
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      changed.notify_all();
      if (mode == Mode::Silent) continue;
      std::array<std::uint8_t, 4096> buf{};
      co_await kept.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (mode == Mode::CloseAfterRead) {
        kept.close(ec);
        continue;
      }
      static constexpr std::string_view kGarbage =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n\xff\xfe\x00\x01garbage garbage garbage";
      // The socket stays open after the write, until drop_connections or the destructor closes it.
      co_await asio::async_write(kept, asio::buffer(kGarbage.data(), kGarbage.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  Mode mode;
  // Declared before the acceptor and the sockets, so that it is built before them and destroyed
  // after them.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor;
  std::list<asio::ip::tcp::socket> sockets;  // touched only on the listener's thread
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t accepted = 0;
};

RawListener::RawListener(Mode mode) : impl_(std::make_unique<Impl>(mode)) {
  auto& a = impl_->acceptor;
  // Port 0 lets the kernel pick a free port, which port() reads back.
  const asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  a.open(any.protocol());
  a.bind(any);
  if (mode == Mode::FullBacklog) {
    // A backlog of 0 queues at most one connection (none, on some kernels);
    // the kernel drops further handshakes, so a client's connect waits until
    // it gives up. Two fillers, left in progress, take whatever room there is.
    a.listen(0);
    // (An asynchronous connect sends its SYN at once; the context never
    // runs, so the fillers stay as they are.)
    for (int i = 0; i < 2; ++i) {
      auto& s = impl_->sockets.emplace_back(impl_->context);
      s.async_connect(a.local_endpoint(), [](const std::error_code&) {});
    }
    return;
  }
  a.listen();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->context, impl_->serve(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

RawListener::~RawListener() {
  // A pending accept would keep run() going, so the context is stopped first. The join then ends
  // all use of impl_ before it is freed. FullBacklog has no thread to join.
  impl_->context.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t RawListener::port() const { return impl_->acceptor.local_endpoint().port(); }

bool RawListener::wait_accepted(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  // Compares a running total that closing a connection does not lower. Returns false if 60 seconds
  // pass first.
  return impl_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return impl_->accepted >= count; });
}

void RawListener::drop_connections() {
  // Posted because the sockets belong to the listener's thread, so this returns before they are
  // closed. The closed sockets stay in the list, and a read pending in serve ends with an error,
  // after which serve goes on to accept.
  asio::post(impl_->context, [impl = impl_.get()] {
    for (auto& s : impl->sockets) {
      std::error_code ec;
      s.close(ec);
    }
  });
}

std::uint16_t refused_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor a(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The port number is read before the acceptor is destroyed, which releases the port.
  return a.local_endpoint().port();
}

}  // namespace vesk_client::test_support
