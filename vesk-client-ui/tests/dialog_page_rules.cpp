// The dialog pages' rules without a frame: tag insertion, the character
// count, each page's disabled reason and the row texts.
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_page_rules_test {

using Reason = std::optional<std::string_view>;

// Pins the pure functions behind the dialog pages by calling them directly with plain values, with
// no client or driver. The disabled-reason functions return the text that explains why a button is
// off, or nullopt when it may be clicked. Their checks run in a fixed order and the first that
// applies wins, so many cases break several rules at once to show which is reported. The final
// bool of these functions picks Portuguese over English.
TEST(QuickTags, InsertionKeepsOneSpaceBetweenTheMessageAndTheTag) {
  // A space goes in front of the tag only when the message is neither empty nor already ends in a
  // space. "   " therefore gains no fourth space, while a tab does not count as a space and still
  // gets one after it.
  const struct {
    std::string message;
    std::string_view tag;
    std::string expected;
  } cases[] = {
      {"", "#Art", "#Art "},
      {"Fix crash", "#Fix", "Fix crash #Fix "},
      {"Fix crash ", "#Fix", "Fix crash #Fix "},
      {"   ", "#VFX", "   #VFX "},
      {"#Art ", "#Fix", "#Art #Fix "},
      {"tab\t", "#Code", "tab\t #Code "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(insert_quick_tag(c.message, c.tag), c.expected);
  }
  // The trailing space left by the first insertion is the separator for the second, so tags can be
  // chained without doubled spaces.
  EXPECT_EQ(insert_quick_tag(insert_quick_tag("", "#Art"), "#Fix"), "#Art #Fix ");
}

TEST(QuickTags, CountIsCodePointsNotBytes) {
  // Six bytes but four code points, as the two accented letters take two bytes each in UTF-8.
  EXPECT_EQ(code_point_count("ação"), 4u);
  EXPECT_EQ(code_point_count(""), 0u);
  // The emoji is four bytes and counts once; the space and three letters make five.
  EXPECT_EQ(code_point_count("🎨 art"), 5u);
  // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(code_point_count("a\xFF" "b"), 3u) << "an invalid byte counts once";
}

TEST(CommitReason, FirstRuleThatAppliesWins) {
  const struct {
    bool workspace, busy, amend;
    std::string_view message;
    // nullopt and 0 differ: an unknown count leaves the commit enabled, a known zero blocks it
    // unless amending.
    std::optional<std::size_t> pending;
    Reason expected;
  } cases[] = {
      {false, true, false, "", 0, "No workspace open"},
      {true, true, false, "", 0, "Commit in progress..."},
      {true, false, false, " \t", 0, "Enter a commit message above first"},
      {true, false, false, "Fix", 0, "No pending changes to commit"},
      {true, false, false, "Fix", 3, std::nullopt},
      {true, false, false, "Fix", std::nullopt, std::nullopt},  // status not known yet
      {true, false, true, "", 0, std::nullopt},                 // amend takes a blank message and no entries
      {true, false, true, "", std::nullopt, std::nullopt},
      {false, false, true, "", 0, "No workspace open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workspace << c.busy << c.amend << " '" << c.message << "'");
    EXPECT_EQ(commit_disabled_reason(c.workspace, c.busy, c.amend, c.message, c.pending, false), c.expected);
  }
  // Every rule after the workspace check is broken here, and busy is still the one reported.
  EXPECT_EQ(commit_disabled_reason(true, true, false, "", 0, true), Reason("Commit em andamento..."));
}

TEST(PageReasons, SharedUpdateAndSwitchOrders) {
  EXPECT_EQ(workspace_busy_reason(false, true, false), Reason("No workspace detected"));
  // The same state gives "Busy..." here but "Syncing..." from update_disabled_reason, so the two
  // functions cannot be swapped for each other.
  EXPECT_EQ(workspace_busy_reason(true, true, false), Reason("Busy..."));
  EXPECT_EQ(workspace_busy_reason(true, true, true), Reason("Ocupado..."));
  EXPECT_EQ(workspace_busy_reason(true, false, false), std::nullopt);

  EXPECT_EQ(update_disabled_reason(false, true, false), Reason("No workspace detected"));
  EXPECT_EQ(update_disabled_reason(true, true, false), Reason("Syncing..."));
  EXPECT_EQ(update_disabled_reason(true, true, true), Reason("Sincronizando..."));
  EXPECT_EQ(update_disabled_reason(true, false, false), std::nullopt);

  EXPECT_EQ(switch_disabled_reason(false, false, "main", false), Reason("No workspace detected"));
  // Busy is reported ahead of the blank branch name.
  EXPECT_EQ(switch_disabled_reason(true, true, "", false), Reason("Busy..."));
  EXPECT_EQ(switch_disabled_reason(true, false, "  ", false), Reason("Enter target branch name first"));
  // Spaces around a name are accepted; only a name that is blank once trimmed is refused.
  EXPECT_EQ(switch_disabled_reason(true, false, " main ", false), std::nullopt);
}

TEST(LockPaths, LaunchTargetsInOrderElseTheDisplayTarget) {
  // Deliberately unsorted, so that returning the list sorted would fail. The display target is
  // also one of the three and must not be added again.
  const std::vector<std::string> three{"/w/b.psd", "/w/a.psd", "/w/c.psd"};
  EXPECT_EQ(lock_paths(three, "/w/b.psd"), three);
  EXPECT_EQ(lock_paths({}, "/w"), std::vector<std::string>{"/w"});
}

TEST(ShelfRow, IdOwnerBaseAndDescription) {
  vesk_core::rpc::ShelfRecord shelf;
  shelf.shelf_id = "S1";
  shelf.owner = "ana";
  shelf.base_rev = 42;
  shelf.description = "wip";
  EXPECT_EQ(shelf_row_text(shelf), "S1 \u00B7 ana (r42) \u2014 wip");
  // An empty description keeps the dash and the space after it.
  shelf.description.clear();
  EXPECT_EQ(shelf_row_text(shelf), "S1 \u00B7 ana (r42) \u2014 ");
}

TEST(RevertRevision, PositiveWholeNumbersWithin64Bits) {
  // The largest 64-bit value, 18446744073709551615, is accepted, and one more is refused instead
  // of wrapping to 0. A leading plus needs digits after it, and zero is refused with or without a
  // sign.
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> rev;
  } cases[] = {
      {" 42 ", 42},
      {"+42", 42},
      {"18446744073709551615", 18446744073709551615ull},
      {"1", 1},
      {"-42", std::nullopt},
      {"4.2", std::nullopt},
      {"42a", std::nullopt},
      {"+", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_revert_revision(c.text), c.rev);
    // The expected reason follows from the parse result: none for a valid number, the prompt for
    // empty text, the "positive whole number" message otherwise. The count only recognises truly
    // empty text, so blank text needs its own check after the loop.
    const Reason expected = c.rev ? std::nullopt
                            : vesk_client_ui::ui::context_dialog::code_point_count(c.text) == 0
                                ? Reason("Enter a revision number (e.g. 42) to revert")
                                : Reason("Revision must be a positive whole number");
    EXPECT_EQ(revert_disabled_reason(true, false, c.text, false), expected);
  }
  EXPECT_EQ(revert_disabled_reason(true, false, "   ", false), Reason("Enter a revision number (e.g. 42) to revert"));
  // Without a workspace the text is not judged; busy comes next.
  for (std::string_view text : {"", "abc", "42"}) {
    EXPECT_EQ(revert_disabled_reason(false, true, text, false), Reason("No workspace detected"));
    EXPECT_EQ(revert_disabled_reason(true, true, text, false), Reason("Busy..."));
  }
  EXPECT_EQ(revert_disabled_reason(true, false, "0", true), Reason("A revisão deve ser um número inteiro positivo"));
}

TEST(UndoReason, AnEmptyLogWinsOverBusyAndNoWorkspace) {
  // The arguments are workspace open, busy, log empty and language. The first two calls differ
  // only in the workspace, which must make no difference while the log is empty.
  EXPECT_EQ(undo_disabled_reason(false, true, true, false), Reason("No local actions to undo"));
  EXPECT_EQ(undo_disabled_reason(true, true, true, false), Reason("No local actions to undo"));
  EXPECT_EQ(undo_disabled_reason(false, true, false, false), Reason("No workspace detected"));
  EXPECT_EQ(undo_disabled_reason(true, true, false, false), Reason("Busy..."));
  EXPECT_EQ(undo_disabled_reason(true, false, false, false), std::nullopt);
}

TEST(OplogRow, NumberDotAndRelativeTime) {
  vesk_core::oplog_records::WorkspaceOperation op;
  op.op_id = 17;
  op.timestamp_utc = 1'700'000'000;
  // 90 seconds is a minute and a half, and the label rounds down to 1m.
  EXPECT_EQ(oplog_row_key(op, op.timestamp_utc + 90, false), "#17 \u00B7 1m ago");
}

}  // namespace dialog_page_rules_test
}  // namespace vesk_client_ui::ui::context_dialog
