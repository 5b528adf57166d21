#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/ed25519_signer.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace updater_signature_test {

namespace up = vesk_client::updater;
using vesk_core::error::CoreErrorKind;

std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::string bytes;
  EXPECT_FALSE(up::decode_hex(hex, bytes).has_value());
  return {bytes.begin(), bytes.end()};
}

using vesk_client::test_support::TestSigner;

const std::string kDigestUpper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(UpdaterSignature, SignedMessageBytes) {
  EXPECT_EQ(up::kReleaseSignaturePrefix.back(), '\n');
  EXPECT_EQ(up::release_signed_message("v1.2.3", kDigestUpper + " ", 1048576),
            std::string(up::kReleaseSignaturePrefix) + "1.2.3\n" + lower(kDigestUpper) + "\n1048576");
  EXPECT_EQ(up::release_signed_message(" VV2.0.0 ", "ab", 0), std::string(up::kReleaseSignaturePrefix) + "2.0.0\nab\n0");
}

TEST(UpdaterSignature, VerifiesOnlyTheCanonicalMessage) {
  const TestSigner signer;
  const std::string good = signer.sign_hex(up::release_signed_message("1.2.3", lower(kDigestUpper), 1048576));
  // The version and digest are normalised before verifying.
  EXPECT_TRUE(up::verify_release_signature(signer.key(), "v1.2.3", kDigestUpper, 1048576, good).has_value());
  EXPECT_TRUE(up::verify_release_signature(signer.key(), "1.2.3", lower(kDigestUpper), 1048576, " " + good + " ")
                  .has_value());

  const std::string prefix(up::kReleaseSignaturePrefix);
  const std::vector<std::pair<const char*, std::string>> forged = {
      {"upper-case digest", signer.sign_hex(prefix + "1.2.3\n" + kDigestUpper + "\n1048576")},
      {"version with its v", signer.sign_hex(prefix + "v1.2.3\n" + lower(kDigestUpper) + "\n1048576")},
      {"other size", signer.sign_hex(prefix + "1.2.3\n" + lower(kDigestUpper) + "\n1048577")},
  };
  for (const auto& [name, sig] : forged) {
    SCOPED_TRACE(name);
    auto r = up::verify_release_signature(signer.key(), "v1.2.3", kDigestUpper, 1048576, sig);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), vesk_core::error::CoreError::integrity_mismatch("valid Ed25519 release signature",
                                                                  "signature verification failed"));
  }
  // Another key does not verify the good signature.
  const TestSigner other;
  EXPECT_EQ(up::verify_release_signature(other.key(), "1.2.3", kDigestUpper, 1048576, good).error().kind(),
            CoreErrorKind::IntegrityMismatch);
}

TEST(UpdaterSignature, SignatureTextErrors) {
  const TestSigner signer;
  const std::string sig = signer.sign_hex("x");
  struct Row {
    std::string signature;
    std::string message_prefix;
  };
  const std::vector<Row> rows = {
      {sig.substr(0, 126), "Ed25519 update signature must be 64 bytes (128 hex chars)"},
      {sig + "00", "Ed25519 update signature must be 64 bytes (128 hex chars)"},
      {sig.substr(0, 127), "Malformed hex Ed25519 update signature: "},
      {"zz" + sig.substr(2), "Malformed hex Ed25519 update signature: "},
  };
  for (const Row& row : rows) {
    auto r = up::verify_release_signature(signer.key(), "1", kDigestUpper, 1, row.signature);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument);
    EXPECT_TRUE(std::string(r.error().message()).starts_with(row.message_prefix)) << r.error().message();
  }
  up::Ed25519PublicKey y2{};
  y2[0] = 2;
  auto r = up::verify_release_signature(y2, "1", kDigestUpper, 1, sig);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(std::string(r.error().message()).starts_with("Invalid Ed25519 update public key: "));
}

TEST(UpdaterSignature, Rfc8032FirstVector) {
  const auto key = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto sig = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
      "5141438e7a100b");
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(sig.size(), 64u);
  const std::span<const std::uint8_t, 32> k(key.data(), 32);
  EXPECT_TRUE(up::verify_ed25519(k, {}, std::span<const std::uint8_t, 64>(sig.data(), 64)).has_value());
  std::vector<std::uint8_t> bad = sig;
  bad[0] ^= 1;
  EXPECT_EQ(up::verify_ed25519(k, {}, std::span<const std::uint8_t, 64>(bad.data(), 64)).error().kind(),
            CoreErrorKind::IntegrityMismatch);
}

TEST(UpdaterSignature, PinnedKeyFromTheEnvironment) {
  const TestSigner signer;
  std::string upper = signer.key_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string y2(64, '0');
  y2[1] = '2';
  const std::string y_is_p = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
  const std::string y_above_p = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
  const std::string identity = "01" + std::string(62, '0');
  const std::string negative_zero = "01" + std::string(60, '0') + "80";
  std::string non_hex = signer.key_hex();
  non_hex[10] = 'g';

  struct Row {
    const char* name;
    std::optional<std::string> value;
    bool key;
    bool set;
  };
  const std::vector<Row> rows = {
      {"unset", std::nullopt, false, false},
      {"blank", "   ", false, false},
      {"upper case with a trailing space", upper + " ", true, true},
      {"63 digits", signer.key_hex().substr(0, 63), false, true},
      {"65 digits", signer.key_hex() + "0", false, true},
      {"a non-hex digit", non_hex, false, true},
      {"y = 2 is not on the curve", y2, false, true},
      {"y = p", y_is_p, false, true},
      {"y above p", y_above_p, false, true},
      {"the identity point", identity, true, true},
      {"x = 0 with the sign bit", negative_zero, false, true},
      {"not Unicode", std::string("\xff") + signer.key_hex().substr(1), false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    oslayer::env::VariableMap vars;
    if (row.value) vars["VESK_UPDATE_PUBKEY_HEX"] = *row.value;
    oslayer::env::ScopedVariables env(vars);
    const auto key = up::update_public_key();
    EXPECT_EQ(key.has_value(), row.key);
    const auto reading = up::read_pinned_update_key();
    EXPECT_EQ(reading.set, row.set);
    EXPECT_EQ(reading.key, key);
  }
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_UPDATE_PUBKEY_HEX", upper + " "}});
  EXPECT_EQ(up::update_public_key(), signer.key());
}

std::string sha256sum_of(const std::filesystem::path& path) {
  const std::string cmd = "sha256sum '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

TEST(UpdaterSignature, FileDigestMatchesSha256sum) {
  vesk_testing::TempDir dir("vesk-sha");
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262144}, std::size_t{262145},
                                 std::size_t{3 * 262144 + 7}}) {
    SCOPED_TRACE(size);
    const auto path = dir / ("f" + std::to_string(size));
    {
      std::ofstream out(path, std::ios::binary);
      for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + size) & 0xff));
    }
    auto digest = up::sha256_file_hex(path);
    ASSERT_TRUE(digest.has_value()) << digest.error().to_string();
    EXPECT_EQ(digest->size, size);
    EXPECT_EQ(digest->sha256_hex, sha256sum_of(path));
  }
  auto missing = up::sha256_file_hex(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::Io);
}

}  // namespace updater_signature_test
