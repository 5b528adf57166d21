#pragma once
// A small HTTP/1.1 server for the updater's tests, plain or over TLS (the
// test CA's leaf for 127.0.0.1 and localhost), on a loopback address and a
// port of its own. Every connection is served by a thread of its own and
// closed after one response ("Connection: close"), so a body without a
// Content-Length ends where the connection does.
//
//   HttpTestServer server;                          // http://127.0.0.1:<port>
//   server.respond("/feed", 200, R"({"version":"2.0.0"})");
//   server.redirect("/old", "/feed");
//   ... server.count("/feed") ...

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_client::test_support {

struct HttpTestRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;  // "" when absent
};

// What a route handler writes with.
class HttpTestWriter {
 public:
  virtual ~HttpTestWriter() = default;
  // The status line and headers; `length` none sends no Content-Length.
  virtual void head(int status, std::optional<std::uint64_t> length,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) = 0;
  virtual bool write(std::string_view bytes) = 0;  // false once the peer is gone
  // Sleeps, cut short when the server stops.
  virtual void pause(std::chrono::milliseconds d) = 0;
};

using HttpTestHandler = std::function<void(const HttpTestRequest&, HttpTestWriter&)>;

class HttpTestServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    bool tls = false;
  };
  HttpTestServer();
  explicit HttpTestServer(Options options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:port" or "https://..." (no trailing slash).
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  void route(std::string path, HttpTestHandler handler);
  // A fixed answer, with a Content-Length or without one.
  void respond(std::string path, int status, std::string body, bool with_length = true);
  // 302 with the Location as given.
  void redirect(std::string path, std::string location, int status = 302);
  // The body in `pieces` pieces of `piece_bytes` (byte i is `fill(i)`), with
  // `gap` between them.
  void paced(std::string path, std::uint64_t piece_bytes, std::uint64_t pieces, std::chrono::milliseconds gap,
             bool with_length, std::function<char(std::uint64_t)> fill);

  // Requests seen for a path (without query), and on the whole server.
  std::size_t count(std::string_view path) const;
  std::size_t total() const;
  // The last request seen for a path.
  std::optional<HttpTestRequest> last_request(std::string_view path) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The test CA's certificate as a PEM file in the temporary folder, made once
// per test program: the trust root the HTTPS server's leaf chains to.
const std::string& test_ca_file();

}  // namespace vesk_client::test_support
