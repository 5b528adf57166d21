// The form modals' pure rules: reason orders, the URL scheme test, the
// sparse split, and the texts and limits of the lists they show.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/modal_rules.hpp"

namespace vesk_client_ui::ui::modal_rules {
namespace modal_rules_test {

using Reason = std::optional<std::string_view>;

TEST(SignInRules, ReasonsInOrder) {
  const struct {
    bool busy;
    std::string_view url, user, password;
    Reason reason;
  } cases[] = {
      {true, "", "", "", "Signing in..."},
      {false, "  ", "ana", "pw", "Enter the server URL"},
      {false, "ftp://studio", "ana", "pw", "Server URL must start with https:// or http://"},
      {false, "HTTPS://studio", "ana", "pw", "Server URL must start with https:// or http://"},
      {false, " https://studio:7443 ", "   ", "pw", "Enter your username"},
      {false, "http://studio", "ana", "", "Enter your password"},
      {false, "http://studio", "ana", " ", std::nullopt},  // one blank counts as entered
      {false, "https://studio", " ana ", "pw", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_reason(c.busy, c.url, c.user, c.password, false), c.reason) << c.url << "|" << c.user;
  }
  // With all three fields empty the URL is asked for first. The last argument selects the
  // Portuguese texts.
  EXPECT_EQ(sign_in_reason(false, "", "", "", true), Reason("Informe a URL do servidor"));
  EXPECT_EQ(sign_in_url_message("ftp://x", false), Reason("URL must start with https:// or http://"));
  // A blank URL gets no message of its own, though sign_in_reason still refuses it: an untouched
  // form shows no scheme error but cannot be sent.
  EXPECT_EQ(sign_in_url_message("  ", false), std::nullopt);
  EXPECT_EQ(sign_in_url_message(" https://x ", false), std::nullopt);
}

TEST(CheckoutRules, ReasonsSchemeMessageAndSparseSplit) {
  // A running clone outranks the empty URL and folder passed with it.
  EXPECT_EQ(checkout_reason(true, "", "", false), Reason("Cloning repository in progress..."));
  EXPECT_EQ(checkout_reason(false, " ", "/w", false), Reason("Enter the Vesk Server URL to continue"));
  EXPECT_EQ(checkout_reason(false, "Http://h", "/w", false), Reason("Server URL must start with https:// or http://"));
  EXPECT_EQ(checkout_reason(false, "https://h", "  ", false), Reason("Choose a local destination folder to continue"));
  EXPECT_EQ(checkout_reason(false, " https://h ", "/w", false), std::nullopt);
  EXPECT_EQ(checkout_url_message("ftp://h", false), Reason("URL must start with https:// (or http://)"));
  EXPECT_EQ(checkout_url_message("ftp://h", true), Reason("A URL deve começar com https:// (ou http://)"));

  using List = std::vector<std::string>;
  // The text is cut at commas, each piece is trimmed and empty pieces are dropped. ",,/Art," gives
  // "", "", "/Art" and "", so one prefix is left. A blank inside a piece stays, as in "/A b/c".
  const struct {
    std::string_view text;
    List prefixes;
  } splits[] = {
      {" /Art, /Code", {"/Art", "/Code"}},
      {",,/Art,", {"/Art"}},
      {" , ,, ", {}},
      {"", {}},
      {"/A b/c", {"/A b/c"}},
  };
  for (const auto& s : splits) EXPECT_EQ(split_sparse_prefixes(s.text), s.prefixes) << s.text;
}

// In each of these forms the busy reason comes before any check of the input.
TEST(SmallFormRules, CommitAllChangelistAndPromote) {
  EXPECT_EQ(commit_all_info(3, false), "This commits all modified files in the active workspace. (3 pending file(s))");
  // Zero files still print as a count; refusing the commit is left to commit_all_reason.
  EXPECT_EQ(commit_all_info(0, true), "Isso envia todos os arquivos modificados no workspace ativo. (0 arquivo(s) pendente(s))");
  const std::string_view no_files =
      "No modified files detected — save in your editor/DCC tool and click Reload first";
  EXPECT_EQ(commit_all_reason(true, 0, "", false), Reason("Commit in progress..."));
  // Having no files is checked before the message, so "msg" and "" give the same reason at a count
  // of 0.
  EXPECT_EQ(commit_all_reason(false, 0, "msg", false), Reason(no_files));
  EXPECT_EQ(commit_all_reason(false, 0, "", false), Reason(no_files));
  EXPECT_EQ(commit_all_reason(false, 2, "  ", false), Reason("Enter a commit message describing your asset updates"));
  EXPECT_EQ(commit_all_reason(false, 2, "msg", false), std::nullopt);

  EXPECT_EQ(new_changelist_reason(true, "x", false), Reason("Busy..."));
  // A tab counts as blank, just like a space.
  EXPECT_EQ(new_changelist_reason(false, " \t", false), Reason("Enter a description for the new changelist"));
  EXPECT_EQ(new_changelist_reason(false, "x", false), std::nullopt);

  EXPECT_EQ(promote_shelf_reason(true, "x", false), Reason("Busy..."));
  EXPECT_EQ(promote_shelf_reason(false, "   ", false), Reason("Enter a commit message first"));
  // The check only asks whether something other than blanks was typed; leading blanks do not block
  // the promotion.
  EXPECT_EQ(promote_shelf_reason(false, "  keep blanks", false), std::nullopt);
}

TEST(ReconcileRules, BadgeReasonAndGroupsOfSix) {
  // A default summary holds no changes: the badge prints four zeros, the row list is empty and
  // total_changes() leaves nothing to reconcile.
  vesk_client::workspace::StatusSummary scan;
  EXPECT_EQ(reconcile_badge(scan, false), "0 modified · 0 added · 0 deleted · 0 moved (BLAKE3)");
  EXPECT_EQ(reconcile_reason(false, scan.total_changes(), false), Reason("Nothing to reconcile"));
  EXPECT_EQ(reconcile_reason(true, 5, false), Reason("Busy..."));
  EXPECT_EQ(reconcile_reason(false, 5, false), std::nullopt);
  EXPECT_TRUE(reconcile_rows(scan).empty());

  // Ten modified files are more than the six that the list shows for this group, so the cut can be
  // seen.
  for (int i = 0; i < 10; ++i) scan.modified.push_back("m" + std::to_string(i));
  scan.untracked = {"new.png"};
  scan.missing = {"gone.fbx"};
  scan.moved = {{"old.psd", "new.psd", 4}};
  // The badge counts the whole scan, 10 modified files, even though the rows stop at six.
  // Untracked files count as added and missing ones as deleted.
  EXPECT_EQ(reconcile_badge(scan, true), "10 modificados · 1 novos · 1 removidos · 1 movidos (BLAKE3)");
  const std::vector<ReconcileRow> rows = reconcile_rows(scan);
  // One move, six of the ten modified files, one added and one deleted make nine rows, in that
  // order. The size is asserted because the checks below index into the list, and a shorter one
  // would be read past its end.
  ASSERT_EQ(rows.size(), 1u + 6u + 1u + 1u);
  EXPECT_EQ(rows[0], (ReconcileRow{'R', "R  old.psd → new.psd"}));
  EXPECT_EQ(rows[1], (ReconcileRow{'M', "M  m0"}));
  EXPECT_EQ(rows[6], (ReconcileRow{'M', "M  m5"}));
  EXPECT_EQ(rows[7], (ReconcileRow{'A', "A  new.png"}));
  EXPECT_EQ(rows[8], (ReconcileRow{'D', "D  gone.fbx"}));
}

// Builds one preview row. The change kind is fixed, which is why the expected row texts below end
// in "(modified)"; without an owner the row counts as unlocked.
vesk_client::ops::MergePreviewRow file(std::string path, bool binary, bool conflict,
                                       std::optional<std::string> owner = std::nullopt) {
  vesk_client::ops::MergePreviewRow r;
  r.path = std::move(path);
  r.change_kind = "modified";
  r.is_binary = binary;
  r.changed_on_both = conflict;
  r.lock_owner = std::move(owner);
  return r;
}

TEST(MergePreviewRules, TagsBadgesLockLineAndLimits) {
  // A conflict outranks the binary mark: a file that is both shows only [CONFLICT].
  EXPECT_EQ(merge_tag(file("a", true, true)), "[CONFLICT]");
  EXPECT_EQ(merge_tag(file("a", true, false)), "[BIN]");
  EXPECT_EQ(merge_tag(file("a", false, false)), "[OK]");

  vesk_client::ops::MergePreview p;
  p.source_branch = "feature/x";
  p.current_branch = "main";
  p.merge_base = 3;
  p.source_rev = 9;
  p.current_rev = 7;
  // Six revisions ahead fits the numbers above, from base r3 to source r9.
  p.revs_ahead = 6;
  EXPECT_EQ(merge_branches_badge(p), "feature/x (r9) → main (r7) · base r3");
  // No row, overlap or lock has been set yet, so the preview is quiet and has no lock line.
  EXPECT_FALSE(merge_needs_attention(p));
  EXPECT_EQ(merge_lock_line(p, false), std::nullopt);

  // Even indexes get an owner: f0, f2, f4, f6, f8 and f10, six locks in all. Only f1 is binary and
  // changed on both sides.
  for (int i = 0; i < 12; ++i) {
    const bool locked = i % 2 == 0;
    p.rows.push_back(file("f" + std::to_string(i), i == 1, i == 1,
                          locked ? std::optional<std::string>("u" + std::to_string(i)) : std::nullopt));
  }
  // Both counters are set by hand and must fit the rows built above: one conflict (f1) and six
  // locks. Change the loop and these change with it.
  p.overlap_count = 1;
  p.locked_by_others = 6;
  EXPECT_TRUE(merge_needs_attention(p));
  EXPECT_EQ(merge_counts_badge(p, false), "6 commit(s) · 12 file(s) · 1 likely conflict(s)");
  EXPECT_EQ(merge_counts_badge(p, true), "6 commit(s) · 12 arquivo(s) · 1 conflito(s) provável(is)");
  // The number in brackets is the full count of 6, but only the first four locked files are named;
  // f8 and f10 are left out. Unlocked rows in between are skipped and do not use up a place.
  EXPECT_EQ(merge_lock_line(p, false),
            std::optional<std::string>("⚠ Locked by teammates (6): f0 (u0), f2 (u2), f4 (u4), f6 (u6)"));
  const std::vector<std::string> rows = merge_file_rows(p);
  // Eight of the twelve files are listed, in their given order, while the counts badge still says
  // 12.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], "[OK] f0 (modified)");
  EXPECT_EQ(rows[1], "[CONFLICT] f1 (modified)");
  EXPECT_EQ(rows[7], "[OK] f7 (modified)");

  // Locks alone also call for attention.
  p.overlap_count = 0;
  EXPECT_TRUE(merge_needs_attention(p));
  EXPECT_EQ(merge_reason(true, true), Reason("Ocupado..."));
  EXPECT_EQ(merge_reason(false, false), std::nullopt);
}

TEST(UpdateRules, NotesFallbackAndInstallReason) {
  using Notes = std::map<std::string, vesk_client::records::ReleaseNotesLocale>;
  vesk_client::records::ReleaseNotesLocale en;
  en.headline = "Faster sync";
  // The blank second highlight is there to be dropped; it must not leave an empty bullet.
  en.highlights = {"Smaller packs", " "};
  en.fixes = {"Lock badge"};
  vesk_client::records::ReleaseNotesLocale pt;
  pt.headline = "Sincronização mais rápida";
  vesk_client::records::ReleaseNotesLocale blank;
  blank.headline = "  ";
  // The headline comes first without a bullet, then the highlights and the fixes, one bulleted
  // line each.
  const std::string en_text = "Faster sync\n• Smaller packs\n• Lock badge";
  EXPECT_EQ(release_notes_text(en), en_text);

  // The notes in the user's language win when present. Otherwise the other notes are used, even
  // under a key that is neither English nor Portuguese. Notes that hold only blanks count as none,
  // so nothing is shown.
  const struct {
    Notes notes;
    bool portuguese;
    std::optional<std::string> shown;
  } cases[] = {
      {{{"en", en}}, true, en_text},  // only English: shown in Portuguese too
      {{{"en", en}, {"pt-BR", pt}}, true, "Sincronização mais rápida"},
      {{{"en", en}, {"pt-BR", pt}}, false, en_text},
      {{{"de", pt}}, false, "Sincronização mais rápida"},  // another key: shown in both
      {{{"de", pt}}, true, "Sincronização mais rápida"},
      {{{"en", blank}}, false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(release_notes_for(c.notes, c.portuguese), c.shown);

  EXPECT_EQ(install_update_reason(true, std::nullopt, false), Reason("Downloading..."));
  EXPECT_EQ(install_update_reason(false, std::nullopt, false), Reason("No direct MSI installer URL in release feed"));
  // A blank installer URL is treated like a missing one.
  EXPECT_EQ(install_update_reason(false, std::string("  "), false), Reason("No direct MSI installer URL in release feed"));
  EXPECT_EQ(install_update_reason(false, std::string("https://dl/x.msi"), false), std::nullopt);
}

}  // namespace modal_rules_test
}  // namespace vesk_client_ui::ui::modal_rules
