#pragma once
// What a GnuTLS client session needs from a TlsClientConfig, shared by the
// TLS-over-TCP stream and the QUIC connection: the credentials, the server
// name, the ALPN list and the certificate verification.

#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "vesk-client/net/tls_stream.hpp"

namespace vesk_client::net {

struct TlsClientConfig::Credentials {
  gnutls_certificate_credentials_t handle = nullptr;
  Credentials() {
    if (gnutls_certificate_allocate_credentials(&handle) != GNUTLS_E_SUCCESS) handle = nullptr;
  }
  ~Credentials() {
    if (handle) gnutls_certificate_free_credentials(handle);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
};

}  // namespace vesk_client::net

namespace vesk_client::net::detail {

// The caller's leaf check and why it rejected, for one session.
struct CertificateCheckState {
  const CertificateCheck* check = nullptr;
  std::string error;
};

// The body of a GnuTLS verify function: anything but a single accepted
// X.509 leaf fails the handshake.
int run_certificate_check(gnutls_session_t session, CertificateCheckState& state);

// Installs the configuration on a fresh client session: credentials, SNI for
// DNS names, ALPN and either the standard verification against `host` or the
// configuration's leaf check through `verify` (which finds `state` from the
// session and calls run_certificate_check). Returns a GnuTLS code.
int configure_client_session(gnutls_session_t session, const TlsClientConfig& config, const std::string& host,
                             CertificateCheckState& state, gnutls_certificate_verify_function* verify);

// "gnutls: " and the library's text of the code.
std::string gnutls_text(int rc);

// The texts under a failed handshake: the code's, then the verification
// status when the chain or name check failed.
std::vector<std::string> handshake_causes(gnutls_session_t session, int rc);

}  // namespace vesk_client::net::detail
