#pragma once
// A grpc++ server on loopback (plain h2c, 127.0.0.1, a port the system
// picks) for the service clients' tests and benchmarks. Every call goes
// through one byte-level dispatch that records it (method path, the request
// messages as received, the client metadata) and answers it from what the
// test set for its method: a scripted reply, or a handler (typed handlers
// parse and build libprotobuf messages on top of it), or a stream handler
// that takes each request message as it arrives. A method of the
// protocol with neither, and any path that is not a method of the protocol,
// is answered Unimplemented.
//
// Message limits are 64 MiB both ways. No grpc++ header is included here, so
// a test can use this next to the project's own gRPC client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_client::test_support {

using GrpcBytes = std::vector<std::uint8_t>;
using MetadataList = std::vector<std::pair<std::string, std::string>>;

struct RecordedCall {
  std::string method;               // "/vesk.rpc.v1.AuthService/WhoAmI"
  std::vector<GrpcBytes> messages;  // request messages in arrival order
  MetadataList metadata;            // client metadata, sorted by key (grpc++ keeps no order)
  bool known_method = false;        // a method of the protocol
  std::string peer;                 // the client's address ("ipv4:127.0.0.1:40612"): one per connection

  // The first value of the key, or null.
  const std::string* header(std::string_view key) const;
};

// How the server answers one call, after the request stream has ended.
struct GrpcReply {
  std::vector<GrpcBytes> messages;  // sent in order; none for a status-only answer
  std::size_t repeat = 1;           // the list is sent this many times over
  int status_code = 0;              // the published gRPC status numbers
  std::string status_message;
  MetadataList initial_metadata;   // sent as response headers before any message
  MetadataList trailing_metadata;  // sent with the status
  std::chrono::milliseconds delay{0};
  bool hold = false;  // wait for release() before answering

  static GrpcReply message(GrpcBytes bytes) {
    GrpcReply r;
    r.messages.push_back(std::move(bytes));
    return r;
  }
  static GrpcReply status(int code, std::string text, MetadataList trailing = {}) {
    GrpcReply r;
    r.status_code = code;
    r.status_message = std::move(text);
    r.trailing_metadata = std::move(trailing);
    return r;
  }
  // `count` messages, each the same bytes, then `code`.
  // The bytes are held once, however many messages are sent.
  static GrpcReply stream(std::size_t count, const GrpcBytes& bytes, int code = 0) {
    GrpcReply r;
    if (count > 0) r.messages.push_back(bytes);
    r.repeat = count;
    r.status_code = code;
    return r;
  }
};

using GrpcHandler = std::function<GrpcReply(const RecordedCall&)>;

// The handler of one client stream that takes the request messages as they
// arrive, so its work on them overlaps the rest of the transfer; it answers
// once the stream has ended.
class GrpcStreamHandler {
 public:
  virtual ~GrpcStreamHandler() = default;
  // One request message; called in arrival order, one at a time, on a
  // thread of the call's own. While it runs, the server reads on (up to a
  // bound of queued bytes).
  virtual void message(const GrpcBytes& bytes) = 0;
  // The stream has ended: the answer. `call` holds the method and the
  // metadata; its messages went to message() and are in the recording.
  virtual GrpcReply finish(const RecordedCall& call) = 0;
};

// Makes the handler of one call (never null) from its method and metadata,
// when the call begins.
using GrpcStreamHandlerFactory = std::function<std::unique_ptr<GrpcStreamHandler>(const RecordedCall& head)>;

// libprotobuf helpers for typed handlers (duck-typed so this header needs no
// protobuf include).
template <class Message>
std::optional<Message> parse_request(const RecordedCall& call, std::size_t index = 0) {
  Message m;
  if (index >= call.messages.size()) return std::nullopt;
  const auto& bytes = call.messages[index];
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
  return m;
}
template <class Message>
GrpcBytes serialized(const Message& m) {
  const std::string s = m.SerializeAsString();
  return GrpcBytes(s.begin(), s.end());
}

inline constexpr std::string_view kSecondLoopbackHost = "127.0.0.2";

// The certificate chain and private key (PEM) the TLS port presents.
struct TlsServerIdentity {
  std::string cert_chain_pem;
  std::string private_key_pem;
};

class GrpcTestServer {
 public:
  // `port` 0: the system picks one (a test restarting a server names the
  // port it had).
  explicit GrpcTestServer(std::uint16_t port = 0);
  ~GrpcTestServer();
  GrpcTestServer(const GrpcTestServer&) = delete;
  GrpcTestServer& operator=(const GrpcTestServer&) = delete;

  std::uint16_t port() const;
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }

  // Opens a TLS port (127.0.0.1, a port the system picks) serving the same
  // calls with the identity; called again, stops it and opens it anew on the
  // same port with the new identity (calls in flight there end). A nonzero
  // `port` is taken instead. With `second_loopback` the same port also
  // listens on kSecondLoopbackHost: a loopback address to the system, but
  // not one of the names the client treats as this machine's.
  void serve_tls(const TlsServerIdentity& identity, std::uint16_t port = 0, bool second_loopback = false);
  std::uint16_t tls_port() const;

  // Every following call of the method (its full path) gets the reply.
  void script(const std::string& method, GrpcReply reply);
  // Every following call of the method is answered by the handler.
  void handle(const std::string& method, GrpcHandler handler);
  // Every following call of the method is answered by a handler the factory
  // makes for it. A call that began before this is handed to a new handler
  // whole once its stream has ended.
  void handle_stream(const std::string& method, GrpcStreamHandlerFactory factory);
  // Request bytes a stream handler may have waiting before the server stops
  // reading its call (the stream's window then holds the client back), for
  // calls that begin from now on.
  void set_stream_queue_limit(std::size_t bytes);
  static constexpr std::size_t kStreamQueueBytes = 64 << 20;
  // Forgets the method's script or handler.
  void clear(const std::string& method);

  // Answers the held calls (of one method, or all).
  void release(const std::string& method);
  void release_all();
  // Calls of the method waiting for release().
  std::size_t held(const std::string& method) const;
  // Waits (up to a generous limit) until `count` calls of the method are held.
  bool wait_for_held(const std::string& method, std::size_t count) const;

  // Calls of the method whose request stream has ended, counted as they are
  // dispatched (unknown paths included, under their own path).
  std::size_t calls(const std::string& method) const;
  std::vector<RecordedCall> recorded() const;
  void clear_recorded();

  // Waits (up to a generous limit) until the predicate holds over the
  // recorded calls; false when it never did.
  bool wait_until(const std::function<bool(const std::vector<RecordedCall>&)>& predicate) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_client::test_support
