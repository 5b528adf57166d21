// The engineering pages' computed values: status tones, Changes counts and
// selection, the changes list's action states, the media test, the checked
// join, change-row paths, the revision filter and the depot breadcrumb; and
// the page header drawn alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace vesk_client_ui::ui::engineering {
namespace eng_page_logic_test {

using welmo_widgets::basic::Tone;

// Checks the engineering pages' computed values on hand-built rows, without running the client;
// only the last test draws, through a widget harness. The change helper makes the listing rows
// that the count, selection and action tests share. Status words are read in two ways:
// status_color trims them first, while the counts and actions ignore case but keep blanks, so
// "untracked " is not untracked there. Functions that give texts to the page take a language flag
// last, and the rest depend on their arguments alone.
ChangeRow change(std::string path, std::string status, std::optional<std::string> owner = std::nullopt) {
  ChangeRow row;
  row.path = std::move(path);
  row.status = std::move(status);
  row.lock_owner = std::move(owner);
  return row;
}

TEST(StatusColor, TrimsFoldsCaseAndMatchesWholeWords) {
  // After trimming, the whole word has to match: "locked other" with a space and "modified!" with
  // its mark both fall to Neutral, as does an empty word.
  const struct {
    std::string_view word;
    Tone tone;
  } cases[] = {
      {" modified ", Tone::Warning},   {"MODIFIED", Tone::Warning},   {"Locked", Tone::Info},
      {"locked-other", Tone::Error},   {"locked-me", Tone::Success},  {"healthy", Tone::Success},
      {"\tuntracked\n", Tone::Info},   {"locked other", Tone::Neutral}, {"modified!", Tone::Neutral},
      {"", Tone::Neutral},             {"locked_by_me", Tone::Success}, {"Conflicted", Tone::Error},
  };
  for (const auto& c : cases) EXPECT_EQ(status_color(c.word), c.tone) << "'" << c.word << "'";
}

TEST(ChangeCounts, CountsWordsWithoutCaseAndUnknownAsModified) {
  commands::WorkspaceStatusView only_untracked;
  only_untracked.changes = {change("a.png", "untracked"), change("b.png", "UNTRACKED")};
  const ChangeCounts u = change_counts(only_untracked);
  EXPECT_EQ(u.total, 2u);
  // Untracked rows are part of the total but not of tracked: 2 - 2 = 0 here, and 7 - 0 = 7 in the
  // mixed listing.
  EXPECT_EQ(u.tracked, 0u);
  EXPECT_EQ(u.untracked, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(u.modified, 0u);

  commands::WorkspaceStatusView mixed;
  // Each row lands in exactly one count: 1 added, 2 deleted because "missing" joins "deleted", 1
  // conflicted and 3 modified make up the 7 rows.
  mixed.changes = {change("a", "Added"), change("b", "missing"), change("c", "deleted"), change("d", "conflicted"),
                   change("e", "renamed-ish"), change("f", "modified"), change("g", "untracked ")};
  const ChangeCounts m = change_counts(mixed);
  EXPECT_EQ(m.added, 1u);
  EXPECT_EQ(m.deleted, 2u);
  EXPECT_EQ(m.conflicted, 1u);
  EXPECT_EQ(m.modified, 3u);  // the unknown word and "untracked " with its blank
  EXPECT_TRUE(m.untracked.empty());
  EXPECT_EQ(m.tracked, 7u);
}

TEST(ChangeCounts, BehindOnlyWhenTheHeadIsKnownAndNotOlder) {
  commands::WorkspaceStatusView s;
  s.base_rev = 10;
  EXPECT_EQ(change_counts(s).behind, 0u);
  // A head older than the base gives 0, not a negative or wrapped difference; only 14 against 10
  // gives 4.
  s.server_head_rev = 7;
  EXPECT_EQ(change_counts(s).behind, 0u);
  s.server_head_rev = 10;
  EXPECT_EQ(change_counts(s).behind, 0u);
  s.server_head_rev = 14;
  EXPECT_EQ(change_counts(s).behind, 4u);
}

TEST(ChangeSelection, HiddenPathClearsBothAndIndexFallsBack) {
  const std::vector<ChangeRow> rows = {change("a", "modified"), change("b", "modified")};
  // The pointers lead into rows, and the checks compare addresses, so rows must not grow or go
  // away while visible is in use.
  const std::vector<const ChangeRow*> visible = {&rows[0], &rows[1]};

  std::optional<std::string> path = "b";
  // The row index disagrees with the path on purpose: the path wins, and the second row comes
  // back.
  std::optional<std::size_t> row = 0;
  EXPECT_EQ(repair_change_selection(visible, {path, row}), &rows[1]);
  EXPECT_EQ(path, "b");

  // Index 1 would still name a visible row, but a path that is not found must not fall back to it,
  // or the selection would jump to a different file.
  path = "gone";
  row = 1;
  EXPECT_EQ(repair_change_selection(visible, {path, row}), nullptr);
  EXPECT_FALSE(path);
  EXPECT_FALSE(row);

  // With no path the index alone picks the row. The path is not filled in from it: otherwise the
  // next call, with index 2, would still find "b" and not return null.
  row = 1;
  EXPECT_EQ(repair_change_selection(visible, {path, row}), &rows[1]);
  row = 2;
  EXPECT_EQ(repair_change_selection(visible, {path, row}), nullptr);
  EXPECT_EQ(row, 2u);  // an index past the list is left for the next listing
}

TEST(Layout, BreakpointsOfTheMainSplitAndComposer) {
  // Both breakpoints belong to the wider layout: 900 already splits into a row and 1180 already
  // gives the 360 composer. No width means the composer has no fixed size.
  EXPECT_FALSE(main_split_is_row(899.0f));
  EXPECT_TRUE(main_split_is_row(900.0f));
  EXPECT_EQ(composer_width(899.0f), std::nullopt);
  EXPECT_EQ(composer_width(900.0f), 312.0f);
  EXPECT_EQ(composer_width(1179.0f), 312.0f);
  EXPECT_EQ(composer_width(1180.0f), 360.0f);
}

TEST(MediaPath, ExtensionOfTheFileNameWithoutCase) {
  // Only the last path component counts, so "dir.png/file" is not media, and a name ending in a
  // dot has an empty extension.
  const struct {
    std::string_view path;
    bool media;
  } cases[] = {{"X.PNG", true},   {"Art/hero.Jpeg", true}, {"a/b.exr", true},   {"snd/hit.WAV", true},
               {"Makefile", false}, {"dir.png/file", false}, {"notes.txt", false}, {"trailing.", false},
               {"a\\b.tga", true}};
  for (const auto& c : cases) EXPECT_EQ(is_media_path(c.path), c.media) << c.path;
}

TEST(ChangesList, TableFromFourHundredAndOneRowsOrTheCompactView) {
  // The first argument is the chosen view and the second the row count. View 1 takes the table
  // even for no rows; view 0 keeps the list up to and including 400.
  EXPECT_FALSE(changes_list_uses_table(0, 400));
  EXPECT_TRUE(changes_list_uses_table(0, 401));
  EXPECT_TRUE(changes_list_uses_table(1, 0));
  EXPECT_FALSE(changes_list_uses_table(0, 0));
}

// The reason matrix: which of the eight actions show, and why each is off.
TEST(ChangesActions, VisibilityAndReasonsBySelectedRow) {
  const std::string_view pick = "Click a file in the table below first";
  const std::string_view op = "Operation in progress...";
  const std::string_view add_first = "Add and commit this file before locking";
  const std::string_view diff_new = "New untracked file — click 'Add' to track or 'Explorer' to open";
  const std::string_view revert_new = "Untracked file cannot be reverted — delete it in Explorer if unwanted";
  const std::string_view gone = "File was deleted from disk";
  const std::string_view no_preview = "Cannot preview a deleted file";
  using R = std::optional<std::string_view>;
  const ChangeRow untracked = change("n.png", "Untracked");
  // The trailing blank keeps this row from matching "untracked", so it is treated as a tracked
  // file: no Add button, and nothing switched off.
  const ChangeRow blank_untracked = change("n.png", "untracked ");
  const ChangeRow deleted = change("d.png", "DELETED");
  const ChangeRow locked = change("l.png", "modified", "ana");
  const ChangeRow conflicted = change("c.png", "conflicted");
  // Busy is weighed differently by action. With no row, it replaces the "click a file" reason for
  // lock and revert, while diff, copy, explorer and preview ignore it. For an untracked row, the
  // file's own reason comes before busy on lock and revert, and only Add reports the running
  // operation.
  const struct {
    const char* name;
    const ChangeRow* row;
    bool busy;
    bool resolve, add, unlock;
    R lock, diff, copy, explorer, revert, preview;
    R add_reason;
  } cases[] = {
      {"nothing", nullptr, false, false, false, false, pick, pick, pick, pick, pick, pick, pick},
      {"nothing busy", nullptr, true, false, false, false, op, pick, pick, pick, op, pick, op},
      {"untracked", &untracked, false, false, true, false, add_first, diff_new, {}, {}, revert_new, {}, {}},
      {"untracked busy", &untracked, true, false, true, false, add_first, diff_new, {}, {}, revert_new, {}, op},
      {"untracked blank", &blank_untracked, false, false, false, false, {}, {}, {}, {}, {}, {}, {}},
      {"deleted", &deleted, false, false, false, false, {}, {}, {}, gone, {}, no_preview, {}},
      {"locked", &locked, false, false, false, true, {}, {}, {}, {}, {}, {}, {}},
      {"locked busy", &locked, true, false, false, true, op, {}, {}, {}, op, {}, op},
      {"conflicted", &conflicted, false, true, false, false, {}, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangesActions a = changes_actions(c.row, c.busy, false);
    EXPECT_EQ(a.resolve.visible, c.resolve);
    // Held for the busy cases as well: Resolve is either shown or hidden and gives no reason.
    EXPECT_EQ(a.resolve.reason, std::nullopt);
    EXPECT_EQ(a.add.visible, c.add);
    // The reason is compared only where Add is shown; add_reason in the other cases is not looked
    // at.
    if (c.add) {
      EXPECT_EQ(a.add.reason, c.add_reason);
    }
    EXPECT_EQ(a.unlock, c.unlock);
    EXPECT_EQ(a.lock.reason, c.lock);
    EXPECT_EQ(a.diff.reason, c.diff);
    EXPECT_EQ(a.copy.reason, c.copy);
    EXPECT_EQ(a.explorer.reason, c.explorer);
    EXPECT_EQ(a.revert.reason, c.revert);
    EXPECT_EQ(a.preview.reason, c.preview);
  }
  // The same order as the "nothing busy" case, in Portuguese: lock names the running operation,
  // copy still asks for a file.
  const ChangesActions pt = changes_actions(nullptr, true, true);
  EXPECT_EQ(pt.lock.reason, "Operação em andamento...");
  EXPECT_EQ(pt.copy.reason, "Clique em um arquivo na tabela abaixo primeiro");
}

TEST(ChangesList, BusyLabelsNameThePath) {
  EXPECT_EQ(busy_path_label("Adding", "Art/x.png"), "Adding Art/x.png...");
  EXPECT_EQ(busy_path_label("Locking", "Art/x.png"), "Locking Art/x.png...");
}

// Paths from the listing reach the disk only below the root.
TEST(JoinWorkspacePath, LeadingSlashJoinsBelowTheRootEscapesAreRefused) {
  // Appending "/Art/hero.png" with the std::filesystem slash operator would replace the root,
  // because an absolute right side wins. The leading slash therefore has to count as relative to
  // the workspace.
  const auto joined = join_workspace_path("/ws/root", "/Art/hero.png");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->string(), "/ws/root/Art/hero.png");
  const auto back = join_workspace_path("/ws/root", "Art\\Tex\\rock.png");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->string(), "/ws/root/Art/Tex/rock.png");
  // "a/../../b" goes into a, back to the root and then above it. The last path needs its explicit
  // length of 3, since a view made from the bare literal would end at the NUL and look like plain
  // "a".
  const std::string_view bad_paths[] = {"../x", "a/../../b", "C:\\x", std::string_view("a\0b", 3)};
  for (std::string_view bad : bad_paths) {
    const auto refused = join_workspace_path("/ws/root", bad);
    EXPECT_FALSE(refused) << bad;
    // EXPECT_FALSE does not end the test, so this guard keeps error() from being read on a path
    // that was joined after all.
    if (!refused) {
      EXPECT_FALSE(refused.error().empty());
    }
  }
}

TEST(ChangeRows, PathSplitAndChangelistLabel) {
  // The folder part keeps its closing slash, so folder and name put together give the whole path
  // again, with forward slashes.
  EXPECT_EQ(split_change_path("Art\\Tex\\rock.png"), (PathSplit{"Art/Tex/", "rock.png"}));
  EXPECT_EQ(split_change_path("readme"), (PathSplit{"", "readme"}));
  EXPECT_EQ(split_change_path("dir/"), (PathSplit{"dir/", ""}));
  EXPECT_EQ(changelist_label("   "), "default");
  EXPECT_EQ(changelist_label(""), "default");
  // Blanks only decide whether the label is "default"; any other name is shown untrimmed.
  EXPECT_EQ(changelist_label(" x "), " x ");
}

TEST(HistoryFilter, MessageAuthorOrRevisionText) {
  std::vector<commands::HistoryRow> rows(4);
  rows[0].rev = 12;
  rows[0].author = "ana";
  rows[0].message = "Fix";
  rows[1].rev = 120;
  rows[1].author = "bo";
  rows[1].message = "Tune";
  rows[2].rev = 3;
  rows[2].author = "Carla";
  rows[2].message = "r12 follow-up";
  rows[3].rev = 1;
  rows[3].author = "dan";
  rows[3].message = "Initial";
  // "r12" finds revision 12, revision 120 because r120 contains it, and revision 3 through its
  // message. Revision 1 matches nowhere.
  const std::string filter = history_filter_text("  R12 ");
  EXPECT_EQ(filter, "r12");
  const auto shown = visible_history(rows, filter);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]->rev, 12u);
  EXPECT_EQ(shown[1]->rev, 120u);
  EXPECT_EQ(shown[2]->rev, 3u);
  // The typed text is folded by history_filter_text and the author is stored as "Carla", so
  // visible_history has to fold the row's side as well.
  EXPECT_EQ(visible_history(rows, history_filter_text("CARLA")).size(), 1u);
  EXPECT_EQ(visible_history(rows, history_filter_text(" \t")).size(), 4u);
  EXPECT_TRUE(visible_history(rows, "zzz").empty());
}

TEST(DepotBreadcrumb, SeparatorsAndTheTwoShortForms) {
  const std::string none = depot_breadcrumb(std::nullopt);
  EXPECT_EQ(none, "Depot  ›  /");
  // Counts bytes: 5 for Depot, 2 blanks, 3 for the arrow in UTF-8, 2 blanks and 1 for the slash.
  EXPECT_EQ(none.size(), 13u);
  EXPECT_EQ(depot_breadcrumb("/"), "Depot");
  EXPECT_EQ(depot_breadcrumb("//"), "Depot");
  EXPECT_EQ(depot_breadcrumb("/a/b/"), "Depot  ›  a  ›  b");
  EXPECT_EQ(depot_breadcrumb("Art"), "Depot  ›  Art");
}

TEST(DepotCounts, FilesSizeAndLocked) {
  std::vector<commands::DepotRow> entries(3);
  entries[0].kind = "dir";
  entries[0].logical_size = 0;
  entries[1].kind = "file";
  entries[1].logical_size = 10;
  entries[1].lock_owner = "ana";
  // Whatever is not a "dir" counts as a file, so the symlink adds both to the 2 files and to the
  // size, 10 + 5.
  entries[2].kind = "symlink";
  entries[2].logical_size = 5;
  const DepotCounts c = depot_counts(entries);
  EXPECT_EQ(c.files, 2u);
  EXPECT_EQ(c.total_size, 15u);
  EXPECT_EQ(c.locked, 1u);
}

TEST(PageSectionHeader, SegmentsOnlyWhenGivenAndTheTrailingGroupLast) {
  welmo_testkit::WidgetHarness h;
  std::size_t selected = 0;
  // Starts as true so that the false after the first frame can only come from the header's return
  // value.
  bool changed = true;
  bool trailing = false;
  const auto bare = [&](welmo_core::context::Context& ctx) {
    changed = page_section_header(ctx, h.theme(), "hdr", vesk_welmo_common::icons::AppIcon::History, "History", {},
                                  selected, h.engine(), [&] { trailing = true; });
  };
  h.frame(bare);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(trailing);
  EXPECT_NE(h.find_node("History"), nullptr);
  EXPECT_EQ(h.find_node("One"), nullptr);

  const std::string_view items[] = {"One", "Two"};
  const auto with_segments = [&](welmo_core::context::Context& ctx) {
    changed = page_section_header(ctx, h.theme(), "hdr", vesk_welmo_common::icons::AppIcon::History, "History", items,
                                  selected, h.engine());
  };
  h.frame(with_segments);
  EXPECT_FALSE(changed);
  // The position comes from the frame just drawn, so with_segments must have run once before the
  // click can be aimed.
  const auto two = h.centre_of("Two");
  ASSERT_TRUE(two);
  // Every frame drawn by the lambda overwrites changed, so the click has to end on a frame that
  // still reports the change.
  h.click(with_segments, (*two)[0], (*two)[1]);
  EXPECT_TRUE(changed);
  EXPECT_EQ(selected, 1u);
}

}  // namespace eng_page_logic_test
}  // namespace vesk_client_ui::ui::engineering
