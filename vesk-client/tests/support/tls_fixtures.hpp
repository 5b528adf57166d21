#pragma once
// TLS test fixtures: certificates made with GnuTLS at test setup (ECDSA
// P-256, so making them is cheap), and loopback listeners that misbehave
// during a TLS handshake.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk_client::test_support {

struct TestCertificate {
  std::string cert_pem;  // the certificate alone
  std::string key_pem;   // its private key (PKCS #8)
  std::vector<std::uint8_t> der;
};

struct TestCertificates {
  TestCertificate self_signed;  // SAN localhost and 127.0.0.1
  TestCertificate rotated;      // another self-signed leaf, for a certificate change
  TestCertificate ca;           // a CA
  TestCertificate ca_leaf;      // issued by `ca`, SAN 127.0.0.1 and localhost
  TestCertificate expired;      // self-signed, expired a year ago
  std::string pem_without_certificates;  // only a private key section
  std::string malformed_pem;             // a CERTIFICATE section that is not base64

  // Made once per test program.
  static const TestCertificates& get();
};

// A TCP listener on 127.0.0.1 that misbehaves towards whoever connects.
class RawListener {
 public:
  enum class Mode {
    Silent,          // accepts and never speaks
    Garbage,         // answers the first bytes it reads with garbage
    CloseAfterRead,  // reads the first bytes, then closes
    FullBacklog,     // never accepts; its queue is kept full, so a connect hangs
  };
  explicit RawListener(Mode mode);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  std::uint16_t port() const;
  // Waits (up to a generous limit) until `count` connections were accepted.
  bool wait_accepted(std::size_t count) const;
  // Closes every accepted connection.
  void drop_connections();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port that nothing listens on (it was bound, then released).
std::uint16_t refused_port();

}  // namespace vesk_client::test_support
