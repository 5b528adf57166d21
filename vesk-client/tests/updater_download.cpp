#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "support/ed25519_signer.hpp"
#include "support/http_test_server.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/download.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace updater_download_test {

namespace up = vesk_client::updater;
using vesk_client::runtime::Runtime;
using vesk_client::test_support::HttpTestServer;
using vesk_client::test_support::TestSigner;
using vesk_core::error::CoreErrorKind;

std::string sha256_hex(std::string_view data) {
  up::Sha256 h;
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return h.finish_hex();
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Report {
  std::string stage;
  std::uint64_t received;
  std::uint64_t total;
  int percent;
  friend bool operator==(const Report&, const Report&) = default;
};

class UpdaterDownload : public ::testing::Test {
 protected:
  UpdaterDownload() {
    body_ = std::string(1000, '\0');
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
    server_.paced("/paced", 500, 2, std::chrono::milliseconds(100), true,
                  [this](std::uint64_t i) { return body_[i]; });
    // The second half leaves only once the first has been reported, so the
    // two pieces never reach the client as one.
    server_.route("/two-pieces", [this](const auto&, auto& w) {
      w.head(200, 1000);
      w.write(std::string_view(body_).substr(0, 500));
      for (int i = 0; i < 4000 && !half_seen_.load(); ++i) w.pause(std::chrono::milliseconds(5));
      w.write(std::string_view(body_).substr(500));
    });
    server_.paced("/no-length", 400, 3, std::chrono::milliseconds(150), false,
                  [](std::uint64_t i) { return static_cast<char>(i & 0xff); });
    server_.respond("/msi", 200, body_);
    server_.respond("/missing", 404, "no");
  }

  vesk_core::CoreResult<std::filesystem::path> download(std::string version, std::string url,
                                                        std::optional<std::string> sha,
                                                        std::optional<std::string> signature = std::nullopt,
                                                        std::optional<std::string> key = std::nullopt,
                                                        std::optional<std::uint64_t> size = std::nullopt) {
    oslayer::env::VariableMap vars{{"VESK_CONFIG_DIR", dir_.path().string()}};
    if (key) vars["VESK_UPDATE_PUBKEY_HEX"] = *key;
    oslayer::env::ScopedVariables env(vars);
    reports_.clear();
    return rt_.block_on(up::download_update(std::move(version), std::move(url), std::move(sha), std::move(signature),
                                            [this](const up::DownloadProgress& p) {
                                              reports_.push_back(
                                                  Report{std::string(p.stage), p.received, p.total, p.percent});
                                              if (p.received == 500) half_seen_ = true;
                                            },
                                            size));
  }
  std::filesystem::path updates() const { return dir_ / "updates"; }
  std::vector<std::string> update_files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(updates())) return names;
    for (const auto& e : std::filesystem::directory_iterator(updates())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string signature_for(const TestSigner& signer, std::string_view version, std::string_view data) const {
    return signer.sign_hex(up::release_signed_message(version, sha256_hex(data), data.size()));
  }

  vesk_testing::TempDir dir_{"vesk-update-download"};
  Runtime rt_{2};
  std::string body_;
  std::vector<Report> reports_;
  std::atomic<bool> half_seen_{false};
  HttpTestServer server_;  // first to go: its handlers use the members above
};

TEST_F(UpdaterDownload, ProgressWithAndWithoutALength) {
  auto path = download("1.2.3", server_.url("/two-pieces"), "  " + upper(sha256_hex(body_)) + " ");
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, updates() / "Vesk-1.2.3-x64.msi");
  EXPECT_EQ(reports_, (std::vector<Report>{{"downloading", 0, 1000, 0},
                                          {"downloading", 500, 1000, 47},
                                          {"downloading", 1000, 1000, 95},
                                          {"verifying", 1000, 1000, 97},
                                          {"verified", 1000, 1000, 100}}));
  EXPECT_EQ(update_files(), (std::vector<std::string>{"Vesk-1.2.3-x64.msi", "Vesk-1.2.3-x64.msi.part.lock"}));

  std::string unsized;
  for (std::uint64_t i = 0; i < 1200; ++i) unsized.push_back(static_cast<char>(i & 0xff));
  auto second = download("2.0.0", server_.url("/no-length"), sha256_hex(unsized));
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  ASSERT_GE(reports_.size(), 4u);
  EXPECT_EQ(reports_.front(), (Report{"downloading", 0, 0, 0}));
  for (std::size_t i = 1; i + 2 < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].stage, "downloading");
    EXPECT_EQ(reports_[i].percent, 50);
  }
  EXPECT_EQ(reports_[reports_.size() - 2], (Report{"verifying", 1200, 0, 97}));
  EXPECT_EQ(reports_.back(), (Report{"verified", 1200, 0, 100}));

  EXPECT_EQ(up::download_percent(1, 3), 31);
  EXPECT_EQ(up::download_percent(UINT64_MAX, UINT64_MAX), 1);  // the product saturates, then divides
  EXPECT_EQ(up::download_percent(2000, 1000), 95);
}

TEST_F(UpdaterDownload, RefusedBeforeAnyRequestOrWrite) {
  const TestSigner signer;
  const std::string sha = sha256_hex(body_);
  std::string with_g = sha;
  with_g[5] = 'g';
  std::string y2(64, '0');
  y2[1] = '2';
  struct Row {
    const char* name;
    std::string url;
    std::optional<std::string> sha;
    std::optional<std::string> signature;
    std::optional<std::string> key;
    CoreErrorKind kind;
    std::string message;
  };
  const std::string no_sha = "Refusing update download without a valid 64-hex SHA-256 checksum";
  const std::string unusable_key =
      "Refusing update download: VESK_UPDATE_PUBKEY_HEX is set but is not a valid Ed25519 public key";
  const std::string unsigned_text =
      "Refusing update download: pinned Ed25519 release public key is configured, but release feed has no "
      "signature_ed25519";
  const std::vector<Row> rows = {
      {"63 digits", server_.url("/msi"), sha.substr(0, 63), std::nullopt, std::nullopt,
       CoreErrorKind::InvalidArgument, no_sha},
      {"a g", server_.url("/msi"), with_g, std::nullopt, std::nullopt, CoreErrorKind::InvalidArgument, no_sha},
      {"no digest", server_.url("/msi"), std::nullopt, std::nullopt, std::nullopt, CoreErrorKind::InvalidArgument,
       no_sha},
      {"key without signature", server_.url("/msi"), sha, "  ", signer.key_hex(), CoreErrorKind::InvalidArgument,
       unsigned_text},
      {"key of 63 digits", server_.url("/msi"), sha, "00", signer.key_hex().substr(1), CoreErrorKind::InvalidArgument,
       unusable_key},
      {"key off the curve", server_.url("/msi"), sha, std::nullopt, y2, CoreErrorKind::InvalidArgument, unusable_key},
      {"plain http elsewhere", "http://127.0.0.2:" + std::to_string(server_.port()) + "/msi", sha, std::nullopt,
       std::nullopt, CoreErrorKind::AccessDenied, "Refusing insecure non-HTTPS update URL: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = download("1.0.0", row.url, row.sha, row.signature, row.key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), row.kind);
    EXPECT_TRUE(std::string(r.error().message()).starts_with(row.message)) << r.error().message();
    EXPECT_TRUE(reports_.empty());
  }
  EXPECT_EQ(server_.total(), 0u);
  EXPECT_FALSE(std::filesystem::exists(updates()));

  // A blank key counts as none: the unsigned entry downloads.
  auto blank_key = download("1.0.0", server_.url("/msi"), sha, std::nullopt, "   ");
  ASSERT_TRUE(blank_key.has_value()) << blank_key.error().to_string();
  EXPECT_EQ(server_.count("/msi"), 1u);
}

TEST_F(UpdaterDownload, SignedReleases) {
  const TestSigner signer;
  const std::string sha = sha256_hex(body_);
  auto ok = download("v3.0.0", server_.url("/msi"), sha, " " + upper(signature_for(signer, "3.0.0", body_)) + " ",
                     signer.key_hex());
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->filename(), "Vesk-v3.0.0-x64.msi");

  // Signed over another size: the download is verified, then refused.
  const std::string wrong = signer.sign_hex(up::release_signed_message("3.1.0", sha, body_.size() + 1));
  auto refused = download("3.1.0", server_.url("/msi"), sha, wrong, signer.key_hex());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), CoreErrorKind::IntegrityMismatch);
  EXPECT_EQ(update_files(), (std::vector<std::string>{"Vesk-3.1.0-x64.msi.part.lock", "Vesk-v3.0.0-x64.msi",
                                                      "Vesk-v3.0.0-x64.msi.part.lock"}));
}

TEST_F(UpdaterDownload, FailuresLeaveNoPartialFile) {
  // A body with another digest.
  const std::string other(64, 'e');
  auto mismatch = download("1.0.0", server_.url("/msi"), other);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), vesk_core::error::CoreError::integrity_mismatch(other, sha256_hex(body_)));

  // The final move fails.
  {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(2).on_path("Vesk-1.0.1-x64.msi"));
    auto moved = download("1.0.1", server_.url("/msi"), sha256_hex(body_));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().kind(), CoreErrorKind::Io);
    EXPECT_TRUE(moved.error().to_string().find("atomic replace") != std::string::npos) << moved.error().to_string();
  }
  EXPECT_EQ(update_files(),
            (std::vector<std::string>{"Vesk-1.0.0-x64.msi.part.lock", "Vesk-1.0.1-x64.msi.part.lock"}));

  auto status = download("1.0.2", server_.url("/missing"), sha256_hex(body_));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), vesk_core::error::CoreError::network("Update download returned HTTP 404"));
  auto unreachable = download("1.0.2", "http://127.0.0.1:1/msi", sha256_hex(body_));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(std::string(unreachable.error().message()).starts_with("Failed downloading update: "));

  // A body cut short: the partial file stays for the next attempt to truncate.
  server_.route("/cut", [this](const auto&, auto& w) {
    w.head(200, 1000);
    w.write(std::string_view(body_).substr(0, 500));
  });
  auto cut = download("1.0.3", server_.url("/cut"), sha256_hex(body_));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), CoreErrorKind::Network);
  EXPECT_TRUE(std::string(cut.error().message()).starts_with("Stream read error: ")) << cut.error().to_string();
  EXPECT_EQ(std::filesystem::file_size(updates() / "Vesk-1.0.3-x64.msi.part"), 500u);
  EXPECT_FALSE(std::filesystem::exists(updates() / "Vesk-1.0.3-x64.msi"));
}

// A body may not run past the size the update check carried, its
// Content-Length or the backstop: the chunk that passes the smallest of them
// ends the download with the partial file gone. A feed without a size (0)
// announced nothing, so an honest body then downloads, bounded by its
// Content-Length or else the backstop.
TEST_F(UpdaterDownload, BodyIsBoundedByWhatWasAnnouncedElseTheBackstop) {
  server_.route("/endless", [](const auto&, auto& w) {
    w.head(200, std::nullopt);
    const std::string piece(4096, 'e');
    for (int i = 0; i < 4096 && w.write(piece); ++i) {
    }
  });
  std::string unsized;
  for (std::uint64_t i = 0; i < 1200; ++i) unsized.push_back(static_cast<char>(i & 0xff));
  up::set_installer_backstop(64 * 1024);
  struct Case {
    const char* name;
    const char* route;
    std::optional<std::uint64_t> carried;
    std::string sha;
    const char* bound;  // nullptr: downloads
  };
  const Case cases[] = {
      {"past the carried size", "/endless", 1000, std::string(64, 'a'), "1000 bytes"},
      {"endless without a size", "/endless", std::nullopt, std::string(64, 'a'), "65536 bytes"},
      {"endless, the feed's size 0", "/endless", 0, std::string(64, 'a'), "65536 bytes"},
      {"within the carried size", "/msi", body_.size(), sha256_hex(body_), nullptr},
      {"the feed's size 0, with a length", "/msi", 0, sha256_hex(body_), nullptr},
      {"the feed's size 0, without a length", "/no-length", 0, sha256_hex(unsized), nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string version = fmt::format("5.0.{}", n++);
    auto got = download(version, server_.url(c.route), c.sha, std::nullopt, std::nullopt, c.carried);
    const auto installer = updates() / fmt::format("Vesk-{}-x64.msi", version);
    if (c.bound == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, installer);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    ASSERT_EQ(got.error().kind(), CoreErrorKind::IntegrityMismatch) << got.error().to_string();
    const auto* mismatch = got.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->expected, c.bound);
    EXPECT_FALSE(std::filesystem::exists(installer.string() + ".part"));
    EXPECT_FALSE(std::filesystem::exists(installer));
  }
  up::set_installer_backstop(std::nullopt);
}

TEST_F(UpdaterDownload, VerifiedInstallerIsReused) {
  std::filesystem::create_directories(updates());
  std::ofstream(updates() / "Vesk-1.2.3beta1-x64.msi", std::ios::binary) << body_;
  EXPECT_EQ(up::installer_file_version("1.2.3 beta/1"), "1.2.3beta1");

  auto reused = download("1.2.3 beta/1", server_.url("/msi"), sha256_hex(body_));
  ASSERT_TRUE(reused.has_value()) << reused.error().to_string();
  EXPECT_EQ(reused->filename(), "Vesk-1.2.3beta1-x64.msi");
  EXPECT_EQ(reports_, (std::vector<Report>{{"verified", 1000, 1000, 100}}));
  EXPECT_EQ(server_.total(), 0u);

  // With a pinned key the file is reused only when the signature covers it.
  const TestSigner signer;
  auto signed_reuse = download("1.2.3 beta/1", server_.url("/msi"), sha256_hex(body_),
                               signature_for(signer, "1.2.3 beta/1", body_), signer.key_hex());
  ASSERT_TRUE(signed_reuse.has_value());
  EXPECT_EQ(server_.total(), 0u);

  // Another file under the name is downloaded over.
  std::ofstream(updates() / "Vesk-1.2.3beta1-x64.msi", std::ios::binary) << "stale";
  auto fresh = download("1.2.3 beta/1", server_.url("/msi"), sha256_hex(body_));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(server_.count("/msi"), 1u);
  EXPECT_EQ(reports_.back(), (Report{"verified", 1000, 1000, 100}));
  EXPECT_EQ(up::sha256_file_hex(*fresh)->sha256_hex, sha256_hex(body_));
}

TEST_F(UpdaterDownload, OneDownloadOfAVersionAtATime) {
  up::set_download_lock_poll(std::chrono::milliseconds(5));
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_CONFIG_DIR", dir_.path().string()}});
  const std::string sha = sha256_hex(body_);
  auto first = rt_.spawn(up::download_update("4.0.0", server_.url("/paced"), sha, std::nullopt, nullptr));
  auto second = rt_.spawn(up::download_update("4.0.0", server_.url("/paced"), sha, std::nullopt, nullptr));
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(server_.count("/paced"), 1u);
  up::set_download_lock_poll(std::chrono::milliseconds(25));
}

TEST_F(UpdaterDownload, LargeBodyStreamsInBoundedMemory) {
  constexpr std::size_t kPiece = 256 * 1024;
  constexpr std::size_t kPieces = 256;  // 64 MiB
  server_.route("/large", [](const auto&, auto& w) {
    const std::string piece(kPiece, 'z');
    w.head(200, std::uint64_t{kPiece} * kPieces);
    for (std::size_t i = 0; i < kPieces; ++i) {
      if (!w.write(piece)) return;
      if (i % 64 == 63) w.pause(std::chrono::milliseconds(5));
    }
  });
  up::Sha256 expected;
  const std::string piece(kPiece, 'z');
  for (std::size_t i = 0; i < kPieces; ++i) {
    expected.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  }
  const std::string sha = expected.finish_hex();

  vesk_testing::allocations::reset_largest();
  auto path = download("5.0.0", server_.url("/large"), sha);
  const std::size_t largest = vesk_testing::allocations::largest();
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_LT(largest, std::size_t{1} << 20);
  EXPECT_EQ(reports_.back(), (Report{"verified", kPiece * kPieces, kPiece * kPieces, 100}));
  EXPECT_EQ(std::filesystem::file_size(*path), kPiece * kPieces);
}

}  // namespace updater_download_test
