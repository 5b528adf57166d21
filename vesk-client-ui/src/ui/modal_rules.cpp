/*
 * Builds the words that dialogs show, in English or Portuguese, from plain input values and from
 * workspace scans, merge previews and release notes. The functions keep no state, so a caller can
 * run them again whenever an input changes. Those ending in _reason return the first thing that
 * blocks an action, with the busy text winning over every other, and nullopt when nothing blocks
 * it. The badge, row and line builders format counts and lists, and the lists they show may be cut
 * to a fixed limit while the counts stay complete.
 */
#include "vesk-client-ui/ui/modal_rules.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"

namespace vesk_client_ui::ui::modal_rules {
namespace modal_rules_detail {


// Hands back one of the two views untouched, so the result lives only as long as the chosen
// argument. The callers pass string literals, which is what lets the reason functions return views
// without owning any text.
std::string_view pick(bool portuguese, std::string_view english, std::string_view portuguese_text) noexcept {
  return portuguese ? portuguese_text : english;
}

// The server URL's two reasons after the busy one: empty (the form's own
// text), then a scheme other than "https://" or "http://".
std::optional<std::string_view> server_url_reason(std::string_view u, bool pt, std::string_view empty_en,
                                                  std::string_view empty_pt) noexcept {
  // Must come before the scheme test: empty text has no scheme either and would get the wrong
  // message. The caller passes trimmed text, so a URL of blanks lands here too.
  if (u.empty()) return pick(pt, empty_en, empty_pt);
  if (!has_web_scheme(u))
    return pick(pt, "Server URL must start with https:// or http://",
                "A URL do servidor deve começar com https:// ou http://");
  return std::nullopt;
}

}  // namespace modal_rules_detail

namespace d = modal_rules_detail;

bool has_web_scheme(std::string_view url) noexcept { return url.starts_with("https://") || url.starts_with("http://"); }

std::optional<std::string_view> sign_in_reason(bool busy, std::string_view url, std::string_view user,
                                               std::string_view password, bool pt) noexcept {
  const std::string_view u = oslayer::text::trim_unicode_space(url);
  if (busy) return d::pick(pt, "Signing in...", "Entrando...");
  if (const auto r = d::server_url_reason(u, pt, "Enter the server URL", "Informe a URL do servidor")) return r;
  if (oslayer::text::trim_unicode_space(user).empty()) return d::pick(pt, "Enter your username", "Informe seu usuário");
  // Passwords are never trimmed: a blank is a character like any other.
  if (password.empty()) return d::pick(pt, "Enter your password", "Informe sua senha");
  return std::nullopt;
}

// Stays quiet for an empty or blank URL, which sign_in_reason reports instead. A message appears
// only for text that is present and has the wrong scheme.
std::optional<std::string_view> sign_in_url_message(std::string_view url, bool pt) noexcept {
  const std::string_view u = oslayer::text::trim_unicode_space(url);
  if (u.empty() || has_web_scheme(u)) return std::nullopt;
  return d::pick(pt, "URL must start with https:// or http://", "A URL deve começar com https:// ou http://");
}

// Follows the order of sign_in_reason, with the destination folder as the last check. The folder
// is tested only for being non-blank; whether it exists or can be written is not looked at here.
std::optional<std::string_view> checkout_reason(bool busy, std::string_view url, std::string_view destination,
                                                bool pt) noexcept {
  const std::string_view u = oslayer::text::trim_unicode_space(url);
  if (busy) return d::pick(pt, "Cloning repository in progress...", "Clonando repositório em andamento...");
  if (const auto r = d::server_url_reason(u, pt, "Enter the Vesk Server URL to continue",
                                          "Informe a URL do Vesk Server para continuar"))
    return r;
  if (oslayer::text::trim_unicode_space(destination).empty())
    return d::pick(pt, "Choose a local destination folder to continue",
                   "Escolha uma pasta de destino local para continuar");
  return std::nullopt;
}

std::optional<std::string_view> checkout_url_message(std::string_view url, bool pt) noexcept {
  const std::string_view u = oslayer::text::trim_unicode_space(url);
  if (u.empty() || has_web_scheme(u)) return std::nullopt;
  return d::pick(pt, "URL must start with https:// (or http://)", "A URL deve começar com https:// (ou http://)");
}

// Cuts the text at commas, trims each piece and drops the blank ones, keeping order and
// duplicates. " art/, ,src" gives "art/" and "src"; empty text gives an empty list.
std::vector<std::string> split_sparse_prefixes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes text.size() because a trailing comma moves start there. For "a," the second
  // pass has start 2, finds no comma, cuts an empty piece (substr allows a position equal to the
  // size) and breaks.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view piece = oslayer::text::trim_unicode_space(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// With 3 pending files the English text ends in "(3 pending file(s))". Zero is formatted the same
// way; commit_all_reason is what blocks that case.
std::string commit_all_info(std::uint64_t pending_files, bool pt) {
  return fmt::format("{} ({} {})",
                     d::pick(pt, "This commits all modified files in the active workspace.",
                             "Isso envia todos os arquivos modificados no workspace ativo."),
                     pending_files, d::pick(pt, "pending file(s)", "arquivo(s) pendente(s)"));
}

// The file count is tested before the message, so with nothing to commit the user is not asked for
// a message first.
std::optional<std::string_view> commit_all_reason(bool busy, std::uint64_t pending_files, std::string_view message,
                                                  bool pt) noexcept {
  if (busy) return d::pick(pt, "Commit in progress...", "Commit em andamento...");
  if (pending_files == 0)
    return d::pick(pt, "No modified files detected — save in your editor/DCC tool and click Reload first",
                   "Nenhum arquivo modificado — salve no seu editor/ferramenta 3D e recarregue primeiro");
  if (oslayer::text::trim_unicode_space(message).empty())
    return d::pick(pt, "Enter a commit message describing your asset updates",
                   "Digite uma mensagem descrevendo suas alterações nos assets");
  return std::nullopt;
}

std::optional<std::string_view> new_changelist_reason(bool busy, std::string_view description, bool pt) noexcept {
  if (busy) return d::pick(pt, "Busy...", "Ocupado...");
  if (oslayer::text::trim_unicode_space(description).empty())
    return d::pick(pt, "Enter a description for the new changelist", "Digite uma descrição para a nova changelist");
  return std::nullopt;
}

std::optional<std::string_view> promote_shelf_reason(bool busy, std::string_view message, bool pt) noexcept {
  if (busy) return d::pick(pt, "Busy...", "Ocupado...");
  if (oslayer::text::trim_unicode_space(message).empty()) return d::pick(pt, "Enter a commit message first", "Digite uma mensagem de commit primeiro");
  return std::nullopt;
}

// ---- reconcile ----

std::string reconcile_badge(const vesk_client::workspace::StatusSummary& scan, bool pt) {
  // Counts come from the full lists, so they can exceed the number of lines that reconcile_rows
  // returns for the same scan.
  return fmt::format("{} {} · {} {} · {} {} · {} {}", scan.modified.size(), d::pick(pt, "modified", "modificados"),
                     scan.untracked.size(), d::pick(pt, "added", "novos"), scan.missing.size(),
                     d::pick(pt, "deleted", "removidos"), scan.moved.size(),
                     d::pick(pt, "moved (BLAKE3)", "movidos (BLAKE3)"));
}

std::optional<std::string_view> reconcile_reason(bool busy, std::size_t total_changes, bool pt) noexcept {
  if (busy) return d::pick(pt, "Busy...", "Ocupado...");
  if (total_changes == 0) return d::pick(pt, "Nothing to reconcile", "Nada para reconciliar");
  return std::nullopt;
}

// The row limit applies to each group separately, so a long list of modified files cannot push out
// the deleted ones. Moves come first, then modified, untracked and missing files.
std::vector<ReconcileRow> reconcile_rows(const vesk_client::workspace::StatusSummary& scan) {
  std::vector<ReconcileRow> rows;
  for (std::size_t i = 0; i < scan.moved.size() && i < kReconcileGroupRows; ++i)
    rows.push_back({'R', fmt::format("R  {} → {}", scan.moved[i].from, scan.moved[i].to)});
  // Appends to rows by reference, so the order of the three calls below is the display order. The
  // letter is stored as the row's kind and also starts its text, as in "M  src/a.txt".
  const auto group = [&](char kind, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size() && i < kReconcileGroupRows; ++i)
      rows.push_back({kind, fmt::format("{}  {}", kind, paths[i])});
  };
  group('M', scan.modified);
  group('A', scan.untracked);
  group('D', scan.missing);
  return rows;
}

// ---- merge preview ----

std::string_view merge_tag(const vesk_client::ops::MergePreviewRow& row) noexcept {
  // A change on both sides outranks the binary flag: a binary file changed on both is tagged
  // "[CONFLICT]", not "[BIN]".
  if (row.changed_on_both) return "[CONFLICT]";
  if (row.is_binary) return "[BIN]";
  return "[OK]";
}

// Reads from source to current: "feature (r12) → main (r15) · base r9".
std::string merge_branches_badge(const vesk_client::ops::MergePreview& p) {
  return fmt::format("{} (r{}) → {} (r{}) · base r{}", p.source_branch, p.source_rev, p.current_branch, p.current_rev,
                     p.merge_base);
}

std::string merge_counts_badge(const vesk_client::ops::MergePreview& p, bool pt) {
  return fmt::format("{} {} · {} {} · {} {}", p.revs_ahead, "commit(s)", p.rows.size(), d::pick(pt, "file(s)", "arquivo(s)"),
                     p.overlap_count, d::pick(pt, "likely conflict(s)", "conflito(s) provável(is)"));
}

bool merge_needs_attention(const vesk_client::ops::MergePreview& p) noexcept {
  return p.overlap_count > 0 || p.locked_by_others > 0;
}

// The number in parentheses is the preview's own total, while the names after it stop at
// kMergeLockedFiles. A total above the number of names therefore means that more files are locked
// than listed.
std::optional<std::string> merge_lock_line(const vesk_client::ops::MergePreview& p, bool pt) {
  if (p.locked_by_others == 0) return std::nullopt;
  std::string files;
  std::size_t listed = 0;
  for (const auto& row : p.rows) {
    if (!row.lock_owner) continue;
    // Sits after the skip of rows without a lock owner, so only locked rows use up the limit,
    // however late they come in the list.
    if (listed == kMergeLockedFiles) break;
    if (listed > 0) files += ", ";
    files += fmt::format("{} ({})", row.path, *row.lock_owner);
    ++listed;
  }
  return fmt::format("⚠ {} ({}): {}", d::pick(pt, "Locked by teammates", "Travado por colegas"), p.locked_by_others,
                     files);
}

std::vector<std::string> merge_file_rows(const vesk_client::ops::MergePreview& p) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < p.rows.size() && i < kMergeFileRows; ++i)
    rows.push_back(fmt::format("{} {} ({})", merge_tag(p.rows[i]), p.rows[i].path, p.rows[i].change_kind));
  return rows;
}

std::optional<std::string_view> merge_reason(bool busy, bool pt) noexcept {
  if (busy) return d::pick(pt, "Busy...", "Ocupado...");
  return std::nullopt;
}

// ---- updates ----

std::string release_notes_text(const vesk_client::records::ReleaseNotesLocale& notes) {
  // Starts from the headline, then adds highlights, fixes and security lines in that order, one
  // bullet each. Blank entries are skipped; the others are added as they are, untrimmed.
  std::string text = notes.headline;
  for (const auto* list : {&notes.highlights, &notes.fixes, &notes.security}) {
    for (const std::string& line : *list) {
      if (oslayer::text::trim_unicode_space(line).empty()) continue;
      // The line break goes in only when something precedes it, so notes without a headline start
      // with a bullet, not with an empty line.
      if (!text.empty()) text += '\n';
      text += "• ";
      text += line;
    }
  }
  return text;
}

// Tries the user's language, then English, then the first key in map order. With only "de" and
// "fr" present, the "de" notes are used.
std::optional<std::string> release_notes_for(
    const std::map<std::string, vesk_client::records::ReleaseNotesLocale>& notes, bool pt) {
  auto found = notes.find(pt ? "pt-BR" : "en");
  if (found == notes.end()) found = notes.find("en");
  if (found == notes.end()) found = notes.begin();
  // Reached only with an empty map, where begin() equals end(); this check must precede the
  // dereference below.
  if (found == notes.end()) return std::nullopt;
  std::string text = release_notes_text(found->second);
  // A chosen entry whose text is blank ends the search with nullopt; the other languages are not
  // tried.
  if (oslayer::text::trim_unicode_space(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string_view> install_update_reason(bool busy, const std::optional<std::string>& installer_url,
                                                      bool pt) noexcept {
  if (busy) return d::pick(pt, "Downloading...", "Baixando...");
  // A missing URL and a blank one give the same reason. The presence test must stay on the left,
  // since it guards the dereference.
  if (!installer_url || oslayer::text::trim_unicode_space(*installer_url).empty())
    return d::pick(pt, "No direct MSI installer URL in release feed", "Sem URL direta de instalador MSI neste release");
  return std::nullopt;
}

}  // namespace vesk_client_ui::ui::modal_rules
