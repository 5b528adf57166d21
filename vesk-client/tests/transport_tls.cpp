// TLS trust modes, certificate pinning and the TCP/TLS connector, against the
// grpc++ test server's TLS port (certificates made at test setup) and
// loopback listeners that misbehave during the handshake.

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pb_test_proto.hpp"
#include "support/grpc_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/net/tls_stream.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/metadata.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace transport_tls_test {

using namespace vesk_client;
using test_support::GrpcReply;
using test_support::GrpcTestServer;
using test_support::RawListener;
using test_support::TestCertificate;
using test_support::TestCertificates;
using transport::TlsTrustSettings;

// Used both to script the server's reply and to count the calls it received, so the two always
// refer to the same method.
constexpr const char* kWhoAmI = "/vesk.rpc.v1.AuthService/WhoAmI";
// Not the address that is dialled: connections go to loopback and the server's own port. The
// origin shows up in the mismatch text, the warning fields and describe. Its mixed case and
// trailing slash reveal any normalisation, because the tests expect it back unchanged.
constexpr const char* kOrigin = "https://Vesk.Example:7443/";

const TestCertificates& certs() { return TestCertificates::get(); }

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 7F.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Returns what the command wrote to standard output, or an empty string if the shell could not be
// started. The exit status is dropped, so a caller has to judge the output itself.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    // A chunk size, not a limit on line length: fgets hands over longer lines in pieces of up to
    // 255 characters, which are appended one after another.
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Sets up a fresh server, runtime and directory for each test, so call counts and scripted replies
// do not carry over. The usual path is settings from tofu or pem_file, through config into a
// connector, then either call, which goes through a channel, or connect, which uses the connector
// alone and keeps the raw NetError.
class TlsTrust : public ::testing::Test {
 protected:
  // An empty reply is enough, since these tests care whether the call gets through and not what it
  // returns.
  void SetUp() override { server_.script(kWhoAmI, GrpcReply::message({})); }

  // What sha256sum prints for the certificate's DER: the PEM body, decoded.
  std::string sha256sum_of(const TestCertificate& cert) {
    const auto file = dir_ / "cert.pem";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the shell command reads it.
    std::ofstream(file, std::ios::binary) << cert.cert_pem;
    // sed drops the BEGIN and END lines and base64 turns the rest back into DER. The digest
    // therefore comes from outside the code under test and can confirm certificate_sha256.
    std::string out = run("sed '1d;$d' '" + file.string() + "' | base64 -d | sha256sum");
    // sha256sum prints the digest, spaces and a file name; everything from the first space on is
    // cut off.
    return out.substr(0, out.find(' '));
  }

  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Trust by fingerprint: insecure_tls without a PEM file. With no pin, the first certificate seen
  // is accepted; with one, the certificate must match it.
  TlsTrustSettings tofu(std::optional<std::string> pin = std::nullopt) {
    TlsTrustSettings s;
    s.insecure_tls = true;
    s.server_origin = kOrigin;
    s.pinned_sha256 = std::move(pin);
    s.alpn = {"h2"};
    return s;
  }

  // The file need not exist. Reading it is left to build_tls_config, which is where the tests
  // expect the error.
  TlsTrustSettings pem_file(const std::string& name) {
    TlsTrustSettings s;
    s.cert_pem_path = dir_ / name;
    s.server_origin = kOrigin;
    s.alpn = {"h2"};
    return s;
  }

  std::shared_ptr<const net::TlsClientConfig> config(const TlsTrustSettings& s) {
    auto c = transport::build_tls_config(s);
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failure is
    // recorded here and null is returned below. error() may only be called when there is no value,
    // hence the condition.
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
    return c ? *c : nullptr;
  }

  transport::TcpTlsConnector connector(const TlsTrustSettings& s, std::string host = "127.0.0.1") {
    // The settings are turned into a TLS configuration at this point, so flags such as
    // trust_new_cert must be set before the connector is made.
    return transport::TcpTlsConnector{std::move(host), config(s), server_.tls_port()};
  }

  grpc::Channel channel(const transport::TcpTlsConnector& c) {
    grpc::ChannelOptions options;
    options.authority = c.host + ":" + std::to_string(c.port);
    return grpc::Channel(rt_.executor(), c.connector(), options);
  }

  // One WhoAmI call on a new channel: empty on success, else the status text.
  std::string call(const TlsTrustSettings& s, std::string host = "127.0.0.1") {
    // Each call gets a channel of its own and so a new handshake. A reused connection would keep
    // working after serve_tls switched certificates and hide the change.
    rpc::AuthServiceClient auth(channel(connector(s, std::move(host))));
    const vesk_core::rpc::WhoAmIRequest request;
    auto r = rt_.block_on(auth.who_am_i(request));
    return r ? std::string() : r.error().message();
  }

  // The connector alone, without a channel.
  net::NetResult<std::unique_ptr<net::ByteStream>> connect(const transport::TcpTlsConnector& c) {
    // Returns the NetError with its kind and causes intact, which a test cannot see once a channel
    // has turned the failure into a status.
    return rt_.block_on(c.tls_connect(rt_.executor()));
  }

  // Declared first and therefore destroyed last, after the server and the runtime.
  vesk_testing::TempDir dir_{"vesk-tls"};
  runtime::Runtime rt_{2};
  GrpcTestServer server_;
};

// Without a pin, neither a missing issuer nor an expiry date stops the connection. What the caller
// gets in return is the fingerprint, to be used as the pin later.
TEST_F(TlsTrust, FirstUseAcceptsSelfSignedAndExpiredCertificatesAndKeepsTheirFingerprint) {
  for (const TestCertificate* cert : {&certs().self_signed, &certs().expired}) {
    server_.serve_tls({cert->cert_pem, cert->key_pem});
    // New settings in each round, so the second check cannot be met by a fingerprint left over
    // from the first certificate.
    auto settings = tofu();
    EXPECT_EQ(call(settings), "");
    const std::string expected = sha256sum_of(*cert);
    // 32 digest bytes make 64 hex digits. The check also catches an empty string from run before
    // it is compared with anything.
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(settings.observed.load(), expected);
    EXPECT_EQ(transport::certificate_sha256(cert->der), expected);
  }
}

// After the rotation the old pin is tried three ways: through the bare connector, through a
// channel that carries a token, and with trust_new_cert set. The first two must fail and name both
// fingerprints; the third must connect.
TEST_F(TlsTrust, ARotatedCertificateFailsTheOldPinUntilTrustNewCert) {
  server_.serve_tls({certs().self_signed.cert_pem, certs().self_signed.key_pem});
  const std::string old_pin = transport::certificate_sha256(certs().self_signed.der);
  const std::string new_fp = transport::certificate_sha256(certs().rotated.der);
  // Shows that the pin works before the rotation. This is also the single call that the server's
  // counter holds further down.
  EXPECT_EQ(call(tofu(old_pin)), "");

  server_.serve_tls({certs().rotated.cert_pem, certs().rotated.key_pem});
  // Compared in full below, because this is what a user has to act on: which origin, which pin was
  // expected, what was presented and which flag accepts the change.
  const std::string text = "TLS certificate SHA-256 pin mismatch for " + std::string(kOrigin) + ": expected " +
                           old_pin + ", server presented " + new_fp +
                           ". If the server certificate was intentionally rotated, re-authenticate with "
                           "--trust-new-cert.";
  {
    // Through the connector: the mismatch text is the error itself.
    vesk_testing::CapturedEvents events;
    auto settings = tofu(old_pin);
    auto r = connect(connector(settings));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, net::NetErrorKind::ConnectFailed);
    EXPECT_EQ(r.error().message, text);
    // The new fingerprint is recorded although the connection was refused, so a caller can still
    // show or store it.
    EXPECT_EQ(settings.observed.load(), new_fp);
    // The message equals the expected text exactly, and that text has no "gnutls: " in it. The
    // library's own report must therefore sit among the causes.
    const auto chain = lower(transport::error_chain_messages(r.error()));
    EXPECT_NE(chain.find("gnutls: "), std::string::npos) << chain;

    const auto warnings = events.warnings("vesk_client::transport");
    // One refused connection gives exactly one warning, and its fields hold the raw values, so a
    // log reader need not parse the message.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "TLS certificate pin mismatch detected");
    EXPECT_EQ(*warnings[0].field("origin"), kOrigin);
    EXPECT_EQ(*warnings[0].field("expected"), old_pin);
    EXPECT_EQ(*warnings[0].field("actual"), new_fp);
  }
  {
    // Through a channel whose calls carry a token: the call fails with the
    // full text, and no event holds the token.
    vesk_testing::CapturedEvents events;
    auto settings = tofu(old_pin);
    const std::string token = "tok-5ecret-value";
    // The interceptor adds the token to the channel's calls, so the token is in play while the
    // handshake fails and the events are written.
    rpc::AuthServiceClient auth(channel(connector(settings)).with_interceptor(
        transport::attach_request_metadata(transport::MetadataInterceptor{token, std::nullopt})));
    const vesk_core::rpc::WhoAmIRequest request;
    auto r = rt_.block_on(auth.who_am_i(request));
    ASSERT_FALSE(r.has_value());
    // The status may wrap the mismatch text in words of its own, so the text only has to be
    // contained in it.
    EXPECT_NE(r.error().message().find(text), std::string::npos) << r.error().message();
    EXPECT_EQ(settings.observed.load(), new_fp);
    // Without this the loop below could pass with nothing to inspect.
    ASSERT_FALSE(events.warnings().empty());
    // Looks at the captured events of every level, not just warnings, and at field values as well
    // as messages.
    for (const auto& e : events.events()) {
      EXPECT_EQ(e.message.find(token), std::string::npos);
      for (const auto& f : e.fields) EXPECT_EQ(f.value.find(token), std::string::npos) << f.name;
    }
    EXPECT_EQ(server_.calls(kWhoAmI), 1u);  // only the call before the rotation
  }
  {
    vesk_testing::CapturedEvents events;
    auto settings = tofu(old_pin);
    // The old pin stays set: the flag overrides the mismatch, so the caller need not clear the pin
    // first. The new fingerprint is still recorded, and no warning is written.
    settings.trust_new_cert = true;
    EXPECT_EQ(call(settings), "");
    EXPECT_EQ(settings.observed.load(), new_fp);
    EXPECT_TRUE(events.warnings().empty());
  }
}

// Hex digits may be upper or lower case, but a pin has to be the complete digest. Each pin is
// tried twice, in pins_match and in a real handshake, so the two cannot drift apart.
TEST_F(TlsTrust, PinsMatchWithoutRegardToCaseAndOnlyAtFullLength) {
  server_.serve_tls({certs().self_signed.cert_pem, certs().self_signed.key_pem});
  const std::string fp = transport::certificate_sha256(certs().self_signed.der);
  struct Case {
    std::string pin;
    bool accepted;
  };
  // The refused pins are near misses: one digit short, one digit long, and full length with a
  // different last digit. For that last one, a final 0 becomes 1 and any other digit becomes 0, so
  // it differs whatever the certificate is. A comparison of prefixes would accept the first two.
  const std::vector<Case> cases = {
      {fp, true},
      {upper(fp), true},
      {fp.substr(0, 63), false},
      {fp + "0", false},
      {fp.substr(0, 63) + (fp[63] == '0' ? "1" : "0"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport::pins_match(c.pin, fp), c.accepted) << c.pin;
    const std::string failure = call(tofu(c.pin));
    EXPECT_EQ(failure.empty(), c.accepted) << c.pin << ": " << failure;
    if (!c.accepted) {
      // The reason is checked too, so a connection that failed for some other cause does not pass
      // as a refused pin.
      EXPECT_NE(failure.find("pin mismatch"), std::string::npos) << failure;
    }
  }
  // An empty pin is no pin.
  EXPECT_EQ(call(tofu(std::string())), "");
}

// A PEM file takes precedence over both insecure_tls and the pin, which are set here on purpose to
// values that would change the outcome if they were used.
TEST_F(TlsTrust, ThePemFileIsTheOnlyTrustAndThePinIsIgnored) {
  write_file("ca.pem", certs().ca.cert_pem);
  server_.serve_tls({certs().ca_leaf.cert_pem, certs().ca_leaf.key_pem});
  auto settings = pem_file("ca.pem");
  settings.insecure_tls = true;
  // Full length but not the leaf's fingerprint, so the calls below would fail if the pin were
  // compared at all.
  settings.pinned_sha256 = std::string(64, 'a');
  EXPECT_EQ(call(settings), "");
  // The same certificate has to be valid for the IP address and for the name, since this mode
  // checks the host as well as the issuer.
  EXPECT_EQ(call(settings, "localhost"), "");
  // Stays empty even after a successful call: with a PEM file the fingerprint is not recorded.
  EXPECT_EQ(settings.observed.load(), std::nullopt);

  // A leaf the file does not vouch for fails, self-signed or expired alike.
  for (const TestCertificate* cert : {&certs().self_signed, &certs().expired}) {
    // insecure_tls is still set in these settings, so a successful call here would mean that
    // verification had fallen back to accepting any certificate.
    server_.serve_tls({cert->cert_pem, cert->key_pem});
    const std::string failure = call(settings);
    EXPECT_NE(lower(failure).find("certificate"), std::string::npos) << failure;
    EXPECT_EQ(settings.observed.load(), std::nullopt);
  }
}

// The issuer is trusted and the server is the right one, so the name is the only thing left that
// can fail the handshake.
TEST_F(TlsTrust, TheNameIsCheckedAgainstTheCertificate) {
  write_file("ca.pem", certs().ca.cert_pem);
  server_.serve_tls({certs().ca_leaf.cert_pem, certs().ca_leaf.key_pem});
  auto config_ptr = config(pem_file("ca.pem"));
  // A TCP connection to the right server, under a name its certificate
  // does not carry.
  auto r = rt_.block_on([](asio::any_io_executor ex, std::uint16_t port, std::shared_ptr<const net::TlsClientConfig> c)
                            -> runtime::Task<net::NetResult<void>> {
    // The lambda captures nothing. Its inputs are parameters, which are kept in the coroutine
    // frame and so stay valid across each co_await.
    auto tcp = co_await net::TcpStream::connect(ex, "127.0.0.1", port);
    if (!tcp) co_return std::unexpected(std::move(tcp.error()));
    auto tls = co_await net::TlsStream::handshake(std::move(*tcp), std::move(c), "vesk.example",
                                                  std::chrono::seconds(30));
    if (!tls) co_return std::unexpected(std::move(tls.error()));
    co_return net::NetResult<void>{};
  }(rt_.executor(), server_.tls_port(), config_ptr));
  ASSERT_FALSE(r.has_value());
  const auto chain = lower(transport::error_chain_messages(r.error()));
  EXPECT_NE(chain.find("handshake"), std::string::npos) << chain;
  // Separates a wrong name from an untrusted issuer, which would also fail the handshake but for
  // another reason.
  EXPECT_NE(chain.find("does not match"), std::string::npos) << chain;
}

// Three outcomes are kept apart: a file without certificates configures but trusts nobody, a
// damaged one is refused as Network, and one that cannot be opened is refused as Io.
TEST_F(TlsTrust, PemFilesWithoutUsableCertificates) {
  server_.serve_tls({certs().ca_leaf.cert_pem, certs().ca_leaf.key_pem});

  // No certificate: configures, then no handshake succeeds.
  write_file("none.pem", certs().pem_without_certificates);
  write_file("empty.pem", "");
  for (const char* name : {"none.pem", "empty.pem"}) {
    auto settings = pem_file(name);
    auto c = transport::build_tls_config(settings);
    ASSERT_TRUE(c.has_value()) << name;
    // Zero anchors also shows that the public roots are not used as a fallback when the file
    // yields nothing.
    EXPECT_EQ((*c)->trust_anchor_count(), 0u);
    const std::string failure = call(settings);
    EXPECT_NE(failure.find("TLS handshake failed"), std::string::npos) << failure;
  }

  // Base64 that decodes to something other than a certificate.
  write_file("not-der.pem", "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string name;
    std::string text;
    // The prefix tells which step refused the file: "Invalid CA cert: " for broken PEM structure,
    // "Cert add failed: " for a well-formed section whose content is no certificate. Only the
    // start is compared, as the remainder is detail.
    std::string starts;
  };
  // The unterminated file is the first half of a good one, so its END line is missing. The
  // mismatched file opens a CERTIFICATE section and closes it as a PRIVATE KEY.
  const std::vector<Case> cases = {
      {"malformed.pem", certs().malformed_pem, "Invalid CA cert: "},
      {"unterminated.pem", certs().ca.cert_pem.substr(0, certs().ca.cert_pem.size() / 2), "Invalid CA cert: "},
      {"mismatched.pem", "-----BEGIN CERTIFICATE-----\nAAEC\n-----END PRIVATE KEY-----\n", "Invalid CA cert: "},
      {"not-der.pem", "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n",
       "Cert add failed: "},
  };
  for (const auto& c : cases) {
    write_file(c.name, c.text);
    auto r = transport::build_tls_config(pem_file(c.name));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Network) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.starts)) << c.name << ": " << r.error().to_string();
  }

  // No test step writes this name, and the directory is new for each test, so opening the file
  // fails.
  auto missing = transport::build_tls_config(pem_file("missing.pem"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), vesk_core::error::CoreErrorKind::Io);
}

TEST_F(TlsTrust, PemSectionsAreReadAcrossBufferBoundariesAndOthersSkipped) {
  // Well over one read buffer: every public root, with a key section and
  // loose text between the certificates, and CRLF line ends.
  std::string text = "leading words\r\n" + certs().self_signed.key_pem;
  std::string roots(transport::public_roots_pem());
  // The search resumes at + 2 because the newline has moved one place on. In "A\nB" the match is
  // at 1; after the replacement the newline is at 2, and the next search starts at 3. Starting at
  // 2 would find the same newline again and never end.
  for (std::size_t at = roots.find('\n'); at != std::string::npos; at = roots.find('\n', at + 2)) {
    roots.replace(at, 1, "\r\n");
  }
  text += roots + certs().ca.key_pem + certs().ca.cert_pem;
  // Guards the purpose of the test: if the bundle of roots shrank, the text might fit into one
  // read and no section would cross a boundary.
  ASSERT_GT(text.size(), 64u * 1024u);
  write_file("bundle.pem", text);
  auto c = transport::build_tls_config(pem_file("bundle.pem"));
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  // The one extra anchor is the test CA at the very end, so reading must carry on through the
  // keys, the loose words and all the roots before it.
  EXPECT_EQ((*c)->trust_anchor_count(), transport::public_root_count() + 1);

  // The scanner itself, fed in pieces of every size from one byte.
  for (std::size_t piece : {1u, 7u, 64u, 8192u}) {
    transport::PemCertificateScanner scanner;
    const std::string input = certs().ca.cert_pem + certs().ca.key_pem + certs().ca_leaf.cert_pem;
    // substr shortens the last piece by itself. With a piece of one byte, every marker and every
    // line is split, so the scanner must keep its state between calls to feed.
    for (std::size_t at = 0; at < input.size(); at += piece) {
      ASSERT_TRUE(scanner.feed(std::string_view(input).substr(at, piece)).has_value());
    }
    // finish is called once, after the last piece, and hands over what was collected. The key
    // between the two certificates is skipped, and their order in the input is kept.
    auto ders = scanner.finish();
    ASSERT_TRUE(ders.has_value()) << piece;
    ASSERT_EQ(ders->size(), 2u);
    EXPECT_EQ((*ders)[0], certs().ca.der);
    EXPECT_EQ((*ders)[1], certs().ca_leaf.der);
  }
}

// With neither insecure_tls nor a PEM file set, trust comes from the public roots. The test CA is
// not among them, so its leaf must be refused.
TEST_F(TlsTrust, PublicRootsAreCompiledInAndRefuseTheTestCa) {
  // The edition of the ca-certificates bundle this was built with.
  const std::string listed = run("ls /usr/share/ca-certificates/mozilla/*.crt | wc -l");
  // wc ends its count with a newline, hence the one added here. The test needs the machine it runs
  // on to have the same bundle installed as the build used.
  EXPECT_EQ(std::to_string(transport::public_root_count()) + "\n", listed);
  TlsTrustSettings settings;
  settings.server_origin = kOrigin;
  settings.alpn = {"h2"};
  // This is the leaf's correct fingerprint, and the call still fails: in this mode a matching pin
  // does not stand in for a trusted issuer.
  settings.pinned_sha256 = transport::certificate_sha256(certs().ca_leaf.der);
  auto c = transport::build_tls_config(settings);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->trust_anchor_count(), transport::public_root_count());
  EXPECT_TRUE((*c)->standard_verification());

  server_.serve_tls({certs().ca_leaf.cert_pem, certs().ca_leaf.key_pem});
  const std::string failure = call(settings);
  EXPECT_NE(lower(failure).find("certificate"), std::string::npos) << failure;
  EXPECT_EQ(settings.observed.load(), std::nullopt);
}

TEST_F(TlsTrust, UnaryAndServerStreamingCallsRunOverTls) {
  server_.serve_tls({certs().self_signed.cert_pem, certs().self_signed.key_pem});
  vesk::rpc::v1::FileRangeChunk chunk;
  chunk.set_data("tls bytes");
  // The same chunk is sent three times, which gives the three equal strings expected at the end.
  server_.script("/vesk.rpc.v1.RepoService/GetFileRange", GrpcReply::stream(3, test_support::serialized(chunk)));

  auto settings = tofu();
  // Both clients below are built from this one channel, so the unary and the streaming call use
  // the same connection settings.
  auto ch = channel(connector(settings));
  // The scheme stays "http" although the bytes are encrypted: TLS lives in the connector, and the
  // channel's options know nothing of it.
  EXPECT_EQ(ch.options().scheme, "http");
  rpc::AuthServiceClient auth(ch);
  const vesk_core::rpc::WhoAmIRequest who;
  auto unary = rt_.block_on(auth.who_am_i(who));
  ASSERT_TRUE(unary.has_value()) << unary.error().to_string();

  rpc::RepoServiceClient repo(ch);
  // The client is taken by value, so the coroutine holds its own copy while it is suspended.
  auto read = [](rpc::RepoServiceClient c) -> runtime::Task<std::vector<std::string>> {
    const vesk_core::rpc::GetFileRangeRequest request;
    std::vector<std::string> got;
    auto s = co_await c.get_file_range(request);
    if (!s) co_return got;
    for (;;) {
      auto m = co_await s->message();
      // Two different ends: no result means the stream failed, and an empty result means it
      // finished. Either way the messages so far are returned, so a failure shows up as a list
      // that is too short.
      if (!m || !*m) co_return got;
      got.emplace_back((*m)->data.as_chars());
    }
  };
  EXPECT_EQ(rt_.block_on(read(repo)), (std::vector<std::string>(3, "tls bytes")));
  EXPECT_EQ(server_.calls(kWhoAmI), 1u);
}

// Connects that fail before a stream exists.
class TlsConnect : public TlsTrust {};

TEST_F(TlsConnect, ARefusedPortSaysConnectionRefused) {
  // Built by hand because the fixture's connector always uses the test server's port.
  transport::TcpTlsConnector c{"127.0.0.1", config(tofu()), test_support::refused_port()};
  auto r = connect(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, net::NetErrorKind::ConnectFailed);
  // Searched in the whole chain, since the system's reason may be in a cause and not in the
  // message.
  EXPECT_NE(lower(transport::error_chain_messages(r.error())).find("connection refused"), std::string::npos)
      << r.error().message;

  rpc::AuthServiceClient auth(channel(c));
  const vesk_core::rpc::WhoAmIRequest request;
  auto call_result = rt_.block_on(auth.who_am_i(request));
  ASSERT_FALSE(call_result.has_value());
  // The same reason must survive the way through a channel, where the caller sees only the status
  // message.
  EXPECT_NE(lower(call_result.error().message()).find("connection refused"), std::string::npos);
}

// Each block shortens one limit and leaves the other at its default. The exact message then proves
// which of the two waits ran out.
TEST_F(TlsConnect, BothWaitsHaveTheirOwnLimits) {
  {
    // The TCP connection succeeds here but the peer never answers, so the handshake is what waits.
    RawListener silent(RawListener::Mode::Silent);
    transport::TcpTlsConnector c{"127.0.0.1", config(tofu()), silent.port()};
    c.limits.handshake = std::chrono::milliseconds(200);
    auto r = connect(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, net::NetErrorKind::Timeout);
    EXPECT_EQ(r.error().message, "TLS handshake timed out");
  }
  {
    // With the backlog full, the TCP connection itself does not complete and the handshake is
    // never reached.
    RawListener full(RawListener::Mode::FullBacklog);
    transport::TcpTlsConnector c{"127.0.0.1", config(tofu()), full.port()};
    c.limits.tcp_connect = std::chrono::milliseconds(200);
    auto r = connect(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, net::NetErrorKind::Timeout);
    EXPECT_EQ(r.error().message, "Timed out connecting to 127.0.0.1:" + std::to_string(full.port()));
  }
}

TEST_F(TlsConnect, WaitsBlockNoThread) {
  // The fixture's runtime has two threads, and a spare one could run the second task even if the
  // first were blocked. With a single thread, a blocking wait becomes visible.
  runtime::Runtime one(1);
  const auto trivial = []() -> runtime::Task<int> { co_return 7; };
  {
    // The handshake wait: the listener accepted, the client waits for an
    // answer, and another task still runs on the only thread.
    RawListener silent(RawListener::Mode::Silent);
    transport::TcpTlsConnector c{"127.0.0.1", config(tofu()), silent.port()};
    // Long enough that the limit plays no part; the wait is ended by drop_connections below.
    c.limits.handshake = std::chrono::seconds(60);
    auto pending = one.spawn(c.tls_connect(one.executor()));
    // Makes sure the connection exists before the second task is queued, so the client has really
    // moved on to the handshake.
    ASSERT_TRUE(silent.wait_accepted(1));
    EXPECT_EQ(one.spawn(trivial()).get(), 7);
    // A wait of zero seconds only asks for the state. If the handshake had blocked the thread, the
    // second task could have run only after it ended, and this would report ready instead of
    // timeout.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    silent.drop_connections();
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(lower(transport::error_chain_messages(r.error())).find("handshake"), std::string::npos);
  }
  {
    // The TCP connect wait.
    RawListener full(RawListener::Mode::FullBacklog);
    transport::TcpTlsConnector c{"127.0.0.1", config(tofu()), full.port()};
    // Here the limit is what ends the wait, as nothing frees the backlog.
    c.limits.tcp_connect = std::chrono::milliseconds(500);
    auto pending = one.spawn(c.tls_connect(one.executor()));
    EXPECT_EQ(one.spawn(trivial()).get(), 7);
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, net::NetErrorKind::Timeout);
  }
}

// Wrong bytes and an early hang-up both count as a failed connection, not as a timeout, and the
// library's reason stays in the chain.
TEST_F(TlsConnect, GarbageOrAHangUpDuringTheHandshakeFailsIt) {
  for (auto mode : {RawListener::Mode::Garbage, RawListener::Mode::CloseAfterRead}) {
    RawListener listener(mode);
    transport::TcpTlsConnector c{"127.0.0.1", config(tofu()), listener.port()};
    auto r = connect(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, net::NetErrorKind::ConnectFailed);
    const auto chain = lower(transport::error_chain_messages(r.error()));
    EXPECT_NE(chain.find("handshake"), std::string::npos) << chain;
    EXPECT_NE(chain.find("gnutls: "), std::string::npos) << chain;
  }
}

// The name is checked before anything is dialled. Had the connector tried to connect first, the
// error would be about resolving the host or about the refused port, and not about the server
// name.
TEST_F(TlsConnect, AHostThatIsNoServerNameFailsBeforeConnecting) {
  transport::TcpTlsConnector c{"bad host!", config(tofu()), test_support::refused_port()};
  auto r = connect(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, net::NetErrorKind::ConnectFailed);
  EXPECT_NE(r.error().message.find("invalid TLS server name"), std::string::npos);
}

TEST(TlsServerName, NamesAndAddresses) {
  using K = net::ServerNameKind;
  struct Case {
    std::string host;
    std::optional<K> kind;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", K::Ip},
      {"::1", K::Ip},
      {"2001:db8::7", K::Ip},
      {"localhost", K::Dns},
      {"vesk.example.", K::Dns},
      {"my_host-1.Example.COM", K::Dns},
      {std::string(63, 'a') + ".example", K::Dns},
      {std::string(64, 'a') + ".example", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"a..b", std::nullopt},
      {"-lead.example", std::nullopt},
      {"trail-.example", std::nullopt},
      {"bad host", std::nullopt},
      {"[::1]", std::nullopt},
      {"1.2.3.999", std::nullopt},
      {"b\xc3\xbcro.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::server_name_kind(c.host), c.kind) << c.host;
}

// Calls the verifier directly, without a handshake. Before any certificate is presented the
// observed value prints as None.
TEST(TofuVerifier, DescribesItsFieldsInOrder) {
  transport::TofuPinnedCertVerifier v{kOrigin, std::string(64, 'b'), {}};
  EXPECT_EQ(v.describe(), "TofuPinnedCertVerifier { server_origin: \"https://Vesk.Example:7443/\", expected_sha256: "
                          "Some(\"" + std::string(64, 'b') + "\"), observed_sha256: None }");
  // The pin is 64 times "b", so the certificate is refused, yet its fingerprint is recorded. The
  // rotation test relies on this when it reads the new fingerprint after a failed connection.
  EXPECT_FALSE(v.verify_server_cert(certs().self_signed.der).has_value());
  EXPECT_EQ(v.observed_sha256.load(), transport::certificate_sha256(certs().self_signed.der));
}

}  // namespace transport_tls_test
