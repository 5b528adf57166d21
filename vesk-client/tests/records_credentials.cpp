/*
 * Checks how logins are saved to, loaded from and cleared out of credentials.json, first through
 * the records functions with an explicit folder and protection, then through the transport forms
 * that find both themselves. A save is looked at from two sides: the raw file or its parsed record
 * shows the protected token, and load_credentials shows the plain one. Tests share no files, since
 * the fixture makes a temporary folder per test, but they do change process-wide environment
 * variables and must unset them before they end.
 */
#include "vesk-client/records/credentials.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/clock.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::records {
namespace records_credentials_test {

using vesk_core::error::CoreErrorKind;
using vesk_core::CoreResult;

// A reversible stand-in: "dpapi:" + hex of the bytes xor 0x5A. A protected
// text that is not valid hex plays a blob of another user.
TokenProtection fake_protection() {
  return TokenProtection{
      [](std::string_view t) -> CoreResult<std::string> {
        // Text that already carries the prefix is passed through, so protecting twice does not
        // nest. An empty token stays empty and gets no prefix.
        if (t.empty() || t.starts_with("dpapi:")) return std::string(t);
        std::string out = "dpapi:";
        // Two hex digits per byte: "t1" is 0x74 0x31, which xor 0x5A gives 0x2e 0x6b, so the
        // result is "dpapi:2e6b". The loop variable is unsigned because a negative char would not
        // format as two digits.
        for (unsigned char c : t) out += fmt::format("{:02x}", c ^ 0x5A);
        return out;
      },
      [](std::string_view s) -> std::string {
        // A token without the prefix comes back unchanged, which is how a plain legacy entry can
        // still be read.
        if (!s.starts_with("dpapi:")) return std::string(s);
        s.remove_prefix(6);
        std::string out;
        if (s.size() % 2) return {};
        for (std::size_t i = 0; i < s.size(); i += 2) {
          unsigned v = 0;
          // "dpapi:zz" has an even number of digits and so passes the length check; it fails here
          // because sscanf converts nothing. The empty result stands for a token that cannot be
          // read.
          if (std::sscanf(std::string(s.substr(i, 2)).c_str(), "%2x", &v) != 1) return {};
          out.push_back(static_cast<char>(v ^ 0x5A));
        }
        return out;
      }};
}

// Leaves cert_pem_path, insecure_tls and server_org at their defaults. Two calls with the same
// arguments give equal records, so a test can save one and compare the loaded entry with another.
SavedCredential login(std::string user, std::string token) {
  SavedCredential c;
  c.username = std::move(user);
  c.access_token = std::move(token);
  c.effective_role = "admin";
  c.pinned_cert_sha256 = "ab12";
  return c;
}

// GoogleTest constructs the fixture anew for each test, so the folder starts out empty every time.
// The member order matters: file is built from dir, which must therefore be declared first.
struct CredentialsTest : ::testing::Test {
  vesk_testing::TempDir dir;
  std::filesystem::path file = dir / "credentials.json";
  TokenProtection protection = fake_protection();

  CoreResult<void> save(const std::string& key, SavedCredential c) {
    return save_credential(dir.path(), key, std::move(c), protection);
  }
  // Parses the file without going through the protection, so access_token is seen exactly as
  // stored. ASSERT macros cannot be used in a function that returns a value, so a parse failure is
  // recorded with EXPECT and an empty record is returned.
  CredentialsFile on_disk() {
    auto doc = vesk_core::codec::read_json<CredentialsFile>(vesk_testing::read_file(file));
    EXPECT_TRUE(doc) << doc.error().to_string();
    return doc ? *doc : CredentialsFile{};
  }
};

TEST_F(CredentialsTest, TokensAreStoredProtectedInAnOwnerOnlyFileSortedByServer) {
  // Saved in reverse order on purpose: b before a shows that the file is sorted by key and not by
  // time of insertion.
  ASSERT_TRUE(save("https://b.example", login("bea", "secret-token-B")));
  ASSERT_TRUE(save("https://a.example", login("ana", "secret-token-A")));

  const std::string text = vesk_testing::read_file(file);
  // Both tokens begin with "secret-token", so one search covers the two entries.
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_LT(text.find("https://a.example"), text.find("https://b.example"));
  EXPECT_FALSE(text.ends_with("\n"));

  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: 0600 is read and
  // write for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The first server's entry survived the second save, still protected.
  const CredentialsFile stored = on_disk();
  ASSERT_EQ(stored.servers.size(), 2u);
  EXPECT_TRUE(stored.servers.at("https://b.example").access_token.starts_with("dpapi:"));

  const CredentialsFile loaded = load_credentials(dir.path(), protection);
  EXPECT_EQ(loaded.servers.at("https://a.example").access_token, "secret-token-A");
  EXPECT_EQ(loaded.servers.at("https://b.example").access_token, "secret-token-B");
}

// The first entry sets optional members that the second leaves at their defaults. A save that
// merged the two would keep the certificate path, the role or insecure_tls from the first, and the
// comparison of the whole record would fail.
TEST_F(CredentialsTest, SavingAgainReplacesTheWholeEntry) {
  SavedCredential first = login("ana", "t1");
  first.cert_pem_path = "/certs/a.pem";
  first.insecure_tls = true;
  first.server_org = "kzr";
  ASSERT_TRUE(save("s", first));
  SavedCredential second;
  second.username = "ana2";
  second.access_token = "t2";
  ASSERT_TRUE(save("s", second));
  const CredentialsFile loaded = load_credentials(dir.path(), protection);
  EXPECT_EQ(loaded.servers.at("s"), second);
}

// The save is for an unrelated key, so what happens to the three older entries comes from
// rewriting the document. The plain token gets protected, the unreadable "dpapi:zz" becomes empty,
// and the empty one stays empty.
TEST_F(CredentialsTest, StoredTokensAreReprotectedOrEmptiedByTheNextSave) {
  vesk_testing::write_file(file, R"({"schema_version": 1, "servers": {
    "legacy": {"username": "u", "access_token": "plain-legacy-token", "cert_pem_path": null,
               "insecure_tls": false, "effective_role": null, "server_org": null, "pinned_cert_sha256": null},
    "foreign": {"username": "v", "access_token": "dpapi:zz", "insecure_tls": false},
    "empty": {"username": "w", "access_token": "", "insecure_tls": false}}})");
  ASSERT_TRUE(save("new", login("x", "fresh")));

  const std::string text = vesk_testing::read_file(file);
  EXPECT_EQ(text.find("plain-legacy-token"), std::string::npos);
  const CredentialsFile stored = on_disk();
  EXPECT_TRUE(stored.servers.at("legacy").access_token.starts_with("dpapi:"));
  EXPECT_EQ(stored.servers.at("foreign").access_token, "");
  EXPECT_EQ(stored.servers.at("empty").access_token, "");
  // A missing optional member reads as absent and is written back as null.
  EXPECT_NE(text.find("\"server_org\": null"), std::string::npos);
  // Reprotecting loses nothing: the legacy token reads back with its original text.
  EXPECT_EQ(load_credentials(dir.path(), protection).servers.at("legacy").access_token, "plain-legacy-token");
}

TEST_F(CredentialsTest, RefusedFilesFailTheSaveAndKeepTheirContent) {
  struct Case {
    const char* name;
    std::string content;
    CoreErrorKind kind;
    std::string text_part;
    bool moved_aside;
  };
  // A newer format version leaves the file where it is, while content that cannot be parsed is
  // moved aside. In the last row the fourth array position is insecure_tls, so the string there is
  // reported by its type only.
  const Case cases[] = {
      {"newer version", R"({"schema_version": 2, "servers": {}})", CoreErrorKind::UnsupportedFormatVersion,
       "Unsupported credentials.json format version 2 (this Vesk binary supports versions 1..=1;", false},
      {"missing insecure_tls", R"({"servers": {"s": {"username": "u", "access_token": "t"}}})",
       CoreErrorKind::Serialization, "missing field `insecure_tls`", true},
      {"not JSON", "{oops", CoreErrorKind::Serialization, "Corrupt credentials.json quarantined at Some(", true},
      // A token where another type belongs must not be echoed.
      {"token in the wrong place", R"({"servers": {"s": ["u", "t", null, "leaky-token-text"]}})",
       CoreErrorKind::Serialization, "invalid type: a string, expected a boolean", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(file, c.content);
    auto r = save("k", login("u", "tok"));
    // The save that meets the bad file fails even when it moves that file away, so the caller
    // hears of the loss. It takes a second save to store the login.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_NE(r.error().to_string().find(c.text_part), std::string::npos) << r.error().to_string();
    EXPECT_EQ(r.error().to_string().find("leaky-token-text"), std::string::npos);
    EXPECT_EQ(std::filesystem::exists(file), !c.moved_aside);
    if (!c.moved_aside) {
      EXPECT_EQ(vesk_testing::read_file(file), c.content);
    }
    // After a move aside the next save starts from an empty document.
    if (c.moved_aside) {
      ASSERT_TRUE(save("k", login("u", "tok")));
      // One entry means that nothing from the refused document was carried over.
      EXPECT_EQ(on_disk().servers.size(), 1u);
    }
    std::filesystem::remove(file);
  }
}

TEST_F(CredentialsTest, ProtectionFailureWritesNothing) {
  ASSERT_TRUE(save("s", login("u", "first")));
  const std::string before = vesk_testing::read_file(file);

  TokenProtection failing = protection;
  failing.protect = [](std::string_view t) -> CoreResult<std::string> {
    // Protected and empty texts still pass, so the error arises only for a plain token, here the
    // one of the new entry.
    if (t.empty() || t.starts_with("dpapi:")) return std::string(t);
    return vesk_core::fail(vesk_core::error::CoreError::from_io(
        oslayer::IoError::with_text(oslayer::IoErrorKind::Other, "no key")));
  };
  auto refused = save_credential(dir.path(), "t", login("v", "plain"), failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreErrorKind::Io);
  // The refused login has a key of its own, "t", so even a partly completed save would change the
  // text compared here.
  EXPECT_EQ(vesk_testing::read_file(file), before);

  // A protector that hands a plain text back is caught too.
  TokenProtection leaky = protection;
  leaky.protect = [](std::string_view t) -> CoreResult<std::string> { return std::string(t); };
  // The protector reports success here, so the refusal has to come from the save looking at the
  // text it was given.
  EXPECT_FALSE(save_credential(dir.path(), "t", login("v", "plain"), leaky));
  EXPECT_EQ(vesk_testing::read_file(file), before);
}

TEST_F(CredentialsTest, ClearDeletesTheFileAndNeedsNoLockWithoutOne) {
  // Clearing a folder that holds no credentials file succeeds and must not leave a lock file
  // behind.
  ASSERT_TRUE(clear_credentials(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "credentials.json.lock"));

  ASSERT_TRUE(save("s", login("u", "t")));
  ASSERT_TRUE(clear_credentials(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(file));
  // The lock file outlives the file it guards. The next call takes the file's path instead of the
  // folder and succeeds although the file is already gone.
  EXPECT_TRUE(std::filesystem::exists(dir / "credentials.json.lock"));
  EXPECT_TRUE(locked_clear_credentials(file));
}

TEST_F(CredentialsTest, LoadSetsACorruptFileAsideAndWarnsWithoutItsContent) {
  // Must be created before the loads, since it can only hold events logged during its lifetime.
  vesk_testing::CapturedEvents events;
  EXPECT_EQ(load_credentials(dir.path(), protection), CredentialsFile{});

  vesk_testing::write_file(file, R"({"servers": {"s": ["u", "t", null, "leaky-token-text"]}})");
  EXPECT_EQ(load_credentials(dir.path(), protection), CredentialsFile{});
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto warnings = events.matching("Credentials file is corrupt; quarantining backup copy instead of overwriting",
                                        "vesk_client::transport");
  // Exactly one: the load of the absent file above does not log this warning, the load of the
  // corrupt one does.
  ASSERT_EQ(warnings.size(), 1u);
  const std::string* error = warnings[0].field("error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->find("leaky-token-text"), std::string::npos) << *error;
  // With the bad file out of the way, loading finds no file and gives the empty record again.
  EXPECT_EQ(load_credentials(dir.path(), protection), CredentialsFile{});
}

// The client's own protection, with a user profile of the test's own.
struct ClientProtectionTest : CredentialsTest {
  // The variable belongs to the whole process, so TearDown removes it again. The profile folder
  // itself is not created here, which lets a test put something else at that path.
  void SetUp() override { ::setenv("XDG_DATA_HOME", (dir / "profile").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
};

TEST_F(ClientProtectionTest, RoundTripsWithoutTheTokenOnDisk) {
  ASSERT_TRUE(save_credential(dir.path(), "s", login("u", "real-secret-token"), client_token_protection()));
  EXPECT_EQ(vesk_testing::read_file(file).find("real-secret-token"), std::string::npos);
  EXPECT_EQ(load_credentials(dir.path(), client_token_protection()).servers.at("s").access_token,
            "real-secret-token");
}

TEST_F(ClientProtectionTest, AProfileThatCannotHoldTheKeyFailsTheSave) {
  // A regular file stands where the profile folder should be, so nothing can be created below it.
  // The save must then fail with an Io error and not fall back to storing the token in plain text.
  vesk_testing::write_file(dir / "profile", "not a folder");
  auto r = save_credential(dir.path(), "s", login("u", "real-secret-token"), client_token_protection());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The forms without arguments: the folder named by VESK_CONFIG_DIR itself
// (no "Vesk" below it), the client's own protection.
TEST_F(ClientProtectionTest, TransportFormsUseTheConfiguredFolder) {
  ::setenv("VESK_CONFIG_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(transport::load_credentials(), CredentialsFile{});
  ASSERT_TRUE(transport::save_credential("https://s:7443", login("u", "real-secret-token")));
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(vesk_testing::read_file(file).find("real-secret-token"), std::string::npos);
  EXPECT_EQ(transport::load_credentials().servers.at("https://s:7443"), login("u", "real-secret-token"));
  ASSERT_TRUE(transport::clear_credentials());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Clearing a second time, with no file left, is a success as well.
  ASSERT_TRUE(transport::clear_credentials());
  ::unsetenv("VESK_CONFIG_DIR");
}

// Every form of one server's address saves one login, under the origin the
// lookups use; an address that is no URL keeps its text, trimmed.
TEST_F(ClientProtectionTest, ALoginIsSavedUnderTheServersOrigin) {
  ::setenv("VESK_CONFIG_DIR", dir.path().c_str(), 1);
  struct Row {
    const char* address;
    const char* key;
  };
  // The third row shows the steps together: spaces are trimmed, scheme and host become lower case,
  // the path is dropped. A missing port becomes 7443 for https and 7444 for quic, while ftp gets
  // none.
  const Row rows[] = {
      {"https://s", "https://s:7443"},
      {"https://s:7443/", "https://s:7443"},
      {" HTTPS://S:7443/repos/studio ", "https://s:7443"},
      {"quic://s", "quic://s:7444"},
      {"  ftp://s//  ", "ftp://s"},
      {"not a server/", "not a server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(transport::credential_key(row.address), row.key);
    // Each round starts without a file. Otherwise the https entry would still be there when the
    // quic row is saved, and the count of one would fail.
    ASSERT_TRUE(transport::clear_credentials());
    ASSERT_TRUE(transport::save_credential(row.address, login("u", "t")));
    const auto saved = transport::load_credentials().servers;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.begin()->first, row.key);
  }
  ASSERT_TRUE(transport::clear_credentials());
  ::unsetenv("VESK_CONFIG_DIR");
}

// The value is bracketed by two clock readings because the second may change in between: with 100
// before and 101 after, both 100 and 101 are right.
TEST(UnixNowSecs, IsTheWallClockInWholeSeconds) {
  const std::int64_t before = oslayer::clock::unix_now_secs();
  const std::uint64_t now = transport::unix_now_secs();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(oslayer::clock::unix_now_secs()));
}

}  // namespace records_credentials_test
}  // namespace vesk_client::records
