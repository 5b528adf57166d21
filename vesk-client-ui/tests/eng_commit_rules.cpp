// The commit composer's rules as one table over both languages, and the
// message's character count.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/engineering/commit_rules.hpp"

namespace vesk_client_ui::ui::engineering {
namespace eng_commit_rules_test {

using welmo_widgets::basic::Tone;
using O = std::optional<std::string>;

// One row of the table: the inputs, then the text, badge or variant expected from them. An empty
// optional means that no reason is given, which leaves the action enabled. The initialisers are
// positional, so the order of these fields, and of those in CommitRuleInputs, must match each row.
// The inputs run busy, amend, keep locks, tracked count, untracked count, checked count, blank
// message, last action, Portuguese.
struct Case {
  std::string_view name;
  CommitRuleInputs in;
  std::string label;
  O commit_reason;
  O shelve_reason;
  O undo_reason;
  O undo_tooltip;
  O revert_reason;
  std::optional<CommitBadge> badge;
  std::uint8_t add_variant;
  std::string summary;
};

// The last local action in the rows that have one. Its text comes back unchanged after the
// tooltip's prefix, and rows with std::nullopt in its place expect no tooltip.
constexpr std::string_view kLog = "vesk add Art/rock.png";

TEST(CommitRules, TableInBothLanguages) {
  // The 4 in this sentence and the next is the untracked count of the rows that use them, so the
  // number must change in both places.
  const std::string untracked_en =
      "4 new untracked file(s) detected — click 'Add All New' (or select a file and click 'Add') before committing";
  const std::string untracked_pt =
      "4 arquivo(s) novo(s) na pasta — clique em 'Adicionar Novos' (ou selecione um arquivo e clique em 'Adicionar') "
      "antes de commitar";
  // The rows pin which rule wins. Amend takes the label from any count, and lifts the need for a
  // message and for changes. Otherwise checked files win over tracked ones: 5 tracked with 2
  // checked gives a label with 2, while the badge still counts all 5. Without tracked files the
  // variant is 2 and shelving is refused. Busy replaces each reason but leaves the label, badge
  // and tooltip alone.
  const Case cases[] = {
      {"tracked, empty message",
       {false, false, false, 3, 0, 0, true, kLog, false},
       "Submit (3)", "Type a commit message above to enable Commit", std::nullopt, std::nullopt,
       "Undo last local action: vesk add Art/rock.png", std::nullopt, CommitBadge{"3 ready", Tone::Success}, 0,
       "Standard"},
      {"tracked, empty message (pt)",
       {false, false, false, 3, 0, 0, true, kLog, true},
       "Commitar (3)", "Digite uma mensagem de commit acima para habilitar Commitar", std::nullopt, std::nullopt,
       "Desfazer última ação local: vesk add Art/rock.png", std::nullopt, CommitBadge{"3 pronto(s)", Tone::Success},
       0, "Padrão"},
      {"tracked with a message",
       {false, false, false, 3, 0, 0, false, kLog, false},
       "Submit (3)", std::nullopt, std::nullopt, std::nullopt, "Undo last local action: vesk add Art/rock.png",
       std::nullopt, CommitBadge{"3 ready", Tone::Success}, 0, "Standard"},
      {"amend with nothing",
       {false, true, false, 0, 0, 0, true, std::nullopt, false},
       "Amend Last Commit", std::nullopt, "No tracked changes to shelve", "No recent local actions to undo",
       std::nullopt, "Working tree has no pending changes to revert", std::nullopt, 2, "Amend HEAD"},
      {"amend, keep locks (pt)",
       {false, true, true, 1, 0, 1, true, std::nullopt, true},
       "Emendar Último Commit", std::nullopt, std::nullopt, "Nenhuma ação local recente para desfazer", std::nullopt,
       std::nullopt, CommitBadge{"1 pronto(s)", Tone::Success}, 0, "Emendar · Manter Travas"},
      {"amend, keep locks",
       {false, true, true, 0, 0, 0, true, std::nullopt, false},
       "Amend Last Commit", std::nullopt, "No tracked changes to shelve", "No recent local actions to undo",
       std::nullopt, "Working tree has no pending changes to revert", std::nullopt, 2, "Amend · Keep Locks"},
      {"keep locks only",
       {false, false, true, 2, 0, 2, false, std::nullopt, false},
       "Submit (2 selected)", std::nullopt, std::nullopt, "No recent local actions to undo", std::nullopt,
       std::nullopt, CommitBadge{"2 ready", Tone::Success}, 0, "Keep Locks"},
      {"two checked (pt)",
       {false, false, false, 5, 0, 2, false, std::nullopt, true},
       "Enviar (2 sel.)", std::nullopt, std::nullopt, "Nenhuma ação local recente para desfazer", std::nullopt,
       std::nullopt, CommitBadge{"5 pronto(s)", Tone::Success}, 0, "Padrão"},
      {"untracked only",
       {false, false, false, 0, 4, 0, false, std::nullopt, false},
       "Submit", untracked_en, "No tracked changes to shelve", "No recent local actions to undo", std::nullopt,
       "Only untracked new files exist — no tracked edits to revert", CommitBadge{"4 new", Tone::Info}, 2,
       "Standard"},
      {"untracked only (pt)",
       {false, false, false, 0, 4, 0, false, std::nullopt, true},
       "Commitar", untracked_pt, "Sem alterações rastreadas", "Nenhuma ação local recente para desfazer",
       std::nullopt, "Apenas arquivos novos não rastreados — nenhuma edição rastreada para reverter",
       CommitBadge{"4 novo(s)", Tone::Info}, 2, "Padrão"},
      {"clean",
       {false, false, false, 0, 0, 0, false, std::nullopt, false},
       "Submit", "No modified files to commit — edit or drop files in your workspace first",
       "No tracked changes to shelve", "No recent local actions to undo", std::nullopt,
       "Working tree has no pending changes to revert", std::nullopt, 2, "Standard"},
      {"clean (pt)",
       {false, false, false, 0, 0, 0, false, std::nullopt, true},
       "Commitar",
       "Nenhum arquivo modificado para commitar — edite ou adicione arquivos na pasta do workspace primeiro",
       "Sem alterações rastreadas", "Nenhuma ação local recente para desfazer", std::nullopt,
       "Não há alterações pendentes para reverter", std::nullopt, 2, "Padrão"},
      {"busy beats amend and a message",
       {true, true, false, 3, 0, 0, false, kLog, false},
       "Amend Last Commit", "Operation in progress...", "Busy...", "Operation in progress...",
       "Undo last local action: vesk add Art/rock.png", "Operation in progress...",
       CommitBadge{"3 ready", Tone::Success}, 0, "Amend HEAD"},
      {"busy (pt)",
       {true, false, false, 3, 0, 0, false, std::nullopt, true},
       "Commitar (3)", "Operação em andamento...", "Ocupado...", "Operação em andamento...", std::nullopt,
       "Operação em andamento...", CommitBadge{"3 pronto(s)", Tone::Success}, 0, "Padrão"},
  };
  for (const auto& c : cases) {
    // The checks below go on after a failure, so the trace has to name the row that each failure
    // belongs to.
    SCOPED_TRACE(c.name);
    const CommitRules r = commit_rules(c.in);
    EXPECT_EQ(r.commit_label, c.label);
    EXPECT_EQ(r.commit_reason, c.commit_reason);
    EXPECT_EQ(r.shelve_reason, c.shelve_reason);
    EXPECT_EQ(r.undo_reason, c.undo_reason);
    EXPECT_EQ(r.undo_tooltip, c.undo_tooltip);
    EXPECT_EQ(r.revert_all_reason, c.revert_reason);
    EXPECT_EQ(r.badge, c.badge);
    EXPECT_EQ(r.add_variant, c.add_variant);
    EXPECT_EQ(r.options_summary, c.summary);
    // Busy has a long and a short wording. Commit, undo, revert and add take the long one, shelve
    // and redo the short one.
    const std::string_view in_progress = c.in.portuguese ? "Operação em andamento..." : "Operation in progress...";
    const std::string_view busy_short = c.in.portuguese ? "Ocupado..." : "Busy...";
    // Add and redo depend on busy alone, so they are derived here and have no column in the table.
    // The explicit O(...) is needed because a string_view does not convert to std::string
    // implicitly.
    EXPECT_EQ(r.add_reason, c.in.busy ? O(in_progress) : std::nullopt);
    EXPECT_EQ(r.redo_reason, c.in.busy ? O(busy_short) : std::nullopt);
  }
}

TEST(CommitRules, CharacterCountIsUntrimmedScalarsAndBlanksBlock) {
  // Blanks count as characters although they do not count as a message, so a composer holding
  // three spaces shows 3 and still refuses to commit.
  EXPECT_EQ(message_characters(""), 0u);
  EXPECT_EQ(message_characters("   "), 3u);
  EXPECT_EQ(message_characters("Emendar último"), 14u);  // ú is two bytes, one character
  // The emoji is four bytes but one scalar, and with the space and the x it makes 3.
  EXPECT_EQ(message_characters("\xF0\x9F\x8E\xAE x"), 3u);
  // The literal is split because a hex escape takes in every hex digit that follows, and the a
  // would become part of it.
  EXPECT_EQ(message_characters("\xFF" "a"), 2u);  // a stray byte counts once and never stalls
  EXPECT_TRUE(message_is_blank("   "));
  // The last two bytes are a no-break space in UTF-8, so blankness covers more than the ASCII
  // blanks.
  EXPECT_TRUE(message_is_blank("\t\n\xC2\xA0"));
  EXPECT_FALSE(message_is_blank("  fix  "));
  // Ties the two functions together: the result of message_is_blank is the input that commit_rules
  // reads, and with 3 tracked files the message is the one thing left to block the commit.
  const CommitRules spaces = commit_rules({false, false, false, 3, 0, 0, message_is_blank("   "), std::nullopt, false});
  EXPECT_EQ(spaces.commit_reason, O("Type a commit message above to enable Commit"));
}

}  // namespace eng_commit_rules_test
}  // namespace vesk_client_ui::ui::engineering
