// What the user is told about an error text: which row of the table it
// meets, in which order, and with the client's own error texts.
#include "vesk-welmo-common/widgets/server_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "vesk-core/error.hpp"
#include "vesk-core/rpc/auth_responses.hpp"

namespace server_error_test {

using namespace vesk_welmo_common::widgets;
using vesk_core::error::CoreError;

TEST(ServerError, RowsAreTestedInOrder) {
  const struct {
    const char* what;
    std::string text;
    int row;
  } cases[] = {
      {"empty", "", 27},
      {"only white space", " \n\t ", 27},
      {"codes in upper case", "[ERR_SERVER_UPDATING] draining", 2},
      {"draining header", "refused: x-vesk-server-draining: 1", 2},
      {"client too old before everything", "ERR_CLIENT_VERSION_TOO_OLD: session expired", 1},
      {"timed out comes before certificate verify", "timed out during certificate verify", 7},
      {"certificate verify alone", "certificate verify failed", 9},
      {"database is locked is a file lock", "database is locked", 5},
      {"cannot acquire lock", "cannot acquire lock on the store", 19},
      {"hook without rejected or failed", "hook pre-commit passed", 27},
      {"hook rejected", "hook pre-commit rejected the push", 16},
      {"hook failed", "Hook FAILED", 16},
      {".vesk not found", "/ws/.vesk: not found", 20},
      {".vesk alone", "/ws/.vesk is fine", 27},
      {"not a workspace", "this is not a workspace", 20},
      {"rate limit", "HTTP 429", 23},
      {"payload", "413 payload too large", 24},
      {"canceled", "Operation canceled by user", 25},
      {"permission", "Permission denied (os error 13)", 26},
      {"a redacted token cannot match", "Bearer err_session_superseded", 27},
      {"a masked word cannot match", "token=expired", 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(server_error_row(c.text), c.row);
    const ErrorSummary en = describe_server_error(c.text, 0);
    for (std::uint8_t language : {std::uint8_t{1}, std::uint8_t{7}}) {
      const ErrorSummary pt = describe_server_error(c.text, language);
      EXPECT_EQ(pt.recovery, en.recovery) << "the language picks texts, never the row";
      EXPECT_EQ(pt.details, en.details);
      EXPECT_NE(pt.title, en.title);
    }
  }
}

TEST(ServerError, SummaryOfARow) {
  const ErrorSummary empty = describe_server_error("", 0);
  EXPECT_EQ(empty, (ErrorSummary{"Operation failed",
                                 "Expand Technical Details below to inspect the exact message and try again.", "",
                                 RecoveryAction::Retry}));
  const ErrorSummary pt = describe_server_error("  Bearer abc  err_server_updating\n", 1);
  EXPECT_EQ(pt, (ErrorSummary{"Servidor Instalando Atualização Obrigatória",
                              "O Servidor Vesk está concluindo operações ativas e atualizando. Solicitações de lock "
                              "aguardam automaticamente na fila até reconectar.",
                              "Bearer [REDACTED] err_server_updating", RecoveryAction::Retry}));
  const std::string token = std::string(vesk_core::rpc::kAccessTokenPrefix) + std::string(64, 'e');
  EXPECT_EQ(describe_server_error("rejected " + token, 0).details, "rejected [REDACTED]");
  EXPECT_EQ(describe_server_error("pin mismatch", 0).recovery, RecoveryAction::TrustSelfSignedTls);
}

// The display texts the client's own errors carry, each with the card whose
// advice fixes it: a server that cannot be reached (refused, timed out, past
// its deadline, unavailable) asks to check the address and retry; a
// certificate problem, an expired certificate included, offers the trust
// dialog; a refused or missing token offers Sign In; a folder that holds no
// workspace offers to choose another.
TEST(ServerError, TheClientsOwnErrorTexts) {
  using R = RecoveryAction;
  const auto network = [](std::string_view code) {
    return CoreError::network(fmt::format("code: '{}'", code)).to_string();
  };
  const struct {
    std::string text;
    int row;
    RecoveryAction recovery;
  } cases[] = {
      // The transport's own texts.
      {CoreError::network("Cannot connect to studio.lan:443: connection refused (os error 111). Make sure Vesk "
                          "Server is running and listening on this address.")
           .to_string(),
       7, R::Retry},
      {CoreError::network("Connection to studio.lan:443 timed out (deadline has elapsed). Verify server address, "
                          "port, and firewall.")
           .to_string(),
       7, R::Retry},
      {CoreError::network("Network connection to studio.lan:443 failed (Connection reset by peer).").to_string(), 7,
       R::Retry},
      {CoreError::network("DNS lookup timed out for studio.lan:443").to_string(), 7, R::Retry},
      {CoreError::network("QUIC handshake to studio.lan:7444 timed out after 10s. Hint: ensure UDP port 7444 is "
                          "reachable.")
           .to_string(),
       7, R::Retry},
      {CoreError::network("TLS handshake with studio.lan:443 failed (TLS certificate SHA-256 pin mismatch for "
                          "https://studio.lan:443: expected aa11, server presented bb22. If the server certificate "
                          "was intentionally rotated, re-authenticate with --trust-new-cert.).")
           .to_string(),
       8, R::TrustSelfSignedTls},
      {CoreError::network("TLS handshake with studio.lan:443 failed (Error in the certificate verification.; "
                          "gnutls: The certificate chain uses expired certificate.).")
           .to_string(),
       9, R::TrustSelfSignedTls},
      {CoreError::network("TLS handshake with studio.lan:443 failed (The certificate has expired)").to_string(), 9,
       R::TrustSelfSignedTls},
      // The statuses without a variant of their own, by their descriptions.
      {network("Deadline expired before operation could complete"), 7, R::Retry},
      {network("The service is currently unavailable"), 10, R::Retry},
      {network("Some resource has been exhausted"), 23, R::Retry},
      {network("The operation was cancelled"), 25, R::None},
      {network("Unknown error"), 27, R::Retry},
      {network("Internal error"), 27, R::Retry},
      // Sign-in and tokens.
      {CoreError::authentication_failed("missing or invalid access token").to_string(), 4, R::SignIn},
      {CoreError::authentication_failed("invalid username or password").to_string(), 4, R::SignIn},
      {CoreError::network("Session expired, sign in again").to_string(), 4, R::SignIn},
      // The workspace lookups.
      {CoreError::not_found("No Vesk workspace found at /home/ana/proj").to_string(), 20, R::ChooseFolder},
      {CoreError::not_found("Not inside a Vesk workspace (from /home/ana)").to_string(), 20, R::ChooseFolder},
      // Waits and locks of this machine's own: another Vesk process, the
      // update's wait for the client's operations, the agent's and the
      // update service's pipes.
      {CoreError::database("Database already open. Cannot acquire lock.").to_string(), 19, R::Retry},
      {CoreError::database("Timed out acquiring lock `/ws/.vesk/shelves.lock` (held by another Vesk process)")
           .to_string(),
       19, R::Retry},
      {CoreError::database("CAS store `/ws/.vesk/cas` is locked by another Vesk process").to_string(), 19, R::Retry},
      {CoreError::network("Timed out after 30s waiting for active Vesk client operations to finish before updating")
           .to_string(),
       19, R::Retry},
      {CoreError::network("Timed out reading IPC response from '/run/user/1000/vesk-agent.sock'").to_string(), 22,
       R::OpenVfsShell},
      {CoreError::network("Timed out connecting to busy vesk agent pipe '/run/user/1000/vesk-agent.sock'").to_string(),
       22, R::OpenVfsShell},
      {CoreError::network("Failed connecting to vesk agent pipe '/run/user/1000/vesk-agent.sock': No such file")
           .to_string(),
       22, R::OpenVfsShell},
      {CoreError::network("Unexpected IPC response").to_string(), 27, R::Retry},  // the agent runs, and answered
      {CoreError::network("Timed out connecting to VeskUpdater pipe: Connection refused").to_string(), 27,
       R::Retry},
      {CoreError::network("Timed out waiting for VeskUpdater verification response").to_string(), 27, R::Retry},
      // Kinds with no card of their own: the details say what is wrong.
      {CoreError::database("Missing workspace state").to_string(), 27, R::Retry},
      {CoreError::database("MDB_MAP_FULL: Environment mapsize limit reached").to_string(), 27, R::Retry},
      {CoreError::serialization("malformed TOML document").to_string(), 27, R::Retry},
      {CoreError::serialization("missing field `server_url` at line 3, column 1").to_string(), 27, R::Retry},
      // A corrupt file already set aside: the next try starts without it.
      {CoreError::serialization("Corrupt preferences quarantined at Some(\"/home/ana/.vesk/prefs.toml.corrupt\"): "
                                "expected `=`")
           .to_string(),
       27, R::Retry},
      {CoreError::invalid_path("Refused server path '../x'").to_string(), 27, R::Retry},
      {CoreError::invalid_path("Path contains NUL byte").to_string(), 27, R::Retry},
      {CoreError::invalid_argument("Malformed invite URI: missing signature separator '.'").to_string(), 27, R::Retry},
      {CoreError::invalid_argument("Expected 32-byte BLAKE3 hash, got 31 bytes").to_string(), 27, R::Retry},
      {CoreError::unsupported("junction points").to_string(), 27, R::Retry},
      {CoreError::unsupported_format_version("credentials.json", 2, 1, 1).to_string(), 27, R::Retry},
      {CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::NotFound,
                                                      "open '/ws/a.txt': No such file or directory (os error 2)"))
           .to_string(),
       27, R::Retry},
      // The other kinds keep their rows.
      {CoreError::access_denied("write denied on /art/hero.psd").to_string(), 26, R::None},
      {CoreError::locked("ana", "ana-ws", 1700000000).to_string(), 5, R::None},
      {CoreError::server_code("ERR_LOCK_HELD_BY_OTHER_WORKSPACE", "held by ana").to_string(), 5, R::None},
      {CoreError::revision_conflict(3, 5).to_string(), 13, R::UpdateWorkspace},
      {CoreError::hook_rejected("no-tabs", 1, "tabs in src/a.cpp").to_string(), 16, R::None},
      {CoreError::integrity_mismatch("ab12", "cd34").to_string(), 18, R::OpenIntegrity},
      {CoreError::conflict("/art/a.png", "both sides changed").to_string(), 14, R::ResolveConflicts},
      {CoreError::conflict("", "branch is protected").to_string(), 14, R::ResolveConflicts},
      {CoreError::already_exists("Folder already holds a Vesk workspace: /ws").to_string(), 21, R::ChooseFolder},
      {CoreError::evicted(4, "keep-30d", "payload reclaimed").to_string(), 15, R::None},
      {CoreError::vfs("agent pipe closed").to_string(), 22, R::OpenVfsShell},
      {CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::StorageFull,
                                                      "No space left on device (os error 28)"))
           .to_string(),
       12, R::OpenIntegrity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(server_error_row(c.text), c.row);
    const ErrorSummary s = describe_server_error(c.text, 0);
    EXPECT_EQ(s.recovery, c.recovery);
    EXPECT_EQ(s.details, c.text);
    EXPECT_EQ(is_unreachable_error(c.text), c.row == 7 || c.row == 10);
  }
}

// A lock refusal as its reader sees it: the holder by name, "you" for the
// reader, the time as a relative time, and no teammate blamed for the
// reader's own lock in another workspace.
TEST(ServerError, ALockRefusalNamesItsHolderForTheReader) {
  const std::int64_t now = 1700007200;
  const ErrorReader ana{"ana", now};
  const std::string own = CoreError::locked("ana", "ana-laptop", now - 7200).to_string();
  EXPECT_EQ(error_text_for_reader(own, ana), "Path is locked by you in workspace 'ana-laptop' (locked 2h ago)");
  EXPECT_EQ(error_text_for_reader(own, {"  ANA ", now}), error_text_for_reader(own, ana)) << "trimmed, any case";
  const ErrorSummary mine = describe_error_for_reader(own, 0, ana);
  EXPECT_EQ(mine.title, "File is locked by you in another workspace");
  EXPECT_EQ(mine.details, "Path is locked by you in workspace 'ana-laptop' (locked 2h ago)");
  EXPECT_EQ(mine.recovery, RecoveryAction::None);
  EXPECT_EQ(describe_error_for_reader(own, 1, ana).title, "Arquivo travado por você em outro workspace");

  const std::string theirs = CoreError::locked("bo", "bo-desk", now - 30).to_string();
  const ErrorSummary other = describe_error_for_reader(theirs, 0, ana);
  EXPECT_EQ(other.title, "File is locked by a teammate");
  EXPECT_EQ(other.details, "Path is locked by bo in workspace 'bo-desk' (locked 30s ago)");
  // Nobody signed in: nobody is "you".
  EXPECT_EQ(error_text_for_reader(own, {"", now}), "Path is locked by ana in workspace 'ana-laptop' (locked 2h ago)");
  // No time from the server: no time part.
  EXPECT_EQ(error_text_for_reader(CoreError::locked("unknown", "unknown", 0).to_string(), ana),
            "Path is locked by unknown in workspace 'unknown'");
  // The server's code for the reader's lock held elsewhere.
  EXPECT_EQ(describe_error_for_reader(
                CoreError::server_code("ERR_LOCK_HELD_BY_OTHER_WORKSPACE", "held by ana").to_string(), 0, ana)
                .title,
            "File is locked by you in another workspace");
  // Any other text passes unchanged.
  EXPECT_EQ(error_text_for_reader("Path is locked by nobody", ana), "Path is locked by nobody");
  EXPECT_EQ(describe_error_for_reader("connection refused", 0, ana), describe_server_error("connection refused", 0));
}

TEST(ServerError, RecoveryLabels) {
  const struct {
    RecoveryAction action;
    std::optional<std::string_view> english, portuguese;
  } cases[] = {
      {RecoveryAction::None, std::nullopt, std::nullopt},
      {RecoveryAction::Retry, "Retry", "Tentar Novamente"},
      {RecoveryAction::SignIn, "Sign In...", "Entrar..."},
      {RecoveryAction::TrustSelfSignedTls, "Trust Self-Signed TLS & Retry", "Confiar em TLS Autoassinado e Tentar"},
      {RecoveryAction::UpdateWorkspace, "Update Workspace", "Sincronizar Agora"},
      {RecoveryAction::ResolveConflicts, "Resolve Conflicts", "Resolver Conflitos"},
      {RecoveryAction::OpenIntegrity, "Open Integrity", "Abrir Integridade"},
      {RecoveryAction::OpenPreferences, "Open Preferences", "Abrir Preferências"},
      {RecoveryAction::OpenVfsShell, "Open VFS & Shell", "Abrir VFS & Shell"},
      {RecoveryAction::ChooseFolder, "Choose Folder...", "Escolher Pasta..."},
      {static_cast<RecoveryAction>(10), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recovery_label(c.action, 0), c.english);
    EXPECT_EQ(recovery_label(c.action, 1), c.portuguese);
  }
}

}  // namespace server_error_test
