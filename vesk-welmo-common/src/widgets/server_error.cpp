#include "vesk-welmo-common/widgets/server_error.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-welmo-common/widgets/redact.hpp"
#include "welmo/formats.hpp"

namespace vesk_welmo_common::widgets {

namespace {

enum class Rule : std::uint8_t {
  AnyOf,          // any pattern is a substring
  SignIn,         // any pattern, or "expired" that is neither a deadline's nor a certificate's
  Hook,           // "hook" with "rejected" or "failed"
  NotAWorkspace,  // any pattern, "not a workspace", or ".vesk" with "not found"
  NotLocal,       // any pattern, in a text that names no wait on this machine (kLocalWaits)
  NotSetAside,    // any pattern, in a text of no file set aside (kSetAside)
  Always,
};

struct Row {
  Rule rule = Rule::AnyOf;
  std::array<std::string_view, 16> patterns{};
  std::array<std::string_view, 2> title{};    // English, Portuguese
  std::array<std::string_view, 2> message{};  // English, Portuguese
  RecoveryAction recovery = RecoveryAction::None;
};

// In this order: the first row that matches wins. "err_..." are the
// server's error codes in lower case, "x-vesk-server-draining" the header a
// draining server marks its refusals with. Beside the patterns of the table
// stand the words of the client's own texts that would otherwise reach the
// wrong advice: a call past its deadline and an expired certificate say
// "expired" too, but signing in again fixes neither; the refusal of a
// missing token, the two workspace lookups and an unavailable service name
// no pattern of their rows. A lock or a time-out of this machine's own (the
// workspace database, the CAS store, the update's wait for the client's
// operations, the VFS agent's or the update service's pipe) is neither a
// teammate's lock nor an unreachable server; a corrupt file already set
// aside is read afresh by the next try, with nothing to verify.
constexpr std::array<std::string_view, 6> kLocalWaits = {"another vesk process", "active vesk client operations",
                                                          "agent pipe",           "ipc request",
                                                          "ipc response",         "veskupdater"};
constexpr std::string_view kSetAside = "quarantined";

constexpr std::array<Row, 27> kRows{{
    // 1
    {Rule::AnyOf,
     {"err_client_version_too_old"},
     {"Mandatory Client Update Required",
      "Atualização Obrigatória do Cliente Necessária"},
     {"This Vesk Server requires a newer Vesk Client version. An automatic update is being downloaded and installed now.",
      "Este Servidor Vesk exige uma versão mais recente do Vesk Client. A atualização automática está sendo baixada e instalada agora."},
     RecoveryAction::Retry},
    // 2
    {Rule::AnyOf,
     {"err_server_updating", "x-vesk-server-draining"},
     {"Server Installing Mandatory Update",
      "Servidor Instalando Atualização Obrigatória"},
     {"The Vesk Server is finishing active operations and upgrading. Lock requests wait automatically in the queue until the server reconnects.",
      "O Servidor Vesk está concluindo operações ativas e atualizando. Solicitações de lock aguardam automaticamente na fila até reconectar."},
     RecoveryAction::Retry},
    // 3
    {Rule::AnyOf,
     {"err_session_superseded", "superseded"},
     {"Session signed in elsewhere",
      "Sessão aberta em outro computador"},
     {"Another machine signed into your account. Sign in again to resume writing here.",
      "Outro computador entrou na sua conta. Faça login novamente para voltar a enviar alterações aqui."},
     RecoveryAction::SignIn},
    // 4
    {Rule::SignIn,
     {"unauthenticated", "invalid token", "invalid credentials", "invalid access token", "authentication failed"},
     {"Authentication required",
      "Autenticação necessária"},
     {"Your session expired or credentials were rejected. Sign in again to reconnect.",
      "Sua sessão expirou ou as credenciais foram recusadas. Entre novamente para reconectar."},
     RecoveryAction::SignIn},
    // 5
    {Rule::NotLocal,
     {"err_lock_held_by_other_workspace", "locked", "lock held"},
     {"File is locked by a teammate",
      "Arquivo travado por um colega"},
     {"Wait for them to unlock it, watch the lock for notification, or ask an admin to break it.",
      "Aguarde o destravamento, ative o aviso (Watch) na aba Travas ou peça a um admin para liberar."},
     RecoveryAction::None},
    // 6
    {Rule::AnyOf,
     {"address already in use", "os error 10048", "os error 98"},
     {"Network port already in use",
      "Porta de rede já está em uso"},
     {"Another Vesk Server (or Windows Service) is already listening on this port. Stop it or choose another port under Advanced Options.",
      "Outro Vesk Server (ou Serviço Windows) já está usando esta porta. Pare-o ou escolha outra porta em Opções Avançadas."},
     RecoveryAction::Retry},
    // 7
    {Rule::NotLocal,
     {"connection refused", "actively refused", "os error 10061", "os error 111", "timed out", "dns error", "no such host", "failed to lookup", "broken pipe", "unreachable",
      "deadline expired", "deadline exceeded", "network connection to", "dns lookup"},
     {"Cannot reach Vesk Server",
      "Não foi possível conectar ao Vesk Server"},
     {"Make sure Vesk Server is running on this address/port, bound to LAN (0.0.0.0) if on another PC, and allowed through the firewall.",
      "Verifique se o Vesk Server está rodando neste endereço/porta, liberado na LAN (0.0.0.0) se estiver em outro PC, e permitido no firewall."},
     RecoveryAction::Retry},
    // 8
    {Rule::AnyOf,
     {"pin mismatch", "trust-new-cert"},
     {"Server certificate changed",
      "Certificado do servidor mudou"},
     {"This server generated a new TLS certificate (for example after re-initializing). Click below to trust the new certificate and retry.",
      "Este servidor gerou um novo certificado TLS (por exemplo após ser recriado). Clique abaixo para confiar no novo certificado e tentar novamente."},
     RecoveryAction::TrustSelfSignedTls},
    // 9
    {Rule::AnyOf,
     {"unknownissuer", "invalidcertificate", "invalidpeer", "badcertificate", "certificate verify", "certificate error", "not valid for name", "invalid ca cert", "tls handshake", "self-signed",
      "expired certificate", "certificate has expired", "certificate expired"},
     {"TLS certificate not trusted yet",
      "Certificado TLS ainda não confiado"},
     {"For self-signed studio LAN servers, click below to trust the certificate or join using an Invite Link.",
      "Para servidores LAN com certificado autoassinado, clique abaixo para confiar no certificado ou use um Link de Convite."},
     RecoveryAction::TrustSelfSignedTls},
    // 10
    {Rule::AnyOf,
     {"transport error", "currently unavailable"},
     {"Cannot reach Vesk Server",
      "Não foi possível conectar ao Vesk Server"},
     {"Check that the server is running, bound to LAN (0.0.0.0) if connecting from another PC, and allowed through the firewall.",
      "Verifique se o servidor está ativo, ouvindo na LAN (0.0.0.0) se estiver em outro PC, e liberado no firewall."},
     RecoveryAction::Retry},
    // 11
    {Rule::AnyOf,
     {"emergency read-only", "disk guard"},
     {"Server in Emergency Read-Only",
      "Servidor em Somente Leitura de Emergência"},
     {"Free disk space or run Retention GC in Integrity & Maintenance, then disable Read-Only mode.",
      "Libere espaço em disco ou rode o Retention GC em Integridade & Manutenção e desative o modo Somente Leitura."},
     RecoveryAction::OpenIntegrity},
    // 12
    {Rule::AnyOf,
     {"no space left", "os error 112"},
     {"Disk is full",
      "Disco sem espaço livre"},
     {"Free disk space on the target drive or run Cache Prune / Retention GC before trying again.",
      "Libere espaço no disco de destino ou limpe o cache / rode o Retention GC antes de tentar novamente."},
     RecoveryAction::OpenIntegrity},
    // 13
    {Rule::AnyOf,
     {"revision conflict", "out of date", "base_rev"},
     {"Workspace is behind the server",
      "Workspace desatualizado em relação ao servidor"},
     {"Sync/Update your workspace first to pull the latest server changes before committing.",
      "Sincronize/Atualize seu workspace primeiro para baixar as alterações do servidor antes de commitar."},
     RecoveryAction::UpdateWorkspace},
    // 14
    {Rule::AnyOf,
     {"merge conflict", "tree conflict", "residual conflict markers", "conflicted"},
     {"Unresolved file conflicts",
      "Conflitos de arquivo pendentes"},
     {"Open the Conflicts tab to resolve each file and remove any <<<<<<< markers before committing.",
      "Abra a aba Conflitos para resolver cada arquivo e remover marcadores <<<<<<< antes de commitar."},
     RecoveryAction::ResolveConflicts},
    // 15
    {Rule::AnyOf,
     {"evicted under retention", "evicted by retention"},
     {"Revision pruned by retention policy",
      "Revisão removida pela política de retenção"},
     {"This historical revision's binary payloads were reclaimed by server Retention GC and can no longer be checked out.",
      "Os dados binários desta revisão antiga foram reciclados pelo Retention GC do servidor e não estão mais disponíveis."},
     RecoveryAction::None},
    // 16
    {Rule::Hook,
     {},
     {"Commit rejected by server hook",
      "Commit recusado por hook do servidor"},
     {"A server pre-commit validation hook rejected this transaction. Review the technical detail below for the rule that failed.",
      "Um hook de validação do servidor recusou esta transação. Veja o detalhe técnico abaixo para saber qual regra falhou."},
     RecoveryAction::None},
    // 17
    {Rule::AnyOf,
     {"safety guard", "leaked secret"},
     {"Commit blocked by Safety Guard",
      "Commit bloqueado pelo Safety Guard"},
     {"Remove sensitive keys/tokens or blocked build artifacts from your pending changes.",
      "Remova chaves/tokens sensíveis ou arquivos temporários bloqueados das suas alterações pendentes."},
     RecoveryAction::None},
    // 18
    {Rule::NotSetAside,
     {"integrity mismatch", "corrupt"},
     {"Data integrity error",
      "Erro de integridade de dados"},
     {"Run Verify CAS/DAG or Bit-Rot Scrub in Integrity & Maintenance to diagnose or repair affected chunks.",
      "Execute Verificar CAS/DAG ou Bit-Rot Scrub em Integridade & Manutenção para diagnosticar ou reparar."},
     RecoveryAction::OpenIntegrity},
    // 19
    {Rule::AnyOf,
     {"database already open", "cannot acquire lock", "another vesk process", "active vesk client operations"},
     {"Database busy / locked",
      "Banco local ocupado / travado"},
     {"Another Vesk process is accessing this workspace or server directory. Close the other instance or retry.",
      "Outro processo do Vesk está usando esta pasta. Feche a outra instância ou tente novamente."},
     RecoveryAction::Retry},
    // 20
    {Rule::NotAWorkspace,
     {"no vesk workspace found", "not inside a vesk workspace"},
     {"Not a Vesk workspace folder",
      "Esta pasta não é um workspace Vesk"},
     {"Pick a folder created by Vesk Checkout/Invite, or clone a new workspace into an empty folder.",
      "Escolha uma pasta criada pelo Vesk Checkout/Convite, ou clone um novo workspace em uma pasta vazia."},
     RecoveryAction::ChooseFolder},
    // 21
    {Rule::AnyOf,
     {"already exists", "not empty"},
     {"Destination already exists",
      "Destino já existe ou não está vazio"},
     {"Choose a different empty folder for the new workspace or open the existing folder directly.",
      "Escolha outra pasta vazia para o novo workspace ou abra a pasta existente diretamente."},
     RecoveryAction::ChooseFolder},
    // 22
    {Rule::AnyOf,
     {"vfs", "cloudfilter", "ipc pipe", "agent pipe", "writing ipc request", "reading ipc response"},
     {"VFS Agent is not running",
      "Agente VFS não está em execução"},
     {"Start the Vesk VFS Agent (or use Full Download mode) to hydrate files and view Explorer overlays.",
      "Inicie o Agente VFS do Vesk (ou use modo Download Completo) para hidratar arquivos e ver ícones no Explorer."},
     RecoveryAction::OpenVfsShell},
    // 23
    {Rule::AnyOf,
     {"429", "rate limit", "too many requests", "resource exhausted", "resource has been exhausted"},
     {"Rate limit reached",
      "Limite de taxa atingido"},
     {"Too many requests were sent in a short window. Wait a few seconds and retry.",
      "Muitas requisições foram enviadas em pouco tempo. Aguarde alguns segundos e tente novamente."},
     RecoveryAction::Retry},
    // 24
    {Rule::AnyOf,
     {"413", "payload too large", "quota exceeded", "exceeds maximum"},
     {"Payload or quota limit exceeded",
      "Limite de tamanho ou cota excedido"},
     {"The file or batch exceeds the configured server size or quota limit. Split the commit or ask your admin to raise limits.",
      "O arquivo ou lote excede o limite de tamanho/cota do servidor. Divida o commit ou peça ao administrador para ajustar os limites."},
     RecoveryAction::None},
    // 25
    {Rule::AnyOf,
     {"cancelled", "canceled"},
     {"Operation canceled",
      "Operação cancelada"},
     {"The operation was canceled before completion. You can run it again safely.",
      "A operação foi cancelada antes de terminar. Você pode executá-la novamente com segurança."},
     RecoveryAction::None},
    // 26
    {Rule::AnyOf,
     {"permission denied", "access denied"},
     {"Permission denied",
      "Permissão negada"},
     {"Your account lacks permission for this path/action (check PBAC rules), or this OS action requires Administrator privileges.",
      "Sua conta não tem permissão para este caminho/ação (verifique o PBAC), ou a ação do sistema exige privilégios de Administrador."},
     RecoveryAction::None},
    // 27
    {Rule::Always,
     {},
     {"Operation failed",
      "A operação falhou"},
     {"Expand Technical Details below to inspect the exact message and try again.",
      "Expanda Detalhes Técnicos abaixo para ver a mensagem exata e tente novamente."},
     RecoveryAction::Retry},
}};

bool has(std::string_view text, std::string_view pattern) noexcept { return text.find(pattern) != std::string_view::npos; }

bool any_pattern(const Row& row, std::string_view lower) noexcept {
  for (std::string_view p : row.patterns)
    if (!p.empty() && has(lower, p)) return true;
  return false;
}

bool matches(const Row& row, std::string_view lower) noexcept {
  switch (row.rule) {
    case Rule::AnyOf: return any_pattern(row, lower);
    case Rule::SignIn:
      return any_pattern(row, lower) ||
             (has(lower, "expired") && !has(lower, "deadline") && !has(lower, "certificate"));
    case Rule::Hook: return has(lower, "hook") && (has(lower, "rejected") || has(lower, "failed"));
    case Rule::NotAWorkspace:
      return any_pattern(row, lower) || has(lower, "not a workspace") ||
             (has(lower, ".vesk") && has(lower, "not found"));
    case Rule::NotLocal:
      return any_pattern(row, lower) &&
             std::ranges::none_of(kLocalWaits, [&](std::string_view w) { return has(lower, w); });
    case Rule::NotSetAside: return any_pattern(row, lower) && !has(lower, kSetAside);
    case Rule::Always: return true;
  }
  return true;
}

std::string details_of(std::string_view error_text) {
  return redact_secrets(oslayer::text::trim_unicode_space(error_text));
}

std::size_t row_index(std::string_view details) {
  std::string lower(details);
  for (char& c : lower) c = oslayer::text::ascii_lower(c);
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (matches(kRows[i], lower)) return i;
  return kRows.size() - 1;
}

struct RecoveryLabel {
  std::string_view english;
  std::string_view portuguese;
};
constexpr std::array<RecoveryLabel, 10> kRecoveryLabels{{
    {{}, {}},
    {"Retry", "Tentar Novamente"},
    {"Sign In...", "Entrar..."},
    {"Trust Self-Signed TLS & Retry", "Confiar em TLS Autoassinado e Tentar"},
    {"Update Workspace", "Sincronizar Agora"},
    {"Resolve Conflicts", "Resolver Conflitos"},
    {"Open Integrity", "Abrir Integridade"},
    {"Open Preferences", "Abrir Preferências"},
    {"Open VFS & Shell", "Abrir VFS & Shell"},
    {"Choose Folder...", "Escolher Pasta..."},
}};

// The lock refusal's display text, as the client's error formats it.
constexpr std::string_view kLockedLead = "Path is locked by ";
constexpr std::string_view kLockedWorkspace = " in workspace '";
constexpr std::string_view kLockedSince = "' (since ";
constexpr std::string_view kHeldElsewhereCode = "err_lock_held_by_other_workspace";

// Errors are English only: so is their "you".
constexpr std::string_view kYou = "you";
// Row 5, the lock refusals.
constexpr std::size_t kLockedRow = 4;
// The two "Cannot reach Vesk Server" rows, by number.
constexpr int kUnreachableRow = 7;
constexpr int kTransportRow = 10;
constexpr std::array<std::string_view, 2> kOwnLockTitle{"File is locked by you in another workspace",
                                                        "Arquivo travado por você em outro workspace"};
constexpr std::array<std::string_view, 2> kOwnLockMessage{
    "Release the lock in the other workspace, or take it over here with Advanced Lock Override.",
    "Libere a trava no outro workspace, ou assuma-a aqui em Advanced Lock Override."};

struct LockRefusal {
  std::size_t begin = 0;  // of the lead
  std::size_t end = 0;    // past the closing parenthesis
  std::string_view owner;
  std::string_view workspace;
  std::int64_t since = 0;
};

std::optional<LockRefusal> find_lock_refusal(std::string_view text) {
  const std::size_t lead = text.find(kLockedLead);
  if (lead == std::string_view::npos) return std::nullopt;
  const std::size_t owner_at = lead + kLockedLead.size();
  const std::size_t ws_mark = text.find(kLockedWorkspace, owner_at);
  if (ws_mark == std::string_view::npos) return std::nullopt;
  const std::size_t ws_at = ws_mark + kLockedWorkspace.size();
  const std::size_t since_mark = text.find(kLockedSince, ws_at);
  if (since_mark == std::string_view::npos) return std::nullopt;
  const std::size_t number_at = since_mark + kLockedSince.size();
  const std::size_t close = text.find(')', number_at);
  if (close == std::string_view::npos) return std::nullopt;
  LockRefusal r;
  const std::string_view number = text.substr(number_at, close - number_at);
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), r.since);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  r.begin = lead;
  r.end = close + 1;
  r.owner = text.substr(owner_at, ws_mark - owner_at);
  r.workspace = text.substr(ws_at, since_mark - ws_at);
  return r;
}

bool is_reader(std::string_view owner, const ErrorReader& reader) {
  const std::string_view user = oslayer::text::trim_unicode_space(reader.user);
  return !user.empty() && oslayer::text::eq_ignore_ascii_case(oslayer::text::trim_unicode_space(owner), user);
}

}  // namespace

std::string error_text_for_reader(std::string_view error_text, const ErrorReader& reader) {
  const std::optional<LockRefusal> refusal = find_lock_refusal(error_text);
  if (!refusal) return std::string(error_text);
  const std::string_view owner = is_reader(refusal->owner, reader) ? kYou : refusal->owner;
  std::string text(error_text.substr(0, refusal->begin));
  fmt::format_to(std::back_inserter(text), "{}{}{}{}'", kLockedLead, owner, kLockedWorkspace, refusal->workspace);
  if (refusal->since > 0)
    fmt::format_to(std::back_inserter(text), " (locked {})",
                   welmo::formats::RelativeTime{refusal->since, reader.now, false});
  text += error_text.substr(refusal->end);
  return text;
}

ErrorSummary describe_error_for_reader(std::string_view error_text, std::uint8_t language, const ErrorReader& reader) {
  ErrorSummary s = describe_server_error(error_text_for_reader(error_text, reader), language);
  const std::optional<LockRefusal> refusal = find_lock_refusal(error_text);
  std::string lower(error_text);
  for (char& c : lower) c = oslayer::text::ascii_lower(c);
  const bool own = (refusal && is_reader(refusal->owner, reader)) || has(lower, kHeldElsewhereCode);
  if (own && row_index(s.details) == kLockedRow) {
    const std::size_t lang = language != 0 ? 1 : 0;
    s.title = kOwnLockTitle[lang];
    s.message = kOwnLockMessage[lang];
  }
  return s;
}

ErrorSummary describe_server_error(std::string_view error_text, std::uint8_t language) {
  ErrorSummary s;
  s.details = details_of(error_text);
  const Row& row = kRows[row_index(s.details)];
  const std::size_t lang = language != 0 ? 1 : 0;
  s.title = row.title[lang];
  s.message = row.message[lang];
  s.recovery = row.recovery;
  return s;
}

bool is_unreachable_error(std::string_view error_text) {
  const int row = server_error_row(error_text);
  return row == kUnreachableRow || row == kTransportRow;
}

int server_error_row(std::string_view error_text) {
  return static_cast<int>(row_index(details_of(error_text))) + 1;
}

std::optional<std::string_view> recovery_label(RecoveryAction action, std::uint8_t language) noexcept {
  const auto k = static_cast<std::size_t>(action);
  if (k == 0 || k >= kRecoveryLabels.size()) return std::nullopt;
  return language != 0 ? kRecoveryLabels[k].portuguese : kRecoveryLabels[k].english;
}

}  // namespace vesk_welmo_common::widgets
