/*
 * A small blocking HTTP/1.1 server, plain or over GnuTLS, that answers from a table of handlers
 * keyed by path. One thread accepts, and each accepted connection gets a thread that reads a
 * single request head, records it, runs the handler and closes. The respond, redirect and paced
 * helpers are ready-made handlers installed through route(). Impl::mutex guards the routes and the
 * recording, and a separate stop signal cuts pauses short when the destructor begins to join the
 * threads.
 */
#include "support/http_test_server.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gnutls/gnutls.h>
#include <unistd.h>

#include "support/tls_fixtures.hpp"

namespace vesk_client::test_support {

namespace {

using asio::ip::tcp;

// Folds ASCII letters only, independent of the locale, which is enough for header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Other codes still give a well-formed status line: 206 is sent as "206 Status".
    default: return "Status";
  }
}

// One accepted connection, plain or TLS, read and written blocking.
// Pauses end early once the server stops.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  // Set with the mutex held; otherwise a pause could test it, miss the notification and sleep its
  // full time.
  bool stopped = false;
};

// Null credentials mean a plain connection. The credentials and the stop signal belong to the
// server, which joins the connection threads before it lets go of them.
class Connection final : public HttpTestWriter {
 public:
  // The TLS handshake runs here, on the connection's own thread, and is given at most 10 seconds.
  // A failure does not throw; it leaves ok() false, and serve() then drops the connection.
  Connection(tcp::socket socket, gnutls_certificate_credentials_t creds, StopSignal& stop)
      : socket_(std::move(socket)), stop_(stop) {
    if (creds != nullptr) {
      gnutls_init(&session_, GNUTLS_SERVER);
      gnutls_set_default_priority(session_);
      gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, creds);
      // GnuTLS reads and writes the descriptor itself, so the socket must stay open until the
      // session is gone.
      gnutls_transport_set_int(session_, socket_.native_handle());
      gnutls_handshake_set_timeout(session_, 10000);
      int rc;
      do {
        rc = gnutls_handshake(session_);
      } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
      ok_ = rc >= 0;
    }
  }
  ~Connection() override {
    if (session_ != nullptr) {
      // Tells the client that the data is complete, without waiting for its own closing alert. A
      // body sent without a length depends on this to be told apart from a cut-off one. After a
      // failed handshake there is no session to end.
      if (ok_) gnutls_bye(session_, GNUTLS_SHUT_WR);
      gnutls_deinit(session_);
    }
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
  }

  bool ok() const { return ok_; }

  // Returns at once if the server is already stopping; the predicate also keeps a spurious wakeup
  // from ending the pause.
  void pause(std::chrono::milliseconds d) override {
    std::unique_lock lock(stop_.mutex);
    stop_.cv.wait_for(lock, d, [&] { return stop_.stopped; });
  }

  // The request head, up to the blank line.
  std::optional<HttpTestRequest> read_request() {
    std::string data;
    char buf[4096];
    // The search covers all data so far, so a blank line split between two reads is found. Bytes
    // read past it are dropped: request bodies are not given to handlers.
    while (data.find("\r\n\r\n") == std::string::npos) {
      // Checked before a read, so up to 65536 + 4096 bytes can be held before the request is given
      // up.
      if (data.size() > 64 * 1024) return std::nullopt;
      long n;
      if (session_ != nullptr) {
        do {
          n = gnutls_record_recv(session_, buf, sizeof buf);
        } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
      } else {
        asio::error_code ec;
        n = static_cast<long>(socket_.read_some(asio::buffer(buf), ec));
        if (ec) n = -1;
      }
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }
    HttpTestRequest req;
    std::string_view text(data);
    // With the blank line cut off, the last header has no line end, and a failed search for one
    // ends the loop below. The views point into `data`, so the request's fields are copied out of
    // them.
    text = text.substr(0, text.find("\r\n\r\n"));
    std::size_t eol = text.find("\r\n");
    const std::string_view line = text.substr(0, eol);
    // The target lies between the first and the last space. In "GET /a?x=1 HTTP/1.1" these are at
    // 3 and 10, giving the target "/a?x=1" and the path "/a". A line with fewer than two spaces is
    // rejected.
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    req.path = req.target.substr(0, req.target.find('?'));
    while (eol != std::string_view::npos) {
      text = text.substr(eol + 2);
      eol = text.find("\r\n");
      const std::string_view h = text.substr(0, eol);
      const std::size_t colon = h.find(':');
      // `text` and `eol` have already moved on, so skipping a line without a colon cannot loop
      // forever.
      if (colon == std::string_view::npos) continue;
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    }
    return req;
  }

  // Without a length the client has to take the end of the connection as the end of the body,
  // which works because a connection serves one request.
  void head(int status, std::optional<std::uint64_t> length,
            const std::vector<std::pair<std::string, std::string>>& headers) override {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
    if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    write(out);
  }

  // Loops because a send may take only part of the bytes. When GnuTLS asks for a retry, the call
  // is repeated with the same arguments, as it requires. False means the connection failed; empty
  // input succeeds without sending.
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      long n;
      if (session_ != nullptr) {
        do {
          n = gnutls_record_send(session_, bytes.data(), bytes.size());
        } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
      } else {
        asio::error_code ec;
        n = static_cast<long>(socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec));
        if (ec) n = -1;
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  tcp::socket socket_;
  StopSignal& stop_;
  gnutls_session_t session_ = nullptr;
  bool ok_ = true;
};

}  // namespace

// The first match wins, and a missing header gives the same empty string as a header with no
// value.
std::string HttpTestRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Options, port and credentials are set before the accept thread starts and not changed while it
// runs, so they are read without the lock.
struct HttpTestServer::Impl {
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  gnutls_certificate_credentials_t creds = nullptr;
  std::atomic<bool> stopping{false};
  StopSignal stop;
  std::thread accept_thread;

  mutable std::mutex mutex;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, HttpTestHandler, std::less<>> routes;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::map<std::string, HttpTestRequest, std::less<>> last;
  std::size_t total = 0;
  std::vector<std::thread> connections;

  void serve(tcp::socket socket) {
    Connection conn(std::move(socket), creds, stop);
    if (!conn.ok()) return;
    auto req = conn.read_request();
    if (!req) return;
    HttpTestHandler handler;
    {
      std::lock_guard lock(mutex);
      ++counts[req->path];
      ++total;
      last[req->path] = *req;
      // The handler is copied and then called without the lock, so it may use the server's own
      // methods, and a slow one does not hold up other connections. The request is recorded first,
      // so a client that has its answer finds the request counted, unrouted paths included.
      if (auto it = routes.find(req->path); it != routes.end()) handler = it->second;
    }
    if (handler) {
      handler(*req, conn);
    } else {
      conn.head(404, 9, {});
      conn.write("not found");
    }
  }

  void accept_loop() {
    for (;;) {
      asio::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Tested before the error, so the connection made by the destructor just to wake accept() is
      // not served.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

// Everything is set up before the accept thread starts. Throws if the leaf certificate is refused,
// or if opening, binding or listening fails.
HttpTestServer::HttpTestServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    const auto& leaf = TestCertificates::get().ca_leaf;
    gnutls_certificate_allocate_credentials(&impl_->creds);
    // GnuTLS's datum type has no const form; the PEM text is only read.
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(leaf.cert_pem.data())),
                        static_cast<unsigned>(leaf.cert_pem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(leaf.key_pem.data())),
                       static_cast<unsigned>(leaf.key_pem.size())};
    if (gnutls_certificate_set_x509_key_mem(impl_->creds, &cert, &key, GNUTLS_X509_FMT_PEM) < 0) {
      throw std::runtime_error("test server: leaf certificate not accepted");
    }
  }
  const tcp::endpoint ep(asio::ip::make_address(impl_->options.address), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Port 0 was bound, so the real number is known only now.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The order matters: `stopping` must be set before the wake-up connection, or the accept loop
// would serve it and block again. Pauses are ended before the connection threads are joined, and
// the credentials go last because TLS sessions use them.
HttpTestServer::~HttpTestServer() {
  impl_->stopping = true;
  {
    std::lock_guard lock(impl_->stop.mutex);
    impl_->stop.stopped = true;
  }
  impl_->stop.cv.notify_all();
  {
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket s(io);
    asio::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address(impl_->options.address), impl_->port), ec);
  }
  impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // Joined outside the lock, since a connection thread may still need the mutex to record its
    // request.
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
  if (impl_->creds != nullptr) gnutls_certificate_free_credentials(impl_->creds);
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::base_url() const {
  return std::string(impl_->options.tls ? "https://" : "http://") + impl_->options.address + ":" +
         std::to_string(impl_->port);
}

// Replaces an earlier handler for the path; a request already being answered keeps its copy of the
// old one.
void HttpTestServer::route(std::string path, HttpTestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

void HttpTestServer::respond(std::string path, int status, std::string body, bool with_length) {
  route(std::move(path), [status, body = std::move(body), with_length](const HttpTestRequest&, HttpTestWriter& w) {
    w.head(status, with_length ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
    w.write(body);
  });
}

void HttpTestServer::redirect(std::string path, std::string location, int status) {
  route(std::move(path), [status, location = std::move(location)](const HttpTestRequest&, HttpTestWriter& w) {
    w.head(status, 0, {{"Location", location}});
  });
}

// `fill` gets the offset in the whole body: with pieces of 4 bytes, byte 1 of piece 2 is offset 9.
// There is no gap after the last piece, so 3 pieces have 2 gaps. A failed write ends the response
// early.
void HttpTestServer::paced(std::string path, std::uint64_t piece_bytes, std::uint64_t pieces,
                           std::chrono::milliseconds gap, bool with_length, std::function<char(std::uint64_t)> fill) {
  route(std::move(path), [=](const HttpTestRequest&, HttpTestWriter& w) {
    w.head(200, with_length ? std::optional<std::uint64_t>(piece_bytes * pieces) : std::nullopt);
    std::string piece(piece_bytes, '\0');
    for (std::uint64_t p = 0; p < pieces; ++p) {
      for (std::uint64_t i = 0; i < piece_bytes; ++i) piece[i] = fill(p * piece_bytes + i);
      if (!w.write(piece)) return;
      if (gap.count() > 0 && p + 1 < pieces) w.pause(gap);
    }
  });
}

std::size_t HttpTestServer::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  // find() is used so that asking about an unknown path adds no entry.
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::size_t HttpTestServer::total() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

std::optional<HttpTestRequest> HttpTestServer::last_request(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->last.find(path);
  if (it == impl_->last.end()) return std::nullopt;
  return it->second;
}

namespace {
// The file lives as long as the test program.
struct CaFile {
  std::filesystem::path path;
  CaFile() {
    // The process id keeps test programs running at the same time from sharing the file.
    path = std::filesystem::temp_directory_path() / ("vesk-update-test-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is handed on.
    std::ofstream(path, std::ios::binary) << TestCertificates::get().ca.cert_pem;
  }
  ~CaFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};
}  // namespace

// The file is created on the first call and removed at program exit. `text` must come second, as
// it is made from the file's path.
const std::string& test_ca_file() {
  static const CaFile file;
  static const std::string text = file.path.string();
  return text;
}

}  // namespace vesk_client::test_support
