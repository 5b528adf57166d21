#pragma once
// The test peer: another client serving chunks over the peer link, on the
// QUIC test server harness. It holds chunks given to it, records every
// request body and ticket it is sent, and answers each request with chunk
// frames in the body form chosen, or misbehaves on demand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/quic_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_client::test_support {

class TestPeer {
 public:
  // How a chunk frame's body is written.
  enum class Form : std::uint8_t {
    Envelope,  // 71 9E 02 42 + compact (encode_peer_frame)
    Json,      // 71 9E 01 4A + JSON (encode_record)
    Compact,   // the bare compact frame
  };
  enum class Misbehaviour : std::uint8_t {
    None,
    DuplicateHash,   // the first requested chunk sent twice
    ExtraFrames,     // one status-1 frame more than requested
    StatusOne,       // every frame status 1
    StatusTwo,       // status 2 after the first chunk
    CompTypeTwo,     // the first chunk's comp_type 2
    CorruptPayload,  // one payload byte of the first chunk flipped
    ZeroLength,      // a frame of length 0 after the first chunk
    Silence,         // nothing sent, the stream left open
    EndlessLarge,    // frames of 20 MiB for the requested chunks, round and round
    Scripted,        // exactly the scripted raw bytes (lengths included)
  };

  struct Options {
    TestCertificate identity;             // presented; the published one may differ
    std::vector<std::string> alpn = {"vesk-p2p/2", "vesk-p2p/1"};
    Form form = Form::Envelope;
  };

  explicit TestPeer(Options options);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  std::uint16_t port() const;
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  QuicTestServer& server();

  // A certificate's DER form, and its SHA-256 (what the server publishes).
  static std::vector<std::uint8_t> der(const TestCertificate& cert);
  static std::array<std::uint8_t, 32> fingerprint(const TestCertificate& cert);

  void add_chunk(const std::vector<std::uint8_t>& bytes);
  void set_misbehaviour(Misbehaviour m);
  void set_form(Form form);
  // Raw bytes written after the request in Scripted mode, then the stream ends.
  void set_script(std::vector<std::uint8_t> bytes);

  struct Request {
    std::vector<std::uint8_t> body;  // as received, header included
    std::optional<vesk_core::records::PeerChunkRequest> decoded;
    std::vector<std::uint8_t> ticket_bytes;  // the ticket's compact form
  };
  std::vector<Request> requests() const;
  // Payload bytes sent in chunk frames (EndlessLarge counts here too).
  std::uint64_t payload_bytes_sent() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<QuicTestServer> server_;
};

// One chunk frame's body in the form given.
std::vector<std::uint8_t> peer_frame_body(const vesk_core::records::SwarmWireFrame& frame, TestPeer::Form form);
// A length prefix and the body.
std::vector<std::uint8_t> length_prefixed(std::uint32_t length, const std::vector<std::uint8_t>& body);

}  // namespace vesk_client::test_support
