/*
 * Answers chunk requests over QUIC streams as a peer would, or breaks the exchange in one chosen
 * way. The server harness passes each stream to Impl::serve, which reads one length-prefixed
 * request, records it, writes chunk frames from the stored payloads and shuts the stream down. The
 * test's thread and the serving coroutines share Impl: one mutex guards its settings, chunks and
 * requests, and the byte counter is atomic. Settings are copied once per request, so set them
 * before the request they should affect.
 */
#include "support/test_peer.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "vesk-cdc/compress.hpp"
#include "vesk-core/envelope.hpp"

namespace vesk_client::test_support {

using vesk_core::hash::Blake3Hash;
using vesk_core::records::SwarmWireFrame;
using ByteVec = std::vector<std::uint8_t>;

struct TestPeer::Impl {
  mutable std::mutex mutex;
  Form form = Form::Envelope;
  Misbehaviour misbehaviour = Misbehaviour::None;
  ByteVec script;
  struct Held {
    std::uint32_t raw_len = 0;
    bool compressed = false;
    ByteVec payload;  // ready to send
  };
  // Keyed by the BLAKE3 hash of the uncompressed bytes, whatever form the payload is held in.
  std::unordered_map<Blake3Hash, Held> chunks;
  std::vector<Request> requests;
  std::atomic<std::uint64_t> payload_sent{0};

  asio::awaitable<void> serve(std::unique_ptr<net::ByteStream> stream);
};

// The length is written little-endian and is not checked against the body, so a caller can
// announce a false one. A length of 258 becomes 02 01 00 00, and length_prefixed(0, {}) is four
// zero bytes.
std::vector<std::uint8_t> length_prefixed(std::uint32_t length, const ByteVec& body) {
  ByteVec out(4 + body.size());
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

std::vector<std::uint8_t> peer_frame_body(const SwarmWireFrame& frame, TestPeer::Form form) {
  switch (form) {
    case TestPeer::Form::Envelope: return vesk_core::envelope::encode_peer_frame(frame);
    case TestPeer::Form::Json: return vesk_core::envelope::encode_record(frame, 2).value();
    case TestPeer::Form::Compact: break;
  }
  return vesk_core::codec::to_compact(frame);
}

namespace {

// A read may return fewer bytes than asked for, so this loops until the buffer is full. An error
// or the end of the stream gives false, even when part of the data has arrived.
asio::awaitable<bool> read_exact(net::ByteStream& stream, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = co_await stream.read_some(buffer.subspan(got));
    if (!n || *n == 0) co_return false;
    got += *n;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> TestPeer::Impl::serve(std::unique_ptr<net::ByteStream> stream) {
  std::array<std::uint8_t, 4> prefix{};
  if (!co_await read_exact(*stream, prefix)) co_return;
  // The top byte is widened before the shift: as a promoted int, a value of 0x80 or more shifted
  // by 24 would reach the sign bit.
  const std::uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  // Checked before the body is allocated, so a prefix can demand at most 20 MiB.
  if (length == 0 || length > 20'971'520) co_return;
  ByteVec body(length);
  if (!co_await read_exact(*stream, body)) co_return;

  Request request;
  request.body = body;
  auto decoded = vesk_core::envelope::decode_peer_frame<vesk_core::records::PeerChunkRequest>(body);
  if (decoded) {
    request.ticket_bytes = vesk_core::codec::to_compact(decoded->ticket);
    request.decoded = *decoded;
  }
  Form form;
  Misbehaviour misbehaviour;
  ByteVec script;
  {
    // Taken in a block of its own so that the mutex is not held across a co_await. The request is
    // stored before the decode result is acted on, so a test can also inspect a body that did not
    // decode; its ticket_bytes are then empty.
    std::lock_guard lock(mutex);
    requests.push_back(request);
    form = this->form;
    misbehaviour = this->misbehaviour;
    script = this->script;
  }
  if (!decoded) co_return;
  const std::vector<Blake3Hash>& wanted = decoded->requested_chunks;

  // Counts payload bytes only, and only after a successful write. Length prefixes, frame headers
  // and scripted bytes are not included.
  auto send = [&](const SwarmWireFrame& frame) -> asio::awaitable<bool> {
    const ByteVec bytes = peer_frame_body(frame, form);
    auto w = co_await stream->write(length_prefixed(static_cast<std::uint32_t>(bytes.size()), bytes));
    if (w) payload_sent.fetch_add(frame.payload.size());
    co_return w.has_value();
  };
  // Returns a copy, so the lock is released before the frame is sent. An unknown hash gives a
  // status 1 frame that still names the hash.
  auto frame_of = [&](const Blake3Hash& h) {
    SwarmWireFrame f;
    f.chunk_hash = h;
    std::lock_guard lock(mutex);
    const auto it = chunks.find(h);
    if (it == chunks.end()) {
      f.status = 1;
      return f;
    }
    f.comp_type = it->second.compressed ? 1 : 0;
    f.raw_len = it->second.raw_len;
    f.payload = it->second.payload;
    return f;
  };

  switch (misbehaviour) {
    // Holding the stream in this suspended coroutine keeps it open for up to 60 seconds; returning
    // then skips the shutdown below.
    case Misbehaviour::Silence: {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(60));
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    case Misbehaviour::Scripted:
      (void)co_await stream->write(script);
      break;
    case Misbehaviour::EndlessLarge: {
      SwarmWireFrame f;
      f.raw_len = 16u << 20;
      // Leaves 64 bytes below the 20 MiB limit for the rest of the frame.
      f.payload.assign(20'971'520 - 64, 0x5a);
      // Ends only when a write fails, normally because the client has gone. An empty request skips
      // the loop, which also avoids a modulo by zero. With three hashes, i = 4 sends the second
      // one again.
      for (std::size_t i = 0; !wanted.empty(); ++i) {
        f.chunk_hash = wanted[i % wanted.size()];
        if (!co_await send(f)) co_return;
      }
      break;
    }
    default: {
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        SwarmWireFrame f = frame_of(wanted[i]);
        if (misbehaviour == Misbehaviour::StatusOne) {
          f.status = 1;
          f.payload.clear();
        }
        if (i == 0 && misbehaviour == Misbehaviour::CompTypeTwo) f.comp_type = 2;
        // Inverts the first byte, so 0x0f becomes 0xf0. A chunk that is not held has no payload
        // and is left alone.
        if (i == 0 && misbehaviour == Misbehaviour::CorruptPayload && !f.payload.empty()) f.payload[0] ^= 0xff;
        if (!co_await send(f)) co_return;
        if (i == 0 && misbehaviour == Misbehaviour::DuplicateHash && !co_await send(f)) co_return;
        if (i == 0 && misbehaviour == Misbehaviour::ZeroLength) {
          (void)co_await stream->write(length_prefixed(0, {}));
          // Leaves the for loop, not the switch; the stream is still shut down in order
          // afterwards.
          break;
        }
        if (i == 0 && misbehaviour == Misbehaviour::StatusTwo) {
          SwarmWireFrame stop;
          stop.status = 2;
          (void)co_await send(stop);
          break;
        }
      }
      if (misbehaviour == Misbehaviour::ExtraFrames) {
        for (std::size_t i = 0; i <= wanted.size(); ++i) {
          SwarmWireFrame extra;
          extra.status = 1;
          if (!co_await send(extra)) co_return;
        }
      }
    }
  }
  // Dropped after the shutdown, the stream still delivers what it queued.
  (void)co_await stream->shutdown();
}

TestPeer::TestPeer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->form = options.form;
  QuicTestServer::Options o;
  o.identity = options.identity;
  o.alpn = options.alpn;
  o.max_client_streams = 100;
  // The handler shares ownership of the state, so the state lives as long as the server can call
  // the handler.
  server_ = std::make_unique<QuicTestServer>(std::move(o), [impl = impl_](std::unique_ptr<net::ByteStream> s) {
    return impl->serve(std::move(s));
  });
}

TestPeer::~TestPeer() { server_.reset(); }

std::uint16_t TestPeer::port() const { return server_->port(); }
QuicTestServer& TestPeer::server() { return *server_; }

std::vector<std::uint8_t> TestPeer::der(const TestCertificate& cert) {
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.cert_pem.data())),
                     static_cast<unsigned>(cert.cert_pem.size())};
  gnutls_x509_crt_import(crt, &pem, GNUTLS_X509_FMT_PEM);
  gnutls_datum_t out{};
  gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out);
  // GnuTLS allocated this buffer, so the bytes are copied out before it is freed.
  ByteVec bytes(out.data, out.data + out.size);
  gnutls_free(out.data);
  gnutls_x509_crt_deinit(crt);
  return bytes;
}

// Hashes the whole DER certificate, not just its public key.
std::array<std::uint8_t, 32> TestPeer::fingerprint(const TestCertificate& cert) {
  const ByteVec bytes = der(cert);
  std::array<std::uint8_t, 32> out{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), out.data());
  return out;
}

void TestPeer::add_chunk(const ByteVec& bytes) {
  // Compressed once here, as a client keeps its chunks.
  const auto packed = vesk_cdc::compress::compress_chunk(bytes, false);
  // raw_len is the size before compression, while the payload may be the compressed form. Adding
  // the same bytes again replaces the entry.
  Impl::Held held{static_cast<std::uint32_t>(bytes.size()), packed.compressed,
                  ByteVec(packed.payload().begin(), packed.payload().end())};
  std::lock_guard lock(impl_->mutex);
  impl_->chunks[vesk_core::hash::blake3_digest(bytes)] = std::move(held);
}

void TestPeer::set_misbehaviour(Misbehaviour m) {
  std::lock_guard lock(impl_->mutex);
  impl_->misbehaviour = m;
}

void TestPeer::set_form(Form form) {
  std::lock_guard lock(impl_->mutex);
  impl_->form = form;
}

void TestPeer::set_script(ByteVec bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(bytes);
}

std::vector<TestPeer::Request> TestPeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::uint64_t TestPeer::payload_bytes_sent() const { return impl_->payload_sent.load(); }

}  // namespace vesk_client::test_support
