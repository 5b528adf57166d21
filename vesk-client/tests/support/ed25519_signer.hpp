/*
 * Generates a key pair on construction, keeps the raw public half for checking signatures, and
 * signs messages with the private half, which the GnuTLS handle holds until destruction.
 */
#pragma once
// A fresh Ed25519 key pair made with GnuTLS, for signing test releases.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include "vesk-client/updater/signature.hpp"

namespace vesk_client::test_support {

class TestSigner {
 public:
  TestSigner() {
    gnutls_privkey_init(&priv_);
    EXPECT_EQ(gnutls_privkey_generate(priv_, GNUTLS_PK_EDDSA_ED25519, 256, 0), 0);
    gnutls_pubkey_t pub;
    gnutls_pubkey_init(&pub);
    EXPECT_EQ(gnutls_pubkey_import_privkey(pub, priv_, 0, 0), 0);
    gnutls_ecc_curve_t curve;
    gnutls_datum_t x{};
    // An Ed25519 key has no separate y, so null is passed for it; x gets the whole key in its
    // native form, in memory the caller must free.
    EXPECT_EQ(gnutls_pubkey_export_ecc_raw(pub, &curve, &x, nullptr), 0);
    EXPECT_EQ(x.size, 32u);
    std::copy(x.data, x.data + 32, key_.begin());
    gnutls_free(x.data);
    gnutls_pubkey_deinit(pub);
  }
  ~TestSigner() { gnutls_privkey_deinit(priv_); }
  // A copy would share the raw handle, and both destructors would release it.
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  const updater::Ed25519PublicKey& key() const { return key_; }
  std::string key_hex() const { return updater::to_hex(key_); }

  std::string sign_hex(std::string_view message) const {
    // The datum's pointer is non-const, hence the cast; it borrows the message's bytes for the
    // call.
    gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
                        static_cast<unsigned>(message.size())};
    gnutls_datum_t sig{};
    EXPECT_EQ(gnutls_privkey_sign_data2(priv_, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &sig), 0);
    std::string out = updater::to_hex(std::span<const std::uint8_t>(sig.data, sig.size));
    gnutls_free(sig.data);
    return out;
  }

 private:
  gnutls_privkey_t priv_ = nullptr;
  updater::Ed25519PublicKey key_{};
};

}  // namespace vesk_client::test_support
