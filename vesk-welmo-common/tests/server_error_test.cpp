// What the user is told about an error text: which row of the table it
// meets, in which order, and with the client's own error texts.
#include "vesk-welmo-common/widgets/server_error.hpp"

#include <gtest/gtest.h>

#include <string>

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

// The display texts the client's own errors carry, and where they land.
// Several land where a reader might not expect: the two workspace-lookup
// texts match no row (neither "not a workspace" nor ".vesk"), nor does a
// refused sign-in ("Authentication failed: ..."); an expired certificate
// and a call past its deadline say "expired", the sign-in row's word; and
// every failed precondition is a "conflict".
TEST(ServerError, TheClientsOwnErrorTexts) {
  const struct {
    std::string text;
    int row;
    RecoveryAction recovery;
  } cases[] = {
      {CoreError::access_denied("write denied on /art/hero.psd").to_string(), 26, RecoveryAction::None},
      {CoreError::locked("ana", "ana-ws", 1700000000).to_string(), 5, RecoveryAction::None},
      {CoreError::revision_conflict(3, 5).to_string(), 13, RecoveryAction::UpdateWorkspace},
      {CoreError::hook_rejected("no-tabs", 1, "tabs in src/a.cpp").to_string(), 16, RecoveryAction::None},
      {CoreError::integrity_mismatch("ab12", "cd34").to_string(), 18, RecoveryAction::OpenIntegrity},
      {CoreError::conflict("/art/a.png", "both sides changed").to_string(), 14, RecoveryAction::ResolveConflicts},
      {CoreError::network("TLS handshake with studio.lan:443 failed (TLS certificate SHA-256 pin mismatch for "
                          "https://studio.lan:443: expected aa11, server presented bb22. If the server certificate "
                          "was intentionally rotated, re-authenticate with --trust-new-cert.).")
           .to_string(),
       8, RecoveryAction::TrustSelfSignedTls},
      {CoreError::network("Connection to studio.lan:443 timed out (deadline has elapsed). Verify server address, "
                          "port, and firewall.")
           .to_string(),
       7, RecoveryAction::Retry},
      {CoreError::network("Cannot connect to studio.lan:443: connection refused (os error 111). Make sure Vesk "
                          "Server is running and listening on this address.")
           .to_string(),
       7, RecoveryAction::Retry},
      {CoreError::not_found("No Vesk workspace found at /home/ana/proj").to_string(), 27, RecoveryAction::Retry},
      {CoreError::network("TLS handshake with studio.lan:443 failed (Error in the certificate verification.; "
                          "gnutls: The certificate chain uses expired certificate.).")
           .to_string(),
       4, RecoveryAction::SignIn},
      {CoreError::not_found("Not inside a Vesk workspace (from /home/ana)").to_string(), 27, RecoveryAction::Retry},
      {CoreError::authentication_failed("missing or invalid access token").to_string(), 27, RecoveryAction::Retry},
      {CoreError::network("code: 'Deadline expired before operation could complete'").to_string(), 4,
       RecoveryAction::SignIn},
      {CoreError::conflict("", "branch is protected").to_string(), 14, RecoveryAction::ResolveConflicts},
      {CoreError::server_code("ERR_LOCK_HELD_BY_OTHER_WORKSPACE", "held by ana").to_string(), 5, RecoveryAction::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(server_error_row(c.text), c.row);
    const ErrorSummary s = describe_server_error(c.text, 0);
    EXPECT_EQ(s.recovery, c.recovery);
    EXPECT_EQ(s.details, c.text);
  }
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
