/*
 * Decides what the dialog pages allow and what some of their rows say, without drawing anything or
 * keeping state. A reason function returns nullopt when the action may run, otherwise the
 * localized sentence for the disabled button; its tests run in order, so the first obstacle is the
 * one shown. The switch, undo and revert rules build on workspace_busy_reason, and the revert rule
 * shares parse_revert_revision with the page that sends the number. The returned reasons view
 * string literals, so callers may hold them for the frame.
 */
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/ui/commit_tasks.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_rules_detail {

// Text that trims to nothing counts as blank, so both an empty string and one made only of spaces
// qualify.
bool blank(std::string_view text) { return oslayer::text::trim_unicode_space(text).empty(); }

std::string_view pick(bool portuguese, std::string_view en, std::string_view pt) { return portuguese ? pt : en; }

}  // namespace dialog_rules_detail

namespace r = dialog_rules_detail;

// Appends the tag with one space after it and, where needed, one before. "Fix" with "[ui]" gives
// "Fix [ui] ", "Fix " gives the same, and an empty message gives "[ui] ". Only a plain space
// counts as a separator, so a message ending in a newline still gets one.
std::string insert_quick_tag(std::string_view message, std::string_view tag) {
  std::string out(message);
  if (!r::blank(message) && !message.ends_with(' ')) out += ' ';
  out += tag;
  out += ' ';
  return out;
}

// Counts decoding steps, not bytes: a two-byte "é" adds one. The loop ends because each call to
// next moves pos forward.
std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) (void)oslayer::utf8::next(text, pos);
  return n;
}

std::optional<std::string_view> commit_disabled_reason(bool workspace, bool busy, bool amend, std::string_view message,
                                                       std::optional<std::size_t> pending, bool portuguese) noexcept {
  if (!workspace) return r::pick(portuguese, "No workspace open", "Nenhum workspace aberto");
  if (busy) return r::pick(portuguese, "Commit in progress...", "Commit em andamento...");
  // Amending skips the two tests below, so it is allowed with an empty message and with nothing
  // pending.
  if (amend) return std::nullopt;
  if (r::blank(message))
    return r::pick(portuguese, "Enter a commit message above first", "Digite uma mensagem de commit acima primeiro");
  // An unset count does not block the commit; only a count known to be zero does.
  if (pending && *pending == 0)
    return r::pick(portuguese, "No pending changes to commit", "Nenhuma alteração pendente para commitar");
  return std::nullopt;
}

std::optional<std::string_view> workspace_busy_reason(bool workspace, bool busy, bool portuguese) noexcept {
  if (!workspace) return r::pick(portuguese, "No workspace detected", "Nenhum workspace detectado");
  if (busy) return r::pick(portuguese, "Busy...", "Ocupado...");
  return std::nullopt;
}

// The result has at least one element: without launch targets it is the display target alone.
std::vector<std::string> lock_paths(const std::vector<std::string>& launch_targets, std::string_view display_target) {
  if (!launch_targets.empty()) return launch_targets;
  return {std::string(display_target)};
}

std::optional<std::string_view> update_disabled_reason(bool workspace, bool busy, bool portuguese) noexcept {
  if (!workspace) return r::pick(portuguese, "No workspace detected", "Nenhum workspace detectado");
  if (busy) return r::pick(portuguese, "Syncing...", "Sincronizando...");
  return std::nullopt;
}

std::optional<std::string_view> switch_disabled_reason(bool workspace, bool busy, std::string_view name,
                                                       bool portuguese) noexcept {
  if (auto reason = workspace_busy_reason(workspace, busy, portuguese)) return reason;
  if (r::blank(name)) return r::pick(portuguese, "Enter target branch name first", "Digite o nome da branch primeiro");
  return std::nullopt;
}

std::string shelf_row_text(const vesk_core::rpc::ShelfRecord& shelf) {
  return fmt::format("{} \u00B7 {} (r{}) \u2014 {}", shelf.shelf_id, shelf.owner, shelf.base_rev, shelf.description);
}

// Zero parses as a sync target but is refused here, so a returned value is at least 1.
std::optional<std::uint64_t> parse_revert_revision(std::string_view text) {
  const std::optional<std::uint64_t> rev = parse_sync_target(text);
  if (!rev || *rev == 0) return std::nullopt;
  return rev;
}

std::optional<std::string_view> undo_disabled_reason(bool workspace, bool busy, bool log_empty,
                                                     bool portuguese) noexcept {
  // Tested first, so an empty log is the reason shown even when there is no workspace or a task is
  // running.
  if (log_empty) return r::pick(portuguese, "No local actions to undo", "Nenhuma ação local para desfazer");
  return workspace_busy_reason(workspace, busy, portuguese);
}

std::optional<std::string_view> revert_disabled_reason(bool workspace, bool busy, std::string_view revision,
                                                       bool portuguese) {
  if (auto reason = workspace_busy_reason(workspace, busy, portuguese)) return reason;
  // Blank input would also fail the parse below; testing it first gives a prompt instead of an
  // error. An empty field asks for a number, while "0" is told it must be positive.
  if (r::blank(revision))
    return r::pick(portuguese, "Enter a revision number (e.g. 42) to revert",
                   "Digite o número de uma revisão (ex.: 42) para reverter");
  if (!parse_revert_revision(revision))
    return r::pick(portuguese, "Revision must be a positive whole number",
                   "A revisão deve ser um número inteiro positivo");
  return std::nullopt;
}

std::string oplog_row_key(const vesk_core::oplog_records::WorkspaceOperation& op, std::int64_t now, bool portuguese) {
  return fmt::format("#{} \u00B7 {}", op.op_id, welmo::formats::RelativeTime{op.timestamp_utc, now, portuguese});
}

}  // namespace vesk_client_ui::ui::context_dialog
