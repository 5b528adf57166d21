// The commit composer's labels and reasons, from the rules of the page.

#include "vesk-client-ui/ui/engineering/commit_rules.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"

namespace vesk_client_ui::ui::engineering {

// Counts decoded UTF-8 characters, not bytes: "Olá" has 4 bytes but counts as 3. The loop header
// has no step of its own and relies on next to move pos forward.
std::size_t message_characters(std::string_view message) noexcept {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < message.size();) {
    (void)oslayer::utf8::next(message, pos);
    ++count;
  }
  return count;
}

// An empty message and one made only of Unicode white space both count as blank.
bool message_is_blank(std::string_view message) noexcept {
  return oslayer::text::trim_unicode_space(message).empty();
}

// Each reason is left unset when no rule here blocks its action. Wherever busy is tested it comes
// first, so a running operation hides the more specific reasons.
CommitRules commit_rules(const CommitRuleInputs& in) {
  const auto pick = [&in](std::string_view en, std::string_view pt) { return std::string(in.portuguese ? pt : en); };
  const std::string in_progress = pick("Operation in progress...", "Operação em andamento...");
  const std::string busy_short = pick("Busy...", "Ocupado...");
  CommitRules out;

  // Amend wins over the checked files, and those over the tracked count: with checked 3 and
  // tracked 5 the label reads "Submit (3 selected)". With nothing tracked the parentheses are
  // dropped.
  if (in.amend) {
    out.commit_label = pick("Amend Last Commit", "Emendar Último Commit");
  } else if (in.checked > 0) {
    out.commit_label = fmt::format("{} ({} {})", pick("Submit", "Enviar"), in.checked, pick("selected", "sel."));
  } else if (in.tracked == 0) {
    out.commit_label = pick("Submit", "Commitar");
  } else {
    out.commit_label = fmt::format("{} ({})", pick("Submit", "Commitar"), in.tracked);
  }

  if (in.busy) {
    out.commit_reason = in_progress;
  } else if (in.amend) {
    // An amend may carry an empty message and no changes.
  } else if (in.tracked > 0) {
    if (in.message_blank)
      out.commit_reason =
          pick("Type a commit message above to enable Commit", "Digite uma mensagem de commit acima para habilitar Commitar");
  } else if (in.untracked > 0) {
    // Two format calls instead of pick, because pick returns a run-time string and fmt checks its
    // format strings at compile time.
    const std::string count = in.portuguese ? fmt::format("{} arquivo(s) novo(s) na pasta", in.untracked)
                                            : fmt::format("{} new untracked file(s) detected", in.untracked);
    out.commit_reason = fmt::format(
        "{} — {}", count,
        pick("click 'Add All New' (or select a file and click 'Add') before committing",
             "clique em 'Adicionar Novos' (ou selecione um arquivo e clique em 'Adicionar') antes de commitar"));
  } else {
    out.commit_reason = pick("No modified files to commit — edit or drop files in your workspace first",
                             "Nenhum arquivo modificado para commitar — edite ou adicione arquivos na pasta do "
                             "workspace primeiro");
  }

  if (in.busy) out.add_reason = in_progress;
  if (in.busy) {
    out.shelve_reason = busy_short;
  } else if (in.tracked == 0) {
    out.shelve_reason = pick("No tracked changes to shelve", "Sem alterações rastreadas");
  }
  if (in.busy) out.redo_reason = busy_short;

  if (in.busy) {
    out.undo_reason = in_progress;
  } else if (!in.first_operation) {
    out.undo_reason = pick("No recent local actions to undo", "Nenhuma ação local recente para desfazer");
  }
  // The tooltip does not depend on busy, so it still names the operation to undo while the reason
  // says that another one is running.
  if (in.first_operation)
    out.undo_tooltip =
        fmt::format("{}: {}", pick("Undo last local action", "Desfazer última ação local"), *in.first_operation);

  // The empty tracked branch leaves the reason unset and has to come before the untracked test:
  // with tracked 1 and untracked 3, the text that only new files exist would be false.
  if (in.busy) {
    out.revert_all_reason = in_progress;
  } else if (in.tracked > 0) {
  } else if (in.untracked > 0) {
    out.revert_all_reason = pick("Only untracked new files exist — no tracked edits to revert",
                                 "Apenas arquivos novos não rastreados — nenhuma edição rastreada para reverter");
  } else {
    out.revert_all_reason = pick("Working tree has no pending changes to revert", "Não há alterações pendentes para reverter");
  }

  using welmo_widgets::basic::Tone;
  // Tracked files hide the new ones: tracked 2 and untracked 5 give "2 ready". With both at zero
  // no badge is set.
  if (in.tracked > 0) {
    out.badge = CommitBadge{fmt::format("{} {}", in.tracked, pick("ready", "pronto(s)")), Tone::Success};
  } else if (in.untracked > 0) {
    out.badge = CommitBadge{fmt::format("{} {}", in.untracked, pick("new", "novo(s)")), Tone::Info};
  }
  out.add_variant = in.tracked == 0 ? 2 : 0;

  out.options_summary = std::string(context_dialog::commit_options_summary(in.amend, in.keep_locks, in.portuguese));
  return out;
}

}  // namespace vesk_client_ui::ui::engineering
